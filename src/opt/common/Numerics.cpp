/*
 * Holds the scalar and vector numerics of an optimizer: Pareto comparison, bound and constraint
 * violations, finite differences, interpolation minima and cubic roots. The interpolation methods
 * return a bool and end in a shared check that writes the minimum only when it lies strictly
 * inside the caller's bracket, so a false result means another strategy must pick the point.
 * Derivative estimation chooses its sample points so that they stay within the bounds, then fits a
 * parabola through the values. Apart from one constant empty set the code keeps no state between
 * calls; results go through return values and out-pointers.
 */
#include "opt/common/Numerics.h"

#include "opt/common/OptException.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

namespace qx {
namespace opt {
namespace {

// The exponent bits are all ones and the mantissa is nonzero, so this is a NaN. It compares
// unequal even to itself, which is why recognition works on bits and not with ==.
constexpr uint64_t kHoleMarkerBits = 0x7FFFAAAAAB3E7FFFull;
// The integer tolerance and the smallest relative step: single precision's epsilon.
constexpr double kEpsilon = 1.1920928955078125e-7;
// The spacing of doubles relative to a value's magnitude (between one and two spacings).
constexpr double kDoubleEpsilon = 2.220446049250313e-16;
// The largest scale of a relative finite-difference step, in widths of the variable's box.
constexpr double kScaleInWidths = 1000.0;

// Both bracket ends in either order; the candidate must be finite and strictly inside.
bool inBracket(double candidate, double e1, double e2) {
  const double lo = std::min(e1, e2);
  const double hi = std::max(e1, e2);
  return Numerics::isFinite(candidate) && lo < candidate && candidate < hi;
}

// On refusal *out keeps its old value, so callers can test several candidates in turn.
bool accept(double* out, double candidate, double e1, double e2) {
  if (!inBracket(candidate, e1, e2)) return false;
  *out = candidate;
  return true;
}

// Zero counts as negative here.
double sign(double z) { return z > 0 ? 1.0 : -1.0; }

// std::pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
// magnitude and the sign put back.
double signedCubeRoot(double z) { return (z >= 0 ? 1.0 : -1.0) * std::pow(std::fabs(z), 1.0 / 3.0); }

}  // namespace

double holeMarker() {
  double value;
  std::memcpy(&value, &kHoleMarkerBits, sizeof value);
  return value;
}

// Matches a small family of patterns, not just the one holeMarker() builds: the sign bit is masked
// off, and the two middle words may stand in either order. For the constant above, 0xAB3E ^ 0xAAAA
// = 0x0194, which passes.
bool isHoleMarker(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint64_t w0 = bits & 0xFFFF;
  const uint64_t w1 = (bits >> 16) & 0xFFFF;
  const uint64_t w2 = (bits >> 32) & 0xFFFF;
  const uint64_t w3 = (bits >> 48) & 0x7FFF;
  const uint64_t middle = w1 ^ w2;
  return w0 == 0x7FFF && w3 == 0x7FFF && (w1 == 0xAAAA || w2 == 0xAAAA) && (middle == 0x0194 || middle == 0x01F4);
}

namespace Numerics {

// The tolerance is relative for large values and absolute near zero. With a = 1000, b = 1001 and
// tolerance 0.001 the limit is 1001 * 0.001 = 1.001, so they are close. NaN is close to nothing,
// and two equal infinities are not close either, since their difference is NaN.
bool isClose(double a, double b, double tolerance) {
  return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1.0) * tolerance;
}

bool isZero(double a, double tolerance) { return std::fabs(a) <= tolerance; }

// Smaller is better in each component. A vector with a non-finite entry loses to a finite one, and
// two such vectors are equivalent; settling this first keeps NaN and infinity out of isClose.
// Components within tolerance favour neither side.
EnumWrapper<ParetoStatusEnum> comparePareto(const double* a, const double* b, int n, double tolerance) {
  const bool aFinite = isFinite(a, n);
  const bool bFinite = isFinite(b, n);
  if (aFinite && !bFinite) return PARETO_FIRST_DOMINATES;
  if (!aFinite && bFinite) return PARETO_SECOND_DOMINATES;
  if (!aFinite) return PARETO_EQUIVALENT;
  const double tol = std::fabs(tolerance);
  bool aBetter = false;
  bool bBetter = false;
  for (int i = 0; i < n; ++i) {
    if (isClose(a[i], b[i], tol)) continue;
    if (b[i] > a[i]) aBetter = true;
    if (b[i] < a[i]) bBetter = true;
    if (aBetter && bBetter) return PARETO_INCOMPARABLE;
  }
  if (aBetter) return PARETO_FIRST_DOMINATES;
  if (bBetter) return PARETO_SECOND_DOMINATES;
  return PARETO_EQUIVALENT;
}

EnumWrapper<ParetoStatusEnum> compareParetoUncertain(const Eigen::VectorXd& fA, const Eigen::VectorXd& dfA,
                                                     const Eigen::VectorXd& fB, const Eigen::VectorXd& dfB,
                                                     bool tolerant) {
  const double tolerance = tolerant ? 1.1920928955078125e-7 : 0.0;
  const int n = int(dfA.size());
  const Eigen::VectorXd worstA = fA + dfA, bestA = fA - dfA, worstB = fB + dfB, bestB = fB - dfB;
  if (comparePareto(worstA.data(), bestB.data(), n, tolerance).value() == PARETO_FIRST_DOMINATES) {
    return PARETO_FIRST_DOMINATES;
  }
  if (comparePareto(bestA.data(), worstB.data(), n, tolerance).value() == PARETO_SECOND_DOMINATES) {
    return PARETO_SECOND_DOMINATES;
  }
  return PARETO_INCOMPARABLE;
}

// Distance to the nearest integer less the integer tolerance, so 2.3 gives just under 0.3 and
// 3.00000001 gives 0. Non-finite input counts as 0.5, as bad as a value halfway between integers.
double integralityViolation(double x) {
  if (!isFinite(x)) return 0.5;
  return std::max(0.0, std::fabs(x - std::nearbyint(x)) - kEpsilon);
}

// The result is signed: negative means inside, by that relative margin. For x = 0.5 in [0, 2] the
// two sides give -0.5 and -0.75, so r = -0.5. If out is given it needs room for x.size() values.
double relativeBoundsViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                               double* out) {
  double largest = 0.0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double r = std::max((lower[i] - x[i]) / std::max(1.0, std::fabs(lower[i])),
                              (x[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])));
    if (out) out[i] = r;
    // The first entry seeds the maximum; starting from 0 would hide the negative margin of a point
    // inside all its bounds. An empty x yields 0.
    largest = i == 0 ? r : std::max(largest, r);
  }
  return largest;
}

double maxRelativeBoundsViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower,
                                  const Eigen::VectorXd& upper) {
  return relativeBoundsViolation(x, lower, upper);
}

// Unlike relativeBoundsViolation this is clipped at zero, and the tolerance is taken off after
// scaling. With c = 10.5, upper = 10 and tolerance 0.01 the violation is 0.5 / 10 - 0.01 = 0.04.
// The tolerance pointer is read even for an empty c, so it must not be null.
double constraintsViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                            const double* tolerance, double* out) {
  const double t = *tolerance;
  double largest = 0.0;
  for (Eigen::Index i = 0; i < c.size(); ++i) {
    const double v = std::max({0.0, (lower[i] - c[i]) / std::max(1.0, std::fabs(lower[i])) - t,
                               (c[i] - upper[i]) / std::max(1.0, std::fabs(upper[i])) - t});
    if (out) out[i] = v;
    largest = std::max(largest, v);
  }
  return largest;
}

// Returns the sample point for a difference, or x itself when there is no usable room, which
// callers must check before dividing by the distance. Steps of 0.025 and above are absolute,
// smaller ones relative: x = 100 with step 0.001 in a wide box gives 100.1. If the box is only
// 0.01 wide, the scale drops from 100 to 10 and the step to 0.01.
double finiteDifferencePoint(double x, double lower, double upper, int direction, double step, double minimalStep) {
  const double h = std::fabs(step);
  double s = h;
  if (h < 0.025) {
    // A step relative to the variable's scale: its magnitude, but no more than a thousand
    // widths of its box, so that on a box narrow beside |x| the difference stays local
    // instead of becoming a secant across the box; never below the spacing of doubles at
    // x, the finest step the magnitude resolves.
    const double width = upper - lower;
    double scale = std::max(std::fabs(x), 1.0);
    if (width > 0 && scale > kScaleInWidths * width) scale = kScaleInWidths * width;
    s = std::max(scale * std::max(kEpsilon, h), std::fabs(x) * kDoubleEpsilon);
  }
  const double used = std::max(minimalStep, s);
  // Direction 0 tries forward first, then backward; any other direction has a single side, and the
  // 0 entry ends the loop.
  const int sides[2] = {direction < 0 ? -1 : 1, direction == 0 ? -1 : 0};
  for (int side : sides) {
    if (side == 0) break;
    const double candidate = x + side * used;
    if (side > 0 ? candidate <= upper : candidate >= lower) return candidate;
    const double bound = side > 0 ? upper : lower;
    const double gap = std::fabs(bound - x);
    // When the full step overshoots, the bound itself serves as the point, unless it is so near
    // that the difference would drown in rounding.
    if (gap >= minimalStep && gap > kEpsilon) return bound;
  }
  return x;
}

