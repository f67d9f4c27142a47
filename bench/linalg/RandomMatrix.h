// The benchmarks' input matrices: uniform entries in [-1, 1] from a fixed seed, so every
// side of a comparison and every run sees the same numbers.
#pragma once

#include "linalg/Matrix.h"

#include <cstdint>
#include <random>

namespace bench {

inline qv::k4core::linalg::Matrix randomMatrix(int64_t r, int64_t c) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  qv::k4core::linalg::Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = u(g);
  return m;
}

}  // namespace bench
