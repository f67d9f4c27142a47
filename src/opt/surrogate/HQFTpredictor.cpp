/*
 * Evaluates the trained state at one point. For each output the correlations t between the point
 * and the sample are computed, every active level adds its low-rank share, and the stored
 * factorization turns t into the value, the error and, on request, their gradients; a second entry
 * point stops at t for one output. The parameters are read without a lock and must not be null or
 * change during a call.
 */
#include "opt/surrogate/HQFTpredictor.h"

#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/SurrogateParallel.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace qx::opt {

namespace {

constexpr double kEps52 = 2.220446049250313e-16;

using details::parallelFor;

// Applies the swaps in ascending order, as the product of transpositions with a vector does, so
// matrix rows stay matched to permuted vectors. Swaps (2, 1, 2) turn rows a, b, c into c, b, a.
void permuteRows(Eigen::MatrixXd& M, const HQFTparameters::Transpositions& P) {
  for (Eigen::Index k = 0; k < P.size(); ++k) {
    if (P.coeff(k) != k) M.row(k).swap(M.row(P.coeff(k)));
  }
}

// What one level adds at x: α S k_ℓ, α S G_ℓᵀ, α k_ℓᵀ K_ℓ⁻¹ k_ℓ and 2 α G_ℓ K_ℓ⁻¹ k_ℓ.
struct LevelPart {
  Eigen::VectorXd column;
  Eigen::MatrixXd gradientBlock;
  double variance = 0.0;
  Eigen::VectorXd varianceGradient;
};

// Setting errorGradient requires gradients too, since G is filled only then and would otherwise be
// read unset.
LevelPart levelPart(const Correlator& correlator, const HQFTparameters& p, const HQFTparameters::Level& level,
                    const Eigen::VectorXd& x, bool gradients, bool errorGradient) {
  const int m = int(level.designs.size());
  const int d = int(x.size());
  const double alpha = level.amplitude;
  const double* theta = level.correlationParameters.data();
  Eigen::VectorXd k(m);
  Eigen::MatrixXd G(d, m);
  for (int j = 0; j < m; ++j) {
    const double* z = p.inputs->col(level.designs[size_t(j)]).data();
    k[j] = correlator.evaluate(x.data(), z, theta);
    if (gradients) correlator.gradient(x.data(), z, theta, G.col(j).data());
  }
  LevelPart part;
  part.column = alpha * (level.overlap * k);
  if (gradients) part.gradientBlock = alpha * (level.overlap * G.transpose());
  // The whitening matrix belongs to the pivoted order of the designs, so k is permuted first.
  Eigen::VectorXd pk = level.transpositions * k;
  const Eigen::VectorXd z = level.whitening * pk;
  // With K_ℓ⁻¹ = Pᵀ Wᵀ D⁻¹ W P the quadratic form becomes a weighted sum of squares: α = 0.5, z =
  // (1, 2) and inverse diagonal (4, 0.5) give 0.5 · (4 + 2) = 3.
  part.variance = alpha * z.cwiseAbs2().dot(level.inverseDiagonal);
  if (errorGradient) {
    const Eigen::VectorXd v = 2.0 * alpha * (level.whitening.transpose() * level.inverseDiagonal.cwiseProduct(z));
    Eigen::MatrixXd Gt = G.transpose();
    permuteRows(Gt, level.transpositions);
    part.varianceGradient = Gt.transpose() * v;
  }
  return part;
}

// Written as a negated equality so that a NaN amplitude counts as active and shows in the result
// instead of being dropped silently.
bool activeLevel(const std::shared_ptr<HQFTparameters::Level>& level) { return level && !(level->amplitude == 0.0); }

}  // namespace

