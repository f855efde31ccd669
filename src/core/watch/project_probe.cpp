/*
 * Checks in stages, cheapest first, and returns at the first one that fails: the file's name,
 * opening it, reading its start, inflating that when it begins with the gzip magic bytes, then
 * finding the root element. The inflated text replaces the raw bytes in the same buffer, so plain
 * and compressed projects go through the same XML check. Everything past the inspected start goes
 * unexamined, so a pass says nothing about the rest of the file.
 */
#include "core/watch/project_probe.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/base/files.h"
#include "core/watch/watcher.h"

namespace reelvane {
namespace {

constexpr size_t kLook = 64 * 1024;
constexpr std::string_view kNoXml = "it isn't a Premiere project (no XML inside)";

// Up to kLook bytes of the gzip stream's start; nothing when it is damaged, or ends before its
// end although `whole` (the whole file was given).
std::optional<std::string> inflate_start(const std::string& compressed, bool whole) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper, not a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(kLook, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&stream, Z_NO_FLUSH);
  const size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  const bool room_left = produced < out.size();
  // Running out of input is an error only when the whole file was given and the output still has
  // room. A complete 10 KiB file that yields 30 KiB without reaching the stream's end is cut
  // short; the same yield from a 64 KiB prefix is accepted, since the rest lies further on in the
  // file.
  if (rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && !(whole && room_left))) {
    out.resize(produced);
    return out;
  }
  return std::nullopt;
}

// Moves the view just behind the first `end`; when there is none, the view stays as it was.
bool skip_past(std::string_view& text, std::string_view end) {
  const size_t at = text.find(end);
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + end.size());
  return true;
}

// The name of the document's root element, or "" when the text starts with no element.
std::string root_name(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    while (!text.empty() && std::strchr(" \t\r\n", text.front()) != nullptr) text.remove_prefix(1);
    if (text.starts_with("<?")) {
      if (!skip_past(text, "?>")) return "";
    } else if (text.starts_with("<!--")) {
      if (!skip_past(text, "-->")) return "";
    } else if (text.starts_with("<!DOCTYPE")) {
      if (!skip_past(text, ">")) return "";
    } else {
      break;
    }
  }
  if (!text.starts_with('<')) return "";
  text.remove_prefix(1);
  // Attributes and a self-closing slash are cut off: `<PremiereData Version="3">` gives
  // PremiereData.
  const size_t end = text.find_first_of(" \t\r\n/>");
  return std::string(text.substr(0, end == std::string_view::npos ? text.size() : end));
}

}  // namespace

std::optional<std::string> project_file_problem(const std::filesystem::path& file) {
  if (!detail::is_project_file(file)) {
    return "it isn't a Premiere project (its name doesn't end in .prproj)";
  }
  std::string problem;
  const FileDescriptor fd = FileDescriptor::open_regular(file, &problem);
  if (!fd.valid()) {
    if (problem.ends_with(": not a regular file")) return "it isn't a regular file";
    return "it can't be read (" + problem.substr(problem.rfind(": ") + 2) + ")";
  }
  std::string start(kLook, '\0');
  size_t have = 0;
  // A single read may return fewer bytes than asked for, so reading goes on until the buffer is
  // full or the file ends.
  while (have < start.size()) {
    const long n = fd.read_some(start.data() + have, start.size() - have);
    if (n < 0) return "it can't be read (" + std::string(std::strerror(errno)) + ")";
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  start.resize(have);
  if (start.starts_with("\x1f\x8b")) {
    const auto inflated = inflate_start(start, start.size() < kLook);
    if (!inflated) return "its compressed data is damaged or cut short";
    start = *inflated;
  }
  const std::string root = root_name(start);
  if (root.empty()) return std::string(kNoXml);
  if (root != "PremiereData") {
    return "it isn't a Premiere project (its XML has no PremiereData root)";
  }
  return std::nullopt;
}

}  // namespace reelvane
