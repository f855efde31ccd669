/*
 * Exercises the application from reading its settings to shutting down, against a real server on a
 * local port and real files in a temporary home. start() opens the database, the watchers and the
 * server; run_window() then binds the page's bridge to a window for as long as its loop runs, and
 * shut_down() stops the watchers before it closes the database. A fake window runs test code as
 * its loop, which allows checks while everything is up. The run_main tests cover failures before a
 * window exists, which must give status 1 and a trace.
 */
#include "desktop/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/store/db.h"
#include "core/store/storage_test_support.h"
#include "core/watch/watcher_set.h"
#include "web/app.h"

namespace reelvane {
namespace {

using reelvane::testing::ScopedHome;
using reelvane::testing::TempDir;
using reelvane::testing::write_text;
namespace fs = std::filesystem;

// Dialogs of the fake window: every folder dialog answers one fixed path.
class FixedDialogs : public DialogHost {
 public:
  void open_file_dialog(bool, const std::vector<std::string>&, PathsCallback done) override {
    done({});
  }
  void choose_folder_dialog(bool, PathsCallback done) override { done({"/chosen"}); }
};

// Stands in for the GTK window: remembers what start-up gave it and runs `loop` as its window
// loop, so a test looks at the running application from inside it.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::function<void()> loop) : loop_(std::move(loop)) {}
  void run() override { loop_(); }
  DialogHost* dialogs() override { return &dialogs_; }

