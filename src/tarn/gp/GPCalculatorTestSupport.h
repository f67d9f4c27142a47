/*
 * Fills a GPCalculator directly from a ModelRecipe and recomputes the same model term by term for
 * comparison. makeCalculator draws inputs, derives outputs, normalizes both and sets the
 * parameters before it asks for the posterior; setKind can then switch the covariance function and
 * redo that last step. DenseReference builds its prior matrices at construction but reads the
 * calculator's other fields at each query, so construct it after the last change to the
 * calculator. Plain covariance values come from the calculator's own createCovarianceCalculator;
 * the mixing of terms, the diagonal and the solves are done here. Matrices are relative to the
 * output's total magnitude a + b, which predict multiplies back in.
 */
#pragma once
// Test support of the Gaussian-process calculator: small trained calculators built from a
// description, and an independent dense reference of the model in long double (assembly of
// each output's prior covariance from its definition, Cholesky solves, predictions and
// posterior variances, explicit leave-one-out refits).

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceCalculator.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/LinearTrendFunction.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace testing {

using linalg::Matrix;
using linalg::Vector;
using Real = long double;

// Marks a training point without a known noise variance. Test for it with std::isnan, because NaN
// compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A deterministic sequence in [0, 1).
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  double next() {
    // Unsigned arithmetic wraps modulo 2^64, so the sequence is the same on every platform.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the upper 53 bits, which a double holds exactly; dividing by 2^53 gives at
    // most 1 - 2^-53, so 1 is never returned.
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  uint64_t state_;
};

// A model of the log noise variance: -4 + 0.5 x_0 + 0.1 o for output o.
class LogNoiseModel : public SomeFunction {
 public:
  LogNoiseModel(int64_t inputs, int64_t outputs) : inputs_(inputs), outputs_(outputs) {}
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo v;
    v.causality = causality;
    v.index = index;
    v.variability = VariableVariability::Continuous;
    return v;
  }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return outputs_; }
  // Either output pointer may be null to skip that part. Only x[0] is read, so the input stride
  // has no effect. For x_0 = 2 and output 1 the value is -4 + 1 + 0.1 = -2.9, a variance of about
  // 0.055.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    for (int64_t o = 0; o < outputs_; ++o) {
      if (f) f[o * incF] = -4.0 + 0.5 * x[0] + 0.1 * static_cast<double>(o);
      if (dfdx)
        for (int64_t j = 0; j < inputs_; ++j)
          (order == GradientFMajor ? dfdx[o * ld + j] : dfdx[j * ld + o]) = j == 0 ? 0.5 : 0.0;
    }
    (void)incX;
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // The caller owns the returned object.
  SomeFunction* clone() const override { return new LogNoiseModel(inputs_, outputs_); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }

 private:
  int64_t inputs_, outputs_;
};

struct ModelRecipe {
  int64_t points = 9;
  // Full input and output counts; a deviation of 0 marks a constant component.
  std::vector<double> inputMean{0.5, -1.0};
  std::vector<double> inputDeviation{2.0, 0.5};
  std::vector<double> outputMean{1.0};
  std::vector<double> outputDeviation{3.0};
  double power = 2.0;
  // Log weights of the used inputs; empty: -0.4 + 0.3 j for used input j.
  std::vector<double> logWeights;
  // Half the log of a variance is the log of its standard deviation; exp(2 * logNoiseStd) gives
  // back 1e-6.
  double logNoiseStd = 0.5 * std::log(1e-6);
  // Term kinds of a polynomial trend; 0: none.
  int trendKinds = 0;
  // This and outputwise need an entry for each used output, not for each full output:
  // makeCalculator indexes them by used output without checking the length.
  std::vector<double> smoothing;   // empty: none
  std::vector<double> outputwise;  // empty: none
  bool knownNoise = false;         // known variances with some NaN, and a noise model
  uint64_t seed = 1;
};

