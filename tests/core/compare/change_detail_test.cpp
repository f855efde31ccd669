// Change detail and ripple grouping: edits an editor makes on one track of six shots, with the
// grouped output they must give, and the detail line of each change kind.
#include "core/compare/change_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/compare/differ.h"

namespace reelvane {
namespace {

// Runs the comparison on small hand-made cuts and checks the rows, groups and texts that come
// back. The ripple test goes through diff_snapshots with a whole track, while the other tests hand
// single clips straight to diff_clips or clip_place with a time format of their own. All times are
// ticks built from kFrame, so an edit and its expected text can be checked by counting frames: 24
// make a second and a 96-frame shot lasts 4.0 s.
constexpr int64_t kFrame = 10584000000;  // at 24 fps
constexpr int64_t kShot = 96 * kFrame;

// Six shots a..f of 96 frames, end to end on V1 from 0, each from its own media at source 0.
std::vector<Clip> cut() {
  // Shot a covers frames 0 to 96, b 96 to 192, and f ends the cut at 576. Each call builds a new
  // list, so editing one cut leaves the one it is compared with as it was.
  std::vector<Clip> clips;
  for (char id = 'a'; id <= 'f'; ++id) {
    const int64_t at = (id - 'a') * kShot;
    clips.push_back(Clip{.clip_id = std::string(1, id),
                         .name = std::string("shot_") + id,
                         .timeline_in = at,
                         .timeline_out = at + kShot,
                         .source_in = 0,
                         .source_out = kShot,
                         .media_ref = MediaReference{.uid = std::string("U") + id}});
  }
  return clips;
}

// Finds the shot by clip_id, so it still works after an edit has changed positions in the vector.
// The reference points into the vector and must not be kept across an insert or erase. An unknown
// id throws, which stops a mistyped case from passing quietly.
Clip& shot(std::vector<Clip>& clips, char id) {
  for (Clip& c : clips) {
    if (c.clip_id == std::string(1, id)) return c;
  }
  throw std::logic_error("no such shot");
}

// Moves every shot from `from` (by position) on by `delta` ticks.
void shift_from(std::vector<Clip>& clips, size_t from, int64_t delta) {
  // The position is taken as the vector stands at the call, so the order of this step and an erase
  // or insert matters to the cases below. Only record times change here, which makes each shifted
  // shot a move and not a trim.
  for (size_t i = from; i < clips.size(); ++i) {
    clips[i].timeline_in += delta;
    clips[i].timeline_out += delta;
  }
}

// Both sides of a comparison get the same sequence id, name, rate and track, so the clips are the
// only thing that can differ. The rate of 24 has to agree with kFrame for the frame counts in the
// summaries to hold.
ProjectSnapshot one_track(std::vector<Clip> clips) {
  Sequence seq{.sequence_id = "s1", .name = "Reel 1", .fps = 24.0};
  seq.video_tracks.push_back(Track{.index = 0, .name = "V1", .clips = std::move(clips)});
  return ProjectSnapshot{.project_name = "P", .sequences = {std::move(seq)}};
}

TEST(ChangeDetailTest, RipplesGroupShiftedRunsAndLeaveRealMovesAlone) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Clip>&)> edit;
    // Compared as a whole vector, so the order of the rows counts too. A row without a trailing
    // group id must be ungrouped.
    std::vector<std::string> changes;  // "type clip [group]"
    std::vector<std::string> ripples;  // "id track summary"
  } kCases[] = {
      {"ripple delete",
       [](auto& c) {
         // With b erased, c sits at position 1, so the shift starts there. It takes c from frame
         // 192 to 96, closing the gap, and the three shots behind it move by the same 96 frames.
         c.erase(c.begin() + 1);
         shift_from(c, 1, -kShot);
       },
       {"removed shot_b", "moved shot_c r1", "moved shot_d r1", "moved shot_e r1",
        "moved shot_f r1"},
       {"r1 V1 4 shots after shot_b shifted \u22124.0 s (\u221296 fr)"}},
      {"ripple insert",
       [](auto& c) {
         // The shift comes before the insert, while position 2 is still c; the other way round it
         // would move x as well. The new shot fills frames 192 to 240, and c now starts at 240.
         // The summary names shot_b, the last shot present on both sides before the run, and not
         // x.
         shift_from(c, 2, 48 * kFrame);
         Clip x{.clip_id = "x", .name = "shot_x", .timeline_in = 2 * kShot};
         x.timeline_out = x.timeline_in + 48 * kFrame;
         c.insert(c.begin() + 2, x);
       },
       {"added shot_x", "moved shot_c r1", "moved shot_d r1", "moved shot_e r1", "moved shot_f r1"},
       {"r1 V1 4 shots after shot_b shifted +2.0 s (+48 fr)"}},
      {"trim head with ripple",
       [](auto& c) {
         // The shot loses its first 12 source frames but keeps its record start, so its record end
         // comes in by 12 and both lengths are 84 frames. The shots behind it then close the gap.
         // Shot b is reported as a trim and stays outside the group.
         shot(c, 'b').source_in += 12 * kFrame;
         shot(c, 'b').timeline_out -= 12 * kFrame;
         shift_from(c, 2, -12 * kFrame);
       },
       {"trimmed shot_b", "moved shot_c r1", "moved shot_d r1", "moved shot_e r1",
        "moved shot_f r1"},
       {"r1 V1 4 shots after shot_b shifted \u22120.5 s (\u221212 fr)"}},
      {"trim tail only",
       [](auto& c) {
         // Nothing follows f, so a shorter tail leaves no shot to shift and no ripple to report.
         shot(c, 'f').source_out -= 12 * kFrame;
         shot(c, 'f').timeline_out -= 12 * kFrame;
       },
       {"trimmed shot_f"},
       {}},
      {"slip",
       [](auto& c) {
         // Both source ends go on by the same 10 frames while the record place and the length
         // stay. A slip has no change type of its own here and is expected as a trim.
         shot(c, 'c').source_in += 10 * kFrame;
         shot(c, 'c').source_out += 10 * kFrame;
       },
       {"trimmed shot_c"},
       {}},
      {"move within a run: two neighbours swap places",
       [](auto& c) {
         // Shot c goes from frame 192 to 288 and d from 288 to 192. The shifts are equal in size
         // but opposite in direction, so they must not be joined into one group.
         shot(c, 'c').timeline_in += kShot;
         shot(c, 'c').timeline_out += kShot;
         shot(c, 'd').timeline_in -= kShot;
         shot(c, 'd').timeline_out -= kShot;
       },
       {"moved shot_c", "moved shot_d"},
       {}},
      {"move past neighbours: lift b, drop it after e",
       [](auto& c) {
         // The vector keeps its order a to f, so position 2 is still c. This pulls c, d, e and f
         // back by one shot, and the next two lines return f to its old place so that it counts as
         // unchanged.
         shift_from(c, 2, -kShot);
         shot(c, 'f').timeline_in += kShot;
         shot(c, 'f').timeline_out += kShot;
         // The lifted shot lands on frames 384 to 480, between the new end of e and the start of
         // f. Its own shift is three shots forward, against one shot back for c, d and e, so it
         // stays a separate move.
         shot(c, 'b').timeline_in = 4 * kShot;
         shot(c, 'b').timeline_out = 5 * kShot;
       },
       {"moved shot_b", "moved shot_c r1", "moved shot_d r1", "moved shot_e r1"},
       {"r1 V1 3 shots after shot_b shifted \u22124.0 s (\u221296 fr)"}},
      {"whole track shifted",
       [](auto& c) { shift_from(c, 0, 24 * kFrame); },
       {"moved shot_a r1", "moved shot_b r1", "moved shot_c r1", "moved shot_d r1",
        "moved shot_e r1", "moved shot_f r1"},
       {"r1 V1 6 shots from the head of V1 shifted +1.0 s (+24 fr)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Clip> edited = cut();
    c.edit(edited);
    const DiffReport report = diff_snapshots(one_track(cut()), one_track(edited));
    std::vector<std::string> changes;
    for (const ClipChange& change : report.changes) {
      // The group id is added only when ripple_group is set, so a wrongly grouped shot and a
      // wrongly ungrouped one both show up as a different string.
      changes.push_back(change.change_type + " " + change.clip_name +
                        (change.ripple_group ? " " + *change.ripple_group : ""));
      if (change.change_type == "moved") {
        // Being part of a ripple doesn't lower the grade: grouped and single moves alike are
        // medium.
        EXPECT_EQ(change.severity, "medium");
      }
    }
    std::vector<std::string> ripples;
    for (const RippleGroup& group : report.ripples) {
      ripples.push_back(group.id + " " + group.track + " " + group.summary);
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(ripples, c.ripples);
  }
}

TEST(ChangeDetailTest, EachKindSaysWhereAndHowMuch) {
  // The numbers fix the expected texts. Record start is 10 s, shown as 01:00:10:00 with the hour
  // offset; source start is frame 100, which is 4 s and 4 frames; track_index counts from 0, so
  // index 1 is shown as V2.
  const Clip base{.clip_id = "c1",
                  .name = "A069_C034",
                  .track_index = 1,
                  .timeline_in = 10 * 24 * kFrame,
                  .timeline_out = 10 * 24 * kFrame + kShot,
                  .source_in = 100 * kFrame,
                  .source_out = 100 * kFrame + kShot,
                  .media_ref = MediaReference{.uid = "U1", .file_path = "/m/a.mov"}};
  // Edits a copy, so each case differs from base by its own edit alone.
  auto changed = [&](std::function<void(Clip&)> edit) {
    Clip c = base;
    edit(c);
    return c;
  };
  const TimecodeFormat hour_start{
      .fps = 24.0, .drop_frame = false, .start_ticks = 3600 * TICKS_PER_SECOND};
  struct Case {
    const char* name;
    Clip after;
    const char* type;
    const char* detail;
    // Head and tail are positive for frames trimmed off and negative for frames added, and shift
    // is negative for a move to an earlier time. Unset means that the value doesn't apply to that
    // kind of change.
    std::optional<int64_t> head, tail, shift;
  } kCases[] = {
      {"trim both sides", changed([](Clip& c) {
         // The head loses 4 frames and the tail gains 2, so the source range goes from 96 to 94
         // frames. The record end is brought in by 2 to keep both lengths equal.
         c.source_in += 4 * kFrame;
         c.source_out += 2 * kFrame;
         c.timeline_out -= 2 * kFrame;
       }),
       "trimmed", "Head trimmed 4 fr, tail extended 2 fr (96 \u2192 94 fr)", 4, -2, std::nullopt},
      {"move", changed([](Clip& c) {
         // Record start is frame 240 after the hour. Going back 185 frames gives frame 55, which
         // is 2 s and 7 frames.
         c.timeline_in -= 185 * kFrame;
         c.timeline_out -= 185 * kFrame;
       }),
       "moved", "01:00:10:00 \u2192 01:00:02:07 (\u2212185 fr)", std::nullopt, std::nullopt, -185},
      {"retime", changed([](Clip& c) { c.speed_ratio = 0.5; }), "retimed",
       "1.00x \u2192 0.50x (96 fr)", std::nullopt, std::nullopt, std::nullopt},
      {"swap", changed([](Clip& c) { c.media_ref->file_path = "/m/b.mov"; }), "source_swapped",
       "/m/a.mov \u2192 /m/b.mov", std::nullopt, std::nullopt, std::nullopt},
      {"track", changed([](Clip& c) { c.track_index = 2; }), "track_changed",
       "V2 \u2192 V3 at 01:00:10:00", std::nullopt, std::nullopt, std::nullopt},
      {"switched off", changed([](Clip& c) { c.enabled = false; }), "enabled_changed",
       "Disabled at 01:00:10:00 on V2", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ClipChange> changes =
        detail::diff_clips({&base}, {&c.after}, "R", hour_start);
    // Stops the test here if the count is wrong, because the next line takes the first row.
    ASSERT_EQ(changes.size(), 1u);
    const ClipChange& change = changes[0];
    EXPECT_EQ(change.change_type, c.type);
    EXPECT_EQ(change.detail, c.detail);
    EXPECT_EQ(change.head_frames, c.head);
    EXPECT_EQ(change.tail_frames, c.tail);
    EXPECT_EQ(change.shift_frames, c.shift);
    // The row's track is that of the new clip, so the track case expects V3 although the old clip
    // was on V2.
    EXPECT_EQ(change.track, c.after.track_index == 2 ? "V3" : "V2");
    ASSERT_TRUE(change.old_place && change.new_place);
    EXPECT_EQ(change.old_place->record_in, "01:00:10:00");
    EXPECT_EQ(change.old_place->source_in, "00:00:04:04");
    // The hour offset is applied to the timecode text only; the stored ticks remain those of the
    // clip. The source timecode above carries no offset either.
    EXPECT_EQ(change.old_place->record_in_ticks, base.timeline_in);
  }

  // Removed rows carry only the old place, added rows only the new one.
  const std::vector<ClipChange> gone = detail::diff_clips({&base}, {}, "R", hour_start);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].detail, "Removed from V2 at 01:00:10:00 (96 fr)");
  EXPECT_TRUE(gone[0].old_place && !gone[0].new_place);
  const std::vector<ClipChange> came = detail::diff_clips({}, {&base}, "R", hour_start);
  ASSERT_EQ(came.size(), 1u);
  EXPECT_EQ(came[0].detail, "Added on V2 at 01:00:10:00 (96 fr)");
  EXPECT_TRUE(!came[0].old_place && came[0].new_place);
}

// A sequence rate that counts no frames (read from a damaged file) still describes every change:
// the ticks are kept, the timecodes marked, the frame counts unset and "-- fr" in the line.
TEST(ChangeDetailTest, ARateThatCountsNoFramesMarksTimecodesAndFrames) {
  // No track_index is set here, and the removed row expects V1 for it.
  const Clip base{.clip_id = "c1",
                  .name = "A069_C034",
                  .timeline_in = 10 * 24 * kFrame,
                  .timeline_out = 10 * 24 * kFrame + kShot,
                  .source_in = 100 * kFrame,
                  .source_out = 100 * kFrame + kShot};
  Clip trimmed = base;
  // Only the source start moves, so the record length stays at 96 frames. With no usable frame
  // length the line can't tell head from tail, and it says only that the source range changed.
  trimmed.source_in += 4 * kFrame;
  Clip moved = base;
  moved.timeline_in += kFrame;
  moved.timeline_out += kFrame;
  Clip retimed = base;
  retimed.speed_ratio = 0.5;
  struct Case {
    const Clip* before;
    const Clip* after;
    const char* detail;
  } kCases[] = {
      {&base, &trimmed, "Source range changed (-- fr)"},
      {&base, &moved, "--:--:--:-- \u2192 --:--:--:-- (-- fr)"},
      {&base, &retimed, "1.00x \u2192 0.50x (-- fr)"},
      {&base, nullptr, "Removed from V1 at --:--:--:-- (-- fr)"},
  };
  // Each value is unusable in its own way. Zero gives no frame length, NaN makes every ordered
  // comparison false and so slips past a plain check for fps <= 0, and 1e308 is finite and
  // positive yet gives a frame far shorter than one tick.
  for (double fps : {0.0, std::nan(""), 1e308}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.detail);
      std::vector<const Clip*> after;
      // A null entry becomes an empty new side, which is how the table asks for a removed clip.
      if (c.after != nullptr) after.push_back(c.after);
      const std::vector<ClipChange> changes =
          detail::diff_clips({c.before}, after, "R", TimecodeFormat{.fps = fps});
      ASSERT_EQ(changes.size(), 1u);
      EXPECT_EQ(changes[0].detail, c.detail);
      EXPECT_FALSE(changes[0].head_frames || changes[0].tail_frames || changes[0].shift_frames);
      // Ticks need no frame rate, so they must come through exact even where the timecode next to
      // them is only the marker text.
      EXPECT_EQ(changes[0].old_place->record_in_ticks, base.timeline_in);
      EXPECT_EQ(changes[0].old_place->source_in, UNCOMPUTABLE_TIMECODE);
    }
  }
}

