#pragma once
// The one-dimensional integrals behind the maximal-value criterion: for the maximum of
// independent random responses, its mean, second moment and partial expectation below a
// target, each with the derivatives by both parameters of every response's distribution.
//
// An integrand returns a vector: entry 0 is its value; with gradients entries 1 … n hold the
// derivatives by the first parameter of distributions 0 … n−1 and entries n+1 … 2n those by
// the second, so that integrating entry by entry gives the integral and its gradient at once.
// The integrator is an adaptive Simpson rule that always splits the interval of largest error
// and can spread the refinement over worker threads.
//
// The integrands hold a reference to the caller's distribution list, which must outlive them;
// evaluate() only reads it and may run on several threads at once.

#include "opt/solverapi/SBOCriterionInterface.h"

#include <Eigen/Core>

#include <memory>
#include <set>
#include <vector>

namespace qx::opt::sbocriteria {

class IntegrandInterface {
 public:
  virtual ~IntegrandInterface();
  // 2n + 1 with gradients, else 1.
  virtual int size() const = 0;
  virtual double lowerLimit() const = 0;
  virtual double upperLimit() const = 0;
  // True when the integrand is 1 everywhere above upperLimit(), false when it is 0 there.
  virtual bool isOneAbove() const = 0;
  virtual Eigen::VectorXd evaluate(double t) const = 0;
};

// P(t) = F_0(t)·…·F_{n−1}(t), the distribution function of the maximum: 0 below the largest
// lower support, 1 above the largest upper support.
class CDFIntegrand : public IntegrandInterface {
 public:
  CDFIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient);

  int size() const override;
  double lowerLimit() const override { return lower; }
  double upperLimit() const override { return upper; }
  bool isOneAbove() const override { return true; }
  Eigen::VectorXd evaluate(double t) const override;

 private:
  const SBOCriterionInterface::Distributions& distributions;
  int count;
  bool withGradient;
  double lower;
  double upper;
};

// g(t) = 1 − P(t) − P(−t), whose integral over t ≥ 0 is the mean of the maximum; with
// `absolute` g(t) = max(0, 1 − P(t) + P(−t)), whose integral is the mean of its magnitude.
// Integrated over [0, max(0, U, −L)] with L, U the largest lower and upper supports.
class MeanIntegrand : public IntegrandInterface {
 public:
  MeanIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient, bool absolute);

  int size() const override;
  double lowerLimit() const override { return lower; }
  double upperLimit() const override { return upper; }
  bool isOneAbove() const override { return false; }
  Eigen::VectorXd evaluate(double t) const override;

 private:
  const SBOCriterionInterface::Distributions& distributions;
  int count;
  bool withGradient;
  bool absolute;
  double lower;
  double upper;
};

// 2t·g(t) of the absolute mean integrand, whose integral over t ≥ 0 is the second moment of
// the maximum.
class SigmaIntegrand : public MeanIntegrand {
 public:
  SigmaIntegrand(const SBOCriterionInterface::Distributions& distributions, bool withGradient);

  Eigen::VectorXd evaluate(double t) const override;
};

// One interval of the quadrature with its end and middle values, its Simpson estimate and the
// error estimate of entry 0 (against the two half-interval estimates).
struct IntegralInterval {
  IntegralInterval(double left, Eigen::VectorXd leftValue, double right, Eigen::VectorXd rightValue,
                   const IntegrandInterface& f);

  double left;
  Eigen::VectorXd leftValue;
  double right;
  Eigen::VectorXd rightValue;
  double middle;
  Eigen::VectorXd middleValue;
  Eigen::VectorXd estimate;
  double error;
};

// Largest error first; equal errors keep their order of insertion.
struct IntegralIntervalComparator {
  bool operator()(const IntegralInterval& a, const IntegralInterval& b) const { return a.error > b.error; }
};

using IntervalSet = std::multiset<IntegralInterval, IntegralIntervalComparator>;

Eigen::VectorXd simpsonEstimate(double left, const Eigen::VectorXd& leftValue, double right,
                                const Eigen::VectorXd& rightValue, const Eigen::VectorXd& middleValue);

// The integral of f over [a, b] (f's constant tail above its upper limit counted exactly),
// from `pieces` initial intervals refined until the error sum falls below
// max(2.220446049250313e-14, |integral|·tolerance) or the set has grown about 4096-fold. The
// refinement runs on max(1, threadCount) workers (the calling thread alone for one), each with
// its share of the intervals and the tolerance divided by the worker count.
Eigen::VectorXd integrate(int threadCount, double a, double b, int pieces, const IntegrandInterface& f,
                          double tolerance);

// The worker routine of integrate(): refines the set in place and leaves its total in `total`.
void refineIntervals(const IntegrandInterface& f, IntervalSet& intervals, Eigen::VectorXd& total, double errorSum,
                     double tolerance);

// Narrows the upper limit of a mean or sigma integrand to where it starts to equal its tail.
double tightenUpperLimit(const IntegrandInterface& f);
// Narrows the lower limit of a distribution-function integrand to where it stops being 0.
double tightenLowerLimit(const IntegrandInterface& f);

}  // namespace qx::opt::sbocriteria
