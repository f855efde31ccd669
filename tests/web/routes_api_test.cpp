// The JSON endpoints and the settings actions, with real watchers on real folders.
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iterator>

#include "core/base/log.h"
#include "core/compare/differ.h"
#include "core/store/config.h"
#include "core/store/pg_test_support.h"
#include "core/watch/path_status.h"
#include "core/watch/watch_test_support.h"
#include "core/watch/watcher_set.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

// Adds JSON requests and watcher counts to the shared server fixture. The tests drive the app over
// HTTP, then compare the answer with the settings file in data_dir_ and with the watchers that are
// running.
class ApiTest : public WebServerTest {
 protected:
  std::filesystem::path folder(const std::string& name) {
    const auto dir = tmp_.path() / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Sends the body and hands back the parsed answer, which has to be JSON for errors as well as
  // successes. A wrong status is reported but the body is still returned; with no response at all
  // the result is null.
  Json post(const std::string& path, const Json& body, int expected_status) {
    auto res = post_json(path, body.dump());
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, expected_status) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return Json::parse(res->body);
  }

  // Expects a 200, so tests of error answers call get() and parse the body themselves.
  Json get_json(const std::string& path) {
    auto res = get(path);
    EXPECT_TRUE(res);
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return Json::parse(res->body);
  }

  // Counts the paths really being watched: a listed path that is missing or failed to start is not
  // among them.
  size_t watcher_count() { return app_->watchers().watch_paths().size(); }

  // Compares whole lines and counts repeats, which tells how many times a watcher was started;
  // has_line only tells whether it was.
  static size_t count_lines(const ScopedLogCapture& log, const std::string& line) {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

// A settings answer whose listed paths are all being watched.
Json answer(std::vector<std::string> paths) {
  Json states = Json::array();
  // The states are built while paths still holds its text; the return statement moves it away. An
  // empty list gives two empty arrays, not null.
  for (const auto& path : paths) states.push_back(Json{{"path", path}, {"state", "watching"}});
  return Json{{"ok", true}, {"watch_paths", std::move(paths)}, {"paths", std::move(states)}};
}

TEST_F(ApiTest, DiffsListsNewestReportRowsWithListsStillAsText) {
  EXPECT_EQ(get_json("/api/diffs"), Json::array());

  DiffReport older = make_report("r1", "Alpha", "2024-01-01T10:00:00");
  older.sequences_added = {"Sé q"};
  db_->save_diff_report(older);
  db_->save_diff_report(
      make_report("r2", "Beta", "2024-01-02T10:00:00", {make_change("added", "medium", "X")}));

  const Json diffs = get_json("/api/diffs");
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0]["id"], "r2");
  // The whole row is compared, so a column added to or dropped from the answer fails here.
  EXPECT_EQ(diffs[1], (Json{{"id", "r1"},
                            {"old_snapshot_id", "old-r1"},
                            {"new_snapshot_id", "new-r1"},
                            {"project_name", "Alpha"},
                            {"timestamp", "2024-01-01T10:00:00"},
                            {"change_count", 0},
                            {"sequences_added", "[\"S\\u00e9 q\"]"},
                            {"sequences_removed", "[]"},
                            {"counts_json",
                             "{\"high\":0,\"medium\":0,\"low\":0,\"ripples\":0,"
                             "\"ripple_shots\":0,\"sound\":0,\"sequences\":[]}"}}));
  EXPECT_EQ(diffs[0]["change_count"], 1);
}

// The report endpoint answers the report's model: its changes high, medium, low (by rank, not
// by the texts' order), each with the event number every output gives it.
TEST_F(ApiTest, ReportListsChangesBySeverityRankWithTheirEventNumbers) {
  // The changes go in as low, medium, high and are numbered 1 to 3 in that order, so the high one
  // comes out first with number 3. Sorting by the words would put low before medium.
  db_->save_diff_report(
      make_report("r1", "Alpha", "2024-01-01T10:00:00",
                  {make_change("enabled_changed", "low", "L"), make_change("added", "medium", "M"),
                   make_change("removed", "high", "H")}));
  const Json report = get_json("/api/diffs/r1");
  std::vector<std::string> order;
  for (const Json& change : report["changes"]) {
    order.push_back(change["severity"].get<std::string>() + " " +
                    change["clip_name"].get<std::string>() + " " +
                    std::to_string(change["event"].get<int64_t>()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"high H 3", "medium M 2", "low L 1"}));
  EXPECT_EQ(report["headline"], "1 high \u00b7 1 medium \u00b7 1 low");
  ASSERT_EQ(report["events"].size(), 3u);
  // The events stay in number order, unlike the changes: event 1 is the low one, whose type reads
  // as "Enabled changed".
  EXPECT_EQ(report["events"][0]["badge"], "Enabled changed");
  EXPECT_EQ(get("/api/diffs/nope")->status, 404);
}

