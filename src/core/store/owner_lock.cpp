#include "core/store/owner_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace reelvane {
namespace {

// The lock file's text: "pid {id}\n", then "ended {file clock ticks}\n" after an orderly end.
// Only the holder writes it; anyone may read it for the message.
constexpr size_t kMaxText = 256;

std::string read_lock_text(int fd) {
  char buffer[kMaxText];
  const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
  return size > 0 ? std::string(buffer, static_cast<size_t>(size)) : std::string();
}

void write_lock_text(int fd, const std::string& text) {
  // Best effort: the text only narrows the next start's sweep and names the owner in a message.
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
}

// The number after "{key} " on a line of `text`.
std::optional<long long> lock_field(std::string_view text, std::string_view key) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      line.remove_prefix(key.size() + 1);
      long long value = 0;
      const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (ec == std::errc() && ptr == line.data() + line.size()) return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

fs::path owner_lock_file(const fs::path& data_dir) { return data_dir / "reelvane.lock"; }

OwnerLock::OwnerLock(const fs::path& data_dir) {
  const fs::path file = owner_lock_file(data_dir);
  fd_ = FileDescriptor(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) {
    throw FileSystemError("Cannot open " + file.string() + ": " + std::strerror(errno));
  }
  while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      throw FileSystemError("Cannot lock " + file.string() + ": " + std::strerror(errno));
    }
    const std::optional<long long> pid = lock_field(read_lock_text(fd_.get()), "pid");
    throw DataDirInUse("The data folder " + data_dir.string() + " is in use by another Reelvane" +
                       (pid ? " (process " + std::to_string(*pid) + ")" : std::string()) +
                       "; only one may keep a history there at a time");
  }
  const fs::file_time_type taken = fs::file_time_type::clock::now();
  previous_owner_end_ = taken;
  if (const std::optional<long long> ended = lock_field(read_lock_text(fd_.get()), "ended")) {
    const fs::file_time_type recorded{fs::file_time_type::duration{*ended}};
    if (recorded < taken) previous_owner_end_ = recorded;
  }
  write_lock_text(fd_.get(), "pid " + std::to_string(::getpid()) + "\n");
}

OwnerLock::~OwnerLock() {
  const auto ended =
      static_cast<long long>(fs::file_time_type::clock::now().time_since_epoch().count());
  write_lock_text(fd_.get(),
                  "pid " + std::to_string(::getpid()) + "\nended " + std::to_string(ended) + "\n");
  // Closing the descriptor releases the lock.
}

}  // namespace reelvane
