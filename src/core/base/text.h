// Plain-text helpers shared by the project reader, the JSON text writers, the settings
// endpoints and the HTTP checks: ASCII letter case and UTF-8 decoding and encoding. Thread-safe (no
// state).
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

// Appends the code point `cp` (at most U+10FFFF; the caller has checked it) as UTF-8. Inline: the
// reader calls it for every character reference.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace reelvane
