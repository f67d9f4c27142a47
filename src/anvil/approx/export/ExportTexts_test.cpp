// The rules for exported names and the small C texts, as tables of cases.

#include "anvil/approx/export/ExportTexts.h"
#include "anvil/approx/export/ExportGenerators.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace {

std::string lastWarning;
short accept(const char* w) {
  lastWarning = w;
  return 1;
}
short refuse(const char* w) {
  lastWarning = w;
  return 0;
}

TEST(ExportNames, RepairOrRefusal) {
  struct Case {
    const char* name;
    const char* format;
    bool at;
    ExportWarningCallback callback;
    const char* result;   // null: refused
    const char* message;  // the refusal's message or the warning
  };
  const Case cases[] = {
      {"_x1", "MEX Source", false, nullptr, "_x1", ""},
      {"Abc_2", "MEX Source", false, nullptr, "Abc_2", ""},
      {"my-model", "MEX Source", false, nullptr, nullptr,
       "The \"MEX Source\" model name \"my-model\" is invalid:\n- some characters are not supported by the \"MEX "
       "Source\" format"},
      {"1a", "MEX Source", false, nullptr, nullptr,
       "The \"MEX Source\" model name \"1a\" is invalid:\n- '1' must not be the first character."},
      {"3d model", "C99 program", false, accept, "_3d_model",
       "The \"C99 program\" model name \"3d model\" has been altered to \"_3d_model\". Some characters have been "
       "replaced with underscores because thay are not supported by the \"C99 program\" format. Leading underscore "
       "has been added because '3' must not be the first character."},
      {"3d model", "C99 program", false, refuse, nullptr,
       "Warning is turned to exception: The \"C99 program\" model name \"3d model\" has been altered to "
       "\"_3d_model\". Some characters have been replaced with underscores because thay are not supported by the "
       "\"C99 program\" format. Leading underscore has been added because '3' must not be the first character."},
      {"@class", "C# Source", true, nullptr, "@class", ""},
      {"@1a", "C# Source", true, nullptr, "@1a", ""},
      {"1a", "C# Source", true, nullptr, nullptr,
       "The \"C# Source\" model name \"1a\" is invalid:\n- '1' must not be the first character."},
      {"", "C# Source", true, nullptr, nullptr, "The \"C# Source\" model name \"\" is invalid:"},
      {"\xc3\xa9t\xc3\xa9", "C99 program", false, accept, "__t__", nullptr},
      {"f;system(1)", "Octave", false, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lastWarning.clear();
    if (c.result) {
      EXPECT_EQ(c.result, validateAndFixFunctionName(c.name, c.callback, c.format, c.at));
      if (c.message) {
        EXPECT_EQ(c.message, lastWarning);
      }
      continue;
    }
    try {
      validateAndFixFunctionName(c.name, c.callback, c.format, c.at);
      ADD_FAILURE() << "accepted";
    } catch (const toolbox::exception::WrongArgumentException& e) {
      if (c.message) {
        EXPECT_EQ(c.message, std::string(e.what()));
      }
    }
  }
}

TEST(ExportNames, DeclarationPrefix) {
  const struct {
    const char* text;
    const char* name;
    const char* prefix;
  } cases[] = {
      {"static  inline f", "f", "static  inline "},
      {"  __stdcall myModel  ", "myModel", "__stdcall "},
      {"x y", "y", "x "},
      {"plain", "plain", ""},
      {" \t ", "", ""},
  };
  for (const auto& c : cases) {
    std::string prefix = "junk";
    EXPECT_EQ(c.name, splitDeclarationPrefix(c.text, prefix)) << c.text;
    EXPECT_EQ(c.prefix, prefix) << c.text;
  }
}

TEST(ExportTexts, CommentsLiteralsAndMacros) {
  EXPECT_EQ("/* a *_ b _* c */", toCComment("a */ b /* c"));
  EXPECT_EQ("/*  */", toCComment(""));
  EXPECT_EQ("MY_MODEL2", toMacroName("my_model2"));
  EXPECT_EQ("A_B", toMacroName("a-b"));
  const struct {
    std::string text, prefix, literal;
  } literals[] = {
      {"a\"b\nc", "    ", "    \"a\\\"b\\n\"    \"c\""},
      {"a\"b\nc", "", "\"a\\\"b\\nc\""},
      // No trigraph (??/ would end the literal) and no raw control characters.
      {"?"
       "?/\"",
       "", "\"\\?\\?/\\\"\""},
      {std::string("t\tr\r\x01", 5), "", "\"t\\011r\\015\\001\""},
      {"it's \\", "", "\"it\\'s \\\\\""},
  };
  for (const auto& c : literals) EXPECT_EQ(c.literal, toCStringLiteral(c.text, c.prefix)) << c.text;
}

TEST(ExportTexts, NamespaceNames) {
  std::string cls;
  EXPECT_EQ(std::vector<std::string>{"Model1"}, splitNamespaceName("Model1", "Model", cls));
  EXPECT_EQ("Model", cls);
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), splitNamespaceName("A.B.C", "Model", cls));
  EXPECT_EQ("C", cls);
  EXPECT_EQ((std::vector<std::string>{"a", ""}), splitNamespaceName("a..b", "Model", cls));
  EXPECT_EQ("@\"say \"\"hi\"\"\"", writeVerbatimStringLiteral("say \"hi\""));
}

}  // namespace
}  // namespace qx
}  // namespace k4core
}  // namespace qv
