// Shots turned over, judged against the latest save: handles left, rescans, omissions, the saves
// that moved a shot, and shots that were never turned over.
#include "core/shots/turnover_status.h"

#include <gtest/gtest.h>

#include "core/base/timecode.h"

namespace reelvane {
namespace {

// Turns frames at 24 fps into ticks, so the tests can state positions in frames.
int64_t fr(int64_t n) { return n * TICKS_PER_SECOND / 24; }

// `rec` is the record start, and the record length follows from the source range, so these clips
// play at normal speed. Trimming `src_in` alone therefore also shortens the clip on the timeline.
Clip clip(std::string id, std::string name, int64_t track, int64_t rec, int64_t src_in,
          int64_t src_out, std::string file) {
  return Clip{.clip_id = std::move(id),
              .name = std::move(name),
              .track_index = track,
              .timeline_in = fr(rec),
              .timeline_out = fr(rec + src_out - src_in),
              .source_in = fr(src_in),
              .source_out = fr(src_out),
              .media_ref = MediaReference{
                  .uid = file, .file_path = "/plates/" + file, .file_name = file, .fps = 24.0}};
}

// The clips' own `track_index` is not set here: callers must pass 0 for clips in `v1` and 1 for
// those in `v2`, or clip and track would disagree.
ProjectSnapshot snapshot(std::vector<Clip> v1, std::vector<Clip> v2) {
  Sequence seq{.sequence_id = "s1", .name = "Reel 1", .fps = 24.0};
  seq.video_tracks = {Track{.index = 0, .name = "V1", .clips = std::move(v1)},
                      Track{.index = 1, .name = "V2", .clips = std::move(v2)}};
  return ProjectSnapshot{.project_name = "Cut.prproj", .sequences = {seq}};
}

TEST(TurnoverStatus, JudgesEachTurnedOverShotAgainstTheLatestSave) {
  // GZ_010_0010 is used twice, as a plate on V1 and a comp on V2, and must count as one shot.
  // "Interview" yields no shot ID and stays out of the result.
  ProjectSnapshot turnover =
      snapshot({clip("p1", "GZ_010_0010_plate", 0, 0, 100, 148, "GZ_010_0010_plate_v001.exr"),
                clip("x", "Interview", 0, 48, 0, 48, "interview.mov")},
               {clip("c1", "GZ_010_0010_comp", 1, 0, 200, 248, "GZ_010_0010_comp_v001.exr"),
                clip("c2", "GZ_010_0020", 1, 100, 300, 340, "GZ_010_0020_comp_v003.exr"),
                clip("c3", "GZ_010_0030", 1, 200, 400, 424, "GZ_010_0030.exr"),
                clip("c5", "GZ_010_0050", 1, 300, 500, 524, "GZ_010_0050_comp_v001.exr")});
  // Against the turnover, c1 starts 10 source frames earlier, c2 is moved, trimmed and given a new
  // version, c3 is gone, c5 is unchanged and c4 is new.
  ProjectSnapshot latest =
      snapshot({clip("p1", "GZ_010_0010_plate", 0, 0, 100, 148, "GZ_010_0010_plate_v001.exr")},
               {clip("c1", "GZ_010_0010_comp", 1, 0, 190, 248, "GZ_010_0010_comp_v001.exr"),
                clip("c2", "GZ_010_0020", 1, 110, 303, 340, "GZ_010_0020_comp_v004.exr"),
                clip("c5", "GZ_010_0050", 1, 300, 500, 524, "GZ_010_0050_comp_v001.exr"),
                clip("c4", "GZ_010_0040", 1, 400, 0, 24, "GZ_010_0040.exr")});
  // Saves are supplied for c1 alone; for other clips the empty list means no path. The two steps
  // lead from in point 200 over 195 to 190, the in point in `latest`.
  ClipHistory history = [](const Clip& c) -> std::vector<std::pair<std::string, Clip>> {
    if (c.clip_id != "c1") return {};
    return {{"10:02", clip("c1", "GZ_010_0010_comp", 1, 0, 195, 248, "a")},
            {"11:40", clip("c1", "GZ_010_0010_comp", 1, 0, 190, 248, "a")}};
  };
  ShotMatcher matcher(default_shot_rules());
  // No chosen subset means that all shots found in the turnover are judged.
  TurnoverStatus status =
      turnover_status(turnover, std::nullopt, latest, matcher, HandleSettings{}, history);

  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(status.shots.size(), 4u);
  const ShotStatus& s10 = status.shots[0];
  EXPECT_EQ(s10.shot, "GZ_010_0010");
  EXPECT_EQ(s10.then->clip_id, "c1");  // the comp above its plate
  EXPECT_EQ(s10.changes, std::vector<ShotChange>{ShotChange::kTrimmed});
  // The in point moved 10 frames earlier with 8 frames of handle, 8 - 10 = -2, which is why a
  // rescan and high severity follow.
  EXPECT_EQ(s10.head_left, -2);
  EXPECT_TRUE(s10.rescan);
  EXPECT_EQ(s10.severity, "high");
  EXPECT_EQ(s10.path.text, "+5 fr head on 10:02, +5 fr head on 11:40 = 10 > 8");
  // Counted from the latest cut: 248 - 190 = 58, against 48 at turnover.
  EXPECT_EQ(s10.frames_now->cut_duration, 58);

  const ShotStatus& s20 = status.shots[1];
  // The order of the changes is part of the comparison. The in point went from 300 to 303 with the
  // same out point, hence trimmed, and the record start from 100 to 110, hence moved.
  EXPECT_EQ(s20.changes, (std::vector<ShotChange>{ShotChange::kNewVersion, ShotChange::kTrimmed,
                                                  ShotChange::kMoved}));
  // Trimming in by 3 frames gives them back to the handle: 8 + 3 = 11, so no rescan is due and
  // severity stays at medium.
  EXPECT_EQ(s20.head_left, 11);
  EXPECT_FALSE(s20.rescan);
  EXPECT_EQ(s20.severity, "medium");

  const ShotStatus& s30 = status.shots[2];
  EXPECT_TRUE(s30.omitted);
  EXPECT_EQ(s30.severity, "high");
  // An omitted shot has no current clip, so `now` must be checked before it is read.
  EXPECT_FALSE(s30.now.has_value());

  EXPECT_EQ(status.shots[3].severity, "");  // unchanged
  // Listed because its ID appears in the latest save and not in the turnover.
  EXPECT_EQ(status.not_turned_over, std::vector<std::string>{"GZ_010_0040"});
}

TEST(TurnoverStatus, AChosenSubsetLeavesTheOtherShotsNotTurnedOver) {
  ProjectSnapshot cut = snapshot({}, {clip("a", "AB010_020", 1, 0, 0, 24, "a.exr"),
                                      clip("b", "AB010_030", 1, 24, 0, 24, "b.exr")});
  ShotMatcher matcher(default_shot_rules());
  // The same cut serves as turnover and latest save, so the choice alone decides the outcome.
  // ZZ999_000 is in neither and produces no entry, and a null history is accepted.
  TurnoverStatus status = turnover_status(cut, std::vector<std::string>{"AB010_030", "ZZ999_000"},
                                          cut, matcher, HandleSettings{}, nullptr);
  ASSERT_EQ(status.shots.size(), 1u);
  EXPECT_EQ(status.shots[0].shot, "AB010_030");
  EXPECT_EQ(status.not_turned_over, std::vector<std::string>{"AB010_020"});
}

}  // namespace
}  // namespace reelvane
