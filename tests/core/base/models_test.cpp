/*
 * Checks the plain project records and their JSON form by writing them, reading them back and
 * comparing. A filled snapshot goes through to_json and to_snapshot_text, is parsed again and
 * handed to from_json, and the result must equal the original under the records' own equality. The
 * other tests pin down the edges of that path: absent keys, non-finite decimals, errors that name
 * a place, timestamps, and where markers fall on a clip. The tests share no state, only the
 * builder for the filled snapshot.
 */
#include "core/base/models.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/base/errors.h"
#include "core/base/json_text.h"

namespace reelvane {
namespace {

// Fills the records with values that are easy to lose on the way through text: characters outside
// ASCII, a quote and a newline, a negative time, a very large time and an empty track. A field
// left at its default here could be dropped by the writer and the round trip would still pass.
ProjectSnapshot sample_snapshot() {
  Clip clip;
  clip.clip_id = "c1";
  clip.name = "Shot \xF0\x9F\x8E\xAC 010";  // a character above U+FFFF
  clip.track_name = "V1";
  clip.timeline_in = 10584000000;
  clip.timeline_out = 21168000000;
  clip.source_in = -5;
  // Close to the top of the signed 64-bit range (9223372036854775807), so the time has to stay a
  // 64-bit integer from writer to reader.
  clip.source_out = 9000000000000000000;
  // The path literal is broken after \xA9 because a hex escape takes in every hex digit that
  // follows, and the d of "dia" is one.
  clip.media_ref = MediaReference{"u1",
                                  "/Volumes/M\xC3\xA9"
                                  "dia/A001.mov",
                                  "A001.mov"};
  clip.speed_ratio = 0.5;
  clip.enabled = false;
  clip.markers = {Marker{"m", "note\n\"q\"", 1, 2, ""}};
  Track video{0, "V1", "video", {clip}};
  Track audio{0, "A1", "audio", {}};
  Sequence seq;
  seq.sequence_id = "s1";
  seq.name = "Reel \xC3\xA9";
  seq.fps = 23.976023976023978;
  seq.video_tracks = {video};
  seq.audio_tracks = {audio};
  ProjectSnapshot snap;
  snap.project_name = "Montage \xC3\xA9";
  snap.file_path = "/tmp/p.prproj";
  snap.file_hash = std::string(64, 'a');
  // The fraction has leading zeros: 89 microseconds must come back as .000089, not as .89 or
  // .000890.
  snap.timestamp = *parse_timestamp("2026-03-04T05:06:07.000089");
  // The second sequence is all defaults, so one round trip covers both a filled and an untouched
  // record.
  snap.sequences = {seq, Sequence{}};
  return snap;
}

TEST(ModelsTest, SnapshotRoundTripsThroughItsFileText) {
  const ProjectSnapshot snap = sample_snapshot();
  const std::string text = to_snapshot_text(to_json(snap));
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would then be negative and
  // pass the comparison.
  for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "file text must be ASCII";
  EXPECT_NE(text.find("\"Montage \\u00e9\""), std::string::npos);
  EXPECT_NE(text.find("\\ud83c\\udfac"), std::string::npos);
  EXPECT_NE(text.find("\"timestamp\": \"2026-03-04T05:06:07.000089\""), std::string::npos);
  // nlohmann::json sorts its object keys, so the read cannot depend on the order in which the
  // writer put them.
  const ProjectSnapshot back = from_json<ProjectSnapshot>(nlohmann::json::parse(text));
  EXPECT_EQ(back, snap);
}

TEST(ModelsTest, DefaultClipHasItsThirteenKeysInOrder) {
  const Json j = to_json(Clip{});
  std::vector<std::string> keys;
  // Collected by iteration because the order itself is under test. It is not alphabetical, so a
  // JSON type that sorts its keys would fail here.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"clip_id", "name", "track_index", "track_name", "track_type",
                                      "timeline_in", "timeline_out", "source_in", "source_out",
                                      "media_ref", "speed_ratio", "enabled", "markers"}));
  // Pins the exact layout: two-space indent, an absent media reference written as null, a whole
  // decimal kept as 1.0, an empty list on one line and no newline at the end.
  EXPECT_EQ(to_snapshot_text(j),
            "{\n  \"clip_id\": \"\",\n  \"name\": \"\",\n  \"track_index\": 0,\n"
            "  \"track_name\": \"\",\n  \"track_type\": \"video\",\n  \"timeline_in\": 0,\n"
            "  \"timeline_out\": 0,\n  \"source_in\": 0,\n  \"source_out\": 0,\n"
            "  \"media_ref\": null,\n  \"speed_ratio\": 1.0,\n  \"enabled\": true,\n"
            "  \"markers\": []\n}");
}

