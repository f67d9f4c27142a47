/*
 * Checks a solver for quadratic programs on problems of two variables whose answers can be worked
 * out by hand, along with the options that steer it. A typical test builds a QuadraticAdapter from
 * a Hessian, a linear term, linear rows and a box, solves it with a QPsolver made from fresh
 * options, and reads the answer from three places: the returned status pair, the adapter's current
 * point and the active constraint records. Which path a solve took shows in its log lines, so a
 * LogRecorder has to exist before the solve starts. The solve moves the adapter's point, so an
 * adapter serves one solve and is then built again.
 */
#include "opt/qp/QPsolver.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionValidator.h"
#include "opt/qp/QPTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

// Options are looked up by full path, so the tables below hold short names and join them to this
// prefix.
const std::string kPrefix = "/Algorithms/QPsolver/";
// The largest finite float, held in a double. As an upper row bound it means "no upper bound", and
// negated it means "no lower bound".
constexpr double kInf = 3.4028234663852886e38;

// Takes the values row by row, whatever order Eigen stores them in: {1, 2, 2, 1} as 2×2 gives the
// rows (1, 2) and (2, 1). The list must hold at least rows × cols values, because the iterator is
// advanced without a check against its end.
Eigen::MatrixXd matrix(int rows, int cols, std::initializer_list<double> values) {
  Eigen::MatrixXd m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = *it++;
  return m;
}

// min ½(x0² + x1²) subject to x0 + x1 ≥ 1 on [−10, 10]², from (3, −2): the solution
// (0.5, 0.5) with the multiplier 0.5 of the lower bound of the row.
std::shared_ptr<QuadraticAdapter> convexQP() {
  // The arguments are the Hessian, the linear term, the rows, their lower and upper bounds, the
  // lower and upper box, and the start. The start lies exactly on the row, as 3 − 2 = 1. The
  // multiplier follows from the gradient at the solution, (0.5, 0.5) = 0.5 · (1, 1).
  return std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), vec({0, 0}), matrix(1, 2, {1, 1}),
                                            vec({1}), vec({kInf}), vec({-10, -10}), vec({10, 10}), vec({3, -2}));
}

// The records pointer works in both directions: what it holds on entry is offered to the solver as
// a starting active set, and the tests read the final set from it afterwards. Null leaves both
// out. assumePositive goes into the convergence, which is one of two ways to vouch for a positive
// definite Hessian; the other is the adapter's own claim.
SolveResult solveWith(QPsolver& solver, const std::shared_ptr<QuadraticAdapter>& adapter, bool assumePositive,
                      std::vector<ActiveConstraintRecord>* records = nullptr) {
  SolveResult result;
  return solver.robustSolve(result, adapter, testing::qpConvergence(assumePositive), nullptr, nullptr, records);
}

TEST(QPsolverOptions, RegisteredWithTheirDefaultsRangesAndDescriptions) {
  const auto options = testing::qpOptions();
  const auto& registry = *options->registry();
  struct Row {
    const char* name;
    const char* description;
  };
  const Row rows[] = {
      {"full_debug", "Full debug: trace almost everything inside QP solver (be careful)"},
      {"robustQP", "Robustness of QP: should we try to solve problem with different solver if QP fails?"},
      {"max_iter_factor", "Safety factor which determines allowed maximal number of iterations"},
      {"max_reset_factor", "Safety factor which determines allowed maximal number of WS resets in iterative stage"},
      {"max_GI_refine", ""},
      {"max_GI_threshold", ""},
      {"GI_spectral_shift", ""},
      {"minimal_trust", "Minimal trust value"},
      {"maximal_trust", "Maximal trust value"},
      {"trust_step", "Number of trust steps at preliminary stage"},
  };
  for (const Row& row : rows) EXPECT_EQ(registry.find(kPrefix + row.name).description(), row.description) << row.name;

  EXPECT_FALSE(options->getBool(kPrefix + "full_debug"));
  EXPECT_TRUE(options->getBool(kPrefix + "robustQP"));
  EXPECT_EQ(options->getInt(kPrefix + "max_iter_factor"), 1000);
  EXPECT_EQ(options->getDouble(kPrefix + "max_reset_factor"), 1.0);
  EXPECT_EQ(options->getInt(kPrefix + "max_GI_refine"), 3);
  EXPECT_EQ(options->getDouble(kPrefix + "max_GI_threshold"), 2.220446049250313e-12);
  // Compared to within four units in the last place, while the other floating-point defaults here
  // must match exactly.
  EXPECT_DOUBLE_EQ(options->getDouble(kPrefix + "GI_spectral_shift"), 2.220446049250313e-14);
  EXPECT_EQ(options->getDouble(kPrefix + "minimal_trust"), 0.1);
  EXPECT_EQ(options->getDouble(kPrefix + "maximal_trust"), 10.0);
  EXPECT_EQ(options->getInt(kPrefix + "trust_step"), 3);
}

