// Shot settings as the settings file keeps them: the shot rules, handles and start frame used
// for every project, and those of projects that have their own. Read and written by the
// settings file (store/config) under its "shots" key and by the Settings endpoints. Pure;
// thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/models.h"
#include "core/shots/handles.h"
#include "core/shots/shot_rules.h"

namespace reelvane {

// One project's (or the default) settings.
struct ShotSettings {
  std::vector<ShotRule> rules = default_shot_rules();
  HandleSettings handles;
  bool operator==(const ShotSettings&) const = default;
};

struct ShotConfig {
  ShotSettings defaults;
  // By project file path.
  std::map<std::string, ShotSettings> projects;
  bool operator==(const ShotConfig&) const = default;

  // The project's own settings, else the defaults.
  const ShotSettings& for_project(const std::string& file_path) const;
};

// {"rules": [{"kind": "clip_name", "pattern": "…"}, …], "head": 8, "tail": 8,
// "start_frame": 1001}; a key left out takes its default. Throws ValueError naming the problem:
// a value of the wrong type, handles outside 0…MAX_HANDLE_FRAMES, a start frame outside
// 0…MAX_START_FRAME, an unknown rule kind, a pattern that does not compile.
ShotSettings shot_settings_from_json(const Json& value);
Json shot_settings_json(const ShotSettings& settings);

// {"default": {…}, "projects": {"/path/Cut.prproj": {…}}}; throws ValueError as above, the
// problem prefixed with the project it belongs to.
ShotConfig shot_config_from_json(const Json& value);
Json shot_config_json(const ShotConfig& config);

}  // namespace reelvane
