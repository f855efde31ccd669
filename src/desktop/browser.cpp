/*
 * Builds the feedback page's address, tests a URL against an origin and hands URLs to the desktop,
 * with no state kept between calls.
 */
#include "desktop/browser.h"

#include <gio/gio.h>

#include "desktop/version.h"

namespace reelvane {

std::string feedback_url(std::string_view host, std::string_view version) {
  std::string url = "https://";
  url += host;
  url += "/feedback.html?v=";
  url += version;
  return url;
}

std::string feedback_url() { return feedback_url(FEEDBACK_HOST, version); }

bool has_origin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  const char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool open_in_default_browser(const std::string& url, std::string* error) {
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) return true;
  if (error != nullptr) *error = failure != nullptr ? failure->message : "unknown failure";
  if (failure != nullptr) g_error_free(failure);
  return false;
}

}  // namespace reelvane
