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
#include <utility>
#include <vector>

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

// A pair of bounds crossed by a few ulps is made equal and the model solved; one crossed by
// more reads as proven infeasible, not as a failure. The model of build(), with column 1's
// or row 1's bounds as the case says.
TEST(ClpGuard, BoundsCrossedByRoundingAreMadeEqualAndTrulyCrossedOnesAreInfeasible) {
  struct Crossed {
    const char* name;
    bool row;
    double lower, upper;
    const char* reason;  // nullptr: solved, the pair made equal
  };
  const double one = 1.0, above = std::nextafter(std::nextafter(one, 2.0), 2.0);
  const Crossed cases[] = {
      {"column, 2 ulps", false, above, one, nullptr},
      {"column, 4 ulps at -3", false, -3.0 + 4 * 4.440892098500626e-16, -3.0, nullptr},
      {"column, 1e-9", false, 1.0 + 1e-9, 1.0, "lower bound of column 1 is 1, above its upper bound 1"},
      {"column, 1 above 0", false, 1.0, 0.0, "lower bound of column 1 is 1, above its upper bound 0"},
      {"row, 2 ulps", true, above, one, nullptr},
      {"row, 1e-6 of 1e6", true, 1e6 + 1, 1e6, "lower bound of row 1 is 1e+06, above its upper bound 1e+06"},
      {"row, 1e24 above -1e24", true, 1e24, -1e24, "lower bound of row 1 is 1e+24, above its upper bound -1e+24"},
  };
  for (const Crossed& c : cases) {
    for (const bool initial : {true, false}) {
      OsiClpSolverInterface solver;
      QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
      solver.passInMessageHandler(&handler);
      build(solver, {c.name, kNone, 0, nullptr});
      if (c.row) {
        // Row 1 is 2 x0 + 2 x1, which reaches 1e6 on [-10, 10]^3 only where widened.
        solver.setColBounds(0, -1e6, 1e6);
        solver.setRowBounds(1, c.lower, c.upper);
      } else {
        solver.setColBounds(1, c.lower, c.upper);
      }
      const std::string what = std::string(c.name) + (initial ? ", initial" : ", resolve");
      const bool ran = initial ? guardedInitialSolve(solver) : guardedResolve(solver);
      const double lower = c.row ? solver.getRowLower()[1] : solver.getColLower()[1];
      const double upper = c.row ? solver.getRowUpper()[1] : solver.getColUpper()[1];
      EXPECT_FALSE(handler.severe()) << what;
      if (!c.reason) {
        EXPECT_TRUE(ran) << what;
        EXPECT_EQ(lower, upper) << what;
        EXPECT_GE(lower, c.upper) << what;
        EXPECT_LE(lower, c.lower) << what;
        EXPECT_TRUE(solver.isProvenOptimal()) << what;
        continue;
      }
      EXPECT_FALSE(ran) << what;
      EXPECT_TRUE(solver.isProvenPrimalInfeasible()) << what;
      EXPECT_FALSE(solver.isAbandoned()) << what;
      EXPECT_FALSE(solver.isProvenOptimal()) << what;
      OsiClpSolverInterface copy;
      build(copy, {c.name, kNone, 0, nullptr});
      if (c.row) copy.setRowBounds(1, c.lower, c.upper);
      if (!c.row) copy.setColBounds(1, c.lower, c.upper);
      EXPECT_EQ(mendCrossedBounds(copy), c.reason) << what;
    }
  }
}

// A step program as the QP's feasibility stage builds it: step columns x_k and a norm column
// t with x_k + t >= 0 and t - x_k >= 0, and constraint rows over the steps, solved twice on
// one solver with the presolve as that stage asks, the bounds and costs changed between.
struct StepProgram {
  struct Column {
    double lower, upper, cost;
  };
  struct Row {
    double lower, upper;
    std::vector<std::pair<int, double>> entries;
  };
  // The columns of each solve, t last; of the second, t alone where the steps keep theirs.
  std::vector<Column> first, second;
  std::vector<Row> rows;  // the constraint rows of the first solve
  std::vector<std::pair<double, double>> secondSides;
  bool optimal;  // the second solve proves an optimum; else any status of Clp's will do
};

