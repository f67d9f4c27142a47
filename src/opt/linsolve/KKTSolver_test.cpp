/*
 * Checks the KKT solver against dense reference solutions on its direct, reduced, unconstrained
 * and regularized paths. Small client classes hold H and B as dense matrices and answer the
 * solver's product requests from them, so a test can assemble the same system itself and solve it
 * by LU. A direct limit of 0 forces the iterative paths; the default of 500 lets these small
 * systems be factorized. Tests that change the active set alter the client first and then call
 * update() or downdate(), because the solver compares its own count with the client's. Captured
 * log lines show which preconditioner route was taken where the result alone cannot.
 */
#include "opt/linsolve/KKTSolver.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/linsolve/LinsolveTestSupport.h"
#include "opt/linsolve/SAINV.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::denseOf;
using testing::sparseOf;

// One registry, built on first use and shared by the options lists of these tests. The LSSolver
// options are registered too, since a test below sets /LSSolver/dense_maximal_size by path.
std::shared_ptr<const Registry> registry() {
  static const auto r = std::make_shared<const Registry>([](Registry& reg) {
    LSSolver::registerOptions(reg);
    KKTSolver::registerOptions(reg);
  });
  return r;
}

// A limit of 0 keeps any system with variables off the direct factorization, which is how the
// tests reach the iterative paths; 500 admits the sizes used here.
std::shared_ptr<OptionsList> optionsWithDirectLimit(int limit) {
  auto options = std::make_shared<OptionsList>(registry());
  options->setValue<int>("/KKTSolver/direct_solution_maximal_dimensionality", limit);
  return options;
}

// A QP seen by the KKT solver: dense H and the active rows of a dense constraint matrix.
class DenseClient : public KKTSolverInterface {
 public:
  DenseClient(Eigen::MatrixXd h, Eigen::MatrixXd b) : h_(std::move(h)), b_(std::move(b)) {}
  int variablesCount() const override { return static_cast<int>(h_.rows()); }
  // Read from b_ at each call, so append() and remove() change the count at once, before the
  // solver has been told through update() or downdate().
  int constraintsCount() const override { return static_cast<int>(b_.rows()); }
  void multiplyH(SparseVector& y, const SparseVector& x) override { y = sparseOf(h_ * denseOf(x)); }
  void multiplyB(SparseVector& y, const SparseVector& x) override { y = sparseOf(b_ * denseOf(x)); }
  void multiplyBTransposed(SparseVector& y, const SparseVector& x) override {
    y = sparseOf(b_.transpose() * denseOf(x));
  }
  // The new row goes last, as update() requires. conservativeResize keeps the rows already there,
  // where a plain resize would lose them.
  void append(const Eigen::RowVectorXd& row) {
    b_.conservativeResize(b_.rows() + 1, b_.cols());
    b_.row(b_.rows() - 1) = row;
  }
  // Copies the kept rows in order: k advances only when a row is kept, so removing 1 from rows 0,
  // 1, 2 leaves 0, 2. The later constraints move down by one, and the entries of r2 and lambda
  // must follow that numbering. The index must name an existing row.
  void remove(int index) {
    Eigen::MatrixXd b(b_.rows() - 1, b_.cols());
    for (Eigen::Index i = 0, k = 0; i < b_.rows(); ++i) {
      if (i != index) b.row(k++) = b_.row(i);
    }
    b_ = b;
  }
  // The lower right block stays zero, so this matches the solver's system only for clients whose C
  // is zero; the regularized test assembles its own matrix.
  Eigen::MatrixXd kkt() const {
    const Eigen::Index n = h_.rows(), m = b_.rows();
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
    K.topLeftCorner(n, n) = h_;
    K.bottomLeftCorner(m, n) = b_;
    K.topRightCorner(n, m) = b_.transpose();
    return K;
  }

 private:
  Eigen::MatrixXd h_, b_;
};

