#include "opt/qp/DualActiveSet.h"

#include "opt/qp/QPTestSupport.h"
#include "toolbox/parallel/OpenMPRegionsTestSupport.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

namespace qx::opt {
namespace {

using qv::toolbox::parallel::testing::openMPRegionsOpened;
using testing::QuadraticAdapter;

// A Hessian known only through products: above 63 variables its columns are asked for by
// several OpenMP threads at once. The result matches the closed form either way.
TEST(DualActiveSetThreads, HessianColumnsByParallelProducts) {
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

// The dense products and factorisations of a solve stay on the calling thread whatever the
// caller's thread count (Eigen would split every product of the n x n matrices over a team
// from about 50000 multiply-adds on): the only region a solve opens is the column loop of a
// Hessian known through products. The box-constrained tridiagonal quadratic
// 1/2 x'Hx + c'x, H = tridiag(-1, 4, -1), c_i = -5 sin(i + 1) on [-1, 1]^n has about a third
// of its bounds active, so the working set grows and shrinks through every product of the
// solver; its solution is the same bit for bit at 1 and 4 threads and stationary on the box.
TEST(DualActiveSetThreads, DenseProductsStayOnTheCallingThread) {
  struct Case {
    int n;
    bool byProducts;  // the Hessian only through products, by columns in parallel
    int regions[2];   // with 1 and 4 threads
  };
  const Case cases[] = {{64, false, {0, 0}}, {120, false, {0, 0}}, {80, true, {1, 1}}};
  const int savedThreads = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(c.n, c.n) * 4;
    for (int i = 0; i + 1 < c.n; ++i) H(i, i + 1) = H(i + 1, i) = -1;
    Eigen::VectorXd linear(c.n);
    for (int i = 0; i < c.n; ++i) linear[i] = -5 * std::sin(i + 1.0);
    Eigen::VectorXd solutions[2];
    for (int t = 0; t < 2; ++t) {
      const int threads = t == 0 ? 1 : 4;
      SCOPED_TRACE(threads);
      auto adapter = std::make_shared<QuadraticAdapter>(H, linear, Eigen::MatrixXd(0, c.n), Eigen::VectorXd(),
                                                        Eigen::VectorXd(), Eigen::VectorXd::Constant(c.n, -1),
                                                        Eigen::VectorXd::Constant(c.n, 1), Eigen::VectorXd::Zero(c.n));
      adapter->hessian = true;
      adapter->dense = !c.byProducts;
      DualActiveSetSettings settings;
      settings.iterationLimit = 10 * c.n;
      std::shared_ptr<Eigen::MatrixXd> hessian, inverse;
      omp_set_num_threads(threads);
      const int before = openMPRegionsOpened();
      const SolveResult result = solveGI(adapter, settings, nullptr, nullptr, nullptr, &hessian, &inverse);
      EXPECT_EQ(openMPRegionsOpened() - before, c.regions[t]);
      omp_set_num_threads(savedThreads);
      EXPECT_EQ(omp_get_max_threads(), savedThreads);
      ASSERT_EQ(result.first, SUCCESS);
      solutions[t] = *adapter->currentPoint();
      const Eigen::VectorXd& x = solutions[t];
      const Eigen::VectorXd g = H * x + linear;
      int onBounds = 0;
      for (int i = 0; i < c.n; ++i) {
        const double projected = x[i] <= -1 + 1e-12  ? std::min(g[i], 0.0)
                                 : x[i] >= 1 - 1e-12 ? std::max(g[i], 0.0)
                                                     : g[i];
        EXPECT_NEAR(projected, 0, 1e-10) << i;
        EXPECT_LE(std::abs(x[i]), 1 + 1e-12) << i;
        onBounds += std::abs(x[i]) >= 1 - 1e-12;
      }
      EXPECT_GT(onBounds, c.n / 5);
      EXPECT_NEAR((inverse->lazyProduct(H) - Eigen::MatrixXd::Identity(c.n, c.n)).cwiseAbs().maxCoeff(), 0, 1e-12);
    }
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(solutions[0][i], solutions[1][i]) << i;
  }
}

}  // namespace
}  // namespace qx::opt
