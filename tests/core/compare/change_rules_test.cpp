// The seven rules that grade a matched pair of clips.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/compare/differ.h"

namespace reelvane {
namespace {

using detail::classify_changes;

// Grades pairs of clips that start out equal and checks which changes classify_changes returns, in
// which order and with which text. The table test edits fresh copies of this clip, one rule or
// edge case at a time. The next test breaks almost everything at once to fix the order of the
// rows, and the last one varies only the media names to separate a new version from a swap.
Clip base_clip() {
  return Clip{
      .clip_id = "c1",
      .name = "SH010",
      .track_index = 0,
      .track_name = "V1",
      .timeline_in = 1000,
      .timeline_out = 2000,
      .source_in = 500,
      .source_out = 1500,
      .media_ref = MediaReference{.uid = "U1", .file_path = "/media/a.mov", .file_name = "a.mov"},
      .markers = {Marker{.name = "fx", .start_ticks = 10, .end_ticks = 20}}};
}

// The three texts that a rule decides. Names, clips and sequence carried by a row are checked
// once, in the test where everything changes.
struct Expected {
  std::string change_type;
  std::string severity;
  std::string description;
};

struct RuleCase {
  const char* name;
  // Gets both clips, because some rules depend on what the old side lacks and not only on what the
  // new side has.
  std::function<void(Clip& old_clip, Clip& new_clip)> edit;
  // Empty means that the edit must produce no change; otherwise the rows must come in this order.
  std::vector<Expected> expected;
};

// Two of the speed rows turn on how doubles compare. A difference with NaN is NaN, which is not
// greater than any tolerance, so no change is expected; a difference with infinity is greater than
// any finite tolerance, so that one is a retime.
const RuleCase kRuleCases[] = {
    {"equal clips", [](Clip&, Clip&) {}, {}},
    {"only name, clip_id and track_type changed",
     [](Clip&, Clip& n) {
       // These fields identify or label a clip and are not graded by themselves. A changed name
       // shows only in the texts of other changes.
       n.name = "SH020";
       n.clip_id = "c9";
       n.track_type = "audio";
     },
     {}},
    // Rule 1: source swaps.
    {"same path, different uid", [](Clip&, Clip& n) { n.media_ref->uid = "U2"; }, {}},
    {"old path absent, new path set, different uid",
     [](Clip& o, Clip& n) {
       // With a path on one side only, the differing uid is not taken as proof of a swap, and no
       // change is expected.
       o.media_ref->file_path.reset();
       n.media_ref->uid = "U2";
     },
     {}},
    {"both paths absent, uid changed, labels fall back to uid",
     [](Clip& o, Clip& n) {
       // The uid decides only when neither side has a path, and it then serves as the label as
       // well.
       o.media_ref = MediaReference{.uid = "U1"};
       n.media_ref = MediaReference{.uid = "U2"};
     },
     {{"source_swapped", "high", "Source swapped: U1 -> U2"}}},
    {"empty path texts count as absent; empty file_name falls back to uid",
     [](Clip& o, Clip& n) {
       o.media_ref = MediaReference{.uid = "U1", .file_path = "", .file_name = ""};
       n.media_ref = MediaReference{.uid = "U2", .file_path = "", .file_name = "b.mov"};
     },
     {{"source_swapped", "high", "Source swapped: U1 -> b.mov"}}},
    {"both paths absent, same uid",
     [](Clip& o, Clip& n) {
       // A different file name alone is not a swap: without paths the equal uids settle it.
       o.media_ref = MediaReference{.uid = "U1"};
       n.media_ref = MediaReference{.uid = "U1", .file_name = "other.mov"};
     },
     {}},
    {"different paths, labels from file names",
     [](Clip&, Clip& n) {
       // The uid stays U1 while the path changes, and it is still a swap. Together with the
       // equal-path row above, this shows that two known paths outrank the uid in both directions.
       n.media_ref = MediaReference{.uid = "U1", .file_path = "/media/b.mov", .file_name = "b.mov"};
     },
     {{"source_swapped", "high", "Source swapped: a.mov -> b.mov"}}},
    {"media reference lost", [](Clip&, Clip& n) { n.media_ref.reset(); }, {}},
    {"media reference gained", [](Clip& o, Clip&) { o.media_ref.reset(); }, {}},
    // Rules 2 and 4: trims and moves exclude each other.
    {"source_in changed",
     [](Clip&, Clip& n) { n.source_in = 600; },
     {{"trimmed", "high", "Shot trimmed: SH010"}}},
    {"timeline shifted with the same source range",
     [](Clip&, Clip& n) {
       n.timeline_in += 48;
       n.timeline_out += 48;
     },
     {{"moved", "medium", "Shot moved: SH010"}}},
    {"only timeline_out changed",
     [](Clip&, Clip& n) { n.timeline_out = 2500; },
     {{"moved", "medium", "Shot moved: SH010"}}},
    {"timeline shifted and source_out changed",
     [](Clip&, Clip& n) {
       // A changed source range wins over the shift, so one trim is expected and the move isn't
       // reported as well.
       n.timeline_in += 48;
       n.timeline_out += 48;
       n.source_out = 1400;
     },
     {{"trimmed", "high", "Shot trimmed: SH010"}}},
    // Rule 3: speed, with its tolerance and two-decimal text.
    {"speed within tolerance", [](Clip&, Clip& n) { n.speed_ratio = 1.0005; }, {}},
    {"speed halved",
     [](Clip&, Clip& n) { n.speed_ratio = 0.5; },
     {{"retimed", "high", "Speed changed: 1.00x -> 0.50x on SH010"}}},
    {"speed change finer than its text",
     [](Clip&, Clip& n) { n.speed_ratio = 1.002; },
     {{"retimed", "high", "Speed changed: 1.00x -> 1.00x on SH010"}}},
    {"speed texts are correctly rounded",
     [](Clip& o, Clip& n) {
       // The double nearest to 1.005 lies just below it, so two decimals give 1.00. 0.125 is held
       // exactly and is a true tie, which goes to the even digit, 0.12.
       o.speed_ratio = 1.005;
       n.speed_ratio = 0.125;
     },
     {{"retimed", "high", "Speed changed: 1.00x -> 0.12x on SH010"}}},
    {"speed ties round to even, negatives keep their sign",
     [](Clip& o, Clip& n) {
       // 0.375 is exact as well, half way between 0.37 and 0.38. Here the even digit lies upwards,
       // so this row and the one before it together rule out both always-down and always-up
       // rounding of ties.
       o.speed_ratio = 0.375;
       n.speed_ratio = -0.5;
     },
     {{"retimed", "high", "Speed changed: 0.38x -> -0.50x on SH010"}}},
    {"speed not a number on one side",
     [](Clip&, Clip& n) { n.speed_ratio = std::numeric_limits<double>::quiet_NaN(); },
     {}},
    {"speed infinite on one side",
     [](Clip&, Clip& n) { n.speed_ratio = std::numeric_limits<double>::infinity(); },
     {{"retimed", "high", "Speed changed: 1.00x -> infx on SH010"}}},
    // Rule 5.
    {"only track_index changed",
     [](Clip&, Clip& n) { n.track_index = 1; },
     {{"track_changed", "low", "Track changed: V1 -> V1 for SH010"}}},
    {"only track_name changed",
     [](Clip&, Clip& n) { n.track_name = "VFX"; },
     {{"track_changed", "low", "Track changed: V1 -> VFX for SH010"}}},
    // Rule 6.
    {"disabled",
     [](Clip&, Clip& n) { n.enabled = false; },
     {{"enabled_changed", "low", "Clip disabled: SH010"}}},
    {"enabled",
     [](Clip& o, Clip&) { o.enabled = false; },
     {{"enabled_changed", "low", "Clip enabled: SH010"}}},
    // Rule 7.
    {"markers in swapped order",
     [](Clip& o, Clip& n) {
       // The second marker has to be added to the old clip first, because the next line copies
       // both from there. The two lists then hold equal markers in another order, and that alone
       // counts as a change.
       o.markers.push_back(Marker{.name = "grade"});
       n.markers = {o.markers[1], o.markers[0]};
     },
     {{"markers_changed", "medium", "Markers changed on SH010"}}},
    {"marker differing only in colour",
     [](Clip&, Clip& n) { n.markers[0].color = "red"; },
     {{"markers_changed", "medium", "Markers changed on SH010"}}},
};

TEST(ChangeRulesTest, EachRuleFiresOnlyOnItsOwnCondition) {
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.name);
    Clip old_clip = base_clip();
    Clip new_clip = base_clip();
    c.edit(old_clip, new_clip);
    const std::vector<ClipChange> changes = classify_changes(old_clip, new_clip, "Reel 1");
    // Ends the test on a wrong count, since the loop below uses one index for both lists.
    ASSERT_EQ(changes.size(), c.expected.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].change_type, c.expected[i].change_type);
      EXPECT_EQ(changes[i].severity, c.expected[i].severity);
      EXPECT_EQ(changes[i].description, c.expected[i].description);
    }
  }
}

