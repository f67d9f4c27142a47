/*
 * Solves a linear problem with integer variables by rebuilding its matrix from evaluations and
 * handing it to Cbc. The solve variants wrap an adapter in a problem view and end in run(), where
 * extract() must come first: it checks the input, fills the LinearProgram and sets the counts and
 * bounds the later steps read. branchAndCut() then solves the relaxation, runs the search and maps
 * Cbc's outcome to a status. During the search the comparator writes the incumbent into the solver
 * object, and reportBestPoint() evaluates it on the real problem. Constant terms are taken out
 * before Cbc sees the problem, so bestValue_ lacks the objective's constant.
 */
#include "opt/mip/MILPSolver.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/lp/ClpGuard.h"
#include "opt/lp/QXOptCoinMessageHandler.h"
#include "opt/mip/CbcDriver.h"
#include "opt/mip/LockedMessageHandler.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/FeasibilityAdapter.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/ProblemFromAdapter.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Sparse>
#include <boost/format.hpp>
#include <coin/CbcCompareDefault.hpp>
#include <coin/CbcEventHandler.hpp>
#include <coin/CbcModel.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/MILPSolver/";
// Stands for "no bound" on variables and constraints, and as the default of best_known for "no
// value known".
constexpr double kFltMax = 3.4028234663852886e38;
// Difference quotients of constraints at or below this size are treated as zero and get no matrix
// entry.
constexpr double kZero = 2.220446049250313e-12;
constexpr double kStep = 10 * 1.1920928955078125e-6;

// Brings infinite bounds to ±FLT_MAX, so that the arithmetic on bounds starts from finite numbers.
double clampBound(double v) { return std::min(std::max(v, -kFltMax), kFltMax); }

// Limits a rounded bound to the int range before two such bounds are compared: an unbounded
// integer variable compares as INT_MIN against INT_MAX.
double clampInt(double v) { return std::min(std::max(v, double(INT_MIN)), double(INT_MAX)); }

// The probe coordinate of variable j for a one-sided difference at x (x itself: no probe).
double probe(double x, double lower, double upper, bool integer, double resolution) {
  // An integer variable has to move by a whole unit, upwards if there is room. With bounds [0, 4]
  // and x = 4 the probe is 3; with bounds [4, 4] neither side fits and x comes back, which the
  // caller reads as "cannot move".
  if (!integer) return Numerics::finiteDifferencePoint(x, lower, upper, 0, kStep, resolution);
  if (x + 1 <= upper) return x + 1;
  if (x - 1 >= lower) return x - 1;
  return x;
}

// Non-finite or beyond ±FLT_MAX.
bool allFinite(const std::vector<double>& v) { return Numerics::isFinite(v.data(), static_cast<int>(v.size())); }

}  // namespace

// The linear program of one run.
struct MILPSolver::LinearProgram {
  // x0 is the reference point: the problem is evaluated there, differences start from it, and the
  // constant terms are computed relative to it.
  std::vector<double> lower, upper, resolution, x0;
  std::vector<int32_t> types;
  int integers = 0;
  // Objective as g·x + f0. While extract() runs, f0 first holds the objective's value at x0 and
  // becomes the constant term at the end.
  std::vector<double> g;
  double f0 = 0.0;
  // Constraint matrix by columns: the entries of column j sit at positions starts[j] to starts[j +
  // 1] - 1. The matrix with rows (1, 0) and (2, 3) gives starts 0, 2, 3, rows 0, 1, 1 and values
  // 1, 2, 3.
  std::vector<int> starts, rows;
  std::vector<double> values;
  // Constraint bounds with the constant term of the row subtracted, as Cbc needs them. The
  // unshifted ones stay in the solver's members for reportBestPoint().
  std::vector<double> rowLower, rowUpper;
  // Decides whether moving x0 into the bounds deserves a warning: the zero default is moved
  // silently.
  bool guessGiven = false;
};

// Node ordering is Cbc's default rule; a new solution and every 1000 nodes are the
// solver's hooks into the search.
class MILPSolver::Comparator : public CbcCompareDefault {
 public:
  explicit Comparator(MILPSolver* owner) : owner_(owner) {}
  // A copy keeps the same owner, so whichever copy Cbc calls, the updates land in one incumbent.
  CbcCompareBase* clone() const override { return new Comparator(owner_); }

