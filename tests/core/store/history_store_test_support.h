// The store tests' fixture for both backends: each test runs once on the embedded store (a SQLite
// file and snapshot files in a temporary directory) and once on the team store (a fresh database
// on the tests' private PostgreSQL server, skipped only when the run has none).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/store/history_store.h"
#include "core/store/pg_history_store.h"
#include "core/store/pg_test_support.h"
#include "core/store/snapshot_contents.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"

namespace reelvane::testing {

enum class Backend { sqlite, postgresql };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL";
}

class HistoryStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::postgresql) {
      pg_ = std::make_unique<PgTestDatabase>();
      REELVANE_REQUIRE_PG(*pg_);
      store_ = std::make_shared<PgHistoryStore>(pg_->settings());
    } else {
      store_ = std::make_shared<SqliteHistoryStore>(dir_.path());
    }
  }
  void TearDown() override {
    if (store_) store_->close();
    store_.reset();
  }

  bool sqlite() const { return GetParam() == Backend::sqlite; }
  HistoryStore& store() { return *store_; }
  // Stores the snapshot with full contents, as a copy into the store would.
  void put(const ProjectSnapshot& snapshot) {
    ASSERT_TRUE(
        store_->put_snapshot(snapshot, {encode_snapshot(snapshot, nullptr).bytes, ""}, this_bay()));
  }

  TempDir dir_;
  std::unique_ptr<PgTestDatabase> pg_;  // dropped after the store has closed
  std::shared_ptr<HistoryStore> store_;
};

#define REELVANE_FOR_BOTH_STORES(Suite)                                                 \
  INSTANTIATE_TEST_SUITE_P(Stores, Suite,                                               \
                           ::testing::Values(::reelvane::testing::Backend::sqlite,      \
                                             ::reelvane::testing::Backend::postgresql), \
                           ::reelvane::testing::backend_name)

}  // namespace reelvane::testing
