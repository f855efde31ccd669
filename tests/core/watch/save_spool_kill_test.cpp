// A kill loses no save of a team history: the application core runs in a child process (this
// test executable, re-run on a hidden test) with its store on a private PostgreSQL server of the
// test's own, and is killed with SIGKILL while saves wait in its spool (the server stopped) and
// then at random moments while they are being sent (the server back). After the last restart
// every save is stored exactly once, in the order it was made, with its report, and reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app_core.h"
#include "core/base/hashing.h"
#include "core/base/log.h"
#include "core/store/config.h"
#include "core/store/pg_history_store.h"
#include "core/store/pg_test_support.h"
#include "core/store/snapshots.h"
#include "core/store/storage_test_support.h"
#include "generator/project_generator.h"

extern char** environ;

namespace reelvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;

constexpr const char* kFolderVariable = "REELVANE_SPOOL_KILL_FOLDER";
constexpr const char* kDataVariable = "REELVANE_SPOOL_KILL_DATA";
constexpr const char* kPortVariable = "REELVANE_SPOOL_KILL_PORT";
constexpr std::chrono::seconds kWait{60};

detail::PgSettings server_on(int64_t port) {
  return {.host = "127.0.0.1", .port = port, .database = "postgres", .user = "reelvane_test"};
}

// The child: the application core watching the folder, its saves spooled for the team history,
// until it is killed.
TEST(SpoolKillChild, DISABLED_RunUntilKilled) {
  const char* folder = std::getenv(kFolderVariable);
  const char* data = std::getenv(kDataVariable);
  const char* port = std::getenv(kPortVariable);
  if (!folder || !data || !port) GTEST_SKIP() << "run by SpoolKillTest only";
  init_log();
  const fs::path data_dir = data;
  save_config(data_dir, Config{.watch_paths = {folder}});
  AppCore core(data_dir, std::make_shared<PgHistoryStore>(server_on(std::stoll(port))),
               AppCoreOptions{.watcher = {.debounce = milliseconds(100),
                                          .poll = milliseconds(100),
                                          .retry = milliseconds(200)},
                              .spool_saves = true});
  core.start();
  for (;;) ::pause();
}

class Child {
 public:
  Child(const fs::path& folder, const fs::path& data_dir, int64_t port, const fs::path& log) {
    ::setenv(kFolderVariable, folder.c_str(), 1);
    ::setenv(kDataVariable, data_dir.c_str(), 1);
    ::setenv(kPortVariable, std::to_string(port).c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=SpoolKillChild.DISABLED_RunUntilKilled"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (const char* name : {kFolderVariable, kDataVariable, kPortVariable}) ::unsetenv(name);
    if (failed != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(failed));
  }
  ~Child() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The contents of the saves waiting in the spool, oldest first (entries the child sends and
// removes meanwhile are passed over).
std::vector<std::string> spooled(const fs::path& data_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / "spool", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".json.zst") && !name.starts_with(".")) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> hashes;
  for (const fs::path& file : files) {
    try {
      hashes.push_back(load_snapshot_file(file).file_hash);
    } catch (const std::exception&) {
      // sent and removed since the listing
    }
  }
  return hashes;
}

// The contents of the file's stored saves, in storing order.
std::vector<std::string> stored(HistoryStore& store) {
  std::vector<Row> rows = store.list_snapshots(std::nullopt, 100000);  // newest first
  std::vector<std::string> hashes;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) hashes.push_back((*it)["file_hash"]);
  return hashes;
}

bool holds(const std::vector<std::string>& hashes, const std::string& hash) {
  return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

TEST(SpoolKillTest, KillsWhileSavesWaitOrAreBeingSentLoseNoneAndStoreNoneTwice) {
  if (!testing::pg_test_server()) GTEST_SKIP() << "no PostgreSQL test server (REELVANE_PG_TEST)";
  TempDir base;
  testing::OwnPgServer server(fs::path("/tmp") / ("reelvane-kill-" + new_uuid()));
  ASSERT_TRUE(server.ok());
  const int64_t port = server.settings().port;
  const fs::path data_dir = base.path() / "data";
  const fs::path projects = base.path() / "projects";
  const fs::path file = projects / "Feature.prproj";
  const fs::path log = base.path() / "child.log";
  fs::create_directories(projects);
  // Large enough that sending a save takes a while for the kills to land in.
  const gen::GeneratorOptions options{.video_tracks = 4, .audio_tracks = 2, .clips_per_track = 300};
  gen::GenProject project = gen::generate_project(options);
  std::vector<std::string> versions;  // the contents of every save made, in order
  const auto save = [&] {
    if (!versions.empty()) {
      const int n = static_cast<int>(versions.size());
      gen::move_clip(project, {.sequence = 0, .track = n % 4, .clip = n},
                     24 * gen::kTicksPerFrame24);
    }
    gen::write_project(project, options, file);
    versions.push_back(sha256_file(file));
  };

  // Server down: the saves are read and wait in the spool when the kill comes.
  ASSERT_TRUE(server.stop());
  save();
  {
    Child child(projects, data_dir, port, log);
    ASSERT_TRUE(wait_until([&] { return spooled(data_dir) == versions; })) << read_text(log);
    save();
    ASSERT_TRUE(wait_until([&] { return spooled(data_dir) == versions; })) << read_text(log);
  }

  // Server back: each start sends what waits; a new save is made and the kill comes at a random
  // moment after it is kept (while it, or those before it, are being sent).
  ASSERT_TRUE(server.start());
  PgHistoryStore store(server.settings());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kTrials = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Child child(projects, data_dir, port, log);
    save();
    ASSERT_TRUE(wait_until([&] {
      return holds(spooled(data_dir), versions.back()) || holds(stored(store), versions.back());
    })) << read_text(log);
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(0, 100)(random)));
    child.kill();
    // Stored so far: the first saves, in order, each once; the rest still wait.
    const std::vector<std::string> now = stored(store);
    ASSERT_LE(now.size(), versions.size());
    EXPECT_TRUE(std::equal(now.begin(), now.end(), versions.begin()));
    for (size_t i = now.size(); i < versions.size(); ++i) {
      EXPECT_TRUE(holds(spooled(data_dir), versions[i])) << "save " << i << " is lost";
    }
  }

  {
    Child child(projects, data_dir, port, log);
    ASSERT_TRUE(wait_until([&] { return stored(store) == versions && spooled(data_dir).empty(); }))
        << read_text(log);
  }
  const std::vector<Row> rows = store.list_snapshots(std::nullopt, 100000);  // newest first
  ASSERT_EQ(rows.size(), versions.size());
  std::vector<std::string> ids;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    ids.push_back((*it)["id"]);
    EXPECT_EQ(store.load_snapshot(ids.back()).file_hash, (*it)["file_hash"]);
  }
  // Every save after the first moved a clip: each has its report against the one before.
  const std::vector<Row> diffs = store.list_diffs(std::nullopt, 100000);
  ASSERT_EQ(diffs.size(), versions.size() - 1);
  for (const Row& diff : diffs) {
    const auto at = std::find(ids.begin(), ids.end(), diff["new_snapshot_id"]);
    ASSERT_NE(at, ids.end());
    ASSERT_NE(at, ids.begin());
    EXPECT_EQ(diff["old_snapshot_id"], *(at - 1));
  }
  store.close();
}

}  // namespace
}  // namespace reelvane