// x and lambda from the dense KKT system, by a full-pivoting LU.
void expectKktSolution(const DenseClient& client, const SparseVector& x, const SparseVector& lambda,
                       const Eigen::VectorXd& r1, const Eigen::VectorXd& r2, double tol) {
  const int n = static_cast<int>(r1.size()), m = static_cast<int>(r2.size());
  Eigen::VectorXd rhs(n + m);
  rhs << r1, r2;
  const Eigen::VectorXd reference = client.kkt().fullPivLu().solve(rhs);
  // Fatal on a wrong length, because the subtraction on the next line needs vectors of equal size.
  ASSERT_EQ(x.size(), n);
  // The bound is relative for large references and absolute for small ones: with tol 1e-10 and a
  // reference norm of 9 the error may reach 1e-9.
  EXPECT_LT((denseOf(x) - reference.head(n)).norm(), tol * (1.0 + reference.norm()));
  if (m > 0) {
    ASSERT_EQ(lambda.size(), m);
    EXPECT_LT((denseOf(lambda) - reference.tail(m)).norm(), tol * (1.0 + reference.norm()));
  }
}

// Runs each path on random positive definite H and compares with the dense solution. The last case
// has 15 constraints on 20 variables, leaving a null space of only 5 dimensions for the reduced
// conjugate gradients.
TEST(KKTSolver, SolvesOnEveryPath) {
  struct Case {
    const char* name;
    int n, m;
    bool direct;
  };
  const Case cases[] = {{"direct", 12, 4, true},
                        {"direct unconstrained", 9, 0, true},
                        {"reduced", 12, 4, false},
                        {"unconstrained", 9, 0, false},
                        {"reduced, many constraints", 20, 15, false}};
  // Each case draws four seeds, for H, B, r1 and r2, so the first uses 300 to 303 and the second
  // starts at 304; no two matrices share a seed.
  unsigned seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DenseClient client(testing::randomSpd(c.n, seed), testing::randomMatrix(c.m, c.n, seed + 1));
    const Eigen::VectorXd r1 = testing::randomMatrix(c.n, 1, seed + 2).col(0);
    const Eigen::VectorXd r2 = testing::randomMatrix(c.m, 1, seed + 3).col(0);
    seed += 4;
    KKTSolver solver(&client, nullptr, optionsWithDirectLimit(c.direct ? 500 : 0));
    // The largest direct case has dimension 12 + 4 = 16, far below 500, so the limit alone decides
    // the path.
    EXPECT_EQ(solver.hasDirectFactorization(), c.direct);
    SparseVector x(c.n), lambda(c.m);
    EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-13), KKTSolver::SUCCESS);
    // The iterative paths get a looser bound, since their error depends on where the inner solves
    // stop and on the conditioning of the system.
    expectKktSolution(client, x, lambda, r1, r2, c.direct ? 1e-10 : 1e-7);
    // The iterative paths switch the operator mode for their inner solves; this checks that the
    // caller finds the mode it had before.
    EXPECT_EQ(solver.operatorMode(), KKTSolver::KKT);
  }
}

// A client that also hands over its blocks whole (their sizes adjustable for the error).
class BlocksClient : public DenseClient {
 public:
  using DenseClient::DenseClient;
  // Cuts both blocks out of the assembled matrix. With extraRows = 1, n = 14 and m = 5, h becomes
  // 15 x 14 by taking in the first row of B, while b stays 5 x 14; this needs at least one
  // constraint.
  bool denseBlocks(Eigen::MatrixXd& h, Eigen::MatrixXd& b) override {
    const Eigen::MatrixXd k = kkt();
    const Eigen::Index n = variablesCount();
    h = k.topLeftCorner(n + extraRows, n);
    b = k.bottomLeftCorner(k.rows() - n, n);
    return true;
  }
  int extraRows = 0;
};

