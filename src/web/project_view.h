// View models of finding one's way through a project's history: the project page (every stored
// save of one project file, newest first, with what each save changed), the neighbours of a
// save for a report page's previous/next links, and the report list's state when it has no
// report yet. Built by the page routes from database rows. Thread-safe (no state).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/store/history_store.h"

namespace reelvane {

// "1 change", "3 changes": `one` for exactly one, `many` otherwise; plural_word is the word alone.
std::string count_text(int64_t n, const char* one, const char* many);
const char* plural_word(int64_t n, const char* one, const char* many);

// A path as a person reads it: "." and ".." components folded ("/a/./b" is "/a/b").
std::string shown_path(const std::string& path);

// The address of the project page of a project file.
std::string project_url(const std::string& file_path);

// The project page's variables: "project" (project_name, file_path, shown_path, file_name,
// save_count_text) and "saves", newest first, each save's snapshot row with: "changes_text"
// ("3 changes", "No changes" for a save that left the timelines as they were, "First save"
// for the oldest one kept), "diff_id" of its report ("" when none), "previous_id" and
// "compare_url" (with the save before it, "" for the oldest). `snapshots` are that file's
// snapshot rows newest first; `diffs` report rows of its project in any order. `complete` says
// that `snapshots` reaches back to the file's first save.
Json project_view(const std::string& file_path, const std::vector<Row>& snapshots,
                  const std::vector<Row>& diffs, bool complete);

// A save whose sequences the project page offers to compare: "Cut.prproj · 2027-01-02 11:40"
// and its sequence summary rows (Database::list_snapshot_sequences).
struct ComparableSave {
  std::string snapshot_id;
  std::string label;
  std::vector<Row> sequences;
};

// The project page's "Compare two sequences" section, or null when `saves` hold fewer than two
// sequences: "groups" (label, sequences: ref "<snapshot>@<sequence>", name, old_selected,
// new_selected). Chosen first: the first save's last sequence against the one before it (a
// duplicate is added after its original), else its only sequence against the next save's.
Json sequence_compare_view(const std::vector<ComparableSave>& saves);

// The saves around snapshot `snapshot_id` among `saves` (a project page's "saves"): "previous"
// and "next", each null or {"timestamp", "url"}, the url opening that save's report (or, for a
// save without one, its comparison with the save before it, or its snapshot page).
Json save_neighbours(const Json& saves, const std::string& snapshot_id);

// What the report list says while it has no report: "empty_title" and "empty_text". With no
// snapshot stored it points to Settings, or to the first save when paths are watched; with
// snapshots it names the projects watched and when the first save was stored, and with one
// project "empty_project" (its page's "url" and "file_name").
// `snapshots` are snapshot rows newest first; `today` the local date ("2024-01-02").
Json empty_index_view(const std::vector<Row>& snapshots, size_t watched_paths,
                      const std::string& today);

}  // namespace reelvane