// A marker change names each marker and says where the record timeline shows it: a media marker
// at source 102 fr of a shot that starts at source 100 fr and record 01:00:10:00 sits 2 frames
// in; one outside the shot's used range is no concern of the shot.
TEST(ChangeDetailTest, MarkerChangesNameEachMarkerAndPlaceItOnTheRecordTimeline) {
  const Clip base{
      .clip_id = "c1",
      .name = "A069_C034",
      .timeline_in = 10 * 24 * kFrame,
      .timeline_out = 10 * 24 * kFrame + kShot,
      .source_in = 100 * kFrame,
      .source_out = 100 * kFrame + kShot,
      .media_ref = MediaReference{.uid = "U1", .file_path = "/m/a.mov"},
      .markers = {
          Marker{.name = "Sky", .start_ticks = 102 * kFrame, .marker_id = "m1", .media_time = true},
          Marker{.name = "Outside",
                 .start_ticks = 10 * kFrame,
                 .marker_id = "m9",
                 .media_time = true}}};
  const TimecodeFormat hour_start{.fps = 24.0, .start_ticks = 3600 * TICKS_PER_SECOND};
  struct Case {
    const char* name;
    std::function<void(std::vector<Marker>&)> edit;
    const char* detail;  // "" for no change at all
  } const kCases[] = {
      {"added",
       [](std::vector<Marker>& m) {
         // Source frame 150 is 50 frames into the shot, or 2 s and 2 frames, hence 01:00:12:02.
         // The text puts the comment after a colon and the colour in brackets; the Sky marker has
         // neither, so its line goes without both.
         m.push_back(Marker{.name = "Fix edge",
                            .comment = "roto",
                            .start_ticks = 150 * kFrame,
                            .color = "Red",
                            .marker_id = "m2",
                            .media_time = true});
       },
       "Added \u201cFix edge\u201d: roto (Red) at 01:00:12:02"},
      {"removed", [](std::vector<Marker>& m) { m.erase(m.begin()); },
       "Removed \u201cSky\u201d at 01:00:10:02"},
      {"comment changed", [](std::vector<Marker>& m) { m[0].comment = "replace"; },
       "Changed \u201cSky\u201d at 01:00:10:02 \u2192 \u201cSky\u201d: replace at 01:00:10:02"},
      {"outside the used range", [](std::vector<Marker>& m) { m[1].name = "Still outside"; }, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Clip after = base;
    c.edit(after.markers);
    const std::vector<ClipChange> changes = detail::diff_clips({&base}, {&after}, "R", hour_start);
    // An empty text stands for no row at all, so the case must end here and not reach the check
    // for exactly one row.
    if (std::string(c.detail).empty()) {
      EXPECT_TRUE(changes.empty());
      continue;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change_type, "markers_changed");
    EXPECT_EQ(changes[0].detail, c.detail);
  }
}

// A sound file's rate is its sample rate: its source times count the sequence's frames, never
// samples.
TEST(ChangeDetailTest, SoundSourceTimesAreInFramesNotSamples) {
  // The source start lies half way between frames 30 and 31 at 24 fps, and 1 s and 6 frames, that
  // is frame 30, is expected. The file's rate of 48000 must play no part in the result.
  Clip music{.clip_id = "m",
             .name = "Music",
             .track_type = "audio",
             .timeline_in = 0,
             .timeline_out = 48 * kFrame,
             .source_in = 30 * kFrame + kFrame / 2,
             .source_out = 78 * kFrame,
             .media_ref = MediaReference{.uid = "U", .file_path = "/m/m.wav", .fps = 48000.0}};
  const ClipPlace place = clip_place(music, TimecodeFormat{.fps = 24.0});
  EXPECT_EQ(place.source_in, "00:00:01:06");
  Clip camera = music;
  // At 25 fps the same start falls at 31.77 frames and is expected as frame 32, or 1 s and 7
  // frames. The two results together show that a camera-like rate on the media is used, while a
  // sample rate gives way to the sequence's rate.
  camera.media_ref->fps = 25.0;
  EXPECT_EQ(clip_place(camera, TimecodeFormat{.fps = 24.0}).source_in, "00:00:01:07");
}

}  // namespace
}  // namespace reelvane
