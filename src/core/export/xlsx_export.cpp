/*
 * Fills a libxlsxwriter workbook from an export report and puts it in place in one step. Workbook
 * owns the library's handle and the formats the sheets share; write_summary and write_changes add
 * their sheets through it, in the order of the tabs. The file itself is written when the workbook
 * closes, so write_xlsx closes it before renaming the ".part" file to the asked name. xlsx_bytes
 * takes the same path inside a temporary folder and reads the result back. Closing holds one mutex
 * for the whole process, which detail hands out.
 */
#include "core/export/xlsx_export.h"

#include <xlsxwriter.h>

#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/paths.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCellText = 32767;  // the format's limit on one cell's text
constexpr double kThumbScale = 0.5;     // 160x90 cache images shown at 80x45 pixels
constexpr double kThumbRowHeight = 36;  // points; 48 pixels hold the scaled image

// Cuts by bytes, never more than the format's limit in characters, and steps back over UTF-8
// continuation bytes so that no character is split. With a three-byte character at bytes 32766 to
// 32768, text[32767] is a continuation byte, end falls to 32766 and the whole character is left
// out.
std::string cell_text(const std::string& text) {
  if (text.size() <= kMaxCellText) return text;
  size_t end = kMaxCellText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::mutex& close_lock() { return detail::workbook_close_lock(); }

// Owns the workbook until it is closed; closing writes the file.
class Workbook {
 public:
  // Writes `part`; failures name `file`, the name the caller asked for.
  Workbook(const fs::path& part, const fs::path& file) : file_(file) {
    book_ = workbook_new(part.c_str());
    if (book_ == nullptr) throw ExportError("Cannot create spreadsheet: " + file.string());
    // Formats belong to the workbook and are freed with it, so bold_ and severity_ hold pointers
    // that are good only until the close.
    bold_ = workbook_add_format(book_);
    format_set_bold(bold_);
    const std::map<std::string, uint32_t> fills = {
        {"high", 0xF8D0CC}, {"medium", 0xFBE5C8}, {"low", 0xDCE8F5}};
    for (const auto& [severity, colour] : fills) {
      lxw_format* format = workbook_add_format(book_);
      format_set_pattern(format, LXW_PATTERN_SOLID);
      format_set_bg_color(format, colour);
      format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
      severity_[severity] = format;
    }
  }
  // Reached with an open workbook only when an exception skipped close(). The library frees its
  // memory in workbook_close, so it is called here too; its result is dropped because a destructor
  // must not throw, and write_xlsx removes whatever was written.
  ~Workbook() {
    if (book_ == nullptr) return;
    std::lock_guard hold(close_lock());
    workbook_close(book_);
  }
  // A copy would close the same library workbook a second time.
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_worksheet* sheet(const char* name) { return workbook_add_worksheet(book_, name); }
  lxw_format* bold() const { return bold_; }
  // A severity without a colour gives nullptr, which the library takes as "no format".
  lxw_format* fill(const std::string& severity) const {
    auto it = severity_.find(severity);
    return it == severity_.end() ? nullptr : it->second;
  }

  void close() {
    lxw_error error;
    {
      std::lock_guard hold(close_lock());
      error = workbook_close(book_);
    }
    // workbook_close frees the workbook even when it fails, so the pointer is cleared before the
    // throw; otherwise the destructor would close freed memory.
    book_ = nullptr;
    if (error != LXW_NO_ERROR) {
      throw ExportError("Cannot write spreadsheet " + file_.string() + ": " + lxw_strerror(error));
    }
  }

 private:
  const fs::path file_;
  lxw_workbook* book_ = nullptr;
  lxw_format* bold_ = nullptr;
  std::map<std::string, lxw_format*> severity_;
};

// An empty text with a format becomes a blank cell in that format, so a row's fill has no gaps;
// without a format the library writes nothing.
void put(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text,
         lxw_format* format = nullptr) {
  worksheet_write_string(sheet, row, col, cell_text(text).c_str(), format);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : "; ") + name;
  return out;
}

void write_summary(Workbook& book, const ExportReport& report) {
  lxw_worksheet* sheet = book.sheet("Summary");
  // One page wide; 0 lets the height run over as many pages as it needs.
  worksheet_fit_to_pages(sheet, 1, 0);
  worksheet_set_column(sheet, 0, 0, 22, nullptr);
  worksheet_set_column(sheet, 1, 1, 48, nullptr);
  lxw_row_t row = 0;
  const std::pair<const char*, std::string> facts[] = {
      {"Project", report.project_name},
      {"Old snapshot", human_timestamp(report.old_time)},
      {"New snapshot", human_timestamp(report.new_time)},
      {"Changes", report.headline},
      {"Review", report.review_headline},
      {"Sequences added", joined(report.sequences_added)},
      {"Sequences removed", joined(report.sequences_removed)}};
  for (const auto& [label, value] : facts) {
    put(sheet, row, 0, label, book.bold());
    put(sheet, row++, 1, value);
  }

  // The page's headline counts, one per line: shots by severity, ripples with their shots,
  // the sound apart.
  ++row;
  // The seven facts fill rows 0 to 6 and row 7 stays blank, so this heading lands on row 8,
  // counted from zero.
  put(sheet, row, 0, "Counted", book.bold());
  put(sheet, row++, 1, "Cards", book.bold());
  const ReportCounts& counts = report.counts;
  const std::tuple<const char*, int64_t, const char*> lines[] = {
      {"High", counts.high, "high"},
      {"Medium", counts.medium, "medium"},
      {"Low", counts.low, "low"},
      {"Ripples", counts.ripples, nullptr},
      {"Shots in ripples", counts.ripple_shots, nullptr},
      {"Sound", counts.sound, nullptr}};
  for (const auto& [label, n, fill] : lines) {
    // Lines without a colour carry a null pointer, which must not reach fill(): it would be turned
    // into a std::string.
    put(sheet, row, 0, label, fill ? book.fill(fill) : nullptr);
    worksheet_write_number(sheet, row++, 1, static_cast<double>(n), nullptr);
  }
}

