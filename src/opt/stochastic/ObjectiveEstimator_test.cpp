// The objectives of a stochastic reformulation: sample means and mean-variance statistics
// against closed forms, leave-one-out variants, chunked evaluations, reuse of the last
// point, supplied samples, cheap-only requests and undefined responses.

#include "opt/stochastic/ObjectiveEstimator.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qx::opt {
namespace {

using Stream = testing::StreamIterator;

using testing::FakeStochasticProblem;
using testing::whatOf;

// Realization k is xi = k; f0 = x + xi, f1 = x · xi (expensive).
class Problem : public FakeStochasticProblem {
 public:
  Problem() {
    n = 1;
    objectiveCosts = {0, 1};
  }
  SampleIteratorPtr initialSampleIterator() override { return withStream ? std::make_shared<Stream>() : nullptr; }
  void evaluateObjectivesRepeated(const double* x, double* out, const int32_t* offsets, SampleIteratorPtr sample,
                                  int32_t count, const int32_t* mask) override {
    chunks.push_back(count);
    masks.push_back(mask ? std::vector<int32_t>(mask, mask + 2) : std::vector<int32_t>{});
    auto& s = dynamic_cast<Stream&>(*sample);
    for (int j = 0; j < count; ++j, s.advance()) {
      out[offsets[j]] = s.index == nanAt ? std::nan("") : x[0] + s.index;
      out[offsets[j] + 1] = x[0] * s.index;
    }
  }
  std::vector<int> chunks;
  std::vector<std::vector<int32_t>> masks;
  int nanAt = -1;
  bool withStream = true;
};

struct Fixture {
  explicit Fixture(int N, int querySize = 512, EnumWrapper<StochasticProblemTypeEnum> type = STOCHASTIC_PROBLEM_DEFAULT)
      : problem(std::make_shared<Problem>()), options(testing::registry()) {
    options.setValue("/Adapters/query_size", querySize);
    StochasticLayout::Request r;
    r.sampleSize = N;
    r.type = type;
    layout = std::make_unique<StochasticLayout>(options, *problem, r, nullptr, nullptr);
    estimator = std::make_unique<ObjectiveEstimator>(*layout, problem, nullptr, nullptr);
  }
  std::shared_ptr<Problem> problem;
  OptionsList options;
  std::unique_ptr<StochasticLayout> layout;
  std::unique_ptr<ObjectiveEstimator> estimator;
};

TEST(ObjectiveEstimator, SampleMeansInChunksWithLeaveOneOut) {
  Fixture f(10, 4);
  const double x = 2.0;
  double out[2];
  Eigen::MatrixXd samples;
  Eigen::VectorXd means;
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, -1, &samples, &means));
  EXPECT_EQ(f.problem->chunks, (std::vector<int>{4, 4, 2}));
  EXPECT_DOUBLE_EQ(out[0], 2.0 + 4.5);  // x + mean of 0..9
  EXPECT_DOUBLE_EQ(out[1], 2.0 * 4.5);
  ASSERT_EQ(samples.rows(), 2);
  ASSERT_EQ(samples.cols(), 10);
  EXPECT_EQ(samples(0, 7), 9.0);
  EXPECT_DOUBLE_EQ(means[1], 9.0);
  // Leaving out sample 9 from the stored samples: mean of 0..8.
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, 9, nullptr, nullptr));
  EXPECT_EQ(f.problem->chunks.size(), 3u);
  EXPECT_DOUBLE_EQ(out[0], 2.0 + 4.0);
  // The same in a fresh evaluation (another point) with sample 0 left out: mean of 1..9.
  const double y = 1.0;
  ASSERT_TRUE(f.estimator->defineFunctions(&y, out, true, 0, nullptr, nullptr));
  EXPECT_EQ(f.problem->chunks.size(), 6u);
  EXPECT_DOUBLE_EQ(out[0], 1.0 + 5.0);
  EXPECT_DOUBLE_EQ(out[1], 5.0);
  // Supplied samples are taken instead of evaluating.
  Eigen::MatrixXd given = Eigen::MatrixXd::Constant(2, 10, 3.0);
  Eigen::VectorXd givenMeans = Eigen::VectorXd::Constant(2, 3.0);
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, 2, &given, &givenMeans));
  EXPECT_EQ(f.problem->chunks.size(), 6u);
  EXPECT_DOUBLE_EQ(out[0], 3.0);
}

