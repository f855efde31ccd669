// Delta snapshot files
//
// A delta file is two zstd frames:
//
//   1. a skippable frame (magic 0x184D2A5E) whose payload is ASCII text, one "key value" per line:
//        reelvane-snapshot-delta 1
//        base {snapshot id}
//        base_sha256 {64 hex digits of the base file's bytes}
//        depth {1..}
//        full_bytes {decimal}
//   2. the snapshot's text compressed with the base snapshot's whole text as zstd prefix.
//
// A reader resolves the base (itself a delta or a full file) down to a full file, checks each
// link's file hash and depth, and decompresses back up. The hash is of the base's file bytes,
// not its text: those are what the reader has at hand before decompressing, and a file is never
// rewritten under its id, so equal bytes mean the very base the writer had. A full snapshot is a
// plain zstd frame (or plain JSON of earlier versions) and has no header.

#include "core/store/snapshot_delta.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "core/store/zstd_frames.h"

namespace reelvane::detail {
namespace {

constexpr std::string_view kMagicLine = "reelvane-snapshot-delta";

bool delta_number(std::string_view text, uint64_t* out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string delta_header_frame(const DeltaHeader& header) {
  std::string payload = std::string(kMagicLine) + " " + std::to_string(kDeltaFormatVersion) + "\n";
  payload += "base " + header.base_id + "\n";
  payload += "base_sha256 " + header.base_sha256 + "\n";
  payload += "depth " + std::to_string(header.depth) + "\n";
  payload += "full_bytes " + std::to_string(header.full_bytes) + "\n";
  return zstd_skippable_frame(payload);
}

std::optional<DeltaStart> read_delta_start(std::string_view bytes) {
  if (!starts_with_skippable_frame(bytes)) return std::nullopt;
  const std::optional<SkippableFrame> frame = read_skippable_frame(bytes);
  if (!frame) throw std::runtime_error("delta header is cut short");
  if (!frame->payload.starts_with(kMagicLine)) throw std::runtime_error("delta header is damaged");
  std::vector<std::pair<std::string_view, std::string_view>> lines;
  std::string_view rest = frame->payload;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) throw std::runtime_error("delta header is damaged");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) throw std::runtime_error("delta header is damaged");
    lines.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  uint64_t version = 0;
  if (lines.empty() || lines[0].first != kMagicLine || !delta_number(lines[0].second, &version)) {
    throw std::runtime_error("delta header is damaged");
  }
  if (version != kDeltaFormatVersion) {
    throw std::runtime_error("delta format version " + std::string(lines[0].second) +
                             " is not one this version reads");
  }
  uint64_t depth = 0;
  DeltaStart start;
  start.frame_offset = frame->frame_bytes;
  if (lines.size() != 5 || lines[1].first != "base" || lines[1].second.empty() ||
      lines[2].first != "base_sha256" || !is_hex_digest(lines[2].second) ||
      lines[3].first != "depth" || !delta_number(lines[3].second, &depth) || depth < 1 ||
      depth > (1u << 20) || lines[4].first != "full_bytes" ||
      !delta_number(lines[4].second, &start.header.full_bytes)) {
    throw std::runtime_error("delta header is damaged");
  }
  start.header.base_id = std::string(lines[1].second);
  start.header.base_sha256 = std::string(lines[2].second);
  start.header.depth = static_cast<int>(depth);
  return start;
}

}  // namespace reelvane::detail
