/*
 * Turns sample estimates into the callbacks a deterministic solver expects. layout_ fixes sizes,
 * bounds, costs and chance sides; evaluations go to objectives_ and constraints_, and expensive
 * chance probabilities leave as their transform and are turned back when designs are reported.
 * While a thread's PointContext is active, its evaluations reuse the samples stored there and are
 * not counted. Tuning is a loop across two callbacks: watch stops an inner solve and parks the
 * proposed scalings, the next reportIntermediateResults installs them and collects the designs,
 * and clearProgressFlags has to run before another solve can proceed.
 */
#include "opt/stochastic/StochasticProblem.h"

#include "opt/common/DesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/stochastic/ChanceTuning.h"
#include "opt/stochastic/SolutionReport.h"
#include "opt/stochastic/StochasticCache.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kInfinity = kOptimizerInfinity;

LoggerPtr stochasticProblemLogger() {
  return LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::StochasticProblem));
}

// Packs the constructor's arguments into one value, so that layout_ can be built inside the member
// initializer list.
StochasticLayout::Request layoutRequest(EnumWrapper<StochasticProblemTypeEnum> type,
                                        EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum> mode,
                                        bool emulateExpensive, double constraintsTolerance, int32_t sampleSize,
                                        double regulator, ChanceTuningInterface* chanceTuner) {
  StochasticLayout::Request r;
  r.type = type;
  r.mode = mode;
  r.emulateExpensive = emulateExpensive;
  r.constraintsTolerance = constraintsTolerance;
  r.sampleSize = sampleSize;
  r.regulator = regulator;
  r.chanceTuner = chanceTuner;
  return r;
}

// Every request mask entry asks for its response (no mask asks for all).
bool wantsAll(const int32_t* mask, int32_t count) {
  // For example, mask {1, 0} gives false, so the estimators are told that the evaluation is not a
  // full one; {1, 1} and a null mask give true.
  return !mask || std::all_of(mask, mask + count, [](int32_t m) { return m != 0; });
}

}  // namespace

// Members are initialized in declaration order: options_ and problem_ come before layout_, which
// reads them through the members because the parameters have been moved from, and layout_ comes
// before the three estimators, which are constructed from it. Keep that order in the class when
// adding fields.
StochasticProblem::StochasticProblem(std::shared_ptr<OptionsList> options, LoggerDataPtr loggerData,
                                     std::shared_ptr<UserProblemInterface> problem,
                                     std::shared_ptr<UserProgressInterface> progress,
                                     const std::shared_ptr<SurrogateTraits>& traits,
                                     EnumWrapper<StochasticProblemTypeEnum> type,
                                     EnumWrapper<StochasticProblemModeEnum> mode, bool emulateExpensive,
                                     double constraintsTolerance, int32_t sampleSize, double regulator,
                                     int32_t frontDensity, ChanceTuningInterface* chanceTuner,
                                     const std::vector<double>* initialGuess)
    : options_(std::move(options)),
      logger_(stochasticProblemLogger()),
      loggerData_(std::move(loggerData)),
      problem_(std::move(problem)),
      progress_(std::move(progress)),
      layout_(*options_, *problem_,
              layoutRequest(type, mode, emulateExpensive, constraintsTolerance, sampleSize, regulator, chanceTuner),
              logger_, loggerData_),
      chances_(layout_, logger_, loggerData_),
      objectives_(layout_, problem_, logger_, loggerData_),
      constraints_(layout_, problem_, chances_, logger_, loggerData_),
      frontDensity_(frontDensity) {
  if (traits) modelTraits_ = SurrogateModelBuilder::makeTraits(nullptr, traits->gpi);
  // Has to precede setInitialGuess: defineInitialGuess prefers a stored guess, so in the other
  // order the centre of the regularizing objective would come from the caller's guess instead of
  // the underlying problem's.
  if (layout_.objectivesCount == 0) setCspCenter();
  if (initialGuess) setInitialGuess(*initialGuess);
}

StochasticProblem::~StochasticProblem() = default;

