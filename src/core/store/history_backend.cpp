/*
 * Picks the history store by comparing the backend setting with the exact text "postgresql"; any
 * other value means the embedded SQLite database of the data directory. Checking, describing and
 * opening make the same comparison, so a new backend has to be added to each of them.
 */
#include "core/store/history_backend.h"

#include "core/store/pg_history_store.h"
#include "core/store/sqlite_history_store.h"

namespace reelvane {

detail::PgSettings pg_settings(const HistorySettings& history) {
  return {.host = history.host,
          .port = history.port,
          .database = history.database,
          .user = history.user,
          .sslmode = history.sslmode};
}

void check_history_settings(const HistorySettings& history) {
  if (history.backend != "postgresql") return;
  // Built only for what its constructor does: it connects or throws, and the connection ends with
  // the scope.
  const detail::PgConnection connection(pg_settings(history));
}

std::string describe_history(const HistorySettings& history,
                             const std::filesystem::path& data_dir) {
  if (history.backend == "postgresql") return detail::describe(pg_settings(history));
  return "SQLite database " + database_file(data_dir).string();
}

std::shared_ptr<HistoryStore> open_history_store(const HistorySettings& history,
                                                 const std::filesystem::path& data_dir) {
  if (history.backend == "postgresql") {
    return std::make_shared<PgHistoryStore>(pg_settings(history));
  }
  return std::make_shared<SqliteHistoryStore>(data_dir);
}

}  // namespace reelvane
