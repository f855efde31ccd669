// `reelvane-cli diff [--format FORMAT] [-o FILE] [--sequence NAME] OLD NEW`: the changes from OLD
// to NEW, each a project file or a snapshot file. The two kinds are told apart by content, since
// both travel under many names: a snapshot file is JSON text whose first non-blank character is
// '{', while a project file is gzip data or XML starting with '<'. Formats: a readable report
// (text), the report as one JSON object (json, also --json), the change list as CSV, the change
// EDL of one sequence (edl), or a spreadsheet (xlsx, only into a file). Exit status as diff(1):
// 0 when nothing changed, 1 when something did, 2 on trouble (an input that cannot be read, a
// usage error, an output that cannot be written).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/base/errors.h"
#include "core/base/models.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/xlsx_export.h"
#include "core/read/parser.h"
#include "core/store/snapshots.h"
#include "core/store/zstd_frames.h"

namespace reelvane::cli {
namespace {

constexpr int kSame = 0;
constexpr int kDifferent = 1;
constexpr int kTrouble = 2;

// True when the file is a snapshot file: compressed (a zstd frame) or JSON text (its first
// non-blank byte is '{'). Throws FileUnreadable when it cannot be opened; an empty or unreadable
// stream is left for the project reader to report.
bool looks_like_snapshot_file(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileUnreadable("Cannot open file: " + path +
                         (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : ""));
  }
  char head[4] = {};
  in.read(head, sizeof head);
  if (detail::starts_with_zstd_frame(std::string_view(head, static_cast<size_t>(in.gcount()))))
    return true;
  for (std::streamsize i = 0; i < in.gcount(); ++i) {
    if (!std::isspace(static_cast<unsigned char>(head[i]))) return head[i] == '{';
  }
  in.clear();
  char c = 0;
  while (in.get(c)) {
    if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
  }
  return false;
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

void print_text(const DiffReport& report, std::ostream& out) {
  out << "Project: " << quoted(report.project_name) << '\n'
      << "Sequences added: " << name_list(report.sequences_added) << '\n'
      << "Sequences removed: " << name_list(report.sequences_removed) << '\n';
  if (report.changes.empty()) {
    out << "No changes.\n";
    return;
  }
  out << report.changes.size() << (report.changes.size() == 1 ? " change:\n" : " changes:\n");
  for (const ClipChange& change : report.changes) {
    out << padded(change.severity, 7) << padded(change.change_type, 17)
        << quoted(change.sequence_name) << ' ' << quoted(change.clip_name) << "  "
        << change.description;
    const std::optional<ClipPlace>& place = change.new_place ? change.new_place : change.old_place;
    if (!change.track.empty() && place) {
      out << "  [" << change.track << ' ' << place->record_in << "]";
    }
    if (!change.detail.empty()) out << "  " << change.detail;
    if (change.ripple_group) out << "  (ripple " << *change.ripple_group << ')';
    out << '\n';
  }
  for (const RippleGroup& group : report.ripples) {
    out << "ripple " << group.id << "  " << quoted(group.sequence_name) << ' ' << group.track
        << "  " << group.summary << '\n';
  }
}

// Writes `text` to `file` whole (a sibling file renamed into place), or to standard output.
void write_output(const std::string& text, const std::string& file) {
  if (file.empty()) {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) throw ExportError("Cannot write to standard output");
    return;
  }
  const std::string part = file + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::remove(part.c_str());
      throw ExportError("Cannot write " + file);
    }
  }
  if (std::rename(part.c_str(), file.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(part.c_str());
    throw ExportError("Cannot write " + file + ": " + reason);
  }
}

struct Options {
  std::string format = "text";
  std::string output;
  std::string sequence;
  std::vector<std::string> inputs;
};