TEST(QPsolverOptions, RangesAcceptTheirEndsAndRefuseOutside) {
  struct Row {
    const char* name;
    double value;
    bool accepted;
  };
  // A NaN makes both "below the minimum" and "above the maximum" false, so a range check built
  // from those two comparisons would let it in. The table has a row to make sure it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"minimal_trust", 1.1920928955078125e-07, true},
      {"minimal_trust", 1.0, true},
      {"minimal_trust", 0.0, false},
      {"minimal_trust", 1.5, false},
      {"minimal_trust", nan, false},
      {"maximal_trust", 8388608.0, true},
      {"maximal_trust", 0.5, false},
  };
  for (const Row& row : rows) {
    // Fresh options for each row: an accepted value would otherwise stay set and become the
    // starting value of the next row.
    const auto options = testing::qpOptions();
    // Kept so that a refusal can be shown to leave the stored value alone, and not just to report
    // failure.
    const double before = options->getDouble(kPrefix + row.name);
    EXPECT_EQ(testing::accepts(*options, kPrefix + row.name, row.value), row.accepted) << row.name << " " << row.value;
    const double now = options->getDouble(kPrefix + row.name);
    if (row.accepted)
      EXPECT_EQ(now, row.value) << row.name << " " << row.value;
    else
      EXPECT_EQ(now, before) << row.name << " " << row.value;
  }
  struct IntRow {
    int value;
    bool accepted;
  };
  // 0 and 101 are the nearest integers outside the range 1 to 100. The 3 expected after a refusal
  // is the default checked in the test above.
  for (const IntRow row : {IntRow{1, true}, IntRow{100, true}, IntRow{0, false}, IntRow{101, false}}) {
    const auto options = testing::qpOptions();
    EXPECT_EQ(testing::accepts(*options, kPrefix + "trust_step", row.value), row.accepted) << row.value;
    EXPECT_EQ(options->getInt(kPrefix + "trust_step"), row.accepted ? row.value : 3) << row.value;
  }
}

TEST(QPsolverOptions, IterationFactorIsTheMagnitudeAtLeastOne) {
  // Zero is lifted to 1, since a factor of 0 would allow no iterations. The magnitude of INT_MIN
  // is 2147483648, one more than an int can hold, so INT_MAX is expected instead of an overflow.
  const std::pair<int, int> rows[] = {{-5, 5}, {0, 1}, {-1, 1}, {7, 7}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
  for (const auto& [given, used] : rows) {
    const auto options = testing::qpOptions();
    // The option itself takes negative values; the folding to a magnitude shows in the solver, so
    // the value is set before the solver is built from these options.
    options->setValue<int>(kPrefix + "max_iter_factor", given);
    EXPECT_EQ(QPsolver(options).maxIterFactor(), used) << given;
  }
}

TEST(QPsolver, RefusesWhatItCannotTake) {
  // spoil changes one property of a problem that can otherwise be solved, so the message can be
  // put down to that property alone. unconstrained swaps in a problem without rows, which no
  // change to convexQP() could give.
  struct Row {
    const char* text;
    std::function<void(QuadraticAdapter&)> spoil;
    bool unconstrained;
  };
  const Row rows[] = {
      {"Unconstrained problems are not supported", [](QuadraticAdapter&) {}, true},
      {"Gradients are the MUST for QP solver", [](QuadraticAdapter& a) { a.objectiveGradients = false; }, false},
      {"Gradients are the MUST for QP solver", [](QuadraticAdapter& a) { a.constraintGradients = false; }, false},
      {"QP solver supports linear/quadratic objective ONLY",
       [](QuadraticAdapter& a) { a.linearity = ExternalUserProblemEnums::GENERIC; }, false},
      {"QP solver supports linear constraints ONLY",
       [](QuadraticAdapter& a) { a.rowLinearity = {ExternalUserProblemEnums::QUADRATIC}; }, false},
  };
  for (const Row& row : rows) {
    // The problem without rows still has a box, which shows that bounds on the variables do not
    // count as constraints here. Its row matrix is 0×2 and not 0×0, so that the column count still
    // matches the two variables.
    auto adapter = row.unconstrained
                       ? std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), vec({0, 0}),
                                                            Eigen::MatrixXd(0, 2), Eigen::VectorXd(), Eigen::VectorXd(),
                                                            vec({-1, -1}), vec({1, 1}), vec({0.5, 0.5}))
                       : convexQP();
    row.spoil(*adapter);
    QPsolver solver(testing::qpOptions());
    SolveResult result;
    EXPECT_EQ(
        testing::whatOf<InvalidProblem>([&] { solver.solve(result, adapter, testing::qpConvergence(true), nullptr); }),
        row.text);
    // A refusal leaves by exception, and the solver must not keep hold of the problem after that.
    EXPECT_FALSE(solver.holdsAttempt());
  }
  QPsolver solver(testing::qpOptions());
  SolveResult result;
  // The argument that is the adapter in solve is null here, so the refusal has to come before any
  // problem is looked at.
  EXPECT_EQ(testing::whatOf<Exception>(
                [&] { solver.solveCSP(result, nullptr, testing::qpConvergence(true), nullptr, nullptr); }),
            "Solver does NOT support CSP");
  EXPECT_EQ(solver.name(), "QPsolver");
}

