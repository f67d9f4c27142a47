/*
 * Computes the weight that a nonlinear conjugate gradient step gives to the previous direction, by
 * three interchangeable rules that the factory picks by type. Each rule combines old and new
 * gradients with their preconditioned forms and returns 0 when its denominator is not positive.
 * The Hager–Zhang rule alone reads the line search, so it needs a non-null one.
 */
#include "opt/nlp/NonlinearCGBetaUpdater.h"

#include "opt/common/OptException.h"
#include "opt/nlp/LineSearchInterface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qx::opt {

namespace {
constexpr double kZero = 2.220446049250313e-12;

// The size test comes first because maxCoeff needs at least one coefficient.
bool vanishes(const Eigen::VectorXd& v) { return v.size() == 0 || v.cwiseAbs().maxCoeff() <= kZero; }
}  // namespace

double NonlinearCGBetaUpdaterFR::beta(const Eigen::VectorXd& /*d*/, const Eigen::VectorXd& g0,
                                      const Eigen::VectorXd& s0, const Eigen::VectorXd& g1, const Eigen::VectorXd& s1,
                                      std::shared_ptr<LineSearchInterface> ls) const {
  ls.reset();
  if (vanishes(g0) || vanishes(s0)) return 0.0;
  const double den = g0.dot(s0);
  return den > 0 ? g1.dot(s1) / den : 0.0;
}

double NonlinearCGBetaUpdaterPRP::beta(const Eigen::VectorXd& /*d*/, const Eigen::VectorXd& g0,
                                       const Eigen::VectorXd& s0, const Eigen::VectorXd& g1, const Eigen::VectorXd& s1,
                                       std::shared_ptr<LineSearchInterface> ls) const {
  ls.reset();
  if (vanishes(g0) || vanishes(s0)) return 0.0;
  const double den = g0.dot(s0);
  const double b = den > 0 ? (g1 - g0).dot(s1) / den : 0.0;
  return b > 0 ? b : 0.0;
}

double NonlinearCGBetaUpdaterHZ::beta(const Eigen::VectorXd& d, const Eigen::VectorXd& g0, const Eigen::VectorXd& s0,
                                      const Eigen::VectorXd& g1, const Eigen::VectorXd& s1,
                                      std::shared_ptr<LineSearchInterface> ls) const {
  // Both slopes are read before the reset, which leaves ls null; a slope the search did not record
  // is recomputed from d.
  const double a = ls->resultSlopeValid ? ls->resultSlope : d.dot(g1);
  const double b = ls->initialTrialDone ? ls->startSlope : d.dot(g0);
  ls.reset();
  const double dy = a - b;
  // The negated test also sends a NaN difference to 0.
  if (!(dy > 0)) return 0.0;
  const double theta = (2 / dy) * a;
  const double N = (s1 - s0).dot(g1 + theta * (g0 - g1));
  const double betaN = N / dy;
  // With |g0| = 5 and |d| = 2, scale is 0.01 * 2 = 0.02 and eta is -50, so a betaN of -80 is
  // raised to -50. A zero d turns the bound off through minus infinity.
  const double scale = std::min(std::max(g0.norm(), kZero), 0.01) * d.norm();
  const double eta = scale == 0 ? -std::numeric_limits<double>::infinity() : -1 / scale;
  return eta > betaN ? eta : betaN;
}

std::shared_ptr<NonlinearCGBetaUpdater> NonlinearCGBetaUpdaterFactory::create(EnumWrapper<BetaUpdaterTypeEnum> type) {
  switch (type.value()) {
    case FLETCHER_REEVES:
      return std::make_shared<NonlinearCGBetaUpdaterFR>();
    case POLAK_REBIERE_POLYAK:
      return std::make_shared<NonlinearCGBetaUpdaterPRP>();
    case HAGER_ZHANG:
      return std::make_shared<NonlinearCGBetaUpdaterHZ>();
    default:
      throw Exception(std::string("Invalid method (") + type.toString() + ") to update beta in nonlinear CG.");
  }
}

}  // namespace qx::opt
