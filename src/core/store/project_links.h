// "Save As" copies: a project file whose first save continues another watched file's history —
// its first save is compared with the other file's latest, and the other file's turnovers apply
// to it. Stored by the save pipeline, read by the turnover pages. Values only; thread-safe.
//
// A copy is known by its project identity: the sequences of a project keep their ObjectUIDs
// through every save, a "Save As" included, so a new file's first save that shares at least half
// of another file's latest sequences (and one at the least) continues that file; of several, the
// one sharing the most, then the one saved last. A first save equal to the other file's latest
// shares all of them.
#pragma once

#include <cstdint>
#include <string>

namespace reelvane {

struct ProjectLink {
  std::string file_path;           // the copy
  std::string origin_file_path;    // the file it continues
  std::string origin_snapshot_id;  // that file's latest save when the copy was first saved
  std::string first_snapshot_id;   // the copy's first save
  int64_t shared_sequences = 0;    // sequences the two saves have in common
  bool operator==(const ProjectLink&) const = default;
};

}  // namespace reelvane
