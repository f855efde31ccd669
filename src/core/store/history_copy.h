// Moving a history from one store into another (the embedded SQLite history of a bay into the
// team's PostgreSQL database, or back): every snapshot with its stored bytes exactly as they are
// (full or delta, oldest first, so a delta's base is always there before it), every report with
// its changes under their ids, the reviews and the turnovers. Each item goes in on its own and
// one already in the target is left as it is, so a second run after a kill goes on where the
// first stopped and copies nothing twice. At the end every item of the source is looked up in
// the target (a snapshot's bytes compared) and the counts said. Used by `reelvane-cli history
// copy`. Thread-compatible: the stores must not change meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/store/config.h"
#include "core/store/history_store.h"

namespace reelvane {

// How many of each kind the source holds, and how many of them this run put into the target.
struct CopyCounts {
  int64_t snapshots = 0;
  int64_t reports = 0;
  int64_t changes = 0;
  int64_t turnovers = 0;
  int64_t reviews = 0;
  bool operator==(const CopyCounts&) const = default;
};

struct CopyOutcome {
  CopyCounts source;  // verified present in the target
  CopyCounts copied;  // by this run
  bool operator==(const CopyOutcome&) const = default;
};

// Copies `from` into `to`, telling `progress` a line now and then. Throws DatabaseError (or what
// the stores throw) when an item cannot be read or stored, and HistoryCopyError naming the first
// item the target does not hold as the source does when the check at the end fails.
CopyOutcome copy_history(HistoryStore& from, HistoryStore& to,
                         const std::function<void(const std::string&)>& progress = {});

// "12 snapshots, 5 reports, 9 changes, 1 turnover, 2 reviews".
std::string counts_text(const CopyCounts& counts);

// Where a history is, as the command line names it: "sqlite:DIR" (the embedded history of data
// directory DIR) or "postgresql://[user@]host[:port]/database[?sslmode=…]" (also "postgres://").
struct HistoryLocation {
  HistorySettings settings;
  std::filesystem::path data_dir;  // the sqlite one's
};
// Throws ConfigError for any other text, and for a URL holding a password (which belongs in
// ~/.pgpass or PGPASSWORD, not on a command line); the message never repeats the password.
HistoryLocation parse_history_location(const std::string& text);

}  // namespace reelvane
