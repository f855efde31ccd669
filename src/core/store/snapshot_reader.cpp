#include "core/store/snapshot_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock_ids.h"
#include "core/base/files.h"
#include "core/store/zstd_frames.h"

namespace reelvane::detail {
namespace {

using nlohmann::json;

// ---- Chunked input --------------------------------------------------------------------------

// The file's text in chunks: read as it is, or decompressed on the way when it is a zstd frame.
class ChunkedFile {
 public:
  explicit ChunkedFile(const std::filesystem::path& file)
      : fd_(FileDescriptor::open_for_reading(file)) {}

  bool opened() const { return fd_.valid(); }
  bool failed() const { return failed_; }

  // True when a character is available (refilling the buffer as needed).
  bool has_more() {
    while (pos_ == len_) {
      if (!fd_.valid() || failed_ || ended_) return false;
      const size_t n = read_raw();
      pos_ = 0;
      len_ = 0;
      if (first_) {
        first_ = false;
        compressed_ = starts_with_zstd_frame(std::string_view(raw_.data(), n));
      }
      if (!compressed_) {
        data_ = raw_.data();
        len_ = n;
        ended_ = n == 0;
        continue;
      }
      if (n == 0) {
        // The file ends; so must its last frame.
        ended_ = true;
        if (!decompressor_.at_frame_end()) failed_ = true;
        continue;
      }
      decoded_.clear();
      try {
        decompressor_.feed(std::string_view(raw_.data(), n), &decoded_);
      } catch (const std::exception&) {
        failed_ = true;
        return false;
      }
      data_ = decoded_.data();
      len_ = decoded_.size();
    }
    return true;
  }
  char current() const { return data_[pos_]; }
  void advance() { ++pos_; }

 private:
  size_t read_raw() {
    const long n = fd_.read_some(raw_.data(), raw_.size());
    if (n < 0) {
      failed_ = true;
      return 0;
    }
    return static_cast<size_t>(n);
  }

