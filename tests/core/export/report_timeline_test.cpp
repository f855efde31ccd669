// A report's changes back on the new cut, read back from both formats against the report: one
// sequence marker per card at its record in, named by the shot and its label, the review in its
// comment, the changed clips coloured in OTIO, and the tracks holding the new snapshot's clips.
#include "core/export/report_timeline.h"

#include <gtest/gtest.h>

#include <map>
#include <pugixml.hpp>

#include "core/compare/differ.h"
#include "core/report/change_review.h"
#include "export_test_support.h"

namespace reelvane {
namespace {

using testing::ClipSpec;

// Builds a report of three cards, one with a review, writes it out as FCP 7 XML and as OTIO
// through report_timeline, and parses both texts again. The expected markers are computed from the
// cards of the same model, so the tests check that the exports agree with the report and not with
// fixed strings. A fixture keeps the new snapshot beside the model because report_timeline takes
// both: markers follow the cards, clips follow the snapshot.
struct Fixture {
  ProjectSnapshot new_snapshot;
  ReportModel model;
};

Fixture trimmed_removed_added() {
  const ClipSpec a{"a", "ABC_010_0010", 0, 48, 0, 48, "/m/a.mov"};
  const ClipSpec b{"b", "ABC_020_0010", 48, 96, 0, 48, "/m/b.mov"};
  const ClipSpec c{"c", "C001", 96, 144, 0, 48, "/m/c.mov"};
  ClipSpec a_trimmed = a;
  a_trimmed.record_out = 40;
  a_trimmed.source_out = 40;
  ClipSpec added{"d", "D004", 200, 224, 0, 24, "/m/d.mov"};
  added.track = 1;
  const ProjectSnapshot old_snapshot = testing::make_snapshot("Reel 1", 24.0, {a, b, c});
  // The new cut leaves out b and keeps c at 96, so a, now ending at 40 instead of 48, is followed
  // by a gap up to 96. The added clip sits alone on V2.
  Fixture f{.new_snapshot = testing::make_snapshot("Reel 1", 24.0, {a_trimmed, c, added},
                                                   "2026-03-01T10:02:00")};
  StoredReport report =
      stored_report(diff_snapshots(old_snapshot, f.new_snapshot), &f.new_snapshot);
  report.id = "r1";
  ReportModel model = build_report_model(std::move(report));
  const ReportCard& first = model.cards.at(0);
  const std::vector<std::string> ids = {"c1", "c2", "c3"};
  // A card's changes are positions, used here as an index into ids; at() throws if that list is
  // shorter than the changes.
  const std::string first_id = ids.at(first.changes.front());
  // The shot key and fingerprint are computed from a finished card, so the review can be attached
  // once the model is built and not before.
  f.model = with_reviews(std::move(model), ids,
                         {ChangeReview{.change_id = first_id,
                                       .diff_id = "r1",
                                       .shot_key = shot_key(first),
                                       .fingerprint = change_fingerprint(first),
                                       .status = ReviewStatus::kQuery,
                                       .note = "handles?"}});
  return f;
}

int64_t record_frames(const ReportCard& card) {
  // A removed shot has no new place and falls back to its old one: b gives 48. The 24.0 must match
  // the fixture's frame rate.
  const auto& place = card.new_place ? card.new_place : card.old_place;
  return ticks_to_frames(place->record_in_ticks, 24.0);
}

TEST(ReportTimelineTest, FcpXmlCarriesOneMarkerPerChangeOnTheNewCut) {
  const Fixture f = trimmed_removed_added();
  ASSERT_EQ(f.model.cards.size(), 3u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(to_fcp7_xml(report_timeline(f.model, f.new_snapshot)).c_str()));
  const pugi::xml_node seq = doc.child("xmeml").child("sequence");
  std::vector<std::tuple<int64_t, std::string>> markers;
  for (pugi::xml_node m : seq.children("marker")) {
    markers.emplace_back(std::stoll(m.child_value("in")), m.child_value("name"));
  }
  std::vector<std::tuple<int64_t, std::string>> expected;
  for (const ReportCard& card : f.model.cards) {
    expected.emplace_back(record_frames(card), card.clip_name + " – " + card.badge);
  }
  // The vectors are compared whole, so the markers must also come in card order.
  EXPECT_EQ(markers, expected);
  EXPECT_EQ(std::string(seq.child("marker").child_value("comment")),
            f.model.cards[0].summary + "\nReview: query\nNote: handles?");

  std::vector<size_t> clips_per_track;
  for (pugi::xml_node t : seq.child("media").child("video").children("track")) {
    clips_per_track.push_back(t.select_nodes("clipitem").size());
  }
  std::vector<size_t> snapshot_clips;
  for (const Track& t : f.new_snapshot.sequences[0].video_tracks) {
    snapshot_clips.push_back(t.clips.size());
  }
  // The counts are two on V1 and one on V2: the removed b has a marker but no clip.
  EXPECT_EQ(clips_per_track, snapshot_clips);
}

TEST(ReportTimelineTest, OtioMarksChangesColoursChangedClipsAndKeepsTheDetail) {
  const Fixture f = trimmed_removed_added();
  const Json j = Json::parse(to_otio(report_timeline(f.model, f.new_snapshot)));
  ASSERT_EQ(j["OTIO_SCHEMA"], "Timeline.1");
  const Json& markers = j["tracks"]["markers"];
  ASSERT_EQ(markers.size(), f.model.cards.size());
  for (size_t i = 0; i < markers.size(); ++i) {
    const ReportCard& card = f.model.cards[i];
    SCOPED_TRACE(card.summary);
    EXPECT_EQ(markers[i]["marked_range"]["start_time"]["value"], record_frames(card));
    EXPECT_EQ(markers[i]["color"], std::string(mark_color_name(change_mark_color(card))));
    EXPECT_EQ(markers[i]["metadata"]["reelvane"]["event"], card.event);
  }
  EXPECT_EQ(markers[0]["metadata"]["reelvane"]["review"], "query");
  EXPECT_EQ(markers[0]["metadata"]["reelvane"]["review_note"], "handles?");

  // Clips per track as the new snapshot has them; the trimmed and the added clip coloured, the
  // untouched one not.
  std::map<std::string, Json> colors;
  std::vector<size_t> clips_per_track;
  for (const Json& track : j["tracks"]["children"]) {
    if (track["kind"] != "Video") continue;
    size_t n = 0;
    for (const Json& item : track["children"]) {
      if (item["OTIO_SCHEMA"] != "Clip.2") continue;
      ++n;
      // Looking up a missing key in a const Json is undefined, so each clip must carry a color
      // key, null when it has no colour.
      colors[item["name"]] = item["color"];
    }
    clips_per_track.push_back(n);
  }
  EXPECT_EQ(clips_per_track, (std::vector<size_t>{2, 1}));
  EXPECT_FALSE(colors.at("ABC_010_0010").is_null());
  EXPECT_FALSE(colors.at("D004").is_null());
  EXPECT_TRUE(colors.at("C001").is_null());
}

}  // namespace
}  // namespace reelvane
