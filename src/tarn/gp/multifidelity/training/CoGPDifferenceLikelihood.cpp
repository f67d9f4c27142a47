/*
 * Evaluates the likelihood of a fine sample modelled as rho times a coarse model plus a
 * difference, with one rho for each kept output. inference settles the coarse predictions (moved
 * by the shift, if there is one), then rho, then runs the ordinary likelihood on what is left of
 * the outputs, and finally adds the enabled terms and the gradients of the auxiliary blocks.
 * coefficients and targets make the same choices, so their results match those of the search. The
 * enable methods set state that the other methods read, so they must come before the parameters
 * are filled and evaluated.
 */
#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"

#include "core/ILog.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/gp/training/PosteriorParameters.h"
#include "tarn/model/ConjugateGradient1D.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <cmath>
#include <limits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Matrix;
using linalg::Vector;

namespace {

double dot(const Matrix& a, int64_t i, const Matrix& b, int64_t k) {
  double s = 0.0;
  for (int64_t j = 0; j < a.cols; ++j) s += a(i, j) * b(k, j);
  return s;
}

// The total variance v of output j; the parameters are logarithms of deviations, hence the factor
// 2, and two zeros give 1 + 1 = 2. The weights alpha belong to the covariance divided by v, so
// gradients formed from alpha have to be divided by v as well.
double variance(const TrainCovarianceFunctionParameters& p, int64_t j) {
  return std::exp(2.0 * p.logCovarianceMagnitude[j]) +
         (p.logTrendMagnitude.size > 0 ? std::exp(2.0 * p.logTrendMagnitude[j]) : 0.0);
}

}  // namespace

// Direct form overrides joined. A true joined_ therefore implies that block 5 is read through
// sinh, which the cosh factor in inference relies on.
DifferenceLikelihood::DifferenceLikelihood(Matrix coarse, bool joined, bool regularize, vex::qx::ILog* log, bool direct)
    : coarse_(std::move(coarse)), joined_(joined && !direct), regularize_(regularize), log_(log), direct_(direct) {}

// The number under the logarithm is 1 + sqrt(2), so the entry is asinh(1). The shift block is
// created only after enableShift, with one zero for each input the coarse model uses.
void DifferenceLikelihood::fillInitialParameters(TrainCovarianceFunctionParameters& p) const {
  // rho starts at 1.
  p.auxiliaryParameters[kRhoBlock] = Matrix(1, coarse_.rows, direct_ ? 1.0 : std::log(2.414213562373095));
  if (coarseModel_) p.auxiliaryParameters[kShiftBlock] = Matrix(1, coarseModel_->inputNormalizer->usedSize(), 0.0);
}

// Only the addresses are kept, so the coarse model is evaluated in its current state at every
// call. Moving that model by the trained shift while this object is still in use would count the
// shift twice.
void DifferenceLikelihood::enableShift(const GPCalculator& coarseModel, const Matrix& fineInputs) {
  coarseModel_ = &coarseModel;
  fineInputs_ = &fineInputs;
}

void DifferenceLikelihood::enableSparsePenalty(double coarseLogNoise) {
  sparsePenalty_ = true;
  coarseLogNoise_ = coarseLogNoise;
}

void DifferenceLikelihood::enableGammaPrior(double meanVariance) {
  gammaPrior_ = true;
  priorMean_ = meanVariance;
}

// The slope is zero where c v = 9, so the term pulls the variance v towards 0.9 meanVariance. For
// b = -2 and meanVariance = exp(-5), c v is 10 e = 27.18 and the slope 54.37 - 18 = 36.37.
// meanVariance must be positive, because its inverse goes into a logarithm.
double DifferenceLikelihood::gammaPrior(double meanVariance, double b, double* derivative) {
  constexpr double kShape = 10.0;
  const double lnGammaOfShape = 12.801827480081467;  // ln 9!
  const double c = kShape / meanVariance, v = std::exp(2.0 * b);
  if (derivative) *derivative = 2.0 * c * v - 2.0 * (kShape - 1.0);
  return c * v + lnGammaOfShape - kShape * std::log(c) - 2.0 * (kShape - 1.0) * b;
}

