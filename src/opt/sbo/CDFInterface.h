#pragma once
// One-dimensional distributions of random responses, as the criteria see them: a distribution
// with two parameters (a location-like value and a scale-like error) that answers its support,
// mean, standard deviation, distribution function, a standardized value and two forms of the
// partial expectation E[max(0, t − X)], each with its derivatives by the two parameters
// (written through optional pointers, only when given).
//
// GaussianCDF is N(μ, σ²). The constraint distributions describe the normalised violation of
// a constraint whose response is normal, v + e·Z: X ≤ 0 means that the constraint holds
// within its tolerance; their derivatives are by v and e.
//
// The objects are immutable after construction; any number of threads may call them at once.

#include "opt/solverapi/SBOCriterionInterface.h"

// Declare the operations in a distribution class that implements them.
#define QX_CDF_SUPPORT_OPERATIONS       \
  double lowerSupport() const override; \
  double upperSupport() const override;
#define QX_CDF_OPERATIONS                                                     \
  double mean(double* d1, double* d2) const override;                         \
  double standardDeviation(double* d1, double* d2) const override;            \
  double cdf(double t, double* d1, double* d2) const override;                \
  double standardize(double t, double* d1, double* d2) const override;        \
  double partialExpectation(double t, double* d1, double* d2) const override; \
  double partialExpectationAsymptotic(double t, double* d1, double* d2) const override;

namespace qx::opt {

class CDFInterface {
 public:
  virtual ~CDFInterface();

  // A point below which the distribution function is taken as 0.
  virtual double lowerSupport() const = 0;
  // A point above which it is taken as 1.
  virtual double upperSupport() const = 0;
  virtual double mean(double* d1, double* d2) const = 0;
  virtual double standardDeviation(double* d1, double* d2) const = 0;
  // P(X ≤ t).
  virtual double cdf(double t, double* d1, double* d2) const = 0;
  virtual double standardize(double t, double* d1, double* d2) const = 0;
  // E[max(0, t − X)], the integral of the distribution function up to t.
  virtual double partialExpectation(double t, double* d1, double* d2) const = 0;
  // The same with the robust kernel I(z) of improvementFunction in place of z·Φ(z) + φ(z).
  virtual double partialExpectationAsymptotic(double t, double* d1, double* d2) const = 0;

 protected:
  StandardNormal normal;
};

// N(μ, σ²) with σ = |s|; derivatives by μ and σ. A zero σ makes the distribution function and
// the partial expectation NaN.
class GaussianCDF : public CDFInterface {
 public:
  GaussianCDF(double mu, double s);

  QX_CDF_SUPPORT_OPERATIONS
  QX_CDF_OPERATIONS

 protected:
  double mu;
  double sigma;
};

// The normalised violation of a one-sided constraint with response value v, error e,
// tolerance τ and bound b (a lower bound when isLower): with f = max(|b|, 1) it is normal with
// mean ((isLower ? b − v : v − b)/f − |τ|) and deviation |e|/f. Derivatives are by v and e.
class OneSidedConstraintCDF : public GaussianCDF {
 public:
  OneSidedConstraintCDF(double v, double e, double tolerance, double bound, bool isLower);

  QX_CDF_OPERATIONS

 private:
  // The Gaussian derivatives by μ and σ turned into derivatives by v and e.
  void toResponse(double* d1, double* d2) const;

  double meanFactor;
  double sigmaFactor;
};

// The normalised violation of a two-sided constraint with response value v, error e,
// tolerance τ and bounds [L, U]: X = max(VL, VU) with VL = gL − sL·Z and VU = gU + sU·Z, the
// violations of the two bounds. Derivatives are by v and e. X is never below vMin, where the
// two violations meet.
class TwoSidedConstraintCDF : public CDFInterface {
 public:
  TwoSidedConstraintCDF(double v, double e, double tolerance, double lower, double upper);

  QX_CDF_SUPPORT_OPERATIONS
  QX_CDF_OPERATIONS

 private:
  double gL, dgL, sL, dsL;
  double gU, dgU, sU, dsU;
  double vMin, dvMinV, dvMinE;
  double beta, dBetaV, dBetaE;
  double phiB, PhiB, PhiMinusB;
  double psiB, dpsiBv, dpsiBe;
  double psiMinusB, dpsiMinusBv, dpsiMinusBe;
  double iB, diBv, diBe;
  double iMinusB, diMinusBv, diMinusBe;
};

}  // namespace qx::opt
