// The smoothed spline with tension: its checks, the window, the closed-form kernel
// integrals of every regime and of the end lines, the end-slope fits, copies, static
// smoothing and the two stored layouts.

#include "tarn/spline/TSplineFuncSmooth.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/spline/TSplineBasis.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
using linalg::Vector;

namespace {

// Computes the average of the tension spline under a kernel window around one input, with its
// derivative, by summing closed-form integrals. calc cuts the window at the knots, picks a formula
// for each piece from its tension, and adds line integrals for the parts outside the knots. With a
// window of zero width, evaluation goes to TSplineFunc instead. The two constants here tie each
// stored signature to its loader; save writes the second layout, so loadBody has to read in the
// order save writes.
const FunctionLoader registrationV1(signatures::tspline_TSplineFuncSmooth_V1, &TSplineFuncSmooth::loadVersion1);
const FunctionLoader registrationV2(signatures::tspline_TSplineFuncSmooth_V2, &TSplineFuncSmooth::loadVersion2);

[[noreturn]] void refuseRecord(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

// Reads what follows the indices: the parameters (count of them) and the four vectors.
SomeFunction* loadBody(vex::qx::IFile* file, int32_t inputIndex, int32_t inputCount, int64_t count) {
  Vector parameters, x, y, dy, tension;
  linalg::loadVector(file, parameters);
  // The length is checked before any element is read, because the constructor call below indexes
  // up to parameters[3], or parameters[4] in the longer layout.
  if (parameters.size != count) refuseRecord("Smoothed tension spline load error: wrong number of parameters");
  linalg::loadVector(file, x);
  linalg::loadVector(file, y);
  linalg::loadVector(file, dy);
  linalg::loadVector(file, tension);
  // The four-parameter layout has no smoothing factor. It becomes 0 here, so such an object
  // evaluates as the plain spline although it keeps its bandwidth.
  return new TSplineFuncSmooth(x, y, dy, tension, parameters[0], parameters[1], parameters[2], inputIndex, inputCount,
                               parameters[3], count > 4 ? parameters[4] : 0.0);
}

// The kernel integrals of the line slope * t + lineConst and of its slope over [lb, ub]
// around v, without the factor 0.75 / d.
void integrateLine(double slope, double lineConst, double v, double lb, double ub, double d2, double& value,
                   double& derivative) {
  // With u = t - v the integrand is (slope * u + c) * (1 - u * u / d2), and value holds its four
  // integrals over [xL, xR]. For slope 0, lineConst 1, v 0, bounds -1 and 1 and d2 = 1 it is 2 -
  // 2/3 = 4/3; the caller's factor 0.75 / d turns that into 1, so the kernel has unit weight.
  const double xR = ub - v, xL = lb - v, dB = ub - lb;
  const double xL2 = xL * xL, xL3 = xL2 * xL, xL4 = xL2 * xL2;
  const double xR2 = xR * xR, xR3 = xR2 * xR, xR4 = xR2 * xR2;
  const double c = slope * v + lineConst;
  value = c * dB + slope * dB * (xR + xL) / 2.0 - c * (xR3 - xL3) / (3.0 * d2) - slope * (xR4 - xL4) / (4.0 * d2);
  derivative = slope * (dB - (xR3 - xL3) / (3.0 * d2));
}

}  // namespace

TSplineFuncSmooth::TSplineFuncSmooth(const Vector& trainX, const Vector& trainY, const Vector& trainDY,
                                     const Vector& tension, double tensionZero, double tensionThreshold,
                                     double tensionSmall, int64_t inputIndex, int64_t inputCount, double bandwidth,
                                     double smoothingFactor)
    : TSplineFunc(trainX, trainY, trainDY, tension, tensionZero, tensionThreshold, tensionSmall, inputIndex,
                  inputCount),
      bandwidth_(bandwidth),
      smoothingFactor_(smoothingFactor) {
  // endSlopes indexes x[2] and x[n - 3], which this minimum keeps in range.
  if (knotCount() < 4) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Training sample is too small!"));
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(smoothingFactor >= 0.0 && smoothingFactor <= 1.0))
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Invalid smoothing factor: %1% (value in [0 ... 1] range expected)") %
             smoothingFactor)
                .str()));
}

