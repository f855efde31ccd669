// A duplicated sequence's clips paired with the clips they were duplicated from, and the two
// sequences made one for the comparison.
#include "core/compare/sequence_versions.h"

#include <gtest/gtest.h>

namespace reelvane {
namespace {

// Covers the two steps that let a sequence be compared with its duplicate: pair_duplicate_clips
// gives the copy's clips the ids of their originals, and select_sequences takes the two chosen
// sequences out and puts them under one id and name. The clips made here are as long in the record
// as in their source, and an empty media text leaves them without a media reference.
Clip version_clip(const std::string& id, const std::string& media, int64_t at, int64_t in,
                  int64_t out) {
  Clip c{.clip_id = id, .timeline_in = at, .timeline_out = at + out - in};
  c.source_in = in;
  c.source_out = out;
  if (!media.empty()) c.media_ref = MediaReference{.uid = media, .file_path = "/m/" + media};
  return c;
}

Sequence version_sequence(const std::string& id, const std::string& name, std::vector<Clip> clips) {
  return Sequence{.sequence_id = id, .name = name, .video_tracks = {Track{.clips = clips}}};
}

TEST(SequenceVersionsTest, DuplicatedClipsTakeTheIdsOfTheirOriginals) {
  const Sequence original =
      version_sequence("a", "v12",
                       {version_clip("o1", "m1", 0, 0, 100), version_clip("o2", "m1", 200, 0, 100),
                        version_clip("o3", "m2", 300, 0, 50), version_clip("o4", "", 400, 0, 10)});
  Sequence copy =
      version_sequence("b", "v13",
                       {version_clip("n1", "m1", 190, 10, 90),    // trimmed: nearest is o2
                        version_clip("n2", "m1", 0, 0, 100),      // o1
                        version_clip("o3", "m2", 300, 0, 50),     // kept its id
                        version_clip("n4", "m2", 350, 60, 80),    // no overlap with o3's source
                        version_clip("n5", "", 400, 0, 10),       // no media: never paired
                        version_clip("n6", "m1", 500, 0, 100)});  // both m1 originals taken
  // Rewrites ids in the copy only. n1 starts at 190, which is 10 from o2 and 190 from o1, so it
  // takes o2 even though o1 comes first; n2 then matches o1. An original can be given away once,
  // so n6 finds none left and keeps its own id.
  detail::pair_duplicate_clips(original, copy);
  std::vector<std::string> ids;
  for (const Clip& c : copy.video_tracks[0].clips) ids.push_back(c.clip_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"o2", "o1", "o3", "n4", "n5", "n6"}));
}

TEST(SequenceVersionsTest, ChosenSequencesBecomeOneUnderBothNames) {
  ProjectSnapshot one{.snapshot_id = "s1",
                      .sequences = {version_sequence("a", "Reel 2 v12", {}),
                                    version_sequence("b", "Reel 2 v13", {})}};
  EXPECT_EQ(parse_snapshot_ref("s1@b"), (SnapshotRef{.snapshot_id = "s1", .sequence_id = "b"}));
  EXPECT_EQ(snapshot_ref_text(parse_snapshot_ref("s1@b")), "s1@b");
  EXPECT_EQ(parse_snapshot_ref("s1"), SnapshotRef{.snapshot_id = "s1"});

  // Both sides may come from the same snapshot, with only the sequence part of the reference
  // telling them apart.
  const auto pair =
      select_sequences(one, parse_snapshot_ref("s1@a"), one, parse_snapshot_ref("s1@b"));
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->first.sequences.size(), 1u);
  ASSERT_EQ(pair->second.sequences.size(), 1u);
  // The second sequence takes the id of the first, so that the two count as the same sequence in
  // the comparison.
  EXPECT_EQ(pair->second.sequences[0].sequence_id, "a");
  EXPECT_EQ(pair->first.sequences[0].name, "Reel 2 v12 \u2192 Reel 2 v13");
  EXPECT_EQ(pair->second.sequences[0].name, pair->first.sequences[0].name);
  // An unknown sequence id yields no pair at all, not a pair with an empty side.
  EXPECT_FALSE(select_sequences(one, parse_snapshot_ref("s1@a"), one, parse_snapshot_ref("s1@z")));
}

}  // namespace
}  // namespace reelvane
