// The history store the settings choose: the embedded one of the data directory ("sqlite", the
// default) or the team's PostgreSQL database ("postgresql"). Called by start-up and the tools.
// Thread-safe (no state).
#pragma once

#include <filesystem>
#include <memory>

#include "core/store/config.h"
#include "core/store/history_store.h"
#include "core/store/pg_connection.h"

namespace reelvane {

// Opens the store `history` names. Throws DatabaseError: the embedded database's reasons, or the
// team history's set-up sentence (unreachable, bad credentials, TLS) with libpq's words nested.
std::shared_ptr<HistoryStore> open_history_store(const HistorySettings& history,
                                                 const std::filesystem::path& data_dir);

// Connects once to the server `history` names and disconnects, to check settings before they are
// kept. Throws DatabaseError with the team history's set-up sentence; does nothing for "sqlite".
void check_history_settings(const HistorySettings& history);

// Where `history` keeps the history, as the store there describes itself.
std::string describe_history(const HistorySettings& history, const std::filesystem::path& data_dir);

// The libpq keys of the history settings (no password: libpq finds that itself).
detail::PgSettings pg_settings(const HistorySettings& history);

}  // namespace reelvane
