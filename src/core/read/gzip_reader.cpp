// Member handling is done here rather than by zlib's gzip mode, because the reader must tell
// "not gzip" (fall back to plain text) apart from "damaged gzip" (fail), and zlib reports both
// as a data error. zlib only inflates the raw deflate data of each member.
#include "core/read/gzip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "core/base/errors.h"

namespace reelvane::detail {

namespace {

constexpr size_t kInputSize = size_t{256} << 10;
constexpr size_t kPieceSize = size_t{1} << 20;
constexpr size_t kMaxDocument = size_t{1} << 46;

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;

[[noreturn]] void throw_truncated() {
  throw GzipError("compressed file ended before the end of the gzip stream");
}

uint32_t little_endian32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

struct GzipFileSource::State {
  enum class Phase { kFirstMagic, kHeader, kData, kTrailer, kBetween, kDone };

  std::filesystem::path path;
  int fd = -1;
  std::unique_ptr<unsigned char[]> input{new unsigned char[kInputSize]};
  size_t in_pos = 0;
  size_t in_len = 0;
  z_stream zs{};
  bool zs_ready = false;
  Phase phase = Phase::kFirstMagic;
  uint32_t crc = 0;
  uint32_t length = 0;  // modulo 2^32, as the trailer stores it

  ~State() {
    if (zs_ready) inflateEnd(&zs);
    if (fd >= 0) close(fd);
  }

  // Reads more input after what is left; false at end of file.
  bool refill() {
    if (in_pos > 0) {
      std::copy(input.get() + in_pos, input.get() + in_len, input.get());
      in_len -= in_pos;
      in_pos = 0;
    }
    for (;;) {
      const ssize_t n = read(fd, input.get() + in_len, kInputSize - in_len);
      if (n > 0) {
        in_len += static_cast<size_t>(n);
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) throw_unreadable(path, errno);
    }
  }

  // The next byte, or -1 at end of file.
  int next_byte() {
    if (in_pos == in_len && !refill()) return -1;
    return input[in_pos++];
  }

  void read_exact(unsigned char* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int c = next_byte();
      if (c < 0) throw_truncated();
      if (out != nullptr) out[i] = static_cast<unsigned char>(c);
    }
  }

  // A zero-terminated header field; the end of the file also ends it (the deflate data that
  // must follow then reports the truncation).
  void skip_zero_terminated() {
    for (int c = next_byte(); c > 0; c = next_byte()) {
    }
  }

  // The rest of a member header once its magic has been read.
  void read_header() {
    unsigned char fixed[8];
    read_exact(fixed, sizeof fixed);
    if (fixed[0] != 8) throw NotGzip("Unknown compression method");
    const unsigned char flags = fixed[1];
    if (flags & kFlagExtra) {
      unsigned char len[2];
      read_exact(len, 2);
      read_exact(nullptr, size_t{len[0]} | size_t{len[1]} << 8);
    }
    if (flags & kFlagName) skip_zero_terminated();
    if (flags & kFlagComment) skip_zero_terminated();
    if (flags & kFlagHeaderCrc) read_exact(nullptr, 2);
    crc = 0;
    length = 0;
    phase = Phase::kData;
  }

  // Reads the magic of a member; false when the file ends before its first byte.
  bool read_magic(int first) {
    if (first < 0) return false;
    const int second = next_byte();
    if (first != 0x1f || second != 0x8b) throw NotGzip("Not a gzipped file");
    return true;
  }

  // Inflates into the buffer; returns the number of bytes produced (0 once the member ends).
  size_t inflate_some(ByteBuffer& buffer) {
    size_t room = 0;
    char* out = buffer.room(kPieceSize, &room);
    if (out == nullptr) throw GzipError("decompressed document exceeds its size limit");
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(room, kPieceSize));
    const uInt offered = zs.avail_out;
    while (zs.avail_out == offered) {
      if (in_pos == in_len && !refill()) throw_truncated();
      zs.next_in = input.get() + in_pos;
      zs.avail_in = static_cast<uInt>(in_len - in_pos);
      const int ret = inflate(&zs, Z_NO_FLUSH);
      in_pos = in_len - zs.avail_in;
      if (ret == Z_STREAM_END) {
        phase = Phase::kTrailer;
        break;
      }
      if (ret == Z_DATA_ERROR) {
        throw GzipError(std::string("invalid deflate data: ") +
                        (zs.msg != nullptr ? zs.msg : "corrupt stream"));
      }
      if (ret == Z_MEM_ERROR) throw std::bad_alloc();
      if (ret != Z_OK && ret != Z_BUF_ERROR) {
        throw GzipError("deflate data cannot be decompressed (zlib error " + std::to_string(ret) +
                        ")");
      }
    }
    const size_t produced = offered - zs.avail_out;
    crc = static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(produced)));
    length += static_cast<uint32_t>(produced);
    buffer.fill(produced);
    return produced;
  }

  void read_trailer() {
    unsigned char trailer[8];
    read_exact(trailer, sizeof trailer);
    if (little_endian32(trailer) != crc) throw NotGzip("CRC check failed");
    if (little_endian32(trailer + 4) != length) throw NotGzip("Incorrect length of data produced");
    inflateReset(&zs);
    phase = Phase::kBetween;
  }
};

GzipFileSource::GzipFileSource(const std::filesystem::path& path) : state_(new State) {
  state_->path = path;
  state_->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state_->fd < 0) throw_unreadable(path, errno);
  struct stat st {};
  if (fstat(state_->fd, &st) != 0) throw_unreadable(path, errno);
  if (S_ISDIR(st.st_mode)) throw_unreadable(path, EISDIR);
  const size_t file_size = static_cast<size_t>(st.st_size);
  max_size_ = file_size > kMaxDocument / 1032 ? kMaxDocument : file_size * 1032 + kPieceSize;
  if (inflateInit2(&state_->zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  state_->zs_ready = true;
}

GzipFileSource::~GzipFileSource() = default;

size_t GzipFileSource::more(ByteBuffer& buffer) {
  State& s = *state_;
  using Phase = State::Phase;
  for (;;) {
    switch (s.phase) {
      case Phase::kFirstMagic:
        if (!s.read_magic(s.next_byte())) {
          s.phase = Phase::kDone;  // an empty file: a stream without members
          break;
        }
        s.read_header();
        break;
      case Phase::kHeader:
        s.read_header();
        break;
      case Phase::kData:
        if (s.inflate_some(buffer) > 0) return buffer.size();
        break;
      case Phase::kTrailer:
        s.read_trailer();
        break;
      case Phase::kBetween: {
        int c = s.next_byte();
        while (c == 0) c = s.next_byte();
        if (!s.read_magic(c)) {
          s.phase = Phase::kDone;
          break;
        }
        s.phase = Phase::kHeader;
        break;
      }
      case Phase::kDone:
        return buffer.size();
    }
  }
}

}  // namespace reelvane::detail
