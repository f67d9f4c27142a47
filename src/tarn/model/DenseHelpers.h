#pragma once
// Numeric helpers of the model library on dense vectors and matrices.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {

// Dot products kept as the running mean of the term products, multiplied by the term
// count at the end, so that no running sum grows with the length. With unit strides the
// terms are taken four at a time against one mean; otherwise one at a time.
double accurate_dot(const linalg::Vector& x, const linalg::Vector& y);
// The sum of (a_i + alpha b_i)(c_i + beta d_i); a zero coefficient leaves its vector
// unread.
double accurate_dot2(const linalg::Vector& a, double alpha, const linalg::Vector& b, const linalg::Vector& c,
                     double beta, const linalg::Vector& d);

namespace model {

// Which elements of each Hessian block a computation fills.
enum HessianCalculationMode : int32_t {
  HessianFull = 0,
  HessianLower = 1,
  HessianUpper = 2,
  HessianDiagonal = 3,
  HessianDiagonalOnly = 4,
};

// A := A diag(d), in cache-sized tiles on the worker pool.
void rightMulDiag(linalg::Matrix& A, const linalg::Vector& d);

// R := B^T A^+ (m x n) when trans is CblasTrans, else A^+ B (n x m), with A^+ the
// pseudo-inverse of the symmetric positive semi-definite n x n matrix whose lower triangle
// A holds (B is n x m); eigenvalues below max(w_max 2^-50, 2^-1022) are dropped.
void symmetricPseudoInverse(const linalg::Matrix& A, const linalg::Matrix& B, linalg::CBLAS_TRANSPOSE trans,
                            linalg::Matrix& R);

// Sets the elements of the m Hessian blocks of order n (block i at H + i ldOut, element
// (j, k) at j ld + k) that mode names to value.
void fillHessianMatrix(double value, int64_t n, int64_t m, HessianCalculationMode mode, double* H, int64_t ldOut,
                       int64_t ld);

}  // namespace model
}  // namespace k4core
}  // namespace qv
