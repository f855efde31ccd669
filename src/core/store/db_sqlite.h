// RAII wrappers over the SQLite C interface for the history database: one connection, prepared
// statements with positional parameters (kept prepared on the connection for reuse), rows read
// as ordered maps of column to value, and transactions that roll back before a failure passes
// on. Used only by db.cpp.
// Thread-compatible: the Database serialises every use of a connection under its lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/models.h"

struct sqlite3;
struct sqlite3_stmt;

namespace reelvane::detail {

class SqliteConnection {
 public:
  // Opens (creating when missing) the database file, or, `read_only`, an existing one for
  // reading only. Throws DatabaseError.
  explicit SqliteConnection(const std::filesystem::path& path, bool read_only = false);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Runs SQL text without parameters (several statements allowed; result rows are dropped).
  void exec(const char* sql, std::string_view doing);

  // Throws DatabaseError "{doing} {path}: {SQLite's reason for the last failure}", lasting when
  // `rc` (else the connection's last error code) says the data can never be stored.
  [[noreturn]] void fail(std::string_view doing, int rc = 0) const;

  // A prepared statement for `sql` that no one else is using: the connection's kept one when
  // it is free, else a new one, which the connection keeps when it has none for this text.
  // Give it back with release(). Throws DatabaseError "{doing} {path}: {reason}".
  sqlite3_stmt* acquire(const char* sql, std::string_view doing);
  // Takes back a statement acquire() gave for `sql`, reset and cleared; finalizes one it does
  // not keep.
  void release(const char* sql, sqlite3_stmt* stmt) noexcept;

  // Runs body inside one write transaction and commits; on any failure rolls back, then
  // rethrows it.
  template <typename Body>
  void in_transaction(std::string_view doing, Body&& body) {
    exec("BEGIN IMMEDIATE", doing);
    try {
      body();
      exec("COMMIT", doing);
    } catch (...) {
      rollback();
      throw;
    }
  }

 private:
  void rollback() noexcept;

  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  const std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Kept> kept_;  // by SQL text
};

// A read transaction for the lifetime of the object: its statements read one commit, whatever
// is committed meanwhile. Throws DatabaseError "{doing} {path}: {reason}" when it cannot begin.
class ReadTransaction {
 public:
  ReadTransaction(SqliteConnection& connection, std::string_view doing);
  ~ReadTransaction();  // ends it; nothing was written, so ending cannot lose anything
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  SqliteConnection& connection_;
};

class Statement {
 public:
  // Takes a prepared statement for `sql` from the connection. `doing` names the operation in
  // failures ("Cannot read snapshots of").
  Statement(SqliteConnection& connection, const char* sql, std::string_view doing);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. Text is bound without a copy: it must stay alive until the
  // statement has run.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, const std::optional<std::string>& text);  // absent binds NULL
  Statement& bind_null(int index);

  // Runs a statement that yields no rows, then makes it ready for new parameters.
  void run();

  // Runs a query and returns every row (column order, TEXT -> string, INTEGER -> int64,
  // REAL -> double, NULL -> null); then makes it ready for new parameters.
  std::vector<Json> rows();
  std::optional<Json> first_row();

  // Row by row without building maps, for large results: next() runs to the next row (false,
  // and ready for new parameters, after the last); the accessors read a column of the current
  // row, numbered from 0. Text stays valid until the next call of next().
  bool next();
  int64_t integer(int column) const;
  double real(int column) const;
  bool is_null(int column) const;
  std::string_view text(int column) const;

 private:
  bool step();  // true when a row is ready
  Json current_row() const;
  void reset();

  SqliteConnection& connection_;
  const char* const sql_;
  const std::string doing_;
  sqlite3_stmt* const stmt_;
  // Whether the result's column names are all different, found at the first row: then a row's
  // members are appended without looking each name up among the earlier ones.
  mutable std::optional<bool> distinct_names_;
};

}  // namespace reelvane::detail
