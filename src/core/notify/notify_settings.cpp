/*
 * Reads, checks and writes notifications.json. Loading gives the defaults for a missing file and
 * otherwise refuses the whole file at its first misfit value, through misfit(), which puts the
 * file's name before the problem. Saving checks the webhooks' number and URLs before it touches
 * the disk. webhook_url_problem is the one rule for URLs, used in both directions.
 */
#include "core/notify/notify_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/errors.h"
#include "core/base/models.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace reelvane {
namespace {

// Never returns, so the code after a failed check can take the value as fitting.
[[noreturn]] void misfit(const std::filesystem::path& file, const std::string& problem) {
  throw ConfigError("Notification settings " + file.string() + ": " + problem);
}

WebhookTarget webhook_from(const Json& j, const std::filesystem::path& file) {
  if (!j.is_object()) misfit(file, "a webhook is not an object");
  WebhookTarget t;
  // A missing key reads as "", while a key of the wrong type refuses the file.
  auto text = [&](const char* key) -> std::string {
    if (!j.contains(key)) return "";
    if (!j[key].is_string()) misfit(file, std::string("webhook ") + key + " is not a text");
    return j[key].get<std::string>();
  };
  t.id = text("id");
  t.url = text("url");
  std::string kind = text("kind");
  // A missing or empty kind means "json"; an unknown one is refused.
  auto parsed = parse_webhook_kind(kind.empty() ? "json" : kind);
  if (!parsed) misfit(file, "webhook kind \"" + kind + "\" is not slack, teams or json");
  t.kind = *parsed;
  if (j.contains("enabled")) {
    if (!j["enabled"].is_boolean()) misfit(file, "webhook enabled is not true or false");
    t.enabled = j["enabled"].get<bool>();
  }
  // Checked before the URL because the next message names the webhook by its id. The problem texts
  // never quote the URL itself.
  if (t.id.empty()) misfit(file, "a webhook has no id");
  std::string problem = webhook_url_problem(t.url);
  if (!problem.empty()) misfit(file, "webhook " + t.id + ": " + problem);
  return t;
}

}  // namespace

std::filesystem::path notify_settings_file(const std::filesystem::path& data_dir) {
  return data_dir / "notifications.json";
}

std::string webhook_url_problem(std::string_view url) {
  if (url.empty()) return "no URL given";
  if (url.size() > MAX_WEBHOOK_URL_BYTES) {
    return "the URL is longer than " + std::to_string(MAX_WEBHOOK_URL_BYTES) + " bytes";
  }
  std::string lower = ascii_lower(url.substr(0, 8));
  size_t host = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
  if (host == 0) return "the URL must start with https:// or http://";
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8, are not negative and taken for
  // control characters.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return "the URL holds a space or a control character";
  }
  if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#') {
    return "the URL names no host";
  }
  return "";
}

NotifySettings load_notify_settings(const std::filesystem::path& data_dir) {
  std::filesystem::path file = notify_settings_file(data_dir);
  std::error_code ec;
  // Looks at the link itself, so a dangling link does not count as missing. A failed status check
  // is not "not found" either; both go on to read_file instead of quietly giving the defaults.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) {
    return {};
  }
  std::string text = read_file(file, MAX_NOTIFY_SETTINGS_BYTES);
  // With exceptions off, bad JSON comes back as a discarded value, which the next line turns into
  // a ConfigError.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) misfit(file, "not a JSON object");
  // Keys absent from the file keep the struct's defaults. Unknown keys are ignored, and the next
  // save drops them, as it writes only the keys it knows.
  NotifySettings s;
  if (j.contains("desktop")) {
    if (!j["desktop"].is_boolean()) misfit(file, "desktop is not true or false");
    s.desktop = j["desktop"].get<bool>();
  }
  if (j.contains("muted_files")) {
    if (!j["muted_files"].is_array()) misfit(file, "muted_files is not a list");
    for (const Json& m : j["muted_files"]) {
      if (!m.is_string()) misfit(file, "a muted file is not a text");
      s.muted_files.push_back(m.get<std::string>());
    }
  }
  if (j.contains("webhooks")) {
    if (!j["webhooks"].is_array()) misfit(file, "webhooks is not a list");
    if (j["webhooks"].size() > MAX_WEBHOOKS) {
      misfit(file, "more than " + std::to_string(MAX_WEBHOOKS) + " webhooks");
    }
    for (const Json& w : j["webhooks"]) s.webhooks.push_back(webhook_from(w, file));
  }
  return s;
}

void save_notify_settings(const std::filesystem::path& data_dir, const NotifySettings& s) {
  std::filesystem::path file = notify_settings_file(data_dir);
  if (s.webhooks.size() > MAX_WEBHOOKS) {
    misfit(file, "more than " + std::to_string(MAX_WEBHOOKS) + " webhooks");
  }
  Json j = Json::object();
  j["desktop"] = s.desktop;
  j["muted_files"] = s.muted_files;
  Json hooks = Json::array();
  for (const WebhookTarget& t : s.webhooks) {
    std::string problem = webhook_url_problem(t.url);
    if (!problem.empty()) misfit(file, "webhook " + t.id + ": " + problem);
    hooks.push_back(Json::object({{"id", t.id},
                                  {"kind", std::string(webhook_kind_text(t.kind))},
                                  {"url", t.url},
                                  {"enabled", t.enabled}}));
  }
  j["webhooks"] = std::move(hooks);
  std::error_code made;
  std::filesystem::create_directories(data_dir, made);
  // Made readable by its owner alone before anything is in it; rewrites keep those bits.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  std::error_code ec;
  // Also narrows a file that was already there with wider permissions.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, ec);
  // Text that is not valid UTF-8 gets replacement characters; by default dump() would throw on it.
  write_file_atomically(file, j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

}  // namespace reelvane
