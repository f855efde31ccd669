// The new cut as xmeml and OTIO, read back by readers of our own (pugixml for the XML, nlohmann
// for the JSON): clips per track, their frames, gaps, files written once, markers and colours.
#include "core/export/timeline_export.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "core/base/timecode.h"

namespace reelvane {
namespace {

// Writes a hand-made 25 fps cut as xmeml and as OTIO, parses the text again and compares it with
// the numbers the cut was built from. cut() makes the sequence with the awkward cases in it: a
// gap, a title without media, a file used twice, a retimed clip and an overlap. document() adds
// markers and colours and points to the sequence instead of owning it, so the sequence must
// outlive the document. Both formats are reduced to rows of Placed, so the same positions are
// expected from each. kFps must stay equal to the 25 in fr().
constexpr double kFps = 25.0;

// Multiplies before dividing: n / 25 first would turn fr(1) into zero. fr(90000) is 3600 seconds,
// the one-hour start of the cut.
int64_t fr(int64_t n) { return n * TICKS_PER_SECOND / 25; }

// in and out count from the start of the sequence, not from its timecode. The source range gets
// the same length as the record range: clip a covers 0–100 and reads 250–350.
Clip clip(std::string id, int64_t in, int64_t out, int64_t src, std::optional<std::string> path,
          int64_t track = 0, std::string type = "video") {
  Clip c{.clip_id = id,
         .name = "Clip " + id,
         .track_index = track,
         .track_type = type,
         .timeline_in = fr(in),
         .timeline_out = fr(out),
         .source_in = fr(src),
         .source_out = fr(src + out - in)};
  if (path) {
    // The path serves as uid, so two clips with the same path name the same file. For a path
    // without a slash, rfind gives npos, npos + 1 wraps to 0 and the file name is the whole path.
    c.media_ref = MediaReference{.uid = *path,
                                 .file_path = *path,
                                 .file_name = path->substr(path->rfind('/') + 1),
                                 .fps = kFps};
  }
  return c;
}

Sequence cut() {
  Sequence s{.sequence_id = "seq-1", .name = "Reel 1 <v13>", .fps = kFps, .start_ticks = fr(90000)};
  Track v1{.index = 0, .name = "V1"};
  v1.clips = {clip("a", 0, 100, 250, "/media/harbour wide.mov"),
              clip("b", 125, 175, 0, std::nullopt),  // a title: no media
              clip("c", 175, 200, 40, "/media/harbour wide.mov")};
  Clip fast = clip("d", 200, 250, 10, "/media/run.mov");
  fast.speed_ratio = 2.0;
  v1.clips.push_back(fast);
  Track v2{.index = 1, .name = "V2"};
  v2.clips = {clip("e", 50, 80, 5, "/media/GZ_010_0040.exr", 1),
              clip("f", 70, 90, 0, "/media/GZ_010_0050.exr", 1)};  // overlaps e by 10 frames
  Track a1{.index = 0, .name = "A1", .track_type = "audio"};
  a1.clips = {clip("s", 0, 200, 0, "/media/sound.wav", 0, "audio")};
  s.video_tracks = {v1, v2};
  s.audio_tracks = {a1};
  return s;
}

TimelineDocument document(const Sequence& s) {
  TimelineSequence ts{.sequence = &s};
  // The markers are not in time order, 125 before 50, and are expected back in this order.
  ts.markers = {TimelineMarker{.record_ticks = fr(125),
                               .name = "Clip b: added",
                               .comment = "new title",
                               .color = MarkColor::kGreen},
                TimelineMarker{.record_ticks = fr(50),
                               .name = "GZ_010_0040: trimmed",
                               .comment = "head +5 fr",
                               .color = MarkColor::kOrange,
                               .detail = Json::object({{"event", 2}})}};
  ts.clip_colors = {{"e", MarkColor::kOrange}};
  return TimelineDocument{.title = "Cut.prproj", .sequences = {ts}};
}

// Positions in frames, with end exclusive. The source out is not kept here; the xmeml test checks
// it as a length.
struct Placed {
  std::string name;
  int64_t start;
  int64_t end;
  int64_t in;
  bool operator==(const Placed&) const = default;
};

TEST(TimelineExport, XmemlReadsBackAsTheCut) {
  Sequence s = cut();
  std::string xml = to_fcp7_xml(document(s));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  pugi::xml_node seq = doc.child("xmeml").child("sequence");
  EXPECT_STREQ(doc.child("xmeml").attribute("version").value(), "4");
  EXPECT_STREQ(seq.child_value("name"), "Reel 1 <v13>");
  EXPECT_STREQ(seq.child("rate").child_value("timebase"), "25");
  EXPECT_STREQ(seq.child("timecode").child_value("string"), "01:00:00:00");
  EXPECT_STREQ(seq.child("timecode").child_value("frame"), "90000");
  EXPECT_STREQ(seq.child_value("duration"), "250");

  std::vector<std::vector<Placed>> video;
  for (pugi::xml_node t : seq.child("media").child("video").children("track")) {
    auto& row = video.emplace_back();
    for (pugi::xml_node c : t.children("clipitem")) {
      row.push_back({c.child_value("name"), std::stoll(c.child_value("start")),
                     std::stoll(c.child_value("end")), std::stoll(c.child_value("in"))});
      // Holds for the retimed clip d as well: its in and out span 50 frames, as on the record
      // side.
      EXPECT_EQ(std::stoll(c.child_value("out")) - std::stoll(c.child_value("in")),
                row.back().end - row.back().start);
    }
  }
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0], (std::vector<Placed>{{"Clip a", 0, 100, 250},
                                           {"Clip b", 125, 175, 0},
                                           {"Clip c", 175, 200, 40},
                                           {"Clip d", 200, 250, 10}}));
  // e runs to 80 and f starts at 70, but a track can't hold both at once. f gives up its first ten
  // frames, so it starts at 80 with its source in moved from 0 to 10.
  EXPECT_EQ(video[1], (std::vector<Placed>{{"Clip e", 50, 80, 5}, {"Clip f", 80, 90, 10}}));
  EXPECT_EQ(seq.child("media").child("audio").child("track").select_nodes("clipitem").size(), 1u);

