/*
 * Settles the data directory and reads, checks and rewrites the settings file in it. Loading
 * parses the text, then config_from checks it key by key over a default Config, so an absent key
 * keeps its default and the first misfit stops the load. Saving builds the whole file from the
 * Config alone, so a top-level key that config_from does not know is ignored and not written back.
 * The watch path operations are a load, a change to the list and a save.
 */
#include "core/store/config.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <tuple>

#include "core/base/errors.h"
#include "core/base/json_text.h"
#include "core/base/paths.h"

namespace fs = std::filesystem;

namespace reelvane {
namespace {

// The two places the data directory can be: where it belongs, and where the earlier name put it.
// Both share a parent, so moving one to the other is a plain rename.
struct DataDirs {
  fs::path current;
  fs::path legacy;
};

DataDirs data_dirs() {
  const fs::path home = fs::absolute(home_directory());
#ifdef __APPLE__
  const fs::path support = home / "Library" / "Application Support";
  return {support / "Reelvane", support / "Kestrane"};
#else
  return {home / ".reelvane", home / ".kestrane"};
#endif
}

// "Any kind of entry": a dangling symbolic link counts as present.
bool entry_exists(const fs::path& path) {
  // Absence is an answer, but other errors are thrown: a folder that merely cannot be inspected
  // would otherwise pass for missing, and get_data_dir would act on that.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw FileSystemError("Cannot inspect " + path.string() + ": " + ec.message());
  }
  return fs::exists(status);
}

void make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw FileSystemError("Cannot create directory " + dir.string() + ": " + ec.message());
  // create_directories reports success when a non-directory already sits at the path.
  if (!fs::is_directory(dir, ec)) {
    throw FileSystemError("Cannot create directory " + dir.string() +
                          ": a file that is not a directory is in the way");
  }
}

[[noreturn]] void invalid_settings(const fs::path& file, const std::string& problem) {
  throw ConfigError("Invalid settings file " + file.string() + ": " + problem);
}

Config config_from(const fs::path& file, const nlohmann::json& value) {
  // Never returns, as invalid_settings throws, so the code after each check can rely on the value
  // having the type just tested.
  const auto misfit = [&file](const std::string& problem) { invalid_settings(file, problem); };
  if (!value.is_object()) misfit("the top level is not a JSON object");
  Config config;
  if (const auto it = value.find("watch_paths"); it != value.end()) {
    if (!it->is_array()) misfit("\"watch_paths\" is not a list of texts");
    for (const auto& item : *it) {
      if (!item.is_string()) misfit("\"watch_paths\" is not a list of texts");
      config.watch_paths.push_back(item.get<std::string>());
    }
  }
  if (const auto it = value.find("auto_open_browser"); it != value.end()) {
    if (!it->is_boolean()) misfit("\"auto_open_browser\" is not true or false");
    config.auto_open_browser = it->get<bool>();
  }
  if (const auto it = value.find("include_auto_saves"); it != value.end()) {
    if (!it->is_boolean()) misfit("\"include_auto_saves\" is not true or false");
    config.include_auto_saves = it->get<bool>();
  }
  if (const auto it = value.find("thumbnail_cache_mb"); it != value.end()) {
    if (!is_whole_number_in(*it, 1, MAX_THUMBNAIL_CACHE_MB)) {
      misfit("\"thumbnail_cache_mb\" is not a whole number from 1 to " +
             std::to_string(MAX_THUMBNAIL_CACHE_MB));
    }
    config.thumbnail_cache_mb = it->get<int64_t>();
  }
  if (const auto it = value.find("keep_all_days"); it != value.end()) {
    if (!is_whole_number_in(*it, 0, MAX_KEEP_ALL_DAYS)) {
      misfit("\"keep_all_days\" is not a whole number of days from 0 to " +
             std::to_string(MAX_KEEP_ALL_DAYS));
    }
    config.keep_all_days = it->get<int64_t>();
  }
  if (const auto it = value.find("keep_older"); it != value.end()) {
    if (!it->is_string() || !is_keep_older_value(it->get<std::string>())) {
      misfit("\"keep_older\" is not \"daily\" or \"all\"");
    }
    config.keep_older = it->get<std::string>();
  }
  // Both limits go through one check: the loop carries a pointer to the member each key fills, and
  // config.*field writes through it. The tuples must be of one type to stand in the same braced
  // list.
  for (auto [key, field, max] :
       {std::tuple{"read_max_xml_mb", &Config::read_max_xml_mb, MAX_READ_MAX_XML_MB},
        std::tuple{"read_max_clips", &Config::read_max_clips, MAX_READ_MAX_CLIPS}}) {
    if (const auto it = value.find(key); it != value.end()) {
      if (!is_whole_number_in(*it, 1, max)) {
        misfit("\"" + std::string(key) + "\" is not a whole number from 1 to " +
               std::to_string(max));
      }
      config.*field = it->get<int64_t>();
    }
  }
  if (const auto it = value.find("shots"); it != value.end()) {
    try {
      config.shots = shot_config_from_json(*it);
    } catch (const ValueError& e) {
      misfit("\"shots\": " + std::string(e.what()));
    }
  }
  if (const auto it = value.find("history"); it != value.end()) {
    try {
      config.history = history_settings_from_json(*it);
    } catch (const ValueError& e) {
      // The ValueError does not know the file or the key, so both are added here. A "history" of 5
      // ends with the words: "history": is not a JSON object.
      misfit("\"history\": " + std::string(e.what()));
    }
  }
  return config;
}

}  // namespace