// Slope at x0 of the parabola through three points, which need not be evenly spaced. For x² with
// x0 = 1, x1 = 0, x2 = 3 the secants are 1 and 4, and (4 * -1 - 1 * 2) / (-1 - 2) = 2. A
// non-finite f0 is handed back as it is.
double threePointDerivative(double x0, double f0, double x1, double f1, double x2, double f2) {
  if (!isFinite(f0)) return f0;
  // A point with a non-finite value is folded onto x0, so its zero distance drops it from the
  // formula below and the other secant is used alone.
  if (!isFinite(f1)) {
    x1 = x0;
    f1 = f0;
  }
  if (!isFinite(f2)) {
    x2 = x0;
    f2 = f0;
  }
  if (x1 == x0 && x2 == x0) return 0.0;
  const double h1 = x1 - x0;
  const double h2 = x2 - x0;
  const double s1 = (f1 - f0) / h1;
  const double s2 = (f2 - f0) / h2;
  if (h1 == 0) return s2;
  if (h2 == 0 || h1 == h2) return s1;
  return (s2 * h1 - s1 * h2) / (h1 - h2);
}

// Samples backward, then forward. A one-sided slope steeper than step is returned at once, without
// evaluating the other side. Otherwise two good sides go to the three-point formula, one good side
// gets an extra sample, and none gives 0.
double estimateDerivative(double x, double fx, AbstractFunction& f, double step, double minimalStep) {
  double lower = -kOptimizerInfinity;
  double upper = kOptimizerInfinity;
  // Projecting the two infinities yields the ends of the function's domain, which then limit the
  // sample points.
  f.project(lower);
  f.project(upper);
  bool found[2] = {false, false};  // backward, forward
  double points[2] = {0.0, 0.0};
  double values[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    const int direction = k == 0 ? -1 : 1;
    const double p = finiteDifferencePoint(x, lower, upper, direction, step, minimalStep);
    if (p == x) continue;
    const double v = f.value(p);
    if (!isFinite(v)) continue;
    found[k] = true;
    points[k] = p;
    values[k] = v;
    const double slope = (v - fx) / (p - x);
    if (std::fabs(slope) > step) return slope;
  }
  if (found[0] && found[1]) return threePointDerivative(x, fx, points[0], values[0], points[1], values[1]);
  if (!found[0] && !found[1]) return 0.0;
  const int k = found[0] ? 0 : 1;
  const double xs = points[k];
  const double vs = values[k];
  double p2 = finiteDifferencePoint(xs, lower, upper, k == 0 ? -1 : 1, step, minimalStep);
  // With no room beyond the one good point, the midpoint between it and x supplies the third
  // sample.
  if (p2 == xs) p2 = (xs + x) / 2;
  const double w2 = f.value(p2);
  if (isFinite(w2)) return threePointDerivative(xs, vs, x, fx, p2, w2);
  return (vs - fx) / (xs - x);
}

// Fits a parabola to the value and slope at x0 and the value at x1. For (x - 2)² with x0 = 0, f0 =
// 4, g0 = -4, x1 = 1, f1 = 1 the curvature is 1 and the minimum 0 + 4 * 0.5 / 1 = 2. Equal points
// throw; a flat or downward parabola returns false.
bool quadraticInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double e1,
                                   double e2) {
  const double d = x1 - x0;
  if (d == 0) throw Exception("Cannot interpolate on vanishing interval");
  const double curvature = ((f1 - f0) / d - g0) / d;
  if (curvature <= 0) return false;
  return accept(out, x0 - g0 * 0.5 / curvature, e1, e2);
}

bool threePointInterpolationMinimum(double* out, double x0, double f0, double x1, double f1, double x2, double f2,
                                    double e1, double e2) {
  double c = x1 - x0;
  double h = x2 - x0;
  double l = h - c;
  const double scale = std::max({std::fabs(l), std::fabs(h), std::fabs(c)});
  if (scale == 0) throw Exception("Cannot interpolate, interval vanishes");
  // Dividing by the largest distance keeps the products below in a moderate range; scale is
  // multiplied back in at the end.
  c /= scale;
  h /= scale;
  l /= scale;
  const double v = l * f0 - h * f1 + c * f2;
  // The nested signs give the sign of l * h * c, so the test asks whether the parabola opens
  // upward. Writing it as a negated comparison also rejects a NaN in v.
  if (!(v * sign(l * sign(h * sign(c))) > 0)) return false;
  return accept(out, x0 + scale * (l * f0 * (h + c) - h * f1 * (l + c) + c * f2 * c) / (2 * v), e1, e2);
}

