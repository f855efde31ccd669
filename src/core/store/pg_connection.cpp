/*
 * Wraps one libpq session: it connects, runs statements, keeps prepared ones, waits for
 * notifications and brings the schema up to date. Parameterised statements go from exec into
 * exec_params, while texts of several statements go through exec_script. Failures reach
 * throw_explained, which nests the server's first line inside a readable sentence.
 * apply_migrations builds on these calls and holds an advisory lock across its steps.
 */
#include "core/store/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <exception>

#include "core/base/errors.h"

namespace reelvane::detail {
namespace {

// The key of the advisory lock that serialises schema steps between bays.
constexpr int64_t kMigrationLock = 0x5265656c76616e65;  // "Reelvane"

// Trailing newlines and spaces go first, then everything from the first remaining newline: "ERROR:
// x\nDETAIL: y\n" gives "ERROR: x".
std::string first_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl);
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The inner throw is there only to be caught: std::throw_with_nested captures the exception being
// handled, so the sentence ends up outside and libpq's line nested within it.
[[noreturn]] void throw_explained(const std::string& sentence, const std::string& libpq_text) {
  try {
    throw DatabaseError(first_line(libpq_text));
  } catch (...) {
    std::throw_with_nested(DatabaseError(sentence));
  }
}

// What a failed connection means to the person setting it up.
std::string connect_sentence(const PgSettings& s, const std::string& why) {
  std::string where = describe(s);
  // The cause is picked by phrases in libpq's message; text that matches none of them gets the
  // general sentence at the end.
  if (contains(why, "password authentication failed") || contains(why, "no password supplied") ||
      contains(why, "authentication failed")) {
    return "Team history: " + where + " refused user \"" + (s.user.empty() ? "(default)" : s.user) +
           "\": wrong or missing password (see ~/.pgpass or PGPASSWORD)";
  }
  if (contains(why, "SSL was required") || contains(why, "no encryption") ||
      contains(why, "SSL off") || contains(why, "requires SSL")) {
    return "Team history: " + where +
           " and this bay disagree on TLS (the server requires it or lacks it; set sslmode)";
  }
  if (contains(why, "does not exist")) {
    return "Team history: " + where + " has no such database or role (" + first_line(why) + ")";
  }
  return "Team history: cannot reach " + where;
}

}  // namespace

std::string describe(const PgSettings& s) {
  std::string text = "postgresql://";
  if (!s.user.empty()) text += s.user + "@";
  text += s.host.empty() ? "localhost" : s.host;
  if (s.port != 0) text += ":" + std::to_string(s.port);
  text += "/" + s.database;
  if (!s.sslmode.empty()) text += "?sslmode=" + s.sslmode;
  return text;
}

PgResult::~PgResult() {
  if (result_) PQclear(result_);
}
int PgResult::rows() const { return PQntuples(result_); }
int PgResult::columns() const { return PQnfields(result_); }
std::string PgResult::column_name(int column) const {
  const char* name = PQfname(result_, column);
  return name ? name : "";
}
unsigned PgResult::column_type(int column) const { return PQftype(result_, column); }
// An SQL null becomes nullopt, distinct from an empty string. The length comes from libpq, so a
// binary value holding zero bytes is copied whole.
std::optional<std::string> PgResult::text(int row, int column) const {
  if (PQgetisnull(result_, row, column)) return std::nullopt;
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<size_t>(PQgetlength(result_, row, column)));
}
int64_t PgResult::integer(int row, int column) const {
  auto t = text(row, column);
  if (!t) throw DatabaseError("Team history: a number was missing from the server's answer");
  try {
    size_t used = 0;
    int64_t v = std::stoll(*t, &used);
    // std::stoll stops at the first character that is no digit, so the whole text must have been
    // used: "12" passes, "12a" stops at 2 and is refused. Its own exceptions, for no digits or
    // overflow, lead to the same error below.
    if (used == t->size()) return v;
  } catch (const std::exception&) {
  }
  throw DatabaseError("Team history: the server answered \"" + *t + "\" where a number belongs");
}
// A null result counts as failed. An empty query counts as success here, though exec_params
// refuses it.
bool PgResult::failed() const {
  if (!result_) return true;
  ExecStatusType status = PQresultStatus(result_);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
}
int64_t PgResult::affected() const {
  const char* n = PQcmdTuples(result_);
  // The count is empty for commands that have none, such as CREATE TABLE; those read as 0.
  return n && *n ? std::stoll(n) : 0;
}

