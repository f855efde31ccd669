/*
 * Builds the page objects for the report list and the snapshot list. Both views first move their
 * rows into the page, then add display texts to them in place through a reference. A stored member
 * that is absent or not a string is read as empty text.
 */
#include "web/views.h"

#include <string>
#include <utility>

#include "web/filters.h"
#include "web/project_view.h"

namespace reelvane {
namespace {

// The type is tested before get, which would throw on a null or a number.
std::string text_member(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json list_view(std::vector<Row> rows) {
  Json list = Json::array();
  for (auto& row : rows) list.push_back(std::move(row));
  return list;
}

}  // namespace

Json index_view(std::vector<Row> diffs) {
  Json page = Json::object();
  Json& rows = page["diffs"] = list_view(std::move(diffs));
  for (Json& row : rows) {
    row["sequences_added_text"] = json_names(text_member(row, "sequences_added"));
    row["sequences_removed_text"] = json_names(text_member(row, "sequences_removed"));
    // The report page's headline as chips, and the sequences it touched; reports stored before
    // the counts were kept show their change count alone.
    const auto counts = stored_counts(row);
    Json chips = Json::array();
    if (counts) {
      const std::pair<const char*, int64_t> kinds[] = {{"high", counts->high},
                                                       {"medium", counts->medium},
                                                       {"low", counts->low},
                                                       {"sound", counts->sound}};
      for (const auto& [key, n] : kinds) {
        // A zero count makes no chip: high 3, medium 0, low 1 gives "3 high" and "1 low".
        if (n > 0) chips.push_back(Json{{"key", key}, {"text", std::to_string(n) + " " + key}});
      }
      if (counts->ripples > 0) {
        // Only the ripple fields are filled in, as the other kinds have chips of their own.
        chips.push_back(
            Json{{"key", "ripple"},
                 {"text", counts_headline(ReportCounts{.ripples = counts->ripples,
                                                       .ripple_shots = counts->ripple_shots})}});
      }
      std::string touched;
      for (const std::string& name : counts->sequences)
        touched += (touched.empty() ? "" : ", ") + name;
      row["sequences_touched_text"] = touched;
    }
    row["has_counts"] = counts.has_value();
    // A row without counts has no chips either, but there the changes are unknown, not none.
    row["no_changes"] = counts.has_value() && chips.empty();
    // Moved only now, because no_changes above still had to test the chips.
    row["count_chips"] = std::move(chips);
  }
  return page;
}

Json snapshots_view(std::vector<Row> snapshots) {
  Json page = Json::object();
  Json& rows = page["snapshots"] = list_view(std::move(snapshots));
  for (Json& row : rows) {
    const std::string file_path = text_member(row, "file_path");
    row["file_name"] = file_name_of(file_path);
    row["shown_path"] = shown_path(file_path);
    row["project_url"] = project_url(file_path);
  }
  return page;
}

}  // namespace reelvane
