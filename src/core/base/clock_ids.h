// Identifiers and local time: random version 4 UUID texts and the local date and time to the
// microsecond, with the ISO 8601 text form used everywhere ("YYYY-MM-DDTHH:MM:SS", then
// ".ffffff" only when the microseconds are not zero). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelvane {

// A local date and time without zone.
using Timestamp = std::chrono::local_time<std::chrono::microseconds>;

// A fresh random version 4 UUID in its 36-character lower-case hyphenated form.
std::string new_uuid();

// The current local date and time, to the microsecond.
Timestamp now_local();

// `t` less `days` whole days (a negative count counts as none), saturating: nullopt when that
// would come before the year 1, where no save can be.
std::optional<Timestamp> days_before(Timestamp t, int64_t days);

// The ISO 8601 text of a timestamp.
std::string timestamp_text(Timestamp t);

// Reads the text form written by timestamp_text (1 to 6 fraction digits accepted); nullopt when
// the text is not a valid date and time.
std::optional<Timestamp> parse_timestamp(std::string_view text);

// A timestamp text as people read it: "2027-01-02T03:56:59.251162" → "2 Jan 2027, 03:56:59";
// a text of another shape is given back as it is.
std::string human_timestamp(std::string_view text);

}  // namespace reelvane
