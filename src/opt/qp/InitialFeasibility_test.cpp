/*
 * Runs initialFeasibility on two-variable problems small enough to check by hand: a feasible
 * start, an infeasible start, and a row that no point can satisfy. The fixture builds the working
 * set, the feasibility LP and the Hessian products around one quadratic adapter, and its run
 * method passes them on without an external active set. The tests judge the status, the point
 * reached and the log texts, so rewording a log message breaks them.
 */
#include "opt/qp/InitialFeasibility.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/FeasibilityLP.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/qp/WorkingSet.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

// ½|x|² − 5(x0 + x1) with rows A over the box, from x; the stage's inputs around it.
struct Fixture {
  // The LP is built last because it takes the working set, whose rows must be in place by then.
  Fixture(const Eigen::MatrixXd& A, const Eigen::VectorXd& cl, const Eigen::VectorXd& cu, const Eigen::VectorXd& lower,
          const Eigen::VectorXd& upper, const Eigen::VectorXd& start)
      : adapter(std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), vec({-5, -5}), A, cl, cu, lower,
                                                   upper, start)),
        options(testing::qpOptions()),
        convergence(testing::qpConvergence(false)) {
    ws.n = 2;
    ws.m = static_cast<int>(A.rows());
    ws.adapter = adapter;
    ws.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
    ws.options = options;
    for (Eigen::Index i = 0; i < A.rows(); ++i) ws.constraintRows.push_back(linsolve::sparseOf(A.row(i).transpose()));
    ws.clear();
    products.adapter = adapter;
    products.dimension = 2;
    products.hessian = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Identity(2, 2));
    b = Eigen::VectorXd::Zero(A.rows());
    lp = std::make_unique<FeasibilityLP>(ws, norms, 0);
  }
  OptimizerStatusEnum run(Eigen::VectorXd& x, SparseVector& duals) {
    // The negative gradient of ½|x|² − 5(x0 + x1) is (5, 5) − x, so r must come from the same x
    // that is passed in; at the origin it is (5, 5).
    Eigen::VectorXd r = -(x - vec({5, 5}));
    return initialFeasibility({ws, *lp, &products, norms, fixed, b, *convergence, *options, nullptr}, x, duals, r);
  }
  std::shared_ptr<QuadraticAdapter> adapter;
  std::shared_ptr<OptionsList> options;
  std::shared_ptr<const Convergence> convergence;
  QPWorkingSet ws;
  HessianProducts products;
  Eigen::VectorXd norms, b;
  std::set<int> fixed;
  std::unique_ptr<FeasibilityLP> lp;
};

TEST(InitialFeasibility, FeasibleStartFollowsTheTrustPlan) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // The nearest bound 0.1 away, the farthest counted 10 away: trusts 0.1, 3.4, 6.7, 10.
  Fixture f((Eigen::MatrixXd(1, 2) << 1, 1).finished(), vec({-kInf}), vec({10}), vec({-0.1, -20}), vec({20, 20}),
            vec({0, 0}));
  Eigen::VectorXd x = vec({0, 0});
  SparseVector duals;
  EXPECT_EQ(f.run(x, duals), SUCCESS);
  EXPECT_EQ(log.containing("Estimated trust range: 0.1 10").size(), 1u);
  EXPECT_EQ(log.containing("InitialFeasibility: trust 0.1,").size(), 1u);
  // The unconstrained minimum (5, 5) has the sum 10, so it lies exactly on the row's upper bound.
  EXPECT_LE(x.sum(), 10 + 1e-9);
  EXPECT_GE(x[0], -0.1 - 1e-12);
  // The relative bounds hold the step 0.
  EXPECT_LE(f.ws.constraintsLower[0], 1e-9);
  EXPECT_GE(f.ws.constraintsUpper[0], -1e-9);
}

TEST(InitialFeasibility, InfeasibleStartTakesTheMaximalTrustFirst) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // The row asks for x0 + x1 ≥ 12, which the origin misses by 12, while the box allows sums up to
  // 40.
  Fixture f((Eigen::MatrixXd(1, 2) << 1, 1).finished(), vec({12}), vec({kInf}), vec({-20, -20}), vec({20, 20}),
            vec({0, 0}));
  Eigen::VectorXd x = vec({0, 0});
  SparseVector duals;
  EXPECT_EQ(f.run(x, duals), SUCCESS);
  EXPECT_GE(x.sum(), 12 - 1e-9);
  EXPECT_FALSE(log.containing("InitialFeasibility: MAXIMAL trust").empty());
}

TEST(InitialFeasibility, InconsistentVanishingRowIsInfeasible) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // Row 1 has only zero coefficients, so its value is 0 everywhere and cannot reach [1, 2]; row 0
  // holds at the start, so the verdict rests on row 1.
  Fixture f((Eigen::MatrixXd(2, 2) << 1, 1, 0, 0).finished(), vec({-kInf, 1}), vec({10, 2}), vec({-20, -20}),
            vec({20, 20}), vec({0, 0}));
  Eigen::VectorXd x = vec({0, 0});
  SparseVector duals;
  EXPECT_EQ(f.run(x, duals), INFEASIBLE_PROBLEM);
  EXPECT_EQ(log.containing("Constraint 1 of vanishing norm is inconsistent - problem infeasible").size(), 1u);
}

}  // namespace
}  // namespace qx::opt
