// The posterior computations of the co-kriging calculator: the factor of the joint coarse
// and fine covariance of each output, the posterior weights, the covariance blocks they
// are built from, and the raise of the noise after a failed factorization.

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPPointCovariances.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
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

// After a failed factorization: more noise on the coarse level (and on the fine one
// unless the coarse noise already reaches it). FailedToConverge when the noise cannot
// grow any more or has been raised too often.
void raiseNoise(GPCalculator::CovarianceFunctionParameters& pc, GPCalculator::CovarianceFunctionParameters& pd,
                bool regularizeFine, int& raises) {
  const double step = 0.5 * std::log(1.2);
  pc.logNoiseStd += step;
  if (!regularizeFine) pd.logNoiseStd += step;
  if (++raises > CoGPCalculator::kMaxNoiseRaises || !std::isfinite(pc.logNoiseStd) || !std::isfinite(pd.logNoiseStd))
    QV_THROW(linalg::FailedToConverge());
}

// The rows [begin, begin + count) of m, a view (no rows when count is 0).
Matrix rowBlock(const Matrix& m, int64_t begin, int64_t count) {
  return count > 0 && m.cols > 0 ? m.subarray(begin, begin + count - 1, 0, m.cols - 1) : Matrix(0, m.cols);
}

// The lower-triangular matrix [[L00, 0], [L10, L11]] of a factor, whole.
Matrix assembled(const CoGPCalculator::BlockLTMatrix& L) {
  const int64_t nc = L.L00.rows, nf = L.L11.rows;
  const Matrix T = L.transposedOffDiagonal();
  Matrix A(nc + nf, nc + nf, 0.0);
  for (int64_t i = 0; i < nc; ++i)
    for (int64_t k = 0; k <= i; ++k) A(i, k) = L.L00(i, k);
  for (int64_t i = 0; i < nf; ++i) {
    for (int64_t k = 0; k < nc; ++k) A(nc + i, k) = T(k, i);
    for (int64_t k = 0; k <= i; ++k) A(nc + i, nc + k) = L.L11(i, k);
  }
  return A;
}

// The blocks of the lower-triangular matrix A of nc + nf rows as a factor.
CoGPCalculator::BlockLTMatrix blocksOf(const Matrix& A, int64_t nc, int64_t nf) {
  CoGPCalculator::BlockLTMatrix M(nc, nf, true);
  for (int64_t a = 0; a < nc; ++a)
    for (int64_t b = 0; b < nc; ++b) M.L00(a, b) = b <= a ? A(a, b) : 0.0;
  for (int64_t a = 0; a < nf; ++a) {
    for (int64_t b = 0; b < nc; ++b) M.L10(b, a) = A(nc + a, b);
    for (int64_t b = 0; b < nf; ++b) M.L11(a, b) = b <= a ? A(nc + a, nc + b) : 0.0;
  }
  return M;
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

void CoGPCalculator::readModelPoints(bool inputs, const GPCalculator& model, Matrix& points, Matrix& extra) {
  const auto* sparse = dynamic_cast<const SparseGPCalculator*>(&model);
  if (inputs) {
    points = model.trainPoints;
    extra = sparse ? sparse->extraPoints : Matrix(0, points.cols);
    return;
  }
  points = model.trainValues;
  if (points.rows == 0 || points.cols == 0)
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Model's outputs haven't been saved"));
  extra = Matrix(points.rows, 0);
  if (sparse && sparse->extraPoints.rows > 0) {
    extra = sparse->extraTrainingValues;
    if (extra.rows != points.rows || extra.cols != sparse->extraPoints.rows)
      QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Model's outputs haven't been saved"));
  }
}

void CoGPCalculator::prepareCovarianceMatrixes(Matrix blocks[14]) {
  Matrix Xc, Zc, Xf, Zf;
  readModelPoints(true, *coarseModel, Xc, Zc);
  readModelPoints(true, *differenceModel, Xf, Zf);
  const std::unique_ptr<CovarianceCalculator> kc(
      coarseModel->createCovarianceCalculator(coarseModel->covarianceParameters));
  const std::unique_ptr<CovarianceCalculator> kd(
      differenceModel->createCovarianceCalculator(differenceModel->covarianceParameters));
  const auto covariances = [](const CovarianceCalculator& k, const Matrix& A, const Matrix& B, Matrix& out) {
    out = Matrix(A.rows, B.rows);
    if (A.rows > 0 && B.rows > 0) k.batchCalc(linalg::CblasRowwise, A, linalg::CblasRowwise, B, out);
  };
  covariances(*kc, Xc, Xc, blocks[0]);
  covariances(*kc, Xc, Xf, blocks[1]);
  covariances(*kc, Xf, Xf, blocks[2]);
  covariances(*kd, Xf, Xf, blocks[3]);
  covariances(*kc, Zc, Xc, blocks[4]);
  covariances(*kc, Zc, Xf, blocks[5]);
  covariances(*kc, Zf, Xc, blocks[6]);
  covariances(*kc, Zf, Xf, blocks[7]);
  covariances(*kd, Zf, Xf, blocks[8]);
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
  // The trend covariances of the second fine point set, whose regressors are formed a
  // chunk of rows at a time (fewer rows when memory runs short).
  const int64_t mf = Zf.rows;
  blocks[12] = Matrix(mf, Xc.rows, 0.0);
  blocks[13] = Matrix(mf, Xf.rows, 0.0);
  if (mf == 0) return;
  for (int64_t c = std::min<int64_t>(mf, 1024); c > 0; c /= 2) {
    try {
      Matrix H;
      for (int64_t e = 0; e < mf; e += c) {
        const int64_t rows = std::min(c, mf - e);
        calculateTrendRegressors(*trend, rowBlock(Zf, e, rows), H);
        Matrix to12 = rowBlock(blocks[12], e, rows), to13 = rowBlock(blocks[13], e, rows);
        linalg::cblas_dgemm(false, true, s, H, Hc, 0.0, to12);
        linalg::cblas_dgemm(false, true, s, H, fineHdaRegressors, 0.0, to13);
      }
      return;
    } catch (const std::bad_alloc&) {
    }
  }
  QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("The low fidelity sample is too big to process"));
}