// Asks for the guess through defineInitialGuess, which in mode EXTENDED also evaluates
// constraints, so the estimators must already exist. The buffer needs the full reformulated
// length, but only the design variables are kept: with 2 variables and 3 sides, 5 values are
// written and 2 copied.
void StochasticProblem::setCspCenter() {
  const int32_t n = layout_.variablesCount;
  cspCenter_.assign(n, 0.0);
  // The problem's own guess; with expensive responses there is none and the centre stays 0.
  std::vector<double> x0(layout_.reformulatedVariablesCount(), 0.0);
  if (defineInitialGuess(x0.data())) std::copy(x0.begin(), x0.begin() + n, cspCenter_.begin());
}

void StochasticProblem::registerOptions(Registry& registry) { registerStochasticSolverOptions(registry); }

// Design space.

int32_t StochasticProblem::variablesCount() { return layout_.reformulatedVariablesCount(); }

void StochasticProblem::defineVariablesTypes(int32_t* types) {
  const int32_t nPrime = layout_.reformulatedVariablesCount();
  // The underlying problem knows nothing of the t variables that mode EXTENDED appends, so their
  // entries keep this fill. The check below runs over the reformulated length and covers them too.
  std::fill(types, types + nPrime, 0);
  problem_->defineVariablesTypes(types);
  for (int32_t i = 0; i < nPrime; ++i)
    if (types[i] != CONTINUOUS && types[i] != INTEGER) throw InvalidProblem("Illegal variable type");
}

bool StochasticProblem::isIntegerRelaxed() { return problem_->isIntegerRelaxed(); }

void StochasticProblem::defineVariablesResolution(double* resolution) {
  // Entries that the underlying problem leaves alone, such as those of the appended t variables,
  // stay 0.
  std::fill(resolution, resolution + layout_.reformulatedVariablesCount(), 0.0);
  problem_->defineVariablesResolution(resolution);
}

void StochasticProblem::defineVariablesTolerance(double* tolerance) {
  std::fill(tolerance, tolerance + layout_.reformulatedVariablesCount(), 0.0);
  problem_->defineVariablesTolerance(tolerance);
}

void StochasticProblem::defineBounds(double* lower, double* upper) {
  std::copy(layout_.variablesLower.begin(), layout_.variablesLower.end(), lower);
  std::copy(layout_.variablesUpper.begin(), layout_.variablesUpper.end(), upper);
}

// Sources are tried in order: none for expensive problems, then the point of an active estimate,
// then the stored guess, and last the underlying problem's own. The first two that supply a point
// hold reformulated points with their t values; only the last needs t to be worked out here.
bool StochasticProblem::defineInitialGuess(double* x) {
  if (isExpensive()) return false;
  const int32_t n = layout_.variablesCount, nPrime = layout_.reformulatedVariablesCount();
  const PointContext& context = pointContext_.local();
  // During a statistics estimate the guess is the design being estimated, so a nested solve on
  // this thread starts from it.
  if (context.active) {
    std::copy(context.point.begin(), context.point.end(), x);
    return true;
  }
  if (!initialGuess_.empty()) {
    std::copy(initialGuess_.begin(), initialGuess_.end(), x);
    return true;
  }
  if (!problem_->defineInitialGuess(x)) return false;
  const int32_t nS = layout_.sidesCount();
  if (layout_.mode == EXTENDED && nS > 0) {
    // Each t from its side's own search, started from the crude guess.
    std::fill(x + n, x + nPrime, -1.0);
    std::vector<double> values(layout_.constraintsCount);
    // This evaluation is run for its side effect: it leaves the per-side estimates in chances_
    // that sideValue reads in the loop. Calling sideValue first would read estimates of some
    // earlier point.
    if (defineConstraints(x, values.data(), true, layout_.chanceTuning, -1))
      for (int32_t i = 0; i < nS; ++i) x[n + i] = chances_.sideValue(0.0, i, 0.0, 0);
  }
  return true;
}

// Counterpart of defineInitialGuess, which declines expensive problems: here only those are
// served, and only when the underlying problem is an evaluation cache that can hand over stored
// designs with their responses. A return of 0 means no guesses.
unsigned StochasticProblem::defineInitialGuesses(double* x, double* f, double* c) {
  if (!isExpensive()) return 0;
  if (const auto cache = std::dynamic_pointer_cast<StochasticCache>(problem_)) return cache->defineInitialGuesses(x, f, c);
  return 0;
}

