/*
 * Pins the generated C text character for character, so a changed space, line break or literal
 * spelling fails here even when the C code would behave the same. Short results are compared
 * whole, while for longer ones a search checks just the fragment that matters. Sizes are picked on
 * both sides of the points where the output changes form: written-out terms, loops, routine calls
 * and empty input. The cases share no state and can run in any order, since the functions under
 * test turn texts into a new text.
 */
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/Literals.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace CCodeTemplates;

TEST(CCodeTemplates, LocalArraysAndOptionAssignments) {
  // A NaN fill means no initialiser at all, so the generated array starts uninitialised.
  EXPECT_EQ(declareDoubleArray("  ", "normalizedX", 3, std::nan("")), "  double normalizedX[3];\n");
  // The expected text goes through formatDouble, so this case checks the braces and separators and
  // leaves the spelling of the number to that function.
  EXPECT_EQ(declareDoubleArray("", "w", 3, 0.5),
            "double w[3] = {" + formatDouble(0.5) + ", " + formatDouble(0.5) + ", " + formatDouble(0.5) + "};\n");
  // The prefix carries both the indent and the record access. Key 0 receives the given text; the
  // other field still gets a line, with its default 0.
  EXPECT_EQ(assignCalculationOptions("    modifiedOptions.", 0, "1"),
            "    modifiedOptions._gradientMatrixFMajor = 1;\n    modifiedOptions._estimateError = 0;\n");
  EXPECT_EQ(assignCalculationOptions("o.", 1, "x"), "o._gradientMatrixFMajor = 1;\no._estimateError = x;\n");
}

TEST(CCodeTemplates, SimpleOperands) {
  // One subscript is accepted, with nested brackets inside it and blanks around the parts.
  for (const char* e : {"x", " _a1 ", "w[i]", "w[a[i]+1]", "w [ k ] "}) EXPECT_TRUE(isSimpleOperand(e)) << e;
  // A subscript put after "2*w" would bind to w alone, so such an operand needs parentheses first.
  // Member access, a second subscript, an unclosed bracket and empty text are refused too.
  for (const char* e : {"p->w", "s.w", "w[i][j]", "(w)", "2*w", "w[i", ""}) EXPECT_FALSE(isSimpleOperand(e)) << e;
}

