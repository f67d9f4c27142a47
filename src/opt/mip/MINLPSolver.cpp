/*
 * Runs the linear and nonlinear sub-solves of a mixed-integer nonlinear search and keeps the best
 * point found. A cut set becomes a linear relaxation in loadRelaxation, Clp and Cbc solve it in
 * solveCutsMILP, and Cbc calls back through the cut generator and event handler while
 * runningModel_ points at the model. Nonlinear sub-problems go through a nested
 * OptimizationManager in solveNLPSubproblem. Candidates that pass the nonlinear checks enter
 * record_, which recordMutex_ protects. Failures inside callbacks are held in frame_ and raised
 * again after Cbc returns, so each solver call is followed by rethrowIfFailed before its results
 * are read.
 */
#include "opt/mip/MINLPSolver.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/lp/ClpGuard.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/mip/CbcDriver.h"
#include "opt/mip/CoinStatus.h"
#include "opt/mip/LockedMessageHandler.h"
#include "opt/mip/MINLPCbc.h"
#include "opt/nlp/CSPfeasibilityTerminator.h"
#include "opt/nlp/NLPfeasibilityAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <coin/CbcModel.hpp>
#include <coin/CoinPackedMatrix.hpp>
#include <coin/OsiAuxInfo.hpp>
#include <coin/OsiClpSolverInterface.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

namespace qx::opt {

namespace {
using namespace minlp;

// Side is -1 for a lower and 1 for an upper bound. A bound equal to side * kFltMax differs by 0
// and counts as absent, while a bound of 5 is far outside the tolerance of 6 * kTiny.
bool noBound(double b, double side) {
  return std::abs(b - side * kFltMax) <= (std::min(kFltMax, std::abs(b)) + 1) * kTiny;
}
}  // namespace

// ---- Cbc callbacks ----

MINLPSolver::CutGenerator::CutGenerator(MINLPSolver* owner) : owner_(owner) {}
// Cbc works on clones, and each of them points to the same owner, so cuts and failures from all
// clones meet in one solver.
CglCutGenerator* MINLPSolver::CutGenerator::clone() const { return new CutGenerator(owner_); }
// Hands the work to generateOACuts inside frame_, so that a failure does not travel through Cbc's
// own code. If an earlier callback has failed, no cuts are generated.
void MINLPSolver::CutGenerator::generateCuts(const OsiSolverInterface& si, OsiCuts& cs, const CglTreeInfo) {
  // After a failure every node still asked about is pruned until Cbc sees the stop.
  auto prune = [&] {
    owner_->stopRunningModel();
    // The running model's solver carries the branch-and-bound information Cbc looks at; the solver
    // passed in is the fallback when no model is registered.
    OsiSolverInterface* solver = owner_->runningModel_ ? owner_->runningModel_->solver() : nullptr;
    if (auto* bab = dynamic_cast<OsiBabSolver*>(solver ? solver->getAuxiliaryInfo() : si.getAuxiliaryInfo()))
      bab->setMipBound(kDblMax);
  };
  if (owner_->frame_.failed()) return prune();
  owner_->frame_.run([&] { owner_->generateOACuts(si, cs); }, prune);
}

MINLPSolver::EventHandler::EventHandler(MINLPSolver* owner) : owner_(owner) {}
CbcEventHandler* MINLPSolver::EventHandler::clone() const { return new EventHandler(owner_); }
CbcEventHandler::CbcAction MINLPSolver::EventHandler::event(CbcEvent whichEvent) { return event(whichEvent, nullptr); }
// The answer starts as stop, so a callback that fails before assigning it still tells Cbc to end.
// The base call supplies the default action, which becomes stop after stopRunningModel.
CbcEventHandler::CbcAction MINLPSolver::EventHandler::event(CbcEvent whichEvent, void* data) {
  const CbcAction base = CbcEventHandler::event(whichEvent, data);
  int answer = stop;
  owner_->frame_.run([&] { answer = owner_->onEvent(base); }, [&] { owner_->stopRunningModel(); });
  return static_cast<CbcAction>(answer);
}

// A held failure is tested first, so that the user's query is not called again once the run is
// lost. A user stop also sets the global status, by which callers tell it from an infeasible
// model.
int MINLPSolver::onEvent(int action) {
  if (frame_.failed()) return CbcEventHandler::stop;
  if (!watch()) {
    logInfo(logger_, loggerData_, "Got end-user termination request");
    stopRunningModel();
    setGlobalStatus(MINLPStatusEnum::TERMINATED);
    return CbcEventHandler::stop;
  }
  return action;
}

// Changes the default action instead of interrupting Cbc, so the stop takes effect at the next
// event the handler answers.
void MINLPSolver::stopRunningModel() {
  if (runningModel_ && runningModel_->getEventHandler())
    runningModel_->getEventHandler()->setDfltAction(CbcEventHandler::stop);
}

// A false answer from the query is read as a request to terminate.
bool MINLPSolver::watch() { return problem_->submitQuery(manager_, nullptr, false); }

// ---- object ----

MINLPSolver::MINLPSolver(std::shared_ptr<OptionsList> options)
    : options_(std::move(options)),
      config_(options_ ? MINLPConfiguration::read(*options_) : MINLPConfiguration()),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::MINLP)) {}

