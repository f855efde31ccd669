// The stored reports of the history database: the report row, one row per change, its ripple
// groups and its sequences' clocks, written and read as one StoredReport. Used by Database only,
// under its lock and inside its transactions.
// Thread-compatible: the caller holds the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/stored_report.h"
#include "core/store/db_sqlite.h"

namespace reelvane::detail {

// The migration that gives ripple groups and the sequences' clocks tables of their own: moves the
// groups each change row carried in its detail into report_ripples, fills report_sequences with
// the rates the new snapshot's sequence summaries kept, and adds the counts of the report row.
extern const char kReportTablesSql[];

// A stored change row's columns, as both backends keep them.
struct ChangeRow {
  std::string_view id;
  std::string_view type_key;
  std::string_view severity;
  std::string_view sequence_name;
  std::string_view clip_name;
  std::string_view description;
  std::string_view media_path;
  int64_t source_in = 0;
  std::optional<std::string_view> detail_json;
  std::optional<std::string_view> old_media_path;  // the old clip's media, when it had one
  int64_t old_source_in = 0;
};

// The change a row holds; throws DatabaseError "Stored change {id}{in_file} …" for a value that
// cannot be read back.
StoredChange change_from_row(const ChangeRow& row, const std::string& in_file);
// The detail_json text of a change row, and the counts_json text of a report row.
std::string change_detail_text(const StoredChange& change);
std::string report_counts_text(const StoredReport& report);
// The values of a stored change row and of a change, as one text each: equal for a change stored
// again as it was, so that a report stored again under its id keeps that change's id (and its
// review).
std::string stored_change_key(const ChangeRow& row);
std::string change_key(const StoredChange& change);
// A stored JSON list of names (sequences_added …); throws DatabaseError naming `where`.
std::vector<std::string> stored_name_list(std::string_view text, const std::string& where);

// Writes the report row (replacing one with the same id), its change, ripple and sequence rows;
// a change takes its id from `change_ids` (in order) when given, else the id of a change the
// replaced report held with the same values (and so its review), else a new one. Runs inside the
// caller's transaction.
void insert_report(SqliteConnection& connection, const StoredReport& report, std::string_view doing,
                   const std::vector<std::string>& change_ids = {});

// The stored report with that id, or nullopt. Throws DatabaseError naming the row and the file
// when a stored text cannot be read back.
std::optional<StoredReport> read_report(SqliteConnection& connection, const std::string& diff_id,
                                        const std::filesystem::path& db_path,
                                        std::string_view doing);

}  // namespace reelvane::detail
