/*
 * Checks where the settings directory is found and how the settings file in it is read, checked
 * and replaced. One fixture points HOME at a temporary directory and tests get_data_dir(),
 * including the move from the older directory name; the other passes a directory straight to the
 * settings functions. Most tests write or save a file, run an operation and then compare the
 * returned Config, the bytes on disk and sometimes the inode, which tells a rewrite from an
 * untouched file. The adding and removing functions load first and save afterwards, so a file that
 * fails to load must also stop them.
 */
#include "core/store/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/store/storage_test_support.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::write_text;

// The settings file is only ever replaced whole (renamed into place), so an unchanged inode
// shows that it was not written.
ino_t inode_of(const fs::path& file) {
  // The `struct` keyword is needed because the function of the same name hides the type. Zeroed
  // fields make the result 0 if the call fails.
  struct stat info {};
  // A fatal assertion cannot be used in a function that returns a value, so this one records the
  // failure and goes on.
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_ino;
}

// get_data_dir() is the one reader of HOME: its tests point HOME at a directory of their own.
class DataDirTest : public ::testing::Test {
 protected:
  // Must stay declared before `scoped_home_`, whose initializer uses its path. Members are
  // destroyed in reverse order, so the directory also outlives the changed HOME.
  TempDir home_;
  ScopedHome scoped_home_{home_.path()};
  fs::path data_dir() const { return home_.path() / ".reelvane"; }
  fs::path legacy_dir() const { return home_.path() / ".kestrane"; }
};

// Every other test hands the settings functions a data directory of its own, not made yet.
class ConfigTest : public ::testing::Test {
 protected:
  TempDir root_;
  // A child of the temporary directory, so it does not exist until something creates it; the first
  // save has to do that itself.
  fs::path data_dir() const { return root_.path() / "data"; }
  fs::path settings_file() const { return config_file(data_dir()); }
};

TEST_F(DataDirTest, FirstStartCreatesDataDirAndWritesDefaultSettings) {
  // The call does more than name the path: it creates the directory, as the next check shows.
  EXPECT_EQ(get_data_dir(), data_dir());
  EXPECT_TRUE(fs::is_directory(data_dir()));
  EXPECT_FALSE(fs::exists(legacy_dir()));
  EXPECT_EQ(config_file(data_dir()), data_dir() / "config.json");

  // Loading with no file present returns the defaults and also writes them out, which the
  // comparison of bytes below relies on.
  EXPECT_EQ(load_config(data_dir()), Config{});
  EXPECT_EQ(read_file(data_dir() / "config.json"),
            "{\n"
            "  \"watch_paths\": [],\n"
            "  \"auto_open_browser\": false,\n"
            "  \"thumbnail_cache_mb\": 500,\n"
            "  \"keep_all_days\": 90,\n"
            "  \"keep_older\": \"daily\",\n"
            "  \"read_max_xml_mb\": 2048,\n"
            "  \"read_max_clips\": 1000000,\n"
            "  \"include_auto_saves\": false\n"
            "}\n");
}

// The directory start-up settled stays the one in use when HOME changes afterwards: the
// settings go where they are told, while get_data_dir() follows HOME.
TEST_F(DataDirTest, SettingsStayInTheGivenDirectoryWhenHomeChanges) {
  // Has to run before HOME changes, so that `settled` keeps the first location.
  const fs::path settled = get_data_dir();
  TempDir other_home;
  ::setenv("HOME", other_home.path().c_str(), 1);
  // The positional values are the watched paths and the browser flag; the remaining fields keep
  // their defaults.
  save_config(settled, Config{{"/a"}, true});
  EXPECT_EQ(load_config(settled), (Config{{"/a"}, true}));
  // Must come before the next get_data_dir() call, which creates this very directory.
  EXPECT_FALSE(fs::exists(other_home.path() / ".reelvane"));
  EXPECT_EQ(get_data_dir(), other_home.path() / ".reelvane");
}