TEST(QPsolver, ConvexQPThroughTheDualMethod) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // Assumed positive definite (Hessian from gradient differences), then a Hessian that
  // the adapter gives exactly and calls positive definite.
  for (const bool assumed : {true, false}) {
    auto adapter = convexQP();
    // In the first pass only the convergence vouches for definiteness, in the second only the
    // adapter does. Either one must be enough to reach the dual method.
    adapter->hessian = !assumed;
    adapter->claimsPositive = !assumed;
    QPsolver solver(testing::qpOptions());
    std::vector<ActiveConstraintRecord> records;
    const SolveResult result = solveWith(solver, adapter, assumed, &records);
    EXPECT_EQ(result.first, SUCCESS);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::SMALL_GRADIENT);
    EXPECT_NEAR((*adapter->currentPoint())[0], 0.5, 1e-12);
    EXPECT_NEAR((*adapter->currentPoint())[1], 0.5, 1e-12);
    // Asserted, not just expected: the lines below index records[0], which must not be read from
    // an empty vector.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ACTIVE_CONSTRAINT_GENERIC);
    EXPECT_EQ(records[0].type, ACTIVE_CONSTRAINT_LOWER);
    EXPECT_EQ(records[0].index, 0);
    EXPECT_NEAR(records[0].lambda, 0.5, 1e-12);
    EXPECT_FALSE(solver.holdsAttempt());
  }
  // The recorder lives through both passes of the loop, so two matches mean one per pass.
  for (const char* line : {"QP seems positive definite, switching to GI", "GI: Started", "GI: Finished with SUCCESS"})
    EXPECT_EQ(log.containing(line).size(), 2u) << line;
}

