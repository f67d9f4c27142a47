#pragma once
// Numbers read and written as text in the C locale's form (a '.' decimal point, no digit
// grouping) whatever locale the host process has set with setlocale or std::locale::global.
// The C library's strtod and printf family follow the process's LC_NUMERIC, so a host that
// sets a decimal-comma locale would make them write "0,5" and stop reading "0.5" at the
// point. These functions give exactly what those would give in the C locale: they write through
// the locale-free <charconv> conversions and read through strtod_l with a "C" locale object of
// their own; they never change any locale. Streams that format or read numbers are imbued with
// std::locale::classic() instead.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qv {
namespace toolbox {
namespace text {

// The printf conversions of a double: 'g' (General), 'e' (Scientific), 'f' (Fixed).
enum class FloatFormat { General, Scientific, Fixed };

// The text printf("%.*g" / "%.*e" / "%.*f", precision, value) writes in the C locale,
// "inf", "-inf", "nan" and "-nan" included. A negative precision means the default, 6.
std::string formatDouble(double value, FloatFormat format, int precision);

// Shorthands for the common conversions: "%.*g", "%.*e" and "%.*f" in the C locale.
std::string formatG(double value, int precision = 6);
std::string formatE(double value, int precision = 6);
std::string formatF(double value, int precision = 6);

// Writes formatDouble's text into [first, last) without a terminating NUL and returns the
// end of what it wrote, or nullptr (nothing usable written) when the text does not fit.
char* formatDouble(char* first, char* last, double value, FloatFormat format, int precision);

// What snprintf(format, ...) writes in the C locale, for formats whose floating conversions
// (e, E, f, F, g, G with any flags, width and precision) take doubles: those are written by
// formatDouble's conversions, every other conversion by the C library, whose integer, text
// and pointer conversions do not depend on the locale (a "'" grouping flag is dropped: the
// C locale groups nothing). Not for the a/A conversions and the L length modifier (left to
// the C library) nor %n (writes nothing).
std::string formatPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatPrintfList(const char* format, std::va_list args);

// A number read from the front of a text.
struct ParsedDouble {
  double value = 0.0;       // 0 when nothing was read
  std::size_t used = 0;     // characters read, leading white space included; 0 when none
  bool outOfRange = false;  // strtod would set ERANGE: overflow (value +-inf), underflow
                            // (an inexact result too small for a normal double: 0, a
                            // subnormal value or, rounded up, the least normal one)
};

// What strtod reads from [begin, end) in the C locale: leading white space, an optional
// sign, then a decimal or "0x" hexadecimal number, "inf", "infinity" or "nan" (with an
// optional "(chars)"), case-insensitively; the same value, length and range report. Nothing
// past `end` is read; the range need not be NUL-terminated.
ParsedDouble parseDouble(const char* begin, const char* end);
ParsedDouble parseDouble(const std::string& text);

// strtod of the C locale for a NUL-terminated text, with strtod's interface: the value, the
// stop position in *stop (when stop is not null) and errno set to ERANGE out of range
// (errno is left as it was otherwise, as strtod does).
double strtodClassic(const char* text, char** stop);

}  // namespace text
}  // namespace toolbox
}  // namespace qv