PgConnection::PgConnection(const PgSettings& settings) : settings_(settings) {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  auto add = [&](const char* key, const std::string& value) {
    // A setting left out lets libpq fall back on its environment variables and defaults.
    if (value.empty()) return;
    keys.emplace_back(key);
    values.push_back(value);
  };
  add("host", settings.host);
  if (settings.port != 0) add("port", std::to_string(settings.port));
  add("dbname", settings.database);
  add("user", settings.user);
  add("sslmode", settings.sslmode);
  // libpq takes 0 as waiting without limit, so the least passed on is 1.
  add("connect_timeout", std::to_string(std::max<int64_t>(1, settings.connect_timeout.count())));
  add("application_name", "reelvane");
  std::vector<const char*> k;
  std::vector<const char*> v;
  // Pointers are taken only once both string vectors are complete, since a vector that grows moves
  // its strings and would leave earlier pointers dangling.
  for (size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(values[i].c_str());
  }
  // libpq reads the arrays up to a null key.
  k.push_back(nullptr);
  v.push_back(nullptr);
  // expand_dbname 0: a database name is only a name, never a connection string of its own.
  conn_ = PQconnectdbParams(k.data(), v.data(), 0);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection object, so it is copied before PQfinish frees it. The
    // object must be finished here because the destructor does not run when a constructor throws.
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    throw_explained(connect_sentence(settings, why), why);
  }
  // The server's notices ("relation … already exists, skipping") are not the user's business.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  if (conn_) PQfinish(conn_);
}

// This is the last state libpq noticed, without asking the server: a dropped link shows only after
// an operation has run into it.
bool PgConnection::ok() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

void PgConnection::fail(std::string_view doing) const {
  // Reads the connection's latest error, so call this before another libpq call replaces it.
  std::string why = PQerrorMessage(conn_);
  throw_explained("Team history: " + std::string(doing) + " on " + describe(settings_) + " failed",
                  why);
}

PgResult PgConnection::exec(std::string_view sql, const std::vector<PgValue>& params,
                            std::string_view doing) {
  std::vector<PgParam> texts;
  texts.reserve(params.size());
  for (const PgValue& p : params) texts.push_back(PgParam{p, false});
  return exec_params(sql, texts, false, doing);
}

const std::string& PgConnection::prepared(const std::string& sql, int params,
                                          std::string_view doing) {
  const auto found = prepared_.find(sql);
  if (found != prepared_.end()) return found->second;
  // Names follow the cache's size: "s1", then "s2". A failed prepare adds no entry, so its number
  // is used again.
  std::string name = "s" + std::to_string(prepared_.size() + 1);
  PgResult result(PQprepare(conn_, name.c_str(), sql.c_str(), params, nullptr));
  if (result.failed()) fail(doing);
  return prepared_.emplace(sql, std::move(name)).first->second;
}

PgResult PgConnection::exec_params(std::string_view sql, const std::vector<PgParam>& params,
                                   bool binary_results, std::string_view doing) {
  // libpq needs zero-terminated SQL, which a string_view does not promise.
  std::string text(sql);
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  values.reserve(params.size());
  for (const PgParam& p : params) {
    // A null pointer is sent as SQL null. The others point into `params`, and libpq uses the
    // lengths only for binary values.
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  pg_result* raw =
      PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                   lengths.data(), formats.data(), binary_results ? 1 : 0);
  // Ownership is taken before the status check, so the result is cleared even when fail throws.
  PgResult result(raw);
  ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(doing);
  return result;
}

void PgConnection::exec_script(std::string_view sql, std::string_view doing) {
  std::string text(sql);
  // Unlike PQexecParams, PQexec accepts several statements in one text; without transaction
  // commands of their own they run as a single transaction.
  PgResult result(PQexec(conn_, text.c_str()));
  if (!ok()) fail(doing);
  // PQexec returns the last statement's result; a failure in any statement ends the script.
  if (result.failed()) fail(doing);
}

