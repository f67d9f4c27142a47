#include "opt/qp/SQPSolver.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/qp/SQPOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

std::shared_ptr<OptionsList> sqpOptions() { return testing::qpOptions(); }

// ½ xᵀx + cᵀx with the row x0 + x1 within [l, u] on [−10, 10]², standing at x.
std::shared_ptr<QuadraticAdapter> problem(const Eigen::Vector2d& c, double l, double u, const Eigen::Vector2d& x) {
  return std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), c, Eigen::MatrixXd::Ones(1, 2), vec({l}),
                                            vec({u}), vec({-10, -10}), vec({10, 10}), x);
}

TEST(SQPSolver, AnswersItsCapabilities) {
  SQPSolver solver(sqpOptions());
  EXPECT_EQ(solver.name(), "SQPSolver");
  EXPECT_EQ(solver.minimalConstraintsNumber(), 1);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 10000);
  EXPECT_EQ(solver.maximalDimensionality(), 100000);
  EXPECT_EQ(solver.maximalObjectivesLinearity(), ExternalUserProblemEnums::GENERIC);
  EXPECT_EQ(solver.maximalConstraintsLinearity(), ExternalUserProblemEnums::GENERIC);
  EXPECT_FALSE(solver.supportsStrictFeasibility());
  EXPECT_TRUE(solver.performsLocalSearch());
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              SolveResult r;
              solver.solveCSP(r, nullptr, nullptr, nullptr, nullptr);
            }),
            "Solver does NOT support CSP");
}

TEST(SQPSolver, LambdaBasedPenaltyUpdateAndItsFloorBelongToTheSolve) {
  const auto options = sqpOptions();
  SQPSolver first(options);
  first.prepareOptions();
  // ε = max(3/100, 2⁻²³) = 0.03, μ = ε + ‖λ‖∞ = 3.03, the slope estimate 0.
  EXPECT_EQ(first.updateBarrier(vec({0, -3, 2}), true), 0.0);
  EXPECT_DOUBLE_EQ(first.barrierFloor(), 0.03);
  EXPECT_DOUBLE_EQ(first.barrier(), 3.03);
  // c = 1 + ε = 1.03; μ > 1.1 c: the mean (3.03 + 1.03)/2.
  first.updateBarrier(vec({0, 1}), false);
  EXPECT_DOUBLE_EQ(first.barrier(), 2.03);
  // c = 10.03 > μ: max(c, 1.5 μ).
  first.updateBarrier(vec({10}), false);
  EXPECT_DOUBLE_EQ(first.barrier(), 10.03);

  // A fresh solver starts from the floor 2⁻²³, not from what another solve raised it to.
  SQPSolver second(options);
  second.prepareOptions();
  second.updateBarrier(vec({0, 0.001}), true);
  EXPECT_DOUBLE_EQ(second.barrierFloor(), 1e-5);
  EXPECT_DOUBLE_EQ(second.barrier(), 0.00101);
  // Preparing the next solve resets the floor of the same solver.
  first.prepareOptions();
  EXPECT_EQ(first.barrierFloor(), 1.1920928955078125e-7);
}

TEST(SQPSolver, SmallStepIsRelativeToThePoint) {
  SQPSolver solver(sqpOptions());
  solver.prepareOptions();
  solver.attach(problem(Eigen::Vector2d(0, 0), -kInf, kInf, Eigen::Vector2d(0, 5)),
                std::make_shared<const Convergence>(false, 1e-10, 1e-5, 1e-10, 1e-14, 1e-5, 1e-8, 1e-5, 1000, 10, 3,
                                                    0.5, true, false, OptimizationProblemFlavorEnum::GENERIC, false,
                                                    -1.0, true, true, false, false, 100, 100, 4, -1.0, -1));
  struct Row {
    double d0, d1;
    bool small;
    int count;
  };
  const Row rows[] = {{1e-9, 0, true, 1}, {0, 5e-7, true, 2}, {1, 0, false, 0}, {0, 1e-3, false, 0}};
  for (const Row& row : rows) {
    solver.setStepAndPoint(vec({row.d0, row.d1}), vec({0, 5}));
    EXPECT_EQ(solver.isSmallStep(true), row.small) << row.d0 << " " << row.d1;
    EXPECT_EQ(solver.smallStepsCount(), row.count);
  }
}

TEST(SQPSolver, LeastSquaresMultipliersTakeTheSignOfTheActiveSide) {
  // The row x0 + x1 is active at its bound; the multiplier y solves min ‖a·y + g‖ with
  // a = (1, 1) and g = x + c: y = −(g0 + g1)/2, then signed by the active side and clamped
  // to "maximal_starting_lambda".
  struct Row {
    const char* what;
    double c0, c1, l, u;
    Eigen::Vector2d x;
    double expected;
  };
  const Row rows[] = {
      {"lower side active", 0, 0, 1, kInf, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"lower side, gradient pushing away", -1, -1, 1, kInf, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"upper side active", 0, 0, -kInf, 1, Eigen::Vector2d(0.5, 0.5), 0.5},
      {"equality", 0, 0, 1, 1, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"clamped", -1e9, -1e9, -kInf, 1, Eigen::Vector2d(0.5, 0.5), 8388608.0},
      {"inactive row", 0, 0, -kInf, 5, Eigen::Vector2d(0.5, 0.5), 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SQPSolver solver(sqpOptions());
    solver.prepareOptions();
    solver.attach(problem(Eigen::Vector2d(row.c0, row.c1), row.l, row.u, row.x), testing::qpConvergence(false));
    SparseVector lambda;
    solver.estimateMultipliers(0, lambda);
    ASSERT_EQ(lambda.size(), 1);
    EXPECT_NEAR(lambda.coeff(0), row.expected, 1e-9 * std::max(1.0, std::abs(row.expected)));
  }
}

TEST(SQPSolver, CorrectionMovesOntoViolatedRows) {
  // At (0, 0) the row x0 + x1 >= 1 is violated by 1: the least-norm correction (0.5, 0.5).
  SQPSolver solver(sqpOptions());
  solver.prepareOptions();
  solver.attach(problem(Eigen::Vector2d(0, 0), 1, kInf, Eigen::Vector2d(0, 0)), testing::qpConvergence(false));
  SparseVector correction;
  solver.estimateMultipliers(2, correction);
  ASSERT_EQ(correction.size(), 2);
  EXPECT_NEAR(correction.coeff(0) + correction.coeff(1), 1.0, 1e-9);
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.estimateMultipliers(3, correction); }), "Should NOT be here!");
}

}  // namespace
}  // namespace qx::opt
