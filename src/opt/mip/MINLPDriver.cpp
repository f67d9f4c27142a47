// The entry operations, the run frame and the stage sequence of the mixed-integer
// nonlinear solver.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UnsupportedByAnySolver.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/lp/ClpGuard.h"
#include "opt/mip/CoinStatus.h"
#include "opt/mip/LockedMessageHandler.h"
#include "opt/mip/MINLPCbc.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/FeasibilityAdapter.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <coin/CbcModel.hpp>
#include <coin/OsiClpSolverInterface.hpp>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qx::opt {

namespace {
using namespace minlp;

constexpr double kLargestResolvedInteger = 17179869184.0;  // 2^34

// The tolerance grows with the smaller magnitude: near 1 it is about 4.4e-12, near the absent
// bound of 3.4e38 about 7.6e26.
bool near(double a, double b) { return std::abs(a - b) <= (std::min(std::abs(a), std::abs(b)) + 1) * kTiny; }

// A terminator that accepts only integral points.
class IntAwareCSPTerminator : public CSPTerminatorInterface {
 public:
  // Keeps plain pointers, so the wrapped terminator and the index list must outlive it. The list
  // is read at each check and not copied, which lets it be filled after construction.
  IntAwareCSPTerminator(CSPTerminatorInterface* wrapped, const std::vector<int>* indices, double tolerance)
      : wrapped_(wrapped), indices_(indices), tolerance_(tolerance) {}
  // Integrality is tested first, so the wrapped terminator is not asked about fractional points.
  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override {
    return isIntegral(x.data(), *indices_, tolerance_) && wrapped_->checkPoint(x, c);
  }
  void reset() override { wrapped_->reset(); }
  double regulator() override { return wrapped_->regulator(); }
  // The outputs are written after both tests have passed, and a false return leaves them as they
  // were.
  bool result(Eigen::VectorXd& x, Eigen::VectorXd& c) override {
    Eigen::VectorXd y, d;
    if (!wrapped_->result(y, d) || !isIntegral(y.data(), *indices_, tolerance_)) return false;
    x = y;
    c = d;
    return true;
  }

 private:
  CSPTerminatorInterface* wrapped_;
  const std::vector<int>* indices_;
  double tolerance_;
};

// Clears the solver's run state on every way out of a solve.
struct RunStateReset {
  std::function<void()> reset;
  ~RunStateReset() { reset(); }
};
}  // namespace

SolveResult MINLPSolver::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                               std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // Declared first, so it also covers the checks below when they throw, and it runs after the
  // later locals are gone.
  const RunStateReset reset{[this] { resetRunState(); }};
  if (!adapter->AdapterConstraintsInterface::isStateValid(true)) throw NaN_Inf_Problem("Invalid input state");
  const double f = adapter->currentObjectiveValue();
  // NaN, infinity and magnitudes above 3.4e38 are refused here, since the later comparisons of
  // objectives need finite numbers to start from.
  if (!std::isfinite(f) || std::abs(f) > kFltMax) throw NaN_Inf_Problem("Invalid input state");
  if (adapter->hasObjectiveGradient()) {
    const auto g = adapter->objectiveGradient();
    if (!Numerics::isFinite(g->data(), int(g->size()))) throw NaN_Inf_Problem("Invalid input state");
  }
  // Bad values are reported before a missing gradient, and the two have different exception types.
  if (!adapter->hasObjectiveGradient()) throw UnsupportedProblem("Input problem MUST have gradient");
  problem_ = adapter;
  return solveCommon(result, adapter, std::move(convergence), manager, nullptr, false);
}

SolveResult MINLPSolver::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                  std::shared_ptr<const Convergence> convergence,
                                  OptimizationManagerInterface* manager) {
  // A weight vector of length one reduces the adapter to its single objective. The solve moves the
  // view's point, so it has to be copied back to the caller's adapter, which is not reached if the
  // solve throws.
  const auto view = std::make_shared<NLPAdapter>(options_, adapter, Eigen::VectorXd::Ones(1));
  solve(result, view, std::move(convergence), manager);
  adapter->setCurrentPoint(*view->currentPoint(), false);
  view->propagateFrameTrust();
  return result;
}

// There is no objective to check here. The common part validates the state and builds the problem
// that is actually solved.
SolveResult MINLPSolver::solveCSP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                  std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager,
                                  CSPTerminatorInterface* terminator) {
  const RunStateReset reset{[this] { resetRunState(); }};
  return solveCommon(result, std::move(adapter), std::move(convergence), manager, terminator, true);
}

