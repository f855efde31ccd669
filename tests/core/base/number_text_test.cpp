/*
 * Pins how numbers are read from text, rounded and written back as text. The parsers answer with
 * an empty optional for text they refuse, while round_half_even throws for a value it cannot
 * round. Reading and writing are tested apart, mostly through tables of inputs with exact expected
 * results.
 */
#include "core/base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/base/errors.h"

namespace reelvane {
namespace {

// Outer spaces, a sign, leading zeros and single underscores between digits are accepted. An
// underscore at either end or doubled, a decimal point, a hex prefix or an inner space makes the
// whole text fail. The last two cases stand on either side of the signed 64-bit limit.
TEST(NumberTextTest, WholeNumbers) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } kCases[] = {
      {" 42 ", 42},
      {"1_000", 1000},
      {"-7", -7},
      {"+007", 7},
      {"12.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1 000", std::nullopt},
      {"", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_int_text(c.text), c.expected);
  }
}

// Digits may be missing on one side of the point but not on both, and an exponent needs digits
// before and after the e. A decimal comma, a hex float or trailing letters are refused instead of
// being read up to that place.
TEST(NumberTextTest, Decimals) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  } kCases[] = {
      {"12", 12.0},
      {"12.5", 12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"2.5E-2", 0.025},
      {"1e-1", 0.1},
      {" -1_0.5 ", -10.5},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"12abc", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_float_text(c.text), c.expected);
  }
  // Kept out of the table because NaN compares unequal to itself.
  EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
  EXPECT_EQ(*parse_float_text("-Infinity"), -INFINITY);
  EXPECT_EQ(*parse_float_text("+inf"), INFINITY);
  EXPECT_EQ(*parse_float_text("1e999"), INFINITY);
}

// Texts beyond the double range read as the correctly rounded value: 0 or an infinity by the
// decimal's magnitude, whatever the exponent's sign or length.
TEST(NumberTextTest, DecimalsBeyondTheDoubleRangeRoundByMagnitude) {
  // With 324 zeros after the point the text is 1e-325, less than half the smallest subnormal, so
  // it rounds to zero. Other cases set digits against exponent: 1 followed by 310 zeros with e-1
  // is 1e309, an infinity despite the negative exponent, and 0.0001e312 is 1e308, which still
  // fits.
  const std::string zeros(324, '0');
  const struct {
    std::string text;
    double expected;
  } kCases[] = {
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"1" + std::string(310, '0') + "e-1", INFINITY},
      {"-1" + std::string(310, '0') + "e-1", -INFINITY},
      {"0.001e-322", 0.0},
      {"1000e-330", 0.0},
      {"0.0001e313", INFINITY},
      {"0.0001e312", 1e308},
      {"1e-99999999999999999999999", 0.0},
      {"1e+99999999999999999999999", INFINITY},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the smallest subnormal
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> value = parse_float_text(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
    // 0.0 and -0.0 compare equal, so the sign of a value that rounded to zero needs its own check.
    EXPECT_EQ(std::signbit(*value), std::signbit(c.expected));
  }
}

TEST(NumberTextTest, RoundingAndDivision) {
  // Ties go to the even neighbour, so 1.5 and 2.5 both give 2. Rounding halves away from zero
  // would give 3 for the latter.
  EXPECT_EQ(round_half_even(0.5), 0);
  EXPECT_EQ(round_half_even(1.5), 2);
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(-2.5), -2);
  EXPECT_EQ(round_half_even(2.6), 3);
  EXPECT_THROW(round_half_even(NAN), ValueError);
  // Division rounds down, not toward zero as / does in C++: -1 is -1 * 24 + 23. The remainder
  // takes the sign of the divisor, hence -23 for 1 by -24.
  EXPECT_EQ(floor_div(-1, 24), -1);
  EXPECT_EQ(floor_mod(-1, 24), 23);
  EXPECT_EQ(floor_mod(1, -24), -23);
}

// The shortest text keeps a point or an exponent, so it still reads as a decimal. In these cases
// plain digits serve from 0.0001 to 1e15, and exponents take over at 1e-05 and 1e+16.
TEST(NumberTextTest, FloatAndFixedTexts) {
  struct Case {
    double value;
    const char* shortest;
  } kCases[] = {{1.0, "1.0"},         {23.976, "23.976"}, {1e16, "1e+16"},
                {1e-5, "1e-05"},      {0.1, "0.1"},       {1e15, "1000000000000000.0"},
                {0.0001, "0.0001"},   {-0.0, "-0.0"},     {123456.789, "123456.789"},
                {1.5e300, "1.5e+300"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shortest);
    EXPECT_EQ(float_text(c.value), c.shortest);
  }
  // Rounding acts on the stored binary value: 1.005 is held slightly below its text and gives
  // 1.00. 0.125 and 0.375 are held exactly, so they are true ties and go to the even digit, 0.12
  // and 0.38.
  EXPECT_EQ(fixed_text(1.005, 2), "1.00");
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");
  EXPECT_EQ(fixed_text(0.375, 2), "0.38");
  EXPECT_EQ(fixed_text(12.0005, 3), "12.001");
  EXPECT_EQ(fixed_text(1.0005, 3), "1.000");
  EXPECT_EQ(fixed_text(0.0625, 3), "0.062");
  // The minus sign stays even when all the digits round to zero.
  EXPECT_EQ(fixed_text(-0.0001, 3), "-0.000");
  // 1e20 is beyond 64-bit integers, so the digits cannot come from a cast to int64_t.
  EXPECT_EQ(fixed_text(1e20, 3), "100000000000000000000.000");
}

}  // namespace
}  // namespace reelvane
