// The linear programs of the sampler's set-up: the central point with the radius of the
// largest inscribed ball, and the target programs that seed the eigen-updater.
#include "opt/adapter/EigenSystemUpdater.h"
#include "opt/common/Numerics.h"
#include "opt/common/RandomGenerator.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/sampling/RandomPolytope.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <coin/CoinError.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {

// Serves twice: as the total weight of the centring tie-breaker in the objective, and as the norm
// below which a constraint row counts as empty.
constexpr double kEps = 2.220446049250313e-12;

bool finiteLower(double l) { return !chain::isMinusInfinity(l); }
bool finiteUpper(double u) { return !chain::isPlusInfinity(u); }

}  // namespace

// Columns are the n coordinates, then the radius rho, then one deviation per free coordinate.
// Maximizing rho while every face keeps that distance from the point gives the inscribed ball. rhs
// and tol need one entry per row of equality_, which must still hold constraint rows here, not the
// projector. center_ and radius_ change only on success; otherwise failure is set.
EnumWrapper<OptimizerStatusEnum> RandomPolytope::solveCentralPoint(const Eigen::VectorXd& rhs,
                                                                   const Eigen::VectorXd& tol) {
  const int32_t n = dimension();
  const int32_t nf = freeCoordinates();
  OsiClpSolverInterface solver;
  QXOptCoinMessageHandler handler(logger_, loggerData_, clpVerbosity_);
  solver.passInMessageHandler(&handler);
  const double inf = solver.getInfinity();
  // The program is solved in units of a power of two near its largest bound once the bounds
  // exceed 2^23 (a wide box): the simplex loses the polytope at magnitudes like 1e15. The
  // solution scales back exactly; smaller programs are solved as they are.
  double largest = 0.0;
  for (int k = 0; k < equality_.rows(); ++k) largest = std::max(largest, std::fabs(rhs[k]) + std::fabs(tol[k]));
  for (int k = 0; k < inequality_.rows(); ++k) {
    if (finiteLower(inequalityLower_[k])) largest = std::max(largest, std::fabs(inequalityLower_[k]));
    if (finiteUpper(inequalityUpper_[k])) largest = std::max(largest, std::fabs(inequalityUpper_[k]));
  }
  for (int32_t j = 0; j < nf; ++j)
    largest = std::max(largest, std::max(std::fabs(freeLower_[j]), std::fabs(freeUpper_[j])));
  // Dividing by a power of two changes only the exponent, so no digits are lost. For example,
  // largest = 1e9 gives unit = 2^29 = 536870912 and a scaled bound near 1.86. An infinite bound
  // leaves unit at 1.
  const double unit = std::isfinite(largest) && largest > 8388608.0 ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
  // Coordinates are unbounded as columns; their limits come from the rows below, and frozen ones
  // are held by the equality rows.
  for (int32_t j = 0; j < n; ++j) solver.addCol(CoinPackedVector(), -inf, inf, 0.0);
  const int rho = n;
  // The solver minimizes, so cost -1 maximizes rho. Its lower bound of 0 makes an empty polytope
  // show up as infeasible instead of as a negative radius.
  solver.addCol(CoinPackedVector(), 0.0, inf, -1.0);
  // Each deviation needs to be at most 1/2 inside the box, so together they cost at most kEps / 2.
  // That is enough to prefer the box middle among equally large balls without noticeably trading
  // radius for it.
  for (int32_t j = 0; j < nf; ++j) solver.addCol(CoinPackedVector(), 0.0, inf, kEps / double(nf));

  bool rhoUsed = false;
  for (int k = 0; k < equality_.rows(); ++k) {
    CoinPackedVector row;
    for (int32_t j = 0; j < n; ++j) {
      if (equality_(k, j) != 0.0) row.insert(j, equality_(k, j));
    }
    solver.addRow(row, (rhs[k] - tol[k]) / unit, (rhs[k] + tol[k]) / unit);
  }
  // The ball's farthest point along a row's normal adds rho times the row norm to the row value.
  // With row (3, 4), norm 5 and rho 2, the center must stay 10 below the upper limit. The term has
  // opposite signs for the two limits, so each finite side needs its own row.
  for (int k = 0; k < inequality_.rows(); ++k) {
    double norm = 0.0;
    CoinPackedVector base;
    for (GradientMatrix::InnerIterator it(inequality_, k); it; ++it) {
      base.insert(int(it.col()), it.value());
      norm += it.value() * it.value();
    }
    norm = std::sqrt(norm);
    rhoUsed = rhoUsed || std::fabs(norm) > kEps;
    if (finiteLower(inequalityLower_[k])) {
      CoinPackedVector row = base;
      row.insert(rho, -norm);
      solver.addRow(row, inequalityLower_[k] / unit, inf);
    }
    if (finiteUpper(inequalityUpper_[k])) {
      CoinPackedVector row = base;
      row.insert(rho, norm);
      solver.addRow(row, -inf, inequalityUpper_[k] / unit);
    }
  }
  for (int32_t j = 0; j < nf; ++j) {
    // freeLower_ and freeUpper_ are indexed by position in free_, while the solver column is the
    // coordinate number stored there.
    const int b = free_[size_t(j)];
    CoinPackedVector low, high;
    low.insert(b, 1.0);
    low.insert(rho, -1.0);
    high.insert(b, 1.0);
    high.insert(rho, 1.0);
    solver.addRow(low, freeLower_[j] / unit, inf);
    solver.addRow(high, -inf, freeUpper_[j] / unit);
    rhoUsed = true;
  }
  // The two rows force deviation j to be at least |y - mid| / w. For a box from 0 to 10 and y = 8,
  // mid is 5, w is 10 and the deviation becomes 0.3. Being a ratio, it needs no scaling back.
  for (int32_t j = 0; j < nf; ++j) {
    const int b = free_[size_t(j)];
    const double mid = (freeLower_[j] + freeUpper_[j]) / 2.0 / unit, w = (freeUpper_[j] - freeLower_[j]) / unit;
    CoinPackedVector above, below;
    above.insert(b, 1.0);
    above.insert(n + 1 + j, w);
    below.insert(b, 1.0);
    below.insert(n + 1 + j, -w);
    solver.addRow(above, mid, inf);
    solver.addRow(below, -inf, mid);
  }
  // With no free coordinate and no nonzero inequality row, nothing would limit rho and the program
  // would be unbounded, so the radius is pinned to 0.
  if (!rhoUsed) {
    CoinPackedVector row;
    row.insert(rho, 1.0);
    solver.addRow(row, -inf, 0.0);
  }

  guardedInitialSolve(solver);
  if (solver.isProvenOptimal()) {
    // The array belongs to the solver, so the values are copied into members before it goes out of
    // scope.
    const double* values = solver.getColSolution();
    center_ = Eigen::Map<const Eigen::VectorXd>(values, n) * unit;
    radius_ = values[rho] * unit;
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_)) {
      qv::toolbox::text::ClassicStringStream line;
      line << "RP: Central point: ";
      printVectorSummary(line, center_, false);
      line << "    Radius: " << radius_;
      logDebug(logger_, loggerData_, line.str());
    }
    return SUCCESS;
  }
  const auto fail = [&](const char* text, OptimizerStatusEnum code, const char* reason) {
    logWarning(logger_, loggerData_, text);
    failure = reason;
    return EnumWrapper<OptimizerStatusEnum>(code);
  };
  const char* unsolved = "the linear program of its central point could not be solved";
  // The first matching condition decides the status. Primal infeasibility means the constraints
  // contradict each other, whereas dual infeasibility is reported as an unbounded program.
  if (solver.isAbandoned())
    return fail("RP: Abandoned: got numerical difficulties", NAN_INF_PROBLEM,
                "the linear program of its central point met numerical difficulties");
  if (solver.isProvenPrimalInfeasible())
    return fail("RP:Primal infeasibility had been proven", INFEASIBLE_PROBLEM,
                "no design satisfies the bounds and the linear constraints");
  if (solver.isProvenDualInfeasible())
    return fail("RP: FATAL: dual infeasibility had been proven", INVALID_PROBLEM,
                "the linear program of its central point is unbounded");
  if (solver.isPrimalObjectiveLimitReached())
    return fail("RP: FATAL: given primal objective limit reached", MAXIMAL_ITERATIONS_REACHED, unsolved);
  if (solver.isDualObjectiveLimitReached())
    return fail("RP: FATAL: given dual objective limit reached", MAXIMAL_ITERATIONS_REACHED, unsolved);
  if (solver.isIterationLimitReached())
    return fail("RP: FATAL: maximal iterations limit reached", MAXIMAL_ITERATIONS_REACHED, unsolved);
  return fail("RP: FATAL: unable to solve for some unspecified reason", INVALID_PROBLEM, unsolved);
}

