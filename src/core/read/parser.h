// Reads one project file (.prproj: gzip-compressed XML, or plain XML) into a ProjectSnapshot:
// content hash, document, object index, project name, sequences with their frame rates, and the
// tracks and clips of either track layout. Called by the watcher's change pipeline, the
// dashboard and reelvane-cli. Keeps nothing between calls; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/base/models.h"

namespace reelvane {

// What one read may build, so that a damaged or hostile file fails with ReadLimitExceeded
// instead of taking the machine's memory (a few hundred bytes of XML can reference one track
// item a billion times; ten megabytes of gzip can inflate to ten gigabytes). The defaults sit
// far above real projects, the largest of which hold about 500 MB of XML and 200 000 clips.
struct ReadLimits {
  uint64_t max_xml_bytes = uint64_t{2} << 30;  // the decompressed document: 2 GiB
  uint64_t max_clips = 1'000'000;              // clips of all sequences together
  uint64_t max_markers = 2'000'000;            // markers of all clips and sequences together
  // The texts of all clips and their markers together (names, paths, media and marker texts),
  // each counted at its capped size below: one short clip object referenced a million times
  // must not become a million copies of its longest texts.
  uint64_t max_text_bytes = uint64_t{256} << 20;
};

// The longest text of each kind a snapshot keeps, in bytes. A longer text keeps its start, cut
// at a character boundary within the cap, followed by the mark "…[cut at N KB]"; the rest of it
// is never decoded, so a read's memory does not grow with one huge text.
inline constexpr size_t kMaxNameBytes = 4 << 10;   // names of the project, sequences, tracks,
                                                   // clips and markers; identities
inline constexpr size_t kMaxPathBytes = 32 << 10;  // media paths and file names
inline constexpr size_t kMaxNoteBytes = 64 << 10;  // marker comments, graphic and title texts

// The snapshot of the file at file_path, or a failure as a whole (never a partial snapshot):
// FileUnreadable when the file cannot be opened or read, GzipError for a truncated or corrupt
// gzip stream, XmlSyntaxError (with line and column) for text that is not well-formed XML, and
// NumberTextError naming the element or attribute when a frame rate or track index does not
// read, and ReadLimitExceeded naming the limit when the file would build more than `limits`
// allow. All derive from ProjectReadError. file_path is stored in the snapshot as given.
ProjectSnapshot parse_project(const std::filesystem::path& file_path,
                              const ReadLimits& limits = ReadLimits());

}  // namespace reelvane
