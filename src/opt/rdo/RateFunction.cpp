/*
 * Evaluates the rate function of the sampled distribution at y: the maximum over λ of y·λ minus
 * the log of the mean of exp(ξ·λ) over the samples ξ. At the maximum the gradient of that log
 * equals y, and Newton's method solves this equation through the helper's residual and Jacobian.
 * Targets outside the samples' hull, or on which Newton fails, get a large finite penalty instead.
 */
#include "opt/rdo/RateFunction.h"

#include "opt/common/OptException.h"
#include "opt/rdo/RDOSampleEntry.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qx {
namespace opt {
namespace RDOmisc {
namespace {

const double kEpsilon = 2.220446049250313e-12;

// The tilted weights w_i = exp(z_i − c) / Σ_j exp(z_j − c) of z = Ξᵀλ, with c = max z.
template <class Samples>
Eigen::VectorXd tiltedWeights(const Samples& xi, const Eigen::VectorXd& lambda) {
  Eigen::VectorXd z = xi.transpose() * lambda;
  // Shifting by the maximum keeps exp from overflowing and the sum at least 1: z = (1000, 1001)
  // gives exp(-1) and 1, hence weights of about 0.27 and 0.73. It needs at least one sample.
  const double c = z.maxCoeff();
  z = (z.array() - c).exp().matrix();
  return z / z.sum();
}

}  // namespace

double cumulantGenerating(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda) {
  double result = 0.0;
  samples.readSamples([&](const auto& xi, int m) {
    const Eigen::VectorXd z = xi.transpose() * lambda;
    const double c = z.maxCoeff();
    result = std::log((z.array() - c).exp().sum() / m) + c;
  });
  return result;
}

void cumulantGradient(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda, Eigen::VectorXd& gradient) {
  // The gradient is the weighted mean of the samples; at λ = 0 it is their plain mean.
  samples.readSamples([&](const auto& xi, int) { gradient = xi * tiltedWeights(xi, lambda); });
}

void cumulantHessian(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda, Eigen::MatrixXd& hessian) {
  samples.readSamples([&](const auto& xi, int) {
    const Eigen::VectorXd w = tiltedWeights(xi, lambda);
    const Eigen::VectorXd mu = xi * w;
    const auto k = xi.rows();
    hessian.setZero(k, k);
    // The small diagonal term keeps the matrix from being exactly singular where the samples do
    // not vary.
    hessian.diagonal().setConstant(kEpsilon);
    const Eigen::MatrixXd scaled = xi * w.cwiseSqrt().asDiagonal();
    // Builds the weighted covariance Σ w ξξᵀ − μμᵀ in the upper triangle only; the entries below
    // the diagonal stay 0, so a solver must read the upper part.
    hessian.selfadjointView<Eigen::Upper>().rankUpdate(scaled, 1.0);
    hessian.selfadjointView<Eigen::Upper>().rankUpdate(mu, -1.0);
  });
}

bool RateFunctionHelper::evaluate(const Eigen::VectorXd& lambda, Eigen::VectorXd& F, GradientCache& cache) {
  auto hit = std::find_if(cache.begin(), cache.end(), [&](const GradientCache::value_type& entry) {
    return entry.first.size() == lambda.size() && (entry.first.array() == lambda.array()).all();
  });
  if (hit != cache.end()) {
    F = hit->second;
  } else {
    cumulantGradient(*samples_, lambda, F);
    cache.emplace_back(lambda, F);
    if (cache.size() > static_cast<size_t>(std::max(2, dimension()))) cache.pop_front();
  }
  // y is subtracted after caching, so the cache holds bare gradients. They are valid only for
  // unchanged samples.
  F -= *y_;
  return true;
}

bool RateFunctionHelper::jacobian(const Eigen::VectorXd& lambda, Eigen::MatrixXd& J, GradientCache&) {
  cumulantHessian(*samples_, lambda, J);
  return true;
}

double rateFunction(const RDOSampleEntry& samples, const Eigen::VectorXd& y, double tolerance) {
  if (y.size() != samples.observablesCount()) {
    throw Exception("Rate function target has " + std::to_string(y.size()) + " values, the samples have " +
                    std::to_string(samples.observablesCount()) + " observables");
  }
  if (samples.isInsideHull(y)) {
    Eigen::VectorXd lambda = Eigen::VectorXd::Zero(y.size());
    GradientCache cache;
    RateFunctionHelper helper(&samples, &y);
    double limit = std::max(tolerance, kEpsilon);
    double residual = 0.0;
    if (NewtonRaphson::solve(helper, cache, limit, lambda, &residual) == NewtonRaphson::SUCCESS) {
      // For samples 0 and 1 and y = 0.75, λ = log 3 and the result is 0.75 log 3 − log 2, about
      // 0.131.
      return y.dot(lambda) - cumulantGenerating(samples, lambda);
    }
  }
  const Eigen::VectorXd v = samples.means(false);
  // Grows with the distance from the mean: a distance of 1.5 with a mean of norm at most 1 gives
  // about 1.26e7.
  return (y - v).norm() / (1.1920928955078125e-07 * std::max(v.norm(), 1.0));
}

}  // namespace RDOmisc
}  // namespace opt
}  // namespace qx
