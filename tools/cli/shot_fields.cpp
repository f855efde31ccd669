/*
 * Splits the handles text at its first comma and range-checks both numbers, so one bad side
 * rejects the whole option.
 */
#include "cli/shot_fields.h"

#include "core/base/number_text.h"

namespace reelvane::cli {
std::optional<HandleSettings> parse_handles(const std::string& text) {
  const auto comma = text.find(',');
  // Without a comma, npos makes substr take the whole text, so "12" gives head 12 and tail 12.
  const auto head = parse_int_text(text.substr(0, comma));
  const auto tail = comma == std::string::npos ? head : parse_int_text(text.substr(comma + 1));
  const auto fits = [](const std::optional<int64_t>& n) {
    return n && *n >= 0 && *n <= MAX_HANDLE_FRAMES;
  };
  if (!fits(head) || !fits(tail)) return std::nullopt;
  return HandleSettings{.head = *head, .tail = *tail};
}

}  // namespace reelvane::cli
