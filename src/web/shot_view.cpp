/*
 * Builds the data for the page of one shot's history. It finds the clips that carried the shot in
 * the project's latest save and in its turnovers, gathers the stored states of those clips, and
 * describes each state by its difference from the same clip's previous one. One found clip,
 * `shape`, serves as the template that stored states are laid over, so that ranges and review keys
 * can be worked out for past saves. The set of clip IDs has to be complete before reviews are
 * matched or states are read, since both go through it.
 */
#include "web/shot_view.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/errors.h"
#include "core/base/timecode.h"
#include "core/report/change_review.h"
#include "core/shots/handles.h"
#include "core/shots/shot_settings.h"
#include "core/shots/turnover_status.h"
#include "core/store/config.h"
#include "web/filters.h"
#include "web/report_view.h"
#include "web/turnover_view.h"

namespace reelvane {
namespace {

std::string media_name(const std::optional<std::string>& path) {
  return path ? std::filesystem::path(*path).filename().string() : std::string("no media");
}

// Rounds to a tenth of a percent first, then drops the decimal if it is zero: 0.3333 gives
// "33.3%", 1.5 gives "150%", and 0.99999 gives "100%" rather than "100.0%".
std::string percent(double speed) {
  const double value = std::round(speed * 1000.0) / 10.0;
  char text[32];
  std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f%%" : "%.1f%%", value);
  return text;
}

// What changed from one state of the shot's clip to the next, one line per aspect.
std::vector<std::string> change_lines(const Clip& shape, const ClipState* before,
                                      const ClipState& after, double fps) {
  const std::string at = ticks_to_timecode(after.timeline_in, fps);
  // The clip's first known state has nothing to be compared with, so it gets this single line.
  if (!before) return {"In the cut on " + after.track_name + " at " + at};
  std::vector<std::string> lines;
  // Whole paths are compared but only file names are shown, so a file that moved to another folder
  // counts as a change too.
  if (before->media_path != after.media_path) {
    const std::string from = media_name(before->media_path);
    const std::string to = media_name(after.media_path);
    lines.push_back((is_new_version(from, to) ? "New version: " : "Source changed: ") + from +
                    " \u2192 " + to);
  }
  if (before->track_name != after.track_name) {
    lines.push_back("Track changed: " + before->track_name + " \u2192 " + after.track_name);
  }
  // Both states are laid over the same clip, so the two ranges differ only by what the states
  // hold.
  const SourceRange was = source_range(clip_in_state(shape, *before), fps);
  const SourceRange is = source_range(clip_in_state(shape, after), fps);
  // Positive: the cut reaches further into the source, as handles count it.
  const auto side = [&lines](const char* name, int64_t frames) {
    if (frames == 0) return;
    lines.push_back(std::string(name) + (frames > 0 ? " extended " : " trimmed ") +
                    std::to_string(frames > 0 ? frames : -frames) + " fr");
  };
  // The two differences run in opposite directions so that positive means "extended" on both
  // sides. Head in going from 100 to 92 gives 8, "Head extended 8 fr"; tail out going from 205 to
  // 200 gives -5, "Tail trimmed 5 fr".
  side("Head", was.in - is.in);
  side("Tail", is.out - was.out);
  // Speeds are floating point, so a tiny tolerance keeps rounding noise from reading as a retime.
  if (std::fabs(before->speed_ratio - after.speed_ratio) > 1e-9) {
    lines.push_back("Retimed " + percent(before->speed_ratio) + " \u2192 " +
                    percent(after.speed_ratio));
  }
  if (before->timeline_in != after.timeline_in) {
    const int64_t moved = ticks_to_frames(after.timeline_in - before->timeline_in, fps);
    lines.push_back("Moved " + frames_text(moved) + " to " + at);
  }
  if (before->sequence_name != after.sequence_name) {
    lines.push_back("Sequence: " + before->sequence_name + " \u2192 " + after.sequence_name);
  }
  // A state may differ in something not compared above; this keeps every save on the page with at
  // least one line.
  if (lines.empty()) lines.push_back("Changed on the timeline");
  return lines;
}

}  // namespace

// Gives nullopt when the project name is empty or has no saves, or when neither the latest save
// nor a readable turnover contains the shot.
std::optional<Json> shot_history_view(HistoryStore& db, const std::filesystem::path& data_dir,
                                      const std::string& project_name, const std::string& shot) {
  const auto rows = db.list_snapshots(project_name, 1);
  if (project_name.empty() || rows.empty()) return std::nullopt;
  const std::string file_path = rows.front().value("file_path", "");
  const std::string latest_id = rows.front().value("id", "");
  // Today's rules are used for old saves too, so changing them can change which past clips count
  // as this shot.
  const ShotSettings settings = load_config(data_dir).shots.for_project(file_path);
  const ShotMatcher matcher(settings.rules);

  // The clips that carried the shot: in the latest save and in every turnover that had it.
  std::optional<Clip> shape;
  std::string shape_sequence;
  // A placeholder: each place that sets `shape` also sets `fps`, and without a shape the function
  // returns before using it.
  double fps = 24.0;
  std::set<std::string> clip_ids;
  // Stays null when the latest save lacks the shot; the code below tests this to tell a shot in
  // the cut from one that has left.
  Json now = nullptr;
  const ProjectSnapshot latest = db.load_snapshot(latest_id);
  for (const auto& [id, place] : find_shots(latest, matcher)) {
    if (id != shot) continue;
    shape = *place.clip;
    shape_sequence = place.sequence->name;
    fps = place.sequence->fps;
    clip_ids.insert(place.clip->clip_id);
    now = Json{{"sequence", place.sequence->name},
               {"track", place.clip->track_name},
               {"record_in", ticks_to_timecode(place.clip->timeline_in, fps)},
               {"record_out", ticks_to_timecode(place.clip->timeline_out, fps)}};
  }
  Json turnovers = Json::array();
  for (const Turnover& t : db.list_turnovers(file_path)) {
    // A turnover without a list covers every VFX shot, so only an explicit list that lacks this
    // one is skipped.
    if (t.shots && std::find(t.shots->begin(), t.shots->end(), shot) == t.shots->end()) continue;
    std::optional<ProjectSnapshot> then;
    try {
      then = db.load_snapshot(t.snapshot_id);
    } catch (const Error&) {
      continue;  // a turnover whose save is unreadable says nothing about the shot
    }
    for (const auto& [id, place] : find_shots(*then, matcher)) {
      if (id != shot) continue;
      // The latest save takes precedence; otherwise the first turnover found with the shot
      // supplies the shape. The clip is copied, because `then` is destroyed at the end of each
      // round.
      if (!shape) {
        shape = *place.clip;
        shape_sequence = place.sequence->name;
        fps = place.sequence->fps;
      }
      // Added even when the shape is already known, so the history of a clip that was later
      // replaced is included.
      clip_ids.insert(place.clip->clip_id);
      Json row = turnover_json(t);
      row["url"] = "/turnover/" + std::to_string(t.turnover_id);
      turnovers.push_back(std::move(row));
    }
  }
  if (!shape) return std::nullopt;

  // A review of any clip that carried the shot is one of the shot's (a clip put in place of
  // another carries the same ID).
  const std::vector<ChangeReview> reviews = db.list_reviews(project_name);
  // What a review is matched against: the clip's own keys plus a key in that sequence for every
  // clip that carried the shot. Out of the cut, the fingerprint is taken from null instead of the
  // clip.
  const auto subject = [&](const std::string& sequence, const Clip& clip, bool in_cut,
                           const std::string& as_of) {
    std::vector<std::string> keys = clip_keys(sequence, clip);
    for (const std::string& id : clip_ids) {
      if (!id.empty()) keys.push_back(clip_shot_key(sequence, id));
    }
    return ReviewSubject{.keys = std::move(keys),
                         .fingerprint = clip_fingerprint(in_cut ? &clip : nullptr),
                         .as_of = as_of,
                         .fps = fps};
  };
  const std::string latest_time = timestamp_text(latest.timestamp);
  // In the cut (the latest save's clip is the shape), or how its last review stands now it left.
  Json gone_review = nullptr;
  const CardReview now_review =
      carried_review(subject(shape_sequence, *shape, !now.is_null(), latest_time), reviews);
  // Exactly one of `now` and `gone_review` ends up filled, and the review goes with it.
  if (now.is_null()) {
    gone_review = Json{{"review", review_view(now_review)}};
  } else {
    now["review"] = review_view(now_review);
  }

  std::vector<ClipState> states;
  for (const std::string& clip_id : clip_ids) {
    for (ClipState& s : db.get_clip_states_after(file_path, "", clip_id)) {
      states.push_back(std::move(s));
    }
  }
  // States were gathered clip by clip and are put into one time line here. Timestamps are compared
  // as text, which relies on them sharing one layout.
  std::stable_sort(states.begin(), states.end(), [](const ClipState& a, const ClipState& b) {
    return a.timestamp < b.timestamp;
  });
  Json saves = Json::array();
  std::unordered_map<std::string, const ClipState*> previous;
  for (const ClipState& state : states) {
    // A reference to the map's slot, null on a clip's first state. Keeping one slot per clip
    // compares each with its own past even when saves of several clips alternate.
    const ClipState*& before = previous[state.clip_id];
    Json lines = Json::array();
    for (std::string& line : change_lines(*shape, before, state, fps)) lines.push_back(line);
    Clip then = clip_in_state(*shape, state);
    // The shape may come from another clip, so the ID is replaced; otherwise the review keys would
    // be those of the wrong clip.
    then.clip_id = state.clip_id;
    // The sign-off as it stood at that save.
    const CardReview review =
        carried_review(subject(state.sequence_name, then, true, state.timestamp), reviews);
    saves.push_back(Json{{"timestamp", state.timestamp},
                         {"snapshot_id", state.snapshot_id},
                         {"track", state.track_name},
                         {"frame_url", state.media_path && !state.media_path->empty()
                                           ? frame_thumbnail_url(*state.media_path, state.source_in)
                                           : std::string()},
                         {"media_name", state.media_path ? media_name(state.media_path) : ""},
                         {"lines", std::move(lines)},
                         {"review", review_view(review)}});
    // Updates the slot through the reference. It points into `states`, which must not grow or be
    // reordered during this loop.
    before = &state;
  }
  // The loop had to run oldest first to have each state's predecessor; the page gets the newest
  // first.
  std::reverse(saves.begin(), saves.end());
  // The `has_` flags stand before the lists they describe: a braced list is evaluated left to
  // right, and after the move the list could no longer be asked.
  return Json{{"shot", shot},
              {"project_name", project_name},
              {"file_path", file_path},
              {"project_file", std::filesystem::path(file_path).filename().string()},
              {"now", std::move(now)},
              {"gone_review", std::move(gone_review)},
              {"has_saves", !saves.empty()},
              {"saves", std::move(saves)},
              {"has_turnovers", !turnovers.empty()},
              {"turnovers", std::move(turnovers)}};
}

}  // namespace reelvane