// Records are plain values: making or reading one mints no id and reads no clock; ids and
// times are stamped where records are made (a read of a project, a comparison).
TEST(ModelsTest, DefaultsArePlainValues) {
  EXPECT_EQ(ProjectSnapshot{}, ProjectSnapshot{});
  EXPECT_EQ(DiffReport{}, DiffReport{});
  EXPECT_EQ(ProjectSnapshot{}.snapshot_id, "");
  // An empty object is a valid record: each absent key leaves its default in place.
  EXPECT_EQ(from_json<ProjectSnapshot>(Json::object()), ProjectSnapshot{});
}

TEST(ModelsTest, ReadsDefaultsLenientIntegersAndIgnoresUnknownKeys) {
  // A whole number is accepted where a decimal is wanted, so 24 reads as 24.0, and the unknown key
  // is passed over although its value is a list.
  const auto seq = from_json<Sequence>(Json::parse(R"({"name": "R", "comment": [1], "fps": 24})"));
  EXPECT_EQ(seq.name, "R");
  EXPECT_EQ(seq.fps, 24.0);
  EXPECT_EQ(seq.width, 1920);
  EXPECT_EQ(seq.height, 1080);
  EXPECT_TRUE(seq.video_tracks.empty());
  // Null means "no value" for the optional fields. For a plain text field it is an error, as the
  // misfit cases below show.
  const auto clip = from_json<Clip>(Json::parse(R"({"media_ref": null})"));
  EXPECT_FALSE(clip.media_ref.has_value());
  const auto media = from_json<MediaReference>(Json::parse(R"({"uid": "u", "file_path": null})"));
  EXPECT_FALSE(media.file_path.has_value());
}

TEST(ModelsTest, NonFiniteDecimalsRoundTripAsStrings) {
  Clip clip;
  clip.speed_ratio = NAN;
  Sequence seq;
  seq.fps = -INFINITY;
  // JSON has no literal for NaN or the infinities, so they travel as strings and the reader must
  // turn them back into numbers.
  EXPECT_EQ(to_json(clip)["speed_ratio"], "NaN");
  EXPECT_EQ(to_json(seq)["fps"], "-Infinity");
  // NaN is unequal to itself, so this needs isnan; comparing the two clips would fail even after a
  // perfect round trip.
  EXPECT_TRUE(std::isnan(from_json<Clip>(to_json(clip)).speed_ratio));
  EXPECT_EQ(from_json<Sequence>(to_json(seq)).fps, -INFINITY);
}

