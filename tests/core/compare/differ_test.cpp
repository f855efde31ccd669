// Comparing snapshots: sequence pairing, the three-tier clip match and the order of changes.
#include "core/compare/differ.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelvane {
namespace {

using detail::match_clips;

// A video clip; with a uid it has a media reference and so a signature.
Clip clip(std::string id, std::optional<std::string> uid = std::nullopt, int64_t source_in = 0,
          int64_t source_out = 100) {
  // The name is derived from the id so that summary lines show which clip is meant; a clip with an
  // empty id is called "shot_".
  Clip c{.clip_id = id, .name = "shot_" + id, .source_in = source_in, .source_out = source_out};
  // This tests for presence, not for text: an empty string still gives a reference, with an empty
  // uid, and one of the matching cases depends on that.
  if (uid) c.media_ref = MediaReference{.uid = *uid};
  return c;
}

// The outer list of the video argument is the tracks and the inner lists are their clips, so a
// clip's position in the nested braces decides its track.
Sequence sequence(std::string id, std::string name, std::vector<std::vector<Clip>> video = {},
                  std::vector<Clip> audio = {}) {
  Sequence seq{.sequence_id = std::move(id), .name = std::move(name)};
  for (size_t i = 0; i < video.size(); ++i) {
    for (Clip& c : video[i]) {
      // The clip's own track members are overwritten from its position, so the first list becomes
      // index 0 and "V1", the second index 1 and "V2". This must happen before the clips are moved
      // into the track below.
      c.track_index = static_cast<int64_t>(i);
      c.track_name = "V" + std::to_string(i + 1);
    }
    seq.video_tracks.push_back(Track{.index = static_cast<int64_t>(i),
                                     .name = "V" + std::to_string(i + 1),
                                     .clips = std::move(video[i])});
  }
  for (Clip& c : audio) {
    c.track_type = "audio";
    c.track_name = "A1";
  }
  // Without sound the sequence has no audio track at all, rather than an empty one.
  if (!audio.empty()) {
    seq.audio_tracks.push_back(
        Track{.name = "A1", .track_type = "audio", .clips = std::move(audio)});
  }
  return seq;
}

// The snapshot id and the reader version keep their defaults; tests that depend on them set them
// afterwards.
ProjectSnapshot snapshot(std::string project_name, std::vector<Sequence> seqs) {
  return ProjectSnapshot{.project_name = std::move(project_name), .sequences = std::move(seqs)};
}

// "type|sequence|clip" per change, to compare whole reports at a glance.
std::vector<std::string> summary(const std::vector<ClipChange>& changes) {
  std::vector<std::string> lines;
  for (const ClipChange& c : changes) {
    // Changes that concern a sequence or a track have no clip name, so their lines end in a bare
    // "|".
    lines.push_back(c.change_type + "|" + c.sequence_name + "|" + c.clip_name);
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DifferTest, IdenticalSnapshotsGiveAnEmptyReportCarryingBothIds) {
  const ProjectSnapshot old_snap =
      snapshot("Feature", {sequence("s1", "Reel 1", {{clip("a", "U1"), clip("b", "U2")}})});
  // The copy takes over the snapshot id as well, so it is replaced to let the test tell the two
  // ids in the report apart.
  ProjectSnapshot new_snap = old_snap;
  new_snap.snapshot_id = "new-id";

  const DiffReport report = diff_snapshots(old_snap, new_snap);

  EXPECT_TRUE(report.changes.empty());
  EXPECT_TRUE(report.sequences_added.empty());
  EXPECT_TRUE(report.sequences_removed.empty());
  EXPECT_EQ(report.project_name, "Feature");
  EXPECT_EQ(report.old_snapshot_id, old_snap.snapshot_id);
  EXPECT_EQ(report.new_snapshot_id, "new-id");
  EXPECT_EQ(report.diff_id.size(), 36u);
  // Comparing the same two snapshots again must give another id, so the id identifies the report
  // and cannot be derived from its input.
  EXPECT_NE(report.diff_id, diff_snapshots(old_snap, new_snap).diff_id);
}

TEST(DifferTest, ProjectNameFallsBackToTheOldSnapshots) {
  struct Case {
    const char* old_name;
    const char* new_name;
    const char* expected;
  };
  // The new name wins whenever it has text. An empty one falls back to the old name, and if both
  // are empty the result is simply empty.
  const Case kCases[] = {{"Old", "New", "New"}, {"Old", "", "Old"}, {"", "", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.old_name) + " -> " + c.new_name);
    EXPECT_EQ(diff_snapshots(snapshot(c.old_name, {}), snapshot(c.new_name, {})).project_name,
              c.expected);
  }
}

// The shared id s1 pairs the sequences despite their different names. The clips differ in id and
// in uid, so they cannot pair and show up as one removed and one added.
TEST(DifferTest, RenamedSequenceIsReportedOnceAndItsClipChangesCarryTheNewName) {
  const DiffReport report =
      diff_snapshots(snapshot("P", {sequence("s1", "Reel A", {{clip("a", "U1")}})}),
                     snapshot("P", {sequence("s1", "Reel B", {{clip("b", "U9")}})}));

  // Asserted because the checks below index the first three changes.
  ASSERT_EQ(report.changes.size(), 3u);
  const ClipChange& rename = report.changes[0];
  // Comparing the whole struct also requires the members not named here to hold their defaults, so
  // a rename carries no clip name and neither clip.
  EXPECT_EQ(rename, (ClipChange{.change_type = "sequence_renamed",
                                .severity = "low",
                                .sequence_name = "Reel B",
                                .description = "Sequence renamed: 'Reel A' -> 'Reel B'"}));
  EXPECT_EQ(summary(report.changes),
            (Lines{"sequence_renamed|Reel B|", "removed|Reel B|shot_a", "added|Reel B|shot_b"}));
  EXPECT_EQ(report.changes[1].description, "Shot removed: shot_a");
  EXPECT_EQ(report.changes[1].severity, "high");
  EXPECT_EQ(report.changes[1].old_clip->clip_id, "a");
  // A removed shot has only its old clip and an added shot only its new one, so code that reads a
  // change must check before using either side.
  EXPECT_FALSE(report.changes[1].new_clip);
  EXPECT_EQ(report.changes[2].description, "Shot added: shot_b");
  EXPECT_EQ(report.changes[2].severity, "medium");
  EXPECT_FALSE(report.changes[2].old_clip);
  EXPECT_EQ(report.changes[2].new_clip->clip_id, "b");
}

// An unpaired sequence is reported by its name in the added or removed list. Its clips must not
// turn into added or removed shots, hence the empty change list although three clips stand on one
// side only.
TEST(DifferTest, SequencesOnOneSideOnlyListTheirNamesButNotTheirClips) {
  const DiffReport report = diff_snapshots(
      snapshot("P", {sequence("gone", "Old Cut", {{clip("a", "U1"), clip("b", "U2")}}),
                     sequence("kept", "Reel 1")}),
      snapshot("P", {sequence("kept", "Reel 1"), sequence("new", "", {{clip("c", "U3")}}),
                     sequence("new2", "Alt")}));

  EXPECT_TRUE(report.changes.empty());
  // A sequence without a name still takes its place in the list, as an empty string.
  EXPECT_EQ(report.sequences_added, (Lines{"", "Alt"}));
  EXPECT_EQ(report.sequences_removed, (Lines{"Old Cut"}));
}

// When an id repeats within one snapshot, the last sequence with that id supplies the content,
// while the first one determines where it stands in the order.
TEST(DifferTest, DuplicateSequenceIdsCompareTheLastSequenceInTheFirstOnesPlace) {
  // Old: X(first), Y, X(last). Only X(last) is compared, and before Y.
  const ProjectSnapshot old_snap = snapshot(
      "P", {sequence("x", "X first", {{clip("a", "U1")}}), sequence("y", "Y", {{clip("b")}}),
            sequence("x", "X last", {{clip("c", "U3")}})});
  // The new side repeats an id too, with z. It has no partner in the old snapshot, so it must show
  // up once among the added sequences, under the name of the later one.
  const ProjectSnapshot new_snap = snapshot(
      "P", {sequence("y", "Y", {{clip("b")}}), sequence("x", "X last", {{clip("c", "U3")}}),
            sequence("z", "Z one"), sequence("z", "Z two")});

  const DiffReport report = diff_snapshots(old_snap, new_snap);

  // clip "b" has an id, so it pairs; "X first" and its clip "a" take no part.
  EXPECT_TRUE(report.changes.empty()) << testing::PrintToString(summary(report.changes));
  EXPECT_EQ(report.sequences_added, (Lines{"Z two"}));
  EXPECT_TRUE(report.sequences_removed.empty());

  // With changes in both, X's come first because X first stood before Y in the old list.
  ProjectSnapshot changed = new_snap;
  // In the new list index 0 is Y and index 1 is X. The expected order is the reverse, which shows
  // that the old list sets the order of the sequences.
  changed.sequences[0].video_tracks[0].clips[0].enabled = false;
  changed.sequences[1].video_tracks[0].clips[0].enabled = false;
  EXPECT_EQ(summary(diff_snapshots(old_snap, changed).changes),
            (Lines{"enabled_changed|X last|shot_c", "enabled_changed|Y|shot_b"}));
}

// Sound is compared as the picture is, after the picture of every sequence: the picture's
// changes, their order and their ripple groups are those of the same project without sound.
TEST(DifferTest, AudioIsComparedAfterThePictureAndLeavesThePictureAsItWas) {
  // Builds the same project in four variants. The picture depends on the edited flag alone, so any
  // difference between the picture results with and without sound must come from the comparison
  // itself.
  auto project = [](bool with_sound, bool edited) {
    std::vector<Clip> reel_sound;
    std::vector<Clip> other_sound;
    if (with_sound) {
      reel_sound = {clip("a1", "UA", 0, 100), clip("a2", "UB")};
      other_sound = {clip("a9", "UC")};
      if (edited) {
        // Compared with the unedited sound, a1 starts 10 later in its source, a2 is gone and a3 is
        // new, which gives one trim, one removal and one addition.
        reel_sound = {clip("a1", "UA", 10, 100), clip("a3", "UD")};
        // The clip in the second sequence is kept but disabled, to show that sound changes also
        // follow the order of the sequences.
        other_sound[0].enabled = false;
      }
    }
    Clip moved = clip("v2", "U2");
    // The edit moves this clip from 200 to 100. The next clip starts where this one ends, so it
    // goes from 300 to 200, and the equal shift of both gives a ripple group to compare.
    moved.timeline_in = edited ? 100 : 200;
    moved.timeline_out = moved.timeline_in + 100;
    Clip follows = clip("v3", "U3");
    follows.timeline_in = moved.timeline_out;
    follows.timeline_out = follows.timeline_in + 100;
    // The first clip keeps its id while its uid changes, so it still pairs and its source counts
    // as swapped. The clip in the other sequence is trimmed from 100 to 90.
    return snapshot("P", {sequence("s", "Reel", {{clip("v", edited ? "U9" : "U1"), moved, follows}},
                                   std::move(reel_sound)),
                          sequence("t", "Other", {{clip("w", "U5", 0, edited ? 90 : 100)}},
                                   std::move(other_sound))});
  };
  const DiffReport picture = diff_snapshots(project(false, false), project(false, true));
  const DiffReport both = diff_snapshots(project(true, false), project(true, true));

  // This must hold before the slices below are taken: they step into the longer list by the length
  // of the shorter one, and a sound part has to remain after it.
  ASSERT_GT(both.changes.size(), picture.changes.size());
  const std::vector<ClipChange> picture_part(both.changes.begin(),
                                             both.changes.begin() + picture.changes.size());
  EXPECT_EQ(picture_part, picture.changes);
  // Without this check the comparison of ripples could pass by matching two empty lists.
  ASSERT_FALSE(picture.ripples.empty());
  EXPECT_EQ(
      std::vector<RippleGroup>(both.ripples.begin(), both.ripples.begin() + picture.ripples.size()),
      picture.ripples);
  const std::vector<ClipChange> sound(both.changes.begin() + picture.changes.size(),
                                      both.changes.end());
  // Within one sequence, sound follows the same order as picture: removed, added, then changed
  // pairs. The sound of Other comes after that of Reel.
  EXPECT_EQ(summary(sound), (Lines{"removed|Reel|shot_a2", "added|Reel|shot_a3",
                                   "trimmed|Reel|shot_a1", "enabled_changed|Other|shot_a9"}));
  for (const ClipChange& change : sound) EXPECT_EQ(change.track, "A1") << change.clip_name;
}

// The old sequence already has an empty second track, so the placement of one clip is the only
// difference. Clips are matched across the tracks of a sequence; matching track by track would
// report a removal and an addition here.
TEST(DifferTest, ClipMovedToAnotherVideoTrackPairsByIdAndReportsTheTrackChange) {
  const ProjectSnapshot old_snap =
      snapshot("P", {sequence("s", "Reel", {{clip("a", "U1"), clip("b", "U2")}, {}})});
  const ProjectSnapshot new_snap =
      snapshot("P", {sequence("s", "Reel", {{clip("a", "U1")}, {clip("b", "U2")}})});
  const DiffReport report = diff_snapshots(old_snap, new_snap);
  EXPECT_EQ(summary(report.changes), (Lines{"track_changed|Reel|shot_b"}));
  EXPECT_EQ(report.changes[0].description, "Track changed: V1 -> V2 for shot_b");
}

// Clip matching by table: indices into the old and new lists.
struct MatchCase {
  const char* name;
  std::vector<Clip> old_clips;
  std::vector<Clip> new_clips;
  // Each pair is an old index followed by a new index, in the order the matcher must return them.
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<size_t> removed;
  std::vector<size_t> added;
};

// A signature is the uid with source_in and source_out. In the case where the earlier of two old
// clips can pair by signature, id A leads to the later old clip, giving {1, 0}. Old clip 0 is then
// still free, and its signature U1, 0, 10 equals that of new clip 1, giving {0, 1}. Old clip 2
// finds no partner and is removed.
const MatchCase kMatchCases[] = {
    {"tier 1 pairs by clip_id whatever else changed",
     {clip("A", "U1", 0, 10), clip("B", "U2")},
     {clip("B", "U7", 50, 60), clip("A")},
     {{1, 0}, {0, 1}},
     {},
     {}},
    {"tier 2 pairs different ids with equal signatures",
     {clip("A", "U", 10, 20)},
     {clip("B", "U", 10, 20)},
     {{0, 0}},
     {},
     {}},
    {"signatures differ in any member: no pair",
     {clip("", "U", 10, 20), clip("", "U", 10, 20), clip("", "U", 10, 20)},
     {clip("", "V", 10, 20), clip("", "U", 11, 20), clip("", "U", 10, 21)},
     {},
     {0, 1, 2},
     {0, 1, 2}},
    {"an empty uid is a signature like any other",
     {clip("", "", 10, 20)},
     {clip("", "", 10, 20)},
     {{0, 0}},
     {},
     {}},
    {"two new clips with one old clip's id both pair with it",
     {clip("A", "U1")},
     {clip("A", "U1"), clip("A", "U2")},
     {{0, 0}, {0, 1}},
     {},
     {}},
    {"tier 2 still runs after several new clips took one old clip in tier 1",
     {clip("A", "U1"), clip("", "U2", 1, 2)},
     {clip("A"), clip("A"), clip("A"), clip("", "U2", 1, 2)},
     {{0, 0}, {0, 1}, {0, 2}, {1, 3}},
     {},
     {}},
    {"of two old clips sharing an id the later pairs; the earlier can pair by signature",
     {clip("A", "U1", 0, 10), clip("A", "U2"), clip("C")},
     {clip("A"), clip("", "U1", 0, 10)},
     {{1, 0}, {0, 1}},
     {2},
     {}},
    {"of two old clips sharing an id the later pairs; the earlier is otherwise removed",
     {clip("A", "U1"), clip("A", "U2")},
     {clip("A"), clip("Z", "U3")},
     {{1, 0}},
     {0},
     {1}},
    {"one old and two new with one signature: the first new clip pairs",
     {clip("", "U", 1, 2)},
     {clip("", "U", 1, 2), clip("", "U", 1, 2)},
     {{0, 0}},
     {},
     {1}},
    {"two old and one new with one signature: the later old clip pairs",
     {clip("", "U", 1, 2), clip("", "U", 1, 2)},
     {clip("", "U", 1, 2)},
     {{1, 0}},
     {0},
     {}},
    {"no id and no media: never paired, even when unchanged", {clip("")}, {clip("")}, {}, {0}, {0}},
    {"tier 1 pairs every old clip: tier 2 does not run",
     {clip("A", "U", 1, 2)},
     {clip("A", "X"), clip("", "U", 1, 2)},
     {{0, 0}},
     {},
     {1}},
    {"tier 1 pairs every new clip: unpaired old clips are removed",
     {clip("A", "X"), clip("", "U", 1, 2)},
     {clip("A", "U", 1, 2)},
     {{0, 0}},
     {1},
     {}},
    {"tier-1 pairs come before tier-2 pairs, each in new-clip order",
     {clip("", "S1"), clip("A"), clip("", "S2"), clip("B")},
     {clip("", "S2"), clip("B"), clip("", "S1"), clip("A")},
     {{3, 1}, {1, 3}, {2, 0}, {0, 2}},
     {},
     {}},
    {"empty lists", {}, {}, {}, {}, {}},
};

TEST(DifferTest, MatchClipsFollowsTheThreeTiersAndTheirTieBreaks) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(c.name);
    // The matcher works on pointers. They point into the vectors of the case, which stay unchanged
    // while the case runs, so the results remain valid.
    std::vector<const Clip*> old_ptrs, new_ptrs;
    for (const Clip& x : c.old_clips) old_ptrs.push_back(&x);
    for (const Clip& x : c.new_clips) new_ptrs.push_back(&x);
    // Subtracting the start of the vector turns a returned pointer back into an index. This works
    // only because the matcher hands back the pointers it was given, not copies of the clips.
    auto old_pos = [&](const Clip* p) { return static_cast<size_t>(p - c.old_clips.data()); };
    auto new_pos = [&](const Clip* p) { return static_cast<size_t>(p - c.new_clips.data()); };