int32_t StochasticProblem::steppedLevelsCount(int32_t variable) { return problem_->steppedLevelsCount(variable); }

void StochasticProblem::defineSteppedLevels(int32_t variable, double* levels) {
  problem_->defineSteppedLevels(variable, levels);
}

bool StochasticProblem::querySupport() { return problem_->querySupport(); }

void StochasticProblem::evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) {
  const int32_t K = layout_.objectivesCount;
  // Without user objectives the solver minimizes a pull towards cspCenter_. The sum runs over the
  // centre's length, which leaves t out. With a regulator of 2, centre (0, 0) and x = (1, 2), the
  // sum is 5 and the result 0.5 · 2 · 5 = 5. These calls are not counted.
  if (K == 0) {
    double sum = 0.0;
    for (std::size_t i = 0; i < cspCenter_.size(); ++i) sum += (x[i] - cspCenter_[i]) * (x[i] - cspCenter_[i]);
    out[0] = 0.5 * layout_.cspRegulator * sum;
    return;
  }
  PointContext& context = pointContext_.local();
  // Inside an estimate the mask is ignored and a full evaluation is made with the context's sample
  // left out. The return skips the counter, which covers solver calls only.
  if (context.active) {
    defineFunctions(x, out, true, context.skipIndex, &context.samples, &context.means);
    return;
  }
  defineFunctions(x, out, wantsAll(mask, K), -1, nullptr, nullptr);
  // Locked only after the sampling, so that threads evaluate in parallel and contend just for the
  // increment.
  boost::unique_lock<qx::opt::SharedMutex> lock(countersMutex_);
  ++objectiveEvaluations_;
}

void StochasticProblem::evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr) {
  PointContext& context = pointContext_.local();
  if (context.active) {
    // The false argument keeps estimates from updating the tuning statistics, which should
    // describe the inner solve's own evaluations.
    defineConstraints(x, out, true, false, context.skipIndex, &context.constraintSamples, &context.constraintSides,
                      &context.constraintMeans);
  } else {
    defineConstraints(x, out, wantsAll(mask, layout_.constraintsCount), layout_.chanceTuning, -1);
    boost::unique_lock<qx::opt::SharedMutex> lock(countersMutex_);
    ++constraintEvaluations_;
  }
  // Applied on both paths, because defineConstraintsBounds publishes the upper bounds in the same
  // transform. Changing one side alone would make the solver compare values on different scales.
  probabilitiesToTransform(out, mask);
}

// Objectives part.

int32_t StochasticProblem::objectivesCount() { return std::max(layout_.objectivesCount, 1); }

void StochasticProblem::defineObjectivesTolerances(double* tolerances) {
  std::fill(tolerances, tolerances + objectivesCount(), 0.0);
}

void StochasticProblem::defineObjectivesLinearity(int32_t* linearity) {
  const int32_t K = layout_.objectivesCount;
  if (K == 0) {
    // The regularizing objective is exactly quadratic, but when expensive responses are emulated
    // it is declared generic, so the solver gets no hint about its form.
    linearity[0] = layout_.emulateExpensive ? ExternalUserProblemEnums::GENERIC : ExternalUserProblemEnums::QUADRATIC;
    return;
  }
  // Generic is the default for entries the underlying problem does not fill in.
  std::fill(linearity, linearity + K, int32_t(ExternalUserProblemEnums::GENERIC));
  problem_->defineObjectivesLinearity(linearity);
  for (int32_t k = 0; k < K; ++k) {
    // Checked before the overrides, so a wrong declaration is rejected even for an expensive
    // objective, whose entry is then replaced by generic.
    if (linearity[k] < 0 || linearity[k] > 2) throw InvalidProblem("Invalid function linearity");
    if (layout_.objectiveCosts[k] == ExternalUserProblemEnums::EXPENSIVE) linearity[k] = ExternalUserProblemEnums::GENERIC;
  }
  // The second objective is the dispersion of the response, which does not inherit the linearity
  // declared for the response itself.
  if (layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) linearity[1] = ExternalUserProblemEnums::GENERIC;
}

