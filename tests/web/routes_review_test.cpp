// Sign-off per change on the real server and database: a review stored through the API with the
// login name, refused with the reason (and nothing stored) for bad input or another origin; shown,
// counted and filtered on the report page and in its exports; carried to a later comparison of the
// same shot as it stood, and reopened once a later save changed the shot again.
#include <gtest/gtest.h>

#include "core/compare/differ.h"
#include "core/report/change_review.h"
#include "web_test_support.h"

namespace reelvane::testing {
namespace {

constexpr int64_t kSec = TICKS_PER_SECOND;

class ReviewApiTest : public WebServerTest {
 protected:
  // The real templates: the review partials are part of what is checked.
  void SetUp() override {
    start(std::filesystem::path(REELVANE_FIXTURES_DIR) / ".." / ".." / "src" / "web");
    const Clip a = make_clip("a", "ABC_010_0010", 0, 2 * kSec, "/m/a.mov");
    const Clip b = make_clip("b", "ABC_020_0010", 2 * kSec, 4 * kSec, "/m/b.mov");
    auto with = [](ProjectSnapshot s, int64_t a_out, int64_t b_out) {
      std::vector<Clip>& clips = s.sequences[0].video_tracks[0].clips;
      clips[0].timeline_out = a_out;
      clips[0].source_out = a_out;
      clips[1].timeline_out = b_out;
      clips[1].source_out = b_out - 2 * kSec;
      return s;
    };
    const ProjectSnapshot s1 = make_snapshot("s1", "Cut", "2024-01-01T10:00:00", {a, b});
    const ProjectSnapshot s2 = with(make_snapshot("s2", "Cut", "2024-01-01T10:02:00", {a, b}),
                                    3 * kSec / 2, 4 * kSec);  // A trimmed
    const ProjectSnapshot s3 = with(make_snapshot("s3", "Cut", "2024-01-01T10:10:00", {a, b}),
                                    3 * kSec / 2, 7 * kSec / 2);  // then B
    const ProjectSnapshot s4 = with(make_snapshot("s4", "Cut", "2024-01-01T10:20:00", {a, b}), kSec,
                                    7 * kSec / 2);  // then A again
    store(s1);
    const std::pair<const ProjectSnapshot*, const ProjectSnapshot*> saves[] = {
        {&s1, &s2}, {&s2, &s3}, {&s3, &s4}};
    int n = 0;
    for (const auto& [old_snapshot, new_snapshot] : saves) {
      save_snapshot(*new_snapshot, data_dir_);
      DiffReport report = diff_snapshots(*old_snapshot, *new_snapshot);
      report.diff_id = "r" + std::to_string(++n);
      report.timestamp = new_snapshot->timestamp;
      db_->database().save_snapshot_with_report(*new_snapshot, &report);
    }
  }

  httplib::Result review(const std::string& change_id, const Json& body,
                         const httplib::Headers& headers = {}) {
    return post_json("/api/changes/" + change_id + "/review", body.dump(), headers);
  }

