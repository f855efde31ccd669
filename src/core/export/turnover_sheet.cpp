/*
 * Turns a turnover comparison into flat rows and writes them as CSV or as a workbook.
 * build_shot_sheet fills the rows, each with printed texts for the sheet and raw ticks and clocks
 * for the pull lists. Both writers take their cells from sheet_cells, so they show the same
 * values. The cell order, the column names and the column indexes and widths in write_workbook are
 * tied by position and must change together. A workbook is written to a side file first and
 * renamed once complete.
 */
#include "core/export/turnover_sheet.h"

#include <xlsxwriter.h>

#include <array>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/compare/change_detail.h"
#include "core/export/csv_export.h"
#include "core/export/xlsx_export.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

// Excel's limit for one cell, in characters. It is applied to bytes here, which are never fewer
// than the characters.
constexpr size_t kMaxSheetCell = 32767;
// Zero-based positions in sheet_cells, like kSpeedColumn; a column inserted before them moves
// both.
constexpr size_t kHandlesColumn = 15;
constexpr size_t kSpeedColumn = 18;

// The stored name wins, then the last part of the path; empty when the media has neither.
std::string file_name_of(const MediaReference& media) {
  if (media.file_name && !media.file_name->empty()) return *media.file_name;
  return fs::path(media.file_path.value_or("")).filename().string();
}

// Needs s.now or s.then, and s.frames_now when s.then is missing, since these are read unchecked.
// build_shot_sheet lets through only shots that meet this.
ShotSheetRow sheet_row(const ShotStatus& s, const ShotSheetSource& source) {
  // The clip as cut now is preferred; a shot no longer in the cut is described by its turnover
  // clip.
  const Clip& clip = s.now ? *s.now : *s.then;
  const auto clock_it = source.clocks.find(s.sequence_name);
  // A sequence without a clock gets the default timecode format, so its row is still written.
  const TimecodeFormat record_clock =
      clock_it != source.clocks.end() ? clock_it->second : TimecodeFormat{};
  const ClipPlace place = clip_place(clip, record_clock);
  const std::string file = clip.media_ref ? file_name_of(*clip.media_ref) : "";

  // The reel column is the media's file name without its extension, "harbour wide" for "harbour
  // wide.mov". Handles read head+tail, as in "8+8", and a speed ratio of 0.5 reads "50.0%".
  ShotSheetRow row{
      .shot = s.shot,
      .sequence = s.sequence_name,
      .vendor = source.vendor,
      .turnover = source.turnover,
      .status = std::string(shot_state_text(s)),
      .changes = shot_changes_text(s),
      .record_in = place.record_in,
      .record_out = place.record_out,
      .source_clip = clip.name,
      .reel = fs::path(file).stem().string(),
      .source_in = place.source_in,
      .source_out = place.source_out,
      .handles = std::to_string(source.handles.head) + "+" + std::to_string(source.handles.tail),
      .speed = fixed_text(clip.speed_ratio * 100.0, 1) + "%",
      .notes = s.path.text,
      .skipped = source.skipped.contains(s.shot)};
  // A shot left out of the pull says why where the editor reads the list.
  if (row.skipped) row.notes += std::string(row.notes.empty() ? "" : "; ") + "review: skip";
  if (!s.then) {
    row.frames = *s.frames_now;
  } else {
    // The turnover's count: the plate the vendor holds, with the cut as it falls in it now.
    row.frames = s.frames_then;
    // Head in, tail out and working duration stay as turned over; only the cut moves inside them.
    // With head_in 1001 and head_left 13, the cut starts at 1014. An omitted shot keeps the
    // turnover's figures throughout.
    if (!s.omitted && s.frames_now) {
      row.frames.cut_in = s.frames_then.head_in + s.head_left;
      row.frames.cut_out = s.frames_then.tail_out - s.tail_left;
      row.frames.cut_duration = s.frames_now->cut_duration;
    }
  }
  // A shot that was never turned over counts as changed. To be pulled it must also be in the cut
  // now and not be skipped.
  const bool changed = !s.then || s.rescan || !s.changes.empty();
  row.pulled = s.now && !s.omitted && changed && !row.skipped;
  // A clip without media, or with media of a named kind, has no file to pull. "Nested" is the
  // exception and stays in the pull.
  const bool synthetic =
      !clip.media_ref || (!clip.media_ref->kind.empty() && clip.media_ref->kind != "Nested");
  // Positions are kept in ticks because the pull list adds handles and start timecodes before it
  // converts to frames at its own rate.
  row.place = ShotPull{.record_clock = record_clock,
                       .source_clock = source_timecode(clip, record_clock),
                       .record_in_ticks = clip.timeline_in,
                       .record_out_ticks = clip.timeline_out,
                       .source_in_ticks = clip.source_in,
                       .source_out_ticks = clip.source_out,
                       .speed = clip.speed_ratio,
                       .media_path = clip.media_ref ? clip.media_ref->file_path.value_or("") : "",
                       .media_file_name = file,
                       .synthetic = synthetic};
  return row;
}

