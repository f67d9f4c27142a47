/*
 * Computes moments, probabilities and expected improvements of the largest of several independent
 * responses, given as distribution objects, plain values or Gaussian means and deviations. The
 * plain-value forms reduce the responses to their maximum through mean and pass it to the shared
 * value helpers. Gaussian moments go through cachedGaussianMoments to gaussianMaximumMoments,
 * while Gaussian probabilities and standardized improvements come directly from the normal
 * distribution. With more than one response, the expected improvements of distributions and
 * Gaussians are integrated numerically. Gradient outputs are optional pointers, and the per-thread
 * cache of moments carries results from one call to the next.
 */
#include "opt/sbo/MaximalValue.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/PerThreadValue.h"
#include "opt/sbo/CDFInterface.h"
#include "opt/sbo/CriterionIntegrals.h"
#include "opt/sbo/ImprovementFunction.h"
#include "opt/sbo/ValueForms.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <thread>

namespace qx::opt::sbocriteria {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kPieces = 40;
constexpr double kTolerance = 1e-10;
// Deviations below this are raised to it before integration.
constexpr double kSigmaFloor = 1.1920928955078126e-8;

// A null output means that the caller does not want that derivative. Otherwise the vector is
// resized to n here, which entry relies on when it indexes into it.
void zero(Eigen::VectorXd* out, Eigen::Index n) {
  if (out) out->setZero(n);
}

void fillNaN(Eigen::VectorXd* out, Eigen::Index n) {
  if (out) out->setConstant(n, kNaN);
}

double* entry(Eigen::VectorXd* v, Eigen::Index i) { return v ? &(*v)[i] : nullptr; }

// Entries 1 … n and n+1 … 2n of an integral vector into the wanted outputs.
void splitGradient(const Eigen::VectorXd& r, Eigen::Index n, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) {
  // Element 0 of r is the integral itself. A vector too short to hold both gradient blocks leaves
  // the outputs as they are, so callers set them to zero beforehand.
  if (r.size() < 2 * n + 1) return;
  if (dFirst) *dFirst = r.segment(1, n);
  if (dSecond) *dSecond = r.segment(n + 1, n);
}

Eigen::Index checkedCount(Eigen::Index n) {
  if (n < 1) throw Exception("Maximal value criterion given no responses");
  return n;
}

Eigen::Index checkedCount(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas) {
  if (means.size() != sigmas.size()) {
    throw Exception("Maximal value criterion given " + std::to_string(means.size()) + " means and " +
                    std::to_string(sigmas.size()) + " deviations");
  }
  return checkedCount(means.size());
}

// A NaN target or prediction: NaN gradients, and true so that the caller returns NaN.
bool nanPrediction(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                   Eigen::VectorXd* dSigmas) {
  if (!std::isnan(target) && !means.array().isNaN().any() && !sigmas.array().isNaN().any()) return false;
  fillNaN(dMeans, means.size());
  fillNaN(dSigmas, means.size());
  return true;
}

SBOCriterionInterface::Distributions gaussianList(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                                  double shift) {
  SBOCriterionInterface::Distributions list;
  list.reserve(static_cast<size_t>(means.size()));
  for (Eigen::Index i = 0; i < means.size(); ++i) {
    // The comparison also catches negative deviations, which become the floor and not their
    // absolute value. A response without deviation thus turns into a very narrow Gaussian that the
    // integrals can handle.
    const double s = sigmas[i] < kSigmaFloor ? kSigmaFloor : std::fabs(sigmas[i]);
    list.push_back(std::make_shared<GaussianCDF>(means[i] - shift, s));
  }
  return list;
}

struct CacheEntry {
  Eigen::VectorXd means, sigmas;
  double mean = 0.0, deviation = 0.0;
  MaximalValue::MomentGradients gradients;
  // Tells whether gradients was filled when the entry was computed; an entry without them can
  // answer requests for the two values alone.
  bool withGradients = false;
};

struct ThreadCache {
  std::deque<CacheEntry> entries;
  long long misses = 0;
};

// The comparison is exact, with no tolerance, so a hit returns what was computed for equal inputs.
// The sizes must be compared first, because Eigen's element-wise comparison requires equal
// lengths. A NaN element makes two vectors differ even from themselves.
bool sameVector(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return a.size() == b.size() && (a.array() == b.array()).all();
}

}  // namespace

