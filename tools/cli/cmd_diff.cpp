// `reelvane-cli diff [--format FORMAT] [-o FILE] [--sequence NAME] OLD NEW`: the changes from OLD
// to NEW, each a project file or a snapshot file. The two kinds are told apart by content, since
// both travel under many names: a snapshot file is JSON text whose first non-blank character is
// '{', while a project file is gzip data or XML starting with '<'. Formats: a readable report
// (text: one line per card of the report's model, ripples folded, in aligned columns), the
// model as one JSON object (json, also --json; its changes and events carry their shot and, with
// OLD as the turnover, the handles left: shot_fields.h, --shot-rule, --handles), the change list
// as CSV, the change EDL of one video track or of the sound (edl), or a spreadsheet (xlsx, only
// into a file). Exit status as diff(1): 0 when nothing changed, 1 when something did, 2 on
// trouble (an input that cannot be read, a usage error, an output that cannot be written).
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/shot_fields.h"
#include "core/base/errors.h"
#include "core/base/models.h"
#include "core/base/paths.h"
#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/report_timeline.h"
#include "core/export/xlsx_export.h"
#include "core/read/parser.h"
#include "core/report/report_json.h"
#include "core/report/report_model.h"
#include "core/report/report_shots.h"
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
  const std::string_view start(head, static_cast<size_t>(in.gcount()));
  // A full snapshot's zstd frame, or the header a delta snapshot opens with.
  if (detail::starts_with_zstd_frame(start) || detail::starts_with_skippable_frame(start)) {
    return true;
  }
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

// Columns are padded by characters, not bytes: names and the arrows in the lines are UTF-8.
size_t text_width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

std::string padded(const std::string& text, size_t width) {
  const size_t have = text_width(text);
  return have >= width ? text : text + std::string(width - have, ' ');
}

// One line per card, ripples folded, in columns: event, severity, change, sequence, track, record
// in, clip, and the card's lines.
void print_text(const ReportModel& model, std::ostream& out) {
  const StoredReport& report = model.report;
  out << "Project: " << quoted(report.project_name) << '\n'
      << "Sequences added: " << name_list(report.sequences_added) << '\n'
      << "Sequences removed: " << name_list(report.sequences_removed) << '\n';
  if (model.cards.empty()) {
    out << "No changes.\n";
    return;
  }
  out << counts_headline(model.counts) << '\n';
  std::vector<std::array<std::string, 8>> rows;
  rows.push_back({"Event", "Severity", "Change", "Sequence", "Track", "Record in", "Clip", "What"});
  for (const ReportCard& card : model.cards) {
    const std::optional<ClipPlace>& place = card.new_place ? card.new_place : card.old_place;
    rows.push_back({std::to_string(card.event), std::string(severity_key(card.severity)),
                    card.badge, card.sequence_name, card.track, place ? place->record_in : "",
                    card.ripple ? "" : card.clip_name, card.summary});
  }
  std::array<size_t, 8> widths{};
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], text_width(row[c]));
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += c + 1 == row.size() ? row[c] : padded(row[c], widths[c]) + "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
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
  std::string track;
  bool sound = false;
  bool include_synthetic = false;
  std::vector<std::string> inputs;
  // The shot fields of the JSON report: clip-name rules in order (the default rules when none),
  // and the handles of the turnover OLD stands for.
  std::vector<ShotRule> shot_rules;
  std::optional<HandleSettings> handles;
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
    } else if (arg == "--track") {
      auto v = value();
      if (!v) return "option --track needs a track (V1, V2, ...)\n";
      o.track = *v;
    } else if (arg == "--sound") {
      o.sound = true;
    } else if (arg == "--include-synthetic") {
      o.include_synthetic = true;
    } else if (arg == "--shot-rule") {
      auto v = value();
      if (!v || v->empty()) return "option --shot-rule needs a regular expression\n";
      o.shot_rules.push_back(ShotRule{.kind = ShotRuleKind::kClipName, .pattern = *v});
    } else if (arg == "--handles") {
      auto v = value();
      o.handles = v ? parse_handles(*v) : std::nullopt;
      if (!o.handles) {
        return "option --handles needs N or N,M (head and tail frames, 0 to " +
               std::to_string(MAX_HANDLE_FRAMES) + ")\n";
      }
    } else {
      return "unknown option " + arg + "\n";
    }
  }
  if ((!o.shot_rules.empty() || o.handles) && o.format != "json") {
    return "--shot-rule and --handles go with --format json\n";
  }
  static const std::vector<std::string> kFormats = {"text", "json",   "csv", "edl",
                                                    "xlsx", "fcpxml", "otio"};
  if (std::find(kFormats.begin(), kFormats.end(), o.format) == kFormats.end()) {
    return "unknown format " + o.format + " (text, json, csv, edl, xlsx, fcpxml or otio)\n";
  }
  if (o.format == "xlsx" && o.output.empty()) return "--format xlsx needs -o FILE\n";
  if (o.inputs.size() != 2) return "two inputs needed, OLD and NEW\n";
  return std::nullopt;
}

