#pragma once
// Conversions between the dense vectors of the factorizations and the sparse vectors of the
// operators: a sparse form stores every entry that is not exactly zero (NaN included).

#include "opt/linsolve/IterativeLinearSolverInterface.h"

#include <Eigen/Core>

namespace qx {
namespace opt {
namespace linsolve {

// The sparse form of d[from, from + count), re-indexed from 0.
inline SparseVector sparseOf(const Eigen::VectorXd& d, Eigen::Index from, Eigen::Index count) {
  SparseVector v(static_cast<int>(count));
  for (Eigen::Index i = 0; i < count; ++i) {
    if (d[from + i] != 0.0) v.insertBack(static_cast<int>(i)) = d[from + i];
  }
  return v;
}

inline SparseVector sparseOf(const Eigen::VectorXd& d) { return sparseOf(d, 0, d.size()); }

inline Eigen::VectorXd denseOf(const SparseVector& v) {
  Eigen::VectorXd d = Eigen::VectorXd::Zero(v.size());
  for (SparseVector::InnerIterator it(v); it; ++it) d[it.index()] = it.value();
  return d;
}

}  // namespace linsolve
}  // namespace opt
}  // namespace qx