// The multipliers of the dual method: one-sided rows ≥ 0, an equality signed by the row
// that is active (negative for its lower row, positive for its upper one).
TEST(QPsolver, DualMethodMultiplierSigns) {
  // One row of constraints per case, so its bounds cl and cu are plain numbers. upper is the upper
  // box; the lower box is −10 throughout.
  struct Row {
    const char* what;
    Eigen::VectorXd c;
    Eigen::MatrixXd A;
    double cl, cu;
    Eigen::VectorXd upper;
    Eigen::VectorXd solution;
    ActiveConstraintRecord record;
  };
  // With an identity Hessian the gradient at the solution is x + c, which gives the multipliers.
  // First case: 2.5 + 0 = 2.5, reported as −2.5 because the free minimum (0, 0) has the sum 0,
  // below 5, and the lower row pulls it up. Second: 2.5 − 10 = −7.5, reported as 7.5, since the
  // free minimum (10, 10) overshoots. Third: 1 − 3 = −2 gives 2, and the row x1 ≥ −100 does not
  // bind. Fourth: 1 − 4 = −3 gives 3.
  const Row rows[] = {
      {"lower row of an equality",
       vec({0, 0}),
       matrix(1, 2, {1, 1}),
       5,
       5,
       vec({10, 10}),
       vec({2.5, 2.5}),
       {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_BOTH, 0, -2.5}},
      {"upper row of an equality",
       vec({-10, -10}),
       matrix(1, 2, {1, 1}),
       5,
       5,
       vec({10, 10}),
       vec({2.5, 2.5}),
       {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_BOTH, 0, 7.5}},
      {"upper bound of a variable",
       vec({-3, 0}),
       matrix(1, 2, {0, 1}),
       -100,
       kInf,
       vec({1, 10}),
       vec({1, 0}),
       {ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_UPPER, 0, 2}},
      {"upper bound of a row",
       vec({-4, -4}),
       matrix(1, 2, {1, 1}),
       -kInf,
       2,
       vec({10, 10}),
       vec({1, 1}),
       {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_UPPER, 0, 3}},
  };
  for (const Row& row : rows) {
    // The origin breaks both equality cases, where the sum must be 5, so the solver has to reach
    // feasibility by itself.
    auto adapter = std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), row.c, row.A, vec({row.cl}),
                                                      vec({row.cu}), vec({-10, -10}), row.upper, vec({0, 0}));
    QPsolver solver(testing::qpOptions());
    std::vector<ActiveConstraintRecord> records;
    EXPECT_EQ(solveWith(solver, adapter, true, &records).first, SUCCESS) << row.what;
    EXPECT_NEAR(((*adapter->currentPoint()) - row.solution).norm(), 0, 1e-10) << row.what;
    // An equality acts as two rows inside the dual method but must come back as a single record of
    // type BOTH.
    ASSERT_EQ(records.size(), 1u) << row.what;
    EXPECT_EQ(records[0].kind, row.record.kind) << row.what;
    EXPECT_EQ(records[0].type, row.record.type) << row.what;
    EXPECT_EQ(records[0].index, row.record.index) << row.what;
    EXPECT_NEAR(records[0].lambda, row.record.lambda, 1e-10) << row.what;
  }
}

// An indefinite Hessian that the adapter claims positive definite: the dual method refuses
// it and the primal path ends at the minimum of ½(x0² − x1²) over x0 + x1 ≥ 1 on [0, 1]²,
// the vertex (0, 1) (f = −0.5; every other feasible point is higher).
TEST(QPsolver, IndefiniteHessianTakesThePrimalPath) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  auto adapter = std::make_shared<QuadraticAdapter>(matrix(2, 2, {1, 0, 0, -1}), vec({0, 0}), matrix(1, 2, {1, 1}),
                                                    vec({1}), vec({kInf}), vec({0, 0}), vec({1, 1}), vec({1, 1}));
  adapter->hessian = true;
  // The claim is false on purpose: it sends the problem to the dual method first, whose refusal is
  // what the log line below proves.
  adapter->claimsPositive = true;
  QPsolver solver(testing::qpOptions());
  std::vector<ActiveConstraintRecord> records;
  EXPECT_EQ(solveWith(solver, adapter, false, &records).first, SUCCESS);
  EXPECT_EQ(log.containing("QP is NOT positive definite!").size(), 1u);
  // Three constraints meet at (0, 1): x0 ≥ 0, x1 ≤ 1 and the row. The gradient there is (0, −1),
  // carried by the bound on x1 with multiplier 1, while the other two have multiplier 0. Whether
  // those two are reported is left open, so the test checks signs and not the number of records.
  EXPECT_NEAR(((*adapter->currentPoint()) - vec({0, 1})).norm(), 0, 1e-12);
  // Every reported multiplier has the sign of an active one-sided row.
  for (const ActiveConstraintRecord& r : records) EXPECT_GE(r.lambda, -1e-12) << r.kind.toString() << r.index;
  EXPECT_FALSE(solver.holdsAttempt());
}

// The convex QP on the primal path (no positive-definite claim, Hessian from differences).
TEST(QPsolver, ConvexQPOnThePrimalPath) {
  // With INT_MAX the iteration limit, a product of the factor and the problem size, no longer fits
  // an int. If it wrapped to a negative number, the solve would stop before its first iteration.
  for (const int factor : {1000, INT_MAX}) {
    const auto options = testing::qpOptions();
    options->setValue<int>(kPrefix + "max_iter_factor", factor);
    QPsolver solver(options);
    auto adapter = convexQP();
    std::vector<ActiveConstraintRecord> records;
    EXPECT_EQ(solveWith(solver, adapter, false, &records).first, SUCCESS) << factor;
    EXPECT_NEAR(((*adapter->currentPoint()) - vec({0.5, 0.5})).norm(), 0, 1e-8) << factor;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, ACTIVE_CONSTRAINT_GENERIC);
    EXPECT_NEAR(records[0].lambda, 0.5, 1e-8);
  }
}

