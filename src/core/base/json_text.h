// The JSON text styles that reach the disk:
//  - snapshot style: two-space indent, ": ", "[]"/"{}" for empty containers, pure ASCII with
//    lower-case \uXXXX escapes (surrogate pairs above U+FFFF), no final newline;
//  - settings style: the same layout, but non-ASCII written as itself in UTF-8, and a final
//    newline;
//  - one-line array of texts: ["A", "B"], escaped as the snapshot style.
// Decimals use float_text (number_text.h). Pure functions; thread-safe.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace reelvane {

std::string to_snapshot_text(const nlohmann::ordered_json& value);
// Throws ValueError for a string that is not valid UTF-8: it has no form in this style.
std::string to_settings_text(const nlohmann::ordered_json& value);
std::string to_array_line_text(const std::vector<std::string>& items);

// The problem a JSON parse failure states, without nlohmann's "[json.exception.<kind>.<id>] "
// prefix, for messages that name the file themselves.
std::string json_parse_problem(const std::exception& e);

}  // namespace reelvane
