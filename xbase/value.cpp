#include "value.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "error.h"

namespace xb {

namespace {

// The longest text of a number (the C library's digits of the largest
// doubles with 18 decimals, and more decimals than any field has, fit).
constexpr size_t kNumberTextMax = 512;

// The two digits of 0 to 99, for writing numbers two digits at a time.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

using detail::kBeyondInt64;
using detail::kPow10;
using detail::pow10;

const char* type_name(Type t) {
  switch (t) {
    case Type::Char:
      return "C";
    case Type::Num:
      return "N";
    case Type::Logical:
      return "L";
    case Type::Date:
      return "D";
    case Type::Memo:
      return "M";
    case Type::Nil:
      break;
  }
  return "U";
}

void need_numbers(const Value& a, const Value& b, const char* op) {
  if (!a.is_num() || !b.is_num())
    throw RuntimeError(std::string("argument error: ") + type_name(a.type) + " " + op + " " +
                       type_name(b.type));
}

}  // namespace

bool exact_equal_values(const Value& a, const Value& b) {
  if (a.type != b.type)
    throw RuntimeError(std::string("incompatible types in comparison: ") + type_name(a.type) +
                       " and " + type_name(b.type));
  switch (a.type) {
    case Type::Num:
      return a.num == b.num;
    case Type::Logical:
      return a.log == b.log;
    default:
      return a.str == b.str;
  }
}

Value operator+(const Value& a, const Value& b) {
  need_numbers(a, b, "+");
  return Value::number(a.num + b.num);
}
Value operator-(const Value& a, const Value& b) {
  need_numbers(a, b, "-");
  return Value::number(a.num - b.num);
}
bool operator<(const Value& a, const Value& b) {
  need_numbers(a, b, "<");
  return a.num < b.num;
}
bool operator>(const Value& a, const Value& b) {
  need_numbers(a, b, ">");
  return a.num > b.num;
}

namespace {

// The C library's text of a scaled number beyond the integers of 64 bits
// (cut to the longest text kept); its length.
int big_number_text(double scaled, int dec, char (&big)[kNumberTextMax]) {
  return std::min(std::snprintf(big, sizeof big, "%.*f", dec, scaled / pow10(dec)),
                  int(sizeof big) - 1);
}

// The text of a scaled number, right-aligned in the width bytes at `out`
// with blanks before it; width is at least number_length().
void scaled_into(double k, int width, int dec, char* out) {
  char* q = out + width;
  if (std::fabs(k) >= kBeyondInt64) {
    char big[kNumberTextMax];
    for (int i = big_number_text(k, dec, big); i > 0;) *--q = big[--i];
  } else {
    // The digits from the right, two at a time where they can: dec of them
    // after the point, at least one before it.
    unsigned long long whole = static_cast<unsigned long long>(std::fabs(k));
    auto pair = [&] {
      const unsigned two = unsigned(whole % 100);
      whole /= 100;
      *--q = kPairs[2 * two + 1];
      *--q = kPairs[2 * two];
    };
    int fraction = dec;
    for (; fraction >= 2; fraction -= 2) pair();
    if (fraction == 1 || dec > 0) {
      if (fraction == 1) {
        *--q = char('0' + whole % 10);
        whole /= 10;
      }
      *--q = '.';
    }
    while (whole >= 10) pair();
    if (whole > 0 || q == out + width || *q == '.') *--q = char('0' + whole);
    if (k < 0) *--q = '-';
  }
  while (q > out) *--q = ' ';
}

}  // namespace

namespace detail {

double pow10_beyond_table(int d) { return std::pow(10.0, d); }

int big_number_length(double scaled, int dec) {
  char big[kNumberTextMax];
  return big_number_text(scaled, dec, big);
}

double big_stored_value(double scaled, int width, int dec) {
  char text[kNumberTextMax];
  const int w = std::min(width, int(sizeof text));
  scaled_into(scaled, w, dec, text);
  return parse_numeric(text, w);
}

}  // namespace detail

void stored_number_text(const StoredNumber& s, int width, int dec, char* out) {
  scaled_into(s.scaled, std::max(width, 0), std::max(dec, 0), out);
}

bool number_into(double n, int width, int dec, char* out, double& scaled) {
  if (dec < 0) dec = 0;
  scaled = round_scaled(n, dec);
  if (number_length(scaled, dec) > std::max(width, 0)) return false;
  scaled_into(scaled, std::max(width, 0), dec, out);
  return true;
}

std::string number_text(double n, int width, int dec) {
  // The digits right-aligned in a buffer that holds any number's text.
  char buf[kNumberTextMax];
  double scaled = 0;
  number_into(n, int(sizeof buf), dec, buf, scaled);
  const char* begin = buf;
  while (*begin == ' ') ++begin;
  const size_t len = size_t(buf + sizeof buf - begin);
  // The text is returned whole when it is wider than the width: a number
  // that does not fit is shown in full rather than as asterisks.
  std::string text;
  text.reserve(std::max(len, size_t(std::max(width, 0))));
  if (int(len) < width) text.append(size_t(width) - len, ' ');
  text.append(begin, len);
  return text;
}

std::string str(const Value& v) {
  if (!v.is_num()) throw RuntimeError(std::string("argument error: str of ") + type_name(v.type));
  return number_text(v.num, v.width < 0 ? 10 : v.width, v.dec);
}

bool numeric_field_text(double n, int w, int d, std::string& out) {
  out = number_text(n, w, d);
  return static_cast<int>(out.size()) <= w;
}

namespace {

// Extent of the longest beginning of s (from i) that reads as a number:
// sign, digits, point with digits, exponent.
size_t number_extent(std::string_view s, size_t i) {
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    size_t k = j + 1, frac = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++frac;
    if (frac > 0 || digits > 0) j = k, digits += frac;
  }
  if (digits == 0) return i;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    size_t exp = 0;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++exp;
    if (exp > 0) j = k;
  }
  return j;
}

double to_double(std::string_view s) {
  std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

double parse_numeric(const char* p, int len) {
  int i = 0;
  while (i < len && p[i] == ' ') ++i;
  int end = len;
  while (end > i && p[end - 1] == ' ') --end;
  if (i == end) return 0;
  // [sign]digits[.digits], at least one digit; anything else holds no
  // number. Fewer than 16 significant digits are read here: the quotient
  // of two exact doubles is rounded once, as strtod rounds.
  int j = i;
  const bool neg = p[j] == '-';
  if (neg || p[j] == '+') ++j;
  unsigned long long mant = 0;
  int ndig = 0, frac = 0;
  bool point = false;
  for (; j < end; ++j) {
    const char c = p[j];
    if (c >= '0' && c <= '9') {
      mant = mant * 10 + unsigned(c - '0');
      ++ndig;
      if (point) ++frac;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (ndig == 0) return std::numeric_limits<double>::quiet_NaN();
  if (ndig <= 15) {
    const double v = static_cast<double>(mant) / kPow10[frac];
    return neg ? -v : v;
  }
  return to_double(std::string_view(p + i, static_cast<size_t>(end - i)));
}

Value val(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t end = number_extent(s, i);
  if (end == i) return Value::number(0, -1, 0);
  std::string_view t = s.substr(i, end - i);
  int dec = 0;
  size_t point = t.find('.');
  if (point != std::string_view::npos) {
    size_t k = point + 1;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ++dec;
  }
  return Value::number(to_double(t), -1, dec);
}

std::string trim(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  return std::string(s.substr(0, end));
}

std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}

std::string alltrim(std::string_view s) { return ltrim(trim(s)); }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace xb
