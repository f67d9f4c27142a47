/*
 * Pins the spelling of number literals with tables, then reads thousands of them back and compares
 * bits, so both text and value are covered. The list tests fix the line-break rules, which differ
 * between real and integer lists. The remaining tests cover array declarations, identifier search,
 * comments and the chunked copy, which writes into an in-memory project. The tests share no
 * mutable state and can run in any order.
 */
#include "tarn/codegen/Literals.h"

#include "tarn/codegen/MultifileProject.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Each row gives one value and its text in C, C# and Octave. The rows around 0.1 and 0.01 and
// around 1e16 and 1e17 sit on either side of the switch between fixed and exponent form.
TEST(SourceLiterals, DoubleLiteralsOfEachLanguage) {
  struct Case {
    double value;
    const char* c;
    const char* csharp;
    const char* octave;
  };
  // The columns differ by rule: C# needs a digit after the point, Octave uses at least three
  // exponent digits where the others use two, and only C# keeps the sign of -0.0.
  const Case cases[] = {
      {1, "1.", "1.0", "1."},
      {100, "100.", "100.0", "100."},
      {0.5, "0.5", "0.5", "0.5"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.1, "0.10000000000000001", "0.10000000000000001", "0.10000000000000001"},
      {0.01, "1.e-02", "1.0e-02", "1.e-002"},
      {0.05, "5.0000000000000003e-02", "5.0000000000000003e-02", "5.0000000000000003e-002"},
      {1e16, "10000000000000000.", "10000000000000000.0", "10000000000000000."},
      {1e17, "1.e+17", "1.0e+17", "1.e+017"},
      {1e20, "1.e+20", "1.0e+20", "1.e+020"},
      {1e300, "1.0000000000000001e+300", "1.0000000000000001e+300", "1.0000000000000001e+300"},
      {3.141592653589793, "3.1415926535897931", "3.1415926535897931", "3.1415926535897931"},
      {0.0, "0.", "0.0", "0."},
      {-0.0, "0.", "-0.0", "0."},
      {inf, "INFINITY", "Double.PositiveInfinity", "Inf"},
      {-inf, "-INFINITY", "Double.NegativeInfinity", "-Inf"},
      {nan, "NAN", "Double.NaN", "NaN"},
  };
  for (const Case& c : cases) {
    // A failure names its row by the C text, since the loop would otherwise hide which value was
    // tested.
    SCOPED_TRACE(c.c);
    EXPECT_EQ(c.c, CCodeTemplates::formatDouble(c.value));
    EXPECT_EQ(c.csharp, codegen::formatDouble(c.value));
    EXPECT_EQ(c.octave, details::formatOctaveNumber(c.value, 17, nullptr, false));
  }
}

