// Static smoothing of the basic HDA approximator: the output layer solved again from the
// regression statistics of the record with a curvature penalty per output, the copy
// without the smoothing interface, and whether the model is smoothed.

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/StaticSmoothing.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;
using Mode = HDAStaticSmoothingParameters::LinearRegressionMode;

// Tells whether an output layer carries smoothing and builds new models from it: one with an empty
// smoothing record, and one whose outputs are solved again. The second way takes a level for each
// output from the given factors, adds the weighted smoothing matrices to a copy of the stored
// covariance, and solves with the method that the record's mode selects. The right-hand sides come
// from the stored cross-covariance, so no data points are needed. The model counts as smoothed as
// soon as one level differs from zero.
bool BasicApproximator::isSmoothed() const {
  const Vector& levels = smoothing_.outputwiseSmoothingRegularization;
  for (int64_t i = 0; i < levels.size; ++i)
    if (levels[i] != 0.0) return true;
  return false;
}

SomeFunction* BasicApproximator::stripSmoothingInterface() const {
  HDAStaticSmoothingParameters empty;
  empty.validate(sizeX(), sizeF(), weights_.cols);
  return new BasicApproximator(regressors_, weights_.clone(), bias_.clone(), empty);
}

SomeFunction* BasicApproximator::createSmoothClone(const Matrix& factors, bool outputMajor) const {
  if (!dynamic_cast<const StaticallySmoothableFunction*>(this)) return nullptr;
  const int64_t m = sizeF();
  // Without stored statistics nothing can be solved, so the clone only carries a mark: one nonzero
  // factor gives each output a tiny level, which isSmoothed reports as true.
  if (!smoothing_.hasSmoothingData()) {
    bool any = false;
    for (int64_t r = 0; r < factors.rows; ++r)
      for (int64_t c = 0; c < factors.cols; ++c) any = any || factors(r, c) != 0.0;
    std::unique_ptr<SomeFunction> copy(clone());
    auto* model = dynamic_cast<BasicApproximator*>(copy.get());
    if (!model) return nullptr;
    model->smoothing_.outputwiseSmoothingRegularization = Vector(m, any ? 2.220446049250313e-16 : 0.0);
    return copy.release();
  }
  const HDAStaticSmoothingParameters& record = smoothing_;
  HDAStaticSmoothingParameters S = record;
  S.outputwiseSmoothingRegularization = Vector(m, 0.0);
  const int64_t k = record.crossCovariance.rows;
  // Row i of T starts as the right-hand side of output i and ends as its solution.
  Matrix T(m, k);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t r = 0; r < k; ++r) T(i, r) = record.crossCovariance(r, i);

  const int32_t mode = record.mode;
  // In these modes the last of the k columns belongs to the constant term. With 3 regressors k is
  // 4: columns 0 to 2 are weights and column 3 is the bias.
  const bool withBias =
      !(mode == Mode::CenteredCholesky || mode == Mode::CenteredPseudoInverse || mode == Mode::ElasticNet);
  const bool cholesky =
      !(mode == Mode::ExtendedPseudoInverse || mode == Mode::CenteredPseudoInverse || mode == Mode::ElasticNet);
  const ElasticNetCV::ElasticNetParameters* elastic =
      mode == Mode::ElasticNet ? record.elasticNetParameters.get() : nullptr;
  // V and b are taken before the loop and used after it, so this relies on them sharing the
  // storage of T. Only the elastic net writes b itself, hence its clone of the bias.
  Matrix V = withBias ? T.subarray(0, m - 1, 0, k - 2) : T;
  Vector b = withBias ? T.col(k - 1) : (mode == Mode::ElasticNet ? bias_.clone() : bias_);

  const std::size_t count = record.smoothingMatrices.size();
  for (int64_t i = 0; i < m; ++i) {
    const Vector w = outputMajor ? factors.row(i % factors.rows) : factors.col(i % factors.cols);
    const double lambda = calculateIsotropicSmoothingRegularization(
        w, [&record, i](const Vector& f) { return record.createVariabilityCalculator(i, f); }, false);
    S.outputwiseSmoothingRegularization[i] = lambda;
    if (!std::isfinite(lambda)) return nullptr;
    // A new copy per output, because the penalty and the factorization overwrite it.
    Matrix A = record.penalizedCovariance.clone();
    if (lambda != 0.0) {
      const bool perMatrix = static_cast<std::size_t>(w.size) == count;
      for (std::size_t j = 0; j < count; ++j) {
        const SparseMatrix& s = record.smoothingMatrices[j];
        if (s.rows == 0 || s.cols == 0 || s.nnz() == 0) continue;
        // One factor per matrix, or the first for all. With two matrices and lambda 0.5, factors
        // {1, 3} add 0.5 and 1.5 times.
        SparseMatrix::daxpy(false, lambda * (perMatrix ? w[static_cast<int64_t>(j)] : w[0]), s, A);
      }
    }
    if (elastic) {
      // The stored elastic-net problem of this output solved again on the smoothed Gram matrix.
      std::vector<bool> marks(elastic->penalties.size(), false);
      marks[static_cast<std::size_t>(i) % marks.size()] = true;
      const std::unique_ptr<ElasticNetCV::ElasticNetParameters> one(elastic->output_subarray(marks));
      Matrix coefficients;
      Vector intercept(1, b[i]);
      ElasticNetCV::fit(*one, A, record.crossCovariance.subarray(0, k - 1, i, i), linalg::CblasTrans, coefficients,
                        intercept);
      for (int64_t r = 0; r < k; ++r) T(i, r) = coefficients(0, r);
      b[i] = intercept[0];
    } else if (cholesky) {
      bool factored = false;
      try {
        factored = linalg::dpotrf_l(A, false);
      } catch (const linalg::NonSPDMatrix&) {
      }
      if (!factored) return nullptr;
      // With A = L L', the first solve gives L y = c and the second L' x = y, both in place.
      Vector row = T.row(i);
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, A, row);
      linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasTrans, linalg::CblasNonUnit, A, row);
    } else {
      Matrix solution;
      symmetricPseudoInverse(A, record.crossCovariance.subarray(0, k - 1, i, i), linalg::CblasTrans, solution);
      for (int64_t r = 0; r < k; ++r) T(i, r) = solution(0, r);
    }
  }
  return create(regressors_, V, b, S);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
