// Builds the export rows from a comparison: each row takes what the report worked out for its
// change (track, frames per side, ripple group) and the clocks its timecodes are shown on.
#include "core/export/export_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "core/thumbs/thumbnails.h"

namespace reelvane {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

ExportPlacement placement(const Clip& clip, const ExportSequence& sequence) {
  return ExportPlacement{.record_in = clip.timeline_in,
                         .record_out = clip.timeline_out,
                         .source_in = clip.source_in,
                         .source_out = clip.source_out,
                         .speed_ratio = clip.speed_ratio,
                         .source_clock = source_timecode(clip, sequence.timecode())};
}

// The new snapshot is asked first, so a sequence in both shows the new cut's clock, and one that
// exists only in the old snapshot still gets its own. A name found in neither gives the defaults.
ExportSequence sequence_of(const std::string& name, const ProjectSnapshot& old_snapshot,
                           const ProjectSnapshot& new_snapshot) {
  for (const ProjectSnapshot* snapshot : {&new_snapshot, &old_snapshot}) {
    for (const Sequence& seq : snapshot->sequences) {
      if (seq.name == name) {
        const TimecodeFormat shown = sequence_timecode(seq);
        // A rate that is not finite or lies below 0.5 is replaced, so 0 fps is shown as 24.
        const bool usable = std::isfinite(shown.fps) && shown.fps >= 0.5;
        return ExportSequence{.name = name,
                              .fps = usable ? shown.fps : 24.0,
                              .drop_frame = shown.drop_frame,
                              .start_ticks = shown.start_ticks};
      }
    }
  }
  return ExportSequence{.name = name};
}

// The cached JPEG the report page's thumbnail route would serve for this media and time.
std::string cached_thumbnail(const std::string& dir, const std::string& media_path,
                             int64_t source_in) {
  if (dir.empty() || media_path.empty()) return "";
  // The lookup works only if this key equals the one the image was stored under, so the path form,
  // the seconds and the size all matter. 160 by 90 is also the size that the spreadsheet's scale
  // and row height are worked out for.
  const std::string key = detail::cache_key(detail::normalize_media_path(media_path),
                                            ticks_to_seconds(source_in), 160, 90);
  const std::filesystem::path file = std::filesystem::path(dir) / (key + ".jpg");
  // With an error code, a path that cannot be checked counts as no picture instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : "";
}

// Copies the report's figures into a row. Numbering and folding are left to arrange_changes, so
// event is still 0 and count still 1 here.
ExportChange export_change(const ClipChange& change, const ExportSequence& sequence,
                           const std::string& thumbnail_dir) {
  ExportChange row{.sequence_name = change.sequence_name,
                   .change_type = change.change_type,
                   .severity = change.severity,
                   .clip_name = change.clip_name,
                   .description = change.description};
  // The new clip speaks for the row when there is one, otherwise the old clip does. A change with
  // neither stays a picture row without a media file name.
  const Clip* clip = change.new_clip   ? &*change.new_clip
                     : change.old_clip ? &*change.old_clip
                                       : nullptr;
  if (clip != nullptr) {
    row.audio = clip->track_type == "audio";
    if (clip->media_ref && clip->media_ref->file_name) {
      row.media_file_name = *clip->media_ref->file_name;
    }
  }
  // Where and how much, as the report says it.
  row.track = change.track;
  if (change.old_clip) row.old_place = placement(*change.old_clip, sequence);
  if (change.new_clip) row.new_place = placement(*change.new_clip, sequence);
  row.head_frames = change.head_frames;
  row.tail_frames = change.tail_frames;
  row.shift_frames = change.shift_frames;
  row.ripple_group = change.ripple_group.value_or("");
  const ChangeMedia media = change_media(change);
  row.media_path = media.media_path;
  row.media_source_in = media.source_in;
  row.thumbnail_path = cached_thumbnail(thumbnail_dir, media.media_path, media.source_in);
  return row;
}

// A clip that is only in the old cut sorts at its old position among the new ones. A row with no
// place at all takes the smallest value and so leads its sequence.
int64_t record_in_of(const ExportChange& change) {
  if (change.new_place) return change.new_place->record_in;
  if (change.old_place) return change.old_place->record_in;
  return std::numeric_limits<int64_t>::min();
}

// One row for a run of rows of the same ripple group: the first shot's row spanning to the last.
ExportChange fold(const std::vector<ExportChange>& run) {
  // The run must not be empty and must be in record order, as the first row gives the start and
  // the last the end. Shots at 100 to 200, 200 to 300 and 300 to 450 give one row from 100 to 450
  // with a count of 3. The source range, frame deltas and thumbnail stay the first shot's.
  ExportChange row = run.front();
  if (run.size() == 1) return row;
  const ExportChange& last = run.back();
  row.count = static_cast<int64_t>(run.size());
  if (row.old_place && last.old_place) row.old_place->record_out = last.old_place->record_out;
  if (row.new_place && last.new_place) row.new_place->record_out = last.new_place->record_out;
  row.description = "Ripple: " + std::to_string(run.size()) + " shots moved together, " +
                    run.front().clip_name + " to " + last.clip_name;
  return row;
}

}  // namespace

