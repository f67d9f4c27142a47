// Tests of the gate to Clp: models holding a number that Clp stops the process on are left
// unsolved and read as abandoned, with the reason on the handler; the others are solved.

#include "opt/lp/ClpGuard.h"

#include "opt/lp/QXOptCoinMessageHandler.h"

#include <coin/CbcModel.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qx::opt {
namespace {

// min x0 - 0.5 x1 - 0.5 x2 on [-10, 10]^3 with -5 <= x0 + 2 x1 - x2 <= 5 and
// -5 <= 2 x0 + 2 x1 <= 5, one number replaced as the case says.
enum Where { kNone, kObjective, kElement, kColumnLower, kColumnUpper, kRowLower, kRowUpper, kRowFixed };
struct Case {
  const char* name;
  Where where;
  double value;
  const char* reason;  // what the refusal names; nullptr: solved
};

void build(OsiClpSolverInterface& solver, const Case& c) {
  for (int j = 0; j < 3; ++j) solver.addCol(CoinPackedVector(), -10, 10, j == 0 ? 1.0 : -0.5);
  CoinPackedVector first, second;
  first.insert(0, c.where == kElement ? c.value : 1.0);
  first.insert(1, 2.0);
  first.insert(2, -1.0);
  second.insert(0, 2.0);
  second.insert(1, 2.0);
  solver.addRow(first, -5, 5);
  solver.addRow(second, -5, 5);
  if (c.where == kObjective) solver.setObjCoeff(1, c.value);
  if (c.where == kColumnLower) solver.setColLower(1, c.value);
  if (c.where == kColumnUpper) solver.setColUpper(1, c.value);
  if (c.where == kRowLower) solver.setRowLower(1, c.value);
  if (c.where == kRowUpper) solver.setRowUpper(1, c.value);
  if (c.where == kRowFixed) solver.setRowBounds(1, c.value, c.value);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each refused case stopped the process in Clp (an assertion, or a crash for the fixed row)
// under some of its settings, or, for matrix entries, made Clp give up itself.
const Case kCases[] = {
    {"plain", kNone, 0, nullptr},
    {"objective 1e24", kObjective, 1e24, nullptr},
    {"objective 1e25", kObjective, 1e25, "objective coefficient of column 1"},
    {"objective -1e30", kObjective, -1e30, "objective coefficient of column 1"},
    {"objective NaN", kObjective, kNaN, "objective coefficient of column 1"},
    {"objective infinite", kObjective, kInf, "objective coefficient of column 1"},
    {"matrix entry 1e21", kElement, 1e21, "matrix entry in row 0, column 0"},
    {"matrix entry NaN", kElement, kNaN, "matrix entry in row 0, column 0"},
    {"column lower bound NaN", kColumnLower, kNaN, "lower bound of column 1"},
    {"column lower bound infinite", kColumnLower, kInf, "lower bound of column 1"},
    {"column lower bound -1e300", kColumnLower, -1e300, nullptr},
    {"column upper bound NaN", kColumnUpper, kNaN, "upper bound of column 1"},
    {"column upper bound -1e200", kColumnUpper, -1e200, "upper bound of column 1"},
    {"row lower bound NaN", kRowLower, kNaN, "lower bound of row 1"},
    {"row upper bound NaN", kRowUpper, kNaN, "upper bound of row 1"},
    {"row upper bound 1e300", kRowUpper, 1e300, nullptr},
    {"row fixed at 1e100", kRowFixed, 1e100, "lower bound of row 1"},
};

TEST(ClpGuard, RefusedModelsReadAsAbandonedAndTheOthersAreSolved) {
  for (const Case& c : kCases) {
    for (const bool initial : {true, false}) {
      OsiClpSolverInterface solver;
      QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
      solver.passInMessageHandler(&handler);
      build(solver, c);
      const std::string reason = clpRefusal(solver);
      const bool ran = initial ? guardedInitialSolve(solver) : guardedResolve(solver);
      if (!c.reason) {
        EXPECT_TRUE(reason.empty()) << c.name << ": " << reason;
        EXPECT_TRUE(ran) << c.name;
        EXPECT_TRUE(solver.isProvenOptimal()) << c.name;
        EXPECT_FALSE(handler.severe()) << c.name;
        continue;
      }
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
      EXPECT_FALSE(ran) << c.name;
      EXPECT_TRUE(solver.isAbandoned()) << c.name;
      EXPECT_FALSE(solver.isProvenOptimal()) << c.name;
      EXPECT_FALSE(solver.isProvenPrimalInfeasible()) << c.name;
      EXPECT_FALSE(solver.isProvenDualInfeasible()) << c.name;
      EXPECT_TRUE(handler.severe()) << c.name;
    }
  }
}

// A solve after a refusal, of a model mended, is solved as any other.
TEST(ClpGuard, AMendedModelIsSolvedAfterARefusal) {
  OsiClpSolverInterface solver;
  QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
  solver.passInMessageHandler(&handler);
  build(solver, {"objective 1e30", kObjective, 1e30, "objective"});
  EXPECT_FALSE(guardedInitialSolve(solver));
  solver.setObjCoeff(1, -0.5);
  EXPECT_TRUE(guardedResolve(solver));
  ASSERT_TRUE(solver.isProvenOptimal());
  // At (-10, 10, 10): both rows inside their sides, every column at a bound.
  EXPECT_NEAR(solver.getObjValue(), -20, 1e-9);
}

// A whole model loaded at once: Clp drops a NaN entry at the load and solves the rest, so the
// entries are read before it. The same model as build()'s, by columns or as a packed matrix,
// with the entry of row 0, column 0 given as the case says.
TEST(ClpGuard, AModelLoadedWholeIsRefusedOnTheEntriesItWasGiven) {
  struct Load {
    const char* name;
    double entry;
    const char* reason;  // nullptr: solved
  };
  const Load loads[] = {
      {"plain", 1.0, nullptr},
      {"NaN", kNaN, "matrix entry in row 0, column 0 is nan"},
      {"-NaN", -kNaN, "matrix entry in row 0, column 0 is"},
      {"infinite", kInf, "matrix entry in row 0, column 0 is inf"},
      {"1e21", 1e21, "matrix entry in row 0, column 0 is 1e+21"},
  };
  const double columnLower[] = {-10, -10, -10}, columnUpper[] = {10, 10, 10}, objective[] = {1, -0.5, -0.5};
  const double rowLower[] = {-5, -5}, rowUpper[] = {5, 5};
  const int starts[] = {0, 2, 4, 5}, rows[] = {0, 1, 0, 1, 0};
  for (const Load& load : loads) {
    const double values[] = {load.entry, 2, 2, 2, -1};
    for (const bool packed : {false, true}) {
      OsiClpSolverInterface solver;
      QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
      solver.passInMessageHandler(&handler);
      if (packed) {
        // By rows: row 0 holds columns 0, 1, 2 and row 1 columns 0, 1.
        const int rowStarts[] = {0, 3, 5}, columns[] = {0, 1, 2, 0, 1};
        const double byRow[] = {load.entry, 2, -1, 2, 2};
        const CoinPackedMatrix matrix(false, 3, 2, 5, byRow, columns, rowStarts, nullptr);
        guardedLoadProblem(solver, matrix, columnLower, columnUpper, objective, rowLower, rowUpper);
      } else {
        guardedLoadProblem(solver, 3, 2, starts, rows, values, columnLower, columnUpper, objective, rowLower, rowUpper);
      }
      const std::string what = std::string(load.name) + (packed ? ", packed by rows" : ", by columns");
      const std::string reason = clpRefusal(solver);
      const bool ran = guardedInitialSolve(solver);
      if (!load.reason) {
        EXPECT_TRUE(reason.empty()) << what << ": " << reason;
        ASSERT_TRUE(ran && solver.isProvenOptimal()) << what;
        // At (-10, 10, 10), as a model built row by row.
        EXPECT_NEAR(solver.getObjValue(), -20, 1e-9) << what;
        continue;
      }
      EXPECT_NE(reason.find(load.reason), std::string::npos) << what << ": " << reason;
      EXPECT_FALSE(ran) << what;
      EXPECT_TRUE(solver.isAbandoned()) << what;
      EXPECT_FALSE(solver.isProvenOptimal()) << what;
      EXPECT_TRUE(handler.severe()) << what;
    }
  }
}

// A Cbc model's initial solve is refused on its solver's model: the model reads as abandoned.
TEST(ClpGuard, ACbcModelsInitialSolveIsRefusedOnItsSolversModel) {
  OsiClpSolverInterface solver;
  QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
  solver.passInMessageHandler(&handler);
  build(solver, {"objective NaN", kObjective, kNaN, "objective"});
  solver.setInteger(0);
  CbcModel model(solver);
  model.passInMessageHandler(&handler);
  EXPECT_FALSE(guardedInitialSolve(model));
  EXPECT_TRUE(model.isInitialSolveAbandoned());
  EXPECT_FALSE(model.isInitialSolveProvenOptimal());
}

}  // namespace
}  // namespace qx::opt