  // Polls the user's stop request between solutions, which may be far apart. The second function
  // passed to the frame is the failure path: it makes the event handler answer with stop, since an
  // exception must not travel through Cbc.
  bool every1000Nodes(CbcModel* model, int numberNodes) override {
    owner_->frame_.run(
        [&] {
          // Changing the default action does not end the search here; it takes effect when Cbc
          // next raises an event and gets stop as the answer.
          if (owner_->progress_ && !owner_->progress_->watch(false, false))
            model->getEventHandler()->setDfltAction(CbcEventHandler::stop);
          // The value kept here may come from best_known and not from a solution Cbc has found, so
          // it is written back to the model.
          model->setBestObjectiveValue(owner_->bestValue_);
        },
        [&] { model->getEventHandler()->setDfltAction(CbcEventHandler::stop); });
    return CbcCompareDefault::every1000Nodes(model, numberNodes);
  }

  // Takes over the new incumbent and tightens the gap before the default rule reacts to the
  // solution.
  bool newSolution(CbcModel* model, double objectiveAtContinuous, int numberInfeasibilitiesAtContinuous) override {
    owner_->frame_.run([&] { update(model); }, [&] { model->getEventHandler()->setDfltAction(CbcEventHandler::stop); });
    return CbcCompareDefault::newSolution(model, objectiveAtContinuous, numberInfeasibilitiesAtContinuous);
  }

 private:
  // Runs inside the callback frame, so its writes to the solver's members are serialized with the
  // other callbacks. The point is compared with the old bestValue_, hence the value is lowered
  // after that test.
  void update(CbcModel* model) {
    MILPSolver& o = *owner_;
    const double newValue = model->getObjValue();
    const double bound = model->getBestPossibleObjValue();
    const double* best = model->bestSolution();
    logDebug(o.logger_, o.loggerData_,
             qv::toolbox::text::classicFormat(
                 "Current solution %1%. New solution %3%. Best possible %5%. Scale %2%. Valid %4%.") %
                 o.bestValue_ % model->getAllowableGap() % newValue % (best != nullptr) % bound);
    // Cbc may call from a model with fewer columns, whose solution is not a point of this problem;
    // it is skipped, though its value still counts below. The first full-size point is kept even
    // if best_known is better, and a tie replaces the point held.
    if (best && model->solver()->getNumCols() == o.variablesCount_ &&
        (o.bestPoint_.empty() || o.bestValue_ >= newValue)) {
      o.bestPoint_.assign(best, best + o.variablesCount_);
      // A negative status evaluates the point through the problem without reporting it to the
      // progress interface.
      o.reportBestPoint(-1);
    }
    o.bestValue_ = std::min(o.bestValue_, newValue);
    model->setBestObjectiveValue(o.bestValue_);
    // Makes the tolerance relative for large objectives and absolute near zero. With a tolerance
    // of 1e-4, a bound of 200 gives a gap of 0.02; a bound of -50 with a best value of -40 gives
    // 0.004; a bound of 0.5 gives 1e-4.
    const double scale = bound > 1.0 ? bound : (o.bestValue_ < -1.0 ? -o.bestValue_ : 1.0);
    const double gap = scale * o.convergence_->objectiveTolerance();
    model->setAllowableGap(gap);
    logTrace(o.logger_, o.loggerData_,
             qv::toolbox::text::classicFormat("Gap reset to %1%(%2%)") % gap % model->getAllowableGap());
    if (o.progress_ && !o.progress_->watch(false, true)) model->getEventHandler()->setDfltAction(CbcEventHandler::stop);
  }

  MILPSolver* owner_;
};

// Answers every event with its default action under the callback mutex; once a callback
// has failed, with a stop.
class MILPEventHandler : public CbcEventHandler {
 public:
  // The starting default lets the search go on. The comparator later sets it to stop, and event()
  // then returns that through the base class.
  explicit MILPEventHandler(CbcCallbackFrame& frame) : frame_(frame) { setDfltAction(noAction); }
  // The copy refers to the same frame, so a failure recorded through one handler is seen by its
  // copies too.
  CbcEventHandler* clone() const override { return new MILPEventHandler(*this); }
  CbcAction event(CbcEvent whichEvent) override {
    // The mutex is recursive, so an event raised on a thread that already holds it does not block
    // itself.
    std::lock_guard<std::recursive_mutex> lock(frame_.mutex());
    if (frame_.failed()) return stop;
    return CbcEventHandler::event(whichEvent);
  }

 private:
  CbcCallbackFrame& frame_;
};

MILPSolver::MILPSolver(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)), logger_(LoggerManager::getLogger(LoggingFacilityEnum::MILP)) {}

MILPSolver::~MILPSolver() = default;

void MILPSolver::registerOptions(Registry& registry) {
  // The option is given in the user's objective, constant included; branchAndCut() subtracts the
  // constant before using it.
  registry.registerOption<double>(kPrefix + "best_known", kFltMax)->setDescription("Best known value.");
  registry.registerOption<bool>(kPrefix + "allow_numerical_diff", true)
      ->setDescription("Allow gradients estimation via finite differences?");
}

// Matches the check in extract(), which rejects an objective or constraint not declared LINEAR.
EnumWrapper<LinearityTypeEnum> MILPSolver::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> MILPSolver::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}

