// The three kinds a report is sorted, counted and filtered by: change type, severity and track
// kind, each with one text table (the key the comparison writes and the store keeps, and the
// title people read). Stored rows are read into these enums by the store; pages, exports and
// the command-line tool name them only through the tables here.
// Thread-safe (constants).
#pragma once

#include <optional>
#include <string_view>

namespace reelvane {

// In rule order: the order in which one shot's aspects are listed on its card.
enum class ChangeType {
  kRemoved,
  kAdded,
  kSourceSwapped,
  kNewVersion,  // a source swap to another version of the same shot's media
  kTrimmed,
  kRetimed,
  kMoved,
  kTrackChanged,
  kEnabledChanged,
  kTextChanged,
  kMarkersChanged,
  kShotIdLost,  // found when a report is shown, under the project's shot rules
  kTrackHiddenChanged,
  kSequenceMarkersChanged,
  kSequenceRenamed,
};

// In rank order: a report lists high first.
enum class Severity { kHigh, kMedium, kLow };

// Which part of a sequence a change is on: its picture (video tracks), its sound (audio
// tracks), or the sequence itself (a rename, its markers).
enum class TrackKind { kVideo, kAudio, kSequence };

// "track_changed"; "Track changed".
std::string_view change_type_key(ChangeType type);
std::string_view change_type_title(ChangeType type);
// The type of a key, or nullopt for a text that is no change type.
std::optional<ChangeType> change_type_from_key(std::string_view key);

// "high"; "High".
std::string_view severity_key(Severity severity);
std::string_view severity_title(Severity severity);
std::optional<Severity> severity_from_key(std::string_view key);

// "video", "audio", "sequence".
std::string_view track_kind_key(TrackKind kind);
// The kind of a track label: "A2" is audio, "V1" video, "" (no track) the sequence's own.
TrackKind track_kind_of_label(std::string_view label);

}  // namespace reelvane
