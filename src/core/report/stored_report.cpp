/*
 * Turns a comparison into plain rows of keys, texts and numbers that no longer hold whole clips.
 * stored_report() fills the report row, then the sequence clocks, then one row per change through
 * stored_change(). The clocks have to be in place before the changes, because a row's source clock
 * is looked up among them by sequence name. An unknown change type or severity throws ValueError
 * out of the whole conversion, so no partial report comes back.
 */
#include "core/report/stored_report.h"

#include "core/base/errors.h"
#include "core/compare/change_detail.h"

namespace reelvane {
namespace {

template <typename E>
E known_key(std::optional<E> value, const std::string& key, const char* what) {
  if (!value) throw ValueError(std::string("Not a ") + what + ": '" + key + "'");
  return *value;
}

}  // namespace

StoredChange stored_change(const ClipChange& change) {
  StoredChange row{
      .type =
          known_key(change_type_from_key(change.change_type), change.change_type, "change type"),
      .severity = known_key(severity_from_key(change.severity), change.severity, "severity"),
      .kind = track_kind_of_label(change.track),
      .sequence_name = change.sequence_name,
      .clip_name = change.clip_name,
      .description = change.description,
      .track = change.track,
      .old_place = change.old_place,
      .new_place = change.new_place,
      .head_frames = change.head_frames,
      .tail_frames = change.tail_frames,
      .shift_frames = change.shift_frames,
      .detail = change.detail,
      .ripple_group = change.ripple_group,
  };
  // An old clip without a media file still sets old_media_path, to "", which keeps it apart from a
  // change with no old clip, where the field stays absent.
  if (change.old_clip) {
    row.old_track = track_label(*change.old_clip);
    row.old_speed = change.old_clip->speed_ratio;
    const std::optional<MediaReference>& media = change.old_clip->media_ref;
    row.old_media_path = media ? media->file_path.value_or("") : "";
    row.old_source_in = change.old_clip->source_in;
  }
  if (change.new_clip) row.new_speed = change.new_clip->speed_ratio;
  // Binds to one of the two optionals without copying a clip. A change with no new clip shows its
  // old one; a change with neither leaves the clip fields at their defaults.
  const std::optional<Clip>& shown = change.new_clip ? change.new_clip : change.old_clip;
  // The clip's own track says whose change it is where the comparison gave it no label.
  if (shown && change.track.empty()) {
    row.kind = shown->track_type == "audio" ? TrackKind::kAudio : TrackKind::kVideo;
  }
  if (shown) {
    row.clip_id = shown->clip_id;
    row.enabled = shown->enabled;
  }
  if (change.old_clip && change.new_clip && change.old_clip->clip_id != change.new_clip->clip_id) {
    row.old_clip_id = change.old_clip->clip_id;
  }
  // source_in is set together with the media fields, so it stays 0 for a shown clip that has no
  // media reference.
  if (shown && shown->media_ref) {
    const MediaReference& media = *shown->media_ref;
    row.media_path = media.file_path.value_or("");
    row.media_file_name = media.file_name.value_or("");
    row.media_kind = media.kind;
    row.source_in = shown->source_in;
  }
  return row;
}

StoredReport stored_report(const DiffReport& report, const ProjectSnapshot* new_snapshot) {
  StoredReport out{.id = report.diff_id,
                   .old_snapshot_id = report.old_snapshot_id,
                   .new_snapshot_id = report.new_snapshot_id,
                   .project_name = report.project_name,
                   .timestamp = timestamp_text(report.timestamp),
                   .change_count = static_cast<int64_t>(report.changes.size()),
                   .sequences_added = report.sequences_added,
                   .sequences_removed = report.sequences_removed,
                   .ripples = report.ripples};
  out.changes.reserve(report.changes.size());
  // Without a snapshot the list stays empty, so the lookup below finds no clock and the rows go
  // without source_clock.
  if (new_snapshot) {
    for (const Sequence& seq : new_snapshot->sequences) {
      out.sequences.push_back(ReportSequence{.name = seq.name, .timecode = sequence_timecode(seq)});
    }
  }
  for (const ClipChange& change : report.changes) {
    StoredChange row = stored_change(change);
    if (const std::optional<Clip>& shown = change.new_clip ? change.new_clip : change.old_clip) {
      if (const auto clock = sequence_clock(out, change.sequence_name)) {
        row.source_clock = source_timecode(*shown, *clock);
      }
    }
    out.changes.push_back(std::move(row));
  }
  return out;
}

std::optional<TimecodeFormat> sequence_clock(const StoredReport& report, const std::string& name) {
  // Where two sequences share a name, the first one's clock is returned for both.
  for (const ReportSequence& seq : report.sequences) {
    if (seq.name == name) return seq.timecode;
  }
  return std::nullopt;
}

}  // namespace reelvane
