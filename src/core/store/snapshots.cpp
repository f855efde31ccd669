#include "core/store/snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/files.h"
#include "core/base/paths.h"
#include "core/store/snapshot_reader.h"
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

std::optional<fs::path> file_in(const fs::path& dir, const std::string& snapshot_id) {
  if (!names_a_file(snapshot_id)) return std::nullopt;
  for (fs::path file : {snapshot_file(dir, snapshot_id), plain_snapshot_file(dir, snapshot_id)}) {
    if (path_exists(file)) return file;
  }
  return std::nullopt;
}

std::string read_snapshot_bytes(const fs::path& file) {
  try {
    return read_file(file);
  } catch (const Error&) {
    std::throw_with_nested(SnapshotFileError("Cannot read snapshot file " + file.string()));
  }
}

// A delta's bases are read from the file's own folder.
BytesLookup bases_beside(const fs::path& file) {
  return [dir = file.parent_path()](const std::string& id) -> std::optional<NamedBytes> {
    const std::optional<fs::path> base_file = file_in(dir, id);
    if (!base_file) return std::nullopt;
    return NamedBytes{base_file->string(), read_snapshot_bytes(*base_file)};
  };
}

// True when the file opens with a delta header (a look at its first bytes only).
bool is_delta_file(const fs::path& file) {
  const FileDescriptor fd = FileDescriptor::open_for_reading(file);
  if (!fd.valid()) return false;
  char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    const long n = fd.read_some(head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof head && detail::starts_with_skippable_frame(std::string_view(head, got));
}

fs::path snapshot_dir_made(const fs::path& data_dir) {
  const fs::path dir = snapshots_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileSystemError("Cannot create directory " + dir.string() + ": " + ec.message());
  return dir;
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  AtomicFileWriter writer(file);
  writer.write(bytes);
  writer.commit();
  // A plain file of the same id, left from an earlier version, would be read by nothing now.
  std::error_code ignored;
  fs::path plain = file;
  fs::remove(plain.replace_extension(), ignored);
}

}  // namespace

fs::path save_snapshot(const ProjectSnapshot& snapshot, const fs::path& data_dir) {
  return save_snapshot(snapshot, data_dir, nullptr).file;
}

SavedSnapshot save_snapshot(const ProjectSnapshot& snapshot, const fs::path& data_dir,
                            const SnapshotBase* base, const ProjectSnapshot* base_records) {
  if (!names_a_file(snapshot.snapshot_id)) {
    throw SnapshotFileError("Snapshot id is not a file name: " + snapshot.snapshot_id);
  }
  const fs::path dir = snapshot_dir_made(data_dir);
  const fs::path file = snapshot_file(dir, snapshot.snapshot_id);

  // A base whose file has gone (removed by hand) cannot be read back: the snapshot goes full.
  const bool base_stored = base && file_in(dir, base->snapshot_id);
  EncodedSnapshot encoded =
      encode_snapshot(snapshot, base_stored ? base : nullptr, base_stored ? base_records : nullptr);
  const std::string& bytes = encoded.bytes;
  write_bytes(file, bytes);
  return {file, std::move(encoded.base_id), std::move(encoded.as_base)};
}

fs::path write_snapshot_bytes(const std::string& snapshot_id, std::string_view bytes,
                              const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) {
    throw SnapshotFileError("Snapshot id is not a file name: " + snapshot_id);
  }
  const fs::path file = snapshot_file(snapshot_dir_made(data_dir), snapshot_id);
  write_bytes(file, bytes);
  return file;
}

std::optional<std::string> read_snapshot_bytes(const std::string& snapshot_id,
                                               const fs::path& data_dir) {
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) return std::nullopt;
  return read_snapshot_bytes(*found);
}

ProjectSnapshot load_snapshot(const std::string& snapshot_id, const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return load_snapshot_file(*found);
}

std::optional<Sequence> load_snapshot_sequence(const std::string& snapshot_id,
                                               const fs::path& data_dir, size_t position,
                                               size_t keep_clips) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return sequence_from_text(read_snapshot_text(*found), position, keep_clips, found->string());
}

LoadedBase load_snapshot_base(const std::string& snapshot_id, const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return decode_snapshot_base(snapshot_id, {found->string(), read_snapshot_bytes(*found)},
                              bases_beside(*found));
}

ProjectSnapshot load_snapshot_file(const fs::path& file) {
  // Full files as this system writes them take the fast road, straight from the file; anything
  // else is read the general way, which also words the failures.
  if (is_delta_file(file)) return snapshot_from_text(read_snapshot_text(file), file.string());
  if (std::optional<ProjectSnapshot> snapshot = detail::read_snapshot_file_fast(file)) {
    return std::move(*snapshot);
  }
  return snapshot_from_text(read_snapshot_text(file), file.string());
}

std::optional<fs::path> find_snapshot_file(const std::string& snapshot_id,
                                           const fs::path& data_dir) {
  return file_in(snapshots_dir(data_dir), snapshot_id);
}

std::string read_snapshot_text(const fs::path& file) {
  return resolve_snapshot_text({file.string(), read_snapshot_bytes(file)}, bases_beside(file));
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