// Builds one solver from products and one from whole blocks of the same data, then demands equal
// results. The default options suffice, the dimension being 14 + 5 = 19.
TEST(KKTSolver, DenseBlocksGiveTheFactorizationOfTheProducts) {
  const int n = 14, m = 5;
  const Eigen::MatrixXd h = testing::randomSpd(n, 60), b = testing::randomMatrix(m, n, 61);
  DenseClient products(h, b);
  BlocksClient blocks(h, b);
  KKTSolver a(&products, nullptr, nullptr), c(&blocks, nullptr, nullptr);
  ASSERT_TRUE(a.hasDirectFactorization());
  ASSERT_TRUE(c.hasDirectFactorization());
  const Eigen::VectorXd r1 = testing::randomMatrix(n, 1, 62).col(0), r2 = testing::randomMatrix(m, 1, 63).col(0);
  SparseVector xa, la, xc, lc;
  ASSERT_EQ(a.solve(xa, la, sparseOf(r1), sparseOf(r2), 0), KKTSolver::SUCCESS);
  ASSERT_EQ(c.solve(xc, lc, sparseOf(r1), sparseOf(r2), 0), KKTSolver::SUCCESS);
  // Exact equality, not a tolerance: both ways of assembling must hand the factorization the same
  // entries, or rounding would differ in the last digits.
  EXPECT_EQ(denseOf(xa), denseOf(xc));
  EXPECT_EQ(denseOf(la), denseOf(lc));
  expectKktSolution(blocks, xc, lc, r1, r2, 1e-10);
  // Set only now, after the good solver was built. The blocks are fetched during construction, so
  // the exception has to come from the constructor.
  blocks.extraRows = 1;
  EXPECT_EQ(testing::whatOf<Exception>([&] { KKTSolver bad(&blocks, nullptr, nullptr); }),
            "KKTSolver: dense blocks of wrong size");
}

// Drives the same sequence of active-set changes through three configurations. Rejected calls are
// mixed in on purpose: the valid call after each must still succeed, so a refusal may not disturb
// the solver's state.
TEST(KKTSolver, ActiveSetChangesMatchAFreshSolver) {
  const int n = 10;
  const Eigen::MatrixXd all = testing::randomMatrix(6, n, 41);
  struct Config {
    const char* name;
    int directLimit, denseSize;
  };
  // Direct; iterative with an exact (dense) and an incomplete (sparse) block preconditioner.
  for (const Config& config : {Config{"direct", 500, 300}, Config{"iterative, dense preconditioner", 0, 300},
                               Config{"iterative, sparse preconditioner", 0, 1}}) {
    SCOPED_TRACE(config.name);
    auto options = optionsWithDirectLimit(config.directLimit);
    options->setValue<int>("/LSSolver/dense_maximal_size", config.denseSize);
    DenseClient client(testing::randomSpd(n, 40), all.topRows(3));
    // Must exist before the solver, because the first "Constructing" line counted at the end is
    // logged by the constructor.
    const testing::TraceCapture trace(LoggingFacilityEnum::KKTSolver);
    KKTSolver solver(&client, nullptr, options);
    EXPECT_EQ(solver.hasDirectFactorization(), config.directLimit > 0);
    EXPECT_EQ(solver.preconditioner() != nullptr, config.directLimit == 0);
    EXPECT_FALSE(solver.update());  // the client has not changed
    // Five rows against the solver's three: update() accepts a growth of exactly one.
    client.append(all.row(3));
    client.append(all.row(4));
    EXPECT_FALSE(solver.update());  // two at once
    // Leaves rows 0 to 3 of the full matrix, one more than the solver knows, so the following
    // update() is valid.
    client.remove(4);
    ASSERT_TRUE(solver.update());
    client.remove(1);
    // Before the removal the solver holds four constraints, indices 0 to 3, so 4 is the first
    // index out of range although the client's count is already right.
    EXPECT_FALSE(solver.downdate(4));  // the old count itself
    ASSERT_TRUE(solver.downdate(1));
    const Eigen::VectorXd r1 = testing::randomMatrix(n, 1, 42).col(0);
    // The right-hand side belongs to the rows now active, 0, 2 and 3 of the full matrix, in that
    // order.
    const Eigen::VectorXd r2 = testing::randomMatrix(3, 1, 43).col(0);
    SparseVector x, lambda;
    EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-13), KKTSolver::SUCCESS);
    expectKktSolution(client, x, lambda, r1, r2, config.directLimit ? 1e-10 : 1e-7);
    // Down to one constraint: the preconditioner is built anew, not adjusted.
    client.remove(0);
    ASSERT_TRUE(solver.downdate(0));
    client.remove(0);
    ASSERT_TRUE(solver.downdate(0));
    if (config.directLimit == 0) {
      // One update took the count from 3 to 4. The downdates from 4 to 3 and from 3 to 2 adjust
      // the preconditioner; the step from 2 to 1 constructs it again, which with the initial build
      // makes two constructions.
      EXPECT_EQ(trace.count("Updating B G^{-1} B^T preconditioner"), 1);
      EXPECT_EQ(trace.count("Downdating B G^{-1} B^T preconditioner"), 2);
      EXPECT_EQ(trace.count("Constructing B G^{-1} B^T preconditioner"), 2);
      EXPECT_EQ(solver.preconditioner()->cols, 1);
    }
  }
}