const double kMax = std::numeric_limits<double>::max();

// Each stopped the process in the second solve: a row's working bounds crossed (an
// assertion) after the presolve of a constraint over steps of sizes 1e-6 and 1; a write
// before the status array of the presolved model, where costs of 1e13 meet entries of 2e-12.
const StepProgram kStepPrograms[] = {
    {{{-0x1.72ab53f9d3a48p-22, 0x1.5f894a19d3df6p-21, -0x1p+0},
      {-0x1.a7a06d6424dbp-2, 0x1.2c2fc94ded928p-1, -0x1.f9b9f0d26d1e9p-21},
      {-0x1.a7a06d6424db2p-2, 0x1.2c2fc94ded927p-1, -0x1.f9bab93d87006p-21},
      {-0x1p+1, 0x0p+0, 0x0p+0},
      {-kMax, kMax, 0}},
     {{-0x1.0c6f7a0b5ed8dp-20, 0x0p+0, -0x1.51e456109558p-11},
      {0x0p+0, 0x1p+0, -0x1.bb572012019f4p+11},
      {-0x1.0000000000005p-1, 0x1.ffffffffffff6p-2, 0x1.bb572011e462bp+11},
      {-0x1p+1, 0x0p+0, 0x0p+0},
      {0x1.999999999999ap-4, 0x1.999999999999ap-4, 0}},
     {{-0x1.2fc504cb722f8p-38,
       -0x1.2fc504cb722f8p-38,
       {{0, 0x1p+0}, {1, 0x1.0c6f7a0b5ed92p-19}, {2, 0x1.0c6f7a0b5ed92p-19}, {3, -0x1.0c6f7a0b5ed92p-20}}}},
     {{-0x1.517cp-73, -0x1.517cp-73}},
     true},
    {{{0, 0x1.776236ac062fp-15, 0},
      {0, 0x1.77382685aac17p-15, 0},
      {-0x1.793b59620b931p-15, 0, 0},
      {0, 0x1.f4p+10, 0x1.4f8b588e368fp-40},
      {0, 0x1.f4p+10, 0x1.4f8b588e368fp-40},
      {-kMax, kMax, -0x1.394f4529e5588p+43},
      {-kMax, kMax, -0x1.aeb258fdaefb3p+42},
      {0x1.4000000000001p+3, 0x1.4000000000001p+3, 0}},
     {{-kMax, kMax, 0}},
     {{-0x1.ffce32p-25,
       kMax,
       {{0, -0x1.ea8bc4b17363cp+8},
        {1, -0x1.9c43d6317e7efp+11},
        {2, 0x1.533cc52b915b7p+9},
        {3, 0x1.388p-39},
        {5, -0x1.388p-39}}},
      {0x1.8e70000000001p-36,
       kMax,
       {{0, 0x1.73d7e7153436cp+20},
        {1, 0x1.f890bd7ff904dp+21},
        {2, 0x1.83f6aee1df158p+19},
        {4, 0x1.388p-39},
        {6, -0x1.388p-39}}}},
     {{-0x1.ff9d5ep-25, kMax}, {0x1.8a88000000001p-35, kMax}},
     false},
};

