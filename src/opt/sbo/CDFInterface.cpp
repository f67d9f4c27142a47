/*
 * Computes distribution values, moments and expected shortfalls for a Gaussian prediction and for
 * scaled constraint violations built from it. Operations return the value and write two
 * derivatives through optional pointers: by mean and deviation for the plain Gaussian, by the
 * predicted value v and its error e for the constraints. The one-sided class reuses the Gaussian
 * formulas and rescales their derivatives. The two-sided class treats the larger of two violations
 * driven by the same variable, and its constructor prepares the terms that the later calls share.
 * A NaN result signals input for which the formula is undefined.
 */
#include "opt/sbo/CDFInterface.h"

#include "opt/common/Numerics.h"
#include "opt/sbo/ImprovementFunction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lets callers pass null for a derivative they do not need.
void put(double* out, double value) {
  if (out) *out = value;
}

// ψ(z) = z·Φ(z) + φ(z), the expected improvement of a standard normal variable.
double psi(const StandardNormal& normal, double z) { return z * normal.cdf(z) + normal.pdf(z); }

}  // namespace

CDFInterface::~CDFInterface() = default;

// GaussianCDF ------------------------------------------------------------------------------

GaussianCDF::GaussianCDF(double mu, double s) : mu(mu), sigma(std::fabs(s)) {}

// Ten deviations to either side leave out a probability far below double precision.
double GaussianCDF::lowerSupport() const { return mu - 10.0 * sigma; }

double GaussianCDF::upperSupport() const { return mu + 10.0 * sigma; }

double GaussianCDF::mean(double* d1, double* d2) const {
  put(d1, 1.0);
  put(d2, 0.0);
  return mu;
}

double GaussianCDF::standardDeviation(double* d1, double* d2) const {
  put(d1, 0.0);
  put(d2, 1.0);
  return sigma;
}

double GaussianCDF::cdf(double t, double* d1, double* d2) const {
  const double z = (t - mu) / sigma;
  // A zero sigma makes z infinite or NaN. The return then comes before the outputs are written,
  // and OneSidedConstraintCDF depends on that.
  if (!Numerics::isFinite(t) || !Numerics::isFinite(z)) return kNaN;
  const double p = normal.pdf(z);
  // Chain rule through z: with mu = 0, sigma = 2 and t = 2, z is 1 and both derivatives are -0.242
  // / 2 = -0.121.
  put(d1, -p / sigma);
  put(d2, -p * z / sigma);
  return normal.cdf(z);
}

double GaussianCDF::standardize(double t, double* d1, double* d2) const {
  // There is no finiteness test here, so a zero sigma passes infinities or NaN on to the caller,
  // in the outputs as well.
  const double z = (t - mu) / sigma;
  put(d1, -1.0 / sigma);
  put(d2, -z / sigma);
  return z;
}

// The expected amount by which the variable stays below t, sigma · ψ(z). At t = mu this is about
// 0.399 · sigma.
double GaussianCDF::partialExpectation(double t, double* d1, double* d2) const {
  const double z = (t - mu) / sigma;
  if (!Numerics::isFinite(z)) return kNaN;
  const double p = normal.pdf(z), P = normal.cdf(z);
  put(d1, -P);
  // The derivative by sigma is ψ(z) - z·Φ(z); the z terms cancel and the density remains.
  put(d2, p);
  return sigma * (z * P + p);
}

double GaussianCDF::partialExpectationAsymptotic(double t, double* d1, double* d2) const {
  const double z = (t - mu) / sigma;
  const double i = improvementFunction(normal, z), di = improvementFunctionDerivative(normal, z);
  put(d1, -di);
  // The same chain rule as in partialExpectation, written out in full because the terms of this
  // kernel are not assumed to cancel.
  put(d2, i - z * di);
  return sigma * i;
}

// OneSidedConstraintCDF --------------------------------------------------------------------

