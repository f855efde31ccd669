// Word of a save: what a desktop notification and a webhook message say about a save that
// changed shots, in the forms the receivers take (a Slack incoming webhook, a Teams Workflows
// URL, a plain JSON POST), and webhook URLs masked for showing. Called by the save pipeline's
// notifier and the Settings page. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/models.h"

namespace reelvane {

// What is told of one save.
struct SaveNotice {
  std::string project_name;  // "Cut.prproj"
  std::string file_path;
  std::string saved_at;  // as the pages show it, e.g. "2027-01-02 10:02"
  std::string report_id;
  std::string report_url;  // the dashboard's report page
  int64_t high = 0;        // picture changes by severity, as the report headline counts them
  int64_t medium = 0;
  int64_t low = 0;
  int64_t sound = 0;                 // sound changes, told apart
  std::optional<int64_t> vfx_shots;  // VFX shots changed, when the project has shot rules
  int64_t rescans = 0;               // shots that need a rescan against their turnover
  int64_t ripples = 0;               // ripples, each counted once, as the report headline does
  int64_t ripple_shots = 0;          // the shots they shifted
  bool operator==(const SaveNotice&) const = default;
};

// True when the save changed anything worth telling.
bool has_changes(const SaveNotice& notice);

// "Cut.prproj saved — 3 VFX shots changed, 1 needs rescan" (with shot rules) or
// "Cut.prproj saved — 4 changes: 1 high, 3 medium".
std::string notice_title(const SaveNotice& notice);
// "1 high · 3 medium · 1 ripple (605 shots) · 2 sound" — the counts that are not zero.
std::string notice_counts(const SaveNotice& notice);

enum class WebhookKind { kSlack, kTeams, kJson };
std::string_view webhook_kind_text(WebhookKind kind);  // "slack", "teams", "json"
std::optional<WebhookKind> parse_webhook_kind(std::string_view text);

// The request body for a receiver of `kind` (JSON text).
std::string webhook_body(WebhookKind kind, const SaveNotice& notice);

// A webhook URL fit to show: scheme and host kept, the rest (which carries the secret) hidden
// but for its last four characters when it is longer than eight: "https://hooks.example.com/…a1B2".
// Text that is not a URL is hidden the same way; a user or password in the URL is left out.
std::string mask_url(std::string_view url);

}  // namespace reelvane
