// Number texts of project files and of a few request parameters, and the arithmetic rules the
// whole system shares: half-to-even rounding, floor division, and correctly rounded fixed-point
// and shortest float texts. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reelvane {

// A whole number: surrounding whitespace, optional sign, ASCII digits with single underscores
// between digits. nullopt when the text does not read or is outside the signed 64-bit range.
std::optional<int64_t> parse_int_text(std::string_view text);

// A decimal: surrounding whitespace, optional sign, digits with optional fraction ("5.", ".5")
// and exponent, single underscores between digits; or inf/infinity/nan in any case with an
// optional sign. nullopt when the text does not read.
std::optional<double> parse_float_text(std::string_view text);

// Nearest integer, exact halves to even. Throws ValueError for a non-finite value or one
// outside the signed 64-bit range.
int64_t round_half_even(double value);

// Floor division and its modulo (remainder has the divisor's sign). divisor != 0.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);

// Fixed-point text with exactly `decimals` digits, correctly rounded from the double (ties to
// even); keeps the sign of negative values ("-0.000"); never an exponent.
std::string fixed_text(double value, int decimals);

// The shortest text that reads back to the same double, ".0" on whole values, an exponent for
// magnitudes of 1e16 and more or below 1e-4 ("1e+16", "1e-05"). Finite values only.
std::string float_text(double value);

}  // namespace reelvane