MINLPSolver::~MINLPSolver() = default;

void MINLPSolver::registerOptions(Registry& registry) { registerMINLPSolverOptions(registry); }

EnumWrapper<LinearityTypeEnum> MINLPSolver::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<LinearityTypeEnum> MINLPSolver::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}

// Only the record is cleared under the lock; the other members are reset without one, so no solve
// or callback may be active at this time.
void MINLPSolver::resetRunState() {
  loggerData_.reset();
  messageHandler_.reset();
  problem_.reset();
  convergence_.reset();
  generator_.reset();
  n_ = freedom_ = m_ = 0;
  penalty_ = 0.0;
  runningModel_ = nullptr;
  manager_ = nullptr;
  stoppedAtTimeLimit_ = false;
  integerIndices_.clear();
  std::lock_guard<qx::opt::SharedMutex> lock(recordMutex_);
  record_ = Record();
}

// USER_TERMINATED counts as fatal so that nested solves unwind, whereas INFEASIBLE_PROBLEM does
// not, because callers treat it as an ordinary outcome.
bool MINLPSolver::isFatal(OptimizerStatusEnum s) const {
  return s == INVALID_PROBLEM || s == INTERNAL_ERROR || s == INVALID_OPTION || s == USER_TERMINATED ||
         s == NAN_INF_PROBLEM || s == UNSUPPORTED_PROBLEM;
}

// Takes the first n_ values only, so a candidate with its three extra slots can be passed as it
// is.
void MINLPSolver::setCurrentPoint(const Eigen::VectorXd& x) { problem_->setCurrentPoint(x.head(n_), false); }

void MINLPSolver::traceAdapter(const char* title) {
  // Printing the whole problem is costly, so the text is built only when trace output is on.
  if (!logger_ || !logger_->isEnabled(LoggingLevelEnum::Trace, loggerData_)) return;
  qv::toolbox::text::ClassicStringStream out;
  out << title << *problem_;
  logger_->trace(out.str(), loggerData_);
}

// ---- run record ----

bool MINLPSolver::recordSolution(const Eigen::VectorXd& x, double value, OsiSolverInterface* lp) {
  // The caller must have compared the value with bestObjective, as there is no such test here. The
  // point needs n_ + 3 entries, because the relaxation variables are read for the log.
  std::lock_guard<qx::opt::SharedMutex> lock(recordMutex_);
  ++record_.solutions;
  logInfo(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Best solution improved: %1% -> %2% [count %3%], relaxation vars %4% / %5%") %
          record_.bestObjective % value % record_.solutions % x[n_ + 1] % x[n_ + 2]);
  // Tells whether the integer assignment differs from the former best; a first solution counts as
  // changed. Going from 2 to 3 is a change, 2 to 2.0000001 is not.
  bool changed = record_.best.size() == 0;
  if (!changed)
    for (const int i : integerIndices_)
      if ((changed = std::abs(x[i] - record_.best[i]) > 0.5)) break;
  record_.best = x;
  record_.bestObjective = value;
  // Cbc is given a slightly lower value than the real one, so that it looks only for solutions
  // that are better by a margin. With a value of 200 and an epsilon of 1e-6 it sees 199.9998; the
  // max with 1 keeps a margin when the value is near 0.
  if (lp)
    if (auto* bab = dynamic_cast<OsiBabSolver*>(lp->getAuxiliaryInfo()))
      bab->setSolution(x.data(), int(x.size()),
                       value - std::max(std::abs(value), 1.0) * std::min(0.01, config_.decrementEpsilon));
  return changed;
}

