// The tests' private PostgreSQL server (scripts/pg-test-server, started by scripts/run-tests and
// named in REELVANE_PG_TEST as libpq keywords) and a database of each test's own on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "core/base/clock_ids.h"
#include "core/store/pg_connection.h"

namespace reelvane::testing {

// The server's settings from REELVANE_PG_TEST ("host=127.0.0.1 port=5433 user=… dbname=…");
// nullopt when the variable is unset (a test run without the server).
inline std::optional<detail::PgSettings> pg_test_server() {
  const char* text = std::getenv("REELVANE_PG_TEST");
  if (!text || !*text) return std::nullopt;
  detail::PgSettings s;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    std::string key = word.substr(0, eq);
    std::string value = word.substr(eq + 1);
    if (key == "host") s.host = value;
    if (key == "port") s.port = std::stoll(value);
    if (key == "user") s.user = value;
    if (key == "dbname") s.database = value;
  }
  return s;
}

// A fresh database on the test server for one test, dropped at the end.
class PgTestDatabase {
 public:
  PgTestDatabase() {
    auto server = pg_test_server();
    if (!server) return;
    admin_ = *server;
    settings_ = *server;
    std::string id = new_uuid();
    std::erase(id, '-');
    settings_.database = "reelvane_" + id;
    detail::PgConnection admin(admin_);
    admin.exec_script("CREATE DATABASE " + settings_.database, "Creating a test database");
  }
  ~PgTestDatabase() {
    if (settings_.database.empty()) return;
    try {
      detail::PgConnection admin(admin_);
      admin.exec_script("DROP DATABASE IF EXISTS " + settings_.database + " WITH (FORCE)",
                        "Dropping a test database");
    } catch (const std::exception&) {
      // A database left behind is dropped with the server's directory.
    }
  }
  bool available() const { return !settings_.database.empty(); }
  const detail::PgSettings& settings() const { return settings_; }

 private:
  detail::PgSettings admin_;
  detail::PgSettings settings_;
};

// Skips the test when the run has no test server (REELVANE_PG_TEST unset).
#define REELVANE_REQUIRE_PG(db) \
  if (!(db).available()) GTEST_SKIP() << "no PostgreSQL test server (REELVANE_PG_TEST)"

}  // namespace reelvane::testing
