// Sign-off per change: the status and note someone gave a card, and how a review made on one
// save shows in later views of the same shot. A review is stored against the card's first stored
// change, with the shot's key and the fingerprint of the change's values; a later view shows it
// as carried while the shot stands as it was reviewed, and as reopened (with the reason) once a
// save changed it again. Called by the database (stored rows) and the web routes (page, exports).
// Thread-safe (values only; login_name() reads the process's user).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/report_model.h"

namespace reelvane {

// A review as the database keeps it.
struct ChangeReview {
  std::string change_id;  // the stored id of the card's first change
  std::string diff_id;
  std::string project_name;
  std::string shot_key;     // shot_key() of the card
  std::string fingerprint;  // change_fingerprint() of the card
  ReviewStatus status = ReviewStatus::kNone;
  std::string note;
  std::string reviewer;     // login name of the user running the application
  std::string reviewed_at;  // timestamp text
  std::string save_time;    // timestamp text of the report it was made on (read back only)
  bool operator==(const ChangeReview&) const = default;
};

// The shot a card is about: its sequence and clip name (a ripple: its sequence and tracks).
std::string shot_key(const ReportCard& card);

// The change's values as it stands: the new clip's record and source in/out, speed and media (a
// removed shot: "removed" and where it stood). Parts are separated by '|'.
std::string change_fingerprint(const ReportCard& card);

// Per card of `model`: its own review (by change id; `change_ids` are the stored ids of
// model.report.changes, empty for an unsaved comparison), else one made on another report for the
// same shot and fingerprint (carried), else the newest for the shot (reopened, status none).
// `reviews` are the project's reviews, newest first.
// Returns the model with each card's `review` set.
ReportModel with_reviews(ReportModel model, const std::vector<std::string>& change_ids,
                         const std::vector<ChangeReview>& reviews);

// The card whose stored changes include `change_id`, or nullptr.
const ReportCard* card_of_change(const ReportModel& model,
                                 const std::vector<std::string>& change_ids,
                                 const std::string& change_id);

// "2 ok · 1 query · 1 skip · 5 open" over the cards `filter` keeps.
std::string review_counts_text(const ReportModel& model, const CardFilter& filter);

// The user's login name (getlogin_r, else the password entry of the effective user), or "unknown".
std::string login_name();

}  // namespace reelvane
