/*
 * Turns number texts into integers and doubles and back with from_chars and to_chars, which ignore
 * the locale, and adds the rounding and floor arithmetic. Both parsers take the same path: trim,
 * take off the sign, copy the digits without underscores into a clean string, make sure no
 * character is left over, then convert. Text that does not read gives nullopt, while
 * round_half_even and fixed_text throw ValueError for values they cannot represent. No state is
 * kept between calls.
 */
#include "core/base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/base/errors.h"

namespace reelvane {

namespace {

// Tests single ASCII bytes, so a multi-byte space in UTF-8 is not trimmed and makes the number
// fail to read.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         (c >= '\x1c' && c <= '\x1f');
}

// The result is a view into the caller's text; a text of whitespace only becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes digits with single underscores between two digits; appends the digits to `out`.
// Returns false when no digit starts at `pos` or an underscore is misplaced.
bool take_digits(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || !is_decimal_digit(s[pos])) return false;
  // An underscore is skipped only when a digit follows, and the loop starts on a digit, so "1_000"
  // gives "1000". On "1__0" it stops at the first underscore and still returns true; the callers
  // refuse the text because `pos` is short of the end.
  while (pos < s.size()) {
    if (is_decimal_digit(s[pos])) {
      out += s[pos++];
    } else if (s[pos] == '_' && pos + 1 < s.size() && is_decimal_digit(s[pos + 1])) {
      ++pos;
    } else {
      break;
    }
  }
  return true;
}

// Only `a` is folded to lower case, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<int64_t> parse_int_text(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  size_t pos = 0;
  if (!take_digits(s, pos, digits) || pos != s.size()) return std::nullopt;
  // The sign goes back in before conversion because the lowest int64_t has no positive counterpart
  // to negate. A plus stays off, since from_chars does not accept it.
  if (negative) digits.insert(digits.begin(), '-');
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

namespace {

// Whether a cleaned decimal text ("digits[.digits][e[+-]digits]", not all zero) is 1 or more
// in magnitude, judged from its digits alone so that any exponent length works.
bool decimal_order_positive(std::string_view clean) {
  const size_t e = clean.find('e');
  const std::string_view mantissa = clean.substr(0, e);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  // Order of the leading significant digit without the exponent, saturated.
  int64_t order = 0;
  const size_t first_whole = whole.find_first_not_of('0');
  if (first_whole != std::string_view::npos) {
    // Counts from the first non-zero digit: "0123" has order 2, and below, ".001" has order -3.
    order = static_cast<int64_t>(std::min<size_t>(whole.size() - first_whole, 1 << 30)) - 1;
  } else {
    const size_t first_fraction = fraction.find_first_not_of('0');
    if (first_fraction == std::string_view::npos) return false;
    order = -static_cast<int64_t>(std::min<size_t>(first_fraction, 1 << 30)) - 1;
  }
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = clean.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (const char c : digits) {
      // The cap keeps a very long exponent from overflowing, yet stays far above the cap on
      // `order`, so the exponent still decides the sign of the sum.
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  // "0.001e400" gives -3 + 400 = 397, so true; "1e-400" gives -400, so false.
  return order + exponent >= 0;
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (iequals(s, "inf") || iequals(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::string clean;
  size_t pos = 0;
  const bool int_part = take_digits(s, pos, clean);
  bool frac_part = false;
  if (pos < s.size() && s[pos] == '.') {
    clean += s[pos++];
    frac_part = take_digits(s, pos, clean);
  }
  // "5." and ".5" pass, a lone "." does not.
  if (!int_part && !frac_part) return std::nullopt;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    clean += 'e';
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      clean += s[pos++];
    }
    if (!take_digits(s, pos, clean)) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  double value = 0.0;
  auto [ptr, ec] =
      std::from_chars(clean.data(), clean.data() + clean.size(), value, std::chars_format::general);
  // from_chars leaves `value` untouched when out of range, so the result has to be set here.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range either way: the decimal's order of magnitude says which way.
    value = decimal_order_positive(clean) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of zero: "-0" and "-1e-400" both give -0.0.
  return negative ? -value : value;
}

int64_t round_half_even(double value) {
  if (!std::isfinite(value)) {
    throw ValueError(std::isnan(value) ? "cannot round not-a-number to an integer"
                                       : "cannot round an infinite value to an integer");
  }
  const double r = std::nearbyint(value);  // the default rounding mode: ties to even
  // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is already too large for
  // int64_t, the lower one still fits.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) {
    throw ValueError("value out of the 64-bit integer range");
  }
  return static_cast<int64_t>(r);
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, so -7 / 2 gives -3 with remainder -1; the signs differ, and
  // the quotient drops to -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floor_mod(int64_t a, int64_t b) {
  int64_t r = a % b;
  // For -7 and 2 the remainder -1 becomes 1, which matches floor_div: -4 * 2 + 1 = -7.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

std::string fixed_text(double value, int decimals) {
  // The largest doubles take 309 digits before the point, which leaves room for about 200
  // decimals; text that does not fit throws.
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) throw ValueError("number too large for fixed-point text");
  return std::string(buf, ptr);
}

std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  // Infinities and NaN have no exponent for the code below to parse.
  if (!std::isfinite(value)) return sci;
  const size_t e = sci.find('e');
  const int exponent = std::stoi(sci.substr(e + 1));
  if (exponent < -4 || exponent >= 16) return sci;  // "1e+16", "1.5e-05"
  // `buf` can be reused because `sci` holds its own copy.
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string fixed(buf, fend);
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

}  // namespace reelvane
