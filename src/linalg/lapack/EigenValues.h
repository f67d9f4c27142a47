#pragma once
// Eigen-decomposition of a real symmetric matrix for the model layers: all eigenvalues
// in a requested order with the eigenvectors as rows, the extreme eigenvalues, and the
// ordering of eigenvalues with their vectors. Only the lower triangle of A is read.

#include "linalg/Matrix.h"
#include "linalg/MatrixCache.h"

#include <utility>

namespace qv {
namespace k4core {
namespace linalg {

enum class EigenvaluesSortOrder { Ascending = 0, Descending = 1 };

// Eigenvalues of A in the given order; when V is not null, *V (resized to n x n when
// needed) receives the unit eigenvectors as rows in the same order. The n x n work
// matrix is a temporary of cache when one is given and no V is asked for. Throws
// NonSquareMatrix, or FailedToConverge when the iteration fails or a result is not
// finite.
Vector eigenValues(EigenvaluesSortOrder order, const Matrix& A, Matrix* V, MatrixCache* cache);
// (smallest, largest) eigenvalue of the non-empty square A.
std::pair<double, double> minmaxEigenvalues(const Matrix& A, MatrixCache* cache);
// Orders w in place; rows of V (when not null, at least w.size rows) move alongside.
void sortEigenvalues(EigenvaluesSortOrder order, Vector& w, Matrix* V);

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
