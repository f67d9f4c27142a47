// The KKT combination sub-problems of the squash method and the choice of multiplier signs.

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/descent/ClpStatus.h"
#include "opt/descent/Squash.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <coin/ClpSimplex.hpp>
#include <coin/CoinError.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <vector>

namespace qx::opt {

namespace {

// The largest finite float, held as a double. Infinite column bounds are cut back to it before the
// nested manager sees them.
constexpr double kFltMax = 3.4028234663852886e38;

using MatrixList = std::vector<std::shared_ptr<const GradientMatrix>>;

// The convex quadratic form of the KKT combination: minimise ½‖A z‖² over the columns of
// the model, the weights summing to one.
class QuadKKT : public UserProblemInterface, public UserProgressInterface {
 public:
  // The model must be loaded before this runs, because the column count is read here once. solver_
  // is declared before n_, so it is already set when n_ reads it; swapping the two declarations
  // would dereference an empty pointer.
  QuadKKT(std::shared_ptr<OsiClpSolverInterface> solver, int32_t weights)
      : solver_(std::move(solver)), n_(solver_->getNumCols()), weights_(weights) {}

  int32_t variablesCount() override { return n_; }
  bool isIntegerRelaxed() override { return false; }
  bool defineInitialGuess(double* /*x*/) override { return false; }
  // Passes on the model's column bounds with infinities replaced by finite ones: a weight column
  // [0, inf] becomes [0, 3.4028234663852886e38], and a free multiplier gets the same limit on both
  // sides.
  void defineBounds(double* lower, double* upper) override {
    const double* l = solver_->getColLower();
    const double* u = solver_->getColUpper();
    for (int32_t i = 0; i < n_; ++i) {
      lower[i] = std::max(l[i], -kFltMax);
      upper[i] = std::min(u[i], kFltMax);
    }
  }
  bool evaluateObjectivesUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool evaluateConstraintsUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool querySupport() override { return false; }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* linearity) override { linearity[0] = ExternalUserProblemEnums::QUADRATIC; }
  // The one constraint says that the weights sum to one. It is stated here because the quadratic
  // model is loaded without a row for it, so the model's rows hold nothing but the matrix A.
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* lower, double* upper) override {
    lower[0] = 1.0;
    upper[0] = 1.0;
  }
  void defineConstraintsLinearity(int32_t* linearity) override { linearity[0] = ExternalUserProblemEnums::LINEAR; }

  // A has one row per design variable, so A z is the combined gradient for the weights and
  // multipliers z, and the objective is half its squared length.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    const Eigen::VectorXd az = product(x);
    out[0] = 0.5 * az.squaredNorm();
  }
  // The gradient of ½‖A z‖² is Aᵀ(A z), reported as one dense row over the columns even where A is
  // sparse.
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = n_;
    if (rows && columns) {
      for (int32_t i = 0; i < n_; ++i) {
        rows[i] = 0;
        columns[i] = i;
      }
    }
    // The entry count and the positions are set before this return, so a call without a value
    // array still gets the structure.
    if (!values) return;
    const Eigen::VectorXd az = product(x);
    std::vector<double> g(static_cast<size_t>(n_), 0.0);
    solver_->getMatrixByCol()->transposeTimes(az.data(), g.data());
    std::copy(g.begin(), g.end(), values);
  }
  // The weights are the first columns of the model; the multipliers behind them do not enter the
  // sum. With 2 objectives, 3 history points and one active constraint, x[0] to x[5] are summed
  // and x[6] to x[8] are not.
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    double sum = 0.0;
    for (int32_t i = 0; i < weights_; ++i) sum += x[i];
    out[0] = sum;
  }
  void evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    *nonZeros = weights_;
    for (int32_t i = 0; i < weights_; ++i) {
      if (rows) rows[i] = 0;
      if (columns) columns[i] = i;
      if (values) values[i] = 1.0;
    }
  }

  // Each single design of the right size overwrites the one before, so the last report is the
  // solution. If none arrives, solution_ stays empty, which buildKKTData and reducedQuadraticSolve
  // treat as a failed solve.
  void reportIntermediateResults(int32_t, int32_t count, const DesignStatus*, const DesignVectorRef* xs,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    if (count != 1 || !xs || xs[0].size != n_ || !xs[0].values) return;
    solution_.assign(xs[0].values, xs[0].values + n_);
  }
  bool watch(bool, bool) override { return true; }

  const std::vector<double>& solution() const { return solution_; }

 private:
  Eigen::VectorXd product(const double* x) const {
    Eigen::VectorXd az = Eigen::VectorXd::Zero(solver_->getNumRows());
    solver_->getMatrixByCol()->times(x, az.data());
    return az;
  }

  std::shared_ptr<OsiClpSolverInterface> solver_;
  int32_t n_;
  int32_t weights_;
  std::vector<double> solution_;
};

// Σ_j (w_j / G) · row r of matrix j over the weights that do not vanish, into row r of out.
// sum and touched are work vectors of n entries, zero and false on entry and on return.
void aggregateRows(std::vector<Eigen::Triplet<double, int32_t>>& entries, Eigen::Index row, const MatrixList& matrices,
                   const std::vector<double>& weights, double total, Eigen::VectorXd& sum, std::vector<char>& touched) {
  // Weights 0.3 and 0.1 with total 0.4 give factors 0.75 and 0.25. The total must not be 0.
  // Weights of one row share a sign, so for non-positive multipliers the quotients are still
  // non-negative and the row stays a convex combination.
  for (size_t j = 0; j < matrices.size(); ++j) {
    const double w = weights[j] / total;
    if (w == 0.0 || !matrices[j]) continue;
    for (GradientMatrix::InnerIterator it(*matrices[j], row); it; ++it) {
      sum[it.col()] += w * it.value();
      touched[size_t(it.col())] = 1;
    }
  }
  // The scan emits columns in increasing order and clears the work vectors for the next row. It
  // tests touched and not the sum, so contributions that add up to exactly 0 still leave a stored
  // entry.
  for (Eigen::Index g = 0; g < sum.size(); ++g) {
    if (!touched[size_t(g)]) continue;
    entries.emplace_back(static_cast<int32_t>(row), static_cast<int32_t>(g), sum[g]);
    sum[g] = 0.0;
    touched[size_t(g)] = 0;
  }
}

