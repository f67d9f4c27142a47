/*
 * Picks the ridge level x, with a = 10^x, by a one-dimensional descent that uses only the sign of
 * the slope. find first decomposes the Gram matrix, and every trial then works on the stored
 * eigenvalues and projections. For the validation criterion a coarse grid supplies the starting
 * point; for GCV the caller's level does. The search leaves its result in bestLevel_, which
 * inverseFactor and errorEstimate read, so both need a finished find.
 */
#include "tarn/hda/training/Regularizator.h"

#include "linalg/Kernels.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/train/framework/HDAOptions.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
using la::Matrix;
using la::Vector;

namespace {

const double kLog10 = 0.434294481903252;
const double kSlopeZero = 1e-8;
const double kMinStep = 2.5e-4;

double log10Of(double x) { return std::log(x) * kLog10; }

// Slopes within 1e-8 of zero count as flat. A NaN fails the comparison as well and gives 0, which
// makes the search halve its step.
double signOf(double d) { return std::fabs(d) > kSlopeZero ? (d > 0 ? 1.0 : -1.0) : 0.0; }

// tr(A B) for A (m x k) and B (k x m).
double traceOfProduct(const Matrix& A, const Matrix& B) {
  double t = 0;
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t j = 0; j < A.cols; ++j) t += A(i, j) * B(j, i);
  return t;
}

}  // namespace

// Keeps pointers to both matrices, so they must outlive this object. The infinite bestValue_ lets
// the first finite criterion win, and the GCV path does not reset it.
Regularizator::Regularizator(TargetErrorType type, const RegressorsMatrix& trained, const RegressorsMatrix& target,
                             la::MatrixCache* cache)
    : trained_(&trained),
      target_(&target),
      bestValue_(std::numeric_limits<double>::infinity()),
      type_(type),
      cache_(cache) {}

void Regularizator::initMatrixes() {
  if (!trained_->initialised() || !target_->initialised())
    QV_THROW(
        ex::GeneralAlgorithmError() << ex::ErrMessage("The preprocessed regressor matrixes havn't been initialized"));
  const Matrix& G = trained_->regressors().gram;
  const Matrix& B = trained_->regressors().cross;
  const int64_t k = G.rows, m = B.cols;
  eigenvalues_ = la::eigenValues(la::EigenvaluesSortOrder::Descending, G, &eigenvectors_, cache_);
  // P = B' V with the eigenvectors as the columns of V (rows of eigenvectors_).
  projections_.resize(m, k);
  projectionNorms_.resize(k);
  // A column of P divided by its shifted eigenvalue gives the solution in the eigenbasis, so a new
  // level needs no new factorisation.
  if (k > 0 && m > 0) la::cblas_dgemm(true, true, 1.0, B, eigenvectors_, 0.0, projections_);
  for (int64_t i = 0; i < k; ++i) {
    const double z = la::cblas_dnrm2(projections_.col(i));
    projectionNorms_[i] = z * z;
    if (!std::isfinite(eigenvalues_[i]) || !std::isfinite(projectionNorms_[i]))
      throwOverflowError(trained_->weighted());
  }
  if (k == 0) return;
  const double a = eigenvalues_[0], b = eigenvalues_[k - 1];
  const double hi = std::max(a, b), lo = std::min(a, b);
  const double c = hda_options::MinRegularizationCond.readAndValidate(trained_->options());
  const double t = hi / c;
  // The lower bound keeps hi / (lo + a) at c or below. With hi = 100, c = 1e4 and lo = 0.001, t is
  // 0.01, a is 0.009 and the level about -2.05. If lo already reaches t, t itself becomes the
  // smallest a.
  minLevel_ = lo >= t ? log10Of(t) : log10Of(t - lo);
  maxLevel_ = hi > 1 ? log10Of(hi) : 0.0;
}

