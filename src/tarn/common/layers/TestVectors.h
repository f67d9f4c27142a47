#pragma once
// Vectors and matrices written out in the tests of the wrapping models (vec and values
// come with the model tests' support).

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/ModelTestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline linalg::IndexVector ivec(const std::vector<int64_t>& v) {
  linalg::IndexVector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// Row by row.
inline linalg::Matrix mat(int64_t rows, int64_t cols, std::initializer_list<double> v) {
  linalg::Matrix m(rows, cols, 0.0);
  int64_t k = 0;
  for (double x : v) {
    m(k / cols, k % cols) = x;
    ++k;
  }
  return m;
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
