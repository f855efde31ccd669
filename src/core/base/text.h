// Plain-text helpers shared by the project reader, the JSON text writers, the settings
// endpoints and the HTTP checks: ASCII letter case and UTF-8 decoding. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelvane {

// The text with the ASCII capitals A-Z made small; every other byte is kept (so UTF-8 stays
// intact and the result does not depend on the locale).
std::string ascii_lower(std::string_view text);

// Decodes the UTF-8 sequence at text[i] into `cp` and advances i past it. A malformed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short) gives false with cp = U+FFFD and advances one byte.
// Requires i < text.size().
bool decode_utf8(std::string_view text, size_t& i, char32_t& cp);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace reelvane