// Shared by both entries. With an objective, problem_ has been set by the caller; for a plain
// constraint problem it is created here around the adapter.
SolveResult MINLPSolver::solveCommon(SolveResult& result, std::shared_ptr<AdapterInterface> adapter,
                                     std::shared_ptr<const Convergence> convergence,
                                     OptimizationManagerInterface* manager, CSPTerminatorInterface* terminator,
                                     bool plainCSP) {
  // The entry with an objective has already made this check.
  if (plainCSP && !adapter->AdapterConstraintsInterface::isStateValid(true))
    throw NaN_Inf_Problem("Invalid input state");
  if (adapter->constraintsNumber() > 0 && !adapter->hasConstraintsGradients())
    throw UnsupportedProblem("Input problem MUST have constraints gradients");
  if (adapter->integerRelaxationType() == INTEGER_RELAXATION_NONE)
    throw UnsupportedProblem("Input problem MUST support integer relaxation");
  // Held in a local because the feasible start below returns before the solver's own logging
  // context is set.
  const LoggerDataPtr data = manager ? manager->loggerData() : adapter->getLoggerData();
  if (plainCSP && adapter->isCurrentFeasible(convergence->constraintsTolerance())) {
    logInfo(logger_, data, "Input adapter is feasible - nothing to do");
    result = {NO_CHANGE, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }
  loggerData_ = data;
  messageHandler_ = std::make_shared<LockedMessageHandler>(
      logger_, loggerData_, options_->getInt("/OptimizationManager/clp_cbc_verbosity"), frame_);
  // Both terminators are passed on as plain pointers, so their owners live in this scope until the
  // run and the final query are over.
  std::shared_ptr<CSPfeasibilityTerminator> ownTerminator;
  std::unique_ptr<IntAwareCSPTerminator> intAware;
  if (plainCSP) {
    if (!terminator) {
      ownTerminator = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, 1.0, -1.0);
      terminator = ownTerminator.get();
    }
    // The index list is still to be filled by run() and is passed by address, so the terminator
    // tests the integers of this run.
    intAware = std::make_unique<IntAwareCSPTerminator>(terminator, &integerIndices_, config_.intTolerance);
    // The search for a feasible point becomes a problem with an objective, which lets the stages
    // treat both kinds alike.
    problem_ = std::make_shared<FeasibilityAdapter>(options_, adapter, 1.0, intAware.get(), 1.0);
  }
  convergence_ = std::move(convergence);
  // Sizes are read after the wrapping, from the problem that is solved and not from the caller's
  // adapter.
  n_ = problem_->dimension();
  m_ = problem_->constraintsNumber();
  runningModel_ = nullptr;
  manager_ = manager;
  {
    std::lock_guard<qx::opt::SharedMutex> lock(recordMutex_);
    // Solutions of an earlier solve must not count for this one, and the record is replaced under
    // the mutex that guards it.
    record_ = Record();
  }
  Status status = INTERNAL_ERROR;
  run(status);
  if (plainCSP) {
    // The final point goes back first. An accepted point of the terminator then replaces it and
    // turns the stop into success, while a stop without one remains a user termination.
    adapter->setCurrentPoint(problem_->currentPoint()->head(n_), false);
    Eigen::VectorXd x, c;
    if (status == USER_TERMINATED && intAware->result(x, c)) {
      adapter->setCurrentPoint(x.head(n_), false);
      status = SUCCESS;
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("CSP context: terminator changed status to %1%") % status.toString());
    }
  }
  result = {status,
            status == SUCCESS ? ConvergenceStatusEnum::SMALL_GRADIENT : ConvergenceStatusEnum::NEED_TO_CONTINUE};
  return result;
}

