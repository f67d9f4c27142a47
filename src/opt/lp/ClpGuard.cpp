#include "opt/lp/ClpGuard.h"

#include "opt/lp/QXOptCoinMessageHandler.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <coin/CbcModel.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qx::opt {

namespace {

std::string describe(const char* what, int index, double value) {
  return (qv::toolbox::text::classicFormat("%1% %2% is %3%") % what % index % value).str();
}

// The first bound of the pairs that Clp stops on: NaN, a lower bound it reads as +infinity
// or an upper bound it reads as −infinity.
std::string boundRefusal(const char* kind, int count, const double* lower, const double* upper) {
  for (int i = 0; i < count; ++i) {
    const double l = lower[i], u = upper[i];
    if (std::isnan(l) || l >= kClpInfiniteBound) return describe((std::string("lower bound of ") + kind).c_str(), i, l);
    if (std::isnan(u) || u <= -kClpInfiniteBound)
      return describe((std::string("upper bound of ") + kind).c_str(), i, u);
  }
  return {};
}

// Leaves the model unsolved and read as abandoned, the reason logged.
void refuse(OsiSolverInterface& solver, const std::string& reason) {
  const std::string text = "The linear program is not solved: its " + reason;
  if (auto* handler = dynamic_cast<QXOptCoinMessageHandler*>(solver.messageHandler())) handler->reportFailure(text);
  if (auto* clp = dynamic_cast<OsiClpSolverInterface*>(&solver)) {
    // Clp's status 4: stopped on errors, which its interface reads as abandoned.
    clp->getModelPtr()->setProblemStatus(4);
    clp->getModelPtr()->setSecondaryStatus(0);
  }
}

// Leaves the model unsolved and read as proven infeasible, the reason logged at Debug: a
// model whose bounds admit no point is an answer, not a failure.
void refuseInfeasible(OsiSolverInterface& solver, const std::string& reason) {
  if (auto* handler = dynamic_cast<QXOptCoinMessageHandler*>(solver.messageHandler()))
    handler->reportInfeasible("The linear program is infeasible: its " + reason);
  if (auto* clp = dynamic_cast<OsiClpSolverInterface*>(&solver)) {
    clp->getModelPtr()->setProblemStatus(1);
    clp->getModelPtr()->setSecondaryStatus(0);
  }
}

// Whether a lower bound above its upper one is only rounding: within a few ulps of the
// larger magnitude.
bool crossedByRounding(double l, double u) {
  return l - u <= kCrossedBoundUlps * std::numeric_limits<double>::epsilon() * std::max(std::abs(l), std::abs(u));
}

// The first pair of the kind whose lower bound exceeds its upper one by more than rounding
// ("lower bound of row 2 is 1, above its upper bound 0"); the pairs crossed by rounding are
// made equal, at their midpoint, through set.
template <class Set>
std::string crossedPair(const char* kind, int count, const double* lower, const double* upper, Set&& set) {
  for (int i = 0; i < count; ++i) {
    const double l = lower[i], u = upper[i];
    if (!(l > u)) continue;
    if (!crossedByRounding(l, u))
      return (qv::toolbox::text::classicFormat("lower bound of %1% %2% is %3%, above its upper bound %4%") % kind % i %
              l % u)
          .str();
    set(i, l + (u - l) / 2);
  }
  return {};
}

// Whether a finite bound of the pairs has a magnitude beyond what the presolve takes.
bool beyondPresolve(int count, const double* lower, const double* upper) {
  const auto beyond = [](double v) { return std::abs(v) > kPresolveLargestBound && std::abs(v) < kClpInfiniteBound; };
  for (int i = 0; i < count; ++i)
    if (beyond(lower[i]) || beyond(upper[i])) return true;
  return false;
}

}  // namespace

