// The SQP solvers over the real adapter chain (user problem, user layer, multi-objective
// adapter, its single-objective view): HS71 to its documented optimum, and the same when
// the problem is undefined beyond x3 = 1.5, where the line searches must retreat.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/qp/SQ2P.h"
#include "opt/qp/SQPSolver.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

// min x0 x3 (x0 + x1 + x2) + x2 with x0 x1 x2 x3 >= 25 and Σ x_i² = 40 on [1, 5]⁴ from
// (1, 5, 5, 1); the objective is NaN where x3 > nanBeyond.
class HS71 : public UserProblemInterface {
 public:
  // Passing infinity switches the undefined region off, since no x3 compares greater than it.
  explicit HS71(double nanBeyond) : nanBeyond_(nanBeyond) {}
  int32_t variablesCount() override { return 4; }
  void defineBounds(double* l, double* u) override { std::fill(l, l + 4, 1.0), std::fill(u, u + 4, 5.0); }
  // The start meets the product constraint exactly (1·5·5·1 = 25) but not the sum of squares (1 +
  // 25 + 25 + 1 = 52, not 40), so the solver begins at an infeasible point.
  bool defineInitialGuess(double* x) override {
    x[0] = 1, x[1] = 5, x[2] = 5, x[3] = 1;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = 2; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++evaluations;
    out[0] = x[3] > nanBeyond_ ? std::numeric_limits<double>::quiet_NaN() : x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
  }
  int32_t constraintsCount() override { return 2; }
  void defineConstraintsBounds(double* l, double* u) override {
    // The huge upper value is the largest float and leaves the product without an upper limit;
    // equal lower and upper bounds make the second constraint an equality.
    l[0] = 25, u[0] = 3.4028234663852886e38, l[1] = u[1] = 40;
  }
  void defineConstraintsLinearity(int32_t* l) override { l[0] = l[1] = 2; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = x[0] * x[1] * x[2] * x[3];
    out[1] = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  }
  // The entry count is always written, while rows, columns and values are each optional, so a
  // caller can ask for the structure alone by passing a null out.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 4;
    for (int i = 0; i < 4; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
    }
    if (!out) return;
    // Product rule on x0 x3 (x0 + x1 + x2), plus 1 for the lone x2. At the start (1, 5, 5, 1) this
    // gives (12, 1, 2, 11). The gradient stays finite beyond nanBeyond; only the objective value
    // turns NaN.
    out[0] = x[3] * (2 * x[0] + x[1] + x[2]), out[1] = x[0] * x[3], out[2] = x[0] * x[3] + 1;
    out[3] = x[0] * (x[0] + x[1] + x[2]);
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* out,
                                    const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 8;
    for (int i = 0; i < 8; ++i) {
      // Entries run row by row: entry 5 is row 1, column 1. The values below must keep this order,
      // with 0 to 3 for the product and 4 to 7 for the sum of squares.
      if (rows) rows[i] = i / 4;
      if (columns) columns[i] = i % 4;
    }
    if (!out) return;
    out[0] = x[1] * x[2] * x[3], out[1] = x[0] * x[2] * x[3], out[2] = x[0] * x[1] * x[3], out[3] = x[0] * x[1] * x[2];
    for (int i = 0; i < 4; ++i) out[4 + i] = 2 * x[i];
  }

  int evaluations = 0;

 private:
  double nanBeyond_;
};

// Both sequential quadratic solvers: the QP-step solver and the filter line-search one.
TEST(SQPSolve, ReachesTheOptimumOfHS71AndRetreatsFromUndefinedPoints) {
  installOptimizer();
  for (const bool filterLineSearchSolver : {false, true}) {
    // The limit 1.5 lies above both the starting x3 of 1 and the optimal x3 of about 1.379, so the
    // solution is the same in both cases and one set of expectations serves them.
    for (const double nanBeyond : {std::numeric_limits<double>::infinity(), 1.5}) {
      SCOPED_TRACE(filterLineSearchSolver ? "SQ2P" : "SQPSolver");
      SCOPED_TRACE(nanBeyond);
      // Options, problem and adapters are built anew for each combination, so no run starts from
      // the point or state another one left.
      const auto options = std::make_shared<OptionsList>(Registry::instance());
      OptimizationProblemDetails details(options, nullptr);
      // Tighter than the 1e-6 allowed below for the sum of squares, so that the check doesn't sit
      // at the solver's own tolerance.
      details.setConstraintsTolerance(1e-8);
      auto problem = std::make_shared<HS71>(nanBeyond);
      auto layer =
          std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
      auto mop = std::make_shared<MOPAdapter>(options, layer);
      std::shared_ptr<OptimizerInterface> solver;
      if (filterLineSearchSolver) {
        solver = std::make_shared<SQ2P>(options);
      } else {
        solver = std::make_shared<SQPSolver>(options);
      }
      SolveResult result;
      // The solver reports its status through result, while the solution is read from the
      // adapter's current point.
      solver->solveMOP(result, mop, details.createConvergence(), nullptr);
      EXPECT_EQ(result.first, SUCCESS);
      const Eigen::VectorXd x = *mop->currentPoint();
      // The objective is recomputed from its formula, which tests the returned point itself and
      // not a value stored along the way.
      const double f = x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
      EXPECT_NEAR(f, 17.0140172891, 1e-6);
      EXPECT_NEAR(x[1], 4.7429996, 1e-4);
      EXPECT_NEAR(x[2], 3.8211499, 1e-4);
      EXPECT_NEAR(x[3], 1.3794083, 1e-4);
      // This also pins x0, which has no check of its own: the squares of the other three come to
      // about 22.50 + 14.60 + 1.90 = 39.00, leaving 1 for x0 squared, so x0 sits at its lower
      // bound.
      EXPECT_NEAR(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3], 40.0, 1e-6);
    }
  }
}

}  // namespace
}  // namespace qx::opt
