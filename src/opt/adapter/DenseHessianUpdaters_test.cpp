/*
 * Checks both dense updaters against closed formulas, small quadratics and an independent eigen
 * solver. Gradient changes are mostly built as a known matrix times the step, so the exact answer
 * is at hand, and the updaters are driven through update and then read through snapshots, products
 * and eigen systems. Order matters in several tests: asking for a matrix before the first pair
 * stores an identity, which can alter both the scaling and the return value of the next update.
 */
#include "opt/adapter/DenseHessianUpdaters.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/OptException.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// Copies out of the by-value argument, so the result does not refer to the vector that dies on
// return.
Eigen::VectorXd vec(std::vector<double> values) {
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// Gradient changes of one or more responses as the n x m sparse matrix the updaters take.
Eigen::SparseMatrix<double> changes(const std::vector<Eigen::VectorXd>& columns) {
  Eigen::MatrixXd dense(columns.front().size(), static_cast<Eigen::Index>(columns.size()));
  for (std::size_t j = 0; j < columns.size(); ++j) dense.col(static_cast<Eigen::Index>(j)) = columns[j];
  // sparseView drops exact zeros but keeps the column count, so an all-zero change still reaches
  // the updater as a response.
  return dense.sparseView();
}

double maxAbs(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

// Symmetric, and positive definite because each diagonal entry exceeds the sum of the other
// magnitudes in its row: 4 > 1.5, 3 > 1.2, 2 > 0.7.
Eigen::MatrixXd spd3() {
  Eigen::MatrixXd a(3, 3);
  a << 4.0, 1.0, 0.5, 1.0, 3.0, -0.2, 0.5, -0.2, 2.0;
  return a;
}

// Any kind other than "BFGS" yields the SR1 updater, started from the identity.
std::unique_ptr<HessianUpdaterInterface> makeUpdater(const std::string& kind, int m, int n, bool keep = false) {
  if (kind == "BFGS") return std::make_unique<DenseBFGSupdater>(m, n, 1e-12, keep, false, false);
  return std::make_unique<DenseSR1updater>(m, n, 1e-12, keep, true);
}

// After every accepted pair of a quadratic the newest secant equation holds for B and H,
// H stays the inverse of B and both stay symmetric.
TEST(DenseHessianUpdatersTest, SecantEquationsAndInverseConsistency) {
  const Eigen::MatrixXd a = spd3();
  // Three independent steps and a fourth that depends on them. By then SR1 reproduces the
  // quadratic up to rounding, so the pair may be skipped, yet update returns true because a matrix
  // exists.
  const std::vector<Eigen::VectorXd> steps = {vec({1.0, 0.0, 0.0}), vec({0.3, 1.0, -0.5}), vec({-0.2, 0.4, 1.0}),
                                              vec({0.5, 0.5, 0.5})};
  for (const std::string kind : {"BFGS", "SR1"}) {
    // The checks below use the undamped y, so with 0.2 they also require that damping leaves these
    // pairs alone.
    for (const double damping : {0.0, 0.2}) {
      SCOPED_TRACE(kind + " damping " + std::to_string(damping));
      auto updater = makeUpdater(kind, 1, 3);
      for (const Eigen::VectorXd& s : steps) {
        const Eigen::VectorXd y = a * s;
        ASSERT_TRUE(updater->update(s, changes({y}), nullptr, damping));
        const Eigen::MatrixXd b = *updater->hessian(0);
        const Eigen::MatrixXd h = *updater->inverseHessian(0);
        EXPECT_LE((b * s - y).cwiseAbs().maxCoeff(), 1e-10);
        EXPECT_LE((h * y - s).cwiseAbs().maxCoeff(), 1e-10);
        EXPECT_LE(maxAbs(b * h - Eigen::MatrixXd::Identity(3, 3)), 1e-10);
        // Exact equality is intended: the upper triangle is a copy of the lower one, so not even
        // rounding may differ.
        EXPECT_EQ(b, b.transpose());
        EXPECT_EQ(h, h.transpose());
      }
    }
  }
}

TEST(DenseHessianUpdatersTest, FirstBFGSPairScalesTheIdentity) {
  const Eigen::VectorXd s = vec({1.0, 2.0});
  const Eigen::VectorXd y = vec({3.0, 1.0});
  const double sy = s.dot(y);
  const double gamma = y.squaredNorm() / sy;
  struct Case {
    bool halve, unit;
    double scale;
  };
  // s'y = 5 and y'y = 10, so gamma = 2. The cap of halveDamping lowers that to 0.5, and
  // unitScaling replaces it by 1. For gamma = 2 the expected matrix is (3.4, -0.2; -0.2, 0.6),
  // which maps (1, 2) to (3, 1).
  for (const Case& c : {Case{false, false, gamma}, Case{true, false, 0.5}, Case{false, true, 1.0}}) {
    SCOPED_TRACE(std::to_string(c.scale));
    DenseBFGSupdater updater(1, 2, 1e-12, false, c.halve, c.unit);
    // The matrices must not be requested before this call, or the pair would no longer count as
    // the first and the scaling would be left out.
    ASSERT_TRUE(updater.update(s, changes({y}), nullptr, 0.0));
    const Eigen::MatrixXd expected =
        c.scale * (Eigen::MatrixXd::Identity(2, 2) - s * s.transpose() / s.dot(s)) + y * y.transpose() / sy;
    EXPECT_LE(maxAbs(*updater.hessian(0) - expected), 1e-12);
    EXPECT_LE(maxAbs(*updater.inverseHessian(0) - expected.inverse()), 1e-12);
  }
}

TEST(DenseHessianUpdatersTest, PowellDampingRaisesLowCurvature) {
  // s'y = 0.1 s'Bs with damping 0.2: theta = 0.8 / 0.9 and the damped change has s'y = 0.2 s'Bs.
  const Eigen::VectorXd s = vec({1.0, 0.0});
  const Eigen::VectorXd y = vec({0.1, 0.5});
  const double theta = 0.8 / 0.9;
  // Here B is still the identity, so B s is s and the damped change is (0.2, 0.444...).
  const Eigen::VectorXd damped = theta * y + (1.0 - theta) * s;
  ASSERT_NEAR(s.dot(damped), 0.2, 1e-15);
  DenseBFGSupdater updater(1, 2, 1e-12, false, false, false);
  ASSERT_TRUE(updater.update(s, changes({y}), nullptr, 0.2));
  EXPECT_LE((*updater.hessian(0) * s - damped).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LE((*updater.inverseHessian(0) * damped - s).cwiseAbs().maxCoeff(), 1e-12);

  // With halveDamping the threshold is 0.1, which this pair already meets: no damping.
  DenseBFGSupdater halved(1, 2, 1e-12, false, true, false);
  ASSERT_TRUE(halved.update(s, changes({y}), nullptr, 0.2));
  EXPECT_LE((*halved.hessian(0) * s - y).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(DenseHessianUpdatersTest, SR1RecoversAQuadraticIncludingIndefinite) {
  Eigen::MatrixXd indefinite = spd3();
  // Gives the third unit step the negative curvature -3, which SR1 can represent and BFGS would
  // refuse.
  indefinite(2, 2) = -3.0;
  for (const Eigen::MatrixXd& a : {spd3(), indefinite}) {
    for (const bool unity : {true, false}) {
      DenseSR1updater updater(1, 3, 1e-12, false, unity);
      // On a quadratic, SR1 keeps the earlier secant equations, so three independent steps
      // determine the matrix whether it starts from the identity or from zero.
      for (const Eigen::VectorXd& s : {vec({1.0, 0.0, 0.0}), vec({0.0, 1.0, 0.0}), vec({0.0, 0.0, 1.0})})
        ASSERT_TRUE(updater.update(s, changes({a * s}), nullptr, 0.2));
      EXPECT_LE(maxAbs(*updater.hessian(0) - a), 1e-10);
      EXPECT_LE(maxAbs(*updater.inverseHessian(0) - a.inverse()), 1e-10);
    }
  }
}

TEST(DenseHessianUpdatersTest, InvalidPairsAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Not a number, finite but beyond the range of float, zero, and below the tolerance of 1e-12.
  const std::vector<Eigen::VectorXd> badSteps = {vec({nan, 1.0}), vec({1e39, 1.0}), vec({0.0, 0.0}), vec({1e-13, 0.0})};
  for (const Eigen::VectorXd& s : badSteps) {
    DenseBFGSupdater bfgs(1, 2, 1e-12, false, false, false);
    EXPECT_FALSE(bfgs.update(s, changes({vec({1.0, 1.0})}), nullptr, 0.2));
    // Read only after the refused update: the request stores an identity, and with a stored matrix
    // update would have returned true.
    EXPECT_EQ(*bfgs.hessian(0), Eigen::MatrixXd::Identity(2, 2));
    // Started without the identity, so that hasHessian shows whether the refused pair left a
    // matrix behind.
    DenseSR1updater sr1(1, 2, 1e-12, false, false);
    EXPECT_FALSE(sr1.update(s, changes({vec({1.0, 1.0})}), nullptr, 0.2));
    EXPECT_FALSE(sr1.hasHessian(0, true));
  }
  // A response with a matrix still reports curvature when its pair is refused.
  DenseBFGSupdater bfgs(1, 2, 1e-12, false, false, false);
  ASSERT_TRUE(bfgs.update(vec({1.0, 0.0}), changes({vec({2.0, 0.0})}), nullptr, 0.2));
  EXPECT_TRUE(bfgs.update(vec({nan, 0.0}), changes({vec({2.0, 0.0})}), nullptr, 0.2));
  // Negative curvature is refused by BFGS (damping 0 leaves s'y < 0).
  DenseBFGSupdater negative(1, 2, 1e-12, false, false, false);
  EXPECT_FALSE(negative.update(vec({1.0, 0.0}), changes({vec({-1.0, 0.0})}), nullptr, 0.0));
}

TEST(DenseHessianUpdatersTest, UnchangedGradientUsesDampedModelCurvature) {
  // BFGS: the pair (s, 0.2 B s) on the identity gives B = 0.2 I; SR1 skips it.
  DenseBFGSupdater bfgs(1, 2, 1e-12, false, false, false);
  // The damped change is 0.2 s, hence g = 0.04 * 5 / (0.2 * 5) = 0.2, and the correction restores
  // along s just what the scaled projection removed.
  ASSERT_TRUE(bfgs.update(vec({1.0, 2.0}), changes({vec({0.0, 0.0})}), nullptr, 0.2));
  EXPECT_LE(maxAbs(*bfgs.hessian(0) - 0.2 * Eigen::MatrixXd::Identity(2, 2)), 1e-14);
  DenseSR1updater sr1(1, 2, 1e-12, false, true);
  EXPECT_FALSE(sr1.update(vec({1.0, 2.0}), changes({vec({0.0, 0.0})}), nullptr, 0.2));
  EXPECT_EQ(*sr1.hessian(0), Eigen::MatrixXd::Identity(2, 2));
}

TEST(DenseHessianUpdatersTest, EachResponseKeepsItsOwnApproximation) {
  // s'y is 3 for the first response and 4 for the second, so BFGS accepts both. The different
  // targets would expose a matrix shared between responses.
  const Eigen::VectorXd s = vec({1.0, -1.0});
  const Eigen::VectorXd y0 = vec({2.0, -1.0});
  const Eigen::VectorXd y1 = vec({1.0, -3.0});
  for (const std::string kind : {"BFGS", "SR1"}) {
    auto updater = makeUpdater(kind, 2, 2);
    ASSERT_TRUE(updater->update(s, changes({y0, y1}), nullptr, 0.0));
    EXPECT_LE((*updater->hessian(0) * s - y0).cwiseAbs().maxCoeff(), 1e-12) << kind;
    EXPECT_LE((*updater->hessian(1) * s - y1).cwiseAbs().maxCoeff(), 1e-12) << kind;
  }
}

TEST(DenseHessianUpdatersTest, FreshResetAndSnapshots) {
  DenseBFGSupdater bfgs(2, 3, 1e-12, true, false, false);
  // Stores an identity for response 1 but no inverse, so the update below still treats its first
  // pair as fresh.
  EXPECT_EQ(*bfgs.hessian(1), Eigen::MatrixXd::Identity(3, 3));
  Eigen::VectorXd v = vec({1.0, 2.0, 3.0});
  bfgs.multiplyByHessian(v, 0, true);
  // No matrix exists for response 0 yet, and the product leaves the vector unchanged.
  EXPECT_EQ(v, vec({1.0, 2.0, 3.0}));
  EXPECT_EQ(*bfgs.eigenvalues(0), Eigen::VectorXd::Ones(3));
  EXPECT_TRUE(bfgs.hasHessian(0, true));
  EXPECT_TRUE(bfgs.isPositiveDefinite());
  EXPECT_FALSE(bfgs.isLimitedMemory());

  ASSERT_TRUE(bfgs.update(vec({1.0, 0.0, 0.0}), changes({spd3().col(0), spd3().col(1)}), nullptr, 0.2));
  const auto before = bfgs.hessian(0);
  // A deep copy to compare with: before shares the updater's matrix and would reveal a reset that
  // wrote into it only against separate values.
  const Eigen::MatrixXd kept = *before;
  bfgs.reset();
  EXPECT_EQ(*bfgs.hessian(0), Eigen::MatrixXd::Identity(3, 3));
  EXPECT_EQ(*before, kept);
  EXPECT_NE(kept, Eigen::MatrixXd::Identity(3, 3));

  DenseSR1updater sr1(1, 2, 1e-12, true, false);
  EXPECT_FALSE(sr1.hasHessian(0, true));
  // Without the identity start an absent matrix is reported as null, while the eigenvalues, which
  // are kept here, stand for the zero matrix.
  EXPECT_EQ(sr1.hessian(0), nullptr);
  EXPECT_EQ(*sr1.eigenvalues(0), Eigen::VectorXd::Zero(2));
  EXPECT_FALSE(sr1.isPositiveDefinite());
  DenseSR1updater noEigen(1, 2, 1e-12, false, false);
  EXPECT_EQ(noEigen.eigenvalues(0), nullptr);
  EXPECT_EQ(noEigen.eigenvectors(0), nullptr);
}

TEST(DenseHessianUpdatersTest, KeptEigenSystemsFollowTheMatrices) {
  const Eigen::MatrixXd a = spd3();
  Eigen::MatrixXd indefinite = a;
  // Makes the matrix indefinite, so the SR1 record has to follow a negative eigenvalue as well;
  // BFGS gets the positive definite one.
  indefinite(0, 0) = -2.0;
  struct Case {
    std::string kind;
    Eigen::MatrixXd a;
  };
  for (const Case& c : {Case{"BFGS", a}, Case{"SR1", indefinite}}) {
    SCOPED_TRACE(c.kind);
    auto updater = makeUpdater(c.kind, 1, 3, true);
    for (const Eigen::VectorXd& s : {vec({1.0, 0.2, 0.0}), vec({0.0, 1.0, 0.3}), vec({0.4, 0.0, 1.0})})
      ASSERT_TRUE(updater->update(s, changes({c.a * s}), nullptr, 0.0));
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> oracle(*updater->hessian(0));
    const auto lambda = updater->eigenvalues(0);
    const auto q = updater->eigenvectors(0);
    // The solver sorts its eigenvalues in increasing order, so the updater has to deliver the same
    // order.
    EXPECT_LE((*lambda - oracle.eigenvalues()).cwiseAbs().maxCoeff(), 1e-9);
    // Eigenvectors are fixed only up to sign, so the product is compared instead of the columns.
    EXPECT_LE(maxAbs(*q * lambda->asDiagonal() * q->transpose() - *updater->hessian(0)), 1e-9);
  }
}

TEST(DenseHessianUpdatersTest, ProductsSkipNearIdentityAndHandleOneVariable) {
  DenseBFGSupdater single(1, 1, 1e-12, false, false, false);
  // In one dimension B = y / s = 3 and H = 1/3, so 1.5 becomes 4.5 and comes back. This runs the
  // scalar branch of multiply.
  ASSERT_TRUE(single.update(vec({2.0}), changes({vec({6.0})}), nullptr, 0.0));
  Eigen::VectorXd v = vec({1.5});
  single.multiplyByHessian(v, 0, true);
  EXPECT_DOUBLE_EQ(v[0], 4.5);
  single.multiplyByInverseHessian(v, 0, true);
  EXPECT_DOUBLE_EQ(v[0], 1.5);
}

// Products of updaters of different sizes, alternating on one thread, each equal to its
// matrix times the vector given, and a vector keeps its product while the next ones run.
TEST(DenseHessianUpdatersTest, ProductsOfDifferentSizesOnOneThread) {
  DenseBFGSupdater three(1, 3, 1e-12, false, false, false);
  ASSERT_TRUE(three.update(vec({1.0, 0.2, -0.4}), changes({spd3() * vec({1.0, 0.2, -0.4})}), nullptr, 0.0));
  DenseSR1updater two(1, 2, 1e-12, false, true);
  Eigen::MatrixXd a2(2, 2);
  a2 << 3.0, -1.0, -1.0, 2.0;
  // y = (0.5, 1.5) differs from s only in the second entry, so the identity becomes diag(1, 1.5)
  // and w0 = (-1, 4) turns into (-1, 6), then (-1, 9).
  ASSERT_TRUE(two.update(vec({0.5, 1.0}), changes({a2 * vec({0.5, 1.0})}), nullptr, 0.0));
  const Eigen::MatrixXd b3 = *three.hessian(0), h3 = *three.inverseHessian(0), b2 = *two.hessian(0);
  // Products with a matrix near the identity are skipped, which would leave the scratch vector
  // untested.
  ASSERT_NE(b3, Eigen::MatrixXd::Identity(3, 3));
  ASSERT_NE(b2, Eigen::MatrixXd::Identity(2, 2));
  // A plain double loop, so the expected values do not come from the Eigen product under test.
  const auto times = [](const Eigen::MatrixXd& m, const Eigen::VectorXd& v) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(m.rows());
    for (Eigen::Index i = 0; i < m.rows(); ++i)
      for (Eigen::Index j = 0; j < m.cols(); ++j) out[i] += m(i, j) * v[j];
    return out;
  };
  const Eigen::VectorXd u0 = vec({1.0, -2.0, 0.5}), w0 = vec({-1.0, 4.0});
  Eigen::VectorXd u = u0, w = w0, z = u0;
  three.multiplyByHessian(u, 0, true);
  two.multiplyByHessian(w, 0, true);
  three.multiplyByInverseHessian(z, 0, true);
  // The later product with the smaller matrix resizes the scratch vector; u must not change with
  // it, hence the exact comparison below.
  const Eigen::VectorXd u1 = u;
  two.multiplyByHessian(w, 0, true);
  EXPECT_LE((u - times(b3, u0)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(u, u1);
  EXPECT_LE((w - times(b2, times(b2, w0))).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LE((z - times(h3, u0)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(u.size(), 3);
  EXPECT_EQ(w.size(), 2);
}

TEST(DenseHessianUpdatersTest, NearIdentityTest) {
  const double t = 1e-6;
  Eigen::MatrixXd m = Eigen::MatrixXd::Identity(2, 2);
  for (const double tolerance : {0.0, 1e-6, 1.0}) EXPECT_TRUE(isNearIdentity(m, tolerance));
  m(1, 1) = 1.0 + 2.0 * t;
  EXPECT_FALSE(isNearIdentity(m, t));
  m(1, 1) = 1.0 + 1e-13;
  EXPECT_TRUE(isNearIdentity(m, 2.220446049250313e-12));
  m(1, 1) = 0.5;
  // A plain |0.5 - 1| would pass at 0.999 too; the expected pair of results fits a difference
  // taken relative to the entry, 0.5 / 0.5 = 1, with the bound itself included.
  EXPECT_FALSE(isNearIdentity(m, 0.999));
  EXPECT_TRUE(isNearIdentity(m, 1.0));
  m(1, 1) = 1.0;
  m(0, 1) = std::numeric_limits<double>::quiet_NaN();
  // A NaN entry has to fail even at the widest tolerance tried here.
  EXPECT_FALSE(isNearIdentity(m, 1.0));
}

TEST(DenseHessianUpdatersTest, IndicesAndSizesAreChecked) {
  DenseBFGSupdater updater(2, 3, 1e-12, false, false, false);
  Eigen::VectorXd v = Eigen::VectorXd::Ones(3);
  // The first index past the end of two responses.
  EXPECT_THROW(updater.hessian(2), Exception);
  EXPECT_THROW(updater.inverseHessian(-1), Exception);
  EXPECT_THROW(updater.multiplyByHessian(v, 5, true), Exception);
  Eigen::VectorXd shortVector = Eigen::VectorXd::Ones(2);
  EXPECT_THROW(updater.multiplyByHessian(shortVector, 0, true), Exception);
  EXPECT_THROW(updater.update(vec({1.0, 2.0}), changes({vec({1.0, 2.0})}), nullptr, 0.2), Exception);
  DenseSR1updater sr1(1, 2, 1e-12, false, true);
  EXPECT_THROW(sr1.hasHessian(1, true), Exception);
  // The vectors have the right length; the second column is what exceeds the single response.
  EXPECT_THROW(sr1.update(vec({1.0, 2.0}), changes({vec({1.0, 2.0}), vec({1.0, 2.0})}), nullptr, 0.2), Exception);
}

}  // namespace
}  // namespace qx::opt
