// The GTK window. Layout: a vertical box with the menu bar above the web view.
//
// The script bridge is a WebKit script message handler with reply, "reelvane": a page's
// window.webkit.messageHandlers.reelvane.postMessage("pick_file") returns a Promise that settles
// with the value handed to the reply. A user script injected at document start wraps this as
// window.reelvane, so the dashboard's pages feature-detect one object, and only inside this window.
// The handler answers only pages of the dashboard's origin, and navigation never leaves that
// origin: links elsewhere open in the default browser.
//
// Every C callback catches what it calls: a failure is logged and never crosses into GTK.
#include "desktop/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "desktop/browser.h"
#include "desktop/desktop_notifier.h"
#include "desktop/gtk_dialogs.h"
#include "desktop/version.h"

namespace reelvane {
namespace {

constexpr const char* kBridgeName = "reelvane";

class GtkAppWindow;
// The window that a second start brings forward. Main thread only; one window at a time.
GtkAppWindow* g_live_window = nullptr;

constexpr const char* kBridgeScript = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.reelvane || window.reelvane) return;
  const channel = handlers.reelvane;
  Object.defineProperty(window, "reelvane", {
    value: Object.freeze({
      pick_file: () => channel.postMessage("pick_file"),
      pick_directory: () => channel.postMessage("pick_directory"),
    }),
    enumerable: true,
  });
})();)js";

// One bridge call waiting for its answer. The page's Promise settles when the answer is given;
// a call dropped unanswered (window closed) settles with undefined when the reply is released.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::optional<std::string>& path) {
    JSCValue* value =
        path ? jsc_value_new_string(context_, path->c_str()) : jsc_value_new_null(context_);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkAppWindow final : public Window {
 public:
  GtkAppWindow(const WindowOptions& options, JsApi& bridge);
  ~GtkAppWindow() override;
  GtkAppWindow(const GtkAppWindow&) = delete;
  GtkAppWindow& operator=(const GtkAppWindow&) = delete;

  void run() override;
  DialogHost* dialogs() override { return &dialogs_; }
  bool bring_forward(const std::vector<std::string>& args) override;
  void open_page(const std::string& url) override;
  std::shared_ptr<DesktopNotifier> notifier() override;

 private:
  GtkWidget* build_menu_bar(GtkAccelGroup* accelerators);
  void set_up_bridge();
  void show_about();
  void report_issue();
  void print_page();
  void close();
  void go_back();
  void go_forward();

  // The "activate" handler of a menu item that runs Action on the window; a failure is logged.
  template <void (GtkAppWindow::*Action)()>
  static void on_menu_item(GtkMenuItem* item, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_stop_signal(gpointer self);
  static gboolean on_bring_forward(gpointer unused);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download,
                                  gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                        gpointer self);

  // Constant after construction.
  const WindowOptions options_;
  JsApi& bridge_;                        // outlives the window
  WebKitWebContext* context_ = nullptr;  // one reference of ours
  // Alive until the window is destroyed; GTK owns them, these are borrowed.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* about_ = nullptr;
  GtkDialogs dialogs_;
  guint signal_sources_[2] = {0, 0};
};

GtkAppWindow::GtkAppWindow(const WindowOptions& options, JsApi& bridge)
    : options_(options), bridge_(bridge) {
  g_set_application_name(options_.title.c_str());
  // Without an installed icon, a named default icon would show as a broken image.
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "reelvane")) {
    gtk_window_set_default_icon_name("reelvane");
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  // The first web view must exist before anything makes a JavaScriptCore context, or its pages
  // never load; the bridge is set up on it afterwards.
  context_ = webkit_web_context_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
  set_up_bridge();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), build_menu_bar(accelerators), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  g_object_unref(accelerators);

  dialogs_.set_parent(GTK_WINDOW(window_));
  webkit_web_view_load_uri(view_, options_.url.c_str());

  // SIGINT and SIGTERM close the window, so that shutdown runs as after a click on close.
  signal_sources_[0] = g_unix_signal_add(SIGINT, on_stop_signal, this);
  signal_sources_[1] = g_unix_signal_add(SIGTERM, on_stop_signal, this);
  g_live_window = this;
}

GtkAppWindow::~GtkAppWindow() {
  g_live_window = nullptr;
  for (guint source : signal_sources_) {
    if (source != 0) g_source_remove(source);
  }
  dialogs_.set_parent(nullptr);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  // Let GTK and WebKit finish what the destruction queued.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(context_);
}

void GtkAppWindow::run() {
  if (window_ == nullptr) return;
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
}

