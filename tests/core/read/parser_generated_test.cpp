// Generated projects read back to exactly the model they were written from, whatever the
// generator's styles, and their edited versions give the changes the edits stand for. Also
// reelvane-cli snapshot on such files, run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "core/base/json_text.h"
#include "core/compare/differ.h"
#include "core/read/parser.h"
#include "core/read/parser_internal.h"
#include "core/read/parser_test_support.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

using testing::TempDir;

// The markers of a model list as the reader gives them: sorted by time, then identity.
std::vector<Marker> markers_of(std::vector<gen::GenMarker> list, bool media_time) {
  // Each end is computed as start plus duration, so a marker of no duration ends where it starts.
  // Callers pass media_time as true for a media's markers and false for a sequence's own.
  std::vector<Marker> out;
  for (const gen::GenMarker& m : list) {
    out.push_back({.name = m.name,
                   .comment = m.comment,
                   .start_ticks = m.start,
                   .end_ticks = m.start + m.duration,
                   .marker_id = m.id,
                   .media_time = media_time});
  }
  // Results are compared as vectors, position by position, and std::sort keeps no order between
  // equal elements. The identity as second key fixes the order of markers that share a start.
  std::sort(out.begin(), out.end(), [](const Marker& a, const Marker& b) {
    return std::tie(a.start_ticks, a.marker_id) < std::tie(b.start_ticks, b.marker_id);
  });
  return out;
}

// Checks the media of one clip in three exclusive cases: a nested sequence, synthetic media
// without a file, and ordinary footage. The first two return early, because what follows them
// holds only for footage.
void expect_media_matches(const Clip& rc, const gen::GenClip& mc, const gen::GenProject& model) {
  // ASSERT leaves only this helper, so the calling loop goes on to the next clip. It has to come
  // before the dereference below.
  ASSERT_TRUE(rc.media_ref.has_value());
  const MediaReference& ref = *rc.media_ref;
  // A nested index of 0 or more points into model.sequences and a negative one means no nest. The
  // reference then carries the sequence's own uid, and mc.media is not looked at.
  if (mc.nested >= 0) {
    const gen::GenSequence& inner = model.sequences[static_cast<size_t>(mc.nested)];
    EXPECT_EQ(ref.uid, inner.uid);
    EXPECT_EQ(ref.kind, "Nested");
    EXPECT_EQ(ref.file_name, "Nested: " + inner.name);
    EXPECT_EQ(ref.file_path, std::nullopt);
    // Markers set on the inner sequence belong to that sequence and are not handed to the clip
    // that nests it.
    EXPECT_TRUE(rc.markers.empty());
    return;
  }
  const gen::GenMedia& m = model.media[static_cast<size_t>(mc.media)];
  EXPECT_EQ(ref.uid, m.uid);
  EXPECT_EQ(ref.start_ticks, m.start);
  // The clip is expected to hold all the markers of its media, in media time, also those outside
  // the range it uses.
  EXPECT_EQ(rc.markers, markers_of(m.markers, true));
  if (!m.synthetic.empty()) {
    // The text set on the clip wins over the title text of its media. If both are empty, the file
    // name falls back to the kind label, so a synthetic clip still has something to show.
    const std::string text = !mc.graphic_text.empty() ? mc.graphic_text : m.title_text;
    EXPECT_EQ(ref.file_path, std::nullopt);
    EXPECT_EQ(ref.text, text);
    EXPECT_EQ(ref.file_name, text.empty() ? ref.kind : text);
    return;
  }
  EXPECT_EQ(ref.kind, "");
  // Media without a path gives no file_path rather than an empty one, and takes its file name from
  // the title. For media with a path the name is not compared here.
  EXPECT_EQ(ref.file_path, m.path.empty() ? std::nullopt : std::optional<std::string>(m.path));
  if (m.path.empty()) {
    EXPECT_EQ(ref.file_name, m.title);
  }
  // Only this display code has its rate checked: 24000/1001, about 23.976 frames per second,
  // without drop-frame. Media with other codes pass without a check of their rate.
  if (m.time_display == 110) {
    EXPECT_EQ(ref.fps, 24000.0 / 1001.0);
    EXPECT_FALSE(ref.drop_frame);
  }
}

