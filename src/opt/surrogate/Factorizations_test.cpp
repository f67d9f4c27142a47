/*
 * Checks three pieces of dense linear algebra on small matrices: updating an inverse Cholesky
 * factor, expanding an LDLT factorization into a full inverse, and factorizing a kernel with
 * diagonal shifts. Expected results come from Eigen itself or from multiplying back to the
 * identity. Log texts are asserted too, because they show which path a call took.
 */
#include "opt/common/CommonTestSupport.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/InverseCholesky.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Λ with Λ K Λᵀ = I, lower triangular.
Eigen::MatrixXd inverseFactor(const Eigen::MatrixXd& K) {
  Eigen::MatrixXd L = K.llt().matrixL();
  return L.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(K.rows(), K.cols()));
}

TEST(InverseCholeskyTest, UpdatesTheFactorOfAShiftedMatrixFromItsLowerTriangle) {
  Eigen::MatrixXd K(2, 2);
  K << 4, 2, 2, 3;
  Eigen::MatrixXd lambda = inverseFactor(K);
  lambda(0, 1) = 7.5;  // a second factor stored above the diagonal
  LogRecorder log({LoggingFacilityEnum::QFT});
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::QFT);
  // A one-column matrix stands for a diagonal: shift 0 plus 1.0 times the entries 0.5 turns the
  // diagonal of K from 4 and 3 into 4.5 and 3.5.
  ASSERT_TRUE(updateInverseCholesky(lambda, 0.0, 1.0, Eigen::MatrixXd::Constant(2, 1, 0.5), logger, nullptr));
  EXPECT_EQ(lambda(0, 1), 7.5);
  // The view drops the 7.5, which would otherwise enter the product below.
  const Eigen::MatrixXd L = lambda.triangularView<Eigen::Lower>();
  const Eigen::MatrixXd shifted = K + 0.5 * Eigen::MatrixXd::Identity(2, 2);
  EXPECT_LT((L * shifted * L.transpose() - Eigen::MatrixXd::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(log.containing("Using direct LLT").size(), 1u);

  // A full matrix with a multiple of the identity.
  Eigen::MatrixXd V(2, 2);
  V << 1, 0.5, 0.5, 2;
  Eigen::MatrixXd lambda2 = inverseFactor(K);
  ASSERT_TRUE(updateInverseCholesky(lambda2, 0.25, 2.0, V, logger, nullptr));
  const Eigen::MatrixXd L2 = lambda2.triangularView<Eigen::Lower>();
  // Shift and scaled matrix add up: the diagonal becomes 4 + 0.25 + 2 = 6.25 and 3 + 0.25 + 4 =
  // 7.25, the off-diagonal entry 2 + 1 = 3.
  const Eigen::MatrixXd K2 = K + 0.25 * Eigen::MatrixXd::Identity(2, 2) + 2.0 * V;
  EXPECT_LT((L2 * K2 * L2.transpose() - Eigen::MatrixXd::Identity(2, 2)).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(InverseCholeskyTest, AnIndefiniteUpdateFailsAndLeavesTheFactor) {
  Eigen::MatrixXd K(2, 2);
  K << 4, 2, 2, 3;
  Eigen::MatrixXd lambda = inverseFactor(K);
  const Eigen::MatrixXd before = lambda;
  LogRecorder log({LoggingFacilityEnum::QFT});
  EXPECT_FALSE(updateInverseCholesky(lambda, -10.0, 0.0, Eigen::MatrixXd::Zero(2, 1),
                                     LoggerManager::getLogger(LoggingFacilityEnum::QFT), nullptr));
  EXPECT_EQ(lambda, before);
  EXPECT_EQ(log.containing("Direct LLT decomposition FAILED").size(), 1u);
}

// A squared-exponential kernel matrix of n random points in [0, 1]^3 with a nugget, plus
// the matrix of ones (rank one: its factorization has zero pivots) when nugget is 0.
Eigen::MatrixXd kernelMatrix(int n, double nugget, unsigned seed) {
  if (nugget == 0.0) return Eigen::MatrixXd::Ones(n, n);
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Eigen::MatrixXd X(3, n);
  for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = uniform(generator);
  Eigen::MatrixXd K(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) K(i, j) = std::exp(-4.0 * (X.col(i) - X.col(j)).squaredNorm());
  }
  // The kernel alone has no negative eigenvalues, so the nugget is a lower bound for the smallest
  // one and keeps close points from making K singular.
  K.diagonal().array() += nugget;
  return K;
}

TEST(InverseFromFactorizationTest, GivesTheFactorizationsSolveForTheIdentityToTheLastBit) {
  // Sizes below and above the solver's small-size limit, at and off its panel width, and
  // with two and three depth blocks.
  const struct {
    int n;
    double nugget;
  } cases[] = {{1, 1e-6}, {3, 1e-6}, {7, 1e-3}, {33, 1e-6}, {47, 1e-8}, {48, 1e-6}, {50, 1e-6}, {97, 1e-4},
               {100, 1e-6}, {101, 1e-10}, {120, 1e-6}, {133, 1e-6}, {200, 1e-6}, {201, 1e-6},
               {203, 1e-8}, {250, 1e-6}, {333, 1e-6}, {6, 0.0}};
  Eigen::MatrixXd work;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n = " << c.n << ", nugget " << c.nugget);
    const Eigen::MatrixXd K = kernelMatrix(c.n, c.nugget, 17u + unsigned(c.n));
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(K);
    const Eigen::MatrixXd expected = ldlt.solve(Eigen::MatrixXd::Identity(c.n, c.n));
    // The wrong shape and the sevens show that the call resizes and overwrites H. The work matrix
    // is carried from case to case, so its leftover size and contents must not matter.
    Eigen::MatrixXd H = Eigen::MatrixXd::Constant(2, 5, 7.0);
    inverseFromFactorization(ldlt, H, work);
    ASSERT_EQ(H.rows(), c.n);
    ASSERT_EQ(H.cols(), c.n);
    // Bytes are compared, so a 0.0 in place of a -0.0 fails here, though == would treat them as
    // equal.
    EXPECT_EQ(std::memcmp(H.data(), expected.data(), sizeof(double) * size_t(H.size())), 0);
    // Smaller nuggets are left out: rounding errors grow with the condition number, and the matrix
    // of ones has no inverse at all.
    if (c.nugget >= 1e-6) {
      // An independent check that it is the inverse.
      EXPECT_LT((K * H - Eigen::MatrixXd::Identity(c.n, c.n)).lpNorm<Eigen::Infinity>(), 1e-4);
    }
  }
}

TEST(KernelFactorizationTest, ShiftsDegenerateKernelsAndGivesUpOnIndefiniteOnes) {
  const double threshold = 1.1920928955078126e-11;
  LogRecorder log({LoggingFacilityEnum::QFT});
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::QFT);

  const auto identity = HQFTcoach::factorizeKernel(Eigen::MatrixXd::Identity(3, 3), logger, nullptr, threshold, 10);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(log.containing("Degenerated kernel").empty());
  EXPECT_EQ(log.containing("Original matrix min/max eigenvalues 1/1").size(), 1u);

  const auto zero = HQFTcoach::factorizeKernel(Eigen::MatrixXd::Zero(3, 3), logger, nullptr, threshold, 10);
  ASSERT_TRUE(zero);
  // Zero pivots lie below the threshold, so the first shift, twice the threshold, is added. The
  // pivots then equal that shift and the search ends after one step.
  EXPECT_DOUBLE_EQ(zero->vectorD().minCoeff(), 2.384185791015625e-11);
  EXPECT_EQ(log.containing("spectral shift 2.38419e-11 applied").size(), 1u);

  // The shifts grow fivefold from 2.4e-11 to about 1.2e-3 at the twelfth, far too little to lift
  // pivots of -1 above zero.
  const auto indefinite = HQFTcoach::factorizeKernel(-Eigen::MatrixXd::Identity(3, 3), logger, nullptr, threshold, 10);
  EXPECT_FALSE(indefinite);
  EXPECT_EQ(log.containing("Cannot remove matrix degeneracy, giving up").size(), 1u);

  Eigen::MatrixXd nan = Eigen::MatrixXd::Identity(2, 2);
  nan(1, 1) = std::nan("");
  // Comparisons with NaN are false, so the shift loop does not catch this matrix; the check after
  // the loop has to.
  EXPECT_FALSE(HQFTcoach::factorizeKernel(nan, logger, nullptr, threshold, 10));
}

}  // namespace
}  // namespace qx::opt
