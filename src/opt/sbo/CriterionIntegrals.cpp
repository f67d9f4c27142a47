/*
 * Integrates functions built from a product of distribution functions, together with their
 * derivatives by the distribution parameters. An integrand returns one vector per point: the value
 * first, then the gradient entries. The integrate function clips the range to the integrand's
 * limits, cuts it into pieces, deals these to worker threads and lets refineIntervals halve the
 * worst ones by Simpson's rule. Accuracy is steered by the value alone; the gradient follows the
 * same subdivision. The tighten functions narrow the limits to where the integrand still varies.
 */
#include "opt/sbo/CriterionIntegrals.h"

#include "opt/common/Numerics.h"
#include "opt/common/WorkerThreads.h"
#include "opt/sbo/CDFInterface.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qx::opt::sbocriteria {

namespace {

// The largest lower and upper supports of the list, from −kOptimizerInfinity.
std::pair<double, double> supports(const SBOCriterionInterface::Distributions& distributions) {
  double lower = -kOptimizerInfinity, upper = -kOptimizerInfinity;
  for (const auto& d : distributions) {
    // Below the largest lower support at least one factor is 0, so the product is 0; above the
    // largest upper support all factors are 1. The product varies only in between.
    lower = std::max(lower, d->lowerSupport());
    upper = std::max(upper, d->upperSupport());
  }
  return {lower, upper};
}

// The product of the distribution functions at t as a log-sum, with the leave-one-out
// log-sums (gradients only) and the factors' own derivatives in d (entry k by the first
// parameter of distribution k, entry n + k by the second). False when a factor is exactly 0.
bool logProduct(const SBOCriterionInterface::Distributions& distributions, double t, bool withGradient, double& logSum,
                Eigen::VectorXd& leaveOneOut, Eigen::VectorXd& d) {
  const int n = static_cast<int>(distributions.size());
  logSum = 0.0;
  if (withGradient) {
    leaveOneOut.setZero(n);
    d.setZero(2 * n);
  }
  for (int k = 0; k < n; ++k) {
    const double f = distributions[static_cast<size_t>(k)]->cdf(t, withGradient ? &d[k] : nullptr,
                                                                withGradient ? &d[n + k] : nullptr);
    // The logarithm of 0 would be −infinity, and taking it out of its own leave-one-out sum would
    // give NaN. All gradient parts are zeroed instead, so a caller that still multiplies them gets
    // 0. logSum holds a partial sum here and must not be used.
    if (f == 0.0) {
      if (withGradient) {
        leaveOneOut.setZero(n);
        d.setZero(2 * n);
      }
      return false;
    }
    const double l = std::log(f);
    if (withGradient) {
      // Adding l everywhere and removing it at k leaves the sum of the other factors there. For
      // factors 0.5 and 0.8, logSum is log 0.4 and the entries are log 0.8 and log 0.5.
      leaveOneOut.array() += l;
      leaveOneOut[k] -= l;
    }
    logSum += l;
  }
  return true;
}

// The allowed gap grows with the smaller magnitude: about 2.2e-12 near 0 and about 2.2e-6 near
// 1e6.
bool tooClose(double a, double b) {
  return (std::min(std::fabs(a), std::fabs(b)) + 1.0) * 2.220446049250313e-12 >= std::fabs(a - b);
}

}  // namespace

IntegrandInterface::~IntegrandInterface() = default;

// CDFIntegrand -----------------------------------------------------------------------------

CDFIntegrand::CDFIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient)
    : distributions(distributions), count(static_cast<int>(distributions.size())), withGradient(withGradient) {
  std::tie(lower, upper) = supports(distributions);
}

// Entry 0 is the value, then come count derivatives by the first parameters and count by the
// second; three distributions give 7 entries.
int CDFIntegrand::size() const { return withGradient ? 2 * count + 1 : 1; }