// Walks model and snapshot side by side by position, so the order of sequences, tracks and clips
// is checked along with their values. The ASSERTs on sizes come before each indexed loop, since a
// shorter list would otherwise be read past its end.
void expect_matches_model(const ProjectSnapshot& snapshot, const gen::GenProject& model) {
  EXPECT_EQ(snapshot.project_name, model.name);
  ASSERT_EQ(snapshot.sequences.size(), model.sequences.size());
  for (size_t s = 0; s < model.sequences.size(); ++s) {
    const gen::GenSequence& ms = model.sequences[s];
    const Sequence& rs = snapshot.sequences[s];
    EXPECT_EQ(rs.sequence_id, ms.uid);
    EXPECT_EQ(rs.name, ms.name);
    // There are 254016000000 ticks in a second, so 10160640000 ticks per frame give 25.0. The
    // doubles are compared exactly, which works because the expected value is a single division of
    // whole numbers.
    EXPECT_EQ(rs.fps, 254016000000.0 / static_cast<double>(ms.ticks_per_frame));
    // A zero point counts only together with a display format. With format 0 the sequence starts
    // at 0 whatever the model's zero_point says, and display_fps stays 0.0, the sign that no
    // format was given.
    EXPECT_EQ(rs.start_ticks, ms.display_format != 0 ? ms.zero_point : 0);
    EXPECT_EQ(rs.drop_frame, ms.display_format == 102);
    EXPECT_EQ(rs.display_fps == 0.0, ms.display_format == 0);
    EXPECT_EQ(rs.width, ms.width);
    EXPECT_EQ(rs.height, ms.height);
    EXPECT_EQ(rs.markers, markers_of(ms.markers, false));
    // Video and audio go through the same checks; only the track lists, the name prefix and the
    // expected track_type differ.
    for (bool audio : {false, true}) {
      const auto& model_tracks = audio ? ms.audio_tracks : ms.video_tracks;
      const auto& tracks = audio ? rs.audio_tracks : rs.video_tracks;
      ASSERT_EQ(tracks.size(), model_tracks.size());
      for (size_t t = 0; t < tracks.size(); ++t) {
        EXPECT_EQ(tracks[t].index, static_cast<int64_t>(t));
        // Indexes count from zero and names from one, so the video track at index 0 is V1 and the
        // audio track at index 1 is A2.
        EXPECT_EQ(tracks[t].name, (audio ? "A" : "V") + std::to_string(t + 1));
        EXPECT_EQ(tracks[t].hidden, model_tracks[t].hidden);
        EXPECT_EQ(tracks[t].locked, model_tracks[t].locked);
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
          expect_media_matches(rc, mc, model);
        }
      }
    }
  }
}

// Seed and sizes are the same for each style, so a failure in one row alone points to the way that
// style is written or read. Five rows cover gzip and plain text, filler, the native fields and the
// real shapes.
TEST(ParserGenerated, ReadsBackTheModelInEveryStyle) {
  TempDir dir;
  struct Style {
    const char* name;
    bool gzip;
    int filler;
    bool native;
    bool real = false;
  } styles[] = {{"gzip with filler", true, 1, false},
                {"plain, bare chain", false, 0, false},
                {"native speed and mute fields", true, 2, true},
                {"real shapes: markers, timecodes, track flags, graphics", true, 1, true, true},
                {"real shapes, bare chain", false, 0, false, true}};
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    // Made afresh for each style, so no setting of the row before is carried over. The same file
    // is simply written again.
    gen::GeneratorOptions options;
    options.seed = 11;
    options.sequences = 3;
    options.video_tracks = 3;
    options.audio_tracks = 2;
    options.clips_per_track = 30;
    options.gzip = style.gzip;
    options.filler = style.filler;
    options.native_fields = style.native;
    options.real_shapes = style.real;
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
  // Guards the test itself: if the generated text shrank to 4 MiB (4194304 bytes) or less, the
  // read would no longer stand for a long stream, and the test should fail instead of passing
  // without its point.
  ASSERT_GT(stats.xml_bytes, 4u << 20);
  expect_matches_model(parse_project(dir.path() / "large.prproj"), model);
}