TEST(ClpGuard, APresolvedSolveOfAModelSolvedBeforeEndsWithItsAnswer) {
  for (const StepProgram& p : kStepPrograms) {
    const int n = int(p.first.size()) - 1, m = int(p.rows.size());
    OsiClpSolverInterface solver;
    QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
    solver.passInMessageHandler(&handler);
    solver.setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
    for (const auto& c : p.first) solver.addCol(CoinPackedVector(), c.lower, c.upper, c.cost);
    for (const auto& r : p.rows) {
      CoinPackedVector row;
      for (const auto& [j, v] : r.entries) row.insert(j, v);
      solver.addRow(row, r.lower, r.upper);
    }
    for (int k = 0; k < n; ++k)
      for (const double sign : {1.0, -1.0}) {
        CoinPackedVector row;
        row.insert(k, sign);
        row.insert(n, 1.0);
        solver.addRow(row, 0.0, kMax);
      }
    ASSERT_TRUE(guardedInitialSolve(solver));
    ASSERT_TRUE(solver.isProvenOptimal());
    for (int j = p.second.size() == 1 ? n : 0, k = 0; j <= n; ++j, ++k) {
      solver.setColBounds(j, p.second[size_t(k)].lower, p.second[size_t(k)].upper);
      solver.setObjCoeff(j, p.second[size_t(k)].cost);
    }
    for (int i = 0; i < m; ++i) solver.setRowBounds(i, p.secondSides[size_t(i)].first, p.secondSides[size_t(i)].second);
    EXPECT_TRUE(guardedInitialSolve(solver));
    // The presolve is asked for again afterwards.
    bool presolve = false;
    OsiHintStrength strength = OsiHintIgnore;
    solver.getHintParam(OsiDoPresolveInInitial, presolve, strength);
    EXPECT_TRUE(presolve);
    EXPECT_EQ(strength, OsiHintDo);
    if (!p.optimal) continue;
    ASSERT_TRUE(solver.isProvenOptimal());
    // The answer within every bound and row side, to Clp's primal tolerance.
    const double* x = solver.getColSolution();
    for (int j = 0; j <= n; ++j) {
      EXPECT_GE(x[j], solver.getColLower()[j] - 1e-7) << j;
      EXPECT_LE(x[j], solver.getColUpper()[j] + 1e-7) << j;
    }
    for (int k = 0; k < n; ++k) EXPECT_GE(x[n], std::abs(x[k]) - 1e-7) << k;
  }
}

// The presolve stops the process on a row side beyond 1e20 (as the side of a row that frees
// a column); such a model is solved without it. min x0 + x1 - x2 with x0 + x1 + x2 = rhs,
// -5 <= x0 - x2 <= 5, x0, x2 in [-10, 10], x1 free: x1 = rhs - x0 - x2, so the minimum is
// rhs - 20 at x2 = 10 for every rhs.
TEST(ClpGuard, ARowSideBeyondWhatThePresolveTakesIsSolvedWithoutIt) {
  for (const double rhs : {1.0, 1e20, 2e20, 1e21, 1e22}) {
    OsiClpSolverInterface solver;
    QXOptCoinMessageHandler handler(nullptr, nullptr, 0);
    solver.passInMessageHandler(&handler);
    solver.setHintParam(OsiDoPresolveInInitial, true, OsiHintDo);
    solver.addCol(CoinPackedVector(), -10, 10, 1.0);
    solver.addCol(CoinPackedVector(), -kMax, kMax, 1.0);
    solver.addCol(CoinPackedVector(), -10, 10, -1.0);
    CoinPackedVector sum, difference;
    for (int j = 0; j < 3; ++j) sum.insert(j, 1.0);
    difference.insert(0, 1.0);
    difference.insert(2, -1.0);
    solver.addRow(sum, rhs, rhs);
    solver.addRow(difference, -5, 5);
    EXPECT_TRUE(guardedInitialSolve(solver)) << rhs;
    ASSERT_TRUE(solver.isProvenOptimal()) << rhs;
    EXPECT_NEAR(solver.getObjValue(), rhs - 20, 1e-12 * std::max(1.0, std::abs(rhs))) << rhs;
    EXPECT_NEAR(solver.getColSolution()[2], 10, 1e-9) << rhs;
    EXPECT_FALSE(handler.severe()) << rhs;
  }
}

}  // namespace
}  // namespace qx::opt
