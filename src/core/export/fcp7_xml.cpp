// xmeml version 4: the layout Premiere Pro reads when it imports an FCP 7 XML file.
#include <algorithm>
#include <map>
#include <string>

#include "core/base/text.h"
#include "core/export/timeline_export.h"
#include "core/export/timeline_place.h"

namespace reelvane {
namespace {

// Text fit for an element: markup characters escaped, control characters other than tab and
// line breaks left out (XML 1.0 has no way to write them), malformed UTF-8 written as U+FFFD.
void append_text(std::string& out, std::string_view text) {
  // The loop has no step of its own: plain bytes move i by one below, and decode_utf8 moves it
  // past a multi-byte character. Both outcomes of that call must move i forward, or the loop would
  // not end.
  for (size_t i = 0; i < text.size();) {
    char ch = text[i];
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      size_t from = i;
      char32_t cp = 0;
      if (decode_utf8(text, i, cp)) {
        // The bytes are copied as they stood from the start of the character to where the decoder
        // stopped. The decoded cp is not needed, because the output is UTF-8 as well.
        out.append(text.substr(from, i - from));
      } else {
        out += "\xEF\xBF\xBD";
      }
      continue;
    }
    ++i;
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if (c >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') out += ch;
    }
  }
}

// Text is escaped but the tag name is written as given, so names must be valid XML names. A name
// element for "A&B" comes out as <name>A&amp;B</name>.
void element(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  append_text(out, text);
  out += "</";
  out += name;
  out += '>';
}

void element(std::string& out, std::string_view name, int64_t value) {
  element(out, name, std::to_string(value));
}

// The timebase is the whole rate and the flag carries the 1000/1001 factor: 29.97 fps is written
// as timebase 30 with ntsc TRUE, and 25 fps as 25 with FALSE.
void rate(std::string& out, const FrameRate& r) {
  out += "<rate>";
  element(out, "timebase", r.timebase);
  element(out, "ntsc", r.ntsc ? "TRUE" : "FALSE");
  out += "</rate>";
}

// Clips with the same path share one file even when their uids differ; the uid counts only when
// there is no path. The prefixes keep a path from matching a uid of the same text, and they make
// the key non-empty for any media, so file() can use "" to mean no media.
std::string file_key(const MediaReference& m) {
  return m.file_path ? "p:" + *m.file_path : "u:" + m.uid;
}

// Appends to the caller's string, which must outlive it. measure() has to run over every sequence
// before the first sequence() call, because a file's duration is written where the file first
// appears, and a later sequence may use more of it. Clip item and file ids count on through the
// whole document, so one Writer must serve all its sequences.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void sequence(const TimelineSequence& ts, size_t number) {
    const Sequence& seq = *ts.sequence;
    // One rate, taken from the sequence, converts every position below and is also written on its
    // clip items and files, so their frame numbers share one base.
    FrameRate r = detail::sequence_rate(seq);
    detail::StartTimecode tc = detail::start_timecode(seq);
    out_ += "<sequence id=\"sequence-" + std::to_string(number) + "\">\n";
    element(out_, "name", seq.name);
    element(out_, "duration", detail::sequence_frames(seq, r));
    rate(out_, r);
    out_ += "<timecode>";
    rate(out_, r);
    element(out_, "string", tc.text);
    element(out_, "frame", tc.frame);
    element(out_, "displayformat", tc.drop_frame ? "DF" : "NDF");
    out_ += "</timecode>\n<media>\n<video>\n<format><samplecharacteristics>";
    element(out_, "width", seq.width);
    element(out_, "height", seq.height);
    out_ += "</samplecharacteristics></format>\n";
    for (const Track& t : seq.video_tracks) track(t, r, false);
    out_ += "</video>\n<audio>\n";
    for (const Track& t : seq.audio_tracks) track(t, r, true);
    out_ += "</audio>\n</media>\n";
    for (const TimelineMarker& m : ts.markers) marker(m, r);
    out_ += "</sequence>\n";
  }

  // The last source frame each file is used to (its <duration>), over every sequence.
  void measure(const Sequence& seq) {
    FrameRate r = detail::sequence_rate(seq);
    for (const auto* tracks : {&seq.video_tracks, &seq.audio_tracks}) {
      for (const Track& t : *tracks) {
        // Uses the same placement as track(), so the measured range is the one written as in and
        // out. A clip placed at frames 50 to 80 with source in 100 raises its file's duration to
        // at least 130.
        for (const detail::PlacedClip& p : detail::place_track(t, r)) {
          if (!p.clip->media_ref) continue;
          int64_t& d = durations_[file_key(*p.clip->media_ref)];
          d = std::max(d, p.source_in + (p.end - p.start));
        }
      }
    }
  }

 private:
  void track(const Track& t, const FrameRate& r, bool audio) {
    out_ += "<track>\n";
    for (const detail::PlacedClip& p : detail::place_track(t, r)) clipitem(p, r, audio);
    element(out_, "enabled", t.hidden ? "FALSE" : "TRUE");
    element(out_, "locked", t.locked ? "TRUE" : "FALSE");
    out_ += "\n</track>\n";
  }

  void clipitem(const detail::PlacedClip& p, const FrameRate& r, bool audio) {
    const Clip& c = *p.clip;
    // The number is raised before it is written, so ids start at 1 and do not repeat between
    // tracks or sequences.
    out_ += "<clipitem id=\"clipitem-" + std::to_string(++clipitems_) + "\">";
    element(out_, "name", c.name);
    element(out_, "enabled", c.enabled ? "TRUE" : "FALSE");
    rate(out_, r);
    element(out_, "start", p.start);
    element(out_, "end", p.end);
    element(out_, "in", p.source_in);
    // The source span is given the length of the timeline span: start 240, end 300 and in 12 give
    // out 72.
    element(out_, "out", p.source_in + (p.end - p.start));
    file(c, r, audio);
    if (audio) {
      out_ += "<sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack>";
    }
    out_ += "</clipitem>\n";
  }

  // A file is written whole the first time, as a reference after that. A clip without media (a
  // graphic, a title) gets a file of its own name and no path, which importers show offline.
  void file(const Clip& c, const FrameRate& r, bool audio) {
    std::string key = c.media_ref ? file_key(*c.media_ref) : "";
    if (!key.empty()) {
      // emplace leaves an existing entry alone and returns it, so the proposed number is used up
      // only when the key is new. The first file gets file-1, a second use of it finds 1 again,
      // and the next new file gets file-2.
      auto [it, first] = file_ids_.emplace(key, next_file_id_ + 1);
      if (first) ++next_file_id_;
      std::string id = "file-" + std::to_string(it->second);
      if (!first) {
        out_ += "<file id=\"" + id + "\"/>";
        return;
      }
      const MediaReference& m = *c.media_ref;
      out_ += "<file id=\"" + id + "\">";
      // The name falls back from the file name to the full path, then to the clip's name.
      std::string name = m.file_name.value_or(m.file_path.value_or(c.name));
      element(out_, "name", name);
      if (m.file_path) element(out_, "pathurl", file_url(*m.file_path, true));
      rate(out_, r);
      // Reads what measure() stored. A key that was not measured would be created here with a
      // duration of 0.
      element(out_, "duration", durations_[key]);
    } else {
      // Takes its number from the same counter as files with media, so the ids cannot clash.
      // Nothing is stored in file_ids_, so each clip without media gets a separate file.
      out_ += "<file id=\"file-" + std::to_string(++next_file_id_) + "\">";
      element(out_, "name", c.name);
      rate(out_, r);
    }
    out_ += audio ? "<media><audio/></media>" : "<media><video/></media>";
    out_ += "</file>";
  }

  void marker(const TimelineMarker& m, const FrameRate& r) {
    out_ += "<marker>";
    element(out_, "name", m.name);
    element(out_, "comment", m.comment);
    element(out_, "in", detail::frames_at(m.record_ticks, r));
    // An out of -1 makes this a marker at a single frame, with no range.
    element(out_, "out", -1);
    Rgb rgb = mark_color_rgb(m.color);
    out_ += "<color>";
    element(out_, "alpha", 255);
    element(out_, "red", rgb.r);
    element(out_, "green", rgb.g);
    element(out_, "blue", rgb.b);
    out_ += "</color></marker>\n";
  }

  std::string& out_;
  // From file_key() to the number in the file's id; a key found here has already been written
  // whole.
  std::map<std::string, size_t> file_ids_;
  std::map<std::string, int64_t> durations_;
  size_t clipitems_ = 0;
  size_t next_file_id_ = 0;
};

}  // namespace

std::string to_fcp7_xml(const TimelineDocument& document) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">\n";
  Writer writer(out);
  // A full pass of its own, before any sequence is written, so durations cover every use of a
  // file. Each ts.sequence is dereferenced unchecked and must point to a live sequence.
  for (const TimelineSequence& ts : document.sequences) writer.measure(*ts.sequence);
  size_t number = 0;
  for (const TimelineSequence& ts : document.sequences) writer.sequence(ts, ++number);
  out += "</xmeml>\n";
  return out;
}

}  // namespace reelvane
