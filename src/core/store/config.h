// The per-user data directory and the settings file config.json inside it. get_data_dir settles
// (and creates) the directory, moving the folder of the product's earlier name into place once;
// start-up calls it once and hands the path down to every part that keeps files there. The
// settings operations take that directory, read and rewrite the whole file on every call and
// cache nothing. Called by start-up, the retention runner and the settings endpoints. Takes no
// lock: callers serialise settings changes (the watchers lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/shots/shot_settings.h"

namespace reelvane {

// The data directory (absolute), from HOME; it exists when the call returns. When it is missing
// and the legacy directory exists, the legacy one is moved into its place first. Throws
// FileSystemError. The only reader of HOME: everything else is handed the path.
std::filesystem::path get_data_dir();

// The settings file of a data directory: config.json inside it.
std::filesystem::path config_file(const std::filesystem::path& data_dir);

// The thumbnail cache's default size cap, in megabytes (MB of 1 000 000 bytes).
inline constexpr int64_t DEFAULT_THUMBNAIL_CACHE_MB = 500;
inline constexpr int64_t MAX_THUMBNAIL_CACHE_MB = 1000000;

// The longest time every save is kept: a hundred years.
inline constexpr int64_t MAX_KEEP_ALL_DAYS = 36500;

// What one read of a project file may build, far above any real project (the largest hold
// about 500 MB of XML and 200 000 clips): the decompressed XML in MB (1 048 576 bytes) and the
// clips of all sequences together. A file beyond them fails as unreadable.
inline constexpr int64_t DEFAULT_READ_MAX_XML_MB = 2048;
inline constexpr int64_t DEFAULT_READ_MAX_CLIPS = 1000000;
// Their upper bounds, far above the defaults and low enough that byte counts stay in range.
inline constexpr int64_t MAX_READ_MAX_XML_MB = 1048576;
inline constexpr int64_t MAX_READ_MAX_CLIPS = 1000000000;

// The largest settings file read; a bigger one is taken for something that is not ours.
inline constexpr size_t MAX_CONFIG_BYTES = size_t{1} << 20;

// The settings record. A settings file without a key written by a later version (such as
// `thumbnail_cache_mb` or the read limits) reads with its default.
// Where the history is kept: "sqlite" (the embedded database of the data directory, the
// default) or "postgresql" (a server the show's bays share, reached with libpq's keys; the
// password only ever from ~/.pgpass, PGPASSFILE or PGPASSWORD, never from the settings).
struct HistorySettings {
  std::string backend = "sqlite";
  std::string host;      // "" = libpq's default
  int64_t port = 0;      // 0 = libpq's default (5432), else 1 to 65535
  std::string database;  // "" = the user's name
  std::string user;      // "" = the login name
  std::string sslmode;   // "", disable, allow, prefer, require, verify-ca, verify-full
  bool operator==(const HistorySettings&) const = default;
};

struct Config {
  std::vector<std::string> watch_paths;
  bool auto_open_browser = false;
  // Size cap of the thumbnail cache, 1 to MAX_THUMBNAIL_CACHE_MB.
  int64_t thumbnail_cache_mb = DEFAULT_THUMBNAIL_CACHE_MB;
  // How long saves are kept: every save of the last keep_all_days days (0 to
  // MAX_KEEP_ALL_DAYS); older ones as
  // keep_older says: "daily" keeps the last save of each day, "all" keeps every one. Saves a
  // stored report refers to, and the latest save of each project, are always kept.
  int64_t keep_all_days = 90;
  std::string keep_older = "daily";
  // Limits of one read (1 to MAX_READ_MAX_XML_MB and MAX_READ_MAX_CLIPS).
  int64_t read_max_xml_mb = DEFAULT_READ_MAX_XML_MB;
  int64_t read_max_clips = DEFAULT_READ_MAX_CLIPS;
  // Whether the editor's own automatic saves (project files under an "Auto-Save" folder) are
  // snapshotted like the user's saves.
  bool include_auto_saves = false;
  // Shot rules, handles and start frame, for every project and per project ("shots").
  ShotConfig shots;
  // Where the history lives ("history").
  HistorySettings history;
  bool operator==(const Config&) const = default;
};

// True when `value` is a JSON whole number from `min` to `max`. Every number setting is checked
// with it where it is read: the settings file, the settings endpoints.
bool is_whole_number_in(const nlohmann::json& value, int64_t min, int64_t max);

// True when the text is a keep_older value the settings accept.
bool is_keep_older_value(std::string_view text);

// True when the text is an sslmode the history settings accept ("" among them).
bool is_sslmode_value(std::string_view text);

// The "history" object of the settings file read into `history`; throws ValueError naming the
// key that misfits (a "password" key is refused: it is never kept in the settings).
HistorySettings history_settings_from_json(const nlohmann::json& value);
nlohmann::ordered_json history_settings_json(const HistorySettings& history);

// The settings from config_file(data_dir); when there is no file, the default Config, which is
// then written (the directory is created when missing). A file that is not JSON or holds a misfit
// value throws ConfigError naming the file and the problem, and the file is left untouched; one
// that is not a regular file, or larger than MAX_CONFIG_BYTES, throws FileSystemError.
Config load_config(const std::filesystem::path& data_dir);

// Rewrites the settings file whole (atomically). A settings file that is a symbolic link is
// written through to the file it names, which keeps its permission bits. Throws
// FileSystemError, and ConfigError (file untouched) for a watched path that is not valid UTF-8.
void save_config(const std::filesystem::path& data_dir, const Config& config);

// Resolves the path (absolute, links resolved as far as it exists) and appends it when not listed
// yet; writes only when it was appended. Returns the updated Config.
Config add_watch_path(const std::filesystem::path& data_dir, const std::string& path);

// Drops the entries whose stored text equals `path`; when none does, drops those equal to the
// path resolved (a path that cannot be resolved then removes nothing). Always rewrites the file.
// Returns the updated Config.
Config remove_watch_path(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace reelvane
