// Links out of the application: the feedback page's URL, the same-origin test that keeps the
// window on the dashboard, and handing a URL to the user's default browser. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace reelvane {

// "https://{host}/feedback.html?v={version}", the version inserted as it is.
std::string feedback_url(std::string_view host, std::string_view version);
// The feedback URL of this build (its feedback host and version).
std::string feedback_url();

// True when `url` is `origin` itself or a path, query or fragment below it.
bool has_origin(std::string_view url, std::string_view origin);

// Asks the desktop to open `url` in the default browser. On failure returns false and, when
// `error` is given, the desktop's reason.
bool open_in_default_browser(const std::string& url, std::string* error = nullptr);

}  // namespace reelvane
