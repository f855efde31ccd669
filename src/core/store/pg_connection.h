// RAII wrapper over libpq for the team history: one connection opened from the settings' keys
// (never a password: libpq takes it from ~/.pgpass, PGPASSFILE or PGPASSWORD itself), statements
// always sent with their values as separate parameters, transactions that roll back before a
// failure passes on, numbered schema steps applied once under an advisory lock, and LISTEN /
// NOTIFY. Failures are DatabaseError with a sentence for the user (bad credentials, TLS required,
// server unreachable) and libpq's own words behind it.
// Thread-compatible: one thread uses a connection at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace reelvane::detail {

// Where the team history lives; the keys of config.json's "history" object. Empty texts and a
// zero port leave libpq's defaults (its environment variables, then localhost:5432).
struct PgSettings {
  std::string host;
  int64_t port = 0;
  std::string database;
  std::string user;
  std::string sslmode;  // disable, allow, prefer, require, verify-ca, verify-full; "" = prefer
  std::chrono::seconds connect_timeout{5};
  bool operator==(const PgSettings&) const = default;
};

// "postgresql://user@host:port/database?sslmode=…" for showing and logging; never a password.
std::string describe(const PgSettings& settings);

// One statement's rows, as texts (NULL as nullopt).
class PgResult {
 public:
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&&) = delete;
  PgResult(const PgResult&) = delete;

  int rows() const;
  int columns() const;
  std::string column_name(int column) const;
  // The column's type as the server numbers it (pg_type's oid: 20 bigint, 701 double, 25 text …).
  unsigned column_type(int column) const;
  std::optional<std::string> text(int row, int column) const;
  // The value as a whole number; throws DatabaseError when it is NULL or not one.
  int64_t integer(int row, int column) const;
  int64_t affected() const;  // rows changed by INSERT/UPDATE/DELETE
  bool failed() const;       // the statement did not complete

 private:
  pg_result* result_;
};

// A parameter: a text, or NULL.
using PgValue = std::optional<std::string>;

// A parameter sent as it is: a text, or raw bytes for a bytea (`binary`), or NULL.
struct PgParam {
  PgValue value;
  bool binary = false;
};

class PgConnection {
 public:
  // Connects. Throws DatabaseError: "Team history: cannot reach {where} ({reason})",
  // "Team history: {where} refused user \"{user}\": wrong or missing password (see ~/.pgpass)",
  // "Team history: {where} requires TLS (set sslmode)" and so on.
  explicit PgConnection(const PgSettings& settings);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs one statement with `params` as $1, $2 …; `doing` names the operation in failures. Each
  // statement text is prepared once per connection and run as prepared after that.
  PgResult exec(std::string_view sql, const std::vector<PgValue>& params, std::string_view doing);
  // The same with parameters that may be raw bytes; with `binary_results` every column comes
  // back in the server's binary form (a bytea's bytes as they are, a text as its bytes).
  PgResult exec_params(std::string_view sql, const std::vector<PgParam>& params,
                       bool binary_results, std::string_view doing);
  // Runs SQL text without parameters (several statements allowed).
  void exec_script(std::string_view sql, std::string_view doing);

  template <typename Body>
  void in_transaction(std::string_view doing, Body&& body) {
    exec_script("BEGIN", doing);
    try {
      body();
      exec_script("COMMIT", doing);
    } catch (...) {
      rollback();
      throw;
    }
  }

  // LISTEN on `channel` (a plain identifier of ours).
  void listen(std::string_view channel);
  // NOTIFY `channel` with `payload` (pg_notify, so the payload is a parameter).
  void notify(std::string_view channel, std::string_view payload);
  // The next notification's payload, waiting up to `timeout`; nullopt when none came. Throws
  // DatabaseError when the connection is lost.
  std::optional<std::string> wait_notification(std::chrono::milliseconds timeout);

  // False once the server has gone away; a new connection is needed then.
  bool ok() const;
  const PgSettings& settings() const { return settings_; }

 private:
  [[noreturn]] void fail(std::string_view doing) const;
  void rollback() noexcept;

  // The prepared name of a statement text, preparing it on first use.
  const std::string& prepared(const std::string& sql, int params, std::string_view doing);

  const PgSettings settings_;
  pg_conn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;
};

// One schema step: applied once, in order, each in its own transaction.
struct PgMigration {
  int64_t version = 0;
  const char* reason = "";
  const char* sql = "";
};

// Applies the steps not yet applied (recorded in schema_migrations), holding an advisory lock so
// that two bays starting at once take turns. Returns the version reached. Throws DatabaseError
// naming the step that failed; that step leaves nothing behind.
int64_t apply_migrations(PgConnection& connection, const std::vector<PgMigration>& migrations);

}  // namespace reelvane::detail
