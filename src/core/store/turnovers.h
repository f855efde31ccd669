// Turnovers as the history database keeps them, and a clip's states after a save as its
// history gives them. Records only: the Database (db.h) stores and reads them, db_turnovers.h
// holds the SQL. Thread-compatible values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelvane {

// A save pinned as what a vendor was given.
struct Turnover {
  int64_t turnover_id = 0;  // given when stored
  std::string snapshot_id;
  std::string file_path;  // the project file of that save
  std::string name;       // "TO-03"
  std::string vendor;
  std::string note;
  std::string who;   // the login name of whoever pinned it
  std::string when;  // timestamp text of the pinning
  // The shot IDs turned over; nullopt: every VFX shot of the save.
  std::optional<std::vector<std::string>> shots;
  bool operator==(const Turnover&) const = default;
};

// Where a clip stood from one save on, as the clip history keeps it.
struct ClipState {
  std::string clip_id;
  std::string snapshot_id;  // the first stored save in which it stood so
  std::string timestamp;    // that save's timestamp text
  std::string sequence_name;
  std::string track_name;
  int64_t timeline_in = 0;
  int64_t timeline_out = 0;
  int64_t source_in = 0;
  int64_t source_out = 0;
  std::optional<std::string> media_path;
  double speed_ratio = 1.0;
  bool operator==(const ClipState&) const = default;
};

}  // namespace reelvane
