// Who hears of a save: desktop notifications (on or off, and per project file) and the webhooks
// set in Settings. They are kept in notifications.json in the data directory, apart from
// config.json, because webhook URLs are secrets: the file is created readable by its owner only
// and keeps those permission bits on every rewrite, the URLs leave it only for the poster, and
// everything shown carries them masked. Called by the Settings endpoints and the save announcer.
// Takes no lock: the announcer serialises its own reads and writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/notify/webhooks.h"

namespace reelvane {

// The largest notifications.json read; larger is refused (a settings file is a few KB).
inline constexpr size_t MAX_NOTIFY_SETTINGS_BYTES = 1 << 20;
// At most this many webhooks; URLs of at most MAX_WEBHOOK_URL_BYTES.
inline constexpr size_t MAX_WEBHOOKS = 20;
inline constexpr size_t MAX_WEBHOOK_URL_BYTES = 4096;

struct NotifySettings {
  bool desktop = true;
  // Project files (as the watcher names them) whose saves are not told on the desktop.
  std::vector<std::string> muted_files;
  std::vector<WebhookTarget> webhooks;
  bool operator==(const NotifySettings&) const = default;
};

std::filesystem::path notify_settings_file(const std::filesystem::path& data_dir);

// The settings, defaults when the file is missing. Throws ConfigError naming the file and the
// problem for a file that is not JSON, holds a misfit value or is not a regular file, and
// FileSystemError when it cannot be read.
NotifySettings load_notify_settings(const std::filesystem::path& data_dir);

// Rewrites the file whole, atomically, readable by its owner only. Throws ConfigError for a
// webhook whose URL is not http(s) or is too long, or for too many webhooks, FileSystemError
// when it cannot be written; the file is then as it was.
void save_notify_settings(const std::filesystem::path& data_dir, const NotifySettings& settings);

// Why `url` cannot be a webhook ("" when it can): http or https, a host, no spaces or control
// characters, at most MAX_WEBHOOK_URL_BYTES.
std::string webhook_url_problem(std::string_view url);

}  // namespace reelvane
