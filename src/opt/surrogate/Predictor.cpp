/*
 * Predicts one output of a trained model, with its error and gradients, from a stored
 * factorization of the correlation matrix. evaluate() looks the point up in the calling thread's
 * cache and on a miss runs computeValue() or computeGradients() and stores the result. Both
 * correlate x with the sample points, bring the result into pivoted order, multiply by W and
 * reduce the rest to dot products with the whitened vectors. The order of these steps is fixed,
 * since W and the whitened vectors belong to the pivoted order.
 */
#include "opt/surrogate/Predictor.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/VectorXdCache.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/SurrogateParallel.h"

#include <cmath>
#include <exception>
#include <ostream>
#include <vector>

namespace qx::opt {

namespace {

// Lower bound of the normalized variance s, which rounding can bring to zero or below at a sample
// point. With scale 4 the smallest error is √(4 · 2.2e-16) ≈ 3e-8.
constexpr double kEps52 = 2.220446049250313e-16;
using details::kParallelWork;

// Exchanges entries i and t_i for i = 0, 1, … in order.
void permute(Eigen::VectorXd& v, const std::vector<int32_t>& t) {
  // The exchanges build on one another, so their order matters: t = (2, 2, 2) turns (a, b, c) into
  // (c, b, a) and then (c, a, b).
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != int32_t(i)) std::swap(v[Eigen::Index(i)], v[t[i]]);
  }
}

// z = W k with W unit lower triangular, stored strictly below the diagonal of whitening.
Eigen::VectorXd unitLowerProduct(const Eigen::MatrixXd& whitening, const Eigen::VectorXd& k) {
  // The view takes the diagonal as ones and reads nothing on or above it, where whitening keeps a
  // different factor.
  return whitening.triangularView<Eigen::UnitLower>() * k;
}

// The bodies passed in write only entry or column i, which keeps the calls independent of each
// other and of their order.
template <class Body>
void forEachSamplePoint(int n, int d, const Body& body) {
  details::parallelFor(n, d, [&](long long i) { body(int(i)); });
}

[[noreturn]] void unknownErrorType() { throw Exception("Unknown type of error prediction"); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const HyperParameters& p) {
  out << "Metric parameters: ";
  if (p.correlationValues.size() == 0) {
    out << "EMPTY\n";
  } else {
    printVectorSummary(out, p.correlationValues, true);
  }
  out << "Normalized mass  : " << p.mass << "\n";
  out << "Sample mean      : " << p.mean << "\n";
  out << "Sample scale     : " << p.scale;
  return out;
}

// The sizes are read from inputs before it is moved from. Members are initialized in the order of
// their declaration, so inputs_ must stay declared after inputSize_ and sampleSize_; inputs must
// not be null.
Predictor::Predictor(std::shared_ptr<const Eigen::MatrixXd> inputs, std::shared_ptr<const Correlator> correlator,
                     std::shared_ptr<HyperParameters> hyperParameters, EnumWrapper<ErrorTypeEnum> errorType)
    : errorType_(errorType),
      inputSize_(int(inputs->rows())),
      sampleSize_(int(inputs->cols())),
      inputs_(std::move(inputs)),
      correlator_(std::move(correlator)),
      hyperParameters_(std::move(hyperParameters)) {}

Predictor::~Predictor() = default;

void Predictor::evaluate(const Eigen::VectorXd& x, double& value, double& error, Eigen::VectorXd* valueGradient,
                         Eigen::VectorXd* errorGradient) {
  const int capacity = 4 * inputSize_;
  if (valueGradient || errorGradient) {
    auto& cache = gradientCaches_.local();
    if (!cache) cache = std::make_shared<VectorXdCache<CacheEntryGradients>>(inputSize_, capacity, -1.0);
    // Both gradients are computed and stored even if one was asked for, so a later request for the
    // other at this point is a hit. If the computation throws, nothing is stored.
    CacheEntryGradients entry;
    if (!cache->find(x, entry)) {
      computeGradients(x, entry.value, entry.error, entry.valueGradient, entry.errorGradient);
      cache->store(x, entry);
    }
    value = entry.value;
    error = entry.error;
    if (valueGradient) valueGradient->head(inputSize_) = entry.valueGradient.head(inputSize_);
    if (errorGradient) errorGradient->head(inputSize_) = entry.errorGradient.head(inputSize_);
    return;
  }
  auto& cache = valueCaches_.local();
  if (!cache) cache = std::make_shared<VectorXdCache<CacheEntryValues>>(inputSize_, capacity, -1.0);
  CacheEntryValues entry;
  if (!cache->find(x, entry)) {
    computeValue(x, entry.value, entry.error);
    cache->store(x, entry);
  }
  value = entry.value;
  error = entry.error;
}

