/*
 * Maps an operation name to a dialog of the window and brings the dialog's list of paths down to
 * one optional path. call() picks the method, which wraps the callback in first_path and passes it
 * on; with no window the callback gets nullopt straight away.
 */
#include "desktop/js_api.h"

#include <utility>

namespace reelvane {
namespace {

// The dialogs answer a list; the pages get its first entry, or null for a cancelled dialog.
DialogHost::PathsCallback first_path(JsApi::PathCallback done) {
  return [done = std::move(done)](std::vector<std::string> paths) {
    if (paths.empty()) {
      done(std::nullopt);
    } else {
      done(std::move(paths.front()));
    }
  };
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

void JsApi::pick_file(PathCallback done) {
  if (window_ == nullptr) {
    done(std::nullopt);
    return;
  }
  window_->open_file_dialog(false, {std::string(PROJECT_FILE_TYPE)}, first_path(std::move(done)));
}

void JsApi::pick_directory(PathCallback done) {
  if (window_ == nullptr) {
    done(std::nullopt);
    return;
  }
  window_->choose_folder_dialog(false, first_path(std::move(done)));
}

bool JsApi::call(std::string_view operation, PathCallback done) {
  if (operation == "pick_file") {
    pick_file(std::move(done));
  } else if (operation == "pick_directory") {
    pick_directory(std::move(done));
  } else {
    // The callback is dropped uncalled, leaving any answer to the caller; true says only that the
    // name was known.
    return false;
  }
  return true;
}

FileTypeFilter parse_file_type_filter(std::string_view text) {
  FileTypeFilter filter;
  // The last parentheses count: "Cut (old) (*.a;*.b)" gives the label "Cut (old)" and the patterns
  // "*.a" and "*.b". Without a pair in order, the whole text is the label and there are no
  // patterns.
  const auto open = text.rfind('(');
  const auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    filter.label = std::string(trim_blanks(text));
    return filter;
  }
  filter.label = std::string(trim_blanks(text.substr(0, open)));
  std::string_view inside = text.substr(open + 1, close - open - 1);
  while (!inside.empty()) {
    const auto start = inside.find_first_not_of(" \t;");
    if (start == std::string_view::npos) break;
    inside.remove_prefix(start);
    // npos here means the last pattern: substr then takes the rest and the loop ends.
    const auto end = inside.find_first_of(" \t;");
    filter.patterns.emplace_back(inside.substr(0, end));
    if (end == std::string_view::npos) break;
    inside.remove_prefix(end);
  }
  return filter;
}

}  // namespace reelvane
