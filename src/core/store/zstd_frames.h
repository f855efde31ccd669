// zstd compression of the snapshot files: a compressor fed piece by piece that hands its output
// to a sink (so a large snapshot's text is never held whole), and a decompressor fed piece by
// piece that appends what it produces. Used by snapshots.cpp and snapshot_reader.cpp only.
// Thread-compatible: one object per stream.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace reelvane::detail {

// True when the bytes begin with the magic number of a zstd frame.
bool starts_with_zstd_frame(std::string_view bytes);

class ZstdCompressor {
 public:
  using Sink = std::function<void(std::string_view)>;
  // *sink receives the compressed bytes in order; it must outlive the compressor.
  ZstdCompressor(int level, const Sink& sink);
  ~ZstdCompressor();
  ZstdCompressor(const ZstdCompressor&) = delete;
  ZstdCompressor& operator=(const ZstdCompressor&) = delete;

  void write(std::string_view piece);
  // Ends the frame; nothing may be written after it.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class ZstdDecompressor {
 public:
  ZstdDecompressor();
  ~ZstdDecompressor();
  ZstdDecompressor(const ZstdDecompressor&) = delete;
  ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

  // Decompresses the next input bytes, appending the output to *out. Throws std::runtime_error
  // with zstd's reason when the bytes are not valid zstd data.
  void feed(std::string_view input, std::string* out);
  // True when the input so far ends at the end of a frame (a complete stream).
  bool at_frame_end() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole decompressed content of zstd frames; throws std::runtime_error when they are
// damaged or cut short.
std::string zstd_decompress(std::string_view frames);

// One frame of `text` at `level`, with its content size and checksum. With a `prefix` the frame
// is compressed against it (long-distance matching, a window reaching over the prefix), and only
// zstd_decompress_with_prefix with the same prefix reads it back. Throws std::runtime_error.
std::string zstd_compress(std::string_view text, int level, std::string_view prefix = {});

// One frame of `text` against `prefix`, read back as zstd_compress's, for a text whose bytes
// after its first `head` are the prefix's from `prefix_from` on: the head as literals and the rest
// as one reference into the prefix, written without a search. Empty when the sizes are beyond a
// frame's reach or the rest is too short to be a reference. Throws std::runtime_error.
std::string zstd_frame_of_prefix_tail(std::string_view text, size_t head, std::string_view prefix,
                                      size_t prefix_from, int level);

// The content of one frame written by zstd_compress with that prefix. Throws std::runtime_error
// when the frame is damaged, cut short, was made against another prefix (its checksum then
// fails) or declares no size or one above `max_size`.
std::string zstd_decompress_with_prefix(std::string_view frame, std::string_view prefix,
                                        size_t max_size);

// The bytes of a skippable frame (which zstd readers pass over) holding `payload`.
std::string zstd_skippable_frame(std::string_view payload);

// True when the bytes begin with the magic number of the skippable frames zstd_skippable_frame
// writes.
bool starts_with_skippable_frame(std::string_view bytes);

// The payload of the skippable frame at the start of `bytes`, and the frame's whole size; nullopt
// when the bytes do not begin with a complete skippable frame.
struct SkippableFrame {
  std::string_view payload;
  size_t frame_bytes = 0;
};
std::optional<SkippableFrame> read_skippable_frame(std::string_view bytes);

}  // namespace reelvane::detail
