#pragma once
// Reduction of a symmetric band matrix to a symmetric tridiagonal matrix with the same
// eigenvalues by square-root-free fast Givens rotations.

#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace linalg {

// Band row j holds a(j, j - r) at element r (r = 0 the diagonal, r < mb). rowsAreBands
// true: A is n x mb with band row j in row j; false: A is mb x n with band row j in
// column j. On return d holds the diagonal and e the subdiagonal (e[0] = 0, e[j] the
// element (j, j - 1)). For mb >= 3 A is destroyed. n = 0 returns at once; mb < 1,
// n < mb or a d or e not of length n throws UnconformedDimensions.
void bandr(bool rowsAreBands, Matrix& A, Vector& d, Vector& e);

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
