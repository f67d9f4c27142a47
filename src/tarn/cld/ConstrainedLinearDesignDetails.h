#pragma once
// What the parts of the constrained linear design share: emptiness of its matrices, rows of
// dense matrices as vectors, and the constants of the constraint correction as the generated
// code writes them. Internal to the design's files.

#include "linalg/Matrix.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace cld {

// Empty: no rows, no columns or, for a sparse matrix, no stored entry.
inline bool isEmpty(const linalg::SparseMatrix& s) { return s.rows == 0 || s.cols == 0 || s.nnz() == 0; }
inline bool isEmpty(const linalg::Matrix& m) { return m.rows == 0 || m.cols == 0; }

inline linalg::Vector rowOf(const linalg::Matrix& m, int64_t r) {
  linalg::Vector v(m.cols);
  for (int64_t j = 0; j < m.cols; ++j) v[j] = m(r, j);
  return v;
}

// The correction of a group runs at least kLeastIterations steps and kIterationsPerConstraint
// per active constraint; a step that does not bring the residual norm below
// kPriorNormPenalty of its start is shrunk up to kDownscalePasses times.
constexpr int kLeastIterations = 100;
constexpr int kIterationsPerConstraint = 10;
constexpr int kDownscalePasses = 10;
constexpr double kPriorNormPenalty = 0.999;

}  // namespace cld
}  // namespace model
}  // namespace k4core
}  // namespace qv