TSplineFuncSmooth::~TSplineFuncSmooth() = default;

double TSplineFuncSmooth::windowMultiplier(double s) {
  // Exactly 0 means no window, so it stays apart from the lower bound that tiny positive factors
  // get. The bounds are the formula's own values at 0.001 and 0.999, and the upper one keeps s = 1
  // from dividing by zero. In between, 0.5 gives 1 and 0.75 gives 3.
  if (s == 0.0) return 0.0;
  if (s < 0.001) return 0.001001001001001001;
  if (s > 0.999) return 999.0;
  return s / (1.0 - s);
}

void TSplineFuncSmooth::endSlopes(double d, double& left, double& right) const {
  const Vector& x = trainX();
  const Vector& y = trainY();
  const int64_t n = knotCount();
  // However narrow d is, the fit window spans three knots at either end. The fits at an end knot
  // and at its neighbour then see at least two knots each; with one alone the denominator of beta
  // would be 0. For knots 0, 1, 3, 7 and d = 0.5, h is max(0.5, 3, 6) = 6.
  const double h = std::max(d, std::max(x[2] - x[0], x[n - 1] - x[n - 3]));
  // The weighted least-squares line around p, taken at p. Solved for the slope first so
  // that abscissae centred on zero are no special case.
  auto fit = [&](double p) {
    double s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0;
    for (int64_t k = 0; k < n; ++k) {
      const double r = p - x[k];
      // At a distance of h or more the weight below would be zero or negative.
      if (!(std::fabs(r) < h)) continue;
      const double w = 0.75 * (1.0 - r * r / (h * h));
      s0 += w;
      s1 += w * x[k];
      s2 += w * x[k] * x[k];
      t0 += w * y[k];
      t1 += w * x[k] * y[k];
    }
    const double beta = (s0 * t1 - s1 * t0) / (s0 * s2 - s1 * s1);
    const double alpha = (t0 - beta * s1) / s0;
    return beta * p + alpha;
  };
  // The slope is the secant through the fitted values at two neighbouring knots, not the beta of
  // one fit. For data on a straight line both fits reproduce the line and the secant is its slope.
  left = (fit(x[1]) - fit(x[0])) / (x[1] - x[0]);
  right = (fit(x[n - 1]) - fit(x[n - 2])) / (x[n - 1] - x[n - 2]);
}

