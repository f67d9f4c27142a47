// The symmetric eigenvalue helpers: the lower triangle of A is copied row by row into an
// n x n work matrix, which read column-major is the upper triangle handed to dsyev; the
// eigenvectors dsyev leaves in the columns of that view are the rows of the work matrix.

#include "linalg/lapack/EigenValues.h"

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"

#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

using toolbox::exception::ErrMessage;
using toolbox::exception::ErrName;
using toolbox::exception::UnknownEnumerator;

// Largest element count of a work matrix held on the stack, so orders up to 8 (8 * 8 = 64) need no
// heap matrix, while 9 * 9 = 81 does.
constexpr int64_t kLocalElements = 64;

[[noreturn]] void notConverged(const char* message) { QV_THROW(FailedToConverge() << ErrMessage(message)); }

[[noreturn]] void unknownOrder() { QV_THROW(UnknownEnumerator() << ErrName("eigenvalues sort order")); }

// Row i contributes its first i + 1 entries. The entries of W above the diagonal are left as they
// were, which is harmless because dsyev is told to use only the other triangle. Offsets go through
// each matrix's own ld, so the two may be padded differently.
void copyLowerTriangle(const Matrix& A, Matrix& W) {
  for (int64_t i = 0; i < A.rows; ++i)
    std::memcpy(W.data + i * W.ld, A.data + i * A.ld, static_cast<std::size_t>(i + 1) * sizeof(double));
}

// Runs dsyev on W (column-major upper) after a workspace query; returns its status.
int64_t runDsyev(bool vectors, Matrix& W, double* w) {
  const int64_t n = W.rows;
  double query = 0.0;
  // A length of -1 makes this a pure query: the wanted workspace size comes back in query, and W
  // still holds the matrix for the real call below.
  details::dsyev(CblasColMajor, vectors ? 'V' : 'N', CblasUpper, n, W.data, W.ld, w, &query, -1);
  const int64_t lwork = static_cast<int64_t>(query);
  details::TempBuffer<double> work(lwork);
  return details::dsyev(CblasColMajor, vectors ? 'V' : 'N', CblasUpper, n, W.data, W.ld, w, work.data(), lwork);
}

}  // namespace

Vector eigenValues(EigenvaluesSortOrder order, const Matrix& A, Matrix* V, MatrixCache* cache) {
  if (A.rows != A.cols) QV_THROW(NonSquareMatrix());
  const int64_t n = A.rows;
  if (n == 0) {
    if (V) *V = Matrix(0, 0);
    return Vector(0);
  }
  Vector w(n);
  // The cache is bypassed when V is given, because the work matrix is then V's own storage.
  MatrixCache::Workspace workspace(V ? nullptr : cache);
  double local[kLocalElements];
  Matrix W;
  if (V) {
    if (V->rows != n || V->cols != n) *V = Matrix(n, n);
    // W shares V's buffer, so the eigenvectors dsyev writes over W are already in V. This also
    // means V is overwritten even if a check below throws.
    W = *V;
  } else if (cache) {
    W = workspace.allocateMatrix(n, n);
  } else if (n * n <= kLocalElements) {
    W = Matrix(n, n, local, n);
  } else {
    W = Matrix(n, n);
  }
  copyLowerTriangle(A, W);
  if (runDsyev(V != nullptr, W, w.data) != 0) notConverged("The eigenvalue iteration did not converge.");
  if (!allFinite(w)) notConverged("Non-finite eigenvalue has found.");
  if (V && !allFinite(*V)) notConverged("Non-finite eigenvector has found.");
  // dsyev delivers ascending values, so this mainly serves the descending order, and it also
  // rejects an unknown order.
  sortEigenvalues(order, w, V);
  return w;
}

std::pair<double, double> minmaxEigenvalues(const Matrix& A, MatrixCache* cache) {
  // An empty matrix has no extreme values to return, so it is refused with the same exception as a
  // non-square one.
  if (A.rows != A.cols || A.rows == 0) QV_THROW(NonSquareMatrix());
  const int64_t n = A.rows;
  MatrixCache::Workspace workspace(cache);
  double local[kLocalElements];
  Matrix W = cache ? workspace.allocateMatrix(n, n) : n * n <= kLocalElements ? Matrix(n, n, local, n) : Matrix(n, n);
  copyLowerTriangle(A, W);
  details::TempBuffer<double> w(n);
  double lo, hi;
  if (runDsyev(false, W, w.data()) == 0) {
    lo = w.data()[0];
    hi = w.data()[n - 1];
  } else {
    // A failed iteration does not throw here; the extremes are taken from whatever values were
    // left in w. Both comparisons are false for NaN, so NaN entries are skipped, and if nothing
    // else remains the infinite start values fail the test below.
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    for (int64_t i = 0; i < n; ++i) {
      const double v = w.data()[i];
      if (lo > v) lo = v;
      if (v > hi) hi = v;
    }
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) notConverged("Non-finite eigenvalue has found.");
  return {lo, hi};
}

void sortEigenvalues(EigenvaluesSortOrder order, Vector& w, Matrix* V) {
  const int64_t n = w.size;
  // Checked before anything is moved, so w and V are unchanged when this throws.
  if (order != EigenvaluesSortOrder::Ascending && order != EigenvaluesSortOrder::Descending) unknownOrder();
  const bool ascending = order == EigenvaluesSortOrder::Ascending;
  if (!V) {
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = w[i];
    if (ascending)
      std::sort(values.begin(), values.end());
    else
      std::sort(values.begin(), values.end(), std::greater<double>());
    for (int64_t i = 0; i < n; ++i) w[i] = values[static_cast<std::size_t>(i)];
    return;
  }
  // Selection sort: ascending takes the earliest of equal values, descending the latest.
  for (int64_t d = 0; d + 1 < n; ++d) {
    int64_t g = d;
    for (int64_t i = d + 1; i < n; ++i) {
      const bool greater = w[g] > w[i];
      // For descending order, !greater also holds on equality, so g moves on to the later of two
      // equal values.
      if (ascending ? greater : !greater) g = i;
    }
    if (g != d) {
      std::swap(w[d], w[g]);
      // Exactly cols entries are exchanged, so any padding up to ld stays untouched.
      std::swap_ranges(V->data + d * V->ld, V->data + d * V->ld + V->cols, V->data + g * V->ld);
    }
  }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
