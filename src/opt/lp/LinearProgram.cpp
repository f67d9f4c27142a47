/*
 * Builds two small linear programs row by row on a fresh Clp solver and reads the answer off the
 * solver's final state. One finds convex weights of points that rebuild a target, the other tests
 * whether offsets leave a direction of a hyperplane free. Each public function wraps an internal
 * one and turns its exceptions into a failure value. The result of guardedInitialSolve is ignored,
 * since a refused model shows in the solver's state as abandoned or infeasible.
 */
#include "opt/lp/LinearProgram.h"

#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"

#include <coin/CoinError.hpp>
#include <coin/CoinPackedVector.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace qx {
namespace opt {

namespace {

// Absolute, not scaled by the coordinate: near 1e6 neighbouring doubles lie about 1.2e-10 apart,
// so both sides round back to b[i] and the row becomes an equality.
constexpr double kRowTolerance = 2.220446049250313e-12;

// The first match wins. An optimum or a proven infeasibility that the caller discarded because the
// handler was severe has no text of its own here.
const char* undecidedText(const OsiClpSolverInterface& solver) {
  if (solver.isAbandoned()) return "Abandoned: got numerical difficulties";
  if (solver.isProvenDualInfeasible()) return "FATAL: dual infeasibility had been proven";
  if (solver.isPrimalObjectiveLimitReached()) return "FATAL: given primal objective limit reached";
  if (solver.isDualObjectiveLimitReached()) return "FATAL: given dual objective limit reached";
  if (solver.isIterationLimitReached()) return "FATAL: maximal iterations limit reached";
  return "FATAL: unable to solve for some unspecified reason";
}

// One column per point, its weight in [0, 1], and one row per coordinate. All costs are zero, so
// any feasible weights are optimal and the solve only decides feasibility.
void solve(LinearProgramResult& result, const Eigen::VectorXd& b, int32_t d, const std::vector<const double*>& points,
           const LoggerPtr& logger, const LoggerDataPtr& loggerData) {
  // A new text: the target holds fewer than d coordinates.
  if (d < 0 || b.size() < d) {
    if (logger) logWarning(logger, loggerData, "Linear program: target point shorter than the dimension");
    result.status = -1;
    return;
  }
  auto solver = std::make_shared<OsiClpSolverInterface>();
  QXOptCoinMessageHandler handler(logger, loggerData, 0);
  solver->passInMessageHandler(&handler);
  const int k = static_cast<int>(points.size());
  for (int j = 0; j < k; ++j) solver->addCol(CoinPackedVector(), 0.0, 1.0, 0.0);
  for (int32_t i = 0; i < d; ++i) {
    CoinPackedVector row;
    for (int j = 0; j < k; ++j) {
      // A NaN coordinate compares unequal to zero, so it enters the row and the guard refuses the
      // model. A coordinate that is zero in every point leaves an empty row, feasible only if b[i]
      // is within the tolerance of zero.
      if (points[size_t(j)][i] != 0.0) row.insert(j, points[size_t(j)][i]);
    }
    solver->addRow(row, b[i] - kRowTolerance, b[i] + kRowTolerance);
  }
  CoinPackedVector ones;
  for (int j = 0; j < k; ++j) ones.insert(j, 1.0);
  solver->addRow(ones, 0.9999999999977796, 1.0000000000022204);
  guardedInitialSolve(*solver);
  // A severe message overrides whatever the solver claims to have proven, so the result becomes -1
  // instead of 1 or 0.
  if (!handler.severe() && solver->isProvenOptimal()) {
    result.status = 1;
    const double* values = solver->getColSolution();
    result.weights = Eigen::Map<const Eigen::VectorXd>(values, k);
  } else if (!handler.severe() && solver->isProvenPrimalInfeasible()) {
    result.status = 0;
  } else {
    if (logger) logWarning(logger, loggerData, undecidedText(*solver));
    result.status = -1;
  }
  // Locals die in reverse order, the handler before the solver; the solver holds the handler's
  // address, so it is released while the handler still exists.
  solver.reset();
}

}  // namespace

LinearProgramResult* solveLinearProgram(LinearProgramResult* result, const Eigen::VectorXd& b, int32_t d,
                                        const std::vector<const double*>& points, LoggerPtr logger,
                                        LoggerDataPtr loggerData) {
  result->status = 0;
  result->weights.resize(0);
  if (points.empty()) return result;
  try {
    solve(*result, b, d, points, logger, loggerData);
  } catch (const std::exception&) {
    // COIN-OR reports failures by exceptions of its own too (CoinError, below).
    result->status = -1;
    result->weights.resize(0);
  } catch (const CoinError&) {
    result->status = -1;
    result->weights.resize(0);
  }
  if (result->status != 1) result->weights.resize(0);
  return result;
}

namespace {

// Columns 0 to m-1 are y, column m is τ, the only one with a cost. y = 0 with τ = 0 is feasible,
// so the minimum is never above 0 and the test asks whether it is 0. With w = (0, 1), offsets (1,
// 0) and (-1, 0) give 0, so true; (1, 0) and (2, 0) reach -1 at y = (-1, 0), so false.
bool surround(const std::vector<Eigen::VectorXd>& offsets, const Eigen::VectorXd& w, const LoggerPtr& logger,
              const LoggerDataPtr& loggerData, int verbosity) {
  const int m = int(w.size());
  OsiClpSolverInterface solver;
  QXOptCoinMessageHandler handler(logger, loggerData, verbosity);
  solver.passInMessageHandler(&handler);
  const double infinity = solver.getInfinity();
  for (int j = 0; j < m; ++j) solver.addCol(CoinPackedVector(), -1.0, 1.0, 0.0);
  solver.addCol(CoinPackedVector(), -infinity, infinity, 1.0);
  for (const Eigen::VectorXd& t : offsets) {
    CoinPackedVector row;
    for (int j = 0; j < m && j < t.size(); ++j)
      if (t[j] != 0.0) row.insert(j, t[j]);
    row.insert(m, -1.0);
    solver.addRow(row, -infinity, 0.0);
  }
  CoinPackedVector plane;
  for (int j = 0; j < m; ++j)
    if (w[j] != 0.0) plane.insert(j, w[j]);
  solver.addRow(plane, 0.0, 0.0);
  solver.setObjSense(1.0);
  guardedInitialSolve(solver);
  if (solver.isProvenOptimal()) return solver.getColSolution()[m] >= 0.0;
  if (!logger) return false;
  if (solver.isAbandoned()) {
    logWarning(logger, loggerData, "Abandoned: got numerical difficulties");
  } else if (solver.isProvenPrimalInfeasible()) {
    logDebug(logger, loggerData, "Primal infeasibility had been proven");
  } else if (solver.isProvenDualInfeasible()) {
    logWarning(logger, loggerData, "Dual infeasibility had been proven");
  } else if (solver.isPrimalObjectiveLimitReached()) {
    logWarning(logger, loggerData, "Given primal objective limit reached");
  } else if (solver.isDualObjectiveLimitReached()) {
    logWarning(logger, loggerData, "Given dual objective limit reached");
  } else if (solver.isIterationLimitReached()) {
    logWarning(logger, loggerData, "Maximal iterations limit reached");
  } else {
    logWarning(logger, loggerData, "Unable to solve for some unspecified reason");
  }
  return false;
}

}  // namespace

bool offsetsSurround(const std::vector<Eigen::VectorXd>& offsets, const Eigen::VectorXd& normal, LoggerPtr logger,
                     LoggerDataPtr loggerData, int verbosity) {
  // The count decides before any solve: for m = 3, two opposite offsets give false though their
  // minimum would be 0.
  if (offsets.size() < size_t(normal.size())) return false;
  try {
    return surround(offsets, normal, logger, loggerData, verbosity);
  } catch (const std::exception&) {
    return false;
  } catch (const CoinError&) {
    return false;
  }
}

}  // namespace opt
}  // namespace qx
