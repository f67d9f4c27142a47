// Tests of the reductions of objective and constraint vectors to one number.

#include "opt/rdo/RateFunctionReduction.h"

#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

const double kInf = 3.4028234663852886e38;

TEST(RateFunctionReduction, AnchorLinearAndEmpty) {
  const auto anchor = makeAnchorReduction(1, 3);
  const double x[] = {5, 7, 11}, y[] = {9};
  EXPECT_EQ(anchor->reduce(x, 2, y, 1), 7);
  EXPECT_EQ(anchor->reduce(x, 3, nullptr, 0), 7);
  // The cheap block takes the trailing weights: anchor 2 of 3 reads y.
  EXPECT_EQ(makeAnchorReduction(2, 3)->reduce(x, 2, y, 1), 9);
  EXPECT_EQ(makeAnchorReduction(0, 0)->reduce(x, 3, y, 1), 0.0);
  EXPECT_THROW(makeAnchorReduction(3, 3), Exception);

  // Weights (1, 10, 100, 1000) on nx = 1, ny = 2: weights 0, 2 and 3.
  const RateFunctionReductionLinear linear({1, 10, 100, 1000});
  const double a[] = {2}, b[] = {3, 4};
  EXPECT_EQ(linear.reduce(a, 1, b, 2), 2 + 300 + 4000);
  EXPECT_EQ(linear.reduce(nullptr, 0, nullptr, 0), 0.0);
  const double five[] = {1, 1, 1, 1, 1};
  EXPECT_THROW(linear.reduce(five, 5, nullptr, 0), Exception);
  EXPECT_THROW(linear.reduce(nullptr, 0, five, 5), Exception);
}

TEST(RateFunctionReduction, Maximum) {
  const RateFunctionReductionMax max({1, -2, 3}, {0, 10, -1});
  const double x[] = {4, 1}, y[] = {2};
  // max(4, -2 + 10, 3·2 - 1) = 8
  EXPECT_EQ(max.reduce(x, 2, y, 1), 8);
  // The cheap value alone uses the last slope and offset: 3·2 - 1.
  EXPECT_EQ(max.reduce(nullptr, 0, y, 1), 5);
  EXPECT_EQ(max.reduce(nullptr, 0, nullptr, 0), -kInf);
  const double four[] = {0, 0, 0, 0};
  EXPECT_THROW(max.reduce(four, 4, nullptr, 0), Exception);
}

TEST(RateFunctionReduction, PsiMeasuresBothBlocks) {
  // Expensive constraints: [0, 1] and a chance constraint x >= 2 with threshold 0.25.
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{0, 2}, std::vector<double>{1, kInf}, 0.001,
                                                   std::vector<double>{0, 0.25}, 0.1, 0.01);
  EXPECT_EQ(data->lowerBounds(), (std::vector<double>{0, -kInf}));
  EXPECT_EQ(data->upperBounds(), (std::vector<double>{1, 0.25}));
  const RateFunctionReductionPsi psi(data, {{-10, -10}, {0.2, 10}});
  EXPECT_EQ(psi.reduce(nullptr, 0, nullptr, 0), 0.0);
  const double half[] = {0.5};
  EXPECT_NEAR(psi.reduce(nullptr, 0, half, 1), 0.3 - 0.001, 1e-15);
  const RateFunctionReductionPsi wide(data, {{-10}, {10}});
  EXPECT_NEAR(wide.reduce(nullptr, 0, half, 1), -0.95 - 0.001, 1e-15);
  // The chance entry (a violation frequency) is measured against its threshold.
  const double x[] = {0.5, 0.75};
  EXPECT_NEAR(psi.reduce(x, 2, nullptr, 0), 0.5 - 0.001, 1e-15);
  const double inside[] = {0.5, 0.1};
  EXPECT_NEAR(psi.reduce(inside, 2, half, 1), 0.3 - 0.001, 1e-15);
  const double three[] = {0, 0, 0};
  EXPECT_THROW(psi.reduce(three, 3, nullptr, 0), Exception);
  EXPECT_THROW(psi.reduce(nullptr, 0, three, 3), Exception);
}

}  // namespace
}  // namespace opt
}  // namespace qx