// The solve of the quadratic form over the columns and rows of the solver's model by a
// nested optimization manager; empty when it ends badly or reports no design.
std::vector<double> nestedQuadraticSolve(const std::shared_ptr<OptionsList>& options, const LoggerDataPtr& loggerData,
                                         const std::shared_ptr<OsiClpSolverInterface>& solver, int32_t weights) {
  const LoggerDataPtr nested = loggerData ? LoggerData::create(loggerData) : nullptr;
  // The same object serves as problem and as progress receiver, which is how the design found by
  // the manager gets back into problem->solution().
  auto problem = std::make_shared<QuadKKT>(solver, weights);
  OptimizationManager manager(options, nested, false, false);
  auto details = std::make_shared<OptimizationProblemDetails>(options, nested);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setExactLimits(false);
  details->setBudgetMode(false);
  details->setSmoothConstraints(true);
  details->setSmoothObjectives(true);
  details->setOptimalSelection(OPTIMAL_SELECTION_REDUCED);
  // The Hessian is AᵀA, whose rank is at most the number of rows. With 3 rows and 5 columns it is
  // certainly singular, so positive definiteness is assumed just when there are at least as many
  // rows as columns.
  details->setAssumePositiveHessian(solver->getNumRows() >= solver->getNumCols());
  OptimizationManager::ConvergenceStatus convergence = ConvergenceStatusEnum::NEED_TO_CONTINUE;
  const OptimizerStatusEnum status = manager.solveProblem(
      problem, std::shared_ptr<UserProgressInterface>(problem, problem.get()), details, &convergence, true, nullptr);
  // Running out of iterations still counts as usable, because the last reported design is kept.
  // The result can be empty even here if no design was reported.
  if (status == OptimizerStatusEnum::SUCCESS || status == OptimizerStatusEnum::IMPROVED ||
      status == OptimizerStatusEnum::NO_CHANGE || status == OptimizerStatusEnum::MAXIMAL_ITERATIONS_REACHED) {
    return problem->solution();
  }
  return {};
}

// The largest quadratic form solved with all its columns: the dense-matrix size of the
// adapters, since the nested solve holds dense matrices of the column count.
int denseQuadraticLimit(const OptionsList& options) {
  // Without this option there is no limit: no column count exceeds the largest int, so
  // buildKKTData then keeps the bound multipliers in the model.
  try {
    return options.getInt("/Adapters/matrix_hessian_max_size");
  } catch (const InvalidOption&) {
    return std::numeric_limits<int>::max();
  }
}

// The active bounds by variable: the column offset of each bound's multiplier among the
// bound columns, the sign of its unit entry and whether the multiplier is free.
struct BoundRows {
  // The empty table used when nothing is eliminated. Its vectors have no elements, so cancels must
  // not be called on it.
  BoundRows() = default;
  // Turns the list of bounds into a table by variable. For n = 6 and the bounds (2, lower) and (5,
  // upper), bound[2] is 0 with sign −1, bound[5] is 1 with sign 1, and the other variables keep
  // −1.
  BoundRows(const ActiveList& bounds, Eigen::Index n) : bound(size_t(n), -1), sign(size_t(n), 0.0), free(size_t(n), 0) {
    for (size_t m = 0; m < bounds.size(); ++m) {
      const int32_t g = bounds[m].first;
      // A bound whose index is no variable gets no row here; its multiplier stays 0 in the
      // solution of reducedQuadraticSolve.
      if (g < 0 || g >= n) continue;
      // A second bound on the same variable overwrites the first in the table, so the table no
      // longer describes the list. The flag makes buildKKTData use the full form instead.
      if (bound[size_t(g)] >= 0) distinct = false;
      bound[size_t(g)] = static_cast<int>(m);
      sign[size_t(g)] = bounds[m].second.value() == ACTIVE_CONSTRAINT_LOWER ? -1.0 : 1.0;
      free[size_t(g)] = bounds[m].second.value() == ACTIVE_CONSTRAINT_BOTH;
    }
  }
  // True when the bound of row g can cancel the row's value r: a free multiplier always, a
  // one-sided one when r and the entry's sign differ.
  bool cancels(size_t g, double r) const { return bound[g] >= 0 && (free[g] || sign[g] * r < 0.0); }

  // Position of the variable's bound in the active list, which is also its offset among the bound
  // columns; −1 without a bound.
  std::vector<int> bound;
  // The entry of the bound's unit column: −1 for a lower bound, 1 for the others, 0 without a
  // bound. It must agree with the coefficients that buildKKTData writes into the model.
  std::vector<double> sign;
  std::vector<char> free;
  // False when a variable carries two bounds: the elimination needs one per row.
  bool distinct = true;
};

