#include "opt/qp/DualActiveSet.h"

#include "opt/qp/QPTestSupport.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;

// Eigen's own products stay on the calling thread while a test lives, so that the only
// OpenMP region is the one under test (Eigen's parallel products are not).
class SerialEigen {
 public:
  SerialEigen() : threads_(Eigen::nbThreads()) { Eigen::setNbThreads(1); }
  ~SerialEigen() { Eigen::setNbThreads(threads_); }

 private:
  int threads_;
};

// A Hessian known only through products: above 63 variables its columns are asked for by
// several OpenMP threads at once. The result matches the closed form either way.
TEST(DualActiveSetThreads, HessianColumnsByParallelProducts) {
  SerialEigen serial;
  for (const int n : {63, 80}) {
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(n, n) * 4;
    for (int i = 0; i + 1 < n; ++i) H(i, i + 1) = H(i + 1, i) = 1;
    const Eigen::VectorXd target = Eigen::VectorXd::LinSpaced(n, -1, 1);
    // The minimum is the target, inside the box and the wide row.
    const Eigen::MatrixXd A = Eigen::MatrixXd::Ones(1, n);
    auto adapter = std::make_shared<QuadraticAdapter>(
        H, -(H * target), A, Eigen::VectorXd::Constant(1, -1e6), Eigen::VectorXd::Constant(1, 1e6),
        Eigen::VectorXd::Constant(n, -10), Eigen::VectorXd::Constant(n, 10), Eigen::VectorXd::Zero(n));
    adapter->hessian = true;
    adapter->dense = false;
    DualActiveSetSettings settings;
    settings.iterationLimit = 10 * n;
    std::shared_ptr<Eigen::MatrixXd> hessian, inverse;
    const SolveResult result =
        solveGI(adapter, settings, nullptr, LoggerManager::getLogger(LoggingFacilityEnum::QPsolver), nullptr, &hessian,
                &inverse);
    EXPECT_EQ(result.first, SUCCESS) << n;
    EXPECT_EQ(adapter->products.load(), n);
    EXPECT_EQ(*hessian, H) << n;
    EXPECT_NEAR(((*adapter->currentPoint()) - target).norm(), 0, 1e-12) << n;
  }
}

// The first exception of a product leaves the parallel loop after it, unchanged.
class ThrowingProducts : public QuadraticAdapter {
 public:
  using QuadraticAdapter::QuadraticAdapter;
  void multiplyByObjectiveHessian(Eigen::VectorXd& v) override {
    if (v[70] == 1) throw InvalidProblem("product failed");
    QuadraticAdapter::multiplyByObjectiveHessian(v);
  }
};

TEST(DualActiveSetThreads, ProductFailureLeavesTheLoop) {
  SerialEigen serial;
  const int n = 80;
  auto adapter = std::make_shared<ThrowingProducts>(Eigen::MatrixXd::Identity(n, n), Eigen::VectorXd::Zero(n),
                                                    Eigen::MatrixXd::Ones(1, n), Eigen::VectorXd::Constant(1, -1),
                                                    Eigen::VectorXd::Constant(1, 1), Eigen::VectorXd::Constant(n, -10),
                                                    Eigen::VectorXd::Constant(n, 10), Eigen::VectorXd::Zero(n));
  adapter->hessian = true;
  adapter->dense = false;
  DualActiveSetSettings settings;
  settings.iterationLimit = 10;
  std::shared_ptr<Eigen::MatrixXd> hessian, inverse;
  EXPECT_THROW(solveGI(adapter, settings, nullptr, nullptr, nullptr, &hessian, &inverse), InvalidProblem);
}

}  // namespace
}  // namespace qx::opt
