#include "opt/common/CommonTestSupport.h"
#include "opt/surrogate/HQFTcoach.h"
#include "opt/surrogate/InverseCholesky.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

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
  ASSERT_TRUE(updateInverseCholesky(lambda, 0.0, 1.0, Eigen::MatrixXd::Constant(2, 1, 0.5), logger, nullptr));
  EXPECT_EQ(lambda(0, 1), 7.5);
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
  EXPECT_DOUBLE_EQ(zero->vectorD().minCoeff(), 2.384185791015625e-11);
  EXPECT_EQ(log.containing("spectral shift 2.38419e-11 applied").size(), 1u);

  const auto indefinite = HQFTcoach::factorizeKernel(-Eigen::MatrixXd::Identity(3, 3), logger, nullptr, threshold, 10);
  EXPECT_FALSE(indefinite);
  EXPECT_EQ(log.containing("Cannot remove matrix degeneracy, giving up").size(), 1u);

  Eigen::MatrixXd nan = Eigen::MatrixXd::Identity(2, 2);
  nan(1, 1) = std::nan("");
  EXPECT_FALSE(HQFTcoach::factorizeKernel(nan, logger, nullptr, threshold, 10));
}

}  // namespace
}  // namespace qx::opt