TEST(CCodeTemplates, VectorOperationsAreWrittenOutUpToTheLimit) {
  EXPECT_EQ("(a[0]*b[0] + a[1]*b[1] + a[2]*b[2])", dotProduct(3, "a", "", "1", "b", "", "1", false, false));
  // "p->w" is not a simple operand and gets parentheses. A named stride stays in the index as
  // k+m*0 and k+m*1, whereas an empty offset with stride "1" leaves the bare element number.
  EXPECT_EQ("((p->w)[k+m*0]*v[0] + (p->w)[k+m*1]*v[1])", dotProduct(2, "p->w", "k", "m", "v", "", "1", false, false));
  // Four terms are the most written out for two double operands; five become a call. With a float
  // operand the limit doubles, so eight are written out and nine are not.
  EXPECT_NE(std::string::npos, dotProduct(4, "a", "", "1", "b", "", "1", false, false).find("a[3]"));
  EXPECT_EQ("cblas_ddot(5, a, 1, b, 1)", dotProduct(5, "a", "", "1", "b", "", "1", false, false));
  EXPECT_NE(std::string::npos, dotProduct(8, "a", "", "1", "b", "", "1", true, false).find("a[7]"));
  EXPECT_EQ("aux_fddot(9, a, 1, b, 1)", dotProduct(9, "a", "", "1", "b", "", "1", true, false));
  // A length of zero or less still yields a number, so the result can stand inside a larger
  // expression.
  EXPECT_EQ("0.", dotProduct(0, "a", "", "1", "b", "", "1", false, false));
  EXPECT_EQ("0.", dotProduct(-1, "a", "", "1", "b", "", "1", false, false));
  // The first letter pair of the routine name follows the operands: a double x with a float y
  // gives "df", a float x with a double y gives "fd".
  EXPECT_EQ("aux_dfdot(n, a+i, 1, b, s)", blasDotCall("n", "a", "i", "1", "b", "", "s", false, true));

  // Unlike the dot product, the written-out addition keeps the factor in the index even for stride
  // "1".
  EXPECT_EQ("((y[1*0]+=c*x[1*0]), (y[1*1]+=c*x[1*1]))",
            scaledAddition(2, "c", "x", "", "1", "y", "", "1", false, false));
  // An empty alpha drops the factor when written out, but a call needs an argument and gets "1."
  // instead.
  EXPECT_EQ("((y[1*0]+=x[1*0]))", scaledAddition(1, "", "x", "", "1", "y", "", "1", false, false));
  EXPECT_EQ("cblas_daxpy(5, 1., x+i, 1, y, 2)", scaledAddition(5, "", "x", "i", "1", "y", "", "2", false, false));
  EXPECT_EQ("aux_fdaxpy(5, 1., x, 1, y, 1)", scaledAddition(5, "", "x", "", 1, "y", "", 1, true, false));
  EXPECT_EQ("", scaledAddition(0, "", "x", "", "1", "y", "", "1", false, false));
  // This operation is a call even at length 3, which the dot product would write out. Length zero
  // gives empty text.
  EXPECT_EQ("aux_drscl(3, 1., v, 1)", reciprocalScaleCall(3, "", "v", "", "1", false));
  EXPECT_EQ("aux_frscl(3, s, v, 1)", reciprocalScaleCall(3, "s", "v", "", "1", true));
  EXPECT_EQ("", reciprocalScaleCall(0, "s", "v", "", "1", true));
}

TEST(CCodeTemplates, PackedSolvesUnwoundAndLooped) {
  // Row r of the packed matrix starts at r*(r+1)/2. Row 2 therefore starts at 3, and its diagonal
  // is L[2*(2+1)/2+2] = L[5]. Each row subtracts the entries already solved, so the rows must run
  // upwards.
  EXPECT_EQ(
      "#if QV_CBLAS\n"
      "  cblas_dtpsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 3, L, v, 1);\n"
      "#else\n"
      "  { /* inline implementation of cblas_dtpsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 3, L, v, 1) "
      "*/\n"
      "    v[0] /= L[0];\n"
      "    v[1*1] = (v[1*1] - (L[1+0]*v[0])) / L[1*(1+1)/2+1];\n"
      "    v[2*1] = (v[2*1] - (L[3+0]*v[0] + L[3+1]*v[1])) / L[2*(2+1)/2+2];\n"
      "  }\n"
      "#endif\n",
      packedTriangularSolve(3, "L", "v", "1", "  "));
  // Six rows give a loop instead of one line per row, and the row sum goes through aux_laneDot.
  // Row 0 stays outside the loop because it has nothing to subtract.
  EXPECT_EQ(
      "#if QV_CBLAS\n"
      "  cblas_dtpsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 6, L, v, 1);\n"
      "#else\n"
      "  { /* inline implementation of cblas_dtpsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 6, L, v, 1) "
      "*/\n"
      "    int r;\n"
      "    v[0] /= L[0];\n"
      "    for(r = 1; r < 6; ++ r) {\n"
      "      v[r*1] = (v[r*1] - aux_laneDot(r, L+r*(r+1)/2, 1, v, 1)) / L[r*(r+1)/2+r];\n"
      "    }\n"
      "  }\n"
      "#endif\n",
      packedTriangularSolve(6, "L", "v", "1", "  "));
  // Past 256 rows a row takes the solved blocks of 256 before its own one at a time.
  EXPECT_NE(std::string::npos, packedTriangularSolve(300, "L", "v", "1", "  ")
                                   .find("        for (b = 0; b < start; b += 256) {\n"
                                         "          s -= aux_laneDot(256, L+r*(r+1)/2+b, 1, v+b*1, 1);\n"
                                         "        }\n"
                                         "        v[r*1] = (s - aux_laneDot(r - start, L+r*(r+1)/2+start, 1, "
                                         "v+start*1, 1)) / L[r*(r+1)/2+r];\n"));
  // The part before the inline body, completed by the expected text below.
  const std::string frame =
      "#if QV_CBLAS\n"
      "  cblas_dtpsv(CblasRowMajor, CblasLower, CblasTrans, CblasNonUnit, 3, L, v, 1);\n"
      "#else\n"
      "  { /* inline implementation of cblas_dtpsv(CblasRowMajor, CblasLower, CblasTrans, CblasNonUnit, 3, L, v, 1) "
      "*/\n";
  // The transposed solve runs backwards. At_0r starts at L + 3, the start of row 2, so At_0r[2] is
  // the diagonal L[5]. v[2] must be divided before it is subtracted from the entries below it.
  // Moving back by 2 reaches row 1 at L + 1, where At_0r[-1] is L[0], the last diagonal needed by
  // the closing 2x2 step.
  EXPECT_EQ(frame +
                "    const double* At_0r = L + 3; /* pointer to the r-th column of the transposed matrix L */\n"
                "    int z;\n"
                "    v[2] /= At_0r[2];\n"
                "    for (z = 0; z < 2; ++ z) {\n"
                "      v[z] -= v[2] * At_0r[z];\n"
                "    }\n"
                "    At_0r -= 2;\n"
                "    v[0] = (v[0] - (v[1] /= At_0r[1]) * At_0r[0]) / At_0r[-1]; /* solve 2x2 matrix */\n"
                "  }\n#endif\n",
            packedTriangularSolveTransposed(3, "L", "v", "1", "  "));
  // With four rows, steps 3 and 2 become a loop and the 2x2 step remains for the end. Three rows
  // have just one such step, hence no r above.
  const std::string four = packedTriangularSolveTransposed(4, "L", "v", "2", "  ");
  EXPECT_NE(std::string::npos, four.find("    int r;\n    int z;\n    for(r = 3; r > 1; -- r) {\n"
                                         "      v[r*2] /= At_0r[r];\n"
                                         "      for (z = 0; z < r; ++ z) {\n        v[z*2] -= v[r*2] * At_0r[z];\n"))
      << four;
  // A single row is one division, without counters.
  EXPECT_NE(std::string::npos, packedTriangularSolveTransposed(1, "L", "v", "1", "  ")
                                   .find("    const double* At_0r = L + 0; /* pointer to the r-th column of the "
                                         "transposed matrix L */\n    v[0] /= At_0r[0];\n  }"));
}

TEST(CCodeTemplates, StridedAndArraySolves) {
  const std::string strided = stridedTriangularSolve(3, "A", "ld", "v", "1", "  ");
  EXPECT_NE(std::string::npos,
            strided.find("  cblas_dtrsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 3, A, ld, v, 1);\n"));
  // The diagonal index r*(ld+1) equals r*ld+r.
  EXPECT_NE(std::string::npos,
            strided.find("    v[0] /= A[0];\n"
                         "    v[1*1] = (v[1*1] - (A[1*ld+0]*v[0])) / A[1*(ld+1)];\n"
                         "    v[2*1] = (v[2*1] - (A[2*ld+0]*v[0] + A[2*ld+1]*v[1])) / A[2*(ld+1)];\n"));
  EXPECT_NE(std::string::npos, stridedTriangularSolve(6, "A", "ld", "v", "1", "  ")
                                   .find("      v[r*1] = (v[r*1] - cblas_ddot(r, A+r*ld, 1, v, 1)) / A[r*(ld+1)];\n"));
  const std::string array = arrayTriangularSolve(3, "A", "v", "  ");
  // The CBLAS call gets A[0] with leading dimension 3, so the rows must lie one after another in
  // memory with exactly n elements each.
  EXPECT_NE(std::string::npos,
            array.find("  cblas_dtrsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, 3, A[0], 3, v, 1);\n"));
  EXPECT_NE(std::string::npos, array.find("    v[0] /= A[0][0];\n"
                                          "    v[1] = (v[1] - (A[1][0]*v[0])) / A[1][1];\n"
                                          "    v[2] = (v[2] - (A[2][0]*v[0] + A[2][1]*v[1])) / A[2][2];\n"));
  EXPECT_NE(
      std::string::npos,
      arrayTriangularSolve(6, "A", "v", "  ").find("      v[r] = (v[r] - cblas_ddot(r, A[r], 1, v, 1)) / A[r][r];\n"));
  // Each solved entry is removed from all lower ones by an addition with alpha -v[r]. For row 0
  // nothing remains to update, which leaves a lone semicolon, a valid empty statement.
  EXPECT_NE(std::string::npos, arrayTriangularSolveTransposed(3, "A", "v", "  ")
                                   .find("    v[2] /= A[2][2];\n"
                                         "    ((v[1*0]+=-v[2]*A[2][1*0]), (v[1*1]+=-v[2]*A[2][1*1]));\n"
                                         "    v[1] /= A[1][1];\n"
                                         "    ((v[1*0]+=-v[1]*A[1][1*0]));\n"
                                         "    v[0] /= A[0][0];\n"
                                         "    ;\n  }\n"));
  EXPECT_NE(std::string::npos, arrayTriangularSolveTransposed(5, "A", "v", "  ")
                                   .find("    int r;\n    for(r = 4; r > -1; -- r) {\n      v[r] /= A[r][r];\n"
                                         "      cblas_daxpy(r, -v[r], A[r], 1, v, 1);\n    }\n"));
}

TEST(CCodeTemplates, ArrayDefinitionsAndSnippets) {
  // The second row is padded to line up with the first row's brace.
  EXPECT_EQ("static double w[2][3] = { {0., 0., 0.},\n                          {0., 0., 0.} };\n",
            defineDoubleArray("static ", "w", 2, 3, 0));
  // NaN or zero rows leave out the initialiser, while zero columns still give one empty brace pair
  // per row.
  EXPECT_EQ("double w[2][3];\n", defineDoubleArray("", "w", 2, 3, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ("double w[0][3];\n", defineDoubleArray("", "w", 0, 3, 1));
  EXPECT_EQ("double w[2][0] = { {},\n                   {} };\n", defineDoubleArray("", "w", 2, 0, 1));
  // The sizes go in as inputs 3, outputs 2, but the call takes the outputs first. Its last two
  // arguments are the distances between outputs and between inputs, and they swap with the matrix
  // layout.
  EXPECT_EQ(
      "  if ((0 != options && options->_estimateError)) {\n"
      "    /* This function doesn't support error prediction - fill output with nans */\n"
      "    aux_fillnan(2, 3, F, incF, gradF, ((0 == options || options->_gradientMatrixFMajor) ? ldGradF : 1), "
      "((0 == options || options->_gradientMatrixFMajor) ? 1 : ldGradF));\n"
      "    return;\n"
      "  }\n",
      writeErrorPredictionNaNStub(3, 2, "  ", "F", "incF", "gradF", "ldGradF", "options"));
  const std::string search = lowerBoundSearch(5, "x", "knots", "k", "");
  // M starts at half the length, rounded down: 5 gives 2 and 1 gives 0. R starts at the length
  // itself.
  EXPECT_NE(std::string::npos, search.find("  int M = 2;\n  int R = 5;\n"));
  EXPECT_NE(std::string::npos, lowerBoundSearch(1, "x", "a", "k", "").find("  int M = 0;\n  int R = 1;\n"));
  EXPECT_EQ(
      "const int dX = (0 == options || options->_gradientMatrixFMajor)? 1 : ldGradF; /* distance between "
      "dF[i]/dX[j+1] and dF[i]/dX[j] elements of derivatives matrix */",
      declareInputGradientStride("dX", "ldGradF", "opts"));
}

TEST(CCodeTemplates, CalculationOptionsFields) {
  const auto& fields = codegen::calculationOptionsFields();
  ASSERT_EQ(2u, fields.size());
  EXPECT_EQ("_gradientMatrixFMajor", fields.at(0).name);
  EXPECT_EQ("1", fields.at(0).defaultText);
  EXPECT_EQ("_estimateError", fields.at(1).name);
  EXPECT_EQ("0", fields.at(1).defaultText);
  // Both kinds of test check the pointer first, so null options are never dereferenced. They
  // differ in the result for null: false here, true for the guards below.
  EXPECT_EQ("(0 != options && options->_estimateError)", optionsFlagCondition());
  EXPECT_EQ("(0 == options || options->_gradientMatrixFMajor)", hrfOptionGuard(0));
  EXPECT_EQ("(0 == options || options->_estimateError)", hrfOptionGuard(1));
  EXPECT_THROW(hrfOptionGuard(2), toolbox::exception::WrongArgumentException);

  struct Case {
    OptionsFieldExpression expression;
    const char* text;
  };
  // The source is parenthesised before "->", so that "opts + 1" is dereferenced as a whole. An
  // expression given to set replaces the whole right-hand side, including the null test.
  const Case cases[] = {
      {OptionsFieldExpression("  ", "innerOptions.", "options"),
       "  innerOptions._gradientMatrixFMajor = (options)? (options)->_gradientMatrixFMajor : 1;\n"
       "  innerOptions._estimateError = (options)? (options)->_estimateError : 0;\n"},
      {OptionsFieldExpression("  ", "innerOptions.", ""),
       "  innerOptions._gradientMatrixFMajor = 1;\n  innerOptions._estimateError = 0;\n"},
      // Key order whatever the order of the calls; the last text of a key stays.
      {OptionsFieldExpression("    ", "o->", "p").set(1, "1").set(0, "x").set(0, "0"),
       "    o->_gradientMatrixFMajor = 0;\n    o->_estimateError = 1;\n"},
      {OptionsFieldExpression("", "o.", "opts + 1").set(1, "0"),
       "o._gradientMatrixFMajor = (opts + 1)? (opts + 1)->_gradientMatrixFMajor : 1;\no._estimateError = 0;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expression.str());
  // Building and printing form one statement here, so the check passes whichever of the calls
  // throws.
  EXPECT_THROW(OptionsFieldExpression("", "o.", "").set(7, "1").str(), toolbox::exception::WrongArgumentException);
}

TEST(CCodeTemplates, FixedBlocks) {
  // The 40 characters before the math include are the only difference between the two blocks, so a
  // change to that leading text must be matched in both lines.
  EXPECT_EQ(40u, std::string(includesBlock).find("#include <math.h>"));
  EXPECT_EQ(std::string(includesBlock).substr(40), mathBlock);
  // Taking everything from the last "enum" also checks that nothing follows it in the block.
  EXPECT_EQ("enum CBLAS_DIAG {CblasNonUnit=131, CblasUnit=132};\n",
            std::string(cblasDeclarationBlock).substr(std::string(cblasDeclarationBlock).rfind("enum")));
  const auto& table = internalRoutineTable();
  // Adding or removing a routine means changing this count.
  ASSERT_EQ(21u, table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].localHead) {
      EXPECT_EQ('\n', table[i].localHead[0]);
      // The leading blank and the parenthesis make the whole name match, not the tail of a longer
      // one.
      EXPECT_NE(std::string::npos, std::string(table[i].localHead).find(std::string(" ") + table[i].name + "("));
    }
    // Where a routine has both texts, they must declare the same signature, so a change to one has
    // to be made in the other.
    if (table[i].cblasPrototype && table[i].localHead) {
      EXPECT_EQ(std::string(table[i].localHead) + ";\n", table[i].cblasPrototype);
    }
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