Eigen::VectorXd CDFIntegrand::evaluate(double t) const {
  Eigen::VectorXd out = Eigen::VectorXd::Zero(size());
  double logSum = 0.0;
  Eigen::VectorXd leaveOneOut, d;
  if (!logProduct(distributions, t, withGradient, logSum, leaveOneOut, d)) return out;
  if (withGradient) {
    // Product rule: the derivative of factor j times the product of the other factors, which also
    // works when factor j itself is tiny, as nothing is divided by it.
    for (int j = 0; j < count; ++j) {
      const double others = std::exp(leaveOneOut[j]);
      out[1 + j] = d[j] * others;
      out[count + 1 + j] = d[count + j] * others;
    }
  }
  out[0] = std::exp(logSum);
  return out;
}

// MeanIntegrand and SigmaIntegrand ---------------------------------------------------------

MeanIntegrand::MeanIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient,
                             bool absolute)
    : distributions(distributions),
      count(static_cast<int>(distributions.size())),
      withGradient(withGradient),
      absolute(absolute),
      lower(0.0) {
  const auto [l, u] = supports(distributions);
  // Both half-axes are folded onto t ≥ 0, so the limit must cover the farther end: supports of −5
  // and 2 give 5.
  upper = std::max(0.0, std::max(u, -l));
}

int MeanIntegrand::size() const { return withGradient ? 2 * count + 1 : 1; }

Eigen::VectorXd MeanIntegrand::evaluate(double t) const {
  Eigen::VectorXd out = Eigen::VectorXd::Zero(size());
  out[0] = 1.0;
  for (int side = 0; side < 2; ++side) {
    const double at = side == 0 ? t : -t;
    // With F the product, the plain form is 1 − F(t) − F(−t), whose integral is the mean; the
    // absolute form is 1 − F(t) + F(−t), for the mean of the absolute value. F(t) = 0.9 and F(−t)
    // = 0.2 give −0.1 and 0.3.
    const double sign = side == 0 ? -1.0 : (absolute ? 1.0 : -1.0);
    double logSum = 0.0;
    Eigen::VectorXd leaveOneOut, d;
    const bool nonZero = logProduct(distributions, at, withGradient, logSum, leaveOneOut, d);
    if (nonZero) out[0] += sign * std::exp(logSum);
    if (withGradient) {
      for (int j = 0; j < count; ++j) {
        const double others = std::exp(leaveOneOut[j]);
        out[1 + j] += sign * others * d[j];
        out[count + 1 + j] += sign * others * d[count + j];
      }
    }
  }
  // F(t) is at least F(−t), so a negative value can come only from rounding. The plain form may
  // truly be negative and is left alone.
  if (absolute) out[0] = std::max(out[0], 0.0);
  return out;
}

SigmaIntegrand::SigmaIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient)
    : MeanIntegrand(distributions, withGradient, true) {}

// Integrating 2t times the probability of exceeding t in absolute value gives the second moment
// about zero. The factor scales the gradient entries too.
Eigen::VectorXd SigmaIntegrand::evaluate(double t) const { return 2.0 * t * MeanIntegrand::evaluate(t); }

// Quadrature -------------------------------------------------------------------------------

Eigen::VectorXd simpsonEstimate(double left, const Eigen::VectorXd& leftValue, double right,
                                const Eigen::VectorXd& rightValue, const Eigen::VectorXd& middleValue) {
  return (right - left) / 6.0 * (leftValue + 4.0 * middleValue + rightValue);
}

