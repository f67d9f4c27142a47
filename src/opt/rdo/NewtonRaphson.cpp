/*
 * Drives a square system to zero by Newton steps, each shortened by lineSearch until half the
 * squared residual norm falls enough. solve evaluates the residual first, then repeats Jacobian,
 * direction, line search and stopping tests. Residual and merit value are handed from one accepted
 * point to the next, so an iteration needs no extra evaluation at its start.
 */
#include "opt/rdo/NewtonRaphson.h"

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {
namespace NewtonRaphson {
namespace {

// Ten thousand times the double round-off unit; the threshold of both stagnation tests in solve.
const double kEpsilon = 2.220446049250313e-12;

// Backtracking along p from xold: 0 accepted, -1 evaluation failed, 1 no descent direction,
// 2 step below round-off, 3 no acceptable step, 4 trial limit reached.
int lineSearch(NewtonRaphsonInterface& system, RDOmisc::GradientCache& cache, const Eigen::VectorXd& xold, double fold,
               const Eigen::VectorXd& g, const Eigen::VectorXd& p, Eigen::VectorXd& x, Eigen::VectorXd& F, double& f) {
  const double a = xold.size() ? xold.cwiseAbs().maxCoeff() : 0.0;
  const double slope = g.dot(p);
  const double d = p.size() ? p.cwiseAbs().maxCoeff() : 0.0;
  // Written as a negation so that a NaN slope, as a singular Jacobian can produce, is refused as
  // well.
  if (!(slope < 0)) return 1;
  if (a + d == a) return 2;
  double alpha = 1.0;
  int trial = 1;
  while (a + alpha * d != a) {
    x = xold + alpha * p;
    if (!system.evaluate(x, F, cache)) return -1;
    f = 0.5 * F.squaredNorm();
    if (f <= fold + 0.001 * alpha * slope) return 0;
    // Ratio of the current step to the minimizer of the parabola through fold, slope and f. With
    // fold 1, slope -2, alpha 1 and f 3 it is 4, so the next alpha is 0.25.
    double rho = 2.0 * (1.0 - (f - fold) / (slope * alpha));
    if (trial == 1) {
      trial = 2;
    } else {
      if (trial == 50) return 4;
      ++trial;
      rho = std::max(rho, 1.01);
    }
    // A non-finite trial value gives a NaN ratio; the largest cut is taken then.
    alpha /= std::isnan(rho) ? 100.0 : std::min(rho, 100.0);
  }
  return 3;
}

double maxAbs(const Eigen::VectorXd& v) { return v.size() ? v.cwiseAbs().maxCoeff() : 0.0; }

}  // namespace

EnumWrapper<StatusEnum> solve(NewtonRaphsonInterface& system, RDOmisc::GradientCache& cache, double& tolerance,
                              Eigen::VectorXd& x, double* residualNorm) {
  const int n = system.dimension();
  // 100 iterations per unknown.
  const int limit = std::max(100 * n, 10);
  Eigen::VectorXd F = Eigen::VectorXd::Zero(n), g(n), p(n);
  Eigen::MatrixXd J = Eigen::MatrixXd::Zero(n, n);
  if (!system.evaluate(x, F, cache)) return EVALUATION_FAILED;
  double r = maxAbs(F);
  if (residualNorm) *residualNorm = r;
  double f = 0.5 * F.squaredNorm();
  if (std::fabs(r) <= tolerance) return SUCCESS;
  const bool symmetric = system.isJacobianSymmetric();
  for (int j = 1;; ++j) {
    if (!system.jacobian(x, J, cache)) return JACOBIAN_FAILED;
    if (symmetric) {
      // Gradient of half the squared norm. Only the upper triangle is read, since a symmetric
      // system need not fill the lower one.
      g.noalias() = J.selfadjointView<Eigen::Upper>() * F;
    } else {
      g.noalias() = J.transpose() * F;
    }
    // lineSearch overwrites x, F and f with trial values, so the start point and its merit value
    // are kept apart.
    const Eigen::VectorXd xold = x;
    const double fold = f;
    if (symmetric) {
      p = -J.selfadjointView<Eigen::Upper>().ldlt().solve(F);
    } else {
      p = -J.partialPivLu().solve(F);
    }
    const int search = lineSearch(system, cache, xold, fold, g, p, x, F, f);
    if (search == -1) return EVALUATION_FAILED;
    if (search != 0) return LINE_SEARCH_FAILED;
    r = maxAbs(F);
    if (residualNorm) *residualNorm = r;
    if (std::fabs(r) <= tolerance) return SUCCESS;
    double gradient = 0.0, step = 0.0;
    for (int i = 0; i < n; ++i) {
      // Changes are relative for coordinates above 1 in magnitude and absolute below, which keeps
      // the tests meaningful near zero.
      const double scale = std::max(std::fabs(x[i]), 1.0);
      gradient = std::max(gradient, std::fabs(g[i]) * scale);
      step = std::max(step, std::fabs(x[i] - xold[i]) / scale);
    }
    if (gradient / std::max(f, 0.5 * n) <= kEpsilon) return LOCAL_MINIMUM;
    if (step <= kEpsilon) return SMALL_STEP;
    if (j >= limit) return MAXIMAL_ITERATIONS_REACHED;
  }
}

}  // namespace NewtonRaphson
}  // namespace opt
}  // namespace qx