std::string text_report(const ReportModel& model) {
  std::ostringstream out;
  print_text(model, out);
  return out.str();
}

// The EDL text of the chosen list, or of the single list there is.
std::string edl_text(const ExportReport& report, const Options& options) {
  const EdlOptions edl{.include_synthetic = options.include_synthetic};
  const auto& changes = options.sound ? report.sound_changes : report.changes;
  std::vector<EdlList> lists = edl_lists(changes, options.sound, edl);
  std::erase_if(lists, [&](const EdlList& list) {
    return (!options.sequence.empty() && list.sequence != options.sequence) ||
           (!options.track.empty() && list.track != options.track);
  });
  if (lists.size() > 1) {
    std::string text = "several lists changed; choose one with --sequence NAME";
    text += options.sound ? ":" : " and --track TRACK:";
    for (const EdlList& list : lists) {
      text += "\n  " + list.sequence + (options.sound ? "" : " " + list.track);
    }
    throw ValueError(text);
  }
  EdlList list;
  if (!lists.empty()) {
    list = lists.front();
  } else {
    list.sequence = !options.sequence.empty()       ? options.sequence
                    : !report.changes.empty()       ? report.changes.front().sequence_name
                    : !report.sound_changes.empty() ? report.sound_changes.front().sequence_name
                                                    : std::string();
    list.track = options.sound ? "" : (options.track.empty() ? "V1" : options.track);
  }
  return to_edl(report, changes, list, edl);
}

}  // namespace

const char* const kDiffUsage =
    "usage: reelvane-cli diff [--format text|json|csv|edl|fcpxml|otio] [--sequence NAME]\n"
    "                         [--track TRACK]\n"
    "                         [--sound] [--include-synthetic] [-o FILE] OLD NEW\n"
    "       reelvane-cli diff --json [--shot-rule REGEX] [--handles N[,M]] OLD NEW\n"
    "       reelvane-cli diff --format xlsx -o FILE OLD NEW\n"
    "Compares OLD with NEW; each may be a project file (.prproj) or a snapshot file (.json).\n"
    "  --format text   a readable report (the default)\n"
    "  --format json   the report as one JSON object (--json is the same)\n"
    "  --format csv    one row per change (RFC 4180, UTF-8, header row)\n"
    "  --format edl    the change EDL (CMX 3600) of one video track of one sequence;\n"
    "                  --sequence NAME and --track V2 choose it when several changed,\n"
    "                  --sound gives the sound's list, --include-synthetic keeps graphics,\n"
    "                  titles, mattes and adjustment layers\n"
    "  --format xlsx   a spreadsheet with a summary sheet; needs -o FILE\n"
    "  --format fcpxml the new cut as FCP 7 XML with a sequence marker at each change\n"
    "  --format otio   the same as OpenTimelineIO JSON, changed clips coloured\n"
    "  --shot-rule REGEX  (json) a clip-name rule for shot IDs, first group the ID; repeat to\n"
    "                  try several in order (default: IDs like ABC_010_0010)\n"
    "  --handles N[,M] (json) the handles OLD was turned over with: head N, tail M (default 8)\n"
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

  std::optional<ShotMatcher> matcher;
  try {
    matcher.emplace(options.shot_rules.empty() ? default_shot_rules() : options.shot_rules);
  } catch (const ValueError& e) {
    std::cerr << "reelvane-cli diff: " << e.what() << '\n';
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
    // Every format names the VFX shots; the JSON form also judges them against OLD as the
    // turnover.
    std::vector<ShotTurnover> turnover;
    if (options.format == "json") {
      turnover.push_back(ShotTurnover{
          .name = std::filesystem::path(options.inputs[0]).filename().string(),
          .snapshot = [&snapshots]() -> const ProjectSnapshot* { return &snapshots[0]; }});
    }
    const ReportModel model =
        with_shots(build_report_model(stored_report(report, &snapshots[1])),
                   ReportShotSources{.old_snapshot = &snapshots[0],
                                     .new_snapshot = &snapshots[1],
                                     .matcher = &*matcher,
                                     .handles = options.handles.value_or(HandleSettings{}),
                                     .turnovers = std::move(turnover)});
    if (options.format == "text") {
      write_output(text_report(model), options.output);
    } else if (options.format == "fcpxml") {
      write_output(to_fcp7_xml(report_timeline(model, snapshots[1])), options.output);
    } else if (options.format == "otio") {
      write_output(to_otio(report_timeline(model, snapshots[1])), options.output);
    } else if (options.format == "json") {
      write_output(
          report_json(model).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
          options.output);
    } else {
      const ExportReport rows =
          build_export_report(model, CardFilter{}, timestamp_text(snapshots[0].timestamp),
                              timestamp_text(snapshots[1].timestamp));
      if (options.format == "csv") {
        write_output(to_csv(rows), options.output);
      } else if (options.format == "edl") {
        write_output(edl_text(rows, options), options.output);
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