// Each pass draws a random target around the current center and finds the polytope point with the
// smallest width-weighted sum of coordinate distances to it; that point is absorbed. Only row
// limits change between passes. Returns how many of the count passes delivered a point, possibly
// 0.
int32_t RandomPolytope::initializeUpdater(RandomGenerator& generator, int32_t count) {
  const int32_t n = dimension();
  OsiClpSolverInterface solver;
  QXOptCoinMessageHandler handler(logger_, loggerData_, 0);
  solver.passInMessageHandler(&handler);
  const double inf = solver.getInfinity();
  Eigen::VectorXd w(n);
  for (int32_t i = 0; i < n; ++i) {
    // A negative scale factor would swap the ends of the interval, hence the min and max.
    const double a = scale_[i] * lower_[i], b = scale_[i] * upper_[i];
    solver.addCol(CoinPackedVector(), std::min(a, b), std::max(a, b), 0.0);
  }
  for (int32_t i = 0; i < n; ++i) solver.addCol(CoinPackedVector(), 0.0, inf, 1.0);
  const Eigen::VectorXd start = center();
  for (int32_t i = 0; i < n; ++i) {
    // The floor of 1 keeps the slack column effective: with a zero width both rows would pin the
    // coordinate exactly to its target.
    w[i] = std::max(1.0, (upper_[i] - lower_[i]) * scale_[i]);
    CoinPackedVector above, below;
    above.insert(i, 1.0);
    above.insert(n + i, w[i]);
    below.insert(i, 1.0);
    below.insert(n + i, -w[i]);
    solver.addRow(above, start[i], inf);
    solver.addRow(below, -inf, start[i]);
  }
  // By now equality_ holds the basis as columns, so each column becomes a row. Fixing its product
  // with the starting center keeps solutions in the same equality subspace.
  if (projector_) {
    for (int q = 0; q < equality_.cols(); ++q) {
      CoinPackedVector row;
      for (int32_t j = 0; j < n; ++j) {
        if (equality_(j, q) != 0.0) row.insert(j, equality_(j, q));
      }
      const double value = equality_.col(q).dot(start);
      solver.addRow(row, value, value);
    }
  }
  for (int k = 0; k < inequality_.rows(); ++k) {
    CoinPackedVector row;
    for (GradientMatrix::InnerIterator it(inequality_, k); it; ++it) row.insert(int(it.col()), it.value());
    solver.addRow(row, finiteLower(inequalityLower_[k]) ? inequalityLower_[k] : -inf,
                  finiteUpper(inequalityUpper_[k]) ? inequalityUpper_[k] : inf);
  }

  int32_t successes = 0;
  double gap = 0.0;
  for (int32_t k = 0; k < count; ++k) {
    // Read again on each pass because absorb moves the center.
    const Eigen::VectorXd c = center();
    for (int32_t i = 0; i < n; ++i) {
      // A draw of 0.75 gives c + 0.5 w. Targets may lie outside the polytope: with box 0 to 10,
      // center 5 and target 13, the solution stops at 10 if no other constraint interferes.
      const double target = c[i] + (2.0 * generator.uniform() - 1.0) * w[i];
      // Rows 2i and 2i + 1 are the pair added for coordinate i, so this relies on them having been
      // added first.
      solver.setRowLower(2 * i, target);
      solver.setRowUpper(2 * i + 1, target);
    }
    try {
      guardedInitialSolve(solver);
      if (!solver.isProvenOptimal()) {
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Unable to solve initial DoE linear problem with gap %1%") % gap);
        // Constraint rows, which start at 2n, are loosened after a failure. The widening
        // accumulates: three failures add 1 + 2 + 3 = 6 steps of 2.2e-15 per side. The failed
        // target is not retried.
        gap = std::min(2.220446049250313e-13, gap + 2.220446049250313e-15);
        for (int r = 2 * n; r < solver.getNumRows(); ++r) {
          solver.setRowLower(r, solver.getRowLower()[r] - gap);
          solver.setRowUpper(r, solver.getRowUpper()[r] + gap);
        }
        continue;
      }
    } catch (const std::exception&) {
      logWarning(logger_, loggerData_, "Generic exception caught in initial DoE linear problem");
      continue;
    } catch (const CoinError&) {
      // CoinError does not derive from std::exception, so it needs its own handler; either way
      // only this pass is lost.
      logWarning(logger_, loggerData_, "Generic exception caught in initial DoE linear problem");
      continue;
    }
    const double* values = solver.getColSolution();
    if (!values) {
      logWarning(logger_, loggerData_, "Unable to query solution of initial DoE linear problem");
      continue;
    }
    absorb(Eigen::Map<const Eigen::VectorXd>(values, n));
    ++successes;
  }
  if (updater_) {
    const auto lambda = updater_->eigenvalues();
    const double lo = lambda->minCoeff(), hi = lambda->maxCoeff();
    // Purely diagnostic; the floor on lo avoids dividing by a zero or negative eigenvalue.
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Updater spectrum: min %1%, max %2%, asymmetry %3%") % lo % hi %
                 (hi / std::max(2.220446049250313e-12, lo)));
  }
  return successes;
}

}  // namespace qx::opt
