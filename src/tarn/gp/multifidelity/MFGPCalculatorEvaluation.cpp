// Evaluation of the multi-fidelity calculator at a point: the posterior mean of the top-level
// process with its gradient, the fine-only outputs, and the posterior standard deviation
// from the block factors of the joint covariance.

#include "tarn/gp/multifidelity/MFGPCalculator.h"

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/numerics/WideRangeSum.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Training points are taken in blocks of at most this many, so the scratch for covariances keeps a
// fixed size however large a level is: 2500 points run as 1024, 1024 and 452.
constexpr int64_t kBlock = 1024;

[[noreturn]] void invalidState(const char* message) {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(message));
}

// One normalized gradient (m x d) in the caller's layout of the full counts.
void scatterGradient(const Matrix& full, double* out, int64_t ld, GradientOutputOrder order) {
  // The leading dimension steps over outputs in one order and over inputs in the other. With ld 5,
  // full(1, 2) lands at out[7] for GradientFMajor and at out[11] otherwise.
  for (int64_t o = 0; o < full.rows; ++o)
    for (int64_t k = 0; k < full.cols; ++k) (order == GradientFMajor ? out[o * ld + k] : out[k * ld + o]) = full(o, k);
}

// K(z, X_i) and, with gradient, the rows dK(z, X_i)/dz for points first .. first + count - 1,
// spread over the worker pool; each point writes its own entries.
void crossCovariances(const CovarianceCalculator& K, const Vector& z, const Matrix& X, int64_t first, int64_t count,
                      double* values, int64_t valueStride, Matrix* gradient, bool gradientColumns) {
  const int64_t Q = K.sizeX(), P = K.evaluationCost();
  // The estimated work per point, passed only to the planner that splits the range. It does not
  // enter the computed numbers.
  const int64_t cost = values && gradient ? 8 * Q * (P + 1) : gradient ? 8 * Q * P : 8 * P;
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
          const double* point = X.rowPtr(first + i);
          if (values) values[i * valueStride] = K.calc(z.data, 1, point, 1);
          if (gradient) {
            // With columns, point i fills column i of a d x count matrix, stepping by ld;
            // otherwise it fills row i of a count x d matrix. The caller must size the matrix to
            // match the flag.
            if (gradientColumns)
              K.calcGradient(z.data, 1, point, 1, gradient->data + i, gradient->ld);
            else
              K.calcGradient(z.data, 1, point, 1, gradient->rowPtr(i), 1);
          }
        }
      },
      par::planStaticParFor(count, cost));
}

}  // namespace

// Hands back a raw pointer; the callers here wrap it in a unique_ptr at once. A level out of range
// throws through at().
CovarianceCalculator* MFGPCalculator::createCovarianceCalculator(uint64_t level) const {
  const LevelData& l = levels.at(static_cast<size_t>(level));
  return GPCalculator::makeCovarianceCalculator(l.covarianceType, inputNormalizer ? inputNormalizer->usedSize() : 0,
                                                l.covarianceParameters);
}

void MFGPCalculator::calc(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                          GradientOutputOrder order) const {
  if (!isValid()) invalidState("The MFGP approximator is in invalid state.");
  if (!x) QV_THROW(ex::NullPointerException());
  if (!f && !dfdx) return;
  // The order of the two calls matters: the first writes every gradient row from the levels, and
  // the second then overwrites the outputs that belong to the fine-only model.
  calculateCoKrigingValues(x, ldx, f, ldf, dfdx, lddf, order);
  calculateFineOnlyValues(x, ldx, f, ldf, dfdx, lddf, order);
}

