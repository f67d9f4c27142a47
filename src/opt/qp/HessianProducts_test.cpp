/*
 * Checks Hessian products against a known 3×3 matrix on a quadratic objective, where gradient
 * differences are exact up to rounding. The fixture prepares the interior point and its gradient
 * as a caller must, and the adapter's counters show which source answered. The tests cover the
 * order of the sources, steps limited by the box, fixed variables, the error for a box that is too
 * narrow, the rebuild of the matrix and the step helper.
 */
#include "opt/qp/HessianProducts.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/qp/QPTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

// Symmetric, as the rebuild relies on when it fits rows of transposed products.
const Eigen::MatrixXd kH = (Eigen::MatrixXd(3, 3) << 4, 1, 0, 1, 3, -1, 0, -1, 2).finished();

// ½ xᵀHx + cᵀx on the box [lower, upper], products by gradient differences around the
// box's centre.
struct Fixture {
  explicit Fixture(const Eigen::VectorXd& lower = vec({-2, -2, -2}), const Eigen::VectorXd& upper = vec({2, 2, 2}))
      : adapter(std::make_shared<QuadraticAdapter>(kH, vec({1, -1, 0.5}), Eigen::MatrixXd(0, 3), Eigen::VectorXd(),
                                                   Eigen::VectorXd(), lower, upper, (lower + upper) / 2)) {
    products.adapter = adapter;
    products.logger = LoggerManager::getLogger(LoggingFacilityEnum::QPsolver);
    products.dimension = 3;
    products.interiorPoint = (lower + upper) / 2;
    Eigen::VectorXd g;
    adapter->evaluateObjectiveGradient(products.interiorPoint, g, DiffParameters());
    // No variable is fixed at this point, so the gradient is kept whole; a test that fixes one has
    // to clear its component itself.
    products.interiorGradient = g;
    // Cleared so that the tests count the gradients asked for by times alone.
    adapter->gradientsAsked = 0;
  }
  Eigen::VectorXd times(const Eigen::VectorXd& v) {
    Eigen::VectorXd out;
    products.times(out, v);
    return out;
  }
  std::shared_ptr<QuadraticAdapter> adapter;
  HessianProducts products;
};

TEST(HessianProducts, SourcesInOrder) {
  // Fits the default box as a full step from its centre 0, so the difference costs a single
  // gradient.
  const Eigen::VectorXd v = vec({0.5, -1, 1.5});
  {  // a held matrix: no gradient, no adapter product
    Fixture f;
    f.products.hessian = std::make_shared<Eigen::MatrixXd>(kH);
    EXPECT_EQ(f.times(v), kH * v);
    EXPECT_EQ(f.adapter->gradientsAsked.load(), 0);
    EXPECT_EQ(f.adapter->products.load(), 0);
  }
  {  // the adapter's exact product
    Fixture f;
    f.products.exactHessian = true;
    EXPECT_EQ(f.times(v), kH * v);
    EXPECT_EQ(f.adapter->products.load(), 1);
  }
  {  // a difference, then the same direction from the cache
    Fixture f;
    f.products.enableCache();
    EXPECT_NEAR((f.times(v) - kH * v).norm(), 0, 1e-12);
    EXPECT_NEAR((f.times(v) - kH * v).norm(), 0, 1e-12);
    // One gradient for two calls: the second was answered from the cache.
    EXPECT_EQ(f.adapter->gradientsAsked.load(), 1);
  }
}

TEST(HessianProducts, DifferenceStepsStayInTheBox) {
  struct Row {
    const char* what;
    Eigen::VectorXd lower, upper, v;
  };
  // In the first row 0 + 2 lands exactly on the bound, which still counts as inside. In the
  // shortened row the step is 1/5 = 0.2, set by the component 5.
  const Row rows[] = {
      {"forward step", vec({-2, -2, -2}), vec({2, 2, 2}), vec({2, -1, 1})},
      {"backward step", vec({0, 0, 0}), vec({4, 4, 4}), vec({3, 0, 0})},       // x0 + v is outside, x0 − v inside
      {"shortened step", vec({-1, -1, -1}), vec({1, 1, 1}), vec({5, -3, 0})},  // neither fits
      {"tiny components dropped", vec({-1, -1, -1}), vec({1, 1, 1}), vec({5, 1e-13, 0})},
  };
  for (const Row& row : rows) {
    Fixture f(row.lower, row.upper);
    Eigen::VectorXd expected = kH * row.v;
    // 1e-13 is below the cut-off of about 2.2e-12, so that component is zeroed before the step is
    // taken.
    if (std::string(row.what) == "tiny components dropped") expected = kH * vec({5, 0, 0});
    EXPECT_NEAR((f.times(row.v) - expected).norm(), 0, 1e-10) << row.what;
  }
}

