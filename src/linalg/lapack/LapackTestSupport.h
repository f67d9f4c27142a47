#pragma once
// Helpers of the factorization tests: a logical matrix stored in either order with a
// padded leading dimension, comparisons of logical elements and exception texts.

#include "linalg/TestSupport.h"
#include "linalg/lapack/Lapack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {
namespace testing {

// An m x n matrix in the given order with leading dimension (rows or columns) + pad.
struct Stored {
  CBLAS_ORDER order = CblasColMajor;
  int64_t m = 0, n = 0, ld = 1;
  std::vector<double> v;

  Stored() = default;
  Stored(CBLAS_ORDER o, int64_t rows, int64_t cols, int64_t pad = 3)
      : order(o), m(rows), n(cols), ld(std::max<int64_t>(1, (o == CblasColMajor ? rows : cols) + pad)) {
    v.assign(static_cast<std::size_t>(ld * std::max<int64_t>(1, o == CblasColMajor ? cols : rows)), -777.0);
  }
  Stored(CBLAS_ORDER o, const Matrix& logical, int64_t pad = 3) : Stored(o, logical.rows, logical.cols, pad) {
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < n; ++j) (*this)(i, j) = logical(i, j);
  }
  double& operator()(int64_t i, int64_t j) {
    return v[static_cast<std::size_t>(order == CblasColMajor ? i + j * ld : i * ld + j)];
  }
  double operator()(int64_t i, int64_t j) const {
    return v[static_cast<std::size_t>(order == CblasColMajor ? i + j * ld : i * ld + j)];
  }
  double* data() { return v.data(); }
  int ild() const { return static_cast<int>(ld); }
};

// Largest |a(i, j) - b(i, j)| over the logical elements of the leading rows x cols block.
inline double maxDiff(const Stored& a, const Stored& b, int64_t rows, int64_t cols) {
  double d = 0.0;
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) d = std::max(d, std::fabs(a(i, j) - b(i, j)));
  return d;
}
inline double maxDiff(const Stored& a, const Stored& b) { return maxDiff(a, b, a.m, a.n); }

inline double maxDiff(const std::vector<double>& a, const std::vector<double>& b, std::size_t count) {
  double d = 0.0;
  for (std::size_t i = 0; i < count; ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Whether every element outside the logical m x n block (the padding) is untouched.
inline bool paddingUntouched(const Stored& s) {
  const int64_t runs = s.order == CblasColMajor ? s.n : s.m, len = s.order == CblasColMajor ? s.m : s.n;
  for (int64_t r = 0; r < runs; ++r)
    for (int64_t k = len; k < s.ld; ++k)
      if (s.v[static_cast<std::size_t>(r * s.ld + k)] != -777.0) return false;
  return true;
}

inline const char* orderName(CBLAS_ORDER o) { return o == CblasColMajor ? "col" : "row"; }

}  // namespace testing
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