// One stored report as the change list tools read it: the detail spread into each change,
// the ripple groups at the top; an unknown id is a JSON 404.
TEST_F(ApiTest, DiffByIdCarriesEachChangesDetailAndTheRippleGroups) {
  const ProjectSnapshot old_snapshot =
      make_snapshot("s1", "Alpha", "2024-01-01T10:00:00",
                    {make_clip("c", "Shot C", 0, 240000000000),
                     make_clip("d", "Shot D", 240000000000, 480000000000)});
  ProjectSnapshot new_snapshot = old_snapshot;
  // Both clips move by the same 10584000000 ticks, one frame at 24 fps, with their source ranges
  // untouched. That makes each a move and the two together one ripple of 2 clips.
  for (Clip& clip : new_snapshot.sequences[0].video_tracks[0].clips) {
    clip.timeline_in += 10584000000;
    clip.timeline_out += 10584000000;
  }
  DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
  report.diff_id = "r1";
  db_->save_diff_report(report);

  const Json stored = get_json("/api/diffs/r1");
  ASSERT_EQ(stored["changes"].size(), 2u);
  const Json& change = stored["changes"][0];
  EXPECT_EQ(change["change_type"], "moved");
  EXPECT_EQ(change["severity"], "medium");
  EXPECT_EQ(change["description"], "Shot moved: Shot C");
  EXPECT_EQ(change["track"], "V1");
  EXPECT_EQ(change["old"]["record_in"], "00:00:00:00");
  EXPECT_EQ(change["new"]["record_in"], "00:00:00:01");
  EXPECT_EQ(change["new"]["record_in_ticks"], 10584000000);
  EXPECT_EQ(change["shift_frames"], 1);
  // A clip that only moved has no trim at its head, and the answer gives null there rather than 0
  // or a missing key.
  EXPECT_EQ(change["head_frames"], nullptr);
  EXPECT_EQ(change["ripple_group"], "r1");
  ASSERT_EQ(stored["ripples"].size(), 1u);
  EXPECT_EQ(stored["ripples"][0]["clips"], 2);
  EXPECT_EQ(stored["ripples"][0]["first_clip"], "Shot C");
  EXPECT_EQ(stored["ripples"][0]["shift_frames"], 1);

  auto missing = get("/api/diffs/nope");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(Json::parse(missing->body), (Json{{"error", "Diff not found"}}));
}

