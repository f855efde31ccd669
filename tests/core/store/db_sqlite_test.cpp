// Which database failures can never pass: the save queue stops trying those.
#include "core/store/db_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/store/storage_test_support.h"

namespace reelvane::detail {
namespace {

TEST(SqliteConnectionTest, FailuresOfDataThatCanNeverBeStoredAreLasting) {
  testing::TempDir dir;
  const auto file = dir.path() / "t.db";
  SqliteConnection connection(file);
  connection.exec("CREATE TABLE t (x TEXT UNIQUE); INSERT INTO t VALUES ('a');", "Creating");
  // The limit belongs to this connection, so 2000 characters are already too big and no huge
  // string is needed.
  sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, 1000);
  // With no waiting time a locked database fails at once instead of after retries.
  sqlite3_busy_timeout(connection.handle(), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);

  const auto insert = [&](const std::string& text) {
    Statement(connection, "INSERT INTO t VALUES (?)", "Storing")
        .bind(1, std::string_view(text))
        .run();
  };
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message;
    bool lasting;
  };
  // The busy case must stay last: it leaves the other connection's exclusive lock in place until
  // the rollback after the loop, and an insert run after it would fail as locked whatever its own
  // data.
  const Case kCases[] = {
      {"too big", [&] { insert(std::string(2000, 'x')); },
       "Storing " + file.string() + ": string or blob too big", true},
      {"constraint", [&] { insert("a"); },
       "Storing " + file.string() + ": UNIQUE constraint failed: t.x", true},
      {"busy",
       [&] {
         // A failed assertion here returns from this lambda alone, and the loop then reports the
         // case as stored.
         ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
         insert("b");
       },
       "Storing " + file.string() + ": database is locked", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "stored";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.lasting(), c.lasting);
    }
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

}  // namespace
}  // namespace reelvane::detail
