// The fallback of a degenerate Gaussian process to a response surface of its trend kind:
// which models count as degenerate, a linear surface that reproduces a plane with its
// warning, and the cases that keep the GP (another trend kind, constant outputs).

#include "tarn/gp/training/driver/GPDriverSupport.h"

#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
namespace go = gp_options;

// The 3 x 3 grid of y = 1 + 2 x1 - 3 x2.
Sample plane() {
  Sample s{Matrix(9, 2), Matrix(9, 1), {}};
  for (int64_t i = 0; i < 9; ++i) {
    s.inputs(i, 0) = static_cast<double>(i / 3);
    s.inputs(i, 1) = static_cast<double>(i % 3);
    s.outputs(i, 0) = 1 + 2 * s.inputs(i, 0) - 3 * s.inputs(i, 1);
  }
  return s;
}

TEST(GPDegenerateFallback, ALinearTrendGivesALinearSurface) {
  testing::RecordingLog log;
  const auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
  const auto generator = std::make_shared<boost::random::mt19937>(1u);
  std::unique_ptr<SomeFunction> surface(
      GP::degenerateModelFallback(go::GPTrendType::Linear, plane(), {}, callback, generator));
  ASSERT_TRUE(surface);
  EXPECT_FALSE(GP::isDegenerateModel(surface.get()));
  const double x[2] = {-1.5, 2.25};
  double f = 0;
  surface->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor);
  EXPECT_NEAR(1 - 3.0 - 6.75, f, 1e-9);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ("Using Linear RSM model because GP model with Linear trend is degenerated.", log.lines.front());
}

TEST(GPDegenerateFallback, KeepsTheGPWhenNoSurfaceApplies) {
  const auto generator = std::make_shared<boost::random::mt19937>(1u);
  EXPECT_EQ(nullptr, GP::degenerateModelFallback(go::GPTrendType::None, plane(), {}, nullptr, generator));
  Sample flat = plane();
  flat.outputs.fill(4.0);
  EXPECT_EQ(nullptr, GP::degenerateModelFallback(go::GPTrendType::PureQuadratic, flat, {}, nullptr, generator));
}

TEST(GPDegenerateFallback, ConstantModelsAreDegenerate) {
  std::unique_ptr<SomeFunction> constant(
      HDA2::ConstantFunction::create(2, Vector(1, 3.0), HDA2::ConstantFunction::NotSmoothable, Vector(), Sample()));
  EXPECT_TRUE(GP::isDegenerateModel(constant.get()));
  EXPECT_FALSE(GP::isDegenerateModel(nullptr));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
