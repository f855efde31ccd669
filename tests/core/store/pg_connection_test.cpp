// The team history's connection on a real private PostgreSQL server: values sent apart from the
// statement, schema steps applied once (also by two bays at once), LISTEN/NOTIFY, and the
// failures a person setting up a bay meets, each with its sentence.
#include "core/store/pg_connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/errors.h"
#include "core/store/pg_test_support.h"

namespace reelvane {
namespace {

using detail::PgConnection;
using detail::PgMigration;
using detail::PgSettings;

// Joins an exception's message with those of its nested causes, outermost first, as in "step
// failed <- syntax error". Each level calls chain() on the cause it catches.
std::string chain(const std::exception& e) {
  std::string text = e.what();
  try {
    // Does nothing when `e` carries no nested cause, which ends the recursion.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    text += " <- " + chain(inner);
  }
  return text;
}

// The order matters: step 2 alters the table that step 1 creates. The tests below expect 2 as the
// version reached, so a step added here changes their numbers.
const std::vector<PgMigration> kSteps = {
    {1, "notes", "CREATE TABLE notes (id BIGSERIAL PRIMARY KEY, text TEXT NOT NULL)"},
    {2, "who wrote them", "ALTER TABLE notes ADD COLUMN who TEXT"},
};

TEST(PgConnection, ValuesTravelApartFromTheStatement) {
  testing::PgTestDatabase db;
  REELVANE_REQUIRE_PG(db);
  PgConnection c(db.settings());
  EXPECT_EQ(detail::apply_migrations(c, kSteps), 2);
  // Spliced into the statement, the quote and parenthesis would close the VALUES list and the rest
  // would drop the table. Sent as a parameter it comes back unchanged, and nullopt makes the trip
  // as SQL NULL.
  const std::string hostile = "x'); DROP TABLE notes; --";
  c.exec("INSERT INTO notes (text, who) VALUES ($1, $2)", {hostile, std::nullopt}, "Adding");
  detail::PgResult r = c.exec("SELECT text, who FROM notes", {}, "Reading");
  ASSERT_EQ(r.rows(), 1);
  EXPECT_EQ(r.text(0, 0), hostile);
  EXPECT_EQ(r.text(0, 1), std::nullopt);
}

TEST(PgConnection, SchemaStepsApplyOnceEvenWhenTwoBaysStartTogether) {
  testing::PgTestDatabase db;
  REELVANE_REQUIRE_PG(db);
  std::vector<std::thread> bays;
  // Sized before the threads start, so each one writes an element of its own without a lock; the
  // values are read only after every join.
  std::vector<int64_t> reached(4, 0);
  for (int i = 0; i < 4; ++i) {
    bays.emplace_back([&, i] {
      // A connection for each thread, since one libpq connection must not be used by two threads
      // at once.
      PgConnection c(db.settings());
      reached[i] = detail::apply_migrations(c, kSteps);
    });
  }
  for (auto& t : bays) t.join();
  // All four report 2, whether they applied the steps or found them done: the result is the
  // version reached, not the number of steps this call ran.
  EXPECT_EQ(reached, std::vector<int64_t>(4, 2));
  PgConnection c(db.settings());
  EXPECT_EQ(c.exec("SELECT count(*) FROM schema_migrations", {}, "Counting").integer(0, 0), 2);
}

TEST(PgConnection, AFailedStepLeavesNothingAndSaysWhich) {
  testing::PgTestDatabase db;
  REELVANE_REQUIRE_PG(db);
  PgConnection c(db.settings());
  std::vector<PgMigration> steps = kSteps;
  // The CREATE TABLE would succeed alone and only the SELECT fails, so a surviving table `half`
  // would show that the step was not undone as a whole.
  steps.push_back({3, "broken", "CREATE TABLE half (a INT); SELECT no_such_function()"});
  try {
    detail::apply_migrations(c, steps);
    FAIL() << "applied";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Team history: Applying schema step 3 on " +
                                         detail::describe(db.settings()) + " failed");
    // The outer sentence names the step; the server's own reason is found only among the nested
    // causes.
    EXPECT_NE(chain(e).find("no_such_function"), std::string::npos) << chain(e);
  }
  // Steps 1 and 2 stay recorded, and the same connection still answers queries after the failure.
  EXPECT_EQ(c.exec("SELECT MAX(version) FROM schema_migrations", {}, "Reading").integer(0, 0), 2);
  // to_regclass gives NULL for an unknown table instead of an error, and PostgreSQL writes a true
  // boolean as "t".
  EXPECT_EQ(c.exec("SELECT to_regclass('half') IS NULL", {}, "Reading").text(0, 0), "t");
}

TEST(PgConnection, NotificationsReachAnotherConnection) {
  testing::PgTestDatabase db;
  REELVANE_REQUIRE_PG(db);
  PgConnection listener(db.settings());
  // Must come before the notify: PostgreSQL delivers a notification only to sessions already
  // listening.
  listener.listen("reelvane_saves");
  EXPECT_EQ(listener.wait_notification(std::chrono::milliseconds(0)), std::nullopt);
  PgConnection sender(db.settings());
  sender.notify("reelvane_saves", "{\"snapshot_id\": \"s1\"}");
  std::optional<std::string> got;
  // Ends at the first payload; a slow server gets up to 50 waits of one second each.
  for (int i = 0; i < 50 && !got; ++i) got = listener.wait_notification(std::chrono::seconds(1));
  EXPECT_EQ(got, "{\"snapshot_id\": \"s1\"}");
}

TEST(PgConnection, SetUpMistakesGetASentence) {
  testing::PgTestDatabase db;
  REELVANE_REQUIRE_PG(db);
  const PgSettings base = db.settings();
  const std::string where = "127.0.0.1:" + std::to_string(base.port);
  // A null `password` leaves PGPASSWORD unset, and an empty `message` means that only `cause` is
  // checked.
  struct Case {
    const char* name;
    PgSettings settings;
    const char* password;
    std::string message;
    const char* cause;
  };
  // Each variant changes just what its mistake needs, so the other settings cannot be the reason
  // for the failure.
  PgSettings wrong_password = base;
  wrong_password.user = "reelvane_pw";
  PgSettings tls_required = base;
  tls_required.user = "reelvane_tls";
  tls_required.sslmode = "disable";
  PgSettings tls_absent = base;
  tls_absent.sslmode = "require";
  PgSettings unreachable = base;
  unreachable.port = 1;
  PgSettings no_database = base;
  no_database.database = "no_such_db";
  const Case kCases[] = {
      {"wrong password", wrong_password, "wrong",
       "Team history: postgresql://reelvane_pw@" + where + "/" + base.database +
           " refused user \"reelvane_pw\": wrong or missing password (see ~/.pgpass or PGPASSWORD)",
       "password authentication failed"},
      {"server requires TLS", tls_required, nullptr,
       "Team history: postgresql://reelvane_tls@" + where + "/" + base.database +
           "?sslmode=disable and this bay disagree on TLS (the server requires it or lacks it; set "
           "sslmode)",
       "no encryption"},
      {"bay requires TLS", tls_absent, nullptr,
       "Team history: postgresql://" + base.user + "@" + where + "/" + base.database +
           "?sslmode=require and this bay disagree on TLS (the server requires it or lacks it; set "
           "sslmode)",
       "SSL was required"},
      {"nothing listens", unreachable, nullptr,
       "Team history: cannot reach postgresql://" + base.user + "@127.0.0.1:1/" + base.database,
       "Connection refused"},
      {"no such database", no_database, nullptr, "", "does not exist"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // libpq reads PGPASSWORD while connecting, so it has to be set before the connection is made.
    if (c.password) setenv("PGPASSWORD", c.password, 1);
    try {
      PgConnection conn(c.settings);
      FAIL() << "connected";
    } catch (const DatabaseError& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      EXPECT_NE(chain(e).find(c.cause), std::string::npos) << chain(e);
    }
    unsetenv("PGPASSWORD");
  }
  // The right password from the environment gets in; it is never part of what is shown.
  setenv("PGPASSWORD", "right-password", 1);
  // The same settings as in the first case, despite their name: only the password in the
  // environment differs.
  PgConnection ok(wrong_password);
  unsetenv("PGPASSWORD");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(detail::describe(wrong_password).find("right-password"), std::string::npos);
}

}  // namespace
}  // namespace reelvane