// Each thread reaches its own deque and miss counter, so the const operations can update them
// without a lock.
struct MaximalValue::Caches {
  PerThreadValue<ThreadCache> perThread;
};

// The standard allows hardware_concurrency to return 0 when the number is unknown, which gives 0
// here just as one processor does, since 0.5 rounds to the even 0.
int MaximalValue::threadCountFor(unsigned logicalProcessors) {
  return std::min(2, static_cast<int>(std::rint(0.5 * logicalProcessors)));
}

// The integrals split their intervals into one share per worker, each refined to its part of
// the tolerance on a worker of its own.
MaximalValue::MaximalValue(bool forceIntegration)
    : threadCount(threadCountFor(std::thread::hardware_concurrency())),
      forceIntegration(forceIntegration),
      caches(std::make_unique<Caches>()) {}

// Defined here because the unique_ptr needs the complete Caches type to destroy it, and the header
// merely declares that type.
MaximalValue::~MaximalValue() = default;

// Moments ----------------------------------------------------------------------------------

std::pair<double, double> MaximalValue::gaussianMaximumMoments(const Eigen::VectorXd& means,
                                                               const Eigen::VectorXd& sigmas,
                                                               MomentGradients* gradients) const {
  const Eigen::Index n = checkedCount(means, sigmas);
  if (gradients) {
    gradients->dMeanDMeans.setZero(n);
    gradients->dMeanDSigmas.setZero(n);
    gradients->dDeviationDMeans.setZero(n);
    gradients->dDeviationDSigmas.setZero(n);
  }
  if (n == 1) {
    if (gradients) {
      gradients->dMeanDMeans[0] = 1.0;
      gradients->dDeviationDSigmas[0] = 1.0;
    }
    return {means[0], sigmas[0]};
  }
  if (n == 2 && !forceIntegration) {
    const double m0 = means[0], m1 = means[1], s0 = sigmas[0], s1 = sigmas[1];
    const double big = std::max(std::fabs(s0), std::fabs(s1));
    // This is sqrt(s0² + s1²), scaled by the larger deviation so that the squares neither overflow
    // nor underflow. The test of big avoids 0 / 0 when both deviations are zero.
    const double theta = big == 0.0 ? 0.0 : big * std::sqrt((s0 / big) * (s0 / big) + (s1 / big) * (s1 / big));
    if (theta == 0.0) {
      // Without any deviation the maximum is a constant. On a tie the derivative goes to index 1,
      // whereas the plain-value mean gives it to the first index.
      if (gradients) gradients->dMeanDMeans[m0 <= m1 ? 1 : 0] = 1.0;
      return {std::max(m0, m1), 0.0};
    }
    const double alpha = (m0 - m1) / theta;
    if (!Numerics::isFinite(alpha)) return {kNaN, kNaN};
    // A is the probability that response 0 is the larger one, and B that response 1 is. nu1 and
    // nu2 are the first and second moments of the maximum. For means 0, 0 and deviations 1, 1:
    // theta = 1.4142, alpha = 0, A = B = 0.5, p = 0.3989, so nu1 = 0.5642, nu2 = 1 and sigma =
    // sqrt(1 − 0.3183) = 0.8256.
    const double A = normal.cdf(alpha), B = normal.cdf(-alpha), p = normal.pdf(alpha);
    const double nu1 = m0 * A + m1 * B + theta * p;
    const double nu2 = (m0 * m0 + s0 * s0) * A + (m1 * m1 + s1 * s1) * B + (m0 + m1) * theta * p;
    const double h = std::sqrt(std::max(nu2, 0.0));
    // Equals sqrt(nu2 − nu1²), factored as (h − |nu1|)(h + |nu1|) to lose less accuracy when the
    // two terms are close. Rounding may push the first factor below zero, hence the clamp.
    const double sigma = std::sqrt(std::max(h - std::fabs(nu1), 0.0) * (h + std::fabs(nu1)));
    if (gradients) {
      gradients->dMeanDMeans << A, B;
      gradients->dMeanDSigmas << p * s0 / theta, p * s1 / theta;
      // From sigma² = nu2 − nu1² each derivative is (nu2' / 2 − nu1 · nu1') / sigma. With sigma at
      // zero the quotient is undefined, and the deviation gradients stay at the zeros set on
      // entry.
      if (sigma > 0.0) {
        const double r = (s0 * s0 - s1 * s1) / (theta * theta);
        const double q = 0.5 * p * theta, u = 0.5 * p / theta;
        const double v = (m0 + m1) - (m0 - m1) * r;
        gradients->dDeviationDMeans << ((1.0 + r) * q + A * m0 - nu1 * A) / sigma,
            ((1.0 - r) * q + B * m1 - nu1 * B) / sigma;
        gradients->dDeviationDSigmas << ((v * u + A) * s0 - nu1 * p * s0 / theta) / sigma,
            ((v * u + B) * s1 - nu1 * p * s1 / theta) / sigma;
      }
    }
    return {nu1, sigma};
  }
  const bool withGradient = gradients != nullptr;
  const Distributions list = gaussianList(means, sigmas, 0.0);
  const MeanIntegrand f(list, withGradient, false);
  const Eigen::VectorXd r = integrate(threadCount, 0.0, tightenUpperLimit(f), kPieces, f, kTolerance);
  const double m = r[0];
  // The mean must be known first: with the responses shifted by −m the second integral is already
  // the variance, so no m² has to be subtracted from a large second moment afterwards.
  const Distributions centred = gaussianList(means, sigmas, m);
  const SigmaIntegrand g(centred, withGradient);
  const Eigen::VectorXd V = integrate(threadCount, 0.0, tightenUpperLimit(g), kPieces, g, kTolerance);
  const double sigma = std::sqrt(std::max(V[0], 0.0));
  if (withGradient) {
    splitGradient(r, n, &gradients->dMeanDMeans, &gradients->dMeanDSigmas);
    // sigma is the root of V[0], so its derivatives are those of the variance over 2 · sigma. The
    // variance changes with a parameter directly and through m, which shifts all centred means by
    // −dm; that is the term −S · dm.
    if (sigma > 0.0) {
      // The centring mean depends on the parameters too: S carries that dependence.
      const double S = V.segment(1, n).sum();
      for (Eigen::Index j = 0; j < n; ++j) {
        gradients->dDeviationDMeans[j] = (V[1 + j] - S * gradients->dMeanDMeans[j]) / (2.0 * sigma);
        gradients->dDeviationDSigmas[j] = (V[n + 1 + j] - S * gradients->dMeanDSigmas[j]) / (2.0 * sigma);
      }
    }
  }
  return {m, sigma};
}

