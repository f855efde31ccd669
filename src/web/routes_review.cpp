// Sign-off of a report's changes: "POST /api/changes/<change_id>/review" stores a card's status
// and note with the login name of the user running the application (never a name the request
// gives), and reviewed_model() puts the reviews into every view and export of a report.
#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/report/change_review.h"
#include "core/store/history_store.h"
#include "web/report_shots_source.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

Json review_error(const std::string& message) { return Json{{"error", message}}; }

// Code points of a valid UTF-8 text.
size_t note_length(std::string_view text) {
  size_t n = 0;
  // A UTF-8 continuation byte has 10 as its top two bits, so each byte of another form starts a
  // character: "é" is the bytes C3 A9 and counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The body is checked in full before the database is touched, and each failure answers and
// returns, so nothing is stored until save_review at the end.
void review_change(App& app, const Request& req, Response& res) {
  if (!admit_settings_request(req, res, app.port(), true)) return;
  // With exceptions turned off, malformed JSON comes back as a discarded value and gets the 400
  // below instead of throwing.
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return send_json(res, 400, review_error("Request body must be a JSON object"));
  }
  // A missing status, one that is not a string and an unknown word all leave `status` empty and
  // share one answer.
  const auto status_it = body.find("status");
  std::optional<ReviewStatus> status;
  if (status_it != body.end() && status_it->is_string()) {
    status = parse_review_status(status_it->get<std::string>());
  }
  if (!status) {
    return send_json(res, 400, review_error("status must be one of none, ok, query, skip"));
  }
  // An absent or null note is stored as empty text; any other type that is not a string is
  // refused.
  std::string note;
  const auto note_it = body.find("note");
  if (note_it != body.end() && !note_it->is_null()) {
    if (!note_it->is_string()) return send_json(res, 400, review_error("note must be a text"));
    note = note_it->get<std::string>();
  }
  if (note_length(note) > MAX_REVIEW_NOTE) {
    return send_json(
        res, 400,
        review_error("note is longer than " + std::to_string(MAX_REVIEW_NOTE) + " characters"));
  }

  HistoryStore& db = get_db(app);
  const std::string change_id = req.matches[1];
  const auto diff_id = db.report_of_change(change_id);
  if (!diff_id) return send_json(res, 404, review_error("Change not found"));
  auto report = db.get_report(*diff_id);
  if (!report) return send_json(res, 404, review_error("Change not found"));
  // The card's `changes` are positions in this list, so it must be the id list of the same report
  // the model is built from.
  const std::vector<std::string> ids = db.list_change_ids(*diff_id);
  const ReportModel model = build_report_model(std::move(*report));
  const ReportCard* card = card_of_change(model, ids, change_id);
  if (card == nullptr) {
    return send_json(res, 404, review_error("The change shows on no card of its report"));
  }
  // A card can cover several changes, and its review is kept under the first one's id. With
  // changes 4 and 5 on one card, a request naming ids[5] stores ids[4], so the id in the reply can
  // differ from the one in the address.
  const ChangeReview review{.change_id = ids[card->changes.front()],
                            .diff_id = *diff_id,
                            .project_name = model.report.project_name,
                            .shot_key = shot_key(*card),
                            .fingerprint = change_fingerprint(*card),
                            .status = *status,
                            .note = note,
                            .reviewer = login_name(),
                            .reviewed_at = timestamp_text(now_local())};
  db.save_review(review);
  send_json(res, 200,
            Json{{"change_id", review.change_id},
                 {"status", std::string(review_status_text(review.status))},
                 {"note", review.note},
                 {"reviewer", review.reviewer},
                 {"reviewed_at", review.reviewed_at}});
}

}  // namespace

// The two snapshots are handed on to model_with_shots: diff_two_snapshots passes the pair it has
// loaded, diff_detail passes none.
ReportModel reviewed_model(App& app, ReportModel model, const ProjectSnapshot* old_snapshot,
                           const ProjectSnapshot* new_snapshot) {
  HistoryStore& db = get_db(app);
  model = model_with_shots(db, app.data_dir(), std::move(model), old_snapshot, new_snapshot);
  // A comparison that was never stored has an empty report id, hence no change ids; its reviews
  // are still looked up by project name.
  const std::vector<std::string> ids =
      model.report.id.empty() ? std::vector<std::string>{} : db.list_change_ids(model.report.id);
  const std::vector<ChangeReview> reviews = db.list_reviews(model.report.project_name);
  // Reviews of saves after the one shown say nothing about it.
  const auto new_row = db.get_snapshot(model.report.new_snapshot_id);
  const std::string as_of = new_row ? new_row->value("timestamp", "") : "";
  return with_reviews(std::move(model), ids, reviews, as_of);
}

void register_review_routes(httplib::Server& server, App& app) {
  // The handler keeps this pointer, so `app` must outlive the server's use of the route.
  App* a = &app;
  server.Post("/api/changes/([^/]+)/review",
              [a](const Request& req, Response& res) { review_change(*a, req, res); });
  refuse_other_methods(server, "/api/changes/([^/]+)/review", "POST");
}

}  // namespace reelvane::detail