// Values within one list are alternatives, and the lists must all agree: severities high and
// medium with track V1 keep a row only if it is on V1 and has either severity. Matching is exact.
bool ExportFilter::keeps(const ExportChange& change) const {
  return (change_types.empty() || contains(change_types, change.change_type)) &&
         (severities.empty() || contains(severities, change.severity)) &&
         (sequences.empty() || contains(sequences, change.sequence_name)) &&
         (tracks.empty() || contains(tracks, change.track));
}

// The fallback starts at 0 and not at the sequence's start, so a clip without its own clock counts
// from zero even when the sequence starts at one hour.
TimecodeFormat source_clock_of(const ExportPlacement& place, const ExportSequence& sequence) {
  if (place.source_clock) return *place.source_clock;
  return TimecodeFormat{.fps = sequence.fps, .drop_frame = sequence.drop_frame, .start_ticks = 0};
}

ExportSequence export_sequence(const ExportReport& report, const std::string& name) {
  for (const ExportSequence& seq : report.sequences) {
    if (seq.name == name) return seq;
  }
  return ExportSequence{.name = name};
}

// Sorts, gathers the ripple groups, folds them, then numbers. The order matters: fold needs each
// run in record order, and event numbers count folded rows, not shots.
std::vector<ExportChange> arrange_changes(std::vector<ExportChange> changes,
                                          const std::vector<std::string>& sequence_order) {
  std::map<std::string, size_t> rank;
  // emplace ignores a name already present, and the size then does not grow, so ranks have no
  // gaps: B, A, B gives B rank 0 and A rank 1.
  for (const std::string& name : sequence_order) rank.emplace(name, rank.size());
  // Names missing from sequence_order rank after the listed ones. This also gives each row's name
  // an entry, so rank[...] in the comparison below finds it and does not insert.
  for (const ExportChange& change : changes) rank.emplace(change.sequence_name, rank.size());
  std::stable_sort(changes.begin(), changes.end(),
                   [&rank](const ExportChange& a, const ExportChange& b) {
                     const size_t ra = rank[a.sequence_name];
                     const size_t rb = rank[b.sequence_name];
                     if (ra != rb) return ra < rb;
                     return record_in_of(a) < record_in_of(b);
                   });

  // The shots of one ripple group make one row, where the group's first shot stands; a change
  // of another kind between them (a shot swapped in the run) keeps its own row.
  std::vector<std::vector<ExportChange>> runs;
  std::map<std::pair<std::string, std::string>, size_t> run_of_group;
  for (ExportChange& change : changes) {
    if (!change.ripple_group.empty()) {
      const auto key = std::make_pair(change.sequence_name, change.ripple_group);
      // Notes the index that a new run is about to get, or finds the run of a known group. With
      // the sequence name in the key, the same group name in two sequences stays two groups.
      const auto [it, fresh] = run_of_group.try_emplace(key, runs.size());
      if (!fresh) {
        runs[it->second].push_back(std::move(change));
        continue;
      }
    }
    runs.push_back({std::move(change)});
  }
  std::vector<ExportChange> out;
  out.reserve(runs.size());
  for (const std::vector<ExportChange>& run : runs) out.push_back(fold(run));
  int64_t event = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // The count restarts when the sequence name changes, which works because the sort has put each
    // sequence's rows together: A, A, B gives 1, 2, 1.
    event = (i > 0 && out[i].sequence_name == out[i - 1].sequence_name) ? event + 1 : 1;
    out[i].event = event;
  }
  return out;
}

