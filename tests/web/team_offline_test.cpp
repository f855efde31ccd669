// A bay started while its team history's server is down: the dashboard serves, the pages that
// need the history say it is unreachable, read saves wait in the spool, and once the server
// answers the store applies its schema, the saves go in order with their reports and the pages
// work, in the same run. A private server of the test's own, stopped before the bay starts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app_core.h"
#include "core/base/hashing.h"
#include "core/store/pg_history_store.h"
#include "core/store/pg_test_support.h"
#include "core/store/storage_test_support.h"
#include "core/watch/manual_clock.h"
#include "core/watch/path_status.h"
#include "generator/project_generator.h"
#include "web/app.h"
#include "web/failure_view.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::chrono::seconds kWait{30};

TEST(TeamOfflineStartTest, ABayStartedWhileTheServerIsDownServesSpoolsAndCatchesUpWithoutRestart) {
  if (!testing::pg_test_server()) GTEST_SKIP() << "no PostgreSQL test server (REELVANE_PG_TEST)";
  TempDir dir;
  testing::OwnPgServer server(fs::path("/tmp") / ("reelvane-offline-" + new_uuid()));
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.stop());
  path_statuses().clear();

  // Start-up as the desktop does it: the store, the core with its spool, the dashboard.
  auto store = std::make_shared<PgHistoryStore>(server.settings());
  EXPECT_FALSE(store->connected());
  const auto clock = std::make_shared<testing::ManualClock>();
  auto core = std::make_shared<AppCore>(
      dir.path() / "data", store,
      AppCoreOptions{.watcher = {.retry = std::chrono::seconds(5), .clock = clock},
                     .spool_saves = true});
  std::mutex lock;
  std::vector<SaveResult> results;
  core->set_save_observer([&](const SaveResult& r) {
    std::lock_guard hold(lock);
    results.push_back(r);
  });
  std::unique_ptr<App> app = create_app(core);
  const int port = app->bind_port(0);
  ASSERT_GT(port, 0);
  std::thread serving([&] { app->serve(); });
  app->wait_until_ready();
  httplib::Client client("127.0.0.1", port);

  const std::string sentence = "Team history: cannot reach " + detail::describe(server.settings());
  for (const char* path : {"/", "/snapshots"}) {
    SCOPED_TRACE(path);
    const auto page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 503);
    EXPECT_NE(page->body.find("<h1>Team history unreachable</h1>"), std::string::npos);
    EXPECT_NE(page->body.find(sentence), std::string::npos) << page->body;
  }
  const auto latest = client.Get("/api/latest");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->status, 503);
  EXPECT_EQ(Json::parse(latest->body)["error"], sentence);
  for (const char* path : {"/settings", "/api/status"}) {
    const auto page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << path;
  }

  // Two saves, read and kept while the server is away.
  const fs::path file = dir.path() / "projects" / "Reel1.prproj";
  fs::create_directories(file.parent_path());
  const gen::GeneratorOptions options{.clips_per_track = 6, .filler = 0};
  gen::GenProject project = gen::generate_project(options);
  std::vector<std::string> hashes;
  const auto save = [&] {
    gen::write_project(project, options, file);
    hashes.push_back(sha256_file(file));
    core->saves().submit(file.string(), SaveKind::settled);
    ASSERT_TRUE(core->saves().wait_idle(kWait));
  };
  save();
  gen::trim_clip(project, {.sequence = 0, .track = 0, .clip = 1}, gen::kTicksPerFrame24, 0);
  save();
  {
    std::lock_guard hold(lock);
    ASSERT_EQ(results.size(), 2u);
    for (const SaveResult& r : results) EXPECT_EQ(r.outcome, SaveOutcome::waiting) << r.error;
    results.clear();
  }
  const SpoolState waiting = path_statuses().spool();
  EXPECT_EQ(waiting.waiting, 2);
  ASSERT_TRUE(waiting.unreachable_since.has_value());
  const auto banner = client.Get("/");
  ASSERT_TRUE(banner);
  EXPECT_NE(banner->body.find(detail::spool_text(waiting)), std::string::npos);

  // The server answers: the queue's next retry connects, applies the schema and sends both.
  ASSERT_TRUE(server.start());
  clock->advance(std::chrono::seconds(5));
  core->saves().retry_due();
  ASSERT_TRUE(core->saves().wait_idle(kWait));
  EXPECT_TRUE(store->connected());
  EXPECT_EQ(path_statuses().spool(), SpoolState{});
  const std::vector<Row> rows = store->list_snapshots();  // newest first
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["file_hash"], hashes[0]);
  EXPECT_EQ(rows[0]["file_hash"], hashes[1]);
  std::string report_id;
  {
    std::lock_guard hold(lock);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].snapshot_id, rows[1]["id"]);
    EXPECT_EQ(results[1].snapshot_id, rows[0]["id"]);
    // The first save of a file has nothing to compare with; the second its report against it.
    EXPECT_FALSE(results[0].report_id);
    ASSERT_TRUE(results[1].report_id);
    report_id = *results[1].report_id;
  }
  const std::optional<StoredReport> report = store->get_report(report_id);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->old_snapshot_id, rows[1]["id"]);
  EXPECT_EQ(report->new_snapshot_id, rows[0]["id"]);
  for (const std::string& path : {std::string("/"), "/diff/" + report_id}) {
    const auto page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << path;
  }

  app->stop();
  serving.join();
  core->stop(kWait);
  store->close();
  path_statuses().clear();
}

}  // namespace
}  // namespace reelvane
