/*
 * Passes word of stored saves between running instances over a PostgreSQL notification channel.
 * publish() sends on one connection from the caller's thread, while listen_loop() waits on a
 * second one in its own thread and hands what it hears to on_save_. Either connection is opened
 * when needed and dropped after an error, so the next attempt opens a new one. lock_ guards the
 * stop flag and the publisher.
 */
#include "core/app/team_updates.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/models.h"

namespace reelvane {
namespace {

// How long the listener waits between checks of whether it should stop, and before it tries a
// lost connection again.
constexpr std::chrono::milliseconds kPoll{200};
constexpr std::chrono::seconds kReconnect{1};

std::string payload_of(const TeamSave& save) {
  return Json{{"from", save.from},
              {"snapshot_id", save.snapshot_id},
              {"report_id", save.report_id},
              {"old_snapshot_id", save.old_snapshot_id}}
      .dump();
}

// Malformed JSON does not throw here; it yields a value that is no object, hence nullopt. Missing
// or non-text fields become empty strings, so {"snapshot_id":"a"} is accepted with the other three
// empty.
std::optional<TeamSave> save_of(const std::string& payload) {
  const Json json = Json::parse(payload, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    const auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return TeamSave{.from = text("from"),
                  .snapshot_id = text("snapshot_id"),
                  .report_id = text("report_id"),
                  .old_snapshot_id = text("old_snapshot_id")};
}

}  // namespace

TeamUpdates::TeamUpdates(detail::PgSettings settings, std::string instance, Handler on_save)
    : settings_(std::move(settings)), instance_(std::move(instance)), on_save_(std::move(on_save)) {
  // Started in the body, after the initializer list, because the loop uses those members at once.
  thread_ = std::thread([this] { listen_loop(); });
}

TeamUpdates::~TeamUpdates() { stop(); }

void TeamUpdates::stop() {
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Must not run on the listening thread, and so not from on_save_, as a thread cannot join
  // itself. Repeated calls find nothing left to join.
  if (thread_.joinable()) thread_.join();
}

void TeamUpdates::publish(TeamSave save) {
  save.from = instance_;
  std::lock_guard hold(lock_);
  try {
    if (!publisher_ || !publisher_->ok())
      publisher_ = std::make_unique<detail::PgConnection>(settings_);
    publisher_->notify(kChannel, payload_of(save));
  } catch (const std::exception& e) {
    // The message is not sent again, and the caller sees no exception.
    publisher_.reset();
    log_failure("Could not tell the other bays of a save", e);
  }
}

void TeamUpdates::listen_loop() {
  std::unique_ptr<detail::PgConnection> connection;
  for (;;) {
    {
      std::unique_lock hold(lock_);
      assert_held(lock_);
      if (stopping_) break;
    }
    try {
      if (!connection) {
        connection = std::make_unique<detail::PgConnection>(settings_);
        connection->listen(kChannel);
        listening_ = true;
      }
      const std::optional<std::string> payload = connection->wait_notification(kPoll);
      // Nothing came within kPoll: go round again to check stopping_, since wake_ cannot interrupt
      // this wait.
      if (!payload) continue;
      const std::optional<TeamSave> save = save_of(*payload);
      // PostgreSQL also delivers a notification to the instance that sent it.
      if (!save || save->from == instance_ || !on_save_) continue;
      // Caught separately so that a failing handler does not cost the connection.
      try {
        on_save_(*save);
      } catch (const std::exception& e) {
        log_failure("Could not take another bay's save", e);
      }
    } catch (const std::exception& e) {
      // A connection that could not be opened is still null here, so those retries stay out of the
      // log.
      if (connection) log_failure("Lost the team history's word of saves; listening again", e);
      connection.reset();
      listening_ = false;
      std::unique_lock hold(lock_);
      assert_held(lock_);
      wake_.wait_for(hold, kReconnect, [this]() REQUIRES(lock_) { return stopping_; });
    }
  }
  listening_ = false;
}

}  // namespace reelvane
