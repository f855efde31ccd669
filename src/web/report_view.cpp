// The page places the model's cards: the severity view lists the picture's cards by severity and
// its ripples apart, the head-to-tail view lists them in event order; the sound's cards follow in
// their own section. Filters hide cards and change the counts shown, never the event numbers.
#include "web/report_view.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/number_text.h"
#include "core/base/timecode.h"
#include "core/report/change_review.h"
#include "core/report/report_shots.h"
#include "web/filters.h"
#include "web/turnover_view.h"

namespace reelvane {
namespace {

constexpr Severity kSeverityOrder[] = {Severity::kHigh, Severity::kMedium, Severity::kLow};

// Descriptions keep the stored message texts, which write "->"; the pages write an arrow.
std::string with_arrows(std::string text) {
  for (size_t at = text.find(" -> "); at != std::string::npos; at = text.find(" -> ", at)) {
    text.replace(at, 4, " \u2192 ");
  }
  return text;
}

std::string record_text(const std::optional<ClipPlace>& place) {
  return place ? place->record_in + " \u2013 " + place->record_out : std::string();
}

const std::optional<ClipPlace>& shown_place(const ReportCard& card) {
  return card.new_place ? card.new_place : card.old_place;
}

// The thumbnail of a shot of the picture with media from a file; the route answers for media
// that has gone missing, so nothing is looked up here.
std::string thumbnail_url(const ReportCard& card) {
  if (card.media_path.empty() || card.kind == TrackKind::kAudio || card.ripple) return "";
  return frame_thumbnail_url(card.media_path, card.source_in);
}

// A frame of `media_path` `ticks` into it, through the thumbnail cache.
Json frame_tile(const char* label, const std::string& media_path, int64_t ticks) {
  return Json{{"label", label}, {"url", frame_thumbnail_url(media_path, ticks)}, {"note", ""}};
}

// A tile that says in words why there is no frame.
Json note_tile(const char* label, const char* note) {
  return Json{{"label", label}, {"url", ""}, {"note", note}};
}

bool swaps_source(const ReportCard& card) {
  return std::any_of(card.aspects.begin(), card.aspects.end(), [](const CardAspect& aspect) {
    return aspect.type == ChangeType::kSourceSwapped || aspect.type == ChangeType::kNewVersion;
  });
}

// The frames that show what changed, old beside new: a source swap's (or a new version's) old and
// new source, a trim's cut in (and its cut out) where they moved, a retime's first and last
// frame. Empty for other cards, which show their one frame. The out point is exclusive: the last
// frame starts one frame before it, at the clip's own rate (its media's, else its sequence's; 24
// fps for reports stored before the rate was kept), and never before the in point. A swap stored
// before the old clip's media was kept shows the new source and says the old one is unknown.
Json card_frames(const ReportCard& card) {
  Json frames = Json::array();
  if (thumbnail_url(card).empty()) return frames;
  if (swaps_source(card)) {
    if (!card.old_media_path) {
      frames.push_back(note_tile("Old source", "old source unknown"));
    } else if (card.old_media_path->empty()) {
      frames.push_back(note_tile("Old source", "no media file"));
    } else {
      frames.push_back(frame_tile("Old source", *card.old_media_path, card.old_source_in));
    }
    frames.push_back(frame_tile("New source", card.media_path, card.source_in));
    return frames;
  }
  if (!card.old_place || !card.new_place) return frames;
  const ClipPlace& was = *card.old_place;
  const ClipPlace& now = *card.new_place;
  const double fps = card.source_clock && countable_fps(card.source_clock->fps)
                         ? card.source_clock->fps
                         : TimecodeFormat{}.fps;
  const int64_t frame = frames_to_ticks(1, fps);
  auto last_frame = [frame](const ClipPlace& place) {
    return std::max(place.source_in_ticks, place.source_out_ticks - frame);
  };
  if (card.type == ChangeType::kTrimmed) {
    const bool head = was.source_in_ticks != now.source_in_ticks;
    const bool tail = was.source_out_ticks != now.source_out_ticks;
    if (head || !tail) {
      frames.push_back(frame_tile("Old in", card.media_path, was.source_in_ticks));
      frames.push_back(frame_tile("New in", card.media_path, now.source_in_ticks));
    }
    if (tail) {
      frames.push_back(frame_tile("Old out", card.media_path, last_frame(was)));
      frames.push_back(frame_tile("New out", card.media_path, last_frame(now)));
    }
  } else if (card.type == ChangeType::kRetimed) {
    frames.push_back(frame_tile("First", card.media_path, now.source_in_ticks));
    frames.push_back(frame_tile("Last", card.media_path, last_frame(now)));
  }
  return frames;
}

// One card as the change partial shows it. Members are appended without looking them up (the
// keys are distinct): a page builds thousands of these.
Json card_view(const ReportCard& card, const std::string& project_name) {
  Json view = Json::object();
  auto& members = view.get_ref<Json::object_t&>();
  members.reserve(28);
  auto add = [&members](const char* key, Json value) {
    members.emplace_back(key, std::move(value));
  };
  add("event", card.event);
  add("severity", std::string(severity_key(card.severity)));
  add("change_type", std::string(change_type_key(card.type)));
  add("badge", card.badge);
  add("clip_name", card.clip_name);
  const CardShot& vfx = card.vfx;
  add("shot", vfx.shot ? *vfx.shot : std::string());
  add("shot_url", vfx.shot ? shot_page_url(project_name, *vfx.shot) : std::string());
  add("lost_shot", vfx.lost_shot.value_or(""));
  add("lost_url", vfx.lost_shot ? shot_page_url(project_name, *vfx.lost_shot) : std::string());
  add("shot_frames", shot_frames_text(vfx));
  add("handles", handles_text(vfx));
  add("rescan", vfx.rescan);
  add("sequence_name", card.sequence_name);
  add("track", card.track);
  Json aspects = Json::array();
  for (const CardAspect& aspect : card.aspects) {
    aspects.push_back(Json{{"label", aspect.label},
                           {"type", std::string(change_type_key(aspect.type))},
                           {"text", with_arrows(aspect.text)}});
  }
  add("aspects", std::move(aspects));
  add("media_path", card.media_path);
  add("media_name", card.media_path.empty() ? std::string() : file_name_of(card.media_path));
  const std::optional<ClipPlace>& place = shown_place(card);
  add("record", record_text(place));
  // Reports stored before the detail existed have no place: their source in at 24 fps, as they
  // always showed.
  add("source", card.media_path.empty() ? std::string()
                : place                 ? place->source_in
                                        : format_timecode(card.source_in, TimecodeFormat{}));
  const bool sound = card.kind == TrackKind::kAudio;
  add("sound", sound);
  add("thumbnail_url", sound ? std::string() : thumbnail_url(card));
  Json frames = sound ? Json::array() : card_frames(card);
  add("has_frames", !frames.empty());
  add("frames", std::move(frames));
  add("summary", card.summary);
  const CardReview& review = card.review;
  add("review", review_view(review));
  return view;
}

// A ripple card with the shots folded into it, head to tail.
Json ripple_view(const ReportModel& model, const ReportCard& card) {
  Json view = card_view(card, model.report.project_name);
  Json shots = Json::array();
  for (size_t i : card.changes) {
    const StoredChange& change = model.report.changes[i];
    const std::optional<std::string>& shot =
        i < model.change_shots.size() ? model.change_shots[i].shot : std::nullopt;
    shots.push_back(
        Json{{"clip_name", change.clip_name},
             {"shot", shot ? *shot : std::string()},
             {"shot_url", shot ? shot_page_url(model.report.project_name, *shot) : std::string()},
             {"track", change.track},
             {"record", record_text(change.new_place ? change.new_place : change.old_place)},
             {"detail", change.detail}});
  }
  view["shots"] = std::move(shots);
  view["shots_count"] = card.shots;
  return view;
}

// "?a=1&b=2" of the non-empty pairs, or "?" when none.
std::string query_text(const std::vector<std::pair<const char*, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (value.empty()) continue;
    out += (out.empty() ? "?" : "&") + std::string(key) + "=" + percent_encode_path(value);
  }
  return out.empty() ? "?" : out;
}

Json choice(const std::string& value, const std::string& label, const std::string& selected) {
  return Json{{"value", value}, {"label", label}, {"selected", value == selected}};
}

// The frames a print row shows: the sides of a trim, else the shift.
std::string frames_cell(const ReportCard& card) {
  std::string text;
  auto side = [&text](const char* name, const std::optional<int64_t>& frames) {
    if (!frames || *frames == 0) return;
    if (!text.empty()) text += " ";
    text += std::string(name) + " " + frames_text(-*frames);  // trimmed frames are lost ones
  };
  side("H", card.head_frames);
  side("T", card.tail_frames);
  if (text.empty() && card.shift_frames && *card.shift_frames != 0) {
    text = frames_text(*card.shift_frames);
  }
  return text;
}

// One line of the printed list, every card in event order: the picture's, then the sound's.
Json print_row(const ReportCard& card) {
  const std::optional<ClipPlace>& place = shown_place(card);
  return Json{{"event", card.event},
              {"severity", std::string(severity_key(card.severity))},
              {"badge", card.badge},
              {"clip_name", card.ripple ? std::to_string(card.shots) + " shots" : card.clip_name},
              {"shot", card.vfx.shot ? *card.vfx.shot : std::string()},
              {"shot_frames", shot_frames_text(card.vfx)},
              {"handles", handles_text(card.vfx)},
              {"sequence_name", card.sequence_name},
              {"track", card.track},
              {"record_in", card.ripple ? card.edit_point
                            : place     ? place->record_in
                                        : ""},
              {"record_out", place && !card.ripple ? place->record_out : ""},
              {"frames", frames_cell(card)},
              {"detail", with_arrows(card.summary)},
              {"review", review_line(card.review)},
              {"review_note", card.review.note}};
}

}  // namespace