TEST(ObjectiveEstimator, CheapRequestsLeaveExpensiveObjectivesAtZero) {
  Fixture f(5);
  const double x = 1.0;
  double out[2];
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, false, -1, nullptr, nullptr));
  EXPECT_EQ(f.problem->masks.back(), (std::vector<int32_t>{1, 0}));
  EXPECT_DOUBLE_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], 0.0);
  // A full request after a cheap one evaluates again; a cheap one after a full one does not.
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, -1, nullptr, nullptr));
  EXPECT_EQ(f.problem->chunks.size(), 2u);
  EXPECT_DOUBLE_EQ(out[1], 2.0);
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, false, -1, nullptr, nullptr));
  EXPECT_EQ(f.problem->chunks.size(), 2u);
}

TEST(ObjectiveEstimator, MeanAndDispersionOfTheFirstObjective) {
  Fixture f(8, 512, STOCHASTIC_PROBLEM_MEAN_VARIANCE);
  const double x = 0.5;
  double out[2];
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, -1, nullptr, nullptr));
  // 0..7: mean 3.5, population variance (64 − 1)/12.
  EXPECT_DOUBLE_EQ(out[0], 4.0);
  EXPECT_NEAR(out[1], std::sqrt(63.0 / 12 + 2.220446049250313e-12), 1e-13);
  // Without sample 7: 0..6, variance (49 − 1)/12, from the stored samples and afresh.
  ASSERT_TRUE(f.estimator->defineFunctions(&x, out, true, 7, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(out[0], 3.5);
  EXPECT_NEAR(out[1], std::sqrt(4.0 + 2.220446049250313e-12), 1e-12);
  const double y = 1.5;
  ASSERT_TRUE(f.estimator->defineFunctions(&y, out, true, 7, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(out[0], 4.5);
  EXPECT_NEAR(out[1], 2.0, 1e-12);
}

TEST(ObjectiveEstimator, UndefinedResponsesAndMissingStreams) {
  Fixture f(6, 2);
  f.problem->nanAt = 3;
  const double x = 0.0;
  double out[2];
  Eigen::MatrixXd samples = Eigen::MatrixXd::Zero(3, 6);  // not of the problem's shape: an output
  Eigen::VectorXd means = Eigen::VectorXd::Zero(3);
  EXPECT_FALSE(f.estimator->defineFunctions(&x, out, true, -1, &samples, &means));
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
  EXPECT_EQ(samples.size(), 0);
  EXPECT_EQ(f.problem->chunks, (std::vector<int>{2, 2}));  // stops at the undefined chunk
  // Nothing was kept: the next request evaluates again.
  f.problem->nanAt = -1;
  EXPECT_TRUE(f.estimator->defineFunctions(&x, out, true, -1, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(out[0], 2.5);
  // A single sample cannot be left out.
  Fixture one(1);
  EXPECT_TRUE(one.estimator->defineFunctions(&x, out, true, 0, nullptr, nullptr));
  EXPECT_EQ(out[0], 0.0);
  EXPECT_TRUE(one.estimator->defineFunctions(&x, out, true, 0, nullptr, nullptr));
  EXPECT_EQ(out[0], 0.0);

  Fixture none(3);
  none.problem->withStream = false;
  EXPECT_EQ(whatOf<InvalidProblem>([&] { none.estimator->defineFunctions(&x, out, true, -1, nullptr, nullptr); }),
            "Stochastic problem provides no sample iterator");
}

}  // namespace
}  // namespace qx::opt
