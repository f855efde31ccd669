#include "core/report/change_review.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <utility>

namespace reelvane {
namespace {

struct StatusName {
  ReviewStatus status;
  std::string_view key;
  std::string_view title;
};
constexpr std::array<StatusName, 4> kStatuses = {{{ReviewStatus::kNone, "none", "Open"},
                                                  {ReviewStatus::kOk, "ok", "OK"},
                                                  {ReviewStatus::kQuery, "query", "Query"},
                                                  {ReviewStatus::kSkip, "skip", "Skip"}}};

// The fingerprint's parts by their names, and the words a reason uses for each.
std::map<std::string, std::string> fingerprint_parts(const std::string& fingerprint) {
  std::map<std::string, std::string> parts;
  size_t start = 0;
  while (start <= fingerprint.size()) {
    size_t end = fingerprint.find('|', start);
    if (end == std::string::npos) end = fingerprint.size();
    const std::string part = fingerprint.substr(start, end - start);
    const size_t colon = part.find(':');
    parts[part.substr(0, colon)] = colon == std::string::npos ? "" : part.substr(colon + 1);
    start = end + 1;
  }
  return parts;
}

std::string changed_parts(const std::string& was, const std::string& now) {
  static const std::array<std::pair<std::string_view, std::string_view>, 6> kWords = {{
      {"removed", "the shot was removed"},
      {"ripple", "the ripple's shift"},
      {"rec", "record in/out"},
      {"src", "source in/out"},
      {"speed", "speed"},
      {"media", "media"},
  }};
  const auto a = fingerprint_parts(was);
  const auto b = fingerprint_parts(now);
  std::string out;
  for (const auto& [key, words] : kWords) {
    const auto ia = a.find(std::string(key));
    const auto ib = b.find(std::string(key));
    const bool same =
        (ia == a.end()) == (ib == b.end()) && (ia == a.end() || ia->second == ib->second);
    if (same) continue;
    if (!out.empty()) out += ", ";
    out += words;
  }
  return out.empty() ? "the change" : out;
}

// "10:02" of "2027-01-02T10:02:31.5"; another text as it is.
std::string clock_of(const std::string& timestamp) {
  if (timestamp.size() >= 16 && timestamp[10] == 'T') return timestamp.substr(11, 5);
  return timestamp;
}

std::string ticks_text(int64_t a, int64_t b) { return std::to_string(a) + "-" + std::to_string(b); }

}  // namespace

std::string_view review_status_text(ReviewStatus status) {
  for (const StatusName& s : kStatuses) {
    if (s.status == status) return s.key;
  }
  return "none";
}

std::string_view review_status_title(ReviewStatus status) {
  for (const StatusName& s : kStatuses) {
    if (s.status == status) return s.title;
  }
  return "Open";
}

std::optional<ReviewStatus> parse_review_status(std::string_view text) {
  for (const StatusName& s : kStatuses) {
    if (s.key == text) return s.status;
  }
  return std::nullopt;
}

std::string shot_key(const ReportCard& card) {
  if (card.ripple) return card.sequence_name + "\x1f" + "ripple\x1f" + card.track;
  return card.sequence_name + "\x1f" + card.clip_name;
}

std::string change_fingerprint(const ReportCard& card) {
  if (card.ripple) return "ripple:" + std::to_string(card.shift_ticks);
  if (!card.new_place) {
    const std::string where = card.old_place ? ticks_text(card.old_place->record_in_ticks,
                                                          card.old_place->record_out_ticks)
                                             : "";
    return "removed:" + where;
  }
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.6g", card.new_speed);
  const ClipPlace& p = *card.new_place;
  return "rec:" + ticks_text(p.record_in_ticks, p.record_out_ticks) +
         "|src:" + ticks_text(p.source_in_ticks, p.source_out_ticks) + "|speed:" + speed +
         "|media:" + card.media_path;
}

ReportModel with_reviews(ReportModel model, const std::vector<std::string>& change_ids,
                         const std::vector<ChangeReview>& reviews) {
  const std::string& this_report = model.report.id;
  for (ReportCard& card : model.cards) {
    CardReview shown;
    if (!card.changes.empty() && card.changes.front() < change_ids.size()) {
      shown.change_id = change_ids[card.changes.front()];
    }
    const ChangeReview* own = nullptr;
    const ChangeReview* carried = nullptr;
    const ChangeReview* newest = nullptr;
    const std::string key = shot_key(card);
    const std::string fingerprint = change_fingerprint(card);
    for (const ChangeReview& r : reviews) {
      if (!shown.change_id.empty() && r.change_id == shown.change_id) {
        own = &r;
        break;
      }
      if (r.status == ReviewStatus::kNone || r.shot_key != key ||
          (!this_report.empty() && r.diff_id == this_report)) {
        continue;
      }
      if (!carried && r.fingerprint == fingerprint) carried = &r;
      if (!newest) newest = &r;
    }
    const ChangeReview* from = own ? own : carried;
    if (from) {
      shown.status = from->status;
      shown.note = from->note;
      shown.reviewer = from->reviewer;
      shown.reviewed_at = from->reviewed_at;
      if (!own) shown.carried_from = from->save_time;
    } else if (newest) {
      shown.reopened = "reopened: " + changed_parts(newest->fingerprint, fingerprint) +
                       " changed since the " + clock_of(newest->save_time) + " save (was " +
                       std::string(review_status_text(newest->status)) + ")";
    }
    card.review = std::move(shown);
  }
  return model;
}

const ReportCard* card_of_change(const ReportModel& model,
                                 const std::vector<std::string>& change_ids,
                                 const std::string& change_id) {
  for (const ReportCard& card : model.cards) {
    for (size_t i : card.changes) {
      if (i < change_ids.size() && change_ids[i] == change_id) return &card;
    }
  }
  return nullptr;
}

std::string review_line(const CardReview& review) {
  if (review.status == ReviewStatus::kNone) return review.reopened;
  std::string line(review_status_text(review.status));
  if (!review.carried_from.empty())
    line += " — from the " + clock_of(review.carried_from) + " save";
  return line;
}

std::string review_counts_text(const ReportModel& model, const CardFilter& filter) {
  std::array<int64_t, kStatuses.size()> n{};
  for (const ReportCard& card : model.cards) {
    if (filter.keeps(card)) ++n[static_cast<size_t>(card.review.status)];
  }
  std::string out;
  for (size_t i : {1, 2, 3, 0}) {
    if (n[i] == 0) continue;
    if (!out.empty()) out += " · ";
    out += std::to_string(n[i]) + " " + std::string(i == 0 ? "open" : kStatuses[i].key);
  }
  return out;
}

std::string login_name() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "unknown";
}

}  // namespace reelvane
