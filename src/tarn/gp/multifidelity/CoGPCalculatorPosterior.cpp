// The posterior computations of the co-kriging calculator: the factor of the joint coarse
// and fine covariance of each output, the posterior weights, the covariance blocks they
// are built from, and the raise of the noise after a failed factorization.

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

Vector columnOf(Matrix& m, int64_t j) { return Vector(m.rows, m.data + j, m.ld); }

void addToDiagonal(Matrix& m, double value) {
  for (int64_t i = 0; i < m.rows; ++i) m(i, i) += value;
}

void scale(Matrix& m, double factor) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) m(i, j) *= factor;
}

void zeroUpper(Matrix& m) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = i + 1; j < m.cols; ++j) m(i, j) = 0.0;
}

double squared(double logStd) { return std::exp(2.0 * logStd); }

// The output values a model keeps (outputs x points).
const Matrix& keptValues(const GPCalculator& model) {
  if (model.trainValues.rows == 0 || model.trainValues.cols == 0)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Model's outputs haven't been saved"));
  return model.trainValues;
}

}  // namespace

void CoGPCalculator::BlockLTMatrix::chol() {
  if (!linalg::dpotrf_l(L00, false)) QV_THROW(linalg::NonSPDMatrix());
  zeroUpper(L00);
  const int64_t nc = L00.rows, nf = L11.rows;
  // The off-diagonal block of the factor, transposed: L00^-1 C01.
  Matrix T = transposedL10 ? L10 : Matrix(nc, nf);
  if (!transposedL10) linalg::transpose(L10, T);
  for (int64_t j = 0; j < nf; ++j) {
    Vector column = columnOf(T, j);
    linalg::cblas_dtrsv(linalg::CblasLower, linalg::CblasNoTrans, linalg::CblasNonUnit, L00, column);
  }
  if (!transposedL10) linalg::transpose(T, L10);
  // L11 - L10 L10^T over the lower triangle, then its factor.
  linalg::cblas_dsyrk(linalg::CblasLower, true, -1.0, T, 1.0, L11);
  if (!linalg::dpotrf_l(L11, false)) QV_THROW(linalg::NonSPDMatrix());
  zeroUpper(L11);
}

linalg::Matrix CoGPCalculator::BlockLTMatrix::transposedOffDiagonal() const {
  if (transposedL10) return L10;
  Matrix T(L00.rows, L11.rows);
  linalg::transpose(L10, T);
  return T;
}

void CoGPCalculator::BlockLTMatrix::forward(Vector& coarse, Vector& fine) const {
  using namespace linalg;
  const Matrix T = transposedOffDiagonal();
  cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, L00, coarse);
  cblas_dgemv(true, -1.0, T, coarse, 1.0, fine);
  cblas_dtrsv(CblasLower, CblasNoTrans, CblasNonUnit, L11, fine);
}

void CoGPCalculator::BlockLTMatrix::backward(Vector& coarse, Vector& fine) const {
  using namespace linalg;
  const Matrix T = transposedOffDiagonal();
  cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, L11, fine);
  cblas_dgemv(false, -1.0, T, fine, 1.0, coarse);
  cblas_dtrsv(CblasLower, CblasTrans, CblasNonUnit, L00, coarse);
}

void CoGPCalculator::BlockLTMatrix::solve(Vector& coarse, Vector& fine) const {
  forward(coarse, fine);
  backward(coarse, fine);
}

void CoGPCalculator::weightedMatrixAverage(bool transA, double a, const Matrix& A, bool transB, double b,
                                           const Matrix& B, Matrix& out) {
  const auto at = [](const Matrix& m, bool trans, int64_t i, int64_t k) { return trans ? m(k, i) : m(i, k); };
  const bool onlyA = b == 0.0, onlyB = !onlyA && a == 0.0;
  const double wa = a / (a + b), wb = b / (a + b);
  for (int64_t i = 0; i < out.rows; ++i)
    for (int64_t k = 0; k < out.cols; ++k)
      out(i, k) = onlyA   ? at(A, transA, i, k)
                  : onlyB ? at(B, transB, i, k)
                          : wa * at(A, transA, i, k) + wb * at(B, transB, i, k);
}

void CoGPCalculator::calculateTrendRegressors(const SomeFunction& trend, const Matrix& points, Matrix& out) const {
  const StdDataNormalizer& normalizer = *coarseModel->inputNormalizer;
  const int64_t p = trend.sizeF();
  out = Matrix(points.rows, p);
  std::vector<double> x(static_cast<size_t>(normalizer.size()));
  for (int64_t i = 0; i < points.rows; ++i) {
    normalizer.reverse(points.rowPtr(i), 1, x.data(), 1);
    trend.calc(x.data(), 1, out.rowPtr(i), 1, nullptr, 0, GradientFMajor);
  }
}

