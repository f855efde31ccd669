/*
 * Turns the counts of one save into text: a title, a list of the counts that are not zero, and a
 * JSON body per receiver format that is built from those two. A separate test tells whether the
 * save holds anything to report, and webhook URLs are cut down for display. Everything works from
 * its arguments and one constant table of kind names, so no call depends on an earlier one.
 */
#include "core/notify/save_notice.h"

#include <array>
#include <utility>
#include <vector>

#include "core/base/text_table.h"
namespace reelvane {
namespace {

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// One table serves both directions, so the text given for a kind parses back to the same kind. A
// new kind needs a row here and a larger size.
constexpr TextTable<WebhookKind, 3> kKinds{
    {{WebhookKind::kSlack, "slack"}, {WebhookKind::kTeams, "teams"}, {WebhookKind::kJson, "json"}}};

// One row of the Teams fact list. The value is text, so callers convert numbers first.
Json fact(std::string_view title, std::string value) {
  return Json::object({{"title", std::string(title)}, {"value", std::move(value)}});
}

}  // namespace

// A missing vfx_shots counts as 0, so the other counts can still make the save worth telling.
// ripple_shots is not looked at.
bool has_changes(const SaveNotice& n) {
  return n.high + n.medium + n.low + n.sound + n.ripples > 0 || n.vfx_shots.value_or(0) > 0 ||
         n.rescans > 0;
}

std::string notice_counts(const SaveNotice& n) {
  std::string text;
  // The separator is written only when some text is already there, so skipped zeros leave no stray
  // dots: high 1, medium 0, low 3 gives "1 high · 3 low".
  auto add = [&text](int64_t count, std::string_view label) {
    if (count == 0) return;
    if (!text.empty()) text += " \u00b7 ";
    text += std::to_string(count) + " " + std::string(label);
  };
  add(n.high, "high");
  add(n.medium, "medium");
  add(n.low, "low");
  if (n.ripples > 0) {
    add(n.ripples, std::string(n.ripples == 1 ? "ripple" : "ripples") + " (" +
                       plural(n.ripple_shots, "shot", "shots") + ")");
  }
  add(n.sound, "sound");
  return text;
}

std::string notice_title(const SaveNotice& n) {
  std::string title = n.project_name + " saved \u2014 ";
  // Tests that the value is present, not that it is above zero: a present 0 still takes this form,
  // which leaves out the severity, ripple and sound counts.
  if (n.vfx_shots) {
    title += plural(*n.vfx_shots, "VFX shot changed", "VFX shots changed");
    if (n.rescans > 0) title += ", " + plural(n.rescans, "needs rescan", "need rescan");
    return title;
  }
  int64_t picture = n.high + n.medium + n.low;
  title += plural(picture, "change", "changes");
  std::string counts;
  // The first count that is not zero brings the colon and later ones a comma. With 1, 3 and 0 the
  // title reads "4 changes: 1 high, 3 medium"; with all three zero it is "0 changes" and no colon.
  for (auto [count, label] : std::array<std::pair<int64_t, const char*>, 3>{
           {{n.high, "high"}, {n.medium, "medium"}, {n.low, "low"}}}) {
    if (count == 0) continue;
    counts += (counts.empty() ? ": " : ", ") + std::to_string(count) + " " + label;
  }
  title += counts;
  if (n.ripples > 0) {
    title += "; " + plural(n.ripples, "ripple", "ripples") + " (" +
             plural(n.ripple_shots, "shot", "shots") + ")";
  }
  if (n.sound > 0) title += "; " + plural(n.sound, "sound change", "sound changes");
  return title;
}

std::string_view webhook_kind_text(WebhookKind kind) { return text_of(kKinds, kind, "json"); }

std::optional<WebhookKind> parse_webhook_kind(std::string_view text) {
  return value_of(kKinds, text);
}

std::string webhook_body(WebhookKind kind, const SaveNotice& n) {
  std::string title = notice_title(n);
  std::string counts = notice_counts(n);
  Json body;
  switch (kind) {
    case WebhookKind::kSlack: {
      // Incoming webhooks take "text" (mrkdwn: <url|label> is a link).
      std::string text = "*" + title + "*\n" + n.saved_at;
      // The counts are empty when only VFX shots or rescans are set, so the separator is added
      // together with them.
      if (!counts.empty()) text += " \u00b7 " + counts;
      if (!n.report_url.empty()) text += "\n<" + n.report_url + "|Open the report>";
      body = Json::object({{"text", text}});
      break;
    }
    case WebhookKind::kTeams: {
      // A Workflows webhook posts an Adaptive Card to its channel.
      Json facts = Json::array({fact("Project", n.project_name), fact("Saved", n.saved_at)});
      if (!counts.empty()) facts.push_back(fact("Changes", counts));
      // Rescans get their own row because notice_counts does not include them.
      if (n.rescans > 0) facts.push_back(fact("Rescans", std::to_string(n.rescans)));
      Json card = Json::object(
          {{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
           {"type", "AdaptiveCard"},
           {"version", "1.4"},
           {"body", Json::array({Json::object({{"type", "TextBlock"},
                                               {"text", title},
                                               {"weight", "Bolder"},
                                               {"wrap", true}}),
                                 Json::object({{"type", "FactSet"}, {"facts", facts}})})}});
      // The card is copied into the body below, so the button has to be added before that.
      if (!n.report_url.empty()) {
        card["actions"] = Json::array({Json::object(
            {{"type", "Action.OpenUrl"}, {"title", "Open the report"}, {"url", n.report_url}})});
      }
      body = Json::object(
          {{"type", "message"},
           {"attachments",
            Json::array({Json::object({{"contentType", "application/vnd.microsoft.card.adaptive"},
                                       {"contentUrl", nullptr},
                                       {"content", card}})})}});
      break;
    }
    case WebhookKind::kJson: {
      // Counts go out as numbers, zeros included. A null vfx_shots keeps "no value" apart from 0.
      body = Json::object(
          {{"event", "save"},
           {"title", title},
           {"project", n.project_name},
           {"file_path", n.file_path},
           {"saved_at", n.saved_at},
           {"report_id", n.report_id},
           {"report_url", n.report_url},
           {"counts",
            Json::object(
                {{"high", n.high}, {"medium", n.medium}, {"low", n.low}, {"sound", n.sound}})},
           {"vfx_shots", n.vfx_shots ? Json(*n.vfx_shots) : Json(nullptr)},
           {"rescans", n.rescans}});
      break;
    }
  }
  // Paths and names may hold bytes that are not valid UTF-8. The replace handler puts a substitute
  // character there, where the default handler would throw.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string mask_url(std::string_view url) {
  // Nine characters show the last four after the ellipsis; eight or fewer show the ellipsis alone,
  // so a short secret is not mostly revealed.
  auto tail = [](std::string_view s) {
    return std::string("\u2026") + std::string(s.size() > 8 ? s.substr(s.size() - 4) : "");
  };
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return tail(url);
  // The search starts after "://" so that its slashes are not taken for the path. A query or
  // fragment can also end the host part.
  size_t path = url.find_first_of("/?#", scheme + 3);
  std::string_view origin = url.substr(0, path);
  // A user or password in the authority is a secret too.
  size_t at = origin.rfind('@');
  std::string shown = at == std::string_view::npos ? std::string(origin)
                                                   : std::string(url.substr(0, scheme + 3)) +
                                                         std::string(origin.substr(at + 1));
  if (path == std::string_view::npos) return shown;
  std::string_view rest = url.substr(path);
  // The character that began the rest is replaced by a slash, even if it was a question mark. A
  // bare "/" leaves just the ellipsis after it.
  return shown + "/" + tail(rest.size() > 1 ? rest.substr(1) : "");
}

}  // namespace reelvane