namespace {

// Weights alpha of the joint system K + D, with D the noise on the fine points' diagonal
// (d each), refined towards those of K alone, which the model's values at the fine points
// are made of: each round the fine residual of the exact system is D delta, and delta =
// (K + D)^-1 D delta is added, which shrinks the residual while K is positive
// semi-definite. Stops at the rounding level of the fine values, when the residual no
// longer shrinks, or after the round limit; what is left shows in the fit.
void refineWithoutFineNoise(const CoGPCalculator::BlockLTMatrix& L, double d, const Vector& yf, Vector& alphaC,
                            Vector& alphaF) {
  if (!(d > 0.0) || alphaF.size == 0) return;
  double scale = 0.0;
  for (int64_t i = 0; i < yf.size; ++i) scale = std::max(scale, std::fabs(yf[i]));
  const double target = 1e-14 * std::max(scale, 1.0);
  Vector dc = alphaC.clone(), df = alphaF.clone();
  double previous = std::numeric_limits<double>::infinity();
  for (int round = 0; round < CoGPCalculator::kMaxExactFitRefinements; ++round) {
    double residual = 0.0;
    for (int64_t i = 0; i < df.size; ++i) {
      df[i] *= d;
      residual = std::max(residual, std::fabs(df[i]));
    }
    if (!(residual > target) || !(residual < previous)) return;
    previous = residual;
    for (int64_t i = 0; i < dc.size; ++i) dc[i] = 0.0;
    L.solve(dc, df);
    for (int64_t i = 0; i < dc.size; ++i) alphaC[i] += dc[i];
    for (int64_t i = 0; i < df.size; ++i) alphaF[i] += df[i];
  }
}

}  // namespace