// The quadratic form with the bound multipliers eliminated. Each bound column is a signed
// unit column of its variable's row, so for given weights and constraint multipliers z its
// best multiplier is known: it cancels the row when its sign allows and is 0 otherwise. What
// remains, f(z) = ½ Σ over rows not cancelled of r_g(z)², is a convex piecewise quadratic
// in the p = (K + H)·I other columns with a continuous gradient. Each step solves the
// quadratic form of the rows not cancelled at the current z by the nested solve (p columns,
// so its matrices stay small), then moves towards that solution by an exact line search of
// f. Once a full step keeps the set of cancelled rows, z solves the whole form: the
// cancelled rows' multipliers are then of the allowed sign and the other bounds' rows have
// the sign that leaves theirs at 0. The solution holds z followed by the B multipliers;
// empty when the first nested solve gives none.
std::vector<double> reducedQuadraticSolve(const std::shared_ptr<OptionsList>& options, const LoggerDataPtr& loggerData,
                                          int weights, const std::vector<double>& lower,
                                          const std::vector<double>& upper, const std::vector<int>& starts,
                                          const std::vector<int>& indices, const std::vector<double>& elements,
                                          const BoundRows& bounds, Eigen::Index B) {
  // If the limit is reached, the current z is returned. Steps that raise f are refused, so it is
  // no worse than the start.
  constexpr int kMaximalSteps = 100;
  const int p = static_cast<int>(lower.size());
  const size_t N = starts.size() - 1;
  // The rows over the p columns (the bound entries dropped).
  std::vector<int> rowStarts(N + 1, 0);
  std::vector<int> rowIndices;
  std::vector<double> rowElements;
  for (size_t g = 0; g < N; ++g) {
    for (int e = starts[g]; e < starts[g + 1]; ++e) {
      // Bound columns come after the p others in the column numbering, so this comparison is
      // enough to drop their entries.
      if (indices[size_t(e)] >= p) continue;
      rowIndices.push_back(indices[size_t(e)]);
      rowElements.push_back(elements[size_t(e)]);
    }
    rowStarts[g + 1] = static_cast<int>(rowIndices.size());
  }
  // Computes r = A z over all rows, cancelled ones included, because a cancelled row has to be
  // tested again whenever z moves.
  const auto rowValues = [&](const std::vector<double>& z, std::vector<double>& r) {
    for (size_t g = 0; g < N; ++g) {
      double sum = 0.0;
      for (int e = rowStarts[g]; e < rowStarts[g + 1]; ++e)
        sum += rowElements[size_t(e)] * z[size_t(rowIndices[size_t(e)])];
      r[g] = sum;
    }
  };
  const auto value = [&](const std::vector<double>& r) {
    double f = 0.0;
    for (size_t g = 0; g < N; ++g) {
      if (!bounds.cancels(g, r[g])) f += 0.5 * r[g] * r[g];
    }
    return f;
  };
  // The weights share one, the multipliers start at 0 (inside all their bounds).
  std::vector<double> z(size_t(p), 0.0);
  for (int i = 0; i < weights; ++i) z[size_t(i)] = 1.0 / weights;
  std::vector<double> r(N), rNext(N);
  rowValues(z, r);
  double f = value(r);
  std::vector<char> cancelled(N), next(N);
  // Remembers which rows the bounds absorb at the current z. The set fixes the rows of the next
  // quadratic form and is compared with the set after the step.
  for (size_t g = 0; g < N; ++g) cancelled[g] = bounds.cancels(g, r[g]);
  for (int step = 0; step < kMaximalSteps && f > 0.0; ++step) {
    // The quadratic form of the rows left at z.
    auto solver = std::make_shared<OsiClpSolverInterface>(pristineClpSolverWithoutPresolve());
    // The solver serves here as a container for the matrix. The rows carry no limits, and it is
    // the nested manager that minimises the form built from them.
    const double inf = solver->getInfinity();
    ClpProgram program;
    for (int c = 0; c < p; ++c) program.addColumn(lower[size_t(c)], upper[size_t(c)], 0.0);
    for (size_t g = 0; g < N; ++g) {
      if (cancelled[g]) continue;
      const int start = rowStarts[g];
      program.addRow(rowStarts[g + 1] - start, rowIndices.data() + start, rowElements.data() + start, -inf, inf);
    }
    if (program.rows() == 0) break;
    program.loadInto(*solver);
    std::vector<double> target = nestedQuadraticSolve(options, loggerData, solver, weights);
    // At the first step z is merely the starting guess, so a failed solve means no result. Later z
    // already comes from accepted steps and is worth keeping.
    if (target.size() != size_t(p)) {
      if (step == 0) return {};
      break;
    }
    rowValues(target, rNext);
    // φ(t) = f(z + t·(target − z)) is convex with a continuous, non-decreasing slope.
    const auto slope = [&](double t) {
      // The derivative of φ sums r·Δr over the rows not cancelled at t. A row stops or starts
      // counting where its value crosses 0, so its contribution has no jump there.
      double d = 0.0;
      for (size_t g = 0; g < N; ++g) {
        const double delta = rNext[g] - r[g];
        const double rt = r[g] + t * delta;
        if (!bounds.cancels(g, rt)) d += rt * delta;
      }
      return d;
    };
    double t = 1.0;
    // A positive slope at 1 means the full step overshoots, typically because a row absorbed at z
    // reappears. A lower-bound row moving from 1 to −2 adds nothing until t = 1/3, but adds
    // (−2)·(−3) = 6 to the slope at t = 1. Bisection then encloses the minimum, and a is the end
    // where the slope is not positive.
    if (slope(1.0) > 0.0) {
      double a = 0.0;
      double b = 1.0;
      for (int k = 0; k < 60; ++k) {
        const double m = 0.5 * (a + b);
        (slope(m) > 0.0 ? b : a) = m;
      }
      t = a;
    }
    if (t < 1.0) {
      // The point between two feasible ones is feasible too: its weights still sum to one and its
      // multipliers stay within their bounds. The row values must be recomputed, since the tests
      // below use them.
      for (int c = 0; c < p; ++c) target[size_t(c)] = z[size_t(c)] + t * (target[size_t(c)] - z[size_t(c)]);
      rowValues(target, rNext);
    }
    const double fNext = value(rNext);
    // Written as a negation so that a NaN is refused as well; z and r then keep their values from
    // before the step.
    if (!(fNext <= f)) break;
    for (size_t g = 0; g < N; ++g) next[g] = bounds.cancels(g, rNext[g]);
    // Both flags compare the old state with the new one, so they must be computed before the swaps
    // and before f is overwritten. A shortened step cannot settle, even if the cancelled rows are
    // unchanged, because z is then not the minimiser of its form.
    const bool settled = t == 1.0 && next == cancelled;
    const bool stalled = f - fNext <= 1e-15 * f;
    z.swap(target);
    r.swap(rNext);
    cancelled.swap(next);
    f = fNext;
    if (settled || stalled) break;
  }
  std::vector<double> solution(z);
  // Appends the bound multipliers at 0 in the column order of the full model, so that buildKKTData
  // reads both kinds of solution in the same way.
  solution.resize(size_t(p) + size_t(B), 0.0);
  for (size_t g = 0; g < N; ++g) {
    const int m = bounds.bound[g];
    if (m < 0) continue;
    // The multiplier solves r + sign·mu = 0. For a lower bound (sign −1) and r = 0.7, mu = 0.7 and
    // the row vanishes. For r = −0.7, mu would be −0.7, which a one-sided bound does not allow, so
    // it becomes 0 and the row keeps its value.
    const double mu = -bounds.sign[g] * r[g];
    solution[size_t(p) + size_t(m)] = bounds.free[g] ? mu : std::max(mu, 0.0);
  }
  return solution;
}

}  // namespace

