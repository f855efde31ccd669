#include "core/store/snapshot_delta.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"
#include "core/store/snapshots.h"
#include "core/store/storage_test_support.h"
#include "core/store/zstd_frames.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

using testing::TempDir;
using testing::write_text;

// The save of a file's `n`th version: one clip moved, the rest as before.
ProjectSnapshot version(int n) {
  std::vector<Clip> clips;
  for (int i = 0; i < 200; ++i) {
    clips.push_back(Clip{.clip_id = "clip-" + std::to_string(i),
                         .name = "Shot " + std::to_string(i),
                         .track_name = "V1",
                         .timeline_in = i * 1000 + (i == n % 200 ? n : 0),
                         .timeline_out = i * 1000 + 900,
                         .media_ref = MediaReference{"m" + std::to_string(i),
                                                     "/media/shot_" + std::to_string(i) + ".mov",
                                                     "shot_" + std::to_string(i) + ".mov"}});
  }
  return ProjectSnapshot{
      .project_name = "Feature",
      .file_path = "/show/Feature.prproj",
      .file_hash = std::string(64, static_cast<char>('a' + n % 6)),
      .snapshot_id = "v" + std::to_string(n),
      .sequences = {Sequence{
          .sequence_id = "s1", .name = "Reel 1", .video_tracks = {{0, "V1", "video", clips}}}}};
}

class SnapshotDeltaTest : public ::testing::Test {
 protected:
  // Saves versions first..last of the file as the save queue does, each against the one before.
  std::vector<SavedSnapshot> save_chain(int first, int last, const SnapshotBase* start = nullptr) {
    std::vector<SavedSnapshot> saved;
    const SnapshotBase* base = start;
    for (int n = first; n <= last; ++n) {
      saved.push_back(save_snapshot(version(n), base_.path(), base));
      base = &saved.back().as_base;
    }
    return saved;
  }
  fs::path file_of(const std::string& id) const {
    return base_.path() / "snapshots" / (id + ".json.zst");
  }
  std::string load_failure(const std::string& id) const {
    try {
      load_snapshot(id, base_.path());
    } catch (const SnapshotFileError& e) {
      return e.what();
    }
    return "loaded";
  }

  TempDir base_;
};

// A chain: the first save is full, each later one a delta of the one before, up to the longest
// chain; the save after it starts the next chain. Every one reads back whole, by itself and as
// the base a restarted save queue would read.
TEST_F(SnapshotDeltaTest, ChainsStartFullAndReadBackEverySnapshot) {
  const std::vector<SavedSnapshot> saved = save_chain(0, kMaxDeltaDepth + 2);
  for (int n = 0; n <= kMaxDeltaDepth + 2; ++n) {
    SCOPED_TRACE("version " + std::to_string(n));
    const SavedSnapshot& s = saved[static_cast<size_t>(n)];
    const int depth = n % (kMaxDeltaDepth + 1);
    EXPECT_EQ(s.as_base.depth, depth);
    EXPECT_EQ(s.base_id, depth == 0 ? "" : "v" + std::to_string(n - 1));
    const std::string bytes = read_file(s.file);
    EXPECT_EQ(detail::starts_with_zstd_frame(bytes), depth == 0);
    if (depth > 0) {
      EXPECT_LT(bytes.size(), s.as_base.full_bytes / 4);
    }

    EXPECT_EQ(load_snapshot("v" + std::to_string(n), base_.path()), version(n));
    EXPECT_EQ(read_snapshot_text(s.file), to_snapshot_text(to_json(version(n))));
    const LoadedBase loaded = load_snapshot_base("v" + std::to_string(n), base_.path());
    EXPECT_EQ(loaded.snapshot, version(n));
    EXPECT_EQ(loaded.base.text, s.as_base.text);
    EXPECT_EQ(loaded.base.file_sha256, s.as_base.file_sha256);
    EXPECT_EQ(loaded.base.depth, depth);
    EXPECT_EQ(loaded.base.full_bytes, s.as_base.full_bytes);
  }
}

// Which form a save takes for a given base.
TEST_F(SnapshotDeltaTest, ASaveIsFullWhenItsDeltaWouldNotPayOrItsBaseIsGone) {
  const SavedSnapshot first = save_snapshot(version(0), base_.path(), nullptr);
  struct Case {
    const char* name;
    void (*change)(SnapshotBase&, const fs::path& base_file);
    bool delta;
  };
  const Case kCases[] = {
      {"the previous snapshot", [](SnapshotBase&, const fs::path&) {}, true},
      // As after a save whose chain's full file was tiny: the delta would cost as much.
      {"delta not paying", [](SnapshotBase& b, const fs::path&) { b.full_bytes = 100; }, false},
      {"end of the chain", [](SnapshotBase& b, const fs::path&) { b.depth = kMaxDeltaDepth; },
       false},
      {"base file removed", [](SnapshotBase&, const fs::path& f) { fs::remove(f); }, false},
  };
  int n = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path base_file = base_.path() / "snapshots" / "base.json.zst";
    fs::copy_file(first.file, base_file, fs::copy_options::overwrite_existing);
    SnapshotBase base = first.as_base;
    base.snapshot_id = "base";
    c.change(base, base_file);
    const SavedSnapshot saved = save_snapshot(version(n), base_.path(), &base);
    EXPECT_EQ(saved.base_id, c.delta ? "base" : "");
    EXPECT_EQ(saved.as_base.depth, c.delta ? 1 : 0);
    EXPECT_EQ(load_snapshot(version(n).snapshot_id, base_.path()), version(n));
    ++n;
  }
}

