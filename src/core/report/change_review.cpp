/*
 * Decides which review each card of a change report shows, and words it for display. A shot is
 * recognised by its keys and its state by a fingerprint text: a review made on another change
 * carries over when both match, and when only a key matches the shot shows as reopened, with the
 * differences. with_reviews does this for a whole model, trying a card's own review before
 * carried_review. Keys and fingerprints are compared with those held in the reviews, so a change
 * to their format cuts existing reviews off from their shots.
 */
#include "core/report/change_review.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/base/timecode.h"

namespace reelvane {
namespace {

struct StatusName {
  ReviewStatus status;
  std::string_view key;
  std::string_view title;
};
// review_counts_text uses a status's number as an index into this table, so the entries have to
// stand in the order of the enum's values.
constexpr std::array<StatusName, 4> kStatuses = {{{ReviewStatus::kNone, "none", "Open"},
                                                  {ReviewStatus::kOk, "ok", "OK"},
                                                  {ReviewStatus::kQuery, "query", "Query"},
                                                  {ReviewStatus::kSkip, "skip", "Skip"}}};

// A fingerprint read back: what change_fingerprint() and clip_fingerprint() wrote.
struct Values {
  bool ripple = false;
  bool removed = false;
  int64_t shift = 0;
  int64_t rec_in = 0, rec_out = 0, src_in = 0, src_out = 0;
  double speed = 1.0;
  std::string media;
  bool disabled = false;
};

// "a-b" of two tick counts, either of which may be negative.
std::pair<int64_t, int64_t> tick_pair(const std::string& text) {
  // The search starts at 1 so that a leading minus is not taken for the separator: "-5-10" splits
  // into -5 and 10, and "5--3" into 5 and -3. Text without a separator, or with a number that does
  // not parse or fit, gives two zeros.
  const size_t dash = text.find('-', 1);
  if (dash == std::string::npos) return {0, 0};
  try {
    return {std::stoll(text.substr(0, dash)), std::stoll(text.substr(dash + 1))};
  } catch (const std::exception&) {
    return {0, 0};
  }
}

Values read_values(const std::string& fingerprint) {
  Values v;
  size_t start = 0;
  // The bound includes size() so that an empty last part still gets its turn; after it start is
  // size() + 1 and the loop ends.
  while (start <= fingerprint.size()) {
    size_t end = fingerprint.find('|', start);
    if (end == std::string::npos) end = fingerprint.size();
    const std::string part = fingerprint.substr(start, end - start);
    start = end + 1;
    // Only the first colon separates, so "media:C:/a.mov" keeps "C:/a.mov" whole. A part without a
    // colon, such as "disabled", is all key. Unknown keys are passed over, and absent ones leave
    // the defaults of Values.
    const size_t colon = part.find(':');
    const std::string key = part.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : part.substr(colon + 1);
    if (key == "ripple") {
      v.ripple = true;
      v.shift = std::strtoll(value.c_str(), nullptr, 10);
    } else if (key == "removed") {
      v.removed = true;
    } else if (key == "rec") {
      std::tie(v.rec_in, v.rec_out) = tick_pair(value);
    } else if (key == "src") {
      std::tie(v.src_in, v.src_out) = tick_pair(value);
    } else if (key == "speed") {
      v.speed = std::strtod(value.c_str(), nullptr);
    } else if (key == "media") {
      v.media = value;
    } else if (key == "disabled") {
      v.disabled = true;
    }
  }
  return v;
}

// A removed shot stays as reviewed wherever it stood when it went.
bool same_values(const std::string& was, const std::string& now) {
  // The prefix alone decides because clip_fingerprint writes a bare "removed:" where
  // change_fingerprint may add the old place, as in "removed:100-200".
  return was == now || (was.starts_with("removed:") && now.starts_with("removed:"));
}

std::string file_name(const std::string& path) {
  if (path.empty()) return "no media";
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string percent_text(double speed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g%%", speed * 100.0);
  return text;
}

// The change lines from the values a review was made on to the values now, worded as the report
// words a card's aspects.
std::string changed_lines(const std::string& was_text, const std::string& now_text, double fps) {
  // Both texts are parsed back into numbers, and the cases go from the widest to the narrowest: a
  // ripple has only a shift, and a removed shot has no values to compare, so the field by field
  // comparison runs only when both sides are ordinary clips.
  const Values was = read_values(was_text);
  const Values now = read_values(now_text);
  if (!countable_fps(fps)) fps = 24.0;
  const auto frames = [fps](int64_t ticks) { return display_frames(ticks, fps); };
  std::vector<std::string> lines;
  if (was.ripple || now.ripple) {
    lines.push_back("Shift " + frames_text(frames(was.shift)) + " → " +
                    frames_text(frames(now.shift)));
  } else if (now.removed) {
    lines.push_back("Removed from the cut");
  } else if (was.removed) {
    lines.push_back("Back in the cut");
  } else {
    if (was.media != now.media) {
      lines.push_back("Media changed: " + file_name(was.media) + " → " + file_name(now.media));
    }
    if (was.disabled != now.disabled) lines.push_back(now.disabled ? "Disabled" : "Enabled");
    // A positive difference means the clip got shorter at that side. A difference that comes to 0
    // frames adds no line.
    const auto side = [&](const char* name, int64_t trimmed) {
      const int64_t n = frames(trimmed);
      if (n == 0) return;
      lines.push_back(std::string(name) + (n > 0 ? " trimmed " : " extended ") +
                      std::to_string(n > 0 ? n : -n) + " fr");
    };
    // The speeds have been through text with six significant digits, so they are compared with a
    // tolerance.
    if (std::fabs(was.speed - now.speed) > 1e-6) {
      lines.push_back("Retimed " + percent_text(was.speed) + " → " + percent_text(now.speed));
    }
    side("Head", now.src_in - was.src_in);
    // The operands are the other way round from the head: an out point that moves earlier shortens
    // the clip, and has to come out positive as well.
    side("Tail", was.src_out - now.src_out);
    if (const int64_t moved = frames(now.rec_in - was.rec_in); moved != 0) {
      lines.push_back("Moved " + frames_text(moved));
    }
  }
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  // The fingerprints can differ by less than the lines show, such as a move that comes to 0
  // frames; the reader still gets a word.
  return out.empty() ? "Changed" : out;
}

// "10:02" of "2027-01-02T10:02:31.5"; another text as it is.
std::string clock_of(const std::string& timestamp) {
  if (timestamp.size() >= 16 && timestamp[10] == 'T') return timestamp.substr(11, 5);
  return timestamp;
}

std::string ticks_text(int64_t a, int64_t b) { return std::to_string(a) + "-" + std::to_string(b); }

// The one place that writes the clip form that read_values parses, for example
// "rec:0-100|src:10-110|speed:1|media:a.mov|disabled". Card and clip fingerprints both come
// through here, so equal values give equal text and same_values can compare strings.
std::string values_text(int64_t rec_in, int64_t rec_out, int64_t src_in, int64_t src_out,
                        double speed_ratio, const std::string& media, bool enabled) {
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.6g", speed_ratio);
  return "rec:" + ticks_text(rec_in, rec_out) + "|src:" + ticks_text(src_in, src_out) +
         "|speed:" + speed + "|media:" + media + (enabled ? "" : "|disabled");
}

CardReview shown_review(const ChangeReview& r) {
  return CardReview{.change_id = r.change_id,
                    .status = r.status,
                    .note = r.note,
                    .reviewer = r.reviewer,
                    .reviewed_at = r.reviewed_at};
}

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

// Matches the key exactly, case included; the title is not accepted. Unknown text gives nullopt,
// not the open status.
std::optional<ReviewStatus> parse_review_status(std::string_view text) {
  for (const StatusName& s : kStatuses) {
    if (s.key == text) return s.status;
  }
  return std::nullopt;
}

// The "clip" prefix keeps a key made from an id apart from one made from a name, and the control
// character \x1f separates the parts without clashing with ordinary punctuation in names.
std::string clip_shot_key(const std::string& sequence_name, const std::string& clip_id) {
  return "clip\x1f" + sequence_name + "\x1f" + clip_id;
}

bool leaves_pull_list(ReviewStatus status) { return status == ReviewStatus::kSkip; }

std::string shot_name_key(const std::string& sequence_name, const std::string& clip_name) {
  return sequence_name + "\x1f" + clip_name;
}

// The most lasting identity the card has: the track for a ripple, else the clip id, else the clip
// name.
std::string shot_key(const ReportCard& card) {
  if (card.ripple) return card.sequence_name + "\x1f" + "ripple\x1f" + card.track;
  if (!card.clip_id.empty()) return clip_shot_key(card.sequence_name, card.clip_id);
  return shot_name_key(card.sequence_name, card.clip_name);
}

// The preferred key comes first, then others under which an earlier review of the same shot may be
// held: the clip's old id and its name. Without a clip id, shot_key has already given the name
// key, so it is not added twice.
std::vector<std::string> shot_keys(const ReportCard& card) {
  std::vector<std::string> keys{shot_key(card)};
  if (card.ripple) return keys;
  if (!card.old_clip_id.empty())
    keys.push_back(clip_shot_key(card.sequence_name, card.old_clip_id));
  if (!card.clip_id.empty()) keys.push_back(shot_name_key(card.sequence_name, card.clip_name));
  return keys;
}

std::vector<std::string> clip_keys(const std::string& sequence_name, const Clip& clip) {
  std::vector<std::string> keys;
  if (!clip.clip_id.empty()) keys.push_back(clip_shot_key(sequence_name, clip.clip_id));
  keys.push_back(shot_name_key(sequence_name, clip.name));
  return keys;
}

std::string change_fingerprint(const ReportCard& card) {
  if (card.ripple) return "ripple:" + std::to_string(card.shift_ticks);
  // No new place means the shot is gone; the old place is added when known, though same_values
  // does not look at it.
  if (!card.new_place) {
    const std::string where = card.old_place ? ticks_text(card.old_place->record_in_ticks,
                                                          card.old_place->record_out_ticks)
                                             : "";
    return "removed:" + where;
  }
  const ClipPlace& p = *card.new_place;
  return values_text(p.record_in_ticks, p.record_out_ticks, p.source_in_ticks, p.source_out_ticks,
                     card.new_speed, card.media_path, card.enabled);
}

// A null clip stands for a shot that is not in the cut. A clip without a media reference or path
// gets an empty media part, which file_name later words as "no media".
std::string clip_fingerprint(const Clip* clip) {
  if (!clip) return "removed:";
  const std::string media =
      clip->media_ref ? clip->media_ref->file_path.value_or("") : std::string();
  return values_text(clip->timeline_in, clip->timeline_out, clip->source_in, clip->source_out,
                     clip->speed_ratio, media, clip->enabled);
}

// Nothing is sorted here: the first review that passes the filters counts as the newest, so the
// reviews have to come newest first.
CardReview carried_review(const ReviewSubject& subject, const std::vector<ChangeReview>& reviews,
                          const std::unordered_set<std::string>& own_changes) {
  const ChangeReview* carried = nullptr;
  const ChangeReview* newest = nullptr;
  for (const ChangeReview& r : reviews) {
    // Open reviews say nothing worth carrying, and those of the subject's own changes are for
    // with_reviews to show directly.
    if (r.status == ReviewStatus::kNone || own_changes.contains(r.change_id)) {
      continue;
    }
    if (std::find(subject.keys.begin(), subject.keys.end(), r.shot_key) == subject.keys.end()) {
      continue;
    }
    // The times are compared as text, which gives their order only while both are written in the
    // same format. A review from exactly as_of still counts, and an empty as_of sets no limit.
    if (!subject.as_of.empty() && r.save_time > subject.as_of) continue;
    // The search goes on past newer reviews made on other values. A shot marked ok, then changed
    // and marked query, then changed back to its first values shows ok again.
    if (!carried && same_values(r.fingerprint, subject.fingerprint)) carried = &r;
    if (!newest) newest = &r;
  }
  CardReview shown;
  if (carried) {
    shown = shown_review(*carried);
    shown.carried_from = carried->save_time;
  } else if (newest) {
    // Reads for example "reopened since the 10:02 save (was ok): Head trimmed 12 fr". The status
    // itself is not taken over, only named in the text.
    shown.reopened = "reopened since the " + clock_of(newest->save_time) + " save (was " +
                     std::string(review_status_text(newest->status)) +
                     "): " + changed_lines(newest->fingerprint, subject.fingerprint, subject.fps);
  }
  // The id copied from a carried review belongs to another change; the caller puts in its own.
  shown.change_id.clear();
  return shown;
}

ReportModel with_reviews(ReportModel model, const std::vector<std::string>& change_ids,
                         const std::vector<ChangeReview>& reviews, const std::string& as_of) {
  const std::unordered_set<std::string> own_changes(change_ids.begin(), change_ids.end());
  std::unordered_map<std::string, const ChangeReview*> own_reviews;
  for (const ChangeReview& r : reviews) {
    // emplace keeps the first review of a change id and ignores later ones. The pointers lead into
    // the caller's vector, which stays unchanged during the call.
    if (own_changes.contains(r.change_id)) own_reviews.emplace(r.change_id, &r);
  }
  for (ReportCard& card : model.cards) {
    std::string change_id;
    // A card made of several changes is reviewed under its first. Without a change, or with an
    // index beyond change_ids, the id stays empty.
    if (!card.changes.empty() && card.changes.front() < change_ids.size()) {
      change_id = change_ids[card.changes.front()];
    }
    const auto own = own_reviews.find(change_id);
    CardReview shown;
    if (own != own_reviews.end()) {
      shown = shown_review(*own->second);
    } else {
      const auto clock = sequence_clock(model.report, card.sequence_name);
      const ReviewSubject subject{.keys = shot_keys(card),
                                  .fingerprint = change_fingerprint(card),
                                  .as_of = as_of,
                                  .fps = clock ? clock->fps : 24.0};
      shown = carried_review(subject, reviews, own_changes);
    }
    shown.change_id = change_id;
    // Replaces whatever review the card came with, also when nothing was found.
    card.review = std::move(shown);
  }
  return model;
}

// Looks through all changes of a card, not just the first one that with_reviews uses. The pointer
// leads into model.cards and holds only while that vector is left alone; an unknown id gives null.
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
  // For an open card this is the reopened text, which is empty when no earlier review applies.
  if (review.status == ReviewStatus::kNone) return review.reopened;
  std::string line(review_status_text(review.status));
  if (!review.carried_from.empty())
    line += " — from the " + clock_of(review.carried_from) + " save";
  return line;
}

std::string review_counts_text(const std::vector<const CardReview*>& reviews) {
  std::array<int64_t, kStatuses.size()> n{};
  for (const CardReview* review : reviews) ++n[static_cast<size_t>(review->status)];
  std::string out;
  // Decided cards come first and open ones last: three ok, one skip and two open give "3 ok · 1
  // skip · 2 open". Zero counts are left out, so no reviews give an empty text. A status added to
  // kStatuses has to be added here too, or it is counted but not shown.
  for (size_t i : {1, 2, 3, 0}) {
    if (n[i] == 0) continue;
    if (!out.empty()) out += " · ";
    out += std::to_string(n[i]) + " " + std::string(i == 0 ? "open" : kStatuses[i].key);
  }
  return out;
}

std::string review_counts_text(const ReportModel& model, const CardFilter& filter) {
  std::vector<const CardReview*> kept;
  for (const ReportCard& card : model.cards) {
    if (filter.keeps(card)) kept.push_back(&card.review);
  }
  return review_counts_text(kept);
}

std::string login_name() {
  char name[256];
  // This can fail where the process has no login terminal, for instance under a service manager;
  // the password entry of the effective user is asked next.
  if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0') return name;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when the system names no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no such user and then leaves found null, so both are
  // checked. pw_name points into buffer; the return copies it into a string before the buffer
  // goes.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "unknown";
}

}  // namespace reelvane
