/*
 * Checks the Octave text the writer produces, mostly by comparing whole strings, so a changed
 * blank or line break in the generated code fails here. The literal and comment tests call the
 * formatting functions directly. The later ones go through a module: a writer collects arguments,
 * constants and a body, finishing it registers the routine under a unique name, and the module
 * then lays its routines out in an in-memory project whose files are inspected. Each test builds
 * its own module or project, so the unique-name counters of one test don't affect another.
 */
#include "tarn/codegen/OctaveCodeWriter.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::OctaveCodeWriter;
using details::OctaveModule;

// Hands the callback a string stream and returns what it wrote, so stream-based writers can be
// compared as strings.
template <class F>
std::string text(F f) {
  std::ostringstream out;
  f(out);
  return out.str();
}

TEST(OctaveLiterals, ConstantKinds) {
  linalg::Vector v(3);
  v[0] = 1, v[1] = 2, v[2] = 3;
  EXPECT_EQ("[ 1.; 2.; 3.;  ]", text([&](std::ostream& o) { details::writeOctaveVectorLiteral(v, 17, nullptr, o); }));
  EXPECT_EQ("[]", text([&](std::ostream& o) { details::writeOctaveVectorLiteral(linalg::Vector(), 17, nullptr, o); }));
  // 100 elements of 8 characters: a break once a line reaches 160 characters, never
  // before the last element.
  const std::string hundred =
      text([&](std::ostream& o) { details::writeOctaveVectorLiteral(linalg::Vector(100, 0.123456), 17, nullptr, o); });
  // Each element takes 10 characters with its "; ", so 16 of them reach the 160 limit. Breaks
  // follow elements 16, 32, 48, 64, 80 and 96, and the last four share the final line.
  EXPECT_EQ(6u, std::count(hundred.begin(), hundred.end(), '\n'));
  EXPECT_EQ(std::string::npos, hundred.find("...\n        0.123456;  ]"));

  linalg::Matrix m32(3, 2);
  // Fills row by row: i = 3 lands in row 1, column 1, so the rows read 0 1, 2 3 and 4 5.
  for (int i = 0; i < 6; ++i) m32(i / 2, i % 2) = i;
  EXPECT_EQ("[ \n        0., 1., ;  2., 3., ; \n        4., 5., ; \n\n    ]",
            text([&](std::ostream& o) { details::writeOctaveMatrixLiteral(m32, 17, nullptr, o); }));
  // A plain [] is 0 by 0 in Octave; reshape keeps the three columns of a matrix without rows.
  EXPECT_EQ("reshape([], 0, 3)",
            text([&](std::ostream& o) { details::writeOctaveMatrixLiteral(linalg::Matrix(0, 3), 17, nullptr, o); }));
  linalg::IndexMatrix im(2, 9, 0);
  // The stored indices are 0 and appear as 1 because the index base is added to each entry.
  EXPECT_EQ("[ \n    1, 1, 1, 1, 1, 1, 1, 1, 1, ;\n\n    1, 1, 1, 1, 1, 1, 1, 1, 1, ;\n    ]",
            text([&](std::ostream& o) { details::writeOctaveIndexMatrixLiteral(im, 1, o); }));
  linalg::IndexVector iv(3);
  iv[0] = 0, iv[1] = 1, iv[2] = 2;
  EXPECT_EQ("[ 1; 2; 3;  ]", text([&](std::ostream& o) { details::writeOctaveIndexVectorLiteral(iv, 1, o); }));
  // Two entries of value 2, the extents of a 2 by 2 array. Octave's reshape fills columns first,
  // so 1 and 2 form the first column.
  linalg::IndexVector shape(2, 2);
  linalg::Vector four(4);
  for (int i = 0; i < 4; ++i) four[i] = i + 1;
  EXPECT_EQ("reshape([ 1.; 2.; 3.; 4.;  ], 2, 2)", text([&](std::ostream& o) {
              details::writeOctaveArrayLiteral(linalg::FNDArray(shape, four), 17, nullptr, o);
            }));
  // A persistent variable starts out empty, so the isempty guard builds the constant on the first
  // call and later calls reuse it.
  EXPECT_EQ(
      "function data = F()\n  persistent dataF;\n  if isempty(dataF)\n    dataF = [];\n  end\n\n  data = "
      "dataF;\nend\n\n",
      text([&](std::ostream& o) { details::writeOctaveDataFunction("F", "[]", o); }));
}

