// Small snapshots for the export tests: one sequence of clips placed in whole frames.
#pragma once

#include <string>

#include "core/base/models.h"
#include "core/base/timecode.h"

namespace reelvane::testing {

// Turns a frame count into ticks, the unit in which clips and placements hold their times.
inline int64_t frames(int64_t n, double fps = 24.0) { return frames_to_ticks(n, fps); }

// The tests fill this by position in brace lists, so the field order matters and a new field
// belongs at the end with a default.
struct ClipSpec {
  std::string id;
  std::string name;
  int64_t record_in = 0;  // frames
  int64_t record_out = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  std::string media_path;  // "" for no media
  double speed = 1.0;
  // Counted from zero: track 1 of type video is V2.
  int64_t track = 0;
  std::string track_type = "video";
};

// Source frames are converted at the sequence's rate too, even when a test later gives the media a
// rate of its own.
inline Clip make_clip(const ClipSpec& s, double fps) {
  Clip clip{.clip_id = s.id,
            .name = s.name,
            .track_index = s.track,
            .track_name = (s.track_type == "audio" ? "A" : "V") + std::to_string(s.track + 1),
            .track_type = s.track_type,
            .timeline_in = frames(s.record_in, fps),
            .timeline_out = frames(s.record_out, fps),
            .source_in = frames(s.source_in, fps),
            .source_out = frames(s.source_out, fps),
            .speed_ratio = s.speed};
  if (!s.media_path.empty()) {
    // The uid follows from the path, so clips with the same path share their media. A path without
    // a slash is its own file name, since npos + 1 wraps to 0.
    clip.media_ref = MediaReference{.uid = "m-" + s.media_path,
                                    .file_path = s.media_path,
                                    .file_name = s.media_path.substr(s.media_path.rfind('/') + 1)};
  }
  return clip;
}

// A snapshot of one sequence whose video clips (and audio clips) are given.
inline ProjectSnapshot make_snapshot(const std::string& sequence_name, double fps,
                                     const std::vector<ClipSpec>& clips,
                                     const std::string& time = "2026-03-01T10:00:00") {
  Sequence seq{.sequence_id = "seq-1", .name = sequence_name, .fps = fps};
  for (const ClipSpec& wanted : clips) {
    auto& tracks = wanted.track_type == "audio" ? seq.audio_tracks : seq.video_tracks;
    // Fills in the tracks below the wanted one, so that a track's index equals its position. A
    // lone clip on track 1 leaves track 0 empty.
    while (static_cast<int64_t>(tracks.size()) <= wanted.track) {
      tracks.push_back(
          Track{.index = static_cast<int64_t>(tracks.size()), .track_type = wanted.track_type});
    }
    tracks[wanted.track].clips.push_back(make_clip(wanted, fps));
  }
  // The sequence id is the same for every snapshot made here, while the snapshot id follows the
  // time. The time must parse, as the result is dereferenced unchecked.
  return ProjectSnapshot{.project_name = "Harbour Lights",
                         .snapshot_id = "snap-" + time,
                         .timestamp = *parse_timestamp(time),
                         .sequences = {seq}};
}

}  // namespace reelvane::testing
