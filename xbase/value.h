// Values of the xBase layer and the number and text rules shared by tables,
// console and files.
//
// A character value is a byte string (no encoding is assumed). A numeric
// value carries, beside the number, the width and decimals of the field it
// was read from; assignment keeps them, and str() uses them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace xb {

enum class Type : char {
  Nil = 'U',
  Char = 'C',
  Num = 'N',
  Logical = 'L',
  Date = 'D',
  Memo = 'M',
};

struct Value {
  Type type = Type::Nil;
  double num = 0;    // Num
  int width = -1;    // Num: the recorded width; -1 when none was recorded
  int dec = 0;       // Num: the recorded decimals
  bool log = false;  // Logical
  std::string str;   // Char, Date (eight digits YYYYMMDD or blanks), Memo (raw block text)

  static Value chr(std::string_view s) {
    Value v;
    v.type = Type::Char;
    v.str.assign(s);
    return v;
  }
  static Value number(double n, int width = -1, int dec = 0) {
    Value v;
    v.type = Type::Num;
    v.num = n;
    v.width = width;
    v.dec = dec;
    return v;
  }
  static Value logical(bool b) {
    Value v;
    v.type = Type::Logical;
    v.log = b;
    return v;
  }

  bool is_num() const { return type == Type::Num; }
  bool is_char() const { return type == Type::Char; }
};

// Exact equality: texts equal only with the same length and bytes, numbers
// by value with no tolerance; values of kinds that cannot be compared raise
// a RuntimeError.
bool exact_equal_values(const Value& a, const Value& b);
inline bool exact_equal(const Value& a, const Value& b) {
  if (a.type == Type::Num && b.type == Type::Num) return a.num == b.num;  // without a call
  return exact_equal_values(a, b);
}

// Arithmetic and ordering on numeric values; a non-numeric operand raises
// a RuntimeError. Results carry no recorded width.
Value operator+(const Value& a, const Value& b);
Value operator-(const Value& a, const Value& b);
bool operator<(const Value& a, const Value& b);
bool operator>(const Value& a, const Value& b);

// The double-precision number two steps below one half: a fraction above it
// rounds away from zero.
inline constexpr double kHalfThreshold = 0.4999999999999999;

namespace detail {

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr uint64_t kPow10Int[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL,
                                         10000000000000000ULL,
                                         100000000000000000ULL,
                                         1000000000000000000ULL,
                                         10000000000000000000ULL};
// Scaled numbers from here on are written with the C library's digits.
inline constexpr double kBeyondInt64 = 9.2e18;

double pow10_beyond_table(int d);
inline double pow10(int d) { return d >= 0 && d <= 22 ? kPow10[d] : pow10_beyond_table(d); }

// The number of decimal digits of x (1 for 0).
inline int digit_count(uint64_t x) {
  const uint64_t y = x | 1;                        // the same digits, at least one
  const int t = (std::bit_width(y) * 1233) >> 12;  // log10(y), or one less
  return t + (y >= kPow10Int[t] ? 1 : 0);
}

int big_number_length(double scaled, int dec);
double big_stored_value(double scaled, int width, int dec);

}  // namespace detail

// Rounds n to dec decimals, halves away from zero, and returns the result
// as the integer n * 10^dec (the scaled value). Exact for |result| < 2^63.
inline double round_scaled(double n, int dec) {
  if (n == 0) return 0;
  const double p = n * detail::pow10(dec);
  const double a = std::fabs(p);
  double whole = std::floor(a);
  if (a - whole > kHalfThreshold) whole += 1;
  if (whole == 0) return 0;  // zero never carries a sign
  return p < 0 ? -whole : whole;
}

// The number that the digits of a scaled integer with dec decimals read
// back as (parse_numeric of them), when it follows exactly; NaN otherwise.
inline double scaled_value(double scaled, int dec) {
  return std::fabs(scaled) < 1e15 && dec >= 0 && dec < 15
             ? scaled / detail::kPow10[dec]
             : std::numeric_limits<double>::quiet_NaN();
}

// The number of characters of the text of a scaled number with dec
// decimals: a minus sign, at least one digit before the point, and exactly
// dec digits after it (no point when dec is 0).
inline int number_length(double scaled, int dec) {
  if (std::fabs(scaled) >= detail::kBeyondInt64) return detail::big_number_length(scaled, dec);
  const int digits = detail::digit_count(static_cast<uint64_t>(std::fabs(scaled)));
  return std::max(digits - dec, 1) + (dec > 0 ? dec + 1 : 0) + (scaled < 0 ? 1 : 0);
}

// The numeric storage rule's outcome for n in a numeric field of width w
// and decimals d: whether its text fits the width, its digits as an integer
// (n x 10^d rounded, halves away from zero), and the number the field reads
// back as once it holds that text. A number that does not fit leaves the
// field blank, which reads 0. Every numeric field write is decided here, and
// so is every sum that is kept outside a field as the field would hold it.
struct StoredNumber {
  bool fits = false;
  double scaled = 0;
  double value = 0;
};
inline StoredNumber numeric_storage(double n, int width, int dec) {
  if (dec < 0) dec = 0;
  StoredNumber s;
  s.scaled = round_scaled(n, dec);
  s.fits = number_length(s.scaled, dec) <= std::max(width, 0);
  if (!s.fits) return s;  // the field is left blank: it reads 0
  s.value = scaled_value(s.scaled, dec);
  // Too many digits to divide exactly: the number the text reads as.
  if (std::isnan(s.value)) [[unlikely]]
    s.value = detail::big_stored_value(s.scaled, width, dec);
  return s;
}
// The text of a number that fits (numeric_storage with the same width and
// decimals), right-aligned in the width bytes at `out`.
void stored_number_text(const StoredNumber& s, int width, int dec, char* out);

// The numeric storage rule in place: the text of n rounded to dec decimals,
// right-aligned in the width bytes at `out` (blanks before it). False when
// it needs more than width characters (`out` is then left as it was).
// `scaled` receives n * 10^dec rounded, the digits as an integer.
bool number_into(double n, int width, int dec, char* out, double& scaled);
// Number to text: n rounded to dec decimals, fixed point, right-aligned in
// width characters. A text longer than width is returned whole: this layer
// never replaces a number by asterisks, so a value is never lost in output.
std::string number_text(double n, int width, int dec);

// str() with one argument: the value's own width (10 when none) and decimals.
std::string str(const Value& v);

// Numeric storage rule: the text that a numeric field of width w and
// decimals d stores for n, or false when it needs more than w characters.
bool numeric_field_text(double n, int w, int d, std::string& out);

// Reads the number that a numeric field's bytes hold: blanks read 0; a
// number is blanks, an optional sign (+ or -), digits with at most one
// decimal point (at least one digit), blanks, in that order, so that a
// number stored left-aligned reads as well. Any other bytes (a letter, the
// asterisks of a number too wide, NUL bytes, two signs, a lone sign or
// point, an exponent) hold no number: NaN, for the caller to refuse.
double parse_numeric(const char* p, int len);

// Text to number: leading blanks and tabs skipped, then the longest
// beginning that reads as a number; 0 when there is none. This is the
// function on texts (a typed answer, "12abc" gives 12), not the reading of
// a numeric field, which takes the whole field or refuses it.
Value val(std::string_view s);

// Trailing / leading blanks (0x20 only) removed.
std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string alltrim(std::string_view s);

// The text with its letters in upper case (the C library's, byte by byte).
std::string upper(std::string_view s);

}  // namespace xb