std::pair<double, double> MaximalValue::cachedGaussianMoments(
    const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeanDMeans,
    Eigen::VectorXd* dMeanDSigmas, Eigen::VectorXd* dDeviationDMeans, Eigen::VectorXd* dDeviationDSigmas) const {
  checkedCount(means, sigmas);
  // One wanted gradient makes all four be computed and stored, so that asking for the mean's
  // gradients first lets the deviation's gradients at the same point come from the cache.
  const bool wanted = dMeanDMeans || dMeanDSigmas || dDeviationDMeans || dDeviationDSigmas;
  const auto copyOut = [&](const CacheEntry& e) {
    if (dMeanDMeans) *dMeanDMeans = e.gradients.dMeanDMeans;
    if (dMeanDSigmas) *dMeanDSigmas = e.gradients.dMeanDSigmas;
    if (dDeviationDMeans) *dDeviationDMeans = e.gradients.dDeviationDMeans;
    if (dDeviationDSigmas) *dDeviationDSigmas = e.gradients.dDeviationDSigmas;
    return std::make_pair(e.mean, e.deviation);
  };
  ThreadCache& cache = caches->perThread.local();
  for (const CacheEntry& e : cache.entries) {
    if (sameVector(e.means, means) && sameVector(e.sigmas, sigmas) && (e.withGradients || !wanted)) {
      return copyOut(e);
    }
  }
  while (cache.entries.size() > 7) cache.entries.pop_front();
  // The entry is filled completely before it is stored, so an exception from the computation
  // leaves neither a partial entry nor a counted miss. Eviction follows the order of insertion; a
  // hit does not move an entry back.
  CacheEntry e;
  e.means = means;
  e.sigmas = sigmas;
  e.withGradients = wanted;
  std::tie(e.mean, e.deviation) = gaussianMaximumMoments(means, sigmas, wanted ? &e.gradients : nullptr);
  ++cache.misses;
  cache.entries.push_back(std::move(e));
  return copyOut(cache.entries.back());
}

