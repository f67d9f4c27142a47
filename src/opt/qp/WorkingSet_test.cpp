#include "opt/qp/WorkingSet.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/linsolve/SparseVectors.h"
#include "opt/qp/HessianProducts.h"
#include "opt/qp/QPTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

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

// The KKT solver's view of a working set with its dense blocks hidden: it can only multiply.
class ProductsOnly : public KKTSolverInterface {
 public:
  explicit ProductsOnly(QPWorkingSet& ws) : ws_(ws) {}
  int variablesCount() const override { return ws_.variablesCount(); }
  int constraintsCount() const override { return ws_.constraintsCount(); }
  void multiplyH(SparseVector& y, const SparseVector& x) override { ws_.multiplyH(y, x); }
  void multiplyB(SparseVector& y, const SparseVector& x) override { ws_.multiplyB(y, x); }
  void multiplyBTransposed(SparseVector& y, const SparseVector& x) override { ws_.multiplyBTransposed(y, x); }

 private:
  QPWorkingSet& ws_;
};

// K's lower blocks as the KKT solver assembles them from products with unit vectors.
Eigen::MatrixXd kktByProducts(KKTSolverInterface& client) {
  const int n = client.variablesCount(), m = client.constraintsCount();
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  SparseVector y;
  for (int i = 0; i < n; ++i) {
    SparseVector e(n);
    e.insert(i) = 1.0;
    client.multiplyH(y, e);
    for (SparseVector::InnerIterator it(y); it; ++it) K(it.index(), i) = it.value();
    if (m > 0) {
      client.multiplyB(y, e);
      for (SparseVector::InnerIterator it(y); it; ++it) K(n + it.index(), i) = it.value();
    }
  }
  return K;
}

// The same blocks as the KKT solver assembles them from the dense blocks.
Eigen::MatrixXd kktByBlocks(KKTSolverInterface& client) {
  const int n = client.variablesCount(), m = client.constraintsCount();
  Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
  Eigen::MatrixXd h, b;
  EXPECT_TRUE(client.denseBlocks(h, b));
  EXPECT_EQ(h.rows(), n);
  EXPECT_EQ(h.cols(), n);
  EXPECT_EQ(b.rows(), m);
  EXPECT_EQ(b.cols(), n);
  if (h.rows() != n || h.cols() != n || b.rows() != m || b.cols() != n) return K;
  K.topLeftCorner(n, n) = h;
  K.bottomLeftCorner(m, n) = b;
  return K;
}

bool sameBits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), sizeof(double) * size_t(a.size())) == 0);
}

enum class Source { HELD, HELD_NOT_FINITE, EXACT, DIFFERENCES };

// A working set of four variables over three linear rows and one artificial row, its Hessian held, given by
// the adapter's exact product or estimated from gradient differences (with the product cache, which rebuilds
// the matrix once it has four products). The matrix has exact zeros of both signs and a tiny entry; row 1
// stores an explicit −0.
struct BlocksWorld {
  explicit BlocksWorld(Source source) {
    Eigen::MatrixXd H(4, 4);
    H << 4, 1, 0, -0.5, 1, 3, -0.0, 0.25, 0, -0.0, 2, 1e-300, -0.5, 0.25, 1e-300, 5;
    if (source == Source::HELD_NOT_FINITE) H(0, 3) = std::numeric_limits<double>::infinity();
    Eigen::MatrixXd A(3, 4);
    A << 1, -2, 0, 0.5, 0, 1, 1, 0, 3, 1, 0, -1;
    const Eigen::VectorXd box = Eigen::VectorXd::Constant(4, 2);
    adapter = std::make_shared<testing::QuadraticAdapter>(H, vec({1, -1, 0.5, 2}), A, vec({-1, -1, -1}), vec({1, 1, 1}),
                                                          -box, box, Eigen::VectorXd::Zero(4));
    adapter->hessian = source == Source::EXACT;
    products.adapter = adapter;
    products.dimension = 4;
    if (source == Source::HELD || source == Source::HELD_NOT_FINITE)
      products.hessian = std::make_shared<Eigen::MatrixXd>(H);
    products.exactHessian = source == Source::EXACT;
    if (source == Source::DIFFERENCES) {
      products.enableCache();
      products.interiorPoint = Eigen::VectorXd::Zero(4);
      products.interiorGradient = vec({1, -1, 0.5, 2});
    }
    ws.n = 4;
    ws.m = 3;
    for (Eigen::Index i = 0; i < 3; ++i) ws.constraintRows.push_back(linsolve::sparseOf(A.row(i).transpose()));
    SparseVector& withZero = ws.constraintRows[1];
    withZero = SparseVector(4);
    withZero.insert(0) = -0.0;
    withZero.insert(1) = 1;
    withZero.insert(2) = 1;
    ws.fakeRows.push_back(linsolve::sparseOf(vec({0.5, 0.5, -1, 0})));
    ws.fakeRowsCount = 1;
    ws.constraintsLower = vec({-1, -1, -1});
    ws.constraintsUpper = vec({1, 1, 1});
    ws.lowerBounds = -box;
    ws.upperBounds = box;
    ws.products = &products;
    ws.adapter = adapter;
    ws.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
    ws.clear();
  }
  std::shared_ptr<testing::QuadraticAdapter> adapter;
  HessianProducts products;
  QPWorkingSet ws;
};

