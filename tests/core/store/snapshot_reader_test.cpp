/*
 * Holds the fast snapshot reader to the results of the general JSON route. The tests write a text
 * to a file in a temporary folder, call detail::read_snapshot_file_fast on it and look at the
 * optional that comes back. A value has to equal what the general route makes of the same text. An
 * empty optional means the fast reader declined, which leaves the answer to the general route.
 */
#include "core/store/snapshot_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/json_text.h"
#include "core/store/snapshot_cases.h"
#include "core/store/snapshots.h"
#include "core/store/storage_test_support.h"

namespace reelvane {
namespace {

using testing::TempDir;
using testing::write_text;

class SnapshotReaderTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Built from dir_, so it has to stay declared after it: members are initialised in declaration
  // order. The loops below overwrite this one file for each text.
  std::filesystem::path file_ = dir_.path() / "s.json";
};

TEST_F(SnapshotReaderTest, ReadsEverySavedSnapshotBackWhole) {
  for (const testing::SnapshotCase& c : testing::snapshot_cases()) {
    SCOPED_TRACE(c.name);
    const std::string text = to_snapshot_text(to_json(c.snapshot));
    write_text(file_, text);
    const std::optional<ProjectSnapshot> read = detail::read_snapshot_file_fast(file_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_snapshot_text(to_json(*read)), text);
    // The text has to match for every case, the struct only for those flagged as coming back from
    // text unchanged.
    if (c.round_trips) {
      EXPECT_EQ(*read, c.snapshot);
    }
  }
}

// Texts the fast reader takes must read exactly as the general reader reads them.
TEST_F(SnapshotReaderTest, AgreesWithTheRecordRulesOnOtherOrdersAndMissingMembers) {
  // The value 18446744073709551 is odd and above 2^53, so a detour through double would alter it.
  // The whole numbers given for fps and speed_ratio have to be taken as floating point.
  const char* kTexts[] = {
      R"({"timestamp": "2024-01-02T03:04:05", "snapshot_id": "x", "sequences": [
          {"name": "Only a name"},
          {"fps": 24, "audio_tracks": [{"clips": [{"enabled": true, "media_ref": null}]}],
           "video_tracks": [{"name": "V1", "clips": [
             {"media_ref": {"file_path": null, "uid": "m"}, "speed_ratio": 2,
              "markers": [{"color": "red"}], "source_out": 18446744073709551}]}]}]})",
      R"({"snapshot_id": "y", "timestamp": "2024-01-02T03:04:05.5", "project_name": "P"})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    write_text(file_, text);
    const std::optional<ProjectSnapshot> read = detail::read_snapshot_file_fast(file_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, from_json<ProjectSnapshot>(nlohmann::json::parse(text)));
  }
}

TEST_F(SnapshotReaderTest, LeavesEveryOtherShapeToTheGeneralReader) {
  // An empty result does not say why: valid JSON with an unknown member and broken JSON are
  // declined alike. 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds.
  const char* kTexts[] = {
      R"({"snapshot_id": "x", "comment": {"any": [1]}})",                  // undeclared member
      R"({"sequences": [{"video_tracks": [{"clips": [{"note": 1}]}]}]})",  // undeclared, deep
      R"({"project_name": "a", "project_name": "b"})",                     // repeated key
      R"({"project_name": 3})",                                            // misfit
      R"({"file_hash": null})",                                            // null, not nullable
      R"({"sequences": [{"width": 9223372036854775808}]})",                // beyond 64 bits
      R"({"sequences": [{"width": 1.5}]})",
      R"({"sequences": [{"fps": "fast"}]})",
      R"({"sequences": [3]})",
      R"({"sequences": [{"video_tracks": [[]]}]})",
      R"({"timestamp": "yesterday"})",
      R"({"sequences": {}})",
      R"([])",
      R"({"project_name": "P"} {})",  // trailing text
      R"({"project_name": )",         // not JSON
      "",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    write_text(file_, text);
    EXPECT_FALSE(detail::read_snapshot_file_fast(file_).has_value());
  }
  // A file that does not exist also gives an empty result, not an exception.
  EXPECT_FALSE(detail::read_snapshot_file_fast(dir_.path() / "missing.json").has_value());

  // load_snapshot then reads the general way: an undeclared member is ignored there.
  write_text(dir_.path() / "snapshots" / "x.json", kTexts[0]);
  EXPECT_EQ(load_snapshot("x", dir_.path()).snapshot_id, "x");
}

}  // namespace
}  // namespace reelvane
