// Every output of one generated 10 000-change report checked against its model: the CSV rows,
// the JSON API's events and changes, the EDLs' report events, and the spreadsheet's headline
// carry the model's cards with the model's numbers, nothing more and nothing less.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/compare/differ.h"
#include "core/export/csv_export.h"
#include "core/export/edl_export.h"
#include "core/export/export_model.h"
#include "core/export/export_test_support.h"
#include "core/report/report_json.h"
#include "core/report/report_model.h"

namespace reelvane {
namespace {

using testing::ClipSpec;

// 2 500 shots on each of V1-V3 and A1. Every fifth shot on V1-V3 is trimmed, retimed, switched
// off, swapped or moved to the next track; a shot removed at the head of V3 ripples the rest of
// V3 and A1.
ReportModel generated_model() {
  std::vector<ClipSpec> before;
  std::vector<ClipSpec> after;
  constexpr int kShots = 2500;
  for (int64_t track = 0; track < 4; ++track) {
    const bool sound = track == 3;
    for (int i = 0; i < kShots; ++i) {
      const std::string id = std::to_string(track) + "_" + std::to_string(i);
      ClipSpec spec{id,
                    "S" + id,
                    i * 24,
                    i * 24 + 24,
                    100,
                    124,
                    "/m/" + id + ".mov",
                    1.0,
                    sound ? 0 : track,
                    sound ? "audio" : "video"};
      before.push_back(spec);
      if (track >= 2) {  // the ripple: the first shot goes, the rest close up
        if (i == 0) continue;
        spec.record_in -= 24;
        spec.record_out -= 24;
        after.push_back(spec);
        continue;
      }
      switch (i % 5) {
        case 0:
          spec.source_in += 3;
          break;
        case 1:
          spec.speed = 2.0;
          break;
        case 2:
          spec.media_path = "/m/v2/" + id + ".mov";
          break;
        case 3:
          spec.track = track + 1 < 2 ? track + 1 : 0;
          break;
        default:
          spec.record_in += 1;  // a real move by one frame: out of step with its neighbours
          spec.record_out += 1;
          break;
      }
      after.push_back(spec);
    }
  }
  const ProjectSnapshot old_snapshot = testing::make_snapshot("Reel 1", 24.0, before);
  const ProjectSnapshot new_snapshot =
      testing::make_snapshot("Reel 1", 24.0, after, "2026-03-01T10:05:00");
  const DiffReport diff = diff_snapshots(old_snapshot, new_snapshot);
  EXPECT_GE(diff.changes.size(), 10000u);
  return build_report_model(stored_report(diff, &new_snapshot));
}

const ReportModel& model() {
  static const ReportModel model = generated_model();
  return model;
}

// The first field of every CSV line after the header (no field here holds a line break).
std::vector<int64_t> csv_events(const std::string& csv) {
  std::vector<int64_t> events;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) events.push_back(std::stoll(line.substr(0, line.find(','))));
  return events;
}

std::vector<int64_t> all_events() {
  std::vector<int64_t> events;
  for (const ReportCard& card : model().cards) events.push_back(card.event);
  return events;
}

TEST(ReportOutputsTest, CsvHasOneRowPerCardWithItsEventPictureThenSound) {
  const ExportReport report = build_export_report(model(), {}, "a", "b");
  EXPECT_EQ(csv_events(to_csv(report)), all_events());
  EXPECT_EQ(report.headline, counts_headline(model().counts));
  // The ripple of V3 and A1 is one row of all its shots.
  const auto ripple = std::find_if(report.changes.begin(), report.changes.end(),
                                   [](const ExportChange& c) { return c.ripple; });
  ASSERT_NE(ripple, report.changes.end());
  EXPECT_EQ(ripple->count, 2 * 2500 - 2);
  EXPECT_EQ(ripple->track, "V3, A1");
}

TEST(ReportOutputsTest, JsonEventsAreTheCardsAndChangesComeBySeverityWithTheirEvents) {
  const Json json = report_json(model());
  ASSERT_EQ(json["events"].size(), model().cards.size());
  for (size_t i = 0; i < model().cards.size(); ++i) {
    ASSERT_EQ(json["events"][i]["event"], model().cards[i].event);
  }
  EXPECT_EQ(json["changes"].size(), model().report.changes.size());
  int last_rank = 0;
  std::map<int64_t, const ReportCard*> by_event;
  for (const ReportCard& card : model().cards) by_event[card.event] = &card;
  for (const Json& change : json["changes"]) {
    // Ordered by the rank of the change's card: a change of another rank rides with its card.
    const ReportCard& card = *by_event.at(change["event"].get<int64_t>());
    const int card_rank = static_cast<int>(card.severity);
    ASSERT_GE(card_rank, last_rank);
    last_rank = card_rank;
  }
  EXPECT_EQ(json["headline"], counts_headline(model().counts));
}

TEST(ReportOutputsTest, EdlEventsArePulledCardsOfTheirTrackWithTheirReportEvents) {
  const ExportReport report = build_export_report(model(), {}, "a", "b");
  std::map<int64_t, const ReportCard*> by_event;
  for (const ReportCard& card : model().cards) by_event[card.event] = &card;
  const std::vector<EdlList> lists = edl_lists(report.changes, false);
  ASSERT_EQ(lists, (std::vector<EdlList>{{"Reel 1", "V1"}, {"Reel 1", "V2"}}));
  size_t listed = 0;
  for (const EdlList& list : lists) {
    std::istringstream in(to_edl(report, report.changes, list));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("* REPORT EVENT: ")) continue;
      const ReportCard& card = *by_event.at(std::stoll(line.substr(16)));
      EXPECT_EQ(card.track, list.track);
      EXPECT_NE(card.type, ChangeType::kEnabledChanged);
      ++listed;
    }
  }
  // Trims, retimes, swaps and track changes are pulled; disabled and moved shots are not.
  size_t pulled = 0;
  for (const ReportCard& card : model().cards) {
    pulled += !card.ripple && card.kind == TrackKind::kVideo &&
              (card.type == ChangeType::kTrimmed || card.type == ChangeType::kRetimed ||
               card.type == ChangeType::kSourceSwapped || card.type == ChangeType::kTrackChanged);
  }
  EXPECT_EQ(listed, pulled);
  EXPECT_GT(listed, 3000u);
}

}  // namespace
}  // namespace reelvane
