/*
 * Copies one history into another through the store interface and then reads the target back to
 * prove that it holds the source's items. Snapshots go first, then reports, then the reviews of
 * those reports' projects, then turnovers. Items the target already has are skipped, so a run that
 * stopped midway can be repeated. A separate parser turns the text naming a history into the
 * settings and data directory needed to open it.
 */
#include "core/store/history_copy.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Given to the list calls as their row limit to mean everything: 2147483647, which still fits a
// 32-bit count.
constexpr int64_t kAll = std::numeric_limits<int32_t>::max();

// A missing key, a null and a value of another type all give an empty string, so such fields
// compare equal in the check.
std::string text_of(const Row& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Every row of a list, oldest (stored first) first.
std::vector<Row> oldest_first(std::vector<Row> rows) {
  // Right only for lists that arrive newest first, as the callers' lists must.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// A turnover is the same one when it pins the same save under the same name at the same time.
auto turnover_key(const Turnover& t) { return std::tie(t.snapshot_id, t.name, t.when); }

// Gathers the reviews project by project, in name order, turning each project's list round so that
// its last entry comes first. Both stores are read through here, before the copy and again for the
// check.
std::vector<ChangeReview> reviews_of(HistoryStore& store, const std::set<std::string>& projects) {
  std::vector<ChangeReview> reviews;
  for (const std::string& project : projects) {
    std::vector<ChangeReview> of = store.list_reviews(project);
    reviews.insert(reviews.end(), std::make_move_iterator(of.rbegin()),
                   std::make_move_iterator(of.rend()));
  }
  return reviews;
}

[[noreturn]] void differs(const std::string& what) {
  throw HistoryCopyError("The copy is not whole: " + what);
}

}  // namespace

std::string counts_text(const CopyCounts& c) {
  return plural(c.snapshots, "snapshot", "snapshots") + ", " +
         plural(c.reports, "report", "reports") + ", " + plural(c.changes, "change", "changes") +
         ", " + plural(c.turnovers, "turnover", "turnovers") + ", " +
         plural(c.reviews, "review", "reviews");
}

// `source` counts what was found and `copied` what this run stored, so a repeated run can report a
// full source and nothing copied. A failure throws and undoes nothing here: what was already
// stored stays, and the next run passes over it.
CopyOutcome copy_history(HistoryStore& from, HistoryStore& to,
                         const std::function<void(const std::string&)>& progress) {
  const auto tell = [&](const std::string& line) {
    if (progress) progress(line);
  };
  CopyOutcome out;

  // Snapshots, oldest first: a delta's base is an earlier stored snapshot, so it is there first.
  const std::vector<Row> snapshots = oldest_first(from.list_snapshots(std::nullopt, kAll));
  for (const Row& row : snapshots) {
    const std::string id = text_of(row, "id");
    ++out.source.snapshots;
    // Only the id is looked up here; whether the stored bytes agree is left to the check at the
    // end.
    if (to.get_snapshot(id)) continue;
    const std::optional<SnapshotContents> contents = from.get_snapshot_contents(id);
    if (!contents) differs("snapshot " + id + " has no stored contents in the source");
    // Who saved it goes with it, not the bay that copies it.
    const SavedBy saved_by{.user = text_of(row, "saved_by_user"),
                           .host = text_of(row, "saved_by_host")};
    if (to.put_snapshot(from.load_snapshot(id), *contents, saved_by)) ++out.copied.snapshots;
    // The second test is needed because 0 is also a multiple of 100 and would announce an empty
    // copy.
    if (out.copied.snapshots % 100 == 0 && out.copied.snapshots > 0) {
      tell("  " + plural(out.copied.snapshots, "snapshot", "snapshots") + " copied");
    }
  }

  // Reports with their changes under the same ids, so that reviews still name them.
  std::set<std::string> projects;
  const std::vector<Row> reports = oldest_first(from.list_diffs(std::nullopt, kAll));
  for (const Row& row : reports) {
    const std::string id = text_of(row, "id");
    std::optional<StoredReport> report = from.get_report(id);
    if (!report) continue;
    // Noted before the test for an existing report, so that reviews are still compared for
    // projects whose reports an earlier run had copied.
    projects.insert(report->project_name);
    ++out.source.reports;
    out.source.changes += std::ssize(report->changes);
    if (to.get_report(id)) continue;
    const int64_t changes = std::ssize(report->changes);
    to.put_report(*report, from.list_change_ids(id));
    ++out.copied.reports;
    out.copied.changes += changes;
  }

  // Reviews replace their change's review: a second run stores the same ones again, which
  // changes nothing, but only those missing or different count as copied.
  const std::vector<ChangeReview> reviews = reviews_of(from, projects);
  std::vector<ChangeReview> there = reviews_of(to, projects);
  // The save time is blanked on both sides, so two reviews that differ in nothing else count as
  // the same.
  for (ChangeReview& r : there) r.save_time.clear();
  for (ChangeReview review : reviews) {
    ++out.source.reviews;
    review.save_time.clear();
    if (std::find(there.begin(), there.end(), review) != there.end()) continue;
    to.save_review(review);
    ++out.copied.reviews;
  }

  // Turnovers get new ids in the target; one pinning the same save, name and time is there.
  std::vector<Turnover> turnovers = from.list_turnovers("");
  // Stored oldest first, so that the new ids follow the order of the source.
  std::reverse(turnovers.begin(), turnovers.end());
  // Read once, before anything is added: two source turnovers with the same key are both copied in
  // a first run, and both count as present in a second.
  const std::vector<Turnover> target_turnovers = to.list_turnovers("");
  for (const Turnover& turnover : turnovers) {
    ++out.source.turnovers;
    const bool present =
        std::any_of(target_turnovers.begin(), target_turnovers.end(),
                    [&](const Turnover& t) { return turnover_key(t) == turnover_key(turnover); });
    if (present) continue;
    to.save_turnover(turnover);
    ++out.copied.turnovers;
  }

  // The check: every item of the source, as the target now holds it.
  tell("Checking the copy");
  for (const Row& row : snapshots) {
    const std::string id = text_of(row, "id");
    // A snapshot that was already in the target was not rewritten above, so this is where
    // different bytes, or below a different saver, come to light.
    if (to.get_snapshot_contents(id) != from.get_snapshot_contents(id)) {
      differs("snapshot " + id + " is not stored with the same bytes");
    }
    const std::optional<Row> theirs = to.get_snapshot(id);
    if (!theirs || text_of(*theirs, "saved_by_user") != text_of(row, "saved_by_user") ||
        text_of(*theirs, "saved_by_host") != text_of(row, "saved_by_host")) {
      differs("snapshot " + id + " is not stored as saved by the same user on the same host");
    }
  }
  for (const Row& row : reports) {
    const std::string id = text_of(row, "id");
    const std::optional<StoredReport> theirs = to.get_report(id);
    // Compares the changes alone; other fields of the report do not take part.
    if (!theirs || theirs->changes != from.get_report(id)->changes) {
      differs("report " + id + " is not stored with the same changes");
    }
  }
  // Fetched again, because the list taken before the copy lacks the reviews just saved.
  std::vector<ChangeReview> copied_reviews = reviews_of(to, projects);
  for (ChangeReview& r : copied_reviews) r.save_time.clear();
  for (ChangeReview review : reviews) {
    review.save_time.clear();
    if (std::find(copied_reviews.begin(), copied_reviews.end(), review) == copied_reviews.end()) {
      differs("the review of change " + review.change_id + " is missing");
    }
  }
  const std::vector<Turnover> copied_turnovers = to.list_turnovers("");
  for (const Turnover& turnover : turnovers) {
    // Presence is judged by the same three fields as during the copy, so a differing vendor, note
    // or shot list does not count as missing.
    if (std::none_of(copied_turnovers.begin(), copied_turnovers.end(), [&](const Turnover& t) {
          return turnover_key(t) == turnover_key(turnover);
        })) {
      differs("turnover " + turnover.name + " is missing");
    }
  }
  return out;
}

// Cuts the text from the outside in. After the scheme, u@h:5433/d?sslmode=require first loses its
// parameters at the question mark, then gives database d after the slash, user u before the at
// sign, and host h with port 5433 around the colon. Parts left out keep their defaults, except the
// database, which becomes empty.
HistoryLocation parse_history_location(const std::string& text) {
  HistoryLocation location;
  if (text.starts_with("sqlite:")) {
    location.data_dir = text.substr(7);
    if (location.data_dir.empty())
      throw ConfigError("sqlite: needs the data directory: sqlite:DIR");
    location.settings.backend = "sqlite";
    return location;
  }
  std::string rest;
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    // A scheme with nothing behind it leaves `rest` empty and is refused like an unknown one.
    if (text.starts_with(scheme)) rest = text.substr(std::string_view(scheme).size());
  }
  if (rest.empty()) {
    throw ConfigError("Not a history: give sqlite:DIR or postgresql://user@host:port/database");
  }
  HistorySettings& s = location.settings;
  s.backend = "postgresql";
  const size_t query = rest.find('?');
  std::string params = query == std::string::npos ? "" : rest.substr(query + 1);
  rest = rest.substr(0, query);
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // The test for npos is needed: npos + 1 wraps to 0, and the whole authority would be taken as
  // the database name.
  s.database = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    s.user = authority.substr(0, at);
    // The message rebuilds the URL from the part of the user before the colon, which keeps the
    // password out of it.
    if (s.user.find(':') != std::string::npos) {
      throw ConfigError(
          "A password does not go in the URL, where others can see it: put it in ~/.pgpass "
          "(or PGPASSWORD) and give postgresql://" +
          s.user.substr(0, s.user.find(':')) + "@" + authority.substr(at + 1) + "/" + s.database);
    }
    authority = authority.substr(at + 1);
  }
  const size_t colon = authority.rfind(':');
  s.host = authority.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    int64_t n = 0;
    for (char c : port) {
      // The limit is tested after each digit, so a long run of digits stops early and cannot
      // overflow. For 65536, the step from 6553 gives 65536, which sets n to -1. A port of 0
      // passes the loop but fails the test below it.
      if (c < '0' || c > '9' || (n = n * 10 + (c - '0')) > 65535) n = -1;
      if (n < 0) break;
    }
    if (port.empty() || n <= 0) throw ConfigError("Not a port: " + port);
    s.port = n;
  }
  while (!params.empty()) {
    const size_t amp = params.find('&');
    const std::string param = params.substr(0, amp);
    // Without the npos case the wrapped index would return the same text again and the loop would
    // never end.
    params = amp == std::string::npos ? "" : params.substr(amp + 1);
    if (param.starts_with("sslmode=")) {
      // The value is taken as written, and a repeated sslmode replaces the earlier one. Empty
      // pieces, as between two ampersands, are ignored.
      s.sslmode = param.substr(8);
    } else if (!param.empty()) {
      throw ConfigError("Only sslmode may follow the URL's ?, not " +
                        param.substr(0, param.find('=')));
    }
  }
  return location;
}

}  // namespace reelvane