TEST(KKTSolver, WrongInertiaLatchesUntilTheNextActiveSetChange) {
  // H indefinite on the null space of B: the direct factorization finds the wrong inertia.
  Eigen::MatrixXd h = Eigen::Vector3d(1.0, -1.0, 2.0).asDiagonal();
  // With B = (0, 0, 1) the null space is spanned by the first two unit vectors, where H is diag(1,
  // -1) and so has a negative direction.
  Eigen::MatrixXd b(1, 3);
  b << 0, 0, 1;
  DenseClient client(h, b);
  KKTSolver solver(&client, nullptr, nullptr);
  // The factorization is kept despite its inertia, so that the later update() has something to
  // extend.
  ASSERT_TRUE(solver.hasDirectFactorization());
  EXPECT_TRUE(solver.wrongInertia());
  SparseVector x(3), lambda(1);
  // A marker value: solve() has to return on wrong inertia before it touches x, and the 7 must
  // still be there afterwards.
  x.insert(0) = 7.0;
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(Eigen::Vector3d(1, 1, 1)), sparseOf(Eigen::VectorXd::Ones(1)), 0),
            KKTSolver::WRONG_INERTIA);
  EXPECT_EQ(denseOf(x)[0], 7.0);
  // Activating e1 makes the reduced Hessian positive.
  client.append(Eigen::RowVector3d(0, 1, 0));
  // Only the first unit vector is left in the null space, with curvature 1, so the same solver
  // turns usable without being rebuilt. lambda still has length 1 here and must come back with
  // length 2.
  ASSERT_TRUE(solver.update());
  EXPECT_FALSE(solver.wrongInertia());
  const Eigen::Vector3d r1(1, 2, 3);
  const Eigen::Vector2d r2(0.5, -1);
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 0), KKTSolver::SUCCESS);
  expectKktSolution(client, x, lambda, r1, r2, 1e-12);
}

// A singular KKT matrix must drop the factorization, report wrong inertia from solve(), and let
// the solver recover once the duplicate row is removed.
TEST(KKTSolver, ExactZeroModesFallBackToTheIterativePaths) {
  // Two identical active constraints: the KKT matrix is singular.
  Eigen::MatrixXd b(2, 3);
  b << 1, 1, 0, 1, 1, 0;
  DenseClient client(testing::randomSpd(3, 5), b);
  const testing::TraceCapture trace(LoggingFacilityEnum::KKTSolver);
  KKTSolver solver(&client, nullptr, nullptr);
  EXPECT_FALSE(solver.hasDirectFactorization());
  EXPECT_TRUE(solver.wrongInertia());
  auto logged = [&](const std::string& text) { return trace.count(text) > 0; };
  EXPECT_TRUE(logged("Init direct KKT solver,  geometry 3 x 2,  blocks "));
  EXPECT_TRUE(logged("Seeing exact zero modes - fallback to iterative solution"));
  EXPECT_TRUE(logged("Did preconditioner, inertia INCORRECT"));
  SparseVector x, lambda;
  const Eigen::Vector3d r1(1, 0, 2);
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(Eigen::Vector2d(1, 1)), 0), KKTSolver::WRONG_INERTIA);
  client.remove(1);
  // The remaining single row has full rank, so the inertia verdict must be cleared by the downdate
  // and not carried over from the singular set.
  ASSERT_TRUE(solver.downdate(1));
  const Eigen::VectorXd r2 = Eigen::VectorXd::Constant(1, 1.0);
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-13), KKTSolver::SUCCESS);
  expectKktSolution(client, x, lambda, r1, r2, 1e-7);
}

