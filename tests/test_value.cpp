/*
 * Tests numeric text and parsing: str and number_text format a number to a width and decimal
 * count. Ties round away from zero, and a result that rounds to zero carries no minus sign.
 * number_into and numeric_field_text store that text into a fixed field and refuse any value that
 * does not fit, and parse_numeric reads field text back. A randomised test checks number_text
 * against digits built by hand from round_scaled. val, trim and exact_equal are covered at the
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "xbase/error.h"
#include "xbase/value.h"

namespace {

using xb::Value;

struct StrCase {
  double n;
  int width, dec;
  const char* text;
};

// 2.5 and -2.5 at 0 decimals give 3 and -3, so halves move away from zero. -0.00004 at 4 decimals
// rounds to zero and loses its sign. 12345 in width 4 widens the text instead of being cut. Width
// -1 yields a 10-character field.
TEST(Str, NumberToTextFollowsWidthDecimalsAndHalfRule) {
  const StrCase cases[] = {
      {2005, 4, 0, "2005"},
      {0.05, 8, 4, "  0.0500"},
      {2.5, 3, 0, "  3"},
      {-2.5, 3, 0, " -3"},
      {0.125, 5, 2, " 0.13"},
      {-0.00004, 8, 4, "  0.0000"},
      {12345, 4, 0, "12345"},
      {1000, 4, 0, "1000"},
      {-0.5, 8, 4, " -0.5000"},
      {0, 8, 4, "  0.0000"},
      {1.585, 8, 4, "  1.5850"},
      {0.4999999999999999, 1, 0, "0"},
      // one step below one half is above the threshold and rounds up
      {0.49999999999999994, 1, 0, "1"},
      {0.5, 1, 0, "1"},
      {7, -1, 0, "         7"},
      // beyond the integers of 64 bits
      {1e20, 25, 2, " 100000000000000000000.00"},
      {-3.5e19, 5, 0, "-35000000000000000000"},
  };
  for (const auto& c : cases) {
    Value v = Value::number(c.n, c.width, c.dec);
    EXPECT_EQ(xb::str(v), c.text) << c.n << " " << c.width << "," << c.dec;
  }
}

// The digits of many numbers of every length and number of decimals, as
// the rounded integer reads when its point is put in by hand.
TEST(Str, DigitsOfEveryLengthAndDecimals) {
  // A fixed seed makes every run test the same 200000 numbers.
  std::mt19937_64 g(11);
  for (int i = 0; i < 200000; ++i) {
    const int dec = int(g() % 9);
    // Magnitudes run from 1e-4 to 1e11, and n takes a multiple of a millionth of the magnitude
    // between -1 and 1 times it.
    const double magnitude = std::pow(10.0, double(g() % 16) - 4);
    const double n = (double(g() % 2000001) - 1000000) / 1000000 * magnitude;
    // k is taken as n rounded at dec decimals and scaled by 10^dec. The expected text is its
    // digits with the point put in dec places from the right.
    const double k = xb::round_scaled(n, dec);
    if (std::fabs(k) >= 9e18) continue;  // beyond the integers of 64 bits
    const std::string digits = std::to_string(static_cast<long long>(std::fabs(k)));
    // Leading zeros guarantee one integer digit. For example, k = 5 with dec = 2 gives digits "5"
    // and zeros = 2, so the text becomes "005" with the point after one digit: "0.05".
    const size_t zeros = digits.size() <= size_t(dec) ? size_t(dec) + 1 - digits.size() : 0;
    const size_t point = zeros + digits.size() - size_t(dec);  // integer digits
    // The sign comes from k alone, so a value rounding to zero (k = -0.0) is written without a
    // minus.
    std::string text(k < 0 ? 1 : 0, '-');
    for (size_t i = 0; i < zeros + digits.size(); ++i) {
      if (i == point) text.push_back('.');
      text.push_back(i < zeros ? '0' : digits[i - zeros]);
    }
    // A width of 1 is below every text length here, so no padding is expected.
    ASSERT_EQ(xb::number_text(n, 1, dec), text) << n << " with " << dec << " decimals";
    // Stored in place: right-aligned in a field just wide enough, refused
    // by a field one narrower.
    std::string field(text.size(), '?');
    double scaled = 0;
    ASSERT_TRUE(xb::number_into(n, int(field.size()), dec, field.data(), scaled));
    ASSERT_EQ(field, text);
    ASSERT_EQ(scaled, k);
    // One column too few must be refused rather than cut.
    ASSERT_FALSE(xb::number_into(n, int(field.size()) - 1, dec, field.data(), scaled));
    field.assign(text.size() + 3, '?');
    ASSERT_TRUE(xb::number_into(n, int(field.size()), dec, field.data(), scaled));
    ASSERT_EQ(field, "   " + text);
  }
}

TEST(NumericStorage, TextFitsOrIsRefused) {
  std::string out;
  // numeric_field_text fills out and reports whether the value fits. 1000 needs four columns and
  // is refused in a width of 3.
  EXPECT_TRUE(xb::numeric_field_text(4, 3, 0, out));
  EXPECT_EQ(out, "  4");
  EXPECT_FALSE(xb::numeric_field_text(1000, 3, 0, out));
  EXPECT_TRUE(xb::numeric_field_text(1.0 / 3, 8, 4, out));
  EXPECT_EQ(out, "  0.3333");
  // Each addition starts from the stored value: 0.3333 + 1/3 stores 0.6666.
  double stored = xb::parse_numeric(out.data(), 8);
  EXPECT_EQ(stored, 0.3333);
  EXPECT_TRUE(xb::numeric_field_text(stored + 1.0 / 3, 8, 4, out));
  EXPECT_EQ(out, "  0.6666");
  // -0.00004 rounds to zero at 4 decimals, and the stored text has no sign.
  EXPECT_TRUE(xb::numeric_field_text(-0.00004, 8, 4, out));
  EXPECT_EQ(out, "  0.0000");
}

// An all-blank field reads as 0. A point may lead or trail the digits, and a 19-digit field reads
// at full precision.
TEST(ParseNumeric, ReadsFieldTexts) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"    ", 0},      {"  0.3333", 0.3333},
               {"-12.5", -12.5}, {".0500", 0.05},
               {"1500.", 1500},  {"1234567890123456789", 1234567890123456789.0},
               {" 2005", 2005}};
  for (const auto& c : cases)
    EXPECT_EQ(xb::parse_numeric(c.text, static_cast<int>(std::strlen(c.text))), c.value) << c.text;
}

// val skips leading blanks and tabs, reads as far as the number goes and accepts an exponent. Text
// with no digits, such as "-", "." or "", gives 0.
TEST(Val, ReadsTheLeadingNumber) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"1", 1}, {"9", 9}, {"0", 0},           {"a", 0},     {" ", 0},
               {"-", 0}, {".", 0}, {"\t 12.5x", 12.5}, {"3e2", 300}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(xb::val(c.text).num, c.value) << c.text;
}

TEST(Trim, OnlyBlanksGo) {
  // The tab is kept, so only spaces count as blanks.
  EXPECT_EQ(xb::trim("a\t"), "a\t");
  EXPECT_EQ(xb::trim("a  "), "a");
  EXPECT_EQ(xb::ltrim("  1990"), "1990");
  EXPECT_EQ(xb::trim("   "), "");
}

TEST(ExactEqual, LengthsTypesAndNumbers) {
  EXPECT_TRUE(xb::exact_equal(Value::chr("ab"), Value::chr("ab")));
  // Trailing blanks make two character values unequal.
  EXPECT_FALSE(xb::exact_equal(Value::chr("ab"), Value::chr("ab ")));
  // Numbers compare by value alone, whatever their width and decimals.
  EXPECT_TRUE(xb::exact_equal(Value::number(3, 10, 0), Value::number(3.0, 4, 2)));
  // A character value compared with a number throws.
  EXPECT_THROW(xb::exact_equal(Value::chr("3"), Value::number(3)), xb::RuntimeError);
}

}  // namespace