void CoGPCalculator::prepareCovarianceMatrixes(Matrix blocks[14]) {
  const Matrix& Xc = coarseModel->trainPoints;
  const Matrix& Xf = differenceModel->trainPoints;
  const std::unique_ptr<CovarianceCalculator> kc(
      coarseModel->createCovarianceCalculator(coarseModel->covarianceParameters));
  const std::unique_ptr<CovarianceCalculator> kd(
      differenceModel->createCovarianceCalculator(differenceModel->covarianceParameters));
  kc->batchCalc(linalg::CblasRowwise, Xc, linalg::CblasRowwise, Xc, blocks[0]);
  kc->batchCalc(linalg::CblasRowwise, Xc, linalg::CblasRowwise, Xf, blocks[1]);
  kc->batchCalc(linalg::CblasRowwise, Xf, linalg::CblasRowwise, Xf, blocks[2]);
  kd->batchCalc(linalg::CblasRowwise, Xf, linalg::CblasRowwise, Xf, blocks[3]);
  for (int k = 4; k <= 8; ++k) blocks[k] = Matrix(0, 0);
  for (int k = 9; k <= 13; ++k) blocks[k] = Matrix(0, 0);
  const std::shared_ptr<SomeFunction>& trend = coarseModel->trendFunction;
  if (!trend) return;
  Matrix Hc = coarseModel->trainTrendRegressors;
  if (Hc.rows == 0) coarseModel->calculateTrainTrendRegressors(Hc);
  if (fineHdaRegressors.rows == 0) calculateTrendRegressors(*trend, Xf, fineHdaRegressors);
  const double s = coarseModel->trendCovarianceScale;
  blocks[9] = Matrix(Xc.rows, Xc.rows);
  blocks[10] = Matrix(Xc.rows, Xf.rows);
  blocks[11] = Matrix(Xf.rows, Xf.rows);
  linalg::cblas_dgemm(false, true, s, Hc, Hc, 0.0, blocks[9]);
  linalg::cblas_dgemm(false, true, s, Hc, fineHdaRegressors, 0.0, blocks[10]);
  linalg::cblas_dgemm(false, true, s, fineHdaRegressors, fineHdaRegressors, 0.0, blocks[11]);
}

void CoGPCalculator::calculateDensePosteriorParameters(bool computeWeights, bool storeFactors) {
  if (isSparse())
    QV_THROW(ex::NotImplementedException()
             << ex::ErrMessage("The posterior of a sparse co-kriging model is not available yet"));
  const int64_t nc = coarseModel->trainPoints.rows, nf = differenceModel->trainPoints.rows;
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  Matrix alphaC, alphaF;
  const Matrix* Yc = nullptr;
  const Matrix* Yf = nullptr;
  if (computeWeights) {
    Yc = &keptValues(*coarseModel);
    Yf = &keptValues(*differenceModel);
    alphaC = Matrix(nc, m);
    alphaF = Matrix(nf, m);
  }
  Matrix blocks[14];
  prepareCovarianceMatrixes(blocks);
  GPCalculator::CovarianceFunctionParameters& pc = coarseModel->covarianceParameters;
  GPCalculator::CovarianceFunctionParameters& pd = differenceModel->covarianceParameters;
  addToDiagonal(blocks[3], squared(pd.logNoiseStd));
  std::vector<BlockLTMatrix> factors;
  if (storeFactors)
    for (int64_t j = 0; j < m; ++j) factors.emplace_back(nc, nf, true);
  BlockLTMatrix scratch(storeFactors ? 0 : nc, storeFactors ? 0 : nf, true);
  std::vector<bool> done(static_cast<size_t>(m), false);
  int raises = 0;
  while (std::find(done.begin(), done.end(), false) != done.end()) {
    for (int64_t j = 0; j < m; ++j) {
      if (done[static_cast<size_t>(j)]) continue;
      BlockLTMatrix& L = storeFactors ? factors[static_cast<size_t>(j)] : scratch;
      const double ac = squared(pc.logCovarianceMagnitude[j]);
      const double tc = trend ? squared(pc.logTrendMagnitude[j]) : 0.0;
      const double ad = squared(pd.logCovarianceMagnitude[j]);
      const double rho = coarseCoefficient[j];
      const double total = ac + tc + ad, wc = (ac + tc) / total, wd = ad / total;
      const double rc = squared(pc.logNoiseStd);
      try {
        weightedMatrixAverage(false, ac, blocks[0], false, tc, trend ? blocks[9] : blocks[0], L.L00);
        addToDiagonal(L.L00, rc);
        scale(L.L00, wc);
        weightedMatrixAverage(false, ac, blocks[1], false, tc, trend ? blocks[10] : blocks[1], L.L10);
        scale(L.L10, wc * rho);
        weightedMatrixAverage(false, ac, blocks[2], false, tc, trend ? blocks[11] : blocks[2], L.L11);
        if (regularizeFineCovariance) addToDiagonal(L.L11, rc);
        scale(L.L11, rho * rho * wc);
        for (int64_t a = 0; a < nf; ++a)
          for (int64_t b = 0; b < nf; ++b) L.L11(a, b) += wd * blocks[3](a, b);
        L.chol();
        if (computeWeights) {
          Vector bc = columnOf(alphaC, j), bf = columnOf(alphaF, j);
          for (int64_t i = 0; i < nc; ++i) bc[i] = (*Yc)(j, i);
          for (int64_t i = 0; i < nf; ++i) bf[i] = (*Yf)(j, i);
          L.solve(bc, bf);
        }
        done[static_cast<size_t>(j)] = true;
      } catch (const linalg::NonSPDMatrix&) {
        // More noise on the coarse level (and on the fine one unless the coarse noise
        // already reaches it), and every output again.
        const double step = 0.5 * std::log(1.2);
        const double oldRd = squared(pd.logNoiseStd);
        pc.logNoiseStd += step;
        if (!regularizeFineCovariance) pd.logNoiseStd += step;
        if (++raises > kMaxNoiseRaises || !std::isfinite(pc.logNoiseStd) || !std::isfinite(pd.logNoiseStd))
          QV_THROW(linalg::FailedToConverge());
        if (!regularizeFineCovariance) addToDiagonal(blocks[3], squared(pd.logNoiseStd) - oldRd);
        std::fill(done.begin(), done.end(), false);
        --j;
      }
    }
  }
  if (computeWeights) {
    coarseModel->posteriorAlpha = alphaC;
    differenceModel->posteriorAlpha = alphaF;
  }
  if (storeFactors) posteriorFactors = factors;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
