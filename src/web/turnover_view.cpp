/*
 * Compares a turnover with the latest save of its project and gives the result as JSON, a shot
 * sheet or a page model. build_turnover_report does all the reading from the store: it follows
 * "Save As" copies to the newest file, gathers the clip states saved since, has the shots' status
 * worked out and attaches reviews. The functions that render a finished TurnoverReport work from
 * that report alone. They pair status.shots[i] with reviews[i], so both lists must keep the same
 * order.
 */
#include "web/turnover_view.h"

#include <unordered_map>

#include "core/base/number_text.h"
#include "core/base/timecode.h"
#include "core/compare/change_detail.h"
#include "core/export/csv_export.h"
#include "core/report/change_review.h"
#include "core/shots/shot_settings.h"
#include "core/store/config.h"
#include "web/filters.h"
#include "web/report_view.h"

namespace reelvane {
namespace {

// A save on a shot's path: its time ("10:02"), with the day ("01-02 10:02") when it is not the
// day of the latest save.
std::string save_label(const std::string& timestamp, const std::string& latest) {
  // Sixteen characters reach to the end of the minutes, so both cuts below stay in range; a
  // shorter text is shown as it came.
  if (timestamp.size() < 16) return timestamp;
  const std::string time = timestamp.substr(11, 5);
  // A latest time too short to hold a day matches nothing, so the label then carries its day.
  if (latest.size() >= 10 && timestamp.compare(0, 10, latest, 0, 10) == 0) return time;
  return timestamp.substr(5, 5) + " " + time;
}

// Negative means the cut runs past the plate: -3 reads "3 fr beyond", while 0 still reads "0 fr
// left".
std::string handle_text(int64_t left) {
  if (left < 0) return std::to_string(-left) + " fr beyond";
  return std::to_string(left) + " fr left";
}

Json frames_json(const ShotFrames& f) {
  return Json{{"head_in", f.head_in},           {"cut_in", f.cut_in},
              {"cut_out", f.cut_out},           {"tail_out", f.tail_out},
              {"cut_duration", f.cut_duration}, {"working_duration", f.working_duration}};
}

// The cut now in the turnover's count: where the plate the vendor has is cut now.
struct CutNow {
  int64_t cut_in = 0;
  int64_t cut_out = 0;
};
// Counts from the ends of the plate as turned over, not from frames_now, whose numbers need not be
// the vendor's. With head_in 993 and 5 frames left at the head, the cut now starts at 998; with -2
// left it starts at 991, before the plate does. Empty for an omitted shot, so a value here also
// means that frames_now is set.
std::optional<CutNow> cut_now(const ShotStatus& s) {
  if (s.omitted || !s.frames_now) return std::nullopt;
  return CutNow{.cut_in = s.frames_then.head_in + s.head_left,
                .cut_out = s.frames_then.tail_out - s.tail_left};
}

Json changes_json(const ShotStatus& s) {
  Json list = Json::array();
  for (ShotChange c : s.changes) list.push_back(std::string(shot_change_text(c)));
  return list;
}

}  // namespace

// The result starts with file_path itself and ends with the file the turnover is judged against,
// so back() is valid even without copies. At each step only the first copy listed is followed. The
// set of seen paths ends the walk when links form a loop: A to B to A gives A, B.
std::vector<std::string> continued_files(HistoryStore& db, const std::string& file_path) {
  std::vector<std::string> files{file_path};
  std::set<std::string> seen{file_path};
  for (;;) {
    const std::vector<ProjectLink> copies = db.list_continuations(files.back());
    if (copies.empty() || !seen.insert(copies.front().file_path).second) return files;
    files.push_back(copies.front().file_path);
  }
}

// Walks the links the other way, from a copy back to what it was saved from, the given file first.
// A link to a path already in the list ends the walk, so a loop cannot run forever.
std::vector<std::string> origin_files(HistoryStore& db, const std::string& file_path) {
  std::vector<std::string> files{file_path};
  std::set<std::string> seen{file_path};
  while (const auto link = db.get_project_link(files.back())) {
    if (!seen.insert(link->origin_file_path).second) break;
    files.push_back(link->origin_file_path);
  }
  return files;
}

// Fills the report in an order that matters: the file chain decides the latest save, both saves
// give the sequence tables, and the status must exist before reviews are matched to its shots.
// What load_snapshot throws for either save passes to the caller.
TurnoverReport build_turnover_report(HistoryStore& db, const std::filesystem::path& data_dir,
                                     const Turnover& turnover) {
  TurnoverReport report{.turnover = turnover};
  const ProjectSnapshot then = db.load_snapshot(turnover.snapshot_id);
  report.project_name = then.project_name;
  report.turnover_timestamp = timestamp_text(then.timestamp);
  // A "Save As" copy continues the file: the turnover is judged against the newest of them.
  const std::vector<std::string> files = continued_files(db, turnover.file_path);
  // Without a stored save for the last file of the chain, the turnover's own snapshot stands as
  // the latest, and the comparison is of that save with itself.
  const auto latest_row = db.get_latest_snapshot(files.back());
  report.latest_snapshot_id = latest_row ? latest_row->value("id", "") : turnover.snapshot_id;
  const ProjectSnapshot latest = report.latest_snapshot_id == turnover.snapshot_id
                                     ? then
                                     : db.load_snapshot(report.latest_snapshot_id);
  report.latest_timestamp = timestamp_text(latest.timestamp);
  // The latest save comes second, so its rate, clock and height win for a sequence found in both,
  // while a sequence that has since been deleted keeps its old ones.
  for (const ProjectSnapshot* snapshot : {&then, &latest}) {
    for (const Sequence& sequence : snapshot->sequences) {
      report.sequence_fps[sequence.name] = sequence.fps;
      report.sequence_clocks[sequence.name] = sequence_timecode(sequence);
      report.sequence_heights[sequence.name] = sequence.height;
    }
  }
  // Shot rules and handles are looked up under the file turned over, not under the newest copy.
  const ShotSettings settings = load_config(data_dir).shots.for_project(turnover.file_path);
  report.handles = settings.handles;
  const ShotMatcher matcher(settings.rules);

  std::unordered_map<std::string, std::vector<const ClipState*>> by_clip;
  std::vector<ClipState> states =
      db.get_clip_states_after(turnover.file_path, turnover.snapshot_id);
  // Starts at 1 because the turnover's own file was read above, from its snapshot on. States of
  // the later files go behind it in chain order, so a clip's path runs on through the copies.
  for (size_t i = 1; i < files.size(); ++i) {
    std::vector<ClipState> more = db.get_clip_states_after(files[i], "");
    states.insert(states.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }
  // The map points into the states vector, so it is built only once the vector is complete: a
  // later insert could move the elements and leave the pointers dangling.
  for (const ClipState& state : states) by_clip[state.clip_id].push_back(&state);
  const std::string latest_time = report.latest_timestamp;
  // Rebuilds a clip as it was at each stored state, labelled with the time of that save. A clip
  // without states since the turnover gets an empty list. The lambda refers to locals by
  // reference, so it must not outlive this call.
  const ClipHistory history = [&](const Clip& clip) {
    std::vector<std::pair<std::string, Clip>> cuts;
    const auto it = by_clip.find(clip.clip_id);
    if (it == by_clip.end()) return cuts;
    for (const ClipState* state : it->second) {
      cuts.emplace_back(save_label(state->timestamp, latest_time), clip_in_state(clip, *state));
    }
    return cuts;
  };
  report.status = turnover_status(then, turnover.shots, latest, matcher, settings.handles, history);

  // A "Save As" copy under another name keeps its reviews under that name: the newer ones.
  std::vector<ChangeReview> reviews = db.list_reviews(latest.project_name);
  // Under an unchanged name the list is read once; reading it again would enter each review twice.
  if (latest.project_name != report.project_name) {
    std::vector<ChangeReview> older = db.list_reviews(report.project_name);
    reviews.insert(reviews.end(), std::make_move_iterator(older.begin()),
                   std::make_move_iterator(older.end()));
  }
  for (const ShotStatus& s : report.status.shots) {
    // An entry must hold the clip now or the clip then. An omitted shot falls back to the clip
    // turned over, so its reviews are still found.
    const Clip& clip = s.now ? *s.now : *s.then;
    const auto fps = report.sequence_fps.find(s.sequence_name);
    // The shot's clip now, and the one turned over where another clip took its place.
    std::vector<std::string> keys = clip_keys(s.sequence_name, clip);
    if (s.now && s.then && s.then->clip_id != s.now->clip_id) {
      for (std::string& key : clip_keys(s.sequence_name, *s.then)) keys.push_back(std::move(key));
    }
    // One review is added per shot, without gaps, which keeps the indexes in step with
    // status.shots. The fingerprint comes from the present clip only, and is taken of null when
    // the shot is gone. A sequence missing from the rate table is counted at 24 fps.
    report.reviews.push_back(
        carried_review(ReviewSubject{.keys = std::move(keys),
                                     .fingerprint = clip_fingerprint(s.now ? &*s.now : nullptr),
                                     .as_of = report.latest_timestamp,
                                     .fps = fps != report.sequence_fps.end() ? fps->second : 24.0},
                       reviews));
  }
  // A pull leaves out the shots whose sign-off as it stands leaves pull lists; a shot added
  // since the turnover is asked the same of its own clip's review.
  for (size_t i = 0; i < report.reviews.size() && i < report.status.shots.size(); ++i) {
    if (leaves_pull_list(report.reviews[i].status))
      report.skipped.insert(report.status.shots[i].shot);
  }
  // Added shots must have a present clip, as it is read unchecked. Their reviews serve only to
  // fill the skipped set; putting them into report.reviews would give that list entries with no
  // matching shot in status.shots.
  for (const ShotStatus& s : report.status.added) {
    const auto fps = report.sequence_fps.find(s.sequence_name);
    const CardReview review =
        carried_review(ReviewSubject{.keys = clip_keys(s.sequence_name, *s.now),
                                     .fingerprint = clip_fingerprint(&*s.now),
                                     .as_of = report.latest_timestamp,
                                     .fps = fps != report.sequence_fps.end() ? fps->second : 24.0},
                       reviews);
    if (leaves_pull_list(review.status)) report.skipped.insert(s.shot);
  }
  return report;
}

// Copies the given clip and overwrites only what a state records: track, timeline and source
// ranges, speed and media. Everything else, such as its markers, stays as in the given clip and
// not as it was at that save.
Clip clip_in_state(const Clip& shape, const ClipState& state) {
  Clip clip = shape;
  clip.track_name = state.track_name;
  clip.timeline_in = state.timeline_in;
  clip.timeline_out = state.timeline_out;
  clip.source_in = state.source_in;
  clip.source_out = state.source_out;
  clip.speed_ratio = state.speed_ratio;
  // Media is replaced only when the state has a path, the clip has a media reference and the two
  // differ. The path then also serves as the uid, so that the old media's uid does not stay on the
  // new file.
  if (state.media_path && clip.media_ref && clip.media_ref->file_path != state.media_path) {
    clip.media_ref->file_path = state.media_path;
    clip.media_ref->file_name = std::filesystem::path(*state.media_path).filename().string();
    clip.media_ref->uid = *state.media_path;
  }
  return clip;
}

// Each name has to stay a single segment of the address, so a slash left by the path encoding is
// escaped too: shot "a/b" becomes "a%2Fb" and is not taken for two segments.
std::string shot_page_url(const std::string& project_name, const std::string& shot) {
  auto segment = [](const std::string& text) {
    std::string out;
    for (char ch : percent_encode_path(text))
      out += ch == '/' ? std::string("%2F") : std::string(1, ch);
    return out;
  };
  return "/shot/" + segment(project_name) + "/" + segment(shot);
}

// A null "shots" means that no selection was made and the turnover covers all VFX shots; an empty
// list would be a selection of none.
Json turnover_json(const Turnover& t) {
  return Json{{"turnover_id", t.turnover_id},
              {"snapshot_id", t.snapshot_id},
              {"file_path", t.file_path},
              {"name", t.name},
              {"vendor", t.vendor},
              {"note", t.note},
              {"who", t.who},
              {"when", t.when},
              {"shots", t.shots ? Json(*t.shots) : Json(nullptr)}};
}

// Lists every shot of the status, unchanged ones included; hiding rows is left to the page view.
Json turnover_status_json(const TurnoverReport& report) {
  Json shots = Json::array();
  for (size_t i = 0; i < report.status.shots.size(); ++i) {
    const ShotStatus& s = report.status.shots[i];
    // A report with fewer reviews than shots gives a default review for the rest.
    const CardReview review = i < report.reviews.size() ? report.reviews[i] : CardReview{};
    Json steps = Json::array();
    for (const HandleStep& step : s.path.steps) {
      steps.push_back(Json{{"save", step.label},
                           {"head_frames", step.head_frames},
                           {"tail_frames", step.tail_frames}});
    }
    // Stays null for a shot that is omitted or has no present frames, so a reader must check it
    // before using the cut numbers.
    Json now = nullptr;
    if (const auto cut = cut_now(s)) {
      now = Json{{"cut_in", cut->cut_in},
                 {"cut_out", cut->cut_out},
                 {"cut_duration", s.frames_now->cut_duration}};
    }
    shots.push_back(Json{{"shot", s.shot},
                         {"sequence", s.sequence_name},
                         {"severity", s.severity},
                         {"state", std::string(shot_state_text(s))},
                         {"changes", changes_json(s)},
                         {"then", frames_json(s.frames_then)},
                         {"now", std::move(now)},
                         {"head_left", s.head_left},
                         {"tail_left", s.tail_left},
                         {"rescan", s.rescan},
                         {"omitted", s.omitted},
                         {"path", Json{{"text", s.path.text}, {"steps", std::move(steps)}}},
                         {"review", Json{{"status", std::string(review_status_text(review.status))},
                                         {"line", review_line(review)},
                                         {"note", review.note},
                                         {"reviewer", review.reviewer},
                                         {"reviewed_at", review.reviewed_at},
                                         {"carried_from", review.carried_from},
                                         {"reopened", review.reopened}}}});
  }
  return Json{{"turnover", turnover_json(report.turnover)},
              {"latest", Json{{"snapshot_id", report.latest_snapshot_id},
                              {"timestamp", report.latest_timestamp}}},
              {"handles", Json{{"head", report.handles.head},
                               {"tail", report.handles.tail},
                               {"start_frame", report.handles.start_frame}}},
              {"shots", std::move(shots)},
              {"not_turned_over", report.status.not_turned_over}};
}

// Passes on the whole status with the skipped names beside it, so the page's filters have no
// effect on the sheet.
ShotSheet turnover_shot_sheet(const TurnoverReport& report) {
  return build_shot_sheet(report.status, ShotSheetSource{.project_name = report.project_name,
                                                         .turnover = report.turnover.name,
                                                         .vendor = report.turnover.vendor,
                                                         .handles = report.handles,
                                                         .clocks = report.sequence_clocks,
                                                         .skipped = report.skipped});
}

// Counts cover all shots of the turnover, while the filters decide only which rows are listed. A
// review filter takes precedence over show_unchanged.
Json turnover_page_view(const TurnoverReport& report, bool show_unchanged,
                        const std::string& review) {
  const Turnover& t = report.turnover;
  int64_t rescan = 0, omitted = 0, within = 0, unchanged = 0;
  Json rows = Json::array();
  const std::optional<ReviewStatus> review_filter =
      review.empty() ? std::nullopt : parse_review_status(review);
  std::vector<const CardReview*> shown_reviews;
  for (size_t i = 0; i < report.status.shots.size(); ++i) {
    const ShotStatus& s = report.status.shots[i];
    // Static because its address is kept in shown_reviews, which is read after the loop has ended.
    static const CardReview kNoReview;
    const CardReview& shot_review = i < report.reviews.size() ? report.reviews[i] : kNoReview;
    shown_reviews.push_back(&shot_review);
    const std::string state(shot_state_text(s));
    // The first match wins, so a shot is counted once and the four counts add up to the total: one
    // that needs a rescan and also has changes counts as rescan only. The "state_class" below
    // tests in the same order and has to change along with this.
    if (s.omitted) {
      ++omitted;
    } else if (s.rescan) {
      ++rescan;
    } else if (!s.changes.empty()) {
      ++within;
    } else {
      ++unchanged;
    }
    // With a filter set, unchanged shots are listed too if their review matches. A filter text
    // that parses to no status lists no rows at all, rather than all of them.
    if (!review.empty()) {
      if (!review_filter || shot_review.status != *review_filter) continue;
    } else if (state == "unchanged" && !show_unchanged) {
      continue;
    }
    // An omitted shot has no cut now, so its cut and handle cells show a dash and neither end is
    // flagged as beyond.
    const auto cut = cut_now(s);
    rows.push_back(Json{{"shot", s.shot},
                        {"shot_url", shot_page_url(report.project_name, s.shot)},
                        {"sequence", s.sequence_name},
                        {"severity", s.severity.empty() ? "same" : s.severity},
                        {"state", state},
                        {"state_class", s.omitted           ? "omitted"
                                        : s.rescan          ? "rescan"
                                        : s.changes.empty() ? "same"
                                                            : "within"},
                        {"changes", shot_changes_text(s)},
                        {"cut_in_then", std::to_string(s.frames_then.cut_in)},
                        {"cut_out_then", std::to_string(s.frames_then.cut_out)},
                        {"cut_in_now", cut ? std::to_string(cut->cut_in) : "—"},
                        {"cut_out_now", cut ? std::to_string(cut->cut_out) : "—"},
                        {"head", s.omitted ? "—" : handle_text(s.head_left)},
                        {"tail", s.omitted ? "—" : handle_text(s.tail_left)},
                        {"head_beyond", !s.omitted && s.head_left < 0},
                        {"tail_beyond", !s.omitted && s.tail_left < 0},
                        {"path", s.path.text},
                        {"review", review_view(shot_review)}});
  }
  Json not_turned = Json::array();
  for (const std::string& shot : report.status.not_turned_over) {
    not_turned.push_back(
        Json{{"shot", shot}, {"shot_url", shot_page_url(report.project_name, shot)}});
  }
  const auto total = static_cast<int64_t>(report.status.shots.size());
  // Braced initializers are evaluated in order, so the entries that test or count rows and
  // not_turned must stay ahead of the two that move those lists out; placed after them, they could
  // see emptied lists. "has_hidden" is set only without a review filter, since only then are shots
  // left out for being unchanged.
  return Json{{"turnover", turnover_json(t)},
              {"project_file", std::filesystem::path(t.file_path).filename().string()},
              {"turnover_timestamp", report.turnover_timestamp},
              {"latest_timestamp", report.latest_timestamp},
              {"latest_snapshot_id", report.latest_snapshot_id},
              {"is_latest", report.latest_snapshot_id == t.snapshot_id},
              {"handles_text", std::to_string(report.handles.head) + "+" +
                                   std::to_string(report.handles.tail) + " fr from " +
                                   std::to_string(report.handles.start_frame)},
              {"shots_text", t.shots ? std::to_string(total) + " chosen shots"
                                     : std::to_string(total) + " VFX shots (all)"},
              {"count_rescan", rescan},
              {"count_omitted", omitted},
              {"count_within", within},
              {"count_unchanged", unchanged},
              {"count_not_turned_over", static_cast<int64_t>(not_turned.size())},
              {"review_counts_text", review_counts_text(shown_reviews)},
              {"reviews", review_choices(review)},
              {"review_filter", review},
              {"show_unchanged", show_unchanged},
              {"has_hidden", review.empty() && !show_unchanged && unchanged > 0},
              {"has_rows", !rows.empty()},
              {"has_not_turned_over", !not_turned.empty()},
              {"rows", std::move(rows)},
              {"not_turned_over", std::move(not_turned)}};
}

}  // namespace reelvane
