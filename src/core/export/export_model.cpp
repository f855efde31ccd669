// Builds the export rows from a comparison. Timecodes here count frames at the sequence's integer
// rate; a drop-frame sequence skips the first frame numbers of every minute but each tenth (two
// at 30, four at 60), so that the text keeps pace with the clock at 29.97 and 59.94.
#include "core/export/export_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/timecode.h"
#include "core/thumbs/thumbnails.h"

namespace reelvane {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string two_digits(int64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(value));
  return buf;
}

// Frame numbers that drop-frame timecode skips, added back so that the count reads as text.
int64_t drop_frame_display(int64_t frames, int64_t fps_int) {
  const int64_t drop = fps_int / 15;  // 2 at 30, 4 at 60
  const int64_t per_minute = fps_int * 60 - drop;
  const int64_t per_ten_minutes = fps_int * 600 - drop * 9;
  const int64_t tens = frames / per_ten_minutes;
  const int64_t rest = frames % per_ten_minutes;
  int64_t display = frames + drop * 9 * tens;
  if (rest > drop) display += drop * ((rest - drop) / per_minute);
  return display;
}

std::string track_label(const Clip& clip) {
  return (clip.track_type == "audio" ? "A" : "V") + std::to_string(clip.track_index + 1);
}

ExportPlacement placement(const Clip& clip) {
  return ExportPlacement{.record_in = clip.timeline_in,
                         .record_out = clip.timeline_out,
                         .source_in = clip.source_in,
                         .source_out = clip.source_out,
                         .speed_ratio = clip.speed_ratio};
}

ExportSequence sequence_of(const std::string& name, const ProjectSnapshot& old_snapshot,
                           const ProjectSnapshot& new_snapshot) {
  for (const ProjectSnapshot* snapshot : {&new_snapshot, &old_snapshot}) {
    for (const Sequence& seq : snapshot->sequences) {
      if (seq.name == name) {
        const bool usable = std::isfinite(seq.fps) && seq.fps >= 0.5;
        return ExportSequence{.name = name, .fps = usable ? seq.fps : 24.0};
      }
    }
  }
  return ExportSequence{.name = name};
}

// The cached JPEG the report page's thumbnail route would serve for this media and time.
std::string cached_thumbnail(const std::string& dir, const std::string& media_path,
                             int64_t source_in) {
  if (dir.empty() || media_path.empty()) return "";
  const std::string key = detail::cache_key(detail::normalize_media_path(media_path),
                                            ticks_to_seconds(source_in), 160, 90);
  const std::filesystem::path file = std::filesystem::path(dir) / (key + ".jpg");
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : "";
}

ExportChange export_change(const ClipChange& change, const ExportSequence& sequence,
                           const std::string& thumbnail_dir) {
  ExportChange row{.sequence_name = change.sequence_name,
                   .change_type = change.change_type,
                   .severity = change.severity,
                   .clip_name = change.clip_name,
                   .description = change.description};
  const Clip* clip = change.new_clip   ? &*change.new_clip
                     : change.old_clip ? &*change.old_clip
                                       : nullptr;
  if (clip != nullptr) {
    row.track = track_label(*clip);
    row.audio = clip->track_type == "audio";
    if (clip->media_ref && clip->media_ref->file_name) {
      row.media_file_name = *clip->media_ref->file_name;
    }
  }
  if (change.old_clip) row.old_place = placement(*change.old_clip);
  if (change.new_clip) row.new_place = placement(*change.new_clip);
  if (row.old_place && row.new_place) {
    row.head_frames =
        ticks_to_frames(row.new_place->source_in - row.old_place->source_in, sequence.fps);
    row.tail_frames =
        ticks_to_frames(row.old_place->source_out - row.new_place->source_out, sequence.fps);
    row.shift_frames =
        ticks_to_frames(row.new_place->record_in - row.old_place->record_in, sequence.fps);
  }
  const ChangeMedia media = change_media(change);
  row.media_path = media.media_path;
  row.media_source_in = media.source_in;
  row.thumbnail_path = cached_thumbnail(thumbnail_dir, media.media_path, media.source_in);
  return row;
}

int64_t record_in_of(const ExportChange& change) {
  if (change.new_place) return change.new_place->record_in;
  if (change.old_place) return change.old_place->record_in;
  return std::numeric_limits<int64_t>::min();
}

