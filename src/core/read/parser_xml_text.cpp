/*
 * Turns escaped XML text into plain UTF-8 and screens text for characters XML forbids. Attribute
 * decoding walks the raw bytes once and hands each '&' to the reference decoder, which appends the
 * result and moves the shared cursor past the ';', so the walk resumes right after the reference.
 */
#include "core/read/parser_xml_text.h"

namespace reelvane::detail {

namespace {

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// The scan for ';' has no end bound, so the caller must pass a complete reference. Numeric ones
// are built digit by digit: "&#xE9;" gives 14 * 16 + 9 = 0xE9, written as the bytes C3 A9.
void append_reference(const char** p, std::string& out) {
  const char* s = *p + 1;
  if (*s == '#') {
    ++s;
    const bool hex = *s == 'x';
    if (hex) ++s;
    uint32_t value = 0;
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
      // A character from a reference is appended as it is: "&#10;" stays a newline, while a
      // literal newline becomes a blank below.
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
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; masking the last bit matches both with
    // one comparison.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return false;
    }
  }
  return true;
}

}  // namespace reelvane::detail
