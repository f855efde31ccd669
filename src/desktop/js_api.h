// The script bridge: the operations that the dashboard's pages call as window.reelvane.pick_file()
// and window.reelvane.pick_directory(). Each answers a path text or nothing (null for the page)
// through a callback, later, once the user has closed the dialog. Made by start-up; the window
// backend routes the pages' calls here. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window.h"

namespace reelvane {

// The one filter of the open-file dialog.
inline constexpr std::string_view PROJECT_FILE_TYPE = "Premiere Pro Project (*.prproj)";

class JsApi {
 public:
  using PathCallback = std::function<void(std::optional<std::string> path)>;

  // Binds the dialogs of the window (borrowed: unbind with nullptr before they go away). Until
  // then both pickers answer nothing without showing a dialog.
  void set_window(DialogHost* window) { window_ = window; }

  // One .prproj file, single selection.
  void pick_file(PathCallback done);
  // One folder, single selection.
  void pick_directory(PathCallback done);

  // Runs the operation named `operation`; false (and `done` not called) when there is none.
  bool call(std::string_view operation, PathCallback done);

 private:
  DialogHost* window_ = nullptr;
};

// A filter text "Label (pattern pattern...)" split into its label and patterns; patterns may
// be separated by blanks or ";". A text without parentheses is a label with no pattern.
struct FileTypeFilter {
  std::string label;
  std::vector<std::string> patterns;
  bool operator==(const FileTypeFilter&) const = default;
};
FileTypeFilter parse_file_type_filter(std::string_view text);

}  // namespace reelvane
