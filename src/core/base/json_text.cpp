// JSON text writers. nlohmann's own dump() cannot give these texts byte for byte: its float
// format switches to exponents at other magnitudes, and it has no "non-ASCII as itself but
// U+007F kept" mode. So this file walks the value and writes every token itself.
#include "core/base/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/text.h"

namespace reelvane {

namespace {

// The styles differ only from byte 0x7F upwards: kAscii escapes those characters, kUtf8 copies
// them as they are.
enum class Style { kAscii, kUtf8 };

void append_escape(std::string& out, uint32_t unit) {
  static const char* kHex = "0123456789abcdef";
  const char buf[6] = {'\\',
                       'u',
                       kHex[(unit >> 12) & 0xF],
                       kHex[(unit >> 8) & 0xF],
                       kHex[(unit >> 4) & 0xF],
                       kHex[unit & 0xF]};
  out.append(buf, 6);
}

// Used for object keys as well as string values. The named escapes are tried first, then the other
// control characters, then ASCII that stands for itself, and last the multi-byte sequences, where
// the loop depends on decode_utf8 to move i forward.
void append_string(std::string& out, const std::string& s, Style style) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      append_escape(out, c);
      ++i;
    } else if (c < 0x7F || (c == 0x7F && style == Style::kUtf8)) {
      out += static_cast<char>(c);
      ++i;
    } else if (style == Style::kUtf8) {
      // decode_utf8 moves i, so the start is kept both for the error message and for copying the
      // original bytes unchanged.
      const size_t start = i;
      char32_t cp = 0;
      // The message quotes the bad text through to_array_line_text, which uses the ASCII style and
      // so cannot come back to this throw.
      if (!decode_utf8(s, i, cp)) {
        throw ValueError("text is not valid UTF-8 (byte " + std::to_string(start) +
                         "): " + to_array_line_text({s}));
      }
      out.append(s, start, i - start);
    } else {
      char32_t cp = 0;
      // The result is not checked: this style does not throw for malformed bytes, but escapes
      // whatever code point is left in cp.
      decode_utf8(s, i, cp);
      if (cp > 0xFFFF) {
        const uint32_t v = cp - 0x10000;
        append_escape(out, 0xD800 + (v >> 10));
        append_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_escape(out, cp);
      }
    }
  }
  out += '"';
}

void append_scalar(std::string& out, const nlohmann::ordered_json& v, Style style) {
  using T = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      break;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case T::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    // Kept apart from the signed case so that values above the int64 maximum print correctly.
    case T::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case T::number_float: {
      const double d = v.get<double>();
      // Non-finite numbers have no JSON token; records turn them into strings beforehand.
      out += std::isfinite(d) ? float_text(d) : "null";
      break;
    }
    case T::string:
      append_string(out, v.get_ref<const std::string&>(), style);
      break;
    // Objects and arrays are handled by append_indented before this point. What is left, such as
    // binary values, has no text form here and becomes null.
    default:
      out += "null";
      break;
  }
}

// Calls itself once per nesting level. The caller has already written the indent or key in front
// of the value, so only the inner lines and the closing bracket are indented here. At depth 1,
// members stand four spaces in and the closing bracket two.
void append_indented(std::string& out, const nlohmann::ordered_json& v, Style style, int depth) {
  const auto indent = [&](int d) { out.append(static_cast<size_t>(d) * 2, ' '); };
  if (v.is_object()) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    size_t n = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++n) {
      indent(depth + 1);
      append_string(out, it.key(), style);
      out += ": ";
      append_indented(out, it.value(), style, depth + 1);
      // JSON forbids a comma after the last member, so the count n runs beside the iterator.
      if (n + 1 < v.size()) out += ',';
      out += '\n';
    }
    indent(depth);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (size_t n = 0; n < v.size(); ++n) {
      indent(depth + 1);
      append_indented(out, v[n], style, depth + 1);
      if (n + 1 < v.size()) out += ',';
      out += '\n';
    }
    indent(depth);
    out += ']';
  } else {
    append_scalar(out, v, style);
  }
}

}  // namespace

std::string to_snapshot_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_indented(out, value, Style::kAscii, 0);
  return out;
}

std::string to_settings_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_indented(out, value, Style::kUtf8, 0);
  out += '\n';
  return out;
}

std::string to_array_line_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_string(out, items[i], Style::kAscii);
  }
  out += ']';
  return out;
}

std::string json_parse_problem(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    // The first "] " ends the prefix, so later brackets in the message stay. Text without the
    // prefix is returned unchanged.
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace reelvane
