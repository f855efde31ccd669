#include "core/store/snapshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/files.h"
#include "core/base/hashing.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/store/snapshot_delta.h"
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

std::optional<fs::path> file_in(const fs::path& dir, const std::string& snapshot_id) {
  if (!names_a_file(snapshot_id)) return std::nullopt;
  for (fs::path file : {snapshot_file(dir, snapshot_id), plain_snapshot_file(dir, snapshot_id)}) {
    if (path_exists(file)) return file;
  }
  return std::nullopt;
}

// zstd level 3 for full and delta frames alike, measured on the 9 MB text of a 10 000-clip
// snapshot (bench/storage_bench): full frames at level 3 take 17 ms for 858 KB, level 6 53 ms
// for 798 KB, level 9 80 ms for 737 KB; a delta of 20 changes is 1.7 KB at every level from 3 to
// 12, in 11 ms at level 3 and 51 ms at level 9. With a full frame every 64 saves, level 9 would
// save about 2 KB of disk per save and cost a 100 000-clip project's full save half a second.
constexpr int kCompressionLevel = 3;

// No snapshot text is larger than this; a frame that says otherwise is damaged.
constexpr size_t kMaxSnapshotText = size_t{1} << 36;

std::string read_snapshot_bytes(const fs::path& file) {
  try {
    return read_file(file);
  } catch (const Error&) {
    std::throw_with_nested(SnapshotFileError("Cannot read snapshot file " + file.string()));
  }
}

[[noreturn]] void damaged(const fs::path& file, const std::exception& e) {
  std::throw_with_nested(
      SnapshotFileError("Snapshot file " + file.string() + " is damaged: " + e.what()));
}

std::optional<detail::DeltaStart> delta_start_of(const fs::path& file, std::string_view bytes) {
  try {
    return detail::read_delta_start(bytes);
  } catch (const std::runtime_error& e) {
    damaged(file, e);
  }
}

// The text of a full snapshot file's bytes.
std::string full_text(const fs::path& file, std::string bytes) {
  if (!detail::starts_with_zstd_frame(bytes)) return bytes;
  try {
    return detail::zstd_decompress(bytes);
  } catch (const std::runtime_error& e) {
    damaged(file, e);
  }
}