// A trained calculator of the description: user-scale points spread around the means,
// outputs from smooth functions, posterior computed.
inline std::shared_ptr<GPCalculator> makeCalculator(const ModelRecipe& recipe) {
  // Only the inputs consume random numbers, point by point, so with the same seed and input count
  // a larger recipe begins with the same points as a smaller one.
  Sequence random(recipe.seed);
  const int64_t D = static_cast<int64_t>(recipe.inputMean.size());
  const int64_t M = static_cast<int64_t>(recipe.outputMean.size());
  auto c = std::make_shared<GPCalculator>(GPCalculator::Wlp);
  Vector inMean(D), inDev(D), outMean(M), outDev(M);
  for (int64_t j = 0; j < D; ++j) {
    inMean[j] = recipe.inputMean[static_cast<std::size_t>(j)];
    inDev[j] = recipe.inputDeviation[static_cast<std::size_t>(j)];
  }
  for (int64_t j = 0; j < M; ++j) {
    outMean[j] = recipe.outputMean[static_cast<std::size_t>(j)];
    outDev[j] = recipe.outputDeviation[static_cast<std::size_t>(j)];
  }
  c->inputNormalizer.reset(StdDataNormalizer::fromStatistics(inMean, inDev));
  c->outputNormalizer.reset(StdDataNormalizer::fromStatistics(outMean, outDev));
  // From here on D and M count the full components and d and m the used ones. User-scale data has
  // the full sizes, while training data and parameters have the used sizes.
  const int64_t d = c->inputNormalizer->usedSize(), m = c->outputNormalizer->usedSize();
  const int64_t n = recipe.points;
  Matrix x(n, D), y(n, M);
  for (int64_t i = 0; i < n; ++i) {
    // Uniform within 1.5 deviations of the mean: mean 0.5 and deviation 2 give [-2.5, 3.5). A
    // deviation of 0 gives the mean itself, so that component stays constant.
    for (int64_t j = 0; j < D; ++j) x(i, j) = inMean[j] + inDev[j] * (2.0 * random.next() - 1.0) * 1.5;
    for (int64_t o = 0; o < M; ++o) {
      double v = 0.0;
      // Each output has its own frequency o + 1, so the outputs are not multiples of one another.
      for (int64_t j = 0; j < D; ++j) v += std::sin((o + 1.0) * x(i, j) + 0.3 * j);
      y(i, o) = outMean[o] + outDev[o] * v;
    }
  }
  c->trainPoints = Matrix(n, d);
  // Values are stored one output per row, the transpose of the point layout.
  c->trainValues = Matrix(m, n);
  for (int64_t i = 0; i < n; ++i) {
    c->inputNormalizer->apply(x.rowPtr(i), 1, c->trainPoints.rowPtr(i), 1);
    // Point i is a column of trainValues, hence the start at data + i and the step of one whole
    // row between outputs.
    c->outputNormalizer->apply(y.rowPtr(i), 1, c->trainValues.data + i, c->trainValues.ld);
  }
  GPCalculator::CovarianceFunctionParameters& p = c->covarianceParameters;
  p.power = recipe.power;
  p.inputwiseParameters = Vector(d);
  for (int64_t j = 0; j < d; ++j)
    p.inputwiseParameters[j] = recipe.logWeights.empty() ? -0.4 + 0.3 * static_cast<double>(j)
                                                         : recipe.logWeights[static_cast<std::size_t>(j)];
  p.logCovarianceMagnitude = Vector(m);
  // Magnitudes are logs of standard deviations: output 0 gets the variance exp(-0.1), about 0.905,
  // and output 1 exp(0.1), about 1.105.
  for (int64_t k = 0; k < m; ++k) p.logCovarianceMagnitude[k] = 0.1 * static_cast<double>(k) - 0.05;
  p.logNoiseStd = recipe.logNoiseStd;
  if (recipe.trendKinds != 0) {
    c->trendFunction.reset(LinearTrendFunction::create(c->inputNormalizer, recipe.trendKinds));
    p.logTrendMagnitude = Vector(m);
    for (int64_t k = 0; k < m; ++k) p.logTrendMagnitude[k] = -0.7 + 0.2 * static_cast<double>(k);
    c->trendCovarianceScale = 0.25;
  }
  if (!recipe.smoothing.empty()) {
    c->smoothingMagnitude = Vector(m);
    for (int64_t k = 0; k < m; ++k) c->smoothingMagnitude[k] = recipe.smoothing[static_cast<std::size_t>(k)];
    // The scale is computed from the normalized training points, so they must be filled in first.
    c->smoothingCovarianceScale = calculateSmoothingCovarianceScale(c->trainPoints);
  }
  if (!recipe.outputwise.empty()) {
    c->outputwiseRegularization = Vector(m);
    for (int64_t k = 0; k < m; ++k) c->outputwiseRegularization[k] = recipe.outputwise[static_cast<std::size_t>(k)];
  }
  if (recipe.knownNoise) {
    c->knownNoiseVariance = Matrix(m, n);
    // Points 1, 4, 7 and so on have no known variance. For output 0 the first points get 0.01,
    // NaN, 0.03, 0.04, NaN, 0.02; each further output adds 0.005.
    for (int64_t k = 0; k < m; ++k)
      for (int64_t i = 0; i < n; ++i)
        c->knownNoiseVariance(k, i) = i % 3 == 1 ? kNaN : 0.01 * (1.0 + i % 4) + 0.005 * k;
    c->maxKnownNoiseVariance = rowwiseNanMax(c->knownNoiseVariance);
    // Points without a known variance get 0.02 on the diagonal instead, relative to the output's
    // magnitude.
    p.logUnknownNoiseStd = 0.5 * std::log(0.02);
    // The noise model is evaluated at full user-scale points, hence D inputs, but yields one value
    // per used output, hence m.
    c->noiseModel = std::make_shared<LogNoiseModel>(D, m);
  }
  // The regressors follow from the points and the trend, and the posterior from everything set
  // above, so these two calls stay last and in this order.
  c->calculateTrainTrendRegressors(c->trainTrendRegressors);
  c->calculatePosteriorAlpha();
  return c;
}

