// The tests' private PostgreSQL server (scripts/pg-test-server, started by scripts/run-tests and
// named in REELVANE_PG_TEST as libpq keywords) and a database of each test's own on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A server of the test's own in `dir` (scripts/pg-test-server), for tests that stop it and start
// it again: stop() and start() keep its port, so that a store made on its settings reaches it
// again.
class OwnPgServer {
 public:
  explicit OwnPgServer(std::filesystem::path dir) : dir_(std::move(dir)) {
    ok_ = run(script().string() + " start " + dir_.string() + " > " + (dir_.string() + ".keys"));
    if (!ok_) return;
    std::ifstream port_file(dir_ / "port");
    port_file >> port_;
    settings_ = {
        .host = "127.0.0.1", .port = port_, .database = "postgres", .user = "reelvane_test"};
  }
  ~OwnPgServer() {
    if (ok_) run(script().string() + " stop " + dir_.string());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::filesystem::remove(dir_.string() + ".keys", ignored);
  }
  bool ok() const { return ok_; }
  const detail::PgSettings& settings() const { return settings_; }

  bool stop() { return run(script().string() + " stop " + dir_.string()); }
  bool start() {
    const std::string bin = "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)";
    const std::string owner = geteuid() == 0 ? "runuser -u postgres -- " : "";
    return run(owner + bin + "/pg_ctl -D " + (dir_ / "data").string() + " -l " +
               (dir_ / "server.log").string() + " -w -t 60 start -o '-h 127.0.0.1 -p " +
               std::to_string(port_) + " -k " + dir_.string() + " -c fsync=off' > /dev/null");
  }

 private:
  static std::filesystem::path script() {
    return std::filesystem::path(REELVANE_FIXTURES_DIR) / ".." / ".." / "scripts" /
           "pg-test-server";
  }
  static bool run(const std::string& command) {
    return std::system(("bash -c \"" + command + "\"").c_str()) == 0;
  }
  const std::filesystem::path dir_;
  bool ok_ = false;
  int64_t port_ = 0;
  detail::PgSettings settings_;
};

// Skips the test when the run has no test server (REELVANE_PG_TEST unset).
#define REELVANE_REQUIRE_PG(db) \
  if (!(db).available()) GTEST_SKIP() << "no PostgreSQL test server (REELVANE_PG_TEST)"

}  // namespace reelvane::testing
