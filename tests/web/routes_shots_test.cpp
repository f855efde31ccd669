// The shot settings endpoints and the Settings preview, on a real server, settings file and
// database.
#include "core/store/config.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Sends shot rules and handle settings over HTTP and checks the JSON answers and the configuration
// read back from disk. The two helpers give the HTTP status with the parsed body, and status 0
// when no response came. A preview needs a stored save, so the preview test puts the one from
// cut() in first. The settings test works on the configuration alone and compares it as a whole,
// so an unwanted change anywhere in it shows.
class ShotRoutesTest : public WebServerTest {
 protected:
  // The preview of `file` under `settings` (the project's own when null).
  std::pair<int, Json> preview(const std::string& file, const Json& settings = nullptr) {
    httplib::Params params{{"file_path", file}};
    // With null the parameter is left out of the query rather than sent as the text "null".
    if (!settings.is_null()) params.emplace("settings", settings.dump());
    auto res = client_->Get("/api/shots/preview", params, httplib::Headers{});
    // A failed request has no response to read, and 0 is no HTTP status, so the caller's status
    // check fails instead of a null result being dereferenced.
    if (!res) return {0, nullptr};
    return {res->status, Json::parse(res->body)};
  }

  std::pair<int, Json> post(const std::string& path, const Json& body) {
    auto res = post_json(path, body.dump());
    if (!res) return {0, nullptr};
    return {res->status, Json::parse(res->body)};
  }

  // A save with a named shot on V1, an unnamed clip on V2 and a camera file on V1.
  ProjectSnapshot cut() {
    Clip named = make_clip("c1", "GZ_010_0040_comp_v003", 0, 2400);
    Clip camera = make_clip("c2", "A045_C066", 2400, 4800);
    Clip upper = make_clip("c3", "cleanup", 0, 2400);
    // The clip holds its own track index and name beside the Track that contains it, so both are
    // set to agree with v2 below.
    upper.track_index = 1;
    upper.track_name = "V2";
    ProjectSnapshot snapshot = make_snapshot("s1", "Cut", "2027-01-02T10:02:00", {named, camera});
    Track v2;
    v2.index = 1;
    v2.name = "V2";
    v2.clips = {upper};
    snapshot.sequences[0].video_tracks.push_back(v2);
    return snapshot;
  }
};

TEST_F(ShotRoutesTest, PreviewNamesShotsAndTheVfxLookingClipsLeftWithoutAnId) {
  store(cut());
  const std::string file = "/projects/Cut.prproj";
  // A track rule makes V2 VFX: its clip gets no ID from the clip-name rule after it.
  const Json settings = {
      {"rules", Json::array({{{"kind", "clip_name"}, {"pattern", "([A-Z]{2}_[0-9]{3}_[0-9]{4})"}},
                             {{"kind", "marker_color"}, {"pattern", "Red"}}})}};
  auto [status, answer] = preview(file, settings);
  ASSERT_EQ(status, 200) << answer;
  EXPECT_EQ(answer["shots"], Json::array({{{"clip", "GZ_010_0040_comp_v003"},
                                           {"sequence", "Main"},
                                           {"track", "V1"},
                                           {"record_in", "00:00:00:00"},
                                           {"shot", "GZ_010_0040"}}}));
  // Neither A045_C066 nor the V2 clip "cleanup" is reported as left without an ID: these rules
  // make neither of them look like VFX.
  EXPECT_EQ(answer["unnamed"], Json::array());

  // The copy gets the track rule as its third and last, after the two rules that gave just one
  // shot above.
  Json by_track = settings;
  by_track["rules"].push_back({{"kind", "track"}, {"pattern", "V2"}});
  std::tie(status, answer) = preview(file, by_track);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer["shot_count"], 2);
  // "cleanup" does not match the clip-name pattern, so the shot the track rule adds goes by its
  // clip name.
  EXPECT_EQ(answer["shots"][1]["shot"], "cleanup");

  // Without settings the project's own (here the default) are used.
  std::tie(status, answer) = preview(file);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer["shots"][0]["shot"], "GZ_010_0040");
  EXPECT_EQ(answer["snapshot_id"], "s1");
}

TEST_F(ShotRoutesTest, SettingsPerProjectAreStoredAndBadOnesRefusedWithNothingWritten) {
  const std::string file = "/projects/Cut.prproj";
  auto [status, answer] = post("/api/shots/settings",
                               {{"file_path", file}, {"settings", {{"head", 12}, {"tail", 16}}}});
  ASSERT_EQ(status, 200) << answer;
  EXPECT_EQ(answer["projects"][file]["head"], 12);
  // Storing settings under a file path leaves the default alone: it still has 8 at the head while
  // the project has 12.
  EXPECT_EQ(answer["default"]["head"], 8);
  const Config stored = load_config(data_dir_);
  // Read from disk, not from the answer, to prove the write. The request sent just head and tail,
  // so start_frame 1001 was filled in.
  EXPECT_EQ(stored.shots.for_project(file).handles,
            (HandleSettings{.head = 12, .tail = 16, .start_frame = 1001}));

  struct Case {
    const char* name;
    Json body;
    std::string error;
  };
  // 10001 is one above the upper limit, and the rule number in the message counts from 1. The last
  // two rows differ in kind: a missing settings key is an error, while null asks for removal,
  // which is refused here because no file_path is given and the default is meant.
  const Case kCases[] = {
      {"handles out of range",
       {{"file_path", file}, {"settings", {{"head", 10001}}}},
       "Head handles must be a whole number from 0 to 10000"},
      {"bad rule",
       {{"settings", {{"rules", Json::array({{{"kind", "clip_name"}, {"pattern", "[a"}}})}}}},
       "Shot rule 1 is not a regular expression (missing ]: [a): [a"},
      {"no settings", {{"file_path", file}}, "settings are required"},
      {"default removed", {{"settings", nullptr}}, "The default shot settings cannot be removed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [code, body] = post("/api/shots/settings", c.body);
    EXPECT_EQ(code, 400);
    EXPECT_EQ(body, Json({{"error", c.error}}));
  }
  // Compared after the loop with the configuration from before it, so a partial write by any row
  // fails here.
  EXPECT_EQ(load_config(data_dir_), stored);

  std::tie(status, answer) =
      post("/api/shots/settings", {{"file_path", file}, {"settings", nullptr}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer["projects"], Json::object());
  // Null removed the project's entry, and the shot settings are equal to freshly constructed ones
  // again.
  EXPECT_EQ(load_config(data_dir_).shots, ShotConfig{});
}

TEST_F(ShotRoutesTest, PreviewOfAProjectWithoutASaveSaysSo) {
  auto [status, answer] = preview("/projects/None.prproj");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(answer, Json({{"error", "No save of /projects/None.prproj is stored"}}));
}

}  // namespace
}  // namespace reelvane::testing
