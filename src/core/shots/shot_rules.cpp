/*
 * Finds the shot ID of a clip and the version token of a media name. ShotMatcher's constructor
 * checks and compiles the rules once into lists that share the rule's index; shot_of() then tries
 * the rules in order and stops at the first ID. looks_vfx() is a separate, looser test that uses
 * just the track rules and the markers' texts. split_version() and is_new_version() work on names
 * alone and need no rules.
 */
#include "core/shots/shot_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "core/base/errors.h"
#include "core/base/text.h"
#include "core/base/text_table.h"

namespace reelvane {
namespace {

constexpr TextTable<ShotRuleKind, 4> kKindTexts{{
    {ShotRuleKind::kClipName, "clip_name"},
    {ShotRuleKind::kMarkerText, "marker_text"},
    {ShotRuleKind::kTrack, "track"},
    {ShotRuleKind::kMarkerColor, "marker_color"},
}};

// Names longer than this are matched on their first bytes only: an ID sits at the start of a
// name, and a bound keeps a hostile name from costing a save.
constexpr size_t kMatchedPrefix = 4096;

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "V2" or "2" → 2 (1-based video track number); nullopt otherwise.
std::optional<int64_t> track_number(std::string_view text) {
  if (!text.empty() && (text.front() == 'V' || text.front() == 'v')) text.remove_prefix(1);
  // The limit of four digits also keeps the conversion below from overflowing. "V0" passes here
  // and is refused by the check for n < 1.
  if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), is_digit)) {
    return std::nullopt;
  }
  int64_t n = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (n < 1) return std::nullopt;
  return n;
}

// Looks for "vfx" in any case with no letter on either side: "VFX_010" and "vfx2" count, "nvfx"
// does not. A rejected hit moves the search on, so a later one can still match.
bool mentions_vfx(std::string_view text) {
  std::string lower = ascii_lower(text.substr(0, kMatchedPrefix));
  size_t at = lower.find("vfx");
  while (at != std::string::npos) {
    bool start_ok = at == 0 || !is_alpha(lower[at - 1]);
    bool end_ok = at + 3 >= lower.size() || !is_alpha(lower[at + 3]);
    if (start_ok && end_ok) return true;
    at = lower.find("vfx", at + 1);
  }
  return false;
}

}  // namespace

std::string_view shot_rule_kind_text(ShotRuleKind kind) {
  return text_of(kKindTexts, kind, "clip_name");
}

std::optional<ShotRuleKind> parse_shot_rule_kind(std::string_view text) {
  return value_of(kKindTexts, text);
}

std::vector<ShotRule> default_shot_rules() {
  return {
      ShotRule{.kind = ShotRuleKind::kClipName, .pattern = std::string(DEFAULT_SHOT_PATTERN)},
      ShotRule{.kind = ShotRuleKind::kMarkerText, .pattern = std::string(DEFAULT_SHOT_PATTERN)}};
}

// The three vectors run in parallel: index i is the same rule in each, and shot_of() depends on
// that.
struct ShotMatcher::Compiled {
  std::vector<ShotRule> rules;
  // One entry per rule: the compiled expression of a text rule, null otherwise.
  std::vector<std::unique_ptr<RE2>> expressions;
  // One entry per rule: the first video track number of a track rule, 0 otherwise.
  std::vector<int64_t> first_tracks;
};

ShotMatcher::ShotMatcher(std::vector<ShotRule> rules) : compiled_(std::make_unique<Compiled>()) {
  RE2::Options options;
  // A bad pattern is reported through the ValueError below, so RE2 need not log it too.
  options.set_log_errors(false);
  // A memory budget of 8 MiB for each compiled expression.
  options.set_max_mem(8 << 20);
  for (size_t i = 0; i < rules.size(); ++i) {
    const ShotRule& rule = rules[i];
    std::unique_ptr<RE2> expression;
    int64_t first_track = 0;
    if (rule.kind == ShotRuleKind::kClipName || rule.kind == ShotRuleKind::kMarkerText) {
      expression = std::make_unique<RE2>(rule.pattern, options);
      if (!expression->ok()) {
        throw ValueError("Shot rule " + std::to_string(i + 1) + " is not a regular expression (" +
                         expression->error() + "): " + rule.pattern);
      }
    } else if (rule.kind == ShotRuleKind::kTrack) {
      auto n = track_number(rule.pattern);
      if (!n) {
        throw ValueError("Shot rule " + std::to_string(i + 1) +
                         " names no video track (write it as V2): " + rule.pattern);
      }
      first_track = *n;
    }
    // Pushed for every kind of rule, also when null or 0, to keep the indexes in step with the
    // rules.
    compiled_->expressions.push_back(std::move(expression));
    compiled_->first_tracks.push_back(first_track);
  }
  // Moved only after the loop, which still reads the rules by reference.
  compiled_->rules = std::move(rules);
}

// Defaulted here and not in the header because unique_ptr needs the complete Compiled type to
// delete it. A moved-from matcher holds a null pointer and may only be destroyed or assigned to.
ShotMatcher::~ShotMatcher() = default;
ShotMatcher::ShotMatcher(ShotMatcher&&) noexcept = default;
ShotMatcher& ShotMatcher::operator=(ShotMatcher&&) noexcept = default;

const std::vector<ShotRule>& ShotMatcher::rules() const { return compiled_->rules; }

