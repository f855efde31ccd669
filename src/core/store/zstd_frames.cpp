/*
 * Wraps zstd in two shapes: streaming objects that keep a context and an output buffer between
 * calls, and one-shot functions that make a context per call. Result codes that may hold an error
 * pass through one helper that turns them into exceptions, so a caller sees a whole result or a
 * throw, save where an empty result asks for a fallback. The two writers that use a prefix size
 * the window to reach over prefix and text together, and the prefix reader accepts windows up to
 * the same limit. Skippable frames are built and parsed by hand as an eight-byte little-endian
 * header followed by the payload.
 */
#include "core/store/zstd_frames.h"

// The sequence-level compression call (ZSTD_compressSequences) is in the static-linking part of
// the API; Debian's shared library exports it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace reelvane::detail {

namespace {

// zstd returns counts and error codes in the same size_t, so a result must pass here before it is
// used as a size. Good values come back unchanged, which lets calls be wrapped in place.
size_t checked(size_t result) {
  if (ZSTD_isError(result)) {
    throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
  }
  return result;
}

}  // namespace

bool starts_with_zstd_frame(std::string_view bytes) {
  // The length is tested first, so shorter input gives false without being read past its end. The
  // casts matter where char is signed: 0xB5 would otherwise compare as a negative number.
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x28 &&
         static_cast<unsigned char>(bytes[1]) == 0xB5 &&
         static_cast<unsigned char>(bytes[2]) == 0x2F &&
         static_cast<unsigned char>(bytes[3]) == 0xFD;
}

struct ZstdCompressor::State {
  explicit State(const Sink& s) : sink(s), out(ZSTD_CStreamOutSize()) {}
  ~State() { ZSTD_freeCCtx(cctx); }

  void run(std::string_view piece, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    // Each round offers the whole buffer again and hands the sink what was filled, while zstd
    // moves in.pos forward over the input it has taken.
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const size_t left = checked(ZSTD_compressStream2(cctx, &o, &in, mode));
      if (o.pos > 0) sink(std::string_view(out.data(), o.pos));
      // In end mode 0 means the frame's last bytes are out, and any other value asks for another
      // round. In continue mode it is enough that the input is taken: zstd may hold compressed
      // data back for a later call. An empty piece therefore finishes after one round.
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return;
    }
  }

  const Sink& sink;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<char> out;
};

ZstdCompressor::ZstdCompressor(int level, const Sink& sink) : state_(new State(sink)) {
  // state_ is already built here, so the throw destroys it, and ZSTD_freeCCtx accepts the null
  // context.
  if (state_->cctx == nullptr) throw std::bad_alloc();
  checked(ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, level));
  // Both parameters are set before the first piece, as they shape the frame from its header on.
  // The checksum of the content goes at the frame's end.
  checked(ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 1));
}

ZstdCompressor::~ZstdCompressor() = default;

void ZstdCompressor::write(std::string_view piece) { state_->run(piece, ZSTD_e_continue); }

// Empty input in end mode flushes what zstd held back and writes the frame's ending. Without an
// earlier write this still gives a valid frame, of empty content.
void ZstdCompressor::finish() { state_->run({}, ZSTD_e_end); }

struct ZstdDecompressor::State {
  ~State() { ZSTD_freeDCtx(dctx); }
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<char> out = std::vector<char>(ZSTD_DStreamOutSize());
  // Starts true so that a stream with no input at all counts as complete.
  bool frame_end = true;
};

ZstdDecompressor::ZstdDecompressor() : state_(new State) {
  if (state_->dctx == nullptr) throw std::bad_alloc();
}

ZstdDecompressor::~ZstdDecompressor() = default;

void ZstdDecompressor::feed(std::string_view input, std::string* out) {
  State& s = *state_;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  // A full output buffer may leave output behind for input already taken; a finished frame
  // (hint 0) has given all of its output.
  bool full = false;
  // When input remains after a finished frame, the next round starts on the following frame, so
  // concatenated frames come out as one text.
  while (in.pos < in.size || (full && !s.frame_end)) {
    ZSTD_outBuffer o{s.out.data(), s.out.size(), 0};
    const size_t hint = checked(ZSTD_decompressStream(s.dctx, &o, &in));
    out->append(s.out.data(), o.pos);
    s.frame_end = hint == 0;
    full = o.pos == o.size;
  }
}

