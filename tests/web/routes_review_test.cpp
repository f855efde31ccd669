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
  EXPECT_FALSE(has(page("/diff/r1?review=none"), R"(<span class="clip">ABC_010_0010)"));

  const std::string csv = page("/diff/r1/export.csv");
  EXPECT_TRUE(has(csv, ",Review,Review note\r\n"));
  EXPECT_TRUE(has(csv, ",ok,vendor has it\r\n")) << csv;

  // The shot as it was signed off, in a comparison across two saves: carried. A shot that no
  // save after the review touched is left as it was: open.
  const std::string across = page("/diff-snapshots/s1/s3");
  EXPECT_TRUE(has(across, "ok — from the 10:02 save")) << across;
  EXPECT_TRUE(has(across, "Review: 1 ok · 1 open"));
  // Another trim of it in a later save: reopened, saying why.
  const std::string later = page("/diff/r3");
  EXPECT_TRUE(has(later,
                  "reopened: record in/out, source in/out changed since the 10:02 save "
                  "(was ok)"))
      << later;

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

}  // namespace
}  // namespace reelvane::testing
