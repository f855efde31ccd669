// Member handling is done here rather than by a library's gzip mode, because the reader must tell
// "not gzip" (fall back to plain text) apart from "damaged gzip" (fail), and the libraries report
// both as a data error. The library only inflates the raw deflate data of each member: ISA-L's
// inflate where the build has it (about three times zlib's speed), else zlib, which also stays
// the reference that tests compare ISA-L with.
#include "core/read/gzip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if REELVANE_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "core/base/errors.h"
#include "core/base/files.h"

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

// Raw deflate data in, document bytes out; the CRC-32 of what came out.
class Inflater {
 public:
  virtual ~Inflater() = default;
  // Inflates from in[0, in_len) into out[0, out_len); sets how much of each was used. Returns
  // true when the deflate data has ended (input after its end is left unused). Throws
  // GzipError when the data cannot be inflated.
  virtual bool inflate(const unsigned char* in, size_t in_len, size_t* in_used, char* out,
                       size_t out_len, size_t* out_made) = 0;
  // Input bytes after the end of the deflate data that inflate() counted as used (read ahead
  // into its bit buffer); they belong to what follows and are read again.
  virtual std::string take_unused() { return {}; }
  // Ready for the deflate data of a new member.
  virtual void reset() = 0;
  virtual uint32_t crc(uint32_t crc, const char* data, size_t n) const = 0;
};

class ZlibInflater : public Inflater {
 public:
  ZlibInflater() {
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflater() override { inflateEnd(&zs_); }

  bool inflate(const unsigned char* in, size_t in_len, size_t* in_used, char* out, size_t out_len,
               size_t* out_made) override {
    zs_.next_in = const_cast<Bytef*>(in);
    zs_.avail_in = static_cast<uInt>(std::min<size_t>(in_len, UINT32_MAX));
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(out_len, UINT32_MAX));
    const uInt in_offered = zs_.avail_in;
    const uInt out_offered = zs_.avail_out;
    const int ret = ::inflate(&zs_, Z_NO_FLUSH);
    *in_used = in_offered - zs_.avail_in;
    *out_made = out_offered - zs_.avail_out;
    if (ret == Z_STREAM_END) return true;
    if (ret == Z_DATA_ERROR) {
      throw GzipError(std::string("invalid deflate data: ") +
                      (zs_.msg != nullptr ? zs_.msg : "corrupt stream"));
    }
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      throw GzipError("deflate data cannot be decompressed (zlib error " + std::to_string(ret) +
                      ")");
    }
    return false;
  }
  void reset() override { inflateReset(&zs_); }
  uint32_t crc(uint32_t crc, const char* data, size_t n) const override {
    return static_cast<uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
  }

 private:
  z_stream zs_{};
};

#if REELVANE_HAVE_ISAL
class IsalInflater : public Inflater {
 public:
  IsalInflater() : state_(new inflate_state) { reset(); }

  bool inflate(const unsigned char* in, size_t in_len, size_t* in_used, char* out, size_t out_len,
               size_t* out_made) override {
    inflate_state& st = *state_;
    st.next_in = const_cast<uint8_t*>(in);
    st.avail_in = static_cast<uint32_t>(std::min<size_t>(in_len, UINT32_MAX));
    st.next_out = reinterpret_cast<uint8_t*>(out);
    st.avail_out = static_cast<uint32_t>(std::min<size_t>(out_len, UINT32_MAX));
    const uint32_t in_offered = st.avail_in;
    const uint32_t out_offered = st.avail_out;
    const int ret = isal_inflate(&st);
    *out_made = out_offered - st.avail_out;
    if (ret < 0) throw GzipError(std::string("invalid deflate data: ") + problem(ret));
    *in_used = in_offered - st.avail_in;
    return st.block_state == ISAL_BLOCK_FINISH;
  }
  // The whole bytes still in the bit buffer once the data has ended; the bits of the last
  // deflate byte that are left over are padding.
  std::string take_unused() override {
    inflate_state& st = *state_;
    std::string bytes;
    if (st.block_state != ISAL_BLOCK_FINISH) return bytes;
    uint64_t bits = st.read_in >> (st.read_in_length % 8);
    for (int n = st.read_in_length / 8; n > 0; --n, bits >>= 8) {
      bytes += static_cast<char>(bits & 0xFF);
    }
    st.read_in = 0;
    st.read_in_length = 0;
    return bytes;
  }
  void reset() override {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }
  uint32_t crc(uint32_t crc, const char* data, size_t n) const override {
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data), n);
  }

 private:
  static const char* problem(int ret) {
    switch (ret) {
      case ISAL_INVALID_BLOCK:
        return "invalid block";
      case ISAL_INVALID_SYMBOL:
        return "invalid code";
      case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
      default:
        return "corrupt stream";
    }
  }

  std::unique_ptr<inflate_state> state_;  // large (about 50 KB): kept off the stack
};
#endif

