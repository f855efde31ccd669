// Shot settings as the settings file keeps them: defaults, per-project settings, and the refusals
// of values a vendor count cannot use.
#include "core/shots/shot_settings.h"

#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/store/config.h"
#include "core/store/storage_test_support.h"

namespace reelvane {
namespace {

TEST(ShotSettings, KeysLeftOutTakeTheirDefaultsAndEverythingRoundTrips) {
  EXPECT_EQ(shot_settings_from_json(Json::object()), ShotSettings{});
  // These handles differ from the defaults of 8, 8 and 1001 used elsewhere, so a field lost on the
  // way through JSON would come back as its default and break the comparison.
  const ShotSettings own{.rules = {ShotRule{.kind = ShotRuleKind::kTrack, .pattern = "V2"},
                                   ShotRule{.kind = ShotRuleKind::kMarkerColor, .pattern = "Red"}},
                         .handles = HandleSettings{.head = 12, .tail = 16, .start_frame = 1}};
  const ShotConfig config{.defaults = {}, .projects = {{"/cuts/Reel 2.prproj", own}}};
  EXPECT_EQ(shot_config_from_json(shot_config_json(config)), config);
  EXPECT_EQ(config.for_project("/cuts/Reel 2.prproj"), own);
  // A project without an entry gets `defaults`, which this config leaves at the built-in values.
  EXPECT_EQ(config.for_project("/cuts/Reel 3.prproj"), ShotSettings{});
}

TEST(ShotSettings, RefusesWhatCannotBeCountedOrMatchedNamingTheProblem) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  // The limits are tested one step outside: -1, 10001 and 100000001. A fraction is refused and not
  // rounded. In the case with two rules the first is good, so "Shot rule 2" shows that the number
  // is the place in the list, counted from 1.
  const Case kCases[] = {
      {"negative head", R"({"head": -1})", "Head handles must be a whole number from 0 to 10000"},
      {"tail too wide", R"({"tail": 10001})",
       "Tail handles must be a whole number from 0 to 10000"},
      {"fractional start", R"({"start_frame": 1001.5})",
       "The start frame must be a whole number from 0 to 100000000"},
      {"start frame too far", R"({"start_frame": 100000001})",
       "The start frame must be a whole number from 0 to 100000000"},
      {"rules not a list", R"({"rules": "ABC"})", "Shot rules must be a list"},
      {"unknown kind", R"({"rules": [{"kind": "bin", "pattern": "x"}]})",
       "Shot rule 1 has an unknown kind (clip_name, marker_text, track or marker_color): bin"},
      {"empty pattern", R"({"rules": [{"kind": "clip_name", "pattern": ""}]})",
       "Shot rule 1 has no pattern"},
      {"bad expression",
       R"({"rules": [{"kind": "track", "pattern": "V2"}, {"kind": "clip_name", "pattern": "("}]})",
       "Shot rule 2 is not a regular expression (missing ): (): ("},
      {"track that is no video track", R"({"rules": [{"kind": "track", "pattern": "A2"}]})",
       "Shot rule 1 names no video track (write it as V2): A2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      // The texts are all well-formed JSON, so the refusal has to come from reading the settings
      // and not from the parser.
      shot_settings_from_json(Json::parse(c.json));
      // Unlike FAIL(), this records the failure and lets the remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ShotSettings, SettingsFileKeepsThemAndRefusesAHandEditedMisfitWhole) {
  testing::TempDir tmp;
  // The directory holds no settings file yet, so this load gives the defaults.
  Config config = load_config(tmp.path());
  EXPECT_EQ(config.shots, ShotConfig{});
  // Indexing creates the project's entry with default settings, and then one field is changed. The
  // other fields must survive saving as well.
  config.shots.projects["/cuts/A.prproj"].handles.head = 16;
  config.keep_all_days = 30;
  save_config(tmp.path(), config);
  EXPECT_EQ(load_config(tmp.path()), config);

  // Writing the file directly goes around save_config, as an edit by hand would. `keep_all_days`
  // is valid here, so the test shows that one bad shot value fails the whole load and is not
  // replaced by a default.
  write_file_atomically(config_file(tmp.path()),
                        R"({"keep_all_days": 5, "shots": {"projects": {"/cuts/A.prproj": )"
                        R"({"head": 99999}}}})");
  try {
    load_config(tmp.path());
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& e) {
    // The message narrows down step by step: the file, the member "shots", the project, then the
    // problem.
    EXPECT_EQ(std::string(e.what()),
              "Invalid settings file " + config_file(tmp.path()).string() +
                  ": \"shots\": Shot settings of /cuts/A.prproj: Head handles must be a whole "
                  "number from 0 to 10000");
  }
}

}  // namespace
}  // namespace reelvane
