#include "core/store/snapshot_text.h"

#include <sys/mman.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/base/clock_ids.h"
#include "core/base/json_text.h"
#include "core/base/number_text.h"

namespace reelvane::detail {
namespace {

// Layout: "{" or "[", then each member on its own line indented two spaces per level, members
// separated by ",", then the closing bracket on its own line at the opening line's indentation;
// empty lists as "[]". Keys are plain identifiers and need no escaping.
class TextWriter {
 public:
  TextWriter(const std::function<void(std::string_view)>& sink, size_t chunk_bytes)
      : sink_(sink), chunk_bytes_(chunk_bytes) {
    out_.reserve(chunk_bytes + 4096);
  }

  void snapshot(const ProjectSnapshot& s) {
    record(s, 0);
    flush();
  }

 private:
  // A record opened at `depth`: its fields in the order of its field table.
  template <HasFields T>
  void record(const T& r, int depth) {
    out_ += '{';
    bool first_member = true;
    visit_fields(r, [&](std::string_view key, const auto& field) {
      if (first_member) {
        first(depth, key);
        first_member = false;
      } else {
        next(depth, key);
      }
      value(field, depth);
    });
    close(depth, '}');
  }

  void value(const std::string& s, int) { text(s); }
  void value(int64_t v, int) { whole(v); }
  void value(double v, int) { decimal(v); }
  void value(bool v, int) { out_ += v ? "true" : "false"; }
  void value(Timestamp t, int) { text(timestamp_text(t)); }

  // Values of a member of an object opened at `depth`.
  template <HasFields T>
  void value(const T& r, int depth) {
    record(r, depth + 1);
  }

  template <typename T>
  void value(const std::optional<T>& v, int depth) {
    if (v) {
      value(*v, depth);
    } else {
      out_ += "null";
    }
  }

  // The text is handed on between list items (a piece per clip at the smallest chunk size).
  template <typename T>
  void value(const std::vector<T>& items, int depth) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      out_ += i == 0 ? "\n" : ",\n";
      indent(depth + 2);
      value(items[i], depth + 1);
      if (out_.size() >= chunk_bytes_) flush();
    }
    close(depth + 1, ']');
  }

  // The first member of an object opened at `depth`, and the ones after it.
  void first(int depth, std::string_view key) {
    out_ += '\n';
    member(depth, key);
  }
  void next(int depth, std::string_view key) {
    out_ += ",\n";
    member(depth, key);
  }
  void member(int depth, std::string_view key) {
    indent(depth + 1);
    out_ += '"';
    out_ += key;
    out_ += "\": ";
  }
  void close(int depth, char bracket) {
    out_ += '\n';
    indent(depth);
    out_ += bracket;
  }
  void indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }

  void text(std::string_view s) {
    bool plain = true;
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      out_ += '"';
      out_ += s;
      out_ += '"';
      return;
    }
    // Anything to escape goes through the one escaper of the snapshot style: ["..."].
    const std::string line = to_array_line_text({std::string(s)});
    out_.append(line, 1, line.size() - 2);
  }

  void whole(int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
  }

  // Non-finite decimals are texts in the JSON form.
  void decimal(double value) {
    if (std::isnan(value)) {
      out_ += "\"NaN\"";
    } else if (std::isinf(value)) {
      out_ += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
      out_ += float_text(value);
    }
  }

  void flush() {
    if (out_.empty()) return;
    sink_(out_);
    out_.clear();
  }

  const std::function<void(std::string_view)>& sink_;
  const size_t chunk_bytes_;
  std::string out_;
};

}  // namespace

void write_snapshot_text(const ProjectSnapshot& snapshot,
                         const std::function<void(std::string_view)>& sink, size_t chunk_bytes) {
  TextWriter(sink, chunk_bytes).snapshot(snapshot);
}

void reserve_text(std::string& text, size_t bytes) {
  text.reserve(bytes);
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (bytes < 4 * kLargePage) return;
  // Whole large pages inside the allocation only; a hint.
  const auto start = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t last = (start + text.capacity()) & ~(kLargePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// The snapshot's text up to its sequences' value: the same whatever its sequences hold. The key
// is found by its quotes, which no text value holds unescaped.
std::string text_before_sequences(const ProjectSnapshot& snapshot) {
  const ProjectSnapshot fields{.project_name = snapshot.project_name,
                               .file_path = snapshot.file_path,
                               .file_hash = snapshot.file_hash,
                               .snapshot_id = snapshot.snapshot_id,
                               .timestamp = snapshot.timestamp,
                               .sequences = {},
                               .reader_version = snapshot.reader_version};
  std::string text;
  write_snapshot_text(fields, [&](std::string_view piece) { text += piece; });
  constexpr std::string_view kKey = "\"sequences\": ";
  const size_t at = text.find(kKey);
  if (at == std::string::npos) return {};
  text.resize(at + kKey.size());
  return text;
}

}  // namespace

std::optional<ReusedText> reuse_snapshot_text(const ProjectSnapshot& snapshot,
                                              const ProjectSnapshot& base,
                                              std::string_view base_text) {
  if (snapshot.reader_version != base.reader_version || snapshot.sequences != base.sequences) {
    return std::nullopt;
  }
  std::string head = text_before_sequences(snapshot);
  const std::string base_head = text_before_sequences(base);
  if (head.empty() || base_head.empty() || !base_text.starts_with(base_head)) return std::nullopt;
  ReusedText reused{.text = std::move(head), .head = 0, .base_from = base_head.size()};
  reused.head = reused.text.size();
  reserve_text(reused.text, reused.head + base_text.size() - reused.base_from);
  reused.text.append(base_text.substr(reused.base_from));
  return reused;
}

}  // namespace reelvane::detail
