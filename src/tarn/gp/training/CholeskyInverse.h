#pragma once
// The inverse of a symmetric positive-definite matrix from its lower Cholesky factor:
// the factor's inverse by blocks (the off-diagonal blocks by matrix products over the
// non-zero part of the triangular halves), then the product of its transpose with it over
// its non-zero part, with the bits of the full symmetric rank-n update. About 1/3 n^3
// multiply-adds, all but the small diagonal blocks in the matrix-product kernel.

#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// inverse = (L L')^-1, symmetric (both triangles written), for the lower triangle of L
// (n x n; its upper triangle is not read). scratch receives L^-1 (lower, zeros above).
// inverse and scratch are n x n and distinct from L and from each other. Throws
// SingularMatrix on a zero diagonal element.
void inverseFromCholesky(const linalg::Matrix& L, linalg::Matrix& inverse, linalg::Matrix& scratch);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