TEST(KKTSolver, InconsistentActiveConstraintsAreInfeasible) {
  // The start point comes from a direct QR least-squares solve, whose report carries no
  // residual: the residual of B x = r2 itself decides.
  Eigen::MatrixXd b(2, 3);
  b << 1, 1, 0, 1, 1, 0;
  DenseClient client(testing::randomSpd(3, 6), b);
  KKTSolver solver(&client, nullptr, optionsWithDirectLimit(0));
  SparseVector x, lambda;
  // Both rows state x0 + x1, once as 1 and once as 2, so no x satisfies them and the least-squares
  // start point keeps a residual.
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(Eigen::Vector3d(1, 0, 2)), sparseOf(Eigen::Vector2d(1, 2)), 0),
            KKTSolver::INFEASIBLE_PROBLEM);
  // Consistent duplicates are fine.
  const Eigen::Vector3d r1(1, 0, 2);
  const Eigen::Vector2d r2(1, 1);
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-13), KKTSolver::SUCCESS);
  const Eigen::VectorXd xd = denseOf(x);
  EXPECT_NEAR(xd[0] + xd[1], 1.0, 1e-9);
  // H x + B^T lambda = r1.
  const Eigen::MatrixXd K = client.kkt();
  EXPECT_LT((K.topLeftCorner(3, 3) * xd + b.transpose() * denseOf(lambda) - r1).norm(), 1e-7);
}

// Checks the shape and type reported for modes that apply when C is zero, then one product and the
// refusal of an unknown mode. In KKT mode the operator here is 4 x 4, not 6 x 6, because the
// iterative path works on H alone.
TEST(KKTSolver, OperatorModes) {
  DenseClient client(testing::randomSpd(4, 7), testing::randomMatrix(2, 4, 8));
  KKTSolver solver(&client, nullptr, optionsWithDirectLimit(0));
  struct Case {
    int mode, rows, columns;
    LSSolverEnums::MatrixTypeEnum type;
  };
  const Case cases[] = {{KKTSolver::KKT, 4, 4, LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE},
                        {KKTSolver::B_GINV_BT, 2, 2, LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE},
                        {KKTSolver::H, 4, 4, LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE},
                        {KKTSolver::INITIAL_POINT, 2, 4, LSSolverEnums::GENERIC},
                        {KKTSolver::PROJECTION, 2, 2, LSSolverEnums::SQUARE_SYMMETRIC_POSITIVE},
                        {KKTSolver::RESTORATION, 4, 2, LSSolverEnums::GENERIC}};
  for (const Case& c : cases) {
    solver.setOperatorMode(c.mode);
    EXPECT_EQ(solver.rows(), c.rows);
    EXPECT_EQ(solver.columns(), c.columns);
    EXPECT_EQ(solver.matrixType(), c.type);
  }
  // B G^-1 B^T with the trivial G, shifted by ten thousand epsilons.
  solver.setOperatorMode(KKTSolver::B_GINV_BT);
  const Eigen::MatrixXd K = client.kkt();
  const Eigen::MatrixXd B = K.bottomLeftCorner(2, 4);
  SparseVector out;
  solver.multiply(out, sparseOf(Eigen::Vector2d(1.0, -2.0)));
  // The bound is tight enough to see the shift: on (1, -2) it contributes about 2.2e-12 * 2.24 =
  // 5e-12, fifty times the 1e-13 allowed.
  EXPECT_LT((denseOf(out) -
             (B * B.transpose() + 2.220446049250313e-12 * Eigen::Matrix2d::Identity()) * Eigen::Vector2d(1.0, -2.0))
                .norm(),
            1e-13);
  // One past CONDENSED_C, the last mode of the enum, which has the value 9.
  solver.setOperatorMode(10);
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.rows(); }), "Should NOT be here");
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.multiply(out, SparseVector(4)); }), "Should NOT be here");
  solver.setOperatorMode(KKTSolver::KKT);
}

