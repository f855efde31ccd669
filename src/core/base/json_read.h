// Reading JSON text into values, fast for the texts this system writes itself. The store reads
// the detail of every change of a report back from one JSON text per row, thousands per page,
// and nlohmann's reader spent most of a page's time there. Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace reelvane {

// The value of `text` exactly as nlohmann::ordered_json::parse gives it: non-negative integers
// unsigned, negative ones signed, a repeated key's later value in the first one's place. Fails
// as that does, with the same exception. Text of printable ASCII with escapes (what dump() writes
// with ensure_ascii) takes the fast path; anything else, valid or not, goes to nlohmann.
nlohmann::ordered_json parse_json_text(std::string_view text);

}  // namespace reelvane