std::string clpRefusal(const OsiSolverInterface& solver) {
  const int columns = solver.getNumCols(), rows = solver.getNumRows();
  const double* objective = solver.getObjCoefficients();
  for (int j = 0; objective && j < columns; ++j)
    if (!(std::abs(objective[j]) < kClpObjectiveLimit))
      return describe("objective coefficient of column", j, objective[j]);
  if (columns > 0) {
    std::string bound = boundRefusal("column", columns, solver.getColLower(), solver.getColUpper());
    if (!bound.empty()) return bound;
  }
  if (rows > 0) {
    std::string bound = boundRefusal("row", rows, solver.getRowLower(), solver.getRowUpper());
    if (!bound.empty()) return bound;
  }
  // Clp's own matrix, read as it is: the interface's column copy may reorder it first.
  const auto* clp = dynamic_cast<const OsiClpSolverInterface*>(&solver);
  const CoinPackedMatrix* matrix = rows == 0 || columns == 0 ? nullptr
                                   : clp                     ? clp->getModelPtr()->matrix()
                                                             : solver.getMatrixByCol();
  if (matrix) {
    const double* elements = matrix->getElements();
    const CoinBigIndex* starts = matrix->getVectorStarts();
    const int* lengths = matrix->getVectorLengths();
    const int* indices = matrix->getIndices();
    for (int j = 0; j < matrix->getMajorDim(); ++j)
      for (CoinBigIndex k = starts[j]; k < starts[j] + lengths[j]; ++k)
        if (!(std::abs(elements[k]) <= kClpElementLimit))
          return (qv::toolbox::text::classicFormat("matrix entry in row %1%, column %2% is %3%") % indices[k] % j %
                  elements[k])
              .str();
  }
  return {};
}

std::string mendCrossedBounds(OsiSolverInterface& solver) {
  std::string crossed = crossedPair("column", solver.getNumCols(), solver.getColLower(), solver.getColUpper(),
                                    [&](int j, double v) { solver.setColBounds(j, v, v); });
  if (crossed.empty())
    crossed = crossedPair("row", solver.getNumRows(), solver.getRowLower(), solver.getRowUpper(),
                          [&](int i, double v) { solver.setRowBounds(i, v, v); });
  return crossed;
}

namespace {
// Runs solve where Clp takes the solver's model, its pairs crossed by rounding made equal;
// else leaves it refused: abandoned, or infeasible where a pair is truly crossed.
template <class Solve>
bool solveGuarded(OsiSolverInterface& solver, Solve&& solve) {
  const std::string reason = clpRefusal(solver);
  if (!reason.empty()) {
    refuse(solver, reason);
    return false;
  }
  const std::string crossed = mendCrossedBounds(solver);
  if (!crossed.empty()) {
    refuseInfeasible(solver, crossed);
    return false;
  }
  solve();
  return true;
}

// Whether a column's cost over one of its entries, a dual the column implies, is beyond
// what the presolve takes as finite.
bool dualBeyondPresolve(const OsiClpSolverInterface& clp) {
  const CoinPackedMatrix* matrix = clp.getMatrixByCol();
  const double* cost = clp.getObjCoefficients();
  if (!matrix || !cost) return false;
  const double* elements = matrix->getElements();
  const CoinBigIndex* starts = matrix->getVectorStarts();
  const int* lengths = matrix->getVectorLengths();
  for (int j = 0; j < matrix->getMajorDim(); ++j)
    for (CoinBigIndex k = starts[j]; k < starts[j] + lengths[j]; ++k)
      if (std::abs(cost[j]) > kPresolveLargestBound * std::abs(elements[k])) return true;
  return false;
}

// Clp's initial solve of the solver, kept from what its presolve cannot take. A model with a
// finite bound beyond kPresolveLargestBound (the presolve stops the process on such a row
// side), or with a dual a column implies beyond it (the presolved solve then wrote before its
// status array), is solved without the presolve. A presolved solve of a model that holds a
// basis from an earlier solve starts from the slack basis (from the kept one the presolved
// solve crossed a row's working bounds and stopped the process).
void initialSolveClp(OsiClpSolverInterface& clp) {
  bool presolve = true;
  OsiHintStrength strength = OsiHintIgnore;
  clp.getHintParam(OsiDoPresolveInInitial, presolve, strength);
  if (!presolve && strength != OsiHintIgnore) {
    clp.initialSolve();
    return;
  }
  if (beyondPresolve(clp.getNumCols(), clp.getColLower(), clp.getColUpper()) ||
      beyondPresolve(clp.getNumRows(), clp.getRowLower(), clp.getRowUpper()) || dualBeyondPresolve(clp)) {
    clp.setHintParam(OsiDoPresolveInInitial, false, OsiHintDo);
    clp.initialSolve();
    clp.setHintParam(OsiDoPresolveInInitial, presolve, strength);
    return;
  }
  if (clp.getModelPtr()->statusExists()) clp.getModelPtr()->allSlackBasis(true);
  clp.initialSolve();
}
}  // namespace