void TSplineFuncSmooth::integrate(IntegrateTensionType regime, double v, int64_t i, double lb, double ub, double h2,
                                  double& value, double& derivative) const {
  const Vector& X = trainX();
  const Vector& Y = trainY();
  const Vector& DY = trainDY();
  // Knot i - 1 is read, so i must be at least 1. The regimes share the chord slope s and its
  // differences d1 and d2 from the end slopes: with y going from 1 to 3 over dx = 2 and end slopes
  // 0.5 and 2, s = 1, d1 = 0.5 and d2 = 1.
  const double x2 = X[i], x1 = X[i - 1], dx = x2 - x1;
  const double y2 = Y[i], y1 = Y[i - 1], s2 = DY[i], s1 = DY[i - 1];
  const double s = (y2 - y1) / dx, d1 = s - s1, d2 = s2 - s;
  (void)y2;
  if (regime == SmallTension) {
    const double a2 = x2 - v, a1 = v - x1, xL = lb - v, xR = ub - v, dB = ub - lb;
    const double xL2 = xL * xL, xL3 = xL2 * xL, xL4 = xL2 * xL2;
    const double xR2 = xR * xR, xR3 = xR2 * xR, xR4 = xR2 * xR2;
    // dx2 to dx5 are not powers of dx but the means of u, u^2, u^3 and u^4 over the piece, with u
    // = t - v. For xL = -1 and xR = 1 they are 0, 1/3, 0 and 1/5. They are factored so that
    // nothing divides by dB, and a piece of zero length yields 0.
    const double dx2 = (ub + lb - 2.0 * v) / 2.0;
    const double dx3 = (xR2 + xR * xL + xL2) / 3.0;
    const double dx4 = (ub + lb - 2.0 * v) * (xR2 + xL2) / 4.0;
    const double dx5 = (xR4 + xR3 * xL + xR2 * xL2 + xR * xL3 + xL4) / 5.0;
    // Kernel-weighted means of 1, u and u^2. With the bounds -1 and 1 and h2 = 1, dA0 is 2/3 and
    // dA2 is 1/3 - 1/5 = 2/15.
    const double dA0 = 1.0 - dx3 / h2, dA1 = dx2 - dx4 / h2, dA2 = dx3 - dx5 / h2;
    const double xLR = (xL + xR) / 2.0;
    // add1 is the mean of (x2 - t) * (t - x1)^2, expanded around the midpoint of the piece; add2
    // is minus the mean of that product times u^2.
    const double add1 = (a2 - xLR) * (a1 + xLR) * (a1 + xLR) + (a2 - xLR) * dB * dB / 12.0 - (a1 + xLR) * dB * dB / 6.0;
    const double add2 = -a2 * dx3 * (a1 + xLR) * (a1 + xLR) - a1 * a2 * dB * dB * (xL + xR) / 6.0 -
                        3.0 / 20.0 * a2 * dB * dB * dx3 - a2 * dB * dB * (xL + xR) * (xL + xR) / 15.0 +
                        dx4 * (a1 + xLR) * (a1 + xLR) + a1 * dB * dB * (xL + xR) * (xL + xR) / 20.0 +
                        3.0 * a1 * dx3 * dB * dB / 10.0 + dB * dB * (xL + xR) * dx3 / 4.0 + dB * dB * dx4 / 12.0;
    const double B = add1 / dx + add2 / h2 / dx;
    const double D = (-a2 * (a1 + xLR) + (xL + xR) * (a1 + xLR) / 2.0 + (xR - xL) * (xR - xL) / 12.0) / dx +
                     (a2 * dx3 * (a1 + xLR) + a2 * dB * dB * (xR + xL) / 12.0 - dx4 * (a1 + xLR) -
                      dB * dB * (xL + xR) * (xL + xR) / 40.0 - 3.0 / 20.0 * dB * dB * dx3) /
                         h2 / dx;
    // With p = t - x1 the cubic is y1 + s1 * p + d1 * p^2 / dx + (d1 - d2) * p^2 * (x2 - t) /
    // dx^2, which reaches y2 at p = dx. The factor dB turns the means back into integrals.
    value = ((y1 + a1 * s1) * dA0 + s1 * dA1) * dB +
            ((a1 * a1 * dA0 + 2.0 * a1 * dA1 + dA2) * d1 + B * (d1 - d2)) * dB / dx;
    derivative = s1 * dA0 * dB + ((a1 * dA0 + dA1) * (d1 + d2) + 3.0 * (d2 - d1) * D) * dB / dx;
    return;
  }
  const double tau = tension()[i];
  if (regime == MediumTension) {
    const double a1 = v - x1, xL = lb - v, xR = ub - v, dB = ub - lb;
    const double shm = basis::asinhm(tau), chm = basis::acoshm(tau), cmm = basis::acoshmm(tau), sh = std::sinh(tau);
    const double e = tau * shm - 2.0 * cmm;
    const double ker1 = 1.0 - (xR * xR + xR * xL + xL * xL) / (3.0 * h2);
    const double ker2 = (ub + lb - 2.0 * v) / 2.0 - (ub + lb - 2.0 * v) * (xR * xR + xL * xL) / (4.0 * h2);
    const double xR1 = ub - x1, xL1 = lb - x1;
    // The series argument is measured from the left knot and runs from 0 to tau. The series stop
    // at the seventh power, so they suit small tau only, which is why calc sends just the tensions
    // below tensionSmall here.
    const double alR = tau * xR1 / dx, alL = tau * xL1 / dx;
    const double xR1_2 = xR1 * xR1, xR1_3 = xR1_2 * xR1, xL1_2 = xL1 * xL1, xL1_3 = xL1_2 * xL1;
    double pR[8], pL[8];
    pR[1] = alR;
    pL[1] = alL;
    pR[2] = alR * alR;
    pL[2] = alL * alL;
    pR[3] = pR[2] * alR;
    pL[3] = pL[2] * alL;
    pR[4] = pR[2] * pR[2];
    pL[4] = pL[2] * pL[2];
    pR[5] = pR[3] * pR[2];
    pL[5] = pL[3] * pL[2];
    pR[6] = pR[3] * pR[3];
    pL[6] = pL[3] * pL[3];
    pR[7] = pR[4] * pR[3];
    pL[7] = pL[4] * pL[3];
    // U(k) leaves out the divisor k + 1, which the coefficients below absorb: the 1/6 of the cubic
    // term of sinh, divided by 4, is the 1/24 in shPoly. V(k) is the complete integral of the k-th
    // power times u^2, with u written as (t - x1) - a1.
    auto U = [&](int k) { return pR[k] * xR1 - pL[k] * xL1; };
    auto V = [&](int k) {
      return (pR[k] * xR1_3 - pL[k] * xL1_3) / (k + 3) -
             a1 * (2.0 * (pR[k] * xR1_2 - pL[k] * xL1_2) / (k + 2) - a1 * (pR[k] * xR1 - pL[k] * xL1) / (k + 1));
    };
    const double shPoly = U(3) * (1.0 / 24) + U(5) * (1.0 / 720) + U(7) * (1.0 / 40320) - ((1.0 / 6) / h2) * V(3) -
                          ((1.0 / 120) / h2) * V(5) - ((1.0 / 5040) / h2) * V(7);
    const double chPoly = U(2) * (1.0 / 6) + U(4) * (1.0 / 120) + U(6) * (1.0 / 5040) - (0.5 / h2) * V(2) -
                          ((1.0 / 24) / h2) * V(4) - ((1.0 / 720) / h2) * V(6);
    // shPoly integrates sinh without its linear term. The derivative needs the whole sinh, so the
    // linear term and its kernel part are added back.
    const double shPoly2 = shPoly + (alR * xR1 - alL * xL1) / 2.0 -
                           ((alR * xR1_3 - alL * xL1_3) / 4.0 - a1 * (2.0 * (alR * xR1_2 / 3.0 - alL * xL1_2 / 3.0) -
                                                                      a1 * (alR * xR1 / 2.0 - alL * xL1 / 2.0))) /
                               h2;
    value = ((y1 + a1 * s1) * ker1 + s1 * ker2) * dB +
            dx * ((d1 + d2) * (chm * shPoly - shm * chPoly) / tau + d1 * (chm * chPoly - sh * shPoly)) / e;
    derivative =
        s1 * ker1 * dB + ((d1 + d2) * (chm * chPoly - shm * shPoly2) + d1 * tau * (chm * shPoly2 - sh * chPoly)) / e;
    return;
  }
  // The exponential form: A0 + A1 (t - v) + A2 exp(-tau (x2 - t) / dx) + A3 exp(-tau (t - x1) / dx).
  const double a2 = x2 - v, a1 = v - x1, xL = lb - v, xR = ub - v, dB = ub - lb;
  const double xL2 = xL * xL, xL3 = xL2 * xL, xL4 = xL2 * xL2;
  const double xR2 = xR * xR, xR3 = xR2 * xR, xR4 = xR2 * xR2;
  // E shrinks like tau^4 / 6 as tau falls, to about 1.5e-5 at tau = 0.1, and the coefficients
  // divided by it lose digits; hence the series form for smaller tensions. The exponents used in
  // this branch are not positive inside the interval, so a large tau cannot overflow them.
  const double e = std::exp(-tau), a = 1.0 - e, E = a * (tau * (1.0 + e) - 2.0 * a);
  const double A0 =
      y1 + a1 * s +
      (a * (d1 + d2) * (1.0 + e) - tau * (d1 * (a * a * a2 / dx + 2.0 * e) + d2 * (a * a * a1 / dx + 2.0 * e))) * dx /
          tau / E;
  const double A1 = s + a * a * (d1 - d2) / E;
  const double A2 = dx * (-a * (d1 + d2) + tau * (e * d1 + d2)) / tau / E;
  const double A3 = dx * (-a * (d1 + d2) + tau * (d1 + e * d2)) / tau / E;
  // These follow from differentiating the form above: A0d equals A1, A1d is A2 * tau / dx and A2d
  // is -A3 * tau / dx. A change to one set has to be carried to the other.
  const double A0d = s + a * a * (d1 - d2) / E;
  const double A1d = (-a * (d1 + d2) + tau * (e * d1 + d2)) / E;
  const double A2d = (a * (d1 + d2) - tau * (d1 + e * d2)) / E;
  const double q = dx / tau, qq = dx * dx / tau / tau, g = 1.0 / h2, h3 = 3.0 * h2, h4 = 4.0 * h2;
  const double ER = std::exp(-tau * (x2 - ub) / dx), EL = std::exp(-tau * (x2 - lb) / dx);
  const double FR = std::exp(-tau * (ub - x1) / dx), FL = std::exp(-tau * (lb - x1) / dx);
  // The brackets come from integrating an exponential times the kernel by parts. Those of the
  // falling exponential already contain its opposite sign, so value adds all upper-bound terms and
  // subtracts all lower-bound ones.
  const double kER = 1.0 - g * (xR2 - 2.0 * q * xR + 2.0 * qq), kEL = 1.0 - g * (xL2 - 2.0 * q * xL + 2.0 * qq);
  const double kFR = -1.0 + g * (xR2 + 2.0 * q * xR + 2.0 * qq), kFL = -1.0 + g * (xL2 + 2.0 * q * xL + 2.0 * qq);
  value = A0 * (dB - (xR3 - xL3) / h3) + A1 * (dB * (ub + lb - 2.0 * v) / 2.0 - (xR4 - xL4) / h4) + q * A2 * ER * kER -
          q * A2 * EL * kEL + q * A3 * FR * kFR - q * A3 * FL * kFL;
  derivative = A0d * (ub - lb - (xR3 - xL3) / h3) + q * A1d * ER * kER - q * A1d * EL * kEL + q * A2d * FR * kFR -
               q * A2d * FL * kFL;
}