OneSidedConstraintCDF::OneSidedConstraintCDF(double v, double e, double tolerance, double bound, bool isLower)
    : GaussianCDF(((isLower ? bound - v : v - bound) / std::max(std::fabs(bound), 1.0)) - std::fabs(tolerance),
                  std::fabs(e) / std::max(std::fabs(bound), 1.0)),
      meanFactor((isLower ? -1.0 : 1.0) / std::max(std::fabs(bound), 1.0)),
      sigmaFactor(1.0 / std::max(std::fabs(bound), 1.0)) {}

// Mean and deviation are linear in v and e, so one factor for each is enough. For a bound of 5 the
// factors are 0.2 for an upper bound and -0.2 and 0.2 for a lower one. Bounds smaller than 1 in
// size are scaled by 1, which avoids dividing by values near zero.
void OneSidedConstraintCDF::toResponse(double* d1, double* d2) const {
  if (d1) *d1 *= meanFactor;
  if (d2) *d2 *= sigmaFactor;
}

// The Gaussian operations write their derivatives by μ and σ straight into the outputs, which
// are then turned into derivatives by v and e. The distribution function and the partial
// expectation leave the outputs untouched exactly when they return NaN.
double OneSidedConstraintCDF::mean(double* d1, double* d2) const {
  const double result = GaussianCDF::mean(d1, d2);
  toResponse(d1, d2);
  return result;
}

double OneSidedConstraintCDF::standardDeviation(double* d1, double* d2) const {
  const double result = GaussianCDF::standardDeviation(d1, d2);
  toResponse(d1, d2);
  return result;
}

double OneSidedConstraintCDF::cdf(double t, double* d1, double* d2) const {
  const double result = GaussianCDF::cdf(t, d1, d2);
  // After a NaN, scaling would multiply whatever the caller's variables held before the call.
  if (!std::isnan(result)) toResponse(d1, d2);
  return result;
}

double OneSidedConstraintCDF::standardize(double t, double* d1, double* d2) const {
  const double result = GaussianCDF::standardize(t, d1, d2);
  toResponse(d1, d2);
  return result;
}

double OneSidedConstraintCDF::partialExpectation(double t, double* d1, double* d2) const {
  const double result = GaussianCDF::partialExpectation(t, d1, d2);
  if (!std::isnan(result)) toResponse(d1, d2);
  return result;
}

double OneSidedConstraintCDF::partialExpectationAsymptotic(double t, double* d1, double* d2) const {
  const double result = GaussianCDF::partialExpectationAsymptotic(t, d1, d2);
  toResponse(d1, d2);
  return result;
}

// TwoSidedConstraintCDF --------------------------------------------------------------------

TwoSidedConstraintCDF::TwoSidedConstraintCDF(double v, double e, double tolerance, double lower, double upper) {
  // Both violations are scaled like the one-sided ones and shifted by the tolerance. For bounds -1
  // and 1, v = 0.5, e = 0.5 and no tolerance, gL = -1.5, gU = -0.5 and both deviations are 0.5.
  const double fL = std::max(std::fabs(lower), 1.0), fU = std::max(std::fabs(upper), 1.0);
  const double tau = std::fabs(tolerance);
  gL = (lower - v) / fL - tau;
  dgL = -1.0 / fL;
  sL = e / fL;
  dsL = 1.0 / fL;
  gU = (v - upper) / fU - tau;
  dgU = 1.0 / fU;
  sU = e / fU;
  dsU = 1.0 / fU;
  const double spread = sL + sU;
  // The point where the two violations are equal. They move in opposite directions with the same
  // variable, so the larger one cannot fall below it. In the example it is -1, reached midway
  // between the bounds.
  vMin = (gU * sL + sU * gL) / spread;
  dvMinV = (sU * dgL + dgU * sL) / spread;
  dvMinE = (sU * dsL - dsU * sL) * (gU - gL) / (spread * spread);
  // The standardized distance of vMin from gL. Seen from gU the same distance is -beta, which is
  // why the terms below come in pairs at beta and -beta; the example gives 1 and -1.
  beta = (vMin - gL) / sL;
  dBetaV = (dvMinV - dgL) / sL;
  dBetaE = (dvMinE - beta * dsL) / sL;
  phiB = normal.pdf(beta);
  PhiB = normal.cdf(beta);
  PhiMinusB = normal.cdf(-beta);
  psiB = beta * PhiB + phiB;
  // The derivative of ψ is Φ, so only the derivatives of beta are needed in addition.
  dpsiBv = PhiB * dBetaV;
  dpsiBe = PhiB * dBetaE;
  psiMinusB = phiB - beta * PhiMinusB;
  dpsiMinusBv = -PhiMinusB * dBetaV;
  dpsiMinusBe = -PhiMinusB * dBetaE;
  iB = improvementFunction(normal, beta);
  const double diB = improvementFunctionDerivative(normal, beta);
  diBv = diB * dBetaV;
  diBe = diB * dBetaE;
  iMinusB = improvementFunction(normal, -beta);
  const double diMinusB = improvementFunctionDerivative(normal, -beta);
  diMinusBv = -diMinusB * dBetaV;
  diMinusBe = -diMinusB * dBetaE;
}