// Gives the calculator the kind's parameters and recomputes it.
inline void setKind(GPCalculator& c, GPCalculator::CovarianceFunctionType kind) {
  const int64_t d = c.usedInputs();
  auto& p = c.covarianceParameters;
  c.covarianceFunctionType = kind;
  if (kind == GPCalculator::Mahalanobis) {
    // A d by d matrix stored by rows, with entries on the diagonal and just above it; for d = 2 it
    // is -0.3, 0.4, 0, -0.1.
    p.inputwiseParameters = Vector(d * d, 0.0);
    for (int64_t j = 0; j < d; ++j) {
      p.inputwiseParameters[j * d + j] = -0.3 + 0.2 * static_cast<double>(j);
      if (j + 1 < d) p.inputwiseParameters[j * d + j + 1] = 0.4;
    }
  } else if (kind == GPCalculator::Periodic) {
    p.frequencies = Vector(d);
    for (int64_t j = 0; j < d; ++j) p.frequencies[j] = 1.5 + static_cast<double>(j);
  } else if (kind == GPCalculator::Additive) {
    p.interactionCardinalities = linalg::IndexVector(2);
    p.interactionCardinalities[0] = 1;
    p.interactionCardinalities[1] = 2;
    p.logInteractionMagnitudes = Vector(2);
    p.logInteractionMagnitudes[0] = 0.1;
    p.logInteractionMagnitudes[1] = -0.3;
  }
  // The trend regressors do not depend on the kind, so only the posterior is recomputed.
  c.calculatePosteriorAlpha();
}

// The dense reference of a calculator, computed from its definition in long double.
class DenseReference {
 public:
  // Without regularization the matrices lack every diagonal noise term, and alpha and predict then
  // solve with those bare matrices. The sizes must be set before prior is called, as it reads
  // them.
  explicit DenseReference(const GPCalculator& c, bool withRegularization = true)
      : c_(c), cov_(c.createCovarianceCalculator(c.covarianceParameters)) {
    n_ = c.trainPoints.rows;
    d_ = c.usedInputs();
    m_ = c.usedOutputs();
    for (int64_t k = 0; k < m_; ++k) K_.push_back(prior(k, withRegularization));
  }

  int64_t outputs() const { return m_; }

  // The user-scale regressors of the trend at a full point.
  std::vector<Real> trend(const double* x) const {
    // Without a trend the result is empty, and cross never reads it.
    std::vector<Real> t;
    if (!c_.trendFunction) return t;
    std::vector<double> v(static_cast<std::size_t>(c_.trendFunction->sizeF()));
    c_.trendFunction->calc(x, 1, v.data(), 1, nullptr, 0, GradientXMajor);
    for (double q : v) t.push_back(q);
    return t;
  }
  // Training points are kept normalized and reduced to the used inputs, while the trend takes full
  // user-scale points, so they are mapped back first.
  std::vector<double> denormalized(int64_t i) const {
    std::vector<double> x(static_cast<std::size_t>(c_.inputNormalizer->size()));
    c_.inputNormalizer->reverse(c_.trainPoints.rowPtr(i), 1, x.data(), 1);
    return x;
  }

