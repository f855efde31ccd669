/*
 * Reads the headline counts from a report row's JSON text: text that is missing, malformed or not
 * an object gives nullopt, while a missing or odd member inside an object only leaves its default.
 */
#include "core/store/history_store.h"

#include <nlohmann/json.hpp>

namespace reelvane {

std::optional<ReportCounts> stored_counts(const Row& report_row) {
  const auto text = report_row.find("counts_json");
  if (text == report_row.end() || !text->is_string()) return std::nullopt;
  // With exceptions off, malformed text parses to a discarded value, which the is_object test
  // turns into nullopt.
  const Json counts = Json::parse(text->get_ref<const std::string&>(), nullptr, false);
  if (!counts.is_object()) return std::nullopt;
  auto number = [&counts](const char* key) {
    const auto it = counts.find(key);
    return it != counts.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
  };
  ReportCounts out{.high = number("high"),
                   .medium = number("medium"),
                   .low = number("low"),
                   .ripples = number("ripples"),
                   .ripple_shots = number("ripple_shots"),
                   .sound = number("sound")};
  if (const auto names = counts.find("sequences"); names != counts.end() && names->is_array()) {
    for (const Json& name : *names) {
      if (name.is_string()) out.sequences.push_back(name.get<std::string>());
    }
  }
  return out;
}

}  // namespace reelvane