    const detail::ClipMatch match = match_clips(old_ptrs, new_ptrs);

    std::vector<std::pair<size_t, size_t>> pairs;
    for (const auto& [o, n] : match.pairs) pairs.emplace_back(old_pos(o), new_pos(n));
    std::vector<size_t> removed, added;
    for (const Clip* p : match.removed) removed.push_back(old_pos(p));
    for (const Clip* p : match.added) added.push_back(new_pos(p));
    // The vectors are compared element by element, so the order of pairs, removed and added clips
    // is checked along with their content.
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(added, c.added);
  }
}

TEST(DifferTest, ChangesComeAsRenameRemovedAddedThenPairsPerSequence) {
  // Clips stand in timeline order opposite to the report order, to show that position on the
  // timeline plays no part.
  Clip moved = clip("m", "U1");
  Clip trimmed = clip("t", "U2");
  Clip gone = clip("g", "U3");
  // The braces copy the clips as they are now. The edits that follow therefore affect only the new
  // snapshot, which uses the same variables again.
  std::vector<std::vector<Clip>> old_tracks = {{moved, trimmed}, {gone}};
  moved.timeline_in = 500;
  moved.timeline_out = 600;
  trimmed.source_out = 50;
  Clip fresh = clip("f", "U4");
  const ProjectSnapshot old_snap = snapshot(
      "P",
      {sequence("s2", "Second", {{clip("", "U5", 7, 8)}}), sequence("s1", "First", old_tracks)});
  Clip second_new = clip("", "U5", 7, 8);
  // This clip has no id, so it can pair only through its signature: uid U5 with source 7 to 8 on
  // both sides.
  second_new.enabled = false;
  // The sequences stand in the opposite order to the old snapshot, and the report must still begin
  // with Second.
  const ProjectSnapshot new_snap =
      snapshot("P", {sequence("s1", "First v2", {{fresh, trimmed, moved}}),
                     sequence("s2", "Second", {{second_new}})});

  const DiffReport report = diff_snapshots(old_snap, new_snap);

  // Removed comes before added, and the pairs follow in the order of the new clips, so the trim
  // precedes the move although the old track lists the moved clip first.
  EXPECT_EQ(summary(report.changes),
            (Lines{"enabled_changed|Second|shot_", "sequence_renamed|First v2|",
                   "removed|First v2|shot_g", "added|First v2|shot_f", "trimmed|First v2|shot_t",
                   "moved|First v2|shot_m"}));
}

