/*
 * Lends read-only SQLite connections: lease() waits for a free one or an unused slot, the Lease
 * destructor returns it through give_back(), and close() waits until all open connections are free
 * before destroying them.
 */
#include "core/store/db_readers.h"

#include <utility>

#include "core/base/errors.h"

namespace reelvane::detail {

ReaderPool::ReaderPool(std::filesystem::path path, size_t size)
    : path_(std::move(path)), size_(size) {}

ReaderPool::~ReaderPool() { close(); }

ReaderPool::Lease ReaderPool::lease() {
  std::unique_lock hold(lock_);
  assert_held(lock_);
  returned_.wait(hold,
                 [this]() REQUIRES(lock_) { return closed_ || !free_.empty() || open_ < size_; });
  if (closed_) throw DatabaseError("Database is closed");
  if (!free_.empty()) {
    std::unique_ptr<SqliteConnection> connection = std::move(free_.back());
    free_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // The slot is taken before the lock is released, so other callers can neither exceed size_ nor
  // wait behind this open; a failed open gives the slot back.
  ++open_;
  hold.unlock();
  try {
    return Lease(*this, std::make_unique<SqliteConnection>(path_, /*read_only=*/true));
  } catch (...) {
    hold.lock();
    --open_;
    returned_.notify_all();
    throw;
  }
}

void ReaderPool::give_back(std::unique_ptr<SqliteConnection> connection) {
  std::lock_guard hold(lock_);
  if (connection) free_.push_back(std::move(connection));
  returned_.notify_all();
}

void ReaderPool::close() {
  // Declared outside the locked block, so the connections are destroyed after the lock is
  // released.
  std::vector<std::unique_ptr<SqliteConnection>> closing;
  {
    std::unique_lock hold(lock_);
    assert_held(lock_);
    closed_ = true;
    returned_.notify_all();
    returned_.wait(hold, [this]() REQUIRES(lock_) { return free_.size() == open_; });
    closing = std::move(free_);
    free_.clear();
    open_ = 0;
  }
}

}  // namespace reelvane::detail
