#include "toolbox/text/LocaleFreeNumbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace qv {
namespace toolbox {
namespace text {

namespace {

std::chars_format charsFormat(FloatFormat format) {
  switch (format) {
    case FloatFormat::Scientific:
      return std::chars_format::scientific;
    case FloatFormat::Fixed:
      return std::chars_format::fixed;
    default:
      return std::chars_format::general;
  }
}

// The white space strtod skips in the C locale.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Whether a number text that does not fit a double is too large (rather than too small):
// the sign of its order of magnitude, from the position of its first nonzero digit and its
// exponent. Only texts far outside the double range reach here, so the sign is enough.
bool overflows(const char* p, const char* end, bool hex) {
  long long order = 0;
  bool nonzero = false, point = false;
  for (; p < end && (isDigit(*p, hex) || *p == '.'); ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    if (*p != '0') nonzero = true;
    if (nonzero && !point) ++order;  // an integer digit from the first nonzero one
    if (!nonzero && point) --order;  // a zero between the point and the first nonzero
  }
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    long long exponent = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
    order += negative ? -exponent : exponent;
  }
  return order > 0;
}

}  // namespace

char* formatDouble(char* first, char* last, double value, FloatFormat format, int precision) {
  const std::to_chars_result r = std::to_chars(first, last, value, charsFormat(format), precision < 0 ? 6 : precision);
  return r.ec == std::errc() ? r.ptr : nullptr;
}

std::string formatDouble(double value, FloatFormat format, int precision) {
  if (precision < 0) precision = 6;
  // A sign, 309 integer digits, the point, the requested digits and an exponent at most.
  std::string text(static_cast<std::size_t>(precision) + 330, '\0');
  char* const end = formatDouble(&text[0], &text[0] + text.size(), value, format, precision);
  text.resize(end ? static_cast<std::size_t>(end - &text[0]) : 0);
  return text;
}

std::string formatG(double value, int precision) { return formatDouble(value, FloatFormat::General, precision); }
std::string formatE(double value, int precision) { return formatDouble(value, FloatFormat::Scientific, precision); }
std::string formatF(double value, int precision) { return formatDouble(value, FloatFormat::Fixed, precision); }

ParsedDouble parseDouble(const char* begin, const char* end) {
  ParsedDouble out;
  const char* p = begin;
  while (p < end && isCSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // from_chars takes a '-' of its own, which strtod does not after a sign or "0x".
  if (p < end && (*p == '+' || *p == '-')) return out;
  const bool hex = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const char* const digits = hex ? p + 2 : p;
  double value = 0.0;
  std::from_chars_result r{digits, std::errc::invalid_argument};
  if (!hex || (digits < end && *digits != '-' && *digits != '+'))
    r = std::from_chars(digits, end, value, hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) {
    // "0x" without hexadecimal digits reads as the "0" before it.
    if (!hex) return out;
    r.ptr = p + 1;
    r.ec = std::errc();
    value = 0.0;
  }
  out.used = static_cast<std::size_t>(r.ptr - begin);
  if (r.ec == std::errc::result_out_of_range) {
    out.outOfRange = true;
    value = overflows(digits, r.ptr, hex) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min()) {
    // strtod reports a subnormal result as an underflow when it is inexact.
    long double wide = 0.0L;
    const std::from_chars_result w =
        std::from_chars(digits, r.ptr, wide, hex ? std::chars_format::hex : std::chars_format::general);
    out.outOfRange = w.ec != std::errc() || static_cast<long double>(value) != wide;
  }
  out.value = negative ? -value : value;
  return out;
}

ParsedDouble parseDouble(const std::string& text) { return parseDouble(text.data(), text.data() + text.size()); }

double strtodClassic(const char* text, char** stop) {
  // The longest run of characters a number can be made of bounds the text to read, so that
  // reading one number out of a long text costs its own length only.
  const char* end = text;
  while (isCSpace(*end)) ++end;
  for (; *end; ++end) {
    const char c = *end;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
          c == '-' || c == '(' || c == ')' || c == '_'))
      break;
  }
  const ParsedDouble parsed = parseDouble(text, end);
  if (stop) *stop = const_cast<char*>(text + parsed.used);
  if (parsed.outOfRange) errno = ERANGE;
  return parsed.value;
}

}  // namespace text
}  // namespace toolbox
}  // namespace qv
