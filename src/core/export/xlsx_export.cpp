/*
 * Writes an export report as an .xlsx workbook through libxlsxwriter. write_xlsx builds the book
 * under a temporary name beside the target: a summary sheet, a sheet of picture changes and, when
 * there are any, one of sound changes. Workbook owns the library's handle, and the file is written
 * when it closes, so close must succeed before the rename puts the result in place. xlsx_bytes
 * runs the same path in a temporary folder and returns the bytes.
 */
#include "core/export/xlsx_export.h"

#include <xlsxwriter.h>

#include <map>
#include <system_error>

#include "core/base/clock_ids.h"
#include "core/base/errors.h"
#include "core/base/paths.h"

namespace reelvane {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxCellText = 32767;  // the format's limit on one cell's text
constexpr double kThumbScale = 0.5;     // 160x90 cache images shown at 80x45 pixels
constexpr double kThumbRowHeight = 36;  // points; 48 pixels hold the scaled image
// Also the order of the summary's count lines. The names must match the keys of Workbook's fills;
// a severity outside them gets no count line and no colour in its row.
constexpr const char* kSeverities[] = {"high", "medium", "low"};

// The limit is applied to bytes, which are never fewer than the characters, so non-ASCII text may
// be cut earlier than the format demands.
std::string cell_text(const std::string& text) {
  if (text.size() <= kMaxCellText) return text;
  size_t end = kMaxCellText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Owns the workbook until it is closed; closing writes the file.
class Workbook {
 public:
  // Writes `part`; failures name `file`, the name the caller asked for.
  Workbook(const fs::path& part, const fs::path& file) : file_(file) {
    book_ = workbook_new(part.c_str());
    if (book_ == nullptr) throw ExportError("Cannot create spreadsheet: " + file.string());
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
  // Finds an open book only when something threw before close() was done. Closing is also how the
  // library frees the book, and write_xlsx removes the part file afterwards.
  ~Workbook() {
    if (book_ != nullptr) workbook_close(book_);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  lxw_worksheet* sheet(const char* name) { return workbook_add_worksheet(book_, name); }
  lxw_format* bold() const { return bold_; }
  // The library takes nullptr as no format, so a row with an unknown severity is written plain.
  // The formats belong to the book and end with it.
  lxw_format* fill(const std::string& severity) const {
    auto it = severity_.find(severity);
    return it == severity_.end() ? nullptr : it->second;
  }

  void close() {
    const lxw_error error = workbook_close(book_);
    // Cleared before the throw, because workbook_close frees the book even when it fails, and the
    // destructor would otherwise close it again.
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

// Writes a string cell, so project text that starts with = stays text, and from_project plays no
// part here.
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
  worksheet_set_column(sheet, 0, 0, 22, nullptr);
  worksheet_set_column(sheet, 1, 1, 48, nullptr);
  lxw_row_t row = 0;
  const std::pair<const char*, std::string> facts[] = {
      {"Project", report.project_name},
      {"Old snapshot", report.old_time},
      {"New snapshot", report.new_time},
      {"Sequences added", joined(report.sequences_added)},
      {"Sequences removed", joined(report.sequences_removed)}};
  for (const auto& [label, value] : facts) {
    put(sheet, row, 0, label, book.bold());
    put(sheet, row++, 1, value);
  }

  // Counts per severity and per change type; a ripple row counts every shot it folds.
  for (const auto& [title, list] :
       {std::pair{"Picture", &report.changes}, std::pair{"Sound", &report.sound_changes}}) {
    // Without sound changes the sheet ends after the picture counts, while an empty picture list
    // still shows its zeros.
    if (list->empty() && std::string(title) == "Sound") continue;
    ++row;
    put(sheet, row, 0, std::string(title) + " changes by severity", book.bold());
    put(sheet, row++, 1, "Changes", book.bold());
    std::map<std::string, int64_t> by_type;
    std::vector<std::string> type_order;
    for (const char* severity : kSeverities) {
      int64_t count = 0;
      for (const ExportChange& change : *list) {
        if (change.severity == severity) count += change.count;
      }
      put(sheet, row, 0, severity, book.fill(severity));
      worksheet_write_number(sheet, row++, 1, static_cast<double>(count), nullptr);
    }
    for (const ExportChange& change : *list) {
      // The map would list the types alphabetically; type_order keeps the order in which they
      // first appear.
      if (by_type.emplace(change.change_type, 0).second) type_order.push_back(change.change_type);
      by_type[change.change_type] += change.count;
    }
    ++row;
    put(sheet, row, 0, std::string(title) + " changes by type", book.bold());
    put(sheet, row++, 1, "Changes", book.bold());
    for (const std::string& type : type_order) {
      put(sheet, row, 0, type);
      worksheet_write_number(sheet, row++, 1, static_cast<double>(by_type[type]), nullptr);
    }
  }
}

void write_changes(Workbook& book, const char* name, const ExportReport& report,
                   const std::vector<ExportChange>& changes) {
  lxw_worksheet* sheet = book.sheet(name);
  const auto& columns = export_columns();
  // The 21 shared titles take columns 0 to 20, so the thumbnail gets column 21, which the CSV does
  // not have.
  const auto thumb_col = static_cast<lxw_col_t>(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    put(sheet, 0, static_cast<lxw_col_t>(c), columns[c], book.bold());
  }
  put(sheet, 0, thumb_col, "Thumbnail", book.bold());
  worksheet_freeze_panes(sheet, 1, 0);
  // Fixed positions in export_columns: 1 is the sequence, 5 the clip, 7 to 14 the timecodes, 18 to
  // 20 media file, path and description. New or moved columns have to move these too.
  worksheet_set_column(sheet, 1, 1, 18, nullptr);
  worksheet_set_column(sheet, 5, 5, 24, nullptr);
  worksheet_set_column(sheet, 7, 14, 12, nullptr);
  worksheet_set_column(sheet, 18, 20, 36, nullptr);
  worksheet_set_column(sheet, thumb_col, thumb_col, 12, nullptr);

  lxw_row_t row = 1;
  for (const ExportChange& change : changes) {
    lxw_format* fill = book.fill(change.severity);
    const auto cells = export_cells(change, export_sequence(report, change.sequence_name));
    for (size_t c = 0; c < cells.size(); ++c) {
      const auto col = static_cast<lxw_col_t>(c);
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
      options.x_offset = 2;
      options.y_offset = 2;
      // An unreadable cache file leaves the cell empty; the row itself is what matters.
      if (worksheet_insert_image_opt(sheet, row, thumb_col, change.thumbnail_path.c_str(),
                                     &options) == LXW_NO_ERROR) {
        worksheet_set_row(sheet, row, kThumbRowHeight, nullptr);
      }
    }
    ++row;
  }
  // row is one past the last line: three changes leave it at 4, and the filter spans rows 0 to 3.
  // The thumbnail column stays outside the filter.
  if (!changes.empty()) {
    worksheet_autofilter(sheet, 0, 0, row - 1, static_cast<lxw_col_t>(columns.size() - 1));
  }
}

}  // namespace

void write_xlsx(const ExportReport& report, const fs::path& file) {
  // The suffix goes on the full path, so the part file lies in the target's folder and the rename
  // need not cross file systems.
  const fs::path part = file.string() + ".part";
  try {
    Workbook book(part, file);
    write_summary(book, report);
    write_changes(book, "Changes", report, report.changes);
    if (!report.sound_changes.empty()) {
      write_changes(book, "Sound", report, report.sound_changes);
    }
    // Closing by hand turns a write error into an exception; the destructor would drop it and the
    // rename would go ahead.
    book.close();
  } catch (...) {
    // The book is already destroyed here, so nothing writes the part file again. The error code
    // keeps a failed removal from replacing the exception being rethrown.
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
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec) / ("reelvane-export-" + new_uuid());
  // create_directory also returns false for a folder that already exists, so such a folder is
  // neither used nor cleaned up.
  if (ec || !fs::create_directory(dir, ec)) {
    throw ExportError("Cannot make a temporary folder for the spreadsheet: " + ec.message());
  }
  // Removes the folder on each way out from here, including a throw from write_xlsx, and on
  // success only after read_file has produced the result.
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const fs::path file = dir / "report.xlsx";
  write_xlsx(report, file);
  return read_file(file);
}

}  // namespace reelvane
