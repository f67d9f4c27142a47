/*
 * Tests EigenSystemUpdater by applying the same changes to an ordinary matrix and comparing the
 * updater's system with a direct decomposition of it. Chosen cases lead through the scaling,
 * deflation and root-search paths, and a long random run lets errors build up. The other tests
 * cover lazy creation, held snapshots, rejected directions, the fallback after a failed root
 * search and the tolerance floor.
 */
#include "opt/adapter/EigenSystemUpdater.h"

#include "opt/common/EigenDecompositions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// Checks the updater's system against the explicitly kept matrix: ascending eigenvalues equal
// to those of an independent decomposition, orthonormal Q and Q diag(lambda) Q' = A.
void expectDescribes(EigenSystemUpdater& updater, const Eigen::MatrixXd& a, double tolerance) {
  const auto lambda = updater.eigenvalues();
  const auto q = updater.eigenvectors();
  const Eigen::Index n = a.rows();
  // A failed ASSERT leaves only this helper, which is enough to keep the loops below from indexing
  // a wrongly sized result.
  ASSERT_EQ(lambda->size(), n);
  ASSERT_EQ(q->rows(), n);
  ASSERT_EQ(q->cols(), n);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> oracle(a);
  // Errors are measured relative to the largest entry of a, but absolutely once that entry is
  // below 1. Orthonormality does not depend on the size of a, so its check uses the plain
  // tolerance.
  const double scale = std::max(1.0, a.cwiseAbs().maxCoeff());
  for (Eigen::Index i = 0; i < n; ++i) {
    EXPECT_NEAR((*lambda)[i], oracle.eigenvalues()[i], tolerance * scale) << "eigenvalue " << i;
    if (i > 0) {
      EXPECT_LE((*lambda)[i - 1], (*lambda)[i]);
    }
  }
  EXPECT_LE((q->transpose() * *q - Eigen::MatrixXd::Identity(n, n)).cwiseAbs().maxCoeff(), tolerance);
  EXPECT_LE((*q * lambda->asDiagonal() * q->transpose() - a).cwiseAbs().maxCoeff(), tolerance * scale);
}

struct Step {
  double alpha;
  double beta;
  std::vector<double> v;
};