void StochasticProblem::defineObjectivesCosts(int32_t* costs) {
  const std::vector<int32_t> c = layout_.reformulatedObjectiveCosts();
  std::copy(c.begin(), c.end(), costs);
}

// Constraints part.

int32_t StochasticProblem::constraintsCount() { return layout_.constraintsCount; }

void StochasticProblem::defineConstraintsBounds(double* lower, double* upper) {
  std::copy(layout_.constraintsLower.begin(), layout_.constraintsLower.end(), lower);
  std::copy(layout_.constraintsUpper.begin(), layout_.constraintsUpper.end(), upper);
  // layout_ keeps the bounds as probabilities; only the copy given to the solver is transformed.
  // reportIntermediateResults relies on this when it compares designs turned back to probabilities
  // with the layout's bounds.
  probabilitiesToTransform(upper, nullptr);
}

void StochasticProblem::defineConstraintsLinearity(int32_t* linearity) {
  const std::vector<int32_t> l = layout_.reformulatedConstraintLinearity(*problem_);
  std::copy(l.begin(), l.end(), linearity);
}

void StochasticProblem::defineConstraintsCosts(int32_t* costs) {
  const std::vector<int32_t> c = layout_.reformulatedConstraintCosts();
  std::copy(c.begin(), c.end(), costs);
}

void StochasticProblem::defineConstraintsTolerances(double* tolerances) {
  std::fill(tolerances, tolerances + layout_.constraintsCount, 0.0);
}

// Estimates.

bool StochasticProblem::defineFunctions(const double* x, double* out, bool full, int skipIndex,
                                        Eigen::MatrixXd* samplesIo, Eigen::VectorXd* meansIo) {
  return objectives_.defineFunctions(x, out, full, skipIndex, samplesIo, meansIo);
}

bool StochasticProblem::defineConstraints(const double* x, double* out, bool full, bool updateStatistics,
                                          int skipIndex, Eigen::MatrixXd* samplesIo, Sides* sidesIo,
                                          Eigen::VectorXd* meansIo) {
  return constraints_.defineConstraints(x, out, full, updateStatistics, skipIndex, samplesIo, sidesIo, meansIo);
}

void StochasticProblem::probabilitiesToTransform(double* values, const int32_t* mask) const {
  chances_.probabilitiesToTransform(values, mask);
}

void StochasticProblem::probabilitiesFromTransform(double* values, const int32_t* mask) const {
  chances_.probabilitiesFromTransform(values, mask);
}

// The loop's view.

int32_t StochasticProblem::objectiveEvaluations() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(countersMutex_);
  return objectiveEvaluations_;
}

int32_t StochasticProblem::constraintEvaluations() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(countersMutex_);
  return constraintEvaluations_;
}

void StochasticProblem::resetEvaluationCounters() {
  boost::unique_lock<qx::opt::SharedMutex> lock(countersMutex_);
  objectiveEvaluations_ = constraintEvaluations_ = 0;
}

bool StochasticProblem::stopped() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(progressMutex_);
  return stopped_;
}

bool StochasticProblem::interruptedForTuning() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(progressMutex_);
  return interruptedForTuning_;
}

// Needed between inner solves: while either flag is set, watch keeps returning false and would
// stop the next solve at its first call.
void StochasticProblem::clearProgressFlags() {
  boost::unique_lock<qx::opt::SharedMutex> lock(progressMutex_);
  stopped_ = interruptedForTuning_ = false;
}

void StochasticProblem::setInitialGuess(const std::vector<double>& point) {
  // The length has to match the reformulated problem: with 4 design variables and 3 sides in mode
  // EXTENDED, 7 values are accepted and a plain design of 4 is ignored, leaving the earlier guess
  // in place.
  if (int32_t(point.size()) == layout_.reformulatedVariablesCount()) initialGuess_ = point;
}

std::shared_ptr<LightDesignArchive> StochasticProblem::reportedDesigns() const {
  std::lock_guard<std::mutex> lock(reportMutex_);
  return reportedDesigns_;
}

int32_t StochasticProblem::accumulatedSolutionsCount() const {
  const auto archive = reportedDesigns();
  return archive ? archive->size() : 0;
}