// The first matching state gives the text. The last text also covers a solve that is optimal by
// its status but was rejected because of a severe message.
const char* abandonedText(const OsiClpSolverInterface& solver) {
  if (solver.isAbandoned()) return "Abandoned: got numerical difficulties";
  if (solver.isProvenPrimalInfeasible()) return "Abandoned: primal infeasibility had been proven";
  if (solver.isProvenDualInfeasible()) return "Abandoned: dual infeasibility had been proven";
  if (solver.isPrimalObjectiveLimitReached()) return "Abandoned: given primal objective limit reached";
  if (solver.isDualObjectiveLimitReached()) return "Abandoned: given dual objective limit reached";
  if (solver.isIterationLimitReached()) return "Abandoned: maximal iterations limit reached";
  return "Abandoned: unable to solve for some unspecified reason";
}

// This may solve the model again and so change the solver's solution. Callers must read the column
// values after the call, not before.
bool provenOptimal(OsiClpSolverInterface& solver) {
  if (!solver.isProvenOptimal()) return false;
  // Secondary statuses 2, 3 and 4: optimal when scaled, primal, dual or both kinds of
  // infeasibilities left once unscaled.
  const int secondary = solver.getModelPtr()->secondaryStatus();
  if (secondary < 2 || secondary > 4) return true;
  // The second solve works without scaling, so feasibility is judged on the values as the model
  // states them. Its outcome alone then decides.
  solver.setHintParam(OsiDoScale, false, OsiHintDo);
  guardedResolve(solver);
  return solver.isProvenOptimal();
}

// Each thread has its own instance, made on first use, so no locking is needed. It is const and
// meant to be copied; the reference must not be used after its thread has ended.
const OsiClpSolverInterface& pristineClpSolver() {
  thread_local const OsiClpSolverInterface pristine;
  return pristine;
}

// Columns must be added in the order of their intended indices, because rows refer to them by
// number. The new column's index is returned.
int ClpProgram::addColumn(double lower, double upper, double cost) {
  columnLower_.push_back(lower);
  columnUpper_.push_back(upper);
  cost_.push_back(cost);
  return columns() - 1;
}

void ClpProgram::addRow(const CoinPackedVectorBase& row, double lower, double upper) {
  addRow(row.getNumElements(), row.getIndices(), row.getElements(), lower, upper);
}

void ClpProgram::addRow(const CoinPackedVectorBase& row, int column, double value, double lower, double upper) {
  addRow(row.getNumElements(), row.getIndices(), row.getElements(), column, value, lower, upper);
}

// Rows lie one behind another in shared arrays, and each appends its end offset. In an empty
// program, rows of 3 and 2 entries append 3 and 5. A row with count 0 still gets its offset and
// limits, so the row numbering has no gaps.
void ClpProgram::addRow(int count, const int* indices, const double* elements, double lower, double upper) {
  rowIndices_.insert(rowIndices_.end(), indices, indices + count);
  rowElements_.insert(rowElements_.end(), elements, elements + count);
  rowStarts_.push_back(static_cast<int>(rowIndices_.size()));
  rowLower_.push_back(lower);
  rowUpper_.push_back(upper);
}

void ClpProgram::addRow(int count, const int* indices, const double* elements, int column, double value, double lower,
                        double upper) {
  addRow(count, indices, elements, lower, upper);
  // The row has already been closed, so the extra entry goes behind it and the end offset moves by
  // one: a row closed at 3 now ends at 4. This works just for the last row.
  rowIndices_.push_back(column);
  rowElements_.push_back(value);
  ++rowStarts_.back();
}

// Expects a solver without a model, since columns and rows are appended and the row entries count
// columns from 0. The columns go in first because the rows refer to them.
void ClpProgram::loadInto(OsiClpSolverInterface& solver) const {
  static_assert(std::is_same<CoinBigIndex, int>::value, "the row starts are handed over as they are kept");
  // Entry arrays that are never read, for a model without entries.
  const int noIndex = 0;
  const double noElement = 0.0;
  if (!columnLower_.empty()) {
    // Columns without entries: every start is 0.
    const std::vector<CoinBigIndex> starts(columnLower_.size() + 1, 0);
    solver.addCols(columns(), starts.data(), &noIndex, &noElement, columnLower_.data(), columnUpper_.data(),
                   cost_.data());
  }
  if (!rowLower_.empty()) {
    // The data pointer of an empty vector may be null, so a model whose rows have no entries hands
    // over the dummy arrays instead.
    const bool entries = !rowIndices_.empty();
    solver.addRows(rows(), rowStarts_.data(), entries ? rowIndices_.data() : &noIndex,
                   entries ? rowElements_.data() : &noElement, rowLower_.data(), rowUpper_.data());
  }
}

