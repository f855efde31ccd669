// Shot identity: the rules that give a clip its VFX shot ID, and the version tokens that tell a new
// version of a shot's media from a different source. Called by the comparison's shot fields, the
// turnover status and the Settings preview. ShotMatcher is immutable after construction and
// thread-safe; the free functions are pure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/models.h"

namespace reelvane {

// Where a rule looks. The text table (shot_rule_kind_text / parse_shot_rule_kind) is the only
// place the stored names live.
enum class ShotRuleKind {
  kClipName,     // a regular expression on the clip name
  kMarkerText,   // a regular expression on a clip marker's name or comment
  kTrack,        // every clip on video track N and above is a shot, named by its clip name
  kMarkerColor,  // a clip marker of this colour names the shot by its marker name
};

std::string_view shot_rule_kind_text(ShotRuleKind kind);
// The kind for its stored name; nullopt for a name no rule has.
std::optional<ShotRuleKind> parse_shot_rule_kind(std::string_view text);

// One rule. `pattern` is a regular expression (RE2 syntax, so matching is linear in the text)
// for the two text kinds, a track name or number ("V2", "2") for kTrack, a colour name for
// kMarkerColor. A regular expression with a capturing group takes the first group as the ID,
// otherwise the whole match.
struct ShotRule {
  ShotRuleKind kind = ShotRuleKind::kClipName;
  std::string pattern;
  bool operator==(const ShotRule&) const = default;
};

// The pattern of the default rule: IDs like ABC_010_0010, AB010_020 and SH0420, not camera file
// names like MVI_1234 or A045_C066.
inline constexpr std::string_view DEFAULT_SHOT_PATTERN =
    R"((?:^|[^A-Za-z0-9])([A-Z]{2,4}_?[0-9]{3}_[0-9]{3,4}|SH_?[0-9]{3,4})(?:[^0-9]|$))";

// The rules used when a project has none of its own: the default pattern on the clip name, then
// on marker texts.
std::vector<ShotRule> default_shot_rules();

// Rules compiled once. Throws ValueError naming the rule when a pattern does not compile or a
// track rule names no video track.
class ShotMatcher {
 public:
  explicit ShotMatcher(std::vector<ShotRule> rules);
  ~ShotMatcher();
  ShotMatcher(ShotMatcher&&) noexcept;
  ShotMatcher& operator=(ShotMatcher&&) noexcept;

  // The shot ID of the first rule that gives one, or nullopt. Audio clips have none.
  std::optional<std::string> shot_of(const Clip& clip) const;
  // Whether the clip looks like VFX work although no rule names it: on a track that a track rule
  // covers, or carrying a marker whose name, comment or colour says VFX.
  bool looks_vfx(const Clip& clip) const;

  const std::vector<ShotRule>& rules() const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

// The name with its version token taken out ("ABC_010_0010_comp_v012.exr" →
// "ABC_010_0010_comp.exr") and the token's number (12); nullopt when the name has no token.
struct VersionedName {
  std::string stem;
  int64_t version = 0;
  bool operator==(const VersionedName&) const = default;
};
std::optional<VersionedName> split_version(std::string_view name);

// True when the two media names differ only in their version token: a new version of the same
// shot, not another source.
bool is_new_version(std::string_view old_name, std::string_view new_name);

}  // namespace reelvane