// Sorts the variables into fixed, continuous and integer, refuses what the stages cannot handle,
// estimates the penalty and runs the stages. Afterwards it turns their status and the recorded
// solutions into the final status and point.
MINLPSolver::Status MINLPSolver::run(Status& status) {
  logInfo(logger_, loggerData_, "Started MINLP Solver");
  const Eigen::VectorXd x0 = *problem_->currentPoint();
  const Eigen::VectorXd lower = *problem_->lowerBounds(), upper = *problem_->upperBounds();
  const auto types = problem_->variablesTypes();
  // The object can be used again, so the results of the previous classification are dropped.
  integerIndices_.clear();
  freedom_ = 0;
  double S = 0.0;
  for (int i = 0; i < n_; ++i) {
    if (near(lower[i], -kFltMax) || near(upper[i], kFltMax))
      throw UnsupportedProblem("MINLP Solver does not support unbounded design variables");
    const double r = upper[i] - lower[i];
    // A range of about 1e-7 or less makes the variable fixed: it counts neither as a degree of
    // freedom nor as an integer to branch on.
    if (std::abs(r) <= kSingle) continue;
    const bool integer = (*types)[size_t(i)] == INTEGER;
    // An integer with a range below 1, such as [2, 2.5], can take one value at most and is treated
    // as fixed. A range that misses 1 by rounding alone still counts as free.
    if (integer && !near(r, 1.0) && r < 1) continue;
    ++freedom_;
    if (integer) {
      integerIndices_.push_back(i);
      // S sums the ranges of the free integers and feeds the penalty estimate.
      S += r;
    }
  }
  // This test comes first, because a problem with everything fixed has no free integers either and
  // would get the less exact message.
  if (freedom_ == 0) throw InvalidProblem("MINLP solver invoked for problem with NO degrees of freedom!");
  if (integerIndices_.empty()) throw InvalidProblem("MINLP solver invoked for problem with NO integers!");
  // The relaxation, its difference gradients and the coordinate tests of the nested solves
  // tell points apart by tolerances relative to their magnitude (2.220446049250313e-12 and
  // above): at 2^34 that is already 0.04 of an integer step, and further out the stages no
  // longer resolve neighbouring integers (an untouched start or a neighbour of the minimiser
  // would be reported as the solution). A problem of integers alone is left to the integer
  // annealing, which searches every exactly representable integer; with continuous
  // variables beside them no other solver searches the integers, so the refusal is the
  // answer of the run.
  for (const int i : integerIndices_)
    if (std::max(std::abs(lower[i]), std::abs(upper[i])) > kLargestResolvedInteger) {
      static const char* const text = "MINLP Solver does not support integer variables beyond 2^34 in magnitude";
      if (freedom_ > int(integerIndices_.size())) throw UnsupportedByAnySolver(text);
      throw UnsupportedProblem(text);
    }
  // Made once the design space is known to hold free integers, so that a problem without
  // them is refused as such.
  generator_ = std::make_shared<OAGenerator>(options_, problem_, config_.pruneThreshold, logger_,
                                             loggerData_ ? LoggerData::create(loggerData_) : nullptr);
  const int k = int(integerIndices_.size());
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Design space: %1% vars (%2% reals + %3% integers), DoF count %4%") % n_ %
              (n_ - k) % k % freedom_);
  logInfo(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Integer relaxation type: %1%") % problem_->integerRelaxationType().toString());
  std::string linearPart;
  if (m_ > 0) {
    const auto linearity = problem_->constraintsLinearity();
    const auto linear = std::count(linearity->begin(), linearity->end(), ExternalUserProblemEnums::LINEAR);
    linearPart = (qv::toolbox::text::classicFormat(" [ %1% of which linear ]") % linear).str();
  }
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Constraints:  %1%%2%") % m_ % linearPart);
  // The smaller of two estimates is taken, one from the summed ranges and one from the number of
  // integers, and then clamped. With S = 10, three integers, a factor of 2 and a margin of 5 it is
  // min(20, 15) = 15. The stages may raise it once objective values are known.
  penalty_ = std::min(S * config_.penaltyFactor, k * config_.penaltyMargin);
  penalty_ = std::min(std::max(penalty_, config_.penaltyMin), config_.penaltyMax);
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Relaxation penalty estimated to %1%") % penalty_);
  // The flag is set after the tree search, which an early return can skip, so a value from a
  // previous run has to be cleared.
  stoppedAtTimeLimit_ = false;
  runStages(status);
  const int c = solutionsCount();
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Preliminary MINLP status %1%, solutions %2%") % status.toString() % c);
  // A severe message of COIN-OR means that one of its runs went wrong: the run failed,
  // whatever it found.
  if (messageHandler_ && messageHandler_->severe() && !isFatal(status.value())) {
    logWarning(logger_, loggerData_, "COIN-OR reported a severe error, the run failed");
    status = INTERNAL_ERROR;
  }
  const OptimizerStatusEnum s = status.value();
  // The remaining branches decide the final point. SUCCESS and INFEASIBLE_PROBLEM pass through
  // unchanged, together with the point that the stages left.
  if (s == USER_TERMINATED || s == INTERNAL_ERROR) {
    // A stopped or failed run leaves the adapter at the best integral point it found.
    if (c >= 1) setCurrentPoint(bestPoint());
  } else if (!isFatal(s) && s != INFEASIBLE_PROBLEM && s != SUCCESS) {
    if (c >= 1) {
      // An incumbent of a search cut short by its time limit is an improvement, not a
      // solution.
      status = stoppedAtTimeLimit_ ? IMPROVED : SUCCESS;
      setCurrentPoint(bestPoint());
    } else if (const Eigen::VectorXd p = nonFinitePoint(); p.size() > 0) {
      // Used when there is no proper solution: an integral point whose objective was not finite
      // still counts as an improvement.
      status = IMPROVED;
      setCurrentPoint(p);
    } else {
      // The stages have moved the current point, so the start is put back to agree with NO_CHANGE.
      status = NO_CHANGE;
      setCurrentPoint(x0);
    }
  }
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("MINLP Solver finished, status %1%, discovered %2% solutions") %
              status.toString() % c);
  return status;
}

