/*
 * Turns shot settings into JSON and back, and picks the settings a project uses. Reading descends
 * from the whole config to one settings object and on to its rules and numbers; the first misfit
 * throws ValueError, so a caller gets a complete result or none. Writing spells out each key,
 * including those still at their defaults.
 */
#include "core/shots/shot_settings.h"

#include "core/base/errors.h"

namespace reelvane {
namespace {

int64_t whole_number(const Json& value, const char* key, int64_t fallback, int64_t max,
                     const char* what) {
  const auto it = value.find(key);
  if (it == value.end()) return fallback;
  // The type test comes first, as get on a text would throw the JSON library's own error instead
  // of ValueError. A number too large for int64_t turns negative in get and fails the lower bound.
  if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > max) {
    throw ValueError(std::string(what) + " must be a whole number from 0 to " +
                     std::to_string(max));
  }
  return it->get<int64_t>();
}

std::vector<ShotRule> rules_from(const Json& value) {
  if (!value.is_array()) throw ValueError("Shot rules must be a list");
  std::vector<ShotRule> rules;
  for (const Json& item : value) {
    // Each earlier item was either added or ended the loop by throwing, so size plus one is this
    // item's place: with one rule held, the next is "Shot rule 2".
    const std::string number = "Shot rule " + std::to_string(rules.size() + 1);
    if (!item.is_object()) throw ValueError(number + " is not an object");
    const auto kind = item.find("kind");
    const auto pattern = item.find("pattern");
    if (kind == item.end() || !kind->is_string()) throw ValueError(number + " has no kind");
    const auto parsed = parse_shot_rule_kind(kind->get<std::string>());
    if (!parsed) {
      throw ValueError(number +
                       " has an unknown kind (clip_name, marker_text, track or "
                       "marker_color): " +
                       kind->get<std::string>());
    }
    if (pattern == item.end() || !pattern->is_string() || pattern->get<std::string>().empty()) {
      throw ValueError(number + " has no pattern");
    }
    rules.push_back(ShotRule{.kind = *parsed, .pattern = pattern->get<std::string>()});
  }
  // Compiles them: a pattern that cannot match anything is refused where it is set.
  ShotMatcher check(rules);
  return rules;
}

}  // namespace

// The path must equal a key exactly, and the two sets are not merged. The reference points into
// this config, so it lasts no longer than the config or its map entry.
const ShotSettings& ShotConfig::for_project(const std::string& file_path) const {
  const auto it = projects.find(file_path);
  return it == projects.end() ? defaults : it->second;
}

ShotSettings shot_settings_from_json(const Json& value) {
  if (!value.is_object()) throw ValueError("Shot settings must be a JSON object");
  ShotSettings settings;
  if (const auto it = value.find("rules"); it != value.end()) settings.rules = rules_from(*it);
  // An absent key gets the number given here, whatever HandleSettings starts with, so a new
  // default has to be set here as well.
  settings.handles.head = whole_number(value, "head", 8, MAX_HANDLE_FRAMES, "Head handles");
  settings.handles.tail = whole_number(value, "tail", 8, MAX_HANDLE_FRAMES, "Tail handles");
  settings.handles.start_frame =
      whole_number(value, "start_frame", 1001, MAX_START_FRAME, "The start frame");
  return settings;
}

Json shot_settings_json(const ShotSettings& settings) {
  // Started as an array so that an empty list is written as [] and not as null, which rules_from
  // would refuse.
  Json rules = Json::array();
  for (const ShotRule& rule : settings.rules) {
    rules.push_back(Json{{"kind", shot_rule_kind_text(rule.kind)}, {"pattern", rule.pattern}});
  }
  return Json{{"rules", std::move(rules)},
              {"head", settings.handles.head},
              {"tail", settings.handles.tail},
              {"start_frame", settings.handles.start_frame}};
}

ShotConfig shot_config_from_json(const Json& value) {
  if (!value.is_object()) throw ValueError("Shot settings must be a JSON object");
  ShotConfig config;
  if (const auto it = value.find("default"); it != value.end()) {
    config.defaults = shot_settings_from_json(*it);
  }
  if (const auto it = value.find("projects"); it != value.end()) {
    if (!it->is_object()) throw ValueError("Shot settings of projects must be a JSON object");
    for (const auto& [path, item] : it->items()) {
      try {
        // Each project starts from the built-in defaults, not from the "default" object read
        // above: with a default head of 12, a project holding only "tail" gets head 8.
        config.projects.emplace(path, shot_settings_from_json(item));
      } catch (const ValueError& e) {
        throw ValueError("Shot settings of " + path + ": " + e.what());
      }
    }
  }
  return config;
}

Json shot_config_json(const ShotConfig& config) {
  Json projects = Json::object();
  for (const auto& [path, settings] : config.projects)
    projects[path] = shot_settings_json(settings);
  return Json{{"default", shot_settings_json(config.defaults)}, {"projects", std::move(projects)}};
}

}  // namespace reelvane
