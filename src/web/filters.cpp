/*
 * Turns tick counts, media paths and JSON text into the strings that pages show or link to. For
 * timecodes, timecode_filter_text undoes the HTML escaping, splits the ticks from the frame rate
 * and passes both to timecode_filter, which brings the accepted JSON kinds to one signed 64-bit
 * count before converting it. A bad tick value is thrown as ValueError, while a rate that cannot
 * be used yields a marked timecode instead. The functions keep no state between calls.
 */
#include "web/filters.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/paths.h"
#include "core/base/timecode.h"

namespace reelvane {
namespace {

constexpr std::string_view kZeroTimecode = "00:00:00:00";
// Shown where a frame rate (0, NaN, or one so large that no frame count fits) leaves the timecode
// uncomputable: a snapshot of such a project still shows, with these marked.
constexpr std::string_view kUncomputableTimecode = "--:--:--:--";

// A tick count that is not a whole number is truncated toward zero, as int() would.
int64_t truncated_ticks(double value) {
  // NaN would pass the range check below, as comparisons with it are false, and casting it to an
  // integer is undefined.
  if (!std::isfinite(value)) {
    throw ValueError("Tick value is not finite");
  }
  const double whole = std::trunc(value);
  // 2^63 is exact in a double; anything at or beyond it does not fit.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) {
    throw ValueError("Tick value out of range");
  }
  return static_cast<int64_t>(whole);
}

int64_t ticks_from_text(std::string_view text) {
  // Whole numbers are tried first because a double is exact only up to 2^53: 9007199254740993 read
  // as a decimal would become 9007199254740992.
  if (auto whole = parse_int_text(text)) return *whole;
  if (auto decimal = parse_float_text(text)) return truncated_ticks(*decimal);
  throw ValueError("Tick value is not a number: \"" + std::string(text) + "\"");
}

}  // namespace

std::string timecode_filter(const Json& ticks, double fps) {
  int64_t count = 0;
  if (ticks.is_number_integer()) {
    // The JSON library keeps unsigned numbers apart; one above the signed maximum would turn
    // negative in the get below.
    if (ticks.is_number_unsigned() &&
        ticks.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw ValueError("Tick value out of range");
    }
    count = ticks.get<int64_t>();
  } else if (ticks.is_number_float()) {
    const double value = ticks.get<double>();
    if (value == 0.0) return std::string(kZeroTimecode);
    count = truncated_ticks(value);
  } else if (ticks.is_boolean()) {
    count = ticks.get<bool>() ? 1 : 0;
  } else if (ticks.is_string()) {
    const auto& text = ticks.get_ref<const std::string&>();
    if (text.empty()) return std::string(kZeroTimecode);
    count = ticks_from_text(text);
  } else if (!ticks.is_null()) {
    throw ValueError("Tick value is not a number");
  }
  // Null arrives here with the count still 0, and 0.4 has been truncated to it. Zero needs no
  // frame rate, so it shows as zero even when fps is unusable.
  if (count == 0) return std::string(kZeroTimecode);
  try {
    return ticks_to_timecode(count, fps);
  } catch (const ValueError&) {  // the tick count is valid here: the frame rate is not
    return std::string(kUncomputableTimecode);
  }
}

std::string timecode_filter_text(std::string_view argument) {
  const std::string text = html_unescape(argument);
  // The last "@" splits the argument: "48000@25" gives ticks "48000" at 25 fps. Without one,
  // substr keeps the whole text and the rate stays 24, as it does when only blanks follow the "@".
  const auto at = text.rfind('@');
  std::string ticks = text.substr(0, at);
  double fps = 24.0;
  if (at != std::string::npos) {
    const std::string fps_text = text.substr(at + 1);
    if (fps_text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = parse_float_text(fps_text);
      if (!parsed) throw ValueError("Frame rate is not a number: \"" + fps_text + "\"");
      fps = *parsed;
    }
  }
  const auto first = ticks.find_first_not_of(" \t\r\n");
  // Blank ticks count as null and show the zero timecode, but a malformed rate has already thrown
  // by now.
  if (first == std::string::npos) return timecode_filter(Json(nullptr), fps);
  ticks = ticks.substr(first, ticks.find_last_not_of(" \t\r\n") + 1 - first);
  return timecode_filter(Json(ticks), fps);
}

// Negative ticks are clamped to time 0. Encoding the path turns "&" into "%26", so a file name
// cannot add a query parameter of its own.
std::string frame_thumbnail_url(std::string_view media_path, int64_t ticks) {
  return "/thumbnail?path=" + percent_encode_path(media_path) +
         "&time=" + fixed_text(std::max(0.0, ticks_to_seconds(ticks)), 3);
}

std::string percent_encode_path(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed, and a negative value would index kHex out of bounds. Byte 0xC3
    // gives digits 12 and 3, so "%C3".
    const auto byte = static_cast<unsigned char>(ch);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-' ||
                       byte == '~' || byte == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string json_names(std::string_view json_text) {
  // Text that does not parse yields a discarded value, which is no array, so it comes back
  // unchanged like other unexpected input. ["A","B"] becomes "A, B".
  const Json parsed = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::string(json_text);
  std::string out;
  for (const auto& item : parsed) {
    if (!item.is_string()) return std::string(json_text);
    if (!out.empty()) out += ", ";
    out += item.get<std::string>();
  }
  return out;
}

// Trailing slashes go first, so "/media/day1/" gives "day1"; a lone "/" gives an empty name.
std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A check that fails with Error counts as absent, so Settings lists such a path as missing instead
// of failing the whole page.
bool path_exists_quietly(const std::string& path) {
  try {
    return path_exists(path);
  } catch (const Error&) {
    return false;
  }
}

std::string html_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
      {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
  std::string out;
  out.reserve(text.size());
  // One pass that never rereads its output: "&amp;lt;" becomes "&lt;", not "<". An "&" that starts
  // no listed entity is copied as it is.
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace reelvane
