/*
 * Exercises saving, loading and listing snapshots on real files in a temporary folder. Callers
 * hand over a base directory, and the files live in its "snapshots" subfolder, compressed as
 * .json.zst when saved now or plain .json when older. The tests follow a snapshot out to disk and
 * back, pin the exact text, and damage or misplace files to see which exception comes out and what
 * it says. Not found and unreadable are kept apart throughout.
 */
#include "core/store/snapshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/store/config.h"
#include "core/store/storage_test_support.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::ScopedHome;
using testing::TempDir;
using testing::write_text;

// value() throws when the text does not parse, so a mistyped time in a test stops it at once.
Timestamp timestamp_at(const char* text) { return parse_timestamp(text).value(); }

// Each call draws a new snapshot_id, so a test has to keep the returned object to find its file
// again; a second call would name another file.
ProjectSnapshot rich_snapshot() {
  // Times are in ticks, 254016000000 to the second: timeline and source ranges are both one second
  // long, the source starting 1000 ticks in. The values are well beyond 32 bits.
  Clip video{.clip_id = "c1",
             .name = "Shot \U0001F3AC 010",  // above U+FFFF
             .track_index = 0,
             .track_name = "V1",
             .timeline_in = 0,
             .timeline_out = 254016000000,
             .source_in = 1000,
             .source_out = 254016001000,
             .media_ref = MediaReference{"m1", "/Volumes/M\u00e9dia/a.mov", "a.mov"},
             .speed_ratio = 0.5,
             .enabled = false,
             .markers = {{"VFX", "paint out", 10, 20, ""}, {"b", "", 0, 0, "red"}}};
  // Leaves media_ref and the times at their defaults, so the round trip also covers a clip without
  // media.
  Clip audio{.clip_id = "c2", .name = "Dialogue", .track_type = "audio"};
  Sequence sequence{.sequence_id = "s1",
                    .name = "Reel 1",
                    .fps = 23.976,
                    .video_tracks = {{0, "V1", "video", {video}}},
                    .audio_tracks = {{0, "A1", "audio", {audio}}}};
  return ProjectSnapshot{.project_name = "Montage \u00e9",
                         .file_path = "/Volumes/Show/Montage.prproj",
                         .file_hash = std::string(64, 'a'),
                         .snapshot_id = new_uuid(),
                         .timestamp = timestamp_at("2024-03-01T10:20:30.000005"),
                         .sequences = {sequence, Sequence{.sequence_id = "s2", .name = "Reel 2"}}};
}

class SnapshotsTest : public ::testing::Test {
 protected:
  TempDir base_;
  // The folder the code under test derives from the base. The tests pass base_.path() to it, not
  // this path, and use dir() to plant or inspect files.
  fs::path dir() const { return base_.path() / "snapshots"; }
};