// The count belongs to the calling thread, so computations made by other threads on the same
// criterion do not show up in it.
long long MaximalValue::cacheMisses() const { return caches->perThread.local().misses; }

// Means and deviations ---------------------------------------------------------------------

double MaximalValue::mean(const Distributions& distributions, Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = checkedCount(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  if (n == 1) return distributions[0]->mean(entry(dFirst, 0), entry(dSecond, 0));
  const MeanIntegrand f(distributions, dFirst || dSecond, false);
  const Eigen::VectorXd r = integrate(threadCount, 0.0, tightenUpperLimit(f), kPieces, f, kTolerance);
  splitGradient(r, n, dFirst, dSecond);
  return r[0];
}

double MaximalValue::mean(const Eigen::VectorXd& values, Eigen::VectorXd* gradient) const {
  const Eigen::Index n = checkedCount(values.size());
  Eigen::Index at = 0;
  for (Eigen::Index i = 1; i < n; ++i) {
    // The strict comparison keeps the first of equal maxima: {3, 5, 5} selects index 1, and the
    // gradient is 1 there and 0 elsewhere.
    if (values[i] > values[at]) at = i;
  }
  if (gradient) {
    gradient->setZero(n);
    (*gradient)[at] = 1.0;
  }
  return values[at];
}

double MaximalValue::mean(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                          Eigen::VectorXd* dSigmas) const {
  checkedCount(means, sigmas);
  // NaN inputs are turned away before the cache, where they could never match an entry and would
  // push out usable ones. The target plays no part here, so 0.0 is passed in its place.
  if (nanPrediction(0.0, means, sigmas, dMeans, dSigmas)) return kNaN;
  return cachedGaussianMoments(means, sigmas, dMeans, dSigmas, nullptr, nullptr).first;
}

double MaximalValue::sigma(const Distributions& distributions, Eigen::VectorXd* dFirst,
                           Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = checkedCount(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  if (n == 1) return distributions[0]->standardDeviation(entry(dFirst, 0), entry(dSecond, 0));
  const bool grad = dFirst || dSecond;
  Eigen::VectorXd a, b;
  // Both mean gradients are fetched into local vectors as soon as one output is wanted, since the
  // derivative of the deviation needs those of the mean.
  const double m = mean(distributions, grad ? &a : nullptr, grad ? &b : nullptr);
  const SigmaIntegrand g(distributions, grad);
  const Eigen::VectorXd r = integrate(threadCount, 0.0, tightenUpperLimit(g), kPieces, g, kTolerance);
  const double h = std::sqrt(std::max(r[0], 0.0));
  // Here the distributions are not centred, so r[0] is the second moment about zero and m² has to
  // come off, in the same factored form as in the two-Gaussian case.
  const double result = std::sqrt(std::max(h - std::fabs(m), 0.0) * (h + std::fabs(m)));
  if (grad && result > 0.0) {
    for (Eigen::Index i = 0; i < n; ++i) {
      if (dFirst) (*dFirst)[i] = (0.5 * r[1 + i] - m * a[i]) / result;
      if (dSecond) (*dSecond)[i] = (0.5 * r[n + 1 + i] - m * b[i]) / result;
    }
  }
  return result;
}

double MaximalValue::sigma(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                           Eigen::VectorXd* dSigmas) const {
  checkedCount(means, sigmas);
  if (nanPrediction(0.0, means, sigmas, dMeans, dSigmas)) return kNaN;
  return cachedGaussianMoments(means, sigmas, nullptr, nullptr, dMeans, dSigmas).second;
}

// Probabilities ----------------------------------------------------------------------------

double MaximalValue::probabilityOfImprovement(double target, const Distributions& distributions,
                                              Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = checkedCount(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  if (n == 1) return distributions[0]->cdf(target, entry(dFirst, 0), entry(dSecond, 0));
  const CDFIntegrand c(distributions, dFirst || dSecond);
  // Outside the limits the answer is exact and the gradients keep the zeros set above; the
  // integrand is not evaluated there.
  if (target < c.lowerLimit()) return 0.0;
  if (target > c.upperLimit()) return 1.0;
  const Eigen::VectorXd v = c.evaluate(target);
  splitGradient(v, n, dFirst, dSecond);
  return v[0];
}

double MaximalValue::probabilityOfImprovement(double target, const Eigen::VectorXd& values,
                                              Eigen::VectorXd* gradient) const {
  // mean runs first, as an argument, so gradient already holds the derivative of the maximum when
  // the value helper receives it.
  return valueProbability(target, mean(values, gradient), gradient);
}

double MaximalValue::probabilityOfImprovement(double target, const Eigen::VectorXd& means,
                                              const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                                              Eigen::VectorXd* dSigmas) const {
  const Eigen::Index n = checkedCount(means, sigmas);
  if (nanPrediction(target, means, sigmas, dMeans, dSigmas)) return kNaN;
  zero(dMeans, n);
  zero(dSigmas, n);
  const bool grad = dMeans || dSigmas;
  Eigen::VectorXd z = Eigen::VectorXd::Zero(n), others = Eigen::VectorXd::Zero(n);
  double logSum = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    double p = 1.0;
    if (sigmas[i] != 0.0) {
      z[i] = (target - means[i]) / sigmas[i];
      p = normal.cdf(z[i]);
      // One factor of zero makes the whole product zero. Returning now also keeps log(0) out of
      // the sums, where it would turn others into infinities and NaN.
      if (p == 0.0) {
        zero(dMeans, n);
        zero(dSigmas, n);
        return 0.0;
      }
    } else if (target <= means[i]) {
      zero(dMeans, n);
      zero(dSigmas, n);
      return 0.0;
    }
    const double l = std::log(p);
    logSum += l;
    if (grad) {
      // others[i] collects the logarithms of all factors except the i-th, which gives the product
      // of the others without dividing by p. Factors 0.5 and 0.8 leave others = {log 0.8, log
      // 0.5}.
      others.array() += l;
      others[i] -= l;
    }
  }
  if (grad) {
    for (Eigen::Index i = 0; i < n; ++i) {
      if (sigmas[i] == 0.0) continue;
      // The derivative of the factor Φ((target − mean) / sigma) by the mean is −φ(z) / sigma, and
      // by sigma it is z times that; the remaining factors multiply it.
      const double k = -normal.pdf(z[i]) / sigmas[i] * std::exp(others[i]);
      if (dMeans) (*dMeans)[i] = k;
      if (dSigmas) (*dSigmas)[i] = k * z[i];
    }
  }
  return std::exp(logSum);
}

double MaximalValue::standardizedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                             Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = static_cast<Eigen::Index>(distributions.size());
  zero(dFirst, n);
  zero(dSecond, n);
  // An empty list gives 0 here, while the other distribution forms throw for it.
  if (n <= 0) return 0.0;
  if (n == 1) return distributions[0]->standardize(target, entry(dFirst, 0), entry(dSecond, 0));
  double result = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // The added machine epsilon keeps the logarithm finite when a distribution function is 0; such
    // a response contributes about −36. cdf writes its derivatives into the outputs, and dividing
    // them by c makes them derivatives of the logarithm.
    const double c =
        distributions[static_cast<size_t>(i)]->cdf(target, entry(dFirst, i), entry(dSecond, i)) + 2.220446049250313e-16;
    if (dFirst) (*dFirst)[i] /= c;
    if (dSecond) (*dSecond)[i] /= c;
    result += std::log(c);
  }
  return result;
}

