// Accuracy estimates of the Gaussian-process calculator far from its training points, where
// the squares of a trend's regressors overflow: one point and batches on the tiled path,
// and the pointwise path that calculators of other classes take.

#include "tarn/gp/GPCalculator.h"

#include "tarn/gp/GPCalculatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using testing::makeCalculator;
using testing::ModelRecipe;

// A calculator of another class: its estimates take the pointwise path.
class PointwiseCalculator : public GPCalculator {
 public:
  explicit PointwiseCalculator(const GPCalculator& c) : GPCalculator(c) {}
};

// Far from the data the prior variance of a trend is infinite, and so is the estimate: not
// NaN, as the difference of the overflowed prior and its overflowed reduction by the data
// was. Nearer (1e100 for a linear trend, 1e50 for a quadratic one) the estimate is finite
// and large; a NaN input keeps a NaN estimate.
TEST(GPCalculatorErrors, EstimatesFarFromTheDataAreInfiniteNotNaN) {
  ModelRecipe linear;
  linear.outputMean = {1.0, -2.0};
  linear.outputDeviation = {3.0, 0.5};
  linear.trendKinds = 3;
  ModelRecipe quadratic = linear;
  quadratic.trendKinds = 11;
  quadratic.smoothing = {0.2, 0.05};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double far[] = {1e160, -1e200, 1e300, -1e300};
  const struct {
    const ModelRecipe* recipe;
    double nearer;
  } table[] = {{&linear, 1e100}, {&quadratic, 1e50}};
  for (const auto& row : table) {
    const ModelRecipe* recipe = row.recipe;
    SCOPED_TRACE(recipe->trendKinds);
    auto gp = makeCalculator(*recipe);
    gp->initializeErrorPrediction();
    PointwiseCalculator pointwise(*gp);
    pointwise.initializeErrorPrediction();
    const int64_t D = gp->inputNormalizer->size(), M = gp->outputNormalizer->size();
    // The points, input 0 changed from the input means: far ones, a nearer one, NaN.
    std::vector<double> points;
    for (double x0 : {far[0], far[1], far[2], far[3], row.nearer, nan}) {
      points.push_back(x0);
      for (int64_t j = 1; j < D; ++j) points.push_back(recipe->inputMean[static_cast<std::size_t>(j)]);
    }
    const int64_t count = static_cast<int64_t>(points.size()) / D;
    std::vector<double> batch(static_cast<std::size_t>(count * M));
    gp->calcBatch(count, points.data(), D, 1, nullptr, 0, 0, batch.data(), M, 1);
    for (int64_t p = 0; p < count; ++p) {
      const double* x = points.data() + p * D;
      SCOPED_TRACE(x[0]);
      std::vector<double> one(static_cast<std::size_t>(M)), other(one.size());
      gp->calcError(x, 1, one.data(), 1, nullptr, 0, GradientFMajor);
      pointwise.calcError(x, 1, other.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t o = 0; o < M; ++o) {
        const double b = batch[static_cast<std::size_t>(p * M + o)];
        if (std::isnan(x[0])) {
          EXPECT_TRUE(std::isnan(one[o]) && std::isnan(other[o]) && std::isnan(b)) << o;
        } else if (std::fabs(x[0]) > 1e155) {
          EXPECT_EQ(one[o], std::numeric_limits<double>::infinity()) << o;
          EXPECT_EQ(other[o], one[o]) << o;
          EXPECT_EQ(b, one[o]) << o;
        } else {
          EXPECT_TRUE(std::isfinite(one[o]) && one[o] > 1e-3 * row.nearer) << o << ": " << one[o];
          EXPECT_NEAR(other[o], one[o], 1e-9 * one[o]) << o;
          EXPECT_EQ(b, one[o]) << o;
        }
      }
    }
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
