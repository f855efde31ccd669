// The report model on tables of edits: what one save did to a shot becomes one card, a ripple
// one event over every track it shifted, and the numbers, order and counts follow one rule
// whether the report was stored or compared on demand.
#include "core/report/report_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compare/differ.h"
#include "core/export/export_test_support.h"
#include "core/store/db.h"
#include "core/store/storage_test_support.h"

namespace reelvane {
namespace {

using testing::ClipSpec;
using testing::make_snapshot;

ReportModel model_of(const std::vector<ClipSpec>& before, const std::vector<ClipSpec>& after) {
  const ProjectSnapshot old_snapshot = make_snapshot("Reel 1", 24.0, before);
  const ProjectSnapshot new_snapshot = make_snapshot("Reel 1", 24.0, after, "2026-03-01T10:05:00");
  return build_report_model(
      stored_report(diff_snapshots(old_snapshot, new_snapshot), &new_snapshot));
}

// "Badge: label text | label text" of each card.
std::vector<std::string> cards_of(const ReportModel& model) {
  std::vector<std::string> out;
  for (const ReportCard& card : model.cards) {
    std::string line = std::to_string(card.event) + " " + std::string(severity_key(card.severity)) +
                       " " + card.badge + " " + card.clip_name + " " + card.track + ":";
    for (const CardAspect& aspect : card.aspects) line += " [" + aspect.label + "] " + aspect.text;
    out.push_back(line);
  }
  return out;
}

TEST(ReportModelTest, EverythingThatHappenedToOneShotIsOneCard) {
  const ClipSpec a{"A", "A001", 0, 48, 100, 148, "/m/a.mov"};
  struct Case {
    const char* name;
    ClipSpec after;
    std::vector<std::string> cards;
  };
  ClipSpec retimed = a;  // half speed: twice as long on the timeline, same source range
  retimed.record_out = 96;
  retimed.speed = 0.5;
  ClipSpec track_changed = a;
  track_changed.track = 1;
  ClipSpec slid_and_trimmed = a;  // a later source in, and the whole shot 10 frames later
  slid_and_trimmed.record_in = 10;
  slid_and_trimmed.record_out = 54;
  slid_and_trimmed.source_in = 104;
  ClipSpec shorter = a;  // 48 -> 36 frames on the timeline, nothing else said
  shorter.record_out = 36;
  ClipSpec head_later = a;  // its record in later, its out where it was
  head_later.record_in = 12;
  ClipSpec slipped = a;
  slipped.source_in = 110;
  slipped.source_out = 158;
  const Case kCases[] = {
      {"retimed: the duration it gained is the retime's, no moved of 0 fr",
       retimed,
       {"1 high Retimed A001 V1: [Retimed] 1.00x \u2192 0.50x (48 \u2192 96 fr)"}},
      {"moved to another track in place",
       track_changed,
       {"1 low Track changed A001 V2: [Track changed] V1 \u2192 V2 at 00:00:00:00"}},
      {"trimmed and slid: each aspect on its own line",
       slid_and_trimmed,
       {"1 high Trimmed A001 V1: [Trimmed] Head trimmed 4 fr (48 \u2192 44 fr) [Moved] "
        "00:00:00:00 \u2192 00:00:00:10 (+10 fr)"}},
      {"a duration-only change is a trim of the tail",
       shorter,
       {"1 high Trimmed A001 V1: [Trimmed] Tail trimmed 12 fr (48 \u2192 36 fr)"}},
      {"... or of the head when the record out stayed",
       head_later,
       {"1 high Trimmed A001 V1: [Trimmed] Head trimmed 12 fr (48 \u2192 36 fr)"}},
      {"a slip says so in badge and line",
       slipped,
       {"1 high Slipped A001 V1: [Slipped] Slipped 10 fr later in the source (48 fr)"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cards_of(model_of({a}, {c.after})), c.cards);
  }
}

TEST(ReportModelTest, AMoveOfLessThanAFrameNeverShows) {
  ClipSpec a{"A", "A001", 0, 48, 100, 148, "/m/a.mov"};
  Clip nudged = testing::make_clip(a, 24.0);
  nudged.timeline_in += 1000;  // far below a frame
  nudged.timeline_out += 1000;
  ProjectSnapshot before = make_snapshot("Reel 1", 24.0, {a});
  ProjectSnapshot after = before;
  after.sequences[0].video_tracks[0].clips[0] = nudged;
  const DiffReport diff = diff_snapshots(before, after);
  ASSERT_EQ(diff.changes.size(), 1u);  // the comparison still sees it
  const ReportModel model = build_report_model(stored_report(diff, &after));
  EXPECT_TRUE(model.cards.empty());
  EXPECT_EQ(counts_headline(model.counts), "No shot changes");
}

// A ripple delete at 2 s on V1-V3 and A1: every later shot 12 frames earlier. V3 and A1 have
// one shot each after the edit, so they form no group of their own; they fold in all the same.
TEST(ReportModelTest, ARippleOverSeveralTracksIsOneEventWithItsSingleShotsFoldedIn) {
  std::vector<ClipSpec> before;
  std::vector<ClipSpec> after;
  auto shot = [&](const std::string& id, int64_t track, int64_t in, int64_t length,
                  const std::string& type = "video") {
    const std::string media = "/m/" + id + ".mov";
    before.push_back({id, id, in, in + length, 0, length, media, 1.0, track, type});
    const int64_t now = in >= 48 ? in - 12 : in;
    after.push_back({id, id, now, now + length, 0, length, media, 1.0, track, type});
  };
  shot("Head", 0, 0, 36);
  for (int i = 0; i < 3; ++i) shot("V1_" + std::to_string(i), 0, 48 + i * 24, 24);
  for (int i = 0; i < 2; ++i) shot("V2_" + std::to_string(i), 1, 50 + i * 24, 24);
  shot("V3_0", 2, 60, 24);
  shot("Music", 0, 48, 96, "audio");
  shot("Earlier", 1, 0, 24);  // before the edit: stays
  const ReportModel model = model_of(before, after);

  ASSERT_EQ(model.cards.size(), 1u) << ::testing::PrintToString(cards_of(model));
  const ReportCard& ripple = model.cards[0];
  EXPECT_TRUE(ripple.ripple);
  EXPECT_EQ(ripple.shots, 7);
  EXPECT_EQ(ripple.track, "V1\u2013V3, A1");
  EXPECT_EQ(ripple.summary,
            "Ripple after Head at 00:00:01:12: 7 shots on V1\u2013V3, A1 shifted \u221212 fr");
  EXPECT_EQ(ripple.kind, TrackKind::kVideo);
  EXPECT_EQ(counts_headline(model.counts), "1 ripple (7 shots)");
  // Filtered to A1, the ripple touches it; to V4 it does not.
  EXPECT_EQ(model.count(CardFilter{.tracks = {"A1"}}).ripples, 1);
  EXPECT_EQ(model.count(CardFilter{.tracks = {"V4"}}).ripples, 0);
}

TEST(ReportModelTest, EventsRunHeadToTailPictureThenSoundAndSeverityOrderIsByRank) {
  const std::vector<ClipSpec> before = {
      {"A", "A", 0, 24, 0, 24, "/m/a.mov"},
      {"B", "B", 24, 48, 0, 24, "/m/b.mov"},
      {"C", "C", 48, 72, 0, 24, "/m/c.mov"},
      {"M", "Music", 0, 72, 0, 72, "/m/m.wav", 1.0, 0, "audio"},
  };
  std::vector<ClipSpec> after = before;
  after[0].source_in = 2;  // A trimmed: high
  after[0].source_out = 26;
  after.erase(after.begin() + 1);  // B removed: high
  after[1].source_in = 0;          // C moved to V2: low
  after[1].track = 1;
  after[2].source_in = 4;                                  // Music trimmed: sound
  after.push_back({"D", "D", 72, 96, 0, 24, "/m/d.mov"});  // D added: medium

  const ReportModel model = model_of(before, after);
  EXPECT_EQ(cards_of(model),
            (std::vector<std::string>{
                "1 high Slipped A V1: [Slipped] Slipped 2 fr later in the source (24 fr)",
                "2 high Removed B V1: [Removed] Removed from V1 at 00:00:01:00 (24 fr)",
                "3 low Track changed C V2: [Track changed] V1 \u2192 V2 at 00:00:02:00",
                "4 medium Added D V1: [Added] Added on V1 at 00:00:03:00 (24 fr)",
                "5 high Trimmed Music A1: [Trimmed] Head trimmed 4 fr (72 fr)"}));
  std::vector<int64_t> by_severity;
  for (size_t i : model.by_severity()) by_severity.push_back(model.cards[i].event);
  EXPECT_EQ(by_severity, (std::vector<int64_t>{1, 2, 5, 4, 3}));
  EXPECT_EQ(counts_headline(model.counts), "2 high \u00b7 1 medium \u00b7 1 low \u00b7 1 sound");
  EXPECT_EQ(counts_headline(model.count(CardFilter{.severities = {Severity::kHigh}})),
            "2 high \u00b7 1 sound");
  EXPECT_EQ(model.counts.sequences, std::vector<std::string>{"Reel 1"});
}

// The database keeps the comparison's order and what the model needs: the stored report and the
// comparison it came from give the same cards, numbers and counts.
TEST(ReportModelTest, AStoredReportAndTheComparisonOfTheSameSavesAgreeCardForCard) {
  std::vector<ClipSpec> before;
  std::vector<ClipSpec> after;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "S" + std::to_string(i);
    const int64_t track = i % 3;
    ClipSpec spec{id, id, i * 24, i * 24 + 24, 0, 24, "/m/" + id + ".mov", 1.0, track};
    before.push_back(spec);
    switch (i % 5) {
      case 0:
        spec.source_in += 2;
        spec.source_out += 2;
        break;
      case 1:
        spec.record_in += 6;
        spec.record_out += 6;
        break;
      case 2:
        spec.track = (track + 1) % 3;
        break;
      case 3:
        spec.speed = 2.0;
        break;
      default:
        break;
    }
    after.push_back(spec);
  }
  const ProjectSnapshot old_snapshot = make_snapshot("Reel 1", 24.0, before);
  ProjectSnapshot new_snapshot = make_snapshot("Reel 1", 24.0, after, "2026-03-01T10:05:00");
  const DiffReport diff = diff_snapshots(old_snapshot, new_snapshot);
  testing::TempDir dir;
  Database db(dir.path() / "reelvane.db");
  db.save_snapshot_with_report(new_snapshot, &diff);

  const ReportModel on_demand = build_report_model(stored_report(diff, &new_snapshot));
  const ReportModel stored = build_report_model(db.get_report(diff.diff_id).value());
  EXPECT_EQ(stored.cards, on_demand.cards);
  EXPECT_EQ(stored.counts, on_demand.counts);
  EXPECT_EQ(stored.report, on_demand.report);
  EXPECT_FALSE(stored.cards.empty());
}

TEST(ReportModelTest, TrackRangesJoinRunsOfTracksVideoFirst) {
  struct Case {
    std::vector<std::string> labels;
    const char* text;
  };
  const Case kCases[] = {
      {{"V1"}, "V1"},
      {{"V3", "V1", "V2", "V5"}, "V1\u2013V3, V5"},
      {{"A2", "V1", "A1", "A1"}, "V1, A1\u2013A2"},
      {{"V10", "V9"}, "V9\u2013V10"},
      {{}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(track_ranges(c.labels), c.text);
  }
}

}  // namespace
}  // namespace reelvane