SolveResult MILPSolver::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                              std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // The option may be zero or negative; the view is told of at least one concurrent caller.
  const int concurrency = std::max(1, options_->getInt("/OptimizationManager/allow_multithreading"));
  // One view plays two roles in run(): it is the problem to evaluate and the progress interface
  // that is polled for a stop.
  auto view = std::make_shared<ProblemFromAdapter>(adapter, manager, nullptr, false, true, false, concurrency);
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  // If run() throws on bad input, neither result nor the adapter's point has been touched.
  Status status = INTERNAL_ERROR;
  run(status, view, view, std::move(convergence), data, manager);
  // The view reports nothing to the adapter: the answer reaches the adapter as its point.
  if (!bestPoint_.empty())
    adapter->setCurrentPoint(Eigen::Map<const Eigen::VectorXd>(bestPoint_.data(), Eigen::Index(bestPoint_.size())),
                             true);
  const OptimizerStatusEnum s = status.value();
  result = {status, (s == SUCCESS || s == IMPROVED || s == NO_CHANGE) ? ConvergenceStatusEnum::SMALL_GRADIENT
                                                                      : ConvergenceStatusEnum::NEED_TO_CONTINUE};
  return result;
}

SolveResult MILPSolver::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                 std::shared_ptr<const Convergence> convergence,
                                 OptimizationManagerInterface* manager) {
  // The vector of ones has a single entry, one weight for a single objective.
  const auto view = std::make_shared<NLPAdapter>(options_, adapter, Eigen::VectorXd::Ones(1));
  solve(result, view, convergence, manager);
  adapter->setCurrentPoint(*view->currentPoint(), true);
  view->pushStateDown();
  view->propagateFrameTrust();
  return result;
}

SolveResult MILPSolver::solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                 std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                                 CSPTerminatorInterface* terminator) {
  // Owns the terminator made here until the method returns, because the feasibility view and the
  // code below work with the raw pointer.
  std::shared_ptr<CSPfeasibilityTerminator> own;
  if (!terminator) {
    own = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, 1.0, -1.0);
    terminator = own.get();
  }
  const auto feasibility = std::make_shared<FeasibilityAdapter>(options_, adapter, 1.0, terminator, 1.0);
  solve(result, feasibility, convergence, manager);
  adapter->setCurrentPoint(*feasibility->currentPoint(), true);
  feasibility->pushStateDown();
  feasibility->propagateFrameTrust();
  // A stop may come from the user or from the terminator being satisfied, and both arrive as
  // USER_TERMINATED. The point held by the terminator tells them apart; it replaces the one set
  // above, so this has to come after the view's state has been pushed down.
  if (result.first == USER_TERMINATED) {
    Eigen::VectorXd x, c;
    if (terminator->result(x, c)) {
      adapter->setCurrentPoint(x, true);
      result.first = SUCCESS;
      const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
      logInfo(
          logger_, data,
          qv::toolbox::text::classicFormat("CSP context: terminator changed status to %1%") % result.first.toString());
    }
  }
  return result;
}

