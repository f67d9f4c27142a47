// The spectral transforms of a tensor approximator of cubic-spline factors and the
// regularized fit of its coefficients, axis by axis in the spectral bases of the splines:
// a fibre y of the grid values along axis a becomes
// c = Q T^-1 diag(1 / (w lambda + sigma^2)) D1' U' y, the smoothing fit of weight w of
// that spline. A tensor is moved through the axes by one product and one transpose per
// axis, the processed mode going last.
#include "tarn/ta/TensorApproximator.h"

#include "linalg/Kernels.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

namespace ex = ::qv::toolbox::exception;
using BSpline::CubicSplineRegressors;
using linalg::FNDArray;
using linalg::Matrix;

namespace {

// The spline fit of weight w of every column of Y (one row per grid point).
Matrix spectralFit(const CubicSplineRegressors::FactorizationData& F, double w, const Matrix& Y) {
  // n counts grid points, t the stored sigmas and r the coefficients of one fibre. Rows t to r - 1
  // of Z have no sigma and stay zero in the right-hand side.
  const int64_t n = F.u.rows, t = F.alpha.size, r = F.beta.size;
  if (Y.rows != n || F.u.cols < t || F.q.rows != r || F.q.cols != r || F.rTransposed.rows != r ||
      F.rTransposed.cols != r)
    QV_THROW(linalg::UnconformedDimensions());
  const int64_t M = Y.cols;
  // Z = diag(D) P Y: P's row k is sigma_k U_k' for k < t, zero beyond.
  Matrix Z(r, M, 0.0);
  for (int64_t k = 0; k < t; ++k) {
    // The data is scaled by sigma * D, which shrinks a direction as w * beta grows. With sigma = 2
    // and w = 0 the factor is 2 / 4 = 1 / sigma, the plain least-squares inverse; with w * beta =
    // 4 it drops to 2 / 8 = 0.25.
    const double sigma = F.alpha[k], D = 1.0 / (w * F.beta[k] + sigma * sigma);
    for (int64_t i = 0; i < n; ++i) {
      const double u = F.u(i, k) * sigma * D;
      if (u == 0.0) continue;
      for (int64_t j = 0; j < M; ++j) Z(k, j) += u * Y(i, j);
    }
  }
  // T X = Z by back substitution (T upper triangular, its transpose stored).
  for (int64_t k = r - 1; k >= 0; --k)
    for (int64_t j = 0; j < M; ++j) {
      double v = Z(k, j);
      // Element (c, k) of the stored transpose is T(k, c). Rows below k of Z already hold the
      // solution X, so k must run downwards; the last row has nothing to subtract.
      for (int64_t c = k + 1; c < r; ++c) v -= F.rTransposed(c, k) * Z(c, j);
      Z(k, j) = v / F.rTransposed(k, k);
    }
  Matrix C(r, M);
  // Z now holds X, so this product with Q turns the spectral solution into spline coefficients,
  // one column per fibre of Y.
  linalg::cblas_dgemm(false, false, 1.0, F.q, Z, 0.0, C);
  return C;
}

}  // namespace

// Fills a table indexed [block][axis] that the transforms and the regularized fit read. It
// describes the factors as they are now, so it has to be rebuilt once a factor changes.
void TensorApproximator::buildFactorizations(Factorizations& factorizations) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  factorizations.assign(
      static_cast<std::size_t>(blockCount_),
      std::vector<std::shared_ptr<CubicSplineRegressors::FactorizationData>>(static_cast<std::size_t>(d)));
  // Yields a null pointer for an axis whose factor is not a cubic spline. Building the table does
  // not fail on it; the users of the entry throw instead.
  const auto factorize = [this](int64_t a, int64_t b) {
    std::shared_ptr<CubicSplineRegressors::FactorizationData> data;
    if (const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(a, b)].get())) {
      data = std::make_shared<CubicSplineRegressors::FactorizationData>();
      spline->regressors().calculateFactorization(*data);
    }
    return data;
  };
  for (int64_t a = 0; a < d; ++a) {
    if (ownFactorsPerBlock()) {
      for (int64_t b = 0; b < blockCount_; ++b)
        factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = factorize(a, b);
    } else {
      // Blocks that share their factors also share one factorization: with 3 blocks, an axis is
      // factorized once and referenced three times.
      const auto shared = factorize(a, 0);
      for (int64_t b = 0; b < blockCount_; ++b)
        factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)] = shared;
    }
  }
}

