// The header of a delta snapshot file: which snapshot the file was compressed against, so that
// reading never decompresses it against the wrong one. Used by snapshots.cpp only (tests reach
// it to write damaged headers). Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelvane::detail {

// The format version this code writes and reads.
constexpr int kDeltaFormatVersion = 1;

struct DeltaHeader {
  std::string base_id;      // the snapshot the frame was compressed against
  std::string base_sha256;  // of the bytes of that snapshot's file
  int depth = 1;            // deltas from the full snapshot of the chain up to this one
  uint64_t full_bytes = 0;  // the file size of that full snapshot
  bool operator==(const DeltaHeader&) const = default;
};

// The skippable frame that opens a delta file.
std::string delta_header_frame(const DeltaHeader& header);

// What a snapshot file's bytes begin with.
struct DeltaStart {
  DeltaHeader header;
  size_t frame_offset = 0;  // where the delta frame starts
};

// The header of a delta file, or nullopt when the bytes are not one (a full snapshot, compressed
// or plain). Throws std::runtime_error with the reason when the bytes open with a delta header
// that is damaged or of a format version this code cannot read.
std::optional<DeltaStart> read_delta_start(std::string_view bytes);

}  // namespace reelvane::detail