// A cell with a number is written as that number and its text is ignored. from_project tells the
// CSV writer to neutralise text that could be read as a formula.
struct SheetCell {
  std::string text;
  std::optional<int64_t> number;
  bool from_project = false;
};

// The order here must match shot_sheet_columns, as nothing else links a value to its heading.
std::vector<SheetCell> sheet_cells(const ShotSheetRow& r) {
  return {{.text = r.shot, .from_project = true},
          {.text = r.vendor, .from_project = true},
          {.text = r.turnover, .from_project = true},
          {.text = r.status},
          {.text = r.changes},
          {.text = r.record_in},
          {.text = r.record_out},
          {.text = r.source_clip, .from_project = true},
          {.text = r.reel, .from_project = true},
          {.text = r.source_in},
          {.text = r.source_out},
          {.number = r.frames.head_in},
          {.number = r.frames.cut_in},
          {.number = r.frames.cut_out},
          {.number = r.frames.tail_out},
          {.text = r.handles},
          {.number = r.frames.cut_duration},
          {.number = r.frames.working_duration},
          {.text = r.speed},
          // The path starts with a sign ("+5 fr head ..."): neutralised like project text.
          {.text = r.notes, .from_project = true}};
}

// libxlsxwriter refuses a string over the limit and the result of the write is not looked at, so a
// longer text would leave its cell blank. The cut steps back over UTF-8 continuation bytes to keep
// the last character whole.
std::string sheet_cell_text(const std::string& text) {
  if (text.size() <= kMaxSheetCell) return text;
  size_t end = kMaxSheetCell;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The fill of a row by its status, in the colours of the change list's severities.
uint32_t status_fill(const std::string& status) {
  // Compared with the status text in the row, so these words must stay equal to those of
  // shot_state_text. Any other status gets 0, no fill.
  if (status == "rescan needed" || status == "omitted") return 0xF8D0CC;
  if (status == "within handles") return 0xFBE5C8;
  if (status == "not turned over") return 0xDCE8F5;
  return 0;
}

// Writes to part; file is the final path and serves only the error messages.
void write_workbook(const ShotSheet& sheet, const fs::path& part, const fs::path& file) {
  lxw_workbook* book = workbook_new(part.c_str());
  if (book == nullptr) throw ExportError("Cannot create spreadsheet: " + file.string());
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  // Per fill (0: none), a left and a right-aligned format: handles and speed are figures that
  // stand beside figures.
  std::unordered_map<uint32_t, std::array<lxw_format*, 2>> fills;
  // Must list every value status_fill can return, because the rows look their formats up with
  // at(), which throws for an unknown colour.
  for (uint32_t colour : {0u, 0xF8D0CCu, 0xFBE5C8u, 0xDCE8F5u}) {
    for (int right = 0; right < 2; ++right) {
      lxw_format* format = workbook_add_format(book);
      if (colour != 0) {
        format_set_pattern(format, LXW_PATTERN_SOLID);
        format_set_bg_color(format, colour);
      }
      if (right) format_set_align(format, LXW_ALIGN_RIGHT);
      // The workbook owns its formats and frees them when it is closed.
      fills[colour][right] = format;
    }
  }
  lxw_worksheet* ws = workbook_add_worksheet(book, "Shots");
  const auto& columns = shot_sheet_columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].c_str(), bold);
  }
  worksheet_freeze_panes(ws, 1, 1);
  worksheet_set_landscape(ws);
  worksheet_set_paper(ws, 9);
  // One page wide and as many pages high as the rows need.
  worksheet_fit_to_pages(ws, 1, 0);
  worksheet_repeat_rows(ws, 0, 0);
  // "&" starts a header code; a name's own is doubled.
  const auto literal = [](const std::string& text) {
    std::string out;
    // Cut to 80 bytes before the doubling, so an "&&" pair is never split.
    for (char c : text.substr(0, 80)) out += c == '&' ? std::string("&&") : std::string(1, c);
    return out;
  };
  // &L, &C and &R open the left, centre and right parts of the header, and &P prints the page
  // number.
  const std::string header = "&L" + literal(sheet.project_name) + "&C" + literal(sheet.turnover) +
                             (sheet.vendor.empty() ? "" : " for " + literal(sheet.vendor)) +
                             "&RPage &P";
  worksheet_set_header(ws, header.c_str());
  // Columns 1 and 2 are not set here and keep the default width.
  worksheet_set_column(ws, 0, 0, 16, nullptr);
  worksheet_set_column(ws, 3, 4, 16, nullptr);
  worksheet_set_column(ws, 5, 6, 12, nullptr);
  worksheet_set_column(ws, 7, 8, 24, nullptr);
  worksheet_set_column(ws, 9, 10, 12, nullptr);
  worksheet_set_column(ws, 11, 14, 9, nullptr);
  worksheet_set_column(ws, 15, 15, 9, nullptr);
  worksheet_set_column(ws, 16, 17, 16, nullptr);
  worksheet_set_column(ws, 18, 18, 9, nullptr);
  worksheet_set_column(ws, 19, 19, 44, nullptr);
  lxw_row_t row = 1;
  for (const ShotSheetRow& r : sheet.rows) {
    const auto& formats = fills.at(status_fill(r.status));
    const auto cells = sheet_cells(r);
    for (size_t c = 0; c < cells.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      lxw_format* fill = formats[c == kHandlesColumn || c == kSpeedColumn];
      // Stored as numbers, not text, so that frame counts sort and add up in the spreadsheet.
      if (cells[c].number) {
        worksheet_write_number(ws, row, col, static_cast<double>(*cells[c].number), fill);
      } else {
        worksheet_write_string(ws, row, col, sheet_cell_text(cells[c].text).c_str(), fill);
      }
    }
    ++row;
  }
  if (!sheet.rows.empty()) {
    // row is one past the last written row by now, hence the - 1.
    worksheet_autofilter(ws, 0, 0, row - 1, static_cast<lxw_col_t>(columns.size() - 1));
  }
  lxw_error error;
  {
    // Only the close runs under the lock. It writes the file and frees the book with its sheets
    // and formats, even on failure, so none of them may be used afterwards.
    std::lock_guard hold(detail::workbook_close_lock());
    error = workbook_close(book);
  }
  if (error != LXW_NO_ERROR) {
    throw ExportError("Cannot write spreadsheet " + file.string() + ": " + lxw_strerror(error));
  }
}

}  // namespace