// Recovers g, f0, the matrix and the shifted row bounds from the problem. A linear function is
// fixed by its value at x0 and its gradient, so one evaluation there suffices with analytic
// gradients; otherwise one more is needed for each variable that can move.
void MILPSolver::extract(LinearProgram& lp, OptimizationManagerInterface* manager) {
  UserProblemInterface& p = *problem_;
  const bool numericalDiff = options_->getBool(kPrefix + "allow_numerical_diff");
  // The counts go into members because the comparator, branchAndCut() and reportBestPoint() size
  // their arrays by them.
  const int n = variablesCount_ = p.variablesCount();
  const int m = constraintsCount_ = p.constraintsCount();
  const int k = objectivesCount_ = p.objectivesCount();
  if (n == 0) throw InvalidProblem("Design variables not found.");
  if (k > 1) throw UnsupportedProblem("MILP solver supports no more than one objective, later will be maybe.");
  // One of the two may be missing: without an objective g and f0 stay zero and the search just
  // looks for a feasible point.
  if (k == 0 && m == 0) throw InvalidProblem("Input problem is empty (no objective and no constraints)");
  // count responses declared by define, every one LINEAR, else the text.
  auto requireLinear = [](int count, auto define, const char* text) {
    if (count < 1) return;
    // Starts from GENERIC, so a response the problem leaves undeclared is rejected and not taken
    // as linear.
    std::vector<int32_t> linearity(static_cast<size_t>(count), ExternalUserProblemEnums::GENERIC);
    define(linearity.data());
    for (const auto l : linearity)
      if (l != ExternalUserProblemEnums::LINEAR) throw UnsupportedProblem(text);
  };
  requireLinear(
      k, [&](int32_t* l) { p.defineObjectivesLinearity(l); }, "MILP solver supports LINEAR objectives only");
  requireLinear(
      m, [&](int32_t* l) { p.defineConstraintsLinearity(l); }, "MILP solver supports LINEAR constraints only");
  const auto un = static_cast<size_t>(n);
  // The arrays are filled with defaults first, so entries the problem does not set mean an
  // unbounded, continuous variable with zero resolution.
  lp.lower.assign(un, -kFltMax);
  lp.upper.assign(un, kFltMax);
  lp.types.assign(un, CONTINUOUS);
  lp.resolution.assign(un, 0.0);
  lp.x0.assign(un, 0.0);
  p.defineBounds(lp.lower.data(), lp.upper.data());
  p.defineVariablesTypes(lp.types.data());
  p.defineVariablesResolution(lp.resolution.data());
  lp.guessGiven = p.defineInitialGuess(lp.x0.data());
  // The problem may have written part of the array before answering false, so the zeros are
  // restored.
  if (!lp.guessGiven) std::fill(lp.x0.begin(), lp.x0.end(), 0.0);
  bool warned = false;
  for (size_t i = 0; i < un; ++i) {
    double& lo = lp.lower[i];
    double& up = lp.upper[i];
    lo = clampBound(lo);
    up = clampBound(up);
    if (lo > up) {
      logError(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Bounds for variable %1% do not agree. Lower is %2%, but upper is  %3%.") %
              i % lo % up,
          manager);
      throw InvalidProblem("Lower bound must be less than upper one");
    }
    if (lp.types[i] == INTEGER) {
      // Checks that an integer lies between the bounds. For [0.2, 0.8] the rounded bounds are 1
      // and 0, so the variable has no value although lower is below upper.
      if (clampInt(std::ceil(lo)) > clampInt(std::floor(up))) {
        logError(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Integer bounds for variable %1% do not agree. Lower is %2%, but upper is  %3%.") %
                     i % lo % up,
                 manager);
        throw InvalidProblem("Lower bound must be less than upper one");
      }
      ++lp.integers;
      // Rounding comes before the bounds check below, which then judges the value really used: a
      // guess of 2.6 is tested as 3.
      lp.x0[i] = std::rint(lp.x0[i]);
      lp.resolution[i] = 1.0;
    } else if (lp.types[i] == CONTINUOUS) {
      lp.resolution[i] = std::max(0.0, lp.resolution[i]);
    } else {
      logError(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Variable %1% must be CONTINUOUS(0) or INTEGER(1) but has type %2%") %
                   i % lp.types[i],
               manager);
      throw InvalidProblem("Unknown variable type");
    }
    // Written as a negation so that a NaN guess, for which both comparisons are false, gets in
    // here as well.
    if (!(lp.x0[i] >= lo && lp.x0[i] <= up)) {
      if (lp.guessGiven && !warned) {
        logWarning(logger_, loggerData_, "Initial guess is out of bounds. Guess was ignored.", manager);
        warned = true;
      }
      // Moves just this coordinate to the nearest bound and keeps the rest of the guess: 7 in [0,
      // 5] becomes 5, NaN becomes the lower bound.
      lp.x0[i] = std::isnan(lp.x0[i]) ? lo : std::min(std::max(lp.x0[i], lo), up);
    }
  }
  if (lp.integers == 0) throw UnsupportedProblem("MILP solver does not support pure continuous problems");
  // Calls without a point or arrays ask just for the number of gradient entries. Zero means no
  // analytic gradients, and it selects finite differences below, separately for objective and
  // constraints.
  int32_t objectiveEntries = 0, constraintEntries = 0;
  if (k >= 1) p.evaluateObjectivesGradients(nullptr, &objectiveEntries, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (m >= 1) p.evaluateConstraintsGradients(nullptr, &constraintEntries, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!numericalDiff && ((k >= 1 && objectiveEntries == 0) || (m >= 1 && constraintEntries == 0)))
    throw UnsupportedProblem("Gradients are the MUST for MILP solver");

  // A probe point moved in coordinate j, or false when the variable cannot move.
  auto probeAt = [&](size_t j, std::vector<double>& x) {
    const double moved = probe(lp.x0[j], lp.lower[j], lp.upper[j], lp.types[j] == INTEGER, lp.resolution[j]);
    // A variable that cannot move gets a zero coefficient, and its contribution ends up in the
    // constant term. For 2x + y with x fixed at 3, the 6 becomes part of the row's constant.
    if (moved == lp.x0[j]) return false;
    x = lp.x0;
    x[j] = moved;
    return true;
  };

  Eigen::VectorXd x0 = Eigen::Map<const Eigen::VectorXd>(lp.x0.data(), n);
  if (m >= 1) {
    const auto um = static_cast<size_t>(m);
    constraintsLowerBounds_.assign(um, -kFltMax);
    constraintsUpperBounds_.assign(um, kFltMax);
    p.defineConstraintsBounds(constraintsLowerBounds_.data(), constraintsUpperBounds_.data());
    for (size_t i = 0; i < um; ++i)
      if (constraintsLowerBounds_[i] > constraintsUpperBounds_[i]) {
        logError(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Integer bounds for constraint %1% do not agree. Lower is %2%, but upper is  %3%.") %
                     i % constraintsLowerBounds_[i] % constraintsUpperBounds_[i],
                 manager);
        throw InvalidProblem("Lower bound must be less than upper one");
      }
    std::vector<double> c0(um);
    p.evaluateConstraints(lp.x0.data(), c0.data(), nullptr, nullptr);
    if (!allFinite(c0)) throw NaN_Inf_Problem("Got NaN/Inf responses for LINEAR constraints!");
    std::vector<Eigen::Triplet<double>> entries;
    if (constraintEntries == 0) {
      std::vector<double> x, c1(um);
      for (size_t j = 0; j < un; ++j) {
        if (!probeAt(j, x)) continue;
        p.evaluateConstraints(x.data(), c1.data(), nullptr, nullptr);
        if (!allFinite(c1)) throw NaN_Inf_Problem("Got NaN/Inf responses for LINEAR constraints!");
        // The signed step that was really taken. If an integer variable went from 4 to 3, h is -1
        // and the quotient still has the right sign.
        const double h = x[j] - lp.x0[j];
        for (size_t i = 0; i < um; ++i) {
          const double d = (c1[i] - c0[i]) / h;
          if (std::abs(d) > kZero) entries.emplace_back(int(i), int(j), d);
        }
      }
    } else {
      const auto ne = static_cast<size_t>(constraintEntries);
      std::vector<int32_t> rows(ne), columns(ne);
      std::vector<double> values(ne);
      int32_t count = constraintEntries;
      // The first call fetches the pattern and the second the values at x0. The pattern is checked
      // in between because its indices are used to build the matrix.
      p.evaluateConstraintsGradients(nullptr, &count, rows.data(), columns.data(), nullptr, nullptr, nullptr);
      if (count != constraintEntries || !isValidSparsityPattern(m, n, constraintEntries, rows.data(), columns.data()))
        throw InvalidProblem("Illegal rows/cols indices of constraint gradient matrix");
      p.evaluateConstraintsGradients(lp.x0.data(), &count, nullptr, nullptr, values.data(), nullptr, nullptr);
      for (size_t e = 0; e < ne; ++e)
        if (values[e] != 0.0) entries.emplace_back(rows[e], columns[e], values[e]);
    }
    // Column-major compressed storage has the layout that loadProblem takes, so its three arrays
    // can be copied out as they are.
    Eigen::SparseMatrix<double, Eigen::ColMajor> a(m, n);
    a.setFromTriplets(entries.begin(), entries.end());
    a.makeCompressed();
    lp.starts.assign(a.outerIndexPtr(), a.outerIndexPtr() + n + 1);
    lp.rows.assign(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros());
    lp.values.assign(a.valuePtr(), a.valuePtr() + a.nonZeros());
    // Constant term of each row. For c = 2x + 5 and x0 = 1, c0 is 7 and the matrix part 2, which
    // leaves 5.
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(c0.data(), m) - a * x0;
    lp.rowLower = constraintsLowerBounds_;
    lp.rowUpper = constraintsUpperBounds_;
    for (size_t i = 0; i < um; ++i) {
      const double bi = b[Eigen::Index(i)];
      // Moves the constant to the bounds: with a constant of 5, bounds [1, 9] become [-4, 4]. A
      // side at ±FLT_MAX is left alone, since shifting it could turn a missing bound into a real
      // one.
      if (lp.rowLower[i] > -kFltMax) lp.rowLower[i] = std::max(-kFltMax, lp.rowLower[i] - bi);
      if (lp.rowUpper[i] < kFltMax) lp.rowUpper[i] = std::min(kFltMax, lp.rowUpper[i] - bi);
    }
  } else {
    constraintsLowerBounds_.clear();
    constraintsUpperBounds_.clear();
  }
  lp.g.assign(un, 0.0);
  lp.f0 = 0.0;
  if (k == 1) {
    p.evaluateObjectives(lp.x0.data(), &lp.f0, nullptr, nullptr);
    if (!Numerics::isFinite(lp.f0)) throw NaN_Inf_Problem("Got NaN/Inf response in LINEAR objective!");
    if (objectiveEntries == 0) {
      std::vector<double> x;
      for (size_t j = 0; j < un; ++j) {
        if (!probeAt(j, x)) continue;
        double f1 = 0.0;
        p.evaluateObjectives(x.data(), &f1, nullptr, nullptr);
        if (!Numerics::isFinite(f1)) throw NaN_Inf_Problem("Got NaN/Inf response in LINEAR objective!");
        lp.g[j] = (f1 - lp.f0) / (x[j] - lp.x0[j]);
      }
    } else {
      const auto ne = static_cast<size_t>(objectiveEntries);
      std::vector<int32_t> rows(ne), columns(ne);
      std::vector<double> values(ne);
      int32_t count = objectiveEntries;
      // As for the constraints, the pattern is checked before use, here because the column indices
      // address g directly.
      p.evaluateObjectivesGradients(nullptr, &count, rows.data(), columns.data(), nullptr, nullptr, nullptr);
      if (count != objectiveEntries || !isValidSparsityPattern(1, n, objectiveEntries, rows.data(), columns.data()))
        throw InvalidProblem("Illegal rows/cols indices of gradient matrix");
      p.evaluateObjectivesGradients(lp.x0.data(), &count, nullptr, nullptr, values.data(), nullptr, nullptr);
      for (size_t e = 0; e < ne; ++e) lp.g[static_cast<size_t>(columns[e])] = values[e];
    }
    // Turns the value at x0 into the constant: for f = 3x + 10 and x0 = 2, 16 becomes 10.
    for (size_t j = 0; j < un; ++j) lp.f0 -= lp.g[j] * lp.x0[j];
  }
  // The text is built just for an enabled trace level. It shows f0 and the row bounds after the
  // shift, not as the user gave them.
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) {
    qv::toolbox::text::ClassicStringStream out;
    out << "Incoming problem: \n"
        << "N(i)MK: " << n << " (" << lp.integers << ") " << m << " " << k << "\n"
        << "x-Bounds:\n";
    printVectorSummary(out, n, lp.lower.data(), true);
    printVectorSummary(out, n, lp.upper.data(), true);
    out << "Initial x : ";
    printVectorSummary(out, n, lp.x0.data(), true);
    out << "f0: " << lp.f0 << "\n"
        << "Gradient: ";
    printVectorSummary(out, n, lp.g.data(), true);
    if (m >= 1) {
      out << "c-Bounds: \n";
      printVectorSummary(out, m, lp.rowLower.data(), true);
      printVectorSummary(out, m, lp.rowUpper.data(), true);
      out << "nnz in Constraints: " << lp.values.size();
    }
    logTrace(logger_, loggerData_, out.str());
  }
}

