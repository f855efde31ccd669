/*
 * Turns the references and line ends of attribute values into plain characters, and checks text
 * for characters XML forbids. decode_attribute_value walks the raw bytes once and hands each '&'
 * to append_reference, which moves the shared pointer past the ';'. Neither checks a reference
 * again: both rely on the scanner having accepted it.
 */
#include "core/read/parser_xml_text.h"

#include "core/base/text.h"

namespace reelvane::detail {

void append_reference(const char** p, std::string& out) {
  const char* s = *p + 1;
  if (*s == '#') {
    ++s;
    const bool hex = *s == 'x';
    if (hex) ++s;
    uint32_t value = 0;
    // Cannot overflow: the scanner refuses values above 0x10FFFF. "&#x41;" gives 4 * 16 + 1 = 65,
    // an 'A'.
    for (int d = digit_value(*s, hex); d >= 0; d = digit_value(*++s, hex)) {
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    append_utf8(out, value);
  } else {
    const char* name = s;
    while (*s != ';') ++s;
    out += predefined_entity(std::string_view(name, static_cast<size_t>(s - name)));
  }
  *p = s + 1;
}

std::string decode_attribute_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end) {
    const char c = *p;
    if (c == '&') {
      // Written as decoded, so a newline given as "&#10;" stays a newline while a literal one
      // becomes a blank.
      append_reference(&p, out);
    } else if (c == '\r') {
      out += ' ';
      p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
    } else {
      out += (c == '\n' || c == '\t') ? ' ' : c;
      ++p;
    }
  }
  return out;
}

bool has_only_xml_chars(std::string_view text) {
  const auto allowed = [&text](size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // EF BF BE and EF BF BF differ in the last bit only, which the mask drops.
    return !(c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
             (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE);
  };
  size_t i = 0;
#if defined(__SSE2__)
  // A block without control characters and without the first byte of U+FFFE / U+FFFF passes
  // whole; one with either is looked at byte by byte.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // The compare is signed, so bytes from 0x80 up count as below the blank and are taken out
    // again.
    const __m128i control = _mm_andnot_si128(_mm_cmplt_epi8(c, zero), _mm_cmplt_epi8(c, space));
    if (_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(c, ef))) == 0) continue;
    for (size_t k = i; k < i + 16; ++k) {
      if (!allowed(k)) return false;
    }
  }
#endif
  for (; i < text.size(); ++i) {
    if (!allowed(i)) return false;
  }
  return true;
}

}  // namespace reelvane::detail
