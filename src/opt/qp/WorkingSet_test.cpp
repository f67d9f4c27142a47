#include "opt/qp/WorkingSet.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/QPTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::vec;

constexpr auto LINEAR = ActiveKindEnum::LINEAR;
constexpr auto BOX = ActiveKindEnum::BOX;
constexpr auto FAKE = ActiveKindEnum::FAKE;

// Three variables, four constraint rows, H = diag(2, 4, 1) held as a matrix.
struct Fixture {
  Fixture() {
    products.dimension = 3;
    products.hessian = std::make_shared<Eigen::MatrixXd>(vec({2, 4, 1}).asDiagonal());
    ws.n = 3;
    ws.m = 4;
    for (const Eigen::VectorXd& r : {vec({1, 1, 0}), vec({0, 1, 1}), vec({1, 0, 1}), vec({1, 2, 3})})
      ws.constraintRows.push_back(linsolve::sparseOf(r));
    ws.constraintsLower = vec({0, -1, 1, -5});
    ws.constraintsUpper = vec({2, 1, 1, 5});
    ws.lowerBounds = vec({-1, -1, -1});
    ws.upperBounds = vec({1, 1, 1});
    ws.products = &products;
    ws.options = testing::qpOptions();
    ws.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
    ws.clear();
  }
  HessianProducts products;
  QPWorkingSet ws;
};

TEST(QPWorkingSet, AddAndRemoveKeepTheBookkeeping) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  Fixture f;
  EXPECT_TRUE(f.ws.add(LINEAR, 3, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_TRUE(f.ws.add(LINEAR, 3, ACTIVE_CONSTRAINT_UPPER, true, false));
  ASSERT_EQ(f.ws.entries.size(), 1u);
  EXPECT_EQ(f.ws.entries[0].type, ACTIVE_CONSTRAINT_BOTH);
  EXPECT_EQ(log.containing("forced to have BOTH activity").size(), 1u);
  EXPECT_FALSE(f.ws.add(LINEAR, 3, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_EQ(log.containing("Request to add LINEAR dual [index 3, type ACTIVE_CONSTRAINT_LOWER] is NOT consistent with "
                           "current working set. Balling out!")
                .size(),
            1u);
  EXPECT_TRUE(f.ws.add(BOX, 1, ACTIVE_CONSTRAINT_UPPER, true, false));
  EXPECT_TRUE(f.ws.add(FAKE, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_TRUE(f.ws.add(FAKE, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_EQ(f.ws.nActive + f.ws.nActiveX + f.ws.nActiveF, 4);
  EXPECT_EQ(f.ws.inactiveConstraints, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(f.ws.inactiveVariables, (std::set<int>{0, 2}));

  // The type is not compared on removal; a fake number goes from the back.
  EXPECT_TRUE(f.ws.remove(LINEAR, 3, ACTIVE_CONSTRAINT_UPPER, true, false));
  EXPECT_TRUE(f.ws.remove(FAKE, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_TRUE(f.ws.remove(FAKE, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_FALSE(f.ws.remove(FAKE, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_EQ(log.containing("Removal of FAKE dual, index 0, type ACTIVE_CONSTRAINT_LOWER is NOT possible - element NOT "
                           "found!")
                .size(),
            1u);
  EXPECT_FALSE(f.ws.remove(LINEAR, 2, ACTIVE_CONSTRAINT_LOWER, true, false));
  EXPECT_EQ(log.containing("Removal of LINEAR dual, index 2, type ACTIVE_CONSTRAINT_LOWER is NOT consistent with "
                           "current working set. Balling out!")
                .size(),
            1u);
  ASSERT_EQ(f.ws.entries.size(), 1u);
  EXPECT_EQ(f.ws.entries[0].kind, BOX);
  EXPECT_EQ(f.ws.inactiveConstraints, (std::set<int>{0, 1, 2, 3}));
}

// min ½ pᵀHp − rhsᵀp with the working rows as equalities, checked against the closed form:
// H p + A_Wᵀ μ = rhs, A_W p = d.
TEST(QPWorkingSet, SolvesTheWorkingSetSystem) {
  Fixture f;
  ASSERT_TRUE(f.ws.add(LINEAR, 0, ACTIVE_CONSTRAINT_LOWER, true, false));
  ASSERT_TRUE(f.ws.add(BOX, 2, ACTIVE_CONSTRAINT_UPPER, true, false));
  const Eigen::VectorXd rhs = vec({1, 2, 3});
  Eigen::VectorXd p;
  SparseVector mu;
  double ratio = -1;
  for (const bool afterUpdate : {false, true}) {
    if (afterUpdate) {  // the factorisation kept in step by an add and a remove
      ASSERT_TRUE(f.ws.add(LINEAR, 1, ACTIVE_CONSTRAINT_LOWER, true, false));
      ASSERT_TRUE(f.ws.remove(LINEAR, 1, ACTIVE_CONSTRAINT_LOWER, true, false));
    }
    EXPECT_EQ(f.ws.solve(p, mu, rhs, 0, 0.5, 1e-12, &ratio), KKTSolver::SUCCESS);
    ASSERT_TRUE(f.ws.kktSolver);
    // Closed form: A_W = [[1, 1, 0], [0, 0, −1]], d = (0.5, 0).
    Eigen::MatrixXd A(2, 3);
    A << 1, 1, 0, 0, 0, -1;
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(5, 5);
    K.topLeftCorner(3, 3) = vec({2, 4, 1}).asDiagonal();
    K.topRightCorner(3, 2) = A.transpose();
    K.bottomLeftCorner(2, 3) = A;
    Eigen::VectorXd b(5);
    b << rhs, 0.5, 0;
    const Eigen::VectorXd z = K.fullPivLu().solve(b);
    EXPECT_NEAR((p - z.head(3)).norm(), 0, 1e-10);
    // μ at the global positions: constraint 0 at 0, the bound of variable 2 at m + 2 = 6.
    EXPECT_EQ(mu.size(), 4 + 3);
    EXPECT_NEAR(mu.coeff(0), z[3], 1e-10);
    EXPECT_NEAR(mu.coeff(6), z[4], 1e-10);
    EXPECT_NEAR(ratio, (A.transpose() * z.tail(2) - rhs).cwiseAbs().maxCoeff() / 3, 1e-10);
  }
}

TEST(QPWorkingSet, StateMeasures) {
  Fixture f;
  QPWorkingSet::State s = f.ws.measure(vec({0, 0, 0}), SparseVector(7), Eigen::VectorXd());
  EXPECT_EQ(s.violation, 1);  // row 2 wants 1
  EXPECT_EQ(s.violationRow, 2);
  EXPECT_EQ(s.feasibility, 0);
  EXPECT_EQ(s.extremality, 0);
  ASSERT_TRUE(f.ws.add(BOX, 0, ACTIVE_CONSTRAINT_BOTH, false, false));
  s = f.ws.measure(vec({0.25, 0, 0}), SparseVector(7), vec({1, 0, 0}));
  EXPECT_EQ(s.feasibility, 0.25);  // the midpoint 0 of [−1, 1]
  EXPECT_EQ(s.extremality, 1);
  Fixture none;
  none.ws.m = 0;
  none.ws.clear();
  EXPECT_EQ(none.ws.measure(vec({5, 5, 5}), SparseVector(3), Eigen::VectorXd()).violationRow, -1);
}

}  // namespace
}  // namespace qx::opt