void CoGPCalculator::calculateDensePosteriorParameters(bool computeWeights, bool storeFactors, bool exactFineFit) {
  if (isSparse()) {
    calculateSparsePosteriorParameters(computeWeights, storeFactors);
    return;
  }
  const int64_t nc = coarseModel->trainPoints.rows, nf = differenceModel->trainPoints.rows;
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  Matrix alphaC, alphaF;
  Matrix Yc, Yf, none;
  if (computeWeights) {
    readModelPoints(false, *coarseModel, Yc, none);
    readModelPoints(false, *differenceModel, Yf, none);
    alphaC = Matrix(nc, m);
    alphaF = Matrix(nf, m);
  }
  Matrix blocks[14];
  prepareCovarianceMatrixes(blocks);
  const bool differenceTrend = hasDifferenceTrend();
  Matrix Td;
  if (differenceTrend) differenceModel->calculateTrendCovariance(Td);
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
      const details::OutputScalars os = details::scalarsOf(*this, j);
      const double ac = os.ac, tc = os.tc, rho = os.rho, wc = os.wc, wd = os.wd;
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
        if (differenceTrend) {
          // The kernel (with the noise on its diagonal) and the trend of the difference
          // model by their shares, the noise on the whole.
          const double rd = squared(pd.logNoiseStd);
          for (int64_t a = 0; a < nf; ++a)
            for (int64_t b = 0; b < nf; ++b)
              L.L11(a, b) += wd * (os.da * blocks[3](a, b) + os.dt * (Td(a, b) + (a == b ? rd : 0.0)));
        } else {
          for (int64_t a = 0; a < nf; ++a)
            for (int64_t b = 0; b < nf; ++b) L.L11(a, b) += wd * blocks[3](a, b);
        }
        L.chol();
        if (computeWeights) {
          Vector bc = columnOf(alphaC, j), bf = columnOf(alphaF, j);
          for (int64_t i = 0; i < nc; ++i) bc[i] = Yc(j, i);
          for (int64_t i = 0; i < nf; ++i) bf[i] = Yf(j, i);
          L.solve(bc, bf);
          if (exactFineFit) {
            Vector yf(nf);
            for (int64_t i = 0; i < nf; ++i) yf[i] = Yf(j, i);
            const double d = wd * squared(pd.logNoiseStd) + (regularizeFineCovariance ? rho * rho * wc * rc : 0.0);
            refineWithoutFineNoise(L, d, yf, bc, bf);
          }
        }
        done[static_cast<size_t>(j)] = true;
      } catch (const linalg::NonSPDMatrix&) {
        // More noise, and every output again.
        const double oldRd = squared(pd.logNoiseStd);
        raiseNoise(pc, pd, regularizeFineCovariance, raises);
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
  if (storeFactors) {
    posteriorFactors = factors;
    baseCovarianceInverseFactors.clear();
  }
}

void CoGPCalculator::splitSparseSystemMatrix(const Matrix& S, int64_t nc, int64_t mc, int64_t nf, int64_t mf,
                                             std::vector<Matrix>& blocks) {
  const int64_t rows[2] = {0, nc}, rowCounts[2] = {nc, nf};
  const int64_t cols[4] = {0, nc, nc + mc, nc + mc + nf}, colCounts[4] = {nc, mc, nf, mf};
  blocks.assign(8, Matrix());
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      Matrix& b = blocks[static_cast<size_t>(4 * r + c)];
      if (rowCounts[r] > 0 && colCounts[c] > 0)
        b = S.subarray(rows[r], rows[r] + rowCounts[r] - 1, cols[c], cols[c] + colCounts[c] - 1);
      else
        b = Matrix(rowCounts[r], colCounts[c]);
    }
}

