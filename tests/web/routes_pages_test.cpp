// The page routes against a real server, real database and real snapshot files. The fixture
// templates print what each page receives, one item per line.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "core/compare/differ.h"
#include "core/store/config.h"
#include "core/thumbs/thumbnails.h"
#include "core/watch/path_status.h"
#include "web/filters.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

using Lines = std::vector<std::string>;

// Stores reports, snapshots or settings through the helpers of WebServerTest, requests a page and
// compares the lines that the fixture templates print. Because those templates print the data
// handed to them and little else, an expected line is in effect the list of values a route passes
// on. page() checks status and type along the way; tests of refusals use get() directly. The last
// test swaps in the dashboard's own templates.
class PagesTest : public WebServerTest {
 protected:
  // An existing media file whose name needs percent-encoding.
  std::filesystem::path media_file() {
    // The space must appear as %20 in thumbnail links. The content is plain text, so the file
    // exists but no frame can be taken from it; it is written only on the first call.
    const auto file = tmp_.path() / "media" / "A 001.mov";
    if (!std::filesystem::exists(file)) write_text(file, "not really a movie");
    return file;
  }

  // Without a response it returns an empty string, so the comparison in the caller fails normally.
  // The body is added to the message of a wrong status, as it usually says why.
  std::string page(const std::string& path) {
    auto res = get(path);
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, 200) << path << "\n" << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    return res->body;
  }

  // Taken before and after a request to show that showing a page writes no snapshot file.
  size_t snapshot_file_count() { return list_snapshot_files(data_dir_).size(); }
};

TEST_F(PagesTest, IndexListsNewestReportsFirstWithListsAsStoredText) {
  EXPECT_EQ(lines_of(page("/")), (Lines{"[Reports nav_index]", "no reports", "[end]"}));

  DiffReport older = make_report("r1", "Alpha", "2024-01-01T10:00:00");
  older.sequences_added = {"A", "B"};
  DiffReport newer = make_report("r2", "<Beta & Co>", "2024-01-02T09:00:00.250000",
                                 {make_change("added", "medium", "X")});
  newer.sequences_removed = {"Old \"cut\""};
  db_->save_diff_report(older);
  db_->save_diff_report(newer);

  EXPECT_EQ(lines_of(page("/")),
            (Lines{"[Reports nav_index]",
                   "diff|r2|&lt;Beta &amp; Co&gt;|2024-01-02T09:00:00.250000|1|[]|"
                   "Old &quot;cut&quot;",
                   "counts|medium:1 medium,|Main",
                   "diff|r1|Alpha|2024-01-01T10:00:00|0|[&quot;A&quot;, &quot;B&quot;]|",
                   "counts|none|", "[end]"}));
}

// The list counts as the report page does: shots by severity, a ripple once with its shots, the
// sound apart; a report stored before the counts were kept shows its change count alone.
TEST_F(PagesTest, IndexRowsCountLikeTheReportHeadline) {
  constexpr int64_t kSecond = 254016000000;
  std::vector<Clip> clips;
  for (const char* id : {"a", "b", "c", "d"}) {
    const int64_t at = static_cast<int64_t>(clips.size()) * kSecond;
    clips.push_back(make_clip(id, std::string("Shot ") + id, at, at + kSecond));
  }
  ProjectSnapshot old_snapshot = make_snapshot("s1", "Alpha", "2024-01-01T10:00:00", clips, 24.0);
  ProjectSnapshot new_snapshot = old_snapshot;
  std::vector<Clip>& track = new_snapshot.sequences[0].video_tracks[0].clips;
  track.erase(track.begin() + 1);
  for (size_t i = 1; i < track.size(); ++i) {
    track[i].timeline_in -= kSecond;
    track[i].timeline_out -= kSecond;
  }
  DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
  report.diff_id = "r1";
  db_->database().save_snapshot_with_report(new_snapshot, &report);
  db_->save_diff_report(
      make_report("r0", "Alpha", "2023-01-01T10:00:00", {make_change("added", "medium", "X")}));
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_->database().path().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "UPDATE diffs SET counts_json = NULL WHERE id = 'r0'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  const Lines lines = lines_of(page("/"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "counts||");  // r0, stored last
  EXPECT_EQ(lines[4], "counts|high:1 high,ripple:1 ripple (2 shots),|Main");
}

TEST_F(PagesTest, ReportPageGroupsStoredChangesBySeverityInTypeOrder) {
  const std::string media = media_file().string();
  auto with_new_clip = [](ClipChange change, Clip clip) {
    change.new_clip = std::move(clip);
    return change;
  };
  auto with_old_clip = [](ClipChange change, Clip clip) {
    change.old_clip = std::move(clip);
    return change;
  };
  Clip trimmed_clip = make_clip("t1", "T1", 0, 100, media);
  trimmed_clip.source_in = 381024000000;  // 1.5 s
  db_->save_diff_report(make_report(
      "r1", "Alpha", "2024-01-01T10:00:00",
      {with_new_clip(make_change("trimmed", "high", "T1"), trimmed_clip),
       make_change("moved", "medium", "M1"), make_change("source_swapped", "high", "S1"),
       make_change("enabled_changed", "low", "E1"),
       with_old_clip(make_change("removed", "high", "R1"),
                     make_clip("r1", "R1", 0, 100, "/gone/R1.mov")),
       make_change("added", "medium", "A1"), make_change("markers_changed", "medium", "K1"),
       make_change("retimed", "high", "Q1")}));

  const std::string url =
      "/thumbnail?path=" + tmp_.path().string() + "/media/A%20001.mov&amp;time=1.500";
  // Rows stored without detail (as every report before it existed) show what they have: one
  // card each, high first, in event order; a missing media file still gets its thumbnail link
  // (the thumbnail route answers for it), so nothing on the page looks at the file system.
  EXPECT_EQ(
      lines_of(page("/diff/r1")),
      (Lines{
          "[Report nav_index]", "report|r1|old-r1|new-r1|Alpha|2024-01-01T10:00:00|8|||",
          "counts|4 high \u00b7 3 medium \u00b7 1 low|4 high \u00b7 3 medium \u00b7 1 "
          "low|?|?view=tape|",
          "filters|removed added source_swapped trimmed retimed moved enabled_changed "
          "markers_changed |high medium low |Main |",
          "high|4",
          "1|high|trimmed|Trimmed|T1|||[Trimmed: trimmed T1]|" + media + "|00:00:01:12|" + url,
          "3|high|source_swapped|Source swapped|S1|||[Source swapped: source_swapped S1]|||",
          "5|high|removed|Removed|R1|||[Removed: removed R1]|/gone/R1.mov|00:00:00:00|"
          "/thumbnail?path=/gone/R1.mov&amp;time=0.000",
          "8|high|retimed|Retimed|Q1|||[Retimed: retimed Q1]|||", "medium|3",
          "2|medium|moved|Moved|M1|||[Moved: moved M1]|||",
          "6|medium|added|Added|A1|||[Added: added A1]|||",
          "7|medium|markers_changed|Markers changed|K1|||[Markers changed: markers_changed K1]|||",
          "low|1",
          "4|low|enabled_changed|Enabled changed|E1|||[Enabled changed: enabled_changed E1]|||",
          "[end]"}));
}

