/*
 * Decides how far past x1 the line from x0 to x1 may be followed, as a factor t that is 0 at x0
 * and 1 at x1. Quadratic models of two measures give a first t; the box and then the cheap
 * constraints can only reduce it, and never below 1. A model step of at most 1 is returned at
 * once, before the box and the constraints are looked at, and −1 means no push.
 */
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::opt {

namespace {

constexpr double kEpsilon = 1.1920928955078125e-7;
constexpr double kTiny = 2.220446049250313e-12;
constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kIntegerAllowance = 0.49999999999777955;

// Closeness relative to the size of t; for t ≥ 1 the limit is twice the tolerance, about 2.4e-7
// with kEpsilon.
bool nearOne(double t, double tolerance) { return std::fabs(t - 1) <= (std::min(1.0, std::fabs(t)) + 1) * tolerance; }

Eigen::VectorXd clamped(const Eigen::VectorXd& x, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  return x.cwiseMax(lower).cwiseMin(upper);
}

double largestDifference(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  return a.size() == 0 ? 0.0 : (a - b).cwiseAbs().maxCoeff();
}

// The critical step of the quadratic model of f through t = 0, 1/2, 1, then of psi.
double modelStep(const Eigen::VectorXd& m0, const Eigen::VectorXd& mh, const Eigen::VectorXd& m1) {
  // Entry 0 is f, entry 1 is psi. With f(t) = a·t² + b·t + f(0), the values 1, 0.1, 0.5 give b =
  // −3.1 and a = 2.6, so the vertex lies at 3.1 / 5.2 ≈ 0.596.
  const double b = 4 * mh[0] - 3 * m0[0] - m1[0];
  const double a = 2 * (m0[0] + m1[0] - 2 * mh[0]);
  if (b >= 0) return -1;
  // Without upward curvature a falling f never turns, so only the cap limits t.
  double t = a <= 0 ? kFltMax : std::min(kFltMax, -b / (2 * a));
  const double F = m0[1];
  const double G = 4 * mh[1] - 3 * m0[1] - m1[1];
  const double H = 2 * (m0[1] + m1[1] - 2 * mh[1]);
  if (G > 0) return -1;
  if (H != 0) {
    const double D = G * G - 4 * H * F;
    // With F > 0 and G ≤ 0 this root is the first zero of psi at t > 0, whichever sign H has;
    // without a real root the vertex is used.
    t = std::min(t, D < 0 ? -G / (2 * H) : -(G + std::sqrt(D)) / (2 * H));
  } else if (G != 0) {
    // Psi values 0.3, 0.2, 0.1 give G = −0.2 and t = 1.5. A constant psi sets no limit.
    t = std::min(t, -F / G);
  }
  return t;
}

}  // namespace

double ProbabilityImprovement::lsboPush(const ProbabilityImprovement& solver, const Eigen::VectorXd& x0,
                                        const Eigen::VectorXd& x1, const Eigen::VectorXd& m0, const Eigen::VectorXd& mh,
                                        const Eigen::VectorXd& m1,
                                        const std::shared_ptr<UserProblemInterface>& cheapProblem,
                                        const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                        const std::vector<int32_t>& integerIndices,
                                        const std::vector<int32_t>& cheapMask, const Eigen::VectorXd& cLower,
                                        const Eigen::VectorXd& cUpper, double tolerance) {
  const LoggerPtr& logger = solver.logger();
  const LoggerDataPtr& data = solver.loggerData();
  const Eigen::Index n = x0.size();
  if (x1.size() != n || lower.size() != n || upper.size() != n) throw Exception("Push points have a wrong length");
  if (m0.size() < 2 || mh.size() < 2 || m1.size() < 2) throw Exception("Push measures need two values");
  std::vector<bool> integer(size_t(n), false);
  for (int32_t i : integerIndices) {
    if (i < 0 || i >= n) throw Exception("Integer variable index out of range");
    integer[size_t(i)] = true;
  }

  // An undefined measure gives no direction to push in.
  if (m0.head(2).hasNaN() || mh.head(2).hasNaN() || m1.head(2).hasNaN()) return -1;

  const Eigen::VectorXd x0c = clamped(x0, lower, upper);
  const Eigen::VectorXd x1c = clamped(x1, lower, upper);
  const double d0 = largestDifference(x0, x0c);
  const double d1 = largestDifference(x1, x1c);
  if (d0 > kEpsilon || d1 > kEpsilon) {
    logWarning(
        logger, data,
        qv::toolbox::text::classicFormat("LSBO push: endpoints were outside box [|dx0|=%1%, |dx1|=%2%], clamped") % d0 %
            d1);
  }

  double t = modelStep(m0, mh, m1);
  logTrace(logger, data, qv::toolbox::text::classicFormat("LSBO push:  quad t_crit %1%") % t);
  if (t <= 1) return t;

  const Eigen::VectorXd dx = x1c - x0c;
  for (Eigen::Index l = 0; l < n; ++l) {
    // A coordinate that hardly moves sets no limit; the negated test skips a NaN difference too.
    if (!(std::fabs(dx[l]) > kTiny)) continue;
    const double bound = dx[l] > 0 ? upper[l] : lower[l];
    const double allowance = integer[size_t(l)] ? (dx[l] > 0 ? kIntegerAllowance : -kIntegerAllowance) : 0.0;
    // The floor of 1 keeps a bound already reached at x1 from pulling t back. With x0 = 0, x1 = 1
    // and upper = 1, a continuous variable gives 1 and an integer one just under 1.5.
    t = std::min(t, std::max((bound - x0c[l] + allowance) / dx[l], 1.0));
  }
  logTrace(logger, data, qv::toolbox::text::classicFormat("LSBO push:   box t_crit %1%") % t);
  if (nearOne(t, kTiny)) return t;

  // Comes before the checks below, so a null problem is accepted when no constraint is marked.
  if (std::none_of(cheapMask.begin(), cheapMask.end(), [](int32_t m) { return m != 0; })) return t;
  const size_t m = cheapMask.size();
  if (!cheapProblem) throw Exception("Cheap constraints need a problem to evaluate them");
  if (cLower.size() != Eigen::Index(m) || cUpper.size() != Eigen::Index(m))
    throw Exception("Constraint bounds have a wrong length");
  std::vector<double> values(m);
  while (t > 1) {
    Eigen::VectorXd y = (1 - t) * x0c + t * x1c;
    for (Eigen::Index l = 0; l < n; ++l) {
      // Round first, then clamp: the allowance lets an integer coordinate run almost half a unit
      // past its bound, and these two steps bring it back.
      if (integer[size_t(l)]) y[l] = std::nearbyint(y[l]);
    }
    y = clamped(y, lower, upper);
    std::fill(values.begin(), values.end(), 0.0);
    cheapProblem->evaluateConstraints(y.data(), values.data(), cheapMask.data(), nullptr);
    double s = 0;
    for (size_t j = 0; j < m; ++j) {
      if (!cheapMask[j]) continue;
      const double v = values[j];
      // A NaN, infinite or oversized value ends the search, as s = −1 sets t to 1 below.
      if (!(std::isfinite(v) && std::fabs(v) <= kFltMax)) {
        s = -1;
        break;
      }
      // The worst violation so far, relative to the bound where its size exceeds 1 and absolute
      // otherwise. Since s starts at 0, satisfied constraints leave it there.
      s = std::max({s, (v - cUpper[Eigen::Index(j)]) / std::max(std::fabs(cUpper[Eigen::Index(j)]), 1.0),
                    (cLower[Eigen::Index(j)] - v) / std::max(std::fabs(cLower[Eigen::Index(j)]), 1.0)});
    }
    if (tolerance >= s && s >= 0) return t;
    if (s < 0) {
      t = 1;
    } else {
      // Only the excess over 1 shrinks: 1.5, then 1.1667, then 1.0556. Snapping to exactly 1 ends
      // the loop, and x1 itself is not evaluated.
      t = 1 + std::max(0.0, t - 1) / 3;
      if (nearOne(t, kEpsilon)) t = 1;
    }
    logTrace(logger, data, qv::toolbox::text::classicFormat("LSBO push: cheap t_crit %1% (feasibility %2%)") % t % s);
  }
  return t;
}

}  // namespace qx::opt