void StochasticProblem::takeReportedDesigns(std::vector<DesignArchiveEntry>& designs) {
  designs.clear();
  std::shared_ptr<LightDesignArchive> archive;
  {
    // Only the pointer is taken under the lock; the archive is drained outside it, so a concurrent
    // report is not held up. Someone still holding the pointer from reportedDesigns sees that same
    // archive shrink.
    std::lock_guard<std::mutex> lock(reportMutex_);
    archive.swap(reportedDesigns_);
  }
  if (!archive) return;
  DesignArchiveEntry entry;
  // Reads the front entry and removes it, so the next one moves up. Stopping when a removal fails
  // prevents an endless loop over the same entry.
  while (archive->getEntry(0, entry)) {
    if (!archive->remove(entry)) break;
    designs.push_back(entry);
  }
}

bool StochasticProblem::mostFeasible(std::vector<double>& point, std::vector<double>& values,
                                     double& violation) const {
  ConstraintEstimator::Design design;
  // point and values are left untouched when there is no such design.
  if (!constraints_.mostFeasible(design, violation)) return false;
  point = design.point;
  values = design.values;
  return true;
}

// Progress part.

void StochasticProblem::applyPendingScalings() {
  boost::unique_lock<qx::opt::SharedMutex> lock(scalingsMutex_);
  // Done even when no scalings are pending, so the statistics restart with each report.
  chances_.clearTuningStatistics();
  const std::size_t nS = layout_.chanceSides.size();
  // The count test must come before the dereference, since min_element of an empty vector is its
  // end. For two sides {0.5, 2} passes, while {0.5, 0} and an empty vector fail.
  const auto usable = [nS](const std::vector<double>& v) {
    return v.size() == nS && nS > 0 && *std::min_element(v.begin(), v.end()) > 0.0;
  };
  // setScalings takes both sets together, so the current values stand in for whichever set has no
  // usable proposal.
  std::vector<double> r = chances_.rScalings(), c = chances_.cScalings();
  const bool newR = usable(pendingRScalings_), newC = usable(pendingCScalings_);
  if (newR) r = pendingRScalings_;
  if (newC) c = pendingCScalings_;
  if (newR || newC) chances_.setScalings(r, c);
  // Emptied so that the next report cannot install the same proposal twice; an empty vector fails
  // the test above.
  pendingRScalings_.clear();
  pendingCScalings_.clear();
}