// The text of the snapshot whose file holds `bytes`: a full one as it is, a delta by reading its
// chain of bases down to the full snapshot (each checked against the hash and depth its delta
// names) and decompressing back up.
std::string resolve_text(const fs::path& file, std::string bytes) {
  std::optional<detail::DeltaStart> start = delta_start_of(file, bytes);
  if (!start) return full_text(file, std::move(bytes));
  struct Link {
    fs::path file;
    std::string bytes;
    size_t frame_offset;
  };
  std::vector<Link> deltas;
  fs::path current = file;
  std::string text;
  for (;;) {
    const detail::DeltaHeader& header = start->header;
    const std::optional<fs::path> base_file = file_in(current.parent_path(), header.base_id);
    if (!base_file) {
      throw SnapshotFileError("Snapshot file " + current.string() + " is a delta of snapshot " +
                              header.base_id + ", whose file is missing");
    }
    std::string base_bytes = read_snapshot_bytes(*base_file);
    if (sha256_hex(base_bytes) != header.base_sha256) {
      throw SnapshotFileError("Snapshot file " + current.string() + " is a delta of snapshot " +
                              header.base_id + " as it was before, not of " + base_file->string());
    }
    std::optional<detail::DeltaStart> base_start = delta_start_of(*base_file, base_bytes);
    const int base_depth = base_start ? base_start->header.depth : 0;
    if (base_depth != header.depth - 1) {
      throw SnapshotFileError("Snapshot file " + current.string() + " is delta " +
                              std::to_string(header.depth) + " of its chain, but its base " +
                              base_file->string() + " is " + std::to_string(base_depth));
    }
    deltas.push_back({current, std::move(bytes), start->frame_offset});
    if (!base_start) {
      text = full_text(*base_file, std::move(base_bytes));
      break;
    }
    current = *base_file;
    bytes = std::move(base_bytes);
    start = std::move(base_start);
  }
  for (size_t i = deltas.size(); i-- > 0;) {
    const Link& link = deltas[i];
    try {
      text = detail::zstd_decompress_with_prefix(
          std::string_view(link.bytes).substr(link.frame_offset), text, kMaxSnapshotText);
    } catch (const std::runtime_error& e) {
      damaged(link.file, e);
    }
  }
  return text;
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

// The records of a snapshot's text; failures name the file the text came from.
ProjectSnapshot snapshot_from_text(const std::string& text, const fs::path& file) {
  if (std::optional<ProjectSnapshot> snapshot = detail::read_snapshot_text_fast(text)) {
    return std::move(*snapshot);
  }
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

}  // namespace

fs::path save_snapshot(const ProjectSnapshot& snapshot, const fs::path& data_dir) {
  return save_snapshot(snapshot, data_dir, nullptr).file;
}

SavedSnapshot save_snapshot(const ProjectSnapshot& snapshot, const fs::path& data_dir,
                            const SnapshotBase* base, const ProjectSnapshot* base_records) {
  if (!names_a_file(snapshot.snapshot_id)) {
    throw SnapshotFileError("Snapshot id is not a file name: " + snapshot.snapshot_id);
  }
  const fs::path dir = snapshots_dir(data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileSystemError("Cannot create directory " + dir.string() + ": " + ec.message());
  const fs::path file = snapshot_file(dir, snapshot.snapshot_id);

  SavedSnapshot saved;
  saved.file = file;
  // A save that changed no sequence (a re-save, a change outside them) is the base's text but
  // for its first fields.
  std::optional<detail::ReusedText> reused;
  if (base && base_records)
    reused = detail::reuse_snapshot_text(snapshot, *base_records, base->text);
  std::string text;
  if (reused) {
    text = std::move(reused->text);
  } else {
    // The text is about as long as the previous one: grown once, not doubled and copied.
    if (base) detail::reserve_text(text, base->text.size() + base->text.size() / 8);
    detail::write_snapshot_text(snapshot, [&](std::string_view piece) { text += piece; });
  }
  std::string bytes;
  // A base whose file has gone (removed by hand) cannot be read back: the snapshot goes full.
  if (base && base->depth < kMaxDeltaDepth && !base->text.empty() &&
      base->snapshot_id != snapshot.snapshot_id && file_in(dir, base->snapshot_id)) {
    std::string frame;
    if (reused) {
      frame = detail::zstd_frame_of_prefix_tail(text, reused->head, base->text, reused->base_from,
                                                kCompressionLevel);
    }
    if (frame.empty()) frame = detail::zstd_compress(text, kCompressionLevel, base->text);
    if (static_cast<double>(frame.size()) <
        kDeltaStopsPaying * static_cast<double>(base->full_bytes)) {
      const detail::DeltaHeader header{base->snapshot_id, base->file_sha256, base->depth + 1,
                                       base->full_bytes};
      bytes = detail::delta_header_frame(header) + frame;
      saved.base_id = base->snapshot_id;
      saved.as_base.depth = header.depth;
      saved.as_base.full_bytes = header.full_bytes;
    }
  }
  if (bytes.empty()) {
    bytes = detail::zstd_compress(text, kCompressionLevel);
    saved.as_base.full_bytes = bytes.size();
  }
  AtomicFileWriter writer(file);
  writer.write(bytes);
  writer.commit();
  // A plain file of the same id, left from an earlier version, would be read by nothing now.
  std::error_code ignored;
  fs::remove(plain_snapshot_file(dir, snapshot.snapshot_id), ignored);
  saved.as_base.snapshot_id = snapshot.snapshot_id;
  saved.as_base.file_sha256 = sha256_hex(bytes);
  saved.as_base.text = std::move(text);
  return saved;
}

ProjectSnapshot load_snapshot(const std::string& snapshot_id, const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  return load_snapshot_file(*found);
}

LoadedBase load_snapshot_base(const std::string& snapshot_id, const fs::path& data_dir) {
  if (!names_a_file(snapshot_id)) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  const std::optional<fs::path> found = find_snapshot_file(snapshot_id, data_dir);
  if (!found) throw SnapshotNotFound("Snapshot not found: " + snapshot_id);
  std::string bytes = read_snapshot_bytes(*found);
  LoadedBase loaded;
  loaded.base.snapshot_id = snapshot_id;
  loaded.base.file_sha256 = sha256_hex(bytes);
  if (const std::optional<detail::DeltaStart> start = delta_start_of(*found, bytes)) {
    loaded.base.depth = start->header.depth;
    loaded.base.full_bytes = start->header.full_bytes;
  } else {
    loaded.base.full_bytes = bytes.size();
  }
  loaded.base.text = resolve_text(*found, std::move(bytes));
  loaded.snapshot = snapshot_from_text(loaded.base.text, *found);
  return loaded;
}

ProjectSnapshot load_snapshot_file(const fs::path& file) {
  // Full files as this system writes them take the fast road, straight from the file; anything
  // else is read the general way, which also words the failures.
  if (is_delta_file(file)) return snapshot_from_text(read_snapshot_text(file), file);
  if (std::optional<ProjectSnapshot> snapshot = detail::read_snapshot_file_fast(file)) {
    return std::move(*snapshot);
  }
  return snapshot_from_text(read_snapshot_text(file), file);
}

std::optional<fs::path> find_snapshot_file(const std::string& snapshot_id,
                                           const fs::path& data_dir) {
  return file_in(snapshots_dir(data_dir), snapshot_id);
}

std::string read_snapshot_text(const fs::path& file) {
  return resolve_text(file, read_snapshot_bytes(file));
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
