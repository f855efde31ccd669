// The view models of a project's history: the saves of one project file with what each
// changed, the neighbours of a save, and what the report list says before its first report.
#include "web/project_view.h"

#include <gtest/gtest.h>

namespace reelvane {
namespace {

// The project, file and counts are fixed, so saves differ in id and time alone; the 4 clips come
// back as clip_count in the checks of project_view.
Row snapshot_row(const std::string& id, const std::string& when) {
  return Row{{"id", id},          {"project_name", "Cut"}, {"file_path", "/p/Cut.prproj"},
             {"timestamp", when}, {"sequence_count", 1},   {"clip_count", 4}};
}

// A report is tied to a save through new_snapshot_id, with old_snapshot_id naming the save it was
// compared with.
Row diff_row(const std::string& id, const std::string& old_id, const std::string& new_id,
             int64_t changes) {
  return Row{{"id", id},
             {"old_snapshot_id", old_id},
             {"new_snapshot_id", new_id},
             {"change_count", changes}};
}

TEST(ProjectViewTest, CountsAndPathsReadAsWords) {
  EXPECT_EQ(count_text(0, "change", "changes"), "0 changes");
  EXPECT_EQ(count_text(1, "change", "changes"), "1 change");
  EXPECT_EQ(count_text(2, "change", "changes"), "2 changes");
  // The path is tidied as text: the "." goes and "cuts/.." cancels out. A trailing slash goes too,
  // except for the root, which would be left empty.
  EXPECT_EQ(shown_path("/home/ed/./cuts/../Cut.prproj"), "/home/ed/Cut.prproj");
  EXPECT_EQ(shown_path("/home/ed/cuts/"), "/home/ed/cuts");
  EXPECT_EQ(shown_path("/"), "/");
  // Slashes stay readable in the query, but a bare & would end the file_path parameter, so it
  // becomes %26 and a space %20.
  EXPECT_EQ(project_url("/p/My Cut & Co.prproj"),
            "/project?file_path=/p/My%20Cut%20%26%20Co.prproj");
}

// Newest first: a save with a report links it, a save stored without one changed nothing, the
// oldest is the first save only when the list reaches back that far.
TEST(ProjectViewTest, EverySaveSaysWhatItChanged) {
  const std::vector<Row> saves = {
      snapshot_row("s4", "2024-01-01T10:40:00"), snapshot_row("s3", "2024-01-01T10:30:00"),
      snapshot_row("s2", "2024-01-01T10:20:00"), snapshot_row("s1", "2024-01-01T10:10:00")};
  // The third report joins two saves that are not in the list, so it must not show up on the page.
  const std::vector<Row> diffs = {diff_row("d4", "s3", "s4", 1), diff_row("d2", "s1", "s2", 7),
                                  diff_row("other", "x1", "x2", 3)};
  // The path goes in with a "./" to show that file_path is handed back as given, while shown_path
  // and file_name are the tidied forms.
  const Json page = project_view("/p/./Cut.prproj", saves, diffs, true);
  EXPECT_EQ(page["project"], (Json{{"project_name", "Cut"},
                                   {"file_path", "/p/./Cut.prproj"},
                                   {"shown_path", "/p/Cut.prproj"},
                                   {"file_name", "Cut.prproj"},
                                   {"save_count_text", "4 saves"}}));
  // The comparison link pairs a save with the next older one in the list, whether or not a report
  // exists: s3 has none, yet links s2 to s3. The oldest save, s1, has nothing to be compared with,
  // so its link is empty.
  struct Expected {
    const char* id;
    const char* changes;
    const char* diff_id;
    const char* compare_url;
  } const kRows[] = {{"s4", "1 change", "d4", "/diff-snapshots/s3/s4"},
                     {"s3", "No changes", "", "/diff-snapshots/s2/s3"},
                     {"s2", "7 changes", "d2", "/diff-snapshots/s1/s2"},
                     {"s1", "First save", "", ""}};
  // Stops the test on a wrong size, because indexing a const Json array past its end is undefined.
  ASSERT_EQ(page["saves"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kRows[i].id);
    const Json& save = page["saves"][i];
    EXPECT_EQ(save["id"], kRows[i].id);
    EXPECT_EQ(save["changes_text"], kRows[i].changes);
    EXPECT_EQ(save["diff_id"], kRows[i].diff_id);
    EXPECT_EQ(save["compare_url"], kRows[i].compare_url);
    EXPECT_EQ(save["clip_count"], 4);
  }

  // A list cut short does not know whether its oldest save was the first.
  const Json cut = project_view("/p/Cut.prproj", saves, diffs, false);
  // The same rows as above give an empty text here instead of "First save"; the last argument
  // alone makes the difference.
  EXPECT_EQ(cut["saves"][3]["changes_text"], "");
}

TEST(ProjectViewTest, NeighboursOpenTheReportOrComparisonOfEachSave) {
  const std::vector<Row> saves = {snapshot_row("s3", "2024-01-01T10:30:00"),
                                  snapshot_row("s2", "2024-01-01T10:20:00"),
                                  snapshot_row("s1", "2024-01-01T10:10:00")};
  // The neighbours are looked up in the list project_view built, not in the raw rows, so both
  // functions have to agree on its keys.
  const Json page = project_view("/p/Cut.prproj", saves, {diff_row("d2", "s1", "s2", 2)}, true);
  const Json& list = page["saves"];
  // Previous is the older save and next the newer. s1 has neither a report nor an older save, so
  // it opens its own page; s3 has no report, so it opens the comparison with s2.
  EXPECT_EQ(
      save_neighbours(list, "s2"),
      (Json{{"previous", {{"timestamp", "2024-01-01T10:10:00"}, {"url", "/snapshot/s1"}}},
            {"next", {{"timestamp", "2024-01-01T10:30:00"}, {"url", "/diff-snapshots/s2/s3"}}}}));
  EXPECT_EQ(save_neighbours(list, "s3")["previous"]["url"], "/diff/d2");
  EXPECT_EQ(save_neighbours(list, "s3")["next"], nullptr);
  // An id that is not in the list gives null on both sides rather than an error.
  EXPECT_EQ(save_neighbours(list, "gone"), (Json{{"previous", nullptr}, {"next", nullptr}}));
}

TEST(ProjectViewTest, EmptyReportListSaysWhatIsHappening) {
  // The day is passed in rather than read from the clock, so the expected texts hold whenever the
  // tests run.
  const std::string today = "2024-01-02";
  auto at = [](const char* id, const char* file, const char* when) {
    Row row = snapshot_row(id, when);
    row["file_path"] = file;
    return row;
  };
  // A save from today shows its time alone, cut to minutes (00:30:12.000001 gives 00:30), and an
  // older one its date too. With several saves the oldest sets the time: 23:59 yesterday, not
  // 09:00 today. Projects are counted by distinct file, so one watched path can give two projects.
  struct Case {
    const char* name;
    std::vector<Row> snapshots;
    size_t watched;
    const char* title;
  } const kCases[] = {
      {"nothing watched", {}, 0, "No watched projects yet — add one in Settings"},
      {"watched, nothing read", {}, 1, "Watching 1 path — no project read yet"},
      {"first save today",
       {at("s1", "/p/A.prproj", "2024-01-02T00:30:12.000001")},
       1,
       "Watching 1 project — first save stored at 00:30; changes appear at the next save"},
      {"first saves of two projects, one yesterday",
       {at("s2", "/p/B.prproj", "2024-01-02T09:00:00"),
        at("s1", "/p/A.prproj", "2024-01-01T23:59:00")},
       1,
       "Watching 2 projects — first saves stored at 2024-01-01 23:59; changes appear at the "
       "next save"},
      {"saves that changed nothing",
       {at("s3", "/p/A.prproj", "2024-01-02T10:20:00"),
        at("s2", "/p/A.prproj", "2024-01-02T10:10:00"),
        at("s1", "/p/A.prproj", "2024-01-02T10:00:00")},
       1,
       "Watching 1 project — 3 saves stored since 10:00, none changed a timeline; changes "
       "appear at the next save that does"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Json view = empty_index_view(c.snapshots, c.watched, today);
    EXPECT_EQ(view["empty_title"], c.title);
    EXPECT_FALSE(view["empty_text"].get<std::string>().empty());
    // One project's saves are one click away.
    const bool one_project = std::string_view(c.title).starts_with("Watching 1 project");
    // The title prefix leaves out "Watching 1 path", where no project has been read and there is
    // nothing to link.
    EXPECT_EQ(view.contains("empty_project"), one_project);
    if (one_project) {
      EXPECT_EQ(view["empty_project"],
                (Json{{"url", "/project?file_path=/p/A.prproj"}, {"file_name", "A.prproj"}}));
    }
  }
}

// The section offers every sequence of the saves given, and picks a duplicate against the
// sequence before it in the newest save, else the newest save's one against the next save's.
TEST(ProjectViewTest, SequenceComparisonStartsWithTheNewestDuplicate) {
  const auto sequences = [](std::vector<std::pair<const char*, const char*>> list) {
    std::vector<Row> rows;
    for (const auto& [id, name] : list) rows.push_back(Row{{"sequence_id", id}, {"name", name}});
    return rows;
  };
  // Joins the refs of all the sequences that carry the flag, so two selected ones would give a
  // longer string and none an empty one; a match proves exactly one is picked.
  const auto picked = [](const Json& view, const char* key) {
    std::string out;
    for (const Json& group : view["groups"]) {
      for (const Json& seq : group["sequences"]) {
        if (seq[key].get<bool>()) out += seq["ref"].get<std::string>();
      }
    }
    return out;
  };
  // A ref is the save's id, "@" and the sequence's id. The newest save holds two sequences, so b
  // is compared with a just before it, and the older file's own a is passed over.
  const std::vector<ComparableSave> duplicated = {
      {"s2", "Cut.prproj · 11:00", sequences({{"a", "Reel 2 v12"}, {"b", "Reel 2 v13"}})},
      {"w1", "Cut_wk1.prproj · 09:00", sequences({{"a", "Reel 2 v12"}})}};
  const Json view = sequence_compare_view(duplicated);
  ASSERT_EQ(view["groups"].size(), 2u);
  EXPECT_EQ(view["groups"][1]["label"], "Cut_wk1.prproj · 09:00");
  EXPECT_EQ(view["groups"][0]["sequences"][1]["name"], "Reel 2 v13");
  EXPECT_EQ(picked(view, "old_selected"), "s2@a");
  EXPECT_EQ(picked(view, "new_selected"), "s2@b");

  // With one sequence in the newest save, the old side comes from the next save that has any: s1
  // is empty, so w1 is picked.
  const std::vector<ComparableSave> one_each = {{"s2", "Cut", sequences({{"a", "Main"}})},
                                                {"s1", "Cut", {}},
                                                {"w1", "Wk1", sequences({{"a", "Main"}})}};
  EXPECT_EQ(picked(sequence_compare_view(one_each), "old_selected"), "w1@a");
  EXPECT_EQ(picked(sequence_compare_view(one_each), "new_selected"), "s2@a");
  // One sequence in all leaves nothing to compare, so there is no section.
  EXPECT_EQ(sequence_compare_view({{"s2", "Cut", sequences({{"a", "Main"}})}}), nullptr);
}

}  // namespace
}  // namespace reelvane
