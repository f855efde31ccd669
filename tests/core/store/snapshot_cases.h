// Snapshots that exercise every value form of the snapshot files: escapes, non-ASCII, surrogate
// pairs, malformed UTF-8, non-finite and extreme numbers, empty and absent parts.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/models.h"

namespace reelvane::testing {

// Builds a fixed list of named snapshots for tests that write snapshots as text and read them
// back. The cases start from one shared base record, and most go through a helper that wraps a
// single clip in one track of one sequence, then adjust fields on the result. Each finished
// snapshot is copied into the list, so edits must come before the push. A case's flag tells the
// caller whether comparing the record read back with the original makes sense.
struct SnapshotCase {
  const char* name;
  ProjectSnapshot snapshot;
  // false when reading the text back cannot give an equal record: a NaN is unequal to itself,
  // and malformed UTF-8 is written as U+FFFD.
  bool round_trips = true;
};

inline std::vector<SnapshotCase> snapshot_cases() {
  // The fraction is five microseconds, so its leading zeros matter: written without padding, it
  // would read back as half a second.
  const Timestamp when = parse_timestamp("2024-03-01T10:20:30.000005").value();
  // All cases carry this same snapshot_id, so a test that stores several together can't tell them
  // apart by id.
  const auto base = [&] {
    ProjectSnapshot s;
    s.project_name = "Montage \u00e9";
    s.file_path = "/Volumes/Show/Montage.prproj";
    s.file_hash = std::string(64, 'a');
    s.snapshot_id = "0f8c1e0a-1111-4222-8333-444455556666";
    s.timestamp = when;
    return s;
  };
  // The clip goes into the track before the track is copied into the sequence, and likewise up to
  // the snapshot; a later change to the locals would not reach the result.
  const auto one_clip = [&](Clip clip) {
    ProjectSnapshot s = base();
    Sequence sequence;
    sequence.sequence_id = "s1";
    sequence.name = "Reel 1";
    Track track;
    track.name = "V1";
    track.clips = {std::move(clip)};
    sequence.video_tracks = {track};
    s.sequences = {sequence};
    return s;
  };

  std::vector<SnapshotCase> cases;
  cases.push_back({"empty", base()});

  ProjectSnapshot layout = base();
  layout.sequences.resize(2);
  layout.sequences[0].name = "No tracks";
  layout.sequences[1].fps = 24.0;
  layout.sequences[1].video_tracks.resize(1);  // a track without clips
  layout.sequences[1].audio_tracks.resize(2);
  layout.sequences[1].audio_tracks[1].track_type = "audio";
  layout.sequences[1].audio_tracks[1].clips.resize(2);
  cases.push_back({"empty lists at every level", layout});

  Clip rich;
  rich.clip_id = "c1";
  rich.name = "Shot \U0001F3AC 010 \u00e9\u4e2d";
  rich.track_name = "V1";
  rich.timeline_out = 254016000000;
  rich.source_in = -5;
  rich.media_ref = MediaReference{"m1", "/Volumes/M\u00e9dia/a.mov", std::nullopt};
  // 0.1 has no exact binary form, so equality after reading back depends on enough digits being
  // written.
  rich.speed_ratio = 0.1;
  rich.enabled = false;
  rich.markers = {{"VFX", "paint\nout", 10, 20, ""}, {"b", "", 0, 0, "red"}};
  cases.push_back({"non-ASCII, markers, media without name", one_clip(rich)});

  Clip escapes;
  // The literal has 14 characters; length 15 also takes its terminator, so the name ends in an
  // embedded NUL.
  escapes.name = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 15);
  // 0xff is never valid, 0xc3 lacks its continuation byte, and the final two bytes are a
  // three-byte sequence cut short.
  escapes.track_name = "\xff\xc3 bad \xe2\x82";  // malformed UTF-8
  escapes.media_ref = MediaReference{};
  cases.push_back({"escapes and malformed UTF-8", one_clip(escapes), false});

  Clip numbers;
  numbers.track_index = std::numeric_limits<int64_t>::max();
  numbers.timeline_in = std::numeric_limits<int64_t>::min();
  numbers.speed_ratio = 1e16;
  ProjectSnapshot extreme = one_clip(numbers);
  extreme.sequences[0].fps = 1e-5;
  extreme.sequences[0].duration_ticks = -1;
  cases.push_back({"extreme numbers", extreme});

  Clip graphic;
  graphic.clip_id = "g1";
  graphic.media_ref = MediaReference{.uid = "m-g",
                                     .file_name = "Graphic",
                                     .kind = "Graphic",
                                     .text = "MAIN\rTITLE \u00e9",
                                     .start_ticks = 914456685542400,
                                     .fps = 29.97002997002997,
                                     .drop_frame = true};
  graphic.markers = {{.name = "VFX 010",
                      .start_ticks = 508032000000,
                      .end_ticks = 762048000000,
                      .marker_id = "guid-m",
                      .media_time = true}};
  ProjectSnapshot timecode = one_clip(graphic);
  // A reference into timecode, so the edits below land in the snapshot that is pushed.
  Sequence& reel = timecode.sequences[0];
  reel.start_ticks = 914456685542400;
  reel.drop_frame = true;
  reel.display_fps = 29.97;
  reel.pixel_aspect = 0.9;
  reel.video_tracks[0].hidden = true;
  reel.video_tracks[0].locked = true;
  reel.markers = {{.name = "Reel start", .comment = "c", .marker_id = "s-1"}, {}};
  cases.push_back({"timecode facts, track state, synthetic media, all markers", timecode});

  for (const double odd :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    Clip clip;
    clip.speed_ratio = odd;
    ProjectSnapshot s = one_clip(clip);
    // Negating gives the sequence the opposite infinity to the clip, so both fields meet both
    // signs; NaN stays NaN.
    s.sequences[0].fps = -odd;
    cases.push_back({"non-finite decimals", s, false});
  }
  return cases;
}

}  // namespace reelvane::testing
