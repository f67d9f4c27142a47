// Option words compare ignoring the case of ASCII letters only, whatever the global locale
// says about other bytes. The tests install a global locale of their own (process-wide
// state) and restore the previous one.

#include <gtest/gtest.h>

#include <locale>

#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionTestSupport.h"
#include "toolbox/options/OptionVector.h"

namespace qv {
namespace toolbox {
namespace options {
namespace {

using S = std::string;
using testing::catchOptionFailure;
using testing::mapOf;

// Case mapping of a single-byte locale that differs from ASCII: 'i' upper-cases to a
// dotted capital (0xDD) and a Latin small e with acute (0xE9) to its capital (0xC9).
class DottedCtype : public std::ctype<char> {
 protected:
  char do_toupper(char c) const override {
    if (c == 'i') return '\xDD';
    if (c == '\xE9') return '\xC9';
    return std::ctype<char>::do_toupper(c);
  }
  const char* do_toupper(char* begin, const char* end) const override {
    for (char* p = begin; p != end; ++p) *p = do_toupper(*p);
    return end;
  }
  char do_tolower(char c) const override {
    if (c == 'I') return '\xFD';
    if (c == '\xC9') return '\xE9';
    return std::ctype<char>::do_tolower(c);
  }
  const char* do_tolower(char* begin, const char* end) const override {
    for (char* p = begin; p != end; ++p) *p = do_tolower(*p);
    return end;
  }
};

class CaseFoldingTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = std::locale::global(std::locale(std::locale::classic(), new DottedCtype)); }
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

enum class Level { Debug = 0, Info = 2 };

TEST_F(CaseFoldingTest, EnumeratorsAndWordsFoldAsciiLettersOnly) {
  const OptionEnum<Level> level("FoldTest/Level", Level::Info, {{Level::Debug, "debug"}, {Level::Info, "info"}});
  EXPECT_EQ(level.readAndValidate(mapOf("FoldTest/Level", S("INFO"))), Level::Info);
  EXPECT_EQ(level.toString(S("iNfO")), "info");

  const OptionEnum<Level> accented("FoldTest/Accented", Level::Info, {{Level::Info, "caf\xE9"}});
  EXPECT_EQ(accented.readAndValidate(mapOf("FoldTest/Accented", S("CAF\xE9"))), Level::Info);
  EXPECT_TRUE(catchOptionFailure([&] { accented.validateType(S("caf\xC9")); }).raised);

  const OptionEnumVector<Level> levels(
      OptionEnumVector<Level>("FoldTest/Levels", "[]").add(Level::Debug, "debug").add(Level::Info, "info"));
  EXPECT_EQ(levels.parse("[INFO, Debug]"), (std::vector<Level>{Level::Info, Level::Debug}));

  const Option<bool> flag("FoldTest/Flag", false);
  EXPECT_TRUE(flag.readAndValidate(mapOf("FoldTest/Flag", S("TRUE"))));
  EXPECT_FALSE(flag.readAndValidate(mapOf("FoldTest/Flag", S("OFF"))));
  EXPECT_TRUE(std::isinf(valueAs<double>(S("INF"))));
  EXPECT_TRUE(equalIgnoringCase("Info", "iNFO"));
  EXPECT_FALSE(equalIgnoringCase("\xE9", "\xC9"));
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv
