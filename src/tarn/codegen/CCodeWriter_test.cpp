/*
 * Checks the C writer by comparing the exact text of generated routines, blanks and line breaks
 * included. Most tests fill a CCodeWriter on a fresh C99Module, finish it and read the routine
 * back from the module through routineText. They also cover how the module shares constants and
 * identical routines, and how nested writers inherit depth and mode. The last test uses a
 * recording writer instead, which logs calls rather than writing C.
 */
#include "tarn/codegen/CCodeWriter.h"

#include "tarn/codegen/C99Export.h"
#include "tarn/codegen/HRFModule.h"
#include "tarn/codegen/RecordingWriters.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using details::C99Module;
using details::CCodeWriter;
using linalg::Matrix;
using linalg::Vector;

// The routine text a writer registered under its final name.
std::string routineText(C99Module& m, const std::string& name) {
  // An unknown name gives an empty string, so a missing routine fails the text comparison instead
  // of crashing on a null entry.
  const auto* entry = m.findCode(name);
  if (!entry) return std::string();
  return m.routines[name].declaration + details::HRFModule::reconstructFunctionCode(*entry, name, false);
}

// Pins the full layout of a routine with the standard arguments, including the name prefix that
// the module adds.
TEST(CCodeWriter, SpecWordsAndStandardArguments) {
  C99Module m("m_");
  CCodeWriter w(&m, "static inline calc", 2, 0);
  EXPECT_EQ("calc", w.functionName());
  EXPECT_EQ("static inline", w.specifiers());
  EXPECT_EQ("model", CCodeWriter(&m, "", 2, 0).functionName());

  w.declareStandardArguments(3, 2);
  w.setFunctionBody("  F[0] = X[0];\n");
  const std::string name = w.finishFunction();
  EXPECT_EQ("m_calc", name);
  // The padding is computed from the name without "m_", as finishFunction does: 23 characters less
  // the two taken by ", ".
  const std::string pad(std::string("static inline void calc").size() - 2, ' ');
  EXPECT_EQ("static inline void m_calc(/*[in] */ const double* X /* input vector of size 3 */\n" + pad +
                ", /*[in] */ int incX /* distance between elements of the vector X */\n" + pad +
                ", /*[out]*/ double* F /* optional (may be NULL) output vector of size 2 */\n" + pad +
                ", /*[in] */ int incF /* distance between elements of the vector F */\n" + pad +
                ", /*[out]*/ double* gradF /* optional (may be NULL) array to store partial derivatives of  */\n" +
                std::string(pad.size() + 2 + 24, ' ') +
                "/* the output vector F with respect to elements of the input vector X (dF_i/dX_j)  */\n" +
                std::string(pad.size() + 2 + 24, ' ') +
                "/* see declaration of struct QVCalculationOptions for details */\n" + pad +
                ", /*[in] */ int ldGradF /* Leading dimension of the matrix gradF */\n" + pad +
                ", /*[in] */ const struct QVCalculationOptions* options) {\n\n"
                // The arguments the body never names are marked unused for the compilers.
                "  (void)incX;\n  (void)incF;\n  (void)gradF;\n  (void)ldGradF;\n  (void)options;\n"
                "\n  F[0] = X[0];\n\n}\n\n",
            routineText(m, name));

  // Sizes of 0 and -1 both count as unknown and leave the size out of the text. F is at index 2
  // because the implied incX takes index 1.
  CCodeWriter noSizes(&m, "g", 2, 0);
  noSizes.declareStandardArguments(0, -1);
  EXPECT_EQ("input vector", noSizes.arguments()[0].description);
  EXPECT_EQ("optional (may be NULL) output vector", noSizes.arguments()[2].description);
}

// Covers the error paths first, then the printed form of scalars, fixed arrays and custom types.
// The rejected declarations leave no trace in the final parameter list.
TEST(CCodeWriter, ArgumentsAreCheckedAndDescribed) {
  C99Module m("m_");
  CCodeWriter w(&m, "f", 2, 0);
  w.declareFunctionArgument(HRFWriter::Input, "X", HRFWriter::ArgumentType::vector(3), "");
  EXPECT_THROW(w.declareFunctionArgument(HRFWriter::Input, "X", HRFWriter::ArgumentType::vector(3), ""),
               toolbox::exception::WrongArgumentException);
  // The message must quote the stored argument and the rejected one, each with its direction and
  // type.
  try {
    w.declareFunctionArgument(HRFWriter::Output, "X", HRFWriter::ArgumentType::make(3, -1, -1), "");
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ(
        "The C function argument 'X' already exsists.\nExisting specification: /*[in] */ const double* X\nNew "
        "specification: /*[out]*/ double* X",
        *toolbox::exception::attached<toolbox::exception::TagMessage>(e));
  }
  // "x" is accepted beside "X" since names are case-sensitive. The description holds comment marks
  // and a line break, to show that neither can end the generated comment early.
  w.declareFunctionArgument(HRFWriter::Input, "x", HRFWriter::ArgumentType::make(5, -1, -1), "a */ b /* c\nd");
  EXPECT_THROW(w.declareFunctionArgument(HRFWriter::Input, "y", HRFWriter::ArgumentType::make(9, -1, -1), ""),
               toolbox::exception::UnknownEnumerator);
  // An empty vector name fails while the name of the stride is being built from its first letter.
  EXPECT_THROW(w.declareFunctionArgument(HRFWriter::Input, "", HRFWriter::ArgumentType::vector(3), ""),
               std::out_of_range);
  EXPECT_THROW(w.updateFunctionArgumentDescription("nope", "t"), toolbox::exception::WrongArgumentException);
  // incX was never declared by hand; it came with the vector X.
  w.updateFunctionArgumentDescription("incX", "step");
  w.declareFunctionArgument(HRFWriter::Output, "a", HRFWriter::ArgumentType::make(6, 2, 3), "");
  HRFWriter::ArgumentType custom = HRFWriter::ArgumentType::make(8, -1, -1);
  // As an input the type gains "const " in front, and the suffix is printed after the name, here
  // as a ready-made comment.
  custom.customType = "struct S*";
  custom.customSuffix = "/* s */";
  w.declareFunctionArgument(HRFWriter::Input, "s", custom, "");
  w.declareFunctionNativeReturnType("int");
  w.setFunctionDescription("Adds.\nTwo lines */");
  const std::string text = routineText(m, w.finishFunction());
  // X has no description, so incX follows on the same line; incX has one, so the line ends after
  // it.
  EXPECT_NE(std::string::npos, text.find("int m_f(/*[in] */ const double* X, /*[in] */ int incX /* step */\n"));
  EXPECT_NE(std::string::npos, text.find("/*[in] */ const int x /* a * / b / * c */\n"));
  EXPECT_NE(std::string::npos, text.find("/*[out]*/ double a [2][3], /*[in] */ const struct S* s /* s */) {\n"));
  EXPECT_NE(std::string::npos, text.find(") {\n  /* Adds. */\n  /* Two lines * / */\n"));
  // Distance from the last line break. On the first line rfind returns npos, and adding 1 wraps to
  // 0, so the column is the position itself.
  auto column = [&](std::size_t pos) { return pos - (text.rfind('\n', pos) + 1); };
  ASSERT_NE(std::string::npos, text.find("/* d */"));
  EXPECT_EQ(column(text.find("/* a")), column(text.find("/* d */")))
      << "continuation lines of a description start under its first line";

  // With nothing declared, the empty declarations and the empty body still leave their line
  // breaks.
  CCodeWriter none(&m, "h", 2, 0);
  EXPECT_NE(std::string::npos, routineText(m, none.finishFunction()).find("void m_h() {\n\n\n"));
}

// Constants without kPooled are defined inside the routine. Each case pairs a value with the
// storage class, element type and initializer expected for it.
TEST(CCodeWriter, LocalConstants) {
  C99Module m("m_");
  CCodeWriter w(&m, "f", 2, 0);
  const double inf = std::numeric_limits<double>::infinity();
  w.declareConstant("big", inf, 0, nullptr);
  w.declareConstant("half", 2.5, HRFWriter::kSinglePrecision, nullptr);
  // The given text takes the place of NAN in the output.
  w.declareConstant("nothing", std::numeric_limits<double>::quiet_NaN(), 0, "QNAN");
  // An empty vector must still give valid C, so it becomes one element that prints as the
  // missing-value text.
  w.declareConstant("empty", Vector(), 0, "MISSING");
  Matrix a(3, 2);
  // Fills row by row: i = 3 goes to row 1, column 1. Using a.ld as the row step keeps this right
  // if rows are padded.
  for (int i = 0; i < 6; ++i) a.data[i / 2 * a.ld + i % 2] = i;
  w.declareConstant("A", a, 0, nullptr);
  linalg::IndexVector iv(3, 7);
  w.declareConstant("idx", iv, HRFWriter::kIndexValues, 0);
  linalg::IndexVector shape(3);
  // The shape lists the fastest-running dimension first, while the C brackets list it last. The
  // four values split into two blocks that start at offsets 0 and 2.
  shape[0] = 2, shape[1] = 1, shape[2] = 2;
  Vector values(4);
  for (int i = 0; i < 4; ++i) values[i] = i + 1;
  w.declareConstant("T", linalg::FNDArray(shape, values), 0, nullptr);
  const std::string text = routineText(m, w.finishFunction());
  EXPECT_NE(std::string::npos, text.find("  _COND_STATIC const double big = INFINITY;\n"));
  EXPECT_NE(std::string::npos, text.find("  static const float half = 2.5f;\n"));
  EXPECT_NE(std::string::npos, text.find("  _COND_STATIC const double nothing = QNAN;\n"));
  EXPECT_NE(std::string::npos, text.find("  _COND_STATIC const double empty[1] = { MISSING,  };\n"));
  // With two columns, two rows fit on a line, so the third row starts a new one.
  EXPECT_NE(std::string::npos,
            text.find("  static const double A[3][2] = { \n    { 0., 1.,  }, { 2., 3.,  },\n    { 4., 5.,  }\n  };\n"));
  EXPECT_NE(std::string::npos, text.find("  static const int idx[3] = { 7, 7, 7 };\n"));
  EXPECT_NE(std::string::npos, text.find("  static const double T[2][1][2] = { \n    {\n      { 1., 2.,  }\n    },\n"
                                         "    {\n      { 3., 4.,  }\n    }\n  };\n"));
}