// Writes one sheet of changes, used for picture and sound alike. Cells are placed by position, so
// export_cells has to give its values in the order of export_columns; the thumbnail takes the
// column after the last of them.
void write_changes(Workbook& book, const char* name, const std::vector<ExportChange>& changes) {
  lxw_worksheet* sheet = book.sheet(name);
  const auto& columns = export_columns();
  const auto thumb_col = static_cast<lxw_col_t>(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    put(sheet, 0, static_cast<lxw_col_t>(c), columns[c], book.bold());
  }
  put(sheet, 0, thumb_col, "Thumbnail", book.bold());
  worksheet_freeze_panes(sheet, 1, 0);
  // Printed as a list to hand on: landscape A4, every column on one page wide, the heading on
  // every page.
  worksheet_set_landscape(sheet);
  worksheet_set_paper(sheet, 9);
  worksheet_fit_to_pages(sheet, 1, 0);
  worksheet_repeat_rows(sheet, 0, 0);
  // Widths go by column number, not by title: a column inserted or moved in export_columns shifts
  // what these lines widen.
  worksheet_set_column(sheet, 1, 1, 18, nullptr);
  worksheet_set_column(sheet, 5, 6, 24, nullptr);
  worksheet_set_column(sheet, 8, 15, 12, nullptr);
  worksheet_set_column(sheet, 19, 21, 36, nullptr);
  worksheet_set_column(sheet, 22, 23, 28, nullptr);
  worksheet_set_column(sheet, 28, 29, 15, nullptr);
  worksheet_set_column(sheet, 30, 30, 16, nullptr);
  worksheet_set_column(sheet, 33, 33, 16, nullptr);
  worksheet_set_column(sheet, thumb_col, thumb_col, 12, nullptr);

  lxw_row_t row = 1;
  for (const ExportChange& change : changes) {
    lxw_format* fill = book.fill(std::string(severity_key(change.severity)));
    const auto cells = export_cells(change);
    for (size_t c = 0; c < cells.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
      // Asks whether there is a number, not what it is: a 0 is still written as a number.
      if (cells[c].number) {
        worksheet_write_number(sheet, row, col, static_cast<double>(*cells[c].number), fill);
      } else {
        put(sheet, row, col, cells[c].text, fill);
      }
    }
    if (!change.thumbnail_path.empty()) {
      lxw_image_options options{};
      options.x_scale = kThumbScale;
      options.y_scale = kThumbScale;
      // The offset keeps the picture off the cell's border and still fits the row: 2 + 45 = 47 of
      // its 48 pixels.
      options.x_offset = 2;
      options.y_offset = 2;
      // An unreadable cache file leaves the cell empty; the row itself is what matters.
      if (worksheet_insert_image_opt(sheet, row, thumb_col, change.thumbnail_path.c_str(),
                                     &options) == LXW_NO_ERROR) {
        worksheet_set_row(sheet, row, kThumbRowHeight, nullptr);
      }
    } else if (change.media_offline) {
      // Written only when the change has no thumbnail path; a cached picture wins over the offline
      // mark.
      put(sheet, row, thumb_col, "media offline", fill);
    }
    ++row;
  }
  // After the loop row is one past the last change: three changes leave it at 4 and the filter
  // spans rows 0 to 3. An empty list has only its heading and gets no filter.
  if (!changes.empty()) {
    worksheet_autofilter(sheet, 0, 0, row - 1, thumb_col);
  }
}

}  // namespace

void write_xlsx(const ExportReport& report, const fs::path& file) {
  // In the target's own folder, so the rename stays within one file system and replaces an earlier
  // workbook in one step.
  const fs::path part = file.string() + ".part";
  try {
    Workbook book(part, file);
    write_summary(book, report);
    write_changes(book, "Changes", report.changes);
    if (!report.sound_changes.empty()) {
      write_changes(book, "Sound", report.sound_changes);
    }
    // Closed by hand because only close() turns a failed write into an exception; the destructor
    // would swallow it and the rename would go ahead.
    book.close();
  } catch (...) {
    // Unwinding has already destroyed the workbook, so the file its destructor may have written is
    // there to be removed.
    std::error_code ec;
    fs::remove(part, ec);
    throw;
  }
  std::error_code ec;
  fs::rename(part, file, ec);
  if (ec) {
    fs::remove(part, ec);
    throw ExportError("Cannot write spreadsheet " + file.string() + ": " + ec.message());
  }
}

std::string xlsx_bytes(const ExportReport& report) {
  return detail::bytes_of_written_file("report.xlsx",
                                       [&](const fs::path& file) { write_xlsx(report, file); });
}

namespace detail {

std::mutex& workbook_close_lock() {
  // Made on first use, which the language guards against racing threads, and the same mutex for
  // every caller.
  static std::mutex lock;
  return lock;
}

std::string bytes_of_written_file(const std::string& file_name,
                                  const std::function<void(const fs::path&)>& write) {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("reelvane-export-" + new_uuid());
  // create_directory also returns false for a folder that already exists, so a call never works
  // in, or later deletes, a folder it did not make.
  if (ec || !fs::create_directory(dir, ec)) {
    throw ExportError("Cannot make a temporary folder for the spreadsheet: " + ec.message());
  }
  // Removes the folder on every way out, also when `write` or the reading throws. On success the
  // bytes are read before it runs.
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const fs::path file = dir / file_name;
  write(file);
  return read_file(file);
}

}  // namespace detail

}  // namespace reelvane
