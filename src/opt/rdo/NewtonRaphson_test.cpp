// Tests of the Newton-Raphson solver and of the empirical rate function, against closed
// forms: Bernoulli samples have the Kullback-Leibler divergence as their rate.

#include "opt/rdo/NewtonRaphson.h"

#include "opt/rdo/RDOConstraintsData.h"
#include "opt/rdo/RDOSampleEntry.h"
#include "opt/rdo/RDOTestSupport.h"
#include "opt/rdo/RateFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

// A system given by two functions; counts its evaluations.
class FunctionSystem : public NewtonRaphsonInterface {
 public:
  using Values = std::function<bool(const Eigen::VectorXd&, Eigen::VectorXd&)>;
  using Jacobian = std::function<bool(const Eigen::VectorXd&, Eigen::MatrixXd&)>;
  // The callables own the whole behaviour: their bool result reaches the solver unchanged, so a
  // test can provoke a failure in either one.
  FunctionSystem(int n, bool symmetric, Values f, Jacobian j)
      : n_(n), symmetric_(symmetric), f_(std::move(f)), j_(std::move(j)) {}
  int dimension() const override { return n_; }
  bool isJacobianSymmetric() const override { return symmetric_; }
  bool evaluate(const Eigen::VectorXd& x, Eigen::VectorXd& F, RDOmisc::GradientCache&) override {
    ++evaluations;
    return f_(x, F);
  }
  bool jacobian(const Eigen::VectorXd& x, Eigen::MatrixXd& J, RDOmisc::GradientCache&) override { return j_(x, J); }
  int evaluations = 0;

 private:
  int n_;
  bool symmetric_;
  Values f_;
  Jacobian j_;
};

// F(x) = x² - 4 with derivative 2x. A one by one Jacobian is trivially symmetric, so this system
// exercises the solver's LDLT branch.
FunctionSystem squareMinusFour() {
  return FunctionSystem(
      1, true,
      [](const Eigen::VectorXd& x, Eigen::VectorXd& F) {
        F.resize(1);
        F[0] = x[0] * x[0] - 4;
        return true;
      },
      [](const Eigen::VectorXd& x, Eigen::MatrixXd& J) {
        J.setConstant(1, 1, 2 * x[0]);
        return true;
      });
}