IntegralInterval::IntegralInterval(double left, Eigen::VectorXd leftValue, double right, Eigen::VectorXd rightValue,
                                   const IntegrandInterface& f)
    : left(left),
      leftValue(std::move(leftValue)),
      right(right),
      rightValue(std::move(rightValue)),
      middle((right + left) * 0.5),
      middleValue(f.evaluate(middle)) {
  // The parameters share the members' names and have been moved from by now, so this-> is needed
  // to reach the values.
  estimate = simpsonEstimate(left, this->leftValue, right, this->rightValue, middleValue);
  const Eigen::VectorXd quarter = f.evaluate((middle + left) * 0.5);
  const Eigen::VectorXd threeQuarters = f.evaluate((right + middle) * 0.5);
  const double halves = simpsonEstimate(left, this->leftValue, middle, middleValue, quarter)[0] +
                        simpsonEstimate(middle, middleValue, right, this->rightValue, threeQuarters)[0];
  // Compares one Simpson step with two half steps, for entry 0 only. The finer sum serves as an
  // error measure; estimate keeps the coarse one.
  error = std::fabs(halves - estimate[0]);
}

void refineIntervals(const IntegrandInterface& f, IntervalSet& intervals, Eigen::VectorXd& total, double errorSum,
                     double tolerance) {
  // Allows the number of intervals to grow about 4096-fold: 10 initial pieces end at about 40960.
  static const double limit = 12.0 * std::log(2.0);
  const double initialCount = static_cast<double>(intervals.size());
  // Stops once the error vanishes next to 1. A worker without pieces has an error of 0, so begin()
  // is never read from an empty set.
  while (errorSum + 1.0 != 1.0) {
    const double threshold = std::max(2.220446049250313e-14, std::fabs(total[0]) * tolerance);
    // Written as a negation so that a NaN error also ends the loop.
    if (!(errorSum >= threshold)) break;
    // Copied because the erase destroys the element. Taking the first one relies on IntervalSet
    // keeping the largest error in front.
    const IntegralInterval worst = *intervals.begin();
    intervals.erase(intervals.begin());
    total -= worst.estimate;
    errorSum -= worst.error;
    IntegralInterval right(worst.middle, worst.middleValue, worst.right, worst.rightValue, f);
    IntegralInterval left(worst.left, worst.leftValue, worst.middle, worst.middleValue, f);
    total += left.estimate + right.estimate;
    const double addedError = left.error + right.error;
    intervals.insert(std::move(left));
    intervals.insert(std::move(right));
    if (std::log((static_cast<double>(intervals.size()) + 1.0) / initialCount) > limit) break;
    // Subtracting the old error can leave a slightly negative remainder through rounding, which is
    // cut to 0 before the new errors are added.
    errorSum = std::max(errorSum, 0.0) + addedError;
  }
}

Eigen::VectorXd integrate(int threadCount, double a, double b, int pieces, const IntegrandInterface& f,
                          double tolerance) {
  Eigen::VectorXd result = Eigen::VectorXd::Zero(f.size());
  const double lo = std::max(f.lowerLimit(), a);
  if (lo >= b) return result;
  const bool one = f.isOneAbove();
  const double hi = std::min(f.upperLimit(), b);
  // The whole range lies above the upper limit. With limits 0 and 2, a = 3 and b = 5, an integrand
  // that is 1 there yields 5 − 3 = 2.
  if (lo >= hi) {
    if (one) result[0] = b - lo;
    return result;
  }
  // The part above the limit is added exactly, without quadrature; its gradient is 0 because the
  // integrand is constant there.
  if (one) result[0] = b - hi;
  const double h = (hi - lo) / pieces;
  // The pieces are too narrow to move lo in floating point, so just the exact part is returned.
  if (lo + h == lo) return result;

  const WorkerThreads workers(std::max(1, threadCount));
  const int count = workers.count();
  std::vector<IntervalSet> sets(static_cast<size_t>(count));
  std::vector<Eigen::VectorXd> totals(static_cast<size_t>(count), Eigen::VectorXd::Zero(f.size()));
  std::vector<double> errorSums(static_cast<size_t>(count), 0.0);
  const auto assign = [&](int k, IntegralInterval interval) {
    totals[static_cast<size_t>(k)] += interval.estimate;
    errorSums[static_cast<size_t>(k)] += interval.error;
    sets[static_cast<size_t>(k)].insert(std::move(interval));
  };
  IntervalSet all;
  Eigen::VectorXd fa = f.evaluate(lo);
  for (int i = 0; i < pieces; ++i) {
    const double left = lo + i * h;
    // The cap keeps rounding in lo + i * h from carrying the last piece past hi.
    const double right = std::min(hi, left + h);
    Eigen::VectorXd fb = f.evaluate(right);
    IntegralInterval interval(left, fa, right, fb, f);
    fa = std::move(fb);
    if (count == 1) {
      assign(0, std::move(interval));
    } else {
      all.insert(std::move(interval));
    }
  }
  int k = 0;
  // Deals the pieces in set order, not by position, so the difficult ones are spread out: with
  // three workers, number 0 gets pieces 0, 3 and 6.
  for (auto it = all.begin(); it != all.end(); ++it, ++k) assign(k % count, *it);

  // The errors of the workers add up, so each gets a part of the tolerance, measured against its
  // own total.
  const double share = count == 1 ? tolerance : tolerance / count;
  // Each worker writes only to its own set and total, so no lock is needed, but f.evaluate must
  // allow concurrent calls.
  workers.run([&](int worker) {
    const auto w = static_cast<size_t>(worker);
    refineIntervals(f, sets[w], totals[w], errorSums[w], share);
  });
  for (const Eigen::VectorXd& total : totals) result += total;
  return result;
}