void StochasticProblem::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                                  const DesignVectorRef* xs, const DesignVectorRef* fs,
                                                  const DesignVectorRef* cs, const DesignVectorRef*) {
  // Comes before the early returns, so scalings proposed during a solve that yielded no designs
  // still take effect.
  if (layout_.chanceTuning) applyPendingScalings();
  // USER_TERMINATED alone is not enough to give up: watch also returns false to apply new
  // scalings, and in that case stopped_ is unset and the designs found so far are still worth
  // collecting.
  if (isFatalStatus(OptimizerStatusEnum(status)) || (status == USER_TERMINATED && stopped())) {
    logDebug(logger_, loggerData_, "--- Stochastic problem collected NO solutions");
    return;
  }
  const int32_t K = layout_.objectivesCount, mPrime = layout_.constraintsCount;
  const int32_t n = layout_.reformulatedVariablesCount();
  std::vector<int32_t> candidates;
  for (int32_t i = 0; i < count; ++i)
    if (statuses[i].kind != DesignStatus::INFEASIBLE) candidates.push_back(i);
  // Copies the solver's values, since the entry must not refer to memory the solver owns. The
  // shorter of the two lengths is used, and a missing vector becomes an empty one.
  const auto vectorOf = [](const DesignVectorRef& v, int32_t size) {
    return v.values ? Eigen::Map<const Eigen::VectorXd>(v.values, std::min(size, v.size)).eval() : Eigen::VectorXd();
  };
  // Brings a reported design back to the user's terms: the regularizing objective is dropped when
  // there are no user objectives, and transformed values become probabilities again. The
  // conversion needs the full set of constraint values, hence the size test.
  const auto entryOf = [&](int32_t i) {
    DesignArchiveEntry entry(vectorOf(xs[i], n), K >= 1 ? vectorOf(fs[i], K) : Eigen::VectorXd(),
                             vectorOf(cs[i], mPrime));
    if (entry.c.size() == mPrime) probabilitiesFromTransform(entry.c.data(), nullptr);
    return entry;
  };
  const auto newArchive = [n] { return std::make_shared<LightDesignArchive>(n, 100000, 1000); };
  const bool debug = logger_ && logger_->isEnabled(LoggingLevelEnum::Debug, loggerData_);
  const auto logEntry = [&](const DesignArchiveEntry& entry) {
    if (!debug) return;
    qv::toolbox::text::ClassicStringStream text;
    text << "     " << entry;
    logDebug(logger_, loggerData_, text.str());
  };

  // With nothing but infeasible designs, the answer is the single least violating point met in
  // full constraint evaluations.
  if (candidates.empty()) {
    std::vector<double> point, values;
    double violation = 0.0;
    if (!mostFeasible(point, values, violation) || int32_t(point.size()) != n) {
      logDebug(logger_, loggerData_, "--- Stochastic problem collected NO solutions");
      return;
    }
    Eigen::VectorXd f;
    if (K >= 1) {
      f.resize(K);
      // The record holds no objective values, so they are evaluated again here. Outside an active
      // context this adds one to the evaluation counter.
      evaluateObjectives(point.data(), f.data(), nullptr, nullptr);
    }
    DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(point.data(), n), f,
                             Eigen::Map<const Eigen::VectorXd>(values.data(), Eigen::Index(values.size())));
    auto archive = newArchive();
    archive->insertIfNotFull(entry);
    {
      // The archive is built first and only the pointer is swapped under the lock, so readers get
      // either the previous result or the complete new one.
      std::lock_guard<std::mutex> lock(reportMutex_);
      reportedDesigns_ = archive;
    }
    logDebug(logger_, loggerData_, "--- Stochastic problem collected single fallback solution");
    return;
  }

  std::shared_ptr<LightDesignArchive> selected;
  Eigen::VectorXd ranges;
  // Without objectives there is no trade-off to select by, so candidates are kept in reported
  // order until the archive is full; later ones are only logged.
  if (K == 0) {
    selected = newArchive();
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("--- Total number of accumulated points: %1%") % candidates.size());
    for (int32_t i : candidates) {
      DesignArchiveEntry entry = entryOf(i);
      if (selected->size() < selected->capacity()) selected->insert(entry);
      logEntry(entry);
    }
  } else {
    const Eigen::VectorXd tolerances = Eigen::VectorXd::Constant(mPrime, layout_.constraintsTolerance);
    const auto full = std::make_shared<DesignArchive>(
        options_, n, K, Eigen::Map<const Eigen::VectorXd>(layout_.constraintsLower.data(), mPrime),
        Eigen::Map<const Eigen::VectorXd>(layout_.constraintsUpper.data(), mPrime), tolerances, tolerances);
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("--- Total number of accumulated points: %1%") % candidates.size());
    for (int32_t i : candidates) {
      DesignArchiveEntry entry = entryOf(i);
      // Makes room before the insertion rather than after it, passing half the capacity: 500 for a
      // capacity of 1000.
      if (full->size() >= full->capacity()) full->reduce(uint32_t(full->capacity() / 2));
      full->insert(entry);
      full->updateAnchors(entry, true);
      logEntry(entry);
    }
    // Weights by the objectives' ranges over the first stored designs, when the front is
    // asked to be dense and is not degenerate.
    if (frontDensity_ >= 1 && full->size() > frontDensity_) {
      ranges.resize(K);
      // The bounds start inverted, so the first design read sets both. Designs with objectives (1,
      // 10) and (3, 4) give lowest (1, 4), highest (3, 10) and ranges (2, 6).
      Eigen::VectorXd lowest = Eigen::VectorXd::Constant(K, kInfinity), highest = -lowest;
      DesignArchiveEntry stored;
      for (int32_t i = 0; i < K && ranges.size() > 0; ++i) {
        // An entry that is missing or lacks objective values makes the ranges meaningless;
        // emptying them selects the unweighted choice below.
        if (!full->getEntry(i, stored) || stored.f.size() != K) {
          ranges.resize(0);
          break;
        }
        lowest = lowest.cwiseMin(stored.f);
        highest = highest.cwiseMax(stored.f);
      }
      if (ranges.size() > 0) ranges = highest - lowest;
      // When the designs coincide in every objective up to this threshold, the ranges are useless
      // as weights and are dropped too.
      if (ranges.size() > 0 && ranges.cwiseAbs().maxCoeff() <= 1.1920928955078125e-07) ranges.resize(0);
    }
    selected = ranges.size() > 0 ? full->optimalEntry(&ranges, 0.5) : full->optimalEntry(nullptr, 1.0);
    // An empty selection must not lose the solve's result, so the accumulated designs are copied
    // instead, as far as the new archive has room.
    if (!selected || selected->size() == 0) {
      logWarning(logger_, loggerData_, "Failed to select optimal subset - reusing full accumulated archive");
      selected = newArchive();
      DesignArchiveEntry stored;
      for (int32_t i = 0; full->getEntry(i, stored); ++i) selected->insertIfNotFull(stored);
    }
    if (debug && ranges.size() > 0) {
      qv::toolbox::text::ClassicStringStream text;
      text << "--- Bounding box: " << vectorSummaryString(ranges) << "\n--- Final set of accumulated solutions:\n";
      DesignArchiveEntry stored;
      for (int32_t i = 0; selected->getEntry(i, stored); ++i) text << stored << "\n";
      logDebug(logger_, loggerData_, text.str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(reportMutex_);
    reportedDesigns_ = selected;
  }
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("--- Stochastic problem collected %1% solutions") % selected->size());
}