// The first save read by a newer reader, compared with a snapshot an older one made, reports
// none of the facts only the newer one reads: not every marker, text and hidden track at once.
TEST(DifferTest, FactsOnlyTheNewerReaderReadsAreNoChangeAgainstAnOlderSnapshot) {
  ProjectSnapshot before = snapshot("P", {sequence("s", "Reel", {{clip("c", "m")}})});
  ProjectSnapshot after = before;
  // Only this side is marked as read by the current reader. The other keeps its default version,
  // which the comparison treats as older.
  after.reader_version = READER_VERSION;
  Sequence& seq = after.sequences[0];
  // From here on, each assignment adds something that the older side does not have: a sequence
  // marker, a hidden track, a media kind, a text and a clip marker.
  seq.markers = {{.name = "Reel head", .marker_id = "s-1"}};
  seq.video_tracks[0].hidden = true;
  Clip& shot = seq.video_tracks[0].clips[0];
  shot.media_ref->kind = "Graphic";
  shot.media_ref->text = "TITLE";
  shot.markers = {{.name = "VFX", .start_ticks = 10, .marker_id = "m-1", .media_time = true}};
  EXPECT_EQ(summary(diff_snapshots(before, after).changes), Lines{});
  // The rule works in both directions, so facts that seem to vanish when the older snapshot is the
  // new side are not reported either.
  EXPECT_EQ(summary(diff_snapshots(after, before).changes), Lines{});

  // Between two snapshots of the newer reader the same facts are changes.
  before.reader_version = READER_VERSION;
  // Now both versions are equal and the facts count. Changes to the clip come first, then the one
  // to its track, then the one to the sequence. The media kind adds no line of its own.
  EXPECT_EQ(summary(diff_snapshots(before, after).changes),
            (Lines{"text_changed|Reel|shot_c", "markers_changed|Reel|shot_c",
                   "track_hidden_changed|Reel|", "sequence_markers_changed|Reel|"}));
}

}  // namespace
}  // namespace reelvane
