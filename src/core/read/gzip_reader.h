// A gzip file (RFC 1952) as a source of document bytes, decompressed piece by piece (ISA-L's
// inflate where the build has it, else zlib).
// Several members are read as one stream, zero bytes between members are skipped, optional
// header fields are skipped and the header CRC is not checked. The reader tells a file that is
// not gzip (NotGzip: the caller then reads the file as plain text) apart from a damaged one
// (GzipError). Used only by the project reader. Thread-compatible.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "core/read/parser_source.h"

namespace reelvane::detail {

// Raised when the bytes are not a gzip stream: no gzip magic at the start, a compression method
// other than deflate, a CRC-32 or length trailer that does not match the data, or bytes after a
// member that are neither zero padding nor the magic of a new member. Not a reelvane::Error:
// the reader turns it into a plain-text read and it never leaves the reader.
class NotGzip : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which inflate to use: the fastest the build has, or zlib (the reference in tests).
enum class InflateEngine { kFastest, kZlib };

// True when kFastest is another engine than zlib.
bool has_fast_inflate();

// more() throws NotGzip as above; GzipError when the stream ends inside a header, member or
// trailer, or the deflate data cannot be decompressed; FileUnreadable on a failed read.
class GzipFileSource : public ByteSource {
 public:
  explicit GzipFileSource(const std::filesystem::path& path,
                          InflateEngine engine = InflateEngine::kFastest);
  ~GzipFileSource() override;
  GzipFileSource(const GzipFileSource&) = delete;
  GzipFileSource& operator=(const GzipFileSource&) = delete;

  size_t more(ByteBuffer& buffer) override;
  // Deflate never expands more than 1032-fold, so the file's size bounds the document's.
  size_t max_document_size() const override { return max_size_; }
  // The size the last member's trailer states (modulo 2^32 there).
  size_t expected_document_size() const override { return expected_size_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  size_t max_size_ = 0;
  size_t expected_size_ = 0;
};

}  // namespace reelvane::detail