bool TSplineFuncSmooth::windowless() const { return windowMultiplier(smoothingFactor_) == 0.0 || bandwidth_ == 0.0; }

void TSplineFuncSmooth::values(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                               int64_t ldF) const {
  if (windowless()) return TSplineFunc::values(count, x, ldX, incX, f, ldF);
  for (int64_t p = 0; p < count; ++p) calc(x + p * ldX, incX, f + p * ldF, 1, nullptr, 0, GradientFMajor);
}

bool TSplineFuncSmooth::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                             GradientOutputOrder order) const {
  if (windowless()) return TSplineFunc::calc(x, incX, f, incF, dfdx, lddfdx, order);
  const double r = windowMultiplier(smoothingFactor_);
  // Tested before x, so a call that asks for neither output succeeds even with a null x.
  if (!f && !dfdx) return true;
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("X values pointer can't be null!"));
  const double d = r * bandwidth_, w = 0.75 / d, d2 = d * d;
  const int64_t step = order == GradientXMajor ? lddfdx : 1;
  // Only one input matters, so the other derivatives are exact zeros; the last write below fills
  // in the remaining one.
  if (dfdx)
    for (int64_t j = 0; j < sizeX(); ++j) dfdx[j * step] = 0.0;
  const Vector& X = trainX();
  const Vector& T = tension();
  const int64_t n = knotCount();
  const double v = x[inputIndex() * incX], xl = v - d, xu = v + d;
  const int64_t il = firstKnotNotBelow(xl), iu = firstKnotNotBelow(xu);
  double value = 0.0, derivative = 0.0;
  // Interval k lies between knots k - 1 and k, hence the clamp to 1 ... n - 1. For knots 0, 1, 2,
  // 3, v = 1.5 and d = 1, il = 1 and iu = 3 give the pieces [0.5, 1], [1, 2] and [2, 2.5]. A
  // window wholly outside the knots leaves the loop empty.
  for (int64_t k = std::max<int64_t>(il, 1); k <= std::min(iu, n - 1); ++k) {
    const double lb = std::max(xl, X[k - 1]), ub = std::min(xu, X[k]);
    // A tension equal to tensionZero takes the series form, and one equal to tensionSmall the
    // exponential form. The generated code repeats these strict comparisons.
    const IntegrateTensionType regime =
        T[k] < tensionZero() ? SmallTension : (T[k] < tensionSmall() ? MediumTension : LargeTension);
    double i0 = 0.0, i1 = 0.0;
    integrate(regime, v, k, lb, ub, d2, i0, i1);
    value += i0 * w;
    derivative += i1 * w;
  }
  // endSlopes runs four fits over all knots, so it is called only when the window reaches past an
  // end.
  if (xl < X[0] || xu > X[n - 1]) {
    double left = 0.0, right = 0.0;
    endSlopes(d, left, right);
    const Vector& Y = trainY();
    double i0 = 0.0, i1 = 0.0;
    if (xl < X[0]) {
      // The line passes through the first knot and its value, so it joins the spline without a
      // jump. The minimum handles a window that lies entirely to the left, where the line carries
      // the whole weight.
      integrateLine(left, Y[0] - left * X[0], v, xl, std::min(X[0], xu), d2, i0, i1);
      value += i0 * w;
      derivative += i1 * w;
    }
    if (xu > X[n - 1]) {
      integrateLine(right, Y[n - 1] - right * X[n - 1], v, std::max(X[n - 1], xl), xu, d2, i0, i1);
      value += i0 * w;
      derivative += i1 * w;
    }
  }
  if (f) f[0] = value;
  if (dfdx) dfdx[inputIndex() * step] = derivative;
  return true;
}

