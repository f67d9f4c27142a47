#pragma once
// The in-place solve with a symmetric positive-definite matrix through its Cholesky factor.

#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace model {

// Factorizes A = L L' in place (lower triangle) and overwrites B with A^-1 B, or with
// B A^-1 when rightSide is set. NonSPDMatrix "the matrix given isn't symmetrical
// positive-definite" when A is not positive definite (B unchanged); the dimension errors
// of the triangular solves for a B that does not fit.
void inplaceSolveCholesky(bool rightSide, linalg::Matrix& A, linalg::Matrix& B);

}  // namespace model
}  // namespace k4core
}  // namespace qv
