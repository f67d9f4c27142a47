#include "toolbox/options/EchoedName.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace toolbox {
namespace options {
namespace {

// Names up to the bound whole; longer ones cut at the bound, or before a UTF-8 sequence
// the bound would split, with their size; bytes that start no sequence cut at the bound.
TEST(EchoedName, LongNamesAreCutWithTheirSize) {
  const std::string a255(255, 'A'), a256(256, 'A');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string name, echoed;
  };
  const Case cases[] = {
      {"", ""},
      {"QXApprox/Seed", "QXApprox/Seed"},
      {a256, a256},
      {a256 + "B", a256 + "... (257 bytes)"},
      {std::string(10 << 20, 'A'), a256 + "... (10485760 bytes)"},
      // A sequence across the bound is left out whole.
      {a255 + euro, a255 + "... (258 bytes)"},
      {std::string(254, 'A') + euro + "B", std::string(254, 'A') + "... (258 bytes)"},
      {std::string(253, 'A') + euro + "B", std::string(253, 'A') + euro + "... (257 bytes)"},
      // Continuation bytes that belong to no sequence.
      {std::string(300, '\x80'), std::string(256, '\x80') + "... (300 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.echoed, echoedName(c.name)) << c.name.size();
}

}  // namespace
}  // namespace options
}  // namespace toolbox
}  // namespace qv
