#pragma once
// The search of the diagonal regularization that keeps a covariance matrix within a
// condition bound. The trials differ only by a diagonal shift, and the eigenvalues of
// K + c I are those of K plus c, so the extreme eigenvalues of K are computed once and
// every trial is scalar arithmetic on them.

#include "linalg/Matrix.h"

#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

// The level after the trials on the covariance matrix K (lower triangle read) from level
// r: r itself when a Cholesky factorization proves the first trial stops (the condition
// number of K + exp(2 r) I within the bound with a margin for the rounding of either
// computation), else the search on the extreme eigenvalues of K.
double regularizationOfCovariance(const linalg::Matrix& K, double bound, double r);

// (smallest, largest) eigenvalue of the non-empty symmetric K (lower triangle read): one
// reduction to tridiagonal form, then the two ends of the spectrum by bisection on Sturm
// counts. Matrices of extreme scale or with non-finite elements go to the full
// eigenvalue computation (which throws FailedToConverge on the latter).
std::pair<double, double> extremeEigenvalues(const linalg::Matrix& K);

// The level r (log standard deviation) after the trials of a matrix of extreme
// eigenvalues lo and hi, starting from r: each trial adds exp(2 r) to the diagonal, stops
// when the clamped extremes meet the bound (> 1), else moves r to the level that brings
// the condition number to the bound; it stops when r would not rise, and after ten trials
// keeps the last level unchecked.
double regularizationForExtremes(double lo, double hi, double bound, double r);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