void MINLPSolver::recordNonFinitePoint(const Eigen::VectorXd& candidate) {
  std::lock_guard<qx::opt::SharedMutex> lock(recordMutex_);
  // Keeps only the latest such point.
  record_.nonFinite = candidate;
}

void MINLPSolver::setGlobalStatus(MINLPStatusEnum s) {
  // The upgrade lock keeps other writers out between reading the old status and storing the new
  // one, while readers can still enter. Both terminated states are final: a later GOOD_LUCK cannot
  // replace them until the record is reset.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(recordMutex_);
  const MINLPStatusEnum current = record_.status;
  if (current == MINLPStatusEnum::TERMINATED || current == MINLPStatusEnum::FATAL_TERMINATED || current == s) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> unique(lock);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Global status changed: %1% -> %2%") % minlpStatusName(current) %
               minlpStatusName(s));
  record_.status = s;
}

double MINLPSolver::bestObjective() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.bestObjective;
}
int MINLPSolver::solutionsCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.solutions;
}
// Returns a copy made under the lock, so it stays valid when another thread records a better
// point; it is empty before the first solution.
Eigen::VectorXd MINLPSolver::bestPoint() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.best;
}
Eigen::VectorXd MINLPSolver::nonFinitePoint() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.nonFinite;
}
MINLPStatusEnum MINLPSolver::globalStatus() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.status;
}
bool MINLPSolver::hasSolution() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(recordMutex_);
  return record_.best.size() > 0;
}
// The objective value the next solution has to reach. For a best of 200, a factor of 1000 and an
// epsilon of 1e-6 the step is 200 * 0.001 and the result 199.8. Factors below 1 count as 1, and
// the step is limited to 1 percent of the larger of 1 and the best value's magnitude.
double MINLPSolver::cutoff(double factor) const {
  const double best = bestObjective();
  return best - std::max(std::abs(best), 1.0) * std::min(0.01, std::max(1.0, factor) * config_.decrementEpsilon);
}
bool MINLPSolver::relaxationActive(const Eigen::VectorXd& c) const {
  return std::abs(c[n_ + 1]) > kSingle || std::abs(c[n_ + 2]) > kSingle;
}

// ---- linear relaxation ----