const OsiClpSolverInterface& pristineClpSolverWithoutPresolve() {
  // The hint has to be set before the instance becomes const, hence the lambda. Copies made from
  // this solver start with presolve switched off for the initial solve.
  thread_local const OsiClpSolverInterface pristine = [] {
    OsiClpSolverInterface solver;
    solver.setHintParam(OsiDoPresolveInInitial, false, OsiHintDo);
    return solver;
  }();
  return pristine;
}

std::shared_ptr<Squash::Data> Squash::buildKKTData(const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                                                   const ActiveList& activeConstraints, const ActiveList& activeBounds,
                                                   const MatrixList& objectiveGradients,
                                                   const MatrixList& constraintGradients,
                                                   const std::vector<bool>& signs, bool quadratic) {
  std::vector<double> solution;
  const auto I = static_cast<Eigen::Index>(objectiveGradients.size());
  // The sizes below are read from the first history entry, so an empty history has to leave here.
  if (I == 0) return nullptr;
  const Eigen::Index K = objectiveGradients[0]->rows();
  const Eigen::Index N = objectiveGradients[0]->cols();
  const auto H = static_cast<Eigen::Index>(activeConstraints.size());
  const auto B = static_cast<Eigen::Index>(activeBounds.size());
  try {
    // 1. and 2. The model: columns, then one or two rows per variable.
    auto solver = std::make_shared<OsiClpSolverInterface>(pristineClpSolverWithoutPresolve());
    // Collects the solver's messages; a severe one later rejects a result even if the solver calls
    // it optimal.
    QXOptCoinMessageHandler handler(logger, loggerData, 0);
    solver->passInMessageHandler(&handler);
    const double inf = solver->getInfinity();
    ClpProgram program;
    // The bounds of the weight and constraint-multiplier columns, for the reduced form.
    std::vector<double> smallLower, smallUpper;
    for (Eigen::Index c = 0; c < K * I; ++c) {
      program.addColumn(0.0, inf, 0.0);
      smallLower.push_back(0.0);
      smallUpper.push_back(inf);
    }
    // Counts the two-sided constraints met so far. determineData counts them over the same list,
    // so signs[b] belongs to the b-th of them.
    size_t both = 0;
    for (Eigen::Index h = 0; h < H; ++h) {
      double lower = 0.0;
      double upper = inf;
      if (activeConstraints[size_t(h)].second.value() == ACTIVE_CONSTRAINT_BOTH) {
        // A pattern that is too short means non-negative multipliers for the remaining
        // constraints. With one history point the sign is ignored and the multiplier is left free
        // below.
        const bool positive = both < signs.size() ? signs[both] : true;
        ++both;
        if (I == 1) {
          lower = -inf;
        } else if (!positive) {
          lower = -inf;
          upper = 0.0;
        }
      }
      for (Eigen::Index j = 0; j < I; ++j) {
        program.addColumn(lower, upper, 0.0);
        smallLower.push_back(lower);
        smallUpper.push_back(upper);
      }
    }
    for (Eigen::Index m = 0; m < B; ++m) {
      // A two-sided bound needs no sign pattern: it has one column however long the history is, so
      // its multiplier can simply be free.
      const bool free = activeBounds[size_t(m)].second.value() == ACTIVE_CONSTRAINT_BOTH;
      program.addColumn(free ? -inf : 0.0, inf, 0.0);
    }
    // The first residual column in the linear form, and in both forms the number of solution
    // values that are read back.
    const int residualColumn = static_cast<int>((K + H) * I + B);
    if (!quadratic) {
      // One column s_g per variable, each at cost 1, so the linear program minimises the sum of
      // the absolute residuals.
      for (Eigen::Index g = 0; g < N; ++g) program.addColumn(-inf, inf, 1.0);
    }
    // The entries of each variable's row in the order of the columns that enter it: the
    // objective weights, the constraint multipliers, the bound multipliers. The rows are
    // gathered in one array, counted first, then filled.
    const auto stored = [](double value) { return value != 0.0 || std::isnan(value); };
    std::vector<int> starts(static_cast<size_t>(N) + 1, 0);
    // Runs through all entries in a fixed order and hands each to a callback. It is called twice,
    // to count and to fill, and both runs must meet the same entries or the fill would write
    // outside its row.
    const auto visit = [&](const auto& enter) {
      for (Eigen::Index k = 0; k < K; ++k) {
        for (Eigen::Index j = 0; j < I; ++j) {
          for (GradientMatrix::InnerIterator it(*objectiveGradients[size_t(j)], k); it; ++it) {
            if (stored(it.value())) enter(it.col(), static_cast<int>(k * I + j), it.value());
          }
        }
      }
      for (Eigen::Index h = 0; h < H; ++h) {
        for (Eigen::Index j = 0; j < I; ++j) {
          if (!constraintGradients[size_t(j)]) continue;
          for (GradientMatrix::InnerIterator it(*constraintGradients[size_t(j)], h); it; ++it) {
            if (stored(it.value())) enter(it.col(), static_cast<int>((K + h) * I + j), it.value());
          }
        }
      }
      for (Eigen::Index m = 0; m < B; ++m) {
        const auto& bound = activeBounds[size_t(m)];
        const double coefficient = bound.second.value() == ACTIVE_CONSTRAINT_LOWER ? -1.0 : 1.0;
        // A bound on an index that is no variable enters no row, but keeps its column so that the
        // numbering stays intact.
        if (bound.first >= 0 && bound.first < N) enter(bound.first, static_cast<int>((K + H) * I + m), coefficient);
      }
    };
    visit([&](Eigen::Index g, int, double) { ++starts[size_t(g) + 1]; });
    // Turns the counts into offsets: rows with 2, 0 and 3 entries give 0, 2, 2, 5.
    for (size_t g = 0; g < size_t(N); ++g) starts[g + 1] += starts[g];
    // A separate write position per row, because the offsets themselves are still needed to cut
    // the arrays into rows.
    std::vector<int> next(starts.begin(), starts.end() - 1);
    std::vector<int> indices(static_cast<size_t>(starts.back()));
    std::vector<double> elements(indices.size());
    visit([&](Eigen::Index g, int column, double value) {
      const auto at = static_cast<size_t>(next[size_t(g)]++);
      indices[at] = column;
      elements[at] = value;
    });
    for (Eigen::Index g = 0; g < N; ++g) {
      const int start = starts[size_t(g)];
      const int count = starts[size_t(g) + 1] - start;
      const int* rowIndices = indices.data() + start;
      const double* rowElements = elements.data() + start;
      if (quadratic) {
        program.addRow(count, rowIndices, rowElements, -inf, inf);
      } else {
        // The two rows state (A z)_g − s_g ≤ 0 and (A z)_g + s_g ≥ 0, that is |(A z)_g| ≤ s_g. For
        // (A z)_g = −3 the second one forces s_g ≥ 3, and the cost pulls s_g down to 3.
        program.addRow(count, rowIndices, rowElements, residualColumn + static_cast<int>(g), -1.0, -inf, 0.0);
        program.addRow(count, rowIndices, rowElements, residualColumn + static_cast<int>(g), 1.0, 0.0, inf);
      }
    }
    // Without this row all weights and multipliers could be 0, which would give a zero residual at
    // any point. The quadratic form gets the same condition from QuadKKT.
    if (!quadratic) {
      std::vector<int> weightColumns(static_cast<size_t>(K * I));
      std::iota(weightColumns.begin(), weightColumns.end(), 0);
      const std::vector<double> ones(weightColumns.size(), 1.0);
      program.addRow(static_cast<int>(weightColumns.size()), weightColumns.data(), ones.data(), 1.0, 1.0);
    }
    // The quadratic model is loaded later, since the reduced solve builds smaller models of its
    // own from the gathered entries.
    if (!quadratic) program.loadInto(*solver);

    if (quadratic) {
      // 3. The nested solve of the quadratic form; above the dense-matrix size, with the
      // bound multipliers eliminated.
      const bool eliminate = B > 0 && program.columns() > denseQuadraticLimit(*options_);
      const BoundRows bounds = eliminate ? BoundRows(activeBounds, N) : BoundRows();
      if (eliminate && bounds.distinct) {
        solution = reducedQuadraticSolve(options_, loggerData, static_cast<int>(K * I), smallLower, smallUpper, starts,
                                         indices, elements, bounds, B);
      } else {
        program.loadInto(*solver);
        solution = nestedQuadraticSolve(options_, loggerData, solver, static_cast<int32_t>(K * I));
      }
    } else {
      // 4. The linear form.
      guardedInitialSolve(*solver);
      // The order matters: provenOptimal may solve again, and severe has to cover the messages of
      // that second solve too.
      if (provenOptimal(*solver) && !handler.severe()) {
        const double* values = solver->getColSolution();
        // The residual columns are left out; the residual is recomputed below from the aggregated
        // gradients.
        solution.assign(values, values + residualColumn);
      } else {
        logWarning(logger, loggerData, abandonedText(*solver));
      }
    }
  } catch (const SquashInterrupt&) {
    // The rethrowing handlers come first, so that no handler below can turn these exceptions into
    // a missing result.
    throw;
  } catch (const ExternalInterruptionException&) {
    // A stop of the run or a failed callback ends the run, not this sub-problem.
    throw;
  } catch (const CoinError& e) {
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("SQUASH: cannot solve for %1% descent: %2%") %
                   (quadratic ? "quadratic" : "linear") % e.message());
    return nullptr;
  } catch (const std::runtime_error& e) {
    // std::bad_alloc is not a std::runtime_error and passes through, so running out of memory is
    // not reported as an unsolved sub-problem.
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("SQUASH: cannot solve for %1% descent: %2%") %
                   (quadratic ? "quadratic" : "linear") % e.what());
    return nullptr;
  }
  // 5. and 6.
  if (solution.empty()) return nullptr;
  auto data = std::make_shared<Data>();
  data->residual = Eigen::VectorXd::Zero(N);
  // Duals are recorded as objectives, then constraints, then bounds, and the residual loop below
  // relies on the first K being the objectives. The index keeps one entry per kind and index, so a
  // repeated one stays in the list but not in the set.
  auto record = [&](ActiveConstraintKindEnum kind, ActiveConstraintTypeEnum type, int32_t index, double lambda) {
    ActiveDual dual;
    dual.kind = kind;
    dual.type = type;
    dual.index = index;
    dual.lambda = lambda;
    data->duals.push_back(dual);
    data->dualIndex.insert(dual);
  };
  std::vector<Eigen::Triplet<double, int32_t>> entries;
  std::vector<double> weights(static_cast<size_t>(I));
  Eigen::VectorXd sum = Eigen::VectorXd::Zero(N);
  std::vector<char> touched(static_cast<size_t>(N), 0);
  for (Eigen::Index k = 0; k < K; ++k) {
    double total = 0.0;
    for (Eigen::Index j = 0; j < I; ++j) {
      weights[size_t(j)] = solution[size_t(k * I + j)];
      total += weights[size_t(j)];
    }
    record(ACTIVE_OBJECTIVE, ACTIVE_CONSTRAINT_UPPER, static_cast<int32_t>(k), total);
    // The total is the objective's dual. With a total of 0 there is nothing to divide by, and the
    // objective's aggregated row stays empty.
    if (total != 0.0) aggregateRows(entries, k, objectiveGradients, weights, total, sum, touched);
  }
  data->objectiveGradients.resize(K, N);
  data->objectiveGradients.setFromTriplets(entries.begin(), entries.end());
  // Dual times aggregated row gives back the weighted sum of the history's gradients, so the
  // residual matches the gradients and duals stored in the record.
  for (Eigen::Index k = 0; k < K; ++k) {
    const double total = data->duals[size_t(k)].lambda;
    for (GradientMatrix::InnerIterator it(data->objectiveGradients, k); it; ++it)
      data->residual[it.col()] += total * it.value();
  }
  // The same aggregation for the active constraints. Rows of lower constraints arrive negated, so
  // their multipliers are non-negative like those of upper ones.
  if (H >= 1) {
    entries.clear();
    std::vector<double> totals(static_cast<size_t>(H), 0.0);
    for (Eigen::Index h = 0; h < H; ++h) {
      for (Eigen::Index j = 0; j < I; ++j) {
        weights[size_t(j)] = solution[size_t((K + h) * I + j)];
        totals[size_t(h)] += weights[size_t(j)];
      }
      const auto& active = activeConstraints[size_t(h)];
      record(ACTIVE_CONSTRAINT_GENERIC, active.second.value(), active.first, totals[size_t(h)]);
      if (totals[size_t(h)] != 0.0)
        aggregateRows(entries, h, constraintGradients, weights, totals[size_t(h)], sum, touched);
    }
    data->activeConstraintGradients.resize(H, N);
    data->activeConstraintGradients.setFromTriplets(entries.begin(), entries.end());
    for (Eigen::Index h = 0; h < H; ++h) {
      for (GradientMatrix::InnerIterator it(data->activeConstraintGradients, h); it; ++it)
        data->residual[it.col()] += totals[size_t(h)] * it.value();
    }
  }
  for (Eigen::Index m = 0; m < B; ++m) {
    const auto& bound = activeBounds[size_t(m)];
    const double mu = solution[size_t((K + H) * I + m)];
    record(ACTIVE_CONSTRAINT_BOX, bound.second.value(), bound.first, mu);
    if (bound.first >= 0 && bound.first < N)
      data->residual[bound.first] += bound.second.value() == ACTIVE_CONSTRAINT_LOWER ? -mu : mu;
  }
  // Up to here the vector holds the combined gradient. Its negative is stored, so the residual
  // points in the direction that lowers the weighted objectives and active constraints.
  data->residual = -data->residual;
  // The linear program minimises a sum, but its record carries the largest absolute entry: 2 for
  // (0.5, −2), where the quadratic form gives about 2.06. Compare these values just between
  // records of the same form.
  data->kktResidual = quadratic ? data->residual.norm() : (N > 0 ? data->residual.cwiseAbs().maxCoeff() : 0.0);
  return data;
}