 private:
  std::function<void()> loop_;
  FixedDialogs dialogs_;
};

int status_of(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  const auto answer = client.Get(path);
  // No answer at all, such as a refused connection, gives -1, which no HTTP status can be mistaken
  // for.
  return answer ? answer->status : -1;
}

// Index of the first log line equal to `line`, or -1.
long line_index(const std::vector<std::string>& lines, const std::string& line) {
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

TEST(StartUrlTest, SettingsPageWhenNothingIsWatched) {
  struct Case {
    const char* name;
    std::vector<std::string> watch_paths;
    const char* expected;
  };
  // The choice depends on whether the list is empty, not on whether its paths exist: two missing
  // paths still lead to the dashboard.
  const Case kCases[] = {
      {"nothing watched", {}, "http://127.0.0.1:8123/settings"},
      {"one path watched", {"/work/Reel1.prproj"}, "http://127.0.0.1:8123"},
      {"only missing paths", {"/gone/a", "/gone/b"}, "http://127.0.0.1:8123"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(start_url(8123, Config{c.watch_paths, false}), c.expected);
  }
}

TEST(ApplicationTest, StartsServesWatchesRunsTheWindowAndShutsDownInOrder) {
  TempDir home;
  const fs::path data_dir = home.path() / "data";
  const fs::path folder = home.path() / "projects";
  fs::create_directories(folder);
  // Nothing there yet: watched for when it comes. A device cannot be watched at all.
  const std::string missing = (home.path() / "missing" / "deeper").string();
  const std::string device = "/dev/null";
  const Config config{{missing, device, folder.string()}, false};
  // Must be saved before start(), which reads the settings from this folder.
  save_config(data_dir, config);

  ScopedLogCapture log;
  Application application(data_dir);
  application.start();
  // The one data directory reaches every part that keeps files.
  EXPECT_EQ(application.db().path(), data_dir / "reelvane.db");
  EXPECT_EQ(application.app().data_dir(), data_dir);
  EXPECT_EQ(application.app().watchers().data_dir(), data_dir);
  const int port = application.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(application.config(), config);
  EXPECT_EQ(application.start_url(), origin);
  // This reference is used again after shut_down(), so the set has to live as long as the
  // application and not just until it is stopped.
  WatcherSet& watchers = application.app().watchers();
  // Three paths are configured. The device is dropped because its watcher failed, the missing path
  // stays listed although it is not being watched yet, and so only the folder counts as watching.
  EXPECT_EQ(watchers.watch_paths(), (std::vector<fs::path>{missing, folder}));
  EXPECT_EQ(watchers.watching_count(), 1);
  EXPECT_EQ(watchers.config(), config);
  const auto started = log.lines();
  EXPECT_GE(line_index(started, "Watched path is missing: " + missing), 0);
  const long failed = line_index(started, "Failed to start watcher for " + device);
  // Both checks must end the test on failure: a line that was not found gives -1, and the next
  // line is read by index below.
  ASSERT_GE(failed, 0);
  ASSERT_LT(failed + 1, static_cast<long>(started.size()));
  EXPECT_TRUE(started[failed + 1].starts_with("NotifierError: ")) << started[failed + 1];
  // The folder comes after the device in the settings, so this shows that one failed watcher does
  // not keep the later ones from starting.
  EXPECT_GT(line_index(started, "Watching: " + folder.string()), failed);
  EXPECT_GE(line_index(started, "Serving dashboard at " + origin), 0);

  WindowOptions shown;
  JsApi* bridge = nullptr;
  std::optional<std::string> picked;
  int page_status = 0;
  application.run_window([&](const WindowOptions& options, JsApi& js_api) {
    shown = options;
    bridge = &js_api;
    return std::make_unique<FakeWindow>([&] {
      // This blocks the window loop until the page is answered, so the server has to run on
      // another thread.
      page_status = status_of(port, "/");
      bridge->pick_directory([&](std::optional<std::string> path) { picked = path; });
    });
  });
  EXPECT_EQ(shown.title, "Reelvane");
  EXPECT_EQ(shown.url, origin);
  EXPECT_EQ(shown.origin, origin);
  EXPECT_EQ(shown.width, 1000);
  EXPECT_EQ(shown.height, 700);
  EXPECT_EQ(page_status, 200);
  EXPECT_EQ(picked, "/chosen");  // the bridge was bound to the window while its loop ran
  // Starts with a value, because an untouched nullopt would look just like the null answer
  // expected below.
  std::optional<std::string> after_close = "unset";
  // The window is gone by now but the bridge must still exist, and it has to answer without
  // touching the dialogs that went with the window.
  bridge->pick_directory([&](std::optional<std::string> path) { after_close = path; });
  EXPECT_EQ(after_close, std::nullopt);

  application.shut_down();
  EXPECT_TRUE(watchers.watch_paths().empty());
  // The database object can still be reached after shutdown, but a query throws instead of opening
  // the file again.
  EXPECT_THROW(application.db().list_snapshots(), DatabaseError);
  const auto ended = log.lines();
  const long stopped = line_index(ended, "Watchers stopped");
  EXPECT_GE(stopped, 0);
  // Watchers must stop first, so that none is left running when the database closes.
  EXPECT_GT(line_index(ended, "Database closed"), stopped);
  EXPECT_EQ(status_of(port, "/"), -1);  // the server is gone too
}

TEST(ApplicationTest, NothingWatchedOpensTheSettingsPageThatTheServerAnswers) {
  TempDir home;
  // Neither the data folder nor a settings file exists yet; start() has to take that as an empty
  // watch list.
  Application application(home.path() / "data");
  application.start();
  EXPECT_EQ(application.start_url(),
            "http://127.0.0.1:" + std::to_string(application.port()) + "/settings");
  EXPECT_EQ(status_of(application.port(), "/settings"), 200);
  application.shut_down();
}

TEST(RunMainTest, UnreadableSettingsEndTheProgramWithStatusOneAndTheTrace) {
  TempDir home;
  // run_main is given no data folder, so the home directory is redirected to make it use .reelvane
  // in the temporary one.
  ScopedHome scoped_home(home.path());
  write_text(home.path() / ".reelvane" / "config.json", "{not json");
  bool window_made = false;
  ::testing::internal::CaptureStderr();
  const int status = run_main([&](const WindowOptions&, JsApi&) -> std::unique_ptr<Window> {
    window_made = true;
    return nullptr;
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(window_made);
  EXPECT_NE(err.find("ConfigError: "), std::string::npos) << err;
}

// Failures that end the program before any window are also handed to the failure report (the
// window build shows them in a dialog), trace and all.
TEST(RunMainTest, StartUpFailuresReachTheFailureReport) {
  const struct {
    const char* name;
    // Puts one obstacle into the fresh home before run_main starts.
    std::function<void(const fs::path& home)> break_it;
    std::string first_line;
  } kCases[] = {
      {"settings that are not JSON",
       [](const fs::path& home) { write_text(home / ".reelvane" / "config.json", "{not json"); },
       "ConfigError: Invalid settings file "},
      {"a database that is not one",
       [](const fs::path& home) {
         // The file exists and has content, so opening it must fail and not quietly begin a new
         // database.
         write_text(home / ".reelvane" / "reelvane.db", std::string(4096, 'x'));
       },
       "DatabaseError: "},
      {"a data folder that cannot be made",
       [](const fs::path& home) { write_text(home / ".reelvane", "a file in the way"); },
       "FileSystemError: Cannot create directory "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedHome scoped_home(home.path());
    c.break_it(home.path());
    std::vector<std::string> reports;
    ::testing::internal::CaptureStderr();
    const int status =
        run_main([](const WindowOptions&, JsApi&) -> std::unique_ptr<Window> { return nullptr; },
                 [&](const std::string& trace) { reports.push_back(trace); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 matches only at the start, so the trace has to begin with the error's
    // type and message.
    EXPECT_EQ(reports[0].rfind(c.first_line, 0), 0u) << reports[0];
    // The report is an addition: the same trace must also be on the error stream.
    EXPECT_NE(err.find(reports[0]), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace reelvane