// A client with a positive diagonal C block.
class RegularizedClient : public DenseClient {
 public:
  // c holds the diagonal of C with positive entries; the system contains it with a minus sign.
  RegularizedClient(Eigen::MatrixXd h, Eigen::MatrixXd b, Eigen::VectorXd c)
      : DenseClient(std::move(h), std::move(b)), c_(std::move(c)) {}
  // Answering false is what makes the solver ask for cDiagonal() and leave the paths meant for a
  // zero C.
  bool isCZero() const override { return false; }
  void cDiagonal(Eigen::VectorXd& c) const override { c = c_; }
  const Eigen::VectorXd& c() const { return c_; }

 private:
  Eigen::VectorXd c_;
};

// Solves systems with a nonzero C, first one that can be checked by hand and then two random
// shapes. No direct factorization is made, although the dimensions are small, because that path
// needs C to be zero.
TEST(KKTSolver, DoubleAugmentedPathSolvesRegularizedSystems) {
  {
    // H = I, B = [1 0], C = (1), r1 = (1, 1), r2 = (0): x = (0.5, 1), lambda = (0.5).
    Eigen::MatrixXd b(1, 2);
    b << 1, 0;
    RegularizedClient client(Eigen::MatrixXd::Identity(2, 2), b, Eigen::VectorXd::Ones(1));
    KKTSolver solver(&client, nullptr, nullptr);
    EXPECT_FALSE(solver.hasDirectFactorization());
    // With C present the operator spans both blocks, 2 + 1 = 3 rows, where the KKT mode for a zero
    // C has only n.
    EXPECT_EQ(solver.rows(), 3);
    SparseVector x(2), lambda(1);
    // The equations are x0 + l = 1, x1 = 1 and x0 - l = 0, so x0 = l = 0.5.
    EXPECT_EQ(solver.solve(x, lambda, sparseOf(Eigen::Vector2d(1, 1)), SparseVector(1), 1e-14), KKTSolver::SUCCESS);
    EXPECT_NEAR(denseOf(x)[0], 0.5, 1e-12);
    EXPECT_NEAR(denseOf(x)[1], 1.0, 1e-12);
    EXPECT_NEAR(denseOf(lambda)[0], 0.5, 1e-12);
  }
  // Both condensed forms: fewer constraints than variables and more.
  for (const auto& shape : {std::pair<int, int>{8, 3}, std::pair<int, int>{3, 5}}) {
    const int n = shape.first, m = shape.second;
    SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(m));
    const Eigen::MatrixXd H = testing::randomSpd(n, 60), B = testing::randomMatrix(m, n, 61);
    const Eigen::VectorXd C = Eigen::VectorXd::LinSpaced(m, 0.5, 2.0);
    RegularizedClient client(H, B, C);
    KKTSolver solver(&client, nullptr, nullptr);
    ASSERT_TRUE(solver.preconditioner());
    const Eigen::VectorXd r1 = testing::randomMatrix(n, 1, 62).col(0), r2 = testing::randomMatrix(m, 1, 63).col(0);
    SparseVector x(n), lambda(m);
    EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-14), KKTSolver::SUCCESS);
    Eigen::MatrixXd K = Eigen::MatrixXd::Zero(n + m, n + m);
    // Built here because client.kkt() leaves the lower right block zero. The blocks fill row by
    // row: H and B^T on top, B and -C below.
    K << H, B.transpose(), B, Eigen::MatrixXd((-C).asDiagonal());
    Eigen::VectorXd rhs(n + m);
    rhs << r1, r2;
    const Eigen::VectorXd reference = K.fullPivLu().solve(rhs);
    EXPECT_LT((denseOf(x) - reference.head(n)).norm(), 1e-8 * (1.0 + reference.norm()));
    EXPECT_LT((denseOf(lambda) - reference.tail(m)).norm(), 1e-8 * (1.0 + reference.norm()));
  }
}