ExportReport build_export_report(const DiffReport& report, const ProjectSnapshot& old_snapshot,
                                 const ProjectSnapshot& new_snapshot, const ExportFilter& filter,
                                 const std::string& thumbnail_dir) {
  ExportReport out{.project_name = report.project_name,
                   .old_time = timestamp_text(old_snapshot.timestamp),
                   .new_time = timestamp_text(new_snapshot.timestamp),
                   .sequences_added = report.sequences_added,
                   .sequences_removed = report.sequences_removed};
  std::vector<std::string> order;
  std::vector<ExportChange> video;
  std::vector<ExportChange> sound;
  for (const ClipChange& change : report.changes) {
    if (!contains(order, change.sequence_name)) {
      order.push_back(change.sequence_name);
      // Must come before export_change, whose sequence is looked up in this list. The entry is
      // made even if the filter then drops the change.
      out.sequences.push_back(sequence_of(change.sequence_name, old_snapshot, new_snapshot));
    }
    ExportChange row =
        export_change(change, export_sequence(out, change.sequence_name), thumbnail_dir);
    // Dropping rows before folding and numbering keeps the events free of gaps, and a folded row
    // counts only the shots that were kept.
    if (!filter.keeps(row)) continue;
    (row.audio ? sound : video).push_back(std::move(row));
  }
  // Each list is arranged alone, so picture and sound events both start at 1.
  out.changes = arrange_changes(std::move(video), order);
  out.sound_changes = arrange_changes(std::move(sound), order);
  return out;
}

}  // namespace reelvane

namespace reelvane {

const std::vector<std::string>& export_columns() {
  // Built on the first call and kept, so the returned reference stays valid. Positions matter:
  // export_cells fills the cells in this order, and write_changes sets column widths by index.
  static const std::vector<std::string> columns = {
      "Event",          "Sequence",      "Track",          "Change",         "Severity",
      "Clip",           "Count",         "Old record in",  "Old record out", "New record in",
      "New record out", "Old source in", "Old source out", "New source in",  "New source out",
      "Head frames",    "Tail frames",   "Shift frames",   "Media file",     "Media path",
      "Description"};
  return columns;
}

std::vector<ExportCell> export_cells(const ExportChange& change, const ExportSequence& sequence) {
  auto text = [](const std::string& value) { return ExportCell{.text = value}; };
  // Marked text gets csv_field's apostrophe when it starts like a formula. The description is
  // marked too, since it can hold clip names, as the one from fold does.
  auto project_text = [](const std::string& value) {
    return ExportCell{.text = value, .from_project = true};
  };
  auto number = [](std::optional<int64_t> value) {
    // Sets both forms: the CSV takes the text, the spreadsheet the number. A missing value gives
    // an empty cell, not 0.
    return value ? ExportCell{.text = std::to_string(*value), .number = value} : ExportCell{};
  };
  // Record times on the sequence's clock, source times on the media's, as the report shows them.
  auto tc = [&sequence](const std::optional<ExportPlacement>& place, int64_t ExportPlacement::*f,
                        bool source) {
    if (!place) return ExportCell{};
    const TimecodeFormat clock = source ? source_clock_of(*place, sequence) : sequence.timecode();
    return ExportCell{.text = format_timecode((*place).*f, clock)};
  };
  using P = ExportPlacement;
  // One cell per title in export_columns, in the same order; a cell added or moved here has to be
  // added or moved there too.
  return {number(change.event),
          project_text(change.sequence_name),
          text(change.track),
          text(change.change_type),
          text(change.severity),
          project_text(change.clip_name),
          number(change.count),
          tc(change.old_place, &P::record_in, false),
          tc(change.old_place, &P::record_out, false),
          tc(change.new_place, &P::record_in, false),
          tc(change.new_place, &P::record_out, false),
          tc(change.old_place, &P::source_in, true),
          tc(change.old_place, &P::source_out, true),
          tc(change.new_place, &P::source_in, true),
          tc(change.new_place, &P::source_out, true),
          number(change.head_frames),
          number(change.tail_frames),
          number(change.shift_frames),
          project_text(change.media_file_name),
          project_text(change.media_path),
          project_text(change.description)};
}

}  // namespace reelvane