// Range narrowing --------------------------------------------------------------------------

double tightenUpperLimit(const IntegrandInterface& f) {
  const double tail = f.isOneAbove() ? 1.0 : 0.0;
  const double lower = f.lowerLimit(), upper = f.upperLimit();
  if (tooClose(upper, lower)) return upper;
  if (f.evaluate(upper)[0] != tail) return upper;
  // Halves the distance to the lower limit until the integrand leaves its tail value. If it never
  // does, the point next to the lower limit is returned.
  double m = upper;
  do {
    m = (m + lower) * 0.5;
    if (tooClose(lower, m)) return m;
  } while (f.evaluate(m)[0] == tail);
  // From here lo is off the tail and hi is on it, and the bisection keeps that. With limits 0 and
  // 8 and the tail starting at 3, the search visits 4 and 2, then narrows 2 to 8 by way of 5, 3.5
  // and 2.75.
  double lo = m, hi = upper;
  const double tol = std::max(upper - lower, 1.0) * 1.1920928955078125e-7;
  while (tol <= std::fabs(hi - lo)) {
    const double o = (lo + hi) * 0.5;
    if (!(lo < o && o < hi)) break;
    if (f.evaluate(o)[0] == tail) {
      hi = o;
    } else {
      lo = o;
    }
  }
  // The end known to be on the tail is returned, so the varying part stays inside the limits.
  return hi;
}

// Mirror image of the upper search: it looks for the end of the stretch where the value is exactly
// 0 and returns the side still at 0.
double tightenLowerLimit(const IntegrandInterface& f) {
  const double lower = f.lowerLimit(), upper = f.upperLimit();
  if (tooClose(upper, lower)) return lower;
  if (f.evaluate(lower)[0] != 0.0) return lower;
  double m = lower;
  do {
    m = (m + upper) * 0.5;
    if (tooClose(upper, m)) return m;
  } while (f.evaluate(m)[0] == 0.0);
  double lo = lower, hi = m;
  const double tol = std::max(upper - lower, 1.0) * 1.1920928955078125e-7;
  while (tol <= std::fabs(hi - lo)) {
    const double o = (lo + hi) * 0.5;
    // Ends the search when the midpoint rounds onto one of the ends, where further halving would
    // make no progress.
    if (!(lo < o && o < hi)) break;
    if (f.evaluate(o)[0] == 0.0) {
      lo = o;
    } else {
      hi = o;
    }
  }
  return lo;
}

}  // namespace qx::opt::sbocriteria