TEST_F(ConfigTest, SettingsFileLayoutByteForByte) {
  struct Case {
    const char* name;
    Config config;
    std::string text;
  };
  const Case kCases[] = {
      {"two paths",
       {{"/Volumes/Media/Show/Reel 1.prproj", "/Volumes/Media/Show"}, false},
       "{\n"
       "  \"watch_paths\": [\n"
       "    \"/Volumes/Media/Show/Reel 1.prproj\",\n"
       "    \"/Volumes/Media/Show\"\n"
       "  ],\n"
       "  \"auto_open_browser\": false,\n"
       "  \"thumbnail_cache_mb\": 500,\n"
       "  \"keep_all_days\": 90,\n"
       "  \"keep_older\": \"daily\",\n"
       "  \"read_max_xml_mb\": 2048,\n"
       "  \"read_max_clips\": 1000000,\n"
       "  \"include_auto_saves\": false\n"
       "}\n"},
      {"non-ASCII letters written as themselves",
       {{"/Volumes/M\u00e9dia/S\u00e9quence"}, true, 20, 7, "all", 600, 250000, true},
       "{\n"
       "  \"watch_paths\": [\n"
       "    \"/Volumes/M\u00e9dia/S\u00e9quence\"\n"
       "  ],\n"
       "  \"auto_open_browser\": true,\n"
       "  \"thumbnail_cache_mb\": 20,\n"
       "  \"keep_all_days\": 7,\n"
       "  \"keep_older\": \"all\",\n"
       "  \"read_max_xml_mb\": 600,\n"
       "  \"read_max_clips\": 250000,\n"
       "  \"include_auto_saves\": true\n"
       "}\n"},
      {"quotes, backslashes and control characters escaped",
       {{"/a \"b\"\\c\td"}, false},
       "{\n"
       "  \"watch_paths\": [\n"
       "    \"/a \\\"b\\\"\\\\c\\td\"\n"
       "  ],\n"
       "  \"auto_open_browser\": false,\n"
       "  \"thumbnail_cache_mb\": 500,\n"
       "  \"keep_all_days\": 90,\n"
       "  \"keep_older\": \"daily\",\n"
       "  \"read_max_xml_mb\": 2048,\n"
       "  \"read_max_clips\": 1000000,\n"
       "  \"include_auto_saves\": false\n"
       "}\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one file, so each save must replace what the previous case left, even when
    // the new text is shorter.
    save_config(data_dir(), c.config);
    EXPECT_EQ(read_file(settings_file()), c.text);
    // Reading back proves that the escapes are undone and no field is lost.
    EXPECT_EQ(load_config(data_dir()), c.config);
  }
}

TEST_F(DataDirTest, LegacyDirectoryIsMovedWholeWhenDataDirIsMissing) {
  // Both files are in place before the first get_data_dir() call, since the move happens in that
  // call and needs the new directory to be missing.
  write_text(legacy_dir() / "config.json", "{\"watch_paths\": [\"/old\"]}");
  write_text(legacy_dir() / "snapshots" / "a.json", "{}");

  EXPECT_EQ(get_data_dir(), data_dir());
  EXPECT_FALSE(fs::exists(legacy_dir()));
  // The same bytes as before: the move does not load and rewrite the settings, so the members left
  // out are still absent.
  EXPECT_EQ(read_file(data_dir() / "config.json"), "{\"watch_paths\": [\"/old\"]}");
  // A file in a subfolder shows that the whole tree moves and not just the settings.
  EXPECT_EQ(read_file(data_dir() / "snapshots" / "a.json"), "{}");
  EXPECT_EQ(load_config(data_dir()).watch_paths, std::vector<std::string>{"/old"});
}

TEST_F(DataDirTest, LegacyDirectoryIsLeftAloneWhenBothExist) {
  // The two files list different paths, so the result tells which directory was used.
  write_text(legacy_dir() / "config.json", "{\"watch_paths\": [\"/old\"]}");
  write_text(data_dir() / "config.json", "{\"watch_paths\": [\"/new\"]}");

  EXPECT_EQ(get_data_dir(), data_dir());
  // The older directory is neither merged nor deleted when the new one already exists.
  EXPECT_EQ(read_file(legacy_dir() / "config.json"), "{\"watch_paths\": [\"/old\"]}");
  EXPECT_EQ(load_config(data_dir()).watch_paths, std::vector<std::string>{"/new"});
}

TEST_F(ConfigTest, LoadingKeepsFileAndIgnoresUnknownMembersUntilNextSave) {
  const std::string text = "{\"watch_paths\": [\"/a\"], \"theme\": \"dark\"}";
  write_text(settings_file(), text);
  // Taken before loading, because equal text alone could not rule out a rewrite with the same
  // bytes.
  const ino_t before = inode_of(settings_file());

  // The unknown "theme" causes no failure, and members missing from the file take their defaults.
  EXPECT_EQ(load_config(data_dir()), (Config{{"/a"}, false}));
  EXPECT_EQ(read_file(settings_file()), text);
  EXPECT_EQ(inode_of(settings_file()), before);

  // The path is not in the list, but removing saves anyway. That save writes the known members
  // alone, so "theme" disappears and the defaults are spelled out.
  remove_watch_path(data_dir(), "/nowhere");
  EXPECT_EQ(read_file(settings_file()),
            "{\n  \"watch_paths\": [\n    \"/a\"\n  ],\n  \"auto_open_browser\": false,\n"
            "  \"thumbnail_cache_mb\": 500,\n"
            "  \"keep_all_days\": 90,\n  \"keep_older\": \"daily\",\n"
            "  \"read_max_xml_mb\": 2048,\n  \"read_max_clips\": 1000000,\n"
            "  \"include_auto_saves\": false\n}\n");
}

TEST_F(ConfigTest, BadSettingsFileFailsNamingFileAndProblemAndStaysUntouched) {
  const std::string file = settings_file().string();
  const std::string kDays = "Invalid settings file " + file +
                            ": \"keep_all_days\" is not a whole number of days from 0 to 36500";
  const std::string kXml = "Invalid settings file " + file +
                           ": \"read_max_xml_mb\" is not a whole number from 1 to 1048576";
  struct Case {
    const char* text;
    std::string message;
  };
  // Wrong types are refused, not converted: 1 is no boolean, "500" is no number, and null does not
  // mean the default. 9223372036854775807 is the largest int64_t and the next case is one more, so
  // the range check must also cope with a number that fits only unsigned. 17592186044416 is 2^44;
  // times 2^20 bytes that is 2^64, which would wrap to 0 if multiplied before the check.
  const Case kCases[] = {
      {"{\"watch_paths\": [", "Invalid settings file " + file + ": not valid JSON (parse error"},
      {"[\"/a\"]", "Invalid settings file " + file + ": the top level is not a JSON object"},
      {"{\"watch_paths\": \"/a\"}",
       "Invalid settings file " + file + ": \"watch_paths\" is not a list of texts"},
      {"{\"watch_paths\": [\"/a\", 3]}",
       "Invalid settings file " + file + ": \"watch_paths\" is not a list of texts"},
      {"{\"auto_open_browser\": 1}",
       "Invalid settings file " + file + ": \"auto_open_browser\" is not true or false"},
      {"{\"auto_open_browser\": null}",
       "Invalid settings file " + file + ": \"auto_open_browser\" is not true or false"},
      {"{\"thumbnail_cache_mb\": 0}", "Invalid settings file " + file +
                                          ": \"thumbnail_cache_mb\" is not a whole number from 1 "
                                          "to 1000000"},
      {"{\"thumbnail_cache_mb\": \"500\"}",
       "Invalid settings file " + file +
           ": \"thumbnail_cache_mb\" is not a whole number from 1 to 1000000"},
      {"{\"thumbnail_cache_mb\": 2.5}", "Invalid settings file " + file +
                                            ": \"thumbnail_cache_mb\" is not a whole number from "
                                            "1 to 1000000"},
      {"{\"keep_all_days\": -1}", kDays},
      {"{\"keep_all_days\": 1.5}", kDays},
      {"{\"keep_all_days\": 36501}", kDays},
      {"{\"keep_all_days\": 9223372036854775807}", kDays},
      {"{\"keep_all_days\": 9223372036854775808}", kDays},
      {"{\"keep_older\": \"weekly\"}",
       "Invalid settings file " + file + ": \"keep_older\" is not \"daily\" or \"all\""},
      {"{\"read_max_clips\": 0}", "Invalid settings file " + file +
                                      ": \"read_max_clips\" is not a whole number from 1 to "
                                      "1000000000"},
      {"{\"read_max_xml_mb\": \"2048\"}", kXml},
      // Megabytes whose byte count would not fit in 64 bits.
      {"{\"read_max_xml_mb\": 17592186044416}", kXml},
      {"{\"include_auto_saves\": \"yes\"}",
       "Invalid settings file " + file + ": \"include_auto_saves\" is not true or false"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    write_text(settings_file(), c.text);
    // Adding and removing are included because they end in a save: if they started from defaults
    // after a failed load, they would overwrite the user's file.
    const std::function<void()> kOperations[] = {[this] { load_config(data_dir()); },
                                                 [this] { add_watch_path(data_dir(), "/b"); },
                                                 [this] { remove_watch_path(data_dir(), "/a"); }};
    for (const auto& operation : kOperations) {
      try {
        operation();
        ADD_FAILURE() << "no failure";
      } catch (const ConfigError& e) {
        // Compares the beginning only, since the JSON parser adds details of its own after "parse
        // error".
        EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << e.what();
      }
      // Checked after each operation, so a write by one of them cannot be hidden by the next.
      EXPECT_EQ(read_file(settings_file()), c.text);
    }
  }
}

// Start-up reads the settings file first: something other than a small regular file there
// fails at once with the reason, never waits for a writer or reads without end.
TEST_F(ConfigTest, SettingsFileThatIsNoSmallRegularFileFailsWithoutWaiting) {
  const std::string file = settings_file().string();
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string message;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
  // so the kind of file must be known before reading. The link shows that its target is what
  // counts. In the last case the letters alone make 1048576 bytes, and the JSON around them pushes
  // the file over the limit.
  const Case kCases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "cannot read " + file + ": not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       "cannot read " + file + ": not a regular file"},
      {"over 1 MiB",
       [&] {
         write_text(settings_file(), "{\"watch_paths\": [\"" + std::string(1 << 20, 'a') + "\"]}");
       },
       "cannot read " + file + ": larger than 1048576 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_dir());
    // mkfifo and create_symlink fail on an existing name, so the previous case has to go first.
    // For the link this removes the link itself and leaves its target.
    fs::remove(settings_file());
    // An assertion that fails inside `make` leaves just that lambda, so the load below would still
    // run.
    c.make();
    try {
      load_config(data_dir());
      // Reached if the load succeeds; a load that waits would hang the test instead.
      ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& e) {
      // These failures are of the file system type and not ConfigError, because the content was
      // never looked at.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(ConfigTest, NumberSettingsAtTheEndsOfTheirRangesRead) {
  // The limits are written as digits and compared with the constants below, so changing a constant
  // without thinking of existing files fails here.
  write_text(
      settings_file(),
      R"({"thumbnail_cache_mb": 1000000, "keep_all_days": 36500, "read_max_xml_mb": 1048576,)"
      R"( "read_max_clips": 1000000000})");
  Config expected;
  expected.thumbnail_cache_mb = MAX_THUMBNAIL_CACHE_MB;
  expected.keep_all_days = MAX_KEEP_ALL_DAYS;
  expected.read_max_xml_mb = MAX_READ_MAX_XML_MB;
  expected.read_max_clips = MAX_READ_MAX_CLIPS;
  EXPECT_EQ(load_config(data_dir()), expected);
  // The lower ends differ: `keep_all_days` may be 0, while the other three start at 1.
  write_text(settings_file(),
             R"({"thumbnail_cache_mb": 1, "keep_all_days": 0, "read_max_xml_mb": 1,)"
             R"( "read_max_clips": 1})");
  EXPECT_EQ(
      load_config(data_dir()),
      (Config{
          .thumbnail_cache_mb = 1, .keep_all_days = 0, .read_max_xml_mb = 1, .read_max_clips = 1}));
}

TEST_F(ConfigTest, AddWatchPathStoresResolvedPathOnce) {
  TempDir work;
  fs::create_directories(work.path() / "show");
  fs::create_symlink(work.path() / "show", work.path() / "link");
  // The working directory belongs to the whole process, so it is kept here and put back at the end
  // for later tests.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());

  // Missing paths are stored too, made absolute.
  EXPECT_EQ(add_watch_path(data_dir(), "show/../missing/Reel.prproj").watch_paths,
            std::vector<std::string>{(work.path() / "missing/Reel.prproj").string()});
  // New paths go to the end of the list, so the order of adding is kept.
  const std::vector<std::string> expected = {(work.path() / "missing/Reel.prproj").string(),
                                             (work.path() / "show").string()};
  EXPECT_EQ(add_watch_path(data_dir(), (work.path() / "show").string()).watch_paths, expected);

  // Taken after both paths are stored, so a change from here on could only come from adding
  // duplicates.
  const ino_t before = inode_of(settings_file());
  // Four spellings of the stored folder: relative, with a dot and a trailing slash, through the
  // link, and through the link with a slash. They resolve to the same path and add nothing.
  for (const std::string& same :
       std::vector<std::string>{"show", "./show/", (work.path() / "link").string(), "link/"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(add_watch_path(data_dir(), same).watch_paths, expected);
  }
  // A duplicate skips the save altogether, whereas removing an unknown path does rewrite the file.
  EXPECT_EQ(inode_of(settings_file()), before);
  EXPECT_EQ(load_config(data_dir()).watch_paths, expected);
  fs::current_path(old_cwd);
}

TEST_F(ConfigTest, PathThatIsNotUtf8IsRefusedBeforeWriting) {
  // A link is text, but the folder it resolves to is named by raw bytes.
  TempDir work;
  // The byte 0xFF cannot occur in UTF-8. On a file system that refuses such names, this call
  // throws and the test fails here.
  fs::create_directories(work.path() / "Reel \xff");
  fs::create_symlink(work.path() / "Reel \xff", work.path() / "link");
  // Gives the file known content, so that a partial or emptied write could be seen.
  save_config(data_dir(), {{"/a"}, false});
  const std::string text = read_file(settings_file());

  try {
    // The argument is valid text, so checking the input alone would miss the problem; the resolved
    // path has to be checked.
    add_watch_path(data_dir(), (work.path() / "link").string());
    ADD_FAILURE() << "no failure";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write settings file " + settings_file().string() +
                                         ": a watched path is not valid UTF-8");
  }
  // The refusal must come before the file is touched, as JSON text cannot hold such a name.
  EXPECT_EQ(read_file(settings_file()), text);
  EXPECT_EQ(load_config(data_dir()), (Config{{"/a"}, false}));
}

TEST_F(ConfigTest, RemoveWatchPathDropsEveryEqualEntryAndAlwaysRewrites) {
  // Saving keeps duplicates as given, which is how a list with "/a" twice can come to exist.
  save_config(data_dir(), {{"/a", "/b", "/a", "/c"}, true});
  // The trailing slash is dropped before comparing, so "/a/" removes both "/a" entries, and the
  // order of the rest stays.
  EXPECT_EQ(remove_watch_path(data_dir(), "/a/"), (Config{{"/b", "/c"}, true}));
  EXPECT_EQ(load_config(data_dir()), (Config{{"/b", "/c"}, true}));

  const std::string text = read_file(settings_file());
  const ino_t before = inode_of(settings_file());
  EXPECT_EQ(remove_watch_path(data_dir(), "/B"),
            (Config{{"/b", "/c"}, true}));  // exact text, no folding
  // The text is equal but the inode is new: the replacement exists beside the old file until the
  // rename, so the two cannot share a number.
  EXPECT_NE(inode_of(settings_file()), before);
  EXPECT_EQ(read_file(settings_file()), text);
}

// Settings files written before the thumbnail cache had a cap read with the default cap.
TEST_F(ConfigTest, SettingsFileOfTheTwoFieldLayoutReadsWithTheDefaultCacheCap) {
  write_text(settings_file(),
             "{\n  \"watch_paths\": [\n    \"/a\"\n  ],\n  \"auto_open_browser\": true\n}\n");
  // Naming the constant ties the expectation to the default itself and not to its present number.
  EXPECT_EQ(load_config(data_dir()), (Config{{"/a"}, true, DEFAULT_THUMBNAIL_CACHE_MB}));
}

// A settings file kept elsewhere through a link is rewritten where it is, the link stays, and
// the file keeps its permission bits.
TEST_F(ConfigTest, SettingsFileThatIsALinkIsWrittenThroughKeepingItsMode) {
  const fs::path target = root_.path() / "dotfiles" / "reelvane.json";
  // An empty object is a valid settings file that loads as defaults, so adding a path can go
  // ahead.
  write_text(target, "{}");
  // Owner-only access is narrower than what a newly created file usually gets, so a replacement
  // that did not copy the mode would show.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::create_directories(data_dir());
  fs::create_symlink(target, settings_file());

  add_watch_path(data_dir(), "/Volumes/Show");
  // Renaming onto the link's own name would have replaced the link with a plain file and left the
  // target stale.
  EXPECT_TRUE(fs::is_symlink(settings_file()));
  EXPECT_EQ(load_config(data_dir()).watch_paths, std::vector<std::string>{"/Volumes/Show"});
  // Reads the target by its real path, which proves that the new settings arrived there.
  EXPECT_NE(read_file(target).find("/Volumes/Show"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits, including the special ones.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace reelvane