// The shift is added in input units, so the derivative by s equals the one by x and needs only the
// output scale. With k = 2 used inputs, the derivative of output 1 by input 0 stands in column 2.
// A null jacobian skips the gradient evaluation.
void DifferenceLikelihood::shiftedPredictions(const Vector& s, Matrix& predictions, Matrix* jacobian) const {
  const StdDataNormalizer& in = *coarseModel_->inputNormalizer;
  const StdDataNormalizer& out = *coarseModel_->outputNormalizer;
  const Matrix& X = *fineInputs_;
  const int64_t n = X.rows, m = out.usedSize(), k = in.usedSize(), q = out.size(), D = X.cols;
  predictions = Matrix(m, n);
  if (jacobian) *jacobian = Matrix(n, m * k);
  Vector x(D), f(q);
  Matrix g(q, D);
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t c = 0; c < D; ++c) x[c] = X(j, c);
    for (int64_t c = 0; c < k; ++c) x[in.usedComponents()[c]] += s[c];
    coarseModel_->calcValue(x.data, 1, f.data, 1, jacobian ? g.data : nullptr, g.ld, GradientFMajor);
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = out.usedComponents()[i];
      predictions(i, j) = (f[t] - out.mean()[t]) * out.scale()[t];
      if (jacobian)
        for (int64_t c = 0; c < k; ++c) (*jacobian)(j, i * k + c) = g(t, in.usedComponents()[c]) * out.scale()[t];
    }
  }
}

Vector DifferenceLikelihood::coefficients(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                          const TrainCovarianceFunctionParameters& p) const {
  const auto shift = p.auxiliaryParameters.find(kShiftBlock);
  if (!coarseModel_ || shift == p.auxiliaryParameters.end()) return coefficients(context, inputs, outputs, coarse_, p);
  Matrix F;
  shiftedPredictions(shift->second.row(0), F, nullptr);
  return coefficients(context, inputs, outputs, F, p);
}

// Joined mode returns the trained rho at once. Separate mode runs one inference with the coarse
// predictions in place of the outputs, which yields alpha_j = K^-1 c_j, and finds the best rho
// from two dot products. If that inference fails, the values of the block are returned.
Vector DifferenceLikelihood::coefficients(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                          const Matrix& coarse, const TrainCovarianceFunctionParameters& p,
                                          bool* failed) const {
  const Matrix& block = p.auxiliaryParameters.at(kRhoBlock);
  Vector rho(coarse.rows);
  for (int64_t j = 0; j < rho.size; ++j) rho[j] = direct_ ? block(0, j) : std::sinh(block(0, j));
  if (failed) *failed = false;
  if (joined_) return rho;
  TrainPosteriorParameters weights;
  weights.mode = TrainPosteriorParameters::NoInverses;
  if (std::isnan(inferLikelihood(context, inputs, coarse, p, nullptr, &weights, nullptr))) {
    if (failed) *failed = true;
    return rho;
  }
  for (int64_t j = 0; j < rho.size; ++j) {
    const double v = variance(p, j);
    const double U = dot(outputs, j, weights.alpha, j), S = dot(coarse, j, weights.alpha, j);
    if (regularize_) {
      ConjugateGradient1D search(100, 30, 1);
      search.objectiveName = "Rho likelihood";
      search.log = log_;
      if (log_)
        log_->log(vex::qx::ILog::Debug,
                  (qv::toolbox::text::classicFormat("Optimizing coarse coefficient (rho) for output #%1%") % j)
                      .str()
                      .c_str());
      // Minimizes A t^2 / 2 - B t + t^6 / 256. Dividing by v brings the quadratic part to the
      // scale of the likelihood, on which the penalty is defined; without a penalty v would
      // cancel.
      const double A = S / v, B = U / v;
      Vector r(1, direct_ ? 1.0 : rho[j]);
      search.minimize(
          [A, B](const Vector& x, Vector& g) {
            const double t = x[0];
            g[0] = A * t - B + 6.0 * std::pow(t, 5) / 256.0;
            return (0.5 * A * t - B + std::pow(t, 5) / 256.0) * t;
          },
          r, nullptr, Vector(), Vector());
      rho[j] = r[0];
    } else if (S > U * std::numeric_limits<double>::min()) {
      // The minimum of S t^2 / 2 - U t: U = 3 and S = 4 give 0.75. When the test above does not
      // hold, rho keeps its value from the block.
      rho[j] = U / S;
    }
  }
  return rho;
}

