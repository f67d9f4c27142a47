#pragma once
// Small helpers of the statistics tests: bit patterns of doubles, vectors and matrices from
// lists, and the list of every statistic kind.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/statistics/StatisticsType.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qv {
namespace k4core {
namespace statistics {
namespace testing {

inline uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double fromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

inline linalg::Vector vec(std::initializer_list<double> values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

inline linalg::IndexVector indices(std::initializer_list<int64_t> values) {
  linalg::IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

// One row per inner list.
inline linalg::Matrix mat(std::initializer_list<std::initializer_list<double>> rows) {
  linalg::Matrix m(static_cast<int64_t>(rows.size()), static_cast<int64_t>(rows.begin()->size()));
  int64_t i = 0;
  for (const auto& r : rows) {
    int64_t j = 0;
    for (double x : r) m(i, j++) = x;
    ++i;
  }
  return m;
}

// Codes 0 to 24 in order.
inline std::vector<StatisticsType> allKinds() {
  std::vector<StatisticsType> k;
  for (int32_t c = 0; c <= LogLoss; ++c) k.push_back(static_cast<StatisticsType>(c));
  return k;
}

}  // namespace testing
}  // namespace statistics
}  // namespace k4core
}  // namespace qv