  // The shared file is written whole once and referred to after; paths are file URLs.
  pugi::xpath_node_set files = seq.select_nodes("//file[pathurl]");
  // Five distinct files for seven clips: a and c share one, and the title b has none.
  EXPECT_EQ(files.size(), 5u);
  EXPECT_STREQ(doc.select_node("//clipitem[name='Clip a']/file/pathurl").node().child_value(),
               "file://localhost/media/harbour%20wide.mov");
  pugi::xml_node reuse = doc.select_node("//clipitem[name='Clip c']/file").node();
  EXPECT_STREQ(reuse.attribute("id").value(),
               doc.select_node("//clipitem[name='Clip a']/file").node().attribute("id").value());
  EXPECT_FALSE(reuse.child("pathurl"));

  std::vector<std::pair<std::string, int64_t>> markers;
  for (pugi::xml_node m : seq.children("marker")) {
    markers.emplace_back(m.child_value("name"), std::stoll(m.child_value("in")));
    EXPECT_STREQ(m.child_value("out"), "-1");
  }
  EXPECT_EQ(markers, (std::vector<std::pair<std::string, int64_t>>{{"Clip b: added", 125},
                                                                   {"GZ_010_0040: trimmed", 50}}));
  EXPECT_STREQ(seq.child("marker").child("color").child_value("green"), "160");
}