void Predictor::computeValue(const Eigen::VectorXd& x, double& value, double& error) const {
  const HyperParameters& h = *hyperParameters_;
  const int n = sampleSize_;
  const double* p = h.correlationValues.data();
  Eigen::VectorXd k(n);
  // Small jobs take one serial call over the whole sample. The product is formed in 64 bits, as
  // 100000 points with 30000 inputs would overflow an int.
  if ((long long)n * std::max(inputSize_, 1) < kParallelWork) {
    correlator_->correlations(x.data(), *inputs_, 0, n, p, k.data());
  } else {
    forEachSamplePoint(n, inputSize_,
                       [&](int i) { k[i] = correlator_->evaluate(x.data(), inputs_->col(i).data(), p); });
  }
  permute(k, h.transpositions);
  const Eigen::VectorXd z = unitLowerProduct(h.whitening, k);
  const Eigen::VectorXd y = h.factorWeights.cwiseProduct(z);
  // As K⁻¹ = Wᵀ diag(factorWeights) W, this is kᵀ K⁻¹ k; it nears 1 close to a sample point and 0
  // far from all of them.
  const double q = n > 0 ? z.dot(y) : 0.0;
  const double a = std::sqrt(q);
  value = h.whitenedResiduals.dot(y) + h.mean;
  // Equals 1 − q; for q = 0.75 it is 0.25.
  double s = (1.0 - a) * (1.0 + a);
  const double B = h.whitenedOnes.dot(y);
  const double c = h.meanNormalizer;
  switch (errorType_.value()) {
    case SACKS_HOYLE:
      s += (1.0 - B) * (1.0 - B) / c;
      break;
    case WILLIAMS_RASMUSSEN:
      break;
    case KEANE_FORESTER:
      // This term is linear in 1 − B and turns negative for B > 1: B = 1.2 and c = 2 give −0.1.
      s += (1.0 - B) / c;
      break;
    case JONES:
      // s is still 1 − q here, so the term is (1 − q)² / c, as in computeGradients().
      s += s * s / c;
      break;
    default:
      unknownErrorType();
  }
  // The argument order matters: for a NaN s the comparison inside std::max is false and the bound
  // is returned, while swapped arguments would let the NaN through.
  s = std::max(kEps52, s);
  error = std::sqrt(h.scale * s);
}

void Predictor::computeGradients(const Eigen::VectorXd& x, double& value, double& error, Eigen::VectorXd& valueGradient,
                                 Eigen::VectorXd& errorGradient) const {
  const HyperParameters& h = *hyperParameters_;
  const int n = sampleSize_;
  const int d = inputSize_;
  const double* p = h.correlationValues.data();
  const double* pp = correlator_->propagatorParameters(p);
  Eigen::VectorXd k(n);
  Eigen::MatrixXd G(d, n);
  forEachSamplePoint(n, d, [&](int i) {
    const double* xi = inputs_->col(i).data();
    double r = 0.0;
    // When x is the sample column itself, r stays 0 and the correlation is exactly 1; a separate
    // point at distance 0 gets the same 1 below.
    if (xi == x.data()) {
      k[i] = 1.0;
    } else {
      Eigen::VectorXd delta = x.head(d) - Eigen::Map<const Eigen::VectorXd>(xi, d);
      r = correlator_->distance().evaluate(delta.data(), p);
      k[i] = r == 0.0 ? 1.0 : correlator_->propagator().evaluate(&r, pp);
    }
    // Chain rule: the column first receives the gradient of the distance r, then is multiplied by
    // the propagator's derivative at r.
    correlator_->distanceGradient(x.data(), xi, p, G.col(i).data());
    G.col(i) *= correlator_->propagator().derivative(&r, pp);
  });
  // The same exchanges as in permute(), applied to k and the columns of G together so that column
  // i still belongs to entry i.
  for (size_t i = 0; i < h.transpositions.size(); ++i) {
    const int t = h.transpositions[i];
    if (t != int(i)) {
      std::swap(k[Eigen::Index(i)], k[t]);
      G.col(Eigen::Index(i)).swap(G.col(t));
    }
  }
  const Eigen::VectorXd z = unitLowerProduct(h.whitening, k);
  const Eigen::MatrixXd Gp = (h.whitening.triangularView<Eigen::UnitLower>() * G.transpose()).transpose();
  const Eigen::VectorXd y = z.cwiseProduct(h.factorWeights);
  const double q = n > 0 ? z.dot(y) : 0.0;
  const double a = std::sqrt(q);
  value = h.whitenedResiduals.dot(y) + h.mean;
  valueGradient = Gp * h.factorWeights.cwiseProduct(h.whitenedResiduals);
  double s = (1.0 - a) * (1.0 + a);
  // Until the final scaling errorGradient holds half the gradient of s. The gradient of q is 2 Gp
  // y, hence −Gp y here, and each case below adds half the gradient of its own term.
  errorGradient = -(Gp * y);
  const double B = h.whitenedOnes.dot(y);
  const double c = h.meanNormalizer;
  switch (errorType_.value()) {
    case SACKS_HOYLE:
      s += (1.0 - B) * (1.0 - B) / c;
      errorGradient -= ((1.0 - B) / c) * (Gp * h.factorWeights.cwiseProduct(h.whitenedOnes));
      break;
    case WILLIAMS_RASMUSSEN:
      break;
    case KEANE_FORESTER:
      s += (1.0 - B) / c;
      errorGradient -= (1.0 / (2.0 * c)) * (Gp * h.factorWeights.cwiseProduct(h.whitenedOnes));
      break;
    case JONES:
      s += (1.0 - q) * (1.0 - q) / c;
      errorGradient -= (2.0 * (1.0 - q) / c) * (Gp * y);
      break;
    default:
      unknownErrorType();
  }
  s = std::max(kEps52, s);
  // The gradient of √(scale · s) is half the gradient of s times √(scale / s). The bound on s has
  // to come first: it keeps the factor finite, at most 2²⁶ for scale 1.
  errorGradient *= std::sqrt(h.scale / s);
  error = std::sqrt(h.scale * s);
}

}  // namespace qx::opt
