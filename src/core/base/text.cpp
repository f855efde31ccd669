/*
 * Makes ASCII letters small and turns bytes into code points. The validator walks the text with
 * one index that the decoder moves forward, and gives up at the first sequence the decoder
 * refuses.
 */
#include "core/base/text.h"

namespace reelvane {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

bool decode_utf8(std::string_view text, size_t& i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  const auto malformed = [&] {
    ++i;
    cp = 0xFFFD;
    return false;
  };
  size_t length = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    ++i;
    cp = b0;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
    cp = b0 & 0x07;
  } else {
    return malformed();
  }
  // Checked before the loop so that no byte past the end is read: E2 followed by one last byte
  // needs 3 where only 2 are left.
  if (length > text.size() - i) return malformed();
  for (size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return malformed();
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-shaped bits can still be wrong: C0 80 decodes to 0, below its min of 0x80, so the
  // overlong form is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return malformed();
  i += length;
  return true;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;  // the common case, without the call
    } else if (!decode_utf8(text, i, cp)) {
      return false;
    }
  }
  return true;
}

}  // namespace reelvane
