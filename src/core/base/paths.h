// Path resolution shared by settings, watcher and dashboard: absolute against the current
// directory, then component by component as `realpath -m` does: "." dropped, ".." going up from
// what is resolved so far, every existing link resolved (also after a missing component), a
// missing component kept as written, no trailing separator. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace reelvane {

// Throws FileSystemError (with the cause nested) on a loop of symbolic links or another
// failure of the file system other than "does not exist".
std::filesystem::path resolve_path(const std::filesystem::path& path);

// True when something exists at the path (links followed). A missing entry, a non-directory
// parent, a loop of links or a NUL byte in the path count as absent; other failures throw
// FileSystemError.
bool path_exists(const std::filesystem::path& path);

// The user's home directory: $HOME, else the password database.
std::filesystem::path home_directory();

// Writes `content` to a temporary file beside `target`, flushes it, and renames it into place,
// so that no reader ever sees a half-written file. The new file keeps the permission bits of
// the one it replaces. Throws FileSystemError.
void write_file_atomically(const std::filesystem::path& target, std::string_view content);

// Reads a whole regular file of at most `max_bytes` bytes (a FIFO or a device is refused, never
// waited on). Throws FileSystemError, "cannot read {path}: larger than {max_bytes} bytes" for
// one beyond the cap.
std::string read_file(const std::filesystem::path& path, size_t max_bytes = SIZE_MAX);

}  // namespace reelvane
