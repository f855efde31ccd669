// A quick look at whether a file is a project file at all, before it is watched: its name, and
// whether its first bytes (inflated when gzip) are XML whose root element is PremiereData. Reads
// at most 64 KiB of the file and builds at most 64 KiB. Called by the Settings endpoint that
// adds a watched path. Thread-safe (stateless).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace reelvane {

// Nothing when `file` looks like a project; else why not, as the end of a sentence ("it isn't a
// Premiere project (no XML inside)"). Never throws for what the file holds or fails to give.
std::optional<std::string> project_file_problem(const std::filesystem::path& file);

}  // namespace reelvane