bool guardedInitialSolve(OsiSolverInterface& solver) {
  auto* clp = dynamic_cast<OsiClpSolverInterface*>(&solver);
  return solveGuarded(solver, [&] { clp ? initialSolveClp(*clp) : solver.initialSolve(); });
}

bool guardedResolve(OsiSolverInterface& solver) {
  return solveGuarded(solver, [&] { solver.resolve(); });
}

namespace {
// The entries of a matrix stored by major vectors (columns where byColumn) that the load
// drops, as (row, column, value).
struct Dropped {
  int row, column;
  double value;
};
std::vector<Dropped> droppedEntries(bool byColumn, int major, const int* starts, const int* lengths, const int* indices,
                                    const double* values) {
  std::vector<Dropped> dropped;
  for (int j = 0; values && j < major; ++j) {
    const int end = lengths ? starts[j] + lengths[j] : starts[j + 1];
    for (int k = starts[j]; k < end; ++k)
      if (std::isnan(values[k]))
        dropped.push_back(byColumn ? Dropped{indices[k], j, values[k]} : Dropped{j, indices[k], values[k]});
  }
  return dropped;
}
// Only Clp drops them.
void restore(OsiSolverInterface& solver, const std::vector<Dropped>& dropped) {
  if (auto* clp = dynamic_cast<OsiClpSolverInterface*>(&solver))
    for (const Dropped& d : dropped) clp->modifyCoefficient(d.row, d.column, d.value);
}
}  // namespace

void guardedLoadProblem(OsiSolverInterface& solver, int columns, int rows, const int* starts, const int* indices,
                        const double* values, const double* columnLower, const double* columnUpper,
                        const double* objective, const double* rowLower, const double* rowUpper) {
  const std::vector<Dropped> dropped = droppedEntries(true, columns, starts, nullptr, indices, values);
  solver.loadProblem(columns, rows, starts, indices, values, columnLower, columnUpper, objective, rowLower, rowUpper);
  restore(solver, dropped);
}

void guardedLoadProblem(OsiSolverInterface& solver, const CoinPackedMatrix& matrix, const double* columnLower,
                        const double* columnUpper, const double* objective, const double* rowLower,
                        const double* rowUpper) {
  static_assert(sizeof(CoinBigIndex) == sizeof(int), "the starts are read as ints");
  const std::vector<Dropped> dropped =
      droppedEntries(matrix.isColOrdered(), matrix.getMajorDim(), matrix.getVectorStarts(), matrix.getVectorLengths(),
                     matrix.getIndices(), matrix.getElements());
  solver.loadProblem(matrix, columnLower, columnUpper, objective, rowLower, rowUpper);
  restore(solver, dropped);
}

bool guardedInitialSolve(CbcModel& model) {
  if (!model.solver()) {
    model.initialSolve();
    return true;
  }
  return solveGuarded(*model.solver(), [&] { model.initialSolve(); });
}

}  // namespace qx::opt
