// `reelvane-cli diff [--json] OLD NEW`: the changes from OLD to NEW, each a project file or a
// snapshot file. The two kinds are told apart by content, since both travel under many names: a
// snapshot file is JSON text whose first non-blank character is '{', while a project file is
// gzip data or XML starting with '<'. Prints a readable report, or with --json the report as one
// JSON object. Exit 0 whether or not anything changed, 1 when an input cannot be read, 2 on a
// usage error.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/base/errors.h"
#include "core/base/models.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"

namespace reelvane::cli {
namespace {

constexpr const char* kUsage = "usage: reelvane-cli diff [--json] OLD NEW\n";

// True when the file's first non-blank byte is '{'. Throws FileUnreadable when it cannot be
// opened; an empty or unreadable stream is left for the project reader to report.
bool looks_like_snapshot_file(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileUnreadable("Cannot open file: " + path +
                         (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : ""));
  }
  char c = 0;
  while (in.get(c)) {
    if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
  }
  return false;
}

ProjectSnapshot load_snapshot_file(const std::string& path) {
  const std::string text = read_file(path);
  Json value;
  try {
    value = Json::parse(text);
  } catch (const nlohmann::json::exception&) {
    std::throw_with_nested(SnapshotFileError("Snapshot file is not valid JSON: " + path));
  }
  try {
    return from_json<ProjectSnapshot>(value);
  } catch (const Error&) {
    std::throw_with_nested(SnapshotFileError("Snapshot file does not hold a snapshot: " + path));
  }
}

ProjectSnapshot load_input(const std::string& path) {
  if (looks_like_snapshot_file(path)) return load_snapshot_file(path);
  return parse_project(path);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string name_list(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += quoted(name);
  }
  return out;
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

void print_text(const DiffReport& report) {
  std::cout << "Project: " << quoted(report.project_name) << '\n'
            << "Sequences added: " << name_list(report.sequences_added) << '\n'
            << "Sequences removed: " << name_list(report.sequences_removed) << '\n';
  if (report.changes.empty()) {
    std::cout << "No changes.\n";
    return;
  }
  std::cout << report.changes.size() << (report.changes.size() == 1 ? " change:\n" : " changes:\n");
  for (const ClipChange& change : report.changes) {
    std::cout << padded(change.severity, 7) << padded(change.change_type, 17)
              << quoted(change.sequence_name) << ' ' << quoted(change.clip_name) << "  "
              << change.description;
    const std::optional<ClipPlace>& place = change.new_place ? change.new_place : change.old_place;
    if (!change.track.empty() && place) {
      std::cout << "  [" << change.track << ' ' << place->record_in << "]";
    }
    if (!change.detail.empty()) std::cout << "  " << change.detail;
    if (change.ripple_group) std::cout << "  (ripple " << *change.ripple_group << ')';
    std::cout << '\n';
  }
  for (const RippleGroup& group : report.ripples) {
    std::cout << "ripple " << group.id << "  " << quoted(group.sequence_name) << ' ' << group.track
              << "  " << group.summary << '\n';
  }
}

}  // namespace

int run_diff(const std::vector<std::string>& args) {
  bool json = false;
  bool options_done = false;
  std::vector<std::string> inputs;
  for (const std::string& arg : args) {
    if (!options_done && arg == "--json") {
      json = true;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      std::cerr << "reelvane-cli diff: unknown option " << arg << '\n' << kUsage;
      return 2;
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }

  ProjectSnapshot snapshots[2];
  for (int i = 0; i < 2; ++i) {
    try {
      snapshots[i] = load_input(inputs[i]);
    } catch (const std::exception& e) {
      std::cerr << "reelvane-cli diff: cannot read " << inputs[i] << "\n"
                << describe_failure(e) << '\n';
      return 1;
    }
  }

  const DiffReport report = diff_snapshots(snapshots[0], snapshots[1]);
  if (json) {
    std::cout << to_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  } else {
    print_text(report);
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}

}  // namespace reelvane::cli