// The forced plus applies to zero and infinity as well as ordinary values, but not to NaN or to
// the text that replaces it.
TEST(SourceLiterals, SignsFloatsAndNanTexts) {
  EXPECT_EQ("+2.", CCodeTemplates::formatDouble(2, 1));
  EXPECT_EQ("+0.", CCodeTemplates::formatDouble(0, 1));
  EXPECT_EQ("NAN", CCodeTemplates::formatDouble(nan, 1));
  EXPECT_EQ("-3.", CCodeTemplates::formatDouble(-3, 1));
  EXPECT_EQ("+INFINITY", CCodeTemplates::formatDouble(inf, 1));
  EXPECT_EQ("+Inf", details::formatOctaveNumber(inf, 17, nullptr, true));
  EXPECT_EQ("-Inf", details::formatOctaveNumber(-inf, 17, nullptr, true));
  EXPECT_EQ("missing", details::formatOctaveNumber(nan, 17, "missing", true));

  struct FloatCase {
    float value;
    const char* c;
    const char* csharp;
  };
  // Floats have nine digits, so the fixed form ends at exponent 8 and 1e9f already takes an
  // exponent. 0.01f is stored slightly below 0.01, which makes its exponent -3 and not -2.
  const FloatCase floats[] = {
      {0.5f, "0.5f", "0.5F"},
      {1.f, "1.f", "1.0F"},
      {0.1f, "0.100000001f", "0.100000001F"},
      {0.05f, "5.00000007e-02f", "5.00000007e-02F"},
      {1e10f, "1.e+10f", "1.0e+10F"},
      {1e9f, "1.e+09f", "1.0e+09F"},
      {0.01f, "9.99999978e-03f", "9.99999978e-03F"},
      {0.f, "0.f", "0.0F"},
  };
  for (const FloatCase& c : floats) {
    EXPECT_EQ(c.c, codegen::formatFloatLiteral(c.value));
    EXPECT_EQ(c.csharp, codegen::formatFloat(c.value));
  }
  EXPECT_EQ("+3.f", codegen::formatFloatLiteral(3.f, 1));
  EXPECT_EQ("Single.NaN", codegen::formatFloat(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ("Single.NegativeInfinity", codegen::formatFloat(-std::numeric_limits<float>::infinity()));
}

// Reads a C or C# literal back the way a compiler does.
double readBack(std::string s) {
  for (const char* suffix : {"F", "f"})
    if (!s.empty() && s.back() == *suffix) s.pop_back();
  return std::strtod(s.c_str(), nullptr);
}

// Bits are compared and not values, so a lost sign or a last-place error would show.
TEST(SourceLiterals, EveryFiniteDoubleAndFloatReadsBackToTheSameBits) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20240917);
  // These are the ends of the normal and subnormal ranges, the neighbour of 1, which needs all 17
  // digits to differ from 1, and a fraction without a finite binary form.
  std::vector<double> values = {std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::nextafter(1.0, 2.0),           1.0 / 3.0};
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns spread over the whole exponent range, including subnormals, which a
    // uniform draw of values would hardly reach.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Infinity and NaN have no digits to read back, and -0.0 would fail because the C and Octave
    // texts drop its sign.
    if (std::isfinite(v) && v != 0) values.push_back(v);
  }
  for (double v : values) {
    for (const std::string& text : {CCodeTemplates::formatDouble(v), codegen::formatDouble(v),
                                    details::formatOctaveNumber(v, 17, nullptr, false)}) {
      const double back = readBack(text);
      ASSERT_EQ(0, std::memcmp(&back, &v, sizeof v)) << text;
    }
    const float f = static_cast<float>(v);
    // Many of these doubles lie outside the float range and arrive as infinity or zero. Zero is
    // skipped too, because a tiny negative double can become -0.0f, whose sign the C literal
    // drops.
    if (!std::isfinite(f) || f == 0) continue;
    for (const std::string& text : {codegen::formatFloatLiteral(f), codegen::formatFloat(f)}) {
      std::string s = text.substr(0, text.size() - 1);
      // strtof rounds the decimal text straight to float; going through a double could round
      // twice.
      const float back = std::strtof(s.c_str(), nullptr);
      ASSERT_EQ(0, std::memcmp(&back, &f, sizeof f)) << text;
    }
  }
}

// Real lists keep a comma and blank after the last value, which is why the expected texts end in
// two blanks and a brace.
TEST(SourceLiterals, DoubleListsBreakAfterEightValuesOnceEightyCharactersArePassed) {
  auto list = [](std::vector<double> v, const char* nanText = nullptr) {
    std::ostringstream out;
    details::writeDoubleList(static_cast<int64_t>(v.size()), v.data(), 1, out, nanText);
    return out.str();
  };
  EXPECT_EQ("{}", list({}));
  EXPECT_EQ("{ 1., NAN, INFINITY, -INFINITY,  }", list({1, nan, inf, -inf}));
  EXPECT_EQ("{ 1., none,  }", list({1, nan}, "none"));
  // An empty NaN text counts as none given and falls back to NAN.
  EXPECT_EQ("{ NAN,  }", list({nan}, ""));
  // Nine values are too few for a break whatever their length, as breaks need at least ten.
  const std::string nine = list(std::vector<double>(9, 0.0));
  EXPECT_EQ(std::string::npos, nine.find('\n'));
  // "0., " takes four characters: no break after the 8th (32) or 16th (64) value, one
  // after the 24th (96) and after every 8th value from then on, never after the last.
  const std::string zeros = list(std::vector<double>(41, 0.0));
  std::string expected = "{ ";
  for (int i = 0; i < 41; ++i) {
    expected += "0., ";
    if (i == 23 || i == 31 || i == 39) expected += "\n      ";
  }
  EXPECT_EQ(expected + " }", zeros);
  // A stride of 2 reads indices 0, 2 and 4, so a -1 in the output would mean the stride was
  // ignored.
  std::vector<double> strided = {1, -1, 2, -1, 3, -1};
  std::ostringstream out;
  details::writeFloatList(3, strided.data(), 2, out, nullptr);
  EXPECT_EQ("{ 1.f, 2.f, 3.f,  }", out.str());
}

