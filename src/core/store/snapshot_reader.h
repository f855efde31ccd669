// Fast reader of snapshot files: parses the file in small chunks straight into the records
// (nlohmann's event interface), with no JSON tree and no copy of the whole file. It takes only
// the shape this system writes; whatever else it meets (a member the records do not declare, a
// repeated key, a misfit value, text that is not JSON, a read failure) it gives up on, and the
// caller reads the file the general way, which also words the failures. Used by load_snapshot.
// Thread-safe (no shared state).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/models.h"

namespace reelvane::detail {

// The snapshot in the file, or nullopt when the file is outside the fast reader's shape.
std::optional<ProjectSnapshot> read_snapshot_file_fast(const std::filesystem::path& file);

// The same for a snapshot's text in memory.
std::optional<ProjectSnapshot> read_snapshot_text_fast(std::string_view text);

// One sequence of a snapshot's text, read without the rest: the text is skimmed to the
// sequence's span and only its first `keep` clips of each track (at least 1) are read; the
// track's clips after them are there, counted, as default records. `in_shape` is false when
// the skim or the fast reader cannot take the text (the caller reads it the general way, which
// also words the failures); `sequence` is empty when there is no sequence at `position`.
struct SkimmedSequence {
  bool in_shape = false;
  std::optional<Sequence> sequence;
};
SkimmedSequence read_sequence_text_fast(std::string_view text, size_t position, size_t keep);

}  // namespace reelvane::detail
