// The constraints of a stochastic reformulation: expectation means, expensive violation
// shares and chance sides against direct computations, leave-one-out variants, reuse and
// supplied per-sample data, cheap-only requests, undefined values and the most feasible
// design.

#include "opt/stochastic/ConstraintEstimator.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace qx::opt {
namespace {

using testing::kInf;
using testing::LogRecorder;

const std::vector<double> kXi = {0.3, -1.2, 0.8, 2.1, -0.4, 1.5, 0.0, -2.2};

// g0 = x + xi (expectation in [−1, 2]), g1 = x + xi (cheap chance in [1, 3], alpha 0.2),
// g2 = xi (expensive chance below 0.3, alpha 0.1).
class Problem : public testing::FakeStochasticProblem {
 public:
  Problem() {
    n = 1;
    add(-1.0, 2.0, 0, 0, 0.0);
    add(1.0, 3.0, 0, 1, 0.2);
    add(-kInf, 0.3, 1, 1, 0.1);
  }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<testing::StreamIterator>(); }
  void evaluateConstraintsRepeated(const double* x, double* out, const int32_t* offsets, SampleIteratorPtr sample,
                                   int32_t count, const int32_t* mask) override {
    calls.push_back(count);
    masked.push_back(mask != nullptr);
    auto& s = dynamic_cast<testing::StreamIterator&>(*sample);
    for (int j = 0; j < count; ++j, s.advance()) {
      const double xi = s.index == nanAt ? std::nan("") : kXi[s.index];
      out[offsets[j]] = x[0] + xi;
      out[offsets[j] + 1] = x[0] + xi;
      out[offsets[j] + 2] = xi;
    }
  }
  std::vector<int> calls;
  std::vector<bool> masked;
  int nanAt = -1;
};

struct Fixture {
  Fixture() : problem(std::make_shared<Problem>()), options(testing::registry()) {
    options.setValue("/Adapters/query_size", 3);
    StochasticLayout::Request r;
    r.sampleSize = 8;
    r.regulator = 0.1;
    r.constraintsTolerance = 1e-6;
    layout = std::make_unique<StochasticLayout>(options, *problem, r, nullptr, nullptr);
    chances = std::make_unique<ChanceEstimator>(*layout, nullptr, nullptr);
    estimator = std::make_unique<ConstraintEstimator>(
        *layout, problem, *chances,
        LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticProblem)), nullptr);
  }
  std::shared_ptr<Problem> problem;
  OptionsList options;
  std::unique_ptr<StochasticLayout> layout;
  std::unique_ptr<ChanceEstimator> chances;
  std::unique_ptr<ConstraintEstimator> estimator;
};

TEST(ConstraintEstimator, MeansSharesAndSides) {
  Fixture f;
  ASSERT_EQ(f.layout->constraintsCount, 4);  // g0, g2 share, then the two sides of g1
  const double x = 1.5;
  std::vector<double> out(4);
  ConstraintEstimator::Sides sides;
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), true, false, -1, nullptr, &sides, nullptr));
  EXPECT_EQ(f.problem->calls, (std::vector<int>{3, 3, 2}));
  const double mean = std::accumulate(kXi.begin(), kXi.end(), 0.0) / 8;
  EXPECT_NEAR(out[0], x + mean, 1e-15);
  EXPECT_DOUBLE_EQ(out[1], 3.0 / 8);  // xi above 0.3: 0.8, 2.1, 1.5
  // The sides' sorted distances: lower −(g − 1), upper (g − 3)/3, ranks inverse to the order.
  ASSERT_EQ(sides.size(), 2u);
  for (int k = 0; k < 8; ++k) {
    const auto& lower = sides[0][sides[0][k].rank];
    EXPECT_EQ(lower.sample, k);
    EXPECT_DOUBLE_EQ(lower.value, -(x + kXi[k] - 1.0));
    EXPECT_DOUBLE_EQ(sides[1][sides[1][k].rank].value, (x + kXi[k] - 3.0) / 3.0);
    if (k > 0) {
      EXPECT_LE(sides[0][k - 1].value, sides[0][k].value);
    }
  }
  ChanceSideState alone;
  EXPECT_EQ(out[2], f.chances->smoothing().estimateSide(alone, sides[0], 1.0, 0.1, -1, false));

  // Leaving out sample 3 (xi = 2.1): from the kept data, no evaluation.
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), true, false, 3));
  EXPECT_EQ(f.problem->calls.size(), 3u);
  EXPECT_NEAR(out[0], x + (mean * 8 - 2.1) / 7, 1e-14);
  EXPECT_NEAR(out[1], 2.0 / 7, 1e-15);
  // Supplied data replace the evaluation.
  Eigen::MatrixXd samples = Eigen::MatrixXd::Constant(2, 8, 0.25);
  Eigen::VectorXd means = Eigen::VectorXd::Constant(2, 0.25);
  const double y = -3.0;
  ASSERT_TRUE(f.estimator->defineConstraints(&y, out.data(), true, false, -1, &samples, &sides, &means));
  EXPECT_EQ(f.problem->calls.size(), 3u);
  EXPECT_EQ(out[0], 0.25);

  // New C-scalings make the kept side distances stale: the point is evaluated again.
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), true, false, -1));
  const std::size_t calls = f.problem->calls.size();
  f.chances->setScalings({1.0, 1.0}, {2.0, 2.0});
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), true, false, -1, nullptr, &sides, nullptr));
  EXPECT_GT(f.problem->calls.size(), calls);
  EXPECT_DOUBLE_EQ(sides[0][sides[0][0].rank].value, -2.0 * (x + kXi[0] - 1.0));
}