void MINLPSolver::loadRelaxation(OsiSolverInterface& lp, const OAGenerator::OALP& cuts, double factor) {
  // The columns are the n_ variables, the objective at n_, the relaxation variables at n_ + 1 and
  // n_ + 2, and in the pump stage further columns behind them. With n_ = 4, 7 columns mean the OA
  // stage and more mean FP.
  const int N = int(cuts.matrix.cols()), rows = int(cuts.matrix.rows());
  const bool fp = N > n_ + 3;
  const Eigen::VectorXd lower = *problem_->lowerBounds(), upper = *problem_->upperBounds();
  // These defaults, from zero upward at cost 1, are what the extra pump columns keep; the columns
  // up to n_ + 2 are adjusted below.
  std::vector<double> cl(size_t(N), 0.0), cu(size_t(N), kDblMax), objective(size_t(N), 1.0);
  for (int j = 0; j < n_; ++j) {
    cl[size_t(j)] = noBound(lower[j], -1) ? -kDblMax : lower[j];
    cu[size_t(j)] = noBound(upper[j], 1) ? kDblMax : upper[j];
    objective[size_t(j)] = 0.0;
  }
  // The objective may be negative, so the default lower bound of zero must go.
  cl[size_t(n_)] = -kDblMax;
  // The pump allows no relaxation of the cuts, so both relaxation columns are fixed at zero there.
  const double v = fp ? 0.0 : config_.relaxationUpperBound;
  // In the pump the objective column is only capped by cutoff and costs nothing, which leaves the
  // extra columns to be minimised. In the OA stage it keeps cost 1 and is itself the goal.
  if (fp) {
    cu[size_t(n_)] = cutoff(factor);
    objective[size_t(n_)] = 0.0;
  }
  cu[size_t(n_ + 1)] = cu[size_t(n_ + 2)] = v;
  objective[size_t(n_ + 1)] = objective[size_t(n_ + 2)] = penalty_;
  // The row starts are copied into Coin's index type, and rows + 1 entries are needed to close the
  // last row. No row lengths are passed, so the matrix must be row-ordered and compressed.
  std::vector<CoinBigIndex> starts(cuts.matrix.outerIndexPtr(), cuts.matrix.outerIndexPtr() + rows + 1);
  const CoinPackedMatrix matrix(false, N, rows, cuts.matrix.nonZeros(), cuts.matrix.valuePtr(),
                                cuts.matrix.innerIndexPtr(), starts.data(), nullptr);
  guardedLoadProblem(lp, matrix, cl.data(), cu.data(), objective.data(), cuts.lower.data(), cuts.upper.data());
  // Comes after the load, which replaces the model and with it any integer marks.
  for (const int i : integerIndices_) lp.setInteger(i);
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Loaded LP: stage %1%, cols %2%, rows %3%, integers %4%") %
               (fp ? "FP" : "OA") % N % rows % integerIndices_.size());
}

// Drops the pump's extra columns, rounds the integers, for example 2.9999999 to 3, and then clips
// the variables to their bounds, since an LP solution may exceed them by its tolerance. The three
// extra slots stay as the LP gave them.
Eigen::VectorXd MINLPSolver::candidateFromLP(const OsiSolverInterface& lp) const {
  Eigen::VectorXd c = Eigen::Map<const Eigen::VectorXd>(lp.getColSolution(), n_ + 3);
  for (const int i : integerIndices_) c[i] = std::rint(c[i]);
  const Eigen::VectorXd lower = *problem_->lowerBounds(), upper = *problem_->upperBounds();
  c.head(n_) = c.head(n_).cwiseMax(lower).cwiseMin(upper);
  return c;
}

void MINLPSolver::attachToSolver(OsiSolverInterface& lp, bool withBranchAndBoundInfo) {
  if (messageHandler_) lp.passInMessageHandler(messageHandler_.get());
  if (withBranchAndBoundInfo) {
    // A local object is enough, because the solver stores its own clone.
    OsiBabSolver info(3);
    lp.setAuxiliaryInfo(&info);
  }
}

void MINLPSolver::attachToModel(CbcModel& model) {
  if (messageHandler_) model.passInMessageHandler(messageHandler_.get());
  // Cbc clones the handler as well, so this one may end with the method.
  const EventHandler events(this);
  model.passInEventHandler(&events);
}

// ---- candidates ----