// A ripple delete on V1 (b removed, c and d closing the gap) and a shot switched off on V2.
TEST_F(PagesTest, ReportPageShowsDetailGroupsRipplesAndKeepsViewAndFiltersInTheUrl) {
  constexpr int64_t kSecond = 254016000000;
  std::vector<Clip> clips;
  for (const char* id : {"a", "b", "c", "d"}) {
    const int64_t at = static_cast<int64_t>(clips.size()) * kSecond;
    clips.push_back(make_clip(id, std::string("Shot ") + id, at, at + kSecond));
  }
  Clip other = make_clip("e", "Shot e", 0, kSecond);
  other.track_index = 1;
  other.track_name = "V2";
  ProjectSnapshot old_snapshot = make_snapshot("s1", "Alpha", "2024-01-01T10:00:00", clips, 24.0);
  old_snapshot.sequences[0].video_tracks.push_back(
      Track{.index = 1, .name = "V2", .clips = {other}});
  ProjectSnapshot new_snapshot = old_snapshot;
  std::vector<Clip>& track = new_snapshot.sequences[0].video_tracks[0].clips;
  track.erase(track.begin() + 1);
  for (size_t i = 1; i < track.size(); ++i) {
    track[i].timeline_in -= kSecond;
    track[i].timeline_out -= kSecond;
  }
  new_snapshot.sequences[0].video_tracks[1].clips[0].enabled = false;
  DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
  report.diff_id = "r1";
  report.timestamp = at("2024-01-01T11:00:00");
  db_->save_diff_report(report);

  const std::string head = "report|r1|s1|s1|Alpha|2024-01-01T11:00:00|4|||";
  const std::string filters = "|high medium low |Main |";
  const std::string removed =
      "2|high|removed|Removed|Shot b|V1|00:00:01:00 \u2013 00:00:02:00|[Removed: Removed from V1 "
      "at "
      "00:00:01:00 (24 fr)]|||";
  const std::string disabled =
      "1|low|enabled_changed|Enabled changed|Shot e|V2|00:00:00:00 \u2013 00:00:01:00|[Enabled "
      "changed: Disabled at 00:00:00:00 on V2]|||";
  // One event for the ripple, its shots folded in; counted once with its shots.
  const std::string ripple =
      "ripple|3|V1|Ripple after Shot b at 00:00:01:00: 2 shots on V1 shifted \u221224 fr";
  const std::string all = "1 high \u00b7 1 low \u00b7 1 ripple (2 shots)";
  const std::string counts = "counts|" + all + "|" + all + "|";
  const std::string types = "filters|removed moved enabled_changed ";
  struct Case {
    const char* path;
    Lines lines;
  } const kCases[] = {
      {"/diff/r1",
       {"[Report nav_index]", head, counts + "?|?view=tape|", types + filters + "V1 V2 ", "high|1",
        removed, "medium|0", "low|1", disabled, ripple,
        "shot|Shot c|V1|00:00:01:00 \u2013 00:00:02:00|00:00:02:00 \u2192 00:00:01:00 (\u221224 "
        "fr)",
        "shot|Shot d|V1|00:00:02:00 \u2013 00:00:03:00|00:00:03:00 \u2192 00:00:02:00 (\u221224 "
        "fr)",
        "[end]"}},
      {"/diff/r1?view=tape",
       {"[Report nav_index]", head, counts + "?|?view=tape|", types + filters + "V1 V2 ", disabled,
        removed, ripple, "[end]"}},
      // Filters change the counts they affect, never the event numbers.
      {"/diff/r1?type=moved&view=tape",
       {"[Report nav_index]", head,
        "counts|1 ripple (2 shots)|" + all + "|?type=moved|?type=moved&amp;view=tape|?view=tape",
        "filters|removed moved* enabled_changed " + filters + "V1 V2 ", ripple, "[end]"}},
      {"/diff/r1?track=V2",
       {"[Report nav_index]", head, "counts|1 low|" + all + "|?track=V2|?track=V2&amp;view=tape|?",
        types + filters + "V1 V2* ", "high|0", "medium|0", "low|1", disabled, "[end]"}},
      {"/diff/r1?sequence=Other",
       {"[Report nav_index]", head,
        "counts|No shot changes|" + all + "|?sequence=Other|?sequence=Other&amp;view=tape|?",
        types + filters + "V1 V2 ", "high|0", "medium|0", "low|0", "empty", "[end]"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lines_of(page(c.path)), c.lines);
  }
}

// Changes on audio tracks are the sound's: numbered, counted and listed apart from the picture,
// without a frame to show; the filters reach them too.
TEST_F(PagesTest, ReportListsSoundApartFromThePicture) {
  constexpr int64_t kSecond = 254016000000;
  Clip picture = make_clip("v", "Shot v", 0, kSecond);
  Clip sound = make_clip("a", "Music", 0, 2 * kSecond);
  sound.track_type = "audio";
  sound.track_name = "A1";
  ProjectSnapshot old_snapshot = make_snapshot("s1", "Alpha", "2024-01-01T10:00:00", {picture});
  old_snapshot.sequences[0].audio_tracks.push_back(
      Track{.name = "A1", .track_type = "audio", .clips = {sound}});
  ProjectSnapshot new_snapshot = old_snapshot;
  new_snapshot.sequences[0].video_tracks[0].clips[0].enabled = false;
  new_snapshot.sequences[0].audio_tracks[0].clips[0].enabled = false;
  DiffReport report = diff_snapshots(old_snapshot, new_snapshot);
  report.diff_id = "r1";
  report.timestamp = at("2024-01-01T11:00:00");
  db_->save_diff_report(report);

  const std::string head = "report|r1|s1|s1|Alpha|2024-01-01T11:00:00|2|||";
  const std::string picture_row =
      "1|low|enabled_changed|Enabled changed|Shot v|V1|00:00:00:00 \u2013 00:00:01:00|[Enabled "
      "changed: Disabled at 00:00:00:00 on V1]|||";
  // Numbered on after the picture: one number names one card in every output.
  const std::string sound_row =
      "2|low|enabled_changed|Enabled changed|Music|A1|00:00:00:00 \u2013 00:00:02:00|[Enabled "
      "changed: Disabled at 00:00:00:00 on A1]|||";
  const std::string all = "1 low \u00b7 1 sound";
  EXPECT_EQ(lines_of(page("/diff/r1")),
            (Lines{"[Report nav_index]", head, "counts|" + all + "|" + all + "|?|?view=tape|",
                   "filters|enabled_changed |high medium low |Main |V1 A1 ", "high|0", "medium|0",
                   "low|1", picture_row, "sound|1", sound_row, "[end]"}));
  EXPECT_EQ(lines_of(page("/diff/r1?track=A1&view=tape")),
            (Lines{"[Report nav_index]", head,
                   "counts|1 sound|" + all + "|?track=A1|?track=A1&amp;view=tape|?view=tape",
                   "filters|enabled_changed |high medium low |Main |V1 A1* ", "sound|1", sound_row,
                   "[end]"}));
}

TEST_F(PagesTest, ReportWithOnlySequenceChangesHasEmptyGroupsAndDecodedNames) {
  DiffReport report = make_report("r1", "Alpha", "2024-01-01T10:00:00");
  report.sequences_added = {"New <cut>", "B"};
  report.sequences_removed = {"Old"};
  db_->save_diff_report(report);
  EXPECT_EQ(
      lines_of(page("/diff/r1")),
      (Lines{"[Report nav_index]",
             "report|r1|old-r1|new-r1|Alpha|2024-01-01T10:00:00|0|+New &lt;cut&gt;+B|-Old|",
             "counts|No shot changes|No shot changes|?|?view=tape|", "filters||high medium low ||",
             "high|0", "medium|0", "low|0", "empty", "[end]"}));
}

TEST_F(PagesTest, MissingDataAnswersPlainNotFoundTextsAndWritesNothing) {
  store(make_snapshot("s-row", "Alpha", "2024-01-01T10:00:00"));
  db_->database().save_snapshot_meta(make_snapshot("s-nofile", "Alpha", "2024-01-01T11:00:00"));
  save_snapshot(make_snapshot("s-fileonly", "Alpha", "2024-01-01T12:00:00"), data_dir_);
  const size_t files = snapshot_file_count();

  struct Case {
    const char* path;
    const char* body;
  } const kCases[] = {
      {"/diff/nope", "Diff not found"},
      {"/snapshot/nope", "Snapshot not found"},
      {"/snapshot/s-fileonly", "Snapshot not found"},
      {"/snapshot/s-nofile", "Snapshot data file not found"},
      {"/diff-snapshots/s-row/nope", "Snapshot data file not found"},
      {"/diff-snapshots/nope/s-row", "Snapshot data file not found"},
      {"/diff-snapshots/s-row/s-nofile", "Snapshot data file not found"},
      {"/diff-snapshots/s-row/a%5Cb", "Snapshot data file not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, c.body);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(db_->list_diffs().empty());
  EXPECT_EQ(snapshot_file_count(), files);
}

TEST_F(PagesTest, SnapshotPageShowsTheRecordAndOtherSnapshotsOfItsProject) {
  Clip clip = make_clip("c1", "Shot <1>", 264176640000, 300000000000, "/media/x.mov");
  store(make_snapshot("a1", "Alpha", "2024-01-01T10:00:00"));
  store(make_snapshot("b1", "Beta", "2024-01-01T12:00:00"));
  store(make_snapshot("a2", "Alpha", "2024-01-01T11:00:00", {clip}, 25.0));
  store(make_snapshot("a3", "Alpha", "2024-01-01T13:00:00"));

  // The page lists the sequences with their counts; their tracks come on demand.
  const Lines expected = {"[Snapshot nav_snapshots]",
                          "meta|a2|Alpha|1",
                          "snapshot|a2",
                          "sequence|0|Main|25.0|1920x1080|1|1|/snapshot/a2/sequences/0",
                          "other|a3|Alpha",
                          "other|a1|Alpha",
                          "[end]"};
  EXPECT_EQ(lines_of(page("/snapshot/a2")), expected);
  // 264176640000 ticks are one second and one frame at the sequence's 25 fps.
  EXPECT_EQ(lines_of(page("/snapshot/a2/sequences/0")),
            (Lines{"tracks of|Main|25.0", "track|V1|v0|1",
                   "clip|Shot &lt;1&gt;|00:00:01:01|00:00:00:00|/media/x.mov"}));

  // A snapshot stored before the database kept sequence summaries: counted from its file.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_->database().path().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM snapshot_sequences", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  EXPECT_EQ(lines_of(page("/snapshot/a2")), expected);

  struct Case {
    const char* path;
    const char* body;
  };
  const Case kMissing[] = {
      {"/snapshot/a2/sequences/1", "Sequence not found"},
      {"/snapshot/a2/sequences/-1", "Sequence not found"},
      {"/snapshot/a2/sequences/x", "Sequence not found"},
      {"/snapshot/nope/sequences/0", "Snapshot data file not found"},
  };
  for (const Case& c : kMissing) {
    SCOPED_TRACE(c.path);
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, c.body);
  }
}

// A sequence's tracks come a range of clips at a time: each track's first range, then the next
// ranges of one track as the page asks for them.
TEST_F(PagesTest, SnapshotTracksComeARangeOfClipsAtATime) {
  std::vector<Clip> clips;
  for (int i = 0; i < 205; ++i) {
    clips.push_back(
        make_clip("c" + std::to_string(i), "S" + std::to_string(i), i * 1000, i * 1000 + 1000));
  }
  ProjectSnapshot snapshot = make_snapshot("r1", "Alpha", "2024-01-01T10:00:00", clips);
  snapshot.sequences[0].video_tracks.push_back(
      Track{.index = 1, .name = "V2", .clips = {clips[0], clips[1], clips[2]}});
  snapshot.sequences[0].audio_tracks.push_back(Track{.name = "A1", .track_type = "audio"});
  store(snapshot);
  const auto names = [](const Lines& lines) {
    Lines out;
    for (const std::string& line : lines) {
      if (line.starts_with("clip|")) out.push_back(line.substr(5, line.find('|', 5) - 5));
    }
    return out;
  };
  const auto from = [](int first, int last) {
    Lines out;
    for (int i = first; i <= last; ++i) out.push_back("S" + std::to_string(i));
    return out;
  };
  const std::string tracks = "/snapshot/r1/sequences/0";

  // Three tracks share the first range's 600 rows: 200 clips each at most.
  Lines first = lines_of(page(tracks));
  Lines expected_names = from(0, 199);
  for (const std::string& name : from(0, 2)) expected_names.push_back(name);
  EXPECT_EQ(names(first), expected_names);
  first.erase(std::remove_if(first.begin(), first.end(),
                             [](const std::string& line) { return line.starts_with("clip|"); }),
              first.end());
  EXPECT_EQ(first, (Lines{"tracks of|Main|24.0", "track|V1|v0|205",
                          "more|" + tracks + "?track=v0&amp;start=200&amp;count=200|201|205",
                          "track|V2|v1|3", "track|A1|a0|0"}));

  struct Case {
    const char* query;
    Lines rows;
  } const kRanges[] = {
      {"?track=v0&start=200", {"rows of|V1|v0|205", "S200", "S201", "S202", "S203", "S204"}},
      {"?track=v0&start=5&count=2",
       {"rows of|V1|v0|205", "S5", "S6",
        "more|" + tracks + "?track=v0&amp;start=7&amp;count=200|8|205"}},
      {"?track=v0&start=999", {"rows of|V1|v0|205"}},
      {"?track=a0", {"rows of|A1|a0|0"}},
      // Without a track, the range applies to every track.
      {"?start=201&count=1",
       {"tracks of|Main|24.0", "track|V1|v0|205", "S201",
        "more|" + tracks + "?track=v0&amp;start=202&amp;count=200|203|205", "track|V2|v1|3",
        "track|A1|a0|0"}},
  };
  for (const Case& c : kRanges) {
    SCOPED_TRACE(c.query);
    Lines lines = lines_of(page(tracks + c.query));
    for (std::string& line : lines) {
      if (line.starts_with("clip|")) line = line.substr(5, line.find('|', 5) - 5);
    }
    EXPECT_EQ(lines, c.rows);
  }

  const struct {
    const char* query;
    int status;
    const char* body;
  } kRefused[] = {
      {"?track=v0&count=0", 400, "Clip range count must be a whole number from 1 to 1000: \"0\""},
      {"?count=1001", 400, "Clip range count must be a whole number from 1 to 1000: \"1001\""},
      {"?track=v0&count=x", 400, "Clip range count must be a whole number from 1 to 1000: \"x\""},
      {"?start=-1", 400, "Clip range start must be a whole number of 0 or more: \"-1\""},
      {"?track=v0&start=1.5", 400, "Clip range start must be a whole number of 0 or more: \"1.5\""},
      {"?track=v2", 404, "Track not found"},
      {"?track=v01", 404, "Track not found"},
      {"?track=x0", 404, "Track not found"},
      {"?track=", 404, "Track not found"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.query);
    auto res = get(tracks + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.body);
  }
}

// A range whose clips' texts would make a fragment of more than 64 MB is shortened to the clips
// that fit, and its "more" link goes on from there.
TEST_F(PagesTest, TracksRangeOfGiantClipTextsEndsWhereTheFragmentIsFull) {
  std::vector<Clip> clips;
  for (int i = 0; i < 70; ++i) {
    clips.push_back(make_clip("c" + std::to_string(i), std::string(1 << 20, 'x'), i, i + 1));
  }
  store(make_snapshot("big", "Alpha", "2024-01-01T10:00:00", std::move(clips)));
  client_->set_read_timeout(120, 0);  // tens of megabytes, under the sanitizers too
  for (const char* query : {"", "?track=v0&start=0"}) {
    SCOPED_TRACE(query);
    auto res = get(std::string("/snapshot/big/sequences/0") + query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LE(res->body.size(), size_t{64} << 20);
    const Lines lines = lines_of(res->body);
    ASSERT_GE(lines.size(), 3u);
    const size_t shown =
        static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.starts_with("clip|");
        }));
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, 70u);
    EXPECT_TRUE(lines.back().starts_with(
        "more|/snapshot/big/sequences/0?track=v0&amp;start=" + std::to_string(shown) + "&amp;"))
        << lines.back();
  }
}

