// The one-vector Jacobian collector: the cleared start, strided values and rows, only the
// first row of a block, the last write winning, and no rows recorded without a row vector.

#include "linalg/YMajorPseudoJacobCollector.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

TEST(YMajorPseudoJacobCollector, ClearedStartAndStridedWrites) {
  std::vector<double> values(8, 9.0);
  std::vector<int64_t> rows(12, 7);
  YMajorPseudoJacobCollector c(2, 4, values.data(), 2, rows.data(), 3, true);
  EXPECT_EQ(c.rows(), 2);
  EXPECT_EQ(c.cols(), 4);
  EXPECT_EQ(values, (std::vector<double>{0, 9, 0, 9, 0, 9, 0, 9}));
  EXPECT_EQ(rows, (std::vector<int64_t>{-1, 7, 7, -1, 7, 7, -1, 7, 7, -1, 7, 7}));

  // Two rows given, only the first is read.
  const double block[4] = {1.0, 2.0, 3.0, 4.0};
  c.processBlock(1, 1, 2, 2, block, 2);
  c.processElement(0, 3, 5.0);
  c.processElement(1, 3, 6.0);
  EXPECT_EQ(values, (std::vector<double>{0, 9, 1, 9, 2, 9, 6, 9}));
  EXPECT_EQ(rows[0], -1);
  EXPECT_EQ(rows[3], 1);
  EXPECT_EQ(rows[6], 1);
  EXPECT_EQ(rows[9], 1);
}

TEST(YMajorPseudoJacobCollector, WithoutClearOrRowsOnlyValuesMove) {
  std::vector<double> values = {4.0, 5.0, 6.0};
  YMajorPseudoJacobCollector c(1, 3, values.data(), 1, nullptr, 0, false);
  EXPECT_EQ(values, (std::vector<double>{4, 5, 6}));
  const double block[2] = {1.0, 2.0};
  c.processBlock(0, 0, 1, 2, block, 2);
  c.processElement(0, 2, 3.0);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
