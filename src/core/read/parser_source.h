// Where the project reader's XML text comes from: a buffer whose address never moves while it
// grows, and the sources that fill it (the plain file here, the gzip stream in gzip_reader.h).
// The XML scanner keeps pointers into the buffer while asking its source for more, so the
// buffer reserves address space up front and commits memory only as it fills.
// Used only by the project reader. Thread-compatible; a PipelinedSource runs its inner source on
// a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

namespace reelvane::detail {

class ByteBuffer {
 public:
  // Reserves address space for up to max_size bytes (no memory is committed yet); with the
  // size the buffer will most likely hold (`expected_size`, 0 when unknown), large pages cover
  // only the whole large pages of it. Throws ProjectReadError when even that cannot be reserved.
  explicit ByteBuffer(size_t max_size, size_t expected_size = 0);
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t max_size() const { return max_size_; }

  // Writable space after the filled part: at least min(want, max_size() - size()) bytes.
  // Returns nullptr with *room 0 when the buffer is full.
  char* room(size_t want, size_t* room);
  // Marks n bytes of the writable space as filled.
  void fill(size_t n) { size_ += n; }

 private:
  char* data_ = nullptr;
  size_t max_size_ = 0;
  size_t reserved_ = 0;   // bytes of address space mapped
  size_t committed_ = 0;  // bytes made writable so far
  size_t size_ = 0;
};

// A document's bytes, handed out in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Appends the next piece to the buffer and returns how many bytes of the document the buffer
  // now holds; returns the same count as before once the document has ended.
  virtual size_t more(ByteBuffer& buffer) = 0;
  // The most the whole document can take, for the buffer's reservation.
  virtual size_t max_document_size() const = 0;
  // The document's likely size, a hint for the buffer's pages; 0 when unknown.
  virtual size_t expected_document_size() const { return 0; }
  // Stops any work still writing into the buffer; called before the buffer goes away.
  virtual void stop() {}
};

// Runs another source on a thread of its own, so that producing the bytes (inflating, reading)
// overlaps with consuming them. A failure of the inner source reaches the consumer only after
// every byte produced before it: the order in which faults are met stays that of the stream.
class PipelinedSource : public ByteSource {
 public:
  // *inner must outlive this source and is used only by its thread.
  explicit PipelinedSource(ByteSource& inner) : inner_(inner) {}
  ~PipelinedSource() override { stop(); }
  PipelinedSource(const PipelinedSource&) = delete;
  PipelinedSource& operator=(const PipelinedSource&) = delete;

  size_t more(ByteBuffer& buffer) override;
  size_t max_document_size() const override { return inner_.max_document_size(); }
  size_t expected_document_size() const override { return inner_.expected_document_size(); }
  void stop() override;

 private:
  void produce(ByteBuffer* buffer);

  ByteSource& inner_;
  std::thread thread_;
  size_t seen_ = 0;  // consumer side only
  // Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t published_ = 0;
  bool done_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

// An uncompressed file, read in 1 MiB pieces. Throws FileUnreadable.
class PlainFileSource : public ByteSource {
 public:
  explicit PlainFileSource(const std::filesystem::path& path);
  ~PlainFileSource() override;
  PlainFileSource(const PlainFileSource&) = delete;
  PlainFileSource& operator=(const PlainFileSource&) = delete;

  size_t more(ByteBuffer& buffer) override;
  size_t max_document_size() const override { return max_size_; }
  size_t expected_document_size() const override { return file_size_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  size_t max_size_ = 0;
  size_t file_size_ = 0;
};

// Text already in memory, handed out in one piece (tests and tools).
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}
  size_t more(ByteBuffer& buffer) override;
  size_t max_document_size() const override { return text_.size(); }
  size_t expected_document_size() const override { return text_.size(); }

 private:
  std::string_view text_;
  bool done_ = false;
};

// "cannot read {path}: {reason}" as FileUnreadable, with errno's text as the reason.
[[noreturn]] void throw_unreadable(const std::filesystem::path& path, int error_number);

}  // namespace reelvane::detail