TEST(QPsolver, LinearObjectiveThroughTheFeasibilityProgram) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  {  // min x1 with x0 − x1 ≥ 1 on [0, 1]² from an infeasible start: (1, 0)
    // The start gives x0 − x1 = 0, short of 1. As x0 ≤ 1 and x1 ≥ 0, the point (1, 0) is the only
    // feasible one.
    auto adapter = std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Zero(2, 2), vec({0, 1}), matrix(1, 2, {1, -1}),
                                                      vec({1}), vec({kInf}), vec({0, 0}), vec({1, 1}), vec({0.5, 0.5}));
    adapter->linearity = ExternalUserProblemEnums::LINEAR;
    QPsolver solver(testing::qpOptions());
    // Offers a set that holds x0 at its lower bound 0, although the only feasible point has x0 =
    // 1. The solver has to log this, drop the set and still succeed.
    std::vector<ActiveConstraintRecord> records = {{ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_LOWER, 0, 1}};
    EXPECT_EQ(solveWith(solver, adapter, true, &records).first, SUCCESS);
    EXPECT_NEAR(((*adapter->currentPoint()) - vec({1, 0})).norm(), 0, 1e-12);
    // The row and two bounds are all active at (1, 0), but two of them already fix a point in two
    // variables.
    EXPECT_LE(records.size(), 2u);
    EXPECT_EQ(log.containing("Unusable external active set, ignored").size(), 1u);
    // The solve was told to assume positive definiteness, yet a linear objective must not go to
    // the dual method.
    EXPECT_TRUE(log.containing("GI: Started").empty());
    EXPECT_FALSE(solver.holdsAttempt());
  }
  {  // min −x0 − x1 with 2x0 + 4x1 ≤ 8 on [0, 3]²: (3, 0.5); both multipliers 0.5, the
     // row's in the units of the row as given
    auto adapter = std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Zero(2, 2), vec({-1, -1}), matrix(1, 2, {2, 4}),
                                                      vec({-kInf}), vec({8}), vec({0, 0}), vec({3, 3}), vec({0, 0}));
    adapter->linearity = ExternalUserProblemEnums::LINEAR;
    QPsolver solver(testing::qpOptions());
    std::vector<ActiveConstraintRecord> records;
    EXPECT_EQ(solveWith(solver, adapter, false, &records).first, SUCCESS);
    EXPECT_NEAR(((*adapter->currentPoint()) - vec({3, 0.5})).norm(), 0, 1e-12);
    ASSERT_EQ(records.size(), 2u);
    for (const ActiveConstraintRecord& r : records) {
      EXPECT_EQ(r.type, ACTIVE_CONSTRAINT_UPPER);
      // From the gradient (−1, −1): the x1 part gives 4 · λ = 1 for the row, so 0.25, and the x0
      // part gives 2 · 0.25 + λ = 1 for the bound x0 ≤ 3, so 0.5. The records are told apart by
      // kind because their order is not fixed.
      EXPECT_NEAR(r.lambda, r.kind == ACTIVE_CONSTRAINT_GENERIC ? 0.25 : 0.5, 1e-12) << r.kind.toString();
    }
  }
}

// A box too narrow for any gradient difference: the Hessian product fails inside the
// attempt, which ends INTERNAL_ERROR with its message; such an attempt calls for a re-solve
// by a general solver under a nested manager (its outcome through the real catalogue is
// tested with the assembly), and none when the convergence allows no amend attempt.
TEST(QPsolver, NumericalInstabilityEndsTheAttempt) {
  const double w = 1e-9;
  // Builds a new adapter at each call, so the second solve does not start from what the first one
  // left. The row x0 + x1 ≥ 0 is far from active near (10, 10).
  const auto narrow = [w] {
    return std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), vec({-1, -1}), matrix(1, 2, {1, 1}),
                                              vec({0}), vec({kInf}), vec({10 - w, 10 - w}), vec({10 + w, 10 + w}),
                                              vec({10, 10}));
  };
  {
    testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
    QPsolver solver(testing::qpOptions());
    SolveResult result;
    // The second argument, 0, allows no amend attempt, so the failure of the attempt stays visible
    // in result instead of being covered by a re-solve.
    solver.robustSolve(result, narrow(), testing::qpConvergence(false, 0), nullptr, nullptr, nullptr);
    EXPECT_EQ(result.first, INTERNAL_ERROR);
    EXPECT_EQ(result.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    EXPECT_EQ(log.containing("Numerical instability: Cannot get box-interior point for gradient estimation").size(),
              1u);
    EXPECT_TRUE(log.containing("Going to solve QP anew").empty());
    EXPECT_FALSE(solver.holdsAttempt());
  }
  {
    testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
    QPsolver solver(testing::qpOptions());
    // Filled with three default records so that the empty vector expected below proves that the
    // re-solve cleared it.
    std::vector<ActiveConstraintRecord> records(3);
    // The status is not checked, since it depends on the solver picked for the re-solve; the log
    // line shows that one was started.
    solveWith(solver, narrow(), false, &records);
    EXPECT_EQ(log.containing("Going to solve QP anew").size(), 1u);
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(solver.holdsAttempt());
  }
}