// The best objective is read after a solution is known to exist, and otherwise left out of the
// line.
void MINLPSolver::logSolutionsSoFar() {
  const std::string best =
      hasSolution() ? (qv::toolbox::text::classicFormat(", best obj %1%") % bestObjective()).str() : std::string();
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Solutions discovered so far: %1%%2%") % solutionsCount() % best);
}

// Solves the relaxed problem from several starts and keeps the feasible point with the lowest
// objective. SUCCESS means that this point is already integral and INFEASIBLE_PROBLEM that none
// was feasible. MAXIMAL_ITERATIONS_REACHED tells the caller to go on with the integer stages, and
// a fatal status is returned at once.
MINLPSolver::Status MINLPSolver::initialSolve(const Eigen::VectorXd&) {
  const std::string L = nlpKindName(NLPKindEnum::NLP, false);
  MyRandomGenerator random;
  // The seed comes from the problem's sizes, so the same problem gets the same starts on every
  // run. Three integers, 2 constraints, 4 degrees of freedom and 5 variables give 14.
  random.setSeed(int(integerIndices_.size()) + m_ + freedom_ + n_);
  // One attempt per variable up to the configured limit, and at least one: 8 variables with a
  // limit of 5 give 5, and a limit of 0 gives 1.
  const int A = std::max(1, std::min(n_, config_.maxRandomRestarts));
  Eigen::VectorXd B;
  double fB = kFltMax;
  bool extraGranted = false;
  const Eigen::VectorXd lower = *problem_->lowerBounds(), upper = *problem_->upperBounds();
  // The counter advances at the end of the body, because an extra attempt repeats the loop without
  // counting.
  for (int k = 0; k < A;) {
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("%1%: initial solve started, attempt %2%/%3%") % L % (k + 1) % A);
    Status s = INTERNAL_ERROR;
    solveNLPSubproblem(s, problem_, false, nullptr, NLPKindEnum::NLP, nullptr);
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("%1%: initial solve finished with status %2%") % L % s.toString());
    if (isFatal(s.value())) return s;
    if (problem_->isCurrentFeasible(1.0)) {
      const Eigen::VectorXd x = *problem_->currentPoint();
      if (isIntegral(x.data(), integerIndices_, config_.intTolerance)) {
        // The three trailing entries are the objective and the two relaxation variables, left at
        // zero for a point that needs no relaxation.
        Eigen::VectorXd candidate = Eigen::VectorXd::Zero(n_ + 3);
        candidate.head(n_) = x;
        // An integral point is judged here even if a later attempt gives a lower relaxed
        // objective, so it is not lost as a solution.
        const MINLPStatusEnum e = examineCandidate(nullptr, &candidate, nullptr);
        logInfo(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("%1%: initial solve produced integral solution, examination status %2%") %
                L % minlpStatusName(e));
        if (e == MINLPStatusEnum::GOOD_LUCK)
          logInfo(logger_, loggerData_,
                  qv::toolbox::text::classicFormat("%1%: proper integral solution established") % L);
      }
      const double f = problem_->currentObjectiveValue();
      // The first feasible point is taken whatever its objective, later ones have to be lower.
      if (B.size() == 0 || f < fB) {
        B = x;
        fB = f;
      }
    }
    // The next start: a random move of every coordinate, whole steps for the integers.
    const Eigen::VectorXd x = *problem_->currentPoint();
    // The moves widen with each attempt: with 5 attempts the scale goes from 1 at the first to 1 +
    // 40 / 5 = 9 at the last.
    const double scale = 1 + 10.0 * k / A;
    Eigen::VectorXd y(n_), r(n_);
    for (int draw = 0; draw < 1000; ++draw) {
      random.uniform(r.data(), n_);
      for (int i = 0; i < n_; ++i) y[i] = x[i] + std::max(1.0, std::abs(x[i])) * (2 * r[i] - 1) * scale;
      // Replaces the continuous move for the integers by whole steps from the rounded value, at
      // scale 9 between -9 and 9.
      for (const int i : integerIndices_) y[i] = std::rint(x[i]) + std::rint((2 * random.uniform() - 1) * scale);
      y = y.cwiseMax(lower).cwiseMin(upper);
      // Clamping or zero steps can lead back to the old point, so the draw is repeated until some
      // coordinate moves, at most 1000 times.
      if ((y - x).cwiseAbs().maxCoeff() > kTiny) break;
    }
    problem_->setCurrentPoint(y, false);
    // After the last attempt without a feasible result, a random start that happens to be feasible
    // earns one more solve. The flag keeps this from repeating.
    if (!extraGranted && k + 1 == A && B.size() == 0 && problem_->isCurrentFeasible(1.0)) {
      extraGranted = true;
      continue;
    }
    ++k;
  }
  if (B.size() == 0) {
    logInfo(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("%1%: no one solution obtained, treated as %2%") % L % "INFEASIBLE_PROBLEM");
    return INFEASIBLE_PROBLEM;
  }
  // The loop leaves the problem at a random start, so the best point is restored before the next
  // stage reads it.
  problem_->setCurrentPoint(B, false);
  if (isIntegral(B.data(), integerIndices_, config_.intTolerance)) {
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("%1%: best solution is integral, finished") % L);
    return SUCCESS;
  }
  return MAXIMAL_ITERATIONS_REACHED;
}