TEST(ChangeRulesTest, EverythingChangedYieldsSixChangesInRuleOrderCarryingBothClips) {
  const Clip old_clip = base_clip();
  Clip new_clip = base_clip();
  new_clip.name = "SH010_v2";
  new_clip.media_ref =
      MediaReference{.uid = "U2", .file_path = "/media/b.mov", .file_name = "b.mov"};
  // The record start moves along with the source start, which would be a move on its own. The trim
  // hides it, which is why six rows are expected from seven rules.
  new_clip.timeline_in += 10;
  new_clip.source_in += 10;
  new_clip.speed_ratio = 2.0;
  new_clip.track_index = 2;
  new_clip.track_name = "V3";
  new_clip.enabled = false;
  new_clip.markers.clear();

  const std::vector<ClipChange> changes = classify_changes(old_clip, new_clip, "Reel 1");

  std::vector<std::string> types;
  for (const ClipChange& change : changes) {
    types.push_back(change.change_type);
    EXPECT_EQ(change.sequence_name, "Reel 1");
    // The name comes from the new clip, and the descriptions use it too, as the track text below
    // shows.
    EXPECT_EQ(change.clip_name, "SH010_v2");
    // Every row carries both clips whole, with all their edits, and not just the field its own
    // rule looked at.
    EXPECT_EQ(change.old_clip, old_clip);
    EXPECT_EQ(change.new_clip, new_clip);
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"source_swapped", "trimmed", "retimed", "track_changed",
                                      "enabled_changed", "markers_changed"}));
  EXPECT_EQ(changes[3].description, "Track changed: V1 -> V3 for SH010_v2");
}

