// The accuracy estimate of a difference model from the estimates of its two parts, on
// affine test components whose estimates are known in closed form (e + x0, gradient 1).

#include "anvil/df/model/QXDFModelImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"

namespace qv {
namespace k4core {
namespace qxdf {
namespace {

using model::testing::ComponentSettings;
using model::testing::kErrorComponent;
using model::testing::TestComponent;

std::shared_ptr<QXApproxModelImpl> part(double weight, double e) {
  ComponentSettings s;
  s.w = {weight};
  s.e = e;
  auto m = std::make_shared<QXApproxModelImpl>();
  m->installFunction(new TestComponent<kErrorComponent>(s));
  return m;
}

// Low-fidelity part x with estimate e_lo + x, difference part 2x with estimate e_d + x.
QXDFModelImpl differenceModel(double eLow, double eDifference) {
  return QXDFModelImpl(1, 1, 1, {part(1.0, eLow), part(2.0, eDifference)}, false);
}

TEST(QXDFModelAccuracy, DifferenceEstimatesCombineAsTheRootSumOfSquares) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double eLow, eDifference, ae, dae;
  };
  // At x = 0.1: the parts estimate a = e_lo + 0.1 and b = e_d + 0.1, each with gradient 1;
  // the model gives sqrt(a^2 + b^2) and (a + b) / sqrt(a^2 + b^2).
  const Case cases[] = {
      {0.3, 0.4, 0.6403124237432849, 1.4055638569974545},          // a = 0.4, b = 0.5: sqrt(0.41), 0.9 / sqrt(0.41)
      {0.0, -0.1, 0.1, 1.0},                                       // b = 0: |a|, a / |a|
      {-0.1, -0.1, 0.0, 0.0},                                      // both 0: a zero gradient
      {1e300, 1e300, 1.4142135623730952e300, 1.4142135623730951},  // no overflow of a^2
      {-0.6, 0.2, 0.5830951894845301, -0.34299717028501764},       // a = -0.5, b = 0.3: signs kept in the gradient
      {nan, 0.2, nan, nan},
  };
  for (const Case& c : cases) {
    const QXDFModelImpl model = differenceModel(c.eLow, c.eDifference);
    ASSERT_TRUE(model.hasFeature(QXDFModelImpl::AccuracyEvaluation));
    const double x = 0.1;
    double ae = -1, dae[2] = {-1, -1};
    model.calcAE(nullptr, &x, 1, &ae, 1);
    model.calcAEGrad(nullptr, &x, 1, dae, 1, 0);
    model.calcAEGrad(nullptr, &x, 1, dae + 1, 1, 1);
    if (std::isnan(c.ae)) {
      EXPECT_TRUE(std::isnan(ae));
      EXPECT_TRUE(std::isnan(dae[0]) && std::isnan(dae[1]));
      continue;
    }
    EXPECT_DOUBLE_EQ(c.ae, ae) << c.eLow << " " << c.eDifference;
    EXPECT_DOUBLE_EQ(c.dae, dae[0]) << c.eLow << " " << c.eDifference;
    EXPECT_DOUBLE_EQ(c.dae, dae[1]) << c.eLow << " " << c.eDifference;
    double f = 0;
    model.calcF(nullptr, &x, 1, &f, 1);
    EXPECT_DOUBLE_EQ(0.3, f);
  }
}

TEST(QXDFModelAccuracy, WithABlackboxOnlyTheDifferenceEstimateCounts) {
  const QXDFModelImpl model = differenceModel(0.3, 0.4);
  ComponentSettings s;
  s.w = {1.0};
  const TestComponent<0> blackbox(s);  // the low-fidelity part's own values
  const double x = 0.1;
  double f = 0, fWithout = 1, ae = -1, dae = -1;
  model.calcF(&blackbox, &x, 1, &f, 1);
  model.calcF(nullptr, &x, 1, &fWithout, 1);
  EXPECT_EQ(fWithout, f);
  model.calcAE(&blackbox, &x, 1, &ae, 1);
  EXPECT_DOUBLE_EQ(0.5, ae);
  model.calcAEGrad(&blackbox, &x, 1, &dae, 1, 0);
  EXPECT_DOUBLE_EQ(1.0, dae);
  EXPECT_TRUE(model.hasFeature(QXDFModelImpl::BlackboxAccuracyEvaluation));
}

}  // namespace
}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
