// Values of the xBase layer and the number and text rules shared by tables,
// console and files.
//
// A character value is a byte string (no encoding is assumed). A numeric
// value carries, beside the number, the width and decimals of the field it
// was read from; assignment keeps them, and str() uses them.
#pragma once

#include <cstdint>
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

// Rounds n to dec decimals, halves away from zero, and returns the result
// as the integer n * 10^dec (the scaled value). Exact for |result| < 2^63.
double round_scaled(double n, int dec);

// The numeric storage rule in place: the text of n rounded to dec decimals,
// right-aligned in the width bytes at `out` (blanks before it). False when
// it needs more than width characters; `out` then holds part of it.
// `scaled` receives n * 10^dec rounded, the digits as an integer.
bool number_into(double n, int width, int dec, char* out, double& scaled);
// The number that the digits of a scaled integer with dec decimals read
// back as (parse_numeric of them), when it follows exactly; NaN otherwise.
double scaled_value(double scaled, int dec);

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