// Returns false for an untrained record and then leaves the outputs untouched; otherwise they are
// resized to one row per output.
bool HQFTpredictor::predict(const Eigen::VectorXd& x, std::shared_ptr<const HQFTparameters> parameters,
                            Eigen::VectorXd& values, Eigen::VectorXd& errors, Eigen::MatrixXd* valueGradients,
                            Eigen::MatrixXd* errorGradients) const {
  const HQFTparameters& p = *parameters;
  if (p.sampleSize == 0) return false;
  const int n = p.sampleSize;
  const int O = int(p.sigmas.size());
  const int d = int(x.size());
  const bool gradients = valueGradients || errorGradients;
  values = Eigen::VectorXd::Zero(O);
  errors = Eigen::VectorXd::Ones(O);
  if (valueGradients) *valueGradients = Eigen::MatrixXd::Zero(O, d);
  if (errorGradients) *errorGradients = Eigen::MatrixXd::Zero(O, d);
  for (int o = 0; o < O; ++o) {
    const HQFTparameters::Sigma& sigma = *p.sigmas[size_t(o)];
    const double* theta = p.correlationParameters[size_t(o)].data();
    Eigen::VectorXd t(n);
    Eigen::MatrixXd G = gradients ? Eigen::MatrixXd::Zero(d, n) : Eigen::MatrixXd();
    // Each pass writes only entry i of t and column i of G, so the passes can run in parallel
    // without a lock.
    parallelFor(n, d, [&](long long i) {
      const double* xi = p.inputs->col(i).data();
      t[i] = correlator_->evaluate(x.data(), xi, theta);
      if (gradients) correlator_->gradient(x.data(), xi, theta, G.col(i).data());
    });
    // Starts from the top-level correlation of the point with itself, to which the levels add
    // their variances.
    double s = 1.0;
    Eigen::VectorXd varianceGradient = Eigen::VectorXd::Zero(d);
    for (const auto& level : sigma.levels) {
      if (!activeLevel(level)) continue;
      const LevelPart part = levelPart(*correlator_, p, *level, x, gradients, errorGradients != nullptr);
      t += part.column;
      if (gradients) G += part.gradientBlock.transpose();
      s += part.variance;
      if (errorGradients) varianceGradient += part.varianceGradient;
    }
    const Eigen::VectorXd tp = sigma.transpositions * t;
    const Eigen::VectorXd z = sigma.whitening * tp;
    const Eigen::VectorXd y = z.cwiseProduct(sigma.inverseDiagonal);
    // q is tᵀ K⁻¹ t, the part of s explained by the sample. Rounding must not make it negative
    // before the square root.
    const double q = std::max(0.0, z.dot(y));
    const double a = std::sqrt(q);
    values[o] = sigma.whitenedResiduals.dot(y) + sigma.mean;
    Eigen::MatrixXd J;
    if (gradients) {
      Eigen::MatrixXd Gt = G.transpose();
      permuteRows(Gt, sigma.transpositions);
      // J is the derivative of y. The residuals times J give the value gradient, and 2 Jᵀ z is the
      // gradient of q used for the error.
      J = sigma.inverseDiagonal.asDiagonal() * (sigma.whitening * Gt);
      if (valueGradients) valueGradients->row(o) = (J.transpose() * sigma.whitenedResiduals).transpose();
    }
    const double b = std::sqrt(s);
    // The product equals s - q: s = 1 and q = 0.64 give 0.2 · 1.8 = 0.36, and a scaling of 4 gives
    // e = 1.44 and an error of 1.2. Near a sample point the difference vanishes, and the floor
    // keeps the error above zero for the division below.
    const double e = std::max(kEps52, sigma.scaling * ((b - a) * (b + a)));
    errors[o] = std::sqrt(e);
    if (errorGradients) {
      Eigen::VectorXd g = varianceGradient - 2.0 * (J.transpose() * z);
      errorGradients->row(o) = (g * (sigma.scaling / (2.0 * errors[o]))).transpose();
    }
  }
  return true;
}

// Here x must hold as many entries as the correlator's dimension and out must have room for the
// whole sample. The result stays in sample order, neither permuted nor whitened.
bool HQFTpredictor::totalCorrelations(const double* x, std::shared_ptr<const HQFTparameters> parameters, double* out,
                                      int output) const {
  const HQFTparameters& p = *parameters;
  if (p.sampleSize == 0) return false;
  const int n = p.sampleSize;
  const double* theta = p.correlationParameters[size_t(output)].data();
  parallelFor(n, correlator_->dimension(),
              [&](long long i) { out[i] = correlator_->evaluate(x, p.inputs->col(i).data(), theta); });
  const Eigen::VectorXd point = Eigen::Map<const Eigen::VectorXd>(x, correlator_->dimension());
  // The map writes straight into out, so the levels add to the correlations just stored there.
  Eigen::Map<Eigen::VectorXd> t(out, n);
  for (const auto& level : p.sigmas[size_t(output)]->levels) {
    if (activeLevel(level)) t += levelPart(*correlator_, p, *level, point, false, false).column;
  }
  return true;
}

}  // namespace qx::opt
