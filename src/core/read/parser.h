// Reads one project file (.prproj: gzip-compressed XML, or plain XML) into a ProjectSnapshot:
// content hash, document, object index, project name, sequences with their frame rates, and the
// tracks and clips of either track layout. Called by the watcher's change pipeline, the
// dashboard and reelvane-cli. Keeps nothing between calls; thread-safe.
#pragma once

#include <filesystem>

#include "core/base/models.h"

namespace reelvane {

// The snapshot of the file at file_path, or a failure as a whole (never a partial snapshot):
// FileUnreadable when the file cannot be opened or read, GzipError for a truncated or corrupt
// gzip stream, XmlSyntaxError (with line and column) for text that is not well-formed XML, and
// NumberTextError naming the element or attribute when a frame rate or track index does not
// read. All derive from ProjectReadError. file_path is stored in the snapshot as given.
ProjectSnapshot parse_project(const std::filesystem::path& file_path);

}  // namespace reelvane
