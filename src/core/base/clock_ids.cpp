/*
 * Makes random UUID texts and takes local times from the system clock to a microsecond count and
 * on to text. A Timestamp holds the wall-clock reading counted from 1970-01-01 as if there were no
 * zone, so the arithmetic here is plain calendar arithmetic. timestamp_text and parse_timestamp
 * share one text form and must change together; human_timestamp rearranges that text without
 * building a Timestamp.
 */
#include "core/base/clock_ids.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <ctime>

#include "core/base/number_text.h"

namespace reelvane {

std::string new_uuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  // 36 characters and the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

// The count is checked before it is subtracted, so a huge one cannot overflow. From
// 0001-01-03T12:00:00, 2 days give 0001-01-01T12:00:00 and 3 give nullopt.
std::optional<Timestamp> days_before(Timestamp t, int64_t days) {
  using std::chrono::local_days;
  constexpr local_days kEarliest{std::chrono::year{1} / 1 / 1};
  if (days <= 0) return t;
  // The days from the earliest time to `t` fit easily; `days` itself may be any count.
  if (t < kEarliest || days > std::chrono::floor<std::chrono::days>(t - kEarliest).count()) {
    return std::nullopt;
  }
  return t - std::chrono::days(days);
}

Timestamp now_local() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto micros = duration_cast<microseconds>(now.time_since_epoch());
  // floor, not truncation, keeps the fraction taken below between 0 and 999999 even for a clock
  // set before 1970.
  const std::time_t secs = static_cast<std::time_t>(floor<seconds>(micros).count());
  std::tm tm{};
  localtime_r(&secs, &tm);
  // std::tm counts years from 1900 and months from 0.
  const local_days date{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                        day{static_cast<unsigned>(tm.tm_mday)}};
  const microseconds frac = micros - floor<seconds>(micros);
  const microseconds since_epoch =
      date.time_since_epoch() + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + frac;
  return Timestamp{since_epoch};
}

std::string timestamp_text(Timestamp t) {
  using namespace std::chrono;
  // Rounding down keeps the time of day from being negative before 1970: a count of -1 second is
  // 1969-12-31T23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const hh_mm_ss<microseconds> hms{in_day};
  char buf[40];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  const auto micros = hms.subseconds().count();
  if (micros != 0) {
    // Padded to six digits, so 1500 microseconds give ".001500".
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    out += buf;
  }
  return out;
}

namespace {

// Reads exactly `count` digits from `pos`. After false, `out` may hold part of a number or be
// unset, so test the result first.
bool read_digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The length test comes first, as it keeps the fixed positions below inside the text.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  if (!read_digits(text, 0, 4, y) || !read_digits(text, 5, 2, mo) || !read_digits(text, 8, 2, d) ||
      !read_digits(text, 11, 2, h) || !read_digits(text, 14, 2, mi) || !read_digits(text, 17, 2, s))
    return std::nullopt;
  int64_t micros = 0;
  if (text.size() > 19) {
    // A point needs 1 to 6 digits after it, so the longest text is 19 + 1 + 6 = 26 characters.
    if (text[19] != '.' || text.size() == 20 || text.size() > 26) return std::nullopt;
    int digits = 0;
    for (size_t i = 20; i < text.size(); ++i, ++digits) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      micros = micros * 10 + (text[i] - '0');
    }
    // Scales a short fraction to microseconds: ".5" is read as 5 with one digit, then multiplied
    // by ten five times to 500000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() refuses days the month does not have, such as 30 February.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const microseconds since_epoch = local_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} +
                                   seconds{s} + microseconds{micros};
  return Timestamp{since_epoch};
}

std::string human_timestamp(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const bool shaped = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
                      text[13] == ':' && text[16] == ':';
  if (!shaped) return std::string(text);
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  // Keeps the index month - 1 inside kMonths.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::string(text);
  return std::to_string(day) + " " + kMonths[month - 1] + " " + std::string(text.substr(0, 4)) +
         ", " + std::string(text.substr(11, 8));
}

}  // namespace reelvane
