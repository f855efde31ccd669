/*
 * Turns a save's report into a SaveNotice and hands it to the desktop notifier and the webhook
 * sender. announce() finds the project file and the report's model, builds the notice, stops if
 * nothing changed, and only then reads the settings that decide who is told. Failures on the way
 * are logged, and where a fallback exists the save is told with less detail. desktop_ alone can
 * change after construction, so it alone is read and set under lock_.
 */
#include "core/notify/save_announcer.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/log.h"
#include "core/report/report_model.h"
#include "core/shots/shot_rules.h"

namespace reelvane {
namespace {

// "2027-01-02T10:02:03.123456" → "2027-01-02 10:02".
std::string shown_time(const std::string& iso) {
  // Sixteen characters reach to the minutes; a shorter text is kept whole, and the size check
  // guards the look at index 10.
  std::string t = iso.substr(0, 16);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

}  // namespace

SaveNotice notice_for(const DiffReport& report, const std::string& file_path,
                      const std::string& dashboard_url, const ReportModel* shown) {
  SaveNotice n;
  // Saves are told by the file's name ("Cut.prproj"), as the editor knows the project.
  std::string name = std::filesystem::path(file_path).filename().string();
  // An empty path has an empty file name, so the report's own project name stands in.
  n.project_name = name.empty() ? report.project_name : name;
  n.file_path = file_path;
  n.saved_at = shown_time(timestamp_text(report.timestamp));
  n.report_id = report.diff_id;
  if (!dashboard_url.empty()) n.report_url = dashboard_url + "/diff/" + report.diff_id;
  // Counted as the report page counts: shots by severity, a ripple once, the sound apart.
  const ReportCounts counts =
      shown ? shown->counts : build_report_model(stored_report(report, nullptr)).counts;
  n.high = counts.high;
  n.medium = counts.medium;
  n.low = counts.low;
  n.sound = counts.sound;
  n.ripples = counts.ripples;
  n.ripple_shots = counts.ripple_shots;
  // A set, so a shot touched by several changes counts once.
  std::set<std::string> shots;
  if (shown) {
    std::set<std::string> rescans;
    for (const CardShot& shot : shown->change_shots) {
      if (shot.shot) shots.insert(*shot.shot);
      // A shot that a change lost is touched too, but a rescan is counted for `shot` alone: a card
      // with shot A, lost shot B and a rescan gives two shots and one rescan.
      if (shot.lost_shot) shots.insert(*shot.lost_shot);
      if (shot.shot && shot.rescan) rescans.insert(*shot.shot);
    }
    // Left unset, not 0, when no shot was found.
    if (!shots.empty()) n.vfx_shots = static_cast<int64_t>(shots.size());
    n.rescans = static_cast<int64_t>(rescans.size());
    return n;
  }
  // Built once, at the first save that needs it, and shared from then on.
  static const ShotMatcher matcher(default_shot_rules());
  for (const ClipChange& c : report.changes) {
    // Both sides are asked because the old and the new clip may carry different shot IDs; an added
    // or removed clip has only one side.
    for (const auto* clip :
         {c.old_clip ? &*c.old_clip : nullptr, c.new_clip ? &*c.new_clip : nullptr}) {
      if (!clip) continue;
      if (auto id = matcher.shot_of(*clip)) shots.insert(*id);
    }
  }
  if (!shots.empty()) n.vfx_shots = static_cast<int64_t>(shots.size());
  return n;
}

SaveAnnouncer::SaveAnnouncer(std::filesystem::path data_dir,
                             std::shared_ptr<DesktopNotifier> desktop,
                             std::unique_ptr<WebhookSender> webhooks, FileOfSnapshot file_of,
                             DashboardUrl dashboard_url, ShownReport shown)
    : data_dir_(std::move(data_dir)),
      webhooks_(std::move(webhooks)),
      file_of_(std::move(file_of)),
      dashboard_url_(std::move(dashboard_url)),
      shown_(std::move(shown)),
      desktop_(std::move(desktop)) {}

void SaveAnnouncer::set_desktop(std::shared_ptr<DesktopNotifier> desktop) {
  std::lock_guard hold(lock_);
  desktop_ = std::move(desktop);
}

SaveAnnouncer::~SaveAnnouncer() {
  // Stopped here, while all the members still exist.
  if (webhooks_) webhooks_->stop();
}

void SaveAnnouncer::announce(const DiffReport& report, bool to_webhooks) {
  try {
    std::string file = file_of_ ? file_of_(report.new_snapshot_id) : "";
    std::optional<ReportModel> shown;
    if (shown_) {
      // Has its own try so that a failure costs only the model: `shown` stays empty and notice_for
      // falls back to the default rules.
      try {
        shown = shown_(report);
      } catch (const std::exception& e) {
        log_failure("The VFX shots of a save could not be found; told with the default rules", e);
      }
    }
    SaveNotice notice =
        notice_for(report, file, dashboard_url_ ? dashboard_url_() : "", shown ? &*shown : nullptr);
    if (!has_changes(notice)) return;
    NotifySettings settings;
    try {
      // The assignment happens only if loading succeeds, so after a throw `settings` still holds
      // its defaults.
      settings = load_notify_settings(data_dir_);
    } catch (const std::exception& e) {
      log_failure("Notification settings unreadable; telling the save with the defaults", e);
    }
    // Compared as exact text, so the list must hold the path just as file_of_ gives it. Muting
    // silences the desktop only; webhooks still get the save.
    bool muted = std::find(settings.muted_files.begin(), settings.muted_files.end(), file) !=
                 settings.muted_files.end();
    std::shared_ptr<DesktopNotifier> desktop;
    {
      // Only the pointer is copied under the lock. show() then runs without it, and the copy keeps
      // the notifier alive if set_desktop replaces it meanwhile.
      std::lock_guard hold(lock_);
      desktop = desktop_;
    }
    if (desktop && settings.desktop && !muted) desktop->show(notice);
    if (webhooks_ && to_webhooks) webhooks_->send(settings.webhooks, notice);
  } catch (const std::exception& e) {
    log_failure("Could not tell of the save of " + report.project_name, e);
  }
}

std::vector<WebhookStatus> SaveAnnouncer::webhook_statuses() const {
  return webhooks_ ? webhooks_->statuses() : std::vector<WebhookStatus>{};
}

bool SaveAnnouncer::wait_idle(std::chrono::milliseconds timeout) {
  // Without a sender nothing can be queued, so it is idle at once.
  return webhooks_ ? webhooks_->wait_idle(timeout) : true;
}

}  // namespace reelvane