namespace {

std::optional<std::string> match_id(const RE2& expression, std::string_view text) {
  text = text.substr(0, kMatchedPrefix);
  // A group lets a pattern check the characters around an ID without returning them: the default
  // pattern takes "GZ_010_0040" from "GZ_010_0040_v2.mov" although it also matches the "_" after
  // it. An empty group counts as no match, so the next rule gets its turn.
  if (expression.NumberOfCapturingGroups() > 0) {
    re2::StringPiece group;
    if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), expression, &group) &&
        !group.empty()) {
      return std::string(group.data(), group.size());
    }
    return std::nullopt;
  }
  re2::StringPiece whole;
  re2::StringPiece input(text.data(), text.size());
  if (expression.Match(input, 0, input.size(), RE2::UNANCHORED, &whole, 1) && !whole.empty()) {
    return std::string(whole.data(), whole.size());
  }
  return std::nullopt;
}

// The clip name without its file extension: "GZ_010_0040.mov" → "GZ_010_0040".
std::string name_stem(std::string_view name) {
  name = name.substr(0, kMatchedPrefix);
  size_t dot = name.rfind('.');
  // An extension is a dot with at most four characters after it, so "A.graded" stays whole. A dot
  // at the very start is not taken for one.
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 5)
    name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace

std::optional<std::string> ShotMatcher::shot_of(const Clip& clip) const {
  if (clip.track_type != "video") return std::nullopt;
  for (size_t i = 0; i < compiled_->rules.size(); ++i) {
    const ShotRule& rule = compiled_->rules[i];
    switch (rule.kind) {
      case ShotRuleKind::kClipName:
        // The expression is never null here, as the constructor compiles one for both text kinds.
        if (auto id = match_id(*compiled_->expressions[i], clip.name)) return id;
        break;
      case ShotRuleKind::kMarkerText:
        for (const Marker& m : clip.markers) {
          if (auto id = match_id(*compiled_->expressions[i], m.name)) return id;
          if (auto id = match_id(*compiled_->expressions[i], m.comment)) return id;
        }
        break;
      case ShotRuleKind::kTrack:
        // track_index counts from 0 and the rule from 1: a rule of "V2" covers index 1 and up. An
        // unnamed clip falls through to the next rule.
        if (clip.track_index + 1 >= compiled_->first_tracks[i] && !clip.name.empty()) {
          return name_stem(clip.name);
        }
        break;
      case ShotRuleKind::kMarkerColor:
        for (const Marker& m : clip.markers) {
          // The colour is compared whole and without regard to ASCII case, not as an expression. A
          // marker without a name can't supply an ID and is passed over.
          if (!m.name.empty() && ascii_lower(m.color) == ascii_lower(rule.pattern)) {
            return std::string(m.name.substr(0, kMatchedPrefix));
          }
        }
        break;
    }
  }
  return std::nullopt;
}

bool ShotMatcher::looks_vfx(const Clip& clip) const {
  if (clip.track_type != "video") return false;
  // Does not ask shot_of(), so a clip that a rule already names can be true here as well.
  for (size_t i = 0; i < compiled_->rules.size(); ++i) {
    if (compiled_->rules[i].kind == ShotRuleKind::kTrack &&
        clip.track_index + 1 >= compiled_->first_tracks[i]) {
      return true;
    }
  }
  for (const Marker& m : clip.markers) {
    if (mentions_vfx(m.name) || mentions_vfx(m.comment) || mentions_vfx(m.color)) return true;
  }
  return false;
}

std::optional<VersionedName> split_version(std::string_view name) {
  // The last "v" + 1–4 digits that stands alone: after the start or a character that is not a
  // letter, and before the end or a character that is neither letter nor digit.
  std::optional<VersionedName> found;
  // Goes on after a hit so that the last token wins: "sh_v2_v013.mov" gives stem "sh_v2.mov" and
  // version 13.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != 'v' && name[i] != 'V') continue;
    if (i > 0 && is_alpha(name[i - 1])) continue;
    size_t end = i + 1;
    while (end < name.size() && is_digit(name[end]) && end - i <= 4) ++end;
    size_t digits = end - i - 1;
    if (digits == 0 || digits > 4) continue;
    // The scan stops after four digits, so a fifth one is caught here and "v01234" is no token.
    if (end < name.size() && (is_alpha(name[end]) || is_digit(name[end]))) continue;
    // One separator before the token goes with it, so the stem isn't left with a doubled or
    // trailing one.
    size_t cut_from = i;
    if (i > 0 &&
        (name[i - 1] == '_' || name[i - 1] == '-' || name[i - 1] == '.' || name[i - 1] == ' ')) {
      cut_from = i - 1;
    }
    std::string stem(name.substr(0, cut_from));
    stem.append(name.substr(end));
    found = VersionedName{
        .stem = std::move(stem),
        .version = std::strtoll(std::string(name.substr(i + 1, digits)).c_str(), nullptr, 10)};
  }
  return found;
}

bool is_new_version(std::string_view old_name, std::string_view new_name) {
  auto a = split_version(old_name);
  auto b = split_version(new_name);
  // Both names need a token, so "plate.mov" to "plate_v002.mov" is no new version. The numbers
  // need only differ, so going back to a lower one counts, while "v02" and "v2" are equal. The
  // extension is part of the stem and has to match too.
  return a && b && a->version != b->version && ascii_lower(a->stem) == ascii_lower(b->stem);
}

}  // namespace reelvane
