// Shot IDs from clip names, markers, tracks and marker colours; version tokens.
#include "core/shots/shot_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// `track_index` counts from 0 while track names count from 1, so index 2 is the track that a rule
// calls V3.
Clip video_clip(std::string name, int64_t track_index = 0, std::vector<Marker> markers = {}) {
  return Clip{.clip_id = "c1",
              .name = std::move(name),
              .track_index = track_index,
              .track_name = "V" + std::to_string(track_index + 1),
              .markers = std::move(markers)};
}

TEST(ShotRules, DefaultRuleFindsShotIdsAndLeavesCameraNamesAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> shot;
  };
  // A shot ID is found at the start of a name or between other words, and what follows it is
  // dropped. Camera names and plain words give no ID. The last name but one contains ABC_010_0010,
  // but inside a longer run of letters and digits, so it is not taken.
  const Case kCases[] = {
      {"ABC_010_0010", "ABC_010_0010"},        {"ABC_010_0010_comp_v003.exr", "ABC_010_0010"},
      {"GZ_010_0040.mov", "GZ_010_0040"},      {"AB010_020", "AB010_020"},
      {"AB010_020_plate_v1.dpx", "AB010_020"}, {"SH0420", "SH0420"},
      {"SH_0420_bg.mov", "SH_0420"},           {"ref - ABC_020_0100 - temp", "ABC_020_0100"},
      {"MVI_1234.MOV", std::nullopt},          {"A045_C066_0101XY.mov", std::nullopt},
      {"Interview_01", std::nullopt},          {"Graphic", std::nullopt},
      {"XABC_010_00100", std::nullopt},        {"", std::nullopt},
  };
  ShotMatcher matcher(default_shot_rules());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matcher.shot_of(video_clip(c.name)), c.shot);
  }
}

TEST(ShotRules, RulesAreTriedInOrderAcrossKinds) {
  // The two text rules return their capture group, so "shot XY9" yields XY9. The colour rule
  // matches a marker's colour and takes the marker's name, and the track rule takes the clip's own
  // name.
  ShotMatcher matcher({
      {.kind = ShotRuleKind::kClipName, .pattern = R"(^(VFX[0-9]+))"},
      {.kind = ShotRuleKind::kMarkerText, .pattern = R"(shot ([A-Z]+[0-9]+))"},
      {.kind = ShotRuleKind::kMarkerColor, .pattern = "Magenta"},
      {.kind = ShotRuleKind::kTrack, .pattern = "V3"},
  });
  struct Case {
    const char* name;
    Clip clip;
    std::optional<std::string> shot;
  };
  // The first case also carries a marker that the second rule would match, so VFX12 shows that the
  // earlier rule wins. "magenta" against the pattern "Magenta" shows that colours compare without
  // regard to case. Index 2 is V3 and matches the track rule, index 1 is V2 and falls through all
  // four rules.
  const Case kCases[] = {
      {"clip name first", video_clip("VFX12_plate", 3, {Marker{.name = "shot XY9"}}), "VFX12"},
      {"marker name", video_clip("plate.mov", 0, {Marker{.name = "shot XY9"}}), "XY9"},
      {"marker comment", video_clip("plate.mov", 0, {Marker{.comment = "see shot QQ1"}}), "QQ1"},
      {"marker colour names the shot",
       video_clip("plate.mov", 0, {Marker{.name = "BG_77", .color = "magenta"}}), "BG_77"},
      {"track rule takes the name without extension", video_clip("bg_plate.mov", 2), "bg_plate"},
      {"below the track rule", video_clip("bg_plate.mov", 1), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matcher.shot_of(c.clip), c.shot);
  }
  // This name would satisfy the first rule, so the empty result comes from the track type alone.
  Clip audio = video_clip("VFX12", 0);
  audio.track_type = "audio";
  EXPECT_EQ(matcher.shot_of(audio), std::nullopt);
}