TEST(QPsolver, IterationLimitOfTheDualMethod) {
  // A factor of 1 gives (n + m) = 3 iterations, enough here; the saturated product of the
  // largest factor too.
  for (const int factor : {1, INT_MAX}) {
    const auto options = testing::qpOptions();
    options->setValue<int>(kPrefix + "max_iter_factor", factor);
    QPsolver solver(options);
    auto adapter = convexQP();
    EXPECT_EQ(solveWith(solver, adapter, true).first, SUCCESS) << factor;
    EXPECT_NEAR((*adapter->currentPoint())[0], 0.5, 1e-12);
  }
}

// The full dump of the problem at the start of the primal path: the box, the constraint
// rows and bounds, the gradient at the start and, for exact products, the Hessian column by
// column with its extreme eigenvalues (here 3 and −1). It needs the option, the Trace level
// and fewer than 16 variables and 16 constraints.
TEST(QPsolver, FullDebugDumpOfThePrimalProblem) {
  // The missing upper bound is printed by a stream, so the expected text takes its digits from one
  // as well and does not spell them out.
  std::ostringstream infinity;
  infinity << kInf;
  // The start is (1, 1) and the linear term is zero, so the gradient is H · (1, 1) = (1 + 2, 2 +
  // 1) = (3, 3).
  const std::string head =
      "Lower Boxes:  0 0\nUpper Boxes:  1 1\nConstraints grads:  \n1 2\nLower:  1\nUpper:  " + infinity.str() +
      "\nGradient:  3 3\n";
  const std::string hessian = "Hessian:\n1 2\n2 1\n Lmin: -1   |Lmin|: 1   Lmax: 3   |Lmax|: 3\n";
  struct Row {
    int n;
    bool option, exact;
    std::string tail;  // after the adapter's own text; empty: no dump
  };
  // The second case has no exact products, so the Hessian part is left out. The last one has 16
  // variables, the smallest size that is no longer dumped.
  const Row rows[] = {
      {2, true, true, head + hessian},
      {2, true, false, head},
      {2, false, true, ""},
      {16, true, true, ""},
  };
  for (const Row& row : rows) {
    testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
    const auto options = testing::qpOptions();
    options->setValue(kPrefix + "full_debug", row.option);
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(row.n, row.n), A = Eigen::MatrixXd::Ones(1, row.n);
    // The comma joins both assignments into one statement, so H and A are replaced together, and
    // only for two variables.
    if (row.n == 2) H = matrix(2, 2, {1, 2, 2, 1}), A = matrix(1, 2, {1, 2});
    auto adapter = std::make_shared<QuadraticAdapter>(H, Eigen::VectorXd::Zero(row.n), A, vec({1}), vec({kInf}),
                                                      Eigen::VectorXd::Zero(row.n), Eigen::VectorXd::Ones(row.n),
                                                      Eigen::VectorXd::Ones(row.n));
    adapter->hessian = row.exact;
    // The adapter's text is taken before the solve, because the dump shows the start and the solve
    // then moves the point.
    std::ostringstream state;
    state << *adapter;
    QPsolver solver(options);
    solveWith(solver, adapter, false);
    const auto dumps = log.containing("State: \n");
    if (row.tail.empty()) {
      EXPECT_TRUE(dumps.empty()) << row.n << row.option;
      continue;
    }
    ASSERT_EQ(dumps.size(), 1u) << row.exact;
    // The appender's text carries the logger's prefix on every line and ends with a line of its own.
    const std::string text = std::regex_replace(dumps[0], std::regex(R"(\[ *QPsolver\] \[Trace\] \[[0-9a-f]+\] )"), "");
    EXPECT_EQ(text, "State: \n" + state.str() + "\n" + row.tail + "\n") << row.exact;
  }
}

}  // namespace
}  // namespace qx::opt
