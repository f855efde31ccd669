// Word of each save with changes: a desktop notification (unless turned off, or off for that
// project file) and a message to every webhook, built from the save's report. Called by the save
// pipeline's change callback on a save worker; returns at once (webhooks are posted by their own
// thread, the desktop notifier hops to its UI thread). Saves without changes are not told.
// Thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/base/thread_annotations.h"
#include "core/notify/notify_settings.h"
#include "core/notify/save_notice.h"
#include "core/notify/webhooks.h"
#include "core/report/report_model.h"

namespace reelvane {

// The desktop's notification seam. show() is called on a save worker thread; an implementation
// must not block it. Clicking the notification should open notice.report_url in the window.
class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void show(const SaveNotice& notice) = 0;
};

// What a report tells: the project file's name ("Cut.prproj"; the report's project name when the
// file is unknown), picture changes by severity and sound apart, the VFX shots it touches and
// those of them that need a rescan against their turnover (from `shown`, the report's model with
// its shots, when given; else by the default shot rules, with no rescans; nullopt when no changed
// clip has a shot ID), the report's page at `dashboard_url` (e.g. "http://127.0.0.1:8765").
SaveNotice notice_for(const DiffReport& report, const std::string& file_path,
                      const std::string& dashboard_url, const ReportModel* shown = nullptr);

class SaveAnnouncer {
 public:
  // Finds the project file of a stored snapshot id ("" when unknown).
  using FileOfSnapshot = std::function<std::string(const std::string& snapshot_id)>;

  // The dashboard's address, "http://127.0.0.1:8765" (known once the server has bound its port).
  using DashboardUrl = std::function<std::string()>;

  // The save's report as its page shows it: with its VFX shots under the project's shot rules and
  // their handles against its turnovers (report_shots.h). May throw; the save is then told with
  // the default rules.
  using ShownReport = std::function<ReportModel(const DiffReport& report)>;

  // `desktop` and `webhooks` may be null (a headless start has no desktop; tests may leave out
  // either). Settings are read from notifications.json in `data_dir` at each save.
  SaveAnnouncer(std::filesystem::path data_dir, std::shared_ptr<DesktopNotifier> desktop,
                std::unique_ptr<WebhookSender> webhooks, FileOfSnapshot file_of,
                DashboardUrl dashboard_url, ShownReport shown = {});
  ~SaveAnnouncer();

  // Gives the desktop's notifier once the window exists (null takes it away again).
  void set_desktop(std::shared_ptr<DesktopNotifier> desktop);

  // Tells of the save whose report this is. Never throws: a settings file that cannot be read is
  // logged and the save told with the defaults (desktop on, no webhooks). A save another bay
  // stored (`to_webhooks` false) is told on this desktop only: its own bay posts the webhooks.
  void announce(const DiffReport& report, bool to_webhooks = true);

  // The webhooks' last outcomes, masked (empty without a webhook sender).
  std::vector<WebhookStatus> webhook_statuses() const;
  // For tests: waits until every queued webhook message has been posted or given up on.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  // Constant after construction.
  const std::filesystem::path data_dir_;
  const std::unique_ptr<WebhookSender> webhooks_;
  const FileOfSnapshot file_of_;
  const DashboardUrl dashboard_url_;
  const ShownReport shown_;
  // Guarded by lock_.
  mutable std::mutex lock_;
  std::shared_ptr<DesktopNotifier> desktop_ GUARDED_BY(lock_);
};

}  // namespace reelvane
