// Sequences whose rate or start counts no frames (a TimeBase of 0 or NaN, a FrameRate or
// MZ.ZeroPoint of INT64_MAX), through the whole way a save goes: read, compared, stored with its
// report in a real database, and compared again by the real reelvane-cli.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/base/timecode.h"
#include "core/read/parser_test_support.h"
#include "core/store/sqlite_history_store.h"
#include "core/store/storage_test_support.h"
#include "core/watch/save_queue.h"
#include "generator/project_generator.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

const fs::path kRatesCli = fs::path(REELVANE_BINARY_DIR) / "tools" / "reelvane-cli";

struct Rate {
  const char* name;
  const char* time_base;  // written as the sequence's TimeBase; null: none
  bool frame_rate_max;    // the video group's FrameRate (ticks per frame) is INT64_MAX
  bool zero_point_max;    // MZ.ZeroPoint is INT64_MAX
  bool frames_counted;    // the shift of a moved clip can be counted in frames
};

constexpr Rate kRates[] = {
    {"TimeBase 0", "0", false, false, false},
    {"TimeBase 0.3", "0.3", false, false, false},
    {"TimeBase -24", "-24", false, false, false},
    {"TimeBase 1e-308", "1e-308", false, false, false},
    {"TimeBase 1e308", "1e308", false, false, false},
    {"TimeBase inf", "inf", false, false, false},
    {"TimeBase nan", "nan", false, false, false},
    {"FrameRate INT64_MAX", nullptr, true, false, false},
    {"MZ.ZeroPoint INT64_MAX", nullptr, false, true, true},
};

void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The project's XML with the sequence's rate or start spoiled as `rate` says.
std::string spoiled_xml(gen::GenProject project, const gen::GeneratorOptions& options,
                        const Rate& rate) {
  if (rate.zero_point_max) {
    project.sequences[0].display_format = 100;  // 24 fps
    project.sequences[0].zero_point = INT64_MAX;
  }
  std::string xml = gen::render_project_xml(project, options);
  if (rate.time_base != nullptr) {
    const std::string node = "<Node Version=\"1\">\n";
    const size_t at = xml.find(node, xml.find("<Sequence ObjectUID="));
    xml.insert(at + node.size(),
               "<FrameRate><TimeBase>" + std::string(rate.time_base) + "</TimeBase></FrameRate>\n");
  }
  if (rate.frame_rate_max) {
    const std::string frame_rate =
        "<FrameRate>" + std::to_string(project.sequences[0].ticks_per_frame) + "</FrameRate>";
    EXPECT_NE(xml.find(frame_rate), std::string::npos);
    replace_every(xml, frame_rate, "<FrameRate>9223372036854775807</FrameRate>");
  }
  return xml;
}

int run_cli_diff(const fs::path& dir, const std::string& args, std::string* out) {
  const std::string command = "cd '" + dir.string() + "' && '" + kRatesCli.string() + "' diff " +
                              args + " >out.txt 2>err.txt";
  const int raw = std::system(command.c_str());
  *out = testing::read_bytes(dir / "out.txt") + testing::read_bytes(dir / "err.txt");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(SaveQueueRates, RatesThatCountNoFramesStillGiveStoredReportsAndCliDiffs) {
  gen::GeneratorOptions options;
  options.sequences = 1;
  options.video_tracks = 1;
  options.audio_tracks = 0;
  options.clips_per_track = 4;
  const gen::GenProject v1 = gen::generate_project(options);
  // The last two clips later by two seconds: two moves, one ripple.
  const int64_t shift = 48 * v1.sequences[0].ticks_per_frame;
  gen::GenProject v2 = v1;
  for (int clip : {2, 3}) {
    gen::move_clip(v2, {.sequence = 0, .audio = false, .track = 0, .clip = clip}, shift);
  }

  for (const Rate& rate : kRates) {
    SCOPED_TRACE(rate.name);
    testing::TempDir dir;
    const fs::path project = dir.path() / "Cut.prproj";
    SqliteHistoryStore db(dir.path());
    std::vector<DiffReport> reports;
    const auto on_change = [&reports](const DiffReport& report) { reports.push_back(report); };
    ScopedLogCapture log;  // the pipeline logs each save

    testing::write_text(dir.path() / "v1.prproj", spoiled_xml(v1, options, rate));
    testing::write_text(dir.path() / "v2.prproj", spoiled_xml(v2, options, rate));
    fs::copy_file(dir.path() / "v1.prproj", project);
    ASSERT_EQ(process_save(db, project.string(), SaveKind::settled, on_change), SaveOutcome::done);
    fs::copy_file(dir.path() / "v2.prproj", project, fs::copy_options::overwrite_existing);
    ASSERT_EQ(process_save(db, project.string(), SaveKind::settled, on_change), SaveOutcome::done);

    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].changes.size(), 2u);
    for (const ClipChange& change : reports[0].changes) {
      EXPECT_EQ(change.change_type, "moved");
      EXPECT_EQ(change.new_place->record_in, UNCOMPUTABLE_TIMECODE);
      EXPECT_EQ(change.new_place->record_in_ticks - change.old_place->record_in_ticks, shift);
      EXPECT_EQ(change.shift_frames.has_value(), rate.frames_counted);
    }
    ASSERT_EQ(reports[0].ripples.size(), 1u);
    EXPECT_EQ(reports[0].ripples[0].summary.ends_with("(-- fr)"), !rate.frames_counted)
        << reports[0].ripples[0].summary;
    EXPECT_EQ(db.list_diffs().size(), 1u);

    std::string out;
    EXPECT_EQ(run_cli_diff(dir.path(), "v1.prproj v2.prproj", &out), 1) << out;
    EXPECT_NE(out.find(UNCOMPUTABLE_TIMECODE), std::string::npos) << out;
    EXPECT_EQ(run_cli_diff(dir.path(), "--format json v1.prproj v2.prproj", &out), 1) << out;
    EXPECT_EQ(run_cli_diff(dir.path(), "--format csv v1.prproj v2.prproj", &out), 1) << out;
  }
}

}  // namespace
}  // namespace reelvane