// Here only the number of values decides, not the text length, and no comma follows the last
// value.
TEST(SourceLiterals, IntegerListsBreakAfterEveryEighthValueFromSixteenOn) {
  auto list = [](int64_t n) {
    std::vector<int64_t> v(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    std::ostringstream out;
    details::writeIntegerList(n, v.data(), 1, out);
    return out.str();
  };
  EXPECT_EQ("{}", list(0));
  EXPECT_EQ("{ 0, 1, 2 }", list(3));
  // Fifteen is the longest list that stays on one line.
  EXPECT_EQ(std::string::npos, list(15).find('\n'));
  // The break comes after the comma and its blank, so the first line ends in a blank. The
  // sixteenth value also ends a group of eight but is followed by the brace alone.
  EXPECT_EQ("{ 0, 1, 2, 3, 4, 5, 6, 7, \n      8, 9, 10, 11, 12, 13, 14, 15 }", list(16));
}

TEST(SourceLiterals, JaggedArrayRowsStartUnderTheFirstOne) {
  EXPECT_EQ(
      "    double[][] A = new double[3][] { new double[2]\n"
      "                                   , new double[2]\n"
      "                                   , new double[2] };\n",
      codegen::jaggedArrayDeclaration(4, "A", 3, 2));
  EXPECT_EQ("double[][] B = new double[1][] { new double[5] };\n", codegen::jaggedArrayDeclaration(0, "B", 1, 5));
  // With no rows, the blank after the opening brace and the one before the closing brace meet,
  // giving two.
  EXPECT_EQ("double[][] C = new double[0][] {  };\n", codegen::jaggedArrayDeclaration(0, "C", 0, 5));
}

// Neighbours that are letters, digits or underscores rule a hit out; the ends of the text count as
// boundaries.
TEST(SourceLiterals, IdentifiersAreFoundOnlyWhole) {
  EXPECT_FALSE(codegen::containsIdentifier("x", "x1 + a_x"));
  // The first two hits are parts of longer names, so this passes only if the search goes on after
  // a rejected hit.
  EXPECT_TRUE(codegen::containsIdentifier("x", "x1 + a_x + x"));
  EXPECT_TRUE(codegen::containsIdentifier("x", "x1 + x * 2"));
  EXPECT_FALSE(codegen::containsIdentifier("cblas_ddot", "cblas_ddot2(n)"));
  EXPECT_TRUE(codegen::containsIdentifier("cblas_ddot", "(cblas_ddot(n)"));
  // A name longer than the text is turned down before any search.
  EXPECT_FALSE(codegen::containsIdentifier("long_name", "long"));
  EXPECT_FALSE(codegen::containsIdentifier("", "text"));
}

TEST(SourceLiterals, CommentsCanNeitherCloseNorOpen) {
  EXPECT_EQ("", details::safeComment("", "  "));
  EXPECT_EQ("/* a* /b/ *c */", details::safeComment("a*/b/*c", ""));
  // The carriage return vanishes, the inner line feed starts a second comment at the indentation,
  // and the final line feed adds nothing.
  EXPECT_EQ("/* a */\n   /* b */", details::safeComment("a\r\nb\n", "   "));
}

TEST(SourceLiterals, ChunkedCopyStopsAtAShortRead) {
  MemoryMultifileProject project;
  const unsigned long long h = project.open("");
  std::istringstream in("abcdefghij");
  // Three bytes force several rounds: ten characters travel as 3, 3, 3 and 1.
  std::vector<char> buffer(3);
  EXPECT_EQ(10u, details::copyStreamChunked(10, in, project.get(h), &buffer));
  EXPECT_EQ("abcdefghij", project.file(h).text);
  // A count of zero returns before the stream or the missing buffer matters.
  EXPECT_EQ(0u, details::copyStreamChunked(0, in, project.get(h), nullptr));

  // Five characters meet a count of 8: the first read fills its chunk, the second gets 2 of 3 and
  // throws.
  std::istringstream shortIn("abcde");
  const unsigned long long g = project.open("");
  EXPECT_THROW(details::copyStreamChunked(8, shortIn, project.get(g), &buffer), toolbox::exception::IOStreamReadError);
  // The complete chunk went through; the stale bytes of the short one did not.
  EXPECT_EQ("abc", project.file(g).text);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