TEST_F(ApiTest, LatestNamesNewestReportAndSnapshotAndIsNeverCached) {
  // Compares the whole body, so an unexpected key fails too. An ASSERT in here leaves the lambda
  // alone, and the test goes on with its next call.
  auto check_headers = [this](const Json& expected, const std::string& query = "") {
    auto res = get("/api/latest" + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store, no-cache, must-revalidate");
    EXPECT_EQ(res->get_header_value("Pragma"), "no-cache");
    EXPECT_EQ(Json::parse(res->body), expected);
  };
  check_headers(Json{{"snapshot", nullptr},
                     {"diff_id", nullptr},
                     {"snapshot_timestamp", nullptr},
                     {"timestamp", nullptr}});

  // The newest save names its file and where to see it: its project's page while it has no
  // report, then its report.
  store(make_snapshot("s1", "Alpha", "2024-01-03T08:00:00"));
  const Json s1{{"snapshot_id", "s1"},
                {"timestamp", "2024-01-03T08:00:00"},
                {"file_name", "Alpha.prproj"},
                {"url", "/project?file_path=/projects/Alpha.prproj"}};
  check_headers(Json{{"snapshot", s1},
                     {"diff_id", nullptr},
                     {"snapshot_timestamp", "2024-01-03T08:00:00"},
                     {"timestamp", nullptr}});

  // r1 was made for another save, so it must not give s1 a report link. r2 is tied to s1 by
  // new_snapshot_id, which turns the save's url from the project page into the report.
  db_->save_diff_report(make_report("r1", "Alpha", "2024-01-01T10:00:00"));
  // The microseconds have to come back unchanged in "timestamp".
  DiffReport r2 = make_report("r2", "Alpha", "2024-01-02T10:00:00.500000");
  r2.new_snapshot_id = "s1";
  db_->save_diff_report(r2);
  Json s1_reported = s1;
  s1_reported["url"] = "/diff/r2";
  check_headers(Json{{"snapshot", s1_reported},
                     {"diff_id", "r2"},
                     {"snapshot_timestamp", "2024-01-03T08:00:00"},
                     {"timestamp", "2024-01-02T10:00:00.500000"}});

  // Asked for one file, it names that file's newest save too (null for a file never stored).
  store(make_snapshot("b1", "Beta", "2024-01-03T09:00:00"));
  auto file = [this](const std::string& path) {
    auto res = get("/api/latest?file_path=" + path);
    EXPECT_TRUE(res && res->status == 200);
    return res ? Json::parse(res->body)["file"] : Json();
  };
  EXPECT_EQ(file("/projects/Alpha.prproj"), s1_reported);
  EXPECT_EQ(file("/projects/Gone.prproj"), nullptr);
}

TEST_F(ApiTest, BadSettingsRequestsAre400AndChangeNothing) {
  // A relative path is joined to the working directory, and "~" is an ordinary folder name here,
  // so the expected error starts with this path.
  const std::string cwd = std::filesystem::current_path().string();
  const std::string kDaysError = "Days to keep every save must be a whole number from 0 to 36500";
  // Blank means Unicode blanks too, such as U+3000 and U+00A0. The large numbers are there for
  // their types: 9223372036854775807 is the largest int64_t, 18446744073709551615 would become -1
  // if narrowed to it, and 1e300 is a float. Each has to be refused by its range, not wrapped into
  // it.
  struct Case {
    const char* path;
    std::string body;
    std::string error;
  } const kCases[] = {
      {"/api/settings/add", "{}", "Path is required"},
      {"/api/settings/add", R"({"path": " \t\n "})", "Path is required"},
      {"/api/settings/add", R"({"path": "\u3000\u00a0"})", "Path is required"},
      {"/api/settings/remove", R"({"other": 1})", "Path is required"},
      {"/api/settings/remove", R"({"path": "  "})", "Path is required"},
      {"/api/settings/add", R"({"path": "~/Projects-that-are-not-there"})",
       "Path does not exist: " + cwd + "/~/Projects-that-are-not-there"},
      {"/api/settings/add", R"({"path": "/no/such/dir/./x/../y/"})",
       "Path does not exist: /no/such/dir/y"},
      {"/api/settings/add", "not json", "Request body must be a JSON object"},
      {"/api/settings/add", R"(["/tmp"])", "Request body must be a JSON object"},
      {"/api/settings/remove", "", "Request body must be a JSON object"},
      {"/api/settings/add", R"({"path": 5})", "Path must be text"},
      {"/api/settings/remove", R"({"path": null})", "Path must be text"},
      {"/api/settings/retention", "[]", "Request body must be a JSON object"},
      {"/api/settings/retention", R"({"keep_all_days": -1})", kDaysError},
      {"/api/settings/retention", R"({"keep_all_days": "90"})", kDaysError},
      {"/api/settings/retention", R"({"keep_all_days": 36501})", kDaysError},
      {"/api/settings/retention", R"({"keep_all_days": 9223372036854775807})", kDaysError},
      {"/api/settings/retention", R"({"keep_all_days": 18446744073709551615})", kDaysError},
      {"/api/settings/retention", R"({"keep_all_days": 1e300})", kDaysError},
      {"/api/settings/thumbnail-cache", R"({"megabytes": 9223372036854775808})",
       "Thumbnail cache size must be a whole number of megabytes from 1 to 1000000"},
      {"/api/settings/retention", R"({"keep_older": "weekly"})",
       "Older saves must be \"daily\" or \"all\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + std::string(" ") + c.body);
    auto res = post_json(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body), (Json{{"error", c.error}}));
  }
  // No settings file exists at the start, so its absence shows that none of the requests wrote
  // one, not even with unchanged content.
  EXPECT_FALSE(std::filesystem::exists(config_file(data_dir_)));
}

// While alive, no file of this process may grow: a data folder that takes no more writes, as a
// read-only or full one does, whoever the tests run as (permissions do not stop root).
class NoFileWrites {
 public:
  NoFileWrites() {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with EFBIG instead, and this has to be in place before the
    // limit is lowered.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_limit_;
    // Only the soft limit goes to 0. The hard limit stays as it was, since a process without
    // privileges could not raise it again afterwards.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Undoes the steps in reverse: the limit goes back while the signal is still ignored, so no
  // write on another thread can meet a limit of 0 with the default action.
  ~NoFileWrites() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    std::signal(SIGXFSZ, previous_);
  }
  // The limit and the signal handler belong to the whole process, and a copy would restore them a
  // second time, perhaps in the middle of another object's life.
  NoFileWrites(const NoFileWrites&) = delete;
  NoFileWrites& operator=(const NoFileWrites&) = delete;

 private:
  rlimit saved_limit_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(ApiTest, SettingsThatCannotBeWrittenAnswerTheReasonAsJsonAndChangeNothing) {
  const std::string kept = folder("kept").string();
  const std::string other = folder("other").string();
  // This add works, so a settings file and one running watcher exist for the failing requests to
  // leave alone.
  post("/api/settings/add", Json{{"path", kept}}, 200);
  const std::string before = read_file(config_file(data_dir_));
  // "File too large" is the system's text for EFBIG, the error NoFileWrites causes.
  const std::string reason = "The settings could not be changed: cannot write " +
                             config_file(data_dir_).string() + ": File too large";
  const struct {
    const char* path;
    Json body;
  } kCases[] = {
      {"/api/settings/add", Json{{"path", other}}},
      {"/api/settings/remove", Json{{"path", kept}}},
      {"/api/settings/thumbnail-cache", Json{{"megabytes", 10}}},
      {"/api/settings/retention", Json{{"keep_all_days", 10}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    Json answer;
    {
      // The block ends the limit before the checks, so the test's own output can be written to a
      // file again.
      NoFileWrites no_writes;
      answer = post(c.path, c.body, 500);
    }
    EXPECT_EQ(answer, (Json{{"error", reason}}));
    EXPECT_EQ(read_file(config_file(data_dir_)), before);
    // The watchers have to match the file that was kept: had the change been applied before the
    // write failed, "other" would be watched or "kept" dropped.
    EXPECT_EQ(app_->watchers().watch_paths(), std::vector<std::filesystem::path>{kept});
  }
  // Looks for temporary files a failed write left behind in the data folder; their names hold
  // ".tmp-".
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir_)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(std::count_if(
                left.begin(), left.end(),
                [](const std::string& name) { return name.find(".tmp-") != std::string::npos; }),
            0);
}

// A loop of links, or a NUL character (which the system calls would read as the end of the
// path, naming its folder instead): add refuses it before anything is written, and remove, which
// matches the stored text first, finds nothing to remove.
TEST_F(ApiTest, PathsThatCannotBeResolvedChangeNothing) {
  const auto loop = tmp_.path() / "loop-a";
  // The first link is made before its target exists, which the system allows. Together the two
  // point at each other, so resolving either one never ends at a folder.
  std::filesystem::create_directory_symlink(tmp_.path() / "loop-b", loop);
  std::filesystem::create_directory_symlink(loop, tmp_.path() / "loop-b");
  const std::string real = folder("real").string();
  save_config(data_dir_, Config{{real}, false});
  // The NUL strings are built with explicit lengths, because a literal taken as a C string would
  // stop at the NUL and give the plain folder.
  for (const std::string& path : {loop.string(), loop.string() + "/x", real + std::string(1, '\0'),
                                  real + std::string("\0/x", 3)}) {
    // Dumped as JSON so the NUL shows up as an escape in the failure message.
    SCOPED_TRACE(Json(path).dump());
    auto res = post_json("/api/settings/add", Json{{"path", path}}.dump());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // Removing an unlisted path answers 200 with the list as it was. A path cut at its NUL would
    // equal the real folder and remove it.
    EXPECT_EQ(post("/api/settings/remove", Json{{"path", path}}, 200), answer({real}));
  }
  EXPECT_EQ(load_config(data_dir_).watch_paths, std::vector<std::string>{real});
}

TEST_F(ApiTest, AddStoresTheResolvedPathAndRestartsEveryWatcher) {
  const auto first = folder("first");
  const auto target = folder("target");
  const auto link = tmp_.path() / "link";
  std::filesystem::create_directory_symlink(target, link);
  const auto third = folder("third");
  // Starts before the first add, because the count of "Watching" lines at the end needs each start
  // from here on.
  ScopedLogCapture log;

  // Unicode blanks around the path are removed before it is resolved.
  EXPECT_EQ(post("/api/settings/add", Json{{"path", "\u2003 " + first.string() + " \n"}}, 200),
            answer({first.string()}));
  EXPECT_EQ(watcher_count(), 1u);
  EXPECT_TRUE(log.has_line("Watching: " + first.string()));

  // A link is stored as its target.
  EXPECT_EQ(post("/api/settings/add", Json{{"path", link.string()}}, 200),
            answer({first.string(), target.string()}));

  // A relative path is resolved against the working directory.
  const auto old_cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, server included, so it is put back before
  // the answer is checked.
  std::filesystem::current_path(tmp_.path());
  const Json relative = post("/api/settings/add", Json{{"path", "third/../third"}}, 200);
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(relative, answer({first.string(), target.string(), third.string()}));

  // Adding a listed path changes nothing but still restarts all watchers.
  EXPECT_EQ(post("/api/settings/add", Json{{"path", first.string()}}, 200),
            answer({first.string(), target.string(), third.string()}));
  EXPECT_EQ(watcher_count(), 3u);
  // The first folder is started by its own add and again by each of the three adds after it: 1 + 3
  // = 4.
  EXPECT_EQ(count_lines(log, "Watching: " + first.string()), 4u);
  EXPECT_EQ(load_config(data_dir_).watch_paths,
            (std::vector<std::string>{first.string(), target.string(), third.string()}));
  // The settings the watchers run with have to equal the ones on disk, so nothing waits for a
  // restart.
  EXPECT_EQ(app_->watchers().config(), load_config(data_dir_));
}

TEST_F(ApiTest, RemoveDropsListedPathsEvenWhenTheirFolderIsGone) {
  const auto kept = folder("kept");
  const auto gone = folder("gone");
  save_config(data_dir_, Config{{kept.string(), gone.string()}, false});
  // The folder goes after it was listed, so the remove below cannot rely on the path existing; the
  // slash added to it has to be dropped by working on the text.
  std::filesystem::remove(gone);

  EXPECT_EQ(post("/api/settings/remove", Json{{"path", gone.string() + "/"}}, 200),
            answer({kept.string()}));
  EXPECT_EQ(watcher_count(), 1u);
  // Removing a path that is not listed is no error; the list comes back unchanged.
  EXPECT_EQ(post("/api/settings/remove", Json{{"path", "/not/listed"}}, 200),
            answer({kept.string()}));
  EXPECT_EQ(post("/api/settings/remove", Json{{"path", kept.string()}}, 200), answer({}));
  EXPECT_EQ(watcher_count(), 0u);
  // Removing the last path leaves a settings file with an empty list, and no watcher running.
  EXPECT_EQ(load_config(data_dir_).watch_paths, std::vector<std::string>{});
}

TEST_F(ApiTest, RestartWatchesListedPathsAndWaitsForMissingOnes) {
  const auto kept = folder("kept");
  const std::string missing = (tmp_.path() / "missing").string();
  // The missing path is listed first, to show that it does not stop the ones after it. The true is
  // carried along to check that a restart leaves the other settings alone.
  save_config(data_dir_, Config{{missing, kept.string()}, true});
  ScopedLogCapture log;

  auto res = client_->Post("/api/settings/restart");  // no body, no content type
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // "watching" counts the running watchers, 1 of the 2 listed, while "paths" keeps all entries in
  // the order of the settings.
  EXPECT_EQ(Json::parse(res->body),
            (Json{{"ok", true},
                  {"watching", 1},
                  {"paths", Json::array({Json{{"path", missing}, {"state", "missing"}},
                                         Json{{"path", kept.string()}, {"state", "watching"}}})}}));
  EXPECT_TRUE(log.has_line("Watching: " + kept.string()));
  EXPECT_FALSE(log.has_line("Watching: " + missing));
  // A missing path is logged in words of its own, so it is not taken for one being watched.
  EXPECT_TRUE(log.has_line("Watched path is missing: " + missing));
  EXPECT_EQ(app_->watchers().config(), (Config{{missing, kept.string()}, true}));
}

TEST_F(ApiTest, RetentionSettingIsWrittenAndKeepsTheWatchedPaths) {
  const auto dir = folder("dir");
  post("/api/settings/add", Json{{"path", dir.string()}}, 200);
  // keep_older was not sent, so the answer fills in "daily".
  EXPECT_EQ(post("/api/settings/retention", Json{{"keep_all_days", 30}}, 200),
            (Json{{"ok", true}, {"keep_all_days", 30}, {"keep_older", "daily"}}));
  // 36500 is the last value accepted; the bad requests test has 36501 refused.
  EXPECT_EQ(post("/api/settings/retention", Json{{"keep_all_days", 36500}}, 200),
            (Json{{"ok", true}, {"keep_all_days", 36500}, {"keep_older", "daily"}}));
  EXPECT_EQ(
      post("/api/settings/retention", Json{{"keep_all_days", 30}, {"keep_older", "all"}}, 200),
      (Json{{"ok", true}, {"keep_all_days", 30}, {"keep_older", "all"}}));
  // Read back from the file to show that changing the retention kept the path added before it.
  const Config config = load_config(data_dir_);
  EXPECT_EQ(config.watch_paths, std::vector<std::string>{dir.string()});
  EXPECT_EQ(config.keep_all_days, 30);
  EXPECT_EQ(config.keep_older, "all");
}

// Team history settings are kept only once the server they name answers; bad ones are refused
// with the reason and leave the settings as they were. A password is never taken.
TEST_F(ApiTest, HistorySettingsAreCheckedAgainstTheServerBeforeTheyAreKept) {
  // All but the last case are refused for what they say. The last is well formed but names port 1
  // of this machine, where no server is expected to answer, so it fails when the connection is
  // tried.
  struct Case {
    const char* name;
    Json body;
    std::string error;
  } const kCases[] = {
      {"another backend", Json{{"backend", "mysql"}},
       "History settings: \"backend\" is not \"sqlite\" or \"postgresql\""},
      {"a password", Json{{"backend", "postgresql"}, {"password", "secret"}},
       "History settings: a password is never kept in the settings (libpq reads it from "
       "~/.pgpass, PGPASSFILE or PGPASSWORD)"},
      {"a port out of range", Json{{"backend", "postgresql"}, {"port", 70000}},
       "History settings: \"port\" is not a whole number from 0 to 65535"},
      {"an sslmode libpq lacks", Json{{"backend", "postgresql"}, {"sslmode", "maybe"}},
       "History settings: \"sslmode\" is not one of disable, allow, prefer, require, verify-ca, "
       "verify-full"},
      {"a key of no setting", Json{{"hostname", "nas"}},
       "History settings: \"hostname\" is not a key of the history settings"},
      {"a server nobody answers for",
       Json{{"backend", "postgresql"}, {"host", "127.0.0.1"}, {"port", 1}, {"database", "show"}},
       "Team history: cannot reach postgresql://127.0.0.1:1/show"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post("/api/settings/history", c.body, 400), (Json{{"error", c.error}}));
  }
  // Compared with default settings: none of the refused bodies left even a part of itself behind.
  EXPECT_EQ(load_config(data_dir_).history, HistorySettings{});

  // SQLite names no server, so this change is accepted without a connection to try.
  EXPECT_EQ(post("/api/settings/history", Json{{"backend", "sqlite"}}, 200)["ok"], true);
  const auto server = testing::pg_test_server();
  if (!server) return;  // the rest needs the tests' PostgreSQL server
  const Json team = {{"backend", "postgresql"}, {"host", server->host},
                     {"port", server->port},    {"database", server->database},
                     {"user", server->user},    {"sslmode", "disable"}};
  const Json saved = post("/api/settings/history", team, 200);
  // "where" is the address put together from the settings, with the user but no password.
  EXPECT_EQ(saved["where"], "postgresql://" + server->user + "@" + server->host + ":" +
                                std::to_string(server->port) + "/" + server->database +
                                "?sslmode=disable");
  EXPECT_EQ(load_config(data_dir_).history.backend, "postgresql");
  // Searches for the word itself, so an empty password key in the file would fail as well.
  EXPECT_EQ(read_file(config_file(data_dir_)).find("password"), std::string::npos);
  // Settings shows where the history is now and that the change waits for the next start.
  const auto page = get("/settings");
  ASSERT_TRUE(page);
  // The test pages print fields joined by "|". db_->describe() is the history in use by this
  // server, which stays the old one, and the fields after "pending" are the saved ones.
  EXPECT_NE(page->body.find("history|" + db_->describe() + "|pending|team|" + server->host + "|" +
                            std::to_string(server->port) + "|" + server->database + "|" +
                            server->user + "|disable\n"),
            std::string::npos)
      << page->body;
}

TEST_F(ApiTest, SettingsActionsRefuseOtherOriginsAndContentTypes) {
  const auto dir = folder("dir");
  const std::string body = Json{{"path", dir.string()}}.dump();
  const std::string port = std::to_string(port_);
  // An origin is scheme, host and port together, so https on our own port and http on another port
  // both count as foreign, as does the literal "null". text/plain and form bodies are what a
  // browser can send to another site without asking first, so those answer 415.
  struct Case {
    const char* path;
    std::string origin;  // "" = no Origin header
    std::string content_type;
    int status;
  } const kCases[] = {
      {"/api/settings/add", "http://evil.example", "application/json", 403},
      {"/api/settings/add", "null", "application/json", 403},
      {"/api/settings/add", "http://127.0.0.1:1", "application/json", 403},
      {"/api/settings/remove", "https://127.0.0.1:" + port, "application/json", 403},
      {"/api/settings/restart", "http://evil.example", "application/json", 403},
      {"/api/settings/add", "", "text/plain", 415},
      {"/api/settings/add", "", "application/x-www-form-urlencoded", 415},
      {"/api/settings/remove", "", "text/plain; charset=utf-8", 415},
      {"/api/settings/restart", "", "text/plain", 415},
      {"/api/settings/retention", "http://evil.example", "application/json", 403},
      {"/api/settings/retention", "", "text/plain", 415},
      {"/api/settings/history", "http://evil.example", "application/json", 403},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.origin + " " + c.content_type);
    httplib::Headers headers;
    // Leaving the header out, rather than sending it empty, lets the request get past the origin
    // check to the one on the content type.
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto res = client_->Post(c.path, headers, body, c.content_type.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(Json::parse(res->body).contains("error"));
  }
  // Neither the settings file nor a running configuration exists after the loop, so the refusals
  // came before the actions did anything.
  EXPECT_FALSE(std::filesystem::exists(config_file(data_dir_)));
  EXPECT_FALSE(app_->watchers().config().has_value());

  // Our own pages, by either name of this server, with a charset parameter.
  for (const std::string& origin : {origin(), "http://localhost:" + port}) {
    // Both names send the same folder, so the second request adds a path already listed and still
    // answers 200.
    auto res = client_->Post("/api/settings/add", httplib::Headers{{"Origin", origin}}, body,
                             "application/json; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << origin;
  }
}

// A stored path that exists but cannot be watched (a named pipe here, as a device file would be)
// fails alone: the others are watched, the answer lists it, and the settings file agrees with
// the answer. Its failure shows in the status, on every page and on Settings until it goes.
TEST_F(ApiTest, UnwatchablePathFailsAloneAndIsShownUntilRemoved) {
  const auto first = folder("first");
  const auto later = folder("later");
  const std::string pipe = (tmp_.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The pipe is put in the settings file directly, since the add action turns down a FIFO such as
  // Pipe.prproj.
  save_config(data_dir_, Config{{first.string(), pipe}, false});
  const std::string error = "Cannot watch " + pipe + ": Not a directory";

  // Adding a good folder restarts the watchers and meets the pipe's failure, yet answers 200, with
  // the failure listed beside the paths that work.
  const Json added = post("/api/settings/add", Json{{"path", later.string()}}, 200);
  EXPECT_EQ(added["watch_paths"], load_config(data_dir_).watch_paths);
  EXPECT_EQ(
      added["paths"],
      Json::array({Json{{"path", first.string()}, {"state", "watching"}},
                   Json{{"path", pipe}, {"state", "failed"}, {"error", "NotifierError: " + error}},
                   Json{{"path", later.string()}, {"state", "watching"}}}));
  EXPECT_EQ(watcher_count(), 2u);

  // A restart tries the pipe again and fails the same way, and still counts the 2 watchers that
  // started.
  const Json restarted = post("/api/settings/restart", Json::object(), 200);
  EXPECT_EQ(restarted["watching"], 2);
  EXPECT_EQ(restarted["paths"][1]["state"], "failed");

  const Json status = get_json("/api/status");
  EXPECT_EQ(status["ok"], false);
  ASSERT_EQ(status["paths"].size(), 3u);
  Json failed;
  // Found by its path rather than by position, so the order of the status list does not matter
  // here.
  for (const auto& p : status["paths"]) {
    if (p["path"] == pipe) failed = p;
  }
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_EQ(failed["last_failure"]["what"], "Failed to start watcher for " + pipe);
  // The file is empty because the path itself failed; a save that cannot be read names its file
  // instead.
  EXPECT_EQ(failed["last_failure"]["file"], "");
  EXPECT_EQ(failed["last_failure"]["messages"], Json::array({"NotifierError: " + error}));
  // The time depends on when the test runs, so only its form is checked.
  EXPECT_TRUE(parse_timestamp(failed["last_failure"]["when"].get<std::string>()));

  const std::string banner = "problem|" + pipe + "|failed|Failed to start watcher for " + pipe +
                             "|NotifierError: " + error;
  // The same banner line has to be on each of these pages, whole and with the same fields.
  for (const char* page : {"/", "/snapshots", "/settings"}) {
    SCOPED_TRACE(page);
    auto res = get(page);
    ASSERT_TRUE(res);
    const auto lines = lines_of(res->body);
    EXPECT_NE(std::find(lines.begin(), lines.end(), banner), lines.end()) << res->body;
  }
  const auto settings = lines_of(get("/settings")->body);
  const std::vector<std::string> expected_paths = {
      "path|" + first.string() + "|exists|watching",
      "path|" + pipe + "|exists|failed|Failed to start watcher for " + pipe +
          ": NotifierError: " + error,
      "path|" + later.string() + "|exists|watching"};
  std::vector<std::string> listed;
  // Keeps just the "path|" lines, so the comparison also fails on an extra, missing or reordered
  // entry.
  std::copy_if(settings.begin(), settings.end(), std::back_inserter(listed),
               [](const std::string& line) { return line.starts_with("path|"); });
  EXPECT_EQ(listed, expected_paths);

  EXPECT_EQ(post("/api/settings/remove", Json{{"path", pipe}}, 200),
            answer({first.string(), later.string()}));
  // The failure leaves the status together with its path; otherwise "ok" would stay false after
  // the remove.
  EXPECT_EQ(get_json("/api/status")["ok"], true);
  EXPECT_EQ(get("/")->body.find("problem|"), std::string::npos);
}

// Remove takes the entry whose stored text was sent, whatever that text resolves to now: a link
// that now names another listed entry, or a link that became a loop.
TEST_F(ApiTest, RemoveTakesTheStoredTextThatWasSent) {
  const auto real = folder("real");
  const auto link = tmp_.path() / "link";
  std::filesystem::create_directory_symlink(real, link);
  const auto loop = tmp_.path() / "loop";
  std::filesystem::create_symlink(loop, loop);
  // The link and its target are both listed. Resolving the sent link first would give the target's
  // path and take the wrong entry.
  save_config(data_dir_, Config{{link.string(), real.string(), loop.string()}, false});

  EXPECT_EQ(post("/api/settings/remove", Json{{"path", link.string()}}, 200)["watch_paths"],
            (Json{real.string(), loop.string()}));
  // The loop cannot be resolved at all, so it can only be removed by comparing its text.
  const Json removed = post("/api/settings/remove", Json{{"path", loop.string()}}, 200);
  EXPECT_EQ(removed, answer({real.string()}));
  EXPECT_EQ(load_config(data_dir_).watch_paths, std::vector<std::string>{real.string()});

  // Adding the loop is refused as a bad path, not a failure of the server.
  EXPECT_EQ(post("/api/settings/add", Json{{"path", loop.string()}}, 400),
            (Json{{"error", "Cannot resolve path " + loop.string() +
                                ": Too many levels of symbolic links"}}));
}

// Settings takes a file only when it looks like a project, and says why not in words.
TEST_F(ApiTest, AddRefusesAFileThatIsNotAProjectSayingWhy) {
  const auto dir = folder("files");
  // Gives the text as a gzip file in memory. 16 + MAX_WBITS asks zlib for a gzip header and
  // trailer, and the extra 32 bytes over compressBound leave room for them, so one call with
  // Z_FINISH writes everything.
  const auto gzip = [](const std::string& text) {
    std::string out(compressBound(text.size()) + 32, '\0');
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cut to the bytes written, which have to be read from the stream before deflateEnd; the rest
    // of the buffer is zeros.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  };
  struct Case {
    const char* name;
    std::string content;  // "" with fifo for a FIFO
    bool fifo;
    std::string error;  // "" when added
  };
  // The declaration and the comment before the root show that the check looks for the first
  // element, not for the first bytes.
  const std::string project = "<?xml version=\"1.0\"?>\n<!-- x -->\n<PremiereData Version=\"3\"/>";
  // Broken.prproj is given with its length because it holds NUL bytes. Short.prproj keeps 12 bytes
  // of a good file, hardly more than the 10 byte gzip header, so its data ends too soon. notes.txt
  // has good content and is refused for its name alone.
  const Case kCases[] = {
      {"Cut.prproj", "Dear editor, ...", false,
       "Couldn't add Cut.prproj: it isn't a Premiere project (no XML inside)"},
      {"Empty.prproj", "", false,
       "Couldn't add Empty.prproj: it isn't a Premiere project (no XML inside)"},
      {"Other.prproj", "<svg/>", false,
       "Couldn't add Other.prproj: it isn't a Premiere project (its XML has no PremiereData root)"},
      {"Zipped.prproj", gzip("<html/>"), false,
       "Couldn't add Zipped.prproj: it isn't a Premiere project (its XML has no PremiereData "
       "root)"},
      {"Broken.prproj", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\0\0\0", 14), false,
       "Couldn't add Broken.prproj: its compressed data is damaged or cut short"},
      {"Short.prproj", gzip(project).substr(0, 12), false,
       "Couldn't add Short.prproj: its compressed data is damaged or cut short"},
      {"notes.txt", project, false,
       "Couldn't add notes.txt: it isn't a Premiere project (its name doesn't end in .prproj)"},
      {"Pipe.prproj", "", true, "Couldn't add Pipe.prproj: it isn't a regular file"},
      {"Plain.prproj", project, false, ""},
      {"Real.prproj", gzip(project), false, ""},
  };
  std::vector<std::string> added;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    if (c.fifo) {
      // Opening a FIFO for reading waits until somebody writes to it, so the kind of file has to
      // be looked at before its content, or the request would hang.
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else {
      write_text(file, c.content);
    }
    auto res = post_json("/api/settings/add", Json{{"path", file.string()}}.dump());
    ASSERT_TRUE(res);
    if (c.error.empty()) {
      EXPECT_EQ(res->status, 200) << res->body;
      added.push_back(file.string());
    } else {
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(Json::parse(res->body), (Json{{"error", c.error}}));
    }
  }
  // The settings hold exactly the accepted files, in the order they were added, so no refused one
  // slipped in.
  EXPECT_EQ(load_config(data_dir_).watch_paths, added);
}

// A save that fails is its file's: the folder goes on being watched, and the status, the banner
// and Settings name the file with a sentence and the chain; it goes when the file does.
TEST_F(ApiTest, AFailedSaveIsTheFilesOwnOnStatusBannerAndSettings) {
  // The statuses are shared by the whole process, so failures left by an earlier test would change
  // "ok" and the lists below.
  path_statuses().clear();
  const auto dir = folder("show");
  const std::string cut = (dir / "Cut.prproj").string();
  const std::string good = (dir / "Good.prproj").string();
  write_text(cut, "Dear editor, ...");
  write_text(good, "<PremiereData Version=\"3\"/>");
  // A half written temporary file beside the projects has to be passed over: it appears neither
  // among the failures nor on Settings.
  write_text(dir / ".tmp_Cut.prproj", "half");
  post("/api/settings/add", Json{{"path", dir.string()}}, 200);
  // The files already in the folder are read in the background after the add has answered, so the
  // checks wait until that work is done, 15 seconds at most.
  ASSERT_TRUE(app_->watchers().wait_idle(std::chrono::seconds(15)));

  Json status = get_json("/api/status");
  EXPECT_EQ(status["ok"], false);
  ASSERT_EQ(status["paths"].size(), 1u);
  const Json& path = status["paths"][0];
  // The status is not ok because of the file, while its folder keeps the state "watching" and has
  // no failure of its own.
  EXPECT_EQ(path["state"], "watching");
  EXPECT_EQ(path["last_failure"], nullptr);
  ASSERT_EQ(path["file_failures"].size(), 1u);
  const Json& failure = path["file_failures"][0];
  const std::string sentence =
      "Couldn't read Cut.prproj: it isn't a Premiere project (no XML inside)";
  // As the page writes it.
  const std::string shown =
      "Couldn&apos;t read Cut.prproj: it isn&apos;t a Premiere project (no XML inside)";
  EXPECT_EQ(failure["file"], cut);
  EXPECT_EQ(failure["sentence"], sentence);
  EXPECT_EQ(failure["messages"],
            Json::array({"XmlSyntaxError: text before the root element: line 1, column 1"}));

  const auto page = lines_of(get("/")->body);
  // The page escapes the apostrophes in the sentence and ends each message of the chain with ";",
  // so the line is compared in that form.
  EXPECT_NE(std::find(page.begin(), page.end(),
                      "file-problem|" + cut + "|" + shown + "|Error processing " + cut +
                          "|XmlSyntaxError: text before the root element: line 1, column 1;"),
            page.end());
  // The folder itself is not a problem.
  EXPECT_EQ(std::count_if(page.begin(), page.end(),
                          [](const std::string& l) { return l.starts_with("problem|"); }),
            0);

  const auto settings = lines_of(get("/settings")->body);
  std::vector<std::string> projects;
  std::copy_if(settings.begin(), settings.end(), std::back_inserter(projects),
               [](const std::string& line) { return line.starts_with("project|"); });
  // Good.prproj is stored although the file before it failed, so one bad save does not hold up the
  // others.
  EXPECT_EQ(projects, (std::vector<std::string>{"project|" + cut + "|failed|" + shown,
                                                "project|" + good + "|stored"}));

  std::filesystem::remove(cut);
  // The watcher notices the deletion in its own time, so the status is asked again until it is ok
  // or 15 seconds have passed.
  ASSERT_TRUE(
      wait_until([&] { return get_json("/api/status")["ok"] == true; }, std::chrono::seconds(15)));
  EXPECT_EQ(get("/")->body.find("file-problem|"), std::string::npos);
}

}  // namespace
}  // namespace reelvane::testing
