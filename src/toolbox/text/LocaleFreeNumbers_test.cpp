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
#include <vector>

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

// Every reading of the text (a range, a std::string and the strtod interface) gives strtod's
// value bits, stop position and range report.
void expectReadsAsStrtod(const std::string& text) {
  errno = 0;
  char* libraryStop = nullptr;
  const double expected = std::strtod(text.c_str(), &libraryStop);
  const bool range = errno == ERANGE;
  const std::size_t used = static_cast<std::size_t>(libraryStop - text.c_str());
  const std::string shown = '"' + (text.size() > 80 ? text.substr(0, 40) + "..." + text.substr(text.size() - 20) : text) +
                            "\" of " + std::to_string(text.size()) + " characters";

  for (const ParsedDouble& parsed : {parseDouble(text.data(), text.data() + text.size()), parseDouble(text)}) {
    EXPECT_EQ(parsed.used, used) << shown;
    EXPECT_EQ(parsed.outOfRange, range) << shown;
    EXPECT_EQ(printed("%.*a", 13, parsed.value), printed("%.*a", 13, expected)) << shown;
    EXPECT_EQ(std::signbit(parsed.value), std::signbit(expected)) << shown;
  }

  errno = 0;
  char* stop = nullptr;
  const double value = strtodClassic(text.c_str(), &stop);
  EXPECT_EQ(stop, libraryStop) << shown;
  EXPECT_EQ(errno == ERANGE, range) << shown;
  EXPECT_EQ(printed("%.*a", 13, value), printed("%.*a", 13, expected)) << shown;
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
  for (const char* text : texts) expectReadsAsStrtod(text);
}

// The texts where a reading of its own would part from the C library's: hexadecimal digits
// after "0x" that spell no number, results near and below the least normal double, long
// digit strings whose first digits are far from their exponent, and huge exponents.
TEST(LocaleFreeNumbers, ReadsEdgeTextsAsStrtodInTheCLocale) {
  const std::string zeros(399, '0');
  std::vector<std::string> texts = {
      // "inf" and "nan" after "0x" are no hexadecimal digits: strtod reads the "0".
      "0xinf", "-0XINFINITY", "0xnan", "+0XNaN(1)", "0xi", "0x-inf", "infinityx", "nan(a-b)", "nan()", " -NAN(_x9)",
      // Subnormal results, exact and inexact, and the ones that round to the least normal.
      "4.3247597114776702552e-309", "2.2250738585072012e-308", "2.2250738585072011e-308", "2.2250738585072013e-308",
      "2.225073858507201136057409796709131975934819546351645648e-308", "0x1.fffffffffffffp-1023",
      "0x1.fffffffffffff8p-1023", "0x1.fffffffffffff7p-1023", "0x1p-1074", "0x1.8p-1074", "0x1p-1075",
      "0x1.0000000000001p-1075", "0x3p-1076", "2.4703282292062327e-324", "2.4703282292062328e-324",
      "-4.9406564584124654e-324", "1e-320", "0x0.0000000000001p-1022",
      // Overflow, underflow to 0 and exponents of any length.
      "1.7976931348623158e308", "1.7976931348623159e308", "0x1.fffffffffffffcp1023", "0x1.fffffffffffffbp1023",
      "-1e309", "1e-400", "-0x1p-1080", "1e99999999999999999999", "1e-99999999999999999999", "0e99999999999999999999",
      "0x1p99999999999999999999", "-0x1p-99999999999999999999", "0x0p99999999999999999999",
      // Signs, white space, trailing characters, empty exponents, "0x" without digits.
      " \t+0x1p3junk", "\v-1.5e+2e3", "\f.5.5", "\r\n1e-", "1.e5", "0x1.p1", "0x1p", "0x1p+", "0X", "-0x", "0x.",
      "0x.p1", "0xp1", "0x+1", ".e1", "0x1.8p3(", "1_000", "1e5_"};
  // Long digit strings: the value is set by the digits far from the first one.
  texts.push_back("0x1" + zeros + "p-400");          // 2^1196: overflow
  texts.push_back("-0x1" + zeros + "p-1600");        // 2^-4: exact
  texts.push_back("0x0." + zeros + "1p+1600");       // 2^4: exact
  texts.push_back("0x0." + zeros + "1p+400");        // 2^-1196: underflow to 0
  texts.push_back("0x1" + zeros + "p-2670");         // 2^-1074 from 1596 bits of zeros
  texts.push_back("0x1" + zeros + "1p-2670");        // a sticky bit past the last one kept
  texts.push_back("1" + zeros + "e-400");            // 1: exact
  texts.push_back("0." + zeros + "1e400");           // 1: exact
  texts.push_back("1" + zeros + "e-710");            // 1e-311: a subnormal value, inexact
  texts.push_back("2" + zeros + "e90");              // 2e489: overflow
  texts.push_back("0." + zeros + "2e90");            // 2e-310: a subnormal value, inexact
  // The whole decimal expansions of subnormal and least normal values are exact.
  for (const double v : {0x1p-1074, 0x3p-1074, 0x1.8p-1030, 0x1p-1022, -0x1.fffffffffffffp-1023}) {
    char digits[1200];
    std::snprintf(digits, sizeof digits, "%.800e", v);
    texts.push_back(digits);
    digits[std::strlen(digits) - 6] = '1';  // the last kept digit raised: inexact
    texts.push_back(digits);
  }
  for (const std::string& text : texts) expectReadsAsStrtod(text);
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
