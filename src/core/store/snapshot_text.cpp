#include "core/store/snapshot_text.h"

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
    out_ += '{';
    first(0, "project_name"), text(s.project_name);
    next(0, "file_path"), text(s.file_path);
    next(0, "file_hash"), text(s.file_hash);
    next(0, "snapshot_id"), text(s.snapshot_id);
    next(0, "timestamp"), text(timestamp_text(s.timestamp));
    next(0, "sequences"), list(s.sequences, 1, &TextWriter::sequence);
    close(0, '}');
    flush();
  }

 private:
  void sequence(const Sequence& s, int depth) {
    out_ += '{';
    first(depth, "sequence_id"), text(s.sequence_id);
    next(depth, "name"), text(s.name);
    next(depth, "fps"), decimal(s.fps);
    next(depth, "width"), whole(s.width);
    next(depth, "height"), whole(s.height);
    next(depth, "duration_ticks"), whole(s.duration_ticks);
    next(depth, "video_tracks"), list(s.video_tracks, depth + 1, &TextWriter::track);
    next(depth, "audio_tracks"), list(s.audio_tracks, depth + 1, &TextWriter::track);
    close(depth, '}');
  }

  void track(const Track& t, int depth) {
    out_ += '{';
    first(depth, "index"), whole(t.index);
    next(depth, "name"), text(t.name);
    next(depth, "track_type"), text(t.track_type);
    next(depth, "clips"), list(t.clips, depth + 1, &TextWriter::clip);
    close(depth, '}');
  }

  void clip(const Clip& c, int depth) {
    out_ += '{';
    first(depth, "clip_id"), text(c.clip_id);
    next(depth, "name"), text(c.name);
    next(depth, "track_index"), whole(c.track_index);
    next(depth, "track_name"), text(c.track_name);
    next(depth, "track_type"), text(c.track_type);
    next(depth, "timeline_in"), whole(c.timeline_in);
    next(depth, "timeline_out"), whole(c.timeline_out);
    next(depth, "source_in"), whole(c.source_in);
    next(depth, "source_out"), whole(c.source_out);
    next(depth, "media_ref");
    if (c.media_ref) {
      media(*c.media_ref, depth + 1);
    } else {
      out_ += "null";
    }
    next(depth, "speed_ratio"), decimal(c.speed_ratio);
    next(depth, "enabled"), out_ += c.enabled ? "true" : "false";
    next(depth, "markers"), list(c.markers, depth + 1, &TextWriter::marker);
    close(depth, '}');
    if (out_.size() >= chunk_bytes_) flush();
  }

  void media(const MediaReference& m, int depth) {
    out_ += '{';
    first(depth, "uid"), text(m.uid);
    next(depth, "file_path"), optional_text(m.file_path);
    next(depth, "file_name"), optional_text(m.file_name);
    close(depth, '}');
  }

  void marker(const Marker& m, int depth) {
    out_ += '{';
    first(depth, "name"), text(m.name);
    next(depth, "comment"), text(m.comment);
    next(depth, "start_ticks"), whole(m.start_ticks);
    next(depth, "end_ticks"), whole(m.end_ticks);
    next(depth, "color"), text(m.color);
    close(depth, '}');
  }

  template <typename T>
  void list(const std::vector<T>& items, int depth, void (TextWriter::*item)(const T&, int)) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      out_ += i == 0 ? "\n" : ",\n";
      indent(depth + 1);
      (this->*item)(items[i], depth + 1);
    }
    close(depth, ']');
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

  void optional_text(const std::optional<std::string>& s) {
    if (s) {
      text(*s);
    } else {
      out_ += "null";
    }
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

}  // namespace reelvane::detail
