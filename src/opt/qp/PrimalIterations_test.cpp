#include "opt/qp/PrimalIterations.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/RunWatch.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/qp/WorkingSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

// Two variables with the Hessian H held, one row x0 + x1 and the box, all relative to the
// current point (the step 0 is feasible).
struct Fixture {
  explicit Fixture(const Eigen::MatrixXd& H, const Eigen::VectorXd& lower = vec({-1, -1}),
                   const Eigen::VectorXd& upper = vec({1, 1}))
      : primal{ws, products, norms, 1000, 1.0, nullptr} {
    products.dimension = 2;
    products.hessian = std::make_shared<Eigen::MatrixXd>(H);
    ws.n = 2;
    ws.m = 1;
    ws.constraintRows = {linsolve::sparseOf(vec({1, 1}))};
    ws.constraintsLower = vec({-1});
    ws.constraintsUpper = vec({kInf});
    ws.lowerBounds = lower;
    ws.upperBounds = upper;
    ws.products = &products;
    ws.options = testing::qpOptions();
    ws.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
    ws.clear();
    norms = vec({1});
  }
  HessianProducts products;
  QPWorkingSet ws;
  Eigen::VectorXd norms;
  PrimalQP primal;
};

TEST(PrimalIterations, RightSignedMultipliersEndAtOnce) {
  Fixture f(Eigen::MatrixXd::Identity(2, 2));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 1, ACTIVE_CONSTRAINT_BOTH, false, false));
  // A held-at-both entry keeps its negative multiplier; the other is right-signed.
  Eigen::VectorXd x = vec({0, 0}), r = vec({-1, 5}), lambda = vec({0, 1, -5});
  EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::SUCCESS);
  EXPECT_FALSE(f.ws.kktSolver);
  EXPECT_EQ(x, vec({0, 0}));
}

TEST(PrimalIterations, WrongSignedBoundIsReleasedToTheMinimum) {
  // min ½|x|² − (0.5, 0)·x with x0 held at its lower bound 0 by a multiplier −0.5: the bound
  // is released and x0 moves to the minimum 0.5.
  Fixture f(Eigen::MatrixXd::Identity(2, 2), vec({0, -1}), vec({1, 1}));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  Eigen::VectorXd x = vec({0, 0}), r = vec({0.5, 0}), lambda = vec({0, -0.5, 0});
  EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::SUCCESS);
  EXPECT_NEAR((x - vec({0.5, 0})).norm(), 0, 1e-12);
  EXPECT_TRUE(f.ws.entries.empty());
  EXPECT_NEAR(r.norm(), 0, 1e-12);
}

TEST(PrimalIterations, FullDebugReportsTheAuxiliarySolveOfABlockedStep) {
  // The release above with x0 ≤ 0.2: the step stops at the upper bound, whose auxiliary
  // system [[I, e0], [e0ᵀ, 0]]·(u, v) = (−e0, 0) has u = 0 and v = −1, so the ratio and every
  // norm are 0. Only full-debug mode reports it.
  for (const bool fullDebug : {true, false}) {
    testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
    Fixture f(Eigen::MatrixXd::Identity(2, 2), vec({0, -1}), vec({0.2, 1}));
    f.ws.fullDebug = fullDebug;
    ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
    Eigen::VectorXd x = vec({0, 0}), r = vec({0.5, 0}), lambda = vec({0, -0.5, 0});
    EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::SUCCESS);
    EXPECT_NEAR((x - vec({0.2, 0})).norm(), 0, 1e-12);
    const auto lines = log.containing("|Hu|/|b0| ");
    if (!fullDebug) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("|Hu|/|b0| 0, |u| 0, |Hu| 0, uHu 0"), std::string::npos) << lines[0];
  }
}

TEST(PrimalIterations, UnboundedDirectionIsWrongInertia) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // Negative curvature along x1 with no bound on it.
  Fixture f((Eigen::MatrixXd(2, 2) << 1, 0, 0, -1).finished(), vec({-1, -kInf}), vec({1, kInf}));
  f.ws.constraintsLower = vec({-kInf});
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 1, ACTIVE_CONSTRAINT_LOWER, false, false));
  f.ws.lowerBounds[1] = 0;
  Eigen::VectorXd x = vec({0, 0}), r = vec({0, 1}), lambda = vec({0, 0, -1});
  EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::WRONG_INERTIA);
  EXPECT_TRUE(f.primal.unbounded);
  EXPECT_EQ(log.containing("QP is unbounded along primal step direction").size(), 1u);
}

TEST(PrimalIterations, FlatUnblockedDirectionIsNoUnboundedness) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // min −x0 − x1 (no curvature) with x0 + x1 <= 0 and x1 >= 0 held at 0, the bound's
  // multiplier a hair below 0: releasing it moves along (−1, 1), on which the objective
  // neither falls nor bends and nothing blocks. The point is a minimum; the model is
  // bounded.
  Fixture f(Eigen::MatrixXd::Zero(2, 2), vec({-kInf, 0}), vec({kInf, kInf}));
  f.ws.constraintsLower = vec({-kInf});
  f.ws.constraintsUpper = vec({0});
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::LINEAR, 0, ACTIVE_CONSTRAINT_UPPER, false, false));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 1, ACTIVE_CONSTRAINT_LOWER, false, false));
  Eigen::VectorXd x = vec({0, 0}), r = vec({1, 1}), lambda = vec({1, 0, -1e-300});
  EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::SUCCESS);
  EXPECT_FALSE(f.primal.unbounded);
  EXPECT_EQ(x, vec({0, 0}));
  EXPECT_TRUE(log.containing("QP is unbounded along primal step direction").empty());
}