MINLPStatusEnum MINLPSolver::examineCandidate(const OsiSolverInterface* lp, const Eigen::VectorXd* point,
                                              double* bestSeen) {
  // A given point takes precedence; without one, lp must not be null. The tests run from cheap to
  // costly: integrality, constraints, then the objective. AWAITING covers both a rejected
  // candidate and a feasible one that does not improve the record.
  Eigen::VectorXd candidate;
  if (point) {
    if (!isIntegral(point->data(), integerIndices_, config_.intTolerance)) return MINLPStatusEnum::AWAITING;
    candidate = point->head(n_ + 3);
  } else {
    if (!isLPSolutionFeasible(*lp, config_.colTolerance, config_.rowTolerance, n_) ||
        !isIntegral(lp->getColSolution(), integerIndices_, config_.intTolerance))
      return MINLPStatusEnum::AWAITING;
    candidate = candidateFromLP(*lp);
  }
  const Eigen::VectorXd x = candidate.head(n_);
  if (m_ > 0) {
    Eigen::VectorXd c(m_);
    problem_->evaluateConstraints(x, c);
    // Tested before feasibility, because comparisons with NaN would give a meaningless verdict.
    // Unlike a bad objective, this case does not store the point.
    if (!Numerics::isFinite(c.data(), m_)) {
      logWarning(logger_, loggerData_, "Got NaN/Inf responses in NLP constraints");
      return MINLPStatusEnum::NAN_INF_CONSTRAINTS;
    }
    if (!problem_->areConstraintsFeasible(c, 1.0)) return MINLPStatusEnum::AWAITING;
  }
  const double f = problem_->objectiveValue(x);
  if (Numerics::isFinite(f)) {
    // Updated for each feasible candidate with a finite objective, even if the record is better.
    if (bestSeen) *bestSeen = std::min(*bestSeen, f);
    if (f < bestObjective()) {
      recordSolution(candidate, f, runningModel_ ? runningModel_->solver() : nullptr);
      return MINLPStatusEnum::GOOD_LUCK;
    }
    return MINLPStatusEnum::AWAITING;
  }
  logWarning(logger_, loggerData_, "Got NaN/Inf response in NLP objective");
  recordNonFinitePoint(candidate);
  return MINLPStatusEnum::NAN_INF_OBJECTIVE;
}

// ---- the Cbc run over one cut set ----

Eigen::VectorXd MINLPSolver::solveCutsMILP(const OAGenerator::OALP& cuts, std::string* details, double factor) {
  const std::string label = cuts.matrix.cols() > n_ + 3 ? "-FP" : "";
  // Stays empty on each early return, which is how callers recognise failure.
  Eigen::VectorXd x;
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("CBC%1%: STARTED {") % label);
  OsiClpSolverInterface lp;
  if (messageHandler_) lp.passInMessageHandler(messageHandler_.get());
  loadRelaxation(lp, cuts, factor);
  // The continuous relaxation is solved first, so an infeasible or broken LP ends here before a
  // Cbc model is built.
  guardedInitialSolve(lp);
  frame_.rethrowIfFailed();
  CoinStatusEnum q = lpCoinStatus(lp, details);
  if (q != CoinStatusEnum::COIN_SUCCESS) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("} CBC%1%[continuous]: FINISHED with suspicious status %2%") % label %
                   coinStatusName(q));
    return x;
  }
  // The model works on its own copy of the solver, so the final solution is read from
  // model.solver() and not from lp.
  CbcModel model(lp);
  attachToModel(model);
  // The model's pointer stays in the record only while Cbc runs; it goes with every exit.
  struct Running {
    CbcModel*& slot;
    ~Running() { slot = nullptr; }
  } running{runningModel_};
  // From here the callbacks can reach the model, to stop it or to hand it a new solution.
  runningModel_ = &model;
  guardedInitialSolve(model);
  runningModel_ = nullptr;
  frame_.rethrowIfFailed();
  q = initialSolveCoinStatus(model, details);
  if (q != CoinStatusEnum::COIN_SUCCESS) {
    logWarning(logger_, loggerData_,
               qv::toolbox::text::classicFormat("} CBC%1%[initial]: FINISHED with suspicious status %2%") % label %
                   coinStatusName(q));
    return x;
  }
  // The smaller of the OpenMP limit and the option wins: 8 and 4 give 4 threads. Below 2 the
  // thread argument is left out and Cbc runs serially.
  const int threads = std::min(omp_get_max_threads(), options_->getInt("/OptimizationManager/allow_multithreading"));
  std::vector<std::string> arguments;
  if (threads >= 2 && CbcModel::haveMultiThreadSupport()) arguments = {"-thread", std::to_string(threads)};
  arguments.emplace_back("-solve");
  runningModel_ = &model;
  runCbcDriver(arguments, model);
  runningModel_ = nullptr;
  frame_.rethrowIfFailed();
  q = modelCoinStatus(model, details);
  if (q != CoinStatusEnum::COIN_SUCCESS) {
    logWarning(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("} CBC%1%: FINISHED with suspicious status %2%") % label % coinStatusName(q));
    return x;
  }
  x = candidateFromLP(*model.solver());
  logInfo(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("CBC%1%: success, relaxation vars %2% / %3%") % label % x[n_ + 1] % x[n_ + 2]);
  logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("} CBC%1%: FINISHED") % label);
  return x;
}