void CoGPCalculator::calculateSparsePosteriorParameters(bool computeWeights, bool storeFactors) {
  Matrix Xc, Zc, Xf, Zf;
  readModelPoints(true, *coarseModel, Xc, Zc);
  readModelPoints(true, *differenceModel, Xf, Zf);
  const int64_t nc = Xc.rows, mc = Zc.rows, nf = Xf.rows, mf = Zf.rows;
  const int64_t m = coarseModel->outputNormalizer->usedSize();
  const bool trend = static_cast<bool>(coarseModel->trendFunction);
  Matrix Yc, Yc2, Yf, Yf2, alphaC, alphaF;
  if (computeWeights) {
    readModelPoints(false, *coarseModel, Yc, Yc2);
    readModelPoints(false, *differenceModel, Yf, Yf2);
    alphaC = Matrix(nc, m);
    alphaF = Matrix(nf, m);
  }
  Matrix blocks[14];
  prepareCovarianceMatrixes(blocks);
  // A difference trend (of a dense difference model) and its covariance at the fine points.
  const bool differenceTrend = hasDifferenceTrend();
  Matrix Td;
  if (differenceTrend) differenceModel->calculateTrendCovariance(Td);
  // The diagonal of K_d(X_f, X_f) apart from the rest of it.
  Vector u(nf);
  for (int64_t i = 0; i < nf; ++i) {
    u[i] = blocks[3](i, i);
    blocks[3](i, i) = 0.0;
  }
  GPCalculator::CovarianceFunctionParameters& pc = coarseModel->covarianceParameters;
  GPCalculator::CovarianceFunctionParameters& pd = differenceModel->covarianceParameters;
  BlockLTMatrix V(nc, nf, true), W(nc, nf, true);
  Matrix S(nc + nf, nc + mc + nf + mf);
  std::vector<Matrix> parts;
  splitSparseSystemMatrix(S, nc, mc, nf, mf, parts);
  Matrix F = rowBlock(S, 0, nc), G = rowBlock(S, nc, nf);
  std::vector<BlockLTMatrix> factors, baseInverses;
  std::vector<bool> done(static_cast<size_t>(m), false);
  int raises = 0;
  // C(A, B) of the coarse level, transposed or not, into out of op(A)'s shape.
  const auto coarseAverage = [&](bool trans, double ac, double tc, int kernelBlock, int trendBlock, Matrix& out) {
    weightedMatrixAverage(trans, ac, blocks[kernelBlock], trans, tc, trend ? blocks[trendBlock] : blocks[kernelBlock],
                          out);
  };
  while (std::find(done.begin(), done.end(), false) != done.end()) {
    for (int64_t j = 0; j < m; ++j) {
      if (done[static_cast<size_t>(j)]) continue;
      const details::OutputScalars os = details::scalarsOf(*this, j);
      const double ac = os.ac, tc = os.tc, rho = os.rho, wc = os.wc, wd = os.wd;
      const double rc = squared(pc.logNoiseStd), rd = squared(pd.logNoiseStd);
      // The difference level's prior covariance between fine points a and b: the kernel's,
      // with the trend's by their shares.
      const auto difference = [&](int64_t a, int64_t b) {
        const double k = a == b ? u[a] : blocks[3](a, b);
        return differenceTrend ? os.da * k + os.dt * Td(a, b) : k;
      };
      // The weights of the coarse and of the fine observations.
      const double sc = 1.0 / std::sqrt(wc * rc), sf = 1.0 / std::sqrt(wd * rd + rho * rho * wc * rc);
      try {
        // V: the covariance of the model's values at X_c and X_f, with the noise as a
        // nugget; S: their covariances with the weighted observations.
        coarseAverage(false, ac, tc, 0, 9, V.L00);
        parts[0].inject(V.L00);
        scale(parts[0], wc * sc);
        addToDiagonal(V.L00, rc);
        scale(V.L00, wc);
        coarseAverage(false, ac, tc, 1, 10, V.L10);
        parts[2].inject(V.L10);
        scale(parts[2], rho * wc * sf);
        linalg::transpose(V.L10, parts[4]);
        scale(parts[4], rho * wc * sc);
        scale(V.L10, wc * rho);
        coarseAverage(false, ac, tc, 2, 11, V.L11);
        for (int64_t a = 0; a < nf; ++a)
          for (int64_t b = 0; b < nf; ++b)
            parts[6](a, b) = sf * (rho * rho * wc * V.L11(a, b) + wd * difference(a, b));
        if (regularizeFineCovariance) addToDiagonal(V.L11, rc);
        scale(V.L11, rho * rho * wc);
        for (int64_t a = 0; a < nf; ++a)
          for (int64_t b = 0; b < nf; ++b) V.L11(a, b) += wd * (a == b ? difference(a, b) + rd : difference(a, b));
        V.chol();
        if (mc > 0) {
          // The second coarse point set enters through the coarse kernel alone: a sparse
          // coarse model has no trend.
          linalg::transpose(blocks[4], parts[1]);
          scale(parts[1], wc * sc);
          linalg::transpose(blocks[5], parts[5]);
          scale(parts[5], rho * wc * sc);
        }
        if (mf > 0) {
          coarseAverage(true, ac, tc, 6, 12, parts[3]);
          scale(parts[3], rho * wc * sf);
          coarseAverage(true, ac, tc, 7, 13, parts[7]);
          for (int64_t a = 0; a < nf; ++a)
            for (int64_t b = 0; b < mf; ++b)
              parts[7](a, b) = rho * rho * wc * sf * parts[7](a, b) + wd * sf * blocks[8](b, a);
        }
        // [F; G] <- L_V^-1 S.
        linalg::cblas_dtrsm_l(false, true, V.L00, F);
        linalg::cblas_dgemm(true, false, -1.0, V.L10, F, 1.0, G);
        linalg::cblas_dtrsm_l(false, true, V.L11, G);
        // W = [F; G] [F; G]^T + I.
        linalg::cblas_dsyrk(linalg::CblasLower, false, 1.0, F, 0.0, W.L00);
        addToDiagonal(W.L00, 1.0);
        linalg::cblas_dgemm(false, true, 1.0, F, G, 0.0, W.L10);
        linalg::cblas_dsyrk(linalg::CblasLower, false, 1.0, G, 0.0, W.L11);
        addToDiagonal(W.L11, 1.0);
        W.chol();
        if (storeFactors) {
          // The base values' inverse factor L_V^-1, then M = L_W^-1 L_V^-1 = (L_V L_W)^-1, so
          // that M^T M = (V + S S^T)^-1. Solving with one factor after the other keeps the
          // digits that inverting their product loses when the noise is small (L_V then
          // nearly singular, L_W large).
          Matrix inverse(nc + nf, nc + nf, 0.0);
          for (int64_t i = 0; i < nc + nf; ++i) inverse(i, i) = 1.0;
          linalg::cblas_dtrsm_l(false, true, assembled(V), inverse);
          const BlockLTMatrix baseInverse = blocksOf(inverse, nc, nf);
          linalg::cblas_dtrsm_l(false, true, assembled(W), inverse);
          if (factors.size() <= static_cast<size_t>(j)) {
            factors.resize(static_cast<size_t>(m));
            baseInverses.resize(static_cast<size_t>(m));
          }
          factors[static_cast<size_t>(j)] = blocksOf(inverse, nc, nf);
          baseInverses[static_cast<size_t>(j)] = baseInverse;
        }
        if (computeWeights) {
          Vector y(nc + mc + nf + mf);
          for (int64_t i = 0; i < nc; ++i) y[i] = sc * Yc(j, i);
          for (int64_t i = 0; i < mc; ++i) y[nc + i] = sc * Yc2(j, i);
          for (int64_t i = 0; i < nf; ++i) y[nc + mc + i] = sf * Yf(j, i);
          for (int64_t i = 0; i < mf; ++i) y[nc + mc + nf + i] = sf * Yf2(j, i);
          Vector bc = columnOf(alphaC, j), bf = columnOf(alphaF, j);
          linalg::cblas_dgemv(false, 1.0, F, y, 0.0, bc);
          linalg::cblas_dgemv(false, 1.0, G, y, 0.0, bf);
          W.solve(bc, bf);
          V.backward(bc, bf);
          bool nanC = false, nanF = false;
          for (int64_t i = 0; i < nc; ++i) nanC = nanC || std::isnan(bc[i]);
          for (int64_t i = 0; i < nf; ++i) nanF = nanF || std::isnan(bf[i]);
          if (nanC && nanF) QV_THROW(linalg::FailedToConverge());
        }
        done[static_cast<size_t>(j)] = true;
        continue;
      } catch (const linalg::NonSPDMatrix&) {
      } catch (const linalg::FailedToConverge&) {
      }
      // More noise, and every output again.
      raiseNoise(pc, pd, regularizeFineCovariance, raises);
      std::fill(done.begin(), done.end(), false);
      --j;
    }
  }
  if (computeWeights) {
    coarseModel->posteriorAlpha = alphaC;
    differenceModel->posteriorAlpha = alphaF;
  }
  if (storeFactors) {
    posteriorFactors = factors;
    baseCovarianceInverseFactors = baseInverses;
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