// One row for a run of rows of the same ripple group: the first shot's row spanning to the last.
ExportChange fold(const std::vector<ExportChange>& run) {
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

bool ExportFilter::keeps(const ExportChange& change) const {
  return (change_types.empty() || contains(change_types, change.change_type)) &&
         (severities.empty() || contains(severities, change.severity)) &&
         (sequences.empty() || contains(sequences, change.sequence_name)) &&
         (tracks.empty() || contains(tracks, change.track));
}

std::string export_timecode(int64_t ticks, const ExportSequence& sequence) {
  const int64_t fps_int = round_half_even(sequence.fps);
  if (fps_int <= 0) throw DivisionByZero("Frame rate rounds to zero: " + float_text(sequence.fps));
  int64_t frames =
      ticks_to_frames(ticks, sequence.fps) + ticks_to_frames(sequence.start_ticks, sequence.fps);
  const bool drop = sequence.drop_frame && fps_int % 30 == 0;
  std::string sign;
  if (frames < 0) {
    sign = "-";
    frames = -frames;
  }
  if (drop) frames = drop_frame_display(frames, fps_int);
  const int64_t ff = frames % fps_int;
  const int64_t seconds = frames / fps_int;
  return sign + two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
         two_digits(seconds % 60) + (drop ? ";" : ":") + two_digits(ff);
}

ExportSequence export_sequence(const ExportReport& report, const std::string& name) {
  for (const ExportSequence& seq : report.sequences) {
    if (seq.name == name) return seq;
  }
  return ExportSequence{.name = name};
}

std::vector<ExportChange> arrange_changes(std::vector<ExportChange> changes,
                                          const std::vector<std::string>& sequence_order) {
  std::map<std::string, size_t> rank;
  for (const std::string& name : sequence_order) rank.emplace(name, rank.size());
  for (const ExportChange& change : changes) rank.emplace(change.sequence_name, rank.size());
  std::stable_sort(changes.begin(), changes.end(),
                   [&rank](const ExportChange& a, const ExportChange& b) {
                     const size_t ra = rank[a.sequence_name];
                     const size_t rb = rank[b.sequence_name];
                     if (ra != rb) return ra < rb;
                     return record_in_of(a) < record_in_of(b);
                   });

  std::vector<ExportChange> out;
  for (size_t i = 0; i < changes.size();) {
    size_t end = i + 1;
    if (!changes[i].ripple_group.empty()) {
      while (end < changes.size() && changes[end].ripple_group == changes[i].ripple_group &&
             changes[end].sequence_name == changes[i].sequence_name) {
        ++end;
      }
    }
    out.push_back(fold({changes.begin() + static_cast<std::ptrdiff_t>(i),
                        changes.begin() + static_cast<std::ptrdiff_t>(end)}));
    i = end;
  }
  int64_t event = 0;
  for (size_t i = 0; i < out.size(); ++i) {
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
      out.sequences.push_back(sequence_of(change.sequence_name, old_snapshot, new_snapshot));
    }
    ExportChange row =
        export_change(change, export_sequence(out, change.sequence_name), thumbnail_dir);
    if (!filter.keeps(row)) continue;
    (row.audio ? sound : video).push_back(std::move(row));
  }
  out.changes = arrange_changes(std::move(video), order);
  out.sound_changes = arrange_changes(std::move(sound), order);
  return out;
}

}  // namespace reelvane

namespace reelvane {

const std::vector<std::string>& export_columns() {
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
  auto project_text = [](const std::string& value) {
    return ExportCell{.text = value, .from_project = true};
  };
  auto number = [](std::optional<int64_t> value) {
    return value ? ExportCell{.text = std::to_string(*value), .number = value} : ExportCell{};
  };
  // Record times on the sequence's clock; source times count from the media's first frame.
  const ExportSequence source_clock{.fps = sequence.fps, .drop_frame = sequence.drop_frame};
  auto tc = [](const std::optional<ExportPlacement>& place, int64_t ExportPlacement::*f,
               const ExportSequence& clock) {
    return place ? ExportCell{.text = export_timecode((*place).*f, clock)} : ExportCell{};
  };
  using P = ExportPlacement;
  return {number(change.event),
          project_text(change.sequence_name),
          text(change.track),
          text(change.change_type),
          text(change.severity),
          project_text(change.clip_name),
          number(change.count),
          tc(change.old_place, &P::record_in, sequence),
          tc(change.old_place, &P::record_out, sequence),
          tc(change.new_place, &P::record_in, sequence),
          tc(change.new_place, &P::record_out, sequence),
          tc(change.old_place, &P::source_in, source_clock),
          tc(change.old_place, &P::source_out, source_clock),
          tc(change.new_place, &P::source_in, source_clock),
          tc(change.new_place, &P::source_out, source_clock),
          number(change.head_frames),
          number(change.tail_frames),
          number(change.shift_frames),
          project_text(change.media_file_name),
          project_text(change.media_path),
          project_text(change.description)};
}

}  // namespace reelvane