void MFGPCalculator::calculateCoKrigingValues(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx,
                                              int64_t lddf, GradientOutputOrder order) const {
  const int64_t L = levelCount();
  // Must come before the normalizers are touched, because a calculator that has only the fine-only
  // model has no last level to take an output normalizer from.
  if (L == 0 || (!f && !dfdx)) return;
  const int64_t d = inputNormalizer->usedSize();
  const StdDataNormalizer& output = *levels.back().outputNormalizer;
  const int64_t m = output.usedSize();
  Vector z(d);
  inputNormalizer->apply(x, ldx, z.data, 1);
  std::vector<std::unique_ptr<CovarianceCalculator>> K;
  for (int64_t l = 0; l < L; ++l) K.emplace_back(createCovarianceCalculator(static_cast<uint64_t>(l)));
  Vector v(m, 0.0);
  Matrix G;
  if (dfdx) G = Matrix(m, d, 0.0);
  Vector c(f ? kBlock : 0);
  Matrix dc(dfdx ? kBlock : 0, d);
  Vector w(m);
  Matrix W(dfdx ? m : 0, d);
  for (int64_t l = 0; l < L; ++l) {
    const LevelData& level = levels[static_cast<size_t>(l)];
    const int64_t n = level.trainPoints.rows;
    // The values of level l are built from the processes 0 to l, so each process k up to l adds
    // its weighted kernel sum over that level's points with the same alpha. Three levels give six
    // such pairs.
    for (int64_t k = 0; k <= l; ++k) {
      const Vector& weight = coarseCoefficientsMatrix.at(l, k);
      for (int64_t b = 0; b < n; b += kBlock) {
        const int64_t B = std::min(kBlock, n - b);
        crossCovariances(*K[static_cast<size_t>(k)], z, level.trainPoints, b, B, f ? c.data : nullptr, 1,
                         dfdx ? &dc : nullptr, false);
        for (int64_t o = 0; o < m; ++o) {
          const double* alpha = level.posteriorAlpha.rowPtr(o) + b;
          if (f) {
            double sum = 0.0;
            for (int64_t i = 0; i < B; ++i) sum += alpha[i] * c[i];
            v[o] += weight[o] * sum;
          }
          // A zero weight skips the whole derivative sum, which saves d passes over the block and
          // keeps a sum that is not finite from becoming NaN through a product with zero.
          if (dfdx && weight[o] != 0.0) {
            for (int64_t j = 0; j < d; ++j) {
              double sum = 0.0;
              for (int64_t i = 0; i < B; ++i) sum += alpha[i] * dc(i, j);
              G(o, j) += weight[o] == 1.0 ? sum : weight[o] * sum;
            }
          }
        }
      }
    }
  }
  // The kernel sums have to be copied before the trends are added to v, because mendTrendValues
  // adds the trends anew in another way. The copy's size also serves below as the sign that some
  // level has a trend.
  const Vector kernels = f && hasLevelTrends() ? v.clone() : Vector();
  // The level trends through their weights: beta_k[o] . h_k(z) and its gradient.
  for (int64_t k = 0; k < L; ++k) {
    const LevelData& trended = levels[static_cast<size_t>(k)];
    if (!trended.trendFunction) continue;
    Vector h;
    Matrix dh;
    levelTrendAt(k, z, h, dfdx ? &dh : nullptr);
    const Matrix& beta = trended.trendWeights;
    for (int64_t o = 0; o < m; ++o)
      for (int64_t q = 0; q < h.size; ++q) {
        if (f) v[o] += beta(o, q) * h[q];
        // dh is laid out with inputs in rows and regressors in columns, the reverse of G, hence
        // dh(j, q) beside G(o, j).
        if (dfdx)
          for (int64_t j = 0; j < d; ++j) G(o, j) += beta(o, q) * dh(j, q);
      }
  }
  if (f) {
    output.reverse(v.data, 1, f, ldf);
    // Runs after the values are back in user units, since it judges each output by whether that
    // final number is finite.
    if (kernels.size > 0) mendTrendValues(x, ldx, z, kernels, f, ldf);
  }
  if (dfdx) {
    // G covers only the used outputs and inputs, while the caller's layout covers the full counts,
    // so the result is expanded into a full matrix first.
    Matrix full(output.size(), inputNormalizer->size());
    StdDataNormalizer::reverseDerivative(*inputNormalizer, output, G, GradientFMajor, full, GradientFMajor);
    scatterGradient(full, dfdx, lddf, order);
  }
}

