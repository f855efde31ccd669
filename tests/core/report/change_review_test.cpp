// Sign-off per card across saves: a review shows on its own report, is carried to a later view of
// the same shot with the same change values, and reopens (saying why) once the shot changed again.
#include "core/report/change_review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compare/differ.h"
#include "core/export/export_test_support.h"

namespace reelvane {
namespace {

using testing::ClipSpec;
using testing::make_snapshot;

// Compares two versions of one sequence and builds the report model of the newer save, stamped
// 10:05. The tests use it to make both the report that was reviewed and the later views a review
// may be carried to, so their cards differ only by the clips handed in.
ReportModel model_of(const std::string& id, const std::vector<ClipSpec>& before,
                     const std::vector<ClipSpec>& after) {
  const ProjectSnapshot old_snapshot = make_snapshot("Reel 1", 24.0, before);
  const ProjectSnapshot new_snapshot = make_snapshot("Reel 1", 24.0, after, "2026-03-01T10:05:00");
  StoredReport report = stored_report(diff_snapshots(old_snapshot, new_snapshot), &new_snapshot);
  // Set before the report is moved into the model, since the model is built from it. A review
  // names its report by this id, as the "r1" in diff_id below does.
  report.id = id;
  return build_report_model(std::move(report));
}

TEST(ChangeReviewTest, ReviewIsOwnCarriedWhileTheShotStandsAndReopenedWhenItChanges) {
  const ClipSpec a{"A", "ABC_010_0010", 0, 48, 100, 148, "/m/a.mov"};
  const ClipSpec b{"B", "ABC_020_0010", 48, 96, 0, 48, "/m/b.mov"};
  // Record out and source out come in by the same 8 frames (48 to 40, 148 to 140), so this is a
  // plain tail trim with no retime.
  ClipSpec a_trimmed = a;
  a_trimmed.record_out = 40;
  a_trimmed.source_out = 140;
  // Starts from the trimmed clip, so comparing the two leaves just the further trim from 40 to 36:
  // the "Tail trimmed 4 fr" expected below.
  ClipSpec a_trimmed_again = a_trimmed;
  a_trimmed_again.record_out = 36;
  a_trimmed_again.source_out = 136;
  ClipSpec a_swapped = a_trimmed;
  a_swapped.media_path = "/m/a_v2.mov";
  // Cut in again from the same frames of its source, later: a clip of another ClipID that the
  // comparison pairs with it.
  ClipSpec a_relaid = a_trimmed;
  // Still 40 frames long and from the same source range, so once the clips are paired despite the
  // new id, what is left is the shift of record in from 0 to 100.
  a_relaid.id = "A2";
  a_relaid.record_in = 100;
  a_relaid.record_out = 140;

  // The review was made on report r1 (A trimmed in the 10:02 save).
  const ReportModel reviewed = model_of("r1", {a, b}, {a_trimmed, b});
  // Stops the test here if there is no single card, because cards[0] is read next for the key and
  // the fingerprint.
  ASSERT_EQ(reviewed.cards.size(), 1u);
  // Key and fingerprint are taken from the reviewed card itself, so a view with the same trim
  // yields the same values. The "10:02" in the expected lines comes from save_time, not from the
  // 10:30 of reviewed_at.
  const ChangeReview ok{.change_id = "c1",
                        .diff_id = "r1",
                        .project_name = "Show",
                        .shot_key = shot_key(reviewed.cards[0]),
                        .fingerprint = change_fingerprint(reviewed.cards[0]),
                        .status = ReviewStatus::kOk,
                        .note = "fine by vendor",
                        .reviewer = "ed",
                        .reviewed_at = "2026-03-01T10:30:00",
                        .save_time = "2026-03-01T10:02:00"};

  struct Case {
    const char* name;
    ReportModel model;
    std::vector<std::string> change_ids;
    ReviewStatus status;
    std::string line;
    std::string note;
  };
  // Each model holds one card, with at most one change id for it. When the review reopens, status
  // and note are back to none and empty, and the line alone tells of the old ok and what changed
  // since.
  const Case kCases[] = {
      {"its own report", reviewed, {"c1"}, ReviewStatus::kOk, "ok", "fine by vendor"},
      {"a comparison across several saves, the shot as reviewed",
       model_of("", {a, b}, {a_trimmed, b}),
       {},
       ReviewStatus::kOk,
       "ok — from the 10:02 save",
       "fine by vendor"},
      {"a later save trimmed it again",
       model_of("r2", {a_trimmed, b}, {a_trimmed_again, b}),
       {"c9"},
       ReviewStatus::kNone,
       "reopened since the 10:02 save (was ok): Tail trimmed 4 fr",
       ""},
      {"a later save swapped its media",
       model_of("r3", {a_trimmed, b}, {a_swapped, b}),
       {"c8"},
       ReviewStatus::kNone,
       "reopened since the 10:02 save (was ok): Media changed: a.mov → a_v2.mov",
       ""},
      {"a later save cut it in again further on",
       model_of("r4", {a_trimmed, b}, {a_relaid, b}),
       {"c7"},
       ReviewStatus::kNone,
       "reopened since the 10:02 save (was ok): Moved +100 fr",
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case gets the same single review, so the outcome depends on the model and its change
    // id alone.
    const ReportModel model = with_reviews(c.model, c.change_ids, {ok});
    ASSERT_EQ(model.cards.size(), 1u);
    const CardReview& review = model.cards[0].review;
    EXPECT_EQ(review.status, c.status);
    EXPECT_EQ(review_line(review), c.line);
    EXPECT_EQ(review.note, c.note);
  }
}

TEST(ChangeReviewTest, AnotherShotAndAClearedReviewCarryNothing) {
  const ClipSpec a{"A", "ABC_010_0010", 0, 48, 100, 148, "/m/a.mov"};
  ClipSpec a_trimmed = a;
  a_trimmed.record_out = 40;
  const ReportModel model = model_of("r2", {a}, {a_trimmed});
  // Has the card's own fingerprint but another shot's key, so equal change values alone must not
  // carry a review over. The key literal is split after \x1f because the A, B and C that follow
  // are hex digits and would be read into the escape.
  ChangeReview other{.change_id = "c1",
                     .diff_id = "r1",
                     .shot_key =
                         "Reel 1\x1f"
                         "ABC_999_0010",
                     .fingerprint = change_fingerprint(model.cards[0]),
                     .status = ReviewStatus::kSkip};
  // The opposite case: shot key and fingerprint both match the card, but the status is kNone, so
  // there is no sign-off to carry or reopen.
  ChangeReview cleared = other;
  cleared.shot_key = shot_key(model.cards[0]);
  cleared.status = ReviewStatus::kNone;
  const CardReview review = with_reviews(model, {"c2"}, {other, cleared}).cards[0].review;
  EXPECT_EQ(review, CardReview{.change_id = "c2"});
  // A card without any review counts as open.
  EXPECT_EQ(review_counts_text(with_reviews(model, {"c2"}, {}), CardFilter{}), "1 open");
}

TEST(ChangeReviewTest, StatusKeysReadBackAndOthersAreRefused) {
  for (ReviewStatus s :
       {ReviewStatus::kNone, ReviewStatus::kOk, ReviewStatus::kQuery, ReviewStatus::kSkip}) {
    EXPECT_EQ(parse_review_status(review_status_text(s)), s);
  }
  // Keys are matched exactly: neither another case ("OK") nor a trailing space ("skip ") is
  // forgiven.
  for (const char* bad : {"", "OK", "approved", "skip "}) {
    EXPECT_EQ(parse_review_status(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace reelvane
