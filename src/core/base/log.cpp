/*
 * Escapes control characters in each message and passes it to one process-wide spdlog logger,
 * which writes to standard error and to a fan-out sink that starts empty. A failure is logged as
 * one record of several lines, built by walking its nested exceptions. A ScopedLogCapture hangs
 * its own sink on the fan-out for its lifetime, and reads back what that sink stores in a State
 * they share.
 */
#include "core/base/log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base/errors.h"

namespace reelvane {

struct ScopedLogCapture::State {
  // Guards `lines`. Readers on other threads take this lock, since the sink's own mutex covers
  // just the logging side.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<std::string> lines;
};

namespace {

// Keeps every message in a ScopedLogCapture's state, one entry per line.
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<ScopedLogCapture::State> state) : state_(std::move(state)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    std::lock_guard<std::mutex> guard(state_->lock);
    size_t start = 0;
    while (true) {
      const size_t nl = text.find('\n', start);
      // With no newline left, the count npos takes the rest. "a\nb" gives "a" and "b"; a text
      // ending in a newline also leaves an empty last entry.
      state_->lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    state_->changed.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<ScopedLogCapture::State> state_;
};

struct Log {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> captures =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::logger> logger;

  Log() {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_pattern("%H:%M:%S %v");
    // The time prefix is left out here, so captured lines can be compared with the plain message.
    captures->set_pattern("%v");
    logger = std::make_shared<spdlog::logger>("reelvane", spdlog::sinks_init_list{err, captures});
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
  }
};

Log& the_log() {
  // Built by the first caller, even when several threads arrive at once, so logging works without
  // init_log().
  static Log log;
  return log;
}

// Control characters (a file name may hold a newline) written as escapes, so that every logged
// text stays on its own line and can fake no other.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged; as a signed char they would be
    // negative and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      constexpr const char* kHex = "0123456789abcdef";
      out += "\\x";
      // High half first: 0x1b gives "1", then "b".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

// describe_failure()'s trace with each message escaped: a cause's text cannot end its line.
std::string escaped_trace(const std::exception& failure, int depth = 0) {
  std::string out =
      (depth > 0 ? "  caused by " : "") + failure_kind(failure) + ": " + escaped(failure.what());
  try {
    // Does nothing when no cause is nested, which ends the recursion.
    std::rethrow_if_nested(failure);
  } catch (const std::exception& cause) {
    out += "\n" + escaped_trace(cause, depth + 1);
  } catch (...) {
    out += "\n  caused by an unknown failure";
  }
  return out;
}

}  // namespace

void init_log() { the_log(); }

// The message goes in as an argument, so braces in it are not read as format fields.
void log_info(std::string_view message) { the_log().logger->info("{}", escaped(message)); }

void log_error(std::string_view message) { the_log().logger->error("{}", escaped(message)); }

void log_failure(std::string_view message, const std::exception& failure) {
  // These line breaks are added after escaping, so they stay real and the capture splits on them.
  the_log().logger->error("{}\n{}", escaped(message), escaped_trace(failure));
}

ScopedLogCapture::ScopedLogCapture() : state_(std::make_shared<State>()) {
  auto sink = std::make_shared<CaptureSink>(state_);
  sink->set_pattern("%v");
  the_log().captures->add_sink(sink);
  sink_ = sink;
}

ScopedLogCapture::~ScopedLogCapture() {
  the_log().captures->remove_sink(std::static_pointer_cast<spdlog::sinks::sink>(sink_));
}

std::vector<std::string> ScopedLogCapture::lines() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->lines;
}

bool ScopedLogCapture::has_line(std::string_view line) const {
  std::lock_guard<std::mutex> guard(state_->lock);
  for (const auto& l : state_->lines) {
    if (l == line) return true;
  }
  return false;
}

bool ScopedLogCapture::wait_for_line(std::string_view line, int timeout_ms) const {
  std::unique_lock<std::mutex> guard(state_->lock);
  // The test runs before the first wait, so a line logged earlier returns true at once; at the
  // timeout its last result is returned.
  return state_->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& l : state_->lines) {
      if (l == line) return true;
    }
    return false;
  });
}

}  // namespace reelvane
