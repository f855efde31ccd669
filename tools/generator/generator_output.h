// Where the generator's text goes: a string, a plain file or a gzip file, in 1 MiB pieces.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reelvane::gen::detail {

// Gathers generated text in memory and hands it on in large pieces, so that the target sees few,
// big writes. Out formats and buffers; the Sink behind it appends to a caller's string or writes a
// plain or gzip file. To finish a file, call Out::flush() and then FileSink::close(), which throws
// if the last data cannot be written. The string and the sink are held by reference and must
// outlive their users.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const char* data, size_t size) = 0;
};

class StringSink : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(const char* data, size_t size) override { out_.append(data, size); }

 private:
  std::string& out_;
};

class FileSink : public Sink {
 public:
  FileSink(const std::filesystem::path& path, bool gzip) : path_(path) {
    if (gzip) {
      gz_ = gzopen(path.c_str(), "wb6");
      if (gz_ == nullptr) fail();
    } else {
      file_ = std::fopen(path.c_str(), "wb");
      if (file_ == nullptr) fail();
    }
  }
  // Drops the close result, since a destructor must not throw; after close() both handles are null
  // and nothing is closed twice.
  ~FileSink() override {
    if (gz_ != nullptr) gzclose(gz_);
    if (file_ != nullptr) std::fclose(file_);
  }
  void write(const char* data, size_t size) override {
    if (gz_ != nullptr) {
      if (gzwrite(gz_, data, static_cast<unsigned>(size)) != static_cast<int>(size)) fail();
    } else if (std::fwrite(data, 1, size, file_) != size) {
      fail();
    }
  }
  void close() {
    bool ok = true;
    if (gz_ != nullptr) ok = gzclose(gz_) == Z_OK;
    if (file_ != nullptr) ok = std::fclose(file_) == 0;
    // Cleared before fail() can throw: gzclose and fclose end the handle even when they report an
    // error, and the destructor would close it again.
    gz_ = nullptr;
    file_ = nullptr;
    if (!ok) fail();
  }

 private:
  [[noreturn]] void fail() { throw std::runtime_error("cannot write " + path_.string()); }
  std::filesystem::path path_;
  gzFile gz_ = nullptr;
  std::FILE* file_ = nullptr;
};

class Out {
 public:
  explicit Out(Sink& sink) : sink_(sink) { buffer_.reserve(kPiece + 4096); }
  ~Out() = default;

  Out& operator<<(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kPiece) flush();
    return *this;
  }
  Out& operator<<(char c) { return *this << std::string_view(&c, 1); }
  Out& operator<<(int64_t n) { return *this << std::string_view(std::to_string(n)); }
  Out& operator<<(int n) { return *this << static_cast<int64_t>(n); }
  Out& operator<<(uint64_t n) { return *this << std::string_view(std::to_string(n)); }
  // Text with the XML special characters escaped.
  Out& esc(std::string_view text) {
    // No size check here, so the buffer can grow past one piece until the next operator<< or
    // flush().
    for (char c : text) {
      switch (c) {
        case '&':
          buffer_ += "&amp;";
          break;
        case '<':
          buffer_ += "&lt;";
          break;
        case '>':
          buffer_ += "&gt;";
          break;
        case '"':
          buffer_ += "&quot;";
          break;
        default:
          buffer_ += c;
      }
    }
    return *this;
  }
  void flush() {
    total_ += buffer_.size();
    sink_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  // Counts text still waiting in the buffer, and sizes before compression: 1048576 bytes flushed
  // and 10 waiting give 1048586.
  uint64_t total() const { return total_ + buffer_.size(); }

 private:
  static constexpr size_t kPiece = size_t{1} << 20;
  Sink& sink_;
  std::string buffer_;
  uint64_t total_ = 0;
};

}  // namespace reelvane::gen::detail
