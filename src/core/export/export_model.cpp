// Builds the export rows from a report's model: each row is one card, placed as the page places
// it (the same timecode texts, event numbers and lines).
#include "core/export/export_model.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/base/timecode.h"
#include "core/report/change_review.h"
#include "core/thumbs/thumbnails.h"

namespace reelvane {
namespace {

// The cached JPEG the report page's thumbnail route would serve for this media and time.
std::string cached_thumbnail(const std::string& dir, const std::string& media_path,
                             int64_t source_in) {
  // Looks a thumbnail up without making one: an empty result means no folder, no media path, or
  // nothing cached.
  if (dir.empty() || media_path.empty()) return "";
  // The key has to be built from the same normalised path, time in seconds and size as the one the
  // file was stored under; a change to any of them here would miss existing files.
  const std::string key = detail::cache_key(detail::normalize_media_path(media_path),
                                            ticks_to_seconds(source_in), 160, 90);
  const std::filesystem::path file = std::filesystem::path(dir) / (key + ".jpg");
  // With an error code, a folder that cannot be read counts as "no file" instead of throwing and
  // ending the whole export.
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) ? file.string() : "";
}

ExportChange export_change(const ReportCard& card, const std::string& thumbnail_dir) {
  ExportChange row{.event = card.event,
                   .sequence_name = card.sequence_name,
                   .track = card.track,
                   .audio = card.kind == TrackKind::kAudio,
                   .ripple = card.ripple,
                   .change_type = card.type,
                   .severity = card.severity,
                   .badge = card.badge,
                   .clip_name = card.clip_name,
                   .count = card.shots,
                   .old_place = card.old_place,
                   .new_place = card.new_place,
                   .head_frames = card.head_frames,
                   .tail_frames = card.tail_frames,
                   .shift_frames = card.shift_frames,
                   .old_speed = card.old_speed,
                   .new_speed = card.new_speed,
                   .media_file_name = card.media_file_name,
                   .media_path = card.media_path,
                   .media_kind = card.media_kind,
                   .media_source_in = card.source_in,
                   .description = card.summary};
  row.review_status = card.review.status;
  row.review = review_line(card.review);
  row.review_note = card.review.note;
  row.vfx = card.vfx;
  // Without a source clock the row keeps its default start. The EDL counts source times from this
  // value.
  if (card.source_clock) row.media_start_ticks = card.source_clock->start_ticks;
  // change_type above holds the card's own type, while types takes one entry per aspect. The EDL
  // picks its shots by types, so a shot both moved and trimmed is still found by its trim.
  for (const CardAspect& aspect : card.aspects) row.types.push_back(aspect.type);
  // Ripple and sound rows skip this block, so they have no thumbnail and are not marked offline by
  // it.
  if (!card.ripple && !row.audio) {
    row.thumbnail_path = cached_thumbnail(thumbnail_dir, card.media_path, card.source_in);
    std::error_code ec;
    // The disk is asked only when there is no cached thumbnail, so a row with one is not marked
    // offline even if its media has gone. A path that cannot be checked because of an error counts
    // as offline.
    row.media_offline = row.thumbnail_path.empty() && !card.media_path.empty() &&
                        !std::filesystem::exists(card.media_path, ec);
  }
  return row;
}

}  // namespace

// Takes the first sequence of that name with a finite rate of at least 0.5, passing over one of
// the same name with an unusable rate. When none fits, the default clock is returned, so the
// caller always gets something to count with.
TimecodeFormat export_clock(const ExportReport& report, const std::string& name) {
  for (const ReportSequence& seq : report.sequences) {
    if (seq.name == name && std::isfinite(seq.timecode.fps) && seq.timecode.fps >= 0.5) {
      return seq.timecode;
    }
  }
  return TimecodeFormat{};
}

