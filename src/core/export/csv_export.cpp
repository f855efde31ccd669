/*
 * Turns the report into CSV text, one line per change under a header line. Each cell goes through
 * one field writer, which first disarms formulas and then quotes.
 */
#include "core/export/csv_export.h"

namespace reelvane {
namespace detail {

std::string csv_field(const std::string& text, bool from_project) {
  std::string value = text;
  // The apostrophe goes in before the quoting test, so a project text =A,B comes out as "'=A,B"
  // with both treatments. Titles and computed cells are not flagged and keep a leading minus.
  if (from_project && !value.empty() &&
      (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
       value[0] == '\t' || value[0] == '\r')) {
    value.insert(0, 1, '\'');
  }
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace detail

namespace {

void append_line(std::string& out, const std::vector<ExportCell>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += detail::csv_field(cells[i].text, cells[i].from_project);
  }
  out += "\r\n";
}

}  // namespace

std::string to_csv(const ExportReport& report) {
  std::string out;
  std::vector<ExportCell> header;
  for (const std::string& title : export_columns()) header.push_back({.text = title});
  append_line(out, header);
  for (const auto* list : {&report.changes, &report.sound_changes}) {
    for (const ExportChange& change : *list) {
      append_line(out, export_cells(change));
    }
  }
  return out;
}

}  // namespace reelvane