bool is_keep_older_value(std::string_view text) { return text == "daily" || text == "all"; }

bool is_sslmode_value(std::string_view text) {
  for (std::string_view mode :
       {"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"}) {
    if (text == mode) return true;
  }
  return false;
}

// Unlike at the top level of the file, an unknown key is refused here. Backend and sslmode are
// judged after the loop, so the final values are checked whether they were given or left at their
// defaults.
HistorySettings history_settings_from_json(const nlohmann::json& value) {
  if (!value.is_object()) throw ValueError("is not a JSON object");
  HistorySettings history;
  for (const auto& [key, item] : value.items()) {
    // Tested ahead of the other keys, so that the message says where the password belongs and not
    // merely that the key is unknown.
    if (key == "password") {
      throw ValueError(
          "a password is never kept in the settings (libpq reads it from ~/.pgpass, PGPASSFILE or "
          "PGPASSWORD)");
    }
    if (key == "port") {
      if (!is_whole_number_in(item, 0, 65535)) {
        throw ValueError("\"port\" is not a whole number from 0 to 65535");
      }
      history.port = item.get<int64_t>();
      continue;
    }
    // Finds the text member the key names, so that one type check and one assignment serve all
    // five; null marks an unknown key.
    std::string* field = key == "backend"    ? &history.backend
                         : key == "host"     ? &history.host
                         : key == "database" ? &history.database
                         : key == "user"     ? &history.user
                         : key == "sslmode"  ? &history.sslmode
                                             : nullptr;
    if (!field) throw ValueError("\"" + key + "\" is not a key of the history settings");
    if (!item.is_string()) throw ValueError("\"" + key + "\" is not a text");
    *field = item.get<std::string>();
  }
  if (history.backend != "sqlite" && history.backend != "postgresql") {
    throw ValueError("\"backend\" is not \"sqlite\" or \"postgresql\"");
  }
  if (!is_sslmode_value(history.sslmode)) {
    throw ValueError(
        "\"sslmode\" is not one of disable, allow, prefer, require, verify-ca, verify-full");
  }
  return history;
}

// Each key written here must be known to history_settings_from_json, which refuses others: a key
// added on this side alone would make the saved file fail at the next load.
nlohmann::ordered_json history_settings_json(const HistorySettings& history) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["backend"] = history.backend;
  value["host"] = history.host;
  value["port"] = history.port;
  value["database"] = history.database;
  value["user"] = history.user;
  value["sslmode"] = history.sslmode;
  return value;
}

// Goes by the JSON type, so 5.0 is refused although its value is whole. In the unsigned branch,
// the cast of max relies on it not being negative, and a min of 0 or less is met by any unsigned
// number, so it is never cast.
bool is_whole_number_in(const nlohmann::json& value, int64_t min, int64_t max) {
  // A count above INT64_MAX reads as unsigned; read as signed, it would wrap to a negative one.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    return number <= static_cast<uint64_t>(max) &&
           (min <= 0 || number >= static_cast<uint64_t>(min));
  }
  // Reached by negative numbers, as the parser stores the others as unsigned, and by signed values
  // set from code.
  if (!value.is_number_integer()) return false;
  const int64_t number = value.get<int64_t>();
  return number >= min && number <= max;
}