// ---- NLP sub-problems ----

namespace {
// Gives the adapter's integer variables back their type and bounds on every way out of a
// sub-problem solve.
class IntegerStateGuard {
 public:
  explicit IntegerStateGuard(AdapterCoordinatesInterface& adapter) : adapter_(adapter) {}
  ~IntegerStateGuard() { finish(); }
  IntegerStateGuard(const IntegerStateGuard&) = delete;
  IntegerStateGuard& operator=(const IntegerStateGuard&) = delete;
  // The flag is set before the call, so the variables are released even if fixing them throws
  // halfway. relax follows the same order.
  void fix() {
    fixed_ = true;
    adapter_.fixIntegerVariables();
  }
  void relax() {
    relaxed_ = true;
    adapter_.relaxIntegerVariables();
  }
  // Can be called repeatedly, since the flag is cleared. The integrality check uses it to undo the
  // fixing alone while the relaxation stays in force.
  void release() {
    if (fixed_) adapter_.releaseIntegerVariables();
    fixed_ = false;
  }
  // The destructor calls this again after an explicit finish, which then does nothing.
  void finish() {
    if (relaxed_) adapter_.restoreIntegerVariables();
    relaxed_ = false;
    release();
  }

 private:
  AdapterCoordinatesInterface& adapter_;
  bool fixed_ = false;
  bool relaxed_ = false;
};
}  // namespace

