// Sequences that are versions of each other: editors duplicate a sequence for each cut version
// ("Reel 2 v12" → "Reel 2 v13") rather than edit one in place, and "Save As" a project for a new
// week, so the cut to compare with may be another sequence of the same save, or a sequence of
// another project file. Called by the comparison routes before diff_snapshots. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/models.h"

namespace reelvane {

// A comparison's side named by address: a snapshot id, and after SEQUENCE_REF_MARK the
// sequence_id of one of its sequences ("<snapshot>@<sequence>"); without it, the whole save.
inline constexpr char SEQUENCE_REF_MARK = '@';
struct SnapshotRef {
  std::string snapshot_id;
  std::optional<std::string> sequence_id;
  bool operator==(const SnapshotRef&) const = default;
};
SnapshotRef parse_snapshot_ref(std::string_view text);
std::string snapshot_ref_text(const SnapshotRef& ref);

// `old_snapshot` and `new_snapshot` cut down to the sequence each ref names (a side without one
// keeps every sequence). When both sides name one, the two are made one sequence for the
// comparison: the new takes the old one's sequence_id, both are named "Reel 2 v12 → Reel 2 v13"
// (one name when they share it), so the difference of names, which is why they are compared, is
// no change; and a duplicate's clips, which have ids of their own, take the ids of the clips they
// were duplicated from (pair_duplicate_clips). nullopt when a named sequence is not in its
// snapshot.
std::optional<std::pair<ProjectSnapshot, ProjectSnapshot>> select_sequences(
    ProjectSnapshot old_snapshot, const SnapshotRef& old_ref, ProjectSnapshot new_snapshot,
    const SnapshotRef& new_ref);

namespace detail {
// Gives each clip of `copy` whose id `original` does not have the id of the original's clip it
// was most likely duplicated from: one on the same kind of track with the same media whose source
// range overlaps it, the nearest in record time, each original clip taken once, and none whose id
// `copy` still uses. Clips without media keep their ids.
void pair_duplicate_clips(const Sequence& original, Sequence& copy);
}  // namespace detail

}  // namespace reelvane