fs::path get_data_dir() {
  const DataDirs dirs = data_dirs();
  // The move happens only while nothing sits at the current place; with both present, the legacy
  // folder stays as it is. Once moved it is gone, so later calls skip this block.
  if (entry_exists(dirs.legacy) && !entry_exists(dirs.current)) {
    // rename does not create missing parents, so the parent has to be there first.
    make_directory(dirs.current.parent_path());
    std::error_code ec;
    fs::rename(dirs.legacy, dirs.current, ec);
    if (ec) {
      throw FileSystemError("Cannot move " + dirs.legacy.string() + " to " + dirs.current.string() +
                            ": " + ec.message());
    }
  }
  make_directory(dirs.current);
  return dirs.current;
}

fs::path config_file(const fs::path& data_dir) { return data_dir / "config.json"; }

Config load_config(const fs::path& data_dir) {
  make_directory(data_dir);
  const fs::path file = config_file(data_dir);
  if (!path_exists(file)) {
    Config config;
    save_config(data_dir, config);
    return config;
  }
  const std::string text = read_file(file, MAX_CONFIG_BYTES);
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The parser's exception is nested, so a caller can still reach it behind the message.
    std::throw_with_nested(ConfigError("Invalid settings file " + file.string() +
                                       ": not valid JSON (" + json_parse_problem(e) + ")"));
  }
  return config_from(file, value);
}

void save_config(const fs::path& data_dir, const Config& config) {
  make_directory(data_dir);
  const fs::path file = config_file(data_dir);
  // An ordered object keeps the keys in the order they are set below, where the plain type would
  // sort them by name.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["watch_paths"] = config.watch_paths;
  value["auto_open_browser"] = config.auto_open_browser;
  value["thumbnail_cache_mb"] = config.thumbnail_cache_mb;
  value["keep_all_days"] = config.keep_all_days;
  value["keep_older"] = config.keep_older;
  value["read_max_xml_mb"] = config.read_max_xml_mb;
  value["read_max_clips"] = config.read_max_clips;
  value["include_auto_saves"] = config.include_auto_saves;
  // Written once changed, so that a file of someone who never sets them reads as before.
  if (config.shots != ShotConfig{}) value["shots"] = shot_config_json(config.shots);
  // The key disappears again once each field is back at its default, as the settings then equal a
  // fresh HistorySettings.
  if (config.history != HistorySettings{}) value["history"] = history_settings_json(config.history);
  std::string text;
  try {
    text = to_settings_text(value);
  } catch (const ValueError&) {
    // A path that is not UTF-8 (a file name of raw bytes reached through a link) would make a
    // file that no later start could read.
    std::throw_with_nested(ConfigError("Cannot write settings file " + file.string() +
                                       ": a watched path is not valid UTF-8"));
  }
  // A settings file kept elsewhere through a link stays there, and the link stays a link.
  write_file_atomically(resolve_path(file), text);
}

Config add_watch_path(const fs::path& data_dir, const std::string& path) {
  Config config = load_config(data_dir);
  const std::string resolved = resolve_path(path).string();
  // Compared after resolving, so a link and the folder it leads to count as one entry. A path that
  // fails to resolve throws before the list is changed.
  if (std::find(config.watch_paths.begin(), config.watch_paths.end(), resolved) ==
      config.watch_paths.end()) {
    config.watch_paths.push_back(resolved);
    save_config(data_dir, config);
  }
  return config;
}

// If the list holds /media/a and the call names a link to it, the first erase finds nothing and
// the second drops /media/a. If the link's own text is listed, only that entry goes.
Config remove_watch_path(const fs::path& data_dir, const std::string& path) {
  Config config = load_config(data_dir);
  // The stored text the user picked wins: resolving it again could name another entry (its
  // link changed) or fail (it became a loop of links).
  if (std::erase(config.watch_paths, path) == 0) {
    std::optional<std::string> resolved;
    try {
      resolved = resolve_path(path).string();
    } catch (const FileSystemError&) {
    }
    if (resolved) std::erase(config.watch_paths, *resolved);
  }
  save_config(data_dir, config);
  return config;
}

}  // namespace reelvane