TEST_F(SnapshotsTest, SavedSnapshotLoadsBackEqual) {
  const ProjectSnapshot snapshot = rich_snapshot();
  const fs::path file = save_snapshot(snapshot, base_.path());
  EXPECT_EQ(file, dir() / (snapshot.snapshot_id + ".json.zst"));
  EXPECT_EQ(load_snapshot(snapshot.snapshot_id, base_.path()), snapshot);

  // Pure ASCII: non-ASCII as lower-case escapes, surrogate pairs above U+FFFF; no final newline.
  const std::string text = read_snapshot_text(file);
  // Equality of the loaded structs alone would miss a change in layout, so the stored text is
  // compared as well.
  EXPECT_EQ(text, to_snapshot_text(to_json(snapshot)));
  // The file is smaller than its own text, which shows that it was really compressed.
  EXPECT_LT(fs::file_size(file), text.size());
  EXPECT_NE(text.find("\"project_name\": \"Montage \\u00e9\""), std::string::npos);
  // U+1F3AC less 0x10000 is 0xF3AC; its upper bits, 0x3C, give d83c and its lower ten, 0x3AC, give
  // dfac.
  EXPECT_NE(text.find("\"name\": \"Shot \\ud83c\\udfac 010\""), std::string::npos);
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // less than 0x80.
  for (const char ch : text) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(SnapshotsTest, FileLayoutByteForByte) {
  const ProjectSnapshot snapshot{.project_name = "P",
                                 .file_path = "/p.prproj",
                                 .file_hash = "abc",
                                 .snapshot_id = "0f8c1e0a-1111-4222-8333-444455556666",
                                 .timestamp = timestamp_at("2024-03-01T10:20:30")};
  // Pins member order, two-space indent, an empty list as [] and a time without a fraction when
  // there are no microseconds. reader_version is written even at its default of 0.
  EXPECT_EQ(read_snapshot_text(save_snapshot(snapshot, base_.path())),
            "{\n"
            "  \"project_name\": \"P\",\n"
            "  \"file_path\": \"/p.prproj\",\n"
            "  \"file_hash\": \"abc\",\n"
            "  \"snapshot_id\": \"0f8c1e0a-1111-4222-8333-444455556666\",\n"
            "  \"timestamp\": \"2024-03-01T10:20:30\",\n"
            "  \"sequences\": [],\n"
            "  \"reader_version\": 0\n"
            "}");
}

// Files written before sequences, tracks, media and markers had their timecode facts, flags,
// kinds and identities load with those fields at their defaults.
TEST_F(SnapshotsTest, FilesWrittenBeforeTheNewerFieldsLoadWithTheirDefaults) {
  const std::string id = "0f8c1e0a-1111-4222-8333-444455556666";
  fs::create_directories(dir());
  testing::write_text(dir() / (id + ".json"), R"({
  "project_name": "P",
  "file_path": "/p.prproj",
  "file_hash": "abc",
  "snapshot_id": "0f8c1e0a-1111-4222-8333-444455556666",
  "timestamp": "2024-03-01T10:20:30",
  "sequences": [{"sequence_id": "s", "name": "R", "fps": 25.0, "width": 1920, "height": 1080,
    "duration_ticks": 0, "audio_tracks": [],
    "video_tracks": [{"index": 0, "name": "V1", "track_type": "video", "clips": [{
      "clip_id": "c", "name": "n", "track_index": 0, "track_name": "V1", "track_type": "video",
      "timeline_in": 0, "timeline_out": 1, "source_in": 0, "source_out": 1,
      "media_ref": {"uid": "m", "file_path": "/a.mov", "file_name": "a.mov"},
      "speed_ratio": 1.0, "enabled": true,
      "markers": [{"name": "x", "comment": "", "start_ticks": 5, "end_ticks": 5, "color": ""}]}]}]}]
})");
  const ProjectSnapshot s = load_snapshot(id, base_.path());
  EXPECT_EQ(s.reader_version, 0);
  // at() throws if the list came back empty, so a lost sequence, track or clip fails the test
  // instead of reading out of bounds.
  const Sequence& sequence = s.sequences.at(0);
  // The expected value borrows the loaded video_tracks, so this compares only the sequence's own
  // fields; the track and clip are checked separately below.
  EXPECT_EQ(
      sequence,
      (Sequence{
          .sequence_id = "s", .name = "R", .fps = 25.0, .video_tracks = sequence.video_tracks}));
  const Track& track = sequence.video_tracks.at(0);
  EXPECT_FALSE(track.hidden || track.locked);
  const Clip& clip = track.clips.at(0);
  EXPECT_EQ(clip.media_ref,
            (MediaReference{.uid = "m", .file_path = "/a.mov", .file_name = "a.mov"}));
  EXPECT_EQ(clip.markers, (std::vector<Marker>{{.name = "x", .start_ticks = 5, .end_ticks = 5}}));
  EXPECT_EQ(markers_on_clip(clip), clip.markers);  // flat-layout time: always shown
}

TEST_F(SnapshotsTest, MissingSnapshotIsNotFound) {
  // A valid snapshot one folder up must not be reachable through a separator in the id.
  const ProjectSnapshot snapshot = rich_snapshot();
  // This lands in snapshots/snapshots under the base, the very folder the loads below search.
  // Joined to it unchecked, "../snapshots/" plus the id would lead straight back to this existing
  // file, so not found has to come from refusing the id.
  save_snapshot(snapshot, base_.path() / "snapshots");
  const std::string kIds[] = {"9d1a0c52-0000-4000-8000-000000000000",
                              "../snapshots/" + snapshot.snapshot_id,
                              "..\\snapshots\\" + snapshot.snapshot_id,
                              "x/../" + snapshot.snapshot_id,
                              snapshot.snapshot_id + ".json" + std::string(1, '\0'),
                              ""};
  for (const std::string& id : kIds) {
    SCOPED_TRACE(id);
    try {
      load_snapshot(id, base_.path() / "snapshots");
      // ADD_FAILURE records the failure and carries on, so the remaining ids are still tried.
      ADD_FAILURE() << "loaded";
    } catch (const SnapshotNotFound& e) {
      // what() ends at a NUL like any C string.
      EXPECT_EQ(std::string(e.what()), ("Snapshot not found: " + id).c_str());
    }
  }
}