double MaximalValue::standardizedImprovement(double target, const Eigen::VectorXd& values,
                                             Eigen::VectorXd* gradient) const {
  return valueStandardized(target, mean(values, gradient), gradient);
}

double MaximalValue::standardizedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                             Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  const Eigen::Index n = checkedCount(means, sigmas);
  if (nanPrediction(target, means, sigmas, dMeans, dSigmas)) return kNaN;
  zero(dMeans, n);
  zero(dSigmas, n);
  const double count = static_cast<double>(n);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    // A response without deviation has no standardized distance and adds nothing to the sum, yet
    // it still counts in the divisor.
    if (sigmas[i] == 0.0) continue;
    const double z = (target - means[i]) / sigmas[i];
    sum += z;
    if (dMeans) (*dMeans)[i] = -1.0 / (sigmas[i] * count);
    if (dSigmas) (*dSigmas)[i] = -z / (count * sigmas[i]);
  }
  return sum / count;
}

// Expected improvements --------------------------------------------------------------------

double MaximalValue::expectedImprovement(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                                         Eigen::VectorXd* dSecond) const {
  const Eigen::Index n = checkedCount(static_cast<Eigen::Index>(distributions.size()));
  zero(dFirst, n);
  zero(dSecond, n);
  if (n == 1) return distributions[0]->partialExpectation(target, entry(dFirst, 0), entry(dSecond, 0));
  const CDFIntegrand c(distributions, dFirst || dSecond);
  const double lower = tightenLowerLimit(c);
  if (target <= lower) return 0.0;
  // Integrating P(max ≤ u) up to the target gives E[max(0, target − max)]. If the maximum is
  // almost surely 5, the integrand is 1 from 5 to 7 and a target of 7 yields 2.
  const Eigen::VectorXd r = integrate(threadCount, lower, target, kPieces, c, kTolerance);
  splitGradient(r, n, dFirst, dSecond);
  return std::max(r[0], 0.0);
}