CardFilter card_filter(const ReportQuery& query) {
  CardFilter filter;
  bool impossible = false;
  if (!query.type.empty()) {
    const auto type = change_type_from_key(query.type);
    if (type) filter.types.push_back(*type);
    impossible = impossible || !type;
  }
  if (!query.severity.empty()) {
    const auto severity = severity_from_key(query.severity);
    if (severity) filter.severities.push_back(*severity);
    impossible = impossible || !severity;
  }
  if (!query.sequence.empty()) filter.sequences.push_back(query.sequence);
  if (!query.track.empty()) filter.tracks.push_back(query.track);
  if (!query.review.empty()) {
    const auto status = parse_review_status(query.review);
    if (status) filter.reviews.push_back(*status);
    impossible = impossible || !status;
  }
  filter.vfx_only = query.vfx == "1";
  // A track no card is on keeps nothing; so does a kind no card can have.
  if (impossible) filter.tracks = {""};
  return filter;
}

Json report_view(const ReportModel& model, const ReportQuery& query) {
  const StoredReport& report = model.report;
  const CardFilter filter = card_filter(query);
  const ReportCounts counts = model.count(filter);

  Json page = Json::object();
  // Room for every key below and a few the routes add: an object that grows copies its members.
  page.get_ref<Json::object_t&>().reserve(32);
  page["report"] = Json{{"id", report.id},
                        {"old_snapshot_id", report.old_snapshot_id},
                        {"new_snapshot_id", report.new_snapshot_id},
                        {"project_name", report.project_name},
                        {"timestamp", report.timestamp},
                        {"change_count", report.change_count},
                        {"sequences_added", report.sequences_added},
                        {"sequences_removed", report.sequences_removed}};
  page["counts_text"] = counts_headline(counts);
  page["all_counts_text"] = counts_headline(model.counts);
  page["review_counts_text"] = review_counts_text(model, filter);

  const bool tape_view = query.view == "tape";
  page["view"] = tape_view ? "tape" : "";
  page["view_tape"] = tape_view;
  page["view_severity"] = !tape_view;
  const std::vector<std::pair<const char*, std::string>> filters = {
      {"type", query.type},   {"severity", query.severity}, {"sequence", query.sequence},
      {"track", query.track}, {"review", query.review},     {"vfx", query.vfx}};
  auto with_view = [&](const char* view) {
    auto pairs = filters;
    pairs.emplace_back("view", view);
    return query_text(pairs);
  };
  page["severity_url"] = with_view("");
  page["tape_url"] = with_view("tape");
  page["clear_url"] = query_text({{"view", tape_view ? "tape" : ""}});
  page["filtered"] = !query.type.empty() || !query.severity.empty() || !query.sequence.empty() ||
                     !query.track.empty() || !query.review.empty() || query.vfx == "1";
  page["vfx_only"] = query.vfx == "1";

  // The choices: what the cards hold, types in rule order, tracks video first.
  std::vector<ChangeType> types;
  std::vector<std::string> tracks;
  std::vector<std::string> sequences;
  for (const ReportCard& card : model.cards) {
    for (const CardAspect& aspect : card.aspects) {
      if (std::find(types.begin(), types.end(), aspect.type) == types.end()) {
        types.push_back(aspect.type);
      }
    }
    for (const std::string& track : card.ripple ? card.tracks : std::vector{card.track}) {
      if (!track.empty() && std::find(tracks.begin(), tracks.end(), track) == tracks.end()) {
        tracks.push_back(track);
      }
    }
    if (std::find(sequences.begin(), sequences.end(), card.sequence_name) == sequences.end()) {
      sequences.push_back(card.sequence_name);
    }
  }
  std::sort(types.begin(), types.end());
  std::sort(tracks.begin(), tracks.end(), [](const std::string& a, const std::string& b) {
    const bool audio_a = track_kind_of_label(a) == TrackKind::kAudio;
    const bool audio_b = track_kind_of_label(b) == TrackKind::kAudio;
    if (audio_a != audio_b) return audio_b;
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
  });
  Json type_choices = Json::array();
  for (ChangeType type : types) {
    type_choices.push_back(choice(std::string(change_type_key(type)),
                                  std::string(change_type_title(type)), query.type));
  }
  Json severity_choices = Json::array();
  for (Severity severity : kSeverityOrder) {
    severity_choices.push_back(choice(std::string(severity_key(severity)),
                                      std::string(severity_title(severity)), query.severity));
  }
  Json sequence_choices = Json::array();
  for (const std::string& name : sequences)
    sequence_choices.push_back(choice(name, name, query.sequence));
  Json track_choices = Json::array();
  for (const std::string& track : tracks)
    track_choices.push_back(choice(track, track, query.track));
  page["filters"] = Json{{"types", std::move(type_choices)},
                         {"reviews", review_choices(query.review)},
                         {"severities", std::move(severity_choices)},
                         {"sequences", std::move(sequence_choices)},
                         {"tracks", std::move(track_choices)}};

  // Lines head to tail: a card, or a ripple; a new sequence starts a new printed page.
  auto tape_lines = [&](bool sound) {
    Json lines = Json::array();
    std::optional<std::string> last_sequence;
    for (const ReportCard& card : model.cards) {
      if ((card.kind == TrackKind::kAudio) != sound || !filter.keeps(card)) continue;
      const bool sequence_break = last_sequence && *last_sequence != card.sequence_name;
      last_sequence = card.sequence_name;
      if (card.ripple) {
        lines.push_back(Json{{"row", false},
                             {"ripple", ripple_view(model, card)},
                             {"sequence_break", sequence_break}});
      } else {
        lines.push_back(Json{{"row", card_view(card, report.project_name)},
                             {"ripple", false},
                             {"sequence_break", sequence_break}});
      }
    }
    return lines;
  };

  size_t shown = 0;
  if (tape_view) {
    Json tape = tape_lines(false);
    shown += tape.size();
    page["tape"] = std::move(tape);
  } else {
    const std::vector<size_t> order = model.by_severity();
    Json sev_groups = Json::array();
    for (Severity severity : kSeverityOrder) {
      Json rows = Json::array();
      for (size_t i : order) {
        const ReportCard& card = model.cards[i];
        if (card.severity != severity || card.ripple || card.kind == TrackKind::kAudio ||
            !filter.keeps(card)) {
          continue;
        }
        rows.push_back(card_view(card, report.project_name));
      }
      shown += rows.size();
      const std::string key(severity_key(severity));
      sev_groups.push_back(Json{{"key", key},
                                {"title", std::string(severity_title(severity))},
                                {"count", static_cast<int64_t>(rows.size())},
                                {"rows", std::move(rows)}});
    }
    page["sev_groups"] = std::move(sev_groups);
    Json ripples = Json::array();
    for (const ReportCard& card : model.cards) {
      if (card.ripple && card.kind != TrackKind::kAudio && filter.keeps(card)) {
        ripples.push_back(ripple_view(model, card));
      }
    }
    shown += ripples.size();
    page["has_ripples"] = !ripples.empty();
    page["ripple_count"] = static_cast<int64_t>(ripples.size());
    page["ripples"] = std::move(ripples);
  }
  Json print_rows = Json::array();
  for (const ReportCard& card : model.cards) {
    if (filter.keeps(card)) print_rows.push_back(print_row(card));
  }
  page["print_rows"] = std::move(print_rows);
  Json sound = tape_lines(true);
  page["has_sound"] = !sound.empty();
  page["sound_count"] = static_cast<int64_t>(sound.size());
  shown += sound.size();
  page["sound"] = std::move(sound);
  page["empty"] = shown == 0;
  return page;
}

Json review_view(const CardReview& review) {
  return Json{{"change_id", review.change_id},
              {"status", std::string(review_status_text(review.status))},
              {"status_title", std::string(review_status_title(review.status))},
              {"signed", review.status != ReviewStatus::kNone},
              {"line", review_line(review)},
              {"note", review.note},
              {"reviewer", review.reviewer},
              {"reviewed_at", review.reviewed_at},
              {"reopened", review.reopened}};
}

Json review_choices(const std::string& selected) {
  Json choices = Json::array();
  for (ReviewStatus status :
       {ReviewStatus::kNone, ReviewStatus::kOk, ReviewStatus::kQuery, ReviewStatus::kSkip}) {
    choices.push_back(choice(std::string(review_status_text(status)),
                             std::string(review_status_title(status)), selected));
  }
  return choices;
}

}  // namespace reelvane
