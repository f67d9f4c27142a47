#pragma once
// Approximate solution of A·x = b for a symmetric positive-definite A, started from an
// approximate inverse H of A and a starting x (typically the posterior of a nearby set of
// hyper-parameters). The solve is a conjugate-direction iteration preconditioned by H whose
// steps also refine H by rank-two inverse updates and track ln det A. Only the triangle of
// A and H named by the marker is read and written.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

struct ApproximateMatrixInversionOptions {
  // Converged when the largest absolute residual element is below tolerance / n.
  double tolerance = 1e-4;
  // The iteration is tried only when the starting residual is at most this.
  double maxInitialResidual = 0.75;
  int64_t maxIterations = 10;
  // Keep H as the preconditioner throughout; update neither it nor the log-determinant.
  bool fixedPreconditioner = false;
};

struct ApproximateMatrixInversion {
  linalg::Matrix inverse;       // n by n approximate inverse H
  linalg::Vector solution;      // n; the starting point on entry
  double logDeterminant = 0.0;  // ln det A belonging to the entry inverse
};

template <linalg::CBLAS_UPLO Uplo>
struct SymmetricalMatrix {
  static constexpr linalg::CBLAS_UPLO uplo = Uplo;
};

namespace details {
// H += a s s', then H += b z z' on the triangle of H named by uplo, each as cblas_dsyr makes
// it, and tr(H A) from that triangle of the updated H and of A as symmetricalTrace sums it:
// one pass over the rows instead of three, the same bits.
double rankTwoUpdateAndTrace(linalg::CBLAS_UPLO uplo, double a, const linalg::Vector& s, double b,
                             const linalg::Vector& z, linalg::Matrix& H, const linalg::Matrix& A);
}  // namespace details

// The largest absolute element, 0 for an empty vector, NaN when an element is NaN.
double infinityNorm(const linalg::Vector& v);

// True when the solve converged; result then holds the new solution, inverse and
// log-determinant. On false the result is to be discarded.
template <class Tag>
bool approximateMatrixInversion(const linalg::Matrix& A, const linalg::Vector& b,
                                const ApproximateMatrixInversionOptions& options, ApproximateMatrixInversion& result);

bool approximateSymmetricalMatrixInversion(linalg::CBLAS_UPLO uplo, const linalg::Matrix& A, const linalg::Vector& b,
                                           const ApproximateMatrixInversionOptions& options,
                                           ApproximateMatrixInversion& result);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