TEST(ShotRules, VfxLookingClipsAreThoseOnVfxTracksOrWithVfxMarkers) {
  // With a track rule as the sole rule, index 1 (V2) looks like VFX by its place and index 0 has
  // to rely on its markers.
  ShotMatcher matcher({{.kind = ShotRuleKind::kTrack, .pattern = "V2"}});
  EXPECT_TRUE(matcher.looks_vfx(video_clip("x", 1)));
  EXPECT_FALSE(matcher.looks_vfx(video_clip("x", 0)));
  EXPECT_TRUE(matcher.looks_vfx(video_clip("x", 0, {Marker{.name = "VFX: sky replace"}})));
  EXPECT_TRUE(matcher.looks_vfx(video_clip("x", 0, {Marker{.comment = "needs vfx"}})));
  // The word must stand by itself: "vfx" counts in either case in a marker's name or comment, but
  // not as the start of a longer word.
  EXPECT_FALSE(matcher.looks_vfx(video_clip("x", 0, {Marker{.name = "vfxless"}})));
}

TEST(ShotRules, BadRulesAreRefusedWithTheRuleNamed) {
  struct Case {
    ShotRule rule;
    std::string message;
  };
  // Rules are numbered from 1 in messages and the pattern is repeated after the last colon. V0 is
  // refused because track names start at V1.
  const Case kCases[] = {
      {{.kind = ShotRuleKind::kClipName, .pattern = "(unclosed"},
       "Shot rule 1 is not a regular expression (missing ): (unclosed): (unclosed"},
      {{.kind = ShotRuleKind::kTrack, .pattern = "A2"},
       "Shot rule 1 names no video track (write it as V2): A2"},
      {{.kind = ShotRuleKind::kTrack, .pattern = "V0"},
       "Shot rule 1 names no video track (write it as V2): V0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rule.pattern);
    try {
      // The constructor checks the rules, so a bad one never gets as far as matching a clip.
      ShotMatcher matcher({c.rule});
      // FAIL() returns from the test, so the cases after an accepted rule are not run.
      FAIL() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ShotRules, RuleKindsHaveOneTextEach) {
  // Going to text and back would return the wrong kind if two kinds shared one text.
  for (ShotRuleKind kind : {ShotRuleKind::kClipName, ShotRuleKind::kMarkerText,
                            ShotRuleKind::kTrack, ShotRuleKind::kMarkerColor}) {
    EXPECT_EQ(parse_shot_rule_kind(shot_rule_kind_text(kind)), kind);
  }
  EXPECT_EQ(parse_shot_rule_kind("nonsense"), std::nullopt);
}

TEST(ShotRules, AHugeNameIsMatchedWithoutCost) {
  ShotMatcher matcher(default_shot_rules());
  // No time is measured: a matcher whose stack or running time grew badly with the name would show
  // here as a crash or a hang.
  std::string name(5'000'000, 'A');
  EXPECT_EQ(matcher.shot_of(video_clip(name)), std::nullopt);
  // The ID at the front must still be found with five million letters behind it.
  EXPECT_EQ(matcher.shot_of(video_clip("GZ_010_0040_" + name)), "GZ_010_0040");
}

TEST(ShotVersions, OnlyTheVersionTokenDiffers) {
  struct Case {
    const char* old_name;
    const char* new_name;
    bool new_version;
  };
  // Names count as versions of each other when they agree, apart from letter case, in all but the
  // version number. The "v2" in "rev2" is part of a word and is no token. With two tokens the last
  // one is the version: v1 stays in the stem and v2 against v3 decides.
  const Case kCases[] = {
      {"ABC_010_0010_comp_v011.exr", "ABC_010_0010_comp_v012.exr", true},
      {"shot v3.mov", "shot v4.mov", true},
      {"ABC_010_0010_comp_V011.exr", "abc_010_0010_comp_v012.exr", true},
      {"ABC_010_0010_comp_v011.exr", "ABC_010_0010_comp_v011.exr", false},
      {"ABC_010_0010_comp_v011.exr", "ABC_010_0020_comp_v012.exr", false},
      {"ABC_010_0010_comp_v011.exr", "ABC_010_0010_plate.exr", false},
      {"plate.mov", "plate2.mov", false},
      {"rev2.mov", "rev3.mov", false},
      {"A_v1_take_v2.mov", "A_v1_take_v3.mov", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.old_name) + " -> " + c.new_name);
    EXPECT_EQ(is_new_version(c.old_name, c.new_name), c.new_version);
  }
  // The token goes together with the separator before it, the extension stays, and leading zeros
  // do not count: "_v012" becomes 12.
  EXPECT_EQ(split_version("ABC_comp_v012.exr"),
            (VersionedName{.stem = "ABC_comp.exr", .version = 12}));
  EXPECT_EQ(split_version("no token here"), std::nullopt);
}

}  // namespace
}  // namespace reelvane
