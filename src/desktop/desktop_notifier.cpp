/*
 * Carries each notice from the calling thread to the main loop: show() queues a heap copy,
 * on_idle() takes it back and show_now() builds the notification. One that was shown keeps its
 * reference until its "closed" signal, so that it is still there to be clicked; one that could not
 * be shown is released at once.
 */
#include "desktop/desktop_notifier.h"

#include <glib.h>
#include <libnotify/notify.h>

#include "core/base/log.h"

namespace reelvane {

struct LibnotifyNotifier::Pending {
  std::weak_ptr<LibnotifyNotifier> notifier;
  SaveNotice notice;
};

namespace {

// What a click opens, owned by the notification's action.
struct ClickTarget {
  LibnotifyNotifier::OpenPage open;
  std::string url;
};

void on_click(NotifyNotification* notification, char*, gpointer data) {
  auto* target = static_cast<ClickTarget*>(data);
  try {
    if (target->open && !target->url.empty()) target->open(target->url);
  } catch (const std::exception& e) {
    log_failure("Could not open the report of a notification", e);
  }
  notify_notification_close(notification, nullptr);
}

void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(OpenPage open_page) : open_page_(std::move(open_page)) {
  if (!notify_is_initted()) notify_init("Reelvane");
}

LibnotifyNotifier::~LibnotifyNotifier() = default;

void LibnotifyNotifier::show(const SaveNotice& notice) {
  // The weak pointer lets the notifier go away before the idle callback runs; the notice is then
  // dropped. The notifier must be owned by a shared_ptr, or the pointer is empty from the start.
  auto* pending = new Pending{weak_from_this(), notice};
  g_idle_add(&LibnotifyNotifier::on_idle, pending);
}

int LibnotifyNotifier::on_idle(void* data) {
  // Takes ownership of the queued copy, so it is freed on every path out.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (auto self = pending->notifier.lock()) {
    try {
      self->show_now(pending->notice);
    } catch (const std::exception& e) {
      log_failure("Could not show a notification", e);
    }
  }
  return G_SOURCE_REMOVE;
}

void LibnotifyNotifier::show_now(const SaveNotice& notice) {
  std::string body = notice.saved_at;
  std::string counts = notice_counts(notice);
  if (!counts.empty()) body += " \u00b7 " + counts;
  NotifyNotification* n =
      notify_notification_new(notice_title(notice).c_str(), body.c_str(), "reelvane");
  notify_notification_set_app_name(n, "Reelvane");
  notify_notification_set_hint_string(n, "desktop-entry", "reelvane");
  if (!notice.report_url.empty()) {
    // The action gets its own copy of the callback and URL, so a click does not depend on this
    // notifier; the last argument frees them.
    notify_notification_add_action(
        n, "default", "Open the report", on_click, new ClickTarget{open_page_, notice.report_url},
        [](gpointer target) { delete static_cast<ClickTarget*>(target); });
  }
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    // exchange() returns the old value, so just the first failure is logged, even across threads.
    if (!failed_once_.exchange(true)) {
      log_error(std::string("Desktop notifications are not available: ") +
                (error ? error->message : "no notification service"));
    }
    if (error) g_error_free(error);
    g_object_unref(n);
  }
}

}  // namespace reelvane
