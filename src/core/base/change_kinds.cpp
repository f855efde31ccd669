/*
 * Turns the report enums into text and back through fixed tables. Enum to text uses the
 * enumerator's value as an array index, so a table's rows must stand in the order of its enum.
 * Text to enum searches the key column of the same rows, so the two directions agree. Track kinds
 * have a key only, and are worked out from a track label instead of being read back from it.
 */
#include "core/base/change_kinds.h"

#include <algorithm>
#include <iterator>

namespace reelvane {
namespace {

struct TypeText {
  ChangeType type;
  std::string_view key;
  std::string_view title;
};

// One row per type, in enum order.
constexpr TypeText kTypeTexts[] = {
    {ChangeType::kRemoved, "removed", "Removed"},
    {ChangeType::kAdded, "added", "Added"},
    {ChangeType::kSourceSwapped, "source_swapped", "Source swapped"},
    {ChangeType::kNewVersion, "new_version", "New version"},
    {ChangeType::kTrimmed, "trimmed", "Trimmed"},
    {ChangeType::kRetimed, "retimed", "Retimed"},
    {ChangeType::kMoved, "moved", "Moved"},
    {ChangeType::kTrackChanged, "track_changed", "Track changed"},
    {ChangeType::kEnabledChanged, "enabled_changed", "Enabled changed"},
    {ChangeType::kTextChanged, "text_changed", "Text changed"},
    {ChangeType::kMarkersChanged, "markers_changed", "Markers changed"},
    {ChangeType::kShotIdLost, "shot_id_lost", "Shot ID lost"},
    {ChangeType::kTrackHiddenChanged, "track_hidden_changed", "Track shown or hidden"},
    {ChangeType::kSequenceMarkersChanged, "sequence_markers_changed", "Sequence markers changed"},
    {ChangeType::kSequenceRenamed, "sequence_renamed", "Sequence renamed"},
};

struct SeverityText {
  Severity severity;
  std::string_view key;
  std::string_view title;
};

// Rows must follow the order of Severity, since severity_key and severity_title index by its
// value.
constexpr SeverityText kSeverityTexts[] = {
    {Severity::kHigh, "high", "High"},
    {Severity::kMedium, "medium", "Medium"},
    {Severity::kLow, "low", "Low"},
};

// Indexed by the value of TrackKind: kAudio is 1 and gives "audio".
constexpr std::string_view kTrackKindKeys[] = {"video", "audio", "sequence"};

}  // namespace

// `type` must be a declared enumerator, as its value is the index. The view points at a string
// literal and stays valid for the whole run.
std::string_view change_type_key(ChangeType type) {
  return kTypeTexts[static_cast<size_t>(type)].key;
}

std::string_view change_type_title(ChangeType type) {
  return kTypeTexts[static_cast<size_t>(type)].title;
}

// Exact, case-sensitive match: "moved" gives kMoved, while "Moved" and "" give nullopt.
std::optional<ChangeType> change_type_from_key(std::string_view key) {
  const auto* it = std::find_if(std::begin(kTypeTexts), std::end(kTypeTexts),
                                [key](const TypeText& row) { return row.key == key; });
  if (it == std::end(kTypeTexts)) return std::nullopt;
  return it->type;
}

std::string_view severity_key(Severity severity) {
  return kSeverityTexts[static_cast<size_t>(severity)].key;
}

std::string_view severity_title(Severity severity) {
  return kSeverityTexts[static_cast<size_t>(severity)].title;
}

std::optional<Severity> severity_from_key(std::string_view key) {
  const auto* it = std::find_if(std::begin(kSeverityTexts), std::end(kSeverityTexts),
                                [key](const SeverityText& row) { return row.key == key; });
  if (it == std::end(kSeverityTexts)) return std::nullopt;
  return it->severity;
}

std::string_view track_kind_key(TrackKind kind) {
  return kTrackKindKeys[static_cast<size_t>(kind)];
}

TrackKind track_kind_of_label(std::string_view label) {
  if (label.empty()) return TrackKind::kSequence;
  // The length test keeps out a bare "A": all_of over no characters is true and would make it
  // audio. "A12" passes, "A1b" does not.
  const bool digits = label.size() >= 2 && std::all_of(label.begin() + 1, label.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  // A label that is not "A" followed by digits alone counts as video, "a2" included.
  return digits && label[0] == 'A' ? TrackKind::kAudio : TrackKind::kVideo;
}

}  // namespace reelvane