// Equal pooled arrays share one definition, even between routines. The returned name tells whether
// an array was reused or added.
TEST(CCodeWriter, PooledConstantsAreSharedAndAliased) {
  C99Module m("m_");
  Vector v(2, 1.5);
  CCodeWriter first(&m, "f", 2, 0);
  EXPECT_EQ("m_w", first.declareConstant("w", v, HRFWriter::kPooled, nullptr));
  // Finishing the first routine leaves its constant in the module, where the second writer finds
  // it again.
  first.finishFunction();

  CCodeWriter w(&m, "g", 2, 0);
  Matrix a(2, 2, 1.0), b(2, 2, 1.0);
  EXPECT_EQ("m_B", w.declareConstant("B", b, HRFWriter::kPooled, nullptr));
  // A holds the same numbers as B and so gets the name m_B, but through its own extern line and
  // its own alias.
  EXPECT_EQ("m_B", w.declareConstant("A", a, HRFWriter::kPooled, nullptr));
  // Found under the name that routine f gave it; kNoAlias means that no define for C may appear
  // below.
  EXPECT_EQ("m_w", w.declareConstant("C", v, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
  // The element type is part of the identity: the same values as float need a second array, and
  // since m_w is taken it becomes m_w1.
  EXPECT_EQ("m_w1", w.declareConstant("w", v, HRFWriter::kPooled | HRFWriter::kSinglePrecision, nullptr));
  // Arrays with a NaN are not merged in this test: the same vector declared twice gets two names.
  Vector withNan(1, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ("m_n", w.declareConstant("n", withNan, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
  EXPECT_EQ("m_n1", w.declareConstant("n", withNan, HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
  w.setFunctionBody("  use(A, B);\n");
  const std::string text = routineText(m, w.finishFunction());
  // The extern lines follow the order of the calls, and m_B is declared twice because B and A each
  // asked for it. C allows such repeated declarations.
  EXPECT_NE(std::string::npos, text.find("  extern const double m_B[2][2];\n  extern const double m_B[2][2];\n"
                                         "  extern const double m_w[2];\n  extern const float m_w1[2];\n"));
  // The defines come sorted by local name, not in call order, and each has its #undef after the
  // body.
  EXPECT_NE(std::string::npos, text.find("\n#define A m_B\n#define B m_B\n#define w m_w1\n  use(A, B);\n\n#undef A"
                                         "\n#undef B\n#undef w\n}\n\n"));
}

// Covers unique names, merging of identical routines, and the nested-function helper in modes 2
// and 4.
TEST(CCodeWriter, IdenticalRoutinesAndNestedWriters) {
  C99Module m("m_");
  // The first request gets the plain name; repeats are numbered from 1.
  EXPECT_EQ("m_calc", m.makeUniqueName("calc"));
  EXPECT_EQ("m_calc1", m.makeUniqueName("calc"));
  EXPECT_EQ("m_calc2", m.makeUniqueName("calc"));

  CCodeWriter top(&m, "top", 2, 0);
  auto nested = top.createNestedWriter(top, "part");
  ASSERT_TRUE(nested);
  EXPECT_EQ(3, nested->mode);
  EXPECT_EQ(1u, nested->depth);
  // An empty name takes over "part" from the writer that creates it, and the depth goes from 1 to
  // 2.
  auto deeper = nested->createNestedWriter(*nested, "");
  EXPECT_EQ("part", deeper->functionName());
  EXPECT_EQ(2u, deeper->depth);
  // The long run of blanks makes the body large; the last check on this routine wants every one of
  // them back.
  nested->setFunctionBody(std::string(3000, ' ') + "x = 1;\n");
  deeper->setFunctionBody(std::string(3000, ' ') + "x = 1;\n");
  const std::string a = nested->finishFunction();
  EXPECT_EQ(a, deeper->finishFunction()) << "the same code under another name is one routine";
  // The two registrations came from depths 1 and 2, and the entry keeps the larger.
  EXPECT_EQ(2u, m.routines[a].depth) << "the depth rises to the deepest registration";
  EXPECT_EQ(1u, m.codebase.size());
  EXPECT_NE(std::string::npos, routineText(m, a).find(std::string(3000, ' ') + "x = 1;\n"));

  // In mode 4 the callback is not run: the result is the requested name, not "unused".
  CCodeWriter header(&m, "top", 4, 0);
  EXPECT_EQ(nullptr, header.createNestedWriter(header, "part"));
  EXPECT_EQ("part", header.writeNestedFunction("part", [](HRFWriter&) -> std::string { return "unused"; }));
  // Otherwise the result is whatever the callback returns, here "part2" followed by "2".
  EXPECT_EQ("part22", top.writeNestedFunction("part2", [](HRFWriter& w) { return w.functionName() + "2"; }));
  // A null callback becomes an empty std::function, which throws when called.
  EXPECT_THROW(top.writeNestedFunction("x", nullptr), std::bad_function_call);
  EXPECT_THROW(m.renameFunction("b", "missing"), toolbox::exception::GeneralAlgorithmError);
}

// The recording writer notes each call as one transcript line, so code that drives a writer can be
// checked without comparing C text.
TEST(CCodeWriter, RecordingWriterKeepsTheCallsInOrder) {
  testing::RecordingHRFWriter w("calc");
  w.declareStandardArguments(2, 1);
  w.declareConstant("w", Vector(3, 1.0), HRFWriter::kPooled, nullptr);
  // With kNoAlias it answers with a made-up pooled name, so a test can see whether the caller uses
  // the returned name.
  EXPECT_EQ("pooled_v", w.declareConstant("v", Vector(3, 1.0), HRFWriter::kPooled | HRFWriter::kNoAlias, nullptr));
  const std::string sub = w.writeNestedFunction("sub", [](HRFWriter& n) {
    n.setFunctionBody("body of sub");
    return n.finishFunction();
  });
  EXPECT_EQ("sub", sub);
  // The nested writer stays available with its own body and depth; the parent's transcript shows
  // it just as "nested sub".
  ASSERT_EQ(1u, w.nested.size());
  EXPECT_EQ("body of sub", w.nested[0]->body);
  EXPECT_EQ(1u, w.nested[0]->depth);
  w.setFunctionBody("call " + sub);
  EXPECT_EQ("calc", w.finishFunction());
  // Flags appear as numbers: 2 is kPooled, 6 is kPooled together with kNoAlias.
  EXPECT_EQ("standard arguments 2 1\nvector w 3 flags 2\nvector v 3 flags 6\nnested sub\nbody\nfinish\n",
            w.transcript());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
