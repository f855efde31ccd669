// The change list as a spreadsheet workbook (.xlsx, written with libxlsxwriter): a "Summary"
// sheet (project, the two snapshot times, the report page's headline and its counts, sequences
// added and removed), a "Changes" sheet with the CSV's columns, a frozen and repeated header row,
// an autofilter over every column, each row filled with its severity's colour and the shot's
// cached thumbnail in a last column ("media offline" there when the media file is missing), set up
// to print landscape one page wide, and a "Sound" sheet of the same form when sound changed. Cells
// are written as text or numbers, never as formulas. Thread-safe: each call works on its own files.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "core/export/export_model.h"

namespace reelvane {

// Writes the workbook to `file` whole: it is built beside it and renamed into place, so a
// failure leaves no partial file. Throws ExportError naming the file and the library's reason.
void write_xlsx(const ExportReport& report, const std::filesystem::path& file);

// The workbook's bytes (built in a private temporary folder that is removed again).
std::string xlsx_bytes(const ExportReport& report);

namespace detail {
// Closing a workbook writes its creation time through gmtime(), whose answer is one buffer of
// the whole process: every workbook of the process closes under this lock.
std::mutex& workbook_close_lock();

// The bytes of the file that `write` makes at the path it is given, in a private temporary
// folder that is removed again. Throws ExportError when no folder can be made.
std::string bytes_of_written_file(const std::string& file_name,
                                  const std::function<void(const std::filesystem::path&)>& write);
}  // namespace detail

}  // namespace reelvane
