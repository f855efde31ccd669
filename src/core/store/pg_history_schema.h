// The team history's schema on PostgreSQL and the row helpers of PgHistoryStore: the numbered
// schema steps (numbered as the embedded database's, each step the same change; step 12 onwards
// are the server's own), rows read back typed as the embedded store gives them, and many rows
// written in one statement. Used by pg_history_store.cpp only. Thread-compatible: the caller
// holds the connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/history_store.h"
#include "core/store/pg_connection.h"

namespace reelvane::detail {

// Every schema step of the team history, in order.
const std::vector<PgMigration>& pg_history_migrations();

// Row `row` of `result` as column name -> value: whole-number columns as integers, floating
// ones as doubles (NULL for a value that is not finite), the rest as texts, NULL as null.
Row pg_row(const PgResult& result, int row);
std::vector<Row> pg_rows(const PgResult& result);

// A column of rows to write: its name, its type as SQL names it, and one value per row.
struct PgColumn {
  const char* name;
  const char* type;  // "text", "bigint", "double precision"
  std::vector<PgValue> values;
};

// Inserts the rows in one statement (each column sent as one array parameter); with `returning`,
// the rows' values it names come back (nullopt when there were no rows).
std::optional<PgResult> insert_pg_rows(PgConnection& connection, std::string_view table,
                                       const std::vector<PgColumn>& columns, std::string_view doing,
                                       std::string_view returning = {});

// The open clip spans of one project file after one of its saves (its history_snapshots seq), by
// the values that make two appearances of a clip the same; kept by the store between saves so
// that the next save of the file need not read them back while no other bay saved it meanwhile.
struct PgOpenSpans {
  std::string seq;
  std::unordered_map<std::string, std::vector<std::string>> ids;
};
using PgOpenSpanCache = std::unordered_map<std::string, PgOpenSpans>;

// A double as text that reads back to the same value; NULL for one that is not finite.
PgValue pg_real(double value);

}  // namespace reelvane::detail