// Timecodes as the editing application shows them: the sequence's start and drop-frame
// counting for record times, the media's own timecode for source times; a frame rate no
// timecode can be computed at still shows the snapshot, those timecodes marked.
TEST_F(PagesTest, SnapshotPageShowsTheSequencesAndTheMediasTimecodes) {
  constexpr int64_t kHour = 3600 * TICKS_PER_SECOND;
  const struct {
    const char* name;
    double fps;
    bool drop_frame;
    int64_t start;
    double media_fps;
    int64_t media_start;
    const char* line;
    const char* sequence;  // the snapshot page's line of the sequence
  } kCases[] = {
      {"zero", 0.0, false, 0, 0.0, 0, "clip|Shot|--:--:--:--|--:--:--:--|/m/a.mov",
       "sequence|0|Main||1920x1080|1|1|/snapshot/zero/sequences/0"},
      // The database keeps a NaN rate as NULL.
      {"nan", std::nan(""), false, 0, 0.0, 0, "clip|Shot|--:--:--:--|--:--:--:--|/m/a.mov",
       "sequence|0|Main||1920x1080|1|1|/snapshot/nan/sequences/0"},
      {"infinite", HUGE_VAL, false, 0, 0.0, 0, "clip|Shot|--:--:--:--|--:--:--:--|/m/a.mov",
       "sequence|0|Main||1920x1080|1|1|/snapshot/infinite/sequences/0"},
      {"huge", 1e308, false, 0, 0.0, 0, "clip|Shot|--:--:--:--|--:--:--:--|/m/a.mov",
       "sequence|0|Main|1e+308|1920x1080|1|1|/snapshot/huge/sequences/0"},
      {"drop", 29.97, true, kHour, 0.0, 0, "clip|Shot|01:00:01;01|00:00:00;00|/m/a.mov",
       "sequence|0|Main|29.97|1920x1080|1|1|/snapshot/drop/sequences/0"},
      // Camera media at 23.976 starting at 10:00:00:00 (24000/1001 exactly).
      {"camera", 25.0, false, 10 * kHour, 23.976,
       10 * 3600 * 24 * 1001 * (TICKS_PER_SECOND / 24000),
       "clip|Shot|10:00:01:01|10:00:00:00|/m/a.mov",
       "sequence|0|Main|25.0|1920x1080|1|1|/snapshot/camera/sequences/0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Clip clip = make_clip("c1", "Shot", 264176640000, 300000000000, "/m/a.mov");
    clip.media_ref->fps = c.media_fps;
    clip.media_ref->start_ticks = c.media_start;
    ProjectSnapshot snapshot = make_snapshot(c.name, "Alpha", "2024-01-01T10:00:00", {clip}, c.fps);
    snapshot.sequences[0].drop_frame = c.drop_frame;
    snapshot.sequences[0].start_ticks = c.start;
    store(snapshot);
    const Lines lines = lines_of(page(std::string("/snapshot/") + c.name + "/sequences/0"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << ::testing::PrintToString(lines);
    const Lines snapshot_lines = lines_of(page(std::string("/snapshot/") + c.name));
    EXPECT_NE(std::find(snapshot_lines.begin(), snapshot_lines.end(), c.sequence),
              snapshot_lines.end())
        << ::testing::PrintToString(snapshot_lines);
  }
}

TEST_F(PagesTest, SnapshotPageOfUntitledProjectListsOthersOfEveryProject) {
  // Newest is the one stored last.
  store(make_snapshot("e2", "", "2024-01-01T09:00:00"));
  // Its project name is empty, so there is no name to narrow the list by, and the page offers the
  // snapshots of all projects, named or not.
  store(make_snapshot("e1", "", "2024-01-01T10:00:00"));
  store(make_snapshot("a1", "Alpha", "2024-01-01T11:00:00"));
  const Lines lines = lines_of(page("/snapshot/e1"));
  // Only the end of the page is compared, so the lines about sequences do not matter here.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{"other|a1|Alpha", "other|e2|", "[end]"}));
}

TEST_F(PagesTest, SnapshotsPageListsNewestFirst) {
  // Stored oldest first, so a page that printed rows in the order of insertion would fail.
  store(make_snapshot("a1", "Alpha", "2024-01-01T10:00:00"));
  store(make_snapshot("b1", "Beta", "2024-01-02T10:00:00"));
  EXPECT_EQ(
      lines_of(page("/snapshots")),
      (Lines{"[Snapshots nav_snapshots]", "snapshot|b1|Beta|Beta.prproj|2024-01-02T10:00:00|1|0",
             "snapshot|a1|Alpha|Alpha.prproj|2024-01-01T10:00:00|1|0", "[end]"}));
}

TEST_F(PagesTest, UnsavedComparisonRendersItsOwnOrderAndWritesNothing) {
  const std::string media = media_file().string();
  Clip no_media = make_clip("c1", "Shot <A>", 0, 100);
  no_media.source_in = 254016000000;  // not shown: the clip has no media reference
  Clip removed_with_media = make_clip("c2", "Shot B", 100, 200, media);
  Clip added_with_media = make_clip("c3", "Shot C", 0, 100, media);
  added_with_media.source_in = 381024000000;
  Clip added_missing_media = make_clip("c4", "Shot D", 100, 200, "/gone/D.mov");
  added_missing_media.source_in = 254016000000;

  ProjectSnapshot old_snapshot =
      make_snapshot("s-old", "Alpha", "2024-01-01T10:00:00", {no_media, removed_with_media});
  ProjectSnapshot new_snapshot = make_snapshot("s-new", "Alpha", "2024-01-01T11:00:00",
                                               {added_with_media, added_missing_media});
  Sequence extra;
  extra.sequence_id = "seq-2";
  extra.name = "Extra";
  new_snapshot.sequences.push_back(extra);
  save_snapshot(old_snapshot, data_dir_);
  save_snapshot(new_snapshot, data_dir_);
  const size_t files = snapshot_file_count();

  const Lines lines = lines_of(page("/diff-snapshots/s-old/s-new"));
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "[Comparison nav_snapshots]");
  // No id: nothing was stored; the two snapshots it compares are named, with their times
  // (not the time of comparing).
  EXPECT_TRUE(std::regex_match(
      lines[1],
      std::regex(
          R"(report\|\|s-old\|s-new\|Alpha\|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\|4\|\+Extra\|\|)")))
      << lines[1];
  EXPECT_EQ(lines[2], "saved|2024-01-01T10:00:00|2024-01-01T11:00:00");
  const std::string encoded = tmp_.path().string() + "/media/A%20001.mov";
  const std::string place = "|V1|00:00:00:00 \u2013 00:00:00:00|";
  EXPECT_EQ(
      Lines(lines.begin() + 3, lines.end()),
      (Lines{"counts|2 high \u00b7 2 medium|2 high \u00b7 2 medium|?|?view=tape|",
             "filters|removed added |high medium low |Main |V1 ", "high|2",
             "1|high|removed|Removed|Shot &lt;A&gt;" + place +
                 "[Removed: Removed from V1 at 00:00:00:00 (0 fr)]|||",
             "3|high|removed|Removed|Shot B" + place +
                 "[Removed: Removed from V1 at 00:00:00:00 (0 fr)]|" + media +
                 "|00:00:00:00|/thumbnail?path=" + encoded + "&amp;time=0.000",
             "medium|2",
             "2|medium|added|Added|Shot C" + place + "[Added: Added on V1 at 00:00:00:00 (0 fr)]|" +
                 media + "|00:00:01:12|/thumbnail?path=" + encoded + "&amp;time=1.500",
             "4|medium|added|Added|Shot D" + place +
                 "[Added: Added on V1 at 00:00:00:00 (0 fr)]|/gone/D.mov|00:00:01:00|"
                 "/thumbnail?path=/gone/D.mov&amp;time=1.000",
             "low|0", "[end]"}));

  // The same snapshot twice compares with itself.
  EXPECT_EQ(lines_of(page("/diff-snapshots/s-old/s-old")).size(), 10u);
  EXPECT_TRUE(db_->list_diffs().empty());
  EXPECT_TRUE(db_->list_snapshots().empty());
  EXPECT_EQ(snapshot_file_count(), files);
}

// Three saves of one project file: s2 changed a shot, s3 changed nothing (stored without a
// report). The project page lists them newest first; a report page steps to the saves beside it.
TEST_F(PagesTest, ProjectPageListsEverySaveAndReportsStepToTheSavesBesideThem) {
  store(make_snapshot("s1", "Cut", "2024-01-01T10:00:00"));
  store(make_snapshot("s2", "Cut", "2024-01-01T10:10:00"));
  store(make_snapshot("s3", "Cut", "2024-01-01T10:20:00"));
  ProjectSnapshot elsewhere = make_snapshot("b1", "Cut", "2024-01-01T10:30:00");
  elsewhere.file_path = "/elsewhere/Cut.prproj";  // another file of the same name
  store(elsewhere);
  DiffReport report =
      make_report("d2", "Cut", "2024-01-01T10:10:00", {make_change("moved", "medium", "A")});
  report.old_snapshot_id = "s1";
  report.new_snapshot_id = "s2";
  db_->save_diff_report(report);

  const std::string file = "/projects/Cut.prproj";
  EXPECT_EQ(lines_of(page("/project?file_path=" + file)),
            (Lines{"[Project nav_index]", "project|Cut|Cut.prproj|/projects/Cut.prproj|3 saves",
                   "save|s3|2024-01-01T10:20:00|No changes||/diff-snapshots/s2/s3",
                   "save|s2|2024-01-01T10:10:00|1 change|d2|/diff-snapshots/s1/s2",
                   "save|s1|2024-01-01T10:00:00|First save||", "watch|/projects/Cut.prproj|s3",
                   "history|1/1|/diff-snapshots/s2/s3|s1 s2* |", "[end]"}));

  const Lines report_lines = lines_of(page("/diff/d2"));
  EXPECT_EQ(Lines(report_lines.begin() + 2, report_lines.begin() + 4),
            (Lines{"saved|2024-01-01T10:00:00|2024-01-01T10:10:00",
                   "nav|/snapshot/s1|/project?file_path=/projects/Cut.prproj|"
                   "/diff-snapshots/s2/s3|/projects/Cut.prproj|s2"}));

  for (const char* missing : {"/project", "/project?file_path=/projects/None.prproj"}) {
    auto res = get(missing);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "Project not found");
  }
}

// The history slider: every earlier save of the file, oldest first, turnovers marked, each
// against the latest; on the project page it stands at the save before the latest, on a
// comparison with the latest at its old side. A comparison whose new side is not the latest,
// and a file with one save, have none.
TEST_F(PagesTest, HistorySliderStepsEarlierSavesAgainstTheLatestWithTurnoversMarked) {
  for (const char* id : {"s1", "s2", "s3", "s4", "s5"}) {
    store(make_snapshot(id, "Cut", std::string("2024-01-01T10:0") + id[1] + ":00"));
  }
  store(make_snapshot("o1", "Other", "2024-01-01T11:00:00"));
  for (const auto& [snapshot, name] :
       {std::pair{"s1", "TO-01"}, std::pair{"s3", "TO-02"}, std::pair{"s3", "TO-02b"}}) {
    db_->save_turnover(Turnover{.snapshot_id = snapshot,
                                .file_path = "/projects/Cut.prproj",
                                .name = name,
                                .who = "ed",
                                .when = "2024-01-01T12:00:00"});
  }
  const auto history = [&](const std::string& path) {
    const Lines lines = lines_of(page(path));
    for (const std::string& line : lines) {
      if (line.starts_with("history|")) return line;
    }
    return std::string();
  };
  const std::string steps = "s1(TO-01) s2 s3(TO-02, TO-02b) s4";
  const std::string marks = "|TO-01@0.00 TO-02, TO-02b@66.67 ";
  EXPECT_EQ(history("/project?file_path=/projects/Cut.prproj"),
            "history|3/3|/diff-snapshots/s4/s5|s1(TO-01) s2 s3(TO-02, TO-02b) s4* " + marks);
  EXPECT_EQ(history("/diff-snapshots/s3/s5"),
            "history|2/3|/diff-snapshots/s3/s5|s1(TO-01) s2 s3(TO-02, TO-02b)* s4 " + marks);
  // Another project's save on the old side: the slider offers this file's saves, none chosen.
  EXPECT_EQ(history("/diff-snapshots/o1/s5"),
            "history|3/3|/diff-snapshots/s4/s5|" + steps + "* " + marks);
  EXPECT_EQ(history("/diff-snapshots/s1/s4"), "");
  EXPECT_EQ(history("/project?file_path=/projects/Other.prproj"), "");
}

// A sequence duplicated for a new cut version, compared with the one it came from: in one save,
// and against last week's file of the same project. The comparison is served at its own address
// (page, timeline, exports) and pairs the two as one sequence.
TEST_F(PagesTest, TwoSequencesCompareAsOneFromTheProjectPage) {
  Clip kept = make_clip("c1", "Harbour wide", 0, 100, "/m/harbour.mov");
  // The duplicate's clip has an id of its own, and the same media.
  Clip trimmed = make_clip("d1", "Harbour wide", 0, 90, "/m/harbour.mov");
  trimmed.media_ref->uid = kept.media_ref->uid;
  ProjectSnapshot cut = make_snapshot("v1", "Cut", "2024-01-01T10:00:00", {kept});
  cut.sequences[0].name = "Reel 2 v12";
  Sequence v13 = make_snapshot("x", "Cut", "2024-01-01T10:00:00", {trimmed}).sequences[0];
  v13.sequence_id = "seq-13";
  v13.name = "Reel 2 v13";
  cut.sequences.push_back(v13);
  store(cut);
  ProjectSnapshot last_week = make_snapshot("w1", "Cut", "2023-12-25T10:00:00", {kept});
  last_week.file_path = "/projects/Cut_wk1.prproj";
  store(last_week);

  stop();
  start(default_web_dir());
  const std::string project = page("/project?file_path=/projects/Cut.prproj");
  for (const char* option :
       {R"(<option value="v1@seq-1" selected>Reel 2 v12</option>)",
        R"(<option value="v1@seq-13" selected>Reel 2 v13</option>)",
        R"(<optgroup label="Cut_wk1.prproj)", R"(<option value="w1@seq-1">Main</option>)"}) {
    EXPECT_NE(project.find(option), std::string::npos) << option;
  }
  auto res = get("/compare-sequences?old=v1%40seq-1&new=v1%40seq-13");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/diff-snapshots/v1@seq-1/v1@seq-13");
  stop();
  start(fixture_web_dir());

  // One trimmed shot; no sequence added or removed.
  const Lines lines = lines_of(page("/diff-snapshots/v1@seq-1/v1@seq-13"));
  ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with("report||v1|v1|Cut|")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("|1|||")) << lines[1];
  EXPECT_EQ(lines[5], "filters|trimmed |high medium low |Reel 2 v12 \u2192 Reel 2 v13 |V1 ");
  EXPECT_TRUE(lines[7].starts_with("1|high|trimmed|Trimmed|Harbour wide|V1|")) << lines[7];
  auto timeline = get("/api/diff-snapshots/v1@seq-1/v1@seq-13/timeline");
  ASSERT_EQ(timeline->status, 200);
  EXPECT_EQ(Json::parse(timeline->body)["sequences"],
            Json::parse(R"([{"position": 0, "name": "Reel 2 v12 → Reel 2 v13", "changes": 1}])"));
  EXPECT_EQ(get("/diff-snapshots/w1@seq-1/v1@seq-13/export.csv")->status, 200);

  struct Case {
    const char* path;
    int status;
    const char* body;
  } const kCases[] = {
      {"/diff-snapshots/v1@seq-9/v1@seq-13", 404, "Sequence not found"},
      {"/api/diff-snapshots/v1@seq-1/w1@seq-9/timeline", 404, R"({"error":"Sequence not found"})"},
      {"/compare-sequences?old=v1&new=v1%40seq-13", 400, "Choose a sequence on each side"},
      {"/compare-sequences?old=v1%40seq-1&new=v1%40seq-1", 400, "Choose two different sequences"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    auto answer = get(c.path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }
  EXPECT_TRUE(db_->list_diffs().empty());
}

TEST_F(PagesTest, SettingsPageTestsEachWatchedPathNow) {
  const auto kept = tmp_.path() / "kept";
  const auto gone = tmp_.path() / "gone";
  std::filesystem::create_directories(kept);
  std::filesystem::create_directories(gone);
  save_config(data_dir_, Config{{kept.string(), gone.string()}, false});
  std::filesystem::remove(gone);
  Lines lines = lines_of(page("/settings"));
  // The data folder's size, as a number and a unit.
  ASSERT_EQ(lines.size(), 7u);
  const std::string retention = "retention|90|daily|" + data_dir_.string() + "|";
  EXPECT_TRUE(lines[3].starts_with(retention)) << lines[3];
  EXPECT_TRUE(std::regex_match(lines[3].substr(retention.size()),
                               std::regex(R"([0-9]+(\.[0-9])? (bytes|KB|MB|GB|TB))")))
      << lines[3];
  lines.erase(lines.begin() + 3);
  EXPECT_EQ(lines, (Lines{"[Settings nav_settings]", "path|" + kept.string() + "|exists|found",
                          "path|" + gone.string() + "|missing|missing",
                          "history|" + db_->describe() + "|pending||||||",
                          std::string("thumbnails|") + (is_thumbnail_available() ? "yes" : "no"),
                          "[end]"}));
}

// Frames only of media that the history names, and a time that is a number: a file that
// exists but that no stored clip uses answers as a missing one does.
TEST_F(PagesTest, ThumbnailRouteAnswersOnlyForMediaTheHistoryNames) {
  const std::string named = media_file().string();
  const auto unnamed = tmp_.path() / "media" / "B 002.mov";
  write_text(unnamed, "not really a movie");
  store(make_snapshot("s1", "Cut", "2026-03-01T10:00:00", {make_clip("c1", "A", 0, 24, named)}));
  struct Case {
    std::string path;
    int status;
  } const kCases[] = {
      {"/thumbnail", 404},
      {"/thumbnail?time=1.5", 404},
      {"/thumbnail?path=/gone/x.mov", 404},
      {"/thumbnail?path=" + unnamed.string(), 404},
      {"/thumbnail?path=/etc/passwd", 404},
      {"/thumbnail?time=abc", 400},
      {"/thumbnail?path=" + named + "&time=1..5", 400},
      {"/thumbnail?path=" + named + "&time=nan", 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto res = get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type").find("image/"), std::string::npos);
  }
}

// Media the history names but this machine cannot show, gone or giving no frame, answers the
// "media offline" tile naming the file (escaped), at the size asked for and never cached.
TEST_F(PagesTest, ThumbnailRouteAnswersMediaOfflineTileNamingTheFile) {
  const std::string unreadable = media_file().string();
  const std::string gone = "/gone/<b>Tom & \"Jo\".mov";
  store(
      make_snapshot("s1", "Cut", "2026-03-01T10:00:00",
                    {make_clip("c1", "A", 0, 24, unreadable), make_clip("c2", "B", 24, 48, gone)}));
  struct Case {
    std::string query;
    std::string name;
    std::string size;
  } const kCases[] = {
      {"?path=" + percent_encode_path(gone) + "&time=1.5", "&lt;b&gt;Tom &amp; &quot;Jo&quot;.mov",
       "width=\"160\" height=\"90\""},
      {"?path=" + percent_encode_path(gone) + "&size=large",
       "&lt;b&gt;Tom &amp; &quot;Jo&quot;.mov", "width=\"480\" height=\"270\""},
      // Named, but no frame comes out of it (only a build that can grab frames knows).
      {"?path=" + percent_encode_path(unreadable), "A 001.mov", "width=\"160\" height=\"90\""},
  };
  client_->set_url_encode(false);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    if (c.name == "A 001.mov" && !is_thumbnail_available()) continue;
    auto res = get("/thumbnail" + c.query);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(res->body.find(">media offline</text>"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(">" + c.name + "</text>"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(c.size), std::string::npos) << res->body;
  }
}

TEST_F(PagesTest, ThumbnailRouteServesAJpegOfARealMovieTheHistoryNames) {
  if (!is_thumbnail_available()) GTEST_SKIP() << "frame grabs are not available in this build";
  const auto movie = tmp_.path() / "media" / "clip one.mp4";
  const auto copy = tmp_.path() / "media" / "clip two.mp4";
  std::filesystem::create_directories(movie.parent_path());
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=red:s=320x180:r=25:d=1 "
      "-pix_fmt yuv420p '" +
      movie.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::filesystem::copy_file(movie, copy);
  store(make_snapshot("s1", "Cut", "2026-03-01T10:00:00",
                      {make_clip("c1", "A", 0, 24, movie.string())}));

  // "+" stands for a space in the query; the client must send it as it is.
  client_->set_url_encode(false);
  const auto query = [](std::string path) { return path.replace(path.find(' '), 1, "+"); };
  auto res = get("/thumbnail?path=" + query(movie.string()) + "&time=0.5");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
  ASSERT_GE(res->body.size(), 2u);
  EXPECT_EQ(res->body.substr(0, 2), "\xFF\xD8");
  // Cached in the app's own data directory.
  EXPECT_GT(thumbnail_cache_bytes(data_dir_ / "thumbnails"), 0u);

  auto other = get("/thumbnail?path=" + query(copy.string()) + "&time=0.5");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

// The real templates of the dashboard render every page with the data the routes give them.
TEST_F(PagesTest, RealTemplatesRenderEveryPageEscaped) {
  stop();
  start(default_web_dir());
  const std::string media = media_file().string();
  Clip clip = make_clip("c1", "<script>clip</script>", 0, 254016000000, media);
  store(make_snapshot("a1", "<script>alert(1)</script>", "2024-01-01T10:00:00"));
  store(make_snapshot("a2", "<script>alert(1)</script>", "2024-01-01T11:00:00", {clip}));
  store(make_snapshot("u1", "", "2024-01-01T12:00:00"));
  ClipChange change = make_change("added", "medium", "<script>clip</script>");
  change.new_clip = clip;
  DiffReport report = make_report("r1", "<script>alert(1)</script>", "2024-01-01T11:00:00",
                                  {change, make_change("removed", "high", "B")});
  report.sequences_added = {"<b>seq</b>"};
  db_->save_diff_report(report);
  save_config(data_dir_, Config{{tmp_.path().string(), "/gone/<x>"}, false});
  path_statuses().set_missing("/gone/<x>");

  for (const char* path :
       {"/", "/diff/r1", "/snapshots", "/snapshot/a2", "/snapshot/u1", "/diff-snapshots/a1/a2",
        "/settings", "/project?file_path=/projects/%3Cscript%3Ealert(1)%3C/script%3E.prproj"}) {
    SCOPED_TRACE(path);
    const std::string body = page(path);
    EXPECT_EQ(body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(body.find("<script>clip"), std::string::npos);
    EXPECT_EQ(body.find("<b>seq"), std::string::npos);
    EXPECT_EQ(body.find("{{"), std::string::npos);
  }
  EXPECT_NE(page("/").find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page("/snapshots").find("id=\"problem-banner\""), std::string::npos);
  EXPECT_NE(page("/settings").find("/gone/&lt;x&gt;"), std::string::npos);
  const auto css = get("/static/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
}

// The real snapshot page counts in words ("1 clip"); of a sequence whose rate reads as NaN it
// says the rate is unknown, and its tracks mark the timecodes they cannot count.
TEST_F(PagesTest, RealSnapshotPageCountsInWordsAndMarksWhatItCannotCount) {
  stop();
  start(default_web_dir());
  store(make_snapshot("n1", "Alpha", "2024-01-01T10:00:00",
                      {make_clip("c1", "Shot", 0, 254016000000, "/m/a.mov")}, std::nan("")));
  const std::string body = page("/snapshot/n1");
  for (const char* text :
       {">frame rate unknown</span>", "<b>1</b> sequence<", "<b>1</b> clip<",
        "<b class=\"track-count\">1</b> track<", "<b class=\"clip-count\">1</b> clip<"}) {
    EXPECT_NE(body.find(text), std::string::npos) << text;
  }
  // The comparison of two such saves is a page too, its timecodes marked.
  store(make_snapshot("n2", "Alpha", "2024-01-01T10:05:00",
                      {make_clip("c1", "Shot", 100, 254016000100, "/m/a.mov")}, std::nan("")));
  const auto compared = get("/diff-snapshots/n1/n2");
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->status, 200) << compared->body;
  const std::string tracks = page("/snapshot/n1/sequences/0");
  EXPECT_NE(tracks.find("<td class=\"col-tc tc is-unknown\" title=\"Some timecodes cannot be "
                        "counted: a frame rate of this clip or its sequence is not a usable "
                        "number\">--:--:--:--</td>"),
            std::string::npos)
      << tracks;
}

// Saves stored by two bays on one history: the report's header, the project's saves and the
// snapshot list name the bay and user of each.
TEST_F(PagesTest, RealPagesShowTheBayAndUserOfEachSave) {
  stop();
  start(default_web_dir());
  const std::filesystem::path db_file = tmp_.path() / "db" / "reelvane.db";
  const struct {
    const char* id;
    const char* time;
    SavedBy by;
  } kSaves[] = {{"s1", "2024-01-01T10:00:00", {.user = "anna", .host = "bay2"}},
                {"s2", "2024-01-01T10:10:00", {.user = "ben", .host = "bay3"}}};
  for (const auto& s : kSaves) {
    const ProjectSnapshot snapshot = make_snapshot(s.id, "Cut", s.time);
    save_snapshot(snapshot, data_dir_);
    Database(db_file, s.by).save_snapshot_meta(snapshot);
  }
  DiffReport report =
      make_report("d2", "Cut", "2024-01-01T10:10:00", {make_change("moved", "medium", "A")});
  report.old_snapshot_id = "s1";
  report.new_snapshot_id = "s2";
  db_->save_diff_report(report);

  const std::string anna = "<span class=\"savedby\">bay2 \u00b7 anna</span>";
  const std::string ben = "<span class=\"savedby\">bay3 \u00b7 ben</span>";
  for (const char* path : {"/snapshots", "/project?file_path=/projects/Cut.prproj"}) {
    SCOPED_TRACE(path);
    const std::string body = page(path);
    EXPECT_NE(body.find(anna), std::string::npos);
    EXPECT_NE(body.find(ben), std::string::npos);
  }
  const std::string header = page("/diff/d2");
  EXPECT_NE(header.find("title=\"Edit bay \u00b7 user who saved it\">bay3 \u00b7 ben</span>"),
            std::string::npos);
  EXPECT_EQ(header.find("anna"), std::string::npos);
}

// While the team history is out of reach, every page's banner and /api/status say since when
// and how many saves wait on this bay; once it answers, neither says anything.
TEST_F(PagesTest, BannerSaysSinceWhenTheTeamHistoryIsUnreachableAndHowManySavesWait) {
  stop();
  start(default_web_dir());
  const struct {
    int waiting;
    const char* text;
  } kCases[] = {{3, "Team history unreachable since 10:42 \u2014 3 saves waiting"},
                {1, "Team history unreachable since 10:42 \u2014 1 save waiting"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    path_statuses().set_spool(
        {.waiting = c.waiting, .unreachable_since = parse_timestamp("2024-03-01T10:42:17")});
    EXPECT_NE(page("/snapshots")
                  .find(std::string("<p class=\"problem-title\" id=\"spool-problem\">") + c.text +
                        ". They are kept on this bay"),
              std::string::npos);
    const Json status = Json::parse(get("/api/status")->body);
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["spool"], (Json{{"waiting", c.waiting},
                                     {"unreachable_since", "2024-03-01T10:42:17"},
                                     {"text", c.text}}));
  }
  path_statuses().set_spool({.waiting = 0, .unreachable_since = std::nullopt});
  EXPECT_EQ(page("/snapshots").find("problem-banner"), std::string::npos);
  EXPECT_EQ(Json::parse(get("/api/status")->body)["spool"]["text"], "");
}

// What the real report page writes for people: arrows, filter names and column heads.
TEST_F(PagesTest, RealReportPageReadsAsWords) {
  stop();
  start(default_web_dir());
  ClipChange change = make_change("track_changed", "low", "Shot");
  change.description = "Track changed: V1 -> V2 for Shot";  // the stored message text
  db_->save_diff_report(make_report("r1", "Alpha", "2024-01-01T11:00:00", {change}));
  const std::string body = page("/diff/r1");
  for (const char* text : {"Track changed: V1 \u2192 V2 for Shot",
                           "<option value=\"track_changed\">Track changed</option>",
                           "<option value=\"low\">Low</option>",
                           "<span class=\"event\">Event</span>", "Media · source in"}) {
    EXPECT_NE(body.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(body.find(" -> "), std::string::npos);
}

// The frames that show what changed: a trim's ends that moved, a retime's first and last frame
// (one frame before the out point at the clip's own rate), a swap's or a new version's old and
// new source (a swap stored before the old clip's media was kept says so).
TEST_F(PagesTest, CardsShowTheFramesOfWhatChangedOldBesideNew) {
  stop();
  start(default_web_dir());
  constexpr int64_t kSecond = 254016000000;
  const std::string media = media_file().string();
  auto change = [&](const char* type, const char* name, int64_t old_in, int64_t old_out,
                    int64_t new_in, int64_t new_out) {
    ClipChange c = make_change(type, "high", name);
    c.new_clip = make_clip(name, name, 0, kSecond, media);
    c.old_place = ClipPlace{.source_in_ticks = old_in, .source_out_ticks = old_out};
    c.new_place = ClipPlace{.source_in_ticks = new_in, .source_out_ticks = new_out};
    return c;
  };
  auto swap = [&](const char* name, std::optional<std::string> old_media) {
    ClipChange c = change("source_swapped", name, kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond);
    c.new_clip->source_in = 3 * kSecond;
    c.old_clip = make_clip(name, name, 0, kSecond, old_media.value_or(""));
    c.old_clip->source_in = kSecond / 2;
    return c;
  };
  ClipChange version = swap("Version", "/plates/old plate.mov");
  version.change_type = "new_version";
  version.severity = "low";
  db_->save_diff_report(make_report(
      "r1", "Reel", "2024-01-01T11:00:00",
      {version, change("trimmed", "Head", 2 * kSecond, 4 * kSecond, 3 * kSecond, 4 * kSecond),
       change("trimmed", "Tail", 2 * kSecond, 4 * kSecond, 2 * kSecond, 5 * kSecond),
       change("trimmed", "Both", 2 * kSecond, 4 * kSecond, kSecond, 5 * kSecond),
       change("retimed", "Fast", kSecond, 4 * kSecond, kSecond, 4 * kSecond),
       change("moved", "Slid", kSecond, 4 * kSecond, kSecond, 4 * kSecond),
       swap("Swap", "/plates/old plate.mov"), swap("FromSlug", std::nullopt),
       swap("Before", "/plates/before.mov")}));
  // A report stored before the old clip's media was kept.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((tmp_.path() / "db" / "reelvane.db").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "UPDATE changes SET old_media_path = NULL, old_source_in = NULL "
                         "WHERE clip_name = 'Before'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  std::string body = page("/diff/r1");
  auto frames_of = [&](const std::string& clip) {
    // The frames of the card that names the clip: "label@path@time" each, or "label: note".
    const size_t card = body.rfind("<li", body.find("<span class=\"clip\">" + clip + "<"));
    const size_t end = body.find("</li>", card);
    Lines frames;
    for (size_t at = body.find("<figure", card); at < end; at = body.find("<figure", at + 1)) {
      const size_t close = body.find("</figure>", at);
      const size_t label = body.find("<figcaption>", at) + 12;
      std::string line = body.substr(label, body.find('<', label) - label);
      if (const size_t path = body.find("?path=", at); path < close) {
        const size_t time = body.find("&amp;time=", at);
        line += "@" + body.substr(path + 6, time - path - 6) + "@" +
                body.substr(time + 10, body.find('"', time) - time - 10);
      } else {
        const size_t note = body.find("<span>", at) + 6;
        line += ": " + body.substr(note, body.find('<', note) - note);
      }
      frames.push_back(line);
    }
    return frames;
  };
  const std::string m = percent_encode_path(media);
  EXPECT_EQ(frames_of("Head"), (Lines{"Old in@" + m + "@2.000", "New in@" + m + "@3.000"}));
  // The last frame one frame before the out point; a report stored without the clip's rate
  // counts 24 fps.
  EXPECT_EQ(frames_of("Tail"), (Lines{"Old out@" + m + "@3.958", "New out@" + m + "@4.958"}));
  EXPECT_EQ(frames_of("Both"), (Lines{"Old in@" + m + "@2.000", "New in@" + m + "@1.000",
                                      "Old out@" + m + "@3.958", "New out@" + m + "@4.958"}));
  EXPECT_EQ(frames_of("Fast"), (Lines{"First@" + m + "@1.000", "Last@" + m + "@3.958"}));
  EXPECT_EQ(frames_of("Slid"), Lines{});
  EXPECT_EQ(frames_of("Swap"),
            (Lines{"Old source@/plates/old%20plate.mov@0.500", "New source@" + m + "@3.000"}));
  EXPECT_EQ(frames_of("Version"),
            (Lines{"Old source@/plates/old%20plate.mov@0.500", "New source@" + m + "@3.000"}));
  EXPECT_EQ(frames_of("FromSlug"),
            (Lines{"Old source: no media file", "New source@" + m + "@3.000"}));
  EXPECT_EQ(frames_of("Before"),
            (Lines{"Old source: old source unknown", "New source@" + m + "@3.000"}));
  EXPECT_NE(body.find("<script src=\"/static/frames.js\" defer></script>"), std::string::npos);

  // A save's report knows each clip's rate: its media's, else its sequence's (25 fps here). A
  // clip shorter than a frame shows its first frame as its last.
  DiffReport saved = make_report(
      "r2", "Reel", "2024-01-01T12:00:00",
      {change("trimmed", "Pal", 2 * kSecond, 4 * kSecond, 2 * kSecond, 5 * kSecond),
       change("retimed", "Rate50", kSecond, 4 * kSecond, kSecond, 4 * kSecond),
       change("retimed", "Sliver", kSecond, 4 * kSecond, kSecond, kSecond + kSecond / 100)});
  saved.changes[1].new_clip->media_ref->fps = 50.0;
  db_->database().save_snapshot_with_report(
      make_snapshot(saved.new_snapshot_id, "Reel", "2024-01-01T12:00:00", {}, 25.0), &saved);
  body = page("/diff/r2");
  EXPECT_EQ(frames_of("Pal"), (Lines{"Old out@" + m + "@3.960", "New out@" + m + "@4.960"}));
  EXPECT_EQ(frames_of("Rate50"), (Lines{"First@" + m + "@1.000", "Last@" + m + "@3.980"}));
  EXPECT_EQ(frames_of("Sliver"), (Lines{"First@" + m + "@1.000", "Last@" + m + "@1.000"}));
}

}  // namespace
}  // namespace reelvane::testing
