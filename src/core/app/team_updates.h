// Word of saves between the bays of one team history. After this instance stores a save it tells
// the others with a NOTIFY on the database's "reelvane_saves" channel (delivered once the save
// has committed, to every connection listening); a thread of its own listens for theirs and hands
// each to its handler (the application core: a desktop notification of the other bay's report).
// The dashboards need no word: they read the shared database and poll /api/latest. A lost
// connection is made again a second later; nothing here ever stops a save. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/thread_annotations.h"
#include "core/store/pg_connection.h"

namespace reelvane {

// A save one instance stored: who (an id of the instance), the snapshot, and its report with the
// save it was compared against ("" when it stored none).
struct TeamSave {
  std::string from;
  std::string snapshot_id;
  std::string report_id;
  std::string old_snapshot_id;
  bool operator==(const TeamSave&) const = default;
};

class TeamUpdates {
 public:
  using Handler = std::function<void(const TeamSave&)>;
  static constexpr const char* kChannel = "reelvane_saves";

  // Listens on the database of `settings` as instance `instance`; `on_save` is called on the
  // listening thread for each save another instance tells of.
  TeamUpdates(detail::PgSettings settings, std::string instance, Handler on_save);
  ~TeamUpdates();  // stop()
  TeamUpdates(const TeamUpdates&) = delete;
  TeamUpdates& operator=(const TeamUpdates&) = delete;

  // Tells the other instances of a save this one stored (its `from` is set here). Never throws:
  // a failure is logged and the save stays stored.
  void publish(TeamSave save);
  // True once the listening connection is up (tests wait for it before a save).
  bool listening() const { return listening_; }
  // Ends the listening thread. Idempotent.
  void stop();

  const std::string& instance() const { return instance_; }

 private:
  void listen_loop();

  // Constant after construction.
  const detail::PgSettings settings_;
  const std::string instance_;
  const Handler on_save_;
  std::atomic<bool> listening_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::unique_ptr<detail::PgConnection> publisher_ GUARDED_BY(lock_);
  std::thread thread_;
};

}  // namespace reelvane
