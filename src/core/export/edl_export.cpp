/*
 * Selects the changes whose shots must be pulled and writes them as an edit decision list for one
 * sequence and track, or for a sequence's sound. One set of filters decides both which lists exist
 * and which events a list holds, so the two agree when given the same options. Rows of the chosen
 * list are sorted by record time, numbered, and written as an event line followed by comment
 * lines. A list left with no rows explains which filter emptied it.
 */
#include "core/export/edl_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/base/errors.h"
#include "core/base/timecode.h"
#include "core/report/report_shots.h"

namespace reelvane {
namespace {

constexpr size_t kTitleLimit = 70;
constexpr size_t kReelWidth = 8;
constexpr int64_t kMaxEvent = 999;
constexpr ChangeType kPulled[] = {ChangeType::kAdded,      ChangeType::kSourceSwapped,
                                  ChangeType::kNewVersion, ChangeType::kTrimmed,
                                  ChangeType::kRetimed,    ChangeType::kTrackChanged};

// The new_place test does more than drop shots without a place in the new cut: to_edl dereferences
// new_place while sorting and writing, relying on each listed change having passed here. Ripple
// rows are dropped because they stand for a shift of several shots.
bool pulled(const ExportChange& change) {
  return !change.ripple && change.new_place &&
         std::any_of(change.types.begin(), change.types.end(), [](ChangeType type) {
           return std::find(std::begin(kPulled), std::end(kPulled), type) != std::end(kPulled);
         });
}

// Media made inside the project: nothing to pull. A nested sequence is a cut of real media.
bool synthetic(const ExportChange& change) {
  // An empty kind counts as real media, so such a change stays in the list.
  return !change.media_kind.empty() && change.media_kind != "Nested";
}

// A change signed off as "skip" is not pulled: it leaves the list.
bool skipped(const ExportChange& change) { return leaves_pull_list(change.review_status); }

bool listed(const ExportChange& change, const EdlOptions& options) {
  return pulled(change) && !skipped(change) && (options.include_synthetic || !synthetic(change));
}

// An empty track matches every track of the sequence, which is how a sound list gathers its
// channels. Picture or sound is not tested here, so the caller has to pass the rows of the right
// kind.
bool in_list(const ExportChange& change, const EdlList& list) {
  return change.sequence_name == list.sequence &&
         (list.track.empty() || change.track == list.track);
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
  // Steps back while the first byte left out is a continuation byte. With a limit of 70 and a
  // two-byte character at bytes 69 and 70, the cut moves to 69 and drops the whole character.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string reel_of(const ExportChange& change) {
  if (synthetic(change)) return "AX";
  return detail::edl_reel_name(change.media_file_name);
}

std::string channel_of(const ExportChange& change) {
  if (!change.audio) return "V";
  // "A1" becomes "A" and "A3" stays "A3"; a track text too short to hold a number is taken as the
  // first channel.
  const std::string number = change.track.size() > 1 ? change.track.substr(1) : "1";
  return number == "1" ? "A" : "A" + number;
}

std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A record time as the report shows it (the sequence's own clock, kept with the report since it
// was made); worked out from the ticks when the report kept none in timecode form.
std::string record_text(const std::string& shown, int64_t ticks, const TimecodeFormat& clock) {
  // Tests the shape alone: 11 characters with colons after the first two pairs and a colon or
  // semicolon before the frames. Anything else, an empty text included, is computed from the
  // ticks.
  const bool timecode = shown.size() == 11 && shown[2] == ':' && shown[5] == ':' &&
                        (shown[8] == ':' || shown[8] == ';');
  return timecode ? shown : format_timecode(ticks, clock);
}

int track_number(const std::string& track) {
  // Skips the letter and compares as a number, so that V10 sorts after V2. A text without digits
  // gives 0 and sorts first.
  return track.size() > 1 ? std::atoi(track.c_str() + 1) : 0;
}

std::string empty_reason(const std::vector<ExportChange>& changes, const EdlList& list,
                         const EdlOptions& options) {
  const std::string where =
      list.track.empty() ? "the sound of " + list.sequence : list.track + " of " + list.sequence;
  // True when a change fails on the synthetic filter alone, so that turning on include_synthetic
  // would list it.
  const bool left_out = std::any_of(changes.begin(), changes.end(), [&](const ExportChange& c) {
    return in_list(c, list) && pulled(c) && !skipped(c) && !listed(c, options);
  });
  const bool all_skipped = std::any_of(changes.begin(), changes.end(), [&](const ExportChange& c) {
    return in_list(c, list) && pulled(c) && skipped(c);
  });
  // When some shots are skipped and others are synthetic, the synthetic message wins, since it
  // names an option that would fill the list.
  if (all_skipped && !left_out) {
    return "* NO EVENTS: the changed shots on " + where + " are marked skip\n";
  }
  if (left_out) {
    return "* NO EVENTS: the changed shots on " + where +
           " are graphics, titles, mattes or adjustment layers (add include_synthetic=1 to list "
           "them)\n";
  }
  return "* NO EVENTS: no shot on " + where +
         " was added, swapped, trimmed, retimed or moved to another track\n";
}

}  // namespace

namespace detail {

// "A001_C003.mxf" gives "A001_C00". A dot in first place does not start an extension, so ".mov"
// gives "_mov".
std::string edl_reel_name(const std::string& media_file_name) {
  std::string stem = media_file_name;
  if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) {
    stem.resize(dot);
  }
  std::string reel;
  bool named = false;
  for (char c : stem) {
    // A multi-byte character therefore counts once, through its first byte: "é1.mov" gives "_1".
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // rest of a UTF-8 character
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    named = named || keep;
    if (reel.size() < kReelWidth) reel += keep ? c : '_';
  }
  return named ? reel : "AX";
}

}  // namespace detail

// Sequences keep the order in which `changes` first shows them, while the video tracks inside each
// are sorted by number. Only listed changes are looked at, so a sequence or track whose changes
// are all filtered out gets no list.
std::vector<EdlList> edl_lists(const std::vector<ExportChange>& changes, bool sound,
                               const EdlOptions& options) {
  std::vector<std::string> sequences;
  for (const ExportChange& change : changes) {
    if (listed(change, options) && change.audio == sound &&
        std::find(sequences.begin(), sequences.end(), change.sequence_name) == sequences.end()) {
      sequences.push_back(change.sequence_name);
    }
  }
  std::vector<EdlList> lists;
  for (const std::string& sequence : sequences) {
    if (sound) {
      lists.push_back(EdlList{.sequence = sequence});
      continue;
    }
    std::vector<std::string> tracks;
    for (const ExportChange& change : changes) {
      if (change.sequence_name == sequence && listed(change, options) && !change.audio &&
          std::find(tracks.begin(), tracks.end(), change.track) == tracks.end()) {
        tracks.push_back(change.track);
      }
    }
    std::sort(tracks.begin(), tracks.end(), [](const std::string& a, const std::string& b) {
      return track_number(a) < track_number(b);
    });
    for (const std::string& track : tracks) lists.push_back(EdlList{sequence, track});
  }
  return lists;
}

std::string to_edl(const ExportReport& report, const std::vector<ExportChange>& changes,
                   const EdlList& list, const EdlOptions& options) {
  // An EDL is its timecodes: one with none that can be computed is no list at all.
  for (const ReportSequence& seq : report.sequences) {
    if (seq.name == list.sequence && !countable_fps(seq.timecode.fps)) {
      throw ValueError("cannot write an EDL of sequence '" + list.sequence +
                       "': its frame rate counts no frames");
    }
  }
  const TimecodeFormat record_clock = export_clock(report, list.sequence);
  // Drop-frame counting belongs to rates that round to a multiple of 30: 29.97 rounds to 30 and
  // qualifies, while 23.976 rounds to 24 and is headed non-drop even if its flag is set.
  const bool drop =
      record_clock.drop_frame && static_cast<int64_t>(std::nearbyint(record_clock.fps)) % 30 == 0;
  std::string title = list.sequence + (list.track.empty() ? " sound" : " " + list.track);
  std::string out = "TITLE: " + cut_utf8(one_line(title), kTitleLimit) + "\n";
  out += drop ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";

  std::vector<const ExportChange*> events;
  for (const ExportChange& change : changes) {
    if (in_list(change, list) && listed(change, options)) events.push_back(&change);
  }
  // Record order; the model's order already is, but the sound's channels interleave.
  std::stable_sort(events.begin(), events.end(), [](const ExportChange* a, const ExportChange* b) {
    // Rows with the same record in keep their incoming order, because the sort is stable.
    return a->new_place->record_in_ticks < b->new_place->record_in_ticks;
  });
  if (events.empty()) out += empty_reason(changes, list, options);

  int64_t number = 0;
  for (const ExportChange* event : events) {
    const ExportChange& change = *event;
    const ClipPlace& place = *change.new_place;
    // Runs from 1 to 999 and wraps: 998 % 999 + 1 is 999, then 999 % 999 + 1 is 1.
    number = number % kMaxEvent + 1;
    const std::string reel = reel_of(change);
    // Source times at the record rate from the media's start, so that a reader finds source and
    // record durations equal for a clip at normal speed.
    const TimecodeFormat source_clock{.fps = record_clock.fps,
                                      .drop_frame = record_clock.drop_frame,
                                      .start_ticks = change.media_start_ticks};
    // Written as a negated "greater than" so that a NaN speed, which fails every comparison,
    // counts as normal. A speed of 1.0005 is within the tolerance too.
    const bool normal_speed = !(std::abs(change.new_speed - 1.0) > 0.001);
    // At normal speed the source out follows from the record length: source in 100 with record
    // 1000 to 1050 gives 150, whatever source out is stored. At other speeds the two lengths
    // really differ, so the stored value is used.
    const int64_t source_out_ticks =
        normal_speed ? place.source_in_ticks + (place.record_out_ticks - place.record_in_ticks)
                     : place.source_out_ticks;
    const std::string source_in = format_timecode(place.source_in_ticks, source_clock);
    char head[16];
    std::snprintf(head, sizeof head, "%03lld", static_cast<long long>(number));
    // The fixed pieces add up to the columns given in the header. pad() lengthens but does not
    // shorten, so the layout depends on the reel already being at most eight characters.
    out += std::string(head) + "  " + pad(reel, kReelWidth) + " " + pad(channel_of(change), 6) +
           "C   " + " " + "   " + " " + source_in + " " +
           format_timecode(source_out_ticks, source_clock) + " " +
           record_text(place.record_in, place.record_in_ticks, record_clock) + " " +
           record_text(place.record_out, place.record_out_ticks, record_clock) + "\n";
    // An infinite speed is not normal but has no rate to print, so its event goes without an M2
    // line.
    if (!normal_speed && std::isfinite(change.new_speed)) {
      char speed[32];
      // Zero-padded to five characters: double speed at 25 fps gives "050.0", and reverse at full
      // speed gives "-25.0".
      std::snprintf(speed, sizeof speed, "%05.1f", change.new_speed * record_clock.fps);
      out += "M2   " + pad(reel, kReelWidth) + "       " + pad(speed, 5) + std::string(16, ' ') +
             source_in + "\n";
    }
    out += "* FROM CLIP NAME: " + one_line(change.clip_name) + "\n";
    if (!change.media_path.empty()) out += "* FROM CLIP: " + one_line(change.media_path) + "\n";
    // Media counted at another rate: its own timecode too, the one a vendor looks the shot up by.
    if (!place.source_in.empty() && place.source_in != source_in) {
      out += "* SOURCE TIMECODE: " + place.source_in + " - " + place.source_out + "\n";
    }
    // Ties the event back to its card, since the event number above is counted afresh for each
    // list and wraps.
    out += "* REPORT EVENT: " + std::to_string(change.event) + "\n";
    out += "* CHANGE: " + one_line(change.description) + "\n";
    out += "* TRACK: " + change.track + "\n";
    if (change.vfx.shot) out += "* SHOT: " + one_line(*change.vfx.shot) + "\n";
    if (const std::string frames = shot_frames_text(change.vfx); !frames.empty()) {
      out += "* VFX FRAMES: " + frames + "\n";
    }
    if (const std::string handles = handles_text(change.vfx); !handles.empty()) {
      out += "* HANDLES: " + one_line(handles) + "\n";
    }
    if (change.review_status != ReviewStatus::kNone) {
      out += "* REVIEW: " + one_line(change.review) + "\n";
    }
    if (!change.review_note.empty()) out += "* NOTE: " + one_line(change.review_note) + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace reelvane