  // The fraction s of the prior given to the smoothing term; the other terms share 1 - s. An empty
  // vector means 0.
  Real shareOf(int64_t k) const { return c_.smoothingMagnitude.size > 0 ? c_.smoothingMagnitude[k] : 0.0; }
  Real a(int64_t k) const { return std::exp(2.0L * c_.covarianceParameters.logCovarianceMagnitude[k]); }
  Real b(int64_t k) const {
    return c_.trendFunction ? std::exp(2.0L * c_.covarianceParameters.logTrendMagnitude[k]) : 0.0L;
  }
  // The common noise shrinks with the smoothing share but the output's own term does not: s = 0.2,
  // noise 1e-6 and e = 0.01 give 0.8e-6 + 0.01.
  Real regularization(int64_t k) const {
    const Real e = c_.outputwiseRegularization.size > 0 ? c_.outputwiseRegularization[k] : 0.0;
    return (1.0L - shareOf(k)) * std::exp(2.0L * c_.covarianceParameters.logNoiseStd) + e;
  }

  // The cross covariance of output k between a normalized point z (user point x) and
  // training point j.
  Real cross(int64_t k, const double* z, const std::vector<Real>& tx, int64_t j) const {
    const Real s = shareOf(k), A = a(k) + b(k);
    Real v = (1.0L - s) * a(k) / A * cov_->calc(z, 1, c_.trainPoints.rowPtr(j), 1);
    if (c_.trendFunction) {
      const std::vector<Real> tj = trend(denormalized(j).data());
      Real dot = 0.0L;
      for (std::size_t q = 0; q < tj.size(); ++q) dot += tx[q] * tj[q];
      v += (1.0L - s) * b(k) / A * c_.trendCovarianceScale * dot;
    }
    if (s != 0.0L) {
      // Starting at 1 adds a constant to the linear kernel, so the smoothing term covers an offset
      // as well as slopes.
      Real dot = 1.0L;
      for (int64_t q = 0; q < d_; ++q) dot += static_cast<Real>(z[q]) * c_.trainPoints(j, q);
      v += s * c_.smoothingCovarianceScale * dot;
    }
    return v;
  }

  std::vector<std::vector<Real>> prior(int64_t k, bool withRegularization) const {
    std::vector<std::vector<Real>> K(static_cast<std::size_t>(n_), std::vector<Real>(static_cast<std::size_t>(n_)));
    for (int64_t i = 0; i < n_; ++i) {
      const std::vector<Real> ti = trend(denormalized(i).data());
      for (int64_t j = 0; j < n_; ++j) K[i][j] = cross(k, c_.trainPoints.rowPtr(i), ti, j);
    }
    if (!withRegularization) return K;
    const Real f = regularization(k);
    // A NaN maximum means that no point of this output has a known variance; the output then gets
    // the common regularization alone.
    const bool known = c_.knownNoiseVariance.rows > 0 && !std::isnan(c_.maxKnownNoiseVariance[k]);
    for (int64_t i = 0; i < n_; ++i) {
      if (known) {
        const double t = c_.knownNoiseVariance(k, i);
        const Real M = std::max<Real>(2.220446049250313e-16L, a(k) + b(k));
        // Known variances are absolute and are divided by the magnitude to match the matrix,
        // whereas the unknown variance is already relative and replaces f as well. With a = 0.905
        // and no trend, a known 0.01 becomes about 0.01105 + f, and a NaN becomes 0.02. The floor
        // on M avoids a division by zero.
        K[i][i] += std::isnan(t) ? std::exp(2.0L * c_.covarianceParameters.logUnknownNoiseStd) : t / M + f;
      } else {
        K[i][i] += f;
      }
    }
    return K;
  }