// Asks the caller's watcher first and the tuner second, so a refusal by the caller wins even while
// an interruption for tuning is pending. A refusal is remembered in stopped_, and the caller is
// not asked again until the flags are cleared.
bool StochasticProblem::watch(bool flag, bool) {
  // Upgradable ownership admits one watch at a time, yet lets stopped and interruptedForTuning
  // read meanwhile. It is promoted to exclusive only where the flags change.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(progressMutex_);
  if (stopped_) return false;
  if (progress_ && !progress_->watch(flag, false)) {
    boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
    stopped_ = true;
    interruptedForTuning_ = false;
    return false;
  }
  if (!layout_.chanceTuning) return true;
  if (interruptedForTuning_) return false;
  ChanceEstimator::TuningStatistics& statistics = chances_.tuningStatistics();
  // The tuner is consulted only with more records than the window and only once per count. With a
  // window of 100, a count of 100 passes by, 101 calls the hook, and further calls at 101 do not.
  if (statistics.count <= layout_.tuningWindow || statistics.count == statistics.lastTuned) return true;
  statistics.lastTuned = statistics.count;
  std::vector<double> alpha;
  for (const auto& side : layout_.chanceSides) alpha.push_back(side.threshold);
  // The hook gets copies of the current scalings and edits them in place; returning false means no
  // change is wanted, and the copies are discarded.
  std::vector<double> r = chances_.rScalings(), c = chances_.cScalings();
  if (!layout_.chanceTuner->tuningHook(statistics.data, layout_.sampleSize, layout_.regulator, alpha, r, c))
    return true;
  const std::size_t nS = layout_.chanceSides.size();
  const auto positive = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double s) { return s > 0.0; });
  };
  // A bad proposal is logged and the solve goes on with its present scalings. The sizes are tested
  // as well because the positivity test alone would accept an empty vector.
  if (r.size() != nS || c.size() != nS || !positive(r) || !positive(c)) {
    logError(logger_, loggerData_, "Chance tuning interface returns ILLEGAL scalings, interruption ignored!");
    return true;
  }
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  interruptedForTuning_ = true;
  // The scalings are parked, not installed, because the inner solve is still running on the old
  // ones. progressMutex_ is held until the return, so whoever sees interruptedForTuning_ set also
  // finds the proposal stored. Keep the order progressMutex_ before scalingsMutex_ in new code to
  // avoid a deadlock.
  boost::unique_lock<qx::opt::SharedMutex> scalings(scalingsMutex_);
  pendingRScalings_ = std::move(r);
  pendingCScalings_ = std::move(c);
  return false;
}

}  // namespace qx::opt