bool ZstdDecompressor::at_frame_end() const { return state_->frame_end; }

std::string zstd_decompress(std::string_view frames) {
  ZstdDecompressor decompressor;
  std::string out;
  // The declared size, which covers the first frame alone, serves to save regrowth. A size that is
  // missing or not below 2^34 bytes is passed over, and the string then grows as output arrives.
  const unsigned long long size = ZSTD_getFrameContentSize(frames.data(), frames.size());
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR && size < (1ULL << 34)) {
    out.reserve(static_cast<size_t>(size));
  }
  decompressor.feed(frames, &out);
  // feed accepts input that stops midway, since more could follow, so a cut is found here. Empty
  // input passes and gives an empty string.
  if (!decompressor.at_frame_end()) throw std::runtime_error("zstd: data ends inside a frame");
  return out;
}

namespace {

// Delta frames carry the window they need; 2^31 bytes is zstd's largest on 64-bit systems.
constexpr int kMaxWindowLog = 31;

// Finds the smallest log whose power of two covers the bytes, between 10 and 31: 1,024 bytes give
// 10, 1,025 give 11 and 3,000,000 give 22. Above 2^31 bytes the answer stays 31 and the window no
// longer covers everything.
int window_log_for(size_t bytes) {
  int log = 10;
  while (log < kMaxWindowLog && (size_t{1} << log) < bytes) ++log;
  return log;
}

// Releases the context when a checked call throws midway through a one-shot function.
struct CContext {
  CContext() : cctx(ZSTD_createCCtx()) {
    if (cctx == nullptr) throw std::bad_alloc();
  }
  ~CContext() { ZSTD_freeCCtx(cctx); }
  ZSTD_CCtx* cctx;
};

struct DContext {
  DContext() : dctx(ZSTD_createDCtx()) {
    if (dctx == nullptr) throw std::bad_alloc();
  }
  ~DContext() { ZSTD_freeDCtx(dctx); }
  ZSTD_DCtx* dctx;
};

// Skippable frames have the magic numbers 0x184D2A50 to 0x184D2A5F; this one is ours.
constexpr uint32_t kSkippableMagic = 0x184D2A5E;

// Needs four bytes from `at` on, which the callers test first. Going from the highest byte down
// gives the same value on any host: 5E 2A 4D 18 reads as 0x184D2A5E.
uint32_t read_le32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void append_le32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string zstd_compress(std::string_view text, int level, std::string_view prefix) {
  CContext c;
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_compressionLevel, level));
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_checksumFlag, 1));
  if (!prefix.empty()) {
    checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_enableLongDistanceMatching, 1));
    // The window spans both texts so that even the end of the text can refer to the start of the
    // prefix.
    checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_windowLog,
                                   window_log_for(prefix.size() + text.size())));
    // zstd keeps a reference, not a copy, and for the next frame only, so the prefix must stay
    // alive until the compression below returns.
    checked(ZSTD_CCtx_refPrefix(c.cctx, prefix.data(), prefix.size()));
  }
  // The bound is zstd's worst case for this length, so the output cannot run out of room; the
  // surplus is cut off afterwards.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const size_t n =
      checked(ZSTD_compress2(c.cctx, out.data(), out.size(), text.data(), text.size()));
  out.resize(n);
  return out;
}

