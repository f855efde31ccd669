// The new cut back into an editing application: the sequences of a snapshot with their clips on
// their tracks, media as file references, and a sequence marker at each change, as FCP 7 XML
// (xmeml version 4, which Premiere Pro imports as a new sequence) and as OpenTimelineIO JSON
// (Timeline.1, Marker.2, Clip.2). Called by the report and turnover exports and the CLI.
// Thread-safe (pure).
//
// Both formats count in frames. Record positions are frames of the sequence at its rate from its
// first frame; the sequence's start timecode goes to xmeml's <timecode> and OTIO's
// global_start_time. Source positions are counted at the sequence rate too (xmeml clipitems carry
// the sequence's <rate>; OTIO source ranges share the track's rate), so one clip's source and
// record durations agree. Clips that overlap on one track (a project never has them, a damaged one
// might) are cut so the track stays a line: the later clip starts where the earlier one ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/models.h"

namespace reelvane {

// The colours markers and changed clips carry; OTIO's marker colour names, in its order.
enum class MarkColor {
  kPink,
  kRed,
  kOrange,
  kYellow,
  kGreen,
  kCyan,
  kBlue,
  kPurple,
  kMagenta,
  kBlack,
  kWhite
};

// "RED" etc., as OTIO and CMX 3600 LOC lines name them.
std::string_view mark_color_name(MarkColor color);
// The colour as 0–255 red, green, blue.
struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb mark_color_rgb(MarkColor color);
// "#dc2626".
std::string mark_color_hex(MarkColor color);

// The one colour of each kind of change, shared by the timeline, the cards, clip colours and
// markers of the exports: "added" green, "removed" red, "trimmed" orange, "retimed" purple,
// "source_swapped" magenta, "moved" blue, "shifted" (a shot of a ripple) cyan, the rest yellow.
MarkColor change_color(std::string_view change_type);
// The kinds change_color tells apart, in the order a legend lists them.
const std::vector<std::string_view>& change_color_kinds();

// A marker on the sequence timeline.
struct TimelineMarker {
  int64_t record_ticks = 0;  // from the sequence's zero, like Clip::timeline_in
  std::string name;
  std::string comment;
  MarkColor color = MarkColor::kRed;
  // Written under the "reelvane" metadata key of the OTIO marker (change detail); null for none.
  Json detail;
};

// One sequence to export and what to mark on it.
struct TimelineSequence {
  const Sequence* sequence = nullptr;  // borrowed; must outlive the call
  std::vector<TimelineMarker> markers;
  // Changed clips by clip_id: their colour in OTIO (xmeml carries no clip colour we can rely on).
  std::unordered_map<std::string, MarkColor> clip_colors;
};

struct TimelineDocument {
  std::string title;  // the xmeml project/OTIO collection name, e.g. "Cut.prproj 10:02 vs 11:40"
  std::vector<TimelineSequence> sequences;
  Json metadata;  // under "reelvane" on the OTIO timeline (or collection); null for none
};

// The document as xmeml text: every sequence with its video then audio tracks; each media file is
// written whole once and referred to by id after that.
std::string to_fcp7_xml(const TimelineDocument& document);

// The document as OTIO JSON: a Timeline.1 for one sequence, a SerializableCollection.1 of
// timelines for several (and for none).
std::string to_otio(const TimelineDocument& document);

// The integer timebase and NTSC flag that xmeml and OTIO give a rate: 23.976 → (24, true).
struct FrameRate {
  int64_t timebase = 24;
  bool ntsc = false;
  double fps() const { return ntsc ? timebase * 1000.0 / 1001.0 : static_cast<double>(timebase); }
  bool operator==(const FrameRate&) const = default;
};
FrameRate frame_rate_of(double fps);

// A path as a file URL: "file://localhost/media/harbour%20wide.mov" (xmeml) or
// "file:///media/harbour%20wide.mov" (OTIO); characters other than unreserved ones and "/"
// percent-encoded.
std::string file_url(std::string_view path, bool localhost);

}  // namespace reelvane