double TwoSidedConstraintCDF::lowerSupport() const { return vMin; }

// The larger violation reaches as far as the wider of the two upper tails.
double TwoSidedConstraintCDF::upperSupport() const { return std::max(gU + 10.0 * sU, gL + 10.0 * sL); }

double TwoSidedConstraintCDF::mean(double* d1, double* d2) const {
  // With e = 0 both deviations vanish, vMin becomes 0 / 0 and beta NaN; the outputs are then left
  // alone.
  if (!Numerics::isFinite(beta)) return kNaN;
  // The derivative of the mean by beta, which carries the dependence on v and e through beta into
  // both outputs.
  const double q = (gU - gL - (sU + sL) * beta) * phiB;
  put(d1, PhiB * dgU + PhiMinusB * dgL + q * dBetaV);
  put(d2, (dsU + dsL) * phiB + q * dBetaE);
  // Weights each violation by the probability that it is the larger one. In the example 0.841 ·
  // (-0.5) + 0.159 · (-1.5) + 0.242 gives about -0.417.
  return PhiB * gU + PhiMinusB * gL + (sU + sL) * phiB;
}

double TwoSidedConstraintCDF::standardDeviation(double* d1, double* d2) const {
  if (!Numerics::isFinite(beta)) return kNaN;
  double m1 = 0.0, m2 = 0.0;
  // Local outputs are used because the derivatives of the mean are needed below even if the caller
  // passes null.
  const double m = mean(&m1, &m2);
  const double a =
      std::max(0.0, (sL * sL + gL * gL) * PhiMinusB + (sU * sU + gU * gU) * PhiB + (sU + sL) * (gU + gL) * phiB);
  const double root = std::sqrt(a);
  // The variance is factored as (root - |m|)(root + |m|), which loses less precision than a - m²
  // when the two are close. The maximum with 0 absorbs a negative rounding error.
  const double r = std::sqrt(std::max(0.0, root - std::fabs(m)) * (root + std::fabs(m)));
  // The derivatives divide by r, so for a vanishing deviation they are set to zero.
  if (std::fabs(r) <= 2.220446049250313e-12) {
    put(d1, 0.0);
    put(d2, 0.0);
    return r;
  }
  const double j = (sU * sU + gU * gU - gL * gL - sL * sL - (sU + sL) * (gU + gL) * beta) * phiB;
  put(d1, (0.5 * (2.0 * gU * PhiB * dgU + 2.0 * gL * PhiMinusB * dgL + (dgU + dgL) * (sU + sL) * phiB + j * dBetaV) -
           m * m1) /
              r);
  put(d2, (0.5 * ((gU + gL) * phiB * (dsU + dsL) + 2.0 * sU * PhiB * dsU + 2.0 * sL * PhiMinusB * dsL + j * dBetaE) -
           m * m2) /
              r);
  return r;
}

