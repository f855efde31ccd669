// Webhooks: each save with changes is posted to the receivers set in Settings, off the save path.
// `send` only queues; one sender thread posts, retries a failed post with growing waits until
// its time limit, and keeps each receiver's last outcome for the Settings page. A receiver that
// hangs or fails costs the save nothing: the queue is bounded (the oldest message goes first when
// it is full) and every post has a timeout. Time comes from a WatchClock, so tests drive the
// retries without sleeping. The URLs are secrets: nothing here logs or returns one unmasked.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/thread_annotations.h"
#include "core/notify/save_notice.h"
#include "core/watch/watch_clock.h"

namespace reelvane {

// One receiver as Settings keeps it.
struct WebhookTarget {
  std::string id;  // stable across edits of its URL
  WebhookKind kind = WebhookKind::kJson;
  std::string url;
  bool enabled = true;
  bool operator==(const WebhookTarget&) const = default;
};

// What one post came to: a status code (0 when there was no answer) and, when it failed, why
// (masked: no URL in it).
struct PostResult {
  long status = 0;
  std::string error;
  bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

// Posts a JSON body; gives up after `timeout` or as soon as `cancel` is set. Never throws.
using HttpPoster =
    std::function<PostResult(const std::string& url, const std::string& body,
                             std::chrono::milliseconds timeout, const std::atomic<bool>& cancel)>;

// The libcurl poster (no redirects followed, HTTPS certificates checked).
HttpPoster curl_poster();

struct WebhookOptions {
  std::shared_ptr<WatchClock> clock;  // steady clock when null
  std::chrono::milliseconds attempt_timeout{10000};
  std::chrono::milliseconds first_retry{2000};  // doubles after each failure
  std::chrono::milliseconds give_up_after{std::chrono::minutes(5)};
  int max_attempts = 6;
  size_t max_queued = 200;
};

// The last outcome for one receiver.
struct WebhookStatus {
  std::string target_id;
  std::string masked_url;
  int64_t sent = 0;           // messages delivered
  int64_t failed = 0;         // messages given up on
  int64_t waiting = 0;        // messages queued or being retried
  std::string last_error;     // "" once a later message went through
  std::string last_error_at;  // local time text of last_error
  bool operator==(const WebhookStatus&) const = default;
};

class WebhookSender {
 public:
  WebhookSender(HttpPoster poster, WebhookOptions options);
  ~WebhookSender();  // stop()
  WebhookSender(const WebhookSender&) = delete;
  WebhookSender& operator=(const WebhookSender&) = delete;

  // Queues the notice for every enabled target and returns at once. Saves without changes are
  // not sent.
  void send(const std::vector<WebhookTarget>& targets, const SaveNotice& notice);

  // Each receiver that has been sent to, by target id.
  std::vector<WebhookStatus> statuses() const;

  // Waits until nothing is queued or being posted; false when `timeout` passed first. (For tests
  // and shutdown.)
  bool wait_idle(std::chrono::milliseconds timeout);

  // Ends the sender thread: a post under way is cancelled, queued messages are dropped.
  void stop();

 private:
  struct Message {
    WebhookTarget target;
    std::string body;
    int attempts = 0;
    WatchClock::time_point due;
    WatchClock::time_point give_up;
  };

  void run();
  WebhookStatus& status_for(const WebhookTarget& target) REQUIRES(lock_);

  // Constant after construction.
  const HttpPoster poster_;
  const WebhookOptions options_;
  const std::shared_ptr<WatchClock> clock_;
  // Guarded by lock_.
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Message> queue_ GUARDED_BY(lock_);
  std::map<std::string, WebhookStatus> statuses_ GUARDED_BY(lock_);
  bool posting_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  // Set by stop(); read by a post under way.
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

}  // namespace reelvane