TEST(ChangeRulesTest, ASwapToAnotherVersionOfTheSameShotsMediaIsANewVersion) {
  struct Case {
    const char* name;
    const char* old_name;
    const char* new_name;
    std::vector<Expected> expected;
  };
  // A version is the letter v with digits, in either case, and the last one in the name is what
  // may differ. From comp_v011 to comp_v012 the rest is equal, so it is a new version and graded
  // low. If an earlier token or any other part differs, or the names are the same on another path,
  // it stays a swap and is graded high.
  const Case kCases[] = {
      {"equal names on another path",
       "GZ_010_0040_comp_v011.exr",
       "GZ_010_0040_comp_v011.exr",
       {{"source_swapped", "high",
         "Source swapped: GZ_010_0040_comp_v011.exr -> GZ_010_0040_comp_v011.exr"}}},
      {"the token only",
       "GZ_010_0040_comp_v011.exr",
       "GZ_010_0040_comp_v012.exr",
       {{"new_version", "low",
         "New version: GZ_010_0040_comp_v011.exr -> GZ_010_0040_comp_v012.exr"}}},
      {"a bare token, another case",
       "SH0420 V3.mov",
       "sh0420 v4.mov",
       {{"new_version", "low", "New version: SH0420 V3.mov -> sh0420 v4.mov"}}},
      {"the token and the name",
       "GZ_010_0040_comp_v011.exr",
       "GZ_010_0040_precomp_v012.exr",
       {{"source_swapped", "high",
         "Source swapped: GZ_010_0040_comp_v011.exr -> GZ_010_0040_precomp_v012.exr"}}},
      {"two tokens, the last moved",
       "AB010_020_v001_comp_v011.exr",
       "AB010_020_v001_comp_v012.exr",
       {{"new_version", "low",
         "New version: AB010_020_v001_comp_v011.exr -> AB010_020_v001_comp_v012.exr"}}},
      {"two tokens, both moved",
       "AB010_020_v001_comp_v011.exr",
       "AB010_020_v002_comp_v012.exr",
       {{"source_swapped", "high",
         "Source swapped: AB010_020_v001_comp_v011.exr -> AB010_020_v002_comp_v012.exr"}}},
      {"no token",
       "A045_C066_plate.mov",
       "A045_C067_plate.mov",
       {{"source_swapped", "high", "Source swapped: A045_C066_plate.mov -> A045_C067_plate.mov"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Clip old_clip = base_clip();
    Clip new_clip = base_clip();
    // The two folders differ in every case, so the paths differ even where the file names are
    // equal. Without that, the first case would have no swap to grade. It also shows that a change
    // of folder doesn't prevent a new version.
    old_clip.media_ref = MediaReference{
        .uid = "U1", .file_path = std::string("/vfx/a/") + c.old_name, .file_name = c.old_name};
    new_clip.media_ref = MediaReference{
        .uid = "U2", .file_path = std::string("/vfx/b/") + c.new_name, .file_name = c.new_name};
    std::vector<Expected> got;
    for (const ClipChange& change : classify_changes(old_clip, new_clip, "Main")) {
      got.push_back({change.change_type, change.severity, change.description});
    }
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].change_type, c.expected[i].change_type);
      EXPECT_EQ(got[i].severity, c.expected[i].severity);
      EXPECT_EQ(got[i].description, c.expected[i].description);
    }
  }
  // Without a file name, the path's last part tells the version.
  Clip old_clip = base_clip();
  Clip new_clip = base_clip();
  // Both media have a path but no file_name, so the names to compare must be cut from the paths.
  old_clip.media_ref = MediaReference{.uid = "U1", .file_path = "/vfx/GZ_010_0040_comp_v011.exr"};
  new_clip.media_ref = MediaReference{.uid = "U2", .file_path = "/vfx/GZ_010_0040_comp_v012.exr"};
  // at() throws when no row came back, so an empty result fails the test and is not read past its
  // end.
  EXPECT_EQ(classify_changes(old_clip, new_clip, "Main").at(0).change_type, "new_version");
}

}  // namespace
}  // namespace reelvane
