// Class probabilities of a model handle: the sizes per output, the feature, and the batch
// of probabilities of all outputs or of one, in strided blocks, equal to the point values.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "anvil/approx/model/ProbabilisticTestFunction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qv::k4core::approx::testing::ProbabilisticTestFunction;

TEST(ModelProbabilities, SizesFeatureAndBatchesOfAllOutputsOrOne) {
  QXApproxModelImpl model;
  model.setFunction(new ProbabilisticTestFunction(), nullptr, true);
  QXErrorDescriptionImpl* error = nullptr;
  size_t sizeP = 0;
  ASSERT_EQ(1, QXApproxModelGetSizeP(&model, 1, &sizeP, &error));
  EXPECT_EQ(3u, sizeP);
  short present = 0;
  ASSERT_EQ(1, QXApproxModelHasFeature(&model, QX_APPROX_FEATURE_PROBABILITIES, &present, &error));
  EXPECT_EQ(1, present);

  // 300 points of three inputs; blocks of 12 with an increment of 2.
  const size_t n = 300, ldr = 12;
  std::vector<double> x(n * 3, 0.5), all(n * ldr, -1.0), one(n * ldr, -1.0);
  for (size_t p = 0; p < n; ++p) x[3 * p] = static_cast<double>(p);
  ASSERT_EQ(1, QXApproxModelBatchCalcP(&model, 1, 0, nullptr, n, x.data(), 3, 1, all.data(), ldr, 2, 0, &error));
  EXPECT_EQ(nullptr, error);
  ASSERT_EQ(1, QXApproxModelBatchCalcP(&model, 0, 1, "x", n, x.data(), 3, 1, one.data(), ldr, 2, 9, &error));
  for (size_t p = 0; p < n; ++p)
    for (size_t k = 0; k < ldr; ++k) {
      const double a = all[p * ldr + k], o = one[p * ldr + k];
      const auto c = static_cast<int64_t>(k / 2);
      const double x0 = static_cast<double>(p);
      if (k % 2 == 0 && c < 5) {
        EXPECT_EQ(c < 2 ? ProbabilisticTestFunction::probability(0, c, x0)
                        : ProbabilisticTestFunction::probability(1, c - 2, x0),
                  a);
      } else {
        EXPECT_EQ(-1.0, a);
      }
      if (k % 2 == 0 && c < 3) {
        EXPECT_EQ(ProbabilisticTestFunction::probability(1, c, x0), o);
      } else {
        EXPECT_EQ(-1.0, o);
      }
    }
}

}  // namespace