void MFGPCalculator::mendTrendValues(const double* x, int64_t ldx, const Vector& z, const Vector& kernels, double* f,
                                     int64_t ldf) const {
  const int64_t D = inputNormalizer->size();
  // At an input that is not a number or is infinite the values keep what the arithmetic
  // gives them, as the exported code does; what is mended here is a finite input.
  for (int64_t i = 0; i < D; ++i)
    if (!std::isfinite(x[i * ldx])) return;
  const IndexVector& used = inputNormalizer->usedComponents();
  // A normalized coordinate of exactly the largest double from a finite input is taken as one held
  // at the limit of the range. The trend computed from it cannot be relied on, so every used
  // output is then summed again, even a finite one.
  bool held = false;
  for (int64_t j = 0; j < z.size; ++j)
    held = held || (std::fabs(z[j]) == std::numeric_limits<double>::max() && std::isfinite(x[used[j] * ldx]));
  const StdDataNormalizer& output = *levels.back().outputNormalizer;
  const IndexVector& outputs = output.usedComponents();
  for (int64_t k = 0; k < outputs.size; ++k) {
    // k counts used outputs and outputs[k] is the position among all of them. With used outputs 0
    // and 2, k = 1 reads kernels[1] and row 1 of the trend weights but writes f[2 * ldf].
    double& value = f[outputs[k] * ldf];
    if (!held && std::isfinite(value)) continue;
    // The value's terms in user units, summed as wide products: the kernel sums, then each
    // level's trend taken at x itself with its weights.
    numerics::WideRangeSum sum;
    sum.add(numerics::WideRangeProduct(output.mean()[outputs[k]]));
    // The product stays in wide form because it may exceed a double and still cancel: a deviation
    // of 1e200 times a kernel sum of 1e150 is 1e350, which a trend term of similar size and
    // opposite sign can bring back into range.
    numerics::WideRangeProduct scaled(output.deviation()[outputs[k]]);
    scaled.times(kernels[k]);
    sum.add(scaled);
    const numerics::WideRangeProduct factor(output.deviation()[outputs[k]]);
    for (const LevelData& level : levels)
      if (level.trendFunction)
        LinearTrendFunction::addWeightedTrendTerms(*level.trendFunction, x, ldx, level.trendWeights.rowPtr(k), factor,
                                                   sum);
    const double mended = sum.value();
    // A mended NaN never replaces a number or an infinity; a value that is already NaN takes
    // whatever the new sum gives.
    if (std::isnan(value) || !std::isnan(mended)) value = mended;
  }
}

namespace {

// Copies the fine-only model's outputs listed in indexes (values and F-major gradient rows).
void copyAlternative(const linalg::IndexVector& indexes, const std::vector<double>& values, const Matrix& gradient,
                     double* f, int64_t ldf, double* dfdx, int64_t lddf, GradientOutputOrder order) {
  for (int64_t i = 0; i < indexes.size; ++i) {
    // The same index picks the source and the target, so both models number their outputs alike:
    // an index of 1 copies values[1] to f[ldf].
    const int64_t o = indexes[i];
    if (f) f[o * ldf] = values[static_cast<size_t>(o)];
    if (dfdx)
      for (int64_t j = 0; j < gradient.cols; ++j)
        (order == GradientFMajor ? dfdx[o * lddf + j] : dfdx[j * lddf + o]) = gradient(o, j);
  }
}

}  // namespace

void MFGPCalculator::calculateFineOnlyValues(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx,
                                             int64_t lddf, GradientOutputOrder order) const {
  if (!alternativeModel || (!f && !dfdx)) return;
  const int64_t M = alternativeModel->outputNormalizer->size(), D = alternativeModel->inputNormalizer->size();
  // The fine-only model fills all its M outputs, so it writes to scratch. Writing straight to f
  // would destroy the outputs that the levels have already supplied.
  std::vector<double> values(static_cast<size_t>(M));
  Matrix gradient(dfdx ? M : 0, D);
  alternativeModel->calcValue(x, ldx, values.data(), 1, dfdx ? gradient.data : nullptr, gradient.ld, GradientFMajor);
  copyAlternative(alternativeOutputIndexes, values, gradient, f, ldf, dfdx, lddf, order);
}

