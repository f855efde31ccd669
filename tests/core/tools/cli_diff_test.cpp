// reelvane-cli diff, run as a real process on generated project files and snapshot files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/base/timecode.h"
#include "core/read/parser.h"
#include "core/store/snapshots.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// Runs the built reelvane-cli binary through the shell and checks its exit status, standard output
// and standard error. The fixture gives a test its own temporary directory and a generated
// project, v1_. A typical test copies v1_, edits the copy, writes both as files, and hands their
// relative names to run(), which returns a Result. Status 1 stands for changes found, 0 for none,
// and 2 for bad input or usage. The expected text is mostly built from the edited project, so it
// follows the names and times the generator gives.
const fs::path kCli = fs::path(REELVANE_BINARY_DIR) / "tools" / "reelvane-cli";

struct Result {
  // Outside the range of WEXITSTATUS, 0 to 255, so it cannot be confused with a status the tool
  // returned.
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string without an error, so a check against ""
// alone does not prove that the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, before a later run() opens the file.
void write_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class CliDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when several test processes run at the
    // same time.
    dir_ = fs::temp_directory_path() /
           ("reelvane-cli-diff-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have ended before its TearDown, so leftovers go
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Tests address clips 0, 1 and 2 of a track; a smaller number would put those indices out of
    // range.
    options_.clips_per_track = 3;
    v1_ = gen::generate_project(options_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool with arguments relative to the temporary directory.
  Result run(const std::vector<std::string>& args) {
    // Changing directory first lets tests pass bare file names, and the tool's messages then show
    // those names without the temporary path. Single quotes keep the shell from interpreting
    // arguments such as "^(GZ_[0-9]{3})", so an argument must not contain a single quote itself.
    std::string command = "cd '" + dir_.string() + "' && '" + kCli.string() + "' diff";
    for (const std::string& arg : args) command += " '" + arg + "'";
    // The redirections belong to the tool's command and are opened after the cd, so both files
    // land in dir_. The next run overwrites them, which is why their text is copied into the
    // Result at once.
    command += " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: an exit with 1 arrives as 256 on
    // Linux. A tool killed by a signal normally shows up as the shell's 128 plus the signal
    // number; -1 is left for a failed system call or a shell that was itself killed.
    return Result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_all(dir_ / "out.txt"),
                  read_all(dir_ / "err.txt")};
  }

  fs::path dir_;
  // Used for generating and again for each write_project call, so the files are written with the
  // settings the project was made with.
  gen::GeneratorOptions options_;
  // The OLD side of most comparisons. Tests edit a copy; a change meant for both sides has to be
  // made here before copying.
  gen::GenProject v1_;
};

TEST_F(CliDiffTest, TellsSnapshotFilesFromProjectFilesByContentAndPrintsEachChange) {
  // Names that point the wrong way: the snapshot file is called .prproj, the project .json.
  gen::write_project(v1_, options_, dir_ / "v1.prproj.tmp");
  // The newline and spaces ahead of the JSON check that recognition by content looks past leading
  // whitespace.
  write_all(dir_ / "old.prproj", "\n  " + to_json(parse_project(dir_ / "v1.prproj.tmp")).dump(2));
  gen::GenProject v2 = v1_;
  gen::set_clip_enabled(v2, {.sequence = 0, .audio = false, .track = 0, .clip = 1}, false);
  gen::write_project(v2, options_, dir_ / "new.json");

  const Result r = run({"old.prproj", "new.json"});

  const std::string seq = v2.sequences[0].name;
  const std::string clip = v2.sequences[0].video_tracks[0].clips[1].name;
  // Computed from the edited clip at 23.976 fps, so the expected timecode follows the generator's
  // clip positions.
  const std::string record_in =
      format_timecode(v2.sequences[0].video_tracks[0].clips[1].timeline_in, {.fps = 23.976});
  EXPECT_EQ(r.status, 1) << r.err;
  // One line per card under the headline, in columns as wide as their longest text.
  const std::string tc = record_in;
  // Pads to the column width plus a gap of two spaces: column("1", 5) appends 5 - 1 + 2 = 6
  // spaces, 7 characters in total. The count is unsigned, so text more than two characters longer
  // than the width would wrap to a huge number.
  auto column = [](const std::string& text, size_t width) {
    return text + std::string(width - text.size() + 2, ' ');
  };
  // Sequence, Record in and Clip take their width from the value, which holds only while the value
  // is at least as long as its heading: 8 characters for the sequence name, 4 for the clip name.
  // The fixed widths are the longest text in their column, such as 15 for "Enabled changed".
  EXPECT_EQ(r.out, "Project: \"" + v2.name +
                       "\"\n"
                       "Sequences added: none\n"
                       "Sequences removed: none\n"
                       "1 low\n" +
                       column("Event", 5) + column("Severity", 8) + column("Change", 15) +
                       column("Sequence", seq.size()) + column("Track", 5) +
                       column("Record in", tc.size()) + column("Clip", clip.size()) + "What\n" +
                       column("1", 5) + column("low", 8) + column("Enabled changed", 15) +
                       column(seq, seq.size()) + column("V1", 5) + column(tc, tc.size()) +
                       column(clip, clip.size()) + "Disabled at " + tc + " on V1\n");
  EXPECT_EQ(r.err, "");
}

// A stored delta snapshot is read against its base beside it in its folder.
TEST_F(CliDiffTest, ReadsDeltaSnapshotFilesThroughTheirBase) {
  gen::write_project(v1_, options_, dir_ / "v1.prproj");
  ProjectSnapshot old_snapshot = parse_project(dir_ / "v1.prproj");
  // The ids are set by hand because the run below names the stored files by them, as
  // snapshots/old.json.zst and snapshots/new.json.zst.
  old_snapshot.snapshot_id = "old";
  gen::GenProject v2 = v1_;
  gen::set_clip_enabled(v2, {.sequence = 0, .audio = false, .track = 0, .clip = 1}, false);
  gen::write_project(v2, options_, dir_ / "v2.prproj");
  ProjectSnapshot new_snapshot = parse_project(dir_ / "v2.prproj");
  new_snapshot.snapshot_id = "new";
  const SavedSnapshot base = save_snapshot(old_snapshot, dir_, nullptr);
  // Proves that the second snapshot was stored against the first. If it had been saved whole, the
  // run below would pass without ever reading a base.
  ASSERT_EQ(save_snapshot(new_snapshot, dir_, &base.as_base).base_id, "old");

  const Result r = run({"snapshots/old.json.zst", "snapshots/new.json.zst"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Enabled changed"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(CliDiffTest, JsonOptionPrintsTheReportAsOneObject) {
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  gen::GenProject v2 = v1_;
  gen::rename_sequence(v2, 0, "Reel 1 v2");
  gen::write_project(v2, options_, dir_ / "b.prproj");

  const Result r = run({"--json", "a.prproj", "b.prproj"});

  ASSERT_EQ(r.status, 1) << r.err;
  // Parses the whole of standard output, so a stray line before or after the object fails the
  // test.
  const Json report = Json::parse(r.out);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["project_name"], v2.name);
  // A renamed sequence must still pair with its old self: one change, and nothing listed under
  // sequences_added.
  ASSERT_EQ(report["changes"].size(), 1u);
  EXPECT_EQ(report["changes"][0]["change_type"], "sequence_renamed");
  EXPECT_EQ(report["changes"][0]["sequence_name"], "Reel 1 v2");
  EXPECT_EQ(report["sequences_added"], Json::array());
}

// Markers are read from the flat layout only; a comment edited on one of them is a change.
TEST_F(CliDiffTest, EditedMarkerOfAFlatLayoutClipIsReported) {
  std::string text = read_all(fs::path(REELVANE_FIXTURES_DIR) / "parser" / "flat_layout.prproj");
  write_all(dir_ / "a.prproj", text);
  const std::string comment = "<Comment>roto</Comment>";
  // Stops the test if the fixture no longer holds this comment; replace() at npos would throw
  // instead.
  ASSERT_NE(text.find(comment), std::string::npos);
  text.replace(text.find(comment), comment.size(), "<Comment>roto and paint</Comment>");
  write_all(dir_ / "b.prproj", text);

  const Result r = run({"--json", "a.prproj", "b.prproj"});

  ASSERT_EQ(r.status, 1) << r.err;
  // The fixture's second sequence holds a clip without id or media: it never pairs, so it is
  // removed and added again on every comparison.
  const Json report = Json::parse(r.out);
  std::vector<std::string> changes;
  // Each change becomes one string of type, severity and description, so the single comparison
  // below checks number, order and content together.
  for (const Json& change : report["changes"]) {
    changes.push_back(change["change_type"].get<std::string>() + " " +
                      change["severity"].get<std::string>() + " " +
                      change["description"].get<std::string>());
  }
  // High first, then medium in event order.
  EXPECT_EQ(changes, (std::vector<std::string>{"removed high Shot removed: Nested clip",
                                               "markers_changed medium Markers changed on Plate",
                                               "added medium Shot added: Nested clip"}));
}

// A ripple delete: the first shot of V1 removed and the two after it closing the gap.
TEST_F(CliDiffTest, RippleDeleteGivesOneGroupAndEachChangeCarriesItsDetail) {
  gen::GenProject v2 = v1_;
  const gen::GenClip& first = v2.sequences[0].video_tracks[0].clips[0];
  // Taken as a number before the edits, since first refers into v2, which the next calls alter.
  const int64_t gap = first.timeline_out - first.timeline_in;
  // Both moves come before the removal, while indices 1 and 2 still count the shots as in v1_.
  gen::move_clip(v2, {.clip = 1}, -gap);
  gen::move_clip(v2, {.clip = 2}, -gap);
  gen::remove_clip(v2, {.clip = 0});
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  gen::write_project(v2, options_, dir_ / "b.prproj");

  const Result json = run({"--json", "a.prproj", "b.prproj"});

  ASSERT_EQ(json.status, 1) << json.err;
  const Json report = Json::parse(json.out);
  ASSERT_EQ(report["changes"].size(), 3u);
  const Json& removed = report["changes"][0];
  EXPECT_EQ(removed["change_type"], "removed");
  EXPECT_EQ(removed["track"], "V1");
  EXPECT_EQ(removed["new"], nullptr);
  EXPECT_EQ(removed["old"]["record_in_ticks"], first.timeline_in);
  EXPECT_EQ(removed["ripple_group"], nullptr);
  // Both moved shots share the group r1 and shift by exactly the removed length, while the removed
  // shot that caused the ripple has no group. A plain move trims nothing, so head_frames is null.
  for (const Json& moved : {report["changes"][1], report["changes"][2]}) {
    EXPECT_EQ(moved["change_type"], "moved");
    EXPECT_EQ(moved["severity"], "medium");
    EXPECT_EQ(moved["ripple_group"], "r1");
    EXPECT_EQ(moved["new"]["record_in_ticks"].get<int64_t>() -
                  moved["old"]["record_in_ticks"].get<int64_t>(),
              -gap);
    EXPECT_EQ(moved["head_frames"], nullptr);
  }
  ASSERT_EQ(report["ripples"].size(), 1u);
  const Json& ripple = report["ripples"][0];
  EXPECT_EQ(ripple["track"], "V1");
  EXPECT_EQ(ripple["clips"], 2);
  // The summary must agree with the changes it covers: it names the first moved clip and repeats
  // that clip's shift, which is negative because the shots moved earlier.
  EXPECT_EQ(ripple["first_clip"], report["changes"][1]["clip_name"]);
  EXPECT_EQ(ripple["shift_frames"], report["changes"][1]["shift_frames"]);
  EXPECT_LT(ripple["shift_frames"].get<int64_t>(), 0);

  const Result text = run({"a.prproj", "b.prproj"});
  ASSERT_EQ(text.status, 1) << text.err;
  // The ripple is one line, its shots folded in.
  EXPECT_NE(text.out.find("\n1 high · 1 ripple (2 shots)\n"), std::string::npos) << text.out;
  // The sign in front of the shift is the Unicode minus U+2212, not an ASCII hyphen.
  EXPECT_NE(text.out.find("  Ripple after " + removed["clip_name"].get<std::string>() +
                          " at 00:00:00:00: 2 shots on V1 shifted \u2212"),
            std::string::npos)
      << text.out;
  // Project, sequences added, sequences removed, the counts, the column headings, the removed shot
  // and the ripple make 7 lines. Listing the two moved shots separately would give more.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 7) << text.out;
}

// OLD as the turnover: a shot extended 10 frames at the tail goes beyond 8 frames of handle,
// not beyond 12; a clip the rules do not name carries no shot.
TEST_F(CliDiffTest, JsonChangesCarryTheShotAndTheHandlesLeftAgainstOld) {
  // Renamed before the copy, so both sides carry the name and the rename is not itself a change.
  v1_.sequences[0].video_tracks[0].clips[0].name = "GZ_010_0040_comp_v001";
  gen::GenProject v2 = v1_;
  gen::trim_clip(v2, {.clip = 0}, 0, 10 * gen::kTicksPerFrame24);
  // Shortens the third clip's tail by one frame, which gives a second change on a clip whose name
  // yields no shot.
  gen::trim_clip(v2, {.clip = 2}, 0, -gen::kTicksPerFrame24);
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  gen::write_project(v2, options_, dir_ / "b.prproj");

  struct Case {
    std::vector<std::string> args;
    Json shot;
    Json head_left;
    Json tail_left;
    bool rescan;
  };
  // The head is not trimmed, so head_left equals the head handle. The tail uses 10 frames: 8 - 10
  // = -2, 12 - 10 = 2 and, with "4,16", 16 - 10 = 6. Rescan is true only where the result is
  // negative. In the last case the rule's capture group cuts the shot down to "GZ_010".
  const Case kCases[] = {
      {{"--json", "a.prproj", "b.prproj"}, "GZ_010_0040", 8, -2, true},
      {{"--json", "--handles", "12", "a.prproj", "b.prproj"}, "GZ_010_0040", 12, 2, false},
      {{"--json", "--handles", "4,16", "a.prproj", "b.prproj"}, "GZ_010_0040", 4, 6, false},
      {{"--json", "--shot-rule", "^(GZ_[0-9]{3})", "a.prproj", "b.prproj"}, "GZ_010", 8, -2, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = run(c.args);
    ASSERT_EQ(r.status, 1) << r.err;
    const Json report = Json::parse(r.out);
    ASSERT_EQ(report["changes"].size(), 2u);
    const Json& extended = report["changes"][0];
    EXPECT_EQ(extended["clip_name"], "GZ_010_0040_comp_v001");
    EXPECT_EQ(extended["shot"], c.shot);
    EXPECT_EQ(extended["head_left"], c.head_left);
    EXPECT_EQ(extended["tail_left"], c.tail_left);
    EXPECT_EQ(extended["rescan"], c.rescan);
    EXPECT_EQ(report["changes"][1]["shot"], nullptr);
    EXPECT_EQ(report["changes"][1]["head_left"], nullptr);
    const Json& events = report["events"];
    // Looked up by clip name, so the test does not depend on the order of the events. The card
    // must repeat the shot and tail_left of its change.
    const auto card = std::find_if(events.begin(), events.end(), [](const Json& e) {
      return e["clip_name"] == "GZ_010_0040_comp_v001";
    });
    ASSERT_NE(card, events.end());
    EXPECT_EQ((*card)["shot"], c.shot);
    EXPECT_EQ((*card)["tail_left"], c.tail_left);
  }

  const Result bad = run({"--json", "--handles", "8,x", "a.prproj", "b.prproj"});
  EXPECT_EQ(bad.status, 2);
  // Only the first line is compared here and in the next check; the message for the bad rule
  // further down is compared whole.
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "reelvane-cli diff: option --handles needs N or N,M (head and tail frames, 0 to "
            "10000)");
  const Result text = run({"--handles", "8", "a.prproj", "b.prproj"});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.err.substr(0, text.err.find('\n')),
            "reelvane-cli diff: --shot-rule and --handles go with --format json");
  const Result rule = run({"--json", "--shot-rule", "(", "a.prproj", "b.prproj"});
  EXPECT_EQ(rule.status, 2);
  EXPECT_EQ(rule.err,
            "reelvane-cli diff: Shot rule 1 is not a regular expression (missing ): "
            "(): (\n");
}

TEST_F(CliDiffTest, NoChangesExitsZero) {
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  const Result r = run({"a.prproj", "a.prproj"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nNo changes.\n"), std::string::npos) << r.out;
}

TEST_F(CliDiffTest, UnreadableInputsAndUsageErrorsFailWithAClearMessage) {
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  // Cut off in the middle of the array. It still opens with a brace after the space, so the
  // failure must be reported as a snapshot error and not as an XML one.
  write_all(dir_ / "broken.json", " {\"sequences\": [");
  write_all(dir_ / "wrong.json", "{\"sequences\": 3}");
  write_all(dir_ / "bad.xml", "<PremiereData>");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole message, or its start when it ends in "..."
  };
  const Case kCases[] = {
      {"missing file",
       {"a.prproj", "missing.prproj"},
       2,
       "reelvane-cli diff: cannot read missing.prproj\n"
       "FileUnreadable: Cannot open file: missing.prproj (No such file or directory)\n"},
      {"snapshot text that is not JSON",
       {"broken.json", "a.prproj"},
       2,
       "reelvane-cli diff: cannot read broken.json\n"
       "SnapshotFileError: Snapshot file broken.json is not valid JSON: ..."},
      {"JSON that is not a snapshot",
       {"a.prproj", "wrong.json"},
       2,
       "reelvane-cli diff: cannot read wrong.json\n"
       "SnapshotFileError: Snapshot file wrong.json is not a valid snapshot: sequences: ..."},
      {"malformed project XML",
       {"bad.xml", "a.prproj"},
       2,
       "reelvane-cli diff: cannot read bad.xml\nXmlSyntaxError: ..."},
      {"one input",
       {"a.prproj"},
       2,
       "reelvane-cli diff: two inputs needed, OLD and NEW\nusage: reelvane-cli diff ..."},
      {"unknown option",
       {"--yaml", "a.prproj", "a.prproj"},
       2,
       "reelvane-cli diff: unknown option --yaml\nusage: reelvane-cli diff ..."},
      {"unknown format",
       {"--format", "pdf", "a.prproj", "a.prproj"},
       2,
       "reelvane-cli diff: unknown format pdf (text, json, csv, edl, xlsx, fcpxml or otio)\nusage: "
       "..."},
      {"spreadsheet to the terminal",
       {"--format", "xlsx", "a.prproj", "a.prproj"},
       2,
       "reelvane-cli diff: --format xlsx needs -o FILE\nusage: ..."},
      {"output folder missing",
       {"--format", "csv", "-o", "no/such/dir/out.csv", "a.prproj", "a.prproj"},
       2,
       "reelvane-cli diff: Cannot write no/such/dir/out.csv\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    // A failed run must leave standard output empty, so that piped output never holds an error
    // message.
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with("...")) {
      // Drops the three dots and compares only the start, for messages that go on with parser
      // details or the usage text.
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST_F(CliDiffTest, FormatsCsvEdlXlsxAndTimelinesWriteTheChangeList) {
  gen::write_project(v1_, options_, dir_ / "a.prproj");
  gen::GenProject v2 = v1_;
  gen::set_clip_enabled(v2, {.sequence = 0, .audio = false, .track = 0, .clip = 1}, false);
  gen::write_project(v2, options_, dir_ / "b.prproj");
  const std::string clip = v2.sequences[0].video_tracks[0].clips[1].name;

  const Result csv = run({"--format", "csv", "a.prproj", "b.prproj"});
  EXPECT_EQ(csv.status, 1) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("Event,Sequence,Track,Change,Severity,Shot,Clip,")) << csv.out;
  // The empty field between Low and the clip name is the Shot column: this clip's name yields no
  // shot.
  EXPECT_NE(csv.out.find(",Enabled changed,Low,," + clip + ","), std::string::npos) << csv.out;

  // Disabling a shot is not a pull: the EDL holds the header and says why.
  const Result edl = run({"--format=edl", "a.prproj", "b.prproj"});
  EXPECT_EQ(edl.status, 1) << edl.err;
  EXPECT_EQ(edl.out, "TITLE: " + v2.sequences[0].name + " V1\nFCM: NON-DROP FRAME\n" +
                         "* NO EVENTS: no shot on V1 of " + v2.sequences[0].name +
                         " was added, swapped, trimmed, retimed or moved to another track\n");

  const Result xlsx = run({"--format", "xlsx", "-o", "out.xlsx", "a.prproj", "b.prproj"});
  EXPECT_EQ(xlsx.status, 1) << xlsx.err;
  EXPECT_EQ(xlsx.out, "");
  // An xlsx file is a ZIP archive, and those begin with the bytes PK.
  EXPECT_EQ(read_all(dir_ / "out.xlsx").substr(0, 2), "PK");
  // No partial file may stay beside the finished output.
  EXPECT_FALSE(fs::exists(dir_ / "out.xlsx.part"));

  // The new cut with the change marked: one sequence marker at the disabled shot.
  const Result otio = run({"--format", "otio", "a.prproj", "b.prproj"});
  EXPECT_EQ(otio.status, 1) << otio.err;
  const Json timeline = Json::parse(otio.out);
  // The top object may be a single timeline or a container of them; in a container the first child
  // is read.
  const Json& markers = timeline["OTIO_SCHEMA"] == "Timeline.1"
                            ? timeline["tracks"]["markers"]
                            : timeline["children"][0]["tracks"]["markers"];
  ASSERT_EQ(markers.size(), 1u) << otio.out;
  EXPECT_EQ(markers[0]["name"], clip + " – Enabled changed");
  const Result xml = run({"--format", "fcpxml", "a.prproj", "b.prproj"});
  EXPECT_EQ(xml.status, 1) << xml.err;
  EXPECT_NE(xml.out.find("<name>" + clip + " – Enabled changed</name>"), std::string::npos);

  const Result same = run({"--format", "csv", "-o", "same.csv", "a.prproj", "a.prproj"});
  EXPECT_EQ(same.status, 0) << same.err;
  // Without changes the file is the heading row alone, so its first CRLF is also its last two
  // bytes. An empty file fails as well, because npos differs from 0 - 2.
  EXPECT_EQ(read_all(dir_ / "same.csv").find("\r\n"), read_all(dir_ / "same.csv").size() - 2);
}

TEST_F(CliDiffTest, HelpAndVersionGoToStandardOutputAndSucceed) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // Built by hand because run() inserts the diff subcommand, and these flags are given to the
    // tool itself. There is no cd here, so the output path is absolute.
    const std::string command =
        "'" + kCli.string() + "' " + flag + " >'" + (dir_ / "out.txt").string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    const std::string out = read_all(dir_ / "out.txt");
    EXPECT_TRUE(out.starts_with("usage: reelvane-cli snapshot [--] FILE\n")) << out;
    EXPECT_NE(out.find("1 when something changed"), std::string::npos) << out;
  }
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--format xlsx -o FILE OLD NEW"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  const std::string command =
      "'" + kCli.string() + "' --version >'" + (dir_ / "out.txt").string() + "'";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  // Compared whole, so this text has to change together with the version the tool prints.
  EXPECT_EQ(read_all(dir_ / "out.txt"), "reelvane-cli 0.1.8\n");
}

}  // namespace
}  // namespace reelvane