MILPSolver::Status MILPSolver::run(Status& status, std::shared_ptr<UserProblemInterface> problem,
                                   std::shared_ptr<UserProgressInterface> progress,
                                   std::shared_ptr<const Convergence> convergence, LoggerDataPtr loggerData,
                                   OptimizationManagerInterface* manager) {
  loggerData_ = std::move(loggerData);
  logInfo(logger_, loggerData_, "Started MILP Solver");
  // These members outlive the call, so the best point can still be evaluated and read after run()
  // has returned.
  problem_ = std::move(problem);
  progress_ = std::move(progress);
  convergence_ = std::move(convergence);
  // Each run starts without a best point: one of an earlier problem would be reported.
  bestPoint_.clear();
  LinearProgram lp;
  extract(lp, manager);
  branchAndCut(status, lp, manager);
  return status;
}

void MILPSolver::branchAndCut(Status& status, LinearProgram& lp, OptimizationManagerInterface* manager) {
  status = INTERNAL_ERROR;
  const int n = variablesCount_;
  const int m = constraintsCount_;
  // May end up below 2, in which case no thread argument is passed to the driver.
  const int threads = std::min(options_->getInt("/OptimizationManager/allow_multithreading"), omp_get_max_threads());
  const int verbosity = options_->getInt("/OptimizationManager/clp_cbc_verbosity");
  // Cbc's objective has no constant term, so the known value is shifted to match: a best_known of
  // 25 with f0 = 10 becomes 15.
  bestValue_ = options_->getDouble(kPrefix + "best_known") - lp.f0;
  // Destroyed in reverse order: comparator, event handler, model, solver interface, handler.
  std::unique_ptr<LockedMessageHandler> handler;
  std::unique_ptr<OsiClpSolverInterface> solver;
  std::unique_ptr<CbcModel> model;
  std::unique_ptr<MILPEventHandler> events;
  std::unique_ptr<Comparator> comparator;
  try {
    handler = std::make_unique<LockedMessageHandler>(logger_, loggerData_, verbosity, frame_);
    solver = std::make_unique<OsiClpSolverInterface>();
    solver->passInMessageHandler(handler.get());
    if (m >= 1) {
      guardedLoadProblem(*solver, n, m, lp.starts.data(), lp.rows.data(), lp.values.data(), lp.lower.data(),
                         lp.upper.data(), lp.g.data(), lp.rowLower.data(), lp.rowUpper.data());
    } else {
      // Without constraints the matrix is empty, but the column format still needs n + 1 start
      // positions, all zero.
      const std::vector<int> starts(static_cast<size_t>(n) + 1, 0);
      solver->loadProblem(n, 0, starts.data(), nullptr, nullptr, lp.lower.data(), lp.upper.data(), lp.g.data(), nullptr,
                          nullptr);
    }
    // Has to happen before the model is created, because CbcModel works on its own copy of the
    // solver interface.
    for (int j = 0; j < n; ++j)
      if (lp.types[static_cast<size_t>(j)] == INTEGER) solver->setInteger(j);
    model = std::make_unique<CbcModel>(*solver);
    model->passInMessageHandler(handler.get());
    events = std::make_unique<MILPEventHandler>(frame_);
    model->passInEventHandler(events.get());
    guardedInitialSolve(*model);
    // An exception kept from a callback goes first: after one, the state of the initial solve says
    // nothing about the problem.
    frame_.rethrowIfFailed();
    if (!model->isInitialSolveProvenOptimal()) {
      if (model->isInitialSolveAbandoned()) {
        logWarning(logger_, loggerData_, "Initial solve abandoned: got numerical difficulties");
        status = INTERNAL_ERROR;
      } else if (model->isInitialSolveProvenPrimalInfeasible()) {
        logTrace(logger_, loggerData_, "Initial solve: Infeasible problem");
        status = INFEASIBLE_PROBLEM;
      } else if (model->isInitialSolveProvenDualInfeasible()) {
        logWarning(logger_, loggerData_,
                   "Initial solve: Continuous unbounded (original unbounded or  (almost) infeasible)");
        status = NAN_INF_PROBLEM;
      } else {
        logWarning(logger_, loggerData_, "Initial solve fatal: unable to solve for some unspecified reason");
        status = INTERNAL_ERROR;
      }
      // The comparator is not installed yet and run() has cleared the best point, so this reports
      // the status with no design.
      reportBestPoint(status.value());
      return;
    }
    const double tolerance = convergence_->objectiveTolerance();
    const double relaxed = model->getBestPossibleObjValue();
    // The same scaling as in the comparator, with the relaxation's value as the bound. A relaxed
    // value of -300 and a best value of -250 give a scale of 250.
    const double scale = relaxed > 1.0 ? relaxed : (bestValue_ < -1.0 ? -bestValue_ : 1.0);
    const double gap = scale * tolerance;
    const bool threadSupport = CbcModel::haveMultiThreadSupport();
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Ready to spawn threads. Gap %1%/%3% (rot %2%). Concurrency %4% (%5%).") %
                 model->getAllowableGap() % tolerance % gap % threads % threadSupport);
    comparator = std::make_unique<Comparator>(this);
    model->setNodeComparison(*comparator);
    // Starts the search from the known value, so best_known has an effect before the first
    // solution is found.
    model->setBestObjectiveValue(bestValue_);
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("Goal set to %1%:") % bestValue_);
    model->setAllowableGap(gap);
    logTrace(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Gap set to %1%/%3% (rot %2%)") % model->getAllowableGap() % tolerance % gap);
    std::vector<std::string> arguments;
    if (threads >= 2 && threadSupport) arguments = {"-thread", std::to_string(threads)};
    arguments.emplace_back("-solve");
    runCbcDriver(arguments, *model);
    // Has to precede the status mapping: a failed callback stops the search too and would
    // otherwise look like a user stop.
    frame_.rethrowIfFailed();
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("BaB status %1% %2%:") % model->status() % model->secondaryStatus());
    // If the model holds no solution, the point kept by the comparator stays in place.
    if (const double* best = model->bestSolution()) bestPoint_.assign(best, best + n);
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Solution: Obj = %1% (Lower bound = %2%)") % model->getObjValue() %
                model->getBestPossibleObjValue());
    if (loggerData_ && logger_ && logger_->isEnabled(LoggingLevelEnum::Info, loggerData_)) {
      qv::toolbox::text::ClassicStringStream out;
      if (!bestPoint_.empty()) {
        out << "best x = ";
        printVectorSummary(out, n, bestPoint_.data(), true);
      } else {
        out << "Solution not found\n";
      }
      // These are the values of the last linear program solved, which need not be integer; their
      // count is taken from the solver and not from n.
      if (const double* col = model->solver()->getColSolution()) {
        out << "col x = ";
        printVectorSummary(out, model->solver()->getNumCols(), col, false);
      } else {
        out << "Relaxed solution not found (problem infeasible or wacky)";
      }
      logInfo(logger_, loggerData_, out.str());
    }
    if (model->isProvenOptimal()) {
      status = SUCCESS;
    } else if (model->isAbandoned()) {
      logWarning(logger_, loggerData_, "Cbc Abandoned: got numerical difficulties");
      status = INTERNAL_ERROR;
    } else if (model->isProvenInfeasible()) {
      logTrace(logger_, loggerData_, "Cbc: Infeasible problem");
      status = INFEASIBLE_PROBLEM;
    } else if (model->isContinuousUnbounded() || model->isProvenDualInfeasible()) {
      logWarning(logger_, loggerData_, "Cbc: Continuous unbounded (original unbounded or  (almost) infeasible)");
      status = NAN_INF_PROBLEM;
    } else if (model->isNodeLimitReached()) {
      logWarning(logger_, loggerData_, "Cbc fatal: Node limit is reached");
      // The status stays an error even when an incumbent exists; the point itself is still
      // reported below.
      status = INTERNAL_ERROR;
    } else if (model->status() == 5) {
      // The event handler answered with stop. Failed callbacks were raised again above, so what
      // remains here is a watcher that asked to end.
      status = USER_TERMINATED;
    } else {
      logWarning(logger_, loggerData_, "Cbc fatal: unable to solve for some unspecified reason");
      status = INTERNAL_ERROR;
    }
    // A severe message from the COIN-OR libraries overrides even a proven optimum.
    if (handler->severe()) status = INTERNAL_ERROR;
    reportBestPoint(status.value());
  } catch (const ExternalInterruptionException&) {
    // A failing or stopping caller's callback ends the run as the caller's stop.
    throw;
  } catch (const Exception& e) {
    logError(logger_, loggerData_, qv::toolbox::text::classicFormat("Cannot find solution: %1%") % e.what(), manager);
    // Reports the failure without a design. A point found earlier stays in bestPoint_, and solve()
    // still hands it to the adapter.
    if (progress_) progress_->reportIntermediateResults(INTERNAL_ERROR, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    status = INTERNAL_ERROR;
  } catch (...) {
    logError(logger_, loggerData_, "Cannot find solution: got unclassified exception", manager);
    if (progress_) progress_->reportIntermediateResults(INTERNAL_ERROR, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    status = INTERNAL_ERROR;
  }
}

// Relies on the counts, bounds and problem left by run(). The values come from the user's problem
// and not from Cbc, so they include the constant terms.
void MILPSolver::reportBestPoint(int status) {
  if (!progress_) return;
  if (bestPoint_.empty()) {
    if (status >= 0) progress_->reportIntermediateResults(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  const int n = variablesCount_, m = constraintsCount_, k = objectivesCount_;
  std::vector<double> c(static_cast<size_t>(m)), f(static_cast<size_t>(k)), psi(static_cast<size_t>(m), 0.0);
  if (m >= 1) problem_->evaluateConstraints(bestPoint_.data(), c.data(), nullptr, nullptr);
  if (k >= 1) problem_->evaluateObjectives(bestPoint_.data(), f.data(), nullptr, nullptr);
  // During the search the evaluation itself is the purpose; its values are dropped and no report
  // is made.
  if (status < 0) return;
  double v = 0.0;
  for (size_t i = 0; i < c.size(); ++i) {
    const double lo = constraintsLowerBounds_[i], up = constraintsUpperBounds_[i];
    // Violation relative to the bound, or absolute when the bound is smaller than 1 in size;
    // negative means satisfied with room. A lower bound of 100 with c = 90 gives 0.1, and a lower
    // bound of 0.5 with c = 0.2 gives 0.3.
    psi[i] = std::max((lo - c[i]) / std::max(1.0, std::abs(lo)), (c[i] - up) / std::max(1.0, std::abs(up)));
    // Starts from zero, so v is the largest violation, or zero for a feasible point or a problem
    // without constraints.
    v = std::max(v, psi[i]);
  }
  DesignStatus design;
  // Only a search that ended proven optimal claims convergence: the incumbent of a stopped
  // or failed one is the best found.
  design.kind = v > convergence_->constraintsTolerance() ? DesignStatus::INFEASIBLE
                : status == SUCCESS                      ? DesignStatus::CONVERGED
                                                         : DesignStatus::NOT_DOMINATED;
  design.origin = DesignStatus::EDUCATED;
  // The references point into local vectors and bestPoint_, so they are valid just for the
  // duration of the call below.
  const DesignVectorRef xs{n, bestPoint_.data(), nullptr}, fs{k, f.data(), nullptr}, cs{m, c.data(), nullptr},
      ps{m, psi.data(), nullptr};
  progress_->reportIntermediateResults(status, 1, &design, &xs, &fs, &cs, &ps);
}

}  // namespace qx::opt