namespace {

// The reference points into an object owned by the table, so F must outlive its use. An index
// outside the table throws from at(), and a null entry raises the argument error.
const CubicSplineRegressors::FactorizationData& entry(const TensorApproximator::Factorizations& F, int64_t b,
                                                      int64_t a) {
  const auto& e = F.at(static_cast<std::size_t>(b)).at(static_cast<std::size_t>(a));
  if (!e) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The spectral transforms need cubic-spline factors"));
  return *e;
}

// The two halves of a unit-stride work vector of at least 2 w elements.
double* prepareWork(linalg::Vector& work, int64_t w) {
  // A larger unit-stride vector is reused with its old contents, so callers must write a value
  // before reading it. Replacing the vector invalidates pointers taken from it earlier.
  if (work.size < 2 * w || work.stride != 1) work = linalg::Vector(2 * w);
  return work.data;
}

// Moves the product (rows x m, row stride m) into the first half as its transpose: the
// processed mode goes last.
void rotate(double* from, double* to, int64_t rows, int64_t m) {
  // The first mode varies fastest in memory, so each row of P is one fibre of the processed mode.
  // Element from[i * m + k] goes to to[k * rows + i], which makes that mode the slowest and the
  // next axis contiguous. The two ranges must not overlap.
  const Matrix P(rows, m, from, m);
  Matrix T(m, rows, to, rows);
  linalg::transpose(P, T);
}

}  // namespace

int64_t TensorApproximator::spectralCoefficientCount(int64_t block, const Factorizations& F) const {
  int64_t count = 1;
  for (std::size_t a = 0; a < factorInputs_.size(); ++a) count *= entry(F, block, static_cast<int64_t>(a)).beta.size;
  return count;
}

// Bounds every intermediate tensor, in which some axes have grid length and others coefficient
// length. For axes with n = 10, r = 7 and n = 4, r = 6 it gives 10 * 6 = 60; an expansion really
// goes through 42, 60 and 40 elements, so the larger of the two end sizes would not do.
int64_t TensorApproximator::spectralWorkspaceSize(int64_t block, const Factorizations& F) const {
  int64_t size = 1;
  for (std::size_t a = 0; a < factorInputs_.size(); ++a) {
    const auto& e = entry(F, block, static_cast<int64_t>(a));
    size *= std::max(e.u.rows, e.beta.size);
  }
  return size;
}

linalg::Vector TensorApproximator::squaredSigmaVector(int64_t block, int64_t axis, const Factorizations& F,
                                                      linalg::Vector& temporary) {
  const auto& e = entry(F, block, axis);
  const int64_t r = e.beta.size, t = e.alpha.size;
  if (temporary.size < r) temporary = linalg::Vector(r);
  // The bounds of subarray are inclusive, so this has r elements even if temporary is longer. For
  // alpha = {3, 2} and r = 3 the result is {9, 4, 0}.
  linalg::Vector v = temporary.subarray(0, r - 1);
  for (int64_t k = 0; k < r; ++k) v[k] = k < t ? e.alpha[k] * e.alpha[k] : 0.0;
  return v;
}

// Applies diag(sigma) U' along each axis, without the damping or the solve with T. z must already
// have the coefficient count; the returned shape has r in place of n on each axis.
linalg::IndexVector TensorApproximator::projectOnFactorizations(int64_t block, const Factorizations& F,
                                                                const linalg::Vector& y, linalg::Vector& z,
                                                                linalg::Vector& work) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  // The shape is overwritten axis by axis below, so it must be detached from the one kept with the
  // training values.
  linalg::IndexVector shape = trainingValues_[static_cast<std::size_t>(block)].shape.clone();
  int64_t total = 1;
  for (int64_t a = 0; a < d; ++a) total *= shape[a];
  if (y.size != total || z.size != spectralCoefficientCount(block, F)) QV_THROW(linalg::UnconformedDimensions());
  const int64_t W = spectralWorkspaceSize(block, F);
  double* cur = prepareWork(work, W);
  double* other = cur + W;
  for (int64_t i = 0; i < total; ++i) cur[i] = y[i];
  for (int64_t a = 0; a < d; ++a) {
    const auto& e = entry(F, block, a);
    const int64_t n = shape[a], t = e.alpha.size, r = e.beta.size, rows = total / n;
    if (e.u.rows != n) QV_THROW(linalg::UnconformedDimensions());
    const Matrix X(rows, n, cur, n);
    // P has only t columns but a row stride of r, which leaves room at the end of each row for the
    // r - t entries without a sigma.
    Matrix P(rows, t, other, r);
    linalg::cblas_dgemm(false, false, 1.0, X, e.u.subarray(0, n - 1, 0, t - 1), 0.0, P);
    for (int64_t i = 0; i < rows; ++i) {
      double* row = other + i * r;
      for (int64_t k = 0; k < t; ++k) row[k] *= e.alpha[k];
      // The buffer still holds values of earlier steps here, so the gap has to be cleared before
      // the whole row is rotated.
      for (int64_t k = t; k < r; ++k) row[k] = 0.0;
    }
    rotate(other, cur, rows, r);
    shape[a] = r;
    total = rows * r;
  }
  // After d rotations the modes are back in their original order, so the buffer can be copied out
  // directly.
  for (int64_t i = 0; i < total; ++i) z[i] = cur[i];
  return shape;
}