double DifferenceLikelihood::inference(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                       const TrainCovarianceFunctionParameters& p,
                                       TrainCovarianceFunctionDerivatives* d, TrainPosteriorParameters* posterior,
                                       double* residual) const {
  const auto shift = p.auxiliaryParameters.find(kShiftBlock);
  const bool shifted = coarseModel_ && shift != p.auxiliaryParameters.end();
  Matrix shiftedCoarse, jacobian;
  if (shifted) shiftedPredictions(shift->second.row(0), shiftedCoarse, d ? &jacobian : nullptr);
  const Matrix& F = shifted ? shiftedCoarse : coarse_;
  bool failed = false;
  const Vector rho = coefficients(context, inputs, outputs, F, p, &failed);
  if (failed && direct_) return std::numeric_limits<double>::quiet_NaN();
  TrainPosteriorParameters local;
  local.mode = TrainPosteriorParameters::NoInverses;
  // The weights alpha are needed here only for the gradient by rho or by the shift. The caller's
  // posterior serves for that when there is one, otherwise a local one.
  TrainPosteriorParameters* q = posterior ? posterior : (d && (joined_ || shifted) ? &local : nullptr);
  double value = inferLikelihood(context, inputs, targets(F, outputs, rho), p, d, q, residual);
  if (std::isnan(value)) return value;
  if (sparsePenalty_) {
    // h is the ratio of the difference noise variance to the coarse one. Equal noises give h = 1
    // and add 2 to the derivative by logNoiseStd.
    const double h = std::exp(2.0 * (p.logNoiseStd - coarseLogNoise_));
    value += 2.0 * coarseLogNoise_ + h;
    if (d) d->logNoiseStd += 2.0 * h;
  }
  if (gammaPrior_) {
    double g = 0.0;
    value += gammaPrior(priorMean_, p.logNoiseStd, d ? &g : nullptr);
    if (d) d->logNoiseStd += g;
  }
  if (shifted && d) {
    // d value / d T_i = alpha_i / v_i, and T_i = y_i - rho_i F_i(s).
    const int64_t k = shift->second.cols;
    Matrix& g = d->auxiliaryParameters[kShiftBlock];
    g = Matrix(1, k, 0.0);
    for (int64_t i = 0; i < rho.size; ++i) {
      // The chain rule through the targets, whose derivative by s is -rho_i times the jacobian. In
      // separate mode without the penalty rho minimizes the value, so its own change with s adds
      // nothing to first order.
      const double w = -rho[i] / variance(p, i);
      for (int64_t j = 0; j < F.cols; ++j)
        for (int64_t c = 0; c < k; ++c) g(0, c) += w * q->alpha(i, j) * jacobian(j, i * k + c);
    }
  }
  if (!joined_) {
    // A zero gradient keeps the search from moving block 5, whose entries do not determine the
    // optimum found in separate mode.
    if (d) d->auxiliaryParameters[kRhoBlock] = Matrix(1, rho.size, 0.0);
    return value;
  }
  if (regularize_)
    for (int64_t j = 0; j < rho.size; ++j) value += std::pow(rho[j], 6) / 256.0;
  if (d) {
    Matrix& g = d->auxiliaryParameters[kRhoBlock];
    g = Matrix(1, rho.size, 0.0);
    const Matrix& block = p.auxiliaryParameters.at(kRhoBlock);
    for (int64_t j = 0; j < rho.size; ++j) {
      const double penalty = regularize_ ? 6.0 * std::pow(rho[j], 5) / 256.0 : 0.0;
      // The derivative by rho_j is the penalty's slope minus c_j . alpha_j / v_j; cosh(p) turns it
      // into the derivative by p, because rho = sinh(p).
      g(0, j) = (penalty - dot(F, j, q->alpha, j) / variance(p, j)) * std::cosh(block(0, j));
    }
  }
  return value;
}

// Takes the same branch on the shift as inference, so that criteria computed from these targets
// score the model that the likelihood describes.
Matrix DifferenceLikelihood::targets(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                     const TrainCovarianceFunctionParameters& p) const {
  const auto shift = p.auxiliaryParameters.find(kShiftBlock);
  if (!coarseModel_ || shift == p.auxiliaryParameters.end())
    return targets(coarse_, outputs, coefficients(context, inputs, outputs, coarse_, p));
  Matrix F;
  shiftedPredictions(shift->second.row(0), F, nullptr);
  return targets(F, outputs, coefficients(context, inputs, outputs, F, p));
}

Matrix DifferenceLikelihood::targets(const Matrix& coarse, const Matrix& outputs, const Vector& rho) {
  Matrix t(coarse.rows, coarse.cols);
  for (int64_t j = 0; j < t.rows; ++j)
    for (int64_t i = 0; i < t.cols; ++i) t(j, i) = outputs(j, i) - rho[j] * coarse(j, i);
  return t;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