TEST(HessianProducts, FixedVariablesNeitherMoveNorAnswer) {
  Fixture f(vec({-2, 5, -2}), vec({2, 5, 2}));
  f.products.fixedVariables = {1};
  // Both gradients must have the component cleared; otherwise the difference would return the
  // interior gradient's own value there.
  f.products.interiorGradient = f.products.gradientWithoutFixed(f.products.interiorGradient);
  // The second component cannot move from 5, so the full step leaves the box. The search then
  // zeroes it, and the others still allow t = 1.
  const Eigen::VectorXd out = f.times(vec({1, 1, 1}));
  EXPECT_EQ(out[1], 0);
  // The variable stayed at 5: the other components are H·(1, 0, 1).
  EXPECT_NEAR(out[0], kH(0, 0) + kH(0, 2), 1e-12);
  EXPECT_NEAR(out[2], kH(2, 0) + kH(2, 2), 1e-12);
}

TEST(HessianProducts, SqueezedBoxIsAnError) {
  // Every bound is within 2⁻²³ of the centre and of the origin's projection.
  const double w = 1e-9;
  // The step to a bound is about 1e-9, below the smallest allowed. The fallback needs room for a
  // shift of about 1.2e-7 in a width of 2e-9, so it fails for both signs.
  Fixture f(vec({10 - w, 10 - w, 10 - w}), vec({10 + w, 10 + w, 10 + w}));
  EXPECT_EQ(testing::whatOf<QPsolver::SqueezedBoxBounds>([&] {
              f.times(vec({1, 1, 1}));
            }),
            "Cannot get box-interior point for gradient estimation");
}

TEST(HessianProducts, RebuildsTheMatrixFromIndependentProducts) {
  testing::LogRecorder log({LoggingFacilityEnum::QPsolver});
  {
    Fixture f;
    f.products.enableCache();
    // The third product brings the cache to n = 3 pairs, so the rebuild happens inside that call.
    for (const Eigen::VectorXd& v : {vec({1, 0, 0}), vec({0.5, 1, 0}), vec({0, 0.25, 1})}) f.times(v);
    ASSERT_TRUE(f.products.hessian);
    EXPECT_NEAR((*f.products.hessian - kH).norm(), 0, 1e-12);
    EXPECT_EQ(log.containing("Hessian reconstructed").size(), 1u);
    const int asked = f.adapter->gradientsAsked;
    f.times(vec({1, 1, 1}));
    // An uncached direction costs no gradient once the matrix is held.
    EXPECT_EQ(f.adapter->gradientsAsked.load(), asked);
  }
  {
    Fixture f;
    f.products.enableCache();
    // The third direction is the sum of the first two, so three pairs span rank 2.
    for (const Eigen::VectorXd& v : {vec({1, 0, 0}), vec({0, 1, 0}), vec({1, 1, 0})}) f.times(v);
    EXPECT_FALSE(f.products.hessian);
    EXPECT_EQ(log.containing("Cannot reconstruct Hessian, rank deficient basis [rank 2, required 3]").size(), 1u);
    // Seven attempts in all (counter 0 to 6), then rebuilding goes off.
    for (int k = 0; k < 7; ++k) f.times(vec({2.0 + k, 1.0 + k, 0}));
    // The third product above used counter 0 and six of the loop's products use 1 to 6; the
    // seventh finds 7 > 2·3 and switches rebuilding off.
    EXPECT_EQ(f.products.reconstructionAttempts, -1);
    EXPECT_EQ(log.containing("Too many Hessian reconstruction attempts, reconstruction disabled!").size(), 1u);
  }
}

TEST(HessianProducts, StepToBoundNeverPassesTheBound) {
  struct Row {
    double s, c, u;
  };
  // The second row starts at 1e8, where neighbouring doubles are about 1.5e-8 apart, so the
  // correction for rounding matters. The third starts past its bound and must give 0.
  for (const Row row : {Row{3, 0.1, 0.7}, Row{0.1, 1e8, 1e8 + 0.3}, Row{7, 2, 1}, Row{1e-3, -1, 1}}) {
    const double t = HessianProducts::stepToBound(row.s, row.c, row.u);
    EXPECT_GE(t, 0);
    EXPECT_LE(row.c + t * row.s, std::max(row.u, row.c));
    if (row.c < row.u) {
      // The error of the sum at u turns into an error of t divided by s, hence the term |u|/s.
      EXPECT_NEAR(t, (row.u - row.c) / row.s, 1e-12 * (1 + std::abs(row.u) / row.s));
    }
  }
}

}  // namespace
}  // namespace qx::opt
