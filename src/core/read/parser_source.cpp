#include "core/read/parser_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/base/errors.h"
#include "core/base/files.h"

namespace reelvane::detail {

namespace {

constexpr size_t kCommitStep = size_t{64} << 20;
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr size_t kLargePageBytes = size_t{256} << 20;
constexpr size_t kLargePage = size_t{2} << 20;
// Slack for a plain file that grows between its size check and its last read.
constexpr size_t kPlainSlack = size_t{64} << 20;

// Rounds up to whole pages, the unit of mmap and mprotect: with 4096-byte pages, 1 and 4096 give
// 4096, and 4097 gives 8192.
size_t page_round(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

ByteBuffer::ByteBuffer(size_t max_size, size_t expected_size) : max_size_(max_size) {
  // At least one page, so that an empty document still has an address.
  reserved_ = page_round(std::max<size_t>(max_size, 1));
  void* p = mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    throw ProjectReadError("cannot reserve " + std::to_string(max_size) +
                           " bytes of memory for the project document: " + std::strerror(errno));
  }
  data_ = static_cast<char*>(p);
  // Large pages for the first kLargePageBytes only. They cut the page faults of filling the
  // buffer (a 55 MB document reads in 0.90 x the time, 0.80 x the CPU, of small pages), but the
  // more of them a read asks for, the more the kernel has to compact memory to find them: with
  // large pages throughout, 200 000 clips (932 MB of XML) read at 1.24-1.35 x the time per MB of
  // 100 000, with small pages at 1.02 x. A hint only.
  // A large page is taken whole at its first byte: the one the document ends in would be mostly
  // empty (3.3 MB of a 7 MB document's 19 MB peak), so the end of the expected size stays in
  // small pages.
  size_t large = std::min(reserved_, kLargePageBytes);
  if (expected_size != 0) large = std::min(large, expected_size / kLargePage * kLargePage);
  if (large != 0) madvise(data_, large, MADV_HUGEPAGE);
}

ByteBuffer::~ByteBuffer() {
  if (data_ != nullptr) munmap(data_, reserved_);
}

char* ByteBuffer::room(size_t want, size_t* room) {
  const size_t target = std::min(max_size_, size_ + want);
  if (target > committed_) {
    const size_t new_committed =
        std::min(reserved_, page_round(std::max(target, committed_ + kCommitStep)));
    if (mprotect(data_ + committed_, new_committed - committed_, PROT_READ | PROT_WRITE) != 0) {
      throw ProjectReadError("cannot commit memory for the project document: " +
                             std::string(std::strerror(errno)));
    }
    committed_ = new_committed;
  }
  *room = std::min(committed_, max_size_) - size_;
  // Page rounding can commit more than max_size_, so the room is measured against the smaller of
  // the two. It may also be larger than `want`.
  return *room == 0 ? nullptr : data_ + size_;
}

size_t MemorySource::more(ByteBuffer& buffer) {
  if (done_ || text_.empty()) return buffer.size();
  size_t room = 0;
  char* at = buffer.room(text_.size(), &room);
  std::memcpy(at, text_.data(), text_.size());
  buffer.fill(text_.size());
  done_ = true;
  return buffer.size();
}

size_t PipelinedSource::more(ByteBuffer& buffer) {
  if (!thread_.joinable()) thread_ = std::thread(&PipelinedSource::produce, this, &buffer);
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return published_ > seen_ || done_; });
  // New bytes go first: if the inner source yields 100 bytes and then throws, one call returns 100
  // and the next rethrows. With neither, the unchanged count signals the end.
  if (published_ > seen_) {
    seen_ = published_;
  } else if (failure_) {
    std::rethrow_exception(failure_);
  }
  return seen_;
}

void PipelinedSource::stop() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  // The flag is looked at only between pieces, so the join waits for a running inner more() to
  // return.
  if (thread_.joinable()) thread_.join();
}

void PipelinedSource::produce(ByteBuffer* buffer) {
  try {
    size_t have = 0;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (cancelled_) break;
      }
      // Runs without the lock, so the consumer can take earlier pieces meanwhile; the new bytes
      // land beyond published_.
      const size_t now = inner_.more(*buffer);
      std::lock_guard lock(mutex_);
      if (now == have) break;
      have = published_ = now;
      changed_.notify_one();
    }
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  // Set after failure_, so a consumer woken by done_ already finds the exception.
  done_ = true;
  changed_.notify_one();
}

[[noreturn]] void throw_unreadable(const std::filesystem::path& path, int error_number) {
  throw FileUnreadable("cannot read " + path.string() + ": " + std::strerror(error_number));
}

PlainFileSource::PlainFileSource(const std::filesystem::path& path) : path_(path) {
  std::string problem;
  FileDescriptor fd = FileDescriptor::open_regular(path, &problem);
  if (!fd.valid()) throw FileUnreadable(problem);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) throw_unreadable(path, errno);
  fd_ = fd.release();
  file_size_ = static_cast<size_t>(st.st_size);
  max_size_ = file_size_ + kPlainSlack;
}

PlainFileSource::~PlainFileSource() {
  if (fd_ >= 0) close(fd_);
}

size_t PlainFileSource::more(ByteBuffer& buffer) {
  size_t room = 0;
  char* at = buffer.room(kPieceSize, &room);
  if (at == nullptr) {
    throw FileUnreadable("cannot read " + path_.string() + ": the file grew while it was read");
  }
  for (;;) {
    const ssize_t n = read(fd_, at, room);
    if (n > 0) {
      buffer.fill(static_cast<size_t>(n));
      return buffer.size();
    }
    if (n == 0) return buffer.size();
    if (errno != EINTR) throw_unreadable(path_, errno);
  }
}

}  // namespace reelvane::detail