// Reads the arguments; a message (ending in a newline) when they do not make a command.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& o) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      o.inputs.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      o.format = "json";
    } else if (arg == "--format" || arg == "-f") {
      auto v = value();
      if (!v) return "option " + arg + " needs a value\n";
      o.format = *v;
    } else if (arg.rfind("--format=", 0) == 0) {
      o.format = arg.substr(9);
    } else if (arg == "-o" || arg == "--output") {
      auto v = value();
      if (!v) return "option " + arg + " needs a file name\n";
      o.output = *v;
    } else if (arg == "--sequence") {
      auto v = value();
      if (!v) return "option --sequence needs a sequence name\n";
      o.sequence = *v;
    } else {
      return "unknown option " + arg + "\n";
    }
  }
  static const std::vector<std::string> kFormats = {"text", "json", "csv", "edl", "xlsx"};
  if (std::find(kFormats.begin(), kFormats.end(), o.format) == kFormats.end()) {
    return "unknown format " + o.format + " (text, json, csv, edl or xlsx)\n";
  }
  if (o.format == "xlsx" && o.output.empty()) return "--format xlsx needs -o FILE\n";
  if (o.inputs.size() != 2) return "two inputs needed, OLD and NEW\n";
  return std::nullopt;
}

std::string text_report(const DiffReport& report) {
  std::ostringstream out;
  print_text(report, out);
  return out.str();
}

// The EDL text of the chosen sequence, or of the single sequence with EDL events.
std::string edl_text(const ExportReport& report, const std::string& wanted) {
  std::vector<std::string> names = edl_sequences(report.changes);
  if (!wanted.empty()) {
    names = {wanted};
  } else if (names.size() > 1) {
    std::string text = "several sequences changed; choose one with --sequence NAME:";
    for (const std::string& name : names) text += "\n  " + name;
    throw ValueError(text);
  }
  if (names.empty() && !report.sequences.empty()) names.push_back(report.sequences.front().name);
  return to_edl(report, report.changes, names.empty() ? "" : names.front());
}

}  // namespace

const char* const kDiffUsage =
    "usage: reelvane-cli diff [--format text|json|csv|edl] [--sequence NAME] [-o FILE] OLD NEW\n"
    "       reelvane-cli diff --format xlsx -o FILE OLD NEW\n"
    "Compares OLD with NEW; each may be a project file (.prproj) or a snapshot file (.json).\n"
    "  --format text   a readable report (the default)\n"
    "  --format json   the report as one JSON object (--json is the same)\n"
    "  --format csv    one row per change (RFC 4180, UTF-8, header row)\n"
    "  --format edl    the change EDL (CMX 3600) of one sequence; --sequence NAME chooses it\n"
    "                  when several changed\n"
    "  --format xlsx   a spreadsheet with a summary sheet; needs -o FILE\n"
    "  -o FILE         write to FILE (written whole) instead of standard output\n"
    "Exit status: 0 when nothing changed, 1 when something changed, 2 on trouble.\n";

int run_diff(const std::vector<std::string>& args) {
  if (std::find_if(args.begin(), args.end(),
                   [](const std::string& a) { return a == "--help" || a == "-h"; }) != args.end()) {
    std::cout << kDiffUsage;
    return std::cout.flush() ? kSame : kTrouble;
  }
  Options options;
  if (const auto problem = parse_options(args, options)) {
    std::cerr << "reelvane-cli diff: " << *problem << kDiffUsage;
    return kTrouble;
  }

  ProjectSnapshot snapshots[2];
  for (int i = 0; i < 2; ++i) {
    try {
      snapshots[i] = load_input(options.inputs[i]);
    } catch (const std::exception& e) {
      std::cerr << "reelvane-cli diff: cannot read " << options.inputs[i] << "\n"
                << describe_failure(e) << '\n';
      return kTrouble;
    }
  }

  DiffReport report;
  try {
    report = diff_snapshots(snapshots[0], snapshots[1]);
  } catch (const std::exception& e) {
    std::cerr << "reelvane-cli diff: cannot compare " << options.inputs[0] << " with "
              << options.inputs[1] << "\n"
              << describe_failure(e) << '\n';
    return kTrouble;
  }
  const bool changed = !report.changes.empty() || !report.sequences_added.empty() ||
                       !report.sequences_removed.empty();
  try {
    if (options.format == "text") {
      write_output(text_report(report), options.output);
    } else if (options.format == "json") {
      write_output(
          to_json(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
          options.output);
    } else {
      const ExportReport rows =
          build_export_report(report, snapshots[0], snapshots[1], ExportFilter{});
      if (options.format == "csv") {
        write_output(to_csv(rows), options.output);
      } else if (options.format == "edl") {
        write_output(edl_text(rows, options.sequence), options.output);
      } else {
        write_xlsx(rows, options.output);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "reelvane-cli diff: " << e.what() << '\n';
    return kTrouble;
  }
  return changed ? kDifferent : kSame;
}

}  // namespace reelvane::cli