TEST(OctaveComment, LinesOfTheText) {
  struct Case {
    std::string text;
    std::size_t indent;
    std::string comment;
  };
  // In "x\r\ny\r\n" each pair counts as one break and the last adds nothing, giving two lines. A
  // text that is empty or only a line feed still yields one "% " line.
  const Case cases[] = {
      {"Model y = f(x)", 0, "% Model y = f(x)\n"},
      {"one\ntwo\n", 0, "% one\n% two\n"},  // a final line feed adds no line
      {"one\n\n\nfour", 0, "% one\n% \n% \n% four\n"},
      {"\n", 0, "% \n"},
      {"", 0, "% \n"},
      {"a\nb", 3, "   % a\n   % b\n"},
      // Octave also ends a line at a carriage return: the rest of such a line must stay a
      // comment rather than become code.
      {"x\rdisp(1)", 0, "% x\n% disp(1)\n"},
      {"x\r\ny\r\n", 2, "  % x\n  % y\n"},
      {"x\r\rz", 0, "% x\n% \n% z\n"},
      {"100% sure; %{ not a block", 0, "% 100% sure; %{ not a block\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.comment, details::octaveCommentText(c.text, c.indent)) << c.text;
    MemoryMultifileProject project;
    // The preamble shows that the stream variant appends to what the file already holds, with the
    // same text as the string function.
    const unsigned long long h = project.open("function-free preamble\n");
    qx::writeOctaveComment(project.get(h), c.text, c.indent);
    EXPECT_EQ("function-free preamble\n" + c.comment, project.file(h).text);
  }
}

TEST(OctaveCodeWriter, HelpLinesBreakAtCarriageReturns) {
  OctaveModule module("p_");
  OctaveCodeWriter w(&module, "f", 0);
  w.setFunctionDescription("first\rsecond");
  w.declareFunctionArgument(HRFWriter::Input, "x", HRFWriter::ArgumentType::matrix(1, 1), "in\r\nput");
  w.setFunctionBody("  x;\n");
  // Finishing registers the routine in the module, so it has to come before writeFiles, which is
  // given the prefixed name "p_f" as the main routine.
  w.finishFunction();
  MemoryMultifileProject project;
  project.close(module.writeFiles("p_f", project, 0, 0));
  const std::string& text = project.files()[0].text;
  EXPECT_EQ(std::string::npos, text.find('\r')) << text;
  EXPECT_NE(std::string::npos, text.find("  % first\n  % second\n")) << text;
  // Continuation lines align under the description: "x [in] " is 7 characters wide, so 7 extra
  // blanks follow the "% ".
  EXPECT_NE(std::string::npos, text.find("  % x [in] in\n  %        put\n")) << text;
}

TEST(OctaveCodeWriter, NamesAreCutToSixtyThreeCharacters) {
  OctaveModule m("p_");
  EXPECT_EQ("p_f", m.makeUniqueName("f"));
  EXPECT_EQ("p_f1", m.makeUniqueName("f"));
  const std::string longName(68, 'x');
  const std::string first = m.makeUniqueName(longName);
  EXPECT_EQ(63u, first.size());
  // Prefix and request make 70 characters, cut to 63. On a clash the counter replaces the end of
  // the name instead of lengthening it, leaving 62 characters plus one digit.
  EXPECT_EQ(first.substr(0, 62) + "1", m.makeUniqueName(longName));
  EXPECT_EQ(first.substr(0, 62) + "2", m.makeUniqueName(longName));
}

TEST(OctaveCodeWriter, RoutineTextAndArguments) {
  OctaveModule m("p_");
  OctaveCodeWriter w(&m, "f", 0);
  EXPECT_EQ(1, w.indexBase());
  EXPECT_FALSE(w.isC99());
  w.declareFunctionArgument(HRFWriter::Output, "a", HRFWriter::ArgumentType::vector(-1), "");
  w.declareFunctionArgument(HRFWriter::Output, "b", HRFWriter::ArgumentType::make(5, -1, -1), "two\nlines\n");
  w.declareFunctionArgument(HRFWriter::Input, "x", HRFWriter::ArgumentType::make(99, -1, -1), "");
  w.declareFunctionArgument(HRFWriter::Input, "opts", HRFWriter::ArgumentType::options(), "");
  // An options argument becomes varargin in the signature, and a function can have just one, so a
  // second is rejected.
  EXPECT_THROW(w.declareFunctionArgument(HRFWriter::Input, "more", HRFWriter::ArgumentType::options(), ""),
               toolbox::exception::WrongArgumentException);
  EXPECT_THROW(w.declareFunctionNativeReturnType("int"), toolbox::exception::WrongUsageException);
  EXPECT_THROW(w.updateFunctionArgumentDescription("nope", ""), toolbox::exception::WrongArgumentException);
  // A scalar stays an inline assignment even when pooled. Single precision prints 0.1, where 17
  // digits would give 0.10000000000000001.
  w.declareConstant("c", 0.1, HRFWriter::kSinglePrecision | HRFWriter::kPooled, nullptr);
  w.declareConstant("v", linalg::Vector(2, 1.0), HRFWriter::kPooled, nullptr);
  // Same contents as v, so pooling reuses the data function p_v instead of creating p_u.
  w.declareConstant("u", linalg::Vector(2, 1.0), HRFWriter::kPooled, nullptr);
  w.setFunctionBody("  a = v;\n");
  const std::string name = w.finishFunction();
  EXPECT_EQ("p_f", name);
  EXPECT_EQ("function [a, b] = p_f(x, varargin)\n", m.routines[name].declaration);
  // Help text comes first, then the constants, then the body, so the body can use the constants.
  // An empty description gives a a generated text, while x gets no line.
  EXPECT_EQ(
      "  % a [out] N-dimensional vector\n"
      "  % b [out] two\n"
      "  %         lines\n"
      "  % varargin [in] opts provides variable number of optional inputs. opts is a cell array where each input is "
      "in its own cell.\n"
      "  c = 0.1;\n"
      "  v = p_v();\n"
      "  u = p_v();\n"
      "\n  a = v;\nend\n\n",
      details::HRFModule::reconstructFunctionCode(*m.findCode(name), name, false));
  OctaveCodeWriter none(&m, "g", 0);
  EXPECT_EQ("function [ ] = p_g()\n", m.routines[none.finishFunction()].declaration);
}

// A size limit of 0 keeps everything in one file; a positive limit can move routines into files
// under "private".
TEST(OctaveCodeWriter, PackedLayoutMergesRoutinesWithOneCaller) {
  // A main routine calling helper twice-called "shared" and once-called "single".
  auto build = [](MemoryMultifileProject& project, uint64_t limit) {
    const unsigned long long h = details::writeOctaveModelCode(
        [](HRFWriter& w) {
          const std::string shared = w.writeNestedFunction("shared", [](HRFWriter& n) {
            // The 200 blanks make this routine large enough that the three together exceed the
            // limit of 300 used below.
            n.setFunctionBody(std::string(200, ' ') + "\n");
            return n.finishFunction();
          });
          // The body embeds the name returned for "shared", so that routine must be finished
          // first. This call and the one in the main body give it two callers.
          const std::string single = w.writeNestedFunction("single", [&](HRFWriter& n) {
            n.setFunctionBody("  " + shared + "();\n");
            return n.finishFunction();
          });
          w.setFunctionBody("  " + shared + "();\n  " + single + "();\n");
          return w.finishFunction();
        },
        "p_", "top", project, 0, limit);
    project.close(h);
  };
  MemoryMultifileProject small, packed;
  build(small, 0);
  // ASSERT stops the test on a wrong file count, before files()[0] is indexed.
  ASSERT_EQ(1u, small.files().size());
  // Position 0 means the main function opens the file, and it is named "top" without the prefix.
  EXPECT_EQ(0u, small.files()[0].text.find("function [ ] = top()"));

  build(packed, 300);
  ASSERT_EQ(2u, packed.files().size());
  EXPECT_EQ("top.m", packed.files()[0].name);
  // "single" is called only by the main routine and joins its file, while "shared" with its two
  // callers gets its own.
  EXPECT_NE(std::string::npos, packed.files()[0].text.find("function [ ] = p_single()"));
  EXPECT_EQ("private/p_shared.m", packed.files()[1].name);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
