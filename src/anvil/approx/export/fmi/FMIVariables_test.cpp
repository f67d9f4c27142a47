// The small texts of the FMI emitters: names safe in C comments, the static tables of
// doubles, the identification a unit writes into its source.

#include "anvil/approx/export/fmi/FMIVariables.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace qv {
namespace k4core {
namespace FMI {
namespace {

namespace ex = qv::toolbox::exception;

TEST(FMIVariables, CommentSafeNames) {
  const struct {
    std::string name, safe;
  } cases[] = {
      {"plain name", "plain name"},
      {"a/*b*/c", "a/ *b* /c"},
      {"/*/", "/ * /"},
      {"a*//b", "a* //b"},
      // A line splice cannot join "*" and "/" into a comment end: control characters
      // become blanks.
      {std::string("*\\\n/x\0y", 7), "*\\ /x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.safe, commentSafeName(c.name)) << c.name;
}

TEST(FMIVariables, StaticDoubleArrays) {
  linalg::Vector three(3);
  three[0] = 1, three[1] = 2.5, three[2] = NAN;
  std::ostringstream s;
  writeStaticDoubleArray("", "ENUMERATORS_REFID_2", three, s);
  EXPECT_EQ("static const double ENUMERATORS_REFID_2[3] = { 1, 2.5, NAN, };\n", s.str());

  // Nine values force one line break after the eighth. The continuation is indented by 31 blanks,
  // the width of "  static const double T[9] = { ", and 0.1 shows the seventeen digits where whole
  // numbers stay short.
  linalg::Vector nine(9);
  for (int k = 0; k < 9; ++k) nine[k] = k;
  nine[0] = INFINITY, nine[1] = -INFINITY, nine[2] = 0.1;
  // Empties the stream, since the first table would otherwise still stand before the second.
  s.str("");
  writeStaticDoubleArray("  ", "T", nine, s);
  EXPECT_EQ(
      "  static const double T[9] = { INFINITY, -INFINITY, 0.10000000000000001, 3, 4, 5, 6, 7, \n"
      "                               8, };\n",
      s.str());
}

TEST(FMIVariables, UnitIdentity) {
  // The document dies with the lambda; the result stays usable because UnitIdentity holds its own
  // strings.
  const auto identity = [](const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    return unitIdentity(d);
  };
  EXPECT_EQ("_m1", identity("{\"model\":{\"id\":\"_m1\",\"guid\":\"{1-2}\"}}").id);
  EXPECT_EQ("{1-2}", identity("{\"model\":{\"id\":\"_m1\",\"guid\":\"{1-2}\"}}").guid);
  for (const char* refused :
       {"{\"model\":{\"id\":\"1m\",\"guid\":\"g\"}}", "{\"model\":{\"id\":\"\",\"guid\":\"g\"}}",
        "{\"model\":{\"id\":\"m;int x\",\"guid\":\"g\"}}", "{\"model\":{\"id\":\"m\",\"guid\":\"a\\\"b\"}}",
        "{\"model\":{\"id\":\"m\",\"guid\":\"a\\\\b\"}}", "{\"model\":{\"id\":\"m\",\"guid\":\"a\\nb\"}}",
        "{\"model\":{\"id\":\"m\",\"guid\":\"a?\?/\"}}"})
    EXPECT_THROW(identity(refused), ex::WrongArgumentException) << refused;
  // Missing members and wrong types fail earlier, in jsonGetMember, and hence with the other
  // exception type.
  EXPECT_THROW(identity("{\"model\":{\"id\":\"m\"}}"), ex::WrongDataException);
  EXPECT_THROW(identity("{\"model\":{\"id\":1,\"guid\":\"g\"}}"), ex::WrongDataException);
  EXPECT_THROW(identity("{\"model\":[]}"), ex::WrongDataException);
}

}  // namespace
}  // namespace FMI
}  // namespace k4core
}  // namespace qv
