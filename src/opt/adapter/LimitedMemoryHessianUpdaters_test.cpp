/*
 * Checks the limited-memory updaters through the matrices their products represent, built column
 * by column and compared with known quadratics or a dense updater. Updates are fed gradient
 * changes a * s of a fixed symmetric matrix, so secant equations and inverses have exact answers
 * up to rounding. Further cases cover dropped and skipped pairs, bad steps, reset and refused
 * calls.
 */
#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/adapter/LimitedMemoryHessianUpdaters.h"

#include "opt/common/OptException.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// The return type forces a copy out of the Map, which points into the parameter and would dangle
// otherwise.
Eigen::VectorXd vec(std::vector<double> values) {
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// One column per response, each as long as the first. An all-zero vector still counts as a column,
// so it reaches the updater as a response without change.
Eigen::SparseMatrix<double> changes(const std::vector<Eigen::VectorXd>& columns) {
  Eigen::MatrixXd dense(columns.front().size(), static_cast<Eigen::Index>(columns.size()));
  for (std::size_t j = 0; j < columns.size(); ++j) dense.col(static_cast<Eigen::Index>(j)) = columns[j];
  return dense.sparseView();
}

// The matrix of a product, column by column.
Eigen::MatrixXd formed(HessianUpdaterInterface& updater, int index, bool inverse, int n) {
  // Column j is the product with unit vector j, so n must be the updater's dimension. The calls
  // lock, as an outside caller's would.
  Eigen::MatrixXd result(n, n);
  for (int j = 0; j < n; ++j) {
    Eigen::VectorXd e = Eigen::VectorXd::Unit(n, j);
    if (inverse)
      updater.multiplyByInverseHessian(e, index, true);
    else
      updater.multiplyByHessian(e, index, true);
    result.col(j) = e;
  }
  return result;
}

double maxAbs(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

Eigen::MatrixXd quadratic(bool definite) {
  Eigen::MatrixXd a(3, 3);
  a << 4.0, 1.0, 0.5, 1.0, 3.0, -0.2, 0.5, -0.2, 2.0;
  // The leading 2 x 2 block stays definite with determinant 11 while the full determinant becomes
  // about -34, so exactly one eigenvalue is negative.
  if (!definite) a(2, 2) = -3.0;
  return a;
}

// The first three are linearly independent (determinant 1.2), which the SR1 recovery test relies
// on.
const std::vector<Eigen::VectorXd>& steps() {
  static const std::vector<Eigen::VectorXd> s = {vec({1.0, 0.0, 0.0}), vec({0.3, 1.0, -0.5}), vec({-0.2, 0.4, 1.0}),
                                                 vec({0.5, 0.5, 0.5}), vec({1.0, -1.0, 0.2})};
  return s;
}

// Newest secant equations for B and H, H the inverse of B, over a memory that wraps around.
TEST(LimitedMemoryHessianUpdatersTest, SecantEquationsAndInverseConsistency) {
  struct Case {
    std::string kind;
    int memory;
    double damping;
  };
  // Five steps with memory 2 drop a pair three times and take head through 1, 0, 1. Memory 5 is
  // just filled and drops none.
  for (const Case& c : {Case{"LBFGS", 2, 0.0}, Case{"LBFGS", 2, 0.2}, Case{"LBFGS", 5, 0.2}, Case{"LSR1", 2, 0.0},
                        Case{"LSR1", 3, 0.0}}) {
    SCOPED_TRACE(c.kind + " memory " + std::to_string(c.memory) + " damping " + std::to_string(c.damping));
    std::unique_ptr<HessianUpdaterInterface> updater;
    // LSR1 starts from the identity here: from 0 the first pair would give a matrix of rank one,
    // and b * h could not be the identity.
    if (c.kind == "LBFGS")
      updater = std::make_unique<LBFGSupdater>(1, 3, c.memory, 1e-12, false, false, false);
    else
      updater = std::make_unique<LSR1updater>(1, 3, c.memory, 1e-12, false, true);
    const Eigen::MatrixXd a = quadratic(true);
    for (const Eigen::VectorXd& s : steps()) {
      const Eigen::VectorXd y = a * s;
      updater->update(s, changes({y}), nullptr, c.damping);
      const Eigen::MatrixXd b = formed(*updater, 0, false, 3);
      const Eigen::MatrixXd h = formed(*updater, 0, true, 3);
      // Tested with the original s and y, so a wrong ratio between the normalised vectors would
      // show.
      EXPECT_LE((b * s - y).cwiseAbs().maxCoeff(), 1e-9);
      EXPECT_LE((h * y - s).cwiseAbs().maxCoeff(), 1e-9);
      EXPECT_LE(maxAbs(b * h - Eigen::MatrixXd::Identity(3, 3)), 1e-9);
    }
  }
}

TEST(LimitedMemoryHessianUpdatersTest, OnePairAgreesWithTheDenseKind) {
  // s'y is 3 + 2 - 0.1 = 4.9, clearly positive.
  const Eigen::VectorXd s = vec({1.0, 2.0, -0.5});
  const Eigen::VectorXd y = vec({3.0, 1.0, 0.2});
  DenseBFGSupdater dense(1, 3, 1e-12, false, false, false);
  LBFGSupdater limited(1, 3, 4, 1e-12, false, false, false);
  ASSERT_TRUE(dense.update(s, changes({y}), nullptr, 0.2));
  EXPECT_FALSE(limited.update(s, changes({y}), nullptr, 0.2));  // nothing was stored before
  EXPECT_LE(maxAbs(formed(limited, 0, false, 3) - *dense.hessian(0)), 1e-12);
  EXPECT_LE(maxAbs(formed(limited, 0, true, 3) - *dense.inverseHessian(0)), 1e-12);
  // One accepted pair is stored by now, so the answer changes to true.
  EXPECT_TRUE(limited.update(vec({0.0, 1.0, 0.0}), changes({vec({1.0, 2.0, 0.0})}), nullptr, 0.2));
}

TEST(LimitedMemoryHessianUpdatersTest, SR1RecoversAQuadratic) {
  for (const bool definite : {true, false}) {
    for (const bool unity : {true, false}) {
      SCOPED_TRACE(std::to_string(definite) + std::to_string(unity));
      LSR1updater updater(1, 3, 3, 1e-12, false, unity);
      const Eigen::MatrixXd a = quadratic(definite);
      // Three independent steps in a memory of three fix a symmetric 3 x 3 matrix, whichever start
      // the model has and whether or not it is definite.
      for (int j = 0; j < 3; ++j)
        updater.update(steps()[static_cast<std::size_t>(j)], changes({a * steps()[j]}), nullptr, 0.0);
      EXPECT_TRUE(updater.hasHessian(0, true));
      EXPECT_LE(maxAbs(formed(updater, 0, false, 3) - a), 1e-9);
      EXPECT_LE(maxAbs(formed(updater, 0, true, 3) - a.inverse()), 1e-9);
    }
  }
}

TEST(LimitedMemoryHessianUpdatersTest, SkippedPairsContributeNothing) {
  // Response 1 rejects every pair (its gradient never changes); response 0 keeps its model.
  const Eigen::MatrixXd a = quadratic(true);
  // The model starts from 0, so hasHessian depends on accepted pairs alone.
  LSR1updater updater(2, 3, 2, 1e-12, false, false);
  for (const Eigen::VectorXd& s : steps()) {
    updater.update(s, changes({a * s, Eigen::VectorXd::Zero(3)}), nullptr, 0.0);
    EXPECT_LE((formed(updater, 0, false, 3) * s - a * s).cwiseAbs().maxCoeff(), 1e-9);
  }
  EXPECT_FALSE(updater.hasHessian(1, true));
  // Exact equality holds because a product with every pair skipped returns before it touches v.
  EXPECT_EQ(formed(updater, 1, false, 3), Eigen::MatrixXd::Identity(3, 3));

  // A bad step is stored as a pair that every response skipped by LBFGS, and changes nothing for LSR1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LBFGSupdater bfgs(1, 3, 3, 1e-12, false, false, false);
  EXPECT_FALSE(bfgs.update(vec({nan, 0.0, 0.0}), changes({vec({1.0, 0.0, 0.0})}), nullptr, 0.2));
  EXPECT_EQ(formed(bfgs, 0, false, 3), Eigen::MatrixXd::Identity(3, 3));
  const Eigen::VectorXd s = steps()[1];
  // The memory now mixes a skipped and an accepted pair, so the product has to neutralise the
  // first to meet the secant equation.
  bfgs.update(s, changes({a * s}), nullptr, 0.2);
  EXPECT_LE((formed(bfgs, 0, false, 3) * s - a * s).cwiseAbs().maxCoeff(), 1e-9);
  LSR1updater sr1(1, 3, 3, 1e-12, false, false);
  EXPECT_FALSE(sr1.update(vec({nan, 0.0, 0.0}), changes({vec({1.0, 0.0, 0.0})}), nullptr, 0.0));
  EXPECT_FALSE(sr1.hasHessian(0, true));
}

TEST(LimitedMemoryHessianUpdatersTest, ResetAndFixedAnswers) {
  const Eigen::MatrixXd a = quadratic(true);
  LBFGSupdater bfgs(1, 3, 3, 1e-12, false, false, false);
  // Without initialUnity a fresh LSR1 updater has no Hessian, unlike the one built at the end of
  // the test.
  LSR1updater sr1(1, 3, 3, 1e-12, false, false);
  for (HessianUpdaterInterface* u : std::vector<HessianUpdaterInterface*>{&bfgs, &sr1}) {
    EXPECT_THROW(u->hessian(0), Exception);
    EXPECT_THROW(u->inverseHessian(0), Exception);
    EXPECT_TRUE(u->isLimitedMemory());
    EXPECT_FALSE(u->hasDenseMatrix());
    EXPECT_EQ(u->eigenvalues(0), nullptr);
    u->update(steps()[0], changes({a * steps()[0]}), nullptr, 0.2);
    EXPECT_NE(formed(*u, 0, false, 3), Eigen::MatrixXd::Identity(3, 3));
    u->reset();
    // After reset no pair is left, and the products give back the unit vectors unchanged.
    EXPECT_EQ(formed(*u, 0, false, 3), Eigen::MatrixXd::Identity(3, 3));
    Eigen::VectorXd v = Eigen::VectorXd::Ones(3);
    // Each updater keeps one response, so index 1 is the first out of range.
    EXPECT_THROW(u->multiplyByHessian(v, 1, true), Exception);
  }
  try {
    bfgs.hessian(0);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Should not ask");
  }
  EXPECT_TRUE(bfgs.isPositiveDefinite());
  EXPECT_FALSE(sr1.isPositiveDefinite());
  EXPECT_FALSE(sr1.hasHessian(0, true));
  EXPECT_TRUE(LSR1updater(1, 3, 3, 1e-12, false, true).hasHessian(0, true));
}

TEST(LimitedMemoryHessianUpdatersTest, SafeReciprocal) {
  // The second and third entries lie below and exactly on the threshold, the latter negative, so
  // both the absolute value and the inclusive comparison are tested.
  const Eigen::VectorXd r = safeReciprocal(vec({2.0, 1e-14, -1.4210854715202004e-14, -4.0}));
  EXPECT_EQ(r, vec({0.5, 0.0, 0.0, -0.25}));
}

}  // namespace
}  // namespace qx::opt
