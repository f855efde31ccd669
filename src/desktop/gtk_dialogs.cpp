/*
 * Shows the file, folder and message dialogs without blocking the caller. The two chooser methods
 * each set up a dialog and pass it with the caller's callback to show_chooser, which attaches the
 * callback to the dialog and returns. Later the window loop emits "response", and
 * on_chooser_response collects the paths, destroys the dialog and calls back. With no parent
 * window the callback runs before the method returns.
 */
#include "desktop/gtk_dialogs.h"

#include <exception>
#include <utility>

#include "core/base/log.h"
#include "desktop/js_api.h"

namespace reelvane {
namespace {

constexpr const char* kRequestKey = "reelvane-request";

// Lives as long as its dialog; a dialog destroyed without an answer (its window closed) drops
// the request unanswered.
struct ChooserRequest {
  DialogHost::PathsCallback done;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* entry = names; entry != nullptr; entry = entry->next) {
    if (entry->data != nullptr) paths.emplace_back(static_cast<const char*>(entry->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

void on_chooser_response(GtkDialog* dialog, gint response, gpointer) {
  try {
    auto* request = static_cast<ChooserRequest*>(g_object_get_data(G_OBJECT(dialog), kRequestKey));
    std::vector<std::string> paths;
    // A cancel or a closed dialog leaves the list empty, and the callback still runs with it.
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    // The dialog owns the request, so the callback is moved out before the dialog is destroyed,
    // and it runs after that.
    DialogHost::PathsCallback done = std::move(request->done);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(std::move(paths));
  } catch (const std::exception& e) {
    log_failure("File dialog failed", e);
  }
}

void show_chooser(GtkWidget* dialog, DialogHost::PathsCallback done) {
  // From here the dialog owns the request; the destroy notify deletes it with the dialog, answered
  // or not.
  g_object_set_data_full(G_OBJECT(dialog), kRequestKey, new ChooserRequest{std::move(done)},
                         [](gpointer request) { delete static_cast<ChooserRequest*>(request); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

}  // namespace

void GtkDialogs::open_file_dialog(bool allow_multiple, const std::vector<std::string>& file_types,
                                  PathsCallback done) {
  if (parent_ == nullptr) {
    done({});
    return;
  }
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("Open Project", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, allow_multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const std::string& type : file_types) {
    const FileTypeFilter parsed = parse_file_type_filter(type);
    GtkFileFilter* filter = gtk_file_filter_new();
    // The user sees the whole text, while the parsed patterns do the matching: "Cut (*.a *.b)"
    // shows as written and adds two patterns. Without patterns the filter accepts no file.
    gtk_file_filter_set_name(filter, type.c_str());
    for (const std::string& pattern : parsed.patterns) {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  show_chooser(dialog, std::move(done));
}

void GtkDialogs::choose_folder_dialog(bool allow_multiple, PathsCallback done) {
  if (parent_ == nullptr) {
    done({});
    return;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Choose Folder", parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, allow_multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  show_chooser(dialog, std::move(done));
}

void show_url_dialog(GtkWindow* parent, const std::string& title, const std::string& message,
                     const std::string& detail, const std::string& url) {
  // The texts go through "%s", so a percent sign in them is shown and not read as a format
  // directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_CLOSE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  GtkWidget* link = gtk_label_new(url.c_str());
  gtk_label_set_selectable(GTK_LABEL(link), TRUE);
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), link,
                     FALSE, FALSE, 0);
  // Showing the dialog does not show a child added by hand, so the label needs its own call.
  gtk_widget_show(link);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace reelvane
