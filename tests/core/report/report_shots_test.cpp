// A report's VFX shots: each card's shot under the rules, its frames from the start frame, its
// handles against the latest turnover that included it, and clips that lost their shot ID.
#include "core/report/report_shots.h"

#include <gtest/gtest.h>

#include "core/compare/differ.h"
#include "core/export/export_test_support.h"
#include "core/report/report_json.h"

namespace reelvane {
namespace {

using testing::ClipSpec;
using testing::make_snapshot;

// Runs the whole path a shown report takes: compare, store, build the cards, then add the shots
// from the two snapshots, the rules and the turnovers. Tests list turnovers newest first. Rules
// passed in replace the default ones.
ReportModel shown(const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot,
                  std::vector<ShotTurnover> turnovers = {},
                  std::vector<ShotRule> rules = default_shot_rules()) {
  // Handed to with_shots by address, so it has to be a named local that lives until that call
  // returns.
  const ShotMatcher matcher(std::move(rules));
  return with_shots(
      build_report_model(stored_report(diff_snapshots(old_snapshot, new_snapshot), &new_snapshot)),
      ReportShotSources{.old_snapshot = &old_snapshot,
                        .new_snapshot = &new_snapshot,
                        .matcher = &matcher,
                        .turnovers = std::move(turnovers)});
}

// Finds the first card with this clip name. The reference points into the model, so the model must
// outlive its use.
const ReportCard& card_of(const ReportModel& model, const std::string& clip) {
  for (const ReportCard& card : model.cards) {
    if (card.clip_name == clip) return card;
  }
  // ADD_FAILURE does not end the test, so a reference must still be returned. The static empty
  // card keeps it valid.
  ADD_FAILURE() << "no card for " << clip;
  static const ReportCard kNone;
  return kNone;
}

// Captures the snapshot by reference and returns its address when called, so the snapshot must
// outlive the turnover. Without a shot list the turnover is not limited to certain shots; with
// one, it counts for the listed shots only.
ShotTurnover turnover(const std::string& name, const ProjectSnapshot& snapshot,
                      std::optional<std::vector<std::string>> shots = std::nullopt) {
  return ShotTurnover{
      .name = name, .snapshot = [&snapshot] { return &snapshot; }, .shots = std::move(shots)};
}

// Turned over as "old": a plate on V1 (no shot ID), two comps on V2. Then the plate is trimmed,
// GZ_010_0040's tail extended 10 fr (beyond its 8) and GZ_010_0050's head 3 fr (within).
const ProjectSnapshot kOld = make_snapshot(
    "Reel 1", 24.0,
    {{"p", "A001_C003", 0, 48, 100, 148, "/media/A001_C003.mov"},
     {"a", "GZ_010_0040_comp_v001", 0, 48, 100, 148, "/vfx/GZ_010_0040_comp_v001.exr", 1.0, 1},
     {"b", "GZ_010_0050_comp_v001", 48, 96, 100, 148, "/vfx/GZ_010_0050_comp_v001.exr", 1.0, 1}});
// Record and source points move together (GZ_010_0040 ends at 58 and 158 instead of 48 and 148),
// so the clips are trimmed or extended without being slipped or retimed.
const ProjectSnapshot kNew = make_snapshot(
    "Reel 1", 24.0,
    {{"p", "A001_C003", 0, 44, 100, 144, "/media/A001_C003.mov"},
     {"a", "GZ_010_0040_comp_v001", 0, 58, 100, 158, "/vfx/GZ_010_0040_comp_v001.exr", 1.0, 1},
     {"b", "GZ_010_0050_comp_v001", 45, 96, 97, 148, "/vfx/GZ_010_0050_comp_v001.exr", 1.0, 1}},
    "2026-03-01T10:05:00");

TEST(ReportShots, CardsCarryShotFramesAndHandlesAgainstTheLatestTurnoverThatHadThem) {
  // The newer turnover gave the vendor GZ_010_0050 only: GZ_010_0040 is judged against TO-01.
  const ReportModel model =
      shown(kOld, kNew, {turnover("TO-02", kOld, {{"GZ_010_0050"}}), turnover("TO-01", kOld)});

  // The plate was trimmed and so has a card, but it has no shot, which leaves its shot data at the
  // defaults.
  const ReportCard& plate = card_of(model, "A001_C003");
  EXPECT_EQ(plate.vfx, CardShot{});

  // Numbers run from head_in 1001 with 8 handle frames at each end: the cut starts at 1001 + 8 =
  // 1009, its 58 frames end at 1066 with both ends counted, and the tail ends at 1066 + 8 = 1074.
  // The working length is 58 + 2 * 8 = 74.
  const CardShot& extended = card_of(model, "GZ_010_0040_comp_v001").vfx;
  EXPECT_EQ(extended.shot, "GZ_010_0040");
  EXPECT_EQ(extended.frames, (ShotFrames{.head_in = 1001,
                                         .cut_in = 1009,
                                         .cut_out = 1066,
                                         .tail_out = 1074,
                                         .cut_duration = 58,
                                         .working_duration = 74}));
  // The head did not move and keeps its 8 frames. The tail grew by 10 against a handle of 8, which
  // leaves -2, and a negative rest calls for a rescan.
  EXPECT_EQ(extended.turnover, "TO-01");
  EXPECT_EQ(extended.head_left, 8);
  EXPECT_EQ(extended.tail_left, -2);
  EXPECT_TRUE(extended.rescan);
  EXPECT_EQ(handles_text(extended), "TO-01: head 8 fr, tail \u22122 fr left \u2014 rescan needed");
  EXPECT_EQ(shot_frames_text(extended),
            "1001 \u00b7 1009\u20131066 \u00b7 1074 (cut 58 fr, working 74 fr)");

  // The head starts 3 frames earlier, so 8 - 3 = 5 are left there. TO-02 lists this shot and is
  // the newer turnover, so it is used ahead of TO-01.
  const CardShot& within = card_of(model, "GZ_010_0050_comp_v001").vfx;
  EXPECT_EQ(within.turnover, "TO-02");
  EXPECT_EQ(within.head_left, 5);
  EXPECT_EQ(within.tail_left, 8);
  EXPECT_FALSE(within.rescan);
  EXPECT_EQ(handles_text(within), "TO-02: head 5 fr, tail 8 fr left \u2014 within handles");

  // The API's events and changes say the same; the VFX filter keeps the two shots.
  const Json json = report_json(model, CardFilter{.vfx_only = true});
  // The filter drops the plate's card; without it, all three events are there, as checked at the
  // end.
  ASSERT_EQ(json["events"].size(), 2u);
  for (const Json& event : json["events"]) {
    EXPECT_TRUE(event["shot"].is_string()) << event;
    EXPECT_EQ(event["frames"]["head_in"], 1001);
  }
  for (const Json& change : json["changes"]) {
    if (change["shot"] == "GZ_010_0040") {
      EXPECT_EQ(change["tail_left"], -2);
      EXPECT_EQ(change["rescan"], true);
    }
  }
  EXPECT_EQ(report_json(model)["events"].size(), 3u);
}

TEST(ReportShots, NoTurnoverOrNoSnapshotsLeavesTheHandlesOut) {
  // The one turnover lists another shot, so nothing can be judged against it: the shot is still
  // named, while the handles stay unset, not zero, and no rescan is asked for.
  const ReportModel model = shown(kOld, kNew, {turnover("TO-09", kOld, {{"XY_999_0010"}})});
  const CardShot& extended = card_of(model, "GZ_010_0040_comp_v001").vfx;
  EXPECT_EQ(extended.shot, "GZ_010_0040");
  EXPECT_EQ(extended.turnover, "");
  EXPECT_EQ(extended.head_left, std::nullopt);
  EXPECT_FALSE(extended.rescan);
  EXPECT_EQ(handles_text(extended), "");

  // A report whose snapshot files are gone still shows, with no shots.
  const ShotMatcher matcher(default_shot_rules());
  // Neither snapshot is set in the sources, only the matcher. The three cards come from the
  // comparison already made and must survive unchanged.
  const ReportModel bare =
      with_shots(build_report_model(stored_report(diff_snapshots(kOld, kNew), &kNew)),
                 ReportShotSources{.matcher = &matcher});
  EXPECT_EQ(bare.cards.size(), 3u);
  for (const ReportCard& card : bare.cards) EXPECT_EQ(card.vfx, CardShot{});
}

TEST(ReportShots, AClipThatLostItsShotIdIsALineOfItsCardOrACardOfItsOwn) {
  // GZ_010_0040 is only renamed, which is no change of its own; GZ_010_0050 is renamed and
  // trimmed; GZ_010_0060 renamed and moved up to V3. The sequence starts at 01:00:00:00.
  ProjectSnapshot old_snapshot = kOld;
  // Added to a copy of kOld, so the other tests keep their two comps. Track index 1 is V2, where
  // the clip has to be for its later move to V3.
  old_snapshot.sequences[0].video_tracks[1].clips.push_back(testing::make_clip(
      {"c", "GZ_010_0060_comp", 96, 120, 0, 24, "/vfx/GZ_010_0060_comp.exr", 1.0, 1}, 24.0));
  // The media paths still contain the GZ names while the clip names no longer do. The shots must
  // count as lost all the same, so a path does not stand in for the name under the default rules.
  ProjectSnapshot new_snapshot =
      make_snapshot("Reel 1", 24.0,
                    {{"p", "A001_C003", 0, 48, 100, 148, "/media/A001_C003.mov"},
                     {"a", "comp_final", 0, 48, 100, 148, "/vfx/GZ_010_0040_comp_v001.exr", 1.0, 1},
                     {"b", "comp_v2", 48, 90, 100, 142, "/vfx/GZ_010_0050_comp_v001.exr", 1.0, 1},
                     {"c", "final_c", 96, 120, 0, 24, "/vfx/GZ_010_0060_comp.exr", 1.0, 2}},
                    "2026-03-01T10:05:00");
  // Both snapshots get the same start, so the sequence itself does not differ and the expected
  // timecodes count from one hour: frame 48 at 24 fps reads 01:00:02:00.
  for (ProjectSnapshot* s : {&old_snapshot, &new_snapshot}) {
    s->sequences[0].start_ticks = 3600 * TICKS_PER_SECOND;
  }
  const ReportModel model = shown(old_snapshot, new_snapshot);
  // Three cards for four clips: the plate is the same in both snapshots and has none.
  ASSERT_EQ(model.cards.size(), 3u);

  // The rename alone gives no card, so this one exists for the lost ID only. It is numbered among
  // the others by its place, and at the head of the sequence that makes it event 1.
  const ReportCard& alone = card_of(model, "comp_final");
  EXPECT_EQ(alone.event, 1);
  EXPECT_EQ(alone.type, ChangeType::kShotIdLost);
  EXPECT_EQ(alone.severity, Severity::kMedium);
  EXPECT_EQ(alone.summary, "GZ_010_0040 lost its shot ID on V2 at 01:00:00:00");
  EXPECT_EQ(alone.vfx.shot, std::nullopt);
  EXPECT_EQ(alone.vfx.lost_shot, "GZ_010_0040");

  // The lost ID joins the card of the trim as a second line, after the edit itself, so one shot
  // still has one card.
  const ReportCard& trimmed = card_of(model, "comp_v2");
  ASSERT_EQ(trimmed.aspects.size(), 2u);
  EXPECT_EQ(trimmed.aspects[0].type, ChangeType::kTrimmed);
  EXPECT_EQ(trimmed.aspects[1].text, "GZ_010_0050 lost its shot ID on V2 at 01:00:02:00");
  EXPECT_EQ(trimmed.vfx.lost_shot, "GZ_010_0050");
  // The line names V3, the track the clip is on now, not V2 where it still had its ID.
  const ReportCard& moved = card_of(model, "final_c");
  ASSERT_EQ(moved.aspects.size(), 2u);
  EXPECT_EQ(moved.aspects[1].text, "GZ_010_0060 lost its shot ID on V3 at 01:00:04:00");
  // A track change by itself ranks low, yet all three cards must be medium or high here: losing
  // the shot ID lifts the moved clip's card.
  EXPECT_EQ(model.counts.medium + model.counts.high, 3);

  // The VFX filter keeps them; the API names the lost ID.
  EXPECT_TRUE(CardFilter{.vfx_only = true}.keeps(alone));
  const Json json = report_json(model);
  EXPECT_EQ(json["events"][0]["change_type"], "shot_id_lost");
  EXPECT_EQ(json["events"][0]["lost_shot"], "GZ_010_0040");
}

// The clip is shortened from 48 to 40 frames merely to give it a card. Its name fits no default
// rule, so the shot is first expected to be missing.
TEST(ReportShots, TheProjectsOwnRulesNameTheShots) {
  const ProjectSnapshot old_snapshot =
      make_snapshot("Reel 1", 24.0, {{"a", "hero plate", 0, 48, 0, 48, "/m/a.mov", 1.0, 1}});
  const ProjectSnapshot new_snapshot =
      make_snapshot("Reel 1", 24.0, {{"a", "hero plate", 0, 40, 0, 40, "/m/a.mov", 1.0, 1}},
                    "2026-03-01T10:05:00");
  EXPECT_EQ(card_of(shown(old_snapshot, new_snapshot), "hero plate").vfx.shot, std::nullopt);
  // With a track rule for V2, being on that track (index 1) is enough, and the whole clip name
  // becomes the shot.
  const ReportModel by_track = shown(old_snapshot, new_snapshot, {},
                                     {ShotRule{.kind = ShotRuleKind::kTrack, .pattern = "V2"}});
  EXPECT_EQ(card_of(by_track, "hero plate").vfx.shot, "hero plate");
}

}  // namespace
}  // namespace reelvane