double Regularizator::gcv(double level, double* slope) const {
  const double a = std::pow(10.0, level);
  const double n = static_cast<double>(trained_->pointCount());
  double rss = trained_->totalSumOfSquares(), df = 0;
  const int64_t k = eigenvalues_.size;
  for (int64_t i = 0; i < k; ++i) {
    const double e = eigenvalues_[i], s = e + a;
    // Adds p (e / s^2 - 2 / s), the change one eigen-direction makes to the residual sum of
    // squares, so no coefficients are formed.
    rss += projectionNorms_[i] * (e / s - 2) / s;
    df += e / s;
  }
  const double c = df / n - 1;
  const double value = (rss / n) / (c * c);
  if (slope) {
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < k; ++i) {
      const double e = eigenvalues_[i], s = e + a;
      s1 += e / (s * s);
      s2 += (1 - e / s) * projectionNorms_[i] / (s * s);
    }
    // Derivative of the score with respect to a. Since a grows with the level, its sign also holds
    // for the level.
    const double D = (value * s1 + s2 / c) * 2 / (n * c);
    *slope = signOf(D);
  }
  return value;
}

double Regularizator::validationError(double level, double* slope) const {
  Matrix S, dS;
  solution(level, S, slope ? &dS : nullptr);
  const Matrix& GT = target_->regressors().gram;
  const Matrix& BT = target_->regressors().cross;
  const double kT = static_cast<double>(GT.rows);
  Matrix H(GT.rows, S.rows);
  la::cblas_dgemm(false, true, 1.0, GT, S, 0.0, H);
  if (slope) {
    // H holds GT S'. Taking BT away once gives the gradient factor, and taking it away a second
    // time gives GT S' - 2 BT, which the error value below needs.
    for (int64_t i = 0; i < H.rows; ++i)
      for (int64_t j = 0; j < H.cols; ++j) H(i, j) -= BT(i, j);
    *slope = signOf(2 * traceOfProduct(dS, H) / kT);
    for (int64_t i = 0; i < H.rows; ++i)
      for (int64_t j = 0; j < H.cols; ++j) H(i, j) -= BT(i, j);
  } else {
    for (int64_t i = 0; i < H.rows; ++i)
      for (int64_t j = 0; j < H.cols; ++j) H(i, j) -= 2 * BT(i, j);
  }
  return (traceOfProduct(S, H) + target_->totalSumOfSquares()) / kT;
}

void Regularizator::solution(double level, Matrix& S, Matrix* derivative) const {
  const double a = std::pow(10.0, level);
  const int64_t m = projections_.rows, k = projections_.cols;
  Matrix scaled(m, k);
  for (int64_t j = 0; j < m; ++j)
    for (int64_t i = 0; i < k; ++i) scaled(j, i) = projections_(j, i) / (a + eigenvalues_[i]);
  S.resize(m, k);
  if (m > 0 && k > 0) la::cblas_dgemm(false, false, 1.0, scaled, eigenvectors_, 0.0, S);
  if (derivative) {
    // The second division turns P / (a + e) into -P / (a + e)^2, the derivative in the eigenbasis.
    for (int64_t j = 0; j < m; ++j)
      for (int64_t i = 0; i < k; ++i) scaled(j, i) /= -(a + eigenvalues_[i]);
    derivative->resize(m, k);
    if (m > 0 && k > 0) la::cblas_dgemm(false, false, 1.0, scaled, eigenvectors_, 0.0, *derivative);
  }
}

void Regularizator::inverseFactor(Matrix& F) const {
  const double a = std::pow(10.0, bestLevel_);
  const int64_t k = eigenvalues_.size;
  F.resize(k, k);
  for (int64_t i = 0; i < k; ++i) {
    const double s = std::sqrt(a + eigenvalues_[i]);
    for (int64_t r = 0; r < k; ++r) F(r, i) = eigenvectors_(i, r) / s;
  }
}

