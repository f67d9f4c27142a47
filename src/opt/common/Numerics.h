#pragma once
// Numeric helpers shared by the optimizer's solvers, archives and problem wrappers. All
// are free functions without state.
//
// Finiteness convention: a double is finite only when it is neither NaN nor infinite and
// lies within ±3.4028234663852886e38 (single precision's range); the same magnitude marks
// an absent bound (−3.4028234663852886e38 below, +3.4028234663852886e38 above).
//
// The hole marker is the quiet NaN 0x7FFFAAAAAB3E7FFF that marks a response value that
// was not obtained.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Enumerations.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace opt {

// The optimizer's infinity: the largest single-precision value.
constexpr double kOptimizerInfinity = 3.4028234663852886e38;

// The hole marker.
double holeMarker();
// True for a value carrying the marker's pattern: low and top 16-bit words 0x7FFF (sign
// ignored), one middle word 0xAAAA and the two middle words differing by XOR 0x0194 or
// 0x01F4, in either order.
bool isHoleMarker(double value);

// A function of one real variable: the one-dimensional objective along a search
// direction, as the derivative estimate sees it.
class AbstractFunction {
 public:
  virtual ~AbstractFunction() = default;
  virtual double value(double t) = 0;
  // Clamps t into the function's admissible interval; true when it was inside already.
  virtual bool project(double& t) = 0;
};

namespace Numerics {

enum ParetoStatusEnum { PARETO_EQUIVALENT = 0, PARETO_INCOMPARABLE, PARETO_FIRST_DOMINATES, PARETO_SECOND_DOMINATES };

// Finite and within the optimizer's infinity (NaN and the infinities fail the comparison).
inline bool isFinite(double value) { return std::fabs(value) <= kOptimizerInfinity; }
// All n values finite (true for n = 0).
inline bool isFinite(const double* values, int n) {
  bool finite = true;
  for (int i = 0; i < n; ++i) finite &= std::fabs(values[i]) <= kOptimizerInfinity;
  return finite;
}
// |a − b| ≤ (min(|a|, |b|) + 1) · tolerance.
bool isClose(double a, double b, double tolerance);
// |a| ≤ tolerance (false for NaN).
bool isZero(double a, double tolerance);

// a against b, smaller being better; a finite vector dominates one that is not, and two
// vectors that are not finite are equivalent.
EnumWrapper<ParetoStatusEnum> comparePareto(const double* a, const double* b, int n, double tolerance);
// Dominance with uncertainties: A dominates when its worst case (f + df) dominates B's best
// case (f − df), and the other way round; never PARETO_EQUIVALENT. The tolerance is
// 1.1920928955078125e-7 when tolerant, else 0.
EnumWrapper<ParetoStatusEnum> compareParetoUncertain(const Eigen::VectorXd& fA, const Eigen::VectorXd& dfA,
                                                     const Eigen::VectorXd& fB, const Eigen::VectorXd& dfB,
                                                     bool tolerant);

// The distance to the nearest integer beyond 1.1920928955078125e-7; 0.5 when not finite.
double integralityViolation(double x);
// max over i of max((lower − x) / max(1, |lower|), (x − upper) / max(1, |upper|)); the
// terms go to out when it is given. At least one component.
double relativeBoundsViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                               double* out = nullptr);
// The same measure without terms (0 for an empty x): 0 or below when every component lies
// within its bounds.
double maxRelativeBoundsViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);
// max over i of max(0, scaled distance beyond each bound − tolerance); 0 when every value
// lies within its bounds up to the tolerance. An empty set has no violation.
double constraintsViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                            const double* tolerance, double* out = nullptr);

// A perturbed coordinate within [lower, upper] for a finite difference: forward only for
// direction > 0, backward only for direction < 0, forward then backward for 0; x itself
// when no side is admissible.
double finiteDifferencePoint(double x, double lower, double upper, int direction, double step, double minimalStep);
// The slope at x0 of the parabola through the three points (with fallbacks for
// coincident abscissae and values that are not finite).
double threePointDerivative(double x0, double f0, double x1, double f1, double x2, double f2);
// The derivative of f at x (value fx) from one- or two-sided differences inside f's
// admissible interval; 0 when no finite neighbouring value is found.
double estimateDerivative(double x, double fx, AbstractFunction& f, double step, double minimalStep);

// The interpolation minimizers store a minimizer strictly inside the bracket (its ends in
// either order) and return true, or return false and leave the output alone. Coincident
// abscissae throw Exception.
bool quadraticInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double e1,
                                   double e2);
bool threePointInterpolationMinimum(double* out, double x0, double f0, double x1, double f1, double x2, double f2,
                                    double e1, double e2);
bool cubicInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double x2, double f2,
                               double e1, double e2);
bool hermiteInterpolationMinimum(double* out, double x0, double f0, double g0, double x1, double f1, double g1,
                                 double e1, double e2, bool allowQuadratic);

// Real roots of x³ + a x² + b x + c, and of t³ + p t + q.
std::vector<double> solveCubic(double a, double b, double c);
std::vector<double> solveDepressedCubic(double p, double q);

}  // namespace Numerics

// The relative violation of a box by x (Numerics::relativeBoundsViolation), with the terms
// in work (resized to x): positive outside the box, negative strictly inside.
double relativeBoxViolation(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                            Eigen::VectorXd& work);

// Active bounds: (variable index, kind); kind 0 a lower bound, 1 an upper bound, any other
// kind blocks the variable both ways.
using ActiveBounds = std::vector<std::pair<int32_t, EnumWrapper<ActiveConstraintTypeEnum>>>;

// Zeroes the components of the direction that would leave an active bound (the opposite
// sense when reversed), storing their magnitudes into the magnitudes vector when given
// (resized to the direction and zeroed first). True when nothing was zeroed.
bool projectDirectionOnActiveBounds(Eigen::VectorXd& direction, const ActiveBounds& active, bool reversed,
                                    Eigen::VectorXd* magnitudes = nullptr);
bool projectDirectionOnActiveBounds(Eigen::VectorXd& direction, const std::shared_ptr<const ActiveBounds>& active,
                                    bool reversed, Eigen::VectorXd* magnitudes = nullptr);

// The first n values, each followed by two blanks, when n ≤ 16; otherwise "Norm ", their
// Euclidean norm, three blanks, "Mean ", their mean, three blanks, "StdDeviation " and
// their population standard deviation. A line feed follows when asked.
void printVectorSummary(std::ostream& out, int n, const double* values, bool newline);
void printVectorSummary(std::ostream& out, const Eigen::VectorXd& values, bool newline);
std::string vectorSummaryString(int n, const double* values);
std::string vectorSummaryString(const Eigen::VectorXd& values);

}  // namespace opt
}  // namespace qx
