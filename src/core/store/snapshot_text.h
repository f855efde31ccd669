// Streaming writer of the snapshot-file text: the same bytes as to_snapshot_text(to_json(s)),
// made straight from the records in chunks, so that a snapshot of 100 000 clips never exists as
// a JSON tree or as one 75 MB string. Used by save_snapshot. Thread-compatible.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/models.h"

namespace reelvane::detail {

// Hands the text to `sink` in pieces of about `chunk_bytes` (the last one may be shorter).
// Exceptions from the sink pass through.
void write_snapshot_text(const ProjectSnapshot& snapshot,
                         const std::function<void(std::string_view)>& sink,
                         size_t chunk_bytes = size_t{1} << 20);

// Reserves room for a text of `bytes`; a large one in large pages, which cut the page faults of
// filling it (175 MB: about 45 000 of them, 0.05 s).
void reserve_text(std::string& text, size_t bytes);

// The text of `snapshot` made from `base_text`, the text of `base`, when the two have the same
// sequences and reader version: the fields before the sequences written anew, then the base's
// text from its sequences on (`head` bytes of the one, then the other's from `base_from`).
// Nothing when their sequences differ or `base_text` is not base's.
struct ReusedText {
  std::string text;
  size_t head = 0;
  size_t base_from = 0;
};
std::optional<ReusedText> reuse_snapshot_text(const ProjectSnapshot& snapshot,
                                              const ProjectSnapshot& base,
                                              std::string_view base_text);

}  // namespace reelvane::detail
