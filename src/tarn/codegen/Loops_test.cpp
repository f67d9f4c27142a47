/*
 * Checks the loop descriptors by comparing the text they produce, character for character, with
 * the source expected from a generator. The helper emit drives a descriptor the way a generator
 * does: open the loop, write the body once per nextUnwoundIteration, then let the scope object
 * end. The tests use both the C# style loop, which declares its index, and the CCodeTemplates
 * loop, which does not. They cover the choice between unwinding and a real loop, refused modes,
 * nesting and index offsets.
 */
#include "tarn/codegen/Loops.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace {

using codegen::CSIncrementalLoop;
using codegen::LoopUnwind;

// The text a generator writes for one loop whose body is "use(<index>);".
template <class Loop>
std::string emit(Loop& loop, const std::string& indentation) {
  std::ostringstream out;
  {
    // The inner block ends this scope object before the text is read, because the closing brace of
    // a real loop is written only when the object goes away.
    auto scope = codegen::openLoop(out, loop, indentation);
    while (loop.nextUnwoundIteration()) out << loop.indent << "use(" << loop.indexExpression() << ");\n";
  }
  return out.str();
}

TEST(GeneratedLoops, UnwindChoiceAndText) {
  struct Case {
    int64_t begin, end, step;
    LoopUnwind mode;
    const char* text;
  };
  // Auto writes out up to four iterations, so 0..4 is unwound and 0..5 becomes a loop. The count
  // rounds up: 0..10 in steps of 3 gives 0, 3, 6 and 9. None still writes a single iteration
  // without a loop, as 2..3 shows, and an empty range leaves no text at all.
  const Case cases[] = {
      {0, 4, 1, LoopUnwind::Auto, "  use(0);\n  use(1);\n  use(2);\n  use(3);\n"},
      {0, 5, 1, LoopUnwind::Auto, "  for(int i = 0; i < 5; ++ i) {\n    use(i);\n  }\n"},
      {3, 3, 1, LoopUnwind::Auto, ""},
      {3, 1, 1, LoopUnwind::Auto, ""},
      {2, 3, 1, LoopUnwind::None, "  use(2);\n"},
      {2, 4, 1, LoopUnwind::None, "  for(int i = 2; i < 4; ++ i) {\n    use(i);\n  }\n"},
      {5, 0, -1, LoopUnwind::None, "  for(int i = 5; i > 0; -- i) {\n    use(i);\n  }\n"},
      {0, 10, 3, LoopUnwind::Full, "  use(0);\n  use(3);\n  use(6);\n  use(9);\n"},
      {0, 20, 2, LoopUnwind::None, "  for(int i = 0; i < 20; i += 2) {\n    use(i);\n  }\n"},
      {20, 0, -2, LoopUnwind::None, "  for(int i = 20; i > 0; i -= 2) {\n    use(i);\n  }\n"},
      {-2, 1, 1, LoopUnwind::Auto, "  use(-2);\n  use(-1);\n  use(0);\n"},
  };
  for (const Case& c : cases) {
    CSIncrementalLoop loop("i", c.begin, c.end, c.step, c.mode);
    EXPECT_EQ(c.text, emit(loop, "  ")) << c.begin << ".." << c.end << " step " << c.step;
  }
  // Full has no iteration limit: even a hundred iterations are written out, without a loop header.
  CSIncrementalLoop full("i", 0, 100, 1, LoopUnwind::Full);
  std::string all = emit(full, "");
  EXPECT_NE(std::string::npos, all.find("use(99);\n"));
  EXPECT_EQ(std::string::npos, all.find("for"));
}

TEST(GeneratedLoops, InvalidModeIsRefused) {
  // The casts produce mode values that the enumerations do not offer, which the constructors must
  // refuse rather than treat as some default.
  EXPECT_THROW(CSIncrementalLoop("i", 0, 3, 1, static_cast<LoopUnwind>(2)), toolbox::exception::WrongArgumentException);
  EXPECT_THROW(CCodeTemplates::IncrementalLoop("i", 0, 3, 1, CCodeTemplates::LoopUnwindMode{-2}),
               toolbox::exception::WrongArgumentException);
  EXPECT_EQ(4, codegen::loopUnwindLimit());
  EXPECT_EQ(4, CCodeTemplates::loopUnwindLimit());
}

TEST(GeneratedLoops, NestedLoopsIndentFromTheEnclosingOne) {
  std::ostringstream out;
  CSIncrementalLoop outer("j", 0, 6, 1, LoopUnwind::Auto);
  CSIncrementalLoop inner("i", 0, 7, 1, LoopUnwind::Auto);
  {
    auto o = codegen::openLoop(out, outer, "");
    while (outer.nextUnwoundIteration()) {
      // The inner scope is opened anew and destroyed in each outer iteration, so its brace comes
      // before the outer one.
      auto in = codegen::openLoop(out, inner, outer);
      while (inner.nextUnwoundIteration())
        out << inner.indent << "a[" << outer.indexExpression() << "][" << inner.indexExpression() << "] = 0;\n";
    }
  }
  EXPECT_EQ("for(int j = 0; j < 6; ++ j) {\n  for(int i = 0; i < 7; ++ i) {\n    a[j][i] = 0;\n  }\n}\n", out.str());

  // An unwound inner loop is written in full inside every copy of the outer body; the
  // same descriptor yields the same indices each time.
  std::ostringstream out2;
  // With two iterations each, both loops unwind. Neither adds an indentation level then, so the
  // four lines keep the two spaces given to the outer loop.
  CSIncrementalLoop outer2("j", 0, 2, 1, LoopUnwind::Auto);
  CSIncrementalLoop inner2("i", 0, 2, 1, LoopUnwind::Auto);
  {
    auto o = codegen::openLoop(out2, outer2, "  ");
    while (outer2.nextUnwoundIteration()) {
      auto in = codegen::openLoop(out2, inner2, outer2);
      while (inner2.nextUnwoundIteration())
        out2 << inner2.indent << outer2.indexExpression() << inner2.indexExpression() << "\n";
    }
  }
  EXPECT_EQ("  00\n  01\n  10\n  11\n", out2.str());
}

TEST(GeneratedLoops, OffsetsAndTheCLoop) {
  // The indices can be read without opening the loop, since an unwound loop needs no header text.
  CSIncrementalLoop unwound("i", 0, 2, 1, LoopUnwind::Auto);
  unwound.offset = "k";
  EXPECT_EQ("(k+0)\n(k+1)\n", [&] {
    std::string s;
    while (unwound.nextUnwoundIteration()) s += unwound.indexExpression() + "\n";
    return s;
  }());
  CSIncrementalLoop real("i", 0, 9, 1, LoopUnwind::Auto);
  // In a real loop the offset moves into the bounds: a begin of 0 becomes plain k and the end
  // becomes (k+9).
  real.offset = "k";
  EXPECT_EQ("for(int i = k; i < (k+9); ++ i) {\n", real.openLoop(""));

  // Mode -1 behaves like Auto here: five iterations give a loop, four are unwound.
  CCodeTemplates::IncrementalLoop c("r", 1, 6, 1, CCodeTemplates::LoopUnwindMode{-1});
  EXPECT_EQ("    for(r = 1; r < 6; ++ r) {\n      use(r);\n    }\n", emit(c, "    "));
  CCodeTemplates::IncrementalLoop small("r", 1, 5, 1, CCodeTemplates::LoopUnwindMode{-1});
  EXPECT_EQ("use(1);\nuse(2);\nuse(3);\nuse(4);\n", emit(small, ""));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
