// The texts the editor keeps inside base64 blobs: a graphic's Source Text and a legacy title's
// importer preferences.
//
// Graphic Source Text, two forms, told apart by the bytes after the length:
//   A: u64 LE length (= total - 8), then UTF-16LE JSON; the text is mTextParam.mStyleSheet.mText.
//   B: u64 LE length (= total - 12), the bytes 44 33 22 11, then a binary table whose strings are
//      written as u32 LE length, UTF-8 bytes, NUL; the first string is the font's name, the
//      second the text.
// Legacy title: u64 LE 1, u64 LE N, "CompressedTitle\0", then a zlib stream inflating to N bytes
// of UTF-16LE XML whose <TRString> elements hold the text.
// Lines of a text are separated by "\r" in the blobs; the decoded text separates them by "\n".
#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/read/parser_internal.h"
#include "core/read/parser_xml_text.h"

namespace reelvane::detail {

namespace {

// A legacy title's XML is a few kilobytes; anything claiming more is not read.
constexpr uint64_t kMaxTitleXml = uint64_t{16} << 20;

uint64_t little_endian(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// "\r\n" and "\r" as "\n".
std::string unify_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_a_text(std::string_view blob) {
  const std::string json_text = utf16le_to_utf8(blob.substr(8));
  const nlohmann::json value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return "";
  const nlohmann::json* text = &value;
  for (const char* key : {"mTextParam", "mStyleSheet", "mText"}) {
    if (!text->is_object()) return "";
    const auto it = text->find(key);
    if (it == text->end()) return "";
    text = &*it;
  }
  return text->is_string() ? unify_lines(text->get<std::string>()) : "";
}

// The strings of form B's table, found where a length is followed by that many bytes of
// UTF-8 text and a NUL. Lengths under 2 are passed over: small numbers of the table would
// otherwise pass for one-letter strings.
std::string form_b_text(std::string_view blob) {
  std::vector<std::string_view> strings;
  size_t at = 12;
  while (at + 4 <= blob.size() && strings.size() < 2) {
    const uint64_t size = little_endian(blob, at, 4);
    const size_t text_at = at + 4;
    if (size >= 2 && size < blob.size() - text_at && blob[text_at + size] == '\0') {
      const std::string_view text = blob.substr(text_at, size);
      if (text.find('\0') == std::string_view::npos && is_valid_utf8(text)) {
        strings.push_back(text);
        at = text_at + size + 1;
        continue;
      }
    }
    ++at;
  }
  if (strings.size() < 2) return "";
  return unify_lines(strings[1]);
}

std::string decode_xml_text(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) {
      out += raw.substr(i);
      break;
    }
    const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    if (const char c = predefined_entity(name)) {
      out += c;
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      uint32_t code = 0;
      bool ok = name.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; k < name.size() && ok; ++k) {
        const int d = digit_value(name[k], hex);
        ok = d >= 0 && code < 0x110000;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (ok && is_xml_char(code)) append_utf8(out, code);
    } else {
      out += raw.substr(i, semicolon - i + 1);
    }
    i = semicolon;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (const char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (is_xml_space(c)) {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16 & 0xFF);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1 || padding > 2) return std::nullopt;
  if (count == 2) out += static_cast<char>(bits >> 4 & 0xFF);
  if (count == 3) {
    out += static_cast<char>(bits >> 10 & 0xFF);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<uint32_t>(little_endian(bytes, i, 2));
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const auto low = static_cast<uint32_t>(little_endian(bytes, i + 2, 2));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c == 0xFEFF && out.empty()) continue;  // byte order mark
    append_utf8(out, c);
  }
  return out;
}

std::string graphic_text_from_blob(std::string_view blob) {
  if (blob.size() < 12) return "";
  const uint64_t length = little_endian(blob, 0, 8);
  if (length == blob.size() - 12 && blob.substr(8, 4) == "\x44\x33\x22\x11") {
    return form_b_text(blob);
  }
  if (length == blob.size() - 8) return form_a_text(blob);
  return "";
}

std::string title_text_from_blob(std::string_view blob) {
  constexpr std::string_view kMark("CompressedTitle\0", 16);
  if (blob.size() < 16 + kMark.size() || little_endian(blob, 0, 8) != 1 ||
      blob.substr(16, kMark.size()) != kMark) {
    return "";
  }
  const uint64_t size = little_endian(blob, 8, 8);
  if (size == 0 || size > kMaxTitleXml) return "";
  std::string xml(size, '\0');
  uLongf produced = static_cast<uLongf>(size);
  const std::string_view stream = blob.substr(16 + kMark.size());
  if (uncompress(reinterpret_cast<Bytef*>(xml.data()), &produced,
                 reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size())) != Z_OK) {
    return "";
  }
  xml.resize(produced);
  const std::string text = utf16le_to_utf8(xml);
  std::string out;
  constexpr std::string_view kOpen = "<TRString>";
  constexpr std::string_view kClose = "</TRString>";
  for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at)) {
    at += kOpen.size();
    const size_t close = text.find(kClose, at);
    if (close == std::string::npos) break;
    if (!out.empty()) out += '\n';
    out += decode_xml_text(std::string_view(text).substr(at, close - at));
    at = close + kClose.size();
  }
  return unify_lines(out);
}

}  // namespace reelvane::detail
