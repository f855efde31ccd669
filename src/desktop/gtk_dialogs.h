// The GTK dialogs of the window: the open-file and choose-folder dialogs that the script bridge
// opens (GtkFileChooserDialog, modal to the window, answered through their "response" signal so
// that the window loop keeps running), and a message dialog that shows a URL to copy.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "desktop/window.h"

namespace reelvane {

class GtkDialogs final : public DialogHost {
 public:
  // The window the dialogs belong to (borrowed); nullptr once it is gone, and the dialogs then
  // answer an empty list at once.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void open_file_dialog(bool allow_multiple, const std::vector<std::string>& file_types,
                        PathsCallback done) override;
  void choose_folder_dialog(bool allow_multiple, PathsCallback done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

// A modal message dialog titled `title` with `message`, `detail` and `url` as selectable text.
void show_url_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                     const std::string& detail, const std::string& url);

}  // namespace reelvane
