/*
 * Wraps zstd's streaming calls in two classes that carry a context and a reusable output buffer
 * across calls. Compression pushes each filled buffer to the caller's sink, while decompression
 * appends to the caller's string and remembers whether the last frame was complete. A zstd error
 * code becomes std::runtime_error, and a context that cannot be created becomes std::bad_alloc.
 */
#include "core/store/zstd_frames.h"

#include <zstd.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace reelvane::detail {

namespace {

// zstd returns error codes in the same size_t as its results, so a good value is passed through
// for callers that need it.
size_t checked(size_t result) {
  if (ZSTD_isError(result)) {
    throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
  }
  return result;
}

}  // namespace

bool starts_with_zstd_frame(std::string_view bytes) {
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
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const size_t left = checked(ZSTD_compressStream2(cctx, &o, &in, mode));
      if (o.pos > 0) sink(std::string_view(out.data(), o.pos));
      // When continuing, taking all input is enough, as zstd may hold output back; when ending,
      // zero means the frame is fully flushed.
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return;
    }
  }

  // A reference, not a copy: a temporary passed as the sink would dangle by the first write.
  const Sink& sink;
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::vector<char> out;
};

ZstdCompressor::ZstdCompressor(int level, const Sink& sink) : state_(new State(sink)) {
  // state_ is already built here, so a throw still frees the context; zstd accepts null when
  // freeing.
  if (state_->cctx == nullptr) throw std::bad_alloc();
  checked(ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_compressionLevel, level));
  checked(ZSTD_CCtx_setParameter(state_->cctx, ZSTD_c_checksumFlag, 1));
}

ZstdCompressor::~ZstdCompressor() = default;

void ZstdCompressor::write(std::string_view piece) { state_->run(piece, ZSTD_e_continue); }

void ZstdCompressor::finish() { state_->run({}, ZSTD_e_end); }

struct ZstdDecompressor::State {
  ~State() { ZSTD_freeDCtx(dctx); }
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<char> out = std::vector<char>(ZSTD_DStreamOutSize());
  // Starts true, so empty input counts as complete and zstd_decompress returns an empty string.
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
  const unsigned long long size = ZSTD_getFrameContentSize(frames.data(), frames.size());
  // The size is only the first frame's claim, so it merely reserves memory, and only below 16 GiB;
  // further frames grow the string.
  if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR && size < (1ULL << 34)) {
    out.reserve(static_cast<size_t>(size));
  }
  decompressor.feed(frames, &out);
  if (!decompressor.at_frame_end()) throw std::runtime_error("zstd: data ends inside a frame");
  return out;
}

}  // namespace reelvane::detail