// Runs the relaxed solve, then the feasibility pump unless an integral feasible point is at hand,
// then outer approximation. An earlier stage that settles the matter or fails fatally returns at
// once.
MINLPSolver::Status MINLPSolver::runStages(Status& status) {
  status = SUCCESS;
  // Taken before the relaxed solve moves the point, so that the penalty can reflect the objective
  // at both ends.
  const double f0 = problem_->currentObjectiveValue();
  // An auxiliary problem solved against the clock goes straight to the integer stages.
  const bool limited = convergence_ && !convergence_->noTimeLimit();
  const bool auxiliary =
      convergence_ && convergence_->problemFlavor() == OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  if (config_.solveRelaxedInitialNLP && !(limited && auxiliary)) {
    status = initialSolve(*problem_->currentPoint());
    if (status != MAXIMAL_ITERATIONS_REACHED) return status;
    status = SUCCESS;
  }
  const double f1 = problem_->currentObjectiveValue();
  // The penalty has to outweigh the objective. With values of -200 and 50 and a margin of 10 it
  // becomes at least 2000, before the configured limits apply.
  penalty_ = std::max(penalty_, std::max({1.0, std::abs(f0), std::abs(f1)}) * config_.penaltyMargin);
  penalty_ = std::min(std::max(penalty_, config_.penaltyMin), config_.penaltyMax);
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Relaxation penalty fixed to %1%") % penalty_);
  traceAdapter("After initial solve:\n");

  const Eigen::VectorXd x = *problem_->currentPoint();
  const bool integralFeasible =
      problem_->isCurrentFeasible(1.0) && isIntegral(x.data(), integerIndices_, config_.intTolerance);
  if (integralFeasible) {
    const double v = problem_->currentObjectiveValue();
    Eigen::VectorXd candidate = Eigen::VectorXd::Zero(n_ + 3);
    candidate.head(n_) = x;
    if (Numerics::isFinite(v)) {
      // The comparison is strict, so a point that the initial solve has already recorded is not
      // recorded again.
      if (v < bestObjective()) {
        candidate[n_] = v;
        recordSolution(candidate, v, nullptr);
        setGlobalStatus(MINLPStatusEnum::GOOD_LUCK);
      }
    } else {
      logWarning(logger_, loggerData_, "Got NaN/Inf response in NLP objective");
      // Kept apart from the solutions: run() falls back on it when no solution was found.
      recordNonFinitePoint(candidate);
    }
    logInfo(logger_, loggerData_, "Feasible integral state - FP stage skipped");
  }
  logSolutionsSoFar();

  OAGenerator::OALPPtr fpCuts;
  if (!integralFeasible && config_.feasibilityPump) {
    logInfo(logger_, loggerData_, "Start NLP Feasibility Pump");
    std::string details;
    FeasibilityPumpResult pump;
    runFeasibilityPump(pump, &details);
    if (isFatal(pump.status.value())) {
      logWarning(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Feasibilit Pump finished with fatal status %1%") % pump.status.toString());
      if (!details.empty())
        logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Tentative details: %1%") % details);
      // A fatal pump ends the run. Any other outcome, even without cuts, goes on to outer
      // approximation.
      return status = pump.status;
    }
    status = pump.status;
    fpCuts = pump.cuts;
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("Done  NLP Feasibility Pump, status %1%, collected %2% cuts") %
                status.toString() % (fpCuts ? fpCuts->matrix.rows() : 0));
  }
  if (!config_.fpCutsTransfer) {
    logInfo(logger_, loggerData_, "FP cuts transfer disabled, no cuts leaved for OA");
    // With an empty set the next stage builds its LP from cuts at the current point alone.
    fpCuts.reset();
  }
  traceAdapter("After FP:\n");
  logSolutionsSoFar();
  return status = outerApproximation(fpCuts);
}

