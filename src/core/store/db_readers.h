// The read-only connections of the history database: a few, opened when first needed and lent
// to one reading call at a time, so that pages and other reads never queue behind a long save
// on the writer's connection and lock. The file is in write-ahead-log mode, so a reader sees the
// last commit before its statement began and neither waits for the writer nor holds it up.
// Used only by db.cpp. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/thread_annotations.h"
#include "core/store/db_sqlite.h"

namespace reelvane::detail {

class ReaderPool {
 public:
  // At most `size` connections to the database at `path`, which must exist.
  ReaderPool(std::filesystem::path path, size_t size);
  ~ReaderPool();  // closes
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // One connection, the caller's until the lease is destroyed.
  class Lease {
   public:
    Lease(ReaderPool& pool, std::unique_ptr<SqliteConnection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    ~Lease() { pool_.give_back(std::move(connection_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqliteConnection& operator*() const { return *connection_; }

   private:
    ReaderPool& pool_;
    std::unique_ptr<SqliteConnection> connection_;
  };

  // A free connection, a new one while fewer than `size` are open, else the first one given
  // back. Throws DatabaseError "Database is closed" after close(), and SQLite's reason when a
  // connection cannot be opened.
  Lease lease();
  // Waits for every lent connection to come back, then closes them all. Idempotent.
  void close();

 private:
  void give_back(std::unique_ptr<SqliteConnection> connection);

  // Constant after construction.
  const std::filesystem::path path_;
  const size_t size_;
  std::mutex lock_;
  std::condition_variable returned_;
  // Guarded by lock_.
  std::vector<std::unique_ptr<SqliteConnection>> free_ GUARDED_BY(lock_);
  size_t open_ GUARDED_BY(lock_) = 0;  // free and lent
  bool closed_ GUARDED_BY(lock_) = false;
};

}  // namespace reelvane::detail