std::unique_ptr<Inflater> make_inflater(InflateEngine engine) {
#if REELVANE_HAVE_ISAL
  if (engine == InflateEngine::kFastest) return std::make_unique<IsalInflater>();
#endif
  (void)engine;
  return std::make_unique<ZlibInflater>();
}

}  // namespace

struct GzipFileSource::State {
  enum class Phase { kFirstMagic, kHeader, kData, kTrailer, kBetween, kDone };

  std::filesystem::path path;
  int fd = -1;
  // Room for bytes an inflater gives back beyond what was read.
  std::unique_ptr<unsigned char[]> input{new unsigned char[kInputSize + 16]};
  size_t in_pos = 0;
  size_t in_len = 0;
  std::unique_ptr<Inflater> inflater;
  Phase phase = Phase::kFirstMagic;
  uint32_t crc = 0;
  uint32_t length = 0;  // modulo 2^32, as the trailer stores it

  ~State() {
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

  // Puts bytes back in front of the unread input.
  void unread(const std::string& bytes) {
    if (bytes.empty()) return;
    if (in_pos < bytes.size()) {
      std::copy_backward(input.get() + in_pos, input.get() + in_len,
                         input.get() + in_len - in_pos + bytes.size());
      in_len = in_len - in_pos + bytes.size();
      in_pos = bytes.size();
    }
    in_pos -= bytes.size();
    std::copy(bytes.begin(), bytes.end(), input.get() + in_pos);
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
    const size_t offered = std::min<size_t>(room, kPieceSize);
    size_t produced = 0;
    while (produced < offered) {
      // At the end of the file the inflater may still hold output for input it already took.
      const bool at_end = in_pos == in_len && !refill();
      size_t used = 0;
      size_t made = 0;
      const bool ended = inflater->inflate(input.get() + in_pos, in_len - in_pos, &used,
                                           out + produced, offered - produced, &made);
      in_pos += used;
      produced += made;
      if (ended) {
        unread(inflater->take_unused());
        phase = Phase::kTrailer;
        break;
      }
      if (at_end && made == 0) {
        if (produced > 0) break;  // hand these out first; the next call finds the truncation
        throw_truncated();
      }
    }
    crc = inflater->crc(crc, out, produced);
    length += static_cast<uint32_t>(produced);
    buffer.fill(produced);
    return produced;
  }

  void read_trailer() {
    unsigned char trailer[8];
    read_exact(trailer, sizeof trailer);
    if (little_endian32(trailer) != crc) throw NotGzip("CRC check failed");
    if (little_endian32(trailer + 4) != length) throw NotGzip("Incorrect length of data produced");
    inflater->reset();
    phase = Phase::kBetween;
  }
};

bool has_fast_inflate() {
#if REELVANE_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

GzipFileSource::GzipFileSource(const std::filesystem::path& path, InflateEngine engine)
    : state_(new State) {
  state_->path = path;
  std::string problem;
  FileDescriptor fd = FileDescriptor::open_regular(path, &problem);
  if (!fd.valid()) throw FileUnreadable(problem);
  state_->fd = fd.release();
  struct stat st {};
  if (fstat(state_->fd, &st) != 0) throw_unreadable(path, errno);
  const size_t file_size = static_cast<size_t>(st.st_size);
  max_size_ = file_size > kMaxDocument / 1032 ? kMaxDocument : file_size * 1032 + kPieceSize;
  unsigned char stated[4];
  if (file_size >= 18 && pread(state_->fd, stated, sizeof stated, st.st_size - 4) == 4) {
    expected_size_ = std::min<size_t>(little_endian32(stated), max_size_);
  }
  state_->inflater = make_inflater(engine);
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