TEST(PrimalIterations, SteepSlopeOfAHeldVariableHidesNoFall) {
  // min −a·x0 + b·x1 (no curvature) with x ≥ 0 held at 0, nothing else limiting: releasing
  // x0 (multiplier −a) moves along (1, 0), on which the objective falls by a per unit without
  // end, whatever the slope b of x1, which the step leaves alone.
  for (const double b : {1.0, 9e6, 1e8, 1e12}) {
    testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
    Fixture f(Eigen::MatrixXd::Zero(2, 2), vec({0, 0}), vec({kInf, kInf}));
    f.ws.constraintsLower = vec({-kInf});
    ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
    ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 1, ACTIVE_CONSTRAINT_LOWER, false, false));
    Eigen::VectorXd x = vec({0, 0}), r = vec({1, -b}), lambda = vec({0, -1, b});
    EXPECT_EQ(f.primal.iterate(x, lambda, r, 1e-13), KKTSolver::WRONG_INERTIA) << b;
    EXPECT_TRUE(f.primal.unbounded) << b;
    EXPECT_EQ(log.containing("QP is unbounded along primal step direction").size(), 1u) << b;
  }
}

TEST(PrimalIterations, StopRequestThrows) {
  Fixture f(Eigen::MatrixXd::Identity(2, 2), vec({0, -1}), vec({1, 1}));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  f.primal.watch = [] { return false; };
  Eigen::VectorXd x = vec({0, 0}), r = vec({0.5, 0}), lambda = vec({0, -0.5, 0});
  EXPECT_THROW(f.primal.iterate(x, lambda, r, 1e-13), QPsolver::UserTermination);
}

// Under a nested manager the solver's own watch never asks to stop: the iterations and the
// forced repair ask the run's watch, and a run that is to stop ends there.
TEST(PrimalIterations, StoppedRunEndsTheIterationsAndTheRepair) {
  const RunWatch stopped([] { return false; });
  std::this_thread::sleep_for(RunWatch::kInterval + std::chrono::milliseconds(5));
  {
    Fixture f(Eigen::MatrixXd::Identity(2, 2), vec({0, -1}), vec({1, 1}));
    ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
    Eigen::VectorXd x = vec({0, 0}), r = vec({0.5, 0}), lambda = vec({0, -0.5, 0});
    EXPECT_THROW(f.primal.iterate(x, lambda, r, 1e-13), ExternalInterruptionException);
  }
  {
    Fixture f(Eigen::MatrixXd::Identity(2, 2));
    ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
    Eigen::VectorXd lambda = Eigen::VectorXd::Zero(3);
    EXPECT_THROW(f.primal.forceKKT(vec({0, 0}), lambda, vec({1, 1}), 1e-13, true), ExternalInterruptionException);
  }
}

TEST(PrimalIterations, RepairDropsDependentRowsAndAddsArtificialOnes) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  // The row x0 + x1 and both bounds at once: three rows in two variables; the forced repair
  // removes down to n and lists no entry twice.
  Fixture f(Eigen::MatrixXd::Identity(2, 2));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::LINEAR, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  ASSERT_TRUE(f.ws.add(ActiveKindEnum::BOX, 1, ACTIVE_CONSTRAINT_LOWER, false, false));
  Eigen::VectorXd lambda = Eigen::VectorXd::Zero(3);
  EXPECT_EQ(f.primal.forceKKT(vec({0, 0}), lambda, vec({1, 1}), 1e-13, true), KKTSolver::SUCCESS);
  EXPECT_LE(f.ws.entries.size(), 2u);
  EXPECT_EQ(f.ws.nActive + f.ws.nActiveX + f.ws.nActiveF, static_cast<int>(f.ws.entries.size()));
  EXPECT_TRUE(log.containing("Removal of").empty());
}

TEST(PrimalIterations, SubspaceStepBecomesAnArtificialRow) {
  // An empty working set: the Newton step of ½|x|² − (1, 2)·x is (1, 2), larger than the
  // tolerance, and becomes the artificial row 0 with multiplier −(its scale).
  Fixture f(Eigen::MatrixXd::Identity(2, 2));
  Eigen::VectorXd lambda;
  EXPECT_EQ(f.primal.subspace(vec({0, 0}), lambda, vec({1, 2}), 1e-13), KKTSolver::SUCCESS);
  ASSERT_EQ(f.ws.entries.size(), 1u);
  EXPECT_EQ(f.ws.entries[0].kind, ActiveKindEnum::FAKE);
  ASSERT_EQ(lambda.size(), 4);
  EXPECT_EQ(lambda[3], -2);
  EXPECT_EQ(linsolve::denseOf(f.ws.fakeRows[0]), vec({0.5, 1}));
}

}  // namespace
}  // namespace qx::opt
