// The normalization of samples into the kept components and the effective level count
// of an input column.

#include "tarn/gp/training/DataPreparation.h"

#include "linalg/Exceptions.h"
#include "tarn/common/normalization/StdDataNormalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

Vector vec(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

TEST(DataPreparation, NormalizationKeepsTheUsedComponents) {
  // Three components, the middle one constant.
  std::unique_ptr<StdDataNormalizer> N(StdDataNormalizer::fromStatistics(vec({1, 5, -2}), vec({2, 0, 0.5})));
  Matrix data(3, 3);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) data(i, j) = static_cast<double>(3 * i + j);
  Matrix plain, transposed, picked;
  applyNormalization(*N, data, false, plain, false, linalg::IndexVector());
  ASSERT_EQ(plain.rows, 3);
  ASSERT_EQ(plain.cols, 2);
  for (int64_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(plain(i, 0), (data(i, 0) - 1) / 2);
    EXPECT_DOUBLE_EQ(plain(i, 1), (data(i, 2) + 2) / 0.5);
  }
  // Points in columns in and out, and a selection of rows.
  Matrix dataT(3, 3);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 3; ++j) dataT(j, i) = data(i, j);
  applyNormalization(*N, dataT, true, transposed, true, linalg::IndexVector());
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(transposed(1, i), plain(i, 1));
  linalg::IndexVector rows(3);
  rows[0] = 2;
  rows[1] = 2;
  rows[2] = 0;
  applyNormalization(*N, data, false, picked, false, rows);
  EXPECT_EQ(picked(0, 0), plain(2, 0));
  EXPECT_EQ(picked(2, 1), plain(0, 1));

  EXPECT_THROW(applyNormalization(*N, data, false, picked, false, linalg::IndexVector(2)),
               linalg::UnconformedDimensions);
  EXPECT_THROW(applyNormalization(*N, Matrix(3, 2), false, picked, false, linalg::IndexVector()),
               linalg::UnconformedDimensions);
  rows[0] = 3;
  EXPECT_THROW(applyNormalization(*N, data, false, picked, false, rows), linalg::IndexOutOfBounds);
}

TEST(DataPreparation, EffectiveLevelCount) {
  Vector work;
  struct Case {
    const char* name;
    Vector column;
    int64_t minimal;
    double alpha;
    int64_t want;
  };
  Vector even(50), clustered(40);
  for (int64_t i = 0; i < 50; ++i) even[i] = static_cast<double>(i);
  // Two tight clusters far apart: levels merge down to the minimum.
  for (int64_t i = 0; i < 40; ++i) clustered[i] = (i < 20 ? 0.0 : 100.0) + 1e-3 * static_cast<double>(i % 20);
  const Case cases[] = {
      {"five distinct values, no test", vec({3, 1, 2, 5, 4, 1, 3}), 7, 0.0, 5},
      {"repeated values collapse", vec({1, 1, 1, 2, 2}), 3, 0.0, 2},
      {"evenly spread levels pass the test", even, 7, 0.05, 50},
      // Six levels in two clusters: D = 1/3, 1/(6 sqrt 6) + sqrt(6)/3 = 0.884 is below
      // c = sqrt(-0.5 ln 0.025) = 1.358, so the test accepts them as they are.
      {"few levels pass", vec({0, 0.001, 0.002, 10, 10.001, 10.002}), 5, 0.05, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(effectiveLevelCount(c.column, c.minimal, c.alpha, work), c.want) << c.name;
  // Clustered levels are merged, never below the minimum.
  for (int64_t minimal : {7, 30}) {
    const int64_t L = effectiveLevelCount(clustered, minimal, 0.05, work);
    EXPECT_GE(L, minimal);
    EXPECT_LT(L, 40);
  }
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
