// A card's sign-off as views and exports show it: status, note, who and when, and whether it was
// carried from an earlier save or reopened by a later one (change_review.h says how). Part of the
// report's model (ReportCard::review). Thread-safe (values only).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace reelvane {

// The text table (review_status_text / parse_review_status) is the only place the stored keys live.
enum class ReviewStatus { kNone, kOk, kQuery, kSkip };

std::string_view review_status_text(ReviewStatus status);   // "none", "ok", "query", "skip"
std::string_view review_status_title(ReviewStatus status);  // "Open", "OK", "Query", "Skip"
std::optional<ReviewStatus> parse_review_status(std::string_view text);

// Whether a shot signed off with `status` leaves the lists of what to pull (the change EDL, a
// turnover's pull list): skip. Every list of media to pull asks this one rule.
bool leaves_pull_list(ReviewStatus status);

// Characters (UTF-8 code points) a note may hold.
inline constexpr size_t MAX_REVIEW_NOTE = 4000;

struct CardReview {
  std::string change_id;  // the card's first stored change; "" in an unsaved comparison
  ReviewStatus status = ReviewStatus::kNone;
  std::string note;
  std::string reviewer;
  std::string reviewed_at;   // timestamp text
  std::string carried_from;  // the save time of the report it was made on, when carried
  std::string reopened;      // why an earlier review of this shot no longer holds
  bool operator==(const CardReview&) const = default;
};

// "ok — from the 10:02 save", "query", "reopened since the 10:02 save (was ok): Tail trimmed
// 12 fr", "" for none.
std::string review_line(const CardReview& review);

}  // namespace reelvane
