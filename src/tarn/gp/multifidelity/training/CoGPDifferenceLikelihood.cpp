#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"

#include "core/ILog.h"
#include "tarn/gp/training/LikelihoodInference.h"
#include "tarn/gp/training/PosteriorParameters.h"
#include "tarn/model/ConjugateGradient1D.h"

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

double variance(const TrainCovarianceFunctionParameters& p, int64_t j) {
  return std::exp(2.0 * p.logCovarianceMagnitude[j]) +
         (p.logTrendMagnitude.size > 0 ? std::exp(2.0 * p.logTrendMagnitude[j]) : 0.0);
}

}  // namespace

DifferenceLikelihood::DifferenceLikelihood(Matrix coarse, bool joined, bool regularize, vex::qx::ILog* log)
    : coarse_(std::move(coarse)), joined_(joined), regularize_(regularize), log_(log) {}

void DifferenceLikelihood::fillInitialParameters(TrainCovarianceFunctionParameters& p) const {
  // rho starts at 1.
  p.auxiliaryParameters[kRhoBlock] = Matrix(1, coarse_.rows, std::log(2.414213562373095));
}

Vector DifferenceLikelihood::coefficients(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                          const TrainCovarianceFunctionParameters& p) const {
  const Matrix& block = p.auxiliaryParameters.at(kRhoBlock);
  Vector rho(coarse_.rows);
  for (int64_t j = 0; j < rho.size; ++j) rho[j] = std::sinh(block(0, j));
  if (joined_) return rho;
  TrainPosteriorParameters weights;
  weights.mode = TrainPosteriorParameters::NoInverses;
  if (std::isnan(inferLikelihood(context, inputs, coarse_, p, nullptr, &weights, nullptr))) return rho;
  for (int64_t j = 0; j < rho.size; ++j) {
    const double v = variance(p, j);
    const double U = dot(outputs, j, weights.alpha, j), S = dot(coarse_, j, weights.alpha, j);
    if (regularize_) {
      ConjugateGradient1D search(100, 30, 1);
      search.objectiveName = "Rho likelihood";
      search.log = log_;
      if (log_)
        log_->log(vex::qx::ILog::Debug,
                  (boost::format("Optimizing coarse coefficient (rho) for output #%1%") % j).str().c_str());
      const double A = S / v, B = U / v;
      Vector r(1, rho[j]);
      search.minimize(
          [A, B](const Vector& x, Vector& g) {
            const double t = x[0];
            g[0] = A * t - B + 6.0 * std::pow(t, 5) / 256.0;
            return (0.5 * A * t - B + std::pow(t, 5) / 256.0) * t;
          },
          r, nullptr, Vector(), Vector());
      rho[j] = r[0];
    } else if (S > U * std::numeric_limits<double>::min()) {
      rho[j] = U / S;
    }
  }
  return rho;
}

double DifferenceLikelihood::inference(const InferenceContext& context, const Matrix& inputs, const Matrix& outputs,
                                       const TrainCovarianceFunctionParameters& p,
                                       TrainCovarianceFunctionDerivatives* d, TrainPosteriorParameters* posterior,
                                       double* residual) const {
  const Vector rho = coefficients(context, inputs, outputs, p);
  TrainPosteriorParameters local;
  local.mode = TrainPosteriorParameters::NoInverses;
  TrainPosteriorParameters* q = posterior ? posterior : (d && joined_ ? &local : nullptr);
  double value = inferLikelihood(context, inputs, targets(outputs, rho), p, d, q, residual);
  if (std::isnan(value)) return value;
  if (!joined_) {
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
      g(0, j) = (penalty - dot(coarse_, j, q->alpha, j) / variance(p, j)) * std::cosh(block(0, j));
    }
  }
  return value;
}

Matrix DifferenceLikelihood::targets(const Matrix& outputs, const Vector& rho) const {
  Matrix t(coarse_.rows, coarse_.cols);
  for (int64_t j = 0; j < t.rows; ++j)
    for (int64_t i = 0; i < t.cols; ++i) t(j, i) = outputs(j, i) - rho[j] * coarse_(j, i);
  return t;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
