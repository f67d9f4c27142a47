// Class probabilities of a model handle: the sizes per output, the feature, and the batch
// of probabilities of all outputs or of one, in strided blocks, equal to the point values.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "tarn/common/layers/FakeModels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qv::k4core::model::testing::kProbabilities;
using qv::k4core::model::testing::makeFakeModel;

TEST(ModelProbabilities, SizesFeatureAndBatchesOfAllOutputsOrOne) {
  QXApproxModelImpl model;
  model.setFunction(makeFakeModel(kProbabilities, {1.0, 2.0}), nullptr, true);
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
  ASSERT_EQ(1, QXApproxModelBatchCalcP(&model, 1, 0, nullptr, n, x.data(), 3, 1, all.data(), ldr, 2, 0, &error));
  EXPECT_EQ(nullptr, error);
  ASSERT_EQ(1, QXApproxModelBatchCalcP(&model, 0, 1, "x", n, x.data(), 3, 1, one.data(), ldr, 2, 9, &error));
  for (size_t p = 0; p < n; ++p)
    for (size_t k = 0; k < ldr; ++k) {
      const double a = all[p * ldr + k], o = one[p * ldr + k];
      if (k % 2 == 0 && k / 2 < 5) {
        EXPECT_DOUBLE_EQ(0.1 * static_cast<double>(k / 2 + 1), a);
      } else {
        EXPECT_EQ(-1.0, a);
      }
      if (k % 2 == 0 && k / 2 < 3) {
        EXPECT_DOUBLE_EQ(0.1 * static_cast<double>(k / 2 + 1), o);
      } else {
        EXPECT_EQ(-1.0, o);
      }
    }
}

}  // namespace