// A client that also applies H^-1, so that G is H itself.
class ApproximatingClient : public DenseClient {
 public:
  // h is copied into the base class, not moved: the base is initialized first, and inverse_ still
  // reads h afterwards.
  ApproximatingClient(Eigen::MatrixXd h, Eigen::MatrixXd b) : DenseClient(h, std::move(b)), inverse_(h.inverse()) {}
  bool hasApproximation() const override { return true; }
  void multiplyApproximateInverseH(SparseVector& y, const SparseVector& x) override {
    y = sparseOf(inverse_ * denseOf(x));
  }

 private:
  Eigen::MatrixXd inverse_;
};

// Starts with one constraint, where the preconditioner is 1 x 1, and removes it, which leaves a
// problem in six variables. Its old preconditioner has to go, and the solve must still succeed
// without one.
TEST(KKTSolver, PreconditionerOfAnEarlierShapeIsDiscarded) {
  const Eigen::MatrixXd H = testing::randomSpd(6, 80);
  ApproximatingClient client(H, testing::randomMatrix(1, 6, 81));
  KKTSolver solver(&client, nullptr, optionsWithDirectLimit(0));
  ASSERT_TRUE(solver.preconditioner());
  const Eigen::VectorXd r1 = testing::randomMatrix(6, 1, 82).col(0);
  const Eigen::VectorXd r2 = Eigen::VectorXd::Constant(1, 0.5);
  SparseVector x, lambda;
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), sparseOf(r2), 1e-13), KKTSolver::SUCCESS);
  expectKktSolution(client, x, lambda, r1, r2, 1e-7);
  // No kind applies without constraints when G is not trivial: the 1 x 1 preconditioner of
  // B G^-1 B^T must not serve as one of H.
  client.remove(0);
  ASSERT_TRUE(solver.downdate(0));
  EXPECT_FALSE(solver.preconditioner());
  EXPECT_EQ(solver.solve(x, lambda, sparseOf(r1), SparseVector(0), 1e-13), KKTSolver::SUCCESS);
  // With no constraints left the system is just H x = r1, so the residual is checked directly.
  EXPECT_LT((H * denseOf(x) - r1).norm(), 1e-8 * (1.0 + r1.norm()));
}

// Covers the defaults a client inherits, the throwing ones included, and the default values and
// accepted ranges of the solver's options.
TEST(KKTSolver, ClientDefaultsAndOptions) {
  DenseClient client(Eigen::MatrixXd::Identity(2, 2), Eigen::MatrixXd(0, 2));
  EXPECT_TRUE(client.isCZero());
  EXPECT_FALSE(client.hasApproximation());
  Eigen::VectorXd c;
  EXPECT_EQ(testing::whatOf<Exception>([&] { client.cDiagonal(c); }), "Should not ask");
  SparseVector y;
  EXPECT_EQ(testing::whatOf<Exception>([&] { client.multiplyApproximateInverseH(y, SparseVector(2)); }),
            "Should not ask");
  OptionsList options(registry());
  EXPECT_EQ(options.getValue<int>("/KKTSolver/direct_solution_maximal_dimensionality"), 500);
  EXPECT_DOUBLE_EQ(options.getValue<double>("/KKTSolver/negative_mode_tolerance"), 1.1920928955078126e-08);
  // Values on both sides of the limits: 3001 is refused while 0 is allowed and disables the direct
  // path, the factor must be at least 1, and the tolerance may be 0.01 but not 0.02.
  EXPECT_THROW(options.setValue<int>("/KKTSolver/direct_solution_maximal_dimensionality", 3001), Exception);
  EXPECT_THROW(options.setValue<int>("/KKTSolver/top_level_maximal_iterations_amplification_factor", 0), Exception);
  EXPECT_THROW(options.setValue<double>("/KKTSolver/negative_mode_tolerance", 0.02), Exception);
  EXPECT_TRUE(options.setValue<int>("/KKTSolver/direct_solution_maximal_dimensionality", 0));
  EXPECT_TRUE(options.setValue<int>("/KKTSolver/top_level_maximal_iterations_amplification_factor", 1));
  EXPECT_TRUE(options.setValue<double>("/KKTSolver/negative_mode_tolerance", 0.01));
}

}  // namespace
}  // namespace opt
}  // namespace qx
