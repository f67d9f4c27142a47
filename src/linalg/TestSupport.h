#pragma once
// Helpers shared by the linear algebra tests: random matrices and tolerance checks
// against naive reference computations.

#include "linalg/Matrix.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