// A save whose sequences are the base's (a re-save) takes the base's text for them; it reads
// back as written from the records, whether its first fields grew, shrank or kept their length,
// and as the base of the next such save.
TEST_F(SnapshotDeltaTest, ASaveOfTheBasesSequencesReadsBackAsWrittenFromItsRecords) {
  const auto resave = [](int n, const char* project, const char* hash) {
    ProjectSnapshot s = version(0);
    s.snapshot_id = "r" + std::to_string(n);
    s.project_name = project;
    s.file_hash = hash;
    s.timestamp = s.timestamp + std::chrono::seconds(n);
    return s;
  };
  const std::vector<ProjectSnapshot> saves = {
      version(0),
      resave(1, "Feature, the director's cut with a longer name", "0123"),
      resave(2, "F", std::string(64, 'f').c_str()),
      resave(3, "G", std::string(64, 'e').c_str()),
  };
  std::vector<SavedSnapshot> saved;
  saved.push_back(save_snapshot(saves[0], base_.path(), nullptr));
  for (size_t i = 1; i < saves.size(); ++i) {
    saved.push_back(save_snapshot(saves[i], base_.path(), &saved.back().as_base, &saves[i - 1]));
  }
  for (size_t i = 0; i < saves.size(); ++i) {
    SCOPED_TRACE(saves[i].snapshot_id);
    EXPECT_EQ(saved[i].as_base.depth, static_cast<int>(i));
    EXPECT_EQ(saved[i].as_base.text, to_snapshot_text(to_json(saves[i])));
    EXPECT_EQ(load_snapshot(saves[i].snapshot_id, base_.path()), saves[i]);
    EXPECT_LT(fs::file_size(saved[i].file), i == 0 ? 100000u : 1000u);
  }
  // Other sequences than the base's records are written from the records, not from the base.
  const SavedSnapshot moved =
      save_snapshot(version(7), base_.path(), &saved.back().as_base, &saves.back());
  EXPECT_EQ(moved.as_base.text, to_snapshot_text(to_json(version(7))));
  EXPECT_EQ(load_snapshot("v7", base_.path()), version(7));
}

// A delta never reads against the wrong base, and says which one it misses; files of earlier
// versions (plain JSON, one zstd frame) serve as bases as well.
TEST_F(SnapshotDeltaTest, BrokenChainsFailNamingTheFileAndTheBase) {
  const std::vector<SavedSnapshot> chain = save_chain(0, 2);
  const std::string v1 = file_of("v1").string();
  const std::string v2 = file_of("v2").string();

  fs::rename(file_of("v0"), base_.path() / "aside");
  EXPECT_EQ(load_failure("v2"), "Snapshot file " + v1 +
                                    " is a delta of snapshot v0, whose file "
                                    "is missing");

  // Another snapshot under the base's name.
  save_snapshot(version(7), base_.path() / "other", nullptr);
  fs::copy_file(base_.path() / "other" / "snapshots" / "v7.json.zst", file_of("v0"));
  EXPECT_EQ(load_failure("v1"), "Snapshot file " + v1 +
                                    " is a delta of snapshot v0 as it was "
                                    "before, not of " +
                                    file_of("v0").string());
  fs::rename(base_.path() / "aside", file_of("v0"));
  EXPECT_EQ(load_snapshot("v2", base_.path()), version(2));

  // Damaged links.
  const std::string delta = read_file(v2);
  const detail::DeltaStart start = detail::read_delta_start(delta).value();
  detail::DeltaHeader deeper = start.header;
  deeper.depth = 5;
  std::string unknown_version = delta;
  unknown_version[8 + std::string_view("reelvane-snapshot-delta ").size()] = '9';
  const std::string cut = delta.substr(0, delta.size() - 3);
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  };
  const Case kCases[] = {
      {"depth that does not follow its base",
       detail::delta_header_frame(deeper) + delta.substr(start.frame_offset),
       "Snapshot file " + v2 + " is delta 5 of its chain, but its base " + v1 + " is 1"},
      {"unknown format version", unknown_version,
       "Snapshot file " + v2 +
           " is damaged: delta format version 9 is not one this version "
           "reads"},
      {"header cut short", delta.substr(0, 20),
       "Snapshot file " + v2 + " is damaged: delta header is cut short"},
      {"frame cut short", cut, "Snapshot file " + v2 + " is damaged: zstd: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    write_text(v2, c.bytes);
    EXPECT_TRUE(load_failure("v2").starts_with(c.failure)) << load_failure("v2");
  }

  // Bases as earlier versions wrote them.
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "plain base" : "zstd base");
    TempDir other;
    const ProjectSnapshot old = version(10);
    const std::string text = to_snapshot_text(to_json(old));
    write_text(other.path() / "snapshots" / (plain ? "v10.json" : "v10.json.zst"),
               plain ? text : detail::zstd_compress(text, 9));
    const LoadedBase loaded = load_snapshot_base("v10", other.path());
    EXPECT_EQ(loaded.snapshot, old);
    EXPECT_EQ(loaded.base.depth, 0);
    const SavedSnapshot next = save_snapshot(version(11), other.path(), &loaded.base);
    EXPECT_EQ(next.base_id, "v10");
    EXPECT_EQ(load_snapshot("v11", other.path()), version(11));
  }
}

}  // namespace
}  // namespace reelvane