Squash::DataPtr Squash::determineData(const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                                      const std::shared_ptr<AdapterInterface>& adapter,
                                      const ActiveList& activeConstraints, const ActiveList& activeBounds,
                                      const MatrixList& objectiveGradientHistory,
                                      const MatrixList& constraintGradientHistory, bool quadratic) {
  // 1. and 2.
  const int nc = adapter->constraintsNumber();
  // Maps a constraint's index to its row in the active list, which is also its row in the
  // aggregated matrix.
  std::map<int32_t, size_t> position;
  for (size_t i = 0; i < activeConstraints.size(); ++i) position[activeConstraints[i].first] = i;
  // 3. The sign patterns.
  size_t k = 0;
  // With one history point buildKKTData leaves two-sided multipliers free, so k stays 0 and a
  // single pattern is solved.
  if (objectiveGradientHistory.size() >= 2 && !activeConstraints.empty()) {
    for (const auto& active : activeConstraints) {
      if (active.second.value() == ACTIVE_CONSTRAINT_BOTH) ++k;
    }
  }
  // Each pattern costs one sub-problem, so their number is capped: k = 3 gives 8, and from k = 13
  // on it is 8192. From there the patterns are random draws and no longer an enumeration, so some
  // may repeat.
  const size_t patterns = size_t(1) << std::min<size_t>(k, 13);
  const bool random = k >= 13;
  // 4. and 5.
  const ConstVectorPtr point = adapter->currentPoint();
  std::unique_ptr<MyRandomGenerator> generator;
  if (random) {
    generator = std::make_unique<MyRandomGenerator>();
    // Seeding from the coordinates makes the draws repeatable: the same point gets the same sign
    // patterns.
    generator->setSeed(static_cast<int>(pointSeed(*point)));
  }
  // 6.
  std::shared_ptr<Data> best;
  std::vector<bool> signs(k);
  for (size_t j = 0; j < patterns; ++j) {
    // In the enumeration, bit b of j is the sign of the b-th two-sided constraint: j = 5 with k =
    // 3 gives true, false, true.
    for (size_t b = 0; b < k; ++b) signs[b] = random ? generator->uniform() > 0.5 : ((j >> b) & 1) != 0;
    std::shared_ptr<Data> candidate =
        buildKKTData(logger, loggerData, activeConstraints, activeBounds, objectiveGradientHistory,
                     constraintGradientHistory, signs, quadratic);
    // The strict comparison keeps the earlier pattern on a tie.
    if (candidate && (!best || best->kktResidual > candidate->kktResidual)) best = std::move(candidate);
  }
  if (!best) return nullptr;
  // 7.
  best->location = *point;
  best->adapter = adapter;
  best->activeConstraints = activeConstraints;
  best->activeBounds = activeBounds;
  // Builds the matrix over all constraints in the adapter's row order: aggregated rows for the
  // active ones, the current point's plain rows for the rest.
  if (nc > 0) {
    const ConstGradientPtr all = adapter->constraintsGradients();
    const Eigen::Index n = point->size();
    GradientMatrix full(nc, n);
    std::vector<Eigen::Triplet<double, int32_t>> entries;
    for (int r = 0; r < nc; ++r) {
      auto it = position.find(r);
      if (it != position.end()) {
        // Takes back the negation of lower rows, so that the rows have the adapter's orientation
        // again: a stored entry of −2 becomes 2.
        const double sign = activeConstraints[it->second].second.value() == ACTIVE_CONSTRAINT_LOWER ? -1.0 : 1.0;
        const auto row = static_cast<Eigen::Index>(it->second);
        if (row < best->activeConstraintGradients.rows()) {
          for (GradientMatrix::InnerIterator e(best->activeConstraintGradients, row); e; ++e)
            entries.emplace_back(r, static_cast<int32_t>(e.col()), sign * e.value());
        }
      } else {
        for (GradientMatrix::InnerIterator e(*all, r); e; ++e)
          entries.emplace_back(r, static_cast<int32_t>(e.col()), e.value());
      }
    }
    full.setFromTriplets(entries.begin(), entries.end());
    full.makeCompressed();
    best->constraintGradients = std::move(full);
  }
  return best;
}

