// The sparse approximate inverse over enough columns that its column updates run on an
// OpenMP team (on one thread under the thread sanitizer, which cannot see the OpenMP run
// time's barriers).

#include "opt/linsolve/SAINV.h"

#include "opt/linsolve/LinsolveTestSupport.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace qx {
namespace opt {
namespace {

TEST(SAINVParallel, ExactFactorOfManyColumnsOrthonormalizes) {
  Eigen::MatrixXd A = testing::randomMatrix(150, 100, 21);
  for (int j = 0; j < 100; ++j)
    for (int i = 0; i < 150; ++i)
      if (std::abs(i - j) > 4) A(i, j) = 0.0;
  const SAINV::RowMatrix S = A.sparseView();
  const SAINV p(S, LSSolverEnums::GENERIC, LSSolverEnums::RIGHT_PRECONDITIONER, nullptr, 0.0, 0.75, 0.0, 1, 0, 0.3,
                0.1);
  // The check itself runs on one thread.
  const int threads = Eigen::nbThreads();
  Eigen::setNbThreads(1);
  const Eigen::MatrixXd AZ = A * Eigen::MatrixXd(p.factor);
  EXPECT_LT((AZ.transpose() * AZ - Eigen::MatrixXd::Identity(100, 100)).norm(), 1e-8);
  Eigen::setNbThreads(threads);
}

}  // namespace
}  // namespace opt
}  // namespace qx
