#pragma once
// The tuned kernel of one output of a QFT model: correlation values, normalized mass,
// constant mean and scale, and the factorization the predictor needs. With K the smoothed
// correlation matrix in pivoted order, K⁻¹ = Wᵀ diag(factorWeights) W, W unit lower
// triangular; whitening holds the strictly lower part of W below its diagonal and, on and
// above it, U0 with (P S P')⁻¹ = U0 U0' for the correlation matrix S alone.

#include <Eigen/Core>

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace qx::opt {

struct HyperParameters {
  explicit HyperParameters(int k = 0) : correlationValues(Eigen::VectorXd::Zero(k)) {}

  Eigen::VectorXd correlationValues;
  double mass = 2.220446049250313e-10;
  double meanNormalizer = 1.0;
  double mean = 0.0;
  double scale = 1.0;
  Eigen::VectorXd factorWeights;
  std::vector<int32_t> transpositions;
  Eigen::VectorXd whitenedResiduals;
  Eigen::VectorXd whitenedOnes;
  Eigen::MatrixXd whitening;
};

// "Metric parameters: " and the correlation values (or "EMPTY"), then the mass, mean and
// scale lines; no line end after the scale.
std::ostream& operator<<(std::ostream& out, const HyperParameters& parameters);

}  // namespace qx::opt