double Regularizator::errorEstimate(const Matrix& C, const Vector& c0) const {
  const double a = std::pow(10.0, bestLevel_);
  double r = trained_->totalSumOfSquares();
  for (int64_t i = 0; i < eigenvalues_.size; ++i) {
    const double e = eigenvalues_[i], s = e + a;
    r += projectionNorms_[i] * (e / s - 2) / s;
  }
  double norm = 0;
  for (int64_t i = 0; i < C.rows; ++i)
    for (int64_t j = 0; j < C.cols; ++j) norm += C(i, j) * C(i, j);
  for (int64_t i = 0; i < c0.size; ++i) norm += c0[i] * c0[i];
  r += a * norm;
  const double mn = static_cast<double>(trained_->outputCount()) * static_cast<double>(trained_->pointCount());
  // Rounding can push a tiny residual below zero; NaN then marks the estimate as unavailable.
  return r < 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(r / mn);
}

double Regularizator::criterion(double level, double* slope) const {
  return type_ == TargetErrorType::Validation ? validationError(level, slope) : gcv(level, slope);
}

bool Regularizator::bracketLevel(double& start) {
  bestLevel_ = -15;
  bestValue_ = std::numeric_limits<double>::infinity();
  bestSlope_ = 0;
  bool goOn = false;
  // The set sorts the levels and merges duplicates. With minLevel_ = -8 and maxLevel_ = 2 it holds
  // -8, -6, -3, 0 and 3.
  std::set<double> grid = {std::max(minLevel_, -10.0), -6.0, -3.0, 0.0, std::max(3.0, maxLevel_)};
  for (const double level : grid) {
    if (level < minLevel_) continue;
    double slope = 0;
    const double value = criterion(level, &slope);
    if (value < bestValue_) {
      bestLevel_ = level;
      bestValue_ = value;
      bestSlope_ = slope;
      goOn = slope > 0;
    } else if (!goOn) {
      // A rising slope at a later, worse level means that a minimum lies between it and the best
      // one, so refinement is still worthwhile.
      goOn = slope > 0;
    }
  }
  start = bestLevel_;
  // Moves downhill from the best level: from 0 with slope 1 the start is -1.6, with slope -1 it is
  // 1.6.
  if (goOn) start -= bestSlope_ * 1.6;
  if (start <= minLevel_) {
    start = minLevel_;
    // At the lower bound the only way left is up, and a slope of -1 makes the next step go there.
    bestSlope_ = -1;
    goOn = true;
  }
  return goOn;
}

void Regularizator::optimizeLevel(double startLevel) {
  double x = startLevel, step = 0.2;
  if (type_ == TargetErrorType::GCV) {
    x = std::max(minLevel_, startLevel);
  } else {
    const bool goOn = bracketLevel(x);
    // A grid on which no criterion is finite leaves nothing to refine.
    if (!std::isfinite(bestValue_)) throwOverflowError(trained_->weighted());
    if (!goOn) return;
    step = 1.6;
  }
  // Evaluations before a finite value must have appeared: the step only halves after one.
  int unfinished = 0;
  while (step >= kMinStep) {
    double slope = 0;
    const double value = criterion(x, &slope);
    // Halves the step once the slope changes sign or vanishes, or the value stops improving. From
    // 0.2 it takes ten halvings to fall below kMinStep, from 1.6 thirteen.
    if (std::isfinite(bestValue_) && (slope * bestSlope_ <= 0 || value >= bestValue_)) step /= 2;
    if (value < bestValue_) {
      bestLevel_ = x;
      bestValue_ = value;
      bestSlope_ = slope;
    }
    // The sixth evaluation without a finite value raises the error; otherwise the loop would never
    // end, as the step stays unchanged until then.
    if (!std::isfinite(bestValue_) && ++unfinished > 5) throwOverflowError(trained_->weighted());
    // The criterion still falls towards lower levels, but the bound forbids going there.
    if (std::fabs(bestLevel_ - minLevel_) <= kMinStep && bestSlope_ > 0) break;
    x = std::max(minLevel_, bestLevel_ - step * bestSlope_);
  }
}

double Regularizator::find(double startLevel) {
  initMatrixes();
  optimizeLevel(startLevel);
  return bestLevel_;
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
