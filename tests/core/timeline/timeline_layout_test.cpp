/*
 * Compares pairs of small hand-built snapshots and checks how the timeline layout draws the
 * result: which clips carry a change, which moves become links, and which common shifts become
 * ripple bands. Clip specs become snapshots, the snapshots are diffed and their sequences paired,
 * and the changes marked through the report model go into the layout together with a shot matcher.
 * Small formatters then flatten the layout into lines of text, so expectations are plain string
 * lists whose order counts. Two further tests pass no changes at all, to look at track order,
 * sequence facts and sequences present on one side only.
 */
#include "core/timeline/timeline_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/compare/differ.h"
#include "core/export/export_test_support.h"
#include "core/report/stored_report.h"

namespace reelvane {
namespace {

using testing::ClipSpec;
using testing::make_snapshot;

// Frame numbers in the clip specs are read at this rate, so 25 frames make one second and 48
// frames last 1.92 seconds.
constexpr double kFps = 25.0;

// The comparison's changes marked by its report model's cards, as the page shows them.
std::vector<MarkedChange> marked(const DiffReport& report, const ProjectSnapshot& new_snapshot) {
  return marked_changes(build_report_model(stored_report(report, &new_snapshot)));
}

// "V1 48-96 shifted" for every clip that changed on the side; unchanged clips are left out.
std::vector<std::string> changed(const TimelineSide& side) {
  std::vector<std::string> lines;
  for (const LaidTrack& track : side.tracks) {
    for (const LaidClip& clip : track.clips) {
      if (!clip.change) continue;
      // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
      // in a function that returns one. A clip with a change must also carry the event behind it.
      EXPECT_TRUE(clip.event.has_value()) << clip.name;
      lines.push_back(track.label + " " + std::to_string(clip.start) + "-" +
                      std::to_string(clip.end) + " " + *clip.change);
    }
  }
  return lines;
}

// Writes each link as "V1@10 -> V3@60": the track and start frame on the old side, then on the new
// side.
std::vector<std::string> links(const TimelineLayout& layout) {
  std::vector<std::string> lines;
  for (const ClipLink& l : layout.links) {
    lines.push_back(l.old_track + "@" + std::to_string(l.old_start) + " -> " + l.new_track + "@" +
                    std::to_string(l.new_start));
  }
  return lines;
}

// Joins a band's tracks with commas, so one ripple over two tracks reads "from 48 by -24 on V1,V2,
// 5 shots". A negative shift means the shots now come earlier.
std::vector<std::string> bands(const TimelineLayout& layout) {
  std::vector<std::string> lines;
  for (const RippleBand& b : layout.ripples) {
    std::string tracks;
    for (const std::string& t : b.tracks) tracks += (tracks.empty() ? "" : ",") + t;
    lines.push_back("from " + std::to_string(b.start) + " by " + std::to_string(b.shift) + " on " +
                    tracks + ", " + std::to_string(b.shots) + " shots");
  }
  return lines;
}

// The id doubles as the name and, unless `media` is given, as the media path, so reusing an id on
// both sides describes the same shot. The source range takes the record length: in 10, out 40 and
// src 5 give source 5-35. Tracks count from zero here but from one in labels, so track 2 is V3.
ClipSpec video(const char* id, int64_t in, int64_t out, int64_t src, int64_t track = 0,
               const char* media = nullptr) {
  return ClipSpec{.id = id,
                  .name = id,
                  .record_in = in,
                  .record_out = out,
                  .source_in = src,
                  .source_out = src + (out - in),
                  .media_path = media ? media : std::string("/media/") + id + ".mov",
                  .track = track};
}

ClipSpec audio(const char* id, int64_t in, int64_t out, int64_t src, int64_t track = 0) {
  ClipSpec spec = video(id, in, out, src, track);
  spec.track_type = "audio";
  return spec;
}

// Lists a case leaves out stay empty and are still compared, so a case without links or bands
// asserts that the layout has none.
struct LayoutCase {
  const char* name;
  std::vector<ClipSpec> old_clips;
  std::vector<ClipSpec> new_clips;
  std::vector<std::string> old_changed;
  std::vector<std::string> new_changed;
  std::vector<std::string> links;
  std::vector<std::string> bands;
};

TEST(TimelineLayout, PlacesEachChangeOnItsClipsWithLinksAndRippleBands) {
  // A shortened head shot pulls the rest of V1 and V2 up by 24 frames.
  const std::vector<ClipSpec> ripple_old = {
      video("A", 0, 48, 0),    video("B", 48, 96, 0),       video("C", 96, 144, 0),
      video("D", 144, 192, 0), video("G1", 100, 150, 0, 1), video("G2", 150, 200, 0, 1)};
  // A keeps its start and loses its last 24 frames, so it is trimmed, not shifted. B, C, D, G1 and
  // G2 each start 24 frames earlier, G1 going from 100 to 76; these are the five shots of the
  // band. The band starts at 48, where B began in the old cut, not at its new start of 24.
  const std::vector<ClipSpec> ripple_new = {
      video("A", 0, 24, 0),    video("B", 24, 72, 0),      video("C", 72, 120, 0),
      video("D", 120, 168, 0), video("G1", 76, 126, 0, 1), video("G2", 126, 176, 0, 1)};
  // Record and source ranges equal those of the old B, so the speed is the only difference the
  // comparison can find.
  ClipSpec fast = video("B", 48, 96, 0);
  fast.speed = 2.0;
  // Only the record range is moved, so the source stays 5-35 as in the old M and the shot differs
  // just in track and position.
  ClipSpec to_v3 = video("M", 10, 40, 5, 2);
  to_v3.record_in = 60;
  to_v3.record_out = 90;
  // Clips that stay put, such as A in all cases but the first, are missing from the expected lists
  // on purpose: a mark on one of them would add a line and fail the case.
  const LayoutCase kCases[] = {
      {.name = "ripple over two tracks is one band, its shots shifted, no links",
       .old_clips = ripple_old,
       .new_clips = ripple_new,
       .old_changed = {"V1 0-48 trimmed", "V1 48-96 shifted", "V1 96-144 shifted",
                       "V1 144-192 shifted", "V2 100-150 shifted", "V2 150-200 shifted"},
       .new_changed = {"V1 0-24 trimmed", "V1 24-72 shifted", "V1 72-120 shifted",
                       "V1 120-168 shifted", "V2 76-126 shifted", "V2 126-176 shifted"},
       .bands = {"from 48 by -24 on V1,V2, 5 shots"}},
      {.name = "source swap marks the clip on both sides in place",
       .old_clips = {video("A", 0, 48, 0), video("B", 48, 96, 10)},
       .new_clips = {video("A", 0, 48, 0), video("B", 48, 96, 10, 0, "/media/B_alt.mov")},
       .old_changed = {"V1 48-96 source_swapped"},
       .new_changed = {"V1 48-96 source_swapped"}},
      {.name = "retime",
       .old_clips = {video("A", 0, 48, 0), video("B", 48, 96, 0)},
       .new_clips = {video("A", 0, 48, 0), fast},
       .old_changed = {"V1 48-96 retimed"},
       .new_changed = {"V1 48-96 retimed"}},
      {.name = "removed on the old side only, added on the new side only",
       .old_clips = {video("A", 0, 48, 0), video("X", 200, 248, 0)},
       .new_clips = {video("A", 0, 48, 0), video("Y", 300, 320, 0, 1)},
       .old_changed = {"V1 200-248 removed"},
       .new_changed = {"V2 300-320 added"}},
      {.name = "many tracks: a shot moved to V3 and later is one link; a sound clip moved",
       .old_clips = {video("A", 0, 48, 0), video("M", 10, 40, 5), video("P", 0, 30, 0, 1),
                     audio("S1", 0, 48, 0), audio("S2", 20, 70, 0, 1)},
       .new_clips = {video("A", 0, 48, 0), to_v3, video("P", 0, 30, 0, 1), audio("S1", 0, 48, 0),
                     audio("S2", 30, 80, 0, 1)},
       .old_changed = {"V1 10-40 moved", "A2 20-70 moved"},
       .new_changed = {"V3 60-90 moved", "A2 30-80 moved"},
       .links = {"V1@10 -> V3@60", "A2@20 -> A2@30"}},
  };
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const ProjectSnapshot old_snapshot = make_snapshot("Reel 1", kFps, c.old_clips);
    const ProjectSnapshot new_snapshot = make_snapshot("Reel 1", kFps, c.new_clips);
    const DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
    const auto pairs = pair_sequences(old_snapshot, new_snapshot);
    // Stops the test here if the pairing is wrong, since pairs[0] is read below.
    ASSERT_EQ(pairs.size(), 1u);
    const ShotMatcher shots(default_shot_rules());
    const TimelineLayout layout =
        build_timeline_layout(pairs[0], marked(report, new_snapshot), shots);
    EXPECT_EQ(changed(layout.old_side), c.old_changed);
    EXPECT_EQ(changed(layout.new_side), c.new_changed);
    EXPECT_EQ(links(layout), c.links);
    EXPECT_EQ(bands(layout), c.bands);
  }
}

TEST(TimelineLayout, ListsVideoTracksThenAudioWithEveryClipAndTheSequenceFacts) {
  ProjectSnapshot snapshot =
      make_snapshot("Reel 1", kFps,
                    {video("ABC_010_0010_plate", 0, 50, 0), video("B", 50, 75, 0),
                     video("T", 0, 20, 0, 1), audio("S", 0, 300, 0)});
  Sequence& seq = snapshot.sequences[0];
  // At 25 fps the 3600 seconds give the start frame of 90000. Clip and marker positions still
  // count from the head of the sequence: the second clip is expected at 50, not 90050.
  seq.start_ticks = 3600 * TICKS_PER_SECOND;  // 01:00:00:00
  // Two seconds at 25 fps put the tick at frame 50.
  seq.markers.push_back(Marker{.name = "Reel break", .start_ticks = 2 * TICKS_PER_SECOND});
  // This is 400 frames, while the longest clip, the sound S, ends at 300; a length taken from the
  // clips would therefore show up as a wrong value.
  seq.duration_ticks = 400 * TICKS_PER_SECOND / 25;
  const ShotMatcher shots(default_shot_rules());
  // The same sequence stands on both sides and no changes are passed, so both sides are present
  // and no clip is marked. The pair holds pointers, so the snapshot has to outlive it.
  const TimelineLayout layout = build_timeline_layout(SequencePair{&seq, &seq}, {}, shots);

  EXPECT_EQ(layout.start_frame, 90000);
  EXPECT_EQ(layout.length, 400);  // the sequence's own length, past its last clip
  ASSERT_EQ(layout.new_side.tracks.size(), 3u);
  EXPECT_EQ(layout.new_side.tracks[0].label, "V1");
  EXPECT_EQ(layout.new_side.tracks[1].label, "V2");
  EXPECT_EQ(layout.new_side.tracks[2].label, "A1");
  EXPECT_TRUE(layout.new_side.tracks[2].audio);
  const LaidClip& first = layout.new_side.tracks[0].clips[0];
  EXPECT_EQ(first.shot, "ABC_010_0010");
  EXPECT_EQ(first.change, std::nullopt);
  EXPECT_EQ(layout.new_side.tracks[0].clips[1].start, 50);
  // A clip whose name matches no shot rule has no shot, rather than falling back to its own name.
  EXPECT_EQ(layout.new_side.tracks[0].clips[1].shot, std::nullopt);
  EXPECT_EQ(layout.new_side.markers, (std::vector<MarkerTick>{{50, "Reel break"}}));

  const Json json = to_json(layout);
  EXPECT_EQ(json["new"]["tracks"][0]["clips"][0]["event"], Json(nullptr));
  EXPECT_EQ(json["new"]["tracks"][0]["clips"][0]["shot"], "ABC_010_0010");
  EXPECT_EQ(json["old"]["present"], true);
}

TEST(TimelineLayout, SequenceOnOneSideOnlyAndAnUnreadableRateStillLayOut) {
  ProjectSnapshot old_snapshot = make_snapshot("Reel 1", kFps, {video("A", 0, 48, 0)});
  ProjectSnapshot new_snapshot = old_snapshot;
  Sequence added = new_snapshot.sequences[0];
  added.sequence_id = "seq-2";
  added.name = "Reel 2";
  // The copied clip keeps the ticks laid down at 25 fps. Its 1.92 seconds come to 46.03 frames at
  // 23.976, hence the end of 46 expected below.
  added.fps = std::numeric_limits<double>::quiet_NaN();
  new_snapshot.sequences.insert(new_snapshot.sequences.begin(), added);
  old_snapshot.sequences[0].sequence_id = "seq-1";
  Sequence gone = old_snapshot.sequences[0];
  gone.sequence_id = "seq-0";
  gone.name = "Reel 0";
  old_snapshot.sequences.push_back(gone);

  // Both sequence lists are complete before this call, because the pairs hold pointers and a later
  // insert could move the sequences.
  const auto pairs = pair_sequences(old_snapshot, new_snapshot);
  // Pairs follow the new snapshot's order first, Reel 2 then Reel 1, and the sequence found only
  // in the old one comes last.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name(), "Reel 2");
  EXPECT_EQ(pairs[0].old_sequence, nullptr);
  EXPECT_EQ(pairs[1].name(), "Reel 1");
  EXPECT_NE(pairs[1].old_sequence, nullptr);
  EXPECT_EQ(pairs[2].name(), "Reel 0");
  EXPECT_EQ(pairs[2].new_sequence, nullptr);

  const ShotMatcher shots(default_shot_rules());
  const TimelineLayout added_layout = build_timeline_layout(pairs[0], {}, shots);
  EXPECT_FALSE(added_layout.rate_known);
  EXPECT_FALSE(added_layout.old_side.present);
  EXPECT_TRUE(added_layout.new_side.present);
  // 48 frames of 25 fps, counted at the 23.976 that stands in for the unreadable rate.
  EXPECT_EQ(added_layout.new_side.tracks.at(0).clips.at(0).end, 46);
  // The reverse case: a sequence with no new side still lays out, and the empty side is told by
  // its `present` flag.
  const TimelineLayout gone_layout = build_timeline_layout(pairs[2], {}, shots);
  EXPECT_TRUE(gone_layout.old_side.present);
  EXPECT_FALSE(gone_layout.new_side.present);
}

}  // namespace
}  // namespace reelvane