// Builds a linear relaxation from the cuts, solves it and hands it to Cbc, which calls the cut
// pass at integer solutions. When an LP or the search gives no usable result, the fallback status
// leaves the verdict to run(), which looks at the recorded solutions.
MINLPSolver::Status MINLPSolver::outerApproximation(OAGenerator::OALPPtr F) {
  const Status fallback = MAXIMAL_ITERATIONS_REACHED;
  if (!config_.outerApproximation) return fallback;
  OsiClpSolverInterface lp;
  attachToSolver(lp, true);
  const Eigen::VectorXd x = *problem_->currentPoint();
  bool reused = false;
  OAGenerator::OALPPtr G = generator_->oaCuts(x, !F, true, bool(F), true, reused);
  // With pump cuts in hand a null answer is followed by a second request with other settings. If
  // that fails too, the pump cuts are used by themselves.
  if (!G && F) G = generator_->oaCuts(x, false, true, false, true, reused);
  if (G) {
    if (F) {
      // From here on a non-null G means that both sets exist: F holds all rows and G the local
      // ones. If there were no pump cuts, F takes over the local set and G is emptied.
      F->appendRows(*G);
    } else {
      F = G;
      G.reset();
    }
  } else if (!F) {
    logWarning(logger_, loggerData_, "Unable to produce OA cuts!");
    return INTERNAL_ERROR;
  }
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Gathered %1% cuts (local %2%)") % F->matrix.rows() %
              (G ? G->matrix.rows() : F->matrix.rows()));
  std::string details;
  loadRelaxation(lp, *F, 1.0);
  guardedInitialSolve(lp);
  // A callback's exception is held in the frame while COIN-OR code is on the stack and is thrown
  // again here, before the LP status is read.
  frame_.rethrowIfFailed();
  CoinStatusEnum q = lpCoinStatus(lp, &details);
  // The combined cuts can contradict each other, so the LP is loaded again with the local ones.
  // Without a separate local set there is nothing smaller to try.
  if (q == CoinStatusEnum::COIN_INFEASIBLE && G) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Initial solve resulted in %1% status, redo with only local cuts") %
                   coinStatusName(q));
    loadRelaxation(lp, *G, 1.0);
    guardedInitialSolve(lp);
    frame_.rethrowIfFailed();
    q = lpCoinStatus(lp, &details);
  }
  if (q != CoinStatusEnum::COIN_SUCCESS) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Initial solve finished with %1% status") % coinStatusName(q));
    logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Tentative details: %1%") % details);
    return fallback;
  }
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Continuous inited with %1% cuts") % lp.getNumRows());

  // The model works on its own clone of the LP, so the cuts have to be loaded before this point.
  CbcModel model(lp);
  struct Running {
    // Refers to the solver's own pointer and clears it on each return or exception. It is declared
    // after the model and so is destroyed first, which keeps the pointer from outliving its
    // target.
    CbcModel*& slot;
    ~Running() { slot = nullptr; }
  } running{runningModel_};
  // Set before the first solve, because the callbacks find the node, the global cuts and the
  // solver through it.
  runningModel_ = &model;
  attachToModel(model);
  model.setNumberBeforeTrust(0);
  if (config_.forbidStrongBranching) {
    CbcFeasibilityNoStrong noStrong;
    // The model clones the object, so the local may end with this block.
    model.setProblemFeasibility(noStrong);
    logInfo(logger_, loggerData_, "Strong branching disabled via options");
  }
  CutGenerator generator(this);
  // The flags switch off the normal calls and the calls at infeasible nodes and leave those at
  // solutions, which is where the pass expects integral input.
  model.addCutGenerator(&generator, 1, "OAcuts", false, true, false, -100, -1, -1);
  model.setHowOftenGlobalScan(1);
  guardedInitialSolve(model);
  frame_.rethrowIfFailed();
  q = initialSolveCoinStatus(model, &details);
  if (q != CoinStatusEnum::COIN_SUCCESS) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("CBC initial solve finished with %1% status") % coinStatusName(q));
    logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Tentative details: %1%") % details);
    return fallback;
  }
  if (hasSolution()) {
    const double c = cutoff(1.0);
    logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Best objective [cutoff] set to %1%") % c);
    // Solutions of the earlier stages are in the solver's record and unknown to Cbc. The cutoff
    // makes the search look for better ones only.
    model.setBestObjectiveValue(c);
  }
  if (convergence_ && !convergence_->noTimeLimit() && convergence_->timeLimit() > 0) {
    // The run's time limit is wall time, as everywhere else; Cbc's default clock is the
    // process's CPU time, which moves in steps and not at all while the run waits.
    model.setUseElapsedTime(true);
    model.setMaximumSeconds(convergence_->timeLimit());
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("CBC B&B started, timeout %1% sec") % convergence_->timeLimit());
  } else {
    logInfo(logger_, loggerData_, "CBC B&B started");
  }
  model.branchAndBound(0);
  // Cleared before a kept exception is thrown again, since the search is over and nothing should
  // reach the model through the pointer.
  runningModel_ = nullptr;
  frame_.rethrowIfFailed();
  const std::string best =
      hasSolution() ? (qv::toolbox::text::classicFormat(", best obj %1%") % bestObjective()).str() : std::string();
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("Solutions discovered: %1%%2%") % solutionsCount() % best);
  // A search that the watcher stopped or whose sub-problem failed ends as such, whatever Cbc
  // makes of it.
  const MINLPStatusEnum global = globalStatus();
  if (global == MINLPStatusEnum::TERMINATED || global == MINLPStatusEnum::FATAL_TERMINATED) {
    const Status stopped = global == MINLPStatusEnum::TERMINATED ? USER_TERMINATED : INTERNAL_ERROR;
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("CBC B&B stopped with global status %1%, finished with status %2%") %
                   minlpStatusName(global) % stopped.toString());
    return stopped;
  }
  // Read after the search for run(), which reports an incumbent as IMPROVED if time ran out and as
  // SUCCESS otherwise.
  stoppedAtTimeLimit_ = model.isSecondsLimitReached();
  q = modelCoinStatus(model, &details);
  if (q == CoinStatusEnum::COIN_SUCCESS) {
    if (hasSolution()) {
      setCurrentPoint(bestPoint());
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("CBC B&B finished with status %1%, best obj %2%") % coinStatusName(q) %
                  bestObjective());
    } else {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("CBC B&B finished with status %1%") % coinStatusName(q));
    }
    // IMPROVED is returned even for a completed search. run() turns it into the final status:
    // SUCCESS with a recorded solution and no time-out, NO_CHANGE if nothing at all was found.
    return IMPROVED;
  }
  logWarning(logger_, loggerData_,
             qv::toolbox::text::classicFormat("CBC B&B finished with %1% status") % coinStatusName(q));
  logWarning(logger_, loggerData_, qv::toolbox::text::classicFormat("Tentative details: %1%") % details);
  return fallback;
}

}  // namespace qx::opt
