// Sign-off per change: the status and note someone gave a card, and how a review made on one
// save shows in later views of the same shot. A review is stored against the card's first stored
// change, with the shot's key and the fingerprint of the change's values; a later view shows it
// as carried while the shot stands as it was reviewed, and as reopened (with the change lines that
// differ) once a save changed it again. A shot is its clip's ClipID in its sequence, which re-saves
// keep: two clips of one name are two shots. Called by the database (stored rows) and the web
// routes (page, exports). Thread-safe (values only; login_name() reads the process's user).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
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
  std::string save_time;    // timestamp text of the save it was made on (read back only)
  bool operator==(const ChangeReview&) const = default;
};

// The shot a card is about: its sequence and its clip's ClipID, which re-saves of the project keep
// (a ripple: its sequence and tracks; a change stored before ClipIDs were kept: the clip name).
std::string shot_key(const ReportCard& card);
// The same for a clip of a snapshot or of the clip history.
std::string clip_shot_key(const std::string& sequence_name, const std::string& clip_id);
// How reviews stored before ClipIDs were kept name the shot: sequence and clip name.
std::string shot_name_key(const std::string& sequence_name, const std::string& clip_name);
// Every key a review of the card's shot may carry: shot_key(), the key of the clip it took the
// place of, and the clip name's (reviews stored before ClipIDs were kept).
std::vector<std::string> shot_keys(const ReportCard& card);
// The same for a clip of a snapshot: its ClipID's key and its name's.
std::vector<std::string> clip_keys(const std::string& sequence_name, const Clip& clip);

// The change's values as it stands: the new clip's record and source in/out, speed and media, and
// "disabled" when it no longer plays (a removed shot: "removed" and where it stood). Parts are
// separated by '|'.
std::string change_fingerprint(const ReportCard& card);
// The same values of a clip as it stands in a snapshot; `clip` nullptr: the shot left the cut.
std::string clip_fingerprint(const Clip* clip);

// A shot as a view other than a report shows it (the turnover page, a shot's history).
struct ReviewSubject {
  std::vector<std::string> keys;  // shot_keys() / clip_keys(): any of them names the shot
  std::string fingerprint;
  std::string as_of;  // timestamp text of the save shown: reviews of later saves are left out
  double fps = 24.0;  // the sequence's rate, for the frames a reason counts
};

// The review that holds for `subject`: the newest of its shot with the same values (carried), else
// the newest of its shot, reopened with the change lines since (status none). `reviews` newest
// first; those of `own_changes` are left out (the report's own, shown by change id). A review of
// a change its report no longer holds (the report stored again with other values) counts as one
// of another save.
CardReview carried_review(const ReviewSubject& subject, const std::vector<ChangeReview>& reviews,
                          const std::unordered_set<std::string>& own_changes = {});

// Per card of `model`: its own review (by change id; `change_ids` are the stored ids of
// model.report.changes, empty for an unsaved comparison), else carried_review() as of `as_of`
// (the timestamp text of the comparison's new save; "" for no limit).
// `reviews` are the project's reviews, newest first.
// Returns the model with each card's `review` set.
ReportModel with_reviews(ReportModel model, const std::vector<std::string>& change_ids,
                         const std::vector<ChangeReview>& reviews, const std::string& as_of = "");

// The card whose stored changes include `change_id`, or nullptr.
const ReportCard* card_of_change(const ReportModel& model,
                                 const std::vector<std::string>& change_ids,
                                 const std::string& change_id);

// "2 ok · 1 query · 1 skip · 5 open" over the cards `filter` keeps.
std::string review_counts_text(const ReportModel& model, const CardFilter& filter);
// The same over reviews as shown; "" when there are none.
std::string review_counts_text(const std::vector<const CardReview*>& reviews);

// The user's login name (getlogin_r, else the password entry of the effective user), or "unknown".
std::string login_name();

}  // namespace reelvane
