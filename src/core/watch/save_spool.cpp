/*
 * Keeps encoded project snapshots as numbered files in a folder and feeds them to a history store
 * in number order. The file names carry the order, so the constructor rebuilds the list in memory
 * from a directory listing alone. keep() adds to that list, while remove() and set_aside() take
 * entries off it after their file operation has succeeded. send_spool() works through a copy of
 * the list and decides for each entry whether to drop it, store it, move it away or stop. Each
 * change to the list or to the outage time is published to the path statuses under the same lock.
 */
#include "core/watch/save_spool.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/store/history_store.h"
#include "core/store/snapshot_contents.h"
#include "core/store/snapshots.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

constexpr std::string_view kSuffix = ".json.zst";
constexpr size_t kDigits = 16;

// The number of a spool entry's file name ("0000000000000042.json.zst"); 0 for any other file
// (temporary files of interrupted writes among them).
uint64_t entry_number(const std::string& name) {
  // The exact length (16 digits plus 9 characters of suffix, 25 in all) keeps name[i] in bounds
  // below and turns away names with anything added. Sixteen digits also cannot overflow uint64_t.
  if (name.size() != kDigits + kSuffix.size() || !name.ends_with(kSuffix)) return 0;
  uint64_t number = 0;
  for (size_t i = 0; i < kDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return number;
}

std::string entry_name(uint64_t number) {
  // Room for 16 digits and the terminating zero. The zero padding gives the fixed width
  // entry_number() insists on: 42 becomes 0000000000000042 and reads back as 42.
  char digits[kDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(number));
  return std::string(digits) + std::string(kSuffix);
}

// A missing column or a value that is not a string gives nothing, so the caller can compare the
// result without checking the row first.
std::optional<std::string> spooled_row_text(const Row& row, const char* column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

SaveSpool::SaveSpool(fs::path data_dir) : folder_(std::move(data_dir) / "spool") {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    throw FileSystemError("Cannot create the spool folder " + folder_.string() + ": " +
                          ec.message());
  }
  std::vector<Entry> found;
  // An error while opening or advancing ends the loop and is thrown after it, so a partial listing
  // is not taken for the whole spool. The refused subfolder parses as 0 and is passed over.
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const uint64_t number = entry_number(it->path().filename().string());
    if (number != 0) found.push_back({it->path(), number});
  }
  if (ec)
    throw FileSystemError("Cannot list the spool folder " + folder_.string() + ": " + ec.message());
  std::sort(found.begin(), found.end(),
            [](const Entry& a, const Entry& b) { return a.number < b.number; });
  std::lock_guard hold(lock_);
  entries_ = std::move(found);
  // Continues after the highest number found: files 3 and 7 make the next one 8. An empty folder
  // leaves the initial 1, which keeps 0 free to mean "not an entry".
  if (!entries_.empty()) next_number_ = entries_.back().number + 1;
  publish_locked();
}

SaveSpool::Entry SaveSpool::keep(const ProjectSnapshot& snapshot) {
  // Encoding and the file write run outside the lock, so other callers do not wait for them. A
  // failed write leaves a gap in the numbers, which is harmless because only their order counts.
  const std::string bytes = encode_snapshot(snapshot, nullptr).bytes;
  // Numbers are taken in order under the lock, and the entry joins the list only once its file
  // is whole: a send never meets a half-written entry.
  uint64_t number = 0;
  {
    std::lock_guard hold(lock_);
    number = next_number_++;
  }
  const Entry entry{folder_ / entry_name(number), number};
  write_file_atomically(entry.file, bytes);
  std::lock_guard hold(lock_);
  // Two keeps can finish out of order: if 5 is listed before 4 is written, 4 is still inserted
  // ahead of it.
  entries_.insert(
      std::upper_bound(entries_.begin(), entries_.end(), entry,
                       [](const Entry& a, const Entry& b) { return a.number < b.number; }),
      entry);
  publish_locked();
  return entry;
}

std::vector<SaveSpool::Entry> SaveSpool::waiting() const {
  std::lock_guard hold(lock_);
  return entries_;
}

ProjectSnapshot SaveSpool::read(const Entry& entry) const { return load_snapshot_file(entry.file); }