// The transpose of projectOnFactorizations: it applies U diag(sigma) along each axis, taking
// coefficient lengths back to grid lengths. Both vectors must be sized beforehand.
linalg::IndexVector TensorApproximator::expandFromFactorizations(int64_t block, const Factorizations& F,
                                                                 const linalg::Vector& c, linalg::Vector& y,
                                                                 linalg::Vector& work) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  linalg::IndexVector shape(d);
  int64_t total = 1, grid = 1;
  for (int64_t a = 0; a < d; ++a) {
    shape[a] = entry(F, block, a).beta.size;
    total *= shape[a];
    grid *= entry(F, block, a).u.rows;
  }
  if (c.size != total || y.size != grid) QV_THROW(linalg::UnconformedDimensions());
  const int64_t W = spectralWorkspaceSize(block, F);
  double* cur = prepareWork(work, W);
  double* other = cur + W;
  for (int64_t i = 0; i < total; ++i) cur[i] = c[i];
  for (int64_t a = 0; a < d; ++a) {
    const auto& e = entry(F, block, a);
    const int64_t r = shape[a], t = e.alpha.size, n = e.u.rows, rows = total / r;
    toolbox::parallel::parallelFor(
        rows,
        [&](int64_t begin, int64_t end) {
          // Each range covers its own rows of cur, so the threads never write the same element.
          for (int64_t i = begin; i < end; ++i)
            for (int64_t k = 0; k < t; ++k) cur[i * r + k] *= e.alpha[k];
        },
        toolbox::parallel::planStaticParFor(rows, t));
    // Only the first t entries of each r-long row enter the product; the rest belong to directions
    // without a sigma and add nothing to the grid values.
    const Matrix X(rows, t, cur, r);
    Matrix Y(rows, n, other, n);
    linalg::cblas_dgemm(false, true, 1.0, X, e.u.subarray(0, n - 1, 0, t - 1), 0.0, Y);
    rotate(other, cur, rows, n);
    shape[a] = n;
    total = rows * n;
  }
  for (int64_t i = 0; i < total; ++i) y[i] = cur[i];
  return shape;
}

void TensorApproximator::scaleBySquaredSigma(int64_t block, const Factorizations& F, linalg::Vector& x,
                                             linalg::Vector& work) const {
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  // x is rewritten through its raw pointer in every pass, hence the unit stride. Its size stays
  // fixed because scaling keeps each axis at length r.
  if (x.stride != 1 || x.size != spectralCoefficientCount(block, F)) QV_THROW(linalg::UnconformedDimensions());
  if (work.size < x.size || work.stride != 1) work = linalg::Vector(x.size);
  linalg::Vector temporary;
  for (int64_t a = 0; a < d; ++a) {
    // The passes multiply up: an element whose axis factors are 9 and 4 ends as 36 times its
    // input, and one beyond t on some axis ends as zero.
    const linalg::Vector v = squaredSigmaVector(block, a, F, temporary);
    const int64_t r = v.size, rows = x.size / r;
    for (int64_t i = 0; i < rows; ++i)
      for (int64_t k = 0; k < r; ++k) work[i * r + k] = x[i * r + k] * v[k];
    rotate(work.data, x.data, rows, r);
  }
}

// Expects a table built from the current factors. Each block is solved one axis at a time, and the
// results are appended in block order.
bool TensorApproximator::calculateRegularizedCoefficients(const Factorizations& factorizations) {
  coefficients_.clear();
  const int64_t d = static_cast<int64_t>(factorInputs_.size());
  for (int64_t b = 0; b < blockCount_; ++b) {
    FNDArray t = blockValues(b);
    for (int64_t a = 0; a < d; ++a) {
      const auto& F = factorizations[static_cast<std::size_t>(b)][static_cast<std::size_t>(a)];
      const auto* spline = dynamic_cast<const CubicSplineTensorFactor*>(factors_[factorSlot(a, b)].get());
      if (!F || !spline)
        QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The regularized fit needs cubic-spline factors"));
      // The factor's own base regularization is a floor: a stored weight of 0 with a base of 0.001
      // fits with 0.001.
      const double w = std::max(regularization_(b, a), spline->regressors().baseRegularization());
      const Matrix C = spectralFit(*F, w, details::unfoldMode0(t));
      // Mode 0 changes from n to C.rows entries, then the shift brings the next axis to the front.
      // After d shifts the axes are in their original order.
      t = details::foldMode0(t, C.rows, C).shiftDimensions(1);
    }
    appendCoefficients(t);
  }
  return true;
}

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
