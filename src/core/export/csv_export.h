// The change list as CSV (RFC 4180): UTF-8, a header row, CRLF line ends, fields quoted when they
// hold a comma, a quote or a line break. Text from the project that a spreadsheet would run as a
// formula (starting with "=", "+", "-" or "@", or a tab or carriage return) gets a leading
// apostrophe. Picture changes first, then sound changes. Thread-safe (pure).
#pragma once

#include <string>

#include "core/export/export_model.h"

namespace reelvane {

std::string to_csv(const ExportReport& report);

namespace detail {
// One field as written: neutralised when `from_project`, then quoted when needed.
std::string csv_field(const std::string& text, bool from_project);
}  // namespace detail

}  // namespace reelvane