void SaveSpool::remove(const Entry& entry) {
  std::error_code ec;
  // A file that is already missing is not an error here, so the entry still leaves the list. On a
  // real error the throw comes first and the entry stays listed.
  fs::remove(entry.file, ec);
  if (ec) throw FileSystemError("Cannot remove " + entry.file.string() + ": " + ec.message());
  std::lock_guard hold(lock_);
  std::erase(entries_, entry);
  publish_locked();
}

void SaveSpool::set_aside(const Entry& entry) {
  const fs::path refused = folder_ / "refused";
  std::error_code ec;
  fs::create_directories(refused, ec);
  // Skipped when the folder could not be made, so ec still holds that first error for the check
  // below.
  if (!ec) fs::rename(entry.file, refused / entry.file.filename(), ec);
  if (ec) throw FileSystemError("Cannot set aside " + entry.file.string() + ": " + ec.message());
  std::lock_guard hold(lock_);
  std::erase(entries_, entry);
  publish_locked();
}

void SaveSpool::mark_unreachable() {
  std::lock_guard hold(lock_);
  // Only the first failure sets the time: failures at 10:00 and 10:05 leave 10:00 until
  // mark_reachable() clears it.
  if (!unreachable_since_) unreachable_since_ = now_local();
  publish_locked();
}

void SaveSpool::mark_reachable() {
  std::lock_guard hold(lock_);
  unreachable_since_.reset();
  publish_locked();
}

SpoolState SaveSpool::state() const {
  std::lock_guard hold(lock_);
  return {.waiting = static_cast<int>(entries_.size()), .unreachable_since = unreachable_since_};
}

void SaveSpool::publish_locked() {
  path_statuses().set_spool(
      {.waiting = static_cast<int>(entries_.size()), .unreachable_since = unreachable_since_});
}

std::vector<SaveResult> send_spool(HistoryStore& store, SaveSpool& spool,
                                   const ReportCallback& on_change) {
  std::vector<SaveResult> results;
  // Held for the whole pass, separately from the list's lock, so keep() can add entries meanwhile;
  // those wait for a later pass.
  std::lock_guard sending(spool.sending());
  for (const SaveSpool::Entry& entry : spool.waiting()) {
    // Names the spool file until the snapshot has been read, so a read failure is reported under
    // that path and later ones under the project's.
    std::string file_path = entry.file.string();
    bool stored = false;
    try {
      auto snapshot = std::make_shared<ProjectSnapshot>(spool.read(entry));
      file_path = snapshot->file_path;
      const std::optional<Row> latest = store.get_latest_snapshot(file_path);
      if (latest && spooled_row_text(*latest, "file_hash") == snapshot->file_hash) {
        spool.remove(entry);  // stored by an earlier send cut short, or by another bay
        spool.mark_reachable();
        continue;
      }
      SaveResult result =
          detail::store_read_save(store, std::move(snapshot), latest, nullptr, on_change, stored);
      // Removal comes after storing: stopping between the two leaves an entry that the hash
      // comparison above can recognise next time, whereas the reverse order could lose the save.
      spool.remove(entry);
      spool.mark_reachable();
      results.push_back(std::move(result));
    } catch (const std::exception& e) {
      if (stored) {
        // Stored, and a later step failed (logged by the pipeline): the entry has gone through.
        try {
          spool.remove(entry);
        } catch (const std::exception& removing) {
          log_failure("Cannot remove a stored save from the spool", removing);
          break;
        }
        continue;
      }
      if (is_unreachable(e)) {
        spool.mark_unreachable();
        // Stops instead of skipping ahead, which keeps the remaining entries in order behind this
        // one.
        break;
      }
      const bool lasting = detail::lasting_failure(e);
      const std::string what = "Error storing a spooled save of " + file_path;
      log_failure(what, e);
      path_statuses().record_file_failure(file_path, what, e.what(), e);
      if (!lasting) break;  // a passing failure: the next send tries the same entry again
      try {
        // Moving the entry away lets the loop go on; left in place, it would be met first again by
        // the next send.
        spool.set_aside(entry);
      } catch (const std::exception& moved) {
        log_failure("Cannot set a refused save aside", moved);
        break;
      }
    }
  }
  return results;
}

}  // namespace reelvane