Eigen::VectorXd vec(const std::vector<double>& values) {
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

struct Case {
  std::string name;
  std::vector<double> initial;  // eigenvalues of the starting diagonal matrix
  std::vector<Step> steps;
};

TEST(EigenSystemUpdaterTest, UpdatesMatchDirectDecomposition) {
  // The single variable gives 3 * 2 + 0.5 * 4 = 8, which the updater reaches as 3 * (2 + 2/3). The
  // direction along an eigenvector moves 4 by -2.5 * 9 to -18.5, so that value must also travel to
  // the front. Repeated eigenvalues exercise the rotations, and a negative beta with several
  // weights the reversed problem.
  const std::vector<Case> cases = {
      {"single variable", {2.0}, {{3.0, 0.5, {2.0}}}},
      {"fresh start from zero scaling", {1.0, 2.0, 3.0}, {{0.0, 2.0, {1.0, 2.0, 2.0}}}},
      {"zero weight scales", {1.0, 2.0, 3.0}, {{2.5, 0.0, {1.0, 1.0, 1.0}}}},
      {"zero direction scales", {1.0, 2.0, 3.0}, {{2.5, 1.0, {0.0, 0.0, 0.0}}}},
      {"negative scaling reverses order", {1.0, 2.0, 3.0}, {{-2.0, 0.0, {1.0, 0.0, 0.0}}}},
      {"identity plus coordinate direction", {1.0, 1.0, 1.0, 1.0}, {{1.0, 3.0, {1.0, 0.0, 0.0, 0.0}}}},
      {"direction along an eigenvector", {1.0, 4.0, 9.0}, {{1.0, -2.5, {0.0, 3.0, 0.0}}}},
      {"repeated eigenvalues split", {2.0, 2.0, 2.0, 5.0}, {{1.0, 1.0, {1.0, 2.0, -1.0, 0.5}}}},
      {"positive rank one", {-1.0, 0.5, 2.0, 7.0}, {{1.0, 0.7, {0.3, -1.2, 0.8, 0.1}}}},
      {"negative rank one", {-1.0, 0.5, 2.0, 7.0}, {{1.0, -0.7, {0.3, -1.2, 0.8, 0.1}}}},
      {"frame-style averaging",
       {0.0, 0.0, 0.0},
       {{0.0, 1.0, {1.0, 0.0, 0.0}}, {0.5, 0.5, {0.6, 0.8, 0.0}}, {2.0 / 3.0, 1.0 / 3.0, {0.0, 0.6, 0.8}}}},
      {"BFGS-like pair of terms",
       {1.0, 1.0, 1.0},
       {{1.0, -1.0 / 1.5, {1.0, 0.5, 0.0}}, {1.0, 1.0 / 0.8, {0.2, 1.0, -0.4}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.initial.size());
    EigenSystemUpdater updater(n, vec(c.initial));
    Eigen::MatrixXd a = vec(c.initial).asDiagonal();
    for (const Step& step : c.steps) {
      updater.update(step.alpha, step.beta, vec(step.v));
      // The reference follows the definition of the update directly, and eval completes the right
      // side before a is replaced.
      a = (step.alpha * a + step.beta * vec(step.v) * vec(step.v).transpose()).eval();
    }
    expectDescribes(updater, a, 1e-10);
    EXPECT_EQ(updater.updateCount(), static_cast<int>(c.steps.size()));
  }
}

TEST(EigenSystemUpdaterTest, LongRandomSequenceStaysConsistent) {
  const int n = 7;
  std::mt19937 engine(20261219);
  std::normal_distribution<double> normal;
  // Starting from zero makes all eigenvalues equal at first, so the early updates also go through
  // the rotations.
  EigenSystemUpdater updater(n);
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
  for (int step = 0; step < 40; ++step) {
    Eigen::VectorXd v(n);
    for (int i = 0; i < n; ++i) v[i] = normal(engine);
    // The two cycles have different lengths, so shrinking and a negative weight occur apart and
    // together; both happen at step 14, for example.
    const double alpha = step % 5 == 4 ? 0.9 : 1.0;
    const double beta = step % 3 == 2 ? -0.3 : 1.0;
    updater.update(alpha, beta, v);
    a = (alpha * a + beta * v * v.transpose()).eval();
  }
  // The comparison comes only after all 40 updates, so it measures accumulated error and gets a
  // looser tolerance than the short cases.
  expectDescribes(updater, a, 1e-8);
}

TEST(EigenSystemUpdaterTest, LazyInitialisationAndSortedInitialValues) {
  EigenSystemUpdater fresh(3);
  EXPECT_EQ(*fresh.eigenvalues(), Eigen::VectorXd::Zero(3));
  EXPECT_EQ(*fresh.eigenvectors(), Eigen::MatrixXd::Identity(3, 3));

  EigenSystemUpdater sorted(3, vec({3.0, -1.0, 2.0}));
  // Sorting happens in the constructor, before any update, and Q would still be the identity: the
  // order of the given values is not kept.
  EXPECT_EQ(*sorted.eigenvalues(), vec({-1.0, 2.0, 3.0}));

  // Initial values of another length are ignored.
  EigenSystemUpdater mismatched(2, vec({1.0, 2.0, 3.0}));
  EXPECT_EQ(*mismatched.eigenvalues(), Eigen::VectorXd::Zero(2));
}

TEST(EigenSystemUpdaterTest, SnapshotsSurviveLaterUpdates) {
  EigenSystemUpdater updater(3, vec({1.0, 2.0, 3.0}));
  const auto lambdaBefore = updater.eigenvalues();
  const auto qBefore = updater.eigenvectors();
  updater.update(1.0, 2.0, vec({1.0, 1.0, 1.0}));
  // Exact comparison is right here, because the held copies must not be touched at all.
  EXPECT_EQ(*lambdaBefore, vec({1.0, 2.0, 3.0}));
  EXPECT_EQ(*qBefore, Eigen::MatrixXd::Identity(3, 3));
  EXPECT_NE(*updater.eigenvalues(), *lambdaBefore);
}

TEST(EigenSystemUpdaterTest, NonFiniteDirectionIsRejected) {
  EigenSystemUpdater updater(3, vec({1.0, 2.0, 3.0}));
  updater.update(1.0, 1.0, vec({0.5, -0.5, 1.0}));
  const Eigen::VectorXd lambda = *updater.eigenvalues();
  const Eigen::MatrixXd q = *updater.eigenvectors();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf}) {
    // One bad entry is enough to reject the whole direction. The next read builds new snapshots
    // from the untouched system, so they must match exactly.
    updater.update(1.0, 1.0, vec({1.0, bad, 0.0}));
    EXPECT_EQ(*updater.eigenvalues(), lambda);
    EXPECT_EQ(*updater.eigenvectors(), q);
  }
  // The accepted update and the three rejected ones all count.
  EXPECT_EQ(updater.updateCount(), 4);
}

TEST(EigenSystemUpdaterTest, FailedRootSearchRecomputesTheSystem) {
  // Poles 1e300 apart with a tiny rank-one weight overflow the scaled distances of the
  // secular equation; the result must still describe the updated matrix.
  const Eigen::VectorXd initial = vec({0.0, 1e300});
  EigenSystemUpdater updater(2, initial);
  const Eigen::VectorXd v = vec({std::sqrt(0.5), std::sqrt(0.5)});
  // The weight lies just above the bound under which an update only scales, so the root search is
  // really entered. The scaled gap 1e300 / 1e-13 exceeds the range of double and becomes infinite,
  // which makes the search give up.
  updater.update(1.0, 1e-13, v);
  Eigen::MatrixXd a = initial.asDiagonal();
  a += 1e-13 * v * v.transpose();
  const auto lambda = updater.eigenvalues();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> oracle(a);
  // The change adds 5e-14 to the first diagonal entry, and a tolerance of 1e-20 can tell that from
  // an unchanged 0.
  EXPECT_NEAR((*lambda)[0], oracle.eigenvalues()[0], 1e-20);
  EXPECT_DOUBLE_EQ((*lambda)[1], 1e300);
  const auto q = updater.eigenvectors();
  EXPECT_LE((q->transpose() * *q - Eigen::MatrixXd::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(EigenSystemUpdaterTest, TolerancesHaveAFloor) {
  EigenSystemUpdater updater(2);
  EXPECT_EQ(updater.stepTolerance(), 1.1920928955078125e-07);
  EXPECT_EQ(updater.residualTolerance(), 1.1920928955078126e-11);
  // A negative setting keeps its magnitude, while the zero below is raised to the floor.
  updater.setStepTolerance(-1e-5);
  updater.setResidualTolerance(0.0);
  EXPECT_EQ(updater.stepTolerance(), 1e-5);
  EXPECT_EQ(updater.residualTolerance(), 2.220446049250313e-16);
}

}  // namespace
}  // namespace qx::opt
