#include "core/store/snapshot_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/base/clock_ids.h"

namespace reelvane::detail {
namespace {

using nlohmann::json;

// ---- Chunked input --------------------------------------------------------------------------

class ChunkedFile {
 public:
  explicit ChunkedFile(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ChunkedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChunkedFile(const ChunkedFile&) = delete;
  ChunkedFile& operator=(const ChunkedFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  bool failed() const { return failed_; }

  // True when a character is available (refilling the buffer as needed).
  bool has_more() {
    if (pos_ < len_) return true;
    if (fd_ < 0 || failed_) return false;
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) failed_ = true;
    pos_ = 0;
    len_ = n > 0 ? static_cast<size_t>(n) : 0;
    return len_ > 0;
  }
  char current() const { return buffer_[pos_]; }
  void advance() { ++pos_; }

 private:
  int fd_;
  bool failed_ = false;
  std::array<char, 1 << 16> buffer_;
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

enum class Kind { kSnapshot, kSequence, kTrack, kClip, kMedia, kMarker, kList };

// Member names of each record kind, in declared order (the order files have them in).
constexpr std::array<std::string_view, 6> kSnapshotKeys = {
    "project_name", "file_path", "file_hash", "snapshot_id", "timestamp", "sequences"};
constexpr std::array<std::string_view, 8> kSequenceKeys = {
    "sequence_id", "name",           "fps",          "width",
    "height",      "duration_ticks", "video_tracks", "audio_tracks"};
constexpr std::array<std::string_view, 4> kTrackKeys = {"index", "name", "track_type", "clips"};
constexpr std::array<std::string_view, 13> kClipKeys = {
    "clip_id",     "name",         "track_index", "track_name", "track_type",
    "timeline_in", "timeline_out", "source_in",   "source_out", "media_ref",
    "speed_ratio", "enabled",      "markers"};
constexpr std::array<std::string_view, 3> kMediaKeys = {"uid", "file_path", "file_name"};
constexpr std::array<std::string_view, 5> kMarkerKeys = {"name", "comment", "start_ticks",
                                                         "end_ticks", "color"};

struct Frame {
  Kind kind;
  int field = -1;                 // member being read (objects); the list's member (lists)
  Kind parent = Kind::kSnapshot;  // lists: the record kind that owns the list
  uint32_t seen = 0;              // members met so far (objects)
};

class RecordBuilder : public nlohmann::json_sax<json> {
 public:
  ProjectSnapshot snapshot;
  bool done = false;

  bool null() override {
    if (in(Kind::kClip) && field() == 9) {
      clip_->media_ref.reset();
      return true;
    }
    if (in(Kind::kMedia) && (field() == 1 || field() == 2)) {
      (field() == 1 ? clip_->media_ref->file_path : clip_->media_ref->file_name).reset();
      return true;
    }
    return false;
  }

  bool boolean(bool value) override {
    if (!(in(Kind::kClip) && field() == 11)) return false;
    clip_->enabled = value;
    return true;
  }

  bool number_integer(number_integer_t value) override { return number(value); }

  bool number_unsigned(number_unsigned_t value) override {
    if (int64_t* target = whole_target()) {
      if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      *target = static_cast<int64_t>(value);
      return true;
    }
    return set_decimal(static_cast<double>(value));
  }

  bool number_float(number_float_t value, const string_t&) override { return set_decimal(value); }

  bool string(string_t& value) override {
    if (std::string* target = text_target()) {
      *target = std::move(value);
      return true;
    }
    if (in(Kind::kSnapshot) && field() == 4) {
      const std::optional<Timestamp> t = parse_timestamp(value);
      if (!t) return false;
      snapshot.timestamp = *t;
      return true;
    }
    // Non-finite decimals are written as texts.
    if (value == "NaN") return set_decimal(std::numeric_limits<double>::quiet_NaN());
    if (value == "Infinity") return set_decimal(std::numeric_limits<double>::infinity());
    if (value == "-Infinity") return set_decimal(-std::numeric_limits<double>::infinity());
    return false;
  }

  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (stack_.empty()) {
      if (done) return false;
      stack_.push_back({Kind::kSnapshot});
      return true;
    }
    if (in(Kind::kClip) && field() == 9) {
      clip_->media_ref.emplace();
      stack_.push_back({Kind::kMedia});
      return true;
    }
    if (!in(Kind::kList)) return false;
    const Frame& list = stack_.back();
    switch (list.parent) {
      case Kind::kSnapshot:
        sequence_ = &snapshot.sequences.emplace_back();
        stack_.push_back({Kind::kSequence});
        return true;
      case Kind::kSequence:
        track_ =
            &(list.field == 6 ? sequence_->video_tracks : sequence_->audio_tracks).emplace_back();
        stack_.push_back({Kind::kTrack});
        return true;
      case Kind::kTrack:
        clip_ = &track_->clips.emplace_back();
        stack_.push_back({Kind::kClip});
        return true;
      case Kind::kClip:
        marker_ = &clip_->markers.emplace_back();
        stack_.push_back({Kind::kMarker});
        return true;
      default:
        return false;
    }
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

  bool start_array(std::size_t) override {
    if (stack_.empty()) return false;
    const Frame& owner = stack_.back();
    const bool is_list =
        (owner.kind == Kind::kSnapshot && owner.field == 5) ||
        (owner.kind == Kind::kSequence && (owner.field == 6 || owner.field == 7)) ||
        (owner.kind == Kind::kTrack && owner.field == 3) ||
        (owner.kind == Kind::kClip && owner.field == 12);
    if (!is_list) return false;
    stack_.push_back({Kind::kList, owner.field, owner.kind});
    return true;
  }

  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool in(Kind kind) const { return !stack_.empty() && stack_.back().kind == kind; }
  int field() const { return stack_.back().field; }

  static int find(std::string_view name, const std::string_view* keys, int count, int hint) {
    // Files list the members in declared order: try the one after the last first.
    if (hint >= 0 && hint < count && keys[hint] == name) return hint;
    for (int i = 0; i < count; ++i) {
      if (keys[i] == name) return i;
    }
    return -1;
  }

  static int key_index(const Frame& frame, std::string_view name) {
    const int hint = frame.field + 1;
    switch (frame.kind) {
      case Kind::kSnapshot:
        return find(name, kSnapshotKeys.data(), kSnapshotKeys.size(), hint);
      case Kind::kSequence:
        return find(name, kSequenceKeys.data(), kSequenceKeys.size(), hint);
      case Kind::kTrack:
        return find(name, kTrackKeys.data(), kTrackKeys.size(), hint);
      case Kind::kClip:
        return find(name, kClipKeys.data(), kClipKeys.size(), hint);
      case Kind::kMedia:
        return find(name, kMediaKeys.data(), kMediaKeys.size(), hint);
      case Kind::kMarker:
        return find(name, kMarkerKeys.data(), kMarkerKeys.size(), hint);
      default:
        return -1;
    }
  }

  std::string* text_target() {
    if (stack_.empty()) return nullptr;
    switch (stack_.back().kind) {
      case Kind::kSnapshot:
        switch (field()) {
          case 0:
            return &snapshot.project_name;
          case 1:
            return &snapshot.file_path;
          case 2:
            return &snapshot.file_hash;
          case 3:
            return &snapshot.snapshot_id;
        }
        return nullptr;
      case Kind::kSequence:
        switch (field()) {
          case 0:
            return &sequence_->sequence_id;
          case 1:
            return &sequence_->name;
        }
        return nullptr;
      case Kind::kTrack:
        switch (field()) {
          case 1:
            return &track_->name;
          case 2:
            return &track_->track_type;
        }
        return nullptr;
      case Kind::kClip:
        switch (field()) {
          case 0:
            return &clip_->clip_id;
          case 1:
            return &clip_->name;
          case 3:
            return &clip_->track_name;
          case 4:
            return &clip_->track_type;
        }
        return nullptr;
      case Kind::kMedia:
        switch (field()) {
          case 0:
            return &clip_->media_ref->uid;
          case 1:
            return &clip_->media_ref->file_path.emplace();
          case 2:
            return &clip_->media_ref->file_name.emplace();
        }
        return nullptr;
      case Kind::kMarker:
        switch (field()) {
          case 0:
            return &marker_->name;
          case 1:
            return &marker_->comment;
          case 4:
            return &marker_->color;
        }
        return nullptr;
      default:
        return nullptr;
    }
  }

  int64_t* whole_target() {
    if (stack_.empty()) return nullptr;
    switch (stack_.back().kind) {
      case Kind::kSequence:
        switch (field()) {
          case 3:
            return &sequence_->width;
          case 4:
            return &sequence_->height;
          case 5:
            return &sequence_->duration_ticks;
        }
        return nullptr;
      case Kind::kTrack:
        return field() == 0 ? &track_->index : nullptr;
      case Kind::kClip:
        switch (field()) {
          case 2:
            return &clip_->track_index;
          case 5:
            return &clip_->timeline_in;
          case 6:
            return &clip_->timeline_out;
          case 7:
            return &clip_->source_in;
          case 8:
            return &clip_->source_out;
        }
        return nullptr;
      case Kind::kMarker:
        switch (field()) {
          case 2:
            return &marker_->start_ticks;
          case 3:
            return &marker_->end_ticks;
        }
        return nullptr;
      default:
        return nullptr;
    }
  }

  // A decimal member also takes an integer, as the same value.
  bool number(int64_t value) {
    if (int64_t* target = whole_target()) {
      *target = value;
      return true;
    }
    return set_decimal(static_cast<double>(value));
  }

  bool set_decimal(double value) {
    if (in(Kind::kSequence) && field() == 2) {
      sequence_->fps = value;
      return true;
    }
    if (in(Kind::kClip) && field() == 10) {
      clip_->speed_ratio = value;
      return true;
    }
    return false;
  }

  std::vector<Frame> stack_;
  // The records being filled; each points at the last element of its list.
  Sequence* sequence_ = nullptr;
  Track* track_ = nullptr;
  Clip* clip_ = nullptr;
  Marker* marker_ = nullptr;
};

}  // namespace

std::optional<ProjectSnapshot> read_snapshot_file_fast(const std::filesystem::path& file) {
  ChunkedFile input(file);
  if (!input.opened()) return std::nullopt;
  RecordBuilder builder;
  const bool parsed =
      json::sax_parse(ChunkIterator(&input), ChunkIterator(), &builder, json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !builder.done || input.failed()) return std::nullopt;
  return std::move(builder.snapshot);
}

}  // namespace reelvane::detail