void MFGPCalculator::estimateError(const double* x, int64_t ldx, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                                   GradientOutputOrder order) const {
  // A calculator whose error-prediction data were removed cannot answer either.
  if (!isErrorPredictionReady()) invalidState("Object can't be saved because it's now in invalid state");
  // Stricter than calc: asking for neither values nor gradients throws here instead of returning
  // quietly.
  if (!x || (!f && !dfdx)) QV_THROW(ex::NullPointerException());
  if (!levels.empty()) {
    const StdDataNormalizer& output = *levels.back().outputNormalizer;
    const int64_t d = inputNormalizer->usedSize(), m = output.usedSize(), M = output.size();
    Vector z(d);
    inputNormalizer->apply(x, ldx, z.data, 1);
    Vector variance(m);
    Matrix gradient(dfdx ? m : 0, d);
    calculateNormalizedErrors(z, variance, gradient);
    // The gradient needs the standard deviation even when the caller wants no values, so it then
    // goes to a private buffer with stride 1.
    std::vector<double> own(f ? 0 : static_cast<size_t>(M));
    double* target = f ? f : own.data();
    const int64_t stride = f ? ldf : 1;
    output.reverseVariance(variance.data, 1, target, stride);
    // The variance is converted to user units first and the root taken afterwards, in place.
    for (int64_t i = 0; i < M; ++i) target[i * stride] = std::sqrt(target[i * stride]);
    if (dfdx) {
      Matrix full(M, inputNormalizer->size());
      StdDataNormalizer::reverseAEDerivative(*inputNormalizer, output, gradient, GradientFMajor, full, GradientFMajor);
      for (int64_t i = 0; i < M; ++i) {
        const double sigma = target[i * stride];
        // The chain rule below divides by sigma. At zero the derivative of the root does not
        // exist, and for a subnormal sigma the quotient can overflow, so these rows become NaN.
        const bool degenerate = std::isnan(sigma) || sigma == 0.0 || std::fpclassify(sigma) == FP_SUBNORMAL;
        for (int64_t j = 0; j < full.cols; ++j)
          full(i, j) = degenerate ? std::numeric_limits<double>::quiet_NaN() : full(i, j) * (0.5 / sigma);
      }
      scatterGradient(full, dfdx, lddf, order);
    }
  }
  // Also runs without any levels, and after them, so that its estimates replace theirs for the
  // listed outputs.
  if (alternativeModel) {
    const int64_t M = alternativeModel->outputNormalizer->size(), D = alternativeModel->inputNormalizer->size();
    std::vector<double> values(static_cast<size_t>(M));
    Matrix gradient(dfdx ? M : 0, D);
    alternativeModel->calcError(x, ldx, values.data(), 1, dfdx ? gradient.data : nullptr, gradient.ld, GradientFMajor);
    copyAlternative(alternativeOutputIndexes, values, gradient, f, ldf, dfdx, lddf, order);
  }
}