void GtkAppWindow::set_up_bridge() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  g_signal_connect(content, "script-message-with-reply-received::reelvane",
                   G_CALLBACK(on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName,
                                                                         nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

GtkWidget* GtkAppWindow::build_menu_bar(GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* app_item = gtk_menu_item_new_with_label(options_.title.c_str());
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_item);

  auto add_item = [&](const char* label, void (*action)(GtkMenuItem*, gpointer)) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", G_CALLBACK(action), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  };
  // The About item comes first: that place is its own.
  add_item("About", &on_menu_item<&GtkAppWindow::show_about>);
  add_item("Report Issue", &on_menu_item<&GtkAppWindow::report_issue>);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* print = add_item("Print / Save as PDF…", &on_menu_item<&GtkAppWindow::print_page>);
  gtk_widget_add_accelerator(print, "activate", accelerators, GDK_KEY_p, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* quit = add_item("Quit", &on_menu_item<&GtkAppWindow::close>);
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_q, GDK_CONTROL_MASK,
                             GTK_ACCEL_VISIBLE);
  gtk_widget_add_accelerator(quit, "activate", accelerators, GDK_KEY_w, GDK_CONTROL_MASK,
                             GtkAccelFlags(0));

  // Back and Forward through the pages seen, as in a web browser: Alt+Left and Alt+Right, the
  // keyboard's own Back and Forward keys, and the mouse's side buttons (on_button_press).
  GtkWidget* go_item = gtk_menu_item_new_with_label("Go");
  menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(go_item), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), go_item);
  GtkWidget* back = add_item("Back", &on_menu_item<&GtkAppWindow::go_back>);
  gtk_widget_add_accelerator(back, "activate", accelerators, GDK_KEY_Left, GDK_MOD1_MASK,
                             GTK_ACCEL_VISIBLE);
  gtk_widget_add_accelerator(back, "activate", accelerators, GDK_KEY_Back, GdkModifierType(0),
                             GtkAccelFlags(0));
  GtkWidget* forward = add_item("Forward", &on_menu_item<&GtkAppWindow::go_forward>);
  gtk_widget_add_accelerator(forward, "activate", accelerators, GDK_KEY_Right, GDK_MOD1_MASK,
                             GTK_ACCEL_VISIBLE);
  gtk_widget_add_accelerator(forward, "activate", accelerators, GDK_KEY_Forward, GdkModifierType(0),
                             GtkAccelFlags(0));
  return bar;
}

void GtkAppWindow::go_back() {
  if (view_ != nullptr && webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
}

void GtkAppWindow::go_forward() {
  if (view_ != nullptr && webkit_web_view_can_go_forward(view_)) {
    webkit_web_view_go_forward(view_);
  }
}

// Mouse buttons 8 and 9 are the side buttons, Back and Forward.
gboolean GtkAppWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == 8) {
    self->go_back();
    return TRUE;
  }
  if (event->button == 9) {
    self->go_forward();
    return TRUE;
  }
  return FALSE;
}

template <void (GtkAppWindow::*Action)()>
void GtkAppWindow::on_menu_item(GtkMenuItem*, gpointer self) {
  try {
    (static_cast<GtkAppWindow*>(self)->*Action)();
  } catch (const std::exception& e) {
    log_failure("Menu action failed", e);
  }
}

void GtkAppWindow::show_about() {
  if (about_ != nullptr) {
    gtk_window_present(GTK_WINDOW(about_));
    return;
  }
  const std::string version_text(version);
  about_ = gtk_about_dialog_new();
  GtkAboutDialog* about = GTK_ABOUT_DIALOG(about_);
  gtk_about_dialog_set_program_name(about, options_.title.c_str());
  gtk_about_dialog_set_version(about, version_text.c_str());
  gtk_about_dialog_set_comments(
      about,
      "Keeps a history of every save of your Premiere Pro projects and shows what "
      "changed for visual effects.");
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "reelvane")) {
    gtk_about_dialog_set_logo_icon_name(about, "reelvane");
  }
  gtk_window_set_transient_for(GTK_WINDOW(about_), GTK_WINDOW(window_));
  gtk_window_set_modal(GTK_WINDOW(about_), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about_), TRUE);
  g_signal_connect(about_, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(about_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<GtkAppWindow*>(self)->about_ = nullptr;
                   }),
                   this);
  gtk_widget_show(about_);
}

void GtkAppWindow::report_issue() {
  const std::string url = feedback_url();
  std::string error;
  if (open_in_default_browser(url, &error)) return;
  log_info("Could not open a web browser (" + error + "); the feedback page is " + url);
  show_url_dialog(GTK_WINDOW(window_), "Report Issue", "No web browser could be opened.",
                  "To report an issue, visit this page in a web browser:", url);
}

