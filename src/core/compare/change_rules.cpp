// The rules that grade what changed between two paired clips: a different source (or a new
// version of the same shot's media: names equal but for their version token), a different
// source range, a different speed, a new place on the timeline, another track, switched on or
// off, a graphic's or title's different text, different markers. Each rule is checked on its own
// and adds at most one change, in this fixed order; a trim and a move exclude each other (a changed
// source range is a trim even when the clip also slid along the timeline).
#include <cmath>
#include <string>
#include <vector>

#include "core/base/number_text.h"
#include "core/compare/differ.h"
#include "core/shots/shot_rules.h"

namespace reelvane::detail {
namespace {

// Differences in speed finer than this are noise from the project file's float texts.
constexpr double kSpeedTolerance = 0.001;

const std::string& path_or_empty(const MediaReference& ref) {
  static const std::string kEmpty;
  return ref.file_path ? *ref.file_path : kEmpty;
}

std::string media_label(const MediaReference& ref) {
  if (ref.file_name && !ref.file_name->empty()) return *ref.file_name;
  return ref.uid;
}

// The media's file name, for telling its version: the name the project gives, else the path's
// last part.
std::string_view media_name(const MediaReference& ref) {
  if (ref.file_name && !ref.file_name->empty()) return *ref.file_name;
  const std::string& path = path_or_empty(ref);
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

// Two decimals, correctly rounded; a change to or from an infinite speed still reads sensibly.
std::string speed_text(double speed) {
  if (std::isinf(speed)) return speed < 0 ? "-inf" : "inf";
  return fixed_text(speed, 2);
}

// Paths decide when both are known; the media uid decides only when neither is. A clip gaining
// or losing its media, or one path going missing, is not treated as a swap.
bool source_swapped(const Clip& old_clip, const Clip& new_clip) {
  if (!old_clip.media_ref || !new_clip.media_ref) return false;
  const std::string& old_path = path_or_empty(*old_clip.media_ref);
  const std::string& new_path = path_or_empty(*new_clip.media_ref);
  if (!old_path.empty() && !new_path.empty()) return old_path != new_path;
  if (old_path.empty() && new_path.empty()) {
    return old_clip.media_ref->uid != new_clip.media_ref->uid;
  }
  return false;
}

// markers_on_clip(a) == markers_on_clip(b), without building the two lists: every pair of
// clips is checked, and few have markers that changed.
bool same_markers_shown(const Clip& a, const Clip& b) {
  auto next_a = a.markers.begin();
  auto next_b = b.markers.begin();
  while (true) {
    while (next_a != a.markers.end() && !marker_on_clip(a, *next_a)) ++next_a;
    while (next_b != b.markers.end() && !marker_on_clip(b, *next_b)) ++next_b;
    if (next_a == a.markers.end() || next_b == b.markers.end()) {
      return next_a == a.markers.end() && next_b == b.markers.end();
    }
    if (*next_a != *next_b) return false;
    ++next_a;
    ++next_b;
  }
}

}  // namespace

std::vector<ClipChange> classify_changes(const Clip& old_clip, const Clip& new_clip,
                                         const std::string& sequence_name) {
  std::vector<ClipChange> changes;
  classify_changes_into(old_clip, new_clip, sequence_name, changes);
  return changes;
}

void classify_changes_into(const Clip& old_clip, const Clip& new_clip,
                           const std::string& sequence_name, std::vector<ClipChange>& changes) {
  const std::string& name = new_clip.name;
  // Built in place: a change holds both clips, and moving one in costs about as much as
  // building it.
  auto add = [&](const char* type, const char* severity, std::string description) {
    ClipChange& change = changes.emplace_back();
    change.change_type = type;
    change.severity = severity;
    change.sequence_name = sequence_name;
    change.clip_name = name;
    change.old_clip = old_clip;
    change.new_clip = new_clip;
    change.description = std::move(description);
  };

  if (source_swapped(old_clip, new_clip)) {
    const std::string was = media_label(*old_clip.media_ref);
    const std::string now = media_label(*new_clip.media_ref);
    if (is_new_version(media_name(*old_clip.media_ref), media_name(*new_clip.media_ref))) {
      add("new_version", "low", "New version: " + was + " -> " + now);
    } else {
      add("source_swapped", "high", "Source swapped: " + was + " -> " + now);
    }
  }
  const bool source_range_same =
      old_clip.source_in == new_clip.source_in && old_clip.source_out == new_clip.source_out;
  if (!source_range_same) add("trimmed", "high", "Shot trimmed: " + name);
  // Written as "greater than" so that a NaN on either side never fires.
  if (std::fabs(old_clip.speed_ratio - new_clip.speed_ratio) > kSpeedTolerance) {
    add("retimed", "high",
        "Speed changed: " + speed_text(old_clip.speed_ratio) + "x -> " +
            speed_text(new_clip.speed_ratio) + "x on " + name);
  }
  const bool timeline_same = old_clip.timeline_in == new_clip.timeline_in &&
                             old_clip.timeline_out == new_clip.timeline_out;
  if (!timeline_same && source_range_same) add("moved", "medium", "Shot moved: " + name);
  if (old_clip.track_index != new_clip.track_index || old_clip.track_name != new_clip.track_name) {
    add("track_changed", "low",
        "Track changed: " + old_clip.track_name + " -> " + new_clip.track_name + " for " + name);
  }
  if (old_clip.enabled != new_clip.enabled) {
    add("enabled_changed", "low",
        std::string("Clip ") + (new_clip.enabled ? "enabled" : "disabled") + ": " + name);
  }
  // A graphic's or title's text, on the same media.
  if (old_clip.media_ref && new_clip.media_ref && !new_clip.media_ref->kind.empty() &&
      old_clip.media_ref->uid == new_clip.media_ref->uid &&
      old_clip.media_ref->text != new_clip.media_ref->text) {
    add("text_changed", "medium",
        "Text changed: " + old_clip.media_ref->text + " \u2192 " + new_clip.media_ref->text);
  }
  // Only the markers each clip shows count: a media marker outside the used range is no
  // concern of this shot.
  if (!same_markers_shown(old_clip, new_clip)) {
    add("markers_changed", "medium", "Markers changed on " + name);
  }
}

}  // namespace reelvane::detail
