#include "cli/shot_fields.h"

#include <unordered_map>

#include "core/base/number_text.h"
#include "core/shots/turnover_status.h"

namespace reelvane::cli {
namespace {

double sequence_fps(const ProjectSnapshot& snapshot, const std::string& name) {
  for (const Sequence& sequence : snapshot.sequences) {
    if (sequence.name == name) return sequence.fps;
  }
  return 24.0;
}

}  // namespace

std::optional<HandleSettings> parse_handles(const std::string& text) {
  const auto comma = text.find(',');
  const auto head = parse_int_text(text.substr(0, comma));
  const auto tail = comma == std::string::npos ? head : parse_int_text(text.substr(comma + 1));
  const auto fits = [](const std::optional<int64_t>& n) {
    return n && *n >= 0 && *n <= MAX_HANDLE_FRAMES;
  };
  if (!fits(head) || !fits(tail)) return std::nullopt;
  return HandleSettings{.head = *head, .tail = *tail};
}

void add_shot_fields(Json& report_json, const ReportModel& model, const DiffReport& report,
                     const ProjectSnapshot& old_snapshot, const ProjectSnapshot& new_snapshot,
                     const ShotMatcher& matcher, const HandleSettings& handles) {
  std::unordered_map<std::string, ShotPlace> turned_over;
  for (auto& [id, place] : find_shots(old_snapshot, matcher)) turned_over.emplace(id, place);
  // The fields of each change of the comparison, by its index there.
  std::vector<Json> fields;
  for (const ClipChange& change : report.changes) {
    const std::optional<Clip>& clip = change.new_clip ? change.new_clip : change.old_clip;
    const std::optional<std::string> shot = clip ? matcher.shot_of(*clip) : std::nullopt;
    Json out{{"shot", shot ? Json(*shot) : Json(nullptr)},
             {"head_left", nullptr},
             {"tail_left", nullptr},
             {"rescan", false}};
    const auto then = shot && change.new_clip ? turned_over.find(*shot) : turned_over.end();
    if (then != turned_over.end()) {
      const HandleCheck check =
          check_handles(*then->second.clip, *change.new_clip,
                        sequence_fps(new_snapshot, change.sequence_name), handles);
      out["head_left"] = check.head_left;
      out["tail_left"] = check.tail_left;
      out["rescan"] = check.rescan;
    }
    fields.push_back(std::move(out));
  }
  const auto merge = [&fields](Json& into, size_t change) {
    if (change >= fields.size()) return;
    for (const auto& [key, value] : fields[change].items()) into[key] = value;
  };
  // The JSON form lists the changes card by card in the model's severity order.
  Json& changes = report_json["changes"];
  size_t row = 0;
  for (size_t i : model.by_severity()) {
    for (size_t c : model.cards[i].changes) {
      if (row < changes.size()) merge(changes[row++], c);
    }
  }
  Json& events = report_json["events"];
  for (size_t i = 0; i < model.cards.size() && i < events.size(); ++i) {
    if (!model.cards[i].changes.empty()) merge(events[i], model.cards[i].changes.front());
  }
}

}  // namespace reelvane::cli