// The print dialog for the page on show; its "Print to File" saves a PDF. The report page's own
// print stylesheet decides what goes on paper.
void GtkAppWindow::print_page() {
  if (view_ == nullptr) return;
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
  g_object_unref(operation);
}

void GtkAppWindow::close() {
  if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
}

void GtkAppWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  self->dialogs_.set_parent(nullptr);
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

gboolean GtkAppWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  try {
    const char* page = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
    if (page == nullptr || !has_origin(page, self->options_.origin)) {
      webkit_script_message_reply_return_error_message(
          reply, "The bridge answers only the dashboard's pages");
      return TRUE;
    }
    std::string operation;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      operation = text;
      g_free(text);
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const bool known = self->bridge_.call(operation, [pending](std::optional<std::string> path) {
      try {
        pending->answer(path);
      } catch (const std::exception& e) {
        log_failure("Could not answer the page", e);
      }
    });
    if (!known) {
      webkit_script_message_reply_return_error_message(reply,
                                                       ("Unknown operation: " + operation).c_str());
    }
  } catch (const std::exception& e) {
    log_failure("Script bridge call failed", e);
    webkit_script_message_reply_return_error_message(reply, e.what());
  }
  return TRUE;
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self_ptr) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The report page's exports arrive as attachments: save them instead of showing them.
    WebKitURIResponse* response =
        webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition == nullptr || std::string_view(disposition).rfind("attachment", 0) != 0) {
      return FALSE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  try {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (has_origin(uri, self->options_.origin) || uri == "about:blank") {
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
      // A page of ours asked for a new window: show it in this one.
      webkit_policy_decision_ignore(decision);
      if (self->view_ != nullptr) webkit_web_view_load_uri(self->view_, uri.c_str());
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) &&
        (uri.starts_with("https://") || uri.starts_with("http://"))) {
      std::string error;
      if (!open_in_default_browser(uri, &error)) {
        log_info("Could not open " + uri + " in a web browser: " + error);
      }
    }
  } catch (const std::exception& e) {
    log_failure("Navigation decision failed", e);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void GtkAppWindow::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
}

// Asks where to save a download, offering its suggested name in the Downloads folder.
gboolean GtkAppWindow::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                             gpointer self_ptr) {
  auto* self = static_cast<GtkAppWindow*>(self_ptr);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Save Export", self->window_ != nullptr ? GTK_WINDOW(self->window_) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
      nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    gtk_file_chooser_set_current_folder(chooser, folder);
  }
  gtk_file_chooser_set_current_name(chooser, suggested_name != nullptr ? suggested_name : "export");
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(chooser);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  gtk_widget_destroy(dialog);
  return TRUE;
}

gboolean GtkAppWindow::on_stop_signal(gpointer self) {
  static_cast<GtkAppWindow*>(self)->close();
  return G_SOURCE_CONTINUE;
}

bool GtkAppWindow::bring_forward(const std::vector<std::string>&) {
  // Called off the main thread: the window is looked up again there, as it may be gone by then.
  g_idle_add(on_bring_forward, nullptr);
  return true;
}

void GtkAppWindow::open_page(const std::string& url) {
  // Only the dashboard's own pages: the address comes from a notification, shown by another
  // program on the desktop.
  const std::string& origin = options_.origin;
  if (view_ == nullptr || url.compare(0, origin.size() + 1, origin + "/") != 0) return;
  webkit_web_view_load_uri(view_, url.c_str());
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

std::shared_ptr<DesktopNotifier> GtkAppWindow::notifier() {
  // The window is looked up when a notification is clicked: it may be gone by then.
  return std::make_shared<LibnotifyNotifier>([](const std::string& url) {
    if (g_live_window != nullptr) g_live_window->open_page(url);
  });
}

gboolean GtkAppWindow::on_bring_forward(gpointer) {
  if (g_live_window != nullptr && g_live_window->window_ != nullptr) {
    gtk_window_present(GTK_WINDOW(g_live_window->window_));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool can_open_window() {
  g_set_prgname("reelvane");
  return gtk_init_check(nullptr, nullptr);
}

std::unique_ptr<Window> make_gtk_window(const WindowOptions& options, JsApi& bridge) {
  // The program name is the window class that the desktop entry names (StartupWMClass).
  g_set_prgname("reelvane");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<GtkAppWindow>(options, bridge);
}

void show_startup_failure(const std::string& trace) {
  g_set_prgname("reelvane");
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s", "Reelvane could not start");
  gtk_window_set_title(GTK_WINDOW(dialog), "Reelvane could not start");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      ("Nothing was changed. The cause:\n\n" + trace +
       "\n\nA settings file or history database that cannot be read can be moved aside, and the "
       "data folder must be writable; then start Reelvane again.")
          .c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace reelvane
