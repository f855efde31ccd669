/*
 * Delivers save notices from a queue. Sending adds one message per enabled target; a single thread
 * takes the message due soonest, posts it with the lock released, then counts it as sent, puts it
 * back with a later due time, or gives it up. The queue, statuses and flags are shared under one
 * lock, with one condition to wake the thread and another to tell waiters that it is idle or
 * stopping.
 */
#include "core/notify/webhooks.h"

#include <algorithm>

#include "core/base/clock_ids.h"
#include "core/base/log.h"

namespace reelvane {
namespace {

// How long the sender sleeps with nothing queued; any send wakes it sooner.
constexpr auto kIdleWait = std::chrono::hours(24);

std::string failure_text(const PostResult& r) {
  if (!r.error.empty()) return r.error;
  return "the receiver answered " + std::to_string(r.status);
}

}  // namespace

// clock_ reads options_, so options_ must stay declared before it in the class.
WebhookSender::WebhookSender(HttpPoster poster, WebhookOptions options)
    : poster_(std::move(poster)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : steady_watch_clock()) {
  // Called before the thread exists, so it precedes every wait in run, which calls waiter_ended as
  // it leaves.
  clock_->waiter_started();
  thread_ = std::thread([this] { run(); });
}

WebhookSender::~WebhookSender() { stop(); }

void WebhookSender::stop() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  cancel_ = true;
  wake_.notify_all();
  // The lock must be free here, because run takes it again before it can end. After an earlier
  // stop there is nothing left to join.
  if (thread_.joinable()) thread_.join();
  idle_.notify_all();
}

// Creates the entry on first use and refreshes the masked URL, so an edited URL shows under the
// same id.
WebhookStatus& WebhookSender::status_for(const WebhookTarget& target) {
  WebhookStatus& s = statuses_[target.id];
  s.target_id = target.id;
  s.masked_url = mask_url(target.url);
  return s;
}

void WebhookSender::send(const std::vector<WebhookTarget>& targets, const SaveNotice& notice) {
  if (!has_changes(notice)) return;
  {
    std::lock_guard hold(lock_);
    if (stopping_) return;
    auto now = clock_->now();
    for (const WebhookTarget& t : targets) {
      if (!t.enabled || t.url.empty()) continue;
      // The loss is counted against the dropped message's own target, which may not be the one
      // being queued.
      if (queue_.size() >= options_.max_queued) {
        Message dropped = std::move(queue_.front());
        queue_.pop_front();
        WebhookStatus& s = status_for(dropped.target);
        ++s.failed;
        s.last_error = "Too many messages waiting; the oldest was dropped";
        s.last_error_at = timestamp_text(now_local());
      }
      // Makes the receiver appear in statuses before its first post has ended.
      status_for(t);
      queue_.push_back(Message{.target = t,
                               .body = webhook_body(t.kind, notice),
                               .due = now,
                               .give_up = now + options_.give_up_after});
    }
  }
  wake_.notify_all();
}

std::vector<WebhookStatus> WebhookSender::statuses() const {
  std::lock_guard hold(lock_);
  std::vector<WebhookStatus> out;
  for (const auto& entry : statuses_) {
    WebhookStatus copy = entry.second;
    const std::string& id = entry.first;
    copy.waiting = std::count_if(queue_.begin(), queue_.end(),
                                 [&id](const Message& m) { return m.target.id == id; });
    out.push_back(std::move(copy));
  }
  return out;
}

bool WebhookSender::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock hold(lock_);
  return idle_.wait_for(hold, timeout, [this] {
    assert_held(lock_);  // the predicate runs with the lock held
    // posting_ is needed because a message under way has already left the queue.
    return (queue_.empty() && !posting_) || stopping_;
  });
}

void WebhookSender::run() {
  std::unique_lock hold(lock_);
  assert_held(lock_);
  while (!stopping_) {
    if (queue_.empty()) {
      idle_.notify_all();
      clock_->wait_until(hold, wake_, clock_->now() + kIdleWait);
      continue;
    }
    // Retries go to the back with later due times, so the queue is not in due order. On a tie the
    // earlier entry wins.
    auto next = std::min_element(queue_.begin(), queue_.end(),
                                 [](const Message& a, const Message& b) { return a.due < b.due; });
    auto now = clock_->now();
    if (next->due > now) {
      clock_->wait_until(hold, wake_, next->due);
      continue;
    }
    // Taken out before unlocking, since send and stop may change the queue during the post and
    // make the iterator invalid.
    Message m = std::move(*next);
    queue_.erase(next);
    posting_ = true;
    hold.unlock();
    PostResult result;
    // An exception that left the thread function would end the program, so it becomes a failed
    // post.
    try {
      result = poster_(m.target.url, m.body, options_.attempt_timeout, cancel_);
    } catch (const std::exception& e) {
      result.error = "Could not post: " + std::string(e.what());
    }
    hold.lock();
    assert_held(lock_);
    posting_ = false;
    ++m.attempts;
    WebhookStatus& s = status_for(m.target);
    if (result.ok()) {
      ++s.sent;
      s.last_error.clear();
      s.last_error_at.clear();
      continue;
    }
    // A post that fails after stop began is neither retried nor counted as failed.
    if (stopping_) break;
    now = clock_->now();
    // With a first retry of 2 s the waits are 2, 4, 8, 16 and 32 s, and a sixth failure is final
    // by default. The cap of 16 keeps the shift in range. A retry that would start at or after
    // give_up is not queued.
    auto wait = options_.first_retry * (1 << std::min(m.attempts - 1, 16));
    if (m.attempts < options_.max_attempts && now + wait < m.give_up) {
      m.due = now + wait;
      queue_.push_back(std::move(m));
      continue;
    }
    ++s.failed;
    s.last_error = "Gave up after " + std::to_string(m.attempts) +
                   (m.attempts == 1 ? " attempt: " : " attempts: ") + failure_text(result);
    s.last_error_at = timestamp_text(now_local());
    log_error("Webhook " + s.masked_url + ": " + s.last_error);
  }
  idle_.notify_all();
  hold.unlock();
  clock_->waiter_ended();
}

}  // namespace reelvane
