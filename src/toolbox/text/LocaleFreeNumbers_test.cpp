#include "toolbox/text/LocaleFreeNumbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <limits>
#include <string>

namespace qv {
namespace toolbox {
namespace text {
namespace {

// The C library in the C locale (a test process never sets another one) is the oracle:
// the helpers must give its exact texts, values, stop positions and range reports.

std::string printed(const char* format, int precision, double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, precision, value);
  return buffer;
}

TEST(LocaleFreeNumbers, FormatsAsPrintfInTheCLocale) {
  const double values[] = {0.0,
                           -0.0,
                           0.1,
                           0.3,
                           -2.5,
                           1.0 / 3.0,
                           6755399441055744.0,
                           1e21,
                           123456789.125,
                           1e-5,
                           9.9999999999999995e-7,
                           5e-324,
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN()};
  const struct {
    FloatFormat format;
    const char* printf;
  } conversions[] = {{FloatFormat::General, "%.*g"}, {FloatFormat::Scientific, "%.*e"}, {FloatFormat::Fixed, "%.*f"}};
  for (const auto& c : conversions)
    for (const int precision : {0, 1, 4, 6, 15, 17, 25})
      for (const double v : values)
        EXPECT_EQ(formatDouble(v, c.format, precision), printed(c.printf, precision, v))
            << c.printf << " precision " << precision << " of " << printed("%.*a", 13, v);
  EXPECT_EQ(formatG(0.1), "0.1");
  EXPECT_EQ(formatG(0.1, 17), "0.10000000000000001");
  EXPECT_EQ(formatE(1234.5, 4), "1.2345e+03");
  EXPECT_EQ(formatF(-1.0), "-1.000000");
  EXPECT_EQ(formatDouble(0.25, FloatFormat::General, -1), "0.25");

  char small[4];
  EXPECT_EQ(formatDouble(small, small + sizeof small, 0.125, FloatFormat::General, 6), nullptr);
  char fits[5];
  char* const end = formatDouble(fits, fits + sizeof fits, 0.125, FloatFormat::General, 6);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::string(fits, end), "0.125");
}

template <class... Args>
void expectPrintf(const char* format, Args... args) {
  char expected[512];
  std::snprintf(expected, sizeof expected, format, args...);
  EXPECT_EQ(formatPrintf(format, args...), expected) << format;
}

TEST(LocaleFreeNumbers, FormatsWholePrintfFormatsAsTheCLibraryInTheCLocale) {
  const double values[] = {0.0,
                           -0.0,
                           0.5,
                           -2.25,
                           1e-5,
                           123456.789,
                           1e21,
                           6755399441055744.0,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::quiet_NaN()};
  const char* const formats[] = {"%g",     "%e",       "%f",      "%G",    "%E",     "%F",      "%.17g",
                                 "%.0e",   "%.0f",     "%#.0f",   "%#.0e", "%#g",    "%#.3g",   "%#.1g",
                                 "%12.4g", "%-12.4e|", "%012.3f", "%+g",   "% g",    "%+08.2f", "%-+9.1e|",
                                 "%2.2g",  "%6.2g",    "%.2g",    "%4.4g", "%#10.3G"};
  for (const char* format : formats)
    for (const double v : values) expectPrintf(format, v);
  expectPrintf("%*.*g|%-*g|", 10, 3, 0.125, 6, 2.5);
  expectPrintf("%*g|", -7, 2.5);
  expectPrintf("%.*f", -1, 2.5);
  expectPrintf("QH%.4d point p%d distance %2.2g to facet f%u, %s 100%%", 6154, 12, 1.5e-15, 7u, "flat");
  expectPrintf("%hhd %hd %ld %lld %zu %td %jd %lu %llx %o %X %5.3d %-4i|", 300, 70000, -5L, 1LL << 40,
               static_cast<std::size_t>(9), static_cast<std::ptrdiff_t>(-3), static_cast<std::intmax_t>(8), 4UL, 255ULL,
               8, 255, 7, 3);
  expectPrintf("%c%5s%-5s|%.2s %p", 'x', "ab", "cd", "efgh", static_cast<void*>(nullptr));
  EXPECT_EQ(formatPrintf("%'d %'.2f", 1234567, 1234.5), "1234567 1234.50");
  EXPECT_EQ(formatPrintf("plain"), "plain");
}

TEST(LocaleFreeNumbers, ReadsAsStrtodInTheCLocale) {
  const char* const texts[] = {"0.5",
                               "  \t\n-0.25",
                               "+1e-1",
                               "1e",
                               "1e+",
                               "1.5e3x",
                               ".5",
                               "5.",
                               ".",
                               "",
                               "-",
                               "+-1",
                               "--1",
                               "0x1.8p3",
                               "-0x10",
                               "0x",
                               "0xg",
                               "0x-1",
                               "0X1P-2",
                               "0x.8",
                               "inf",
                               "-Infinity",
                               "INFINIT",
                               "nan",
                               "-nan",
                               "nan(123)",
                               "NaN(",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "-1e-400",
                               "0.001e310",
                               "1e-310",
                               "2.2250738585072011e-308",
                               "2.2250738585072014e-308",
                               "4.9406564584124654e-324",
                               "0x1p-1070",
                               "0x1.0000000000001p-1070",
                               "12,5",
                               "1 2",
                               "0.1000000000000000055511151231257827",
                               "123456789012345678901234567890",
                               "e5",
                               "x"};
  for (const char* text : texts) {
    errno = 0;
    char* libraryStop = nullptr;
    const double expected = std::strtod(text, &libraryStop);
    const bool range = errno == ERANGE;
    const std::size_t used = static_cast<std::size_t>(libraryStop - text);

    const ParsedDouble parsed = parseDouble(text, text + std::strlen(text));
    EXPECT_EQ(parsed.used, used) << '"' << text << '"';
    EXPECT_EQ(parsed.outOfRange, range) << '"' << text << '"';
    EXPECT_EQ(printed("%.*a", 13, parsed.value), printed("%.*a", 13, expected)) << '"' << text << '"';
    EXPECT_EQ(std::signbit(parsed.value), std::signbit(expected)) << '"' << text << '"';

    errno = 0;
    char* stop = nullptr;
    const double value = strtodClassic(text, &stop);
    EXPECT_EQ(stop, libraryStop) << '"' << text << '"';
    EXPECT_EQ(errno == ERANGE, range) << '"' << text << '"';
    EXPECT_EQ(printed("%.*a", 13, value), printed("%.*a", 13, expected)) << '"' << text << '"';
  }
}

TEST(LocaleFreeNumbers, ReadsOnlyTheGivenRange) {
  const std::string text = "0.1250";
  EXPECT_EQ(parseDouble(text.data(), text.data() + 4).value, 0.12);
  EXPECT_EQ(parseDouble(text.data(), text.data() + 4).used, 4u);
  EXPECT_EQ(parseDouble(text).value, 0.125);
  errno = 0;
  EXPECT_EQ(strtodClassic("7", nullptr), 7.0);
  EXPECT_EQ(errno, 0);
}

}  // namespace
}  // namespace text
}  // namespace toolbox
}  // namespace qv