TEST(TimelineExport, OtioReadsBackAsTheCutWithGapsColoursAndMarkers) {
  Sequence s = cut();
  Json j = Json::parse(to_otio(document(s)));
  EXPECT_EQ(j["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(j["global_start_time"]["value"], 90000);
  EXPECT_EQ(j["global_start_time"]["rate"], 25.0);
  const Json& tracks = j["tracks"]["children"];
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[2]["kind"], "Audio");

  // Walk each track as a reader does: positions come from the durations of what went before.
  std::vector<std::vector<Placed>> placed;
  for (const Json& t : tracks) {
    auto& row = placed.emplace_back();
    int64_t at = 0;
    for (const Json& item : t["children"]) {
      int64_t d = item["source_range"]["duration"]["value"];
      if (item["OTIO_SCHEMA"] == "Clip.2") {
        row.push_back({item["name"], at, at + d, item["source_range"]["start_time"]["value"]});
      } else {
        EXPECT_EQ(item["OTIO_SCHEMA"], "Gap.1");
      }
      at += d;
    }
  }
  EXPECT_EQ(placed[0], (std::vector<Placed>{{"Clip a", 0, 100, 250},
                                            {"Clip b", 125, 175, 0},
                                            {"Clip c", 175, 200, 40},
                                            {"Clip d", 200, 250, 10}}));
  EXPECT_EQ(placed[1], (std::vector<Placed>{{"Clip e", 50, 80, 5}, {"Clip f", 80, 90, 10}}));

  const Json& v1 = tracks[0]["children"];
  EXPECT_EQ(v1[0]["media_references"]["DEFAULT_MEDIA"]["target_url"],
            "file:///media/harbour%20wide.mov");
  // Index 2 is the title b, since the gap from 100 to 125 takes index 1.
  EXPECT_EQ(v1[2]["media_references"]["DEFAULT_MEDIA"]["OTIO_SCHEMA"], "MissingReference.1");
  EXPECT_EQ(v1.back()["effects"][0]["time_scalar"], 2.0);
  EXPECT_TRUE(v1[0]["color"].is_null());
  // e is at index 1, behind the gap from 0 to 50. A clip's colour is an object with a lower-case
  // name; a marker's is an upper-case string.
  EXPECT_EQ(tracks[1]["children"][1]["color"]["name"], "orange");

  const Json& markers = j["tracks"]["markers"];
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[1]["OTIO_SCHEMA"], "Marker.2");
  EXPECT_EQ(markers[1]["marked_range"]["start_time"]["value"], 50);
  EXPECT_EQ(markers[1]["color"], "ORANGE");
  EXPECT_EQ(markers[1]["metadata"]["reelvane"]["event"], 2);
}

TEST(TimelineExport, SeveralSequencesMakeACollection) {
  Sequence a = cut();
  Sequence b = cut();
  b.name = "Reel 2";
  TimelineDocument d{
      .title = "Cut.prproj",
      .sequences = {TimelineSequence{.sequence = &a}, TimelineSequence{.sequence = &b}}};
  Json j = Json::parse(to_otio(d));
  // A single sequence gives a bare Timeline, as tested above; two are wrapped in a collection,
  // while xmeml lists them side by side under its root.
  EXPECT_EQ(j["OTIO_SCHEMA"], "SerializableCollection.1");
  EXPECT_EQ(j["children"].size(), 2u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(to_fcp7_xml(d).c_str()));
  EXPECT_EQ(doc.child("xmeml").select_nodes("sequence").size(), 2u);
}

TEST(TimelineExport, RatesUrlsAndHostileTexts) {
  struct Case {
    double fps;
    FrameRate rate;
  };
  // Each pair is the whole timebase and whether it runs at 1000/1001 of that. Zero, NaN and an
  // absurdly large rate give 24 fps instead of an unusable number.
  const Case kCases[] = {{23.976, {24, true}},        {29.97, {30, true}}, {59.94, {60, true}},
                         {24.0, {24, false}},         {25.0, {25, false}}, {0.0, {24, false}},
                         {std::nan(""), {24, false}}, {1e308, {24, false}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(frame_rate_of(c.fps), c.rate);
  }
  // Non-ASCII text is encoded byte by byte from UTF-8, ü being C3 BC; a bare # or ? would start a
  // fragment or a query.
  EXPECT_EQ(file_url("/a b/ü#?.mov", false), "file:///a%20b/%C3%BC%23%3F.mov");

  Sequence s = cut();
  s.fps = std::nan("");
  // 0x07 is a control character that XML 1.0 can't hold, and 0xFF never occurs in valid UTF-8.
  s.video_tracks[0].clips[0].name = std::string("bell\x07 & <tag>") + "\xff";
  TimelineDocument d = document(s);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(to_fcp7_xml(d).c_str()));
  // The XML drops the bell and puts U+FFFD, bytes EF BF BD, in place of the bad byte.
  EXPECT_STREQ(doc.select_node("//clipitem").node().child_value("name"),
               "bell & <tag>\xEF\xBF\xBD");
  Json j = Json::parse(to_otio(d));
  // JSON can escape the bell, so it survives here; the bad byte is replaced all the same.
  EXPECT_EQ(j["tracks"]["children"][0]["children"][0]["name"], "bell\x07 & <tag>\xEF\xBF\xBD");
}

}  // namespace
}  // namespace reelvane