TEST_F(SnapshotsTest, InvalidFileFailsNamingItAndIsNotNotFound) {
  struct Case {
    const char* name;
    const char* text;
    const char* problem;
  };
  // The third case is well-formed JSON with a number where a name belongs; the message has to give
  // the full path to that member, list positions included.
  const Case kCases[] = {
      {"not JSON", "{\"project_name\": ", " is not valid JSON: parse error"},
      {"not an object", "[]", " is not a valid snapshot: "},
      {"wrong type deep inside", "{\"sequences\": [{\"video_tracks\": [{\"name\": 3}]}]}",
       " is not a valid snapshot: sequences[0].video_tracks[0].name: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_text(dir() / "bad.json", c.text);
    try {
      load_snapshot("bad", base_.path());
      ADD_FAILURE() << "loaded";
    } catch (const SnapshotNotFound&) {
      // This handler comes first so that a not-found error is reported as such however the two
      // exception types are related.
      ADD_FAILURE() << "reported as not found";
    } catch (const SnapshotFileError& e) {
      const std::string expected = "Snapshot file " + (dir() / "bad.json").string() + c.problem;
      // Only the beginning is compared, because what follows is detail, such as the parser's own
      // wording.
      EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
    }
  }

  // A folder where the file should be cannot be read.
  fs::create_directories(dir() / "folder.json");
  try {
    load_snapshot("folder", base_.path());
    ADD_FAILURE() << "loaded";
  } catch (const SnapshotFileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read snapshot file " + (dir() / "folder.json").string());
    try {
      // Throws the cause carried inside e. The outer message names only the file; the system's
      // reason, here that it is a directory, is in this inner exception.
      std::rethrow_if_nested(e);
    } catch (const FileSystemError& cause) {
      EXPECT_EQ(std::string(cause.what()),
                "cannot read " + (dir() / "folder.json").string() + ": Is a directory");
    }
  }

  // The record's own failure stays reachable as the nested cause.
  write_text(dir() / "bad.json", "{\"file_hash\": null}");
  try {
    load_snapshot("bad", base_.path());
    ADD_FAILURE() << "loaded";
  } catch (const SnapshotFileError& e) {
    // rethrow_if_nested does nothing when no cause is attached, so EXPECT_THROW fails both for a
    // missing cause and for one of another type.
    EXPECT_THROW(std::rethrow_if_nested(e), JsonFormError);
  }
}

TEST_F(SnapshotsTest, IdInsideFileWinsOverFileName) {
  const ProjectSnapshot snapshot = rich_snapshot();
  save_snapshot(snapshot, base_.path());
  // The .json.zst ending is kept, so only the id part of the name changes and "other" becomes the
  // id to load by.
  fs::rename(dir() / (snapshot.snapshot_id + ".json.zst"), dir() / "other.json.zst");
  EXPECT_EQ(load_snapshot("other", base_.path()).snapshot_id, snapshot.snapshot_id);
}

// Plain files as earlier versions wrote them keep loading; a saved snapshot replaces the plain
// file of its id.
TEST_F(SnapshotsTest, PlainFilesOfEarlierVersionsLoad) {
  const ProjectSnapshot snapshot = rich_snapshot();
  const fs::path plain = dir() / (snapshot.snapshot_id + ".json");
  write_text(plain, to_snapshot_text(to_json(snapshot)));
  EXPECT_EQ(load_snapshot(snapshot.snapshot_id, base_.path()), snapshot);
  // Listing returns the plain file under its full path, so older files show up beside compressed
  // ones.
  EXPECT_EQ(list_snapshot_files(base_.path()), std::vector<fs::path>{plain});

  save_snapshot(snapshot, base_.path());
  // Two files for one id could disagree later, so the save has to leave just the compressed one.
  EXPECT_FALSE(fs::exists(plain));
  // With the plain file gone, this load can only have come from the compressed one.
  EXPECT_EQ(load_snapshot(snapshot.snapshot_id, base_.path()), snapshot);
}

TEST_F(SnapshotsTest, DamagedCompressedFileFailsNamingIt) {
  const ProjectSnapshot snapshot = rich_snapshot();
  const fs::path file = save_snapshot(snapshot, base_.path());
  // The intact bytes are read before any damage, so each case starts from the good file and not
  // from the previous case's leftovers.
  const std::string bytes = read_file(file);
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;
  };
  std::string flipped = bytes;
  // XOR with a non-zero value changes the byte whatever it was: 0x00 becomes 0x55, and 0x55
  // becomes 0x00.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  // A cut has one predictable message. What a changed byte breaks depends on where it falls, so
  // that case expects only the "zstd: " prefix.
  const Case kCases[] = {
      {"cut short", bytes.substr(0, bytes.size() - 9), "zstd: data ends inside a frame"},
      {"a byte changed", flipped, "zstd: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.bytes);
    try {
      load_snapshot(snapshot.snapshot_id, base_.path());
      ADD_FAILURE() << "loaded";
    } catch (const SnapshotFileError& e) {
      const std::string expected = "Snapshot file " + file.string() + " is damaged: " + c.problem;
      EXPECT_TRUE(std::string(e.what()).starts_with(expected)) << e.what();
    }
  }
}

TEST_F(SnapshotsTest, SavingRefusesIdThatIsNotAFileName) {
  ProjectSnapshot snapshot = rich_snapshot();
  // Joined to the snapshots folder, this id would name a file in the base directory itself. Saving
  // answers with SnapshotFileError, whereas loading such an id reports not found.
  snapshot.snapshot_id = "../escaped";
  EXPECT_THROW(save_snapshot(snapshot, base_.path()), SnapshotFileError);
  EXPECT_FALSE(fs::exists(base_.path() / "escaped.json"));
}

TEST_F(SnapshotsTest, ListsSnapshotFilesNewestFirst) {
  // A base without a snapshots folder counts as having no snapshots and is not an error.
  EXPECT_TRUE(list_snapshot_files(base_.path()).empty());
  EXPECT_FALSE(fs::exists(dir()));  // listing creates nothing

  // Read once, so the three ages are measured from the same moment.
  const auto now = fs::file_time_type::clock::now();
  // Creation order is old, newest, middle and name order is middle, newest, old. Neither matches
  // the expected newest, middle, old, so only sorting by time can pass.
  const char* kNames[] = {"old.json", "newest.json.zst", "middle.json"};
  const int kAgeSeconds[] = {300, 0, 100};
  for (int i = 0; i < 3; ++i) {
    write_text(dir() / kNames[i], "{}");
    // Set after the write, which would otherwise leave the file with the current time.
    fs::last_write_time(dir() / kNames[i], now - std::chrono::seconds(kAgeSeconds[i]));
  }
  // None of these may be listed: a different extension, a name starting with a dot, a folder, and
  // a file inside that folder. They are written last, so they would sort near the front if let in.
  write_text(dir() / "notes.txt", "");
  write_text(dir() / ".hidden.json", "{}");
  fs::create_directories(dir() / "sub");
  write_text(dir() / "sub" / "deep.json", "{}");

  EXPECT_EQ(list_snapshot_files(base_.path()),
            (std::vector<fs::path>{dir() / "newest.json.zst", dir() / "middle.json",
                                   dir() / "old.json"}));
}

// Start-up hands the settled data directory down: the files go where they always went.
TEST_F(SnapshotsTest, FilesOfTheSettledDataDirAreInItsSnapshotsFolder) {
  TempDir home;
  // Declared after home, so it is destroyed first: HOME is put back before the directory it
  // pointed to is removed.
  ScopedHome scoped(home.path());
  // Has to run while scoped is alive, since HOME decides which directory comes back.
  const fs::path data_dir = get_data_dir();
  const ProjectSnapshot snapshot = rich_snapshot();
  EXPECT_EQ(save_snapshot(snapshot, data_dir),
            home.path() / ".reelvane" / "snapshots" / (snapshot.snapshot_id + ".json.zst"));
  EXPECT_EQ(load_snapshot(snapshot.snapshot_id, data_dir), snapshot);
  EXPECT_EQ(list_snapshot_files(data_dir).size(), 1u);
}

}  // namespace
}  // namespace reelvane