TEST(ConstraintEstimator, CheapRequestsAndUndefinedValues) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  Fixture f;
  const double x = 0.0;
  std::vector<double> out(4);
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), false, false, -1));
  EXPECT_TRUE(f.problem->masked.back());
  EXPECT_EQ(out[1], 0.0);  // the expensive constraint reads 0: never violated
  // A full request evaluates again; a cheap one after it reuses the full data.
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), true, false, -1));
  EXPECT_EQ(f.problem->calls.size(), 6u);
  ASSERT_TRUE(f.estimator->defineConstraints(&x, out.data(), false, false, -1));
  EXPECT_EQ(f.problem->calls.size(), 6u);
  EXPECT_DOUBLE_EQ(out[1], 3.0 / 8);  // 0.3 itself is not a violation

  f.problem->nanAt = 4;
  const double y = 0.5;
  Eigen::VectorXd means(5);
  EXPECT_FALSE(f.estimator->defineConstraints(&y, out.data(), true, false, -1, nullptr, nullptr, &means));
  for (double v : out) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(means.size(), 0);
  EXPECT_EQ(log.containing("defineConstraints: got UNDEFINED underlying responses!").size(), 1u);
  EXPECT_EQ(f.problem->calls.size(), 8u);  // the batch of sample 4 ends it
}

TEST(ConstraintEstimator, TheLeastViolatingDesignIsKept) {
  Fixture f;
  ConstraintEstimator::Design design;
  double violation = 0;
  EXPECT_FALSE(f.estimator->mostFeasible(design, violation));
  std::vector<double> out(4);
  const double far = 5.0, near = 1.0;
  ASSERT_TRUE(f.estimator->defineConstraints(&far, out.data(), true, false, -1));
  ASSERT_TRUE(f.estimator->mostFeasible(design, violation));
  const std::vector<double> lower = f.layout->constraintsLower, upper = f.layout->constraintsUpper;
  EXPECT_EQ(violation, std::max(0.0, maximalRelativeViolation(out.data(), lower.data(), upper.data(), 4)));
  const double first = violation;
  ASSERT_TRUE(f.estimator->defineConstraints(&near, out.data(), true, false, -1));
  f.estimator->mostFeasible(design, violation);
  EXPECT_LT(violation, first);
  EXPECT_EQ(design.point, std::vector<double>{1.0});
  EXPECT_EQ(design.values, out);
  // Leave-one-out estimates are not candidates.
  const double other = 1.2;
  ASSERT_TRUE(f.estimator->defineConstraints(&other, out.data(), true, false, 2));
  f.estimator->mostFeasible(design, violation);
  EXPECT_EQ(design.point, std::vector<double>{1.0});

  const double v[2] = {0.5, 3.0}, lo[2] = {0.0, -kInf}, up[2] = {1.0, 2.0};
  EXPECT_DOUBLE_EQ(maximalRelativeViolation(v, lo, up, 2), 0.5);
  EXPECT_DOUBLE_EQ(maximalRelativeViolation(v, lo, up, 1), -0.5);
}

}  // namespace
}  // namespace qx::opt
