#include "toolbox/text/LocaleFreeNumbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <system_error>

// strtod_l and newlocale, with the locale_t they take.
#include <locale.h>
#include <stdlib.h>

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

// The digits of printf's "%#.*g": the general conversion with its trailing zeros and its
// decimal point kept.
std::string alternateGeneral(double magnitude, int precision) {
  if (precision == 0) precision = 1;
  const std::string scientific = formatDouble(magnitude, FloatFormat::Scientific, precision - 1);
  const int exponent = magnitude == 0.0 ? 0 : std::atoi(scientific.c_str() + scientific.find('e') + 1);
  if (precision > exponent && exponent >= -4)
    return formatDouble(magnitude, FloatFormat::Fixed, precision - 1 - exponent);
  return scientific;
}

// One floating conversion of printf (e, E, f, F, g, G) with its flags, width and precision.
std::string floatingConversion(double value, char conversion, const std::string& flags, int width, int precision) {
  const auto has = [&flags](char flag) { return flags.find(flag) != std::string::npos; };
  if (precision < 0) precision = 6;
  const char lower = static_cast<char>(conversion | 0x20);
  const bool finite = std::isfinite(value);
  const double magnitude = std::fabs(value);
  std::string sign = std::signbit(value) ? "-" : has('+') ? "+" : has(' ') ? " " : "";
  std::string body;
  if (!finite) {
    body = std::isnan(value) ? "nan" : "inf";
  } else if (lower == 'g' && has('#')) {
    body = alternateGeneral(magnitude, precision);
  } else {
    body = formatDouble(magnitude,
                        lower == 'e'   ? FloatFormat::Scientific
                        : lower == 'f' ? FloatFormat::Fixed
                                       : FloatFormat::General,
                        precision);
  }
  if (finite && has('#') && body.find('.') == std::string::npos) {
    const std::size_t e = body.find('e');
    body.insert(e == std::string::npos ? body.size() : e, 1, '.');
  }
  if (conversion != lower)
    for (char& c : body)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::size_t length = sign.size() + body.size();
  const std::size_t pad =
      width > 0 && static_cast<std::size_t>(width) > length ? static_cast<std::size_t>(width) - length : 0;
  if (has('-')) return sign + body + std::string(pad, ' ');
  if (has('0') && finite) return sign + std::string(pad, '0') + body;
  return std::string(pad, ' ') + sign + body;
}

// snprintf of one conversion, for the conversions that do not depend on the locale.
template <class T>
void appendConversion(std::string& out, const std::string& spec, T value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    out.append(small, static_cast<std::size_t>(n));
    return;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&text[0], text.size(), spec.c_str(), value);
  out.append(text.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string formatPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = formatPrintfList(format, args);
  va_end(args);
  return out;
}

std::string formatPrintfList(const char* format, std::va_list args) {
  std::va_list ap;
  va_copy(ap, args);
  std::string out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const std::size_t n = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* const start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string flags;
    for (; *p && std::strchr("-+ #0'", *p); ++p)
      if (*p != '\'') flags += *p;
    int width = -1, precision = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++p;
    } else {
      for (width = 0; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        for (precision = 0; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
      }
    }
    const char* const lengthStart = p;
    while (*p && std::strchr("hljztLq", *p)) ++p;
    const std::string length(lengthStart, p);
    const char conversion = *p;
    if (!conversion) {
      out.append(start);
      break;
    }
    ++p;
    std::string spec = "%" + flags;
    if (width > 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    spec += length;
    spec += conversion;
    const bool wide =
        length == "l" || length == "ll" || length == "q" || length == "j" || length == "z" || length == "t";
    switch (conversion) {
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
        if (length == "L") {
          appendConversion(out, spec, va_arg(ap, long double));
        } else {
          out += floatingConversion(va_arg(ap, double), conversion, flags, width, precision);
        }
        break;
      case 'a':
      case 'A':
        if (length == "L") {
          appendConversion(out, spec, va_arg(ap, long double));
        } else {
          appendConversion(out, spec, va_arg(ap, double));
        }
        break;
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        // Every integer argument is read at its promoted width; snprintf narrows hh and h.
        if (!wide) {
          appendConversion(out, spec, va_arg(ap, int));
        } else if (length == "z") {
          appendConversion(out, spec, va_arg(ap, std::size_t));
        } else if (length == "t") {
          appendConversion(out, spec, va_arg(ap, std::ptrdiff_t));
        } else if (length == "j") {
          appendConversion(out, spec, va_arg(ap, std::intmax_t));
        } else if (length == "l") {
          appendConversion(out, spec, va_arg(ap, long));
        } else {
          appendConversion(out, spec, va_arg(ap, long long));
        }
        break;
      case 'c':
        if (length == "l") {
          appendConversion(out, spec, va_arg(ap, std::wint_t));
        } else {
          appendConversion(out, spec, va_arg(ap, int));
        }
        break;
      case 's':
        if (length == "l") {
          appendConversion(out, spec, va_arg(ap, const wchar_t*));
        } else {
          appendConversion(out, spec, va_arg(ap, const char*));
        }
        break;
      case 'p':
        appendConversion(out, spec, va_arg(ap, void*));
        break;
      case 'n':
        static_cast<void>(va_arg(ap, void*));
        break;
      default:
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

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

namespace {

// The C library's own "C" locale object, made once: strtod_l reads with it whatever locale
// the process or the calling thread has set, and it is never changed, so any thread may use it.
locale_t classicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// strtod_l in the C locale on a NUL-terminated text. errno is left as it was.
ParsedDouble readClassic(const char* text) {
  const locale_t locale = classicLocale();
  if (locale == static_cast<locale_t>(0)) throw std::bad_alloc();
  const int saved = errno;
  errno = 0;
  char* stop = nullptr;
  ParsedDouble out;
  out.value = strtod_l(text, &stop, locale);
  out.outOfRange = errno == ERANGE;
  out.used = static_cast<std::size_t>(stop - text);
  errno = saved;
  return out;
}

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '(' || c == ')' || c == '_';
}

}  // namespace

ParsedDouble parseDouble(const char* begin, const char* end) {
  // strtod reads nothing past the white space and the longest run of characters a number can
  // be made of, so only that much of the range is copied to be NUL-terminated: reading one
  // number out of a long text costs its own length only.
  const char* last = begin;
  while (last < end && isCSpace(*last)) ++last;
  while (last < end && isNumberCharacter(*last)) ++last;
  const std::size_t length = static_cast<std::size_t>(last - begin);
  char small[64];
  if (length < sizeof small) {
    std::memcpy(small, begin, length);
    small[length] = '\0';
    return readClassic(small);
  }
  return readClassic(std::string(begin, last).c_str());
}

ParsedDouble parseDouble(const std::string& text) { return readClassic(text.c_str()); }

double strtodClassic(const char* text, char** stop) {
  const ParsedDouble parsed = readClassic(text);
  if (stop) *stop = const_cast<char*>(text + parsed.used);
  if (parsed.outOfRange) errno = ERANGE;
  return parsed.value;
}

}  // namespace text
}  // namespace toolbox
}  // namespace qv
