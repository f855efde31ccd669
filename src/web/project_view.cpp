/*
 * Turns stored snapshot and report rows into the JSON view models of a project's page, the
 * sequence comparison form, the links around one save and the index while it has no report to
 * show. Lists of saves run newest first, so the save before index i sits at i + 1. save_neighbours
 * reads the id, timestamp, diff_id and compare_url that project_view puts or keeps in its "saves".
 * No state is held between calls.
 */
#include "web/project_view.h"

#include <filesystem>
#include <map>
#include <set>

#include "web/filters.h"
#include "web/views.h"

namespace reelvane {
namespace {

// A missing, null or non-string member reads as "", so callers need only test for empty.
std::string text_member(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing member, a float or a number kept as text reads as 0.
int64_t int_member(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// "00:30" for a time of `today`, else "2024-01-01 00:30"; the text itself when it is no
// timestamp.
std::string clock_text(const std::string& timestamp, const std::string& today) {
  // The length check keeps substr and compare in range: in "2024-01-01T00:30:00" the T is at 10
  // and the five characters from 11 are "00:30". The text is cut, not converted, so `today` must
  // be a ten-character date in the timestamps' own time zone.
  if (timestamp.size() < 16 || timestamp[10] != 'T') return timestamp;
  const std::string hours_minutes = timestamp.substr(11, 5);
  if (timestamp.compare(0, 10, today) == 0) return hours_minutes;
  return timestamp.substr(0, 10) + " " + hours_minutes;
}

}  // namespace

std::string count_text(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + plural_word(n, one, many);
}

// Zero takes the plural: "0 saves", "1 save". The result is one of the caller's own pointers.
const char* plural_word(int64_t n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

// Works on the text alone, without touching the disk or resolving links: "/a/./b/../c/" becomes
// "/a/c".
std::string shown_path(const std::string& path) {
  if (path.empty()) return path;
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  // A folder's trailing separator is kept by lexically_normal ("/a/b/"); the root stays "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string project_url(const std::string& file_path) {
  return "/project?file_path=" + percent_encode_path(file_path);
}

// `complete` tells that `snapshots` reaches back to the project's first save; without it the
// oldest row can't be called the first, and its changes text stays empty.
Json project_view(const std::string& file_path, const std::vector<Row>& snapshots,
                  const std::vector<Row>& diffs, bool complete) {
  std::map<std::string, const Row*> report_of;  // new snapshot id -> its report row
  // emplace keeps the first report when two name the same new snapshot. The pointers lead into
  // `diffs`, which outlives the map.
  for (const Row& diff : diffs) report_of.emplace(text_member(diff, "new_snapshot_id"), &diff);

  std::string project_name;
  Json saves = Json::array();
  for (size_t i = 0; i < snapshots.size(); ++i) {
    Json save = snapshots[i];
    // The newest save that has a name gives the project's, so a renamed project shows its latest
    // one.
    if (project_name.empty()) project_name = text_member(save, "project_name");
    const std::string id = text_member(save, "id");
    const std::string previous_id =
        i + 1 < snapshots.size() ? text_member(snapshots[i + 1], "id") : std::string();
    const auto report = report_of.find(id);
    std::string changes;
    std::string diff_id;
    if (report != report_of.end()) {
      diff_id = text_member(*report->second, "id");
      const int64_t n = int_member(*report->second, "change_count");
      // A report whose count is 0 or missing still stands for a change, so it gets words instead
      // of "0 changes".
      changes = n > 0 ? count_text(n, "change", "changes") : "Sequences added or removed";
    } else if (previous_id.empty() && complete) {
      changes = "First save";
    } else {
      // The pipeline stores a save whose timelines did not change without a report.
      changes = previous_id.empty() ? "" : "No changes";
    }
    save["changes_text"] = changes;
    save["saved_by"] = saved_by_text(save);
    // Follows the report's id, not its count, so a report counting 0 changes is still linked.
    save["has_changes"] = !diff_id.empty();
    save["diff_id"] = diff_id;
    save["previous_id"] = previous_id;
    // The older save comes first in the path.
    save["compare_url"] =
        previous_id.empty() ? std::string() : "/diff-snapshots/" + previous_id + "/" + id;
    saves.push_back(std::move(save));
  }

  Json page = Json::object();
  page["project"] = Json{{"project_name", project_name},
                         {"file_path", file_path},
                         {"shown_path", shown_path(file_path)},
                         {"file_name", file_name_of(file_path)},
                         {"save_count_text", count_text(std::ssize(snapshots), "save", "saves")}};
  page["saves"] = std::move(saves);
  return page;
}

// Null when there are fewer than two sequences in all. With three in the newest save, (0, 2) is
// preselected as new and (0, 1) as old; with one there and more in the next save, (0, 0) against
// (1, 0).
Json sequence_compare_view(const std::vector<ComparableSave>& saves) {
  std::vector<std::pair<size_t, size_t>> all;  // (save, sequence)
  for (size_t i = 0; i < saves.size(); ++i) {
    for (size_t j = 0; j < saves[i].sequences.size(); ++j) all.emplace_back(i, j);
  }
  // Also guards what follows: saves.front(), all[0] and all[1] exist only past this point.
  if (all.size() < 2) return nullptr;
  // The newest save's last two sequences when it has two, else its one against the next save's.
  const size_t first_count = saves.front().sequences.size();
  const std::pair<size_t, size_t> chosen_new =
      first_count >= 2 ? std::pair<size_t, size_t>{0, first_count - 1} : all[0];
  const std::pair<size_t, size_t> chosen_old =
      first_count >= 2 ? std::pair<size_t, size_t>{0, first_count - 2} : all[1];
  Json groups = Json::array();
  for (size_t i = 0; i < saves.size(); ++i) {
    // Skipped saves still use up their index, so `here` stays comparable with the chosen pairs.
    if (saves[i].sequences.empty()) continue;
    Json sequences = Json::array();
    for (size_t j = 0; j < saves[i].sequences.size(); ++j) {
      const Row& row = saves[i].sequences[j];
      const std::pair<size_t, size_t> here{i, j};
      sequences.push_back(
          Json{{"ref", saves[i].snapshot_id + "@" + text_member(row, "sequence_id")},
               {"name", text_member(row, "name")},
               {"old_selected", here == chosen_old},
               {"new_selected", here == chosen_new}});
    }
    groups.push_back(Json{{"label", saves[i].label}, {"sequences", std::move(sequences)}});
  }
  return Json{{"groups", std::move(groups)}};
}

// An unknown id, or an end of the list, leaves the side null.
Json save_neighbours(const Json& saves, const std::string& snapshot_id) {
  auto link = [](const Json& save) {
    const std::string diff_id = text_member(save, "diff_id");
    const std::string compare = text_member(save, "compare_url");
    // The neighbour's own report is preferred, then its comparison with the save before it; the
    // oldest save has neither and falls back to its snapshot page.
    const std::string url = !diff_id.empty()   ? "/diff/" + diff_id
                            : !compare.empty() ? compare
                                               : "/snapshot/" + text_member(save, "id");
    return Json{{"timestamp", text_member(save, "timestamp")}, {"url", url}};
  };
  Json around{{"previous", nullptr}, {"next", nullptr}};
  for (size_t i = 0; i < saves.size(); ++i) {
    if (text_member(saves[i], "id") != snapshot_id) continue;
    if (i + 1 < saves.size()) around["previous"] = link(saves[i + 1]);
    if (i > 0) around["next"] = link(saves[i - 1]);
    break;
  }
  return around;
}

// Meant for when no report exists: the texts say that nothing changed without checking it here.
// `watched_paths` counts only while there are no snapshots.
Json empty_index_view(const std::vector<Row>& snapshots, size_t watched_paths,
                      const std::string& today) {
  if (snapshots.empty()) {
    if (watched_paths == 0) {
      return Json{{"empty_title", "No watched projects yet — add one in Settings"},
                  {"empty_text",
                   "Every save of a watched project is snapshotted and compared with the one "
                   "before; reports of what changed show up here by themselves."}};
    }
    return Json{{"empty_title",
                 "Watching " + count_text(static_cast<int64_t>(watched_paths), "path", "paths") +
                     " — no project read yet"},
                {"empty_text",
                 "Each project file is read when it is added and at every save; if nothing "
                 "shows up, Settings tells what went wrong."}};
  }
  std::set<std::string> files;
  for (const Row& row : snapshots) files.insert(text_member(row, "file_path"));
  // The last row is the oldest save.
  const std::string first = clock_text(text_member(snapshots.back(), "timestamp"), today);
  const int64_t projects = std::ssize(files);
  std::string title = "Watching " + count_text(projects, "project", "projects") + " — ";
  // Each file has at least one row, so equal counts mean exactly one save per project; three rows
  // of two files take the other branch.
  if (snapshots.size() == files.size()) {
    title += std::string(projects == 1 ? "first save" : "first saves") + " stored at " + first +
             "; changes appear at the next save";
  } else {
    title += count_text(std::ssize(snapshots), "save", "saves") + " stored since " + first +
             ", none changed a timeline; changes appear at the next save that does";
  }
  Json view{{"empty_title", title},
            {"empty_text",
             "Each save is compared with the one before; a report of what changed shows up "
             "here by itself."}};
  if (projects == 1) {
    const std::string& file = *files.begin();
    view["empty_project"] = Json{{"url", project_url(file)}, {"file_name", file_name_of(file)}};
  }
  return view;
}

}  // namespace reelvane