void TSplineFuncSmooth::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registrationV2.signature);
  const int32_t index = static_cast<int32_t>(inputIndex()), count = static_cast<int32_t>(sizeX());
  vex::qx::ifile::raw_save<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_save<int32_t>(file, 1, &count);
  // loadBody picks the parameters by position, so their order is part of the stored layout.
  Vector parameters(5);
  parameters[0] = tensionZero();
  parameters[1] = tensionThreshold();
  parameters[2] = tensionSmall();
  parameters[3] = bandwidth_;
  parameters[4] = smoothingFactor_;
  linalg::saveVector(file, parameters);
  linalg::saveVector(file, trainX());
  linalg::saveVector(file, trainY());
  linalg::saveVector(file, trainDY());
  linalg::saveVector(file, tension());
}

SomeFunction* TSplineFuncSmooth::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int32_t index = 0, unused = 0;
  vex::qx::ifile::raw_load<int32_t>(file, 1, &index);
  // Read only to move past it; the input count handed on is 1.
  vex::qx::ifile::raw_load<int32_t>(file, 1, &unused);
  if (index != 0) refuseRecord("Smoothed tension spline load error: a one-input record depends on another input");
  return loadBody(file, index, 1, 4);
}

SomeFunction* TSplineFuncSmooth::loadVersion2(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int32_t index = 0, count = 0;
  vex::qx::ifile::raw_load<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_load<int32_t>(file, 1, &count);
  return loadBody(file, index, count, 5);
}

TSplineFuncSmooth* TSplineFuncSmooth::withKnots(const Vector& knots, double smoothingFactor) const {
  return new TSplineFuncSmooth(knots, trainY().clone(), trainDY().clone(), tension().clone(), tensionZero(),
                               tensionThreshold(), tensionSmall(), inputIndex(), sizeX(), bandwidth_, smoothingFactor);
}

TSplineFuncSmooth* TSplineFuncSmooth::withFactor(double smoothingFactor) const {
  return withKnots(trainX().clone(), smoothingFactor);
}

SomeFunction* TSplineFuncSmooth::clone() const { return withFactor(smoothingFactor_); }

SomeFunction* TSplineFuncSmooth::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  validateStaticSmoothingParameter(factors, outputMajor, sizeX(), 1, true);
  // The modulo lets one entry serve any input: for input index 2, a single column gives 2 % 1 = 0
  // and three columns give 2. The constructor checks the range of the chosen factor.
  const double factor = outputMajor ? factors(0, inputIndex() % factors.cols) : factors(inputIndex() % factors.rows, 0);
  return withFactor(factor);
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