// One misfit anywhere must fail the whole read, with a message that gives the path to the value.
// List places count from zero: in the first case the empty track at 0 reads well and the bad name
// is in video_tracks[1]. A misfit at the top has no path in front. The out-of-range width is 2^63,
// one more than a signed 64-bit integer holds.
TEST(ModelsTest, MisfitsFailTheWholeReadNamingWhere) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  } kCases[] = {
      {"number for text", R"({"sequences": [{"video_tracks": [{}, {"name": 5}]}]})",
       "sequences[0].video_tracks[1].name: expected text, got whole number"},
      {"null for text", R"({"sequences": [{"audio_tracks": [{"name": null}]}]})",
       "sequences[0].audio_tracks[0].name: expected text, got null"},
      {"object for list", R"({"sequences": [{"video_tracks": [{"clips": {}}]}]})",
       "sequences[0].video_tracks[0].clips: expected list, got object"},
      {"array for flag", R"({"sequences": [{"video_tracks": [{"clips": [{"enabled": []}]}]}]})",
       "sequences[0].video_tracks[0].clips[0].enabled: expected flag, got list"},
      {"bad timestamp", R"({"timestamp": "yesterday"})",
       "timestamp: not a date and time: 'yesterday'"},
      {"decimal for whole", R"({"sequences": [{"width": 1.5}]})",
       "sequences[0].width: expected whole number, got decimal"},
      {"whole out of range", R"({"sequences": [{"width": 9223372036854775808}]})",
       "sequences[0].width: whole number outside the 64-bit range"},
      {"not an object", R"([1])", "expected object, got list"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      from_json<ProjectSnapshot>(nlohmann::json::parse(c.json));
      // Reached when the read returns normally. ADD_FAILURE records that and lets the remaining
      // cases run.
      ADD_FAILURE() << "read did not fail";
    } catch (const JsonFormError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ModelsTest, EqualityIsOrderAndFieldSensitive) {
  const Marker a{"a", "", 0, 1, ""};
  const Marker b{"b", "", 0, 1, ""};
  // Same two markers in opposite order: the clips must differ, or the round-trip test could not
  // notice a reordered list.
  Clip x, y;
  x.markers = {a, b};
  y.markers = {b, a};
  EXPECT_NE(x, y);
  Marker a_red = a;
  a_red.color = "red";
  EXPECT_NE(a, a_red);
}

TEST(ModelsTest, TimestampTextOmitsZeroMicroseconds) {
  // A zero fraction is left out, while any other is padded to six digits, so .5 comes back as
  // .500000.
  EXPECT_EQ(timestamp_text(*parse_timestamp("2026-01-02T03:04:05")), "2026-01-02T03:04:05");
  EXPECT_EQ(timestamp_text(*parse_timestamp("2026-01-02T03:04:05.5")),
            "2026-01-02T03:04:05.500000");
  // The shape is right but the day does not exist. The next text is refused for its space in place
  // of the T.
  EXPECT_FALSE(parse_timestamp("2026-02-30T00:00:00"));
  EXPECT_FALSE(parse_timestamp("2026-01-02 03:04:05"));
}

// A media marker shows on a clip inside [source_in, source_out) and sits on the timeline at
// timeline_in + (start - source_in) / speed; a flat-layout marker always shows, at its start.
TEST(ModelsTest, MarkersShowOnTheirClipByTheirPlaceInTheUsedRange) {
  // At double speed a marker 100 ticks into the source sits 50 ticks into the clip: 1000 + (300 -
  // 200) / 2 = 1050. Start 399 gives 1099.5, which must round to 1100. Start 400 is hidden because
  // the range excludes its end.
  const Clip clip{.timeline_in = 1000, .source_in = 200, .source_out = 400, .speed_ratio = 2.0};
  const struct {
    int64_t start;
    bool media_time;
    bool shown;
    int64_t timeline;
  } kCases[] = {
      {200, true, true, 1000},  {300, true, true, 1050},  {399, true, true, 1100},
      {400, true, false, 1100}, {199, true, false, 1000}, {5, false, true, 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.start);
    const Marker marker{.start_ticks = c.start, .media_time = c.media_time};
    EXPECT_EQ(marker_on_clip(clip, marker), c.shown);
    if (c.shown) {
      EXPECT_EQ(marker_timeline_ticks(clip, marker), c.timeline);
    }
  }
  Clip still = clip;
  still.speed_ratio = 0.0;  // no usable speed: counted as 1
  // With speed counted as 1 the place is 1000 + (300 - 200) = 1100, against 1050 at double speed.
  EXPECT_EQ(marker_timeline_ticks(still, {.start_ticks = 300, .media_time = true}), 1100);
}

}  // namespace
}  // namespace reelvane