void PgConnection::rollback() noexcept {
  // With the connection lost there is nothing to undo from here: the server drops an open
  // transaction along with its session.
  if (!ok()) return;
  PGresult* r = PQexec(conn_, "ROLLBACK");
  if (r) PQclear(r);
}

void PgConnection::listen(std::string_view channel) {
  // LISTEN takes no parameters, so the channel is an unquoted identifier, which the server folds
  // to lower case. notify sends its channel as a value, kept as it is, so only a lower-case name
  // matches on both sides.
  exec_script("LISTEN " + std::string(channel), "Listening for saves");
}

void PgConnection::notify(std::string_view channel, std::string_view payload) {
  // Inside a transaction the server delivers this at commit, and not at all after a rollback.
  exec("SELECT pg_notify($1, $2)", {std::string(channel), std::string(payload)},
       "Telling the other bays of a save");
}

std::optional<std::string> PgConnection::wait_notification(std::chrono::milliseconds timeout) {
  auto take = [this]() -> std::optional<std::string> {
    PGnotify* n = PQnotifies(conn_);
    if (!n) return std::nullopt;
    std::string payload = n->extra ? n->extra : "";
    PQfreemem(n);
    return payload;
  };
  // Notifications that came in with an earlier answer already sit in libpq's memory, where poll on
  // the socket would not see them.
  if (auto n = take()) return n;
  pollfd fd{.fd = PQsocket(conn_), .events = POLLIN, .revents = 0};
  if (fd.fd < 0) fail("Waiting for saves");
  int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return std::nullopt;  // interrupted: the caller waits again
  if (ready > 0 && !PQconsumeInput(conn_)) fail("Waiting for saves");
  // Can still be nullopt after the socket woke, as the input need not be a whole notification.
  return take();
}

int64_t apply_migrations(PgConnection& c, const std::vector<PgMigration>& migrations) {
  // Waits until another bay holding the lock is done. The lock belongs to the session, not to a
  // transaction, so it lasts across the separate commits of the steps.
  c.exec("SELECT pg_advisory_lock($1)", {std::to_string(kMigrationLock)}, "Preparing the schema");
  struct Unlock {
    PgConnection& c;
    ~Unlock() {
      try {
        c.exec("SELECT pg_advisory_unlock($1)", {std::to_string(kMigrationLock)},
               "Preparing the schema");
      } catch (const std::exception&) {
        // The lock ends with the session anyway.
      }
    }
  } unlock{c};
  // Under the lock: CREATE TABLE IF NOT EXISTS itself races between sessions.
  c.exec_script(
      "CREATE TABLE IF NOT EXISTS schema_migrations ("
      " version BIGINT PRIMARY KEY, reason TEXT NOT NULL,"
      " applied_at TIMESTAMPTZ NOT NULL DEFAULT now())",
      "Preparing the schema");
  int64_t reached = 0;
  {
    // Read under the lock, so steps another bay has just applied are counted; an empty table gives
    // 0.
    PgResult r = c.exec("SELECT COALESCE(MAX(version), 0) FROM schema_migrations", {},
                        "Reading the schema version");
    reached = r.integer(0, 0);
  }
  for (const PgMigration& m : migrations) {
    // Versions must be listed in ascending order. With 2 reached and steps 1, 2, 3 listed, only 3
    // runs; were 4 listed before 3, step 3 would be skipped. A database beyond the list keeps its
    // higher version, which is returned.
    if (m.version <= reached) continue;
    // The step and its row share a transaction, so a failed step is not recorded and the next
    // start tries it again, while earlier steps stay.
    c.in_transaction("Applying schema step " + std::to_string(m.version), [&] {
      c.exec_script(m.sql, "Applying schema step " + std::to_string(m.version));
      c.exec("INSERT INTO schema_migrations (version, reason) VALUES ($1, $2)",
             {std::to_string(m.version), std::string(m.reason)},
             "Recording schema step " + std::to_string(m.version));
    });
    reached = m.version;
  }
  return reached;
}

}  // namespace reelvane::detail