// From x = 1 the residual is -3 and the derivative 2, so the first full step leads to 2.5. There
// the merit value is about 2.53 against 4.5 before, and the step is accepted without backtracking.
TEST(NewtonRaphson, SolvesScalarAndPlanarSystems) {
  auto scalar = squareMinusFour();
  RDOmisc::GradientCache cache;
  double tolerance = 1e-12, residual = -1;
  Eigen::VectorXd x = Eigen::VectorXd::Constant(1, 1.0);
  EXPECT_EQ(NewtonRaphson::solve(scalar, cache, tolerance, x, &residual), NewtonRaphson::SUCCESS);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_LE(residual, 1e-12);

  // x0² + x1² = 4, x0 = x1 with a non-symmetric Jacobian: the root (√2, √2).
  FunctionSystem planar(
      2, false,
      [](const Eigen::VectorXd& v, Eigen::VectorXd& F) {
        F.resize(2);
        F << v[0] * v[0] + v[1] * v[1] - 4, v[0] - v[1];
        return true;
      },
      [](const Eigen::VectorXd& v, Eigen::MatrixXd& J) {
        J.resize(2, 2);
        // The off-diagonal entries 2·v1 and 1 differ in general, so the system reports no symmetry
        // and is solved by the LU branch.
        J << 2 * v[0], 2 * v[1], 1, -1;
        return true;
      });
  Eigen::VectorXd y(2);
  y << 3, 0.5;
  EXPECT_EQ(NewtonRaphson::solve(planar, cache, tolerance, y, &residual), NewtonRaphson::SUCCESS);
  EXPECT_NEAR(y[0], std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(y[1], std::sqrt(2.0), 1e-12);
}

// Covers the returns that come before any Newton step, where x must still hold the caller's start
// value.
TEST(NewtonRaphson, FailuresAreStatuses) {
  RDOmisc::GradientCache cache;
  double tolerance = 1e-12;
  FunctionSystem failing(
      1, true, [](const Eigen::VectorXd&, Eigen::VectorXd&) { return false; },
      [](const Eigen::VectorXd&, Eigen::MatrixXd&) { return true; });
  Eigen::VectorXd x = Eigen::VectorXd::Constant(1, 1.5);
  EXPECT_EQ(NewtonRaphson::solve(failing, cache, tolerance, x, nullptr), NewtonRaphson::EVALUATION_FAILED);
  EXPECT_EQ(x[0], 1.5);

  auto scalar = squareMinusFour();
  // The residual is borrowed from scalar by reference, so scalar must outlive this system. At 1.5
  // the residual is -1.75, above the tolerance, and the solver has to ask for the Jacobian.
  FunctionSystem noJacobian(
      1, true, [&](const Eigen::VectorXd& v, Eigen::VectorXd& F) { return scalar.evaluate(v, F, cache); },
      [](const Eigen::VectorXd&, Eigen::MatrixXd&) { return false; });
  EXPECT_EQ(NewtonRaphson::solve(noJacobian, cache, tolerance, x, nullptr), NewtonRaphson::JACOBIAN_FAILED);

  // A start already at the root succeeds without a Jacobian.
  Eigen::VectorXd root = Eigen::VectorXd::Constant(1, 2.0);
  EXPECT_EQ(NewtonRaphson::solve(noJacobian, cache, tolerance, root, nullptr), NewtonRaphson::SUCCESS);
  EXPECT_EQ(EnumWrapper<NewtonRaphson::StatusEnum>(NewtonRaphson::JACOBIAN_FAILED).toString(),
            std::string("JACOBIAN_FAILED"));
}

// An entry of plain objective observables (no constraints) holding the given samples.
std::shared_ptr<RDOSampleEntry> entryOf(const std::vector<std::vector<double>>& samples) {
  // The dimension is taken from the first sample, so the list must not be empty and all samples
  // need the same length.
  auto entry =
      std::make_shared<RDOSampleEntry>(testing::noConstraints(), static_cast<int>(samples.front().size()), false);
  for (const auto& s : samples) {
    entry->addSample(Eigen::Map<const Eigen::VectorXd>(s.data(), static_cast<Eigen::Index>(s.size())),
                     Eigen::VectorXd());
  }
  return entry;
}

// Divergence between coins with success probabilities p and q. Both must lie strictly between 0
// and 1, as the logarithms are not finite at the ends.
double kl(double p, double q) { return p * std::log(p / q) + (1 - p) * std::log((1 - p) / (1 - q)); }

TEST(RateFunction, BernoulliSamplesGiveTheDivergence) {
  const auto coin = entryOf({{0}, {1}});
  const Eigen::VectorXd quarter = Eigen::VectorXd::Constant(1, 0.75);
  EXPECT_NEAR(RDOmisc::rateFunction(*coin, quarter, 1e-8), 0.130812035941137, 1e-8);
  EXPECT_NEAR(RDOmisc::rateFunction(*coin, quarter, 1e-8), kl(0.75, 0.5), 1e-8);
  EXPECT_NEAR(RDOmisc::rateFunction(*coin, Eigen::VectorXd::Constant(1, 0.1), 1e-10), kl(0.1, 0.5), 1e-9);
  // The target equals the sample mean, where the rate vanishes.
  EXPECT_NEAR(RDOmisc::rateFunction(*coin, Eigen::VectorXd::Constant(1, 0.5), 1e-8), 0.0, 1e-15);

  // Two independent coins: the rates add.
  const auto coins = entryOf({{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  Eigen::VectorXd target(2);
  target << 0.75, 0.2;
  EXPECT_NEAR(RDOmisc::rateFunction(*coins, target, 1e-10), kl(0.75, 0.5) + kl(0.2, 0.5), 1e-9);
  // A biased coin: three samples of 1 in four.
  const auto biased = entryOf({{1}, {0}, {1}, {1}});
  EXPECT_NEAR(RDOmisc::rateFunction(*biased, Eigen::VectorXd::Constant(1, 0.4), 1e-10), kl(0.4, 0.75), 1e-9);
}

TEST(RateFunction, OutsideTheHullFallsBackToTheDistance) {
  const auto symmetric = entryOf({{-0.5}, {0.5}});
  // No weighting of the samples has the mean 1. The distance from the sample mean 0 is 1, and 1 /
  // 2⁻²³ gives 8388608.
  EXPECT_EQ(RDOmisc::rateFunction(*symmetric, Eigen::VectorXd::Constant(1, 1.0), 1e-8), 8388608.0);
  const auto single = entryOf({{3, 4}});
  Eigen::VectorXd same(2), other(2);
  same << 3, 4;
  other << 3, 5;
  EXPECT_NEAR(RDOmisc::rateFunction(*single, same, 1e-8), 0.0, 1e-15);
  // ‖y − v‖ / (2⁻²³ · max(‖v‖, 1)) with ‖v‖ = 5.
  EXPECT_NEAR(RDOmisc::rateFunction(*single, other, 1e-8), 8388608.0 / 5, 1e-6);
  // A target of three coordinates does not fit samples of two.
  EXPECT_THROW(RDOmisc::rateFunction(*single, Eigen::VectorXd::Zero(3), 1e-8), Exception);
}

TEST(RateFunction, CumulantAndCacheOfTheMomentSystem) {
  const auto coin = entryOf({{0}, {1}});
  const Eigen::VectorXd lambda = Eigen::VectorXd::Constant(1, std::log(3.0));
  // Λ(λ) = log((1 + e^λ) / 2) = log 2, ∇Λ = e^λ / (1 + e^λ) = 0.75, ∇²Λ = 0.1875.
  EXPECT_NEAR(RDOmisc::cumulantGenerating(*coin, lambda), std::log(2.0), 1e-15);
  Eigen::VectorXd g;
  RDOmisc::cumulantGradient(*coin, lambda, g);
  EXPECT_NEAR(g[0], 0.75, 1e-15);
  Eigen::MatrixXd h;
  RDOmisc::cumulantHessian(*coin, lambda, h);
  // The computed diagonal carries a small added term. The tolerance of 1e-15 is far below that
  // term, so the test fails if it changes.
  EXPECT_NEAR(h(0, 0), 0.1875 + 2.220446049250313e-12, 1e-15);
  // Large exponents stay finite.
  EXPECT_NEAR(RDOmisc::cumulantGenerating(*coin, Eigen::VectorXd::Constant(1, 1000.0)), 1000 - std::log(2.0), 1e-9);

  const Eigen::VectorXd y = Eigen::VectorXd::Constant(1, 0.25);
  RDOmisc::RateFunctionHelper helper(coin.get(), &y);
  RDOmisc::GradientCache cache;
  Eigen::VectorXd F;
  // Four distinct points pass through a cache that holds at most two, so the pairs for 2 and 3
  // remain, with 2 at the front as the older one.
  for (double l : {0.0, 1.0, 2.0, 3.0}) {
    ASSERT_TRUE(helper.evaluate(Eigen::VectorXd::Constant(1, l), F, cache));
    EXPECT_LE(cache.size(), 2u);
  }
  EXPECT_EQ(cache.front().first[0], 2.0);
  cache.back().second[0] = 10.0;  // a hit is served from the cache
  ASSERT_TRUE(helper.evaluate(Eigen::VectorXd::Constant(1, 3.0), F, cache));
  // The residual is the gradient minus y. A recomputed gradient would be about 0.953, so a value
  // of 10 can come only from the altered cache entry.
  EXPECT_EQ(F[0], 10.0 - 0.25);
}

}  // namespace
}  // namespace opt
}  // namespace qx