double MaximalValue::expectedImprovement(double target, const Eigen::VectorXd& values,
                                         Eigen::VectorXd* gradient) const {
  return valueExpected(target, mean(values, gradient), gradient);
}

double MaximalValue::gaussianExpectation(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                         Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas, bool robust) const {
  const Eigen::Index n = checkedCount(means, sigmas);
  if (nanPrediction(target, means, sigmas, dMeans, dSigmas)) return kNaN;
  zero(dMeans, n);
  zero(dSigmas, n);
  // Several responses take the integral whether or not robust is set, so the flag matters for a
  // single response alone. gaussianList raises zero deviations first, so the zero case below is
  // needed just for n = 1.
  if (n != 1) return expectedImprovement(target, gaussianList(means, sigmas, 0.0), dMeans, dSigmas);
  const double mu = means[0], s = sigmas[0];
  if (s == 0.0) {
    // The limit of the expected improvement as the deviation vanishes.
    if (target > mu && dMeans) (*dMeans)[0] = -1.0;
    return std::max(0.0, target - mu);
  }
  const double z = (target - mu) / s;
  // An infinite target or an overflowing quotient ends up here and is reported as NaN in the value
  // and in both gradients.
  if (!Numerics::isFinite(z)) {
    fillNaN(dMeans, n);
    fillNaN(dSigmas, n);
    return kNaN;
  }
  if (robust) {
    // For a value s · i(z) with z = (target − mu) / s, the chain rule gives −i'(z) by the mean and
    // i(z) − z · i'(z) by the deviation. The exact kernel below has i' = Φ, which reduces these to
    // −P and p.
    const double i = improvementFunction(normal, z), di = improvementFunctionDerivative(normal, z);
    if (dMeans) (*dMeans)[0] = -di;
    if (dSigmas) (*dSigmas)[0] = i - z * di;
    return s * i;
  }
  const double P = normal.cdf(z), p = normal.pdf(z);
  if (dMeans) (*dMeans)[0] = -P;
  if (dSigmas) (*dSigmas)[0] = p;
  return s * (z * P + p);
}

double MaximalValue::expectedImprovement(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                         Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas) const {
  return gaussianExpectation(target, means, sigmas, dMeans, dSigmas, false);
}

// The distribution form's robust expected improvement is the exact one.
double MaximalValue::robustExpectedImprovement(double target, const Distributions& distributions,
                                               Eigen::VectorXd* dFirst, Eigen::VectorXd* dSecond) const {
  return expectedImprovement(target, distributions, dFirst, dSecond);
}

double MaximalValue::robustExpectedImprovement(double target, const Eigen::VectorXd& values,
                                               Eigen::VectorXd* gradient) const {
  return valueRobust(target, mean(values, gradient), gradient);
}

double MaximalValue::robustExpectedImprovement(double target, const Eigen::VectorXd& means,
                                               const Eigen::VectorXd& sigmas, Eigen::VectorXd* dMeans,
                                               Eigen::VectorXd* dSigmas) const {
  return gaussianExpectation(target, means, sigmas, dMeans, dSigmas, true);
}

}  // namespace qx::opt::sbocriteria