struct Activity {
  ActiveKindEnum kind;
  int index;
  ActiveConstraintTypeEnum type;
};

// The dense blocks give K with the bits of the unit-vector products for every source of H and every kind
// of row (signs of upper and two-sided rows, bounds, artificial rows, the empty set), make the same Hessian
// products in the same order, and the KKT solver's solutions keep their bits.
TEST(QPWorkingSet, DenseBlocksHaveTheBitsOfUnitVectorProducts) {
  const std::vector<std::vector<Activity>> sets = {
      {},
      {{LINEAR, 1, ACTIVE_CONSTRAINT_LOWER}},
      {{LINEAR, 0, ACTIVE_CONSTRAINT_UPPER}, {LINEAR, 1, ACTIVE_CONSTRAINT_BOTH}, {BOX, 2, ACTIVE_CONSTRAINT_LOWER}},
      {{BOX, 0, ACTIVE_CONSTRAINT_UPPER},
       {BOX, 3, ACTIVE_CONSTRAINT_LOWER},
       {FAKE, 0, ACTIVE_CONSTRAINT_LOWER},
       {LINEAR, 2, ACTIVE_CONSTRAINT_LOWER}},
  };
  for (const Source source : {Source::HELD, Source::HELD_NOT_FINITE, Source::EXACT, Source::DIFFERENCES}) {
    for (size_t s = 0; s < sets.size(); ++s) {
      SCOPED_TRACE(::testing::Message() << "source " << int(source) << ", set " << s);
      BlocksWorld multiplied(source), blocks(source);
      for (BlocksWorld* w : {&multiplied, &blocks})
        for (const Activity& a : sets[s]) ASSERT_TRUE(w->ws.add(a.kind, a.index, a.type, false, false));
      ProductsOnly unitClient(multiplied.ws);
      EXPECT_TRUE(sameBits(kktByProducts(unitClient), kktByBlocks(blocks.ws)));
      EXPECT_EQ(multiplied.adapter->products.load(), blocks.adapter->products.load());
      EXPECT_EQ(multiplied.adapter->gradientsAsked.load(), blocks.adapter->gradientsAsked.load());
      // Four estimated products rebuild the matrix, in both worlds alike.
      EXPECT_EQ(blocks.products.hessian != nullptr, source != Source::EXACT);
      EXPECT_EQ(multiplied.products.hessian != nullptr, blocks.products.hessian != nullptr);
      if (source == Source::HELD_NOT_FINITE) continue;

      KKTSolver fromProducts(&unitClient, nullptr, nullptr);
      KKTSolver fromBlocks(&blocks.ws, nullptr, nullptr);
      EXPECT_TRUE(fromBlocks.hasDirectFactorization());
      const int m = static_cast<int>(sets[s].size());
      const SparseVector r1 = linsolve::sparseOf(vec({1, -2, 0.5, 3})),
                         r2 = linsolve::sparseOf(Eigen::VectorXd::Ones(m));
      SparseVector x1, l1, x2, l2;
      ASSERT_EQ(fromProducts.solve(x1, l1, r1, r2, 0.0), KKTSolver::SUCCESS);
      ASSERT_EQ(fromBlocks.solve(x2, l2, r1, r2, 0.0), KKTSolver::SUCCESS);
      EXPECT_TRUE(sameBits(linsolve::denseOf(x1), linsolve::denseOf(x2)));
      EXPECT_TRUE(sameBits(linsolve::denseOf(l1), linsolve::denseOf(l2)));
    }
  }
}

// A row holding a value that is not finite, or no Hessian products: the solver keeps its own products, and
// the refusal comes before any Hessian product is made.
TEST(QPWorkingSet, DenseBlocksRefusedWhereProductsDiffer) {
  BlocksWorld world(Source::EXACT);
  ASSERT_TRUE(world.ws.add(LINEAR, 0, ACTIVE_CONSTRAINT_LOWER, false, false));
  world.ws.constraintRows[0].coeffRef(1) = std::numeric_limits<double>::quiet_NaN();
  Eigen::MatrixXd h, b;
  EXPECT_FALSE(world.ws.denseBlocks(h, b));
  EXPECT_EQ(world.adapter->products.load(), 0);
  world.ws.constraintRows[0].coeffRef(1) = -2;
  world.ws.products = nullptr;
  EXPECT_FALSE(world.ws.denseBlocks(h, b));
  world.ws.products = &world.products;
  EXPECT_TRUE(world.ws.denseBlocks(h, b));
  EXPECT_EQ(world.adapter->products.load(), 4);
}

}  // namespace
}  // namespace qx::opt