// Solves a linear program with one z ≥ 0 per kept row. With the scaled rows u = t·row, the drift
// is Σ z·u, and each row requires u·(direction + drift) to reach its demanded rate. Minimising Σ z
// keeps the correction small.
Eigen::VectorXd Squash::computeDrift(const LoggerPtr& logger, const LoggerDataPtr& loggerData,
                                     AdapterInterface& adapter, const ActiveList& activeConstraints,
                                     const Eigen::VectorXd* constraintValues, const GradientMatrix& activeRows,
                                     const Eigen::VectorXd& direction) {
  const Eigen::Index N = direction.size();
  Eigen::VectorXd drift = Eigen::VectorXd::Zero(N);
  if (activeConstraints.empty()) return drift;
  try {
    const Eigen::VectorXd lower = *adapter.constraintsLowerBounds();
    const Eigen::VectorXd upper = *adapter.constraintsUpperBounds();
    const Eigen::VectorXd values = constraintValues ? *constraintValues : *adapter.constraintsValues();
    std::vector<Eigen::VectorXd> rows;
    std::vector<double> scales, demands;
    for (size_t j = 0; j < activeConstraints.size(); ++j) {
      const Eigen::VectorXd row = denseGradientRow(activeRows, static_cast<Eigen::Index>(j));
      const double E = row.norm();
      // Such a row has no usable direction, and its length is the divisor below. Dropping it
      // shifts the numbering, so from here on l counts kept rows and not active constraints.
      if (E <= 2.220446049250313e-12) continue;
      const int32_t c = activeConstraints[j].first;
      // Moving against a row lowers an upper constraint and, thanks to the negated rows, raises a
      // lower one, hence −1. Rows of two-sided constraints are not negated, so one below its lower
      // bound has to move along its row, hence 1.
      const double sigma =
          activeConstraints[j].second.value() == ACTIVE_CONSTRAINT_BOTH && lower[c] > values[c] ? 1.0 : -1.0;
      const double t = sigma / E;
      // The violation relative to the bound's size, with sizes below 1 counted as 1: a value of 12
      // over an upper bound of 10 gives 0.2.
      const double v = std::max((values[c] - upper[c]) / std::max(std::fabs(upper[c]), 1.0),
                                (lower[c] - values[c]) / std::max(std::fabs(lower[c]), 1.0));
      rows.push_back(row);
      scales.push_back(t);
      // Subtracts what the direction already achieves. For a violation of 0.2 and a drift scale of
      // 0.5 the rate is 0.4; if the direction gives 0.1, the drift has to add 0.3. A negative
      // demand means the direction alone is enough.
      demands.push_back(std::max(v / driftScale_, 0.0) - t * row.dot(direction));
    }
    if (rows.empty()) return drift;
    OsiClpSolverInterface solver(pristineClpSolverWithoutPresolve());
    QXOptCoinMessageHandler handler(logger, loggerData, 0);
    solver.passInMessageHandler(&handler);
    const double inf = solver.getInfinity();
    const int kept = static_cast<int>(rows.size());
    ClpProgram program;
    for (int l = 0; l < kept; ++l) program.addColumn(0.0, inf, 1.0);
    Eigen::MatrixXd products(kept, kept);
    // Entry (l, m) is u_l·u_m, the effect of one unit of z_m on constraint l. Half of the products
    // are computed and mirrored.
    for (int l = 0; l < kept; ++l) {
      for (int m = l; m < kept; ++m)
        products(l, m) = products(m, l) = scales[size_t(l)] * scales[size_t(m)] * rows[size_t(l)].dot(rows[size_t(m)]);
    }
    // The products are symmetric: column l holds row l.
    std::vector<int> columns(static_cast<size_t>(kept));
    std::iota(columns.begin(), columns.end(), 0);
    for (int l = 0; l < kept; ++l) program.addRow(kept, columns.data(), &products(0, l), demands[size_t(l)], inf);
    program.loadInto(solver);
    guardedInitialSolve(solver);
    // As in buildKKTData, the check may solve again, so the solution is read afterwards. The drift
    // is still zero when this returns it.
    if (!provenOptimal(solver) || handler.severe()) {
      logWarning(logger, loggerData, abandonedText(solver));
      return drift;
    }
    const double* z = solver.getColSolution();
    for (int l = 0; l < kept; ++l) drift += scales[size_t(l)] * z[l] * rows[size_t(l)];
  } catch (const SquashInterrupt&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory, a stop of the run and a failed callback end the run.
    throw;
  } catch (const ExternalInterruptionException&) {
    throw;
  } catch (...) {
    // Whatever else fails around the program leaves no drift.
    drift.setZero();
  }
  return drift;
}

uint32_t Squash::pointSeed(const Eigen::VectorXd& x) {
  // Unsigned arithmetic wraps around without undefined behaviour, which the hash needs. For the
  // single coordinate 1.0 the last two bytes are 240 and 63, the others 0, and the result is
  // 240·65599 + 63 = 15743823.
  uint32_t h = 0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    unsigned char bytes[sizeof(double)];
    // Hashes the stored bytes, not the numeric value, so 0.0 and −0.0 give different seeds
    // although they compare equal.
    std::memcpy(bytes, &x[i], sizeof(double));
    // Little-endian byte order on every platform the library is built for.
    for (unsigned char byte : bytes) h = h * 65599u + byte;
  }
  return h;
}

}  // namespace qx::opt