// The clips of a project are read on several threads; what they build is what one thread builds,
// graphics' texts (one blob index shared by the threads) and markers included.
TEST(ParserGenerated, ReadsTheSameOnOneThreadAsOnSeveral) {
  TempDir dir;
  const gen::GeneratorOptions options{.seed = 17,
                                      .sequences = 3,
                                      .video_tracks = 3,
                                      .audio_tracks = 2,
                                      .clips_per_track = 40,
                                      .real_shapes = true};
  const gen::GenProject model = gen::generate_project(options);
  gen::write_project(model, options, dir.path() / "threads.prproj");
  // Goes below parse_project to the step that takes a thread count. Document and index are built
  // once and used by each run, so a run that changed them would show up in the next comparison.
  const auto doc = detail::read_document(dir.path() / "threads.prproj");
  const detail::ObjectIndex index(*doc);
  // The one-thread result is the reference. The comparison covers whole sequences, so clips put in
  // a different order by the threads would fail as well.
  const std::vector<Sequence> one = detail::extract_sequences(*doc, index, {}, 1);
  for (unsigned threads : {2u, 4u, 16u}) {
    EXPECT_EQ(detail::extract_sequences(*doc, index, {}, threads), one) << threads << " threads";
  }
  // A limit passed on another thread fails the read as it does on one.
  for (unsigned threads : {1u, 4u}) {
    // The options ask for 3 sequences of 5 tracks with 40 clips, 600 in all, well above 100.
    // EXPECT_THROW catches only on the calling thread, so with 4 threads the error has to be
    // carried back from wherever it arose.
    EXPECT_THROW(detail::extract_sequences(*doc, index, {.max_clips = 100}, threads),
                 ReadLimitExceeded);
  }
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

  // The edits change project in place, so version 1 must already be written and read at this
  // point. What is returned names the change type each edit should cause.
  const auto edits = gen::apply_random_edits(project, 99, 10);
  gen::rename_sequence(project, 1, "Reel 2 renamed");
  gen::write_project(project, options, dir.path() / "v2.prproj");
  const DiffReport report = diff_snapshots(v1, parse_project(dir.path() / "v2.prproj"));

  // The rename is made outside the random edits and so is added by hand. Both lists are sorted
  // before comparing: the order of the report does not matter, but the number of changes of each
  // type does.
  std::vector<std::string> expected{"sequence_renamed"};
  for (const auto& e : edits) expected.push_back(e.change_type);
  std::vector<std::string> got;
  for (const auto& c : report.changes) got.push_back(c.change_type);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

// Each edit of a real-shaped project gives exactly its own change on the next save.
TEST(ParserGenerated, RealShapedEditsGiveTheirOwnChanges) {
  TempDir dir;
  gen::GeneratorOptions options;
  options.seed = 7;
  options.sequences = 3;
  options.video_tracks = 2;
  options.audio_tracks = 1;
  options.clips_per_track = 6;
  options.real_shapes = true;
  gen::GenProject base = gen::generate_project(options);
  // Clip V1/0 of the first sequence gets media of its own with one marker inside its used range
  // and one outside; clip V2/1 becomes a nest of the second sequence; a second graphic media.
  const gen::ClipAddress shot{.sequence = 0, .track = 0, .clip = 0};
  gen::swap_clip_source(base, shot);
  // Refers into base.sequences, so adding to base.media below leaves it valid. The cases edit a
  // copy, so source_in and source_out read through it stay those of version 1.
  gen::GenClip& clip = base.sequences[0].video_tracks[0].clips[0];
  const int64_t frame = base.sequences[0].ticks_per_frame;
  base.media[static_cast<size_t>(clip.media)].markers = {
      {.id = "in", .name = "VFX 010", .start = clip.source_in + 2 * frame},
      {.id = "out", .name = "Later", .start = clip.source_out + 10 * frame}};
  base.sequences[0].video_tracks[1].clips[1].nested = 1;
  gen::GenMedia other_graphic =
      base.media[static_cast<size_t>(base.sequences[0].video_tracks[1].clips.back().media)];
  // The copy differs from the first graphic media in its uid alone, so the swap case below can be
  // told only by identity, not by text or kind.
  other_graphic.uid = "graphic-2";
  base.media.push_back(other_graphic);
  gen::write_project(base, options, dir.path() / "v1.prproj");
  const ProjectSnapshot v1 = parse_project(dir.path() / "v1.prproj");

  // Both helpers look the object up in the project they are given. A reference taken from base
  // would send the edits to the wrong project.
  auto media_markers = [](gen::GenProject& p) -> std::vector<gen::GenMarker>& {
    return p.media[static_cast<size_t>(p.sequences[0].video_tracks[0].clips[0].media)].markers;
  };
  auto graphic = [](gen::GenProject& p) -> gen::GenClip& {
    return p.sequences[0].video_tracks[1].clips.back();
  };
  // No case expects more than one change, so the result is compared without sorting. An empty list
  // means that the edit must go unreported, as for a marker the clip does not show.
  const struct {
    const char* name;
    std::function<void(gen::GenProject&)> edit;
    std::vector<std::string> expected;
  } kCases[] = {
      {"marker in range added",
       [&](gen::GenProject& p) {
         media_markers(p).push_back({.id = "new", .start = clip.source_in});
       },
       {"markers_changed"}},
      {"marker in range removed",
       [&](gen::GenProject& p) { media_markers(p).erase(media_markers(p).begin()); },
       {"markers_changed"}},
      {"marker in range renamed",
       [&](gen::GenProject& p) { media_markers(p)[0].name = "VFX 020"; },
       {"markers_changed"}},
      {"marker in range re-commented",
       [&](gen::GenProject& p) { media_markers(p)[0].comment = "paint out rig"; },
       {"markers_changed"}},
      {"marker moved within the range",
       [&](gen::GenProject& p) { media_markers(p)[0].start += frame; },
       {"markers_changed"}},
      {"marker outside the used range renamed",
       [&](gen::GenProject& p) { media_markers(p)[1].name = "Much later"; },
       {}},
      {"shot moved: its markers move with it",
       [&](gen::GenProject& p) { gen::move_clip(p, shot, 4 * frame); },
       {"moved"}},
      {"graphic text changed",
       [&](gen::GenProject& p) { graphic(p).graphic_text = "REEL 1 V2"; },
       {"text_changed"}},
      {"graphic swapped for another graphic",
       [&](gen::GenProject& p) { graphic(p).media = static_cast<int>(p.media.size()) - 1; },
       {"source_swapped"}},
      {"nested sequence swapped",
       [&](gen::GenProject& p) { p.sequences[0].video_tracks[1].clips[1].nested = 2; },
       {"source_swapped"}},
      {"track hidden",
       [&](gen::GenProject& p) { p.sequences[0].video_tracks[1].hidden = true; },
       {"track_hidden_changed"}},
      {"sequence marker renamed",
       [&](gen::GenProject& p) { p.sequences[0].markers[0].name = "Reel head"; },
       {"sequence_markers_changed"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new copy of base, so edits do not add up and v1 can be read once for
    // all of them.
    gen::GenProject edited = base;
    c.edit(edited);
    gen::write_project(edited, options, dir.path() / "v2.prproj");
    const DiffReport report = diff_snapshots(v1, parse_project(dir.path() / "v2.prproj"));
    std::vector<std::string> got;
    for (const auto& change : report.changes) got.push_back(change.change_type);
    EXPECT_EQ(got, c.expected);
    // This case also pins the wording: the old text keeps its line break inside the description.
    if (c.expected == std::vector<std::string>{"text_changed"}) {
      EXPECT_EQ(report.changes[0].description,
                "Text changed: REEL 1\nVFX TURNOVER \u2192 REEL 1 V2");
      EXPECT_EQ(report.changes[0].severity, "medium");
    }
  }
}

// A status of -1 stands for a process that did not end by a normal exit.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Both output streams go to files in dir, so dir must exist. The arguments are put into the shell
// command as they stand, without quotes, so a path among them must hold no blanks.
CliResult run_cli(const std::filesystem::path& dir, const std::string& args) {
  const std::filesystem::path cli =
      std::filesystem::path(REELVANE_BINARY_DIR) / "tools" / "reelvane-cli";
  const std::string command = cli.string() + " snapshot " + args + " >" + (dir / "out").string() +
                              " 2>" + (dir / "err").string();
  // std::system waits for the command and returns a wait status, not the exit code, so the code
  // has to be taken out with WEXITSTATUS, which is meaningful only after WIFEXITED.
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
    // Parsing the output and writing it again must give the same bytes, which covers key order,
    // spacing and the final line end as well as the values.
    EXPECT_EQ(r.out, to_snapshot_text(to_json(printed)));  // the snapshot-file style exactly
    ProjectSnapshot read = parse_project(file);
    // Identity and time of the snapshot are left out of the comparison by copying them over; all
    // else must equal what parse_project gives in this process.
    read.snapshot_id = printed.snapshot_id;
    read.timestamp = printed.timestamp;
    EXPECT_EQ(printed, read);
  }
  // A failed read exits with 1, prints nothing on standard output and gives the error's type and
  // message on standard error.
  const CliResult missing = run_cli(dir.path(), (dir.path() / "missing.prproj").string());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "FileUnreadable: cannot open " + (dir.path() / "missing.prproj").string() +
                             ": No such file or directory\n");
}

}  // namespace
}  // namespace reelvane
