#include "core/export/edl_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/base/errors.h"
#include "core/base/timecode.h"

namespace reelvane {
namespace {

constexpr size_t kTitleLimit = 70;
constexpr size_t kReelWidth = 8;
constexpr int64_t kMaxEvent = 999;

bool is_edl_change(const ExportChange& change) {
  static const char* const kTypes[] = {"added", "source_swapped", "trimmed", "retimed",
                                       "track_changed"};
  return change.new_place &&
         std::any_of(std::begin(kTypes), std::end(kTypes),
                     [&change](const char* t) { return change.change_type == t; });
}

// Line breaks would end a comment early; they become blanks.
std::string one_line(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// At most `limit` bytes, never splitting a UTF-8 character.
std::string cut_utf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string reel_of(const ExportChange& change) {
  std::string stem = change.media_file_name;
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
    stem.resize(dot);
  }
  std::string reel;
  bool named = false;
  for (char c : stem) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // rest of a UTF-8 character
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    named = named || keep;
    if (reel.size() < kReelWidth) reel += keep ? c : '_';
  }
  return named ? reel : "AX";
}

std::string channel_of(const ExportChange& change) {
  if (!change.audio) return "V";
  const std::string number = change.track.size() > 1 ? change.track.substr(1) : "1";
  return number == "1" ? "A" : "A" + number;
}

std::string signed_frames(int64_t frames) {
  return (frames > 0 ? "+" : "") + std::to_string(frames) + " fr";
}

// "head trimmed 4 fr" / "tail extended 2 fr"; "" when that side kept its frame.
std::string side_note(const char* side, const std::optional<int64_t>& frames) {
  if (!frames || *frames == 0) return "";
  return std::string(side) + (*frames > 0 ? " trimmed " : " extended ") +
         std::to_string(*frames > 0 ? *frames : -*frames) + " fr";
}

// "trimmed (head trimmed 4 fr, tail extended 2 fr), retimed" for the changes of one event.
std::string change_note(const std::vector<const ExportChange*>& changes) {
  std::string note;
  for (const ExportChange* change : changes) {
    if (!note.empty()) note += ", ";
    note += change->change_type;
    if (change->change_type == "trimmed") {
      std::string sides = side_note("head", change->head_frames);
      const std::string tail = side_note("tail", change->tail_frames);
      if (!sides.empty() && !tail.empty()) sides += ", ";
      sides += tail;
      if (!sides.empty()) note += " (" + sides + ")";
    }
  }
  const ExportChange& first = *changes.front();
  if (first.shift_frames && *first.shift_frames != 0) {
    note += ", record shift " + signed_frames(*first.shift_frames);
  }
  return note;
}

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

bool same_event(const ExportChange& a, const ExportChange& b) {
  return a.sequence_name == b.sequence_name && a.track == b.track && a.clip_name == b.clip_name &&
         a.new_place == b.new_place && a.media_path == b.media_path;
}

}  // namespace

std::vector<std::string> edl_sequences(const std::vector<ExportChange>& changes) {
  std::vector<std::string> names;
  for (const ExportChange& change : changes) {
    if (is_edl_change(change) &&
        std::find(names.begin(), names.end(), change.sequence_name) == names.end()) {
      names.push_back(change.sequence_name);
    }
  }
  return names;
}

std::string to_edl(const ExportReport& report, const std::vector<ExportChange>& changes,
                   const std::string& sequence_name) {
  const ExportSequence sequence = export_sequence(report, sequence_name);
  // An EDL is its timecodes: one with none that can be computed is no list at all.
  if (!countable_fps(sequence.fps)) {
    throw ValueError("cannot write an EDL of sequence '" + sequence_name +
                     "': its frame rate counts no frames");
  }
  const bool drop =
      sequence.drop_frame && static_cast<int64_t>(std::nearbyint(sequence.fps)) % 30 == 0;
  std::string out = "TITLE: " + cut_utf8(one_line(sequence_name), kTitleLimit) + "\n";
  out += drop ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";

  // One event per clip of the new cut, however many of its changes are listed.
  std::vector<std::vector<const ExportChange*>> events;
  for (const ExportChange& change : changes) {
    if (change.sequence_name != sequence_name || !is_edl_change(change)) continue;
    auto it = std::find_if(events.begin(), events.end(), [&change](const auto& event) {
      return same_event(*event.front(), change);
    });
    if (it == events.end()) {
      events.push_back({&change});
    } else {
      it->push_back(&change);
    }
  }

  int64_t number = 0;
  for (const auto& event : events) {
    const ExportChange& change = *event.front();
    const ExportPlacement& place = *change.new_place;
    number = number % kMaxEvent + 1;
    const std::string reel = reel_of(change);
    // Source times in the media's own timecode (what a vendor pulls by), record times on the
    // sequence's clock.
    const TimecodeFormat source_clock = source_clock_of(place, sequence);
    const TimecodeFormat record_clock = sequence.timecode();
    const std::string source_in = format_timecode(place.source_in, source_clock);
    char head[16];
    std::snprintf(head, sizeof head, "%03lld", static_cast<long long>(number));
    out += std::string(head) + "  " + pad(reel, kReelWidth) + " " + pad(channel_of(change), 6) +
           "C   " + " " + "   " + " " + source_in + " " +
           format_timecode(place.source_out, source_clock) + " " +
           format_timecode(place.record_in, record_clock) + " " +
           format_timecode(place.record_out, record_clock) + "\n";
    if (std::abs(place.speed_ratio - 1.0) > 0.001 && std::isfinite(place.speed_ratio)) {
      char speed[32];
      std::snprintf(speed, sizeof speed, "%05.1f", place.speed_ratio * sequence.fps);
      out += "M2   " + pad(reel, kReelWidth) + "       " + pad(speed, 5) + std::string(16, ' ') +
             source_in + "\n";
    }
    out += "* FROM CLIP NAME: " + one_line(change.clip_name) + "\n";
    if (!change.media_path.empty()) out += "* SOURCE FILE: " + one_line(change.media_path) + "\n";
    out += "* CHANGE: " + one_line(change_note(event)) + "\n";
    out += "* TRACK: " + change.track + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace reelvane
