#include "web/offline_tile.h"

#include <vector>

#include "core/base/text.h"

namespace reelvane {
namespace {

// Code points of the name shown in full; a longer one keeps its first and last ones.
constexpr size_t kShownCodePoints = 24;
constexpr size_t kKeptTail = 10;

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '"':
      out += "&quot;";
      return;
    case '\'':
      out += "&apos;";
      return;
    default:
      break;
  }
  // XML 1.0 allows no C0 controls but tab; C1 controls would show as nothing.
  const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFE || cp == 0xFFFF;
  append_utf8(out, control ? char32_t{0xFFFD} : cp);
}

std::string shown_name(std::string_view file_name) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < file_name.size();) {
    char32_t cp = 0;
    decode_utf8(file_name, i, cp);
    points.push_back(cp);
  }
  std::string out;
  if (points.size() <= kShownCodePoints) {
    for (char32_t cp : points) append_escaped(out, cp);
    return out;
  }
  const size_t head = kShownCodePoints - 1 - kKeptTail;
  for (size_t i = 0; i < head; ++i) append_escaped(out, points[i]);
  append_utf8(out, U'\u2026');
  for (size_t i = points.size() - kKeptTail; i < points.size(); ++i) {
    append_escaped(out, points[i]);
  }
  return out;
}

}  // namespace

std::string media_offline_svg(std::string_view file_name, int width, int height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  // Drawn on a 160 x 90 grid and scaled to the size asked for.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 160 90\" role=\"img\" aria-label=\"media offline\">"
         "<rect width=\"160\" height=\"90\" fill=\"#3a2f30\"/>"
         "<rect x=\"6\" y=\"6\" width=\"148\" height=\"78\" rx=\"3\" fill=\"none\" "
         "stroke=\"#8a5a55\" stroke-dasharray=\"4 3\"/>"
         "<text x=\"80\" y=\"42\" text-anchor=\"middle\" font-family=\"sans-serif\" "
         "font-size=\"16\" font-weight=\"bold\" fill=\"#f6d9d4\">media offline</text>"
         "<text x=\"80\" y=\"64\" text-anchor=\"middle\" font-family=\"sans-serif\" "
         "font-size=\"11\" fill=\"#e8cbc6\">" +
         shown_name(file_name) + "</text></svg>";
}

}  // namespace reelvane