  std::string page(const std::string& path) {
    auto r = get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : "";
  }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ReviewApiTest, BadInputIsRefusedWithTheReasonAndNothingIsStored) {
  const std::string id = db_->list_change_ids("r1").at(0);
  struct Case {
    const char* name;
    std::string change_id;
    std::string body;
    httplib::Headers headers;
    int status;
    std::string error;
  };
  const Case kCases[] = {
      {"unknown status",
       id,
       R"({"status":"approved"})",
       {},
       400,
       "status must be one of none, ok, query, skip"},
      {"no status", id, R"({"note":"x"})", {}, 400, "status must be one of none, ok, query, skip"},
      {"note of another kind", id, R"({"status":"ok","note":7})", {}, 400, "note must be a text"},
      {"note too long",
       id,
       Json{{"status", "ok"}, {"note", std::string(4001, 'x')}}.dump(),
       {},
       400,
       "note is longer than 4000 characters"},
      {"no object", id, "[1]", {}, 400, "Request body must be a JSON object"},
      {"unknown change", "nope", R"({"status":"ok"})", {}, 404, "Change not found"},
      {"another origin", id, R"({"status":"ok"})", {{"Origin", "http://evil.example"}}, 403, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = post_json("/api/changes/" + c.change_id + "/review", c.body, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (!c.error.empty()) {
      EXPECT_EQ(Json::parse(r->body)["error"], c.error);
    }
  }
  EXPECT_TRUE(db_->list_reviews("Cut").empty());
  // A note of exactly 4000 characters, some of them more than one byte, is taken.
  std::string longest;
  for (int i = 0; i < 2000; ++i) longest += "é";
  longest += std::string(2000, 'x');
  auto taken = review(id, Json{{"status", "query"}, {"note", longest}});
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200) << taken->body;
}

TEST_F(ReviewApiTest, ReviewShowsCountsFiltersAndExportsAndCarriesUntilTheShotChangesAgain) {
  const std::string id = db_->list_change_ids("r1").at(0);
  auto r = review(id, Json{{"status", "ok"}, {"note", "vendor has it"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json answer = Json::parse(r->body);
  EXPECT_EQ(answer["status"], "ok");
  EXPECT_EQ(answer["reviewer"], login_name());

  const std::string report = page("/diff/r1");
  EXPECT_TRUE(has(report, "Review: 1 ok")) << report;
  EXPECT_TRUE(has(report, R"(<span class="review-status">ok</span>)"));
  EXPECT_TRUE(has(report, "vendor has it"));
  EXPECT_TRUE(has(page("/diff/r1?review=ok"), "ABC_010_0010"));
  EXPECT_FALSE(has(page("/diff/r1?review=none"), R"(>ABC_010_0010</a>)"));

  const std::string csv = page("/diff/r1/export.csv");
  EXPECT_TRUE(has(csv, ",Review,Review note,"));
  EXPECT_TRUE(has(csv, ",ok,vendor has it,")) << csv;

  // The shot as it was signed off, in a comparison across two saves: carried. A shot that no
  // save after the review touched is left as it was: open.
  const std::string across = page("/diff-snapshots/s1/s3");
  EXPECT_TRUE(has(across, "ok — from the 10:02 save")) << across;
  EXPECT_TRUE(has(across, "Review: 1 ok · 1 open"));
  // Another trim of it in a later save: reopened, saying why.
  const std::string later = page("/diff/r3");
  EXPECT_TRUE(has(later, "reopened since the 10:02 save (was ok): Tail trimmed 12 fr")) << later;

  // Skipped, it leaves the pull EDL of its report.
  ASSERT_EQ(review(id, Json{{"status", "skip"}})->status, 200);
  const std::string edl = page("/diff/r1/export.edl");
  EXPECT_TRUE(has(edl, "* NO EVENTS: the changed shots on V1 of Main are marked skip")) << edl;
  EXPECT_TRUE(has(page("/diff/r1"), "Review: 1 skip"));
}

TEST_F(ReviewApiTest, TimelineExportsMarkTheChangesOnTheNewCutWithTheirReview) {
  const std::string id = db_->list_change_ids("r1").at(0);
  ASSERT_EQ(review(id, Json{{"status", "ok"}, {"note", "vendor has it"}})->status, 200);

  auto xml = get("/diff/r1/export.xml");
  ASSERT_TRUE(xml);
  ASSERT_EQ(xml->status, 200);
  EXPECT_TRUE(has(xml->get_header_value("Content-Disposition"), ".xml"));
  EXPECT_TRUE(has(xml->body, "<name>ABC_010_0010 – Trimmed</name>")) << xml->body;
  EXPECT_TRUE(has(xml->body, "Note: vendor has it")) << xml->body;

  auto otio = get("/diff-snapshots/s1/s3/export.otio");
  ASSERT_TRUE(otio);
  ASSERT_EQ(otio->status, 200);
  const Json timeline = Json::parse(otio->body);
  ASSERT_EQ(timeline["tracks"]["markers"].size(), 2u);
  EXPECT_EQ(timeline["tracks"]["markers"][0]["metadata"]["reelvane"]["review"], "ok");

  // The new snapshot's file gone: no timeline to mark.
  std::filesystem::remove_all(data_dir_ / "snapshots");
  auto gone = get("/diff/r1/export.otio");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
}

// Frames at 24 fps.
int64_t fr(int64_t n) { return n * kSec / 24; }

// A clip of `name` at record frames [at, at + out - in) cut from source frames [in, out).
Clip cut(const std::string& id, const std::string& name, int64_t at, int64_t in, int64_t out) {
  Clip clip = make_clip(id, name, fr(at), fr(at + out - in), "/plates/" + name + ".exr");
  clip.source_in = fr(in);
  clip.source_out = fr(out);
  return clip;
}

// A review given on one save, followed through the views of later saves: a comparison across
// saves, the turnover page and the shot's history show it carried while the shot stands as it
// was reviewed, and reopened with the change lines once a save changes it again. Two clips of
// one name are two shots.
class ReviewCarryTest : public ReviewApiTest {
 protected:
  void SetUp() override {
    start(std::filesystem::path(REELVANE_FIXTURES_DIR) / ".." / ".." / "src" / "web");
    // 09:00 the turnover; 10:02 AB_010_0010 and both fill plates trimmed; 10:10 only
    // AB_010_0020; 10:20 AB_010_0010 trimmed again.
    const auto cut_at = [](const std::string& id, const std::string& when, int64_t a_out,
                           int64_t t1_out, int64_t t2_out, int64_t b_out) {
      return make_snapshot(
          id, "Cut", when,
          {cut("a", "AB_010_0010_comp_v001", 0, 100, a_out), cut("t1", "fill", 48, 0, t1_out),
           cut("t2", "fill", 72, 0, t2_out), cut("b", "AB_010_0020_comp_v001", 96, 200, b_out)});
    };
    saves_ = {cut_at("s0", "2027-01-02T09:00:00", 148, 24, 24, 248),
              cut_at("s1", "2027-01-02T10:02:00", 144, 22, 20, 248),
              cut_at("s2", "2027-01-02T10:10:00", 144, 22, 20, 244),
              cut_at("s3", "2027-01-02T10:20:00", 140, 22, 20, 244)};
    store(saves_[0]);
  }

  void store_saves() {
    for (size_t i = 1; i < 3; ++i) store_save(i);
  }

  // `as_stored_before_clip_ids`: the report's changes name no ClipID, as rows stored before they
  // were kept.
  void store_save(size_t i, bool as_stored_before_clip_ids = false) {
    save_snapshot(saves_[i], data_dir_);
    DiffReport report = diff_snapshots(saves_[i - 1], saves_[i]);
    for (ClipChange& change : report.changes) {
      for (auto* clip : {&change.old_clip, &change.new_clip}) {
        if (*clip && as_stored_before_clip_ids) (*clip)->clip_id.clear();
      }
    }
    report.diff_id = "r" + std::to_string(i);
    report.timestamp = saves_[i].timestamp;
    db_->database().save_snapshot_with_report(saves_[i], &report);
  }

  // The id of the change of report `diff_id` on the clip at record frame `at`.
  std::string change_at(const std::string& diff_id, int64_t at) {
    const StoredReport report = db_->get_report(diff_id).value();
    const std::vector<std::string> ids = db_->list_change_ids(diff_id);
    for (size_t i = 0; i < report.changes.size(); ++i) {
      const auto& place = report.changes[i].new_place;
      if (place && place->record_in_ticks == fr(at)) return ids[i];
    }
    ADD_FAILURE() << "no change at frame " << at << " in " << diff_id;
    return "";
  }

  // The text of the review cell of the turnover page's row of `shot`.
  static std::string row_of(const std::string& page, const std::string& shot) {
    const size_t start = page.find("data-shot=\"" + shot + "\"");
    if (start == std::string::npos) return "";
    return page.substr(start, page.find("</tr>", start) - start);
  }

  std::vector<ProjectSnapshot> saves_;
};

TEST_F(ReviewCarryTest, ReviewIsCarriedWhileTheShotStandsAndReopensWhenASaveChangesIt) {
  store_saves();
  ASSERT_EQ(review(change_at("r1", 0), Json{{"status", "ok"}, {"note", "vendor has it"}})->status,
            200);
  ASSERT_EQ(review(change_at("r1", 48), Json{{"status", "query"}})->status, 200);
  auto turnover = post_json("/api/turnovers", R"({"snapshot_id":"s0","name":"TO-01"})");
  ASSERT_TRUE(turnover && turnover->status == 200);
  const std::string turnover_id =
      std::to_string(Json::parse(turnover->body)["turnover_id"].get<int64_t>());
  const std::string turnover_page = "/turnover/" + turnover_id;

  // After the 10:10 save, which left AB_010_0010 and the fill plates as they were reviewed.
  const std::string across = page("/diff-snapshots/s0/s2");
  EXPECT_TRUE(has(across, "ok — from the 10:02 save")) << across;
  EXPECT_TRUE(has(across, "query — from the 10:02 save"));
  // The other clip named "fill" is another shot: open, not reopened by its namesake's review.
  EXPECT_FALSE(has(across, "reopened"));
  EXPECT_TRUE(has(across, "Review: 1 ok · 1 query · 2 open"));

  std::string since = page(turnover_page + "?show=all");
  EXPECT_TRUE(has(row_of(since, "AB_010_0010"), "ok — from the 10:02 save")) << since;
  EXPECT_TRUE(has(row_of(since, "AB_010_0010"), "vendor has it"));
  EXPECT_FALSE(has(row_of(since, "AB_010_0020"), "review-status"));
  EXPECT_TRUE(has(since, "Review: 1 ok · 1 open"));
  const std::string ok_only = page(turnover_page + "?review=ok");
  EXPECT_TRUE(has(ok_only, R"(data-shot="AB_010_0010")"));
  EXPECT_FALSE(has(ok_only, R"(data-shot="AB_010_0020")"));
  const std::string open_only = page(turnover_page + "?review=none");
  EXPECT_FALSE(has(open_only, R"(data-shot="AB_010_0010")"));
  EXPECT_TRUE(has(open_only, R"(data-shot="AB_010_0020")"));
  EXPECT_TRUE(has(page(turnover_page + "?review=skip"), "no-reviewed-shots"));
  auto status = get("/api/turnovers/" + turnover_id + "/status");
  ASSERT_TRUE(status && status->status == 200);
  EXPECT_EQ(Json::parse(status->body)["shots"][0]["review"]["line"], "ok — from the 10:02 save");

  std::string history = page("/shot/Cut/AB_010_0010");
  const std::string shown_now = history.substr(0, history.find("shot-saves"));
  EXPECT_TRUE(has(shown_now, "ok — from the 10:02 save")) << history;

  // The 10:20 save trims it again: reopened everywhere, saying what changed since.
  store_save(3);
  const std::string reason = "reopened since the 10:02 save (was ok): Tail trimmed 4 fr";
  EXPECT_TRUE(has(page("/diff/r3"), reason));
  EXPECT_TRUE(has(page("/diff-snapshots/s0/s3"), reason));
  since = page(turnover_page);
  EXPECT_TRUE(has(row_of(since, "AB_010_0010"), reason)) << since;
  EXPECT_TRUE(has(since, "Review: 2 open"));
  history = page("/shot/Cut/AB_010_0010");
  EXPECT_TRUE(has(history.substr(0, history.find("shot-saves")), reason)) << history;
  // The 10:02 save's row still shows the review it was given.
  const size_t row = history.find(R"(data-snapshot="s1")");
  ASSERT_NE(row, std::string::npos);
  EXPECT_TRUE(
      has(history.substr(row, history.find("</tr>", row) - row), "ok — from the 10:02 save"));
  // The report it was given on keeps it as its own, and no later review reaches back.
  const std::string own = page("/diff/r1");
  EXPECT_TRUE(has(own, R"(<span class="review-status">ok</span>)"));
  EXPECT_FALSE(has(own, "reopened"));
}

// Reports and reviews today's database holds name the shot by its clip name only; they still
// show on their report and carry to later views of the shot.
TEST_F(ReviewCarryTest, ReviewsOfChangesStoredWithoutClipIdsStillCarry) {
  store_save(1, true);
  store_save(2);
  ASSERT_EQ(review(change_at("r1", 0), Json{{"status", "ok"}})->status, 200);
  EXPECT_EQ(db_->list_reviews("Cut").at(0).shot_key,
            "Main\x1f"
            "AB_010_0010_comp_v001");
  EXPECT_TRUE(has(page("/diff/r1"), R"(<span class="review-status">ok</span>)"));
  EXPECT_TRUE(has(page("/diff-snapshots/s0/s2"), "ok — from the 10:02 save"));
  store_save(3);
  EXPECT_TRUE(has(page("/diff/r3"), "reopened since the 10:02 save (was ok): Tail trimmed 4 fr"));
}

// A report stored again under its id keeps the ids of the changes it still holds as they were,
// and with them their reviews; a review whose change now reads otherwise reopens on its card.
TEST_F(ReviewCarryTest, AReportStoredAgainKeepsItsChangesAndTheirReviews) {
  store_saves();
  const std::vector<std::string> ids = db_->list_change_ids("r1");
  const std::string a = change_at("r1", 0), fill1 = change_at("r1", 48),
                    fill2 = change_at("r1", 72);
  ASSERT_EQ(review(a, Json{{"status", "ok"}})->status, 200);
  ASSERT_EQ(review(fill1, Json{{"status", "skip"}})->status, 200);
  DiffReport again = diff_snapshots(saves_[0], saves_[1]);
  again.diff_id = "r1";
  again.timestamp = saves_[1].timestamp;
  db_->save_diff_report(again);
  EXPECT_EQ(db_->list_change_ids("r1"), ids);
  EXPECT_TRUE(has(page("/diff/r1"), "Review: 1 ok · 1 skip · 1 open"));

  // Compared again with AB_010_0010 cut shorter (and AB_010_0020 trimmed): its change is another,
  // the fill plates' the same.
  ProjectSnapshot shorter = saves_[3];
  shorter.snapshot_id = "s1";
  shorter.timestamp = saves_[1].timestamp;
  again = diff_snapshots(saves_[0], shorter);
  again.diff_id = "r1";
  again.timestamp = saves_[1].timestamp;
  db_->save_diff_report(again);
  const std::vector<std::string> now = db_->list_change_ids("r1");
  const auto kept = [&](const std::string& id) {
    return std::find(now.begin(), now.end(), id) != now.end();
  };
  EXPECT_FALSE(kept(a));
  EXPECT_TRUE(kept(fill1) && kept(fill2));
  const std::string shown = page("/diff/r1");
  EXPECT_TRUE(has(shown, "reopened since the 10:02 save (was ok): Tail trimmed 4 fr")) << shown;
  EXPECT_TRUE(has(shown, "Review: 1 skip · 3 open"));
}

// A new version of the shot cut in as a clip of its own (another ClipID, the same shot ID): the
// turnover page and the shot's history reopen the review given on the clip it replaced.
TEST_F(ReviewCarryTest, AClipPutInPlaceOfTheReviewedOneReopensItsShotsReview) {
  store_saves();
  ASSERT_EQ(review(change_at("r1", 0), Json{{"status", "ok"}})->status, 200);
  auto turnover = post_json("/api/turnovers", R"({"snapshot_id":"s0","name":"TO-01"})");
  ASSERT_TRUE(turnover && turnover->status == 200);
  std::vector<Clip>& clips = saves_[3].sequences[0].video_tracks[0].clips;
  clips[0] = cut("a2", "AB_010_0010_comp_v002", 0, 100, 144);
  store_save(3);
  const std::string reason =
      "reopened since the 10:02 save (was ok): Media changed: AB_010_0010_comp_v001.exr → "
      "AB_010_0010_comp_v002.exr";
  const std::string since = page(
      "/turnover/" + std::to_string(Json::parse(turnover->body)["turnover_id"].get<int64_t>()));
  EXPECT_TRUE(has(row_of(since, "AB_010_0010"), reason)) << since;
  const std::string history = page("/shot/Cut/AB_010_0010");
  EXPECT_TRUE(has(history.substr(0, history.find("shot-saves")), reason)) << history;
}

}  // namespace
}  // namespace reelvane::testing
