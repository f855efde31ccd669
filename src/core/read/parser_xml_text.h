// Character classes and decoding shared by the XML scanner and the element accessors. Inputs
// to the decoders have already passed the scanner, so their references are known to be valid.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/text.h"  // is_valid_utf8

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reelvane::detail {

constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII name characters by the XML rules; every byte of a multi-byte UTF-8 character is
// accepted as a name character.
constexpr bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
constexpr bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

inline constexpr auto kNameChar = [] {
  std::array<bool, 256> name{};
  for (int c = 0; c < 256; ++c) name[static_cast<size_t>(c)] = is_name_char(static_cast<char>(c));
  return name;
}();

// The first byte in [p, end) that is not a name character, or end.
inline const char* name_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i letter_low = _mm_set1_epi8('a' - 1);
  const __m128i letter_high = _mm_set1_epi8('z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i digit_low = _mm_set1_epi8('-' - 1);  // '-' '.' '/' '0'-'9' ':'
  const __m128i digit_high = _mm_set1_epi8(':' + 1);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: the bytes of multi-byte characters are negative and name characters.
    const __m128i folded = _mm_or_si128(c, case_bit);
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(folded, letter_low), _mm_cmplt_epi8(folded, letter_high));
    const __m128i digit = _mm_andnot_si128(
        _mm_cmpeq_epi8(c, slash),
        _mm_and_si128(_mm_cmpgt_epi8(c, digit_low), _mm_cmplt_epi8(c, digit_high)));
    const __m128i name =
        _mm_or_si128(_mm_or_si128(letter, digit),
                     _mm_or_si128(_mm_cmpeq_epi8(c, underscore), _mm_cmplt_epi8(c, zero)));
    const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFF;
    if (stop != 0) return p + __builtin_ctz(stop);
    p += 16;
  }
#endif
  while (p < end && kNameChar[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

inline int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A code point that XML 1.0 allows in a document.
inline bool is_xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a predefined entity stands for ("amp" → '&'), or 0 for any other name.
inline char predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return 0;
}

// Decodes the reference starting at *p ('&'), appends its text to out and moves *p past ';'.
void append_reference(const char** p, std::string& out);

// An attribute value as written between its quotes, decoded: references replaced, and each
// line end, tab or newline turned into one blank.
std::string decode_attribute_value(std::string_view raw);

// False when valid UTF-8 text holds a character that XML does not allow in a document: a control
// character other than tab, line feed and carriage return, or U+FFFE / U+FFFF.
bool has_only_xml_chars(std::string_view text);

}  // namespace reelvane::detail