namespace {

// What every output's error shares at one point: the cross covariances K_k(z, X_l) (entry
// l (l + 1) / 2 + k) with their derivatives (d x n_l), the self covariances and the noise
// model's prediction.
struct ErrorTerms {
  // Entries follow the order (0,0), (1,0), (1,1), (2,0) and so on; the pair l = 2, k = 1 is entry
  // 4.
  std::vector<Vector> cross;
  std::vector<Matrix> crossGradient;
  std::vector<double> kappa;
  std::vector<Vector> kappaGradient;
  // The trends' covariances T_k(z, X_l) laid out as cross (empty for a level without a
  // trend) with their derivatives (d x n_l), and per level T_k(z, z) with half its gradient.
  std::vector<Vector> trendCross;
  std::vector<Matrix> trendCrossGradient;
  std::vector<double> trendSelf;
  std::vector<Vector> trendSelfGradient;
  Vector logNoise;       // m, with a noise model
  Matrix noiseGradient;  // m x d, with a noise model and gradients
};

// Computed once per point, before the loops over outputs. With selfTerms false, kappa and
// kappaGradient stay empty and must not be read.
ErrorTerms errorTerms(const MFGPCalculator& c, const Vector& z, bool gradients, bool selfTerms) {
  const int64_t L = c.levelCount(), d = z.size;
  ErrorTerms t;
  std::vector<std::unique_ptr<CovarianceCalculator>> K;
  for (int64_t l = 0; l < L; ++l) K.emplace_back(c.createCovarianceCalculator(static_cast<uint64_t>(l)));
  for (int64_t k = 0; k < L && selfTerms; ++k) {
    t.kappa.push_back(K[size_t(k)]->calc(z.data, 1, z.data, 1));
    Vector g(d, 0.0);
    // The derivative is taken in the first argument only. As K is symmetric, this is half the
    // gradient of K(z, z), and the caller doubles it at the end.
    if (gradients) K[size_t(k)]->calcGradient(z.data, 1, z.data, 1, g.data, 1);
    t.kappaGradient.push_back(g);
  }
  // The nesting of these loops, k up to l inside l, is what makes the index l (l + 1) / 2 + k
  // valid; the trend terms below must be pushed in the same order.
  for (int64_t l = 0; l < L; ++l) {
    const Matrix& X = c.levels[size_t(l)].trainPoints;
    for (int64_t k = 0; k <= l; ++k) {
      Vector values(X.rows);
      Matrix derivative(gradients ? d : 0, X.rows);
      crossCovariances(*K[size_t(k)], z, X, 0, X.rows, values.data, 1, gradients ? &derivative : nullptr, true);
      t.cross.push_back(values);
      t.crossGradient.push_back(derivative);
    }
  }
  for (int64_t k = 0; k < L; ++k) {
    const MFGPCalculator::LevelData& trended = c.levels[size_t(k)];
    Vector h;
    Matrix dh;
    if (trended.trendFunction) c.levelTrendAt(k, z, h, gradients ? &dh : nullptr);
    const double scale = trended.trendCovarianceScale;
    double self = 0.0;
    Vector selfGradient(d, 0.0);
    for (int64_t q = 0; q < h.size; ++q) {
      // With scale 2 and regressors 1 and 3 this gives 2 * (1 + 9) = 20. A level without a trend
      // leaves h empty, so its terms stay zero.
      self += scale * h[q] * h[q];
      if (gradients)
        for (int64_t j = 0; j < d; ++j) selfGradient[j] += scale * h[q] * dh(j, q);
    }
    t.trendSelf.push_back(self);
    t.trendSelfGradient.push_back(selfGradient);
  }
  for (int64_t l = 0; l < L; ++l)
    for (int64_t k = 0; k <= l; ++k) {
      const MFGPCalculator::LevelData& trended = c.levels[size_t(k)];
      // The empty entries are pushed before the check for a trend, so the positions stay aligned
      // with cross even where a level has none.
      t.trendCross.emplace_back();
      t.trendCrossGradient.emplace_back();
      if (!trended.trendFunction) continue;
      Vector h;
      Matrix dh;
      c.levelTrendAt(k, z, h, gradients ? &dh : nullptr);
      // The regressor matrices of trend k start at its own level, so those for the points of level
      // l sit at position l - k.
      const Matrix& R = trended.trendRegressors[size_t(l - k)];
      const double scale = trended.trendCovarianceScale;
      Vector values(R.rows, 0.0);
      Matrix derivative(gradients ? d : 0, R.rows, 0.0);
      for (int64_t i = 0; i < R.rows; ++i)
        for (int64_t q = 0; q < R.cols; ++q) {
          values[i] += scale * h[q] * R(i, q);
          for (int64_t j = 0; j < derivative.rows; ++j) derivative(j, i) += scale * dh(j, q) * R(i, q);
        }
      t.trendCross.back() = values;
      t.trendCrossGradient.back() = derivative;
    }
  const MFGPCalculator::LevelData& top = c.levels.back();
  if (top.outputNoiseModel) {
    const StdDataNormalizer& in = *c.inputNormalizer;
    const int64_t D = in.size(), q = top.outputNoiseModel->sizeF();
    std::vector<double> x(static_cast<size_t>(D));
    // The noise model works on all D inputs in user units, so the normalized point is converted
    // back first.
    in.reverse(z.data, 1, x.data(), 1);
    t.logNoise = Vector(q);
    Matrix raw(gradients ? q : 0, D);
    top.outputNoiseModel->calc(x.data(), 1, t.logNoise.data, 1, gradients ? raw.data : nullptr, raw.ld, GradientFMajor);
    if (gradients) {
      t.noiseGradient = Matrix(q, d, 0.0);
      const linalg::IndexVector& used = in.usedComponents();
      for (int64_t o = 0; o < q; ++o)
        for (int64_t j = 0; j < d; ++j) t.noiseGradient(o, j) = in.deviation()[used[j]] * raw(o, used[j]);
    }
  }
  return t;
}

// sigma2_k and tau2_k, their sum S, the shares s_k and t_k and the accumulated
// coefficients A_k of output o; the regularization R_k weighed by s_k + t_k.
struct Amplitudes {
  // Everything but S, sigma2, tau2 and A is relative to the total S, so the prediction is worked
  // out in shares and multiplied by S once at the end. With sigma2 of 3 and 1 and no trends, S is
  // 4 and the shares are 0.75 and 0.25. At least one level is required, since L - 1 would wrap
  // around.
  std::vector<double> sigma2, tau2, s, t, A, R;
  double S = 0.0;
  Amplitudes(const MFGPCalculator& c, int64_t o) {
    const size_t L = c.levels.size();
    sigma2.resize(L);
    tau2.resize(L);
    A.assign(L, 1.0);
    for (size_t k = 0; k < L; ++k) {
      sigma2[k] = std::exp(2.0 * c.levels[k].covarianceParameters.logCovarianceMagnitude[o]);
      tau2[k] = MFGPCalculator::trendVariance(c.levels[k], o);
      S += sigma2[k] + tau2[k];
    }
    s = sigma2;
    t = tau2;
    linalg::scaleSafely(static_cast<int64_t>(L), S, s.data(), 1);
    linalg::scaleSafely(static_cast<int64_t>(L), S, t.data(), 1);
    R.resize(L);
    for (size_t k = 0; k < L; ++k)
      R[k] = std::exp(2.0 * c.levels[k].covarianceParameters.logNoiseStd) * (sigma2[k] + tau2[k]);
    linalg::scaleSafely(static_cast<int64_t>(L), S, R.data(), 1);
    // Runs from the level below the top down to 0, because each A needs the one above it; the top
    // keeps 1. Coefficients 2 and 0.5 on three levels give A = 1, 0.5, 1.
    for (size_t k = L - 1; k-- > 0;) A[k] = c.levels[k].coarseCoefficient[o] * A[k + 1];
  }
};

// The regularization r[o] of the top level's prediction.
double regularization(const MFGPCalculator& c, const Amplitudes& a, const ErrorTerms& t, int64_t o) {
  const size_t L = c.levels.size();
  // The noise model predicts a logarithm and replaces the constant regularization altogether,
  // including the coarse levels' part.
  if (c.levels.back().outputNoiseModel) return std::exp(t.logNoise[o]);
  double r = a.R[L - 1];
  if (c.useCoarseModelRegularization)
    for (size_t k = 0; k + 1 < L; ++k) r += a.A[k] * a.A[k] * a.R[k];
  return r;
}

// The blocks of the covariance k_o(z) of the top-level process with every level's values.
std::vector<Vector> topCovariance(const MFGPCalculator& c, const ErrorTerms& t, int64_t o) {
  // One block per level q, in the block order of the posterior factors it is solved with. The
  // kernels and the trends of the processes l up to q carry separate weights.
  std::vector<Vector> k;
  for (int64_t q = 0; q < c.levelCount(); ++q) {
    Vector block(c.levels[size_t(q)].trainPoints.rows, 0.0);
    for (int64_t l = 0; l <= q; ++l) {
      const double w = c.coarseCoefficientsMatrix.at(q, l)[o];
      const Vector& K = t.cross[size_t(q * (q + 1) / 2 + l)];
      for (int64_t i = 0; i < block.size; ++i) block[i] += w * K[i];
      const Vector& T = t.trendCross[size_t(q * (q + 1) / 2 + l)];
      if (T.size == 0) continue;
      const double wt = c.trendCoefficientsMatrix.at(q, l)[o];
      for (int64_t i = 0; i < block.size; ++i) block[i] += wt * T[i];
    }
    k.push_back(block);
  }
  return k;
}

}  // namespace