// Shots of the turnover come first, in their given order, and added ones follow. An added shot
// without a current clip or frame count gets no row.
ShotSheet build_shot_sheet(const TurnoverStatus& status, const ShotSheetSource& source) {
  ShotSheet sheet{.project_name = source.project_name,
                  .turnover = source.turnover,
                  .vendor = source.vendor,
                  .handles = source.handles};
  for (const ShotStatus& s : status.shots) {
    if (s.then) sheet.rows.push_back(sheet_row(s, source));
  }
  for (const ShotStatus& s : status.added) {
    if (s.now && s.frames_now) sheet.rows.push_back(sheet_row(s, source));
  }
  return sheet;
}

// Built once, on first use. The CSV header writes these names without quoting, so none may hold a
// comma, quote or line break.
const std::vector<std::string>& shot_sheet_columns() {
  static const std::vector<std::string> columns = {
      "shot",       "vendor",       "turnover",         "status",  "changes",
      "record in",  "record out",   "source clip",      "reel",    "source in",
      "source out", "head in",      "cut in",           "cut out", "tail out",
      "handles",    "cut duration", "working duration", "speed",   "notes"};
  return columns;
}

std::string shot_sheet_csv(const ShotSheet& sheet) {
  std::string out;
  const auto& columns = shot_sheet_columns();
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + columns[i];
  out += "\r\n";
  for (const ShotSheetRow& row : sheet.rows) {
    const auto cells = sheet_cells(row);
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) out += ',';
      // Numbers go out bare; texts pass through csv_field with their project flag.
      out += cells[i].number ? std::to_string(*cells[i].number)
                             : detail::csv_field(cells[i].text, cells[i].from_project);
    }
    out += "\r\n";
  }
  return out;
}

// An existing file stays as it was until the finished workbook is renamed over it, so a failed
// write leaves no half-written one under the final name.
void write_shot_sheet_xlsx(const ShotSheet& sheet, const fs::path& file) {
  const fs::path part = file.string() + ".part";
  std::error_code ec;
  try {
    write_workbook(sheet, part, file);
  } catch (...) {
    // The error_code form does not throw on a failed removal, so the original exception is the one
    // passed on.
    fs::remove(part, ec);
    throw;
  }
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    throw ExportError("Cannot write spreadsheet " + file.string() + ": " + ec.message());
  }
}

// Uses the same file writer, so the bytes and the errors are those of a saved workbook.
std::string shot_sheet_xlsx_bytes(const ShotSheet& sheet) {
  return detail::bytes_of_written_file(
      "shots.xlsx", [&](const fs::path& file) { write_shot_sheet_xlsx(sheet, file); });
}

}  // namespace reelvane