// The same filter feeds the counts, the review headline and the rows, so the totals speak of the
// cards the export shows. Kept cards stay in model order within the picture and sound lists.
ExportReport build_export_report(const ReportModel& model, const CardFilter& filter,
                                 const std::string& old_time, const std::string& new_time,
                                 const std::string& thumbnail_dir) {
  const StoredReport& report = model.report;
  ExportReport out{.project_name = report.project_name,
                   .old_time = old_time,
                   .new_time = new_time,
                   .counts = model.count(filter),
                   .sequences_added = report.sequences_added,
                   .sequences_removed = report.sequences_removed,
                   .sequences = report.sequences};
  // Needs out.counts, so it comes after the report is filled in.
  out.headline = counts_headline(out.counts);
  out.review_headline = review_counts_text(model, filter);
  for (const ReportCard& card : model.cards) {
    if (!filter.keeps(card)) continue;
    ExportChange row = export_change(card, thumbnail_dir);
    (row.audio ? out.sound_changes : out.changes).push_back(std::move(row));
  }
  return out;
}

// Titles pair with the cells of export_cells by position alone: a column added, removed or moved
// here needs the same change there, or every later value lands under the wrong title.
const std::vector<std::string>& export_columns() {
  static const std::vector<std::string> columns = {
      "Event",          "Sequence",       "Track",         "Change",         "Severity",
      "Shot",           "Clip",           "Shots",         "Old record in",  "Old record out",
      "New record in",  "New record out", "Old source in", "Old source out", "New source in",
      "New source out", "Head frames",    "Tail frames",   "Shift frames",   "Media file",
      "Media path",     "Description",    "Review",        "Review note",    "Head in",
      "Cut in",         "Cut out",        "Tail out",      "Cut duration",   "Working duration",
      "Turnover",       "Head left",      "Tail left",     "Handles"};
  return columns;
}

std::vector<ExportCell> export_cells(const ExportChange& change) {
  auto text = [](std::string value) { return ExportCell{.text = std::move(value)}; };
  // The from_project flag makes the CSV writer guard against formulas, so text that comes from the
  // project, such as names, paths and notes, has to go through this helper and not through `text`.
  auto project_text = [](const std::string& value) {
    return ExportCell{.text = value, .from_project = true};
  };
  // A missing value gives an empty cell, not 0, so "no head change recorded" and "changed by 0
  // frames" stay apart. A present one fills both the text and the number.
  auto number = [](std::optional<int64_t> value) {
    return value ? ExportCell{.text = std::to_string(*value), .number = value} : ExportCell{};
  };
  // The member pointer picks which of the place's texts to show; a shot without a place on that
  // side, such as an added one's old side, leaves its cells empty.
  auto tc = [](const std::optional<ClipPlace>& place, std::string ClipPlace::*field) {
    return place ? ExportCell{.text = (*place).*field} : ExportCell{};
  };
  using P = ClipPlace;
  const CardShot& vfx = change.vfx;
  auto frame = [&vfx](int64_t ShotFrames::*field) {
    return vfx.frames ? ExportCell{.text = std::to_string((*vfx.frames).*field),
                                   .number = (*vfx.frames).*field}
                      : ExportCell{};
  };
  // Tests that both values are present, not that they are above zero: 0 frames left is still a
  // judgement. If either is missing, the last column stays blank instead of claiming the shot is
  // within its handles.
  const bool judged = vfx.head_left && vfx.tail_left;
  return {number(change.event),
          project_text(change.sequence_name),
          text(change.track),
          text(change.badge),
          text(std::string(severity_title(change.severity))),
          project_text(vfx.shot.value_or("")),
          project_text(change.clip_name),
          number(change.count),
          tc(change.old_place, &P::record_in),
          tc(change.old_place, &P::record_out),
          tc(change.new_place, &P::record_in),
          tc(change.new_place, &P::record_out),
          tc(change.old_place, &P::source_in),
          tc(change.old_place, &P::source_out),
          tc(change.new_place, &P::source_in),
          tc(change.new_place, &P::source_out),
          number(change.head_frames),
          number(change.tail_frames),
          number(change.shift_frames),
          project_text(change.media_file_name),
          project_text(change.media_path),
          project_text(change.description),
          text(change.review),
          project_text(change.review_note),
          frame(&ShotFrames::head_in),
          frame(&ShotFrames::cut_in),
          frame(&ShotFrames::cut_out),
          frame(&ShotFrames::tail_out),
          frame(&ShotFrames::cut_duration),
          frame(&ShotFrames::working_duration),
          project_text(vfx.turnover),
          number(vfx.head_left),
          number(vfx.tail_left),
          text(!judged      ? ""
               : vfx.rescan ? "rescan needed"
                            : "within handles")};
}

}  // namespace reelvane