void MFGPCalculator::calculateNormalizedErrors(const Vector& z, Vector& variance, Matrix& gradient) const {
  const int64_t L = levelCount(), d = z.size, m = variance.size;
  const bool gradients = gradient.rows > 0 && gradient.cols > 0;
  const bool sparse = isSparse();
  const ErrorTerms t = errorTerms(*this, z, gradients, true);
  for (int64_t o = 0; o < m; ++o) {
    const Amplitudes a(*this, o);
    const double r = regularization(*this, a, t, o);
    // The prior variance of the top-level process and half its derivative.
    double h = 0.0;
    // hypot builds the root of the sum of squares, so nothing is squared until h * h below. The
    // top level is left out here and added there, its A being 1.
    for (int64_t k = 0; k + 1 < L; ++k)
      h = std::hypot(h, a.A[size_t(k)] * std::sqrt(a.s[size_t(k)] * t.kappa[size_t(k)]));
    // The trends' prior variances add linearly (zero without trends).
    double trendPrior = 0.0;
    for (int64_t k = 0; k < L; ++k)
      trendPrior += a.A[size_t(k)] * a.A[size_t(k)] * a.t[size_t(k)] * t.trendSelf[size_t(k)];
    const double V = h * h + a.s[size_t(L - 1)] * t.kappa[size_t(L - 1)] + trendPrior;
    std::vector<Vector> k = topCovariance(*this, t, o);
    const linalg::BlockTriangularMatrix& F = posteriorFactors[size_t(o)];
    // Solves in place, so k now holds F^-1 k. Its squared length e * e is the variance that the
    // training values explain.
    F.solve(linalg::CblasNoTrans, k);
    double e = 0.0;
    for (const Vector& block : k) e = std::hypot(e, linalg::cblas_dnrm2(block));
    // Sparse: the posterior variance of what the base values carry, |G^-1 F^-1 k|^2, beside
    // the prior variance they leave unexplained; with gradients k becomes F^-1 k less
    // G^-T G^-1 F^-1 k, whose product with F^-1 dk is the half-gradient of both.
    double carried = 0.0;
    if (sparse) {
      std::vector<Vector> u;
      // Cloned because the solves overwrite u, while the gradient still needs k.
      for (const Vector& block : k) u.push_back(block.clone());
      sparsePosteriorFactors[size_t(o)].solve(linalg::CblasNoTrans, u);
      for (const Vector& block : u) carried = std::hypot(carried, linalg::cblas_dnrm2(block));
      if (gradients) {
        // This overwrites u once more, so carried has to be measured before it.
        sparsePosteriorFactors[size_t(o)].solve(linalg::CblasTrans, u);
        for (size_t q = 0; q < k.size(); ++q) linalg::cblas_daxpy(-1.0, u[q], k[q]);
      }
    }
    // A negative unexplained variance is 0; one that is not a number (an input that is
    // not, or an infinite one) stays so, as in the exported code.
    const double unexplained = V - e * e;
    // Only the unexplained part is held at zero, before the others are added. With V = 1, e = 0.8,
    // carried = 0.3, r = 0.01 and S = 2, the result is (0.36 + 0.09 + 0.01) * 2 = 0.92.
    variance[o] = ((unexplained < 0.0 ? 0.0 : unexplained) + carried * carried + r) * a.S;
    if (!gradients) continue;
    std::vector<Matrix> T;
    for (int64_t q = 0; q < L; ++q) {
      // Row j holds the derivative of block q by input j. The weights must match those in
      // topCovariance, or the gradient would belong to another variance.
      Matrix block(d, levels[size_t(q)].trainPoints.rows, 0.0);
      for (int64_t l = 0; l <= q; ++l) {
        const double w = coarseCoefficientsMatrix.at(q, l)[o];
        const Matrix& dK = t.crossGradient[size_t(q * (q + 1) / 2 + l)];
        for (int64_t j = 0; j < d; ++j)
          for (int64_t i = 0; i < block.cols; ++i) block(j, i) += w * dK(j, i);
        const Matrix& dT = t.trendCrossGradient[size_t(q * (q + 1) / 2 + l)];
        if (dT.rows == 0) continue;
        const double wt = trendCoefficientsMatrix.at(q, l)[o];
        for (int64_t j = 0; j < d; ++j)
          for (int64_t i = 0; i < block.cols; ++i) block(j, i) += wt * dT(j, i);
      }
      T.push_back(block);
    }
    // The derivatives lie in rows, so the transposed factor is applied from the right, which gives
    // the rows of F^-1 dk.
    F.solve(linalg::CblasTrans, linalg::CblasRight, T);
    for (int64_t j = 0; j < d; ++j) {
      double hj = 0.0;
      for (int64_t kk = 0; kk + 1 < L; ++kk)
        hj = std::hypot(hj, a.A[size_t(kk)] * std::sqrt(a.s[size_t(kk)] * t.kappaGradient[size_t(kk)][j]));
      double g = a.s[size_t(L - 1)] * t.kappaGradient[size_t(L - 1)][j] + hj * hj;
      for (int64_t kk = 0; kk < L; ++kk)
        g += a.A[size_t(kk)] * a.A[size_t(kk)] * a.t[size_t(kk)] * t.trendSelfGradient[size_t(kk)][j];
      for (int64_t q = 0; q < L; ++q)
        for (int64_t i = 0; i < T[size_t(q)].cols; ++i) g -= T[size_t(q)](j, i) * k[size_t(q)][i];
      // Each term of g is half a derivative, as that of e * e is twice a product, so the doubling
      // happens once here.
      gradient(o, j) = 2.0 * a.S * g;
      // The noise is the exponential of the prediction, so its derivative is itself times the
      // prediction's gradient, with no factor of 2. A zero noise is skipped, which avoids
      // multiplying zero by an infinite slope.
      if (levels.back().outputNoiseModel && r * a.S != 0.0) gradient(o, j) += r * a.S * t.noiseGradient(o, j);
    }
  }
}

// Gives the explained variance e * e plus the regularization, scaled by S. The prior variance
// plays no part, so the self terms and the derivatives are not computed.
void MFGPCalculator::calculateNormalizedExplainedVariance(const Vector& z, Vector& variance, Matrix& gradient) const {
  const ErrorTerms t = errorTerms(*this, z, false, false);
  for (int64_t o = 0; o < variance.size; ++o) {
    const Amplitudes a(*this, o);
    std::vector<Vector> k = topCovariance(*this, t, o);
    posteriorFactors[size_t(o)].solve(linalg::CblasNoTrans, k);
    double e = 0.0;
    for (const Vector& block : k) e = std::hypot(e, linalg::cblas_dnrm2(block));
    variance[o] = (e * e + regularization(*this, a, t, o)) * a.S;
    // No gradient is worked out for this quantity; a caller that passes room for one gets NaN in
    // every entry rather than stale numbers.
    if (gradient.rows > 0 && gradient.cols > 0)
      for (int64_t j = 0; j < gradient.cols; ++j) gradient(o, j) = std::numeric_limits<double>::quiet_NaN();
  }
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
