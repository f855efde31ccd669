#include "core/store/snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/files.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/store/snapshot_reader.h"
#include "core/store/snapshot_text.h"
#include "core/store/zstd_frames.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

fs::path snapshots_dir(const fs::path& data_dir) { return data_dir / "snapshots"; }

// An id is used as one file-name component; a separator (or a NUL, which the system would cut
// the name at) would let it name some other file.
bool names_a_file(const std::string& snapshot_id) {
  return snapshot_id.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Files are written compressed; plain ones, as earlier versions wrote them, are still read.
fs::path snapshot_file(const fs::path& dir, const std::string& snapshot_id) {
  return dir / (snapshot_id + ".json.zst");
}
fs::path plain_snapshot_file(const fs::path& dir, const std::string& snapshot_id) {
  return dir / (snapshot_id + ".json");
}

// zstd level 9: on snapshot text about 12 times smaller than the text (level 3: about 9 times)
// at about 60 MB/s, well below the cost of reading the project file.
constexpr int kCompressionLevel = 9;

}  // namespace

fs::path save_snapshot(const ProjectSnapshot& snapshot, const fs::path& data_dir) {
  if (!names_a_file(snapshot.snapshot_id)) {
    throw SnapshotFileError("Snapshot id is not a file name: " + snapshot.snapshot_id);
  }
  const fs::path dir = snapshots_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileSystemError("Cannot create directory " + dir.string() + ": " + ec.message());
  const fs::path file = snapshot_file(dir, snapshot.snapshot_id);
  // The same text as to_snapshot_text(to_json(snapshot)), streamed through the compressor.
  AtomicFileWriter writer(file);
  const detail::ZstdCompressor::Sink sink = [&](std::string_view piece) { writer.write(piece); };
  detail::ZstdCompressor compressor(kCompressionLevel, sink);
  detail::write_snapshot_text(snapshot, [&](std::string_view piece) { compressor.write(piece); });
  compressor.finish();
  writer.commit();
  // A plain file of the same id, left from an earlier version, would be read by nothing now.
  std::error_code ignored;
  fs::remove(plain_snapshot_file(dir, snapshot.snapshot_id), ignored);
  return file;
}

ProjectSnapshot load_snapshot(const std::string& snapshot_id, const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return load_snapshot_file(*found);
}

ProjectSnapshot load_snapshot_file(const fs::path& file) {
  // Files as this system writes them take the fast road; anything else is read the general
  // way below, which also words the failures.
  if (std::optional<ProjectSnapshot> snapshot = detail::read_snapshot_file_fast(file)) {
    return std::move(*snapshot);
  }
  const std::string text = read_snapshot_text(file);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::throw_with_nested(SnapshotFileError("Snapshot file " + file.string() +
                                             " is not valid JSON: " + json_parse_problem(e)));
  }
  try {
    return from_json<ProjectSnapshot>(value);
  } catch (const JsonFormError& e) {
    std::throw_with_nested(SnapshotFileError("Snapshot file " + file.string() +
                                             " is not a valid snapshot: " + e.what()));
  }
}

std::optional<fs::path> find_snapshot_file(const std::string& snapshot_id,
                                           const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) return std::nullopt;
  const fs::path dir = snapshots_dir(data_dir);
  for (fs::path file : {snapshot_file(dir, snapshot_id), plain_snapshot_file(dir, snapshot_id)}) {
    if (path_exists(file)) return file;
  }
  return std::nullopt;
}

std::string read_snapshot_text(const fs::path& file) {
  std::string bytes;
  try {
    bytes = read_file(file);
  } catch (const Error&) {
    std::throw_with_nested(SnapshotFileError("Cannot read snapshot file " + file.string()));
  }
  if (!detail::starts_with_zstd_frame(bytes)) return bytes;
  try {
    return detail::zstd_decompress(bytes);
  } catch (const std::runtime_error& e) {
    std::throw_with_nested(
        SnapshotFileError("Snapshot file " + file.string() + " is damaged: " + e.what()));
  }
}

std::vector<fs::path> list_snapshot_files(const fs::path& data_dir) {
  const fs::path dir = snapshots_dir(data_dir);
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    throw FileSystemError("Cannot list " + dir.string() + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // As the shell patterns "*.json" and "*.json.zst" do: hidden entries (such as temporary
    // files) are not matched.
    const std::string name = path.filename().string();
    if (!(name.ends_with(".json") || name.ends_with(".json.zst")) || name.starts_with(".")) {
      continue;
    }
    const fs::file_time_type time = it->last_write_time(ec);
    if (ec) continue;  // removed while listing
    found.emplace_back(time, path);
  }
  if (ec) throw FileSystemError("Cannot list " + dir.string() + ": " + ec.message());
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

}  // namespace reelvane
