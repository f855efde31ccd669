#include "core/store/db_sqlite.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/base/errors.h"

namespace reelvane::detail {

SqliteConnection::SqliteConnection(const std::filesystem::path& path, bool read_only)
    : path_(path) {
  // The Database lends each connection to one thread at a time, so SQLite's per-connection
  // mutex is not needed.
  const int flags =
      (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError("Cannot open database " + path.string() + ": " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  // Another connection to the same file (a second process, a test) may hold the write lock for
  // a moment; wait for it instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  // A snapshot save writes one clip row per clip in one transaction (100 000 rows for a large
  // project); with SQLite's default 2 MiB page cache the dirty pages spill to the log midway
  // and each later save gets slower as the clip index grows. Readers keep the default.
  if (!read_only) sqlite3_exec(db_, "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* SqliteConnection::acquire(const char* sql, std::string_view doing) {
  auto it = kept_.find(sql);
  if (it != kept_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return it->second.stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail(doing);
  }
  if (it == kept_.end()) kept_.emplace(sql, Kept{.stmt = stmt, .in_use = true});
  return stmt;
}

void SqliteConnection::release(const char* sql, sqlite3_stmt* stmt) noexcept {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  auto it = kept_.find(sql);
  if (it != kept_.end() && it->second.stmt == stmt) {
    it->second.in_use = false;
  } else {
    sqlite3_finalize(stmt);
  }
}

void SqliteConnection::exec(const char* sql, std::string_view doing) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(doing);
}

void SqliteConnection::fail(std::string_view doing, int rc) const {
  if (rc == SQLITE_OK) rc = sqlite3_extended_errcode(db_);
  // Retrying stores the same bytes again: these never pass.
  const int primary = rc & 0xff;
  const bool lasting = primary == SQLITE_TOOBIG || primary == SQLITE_CONSTRAINT ||
                       primary == SQLITE_MISMATCH || primary == SQLITE_RANGE;
  throw DatabaseError(std::string(doing) + " " + path_.string() + ": " + sqlite3_errmsg(db_),
                      lasting);
}

ReadTransaction::ReadTransaction(SqliteConnection& connection, std::string_view doing)
    : connection_(connection) {
  connection_.exec("BEGIN", doing);
}

ReadTransaction::~ReadTransaction() {
  if (sqlite3_get_autocommit(connection_.handle()) == 0) {
    sqlite3_exec(connection_.handle(), "COMMIT", nullptr, nullptr, nullptr);
  }
}

void SqliteConnection::rollback() noexcept {
  // Some failures (a full disk, an I/O error) already ended the transaction.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Statement::Statement(SqliteConnection& connection, const char* sql, std::string_view doing)
    : connection_(connection), sql_(sql), doing_(doing), stmt_(connection.acquire(sql, doing_)) {}

Statement::~Statement() { connection_.release(sql_, stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) connection_.fail(doing_, rc);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) connection_.fail(doing_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) connection_.fail(doing_);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  if (text) return bind(index, std::string_view(*text));
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_.fail(doing_);
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) connection_.fail(doing_);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Take the reason before reset() clears it.
  try {
    connection_.fail(doing_, rc);
  } catch (...) {
    reset();
    throw;
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

Json Statement::current_row() const {
  Json row = Json::object();
  auto& members = row.get_ref<Json::object_t&>();
  const int count = sqlite3_column_count(stmt_);
  // Reserved whole: the members' keys are const, so a growing object copies every member.
  members.reserve(static_cast<size_t>(count));
  if (!distinct_names_) {
    std::vector<std::string_view> names;
    for (int i = 0; i < count; ++i) names.emplace_back(sqlite3_column_name(stmt_, i));
    std::sort(names.begin(), names.end());
    distinct_names_ = std::adjacent_find(names.begin(), names.end()) == names.end();
  }
  for (int i = 0; i < count; ++i) {
    Json value;
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER:
        value = static_cast<int64_t>(sqlite3_column_int64(stmt_, i));
        break;
      case SQLITE_FLOAT:
        value = sqlite3_column_double(stmt_, i);
        break;
      case SQLITE_NULL:
        break;
      default: {  // TEXT (and BLOB, which the system never stores)
        const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        value = std::string(text != nullptr ? text : "", sqlite3_column_bytes(stmt_, i));
      }
    }
    const char* name = sqlite3_column_name(stmt_, i);
    if (*distinct_names_) {
      members.emplace_back(name, std::move(value));
    } else {
      row[name] = std::move(value);  // a later column of the same name wins
    }
  }
  return row;
}

std::vector<Json> Statement::rows() {
  std::vector<Json> result;
  while (step()) result.push_back(current_row());
  reset();
  return result;
}

std::optional<Json> Statement::first_row() {
  std::optional<Json> result;
  if (step()) result = current_row();
  reset();
  return result;
}

bool Statement::next() {
  if (step()) return true;
  reset();
  return false;
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::text(int column) const {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return text != nullptr
             ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
}

}  // namespace reelvane::detail
