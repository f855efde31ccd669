// The timeline API of a report page: "/api/diffs/<id>/timeline" for a stored report and
// "/api/diff-snapshots/<old>/<new>/timeline" for an unsaved comparison. Without `sequence` it
// lists the comparison's sequences (position, name, how many clip changes each); with
// `sequence=<position>` it gives that sequence's layout (core/timeline). Both carry the palette,
// which "/palette.css" gives the cards.
// Kinds and event numbers come from the report's model, as the page's cards carry them, so a
// clip points at its card; the clips themselves come from the two snapshot files.
#include <httplib.h>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/compare/differ.h"
#include "core/export/timeline_export.h"
#include "core/report/report_model.h"
#include "core/shots/shot_rules.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/timeline/timeline_layout.h"
#include "web/report_shots_source.h"
#include "web/routes.h"

namespace reelvane::detail {
namespace {

using httplib::Request;
using httplib::Response;

// The layout answers of a report: `stored` is the stored report, or null for the unsaved
// comparison of the two snapshots, which is compared here as its page compares it.
void send_timeline(App& app, const std::string& old_id, const std::string& new_id,
                   std::optional<StoredReport> stored, const Request& req, Response& res) {
  std::string why;
  const auto pair = load_compared_snapshots(app.db(), old_id, new_id, &why);
  if (!pair) return send_json(res, 404, Json{{"error", why}});
  const ProjectSnapshot* old_snapshot = &pair->first;
  const ProjectSnapshot* new_snapshot = &pair->second;
  if (!stored) stored = stored_report(diff_snapshots(*old_snapshot, *new_snapshot), new_snapshot);
  // With its shots, as the page folds them: a lost shot ID may be a card of its own.
  const std::vector<MarkedChange> changes = marked_changes(
      model_with_shots(get_db(app), app.data_dir(), build_report_model(std::move(*stored)),
                       old_snapshot, new_snapshot));
  const std::vector<SequencePair> pairs = pair_sequences(*old_snapshot, *new_snapshot);

  if (!req.has_param("sequence")) {
    Json list = Json::array();
    for (size_t n = 0; n < pairs.size(); ++n) {
      int64_t count = 0;
      for (const MarkedChange& change : changes) {
        const bool here =
            change.sequence_name == pairs[n].name() ||
            (pairs[n].old_sequence && change.sequence_name == pairs[n].old_sequence->name);
        if (here && !change.track.empty()) {
          ++count;
        }
      }
      list.push_back(Json{
          {"position", static_cast<int64_t>(n)}, {"name", pairs[n].name()}, {"changes", count}});
    }
    return send_json(res, 200,
                     Json{{"sequences", std::move(list)}, {"palette", timeline_palette_json()}});
  }
  const std::string text = req.get_param_value("sequence");
  const std::optional<int64_t> position = parse_int_text(text);
  if (!position || *position < 0) {
    return send_json(
        res, 400,
        Json{{"error", "Sequence must be a whole number of 0 or more: \"" + text + "\""}});
  }
  if (*position >= static_cast<int64_t>(pairs.size())) {
    return send_json(res, 404, Json{{"error", "Sequence not found"}});
  }
  // The clips' shots by the project's own rules, as the cards name them.
  ShotSettings settings;
  try {
    settings = load_config(app.data_dir()).shots.for_project(new_snapshot->file_path);
  } catch (const Error& e) {
    log_failure("Shot settings unreadable; the timeline names shots by the default rules", e);
  }
  const ShotMatcher shots(settings.rules);
  Json body = to_json(build_timeline_layout(pairs[static_cast<size_t>(*position)], changes, shots));
  body["palette"] = timeline_palette_json();
  send_json(res, 200, body);
}

// The change palette for the cards: a custom property per kind and the kind each card's
// `data-type` takes (shots of a ripple are "shifted"), from the one colour table.
std::string palette_css() {
  auto property = [](std::string_view kind) {
    std::string name = "--kind-" + std::string(kind);
    for (char& c : name) c = c == '_' ? '-' : c;
    return name;
  };
  std::string css =
      "/* The change palette, written from the colour table the timelines use. */\n:root {\n";
  for (std::string_view kind : change_color_kinds()) {
    css += "  " + property(kind) + ": " + mark_color_hex(change_color(kind)) + ";\n";
  }
  css += "}\n";
  for (std::string_view kind : change_color_kinds()) {
    if (kind == "other" || kind == "shifted") continue;
    css += ".change[data-type=\"" + std::string(kind) + "\"] { --kind: var(" + property(kind) +
           "); }\n";
  }
  css += ".ripple .change { --kind: var(" + property("shifted") + "); }\n";
  return css;
}

}  // namespace

void register_timeline_routes(httplib::Server& server, App& app) {
  App* a = &app;
  server.Get("/api/diffs/([^/]+)/timeline", [a](const Request& req, Response& res) {
    auto report = get_db(*a).get_report(req.matches[1]);
    if (!report) return send_json(res, 404, Json{{"error", "Diff not found"}});
    const std::string old_id = report->old_snapshot_id;
    const std::string new_id = report->new_snapshot_id;
    send_timeline(*a, old_id, new_id, std::move(report), req, res);
  });
  server.Get("/api/diff-snapshots/([^/]+)/([^/]+)/timeline",
             [a](const Request& req, Response& res) {
               send_timeline(*a, req.matches[1], req.matches[2], std::nullopt, req, res);
             });
  server.Get("/palette.css", [](const Request&, Response& res) {
    static const std::string kCss = palette_css();
    res.status = 200;
    res.set_content(kCss, "text/css; charset=utf-8");
  });
  refuse_other_methods(server, "/palette.css", "GET");
  refuse_other_methods(server, "/api/diffs/([^/]+)/timeline", "GET");
  refuse_other_methods(server, "/api/diff-snapshots/([^/]+)/([^/]+)/timeline", "GET");
}

}  // namespace reelvane::detail