  FileDescriptor fd_;
  bool failed_ = false;
  bool ended_ = false;
  bool first_ = true;
  bool compressed_ = false;
  std::array<char, 1 << 16> raw_;
  ZstdDecompressor decompressor_;
  std::string decoded_;
  const char* data_ = nullptr;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The input iterator nlohmann reads through; the default-made one is the end.
class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ChunkIterator() = default;
  explicit ChunkIterator(ChunkedFile* file) : file_(file) {}
  char operator*() const { return file_->current(); }
  ChunkIterator& operator++() {
    file_->advance();
    return *this;
  }
  // Only ever compared with the end.
  bool operator==(const ChunkIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return file_ == nullptr || !file_->has_more(); }
  ChunkedFile* file_ = nullptr;
};

// ---- Events to records ----------------------------------------------------------------------
// The records are filled by their field tables: each open object or list is a frame naming its
// target and the table's operations for it; a value event goes to the field the last key named,
// and the field's type decides whether the value fits.

// One value event.
struct Scalar {
  enum Kind { kNull, kFlag, kWhole, kUnsigned, kDecimal, kText } kind;
  bool flag = false;
  int64_t whole = 0;
  uint64_t unsigned_whole = 0;
  double decimal = 0;
  std::string* text = nullptr;
};

bool take(std::string& field, Scalar& v) {
  if (v.kind != Scalar::kText) return false;
  field = std::move(*v.text);
  return true;
}

bool take(std::optional<std::string>& field, Scalar& v) {
  if (v.kind == Scalar::kNull) {
    field.reset();
    return true;
  }
  if (v.kind != Scalar::kText) return false;
  field = std::move(*v.text);
  return true;
}

bool take(int64_t& field, Scalar& v) {
  if (v.kind == Scalar::kWhole) {
    field = v.whole;
    return true;
  }
  if (v.kind != Scalar::kUnsigned ||
      v.unsigned_whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  field = static_cast<int64_t>(v.unsigned_whole);
  return true;
}

// A decimal also takes a whole number, as the same value; non-finite decimals are written as
// texts.
bool take(double& field, Scalar& v) {
  switch (v.kind) {
    case Scalar::kWhole:
      field = static_cast<double>(v.whole);
      return true;
    case Scalar::kUnsigned:
      field = static_cast<double>(v.unsigned_whole);
      return true;
    case Scalar::kDecimal:
      field = v.decimal;
      return true;
    case Scalar::kText:
      if (*v.text == "NaN") {
        field = std::numeric_limits<double>::quiet_NaN();
      } else if (*v.text == "Infinity") {
        field = std::numeric_limits<double>::infinity();
      } else if (*v.text == "-Infinity") {
        field = -std::numeric_limits<double>::infinity();
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

bool take(bool& field, Scalar& v) {
  if (v.kind != Scalar::kFlag) return false;
  field = v.flag;
  return true;
}

bool take(Timestamp& field, Scalar& v) {
  if (v.kind != Scalar::kText) return false;
  const std::optional<Timestamp> t = parse_timestamp(*v.text);
  if (!t) return false;
  field = *t;
  return true;
}

template <HasFields T>
bool take(std::optional<T>& field, Scalar& v) {
  if (v.kind != Scalar::kNull) return false;
  field.reset();
  return true;
}

// Lists and records take no plain value.
template <typename T>
bool take(T&, Scalar&) {
  return false;
}

struct Frame;

// What a frame's target allows, made from a field table (records) or an item type (lists).
struct Ops {
  // Member names in declared order (the order files have them in); empty for lists.
  std::vector<std::string_view> keys;
  // Gives a value to member `field`; false when it does not fit.
  bool (*take)(void* target, int field, Scalar& value);
  // Opens the object (or list, when `list`) held by member `field`, or a list's next item;
  // false when there is none such.
  bool (*open)(void* target, int field, bool list, Frame& child);
};

struct Frame {
  const Ops* ops = nullptr;
  void* target = nullptr;  // the record, or the std::vector of a list
  int field = -1;          // member being read (records)
  uint32_t seen = 0;       // members met so far (records)
};

// Calls `f` on member `index` of `record`; false when there is no such member.
template <typename T, typename F>
bool with_field(T& record, int index, F&& f) {
  bool result = false;
  int i = 0;
  visit_fields(record, [&](std::string_view, auto& field) {
    if (i++ == index) result = f(field);
  });
  return result;
}

template <typename T>
const Ops& record_ops();
template <typename T>
const Ops& list_ops();

template <typename T>
bool open_field(T&, bool, Frame&) {
  return false;
}

template <HasFields T>
bool open_field(std::optional<T>& field, bool list, Frame& child) {
  if (list) return false;
  child = {&record_ops<T>(), &field.emplace()};
  return true;
}

template <HasFields T>
bool open_field(std::vector<T>& field, bool list, Frame& child) {
  if (!list) return false;
  child = {&list_ops<T>(), &field};
  return true;
}

template <typename T>
std::vector<std::string_view> keys_of() {
  std::vector<std::string_view> keys;
  T record{};
  visit_fields(record, [&](std::string_view key, auto&) { keys.push_back(key); });
  if (keys.size() > 32) throw std::logic_error("a record of more than 32 fields");
  return keys;
}

template <typename T>
const Ops& record_ops() {
  static const Ops ops = {
      keys_of<T>(),
      [](void* target, int field, Scalar& value) {
        return with_field(*static_cast<T*>(target), field,
                          [&](auto& member) { return take(member, value); });
      },
      [](void* target, int field, bool list, Frame& child) {
        return with_field(*static_cast<T*>(target), field,
                          [&](auto& member) { return open_field(member, list, child); });
      },
  };
  return ops;
}

template <typename T>
const Ops& list_ops() {
  static const Ops ops = {
      {},
      [](void*, int, Scalar&) { return false; },
      [](void* target, int, bool list, Frame& child) {
        if (list) return false;
        child = {&record_ops<T>(), &static_cast<std::vector<T>*>(target)->emplace_back()};
        return true;
      },
  };
  return ops;
}

// ---- Skimming -------------------------------------------------------------------------------
// Finds the byte spans of values without reading them: strings are stepped over to their closing
// quote (escapes respected), objects and lists by counting brackets outside strings. It checks
// no more than it needs to; whatever it takes for a value is read by the record builder after.

class Skim {
 public:
  explicit Skim(std::string_view text) : text_(text) {}

  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }
  void fail() {
    failed_ = true;
    pos_ = text_.size();
  }

  // The next character after white space, or 0 at the end.
  char peek() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  bool expect(char c) {
    if (peek() != c) {
      fail();
      return false;
    }
    ++pos_;
    return true;
  }

  // The raw text between the quotes of the string here (escapes left as written).
  std::string_view string() {
    if (!expect('"')) return {};
    const size_t start = pos_;
    pos_ = string_end(start);
    if (failed_) return {};
    return text_.substr(start, pos_ - 1 - start);
  }

  // Steps over the value here.
  void value() {
    const char c = peek();
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      nested();
    } else {
      while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != ',' &&
             text_[pos_] != '}' && text_[pos_] != ']') {
        ++pos_;
      }
      if (c == '\0') fail();
    }
  }

  // After an object's member or a list's item: true when another follows (the comma taken),
  // false at `close` (taken) or on a fault.
  bool next(char close) {
    const char c = peek();
    ++pos_;
    if (c == ',') return true;
    if (c != close) fail();
    return false;
  }

  // Opens an object or a list: true when it has a first member or item.
  bool open(char open_char, char close) {
    if (!expect(open_char)) return false;
    if (peek() == close) {
      ++pos_;
      return false;
    }
    return true;
  }

  // The key of the member here, with its colon taken.
  std::string_view key() {
    const std::string_view name = string();
    expect(':');
    return name;
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // The position after the closing quote of the string whose text starts at `from`.
  size_t string_end(size_t from) {
    for (;;) {
      const void* found = std::memchr(text_.data() + from, '"', text_.size() - from);
      if (found == nullptr) {
        fail();
        return text_.size();
      }
      const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - text_.data());
      size_t backslashes = 0;
      while (quote - backslashes > from && text_[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
      from = quote + 1;
    }
  }

  // Steps over the object or list here by counting its brackets.
  void nested() {
    size_t depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        pos_ = string_end(pos_);
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return;
      }
    }
    fail();
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The text of a sequence object with each track's clip list cut to its first `keep` items;
// `counts` gets each track's full count, video tracks first.
void cut_sequence(Skim& skim, std::string_view text, size_t keep, std::string& out,
                  std::vector<size_t>& counts) {
  size_t copied = skim.pos();
  const auto copy_to = [&](size_t end) {
    out.append(text.substr(copied, end - copied));
    copied = end;
  };
  if (skim.open('{', '}')) {
    do {
      const std::string_view name = skim.key();
      if ((name != "video_tracks" && name != "audio_tracks") || skim.peek() != '[') {
        skim.value();
        continue;
      }
      if (!skim.open('[', ']')) continue;
      do {
        size_t count = 0;
        if (!skim.open('{', '}')) {
          if (skim.failed()) return;
          counts.push_back(count);
          continue;
        }
        do {
          if (skim.key() != "clips" || skim.peek() != '[') {
            skim.value();
            continue;
          }
          if (skim.open('[', ']')) {
            do {
              skim.value();
              if (++count == keep) copy_to(skim.pos());
            } while (skim.next(']'));
            if (count > keep) {
              out += ']';
              copied = skim.pos();
            }
          }
        } while (skim.next('}'));
        counts.push_back(count);
      } while (skim.next(']'));
    } while (skim.next('}'));
  }
  copy_to(skim.pos());
}

template <typename Root>
class RecordBuilder : public nlohmann::json_sax<json> {
 public:
  Root snapshot;
  bool done = false;

  bool null() override { return value({Scalar::kNull}); }
  bool boolean(bool v) override { return value({Scalar::kFlag, v}); }
  bool number_integer(number_integer_t v) override { return value({Scalar::kWhole, false, v}); }
  bool number_unsigned(number_unsigned_t v) override {
    return value({Scalar::kUnsigned, false, 0, v});
  }
  bool number_float(number_float_t v, const string_t&) override {
    return value({Scalar::kDecimal, false, 0, 0, v});
  }
  bool string(string_t& v) override { return value({Scalar::kText, false, 0, 0, 0, &v}); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) {
      if (done) return false;
      stack_.push_back({&record_ops<Root>(), &snapshot});
      return true;
    }
    return open(false);
  }

  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    const int index = key_index(frame, name);
    if (index < 0 || (frame.seen & (1u << index)) != 0) return false;
    frame.seen |= 1u << index;
    frame.field = index;
    return true;
  }

  bool end_object() override {
    stack_.pop_back();
    if (stack_.empty()) done = true;
    return true;
  }

  bool start_array(std::size_t) override { return !stack_.empty() && open(true); }

  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(Scalar v) {
    if (stack_.empty()) return false;
    const Frame& frame = stack_.back();
    return frame.ops->take(frame.target, frame.field, v);
  }

  bool open(bool list) {
    Frame child;
    const Frame& frame = stack_.back();
    if (!frame.ops->open(frame.target, frame.field, list, child)) return false;
    stack_.push_back(child);
    return true;
  }

  static int key_index(const Frame& frame, std::string_view name) {
    const std::vector<std::string_view>& keys = frame.ops->keys;
    const int count = static_cast<int>(keys.size());
    // Files list the members in declared order: try the one after the last first.
    const int hint = frame.field + 1;
    if (hint < count && keys[hint] == name) return hint;
    for (int i = 0; i < count; ++i) {
      if (keys[i] == name) return i;
    }
    return -1;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::optional<ProjectSnapshot> read_snapshot_file_fast(const std::filesystem::path& file) {
  ChunkedFile input(file);
  if (!input.opened()) return std::nullopt;
  RecordBuilder<ProjectSnapshot> builder;
  const bool parsed =
      json::sax_parse(ChunkIterator(&input), ChunkIterator(), &builder, json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !builder.done || input.failed()) return std::nullopt;
  return std::move(builder.snapshot);
}

std::optional<ProjectSnapshot> read_snapshot_text_fast(std::string_view text) {
  RecordBuilder<ProjectSnapshot> builder;
  const bool parsed =
      json::sax_parse(text.data(), text.data() + text.size(), &builder, json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !builder.done) return std::nullopt;
  return std::move(builder.snapshot);
}

SkimmedSequence read_sequence_text_fast(std::string_view text, size_t position, size_t keep) {
  keep = std::max<size_t>(keep, 1);
  Skim skim(text);
  if (!skim.open('{', '}')) return {};
  do {
    if (skim.key() != "sequences" || skim.peek() != '[') {
      skim.value();
      continue;
    }
    if (!skim.open('[', ']')) return {.in_shape = true};
    for (size_t index = 0; index < position; ++index) {
      skim.value();
      if (!skim.next(']')) return {.in_shape = !skim.failed()};
    }
    std::string cut;
    std::vector<size_t> counts;
    cut_sequence(skim, text, keep, cut, counts);
    if (skim.failed()) return {};
    RecordBuilder<Sequence> builder;
    const bool parsed =
        json::sax_parse(cut.data(), cut.data() + cut.size(), &builder, json::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!parsed || !builder.done) return {};
    Sequence& sequence = builder.snapshot;
    if (counts.size() != sequence.video_tracks.size() + sequence.audio_tracks.size()) return {};
    size_t i = 0;
    for (std::vector<Track>* tracks : {&sequence.video_tracks, &sequence.audio_tracks}) {
      for (Track& track : *tracks) {
        if (track.clips.size() != std::min(counts[i], keep)) return {};
        track.clips.resize(counts[i++]);
      }
    }
    return {.in_shape = true, .sequence = std::move(sequence)};
  } while (skim.next('}'));
  return {};
}

}  // namespace reelvane::detail