std::string zstd_frame_of_prefix_tail(std::string_view text, size_t head, std::string_view prefix,
                                      size_t prefix_from, int level) {
  constexpr size_t kShortestMatch = 3;
  constexpr size_t kLargest = std::numeric_limits<unsigned int>::max();
  // This and the next subtraction may wrap around for arguments out of range. The test below
  // rejects those before either value is used.
  const size_t tail = text.size() - head;
  // Counts back from the end of the head to the source in the prefix, as if prefix and text were
  // joined. With a prefix of 1,000 bytes, a head of 10 and prefix_from 200, it is 1,010 - 200 =
  // 810.
  const size_t distance = prefix.size() + head - prefix_from;
  if (head > text.size() || prefix_from > prefix.size() || tail < kShortestMatch ||
      prefix.size() + text.size() > (size_t{1} << kMaxWindowLog) || distance > kLargest ||
      head > kLargest || tail > kLargest) {
    return {};
  }
  CContext c;
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_compressionLevel, level));
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_checksumFlag, 1));
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_windowLog,
                                 window_log_for(prefix.size() + text.size())));
  // zstd cuts the one long reference at its block ends itself.
  checked(ZSTD_CCtx_setParameter(c.cctx, ZSTD_c_blockDelimiters, ZSTD_sf_noBlockDelimiters));
  checked(ZSTD_CCtx_refPrefix(c.cctx, prefix.data(), prefix.size()));
  // Reads as: copy `head` literals, then `tail` bytes from `distance` back. That those bytes equal
  // the text's is the caller's promise and is not compared here.
  const ZSTD_Sequence sequence{.offset = static_cast<unsigned int>(distance),
                               .litLength = static_cast<unsigned int>(head),
                               .matchLength = static_cast<unsigned int>(tail),
                               .rep = 0};
  // The head's literals, and a few bytes of block header and sequence per block of the rest.
  constexpr size_t kPerBlock = 32;
  // Far smaller than the bound for the whole text when the tail is long: a tail of 1 MiB is 8
  // blocks of 128 KiB, so it adds 9 * 32 + 64 = 352 bytes to the head's bound.
  std::string out(ZSTD_compressBound(head) + (tail / ZSTD_BLOCKSIZE_MAX + 1) * kPerBlock + 64,
                  '\0');
  const size_t n = ZSTD_compressSequences(c.cctx, out.data(), out.size(), &sequence, 1, text.data(),
                                          text.size());
  // Room too short after all: the searched frame then.
  if (ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall) return {};
  out.resize(checked(n));
  return out;
}

std::string zstd_decompress_with_prefix(std::string_view frame, std::string_view prefix,
                                        size_t max_size) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) throw std::runtime_error("zstd: not a zstd frame");
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) throw std::runtime_error("zstd: frame declares no size");
  // Tested before the output is allocated, so a header cannot ask for more memory than the caller
  // allows.
  if (size > max_size) throw std::runtime_error("zstd: frame content is too large");
  // Walks the blocks to the frame's end, so a cut frame throws here and trailing bytes show up as
  // a difference in size.
  const size_t frame_bytes = checked(ZSTD_findFrameCompressedSize(frame.data(), frame.size()));
  if (frame_bytes != frame.size()) throw std::runtime_error("zstd: bytes after the frame");
  DContext d;
  checked(ZSTD_DCtx_setParameter(d.dctx, ZSTD_d_windowLogMax, kMaxWindowLog));
  if (!prefix.empty()) checked(ZSTD_DCtx_refPrefix(d.dctx, prefix.data(), prefix.size()));
  std::string out(static_cast<size_t>(size), '\0');
  const size_t n =
      checked(ZSTD_decompressDCtx(d.dctx, out.data(), out.size(), frame.data(), frame.size()));
  // A smaller count would leave the end of `out` at its zero fill.
  if (n != out.size()) throw std::runtime_error("zstd: frame content shorter than declared");
  return out;
}

std::string zstd_skippable_frame(std::string_view payload) {
  std::string out;
  // Eight bytes of header, magic number and payload length, come before the payload: a payload of
  // 3 bytes makes a frame of 11.
  out.reserve(8 + payload.size());
  append_le32(out, kSkippableMagic);
  append_le32(out, static_cast<uint32_t>(payload.size()));
  out += payload;
  return out;
}

bool starts_with_skippable_frame(std::string_view bytes) {
  return bytes.size() >= 4 && read_le32(bytes, 0) == kSkippableMagic;
}

std::optional<SkippableFrame> read_skippable_frame(std::string_view bytes) {
  if (bytes.size() < 8 || read_le32(bytes, 0) != kSkippableMagic) return std::nullopt;
  const size_t size = read_le32(bytes, 4);
  // The subtraction cannot wrap, as at least 8 bytes are known to be there.
  if (bytes.size() - 8 < size) return std::nullopt;
  // The payload is a view into `bytes` and lives no longer than they do. The second value is where
  // the next frame would begin.
  return SkippableFrame{bytes.substr(8, size), 8 + size};
}

}  // namespace reelvane::detail
