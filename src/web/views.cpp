/*
 * Turns database rows into the data of the two list pages, moving the rows into a JSON array and
 * adding display texts to each in place. The stored members stay, and the routes merge the result
 * into their page variables.
 */
#include "web/views.h"

#include <string>
#include <utility>

#include "web/filters.h"

namespace reelvane {
namespace {

// A missing, null or non-text member reads as "", so one incomplete row does not make the page
// fail.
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
  // rows refers into page, so no member may be added to page while it is in use.
  Json& rows = page["diffs"] = list_view(std::move(diffs));
  for (Json& row : rows) {
    row["sequences_added_text"] = json_names(text_member(row, "sequences_added"));
    row["sequences_removed_text"] = json_names(text_member(row, "sequences_removed"));
  }
  return page;
}

Json snapshots_view(std::vector<Row> snapshots) {
  Json page = Json::object();
  Json& rows = page["snapshots"] = list_view(std::move(snapshots));
  for (Json& row : rows) row["file_name"] = file_name_of(text_member(row, "file_path"));
  return page;
}

}  // namespace reelvane
