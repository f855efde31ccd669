/*
 * Runs start-up inside the test process, from the choice of the first page to the exit status of
 * run_main, with temporary data folders and a fake window. An Application is built on a data
 * folder, started, given its window through a factory and shut down. FakeWindow runs a lambda of
 * the test as its loop, so whatever must be seen while the window is open is done in that lambda
 * and stored in variables declared outside it. Results come from captured log lines, HTTP answers
 * on the loopback port, files on disk and standard error. run_main is given no data folder, so its
 * tests first point the home folder at a temporary one.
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
#include "core/store/owner_lock.h"
#include "core/store/storage_test_support.h"
#include "core/watch/watcher_set.h"
#include "desktop/hand_over.h"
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
  // Answers with nothing chosen, and does so before it returns.
  void open_file_dialog(bool, const std::vector<std::string>&, PathsCallback done) override {
    done({});
  }
  // Calls back before it returns with a list of one; the bridge passes that entry on as the single
  // path a test compares with `picked`.
  void choose_folder_dialog(bool, PathsCallback done) override { done({"/chosen"}); }
};

// Stands in for the GTK window: remembers what start-up gave it and runs `loop` as its window
// loop, so a test looks at the running application from inside it. `forward` answers a second
// start's hand-over (none: the window comes forward, as the GTK one does).
class FakeWindow : public Window {
 public:
  using Forward = std::function<bool(const std::vector<std::string>& args)>;
  // An empty `forward` must be tested before use, as bring_forward does: calling an empty
  // std::function throws std::bad_function_call.
  explicit FakeWindow(std::function<void()> loop, Forward forward = {})
      : loop_(std::move(loop)), forward_(std::move(forward)) {}
  // Returns as soon as the lambda does, which stands for the user closing the window and lets
  // run_window come back to the test.
  void run() override { loop_(); }
  DialogHost* dialogs() override { return &dialogs_; }
  bool bring_forward(const std::vector<std::string>& args) override {
    return forward_ ? forward_(args) : true;
  }

 private:
  std::function<void()> loop_;
  Forward forward_;
  FixedDialogs dialogs_;
};

// Returns -1 when no HTTP answer came at all, which keeps a stopped server apart from one that
// answers with an error status.
int status_of(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  const auto answer = client.Get(path);
  return answer ? answer->status : -1;
}

// Index of the first log line equal to `line`, or -1.
long line_index(const std::vector<std::string>& lines, const std::string& line) {
  // Compares whole lines, so a message with anything added before or after it is not found.
  const auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : it - lines.begin();
}

// Only an empty list leads to the settings page. Paths that are all missing still count as
// watched, so the last case opens the dashboard.
TEST(StartUrlTest, SettingsPageWhenNothingIsWatched) {
  struct Case {
    const char* name;
    std::vector<std::string> watch_paths;
    const char* expected;
  };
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
  // The device stands between the other two, so the folder being watched shows that a path which
  // fails does not stop the ones after it.
  const Config config{{missing, device, folder.string()}, false};
  // Saved before the application exists: it is given only the directory and has to find the
  // settings there by itself.
  save_config(data_dir, config);

  ScopedLogCapture log;
  Application application(data_dir);
  application.start();
  // The one data directory reaches every part that keeps files.
  EXPECT_EQ(application.db().describe(), "SQLite database " + (data_dir / "reelvane.db").string());
  EXPECT_EQ(application.app().data_dir(), data_dir);
  EXPECT_EQ(application.app().watchers().data_dir(), data_dir);
  const int port = application.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(application.config(), config);
  EXPECT_EQ(application.start_url(), origin);
  WatcherSet& watchers = application.app().watchers();
  // The three configured paths end differently: the missing one is listed but not counted as being
  // watched, the device is neither, and the folder is both. So two paths are listed and one is
  // counted, while the configuration still holds all three.
  EXPECT_EQ(watchers.watch_paths(), (std::vector<fs::path>{missing, folder}));
  EXPECT_EQ(watchers.watching_count(), 1);
  EXPECT_EQ(watchers.config(), config);
  const auto started = log.lines();
  EXPECT_GE(line_index(started, "Watched path is missing: " + missing), 0);
  const long failed = line_index(started, "Failed to start watcher for " + device);
  ASSERT_GE(failed, 0);
  // The error follows on the line after the message, so the index is checked against the size
  // before that line is read.
  ASSERT_LT(failed + 1, static_cast<long>(started.size()));
  EXPECT_TRUE(started[failed + 1].starts_with("NotifierError: ")) << started[failed + 1];
  EXPECT_GT(line_index(started, "Watching: " + folder.string()), failed);
  EXPECT_GE(line_index(started, "Serving dashboard at " + origin), 0);

  WindowOptions shown;
  JsApi* bridge = nullptr;
  std::optional<std::string> picked;
  int page_status = 0;
  application.run_window([&](const WindowOptions& options, JsApi& js_api) {
    shown = options;
    // The address is kept beyond run_window, because the bridge is called once more after the loop
    // has ended.
    bridge = &js_api;
    return std::make_unique<FakeWindow>([&] {
      // A blocking request made from within the loop: it can only be answered if serving does not
      // depend on the window loop getting its turn.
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
  // Starts with a value, so that the empty result below can only come from the callback having
  // been called with nothing.
  std::optional<std::string> after_close = "unset";
  bridge->pick_directory([&](std::optional<std::string> path) { after_close = path; });
  EXPECT_EQ(after_close, std::nullopt);

  application.shut_down();
  EXPECT_TRUE(watchers.watch_paths().empty());
  // The Application object still exists after shut_down, so db() can be called, but its database
  // is closed and queries throw.
  EXPECT_THROW(application.db().list_snapshots(), DatabaseError);
  // Serving stops first, so that no request meets the closed database.
  const auto ended = log.lines();
  const long served = line_index(ended, "Dashboard stopped");
  const long stopped = line_index(ended, "Watchers stopped");
  // Only the first index needs its own check for being found. The later ones must be greater than
  // it, which -1 could not be.
  EXPECT_GE(served, 0);
  EXPECT_GT(stopped, served);
  EXPECT_GT(line_index(ended, "Database closed"), stopped);
  EXPECT_EQ(status_of(port, "/"), -1);
}

TEST(ApplicationTest, APortThatCannotBeBoundEndsStartUp) {
  TempDir home;
  // A plain listening socket, without the address reuse the server asks for.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname below tells
  // which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  // Asks for one fixed port, where the other tests name none and read port() after the start.
  Application application(home.path() / "data", port);
  try {
    application.start();
    FAIL() << "started on a port in use";
  } catch (const NetworkError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot serve the dashboard: port " + std::to_string(port) +
                                         " of 127.0.0.1 could not be bound");
  }
  ::close(taken);
}

// One data folder, one owner: a second start hands over to the owner's window, or, where the
// owner has none, is refused; once the owner has ended, nobody answers.
TEST(ApplicationTest, ASecondStartIsHandedToTheOwnersWindowOrRefused) {
  struct Case {
    const char* name;
    bool window_comes_forward;
    HandOverOutcome expected;
    const char* logged;
  };
  // The headless case has a FakeWindow too. Its bring_forward answers false, and that answer is
  // what the second start gets to see as kNoWindow.
  const Case kCases[] = {
      {"a window", true, HandOverOutcome::kShown,
       "A second start was handed over: --open two words"},
      {"headless", false, HandOverOutcome::kNoWindow,
       "A second start was refused: --open two words"},
  };
  // The space inside the second argument shows that the arguments arrive one by one: the log line
  // joins them, but `forwarded` must hold two strings and not three.
  const std::vector<std::string> args = {"--open", "two words"};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path data_dir = home.path() / "data";
    ScopedLogCapture log;
    Application owner(data_dir);
    owner.start();
    std::vector<std::vector<std::string>> forwarded;
    // Stays empty if the loop never runs, so the comparison with the expected outcome then fails.
    std::optional<HandOverOutcome> outcome;
    owner.run_window([&](const WindowOptions&, JsApi&) {
      return std::make_unique<FakeWindow>(
          [&] {
            // The lock holds within one process as well: the owner and this second application
            // share a process, and the start is still refused.
            Application second(data_dir);
            EXPECT_THROW(second.start(), DataDirInUse);
            // The owner has to answer while its own window loop is held up in this call, so the
            // hand-over cannot wait for the loop to end.
            outcome = hand_over_to_owner(data_dir, args);
          },
          [&](const std::vector<std::string>& given) {
            forwarded.push_back(given);
            return c.window_comes_forward;
          });
    });
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(forwarded, std::vector<std::vector<std::string>>{args});
    EXPECT_TRUE(log.has_line(c.logged));
    owner.shut_down();
    // The owner object is still alive here; it is shut_down, not the destructor, that ends the
    // ownership.
    EXPECT_EQ(hand_over_to_owner(data_dir, args), HandOverOutcome::kNoOwner);
  }
}

// Start-up removes only what earlier owners left: a file without a row written after the
// previous owner's recorded end is not a leftover of that owner, and stays.
TEST(ApplicationTest, StartUpSweepsOnlyFilesFromBeforeThePreviousOwnersEnd) {
  TempDir home;
  const fs::path data_dir = home.path() / "data";
  // An hour back, so that both file times set below, one minute before the end and one second
  // after it, already lie in the past when the next owner starts.
  const auto ended = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The end is recorded as a tick count of the file clock, the clock of last_write_time, so the
  // two can be compared directly.
  write_text(owner_lock_file(data_dir),
             "pid 1\nended " + std::to_string(ended.time_since_epoch().count()) + "\n");
  const fs::path left = data_dir / "snapshots" / "left-behind.json.zst";
  const fs::path later = data_dir / "snapshots" / "written-later.json.zst";
  write_text(left, "x");
  write_text(later, "x");
  // Both files were written just now, which is after the recorded end. Without setting this time
  // back, the first would not count as a leftover either.
  fs::last_write_time(left, ended - std::chrono::minutes(1));
  fs::last_write_time(later, ended + std::chrono::seconds(1));
  {
    Application next(data_dir);
    next.start();
    next.shut_down();
  }  // the sweep has ended with the application
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(later));
}

TEST(ApplicationTest, NothingWatchedOpensTheSettingsPageThatTheServerAnswers) {
  TempDir home;
  // No settings file is written, so a missing one is taken as an empty watch list, unlike the
  // unreadable one that ends run_main below.
  Application application(home.path() / "data");
  application.start();
  EXPECT_EQ(application.start_url(),
            "http://127.0.0.1:" + std::to_string(application.port()) + "/settings");
  EXPECT_EQ(status_of(application.port(), "/settings"), 200);
  application.shut_down();
}

TEST(RunMainTest, UnreadableSettingsEndTheProgramWithStatusOneAndTheTrace) {
  TempDir home;
  // Must come before run_main, which looks for its settings in .reelvane under the home folder.
  ScopedHome scoped_home(home.path());
  write_text(home.path() / ".reelvane" / "config.json", "{not json");
  bool window_made = false;
  ::testing::internal::CaptureStderr();
  const int status = run_main([&](const WindowOptions&, JsApi&) -> std::unique_ptr<Window> {
    // The flag is needed because the null return alone would not show whether the factory had been
    // called.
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
    std::function<void(const fs::path& home)> break_it;
    std::string first_line;
  } kCases[] = {
      {"settings that are not JSON",
       [](const fs::path& home) { write_text(home / ".reelvane" / "config.json", "{not json"); },
       "ConfigError: Invalid settings file "},
      {"a database that is not one",
       [](const fs::path& home) {
         // The content must not be empty: SQLite takes a file of zero bytes for a new database and
         // would open it without an error.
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
    // Breaks the folder before run_main sees it. The last case puts a plain file where the data
    // folder belongs, so the directory cannot be created.
    c.break_it(home.path());
    std::vector<std::string> reports;
    ::testing::internal::CaptureStderr();
    const int status =
        run_main([](const WindowOptions&, JsApi&) -> std::unique_ptr<Window> { return nullptr; },
                 [&](const std::string& trace) { reports.push_back(trace); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // Asserted, as the lines below read reports[0].
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can match only at the very start, so this checks a prefix; the rest of
    // the trace may vary.
    EXPECT_EQ(reports[0].rfind(c.first_line, 0), 0u) << reports[0];
    EXPECT_NE(err.find(reports[0]), std::string::npos) << err;
  }
}

// run_main on a data folder in use: the window build hands over and ends with 0; a headless start
// ends with 1 and says why.
TEST(RunMainTest, ASecondStartHandsOverOrEndsWithTheReason) {
  TempDir home;
  ScopedHome scoped_home(home.path());
  const fs::path data_dir = home.path() / ".reelvane";
  // The same folder that run_main works out from the home folder, so both calls below meet this
  // owner.
  Application owner(data_dir);
  owner.start();
  int window_status = -1;
  int headless_status = -1;
  std::vector<std::string> reports;
  ::testing::internal::CaptureStderr();
  owner.run_window([&](const WindowOptions&, JsApi&) {
    return std::make_unique<FakeWindow>([&] {
      const auto no_window = [](const WindowOptions&, JsApi&) -> std::unique_ptr<Window> {
        // ADD_FAILURE records the failure and goes on; FAIL would return without a value, which a
        // lambda returning a pointer cannot do.
        ADD_FAILURE() << "a second window was made";
        return nullptr;
      };
      // The first member, true, asks for the hand-over. This FakeWindow has no `forward` and so
      // answers true, which gives status 0. The default SecondStart below does not hand over and
      // is refused.
      window_status = run_main(no_window, {}, SecondStart{true, {}});
      headless_status = run_main(
          no_window, [&](const std::string& trace) { reports.push_back(trace); }, SecondStart{});
    });
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  owner.shut_down();
  EXPECT_EQ(window_status, 0);
  EXPECT_NE(err.find("Reelvane is already running on " + data_dir.string() +
                     "; its window was brought forward"),
            std::string::npos)
      << err;
  EXPECT_EQ(headless_status, 1);
  // One report only, from the headless call. The process named is this one, since owner and second
  // start both run in the test.
  EXPECT_EQ(reports, std::vector<std::string>{"DataDirInUse: The data folder " + data_dir.string() +
                                              " is in use by another Reelvane (process " +
                                              std::to_string(::getpid()) +
                                              "); only one may keep a history there at a time"});
}

}  // namespace
}  // namespace reelvane
