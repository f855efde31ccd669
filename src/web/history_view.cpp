/*
 * Turns saves listed newest first into slider steps running oldest first, leaving out the newest
 * save because it is the fixed side of each comparison. Turnover names are grouped by snapshot id,
 * then one pass over the positions finds the selected one and a second builds the steps and marks.
 * The selection must be settled first, since the step at that position also supplies value_url.
 */
#include "web/history_view.h"

#include <map>

#include "core/base/number_text.h"
#include "web/filters.h"

namespace reelvane {
namespace {

// A missing key, a null or a number reads as empty text instead of throwing.
std::string text_of(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Json> history_slider_view(const Json& saves, const std::vector<Turnover>& turnovers,
                                        const std::string& selected_id) {
  if (!saves.is_array() || saves.size() < 2) return std::nullopt;
  const std::string latest_id = text_of(saves[0], "id");
  std::map<std::string, std::string> pinned;  // snapshot id -> turnover names
  // Named in the order they were pinned; `turnovers` come newest first.
  for (auto t = turnovers.rbegin(); t != turnovers.rend(); ++t) {
    std::string& names = pinned[t->snapshot_id];
    names += (names.empty() ? "" : ", ") + t->name;
  }
  // With 4 saves max is 2: positions 0, 1 and 2 read saves[3], saves[2] and saves[1]. The size
  // check above keeps max from going negative.
  const int64_t max = static_cast<int64_t>(saves.size()) - 2;
  const auto save_at = [&saves](int64_t position) -> const Json& {
    return saves[saves.size() - 1 - static_cast<size_t>(position)];
  };
  int64_t value = max;
  bool has_selection = false;
  for (int64_t position = 0; position <= max && !selected_id.empty(); ++position) {
    if (text_of(save_at(position), "id") == selected_id) {
      value = position;
      has_selection = true;
    }
  }
  Json steps = Json::array();
  Json marks = Json::array();
  std::string value_url;
  for (int64_t position = 0; position <= max; ++position) {
    const std::string id = text_of(save_at(position), "id");
    const auto turnover = pinned.find(id);
    const std::string names = turnover == pinned.end() ? "" : turnover->second;
    if (!names.empty()) {
      // A lone step has max 0, so its percent is fixed to avoid dividing by zero; position 1 of
      // max 4 lies at 25 percent.
      marks.push_back(
          Json{{"position", position},
               {"percent", max == 0 ? std::string("0") : fixed_text(100.0 * position / max, 2)},
               {"name", names}});
    }
    std::string url =
        "/diff-snapshots/" + percent_encode_path(id) + "/" + percent_encode_path(latest_id);
    // Must copy url here, before it is moved into the step below.
    if (position == value) value_url = url;
    steps.push_back(Json{{"position", position},
                         {"id", id},
                         {"timestamp", text_of(save_at(position), "timestamp")},
                         {"url", std::move(url)},
                         {"turnover", names},
                         {"selected", position == value}});
  }
  return Json{{"latest", Json{{"id", latest_id}, {"timestamp", text_of(saves[0], "timestamp")}}},
              {"steps", std::move(steps)},
              {"max", max},
              {"value", value},
              {"value_url", value_url},
              {"has_selection", has_selection},
              {"marks", std::move(marks)}};
}

}  // namespace reelvane
