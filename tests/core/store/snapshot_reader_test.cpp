#include "core/store/snapshot_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/base/errors.h"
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

// The sequence as the full read gives it, with each track's clips after the first `keep` left
// as default records: what the skim is to give.
std::optional<Sequence> expected_sequence(const ProjectSnapshot& full, size_t position,
                                          size_t keep) {
  if (position >= full.sequences.size()) return std::nullopt;
  Sequence sequence = full.sequences[position];
  for (std::vector<Track>* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
    for (Track& track : *tracks) {
      for (size_t i = keep; i < track.clips.size(); ++i) track.clips[i] = Clip{};
    }
  }
  return sequence;
}

// Every sequence of a text, and one past the last, skimmed with a few clip counts, equals the
// sequence the full read gives.
void expect_skim_agrees(const std::string& text) {
  const ProjectSnapshot full = snapshot_from_text(text, "s.json");
  for (size_t position = 0; position <= full.sequences.size(); ++position) {
    for (const size_t keep : {size_t{1}, size_t{2}, size_t{1000}}) {
      SCOPED_TRACE("sequence " + std::to_string(position) + ", " + std::to_string(keep) + " clips");
      const detail::SkimmedSequence skimmed = detail::read_sequence_text_fast(text, position, keep);
      ASSERT_TRUE(skimmed.in_shape);
      EXPECT_EQ(skimmed.sequence, expected_sequence(full, position, keep));
    }
  }
}

TEST_F(SnapshotReaderTest, SkimsToOneSequenceOfEverySavedSnapshot) {
  for (const testing::SnapshotCase& c : testing::snapshot_cases()) {
    SCOPED_TRACE(c.name);
    if (!c.round_trips) continue;  // a NaN equals nothing
    expect_skim_agrees(to_snapshot_text(to_json(c.snapshot)));
  }
}

TEST_F(SnapshotReaderTest, SkimsPastStringsAndNestingThatLookLikeStructure) {
  const char* kTexts[] = {
      // Quotes, backslashes and brackets inside strings; a value and a key inside a string
      // that read "sequences".
      R"({"project_name": "sequences", "file_path": "C:\\\"sequences\": [{\\", "sequences": [
          {"name": "Reel \"1\" ]}[{", "video_tracks": [{"name": "V\\", "clips": [
            {"name": "a\\\\\"]", "markers": [{"name": "}{", "color": "]["}]},
            {"name": "b", "media_ref": {"uid": "\"clips\": [", "file_path": "\\\\"}},
            {"name": "c"}]}]},
          {"name": "Reel 1", "audio_tracks": [{"clips": []}, {"name": "A2"}, {"clips": [
            {"name": "d"}, {"name": "e", "markers": [{"name": "x"}, {"name": "y"}]}]}]},
          {"name": "Reel 10", "video_tracks": [], "audio_tracks": [{"clips": [{"name": "f"},
            {"name": "g"}, {"name": "h"}]}], "fps": 25}]})",
      // Sequences after other members, white space of every kind, no sequences at all.
      "{\"snapshot_id\":\"x\",\r\n\t\"sequences\" :\n[ {\"name\" : \"S\" , \"video_tracks\" :"
      "[{\"clips\":[{\"name\":\"a\"},{\"name\":\"b\"}]}]} ] , \"project_name\":\"P\"}",
      R"({"snapshot_id": "y", "sequences": []})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    expect_skim_agrees(text);
  }
}

TEST_F(SnapshotReaderTest, DamagedTextAroundASkimmedSequenceIsASnapshotFileError) {
  const char* kTexts[] = {
      R"({"sequences": [{"name": "A"}, {"name": "B", "video_tracks": [{"clips": [{"na)",
      R"({"sequences": [{"name": "A}, {"name": "B"}]})",
      R"({"sequences": [{"name": "A"} {"name": "B"}]})",
      R"({"sequences": [{"name": "A"}, 7]})",
      R"({"sequences": {"name": "B"}})",
      R"({"sequences": [{}, {"name": "B", "video_tracks": [{"clips": [{"name": 1}]}]}]})",
      "",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detail::read_sequence_text_fast(text, 1, 1).in_shape);
    EXPECT_THROW(sequence_from_text(text, 1, 1, "s.json"), SnapshotFileError);
  }
  // A text the skim cannot take but the general reader can (an undeclared member) still reads.
  const std::string text = R"({"note": 1, "sequences": [{"name": "A"}, {"name": "B"}]})";
  EXPECT_EQ(sequence_from_text(text, 1, 1, "s.json")->name, "B");
  EXPECT_FALSE(sequence_from_text(text, 2, 1, "s.json").has_value());
}

}  // namespace
}  // namespace reelvane