double TwoSidedConstraintCDF::cdf(double t, double* d1, double* d2) const {
  // The larger violation cannot lie below vMin, so the probability and its derivatives are zero
  // there.
  if (t <= vMin) {
    put(d1, 0.0);
    put(d2, 0.0);
    return 0.0;
  }
  const double c = (t - gL) / sL, d = (t - gU) / sU;
  if (!Numerics::isFinite(c) || !Numerics::isFinite(d)) return kNaN;
  // Both violations stay below t with probability Φ(c) + Φ(d) - 1. In the example t = 0 gives c =
  // 3, d = 1 and 0.84, the chance of lying between the bounds. Rounding just above vMin could make
  // this negative, hence the maximum.
  const double f = std::max(0.0, (normal.cdf(d) - 0.5) + (normal.cdf(c) - 0.5));
  if (f == 0.0) {
    put(d1, 0.0);
    put(d2, 0.0);
    return f;
  }
  const double pc = normal.pdf(c), pd = normal.pdf(d);
  put(d1, -pd / sU * dgU - pc / sL * dgL);
  put(d2, -pd / sU * d * dsU - pc / sL * c * dsL);
  return f;
}

double TwoSidedConstraintCDF::standardize(double t, double* d1, double* d2) const {
  const double c = (t - gL) / sL, d = (t - gU) / sU;
  if (!Numerics::isFinite(c) || !Numerics::isFinite(d)) return kNaN;
  put(d1, -dgL / sL - dgU / sU);
  put(d2, -(c / sL) * dsL - (d / sU) * dsU);
  // The sum of both standardized distances, so a two-sided value is not on the scale of a single
  // z: the example gives 3 + 1 = 4 at t = 0.
  return c + d;
}

double TwoSidedConstraintCDF::partialExpectation(double t, double* d1, double* d2) const {
  if (t <= vMin) {
    put(d1, 0.0);
    put(d2, 0.0);
    return 0.0;
  }
  const double c = (t - gL) / sL, d = (t - gU) / sU;
  if (!Numerics::isFinite(c) || !Numerics::isFinite(d)) return kNaN;
  const double psiC = psi(normal, c), psiD = psi(normal, d);
  // The integral of the distribution function from vMin to t; vMin - t comes from its constant -1.
  // In the example t = 0 gives 0.5 · 1.0 + 0.5 · 1.917 - 1, about 0.459.
  const double r = std::max(0.0, sU * (psiD - psiMinusB) + sL * (psiC - psiB) + vMin - t);
  if (r == 0.0) {
    put(d1, 0.0);
    put(d2, 0.0);
    return r;
  }
  const double Pc = normal.cdf(c), Pd = normal.cdf(d);
  put(d1, sU * (-Pd * dgU / sU - dpsiMinusBv) + sL * (-Pc * dgL / sL - dpsiBv) + dvMinV);
  // The deviations depend on e both as outer factors and inside c and d, so the product rule adds
  // the ψ differences times dsL and dsU.
  put(d2, sL * (-c * Pc * dsL / sL - dpsiBe) + (psiC - psiB) * dsL + (psiD - psiMinusB) * dsU +
              sU * (-d * Pd * dsU / sU - dpsiMinusBe) + dvMinE);
  return r;
}

// The two-bound combination of the robust kernel: (I(d) − I(−B))·sU + (I(c) − I(B))·sL with
// its exact derivatives. Nothing in the criteria asks a two-sided distribution for it.
double TwoSidedConstraintCDF::partialExpectationAsymptotic(double t, double* d1, double* d2) const {
  // At t = vMin, c equals beta and d equals -beta, so both differences below vanish and the value
  // starts from zero there.
  const double c = (t - gL) / sL, d = (t - gU) / sU;
  if (!Numerics::isFinite(c) || !Numerics::isFinite(d)) return kNaN;
  const double ic = improvementFunction(normal, c), id = improvementFunction(normal, d);
  const double dic = improvementFunctionDerivative(normal, c), did = improvementFunctionDerivative(normal, d);
  put(d1, (-dgU / sU * did - diMinusBv) * sU + (-dgL / sL * dic - diBv) * sL);
  put(d2, (-c * dsL / sL * dic - diBe) * sL + (ic - iB) * dsL + (id - iMinusB) * dsU +
              (-d * dsU / sU * did - diMinusBe) * sU);
  return (id - iMinusB) * sU + (ic - iB) * sL;
}

}  // namespace qx::opt
