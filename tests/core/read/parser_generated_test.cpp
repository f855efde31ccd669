// Generated projects read back to exactly the model they were written from, whatever the
// generator's styles, and their edited versions give the changes the edits stand for. Also
// reelvane-cli snapshot on such files, run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "core/base/json_text.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "core/read/parser_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

using testing::TempDir;

void expect_matches_model(const ProjectSnapshot& snapshot, const gen::GenProject& model) {
  EXPECT_EQ(snapshot.project_name, model.name);
  ASSERT_EQ(snapshot.sequences.size(), model.sequences.size());
  for (size_t s = 0; s < model.sequences.size(); ++s) {
    const gen::GenSequence& ms = model.sequences[s];
    const Sequence& rs = snapshot.sequences[s];
    EXPECT_EQ(rs.sequence_id, ms.uid);
    EXPECT_EQ(rs.name, ms.name);
    EXPECT_EQ(rs.fps, 254016000000.0 / static_cast<double>(ms.ticks_per_frame));
    for (bool audio : {false, true}) {
      const auto& model_tracks = audio ? ms.audio_tracks : ms.video_tracks;
      const auto& tracks = audio ? rs.audio_tracks : rs.video_tracks;
      ASSERT_EQ(tracks.size(), model_tracks.size());
      for (size_t t = 0; t < tracks.size(); ++t) {
        EXPECT_EQ(tracks[t].index, static_cast<int64_t>(t));
        EXPECT_EQ(tracks[t].name, (audio ? "A" : "V") + std::to_string(t + 1));
        ASSERT_EQ(tracks[t].clips.size(), model_tracks[t].clips.size());
        for (size_t c = 0; c < tracks[t].clips.size(); ++c) {
          const gen::GenClip& mc = model_tracks[t].clips[c];
          const Clip& rc = tracks[t].clips[c];
          SCOPED_TRACE(mc.clip_id);
          EXPECT_EQ(rc.clip_id, mc.clip_id);
          EXPECT_EQ(rc.name, mc.name);
          EXPECT_EQ(rc.track_type, audio ? "audio" : "video");
          EXPECT_EQ(rc.timeline_in, mc.timeline_in);
          EXPECT_EQ(rc.timeline_out, mc.timeline_out);
          EXPECT_EQ(rc.source_in, mc.source_in);
          EXPECT_EQ(rc.source_out, mc.source_out);
          EXPECT_EQ(rc.speed_ratio, mc.speed);
          EXPECT_EQ(rc.enabled, mc.enabled);
          const gen::GenMedia& m = model.media[static_cast<size_t>(mc.media)];
          ASSERT_TRUE(rc.media_ref.has_value());
          EXPECT_EQ(rc.media_ref->uid, m.uid);
          EXPECT_EQ(rc.media_ref->file_path,
                    m.path.empty() ? std::nullopt : std::optional<std::string>(m.path));
          if (m.path.empty()) {
            EXPECT_EQ(rc.media_ref->file_name, m.title);
          }
        }
      }
    }
  }
}

TEST(ParserGenerated, ReadsBackTheModelInEveryStyle) {
  TempDir dir;
  struct Style {
    const char* name;
    bool gzip;
    int filler;
    bool native;
  } styles[] = {{"gzip with filler", true, 1, false},
                {"plain, bare chain", false, 0, false},
                {"native speed and mute fields", true, 2, true}};
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    gen::GeneratorOptions options;
    options.seed = 11;
    options.sequences = 3;
    options.video_tracks = 3;
    options.audio_tracks = 2;
    options.clips_per_track = 30;
    options.gzip = style.gzip;
    options.filler = style.filler;
    options.native_fields = style.native;
    const gen::GenProject model = gen::generate_project(options);
    const auto file = dir.path() / "generated.prproj";
    gen::write_project(model, options, file);
    expect_matches_model(parse_project(file), model);
  }
}

TEST(ParserGenerated, ReadsADocumentOfManyPiecesThroughTheGzipStream) {
  TempDir dir;
  gen::GeneratorOptions options;
  options.seed = 3;
  options.sequences = 2;
  options.video_tracks = 4;
  options.audio_tracks = 4;
  options.clips_per_track = 150;  // several MiB of XML: many pieces of the stream
  const gen::GenProject model = gen::generate_project(options);
  const auto stats = gen::write_project(model, options, dir.path() / "large.prproj");
  ASSERT_GT(stats.xml_bytes, 4u << 20);
  expect_matches_model(parse_project(dir.path() / "large.prproj"), model);
}

TEST(ParserGenerated, EditedVersionsGiveTheChangesOfTheirEdits) {
  TempDir dir;
  gen::GeneratorOptions options;
  options.seed = 5;
  options.sequences = 2;
  options.clips_per_track = 12;
  gen::GenProject project = gen::generate_project(options);
  gen::write_project(project, options, dir.path() / "v1.prproj");
  const ProjectSnapshot v1 = parse_project(dir.path() / "v1.prproj");

  const auto edits = gen::apply_random_edits(project, 99, 10);
  gen::rename_sequence(project, 1, "Reel 2 renamed");
  gen::write_project(project, options, dir.path() / "v2.prproj");
  const DiffReport report = diff_snapshots(v1, parse_project(dir.path() / "v2.prproj"));

  std::vector<std::string> expected{"sequence_renamed"};
  for (const auto& e : edits) expected.push_back(e.change_type);
  std::vector<std::string> got;
  for (const auto& c : report.changes) got.push_back(c.change_type);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

CliResult run_cli(const std::filesystem::path& dir, const std::string& args) {
  const std::filesystem::path cli =
      std::filesystem::path(REELVANE_BINARY_DIR) / "tools" / "reelvane-cli";
  const std::string command = cli.string() + " snapshot " + args + " >" + (dir / "out").string() +
                              " 2>" + (dir / "err").string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_bytes(dir / "out"),
          testing::read_bytes(dir / "err")};
}

TEST(ParserGenerated, CliPrintsTheSnapshotTextOfGzipAndPlainFiles) {
  TempDir dir;
  gen::GeneratorOptions options;
  options.clips_per_track = 3;
  const gen::GenProject model = gen::generate_project(options);
  for (bool gzip : {true, false}) {
    options.gzip = gzip;
    const auto file = dir.path() / "cli.prproj";
    gen::write_project(model, options, file);
    const CliResult r = run_cli(dir.path(), file.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ProjectSnapshot printed = from_json<ProjectSnapshot>(Json::parse(r.out));
    EXPECT_EQ(r.out, to_snapshot_text(to_json(printed)));  // the snapshot-file style exactly
    ProjectSnapshot read = parse_project(file);
    read.snapshot_id = printed.snapshot_id;
    read.timestamp = printed.timestamp;
    EXPECT_EQ(printed, read);
  }
  const CliResult missing = run_cli(dir.path(), (dir.path() / "missing.prproj").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "FileUnreadable: cannot open " + (dir.path() / "missing.prproj").string() +
                             ": No such file or directory\n");
}

}  // namespace
}  // namespace reelvane
