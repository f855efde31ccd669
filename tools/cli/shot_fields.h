// The handles option of `reelvane-cli diff --json`, whose changes carry their shot and the handles
// left against OLD as the turnover (core/report/report_shots.h). Called by the diff command.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "core/shots/handles.h"

namespace reelvane::cli {

// Reads "--handles N" or "--handles N,M" (head N, tail M, else N on both sides); nullopt for a
// text that is not one or two whole numbers from 0 to MAX_HANDLE_FRAMES.
std::optional<HandleSettings> parse_handles(const std::string& text);

}  // namespace reelvane::cli
