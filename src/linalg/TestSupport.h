#pragma once
// Helpers shared by the linear algebra tests: random matrices and tolerance checks
// against naive reference computations.

#include "linalg/Matrix.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

namespace qv {
namespace k4core {
namespace linalg {
namespace testing {

inline Matrix randomMatrix(int64_t r, int64_t c, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = u(g);
  return m;
}

// An index vector of the values listed, e.g. the shape of an N-d array.
inline IndexVector indexVector(std::initializer_list<int64_t> values) {
  IndexVector r(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) r[i++] = x;
  return r;
}

inline Vector randomVector(int64_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = u(g);
  return v;
}

// |got - want| <= 1e-12 * scale, scale being the magnitude bound of the reference sum.
inline ::testing::AssertionResult near(double got, long double want, long double scale) {
  const long double err = std::fabs(static_cast<long double>(got) - want);
  if (err <= 1e-12L * (scale > 0 ? scale : 1.0L)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << " want " << static_cast<double>(want) << " scale "
                                       << static_cast<double>(scale);
}

// The attached message of the library exception f raises, "(none)" without one, or
// "no error".
template <class F>
std::string messageOf(F f) {
  try {
    f();
  } catch (const ::qv::toolbox::exception::Exception& e) {
    const std::string* m = ::qv::toolbox::exception::attached<::qv::toolbox::exception::TagMessage>(e);
    return m ? *m : std::string("(none)");
  }
  return "no error";
}

// Depth block of the product engine for an M x N x K product, from the second-level
// cache size: min(128, K' raised to a multiple of 8), K' = min(K, (L2 / 2 / 16 - mb nb) / (mb + nb)).
inline int64_t engineDepthBlock(bool ta, bool tb, int64_t M, int64_t N, int64_t K, int64_t l2) {
  const int64_t mb = (ta && M > 8) ? 16 : 8, nb = (tb && N > 8) ? 16 : 8;
  const int64_t kp = std::max<int64_t>(1, std::min(K, ((l2 / 2) / 16 - mb * nb) / (mb + nb)));
  return std::min<int64_t>(128, (kp + 7) / 8 * 8);
}

// The product engine's summation order written out element by element: beta applied
// first (zeros for 0, nothing for 1); then for each depth block of kb, T sums the products
// in `lanes` lanes by depth index (mod lanes), each in increasing depth, combined as
// (l0 + l1) + (l2 + l3) or l0 + l1, and C := C + alpha * T.
inline void engineModel(int lanes, bool ta, bool tb, int64_t kb, double alpha, const Matrix& A, const Matrix& B,
                        double beta, Matrix& C) {
  const int64_t K = ta ? A.rows : A.cols;
  for (int64_t i = 0; i < C.rows; ++i)
    for (int64_t j = 0; j < C.cols; ++j) {
      double c = beta == 0.0 ? 0.0 : beta == 1.0 ? C(i, j) : beta * C(i, j);
      if (alpha != 0.0)
        for (int64_t k0 = 0; k0 < K; k0 += kb) {
          double l[4] = {0.0, 0.0, 0.0, 0.0};
          for (int64_t p = k0; p < std::min(K, k0 + kb); ++p)
            l[(p - k0) % lanes] += (ta ? A(p, i) : A(i, p)) * (tb ? B(j, p) : B(p, j));
          const double T = lanes == 4 ? (l[0] + l[1]) + (l[2] + l[3]) : l[0] + l[1];
          c = c + alpha * T;
        }
      C(i, j) = c;
    }
}

inline bool sameBits(const Matrix& a, const Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    if (a.cols && std::memcmp(a.rowPtr(i), b.rowPtr(i), static_cast<std::size_t>(a.cols) * sizeof(double)) != 0)
      return false;
  return true;
}

}  // namespace testing
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