// Solves one nonlinear sub-problem, with the integers either fixed or relaxed, and leaves the
// resulting point in the adapter. The status is both stored in the argument and returned. When an
// unfixed solve ends near integers, a second pass with fixed integers tries to make the point
// exactly integral.
MINLPSolver::Status MINLPSolver::solveNLPSubproblem(Status& status, const std::shared_ptr<NLPAdapterInterface>& adapter,
                                                    bool fixed, const OsiSolverInterface* lp, NLPKindEnum kind,
                                                    LoggerDataPtr loggerData) {
  const std::string name = nlpKindName(kind, fixed);
  const LoggerDataPtr data = loggerData ? loggerData : loggerData_;
  const int d = adapter->dimension();
  // When the integers account for all of freedom_ and the adapter adds no variables, fixing them
  // leaves nothing to optimise, and a feasibility test replaces the solve.
  const bool trivial = d == n_ && int(integerIndices_.size()) == freedom_;
  auto startFromLP = [&] {
    if (!lp) return;
    const Eigen::VectorXd c = candidateFromLP(*lp);
    adapter->setCurrentPoint(c.head(std::min<Eigen::Index>(d, c.size())), false);
  };
  IntegerStateGuard guard(*adapter);
  if (trivial && fixed) {
    startFromLP();
    guard.fix();
    status = adapter->isCurrentFeasible(1.0) ? NO_CHANGE : INFEASIBLE_PROBLEM;
    guard.finish();
    logInfo(logger_, data,
            qv::toolbox::text::classicFormat("%1% is trivial, solution status %2%") % name % status.toString());
    return status;
  }
  auto details = convergence_ ? std::make_shared<OptimizationProblemDetails>(options_, convergence_, data)
                              : std::make_shared<OptimizationProblemDetails>(options_, data);
  details->setGlobalPhaseIntensity(0.0);
  details->setLocalSearchRequired(true);
  details->setBudgetMode(false);
  const auto relaxation = adapter->integerRelaxationType();
  if ((!convergence_ || convergence_->problemFlavor() == OptimizationProblemFlavorEnum::GENERIC) &&
      (kind == NLPKindEnum::FP_NLP || relaxation == INTEGER_RELAXATION_SMOOTH ||
       relaxation == INTEGER_RELAXATION_ROUGH))
    details->setProblemFlavor(OptimizationProblemFlavorEnum::INTEGERS_RELAXATION_PROBLEM);
  if (kind == NLPKindEnum::FP_NLP) details->setMaximalAmendAttempts(config_.maxFRPAttempts);

  // The LP point must be set before fixing, so that the integers are held at its rounded values.
  startFromLP();
  if (fixed) guard.fix();
  guard.relax();
  logInfo(logger_, data, qv::toolbox::text::classicFormat("%1%: solution started") % name);
  OptimizationManager nested(options_, data ? LoggerData::create(data) : nullptr, false, false);
  status = nested.solveNLPAdapter(adapter, details, false, nullptr);
  if (isFatal(status.value())) {
    logWarning(logger_, data,
               qv::toolbox::text::classicFormat("%1%: solution finished with SUSPICIOUS status %2%") % name %
                   status.toString());
    guard.finish();
    return status;
  }
  // The solver's good status is not enough: a point that fails the feasibility test turns it into
  // infeasible, which callers rely on.
  if (status != INFEASIBLE_PROBLEM && !adapter->isCurrentFeasible(1.0)) status = INFEASIBLE_PROBLEM;
  if (status != INFEASIBLE_PROBLEM) {
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
      qv::toolbox::text::ClassicStringStream out;
      out << name << " state:\n" << *adapter;
      logger_->trace(out.str(), data);
    }
    if (!fixed && isIntegral(adapter->currentPoint()->data(), integerIndices_, config_.roughIntTolerance)) {
      logInfo(logger_, data, qv::toolbox::text::classicFormat("%1%: looks integral, verifying integrality") % name);
      // Kept so that a failed check can return to the relaxed solution.
      const Eigen::VectorXd saved = *adapter->currentPoint();
      guard.fix();
      // Doubles as the mark for not decided yet: only if it is unchanged below does the second
      // solve run.
      Status v = INTERNAL_ERROR;
      if (trivial) {
        v = adapter->isCurrentFeasible(1.0) ? NO_CHANGE : INFEASIBLE_PROBLEM;
      } else {
        std::shared_ptr<NLPAdapterInterface> target = adapter;
        std::shared_ptr<CSPfeasibilityTerminator> terminator;
        // A pump sub-problem needs only a feasible point here, so an infeasible one is wrapped in
        // a feasibility problem, with a terminator watching for the first point that will do.
        if (kind == NLPKindEnum::FP_NLP) {
          if (adapter->isCurrentFeasible(1.0)) {
            v = NO_CHANGE;
          } else {
            terminator = std::make_shared<CSPfeasibilityTerminator>(adapter, options_, 1.0, 0.0);
            target = std::make_shared<NLPfeasibilityAdapter>(options_, adapter, 1.0, terminator.get());
          }
        }
        if (v == INTERNAL_ERROR) {
          v = nested.solveNLPAdapter(target, details, false, nullptr);
          // The wrapper may carry more variables than the adapter, so only the first d are copied
          // back.
          adapter->setCurrentPoint(target->currentPoint()->head(d), false);
          Eigen::VectorXd fx, fc;
          // When the terminator holds a result, the stop came from it and not from the user, so
          // its point is taken and the status becomes a success.
          if (v == USER_TERMINATED && terminator && terminator->result(fx, fc)) {
            adapter->setCurrentPoint(fx.head(d), false);
            v = SUCCESS;
          }
          if (!isFatal(v.value()) && v != INFEASIBLE_PROBLEM && !adapter->isCurrentFeasible(1.0))
            v = INFEASIBLE_PROBLEM;
        }
      }
      guard.release();
      const bool passed = !isFatal(v.value()) && v != INFEASIBLE_PROBLEM;
      // The check decides only which point is kept; status still reports the main solve, even if
      // the check fails.
      if (!passed) {
        adapter->setCurrentPoint(saved, false);
      } else if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
        qv::toolbox::text::ClassicStringStream out;
        out << name << " integrality check state:\n" << *adapter;
        logger_->trace(out.str(), data);
      }
      logInfo(logger_, data,
              qv::toolbox::text::classicFormat("%1%: integrality verification status %2% [%3%]") % name % v.toString() %
                  (passed ? "OK" : "Failed"));
    }
  }
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat("%1%: solution finished with status %2%") % name % status.toString());
  // Restores the integer state before returning, so the caller sees the adapter as it was apart
  // from its current point.
  guard.finish();
  return status;
}

}  // namespace qx::opt
