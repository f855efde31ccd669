// The webhook poster on libcurl: one easy handle per post, the JSON body, a whole-request
// timeout, cancellation through the progress callback. Error texts are curl's short ones without
// the URL, which is a secret.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/notify/webhooks.h"

namespace reelvane {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl takes any count other than the one offered as a write error, so the full size is returned.
// Without this callback curl would print the answer to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A non-zero return makes curl abort the transfer, and post() then reports it as an error like any
// other.
int progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

PostResult post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                const std::atomic<bool>& cancel) {
  // The global set-up must be done once, before the first handle, whichever thread posts first.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return PostResult{.error = "Could not start a web request"};
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // curl keeps the pointer and makes no copy, so `body` has to live until the transfer ends. The
  // size is given apart, so a zero byte does not end the body.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps curl from using signals for timeouts, which would not do in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed: a 302 comes back as status 302.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  // The progress callback runs only with this switched off; without it `cancel` would never be
  // looked at.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Reelvane");
  CURLcode code = curl_easy_perform(c);
  PostResult result;
  if (code != CURLE_OK) {
    result.error = code == CURLE_OPERATION_TIMEDOUT
                       ? "no answer within " + std::to_string(timeout.count()) + " ms"
                       : std::string(curl_easy_strerror(code));
    return result;
  }
  // Any HTTP answer counts as a finished transfer: a 500 gives status 500 and an empty error, so
  // callers must look at both.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace

HttpPoster curl_poster() { return post; }

}  // namespace reelvane