// Fits a cubic to the value and slope at x0 and the values at x1 and x2. If two points coincide,
// only a parabola is determined and the quadratic version takes over; if all three do, that
// version throws.
bool cubicInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double x2, double f2,
                               double e1, double e2) {
  if (x0 == x1 || x1 == x2) return quadraticInterpolationMinimum(out, x0, f0, g0, x2, f2, e1, e2);
  if (x0 == x2) return quadraticInterpolationMinimum(out, x0, f0, g0, x1, f1, e1, e2);
  const double scale = std::max({std::fabs(x1 - x0), std::fabs(x2 - x0), std::fabs(x1 - x2)});
  const double l = (x1 - x0) / scale;
  const double m = (x2 - x0) / scale;
  const double o = (x1 - x2) / scale;
  const double g = scale * g0;
  const double v = (f1 - f0) / l - g;
  const double u = (f2 - f0) / m - g;
  // In scaled units w is the cubic coefficient times o, and A the quadratic coefficient times o.
  // The stationary points therefore solve 3 * w * s² + 2 * A * s + g * o = 0.
  const double w = v / l - u / m;
  const double A = u * l / m - v * m / l;
  double s;
  if (w != 0) {
    const double D = A * A - 3 * w * g * o;
    if (D < 0) return false;
    // Both coefficients carry the factor o, so the root must follow the sign of o to select the
    // minimum and not the maximum.
    s = ((o < 0 ? -std::sqrt(D) : std::sqrt(D)) - A) / (3 * w);
  } else if (A != 0) {
    s = -0.5 * g * o / A;
  } else {
    return false;
  }
  return accept(out, x0 + scale * s, e1, e2);
}

// Fits a cubic to values and slopes at both ends. The formulas divide by the slope at the base
// point xb, so the ends swap roles when g0 is zero. If both slopes are zero the lower end is the
// answer, taken without the bracket check, and equal values return false.
bool hermiteInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double g1,
                                 double e1, double e2, bool allowQuadratic) {
  double u = x1 - x0;
  if (u == 0) throw Exception("Cannot interpolate on vanishing interval");
  double xb = x0, fb = f0, gb = g0, fo = f1, go = g1;
  if (g0 == 0) {
    if (g1 == 0) {
      if (f0 == f1) return false;
      *out = f0 < f1 ? x0 : x1;
      return true;
    }
    xb = x1;
    fb = f1;
    gb = g1;
    fo = f0;
    go = g0;
    u = x0 - x1;
  }
  const double v = u * gb;
  const double w = (fo - fb) / v - 1;
  const double A = go / gb - 1 - 2 * w;
  const double B = A - w;
  const double D = B * B - 3 * A;
  if (D > 0) {
    // Writing the root as 1 / shifted avoids dividing by the cubic coefficient A, so it also works
    // for a pure parabola. For (x - 2)² on [0, 1]: v = -4, w = -0.25, A = 0, B = 0.25, shifted =
    // 0.5, giving 0 + 1 / 0.5 = 2.
    const double shifted = B - (v < 0 ? -1.0 : 1.0) * std::sqrt(D);
    if (shifted == 0) return false;
    if (accept(out, xb + u / shifted, e1, e2)) return true;
  }
  const double curvature = w / u;
  // The fallback parabola ignores the slope at the other end. It is also reached when the cubic's
  // minimum falls outside the bracket.
  if (allowQuadratic && curvature * gb > 0) return accept(out, xb - 0.5 / curvature, e1, e2);
  return false;
}

// Solves x³ + ax² + bx + c = 0 by substituting x = t - a/3, which removes the square term. For a =
// -6, b = 11, c = -6 this leaves p = -1, q = 0 with roots 1, 0, -1, and adding 2 gives 3, 2, 1.
std::vector<double> solveCubic(double a, double b, double c) {
  const double third = a / 3;
  std::vector<double> roots = solveDepressedCubic(b - 3 * third * third, 2 * third * third * third - third * b + c);
  for (double& root : roots) root -= third;
  return roots;
}