  // Solves K u = r by Cholesky in long double.
  static std::vector<Real> solve(std::vector<std::vector<Real>> K, std::vector<Real> r) {
    const std::size_t n = r.size();
    for (std::size_t j = 0; j < n; ++j) {
      Real s = K[j][j];
      for (std::size_t q = 0; q < j; ++q) s -= K[j][q] * K[j][q];
      // K must be positive definite; a negative pivot turns into NaN and spreads through the
      // result.
      K[j][j] = std::sqrt(s);
      for (std::size_t i = j + 1; i < n; ++i) {
        Real t = K[i][j];
        for (std::size_t q = 0; q < j; ++q) t -= K[i][q] * K[j][q];
        K[i][j] = t / K[j][j];
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t q = 0; q < i; ++q) r[i] -= K[i][q] * r[q];
      r[i] /= K[i][i];
    }
    // The decrement inside the condition visits n - 1 down to 0 and ends without the unsigned
    // index wrapping into the loop body, also for n = 0. K[q][i] reads the factor as its
    // transpose.
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t q = i + 1; q < n; ++q) r[i] -= K[q][i] * r[q];
      r[i] /= K[i][i];
    }
    return r;
  }

  // Factors the matrix again on every call, at a cost that grows with the cube of the point count.
  std::vector<Real> alpha(int64_t k) const {
    std::vector<Real> y(static_cast<std::size_t>(n_));
    for (int64_t i = 0; i < n_; ++i) y[i] = c_.trainValues(k, i);
    return solve(K_[k], y);
  }

  // Normalized mean and posterior variance (with the predicted-noise term) of output k at
  // a user point.
  void predict(int64_t k, const double* x, Real& mean, Real& variance) const {
    std::vector<double> z(static_cast<std::size_t>(d_));
    c_.inputNormalizer->apply(x, 1, z.data(), 1);
    const std::vector<Real> tx = trend(x);
    std::vector<Real> p(static_cast<std::size_t>(n_));
    for (int64_t j = 0; j < n_; ++j) p[j] = cross(k, z.data(), tx, j);
    const std::vector<Real> al = alpha(k);
    mean = 0.0L;
    for (int64_t j = 0; j < n_; ++j) mean += al[j] * p[j];
    const Real s = shareOf(k), A = a(k) + b(k);
    // q collects the prior variance at the point with the same three weights as cross, so both
    // must change together.
    Real q = (1.0L - s) * a(k) / A * cov_->calc(z.data(), 1, z.data(), 1);
    if (c_.trendFunction) {
      Real t2 = 0.0L;
      for (Real t : tx) t2 += t * t;
      q += (1.0L - s) * b(k) / A * c_.trendCovarianceScale * t2;
    }
    if (s != 0.0L) {
      Real z2 = 1.0L;
      for (double v : z) z2 += static_cast<Real>(v) * v;
      q += s * c_.smoothingCovarianceScale * z2;
    }
    const std::vector<Real> w = solve(K_[k], p);
    Real pw = 0.0L;
    for (int64_t j = 0; j < n_; ++j) pw += p[j] * w[j];
    // Rounding can push the difference slightly below zero at or near a training point, hence the
    // clamp. The factor A returns from relative to normalized output units.
    variance = std::max<Real>(0.0L, A * (q - pw + regularization(k)));
    if (c_.noiseModel && c_.maxKnownNoiseVariance.size > 0 && !std::isnan(c_.maxKnownNoiseVariance[k])) {
      std::vector<double> logNoise(static_cast<std::size_t>(c_.noiseModel->sizeF()));
      c_.noiseModel->calc(x, 1, logNoise.data(), 1, nullptr, 0, GradientXMajor);
      // The predicted noise is absolute, so it is added after the scaling by A. It is capped at
      // ten times the largest known variance: with a maximum of 0.04 the cap is 0.4, and at x_0 =
      // 0.5 output 0 adds exp(-3.75), about 0.024.
      variance += std::min<Real>(10.0L * c_.maxKnownNoiseVariance[k], std::exp(static_cast<Real>(logNoise[k])));
    }
  }

  // The residual y_i - mean at point i of a refit without point i, over the matrices K
  // (with or without regularization).
  static Real leaveOneOutResidual(const std::vector<std::vector<Real>>& K, const std::vector<Real>& y, std::size_t i) {
    std::vector<std::vector<Real>> R;
    std::vector<Real> yr, p;
    for (std::size_t a = 0; a < y.size(); ++a) {
      if (a == i) continue;
      std::vector<Real> row;
      for (std::size_t b = 0; b < y.size(); ++b)
        if (b != i) row.push_back(K[a][b]);
      R.push_back(row);
      yr.push_back(y[a]);
      p.push_back(K[i][a]);
    }
    const std::vector<Real> w = solve(R, yr);
    Real mean = 0.0L;
    for (std::size_t a = 0; a < w.size(); ++a) mean += w[a] * p[a];
    return y[i] - mean;
  }

  // The reference points into this object and is valid only while it lives.
  const std::vector<std::vector<Real>>& priorOf(int64_t k) const { return K_[k]; }

 private:
  // Held by reference: the calculator must outlive this object.
  const GPCalculator& c_;
  std::unique_ptr<CovarianceCalculator> cov_;
  int64_t n_ = 0, d_ = 0, m_ = 0;
  // Indexed by output, then row, then column.
  std::vector<std::vector<std::vector<Real>>> K_;
};

}  // namespace testing
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