// Real roots of t³ + pt + q = 0, unsorted: one root, or three with repeats listed. Dividing by
// powers of d keeps |Q| at 0.5 or less, and the roots are scaled back at the end.
std::vector<double> solveDepressedCubic(double p, double q) {
  const double d = std::max(std::fabs(q), 1.0);
  const double Q = q / (2 * d);
  const double P = p / (3 * std::pow(d, 2.0 / 3.0));
  const double delta = Q * Q + P * P * P;
  std::vector<double> roots;
  // Adding 1 treats a delta lost in rounding as zero, which sends it to the repeated-root case.
  // For p = -3, q = 2 that case gives -2, 1, 1.
  if (delta + 1 != 1 && delta > 0) {
    const double root = std::sqrt(delta);
    roots.push_back(signedCubeRoot(root - Q) + signedCubeRoot(-Q - root));
  } else if (delta + 1 != 1 && delta < 0) {
    const double m = std::sqrt(std::fabs(P));
    // The argument can pass ±1 by rounding; acos would give NaN roots.
    const double theta = std::acos(std::min(1.0, std::max(-1.0, -Q / (m * m * m)))) / 3;
    const double third = 3.14159265358979323846 / 3;
    roots = {2 * m * std::cos(theta), -2 * m * std::cos(theta + third), -2 * m * std::cos(theta - third)};
  } else {
    double r = std::pow(std::fabs(Q), 1.0 / 3.0);
    if (Q > 0) r = -r;
    roots = {2 * r, -r, -r};
  }
  const double scale = std::pow(d, 1.0 / 3.0);
  for (double& root : roots) root *= scale;
  return roots;
}

}  // namespace Numerics

double relativeBoxViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                            Eigen::VectorXd& work) {
  // The callee writes one entry per variable through the raw pointer, so work must have its size
  // first.
  work.resize(x.size());
  return Numerics::relativeBoundsViolation(x, lower, upper, work.data());
}

// Zeroes the components that would push a variable through a bound it already sits on; reversed
// means the move goes along the negated direction. At a lower bound, -2 becomes 0 and its
// magnitude 2 is recorded. Returns true only if nothing was zeroed.
bool projectDirectionOnActiveBounds(Eigen::VectorXd& direction, const ActiveBounds& active, bool reversed,
                                    Eigen::VectorXd* magnitudes) {
  if (magnitudes) *magnitudes = Eigen::VectorXd::Zero(direction.size());
  int zeroed = 0;
  for (const auto& record : active) {
    const int32_t k = record.first;
    const double value = direction[k];
    bool zero;
    switch (record.second.value()) {
      case ACTIVE_CONSTRAINT_LOWER:
        zero = reversed ? value > 0 : value < 0;
        break;
      case ACTIVE_CONSTRAINT_UPPER:
        zero = reversed ? value < 0 : value > 0;
        break;
      default:
        // Any other status blocks both ways, so even a component that is already 0 counts as
        // zeroed and makes the result false.
        zero = true;
        break;
    }
    if (!zero) continue;
    if (magnitudes) (*magnitudes)[k] = std::fabs(value);
    direction[k] = 0.0;
    ++zeroed;
  }
  return zeroed == 0;
}

bool projectDirectionOnActiveBounds(Eigen::VectorXd& direction, const std::shared_ptr<const ActiveBounds>& active,
                                    bool reversed, Eigen::VectorXd* magnitudes) {
  static const ActiveBounds none;
  // A null pointer means no active bounds. The local copy keeps the set alive for the whole call.
  const std::shared_ptr<const ActiveBounds> held = active;
  return projectDirectionOnActiveBounds(direction, held ? *held : none, reversed, magnitudes);
}

// Up to 16 values are printed in full, longer vectors as statistics. An empty vector prints
// nothing but the optional newline.
void printVectorSummary(std::ostream& out, int n, const double* values, bool newline) {
  if (n <= 16) {
    for (int i = 0; i < n; ++i) out << values[i] << "  ";
  } else {
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < n; ++i) {
      sum += values[i];
      squares += values[i] * values[i];
    }
    const double mean = sum / n;
    // For nearly equal values rounding can make the variance slightly negative, and without the
    // clamp the root would be NaN.
    out << "Norm " << std::sqrt(squares) << "   "
        << "Mean " << mean << "   "
        << "StdDeviation " << std::sqrt(std::max(0.0, squares / n - mean * mean));
  }
  if (newline) out << '\n';
}

void printVectorSummary(std::ostream& out, const Eigen::VectorXd& values, bool newline) {
  printVectorSummary(out, static_cast<int>(values.size()), values.data(), newline);
}

std::string vectorSummaryString(int n, const double* values) {
  // A fresh stream keeps the text independent of format flags set on any other stream.
  qv::toolbox::text::ClassicStringStream out;
  printVectorSummary(out, n, values, false);
  return out.str();
}

std::string vectorSummaryString(const Eigen::VectorXd& values) {
  return vectorSummaryString(static_cast<int>(values.size()), values.data());
}

}  // namespace opt
}  // namespace qx
