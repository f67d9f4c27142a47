// The main loop of a surrogate-based run: the initial model, then cycles of search on the
// surrogates, batch evaluation, retraining and the convergence test, until the budget is spent
// or a rule ends the run; the result goes to the watcher through the final report. Driven by
// a DoE criterion the same loop places designs of experiments until its DoE budget is spent.

#include "opt/common/DecisionTree.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/IntegerCorrector.h"
#include "opt/sbo/LSBOFilter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/ProbabilityImprovementProblem.h"
#include "opt/sbo/SBOVisitors.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SBOCriterionInterface.h"
#include "opt/solverapi/SBOParameters.h"
#include "opt/surrogate/SurrogateModelInterface.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace qx::opt {

namespace {

using PIP = ProbabilityImprovementProblem;
using Status = EnumWrapper<OptimizerStatusEnum>;
// Used as the value of a design that has none. finiteValues() refuses magnitudes above it but
// accepts the constant itself, so an entry filled with it still counts as defined.
constexpr double kFlt = kOptimizerInfinity;
// The distance up to which the search box counts as the whole design space when an infeasible
// sub-problem decides whether a wider search is still possible.
constexpr double kTiny = 2.220446049250313e-12;
// Expected improvements at most this share of the criterion's scale count as none.
constexpr double kNegligibleImprovement = 1e-6;

std::string text(const Eigen::VectorXd& x) {
  qv::toolbox::text::ClassicStringStream out;
  // Transposed so that a column vector prints on a single log line.
  out << x.transpose();
  return out.str();
}

std::string text(const DesignArchiveEntry& e) {
  qv::toolbox::text::ClassicStringStream out;
  out << e;
  return out.str();
}

// An empty vector passes. Problems without constraints, or without expensive responses, rely on
// that, while the NaN fillers put in for missing values make the test fail.
bool finiteValues(const Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]) || std::fabs(v[i]) > kFlt) return false;
  return true;
}

// The running mean of a kind of time, one sample more.
void addSample(ProbabilityImprovement::TimingEstimate& t, double seconds) {
  // Weights the old mean by its count: a mean of 2 s over 3 samples and a new sample of 6 s give
  // (2 * 3 + 6) / 4 = 3 s.
  t.mean = (t.mean * t.count + seconds) / (t.count + 1);
  ++t.count;
}

// The criterion value of a design's objectives (the first objective without a criterion).
double criterionOf(const std::shared_ptr<SBOCriterionInterface>& criterion, const Eigen::VectorXd& f) {
  // A design without objectives gets the largest value, which a minimisation never prefers to a
  // real one.
  if (f.size() == 0) return kFlt;
  return criterion ? criterion->mean(f, nullptr) : f[0];
}

}  // namespace

// setUpRun() fills st, and the lambdas below share it and the locals by reference. Besides status,
// two archives carry results: trainingArchive gains the fully defined designs, and
// undefinedArchive, created here when the caller passes null, the others. evaluations is held
// against b.budget throughout. Once the initial model step is done, each return and each break of
// the main loop passes through finish(), so that the watcher gets its report; a new exit has to do
// the same.
void ProbabilityImprovement::runSBO(EnumWrapper<OptimizerStatusEnum>& status,
                                    std::shared_ptr<UserProblemInterface> problem,
                                    std::shared_ptr<UserProgressInterface> watcher,
                                    std::shared_ptr<const Convergence> convergence, int explicitBudget,
                                    double minimalLength, std::shared_ptr<LightDesignArchive> initialArchive,
                                    std::shared_ptr<LightDesignArchive>& undefinedArchive,
                                    std::shared_ptr<LightDesignArchive> trainingArchive, SBOParameters* parameters,
                                    std::shared_ptr<IntegerCorrectorInterface> corrector,
                                    OptimizationManagerInterface* diagnostics) {
  if (!problem || !trainingArchive) throw Exception("runSBO: no problem or training archive");
  RunState st;
  // A false result ends the run before anything was built, so finish() is not called and the
  // watcher gets no final report from here.
  if (!setUpRun(st, status, problem, watcher, convergence, explicitBudget, initialArchive, parameters, diagnostics))
    return;

  const int n = st.n, m = st.m, k = st.k;
  const auto& o = options_;
  const std::string prefix = kPrefix;
  // A reference into st, so that raising the budget in the loop is seen wherever the run state is
  // used.
  BudgetPlan& b = st.budget;
  const double tolerance = st.constraintsTolerance;
  const double errorScaleOption = o->getDouble(prefix + "error_scale");
  // Batch sizes below one mean one design at a time. The tests further down distinguish batch == 1
  // from batch >= 2.
  const int batch = std::max(1, b.batch);
  // An archive of another dimension cannot be compared with this run's designs. Only the local
  // pointer is dropped; the caller's archive is not touched.
  if (initialArchive && initialArchive->dimension() != n) initialArchive.reset();
  // Adaptive design of experiments: the caller's criterion (and its alternative, used for a
  // cycle when the main one cannot be trusted or proposes nothing new) chooses the designs;
  // the DoE budget counts the designs still to place.
  const bool adaptive = st.adaptiveDoE;
  // parameters may be null in an ordinary run, so it is read only when adaptive is set. The three
  // pointers stay null otherwise, and code that dereferences the main criterion checks adaptive
  // first.
  const std::shared_ptr<DoECriterionInterface> doeCriterion = adaptive ? parameters->doeCriterion : nullptr;
  const std::shared_ptr<DoECriterionInterface> alternativeDoE =
      adaptive ? parameters->alternativeDoECriterion : nullptr;
  const std::shared_ptr<LightDesignArchive> doeData = adaptive ? parameters->doeData : nullptr;
  // True while the alternative criterion stands in for the main one. It is set when a value cannot
  // be trusted or a cycle adds nothing, and cleared after the next cycle that added designs.
  bool alternative = false;
  // Count the fully defined designs treated in the cycles; the initial sample is not included. A
  // design of experiments passes both to its sub-problems to adjust the margins of the expensive
  // constraints.
  int feasibleCount = 0, infeasibleCount = 0;

  // Initial model.
  auto builder =
      std::make_shared<SurrogateModelBuilder>(o, adaptive ? &st.doeBudget : nullptr, adaptive && st.doeCumulative);
  const std::shared_ptr<const SurrogateTraits> callerTraits = parameters ? parameters->traits : nullptr;
  TimingEstimate modelTime, evaluationTime;
  // The clock is restarted before each timed phase, so a reading only makes sense against the
  // latest assignment.
  double clock = omp_get_wtime();
  const SurrogateModelFactory::Type modelType{SurrogateModelFactory::SurrogateModelTypeEnum(st.modelType)};
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("START initial model build, type '%1%', sample %2%") % modelType.toString() %
              b.train);
  // The local mode trains its model on the designs around its centre only: the first sample
  // is evaluated but not learnt.
  LocalModeState lsbo;
  lsbo.active = lsbo.searchCycle = st.lsboActive;
  lsbo.boxFactor = st.boxFactor;
  lsbo.cycleSample = b.lsboSample;
  int train = b.train;
  if (lsbo.active) {
    // With initial designs at hand the sample is their number, capped by the maximal initial
    // sample and at least one: 40 designs under a cap of 25 give 25. Without them the planned size
    // is used, up to 1000.
    train = initialArchive && initialArchive->size() > 0
                ? std::max(1, std::min(b.maximalInitialSample, int(initialArchive->size())))
                : std::min(train, 1000);
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat(
                "LSBO is active, would NOT really train initial surrogate, initial sample is %1%") %
                train);
  }
  SurrogateModelBuilder::InitialModelRequest request;
  request.modelType = modelType;
  request.problem = problem;
  request.watcher = watcher;
  request.traits = adaptive && callerTraits
                       ? std::make_shared<SurrogateModelBuilder::Traits>(*callerTraits)
                       : SurrogateModelBuilder::makeTraits(callerTraits, lsbo.active ? 2.0 : b.intensity);
  request.sampleSize = train;
  // The planned sample can exceed the configured maximum, and the limit must not fall below the
  // size requested.
  request.maximalSampleSize = std::max(train, b.maximalInitialSample);
  request.generator = randomGenerator_;
  request.diagnostics = diagnostics;
  request.logger = logger_;
  request.loggerData = LoggerData::create(loggerData_);
  request.solutions = trainingArchive;
  request.initialSet = initialArchive;
  request.undefinedPoints = undefinedArchive;
  const InitialTrainingSetResult built =
      lsbo.active ? builder->buildInitialSample(request) : builder->buildInitialModels(request);
  logInfo(logger_, loggerData_,
          qv::toolbox::text::classicFormat("DONE  initial model build, status %1%") % built.status.toString());

  std::shared_ptr<SurrogateModelInterface> model = built.model;
  std::shared_ptr<DecisionTree> tree = built.decisionTree;
  // Selection of the best design and the final report both work on a tree, so an empty one
  // replaces a missing result of the build.
  if (!tree) tree = std::make_shared<DecisionTree>(m + k, n, k, -1.0);
  int evaluations = 0, cycle = 1;
  bool anyFeasible = built.feasibilityAssured;
  bool budgetEnded = false;
  status = built.status;

  // The end of the run: the final lines and the report of the result to the watcher.
  auto finish = [&]() {
    // A design of experiments that placed all its designs has done its job.
    const bool doeDone = adaptive && st.doeBudget < 1;
    // budgetEnded tells a run stopped by its budget from one that ended by another rule at the
    // same moment. A constraint-satisfaction problem solved by the very last evaluation, for
    // instance, has it false and keeps SUCCESS.
    if (evaluations >= b.budget) {
      logInfo(logger_, loggerData_, "Allowed budget exhausted");
      // A spent budget is a limit, never a convergence.
      if (budgetEnded && !doeDone && status == OptimizerStatusEnum::SUCCESS) status = OptimizerStatusEnum::IMPROVED;
    }
    if (doeDone) logInfo(logger_, loggerData_, "Allowed DoE budget exhausted");
    // A late sub-problem may report infeasibility although a feasible design was found earlier;
    // the status then has to agree with the designs in the report.
    if (status == OptimizerStatusEnum::INFEASIBLE_PROBLEM && anyFeasible) status = OptimizerStatusEnum::IMPROVED;
    logInfo(logger_, loggerData_,
            qv::toolbox::text::classicFormat("FINISHED SBO %1% optimization: %2% iterations, status %3%") %
                EnumWrapper<PIP::TypeEnum>(PIP::TypeEnum(st.type)).toString() % cycle % status.toString());
    int s = status.value(), nn = n, mm = m, kk = k;
    double t = tolerance;
    // Lets the report tell the caller's own designs from those of the run. Without an initial
    // archive no design counts as initial.
    auto isInitial = [&](const Eigen::VectorXd& x) {
      if (!initialArchive) return false;
      DesignArchiveEntry held;
      return initialArchive->findPoint(held, DesignArchiveEntry(x));
    };
    // A design of experiments reports every design it evaluated.
    s = reportFinalResults(watcher, s, adaptive ? nullptr : tree, nn, mm, kk, st.lower, st.upper, st.integerIndices,
                           st.cLowerCopy, st.cUpperCopy, t, adaptive ? trainingArchive : nullptr, isInitial);
    status = OptimizerStatusEnum(s);
  };

  // Without objectives the run may already be over: a build that returns a filled tree but no
  // model has found its feasible point. The test must come before the one below, which takes a
  // missing model for a failure.
  if (m == 0 && !model && tree->size() >= 1) {
    // The sampling's own line is one logging level deeper.
    logInfo(logger_, loggerData_, "Got feasible point in CSP problem");
    evaluations = built.evaluatedCount;
    finish();
    return;
  }
  // Suppose the DoE budget is 20 and the build placed 18 feasible designs and 3 undefined ones
  // whose constraints hold. A cumulative budget counts 21 and the run ends here; otherwise it
  // counts 18 and 2 remain for the cycles.
  const int placedByBuild = built.feasibleDoECount + (st.doeCumulative ? built.undefinedFeasibleCount : 0);
  if (adaptive && built.status == OptimizerStatusEnum::SUCCESS && st.doeBudget >= 1 && placedByBuild >= st.doeBudget) {
    // The initial sample placed every design of the DoE budget.
    evaluations = built.evaluatedCount;
    // Set to zero so that finish() sees the design of experiments as complete and does not
    // downgrade the status to a spent budget.
    st.doeBudget = 0;
    finish();
    return;
  }
  if (built.status != OptimizerStatusEnum::SUCCESS || !model) {
    // A build can also claim success and still return no model. That case has no failure to
    // translate and becomes INTERNAL_ERROR.
    status = built.status != OptimizerStatusEnum::SUCCESS ? initialBuildFailure(built.status)
                                                          : Status(OptimizerStatusEnum::INTERNAL_ERROR);
    trainingFailed_ = built.trainingFailed;
    evaluations = built.evaluatedCount;
    finish();
    return;
  }
  status = OptimizerStatusEnum::SUCCESS;
  // Guards the division. With no evaluation in the build the estimate stays as constructed until a
  // cycle measures one.
  if (built.evaluatedCount >= 1) {
    evaluationTime.mean = built.evaluationTime / built.evaluatedCount;
    evaluationTime.count = built.evaluatedCount;
  }
  evaluations = built.evaluatedCount;
  if (adaptive) st.doeBudget -= placedByBuild;
  {
    // The model's outputs are the expensive responses, objectives before constraints. With one
    // expensive objective and two expensive constraints the counts are 3 and 2, so the bounds go
    // to outputs 3 - 2 + j, that is 1 and 2. i runs over all constraints, j only over the
    // expensive ones.
    int j = 0;
    for (int i = 0; i < k; ++i)
      if (st.constraintCosts[size_t(i)] == 1) {
        model->setOutputBounds(st.expensiveCount - st.expensiveConstraintsCount + j, st.cLower[i], st.cUpper[i]);
        ++j;
      }
  }

  // Designs with undefined responses: the model learns to avoid them.
  std::shared_ptr<LightDesignArchive> U = built.undefinedArchive;
  // Joins the caller's undefined designs with those found by the build, so that both kinds are
  // handed on by the one loop below.
  if (undefinedArchive && undefinedArchive->size() > 0) {
    if (!U) U = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
    DesignArchiveEntry e;
    for (int32_t i = 0; undefinedArchive->getEntry(i, e); ++i) U->insertIfNotFull(e);
  }
  if (!undefinedArchive) undefinedArchive = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
  if (U && U->size() > 0) {
    // Emptied only after its designs went into U, and refilled below as each of them is handed on.
    undefinedArchive->clear();
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("Start accounting for %1% undefined designs") % U->size());
    DesignArchiveEntry e;
    // Takes the first entry and removes it, so the loop ends when U is empty. An index that
    // advanced while entries were removed would skip designs.
    while (U->getEntry(0, e)) {
      U->remove(e);
      if (adaptive)
        doeCriterion->addUndefinedPoint(e);
      else if (!model->addPoint(e.x, Eigen::VectorXd(), nullptr))
        logWarning(logger_, loggerData_, "Unable to add imputed point to training set!");
      undefinedArchive->insertIfNotFull(e);
    }
    // The criterion keeps the undefined designs of a design of experiments itself.
    const auto retrained =
        adaptive ? SurrogateModelInterface::Status(SurrogateModelInterface::SUCCESS) : model->update(this, false);
    // An interruption is the user's stop and no training failure, so trainingFailed_ is set only
    // in the other branch.
    if (retrained == SurrogateModelInterface::INTERRUPTED) {
      status = OptimizerStatusEnum::USER_TERMINATED;
    } else if (retrained != SurrogateModelInterface::SUCCESS) {
      logError(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Unable to retrain surrogate model, status %1%") % retrained.toString());
      status = OptimizerStatusEnum::INTERNAL_ERROR;
      trainingFailed_ = true;
    }
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Done  accounting for undefined designs, status %1%") % retrained.toString());
    if (status != OptimizerStatusEnum::SUCCESS) {
      finish();
      return;
    }
  }

  // Limits the tuning values whatever was configured: a probability threshold of 0.8 becomes 0.5,
  // a reduction factor of 1.5 becomes 2, a length factor of 3 becomes 1 and a negative window
  // becomes 0.
  st.probabilityThreshold = std::min(st.probabilityThreshold, 0.5);
  st.reductionFactor = std::max(st.reductionFactor, 2.0);
  st.lengthFactor = std::min(st.lengthFactor, 1.0);
  st.selectionWindow = std::max(st.selectionWindow, 0.0);
  // The elapsed time covers evaluations as well, so their share is taken out: 100 s with 20
  // evaluations of 4 s each leave 20 s for the model. The bound at zero catches evaluation times
  // that add up to more than the clock shows.
  addSample(modelTime,
            std::max(0.0, omp_get_wtime() - clock - evaluationTime.mean * std::max(0, built.evaluatedCount)));

  const bool uncertainties = st.objectiveUncertainties || st.constraintUncertainties;
  if (b.lsboEnabled) {
    // The filter starts from the known designs; its first psi limit is their mean violation,
    // at least the configured limit when there are constraints.
    LSBO_Filter_Updater updater(st.lsboFilter, m, k, uncertainties, st.criterion, model, st.objectiveCosts,
                                st.constraintCosts, st.cLower, st.cUpper, tolerance);
    trainingArchive->accept(&updater);
    st.lsboFilter->lowerPsiMaximal(std::max((k >= 1 ? 1.0 : 0.0) * settings_.lsboFilterPsiMaximal, updater.meanPsi()));
  }

  // Fallbacks for an archive that yields no finite values: a criterion range from 0 to 1 and a
  // violation of 0.5, which just fails the "below 0.5" test that sets feasibleKnown.
  double fmin = 0.0, fmax = 1.0, bestViolation = 0.5;
  bool feasibleKnown = false;
  if (trainingArchive->size() > 0) {
    RangeVisitor range(m, st.cLower, st.cUpper, st.criterion);
    trainingArchive->accept(&range);
    if (std::isfinite(range.smallestViolation())) bestViolation = range.smallestViolation();
    if (std::isfinite(range.criterionMinimum())) fmin = range.criterionMinimum();
    if (std::isfinite(range.criterionMaximum())) fmax = range.criterionMaximum();
    if (bestViolation <= 0) anyFeasible = true;
  }
  // While this is false and some constraints are expensive, a normal run searches for feasibility
  // before it looks at the objective. A design of experiments starts with true, so that missing
  // feasibility alone does not switch its mode.
  feasibleKnown = adaptive || built.feasibilityAssured || bestViolation < 0.5;
  // The designs of experiments of the cycles sample at full intensity with the caller's
  // constraint linearities.
  const std::shared_ptr<SurrogateModelBuilder::Traits> cycleTraits =
      SurrogateModelBuilder::makeTraits(callerTraits, 2.0);
  double intensity = b.intensity;
  // A negative option means automatic: the scale starts at the sampling intensity and is
  // multiplied by the box factor in later cycles. A value of zero or more is fixed for the run.
  model->setErrorScale(errorScaleOption >= 0 ? errorScaleOption : intensity);

  // The first cycle starts from the whole design space. Later the box carries over from cycle to
  // cycle, because activity is judged against the previous one.
  Eigen::VectorXd boxLower = st.lower, boxUpper = st.upper;
  int boxCounter = 0;
  std::vector<std::shared_ptr<SurrogateModelInterface::LocalizationGeometry>> geometries;
  std::shared_ptr<LightDesignArchive> priorGuesses;
  const int N = std::max(4, b.search);
  const bool expensiveConstraints = st.expensiveConstraintsCount > 0;
  const double diagonal = (st.upper - st.lower).norm();

  // The local mode's front push: beyond the reference candidate, along the direction from the
  // filter design it displaced, as far as quadratic models of both measures promise; the
  // evaluated designs join the queue.
  std::vector<int32_t> cheapConstraints(size_t(k), 0);
  // The inverse of the cost flags: 1 marks a constraint of cost 0, which the push can hand over as
  // cheap.
  for (int j = 0; j < k; ++j) cheapConstraints[size_t(j)] = st.constraintCosts[size_t(j)] == 0 ? 1 : 0;
  auto measures = [&](const DesignArchiveEntry& e) {
    return designMeasures(e, uncertainties, st.criterion, model, st.objectiveCosts, st.constraintCosts, st.cLower,
                          st.cUpper, tolerance);
  };
  auto evaluatePushPoint = [&](DesignArchiveEntry& e, std::vector<DesignArchiveEntry>& queue) {
    if (!evaluateSingle(e, problem, m, k, evaluations, b.budget, st.objectiveCosts, st.constraintCosts,
                        trainingArchive))
      return false;
    // Queued even when its values turn out undefined, with NaN in place of missing vectors, so
    // that treat() still records a design that was evaluated. Only the return value tells whether
    // the push may build on it.
    DesignArchiveEntry queued = e;
    if (queued.f.size() != m) queued.f = Eigen::VectorXd::Constant(m, std::numeric_limits<double>::quiet_NaN());
    if (queued.c.size() != k) queued.c = Eigen::VectorXd::Constant(k, std::numeric_limits<double>::quiet_NaN());
    queue.push_back(queued);
    return e.f.size() == m && e.c.size() == k && finiteValues(e.f) && finiteValues(e.c);
  };
  auto frontPush = [&](std::vector<DesignArchiveEntry>& queue) {
    const Eigen::VectorXd x0 = lsbo.pushBase, x1 = lsbo.reference;
    const Eigen::Vector2d m0(lsbo.pushBaseValue, lsbo.pushBaseViolation),
        m1(lsbo.referenceValue, lsbo.referenceViolation);
    // Goes on only if the reference has a strictly better value than the base and no larger
    // violation, and if the two are far enough apart to define a direction. Written as a negated
    // conjunction, so a NaN measure also ends the push.
    if (!(m0[0] > m1[0] && m0[1] >= m1[1] && (x0 - x1).norm() >= minimalLength)) return;
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("LSBO push:      base (%1%,%2%)") % m0[0] % m0[1]);
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("LSBO push: reference (%1%,%2%)") % m1[0] % m1[1]);
    // The middle supplies the third point of each quadratic, next to the base at t = 0 and the
    // reference at t = 1. Without defined values there the push has nothing to extrapolate from.
    DesignArchiveEntry middle(segmentPoint(0.5, x0, x1, st.integerIndices));
    if (!evaluatePushPoint(middle, queue)) return;
    const Eigen::VectorXd mh = measures(middle);
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("LSBO push:    middle (%1%,%2%)") % mh[0] % mh[1]);
    double t = lsboPush(*this, x0, x1, m0, mh, m1, problem, st.lower, st.upper, st.integerIndices, cheapConstraints,
                        st.cLower, st.cUpper, tolerance);
    t = std::min(t, st.frontPushUpperCut);
    const double cut = st.frontPushLowerCut;
    // The positions 0, 0.5 and 1 are already evaluated, so a step too close to one of them is not
    // worth an evaluation. With a cut of 0.05, t = 0.52 is dropped and t = 1.3 is kept.
    if (!(t > cut && std::fabs(t - 0.5) > cut && std::fabs(t - 1.0) > cut)) return;
    DesignArchiveEntry guessed(segmentPoint(t, x0, x1, st.integerIndices));
    // A distinct t can still end on a known design, for example through the integer coordinates
    // that segmentPoint() is given, so the distances are checked on the resulting point.
    if ((guessed.x - x0).norm() < minimalLength || (guessed.x - x1).norm() < minimalLength ||
        (guessed.x - middle.x).norm() < minimalLength)
      return;
    if (!evaluatePushPoint(guessed, queue)) return;
    const Eigen::VectorXd mg = measures(guessed);
    logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("LSBO push:   guessed (%1%,%2%)") % mg[0] % mg[1]);
  };
  // The largest constraint drift among the designs of a cycle. It is reset to -1 before each cloud
  // and compared with the accuracy threshold once the model is retrained.
  double maxPsi = -1.0;

  // One evaluated design into the run's records; false when it ends a constraint-satisfaction
  // problem. added counts the designs the model received as new.
  auto treat = [&](DesignArchiveEntry d, std::shared_ptr<DecisionTree>& cycleTree, int& added, int& valid,
                   int& expensiveValid, std::vector<DesignArchiveEntry>& queue) {
    // A response vector of the wrong length becomes all NaN. The design then takes the undefined
    // path below instead of being indexed out of range.
    if (d.f.size() != m) d.f = Eigen::VectorXd::Constant(m, std::numeric_limits<double>::quiet_NaN());
    if (d.c.size() != k) d.c = Eigen::VectorXd::Constant(k, std::numeric_limits<double>::quiet_NaN());
    // Collects the expensive responses in the model's output order, objectives first, which is the
    // order the output bounds were set in.
    Eigen::VectorXd r(st.expensiveCount);
    {
      int j = 0;
      for (int i = 0; i < m; ++i)
        if (st.objectiveCosts[size_t(i)] == 1) r[j++] = d.f[i];
      for (int i = 0; i < k; ++i)
        if (st.constraintCosts[size_t(i)] == 1) r[j++] = d.c[i];
    }
    // The two flags steer different things. A design with defined expensive responses can teach
    // the model even if a cheap one is undefined, but only a fully defined design enters the tree,
    // the training archive and the local filter.
    const bool expensiveDefined = finiteValues(r);
    const bool allDefined = expensiveDefined && finiteValues(d.f) && finiteValues(d.c);
    bool seen = false, ends = false;
    if (allDefined) {
      ++valid;
      ++expensiveValid;
      bool bySteppedLevels = false;
      // Has to run before the design is inserted into trainingArchive below; afterwards it would
      // find itself and count as already seen.
      seen = isSeenDesign(d, *trainingArchive, minimalLength, st.stepped ? problem.get() : nullptr, bySteppedLevels);
      // A design of experiments does not count a design that repeats a known level set.
      if (bySteppedLevels && adaptive && evaluations >= 1) --evaluations;
      Eigen::VectorXd w(m + k);
      w.head(m) = d.f;
      // Without constraints the violation is -1, so the design passes the v <= 0 tests as
      // feasible. With constraints the call also receives the tail of w, behind the objectives,
      // which then goes into the tree.
      const double v =
          k > 0 ? Numerics::constraintsViolation(d.c, st.cLower, st.cUpper, &tolerance, w.data() + m) : -1.0;
      DesignStatus ds;
      ds.kind = v > 0 ? DesignStatus::INFEASIBLE : DesignStatus::NOT_DOMINATED;
      ds.origin = DesignStatus::EDUCATED;
      tree->insert(w.data(), d.x.data(), k > 0 ? d.c.data() : nullptr, ds, false);
      // Without objectives the violation takes the place of the criterion, so fmin and fmax still
      // describe the quantity being minimised.
      const double y = m >= 1 ? criterionOf(st.criterion, d.f) : v;
      if (std::isfinite(y)) fmin = std::min(fmin, y), fmax = std::max(fmax, y);
      bestViolation = std::min(bestViolation, v);
      // A violation below 0.5 is enough to leave the pure feasibility search, although no design
      // may be feasible yet; anyFeasible waits for v <= 0.
      if (bestViolation < 0.5) feasibleKnown = true;
      if (v <= 0) {
        anyFeasible = feasibleKnown = true;
        if (m == 0) {
          logInfo(logger_, loggerData_, "Got feasible solution - finished CSP");
          ends = true;
        } else if (!seen) {
          // Only new feasible designs enter the cycle's own tree. The best design proposed by the
          // cycle is later chosen from it, so a repeated design can neither win there nor use up
          // the DoE budget.
          cycleTree->insert(w.data(), d.x.data(), k > 0 ? d.c.data() : nullptr, ds, false);
          if (adaptive) --st.doeBudget;
        }
      }
      ++(v <= 0 ? feasibleCount : infeasibleCount);
      // With no objectives the violation is stored as the single value, so that the archive entry
      // still carries something to rank by.
      DesignArchiveEntry stored(d.x, m > 0 ? d.f : Eigen::VectorXd::Constant(1, v), d.c);
      trainingArchive->insertIfNotFull(stored);
      // Measured before the model receives this design further down, so it compares the response
      // with a prediction made without it.
      maxPsi = std::max(maxPsi, constraintsDrift(stored, model, st.objectiveCosts, st.constraintCosts, st.cLower,
                                                 st.cUpper, tolerance));
      bool accepted = false;
      if (b.lsboEnabled) {
        const Eigen::VectorXd pair = measures(stored);
        accepted = offerToLocalFilter(lsbo, *st.lsboFilter, pair[0], pair[1], stored);
        // The push waits for an empty queue, that is for the last design of the cycle, and runs
        // only with single evaluations. pushDone is set before the call because the designs it
        // queues come back through treat(), which would otherwise start another push.
        if (batch == 1 && st.frontPush && lsbo.active && queue.empty() && lsbo.reference.size() == n &&
            lsbo.pushBase.size() == n && !lsbo.pushDone) {
          lsbo.pushDone = true;
          frontPush(queue);
        }
      }
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("%1%Evaluated design (%2%): %3%") % (accepted ? "*" : " ") %
                   (v <= 0 ? "+" : "-") % text(stored));
    } else {
      // An undefined cheap response does not spoil the expensive ones, so the design still counts
      // as valid for the model.
      if (expensiveDefined) ++expensiveValid;
      // A cumulative DoE budget also counts the undefined designs whose constraints hold.
      if (adaptive && finiteValues(d.c) &&
          (k == 0 || Numerics::constraintsViolation(d.c, st.cLower, st.cUpper, &tolerance) <= 0))
        st.doeBudget -= st.doeCumulative ? 1 : 0;
      undefinedArchive->insertIfNotFull(d);
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Proposed design point %1%!") %
                   (expensiveDefined ? "have undefined cheap observables" : "is undefined"));
    }
    logTrace(logger_, loggerData_,
             qv::toolbox::text::classicFormat("%1%-th candidate had been successfully %2%") % (added + 1) %
                 (expensiveDefined ? "treated" : "imputed"));
    // The local model learns the known designs around the centre again in every cycle.
    if (seen && !lsbo.active) {
      logDebug(logger_, loggerData_, "Got already seen design, skip model update");
    } else if (expensiveDefined) {
      const Eigen::VectorXd errors = expensiveUncertainties(*problem, d.x, st.objectiveCosts, st.constraintCosts,
                                                            st.objectiveUncertainties, st.constraintUncertainties);
      // A repeated design is passed on again in the local mode but not counted in added, since
      // only new designs show that the cycle made progress.
      if (model->addPoint(d.x, r, &errors))
        added += seen ? 0 : 1;
      else
        logWarning(logger_, loggerData_, "Unable to add treated point to training set!");
    } else if (adaptive) {
      // The criterion keeps the design away from the undefined ones; it counts as added.
      doeCriterion->addUndefinedPoint(d);
      if (!model->addPoint(d.x, Eigen::VectorXd(), nullptr))
        logWarning(logger_, loggerData_, "Unable to add imputed point to training set!");
      ++added;
    } else {
      if (model->addPoint(d.x, Eigen::VectorXd(), nullptr))
        added += seen ? 0 : 1;
      else
        logWarning(logger_, loggerData_, "Unable to add imputed point to training set!");
    }
    return !ends;
  };

  // The initial sample alone may have used the budget; the loop would otherwise spend time on a
  // search it cannot evaluate.
  if (evaluations >= b.budget) {
    budgetEnded = true;
    finish();
    return;
  }

  // The magnitude of the best objective value of the first cycle (the initial sample's),
  // which sets the floor of the objective tests of a single objective
  // (Convergence::objectiveFloor): a change is judged against the objective's own scale, not
  // against 1 in the caller's units. Several objectives keep the fixed floor.
  double startMagnitude = std::numeric_limits<double>::quiet_NaN();
  for (;;) {
    if (adaptive && st.doeBudget < 1) break;
    // Best design and front.
    std::vector<DesignArchiveEntry> front;
    // Null when no response carries uncertainties, so the best design is then selected without the
    // model.
    const std::shared_ptr<SurrogateModelInterface> uncertaintyModel =
        st.objectiveUncertainties || st.constraintUncertainties ? model : nullptr;
    const DesignArchiveEntry bestEntry = selectBestDesign(tree, st.criterion, uncertaintyModel, st.objectiveCosts,
                                                          st.constraintCosts, st.cLower, st.cUpper, tolerance, &front);
    const bool hasBest = bestEntry.x.size() == n;
    if (std::isnan(startMagnitude) && hasBest && m == 1 && bestEntry.f.size() >= 1) startMagnitude = bestEntry.f[0];
    logDebug(logger_, loggerData_, "========================");
    {
      double bestFeasibility = 0;
      if (hasBest && k > 0)
        bestFeasibility = Numerics::constraintsViolation(bestEntry.c, st.cLower, st.cUpper, &tolerance);
      logInfo(logger_, loggerData_,
              cycleStartLine(cycle, evaluations, b.budget, hasBest, m, k,
                             hasBest ? criterionOf(st.criterion, bestEntry.f) : kFlt, bestFeasibility, front.size()));
    }

    if (adaptive) {
      doeCriterion->updateMetric(st.cLower, st.cUpper, tolerance);
      if (alternativeDoE) alternativeDoE->updateMetric(st.cLower, st.cUpper, tolerance);
    }

    // Search box: around the best design, or in the local mode the trust box around its centre;
    // a design of experiments searches the whole design space.
    startLocalCycle(lsbo, b.lsboEnabled, cycle, modelTime, evaluationTime, b.explicitly, st.estimatedBudget, b.budget,
                    evaluations, expensiveConstraints, b.lsboSample, b.lsboMaximalSample);
    // The value -1 marks a design of experiments. It skips the box update and shortens the log
    // line on length scales, both of which ask for a positive factor.
    double cycleFactor = adaptive ? -1.0 : 1.0;
    if (!adaptive) {
      // The first front entry is the best design. With an empty front the centre of the design
      // space is the only neutral choice.
      Eigen::VectorXd reference = front.empty() ? Eigen::VectorXd(0.5 * (st.lower + st.upper)) : front[0].x;
      // Runs only until the local mode has a centre; from then on moveLocalCentre() takes over. An
      // empty front gives the start the worst possible value, kFlt, so a real design can displace
      // it.
      if (lsbo.active && lsbo.centre.size() == 0) {
        const double value = front.empty() ? kFlt : frontCriterion(front, model, st.criterion, st.objectiveCosts);
        const double violation =
            m >= 1 && !hasBest
                ? frontViolation(front, model, st.objectiveCosts, st.constraintCosts, st.cLower, st.cUpper, tolerance)
                : 0.0;
        initializeLocalCentre(lsbo, reference, value, violation);
      }
      if (lsbo.active) reference = lsbo.centre;
      Eigen::VectorXd refLower = reference, refUpper = reference;
      // Has to see the box of the previous cycle, so it runs before searchBoxAround() overwrites
      // both corners.
      const bool activity = boxActivity(reference, boxLower, boxUpper, st.lower, st.upper,
                                        settings_.boxActivityTolerance, logger_, loggerData_);
      boxCounter = nextBoxCounter(boxCounter, activity, b.search);
      // Without any front there is nothing to contract around and the factor stays 1. Otherwise
      // the counter picks the step of the schedule and is held at its last step, N.
      cycleFactor = front.empty() ? 1.0 : boxReductionSchedule(std::min(boxCounter, N), N);
      if (lsbo.active) {
        cycleFactor = localBoxFactor(lsbo, activity, expensiveConstraints);
      } else if (front.size() >= 2) {
        // Decides how much violation a front design may have and still widen the box. With the
        // default limits 10 and 0.1, a factor of 1 admits violations up to 10, a factor of 0.5 up
        // to 5.05 and a factor near 0 only about 0.1.
        const double threshold =
            (settings_.boxReductionPsiMax - settings_.boxReductionPsiMin) * cycleFactor + settings_.boxReductionPsiMin;
        for (size_t i = 1; i < front.size(); ++i) {
          if (front[i].x.size() != n) continue;
          // The entry after the best one always joins the box, so its violation is not computed;
          // the threshold applies from the third entry on.
          const double v = i == 1 ? 0.0
                                  : constraintMeasure(front[i], model, st.objectiveCosts, st.constraintCosts, st.cLower,
                                                      st.cUpper, tolerance);
          if (i == 1 || v <= threshold) {
            refLower = refLower.cwiseMin(front[i].x);
            refUpper = refUpper.cwiseMax(front[i].x);
          }
        }
      }
      if (cycleFactor > 0) {
        // The scale is multiplied anew in each cycle, so the reductions compound: 2.0 with factors
        // 0.5 and 0.5 ends at 0.5. A fixed scale and the local mode are left alone.
        if (!lsbo.active && errorScaleOption < 0)
          model->setErrorScale(std::max(0.0, model->errorScale() * cycleFactor));
        searchBoxAround(refLower, refUpper, cycleFactor, st.lower, st.upper, st.integerIndices, minimalLength,
                        st.resolutions, boxLower, boxUpper);
      }
    }
    front.clear();
    logDebug(logger_, loggerData_, qv::toolbox::text::classicFormat("    Model info:   %1%") % model->summary());
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("    Model errors scale:   %1%") % model->errorScale());
    if (cycleFactor > 0)
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Length scales: min %1%, mean %2%, box reduction %3%") %
                   model->minimalDistance() % model->meanDistance() % cycleFactor);
    else
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Length scales: min %1%, mean %2%") % model->minimalDistance() %
                   model->meanDistance());
    if (lsbo.active) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("LSBO box half-diag %1%, [%2%%3%%4%] (%5%,%6%): %7%") %
                  (0.5 * (boxUpper - boxLower).norm()) % (lsbo.frpForced ? "FRP" : "") % (lsbo.shifted ? "*" : "") %
                  (lsbo.feasiblePosition ? "+" : "-") % lsbo.centreValue % lsbo.centreViolation % text(lsbo.centre));
    } else if (!adaptive) {
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("Search box half-diag %1%: %2%") % (0.5 * (boxUpper - boxLower).norm()) %
                  text(Eigen::VectorXd(0.5 * (boxLower + boxUpper))));
    }
    if (b.lsboEnabled) {
      if (!lsbo.active)
        logInfo(logger_, loggerData_, "LSBO active: NO");
      else if (lsbo.searchCycle)
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("LSBO active: YES, box factor %1%, sample %2%, psi accurate? %3%") %
                    lsbo.boxFactor % lsbo.cycleSample % (lsbo.psiAccurate ? "YES" : "NO"));
      else
        logInfo(logger_, loggerData_,
                qv::toolbox::text::classicFormat("LSBO active: YES, box factor %1%, sample %2%") % lsbo.boxFactor %
                    lsbo.cycleSample);
    }
    if (priorGuesses && priorGuesses->size() > 0)
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Archive of prior guesses: %1%") % priorGuesses->size());
    else
      logDebug(logger_, loggerData_, "Archive of prior guesses: empty");
    {
      qv::toolbox::text::ClassicStringStream timings;
      writeTimings(timings, modelTime, evaluationTime);
      logInfo(logger_, loggerData_, timings.str());
    }
    // Asked once per cycle, before the guesses and sub-problems are computed, so a stop costs no
    // further search.
    if (watcher && !watcher->watch(true, false)) {
      status = OptimizerStatusEnum::USER_TERMINATED;
      break;
    }

    // The local mode's cycle type: a DoE cycle samples the box when it holds too few designs
    // for a local model (or the model learnt none yet); a search cycle follows every DoE cycle.
    std::shared_ptr<LightDesignArchive> guesses;
    bool doeCycle = false;
    if (lsbo.active) {
      if (!lsbo.searchCycle) {
        lsbo.searchCycle = true;
      } else {
        auto inBox = std::make_shared<LightDesignArchive>(n, 100000, 1000);
        CopyVisitor copy(inBox, &boxLower, &boxUpper, false);
        trainingArchive->accept(&copy);
        // With a wanted sample of 12, a box holding 9 evaluated designs leads to a DoE cycle. An
        // empty model leads to one as well, however many designs lie in the box.
        lsbo.searchCycle = int(inBox->size()) >= lsbo.cycleSample && model->archiveSize() != 0;
        // The known designs in the box open the guess set, so the sampling below only adds what is
        // missing. They are erased again before the candidates are formed.
        if (!lsbo.searchCycle) guesses = inBox;
      }
      doeCycle = !lsbo.searchCycle;
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("LSBO cycle type:  %1%") % (doeCycle ? "DoE" : "search"));
    }

    // Initial guesses.
    bool stopped = false;
    // At least as many starts as there are variables, unless the branches below choose another
    // number.
    int minimalSet = n;
    if (!doeCycle) {
      logDebug(logger_, loggerData_, "Start getting set of initial guesses");
      const int wanted = lsbo.active ? b.lsboSample : st.maximalInitialGuesses >= 1 ? st.maximalInitialGuesses : 1000;
      for (const auto& g : geometries) {
        // A null result means the user stopped the search; an empty archive is a valid answer and
        // falls through to the global guesses.
        auto local = model->makeLocalInitialGuesses(g, boxLower, boxUpper, this, wanted);
        if (!local) {
          stopped = true;
          break;
        }
        if (!guesses) {
          guesses = local;
        } else {
          CopyVisitor copy(guesses, nullptr, nullptr, false);
          local->accept(&copy);
        }
      }
      // Global guesses are the fallback when no localization region gave any. The wanted minimum
      // then follows their number, so the top-up below runs only when they are fewer than the
      // variables.
      if (!stopped && (!guesses || guesses->size() == 0)) {
        guesses = model->makeGlobalInitialGuesses(boxLower, boxUpper, this, wanted);
        if (!guesses) stopped = true;
        if (guesses) {
          minimalSet = std::max(n, int(guesses->size()));
          if (st.maximalInitialGuesses >= 1) minimalSet = std::min(minimalSet, st.maximalInitialGuesses);
        }
      }
      if (!stopped && !geometries.empty() && priorGuesses && priorGuesses->size() > 0) {
        // The last cycle's guesses outside every localization region, within the box.
        auto balls = std::make_shared<GuessesTransformer::Balls>();
        for (const auto& g : geometries) balls->emplace_back(g->center, g->radius);
        GuessesTransformer outside(balls);
        const auto kept = priorGuesses->transform(outside);
        CopyVisitor copy(guesses, &boxLower, &boxUpper, false);
        if (kept) kept->accept(&copy);
      }
      if (stopped) {
        status = OptimizerStatusEnum::USER_TERMINATED;
        break;
      }
      logDebug(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Done  getting set of initial guesses, total number %1%") % guesses->size());
    } else {
      // An untrained model needs at least one design more than the box already holds; otherwise
      // the cycle would have nothing new to evaluate.
      minimalSet = model->archiveSize() != 0 ? lsbo.cycleSample : std::max(int(guesses->size()) + 1, b.lsboSample);
    }
    if (guesses->size() < minimalSet) {
      const int missing = minimalSet - guesses->size();
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Number of initial guesses %1% is too small, wanted minimal set %2%: need %3% additional "
                   "DoE points") %
                   guesses->size() % minimalSet % missing);
      const Eigen::VectorXd centre = 0.5 * (boxLower + boxUpper);
      // A DoE cycle keeps clear of the evaluated and undefined designs around the centre.
      std::shared_ptr<LightDesignArchive> prior = guesses;
      if (doeCycle) {
        prior = copyBoxPoints(trainingArchive, boxLower, boxUpper,
                              std::make_shared<LightDesignArchive>(n, true, 100000, 1000), nullptr);
        prior = copyBoxPoints(undefinedArchive, boxLower, boxUpper, prior, nullptr);
      }
      const auto doe = builder->addDoEDesigns(problem, watcher, cycleTraits, minimalSet, randomGenerator_, centre,
                                              0.5 * (boxUpper - boxLower).norm(), boxLower, boxUpper, guesses, prior,
                                              logger_, loggerData_);
      logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("DoE status %1%") % doe.toString());
      if (doe == OptimizerStatusEnum::USER_TERMINATED) {
        status = doe;
        break;
      }
      // A DoE that fails without a user stop is tolerated: uniform random points in the box make
      // up the shortfall. The loop ends at the first refused insert, so a box with no room left
      // cannot keep it running.
      while (guesses->size() < minimalSet && guesses->size() < guesses->capacity()) {
        Eigen::VectorXd x(n);
        for (int i = 0; i < n; ++i) x[i] = boxLower[i] + (boxUpper[i] - boxLower[i]) * randomGenerator_->uniform();
        DesignArchiveEntry e(x);
        if (!guesses->insert(e)) break;
      }
    }
    // The cap depends on what the guesses are for: a local DoE cycle evaluates them and uses the
    // maximal sample, a search cycle only starts from them. A cap below 1 means no limit.
    const int guessCap = lsbo.active ? (doeCycle ? b.lsboMaximalSample : b.lsboSample) : st.maximalInitialGuesses;
    if (guessCap >= 1 && guessCap < guesses->size()) {
      guesses->thinToCount(guessCap, nullptr);
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Total number of initial guesses reduced to %1%") % guesses->size());
    }
    {
      // Removes the designs already evaluated. After a DoE cycle this also takes out the known
      // designs the guess set was opened with, leaving only the new ones.
      EraseVisitor erase(guesses);
      trainingArchive->accept(&erase);
    }
    // No unknown starting point is left in the box, so the run ends: as a success if any feasible
    // design is known, as infeasible otherwise.
    if (guesses->size() == 0) {
      logWarning(logger_, loggerData_, "Seems we exhausted all the design space!");
      status = anyFeasible ? OptimizerStatusEnum::SUCCESS : OptimizerStatusEnum::INFEASIBLE_PROBLEM;
      break;
    }

    // Acquisition sub-problems; a DoE cycle evaluates its new designs instead.
    auto candidates = std::make_shared<LightDesignArchive>(n, 100000, 1000);
    clock = omp_get_wtime();
    // The criteria score against every design evaluated so far.
    if (doeData) {
      DesignArchiveEntry e, held;
      // Entries are looked up first, because this loop runs in each cycle and would otherwise
      // offer the same designs again and again.
      for (int32_t i = 0; trainingArchive->getEntry(i, e); ++i)
        if (!doeData->findPoint(held, e)) doeData->insertIfNotFull(e);
    }
    // A criterion with nothing to score against asks for the centre of the box alone.
    const bool centreOnly = adaptive && doeCriterion->isEmpty();
    if (centreOnly) {
      DesignArchiveEntry centre(Eigen::VectorXd(0.5 * (boxLower + boxUpper)));
      centre.f = Eigen::VectorXd::Constant(1, kFlt);
      candidates->insertIfNotFull(centre);
    } else if (doeCycle) {
      DesignArchiveEntry e;
      for (int32_t i = 0; guesses->getEntry(i, e); ++i) {
        DesignArchiveEntry x(e.x);
        candidates->insertIfNotFull(x);
      }
    } else {
      const bool expensiveObjectives = st.expensiveCount > st.expensiveConstraintsCount;
      double scalesNorm = -1.0;
      // Improvement and probability criteria need usable error estimates. If the scales are too
      // small, the sub-problem falls back to the model's mean.
      const bool errors =
          objectiveErrorsUsable(*model, st.expensiveCount - st.expensiveConstraintsCount, adaptive, scalesNorm);
      if (!errors && scalesNorm >= 0)
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Surrogate model objectives error scales are too small [%1%], assume we have no "
                     "errors at all!") %
                     scalesNorm);
      // An acquisition by expected improvement whose every solution promises none (the
      // improvement vanished at each start of its search, so the search could not leave it)
      // proposes arbitrary designs; the cycle then searches the mean of the model instead. Not
      // with noisy objectives, whose mean alone would chase the noise.
      for (bool meanOnly = false;; meanOnly = true) {
        // Turns true once a solution promises something. Solutions of other types or modes count
        // at once; an expected improvement has to exceed a share of the criterion's scale, so a
        // range of 200 and a target of 50 ask for more than 2e-4.
        bool improvement = false;
        // With errors and, say, two targets the loop runs for i = -1, 0 and 1. Without them only
        // the pass at -1 remains, which needs no target.
        const int last = expensiveObjectives && errors && !meanOnly ? int(st.targets.size()) - 1 : -1;
        double base = 0.0;
        const double range = std::fabs(fmax - fmin);
        for (int i = -1; i <= last; ++i) {
          int mode = st.mode;
          // Switches a normal run to the feasibility search when no nearly feasible design is
          // known, or when the local mode demands it while its centre is infeasible. With cheap
          // constraints only, the mode stays as configured.
          if (expensiveConstraints && mode == PIP::NORMAL &&
              (!feasibleKnown || (lsbo.frpForced && !lsbo.feasiblePosition)))
            mode = PIP::GLOBAL_FRP;
          int type = st.type;
          // The order of the tests matters. Missing errors rule out everything but the mean, and
          // the feasibility search always uses expected improvement. A PI run first minimises the
          // mean at i = -1, because its targets are set relative to that minimum.
          if (!errors || meanOnly)
            type = PIP::SM;
          else if (mode == PIP::GLOBAL_FRP)
            type = PIP::EI;
          else if (st.type == PIP::PI)
            type = i == -1 ? PIP::SM : PIP::PI;
          double target = base;
          if (i >= 0) {
            // The step below the base is the criterion's range, kept between a tenth and ten times
            // the base's magnitude. With base 50, range 200 and a target share of 0.1 the target
            // is 50 - 200 * 0.1 = 30; with range 0 the step is 5 and the target 49.5.
            const double a = std::max(1.0, std::fabs(base));
            const double s = mode == PIP::GLOBAL_FRP ? 1.0 : range;
            target = base - std::max(a / 10, std::min(s, 10 * a)) * st.targets[size_t(i)];
          }
          // Expected improvement is measured against the best value known, so the target from the
          // list is overridden: the smallest violation in the feasibility search, the best
          // design's criterion otherwise.
          if (type == PIP::EI)
            target =
                mode == PIP::GLOBAL_FRP ? bestViolation : (hasBest ? criterionOf(st.criterion, bestEntry.f) : fmin);
          const EnumWrapper<PIP::ModeEnum> modeName{PIP::ModeEnum(mode)};
          const EnumWrapper<PIP::TypeEnum> typeName{PIP::TypeEnum(type)};
          const EnumWrapper<PIP::KindEnum> kindName{PIP::KindEnum(st.kind)};
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Start SBO subproblem at target index %1%") % i);
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Current problem: mode %1%, type %2%, kind %3%") %
                       modeName.toString() % typeName.toString() % kindName.toString());
          std::shared_ptr<PIP> sub;
          try {
            // A sub-problem that cannot be set up costs only its own target: the exception is
            // logged and the loop goes on. An interruption is passed on instead, since it must end
            // the whole run.
            sub = std::make_shared<PIP>(o, problem, watcher, model, modeName, typeName, kindName, target,
                                        st.probabilityThreshold, st.criterion,
                                        alternative ? alternativeDoE : doeCriterion, i + 1, loggerData_, -1);
          } catch (const ExternalInterruptionException&) {
            throw;
          } catch (const std::exception& e) {
            logWarning(logger_, loggerData_,
                       qv::toolbox::text::classicFormat(
                           "Direct solution had NOT been obtained at target index %1%: mode %2%, type %3%, "
                           "kind %4%") %
                           i % modeName.toString() % typeName.toString() % kindName.toString());
            logDebug(logger_, loggerData_, e.what());
            continue;
          }
          sub->setSearchBounds(boxLower, boxUpper);
          // Gives the sub-problem the size and the spread of the criterion seen so far, which
          // change as designs are evaluated; hence a new call for each sub-problem.
          sub->setObjectiveNormalization((std::fabs(fmax) + std::fabs(fmin)) * 0.5, std::fabs(fmax - fmin));
          if (adaptive) sub->adjustExpensiveConstraintMargins(feasibleCount, infeasibleCount);
          // A design of experiments in batches solves its sub-problems to the finer tolerances.
          Eigen::Vector3d tolerances = adaptive && batch >= 2 ? st.subproblemMinimal : st.subproblemMaximal;
          std::shared_ptr<LightDesignArchive> refined;
          DesignArchiveEntry solution;
          Status subStatus;
          // The configured CSM setting is switched off in the feasibility search.
          optimizeCriterion(subStatus, sub, st.subproblemConvergence, mode == PIP::GLOBAL_FRP ? false : st.csm, guesses,
                            refined, solution, tolerances, st.reductionFactor, st.lengthFactor, st.selectionWindow,
                            false);
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Done  SBO subproblem at target index %1% [status %2%]") % i %
                       subStatus.toString());
          // The watcher is polled after each sub-problem as well, because a long list of targets
          // can take a while between two cycles.
          if (subStatus == OptimizerStatusEnum::USER_TERMINATED || (watcher && !watcher->watch(false, false))) {
            status = OptimizerStatusEnum::USER_TERMINATED;
            break;
          }
          // These statuses say that the sub-problem itself cannot be solved as posed, so a further
          // target would not help. criterionFailed_ records that the search and not the training
          // ended the run.
          if (subStatus == OptimizerStatusEnum::INVALID_PROBLEM || subStatus == OptimizerStatusEnum::INTERNAL_ERROR ||
              subStatus == OptimizerStatusEnum::INVALID_OPTION ||
              subStatus == OptimizerStatusEnum::UNSUPPORTED_PROBLEM) {
            logWarning(logger_, loggerData_,
                       qv::toolbox::text::classicFormat("Fatal SBO subproblem optimization status %1%") %
                           subStatus.toString());
            criterionFailed_ = true;
            status = subStatus;
            break;
          }
          if (subStatus == OptimizerStatusEnum::INFEASIBLE_PROBLEM && mode == PIP::GLOBAL_FRP) {
            // Infeasible within a reduced box proves nothing about the whole space. The same index
            // is then tried again in the full box, with --i cancelling the loop's increment; a
            // second failure there finds the box already full and ends the run.
            const bool full = (boxLower - st.lower).norm() <= kTiny && (boxUpper - st.upper).norm() <= kTiny;
            logWarning(logger_, loggerData_,
                       qv::toolbox::text::classicFormat("Got %1% status in %2% mode, %3%") % subStatus.toString() %
                           modeName.toString() % (full ? "cannot continue!" : "enforce original box bounds!"));
            if (full) {
              status = OptimizerStatusEnum::INFEASIBLE_PROBLEM;
              break;
            }
            boxLower = st.lower;
            boxUpper = st.upper;
            candidates->clear();
            --i;
            continue;
          }
          const bool validSolution =
              solution.x.size() == n && solution.f.size() >= 1 && finiteValues(solution.x) && finiteValues(solution.f);
          if (validSolution) {
            logDebug(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("Best found subproblem solution:  %1%") % text(solution));
            // The sub-problem minimizes the negated criterion.
            if (adaptive && !alternative && alternativeDoE && !doeCriterion->isTrustable(-solution.f[0])) {
              logWarning(logger_, loggerData_,
                         qv::toolbox::text::classicFormat(
                             "Attained criterion value %1% is untrustable, temporally switching to "
                             "alternative DoE approach") %
                             -solution.f[0]);
              // Repeats the same index with the alternative criterion. The condition above asks
              // for alternative to be false, so the switch happens at most once per cycle.
              // Candidates found with the distrusted criterion are dropped.
              alternative = true;
              candidates->clear();
              --i;
              continue;
            }
            // An expected improvement below a millionth of the criterion's scale is the tail of
            // the distribution far from any promise, not a reason to evaluate.
            if (type != PIP::EI || mode != PIP::NORMAL ||
                -solution.f[0] > kNegligibleImprovement * std::max(range, std::fabs(target)))
              improvement = true;
            // The mean's minimum becomes the base from which later targets are computed. Solutions
            // at i >= 0 of another type store their target instead of the criterion value, which
            // keeps the stored values in the objective's units.
            if (type == PIP::SM)
              base = solution.f[0];
            else if (i >= 0)
              solution.f[0] = target;
            candidates->insertIfNotFull(solution);
          } else {
            logWarning(logger_, loggerData_,
                       qv::toolbox::text::classicFormat(
                           "Direct solution had NOT been obtained at target index %1%: mode %2%, type %3%, "
                           "kind %4%") %
                           i % modeName.toString() % typeName.toString() % kindName.toString());
            if (mode == PIP::GLOBAL_FRP)
              logError(logger_, loggerData_,
                       qv::toolbox::text::classicFormat("Missed SBO subproblem solution in %1% mode!") %
                           modeName.toString());
            // The sub-problem's reference point steps in for a failed search, so that the cycle
            // can still have a candidate. It gets the value kFlt when it has no single finite one
            // of its own.
            DesignArchiveEntry fallback = sub->referencePoint();
            if (type == PIP::SM) base = fmin;
            if (fallback.x.size() == n && finiteValues(fallback.x)) {
              if (fallback.f.size() != 1 || !std::isfinite(fallback.f[0]))
                fallback.f = Eigen::VectorXd::Constant(1, kFlt);
              candidates->insertIfNotFull(fallback);
              if (type == PIP::SM) base = std::min(base, fallback.f[0]);
            } else {
              logWarning(logger_, loggerData_,
                         qv::toolbox::text::classicFormat("No solution had been obtained at target index %1%") % i);
            }
          }
        }
        // The pass is repeated at most once, because the second one runs with meanOnly set. A
        // failed status, noisy objectives, a design of experiments or an empty candidate set also
        // rule out the repetition.
        if (meanOnly || improvement || !errors || status != OptimizerStatusEnum::SUCCESS || adaptive ||
            st.objectiveUncertainties || candidates->size() == 0)
          break;
        logDebug(logger_, loggerData_, "No expected improvement found, searching the model's mean instead");
        candidates->clear();
      }
    }
    // Kept for the next cycle, where the guesses outside the localization regions are used again.
    // DoE and local cycles do not replace them, since their guesses belong to a special box.
    if (!doeCycle && !centreOnly && !lsbo.active) priorGuesses = guesses;
    // The time spent on the sub-problems counts as model time, next to the retraining, which adds
    // its own sample further down.
    addSample(modelTime, omp_get_wtime() - clock);
    if (status != OptimizerStatusEnum::SUCCESS) break;
    if (candidates->size() == 0) {
      logError(logger_, loggerData_, "Got empty sets of evaluation candidates, terminated!");
      status = OptimizerStatusEnum::INTERNAL_ERROR;
      break;
    }
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Total number of accumulated evaluation candidates %1%") % candidates->size());

    // Candidates: clustered, cut to the chunk, known designs removed, completed by DoE; in the
    // local mode joined by the known designs around the centre, which the local model learns
    // again.
    if (!doeCycle) {
      // Candidates closer than this are merged. With a mean distance of 0.5 and a minimal one of
      // 0.02 between the evaluated designs it is 0.05; with fewer than two designs there are no
      // distances and the minimal length takes their place.
      const double distance = trainingArchive->size() >= 2
                                  ? std::max(0.1 * trainingArchive->meanDistance(), trainingArchive->minimalDistance())
                                  : minimalLength;
      // The chunk is limited by the remaining budget but not below a whole batch: with batch 4,
      // chunk 10 and 2 evaluations left the cap is 4.
      const unsigned cap = unsigned(std::max(batch, std::min(b.budget - evaluations, std::max(1, b.chunk))));
      clusterCandidates(candidates, distance, cap);
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Clustered number of accumulated evaluation candidates %1%") %
                   candidates->size());
    }
    bool skipped = false;
    // The refined candidates, including those found to be known already. They serve as centres
    // when further designs are drawn around them.
    std::vector<Eigen::VectorXd> proposed;
    // A candidate's length scale; below the minimal one it is not worth evaluating.
    auto lengthAt = [&](const Eigen::VectorXd& x) {
      // A negative answer means that the model has no local distance there; the diagonal of the
      // design space then stands for "far away" and is also the upper limit.
      const double local = model->localMeanDistance(x);
      return local >= 0 ? std::min(diagonal, local) : diagonal;
    };
    auto tooShort = [&](const Eigen::VectorXd& x) {
      const double L = lengthAt(x);
      if (L >= minimalLength) return false;
      logWarning(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Length scale %1% went below minimal value %2% - point SKIPPED!") %
                     L % minimalLength);
      // Remembered for the case of an empty candidate set: it separates "the points are too close
      // together" from "nothing was proposed".
      skipped = true;
      return true;
    };
    if (lsbo.active) {
      Eigen::VectorXd retrainLower, retrainUpper;
      retrainBox(boxLower, boxUpper, retrainLower, retrainUpper);
      auto known = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      {
        CopyVisitor copy(known, &retrainLower, &retrainUpper, true);
        trainingArchive->accept(&copy);
        copy.fill(n + 1);
      }
      if (known->size() > b.lsboMaximalSample) known->thinToCount(b.lsboMaximalSample, nullptr);
      // inSearchBox starts with the fresh candidates and grows by the known designs inside the
      // search box. The retraining box can be different from it, so known designs outside count
      // only in knownCount.
      int knownCount = 0, inSearchBox = candidates->size();
      DesignArchiveEntry e;
      for (int32_t i = 0; known->getEntry(i, e) && candidates->size() < candidates->capacity(); ++i) {
        // Copies the coordinates only. The values are left out, so the entry looks like the other
        // candidates.
        DesignArchiveEntry x(e.x);
        if (!candidates->insertIfNotFull(x)) continue;
        ++knownCount;
        if ((e.x.array() >= boxLower.array()).all() && (e.x.array() <= boxUpper.array()).all()) ++inSearchBox;
      }
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("LSBO: got %1% evaluation candidates [%2% of which are known]") %
                   candidates->size() % knownCount);
      const int fresh = candidates->size() - knownCount;
      // Known designs alone would bring no new evaluation, so the set is emptied and the branch
      // for an empty candidate set decides how the run goes on.
      if (fresh <= 0) {
        candidates->clear();
      } else if (batch >= 2 && fresh % batch != 0) {
        // Fills the last batch: 5 fresh designs with a batch of 4 leave room for 3 more. Known
        // designs are not counted, since they need no new place in a batch.
        const int extra = roundToBatch(fresh, batch, false) - fresh;
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("LSBO: batch size %1% allows to evaluate %2% additional designs") %
                     batch % extra);
        auto avoid = copyBoxPoints(undefinedArchive, boxLower, boxUpper,
                                   std::make_shared<LightDesignArchive>(n, true, 100000, 1000), nullptr);
        auto prior = std::make_shared<LightDesignArchive>(n, 100000, 1000);
        {
          CopyVisitor copy(prior, nullptr, nullptr, false);
          candidates->accept(&copy);
          avoid->accept(&copy);
        }
        auto drawn = std::make_shared<LightDesignArchive>(n, 100000, 1000);
        const auto doe =
            builder->addDoEDesigns(problem, watcher, cycleTraits, inSearchBox + extra, randomGenerator_,
                                   Eigen::VectorXd(0.5 * (boxLower + boxUpper)), 0.5 * (boxUpper - boxLower).norm(),
                                   boxLower, boxUpper, drawn, prior, logger_, loggerData_);
        if (doe == OptimizerStatusEnum::USER_TERMINATED) {
          status = doe;
          break;
        }
        // An incomplete batch is acceptable, so any failure except a user stop only leaves the
        // candidates as they are.
        if (doe != OptimizerStatusEnum::SUCCESS) {
          logWarning(logger_, loggerData_,
                     qv::toolbox::text::classicFormat("DoE generation failed [status %1%] - ignored") % doe.toString());
        } else {
          const int before = candidates->size();
          EraseVisitor erase(drawn);
          // Undefined designs are taken out of the draw before it joins the candidates, or they
          // would be proposed for evaluation again.
          avoid->accept(&erase);
          const int added = augmentCandidates(drawn, candidates, nullptr, extra);
          if (added < extra)
            logWarning(
                logger_, loggerData_,
                qv::toolbox::text::classicFormat("LSBO: unable to augment candidates set with %1% designs!") % extra);
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("LSBO: set of candidates enlarged from %1% to %2%") % before %
                       candidates->size());
        }
      }
    } else {
      logDebug(logger_, loggerData_, "START generating candidate clouds");
      auto kept = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      DesignArchiveEntry e;
      // Takes candidates from the front one by one. Those whose length scale is too small are
      // dropped before the chunk is counted, so they do not take a place in it.
      while (candidates->getEntry(0, e)) {
        candidates->remove(e);
        if (tooShort(e.x)) continue;
        if (kept->size() >= std::max(1, b.chunk)) break;
        kept->insertIfNotFull(e);
      }
      if (candidates->size() > 0)
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Got too large candidate set, SKIPPED %1% point(s)!") %
                       candidates->size());
      candidates = kept;
      int removed = 0;
      auto known = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      for (int32_t i = 0; candidates->getEntry(i, e); ++i) {
        // Snapped before the lookup below, because two different points can stand for the same
        // levels and only the snapped one can be recognised as known.
        if (st.stepped) snapToSteppedLevels(*problem, e.x);
        // Recorded before the known candidates are sorted out: even a known design marks a
        // promising region to draw new ones in.
        proposed.push_back(e.x);
        DesignArchiveEntry held;
        // Undefined designs count as known too; evaluating one again would spend budget without
        // giving the model a value.
        if (trainingArchive->findPoint(held, e) || undefinedArchive->findPoint(held, e)) {
          ++removed;
        } else {
          known->insertIfNotFull(e);
        }
      }
      candidates = known;
      if (removed > 0)
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Removed %1% already known candidate(s) before batch evaluation") %
                     removed);
      const int chunk = std::max(1, b.chunk);
      // A chunk that lost all its candidates as known is still completed as long as something was
      // proposed. With no proposal the set stays empty and the convergence branch below takes
      // over.
      if ((candidates->size() > 0 || !proposed.empty()) && candidates->size() < chunk) {
        int missing = chunk - candidates->size();
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Number of proposed candidates %1% is smaller than required %2%, need %3% additional DoE "
                     "points") %
                     candidates->size() % chunk % missing);
        // The working set: the candidates and the evaluated designs around the box; the
        // undefined designs there are avoided.
        auto working = std::make_shared<LightDesignArchive>(n, 100000, 1000);
        for (int32_t i = 0; candidates->getEntry(i, e); ++i) {
          DesignArchiveEntry x(e.x);
          working->insertIfNotFull(x);
        }
        // The candidates now live in the working set and are put back at the end, together with
        // the drawn designs.
        candidates->clear();
        copyBoxPoints(trainingArchive, boxLower, boxUpper, working, &missing);
        const auto avoid = copyBoxPoints(undefinedArchive, boxLower, boxUpper,
                                         std::make_shared<LightDesignArchive>(n, true, 100000, 1000), nullptr);
        // One new design drawn near the point (or in the whole box), added to the working set
        // unless the draw failed or gave nothing new; false only for a stop.
        auto drawNear = [&](const Eigen::VectorXd& centre, double radius, int count, int wanted, int& added) {
          added = 0;
          auto drawn = std::make_shared<LightDesignArchive>(n, 100000, 1000);
          {
            CopyVisitor copy(drawn, nullptr, nullptr, false);
            working->accept(&copy);
          }
          const auto doe = builder->addDoEDesigns(problem, watcher, cycleTraits, count, randomGenerator_, centre,
                                                  radius, boxLower, boxUpper, drawn, avoid, logger_, loggerData_);
          // Only a user stop returns false. Any other failure returns true with added at zero, and
          // the callers go on to the next centre or to the whole box.
          if (doe == OptimizerStatusEnum::USER_TERMINATED) return false;
          if (doe != OptimizerStatusEnum::SUCCESS) return true;
          // The draw starts from a copy of the working set so that new points keep their distance.
          // That copy and the undefined designs are removed again, so that only new points remain
          // to be added.
          EraseVisitor erase(drawn);
          working->accept(&erase);
          avoid->accept(&erase);
          added = augmentCandidates(drawn, working, nullptr, wanted);
          return true;
        };
        bool interrupted = false;
        // Each pass draws one new design near every proposed point in turn, which spreads the
        // additions evenly. The loop ends when enough are found or when a whole pass added none.
        for (bool progress = true; missing > 0 && progress && !interrupted;) {
          progress = false;
          for (const auto& point : proposed) {
            if (missing <= 0) break;
            const double L = lengthAt(point);
            if (L < minimalLength) continue;
            // Counts the working designs within the length L of the point. The draw is asked for
            // that number plus one, because its count includes the designs already there.
            BoxCountVisitor near(boxLower, boxUpper, &point, &L);
            working->accept(&near);
            int added = 0;
            if (!drawNear(point, L, near.count() + 1, 1, added)) {
              interrupted = true;
              break;
            }
            if (added > 0) {
              missing -= added;
              progress = true;
            }
          }
          if (!interrupted && missing > 0)
            logDebug(
                logger_, loggerData_,
                qv::toolbox::text::classicFormat("Finished DoE cycle, still need to generate %1% designs") % missing);
        }
        // Drawing near the proposals may fall short in a crowded region. The rest is then
        // requested in one call over the whole box, again on top of the designs counted there.
        if (!interrupted && missing > 0) {
          logDebug(logger_, loggerData_,
                   qv::toolbox::text::classicFormat("Fine DoE incomplete, still needs %1% designs") % missing);
          BoxCountVisitor inBox(boxLower, boxUpper, nullptr, nullptr);
          working->accept(&inBox);
          int added = 0;
          interrupted = !drawNear(Eigen::VectorXd((boxLower + boxUpper) / 2.0), 0.5 * (boxUpper - boxLower).norm(),
                                  inBox.count() + missing, missing, added);
        }
        if (interrupted) {
          status = OptimizerStatusEnum::USER_TERMINATED;
          break;
        }
        {
          // The evaluated designs were in the working set only to keep the draws apart; what stays
          // is what has to be evaluated.
          EraseVisitor erase(working);
          trainingArchive->accept(&erase);
        }
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Finished DoE, acquired %1% candidates") % working->size());
        if (settings_.traceEnabled) {
          qv::toolbox::text::ClassicStringStream out;
          out << "Archive of evaluation candidates:\n" << *working;
          logTrace(logger_, loggerData_, out.str());
        }
        while (working->getEntry(0, e)) {
          working->remove(e);
          // The drawn designs get the same length test as the proposals, so a design too close to
          // known ones is not evaluated just to fill the chunk.
          if (tooShort(e.x)) continue;
          if (candidates->size() >= candidates->capacity()) break;
          DesignArchiveEntry x(e.x);
          candidates->insertIfNotFull(x);
        }
      }
      logDebug(logger_, loggerData_, "DONE  generating candidate clouds, number of clouds 1");
    }
    if (candidates->size() == 0) {
      // When points were dropped only for being too close, and the error scale is automatic, the
      // run first tries a cycle without model errors. Setting intensity to zero makes this a
      // single chance: the next empty set fails the 0.01 test and counts as converged.
      if (errorScaleOption < 0 && skipped && intensity >= 0.01) {
        model->setErrorScale(0.0);
        intensity = 0.0;
        logWarning(logger_, loggerData_, "We're stomping at same designs! NULL model uncertainties enforced...");
        ++cycle;
        continue;
      }
      logInfo(logger_, loggerData_, "Converged! [empty sets of evaluation candidates]");
      status = OptimizerStatusEnum::SUCCESS;
      break;
    }

    // The cloud: integer correction, completion to whole batches, evaluation, treatment.
    auto cycleTree = std::make_shared<DecisionTree>(m + k, n, k, -1.0);
    std::vector<DesignArchiveEntry> queue;
    int added = 0, valid = 0, expensiveValid = 0;
    maxPsi = -1.0;
    bool terminate = false;
    std::shared_ptr<LightDesignArchive> lookup = trainingArchive;
    if (corrector) {
      // The corrector looks known designs up in a copy, so that the designs it evaluates are
      // still new when they are treated below.
      auto evaluated = std::make_shared<LightDesignArchive>(n, 100000, 1000);
      {
        CopyVisitor copy(evaluated, nullptr, nullptr, false);
        trainingArchive->accept(&copy);
      }
      double t = tolerance;
      Status corrected;
      correctIntegerCandidates(corrected, problem, nullptr, n, m, k, evaluations, candidates, evaluated, st.criterion,
                               alternativeDoE ? alternativeDoE : doeCriterion, model, corrector, queue, t);
      // From here on known designs are looked up in the copy, which also went through the
      // corrector, while trainingArchive is filled only by treat().
      lookup = evaluated;
      if (corrected != OptimizerStatusEnum::SUCCESS) {
        status = corrected;
        break;
      }
    }
    logDebug(logger_, loggerData_,
             qv::toolbox::text::classicFormat("===> BEGIN considering cloud 0 [volume %1%]") % candidates->size());
    clock = omp_get_wtime();
    // Only for ordinary cycles. The local mode has filled its batch above, and a design of
    // experiments is evaluated with the candidates it has.
    if (!adaptive && !lsbo.active && batch >= 2 &&
        !completeBatchByDoE(problem, watcher, builder, cycleTraits, candidates, trainingArchive, undefinedArchive,
                            boxLower, boxUpper, batch, minimalLength)) {
      status = OptimizerStatusEnum::USER_TERMINATED;
      break;
    }
    const int before = evaluations;
    if (!evaluateCandidates(problem, n, m, k, evaluations, b.budget, st.querySize, 0, st.objectiveCosts,
                            st.constraintCosts, candidates, lookup, queue, nullptr)) {
      status = OptimizerStatusEnum::USER_TERMINATED;
    }
    // The old total plus the new time, divided by the new count: 10 evaluations at 2 s followed by
    // 5 that take 20 s give (20 + 20) / 15, about 2.7 s. A cycle without new evaluations leaves
    // the estimate alone.
    if (evaluations >= 1 && evaluations > before) {
      evaluationTime.mean =
          (omp_get_wtime() - clock + evaluationTime.mean * evaluationTime.count) / std::max(1, evaluations);
      evaluationTime.count = evaluations;
    }
    logDebug(logger_, loggerData_, "Start treating candidate solutions, cloud 0");
    // After a stop the designs already evaluated are still recorded, so that none is lost; a
    // stop once the budget is spent is the budget's.
    bool stop = status == OptimizerStatusEnum::USER_TERMINATED;
    while (!queue.empty()) {
      // Once the budget is spent nothing is left to stop.
      if (!stop && evaluations < b.budget && watcher && !watcher->watch(false, false)) stop = true;
      // A copy, because the entry is removed next and treat() may append designs of the front push
      // to the same queue.
      DesignArchiveEntry d = queue.back();
      queue.pop_back();
      // False is returned only when a constraint-satisfaction problem has its feasible point. The
      // rest of the queue is then left untreated, as the question is answered.
      if (!treat(d, cycleTree, added, valid, expensiveValid, queue)) {
        status = OptimizerStatusEnum::SUCCESS;
        terminate = true;
        break;
      }
    }
    // A stop counts only after the queue was worked off. With a spent budget it is reported as the
    // end of the budget and not as the user's decision.
    if (stop && !terminate) {
      if (evaluations >= b.budget) {
        budgetEnded = true;
        status = OptimizerStatusEnum::SUCCESS;
      } else {
        status = OptimizerStatusEnum::USER_TERMINATED;
      }
      break;
    }
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Done treating candidate solutions, cloud 0, number of added points %1%") %
            added);
    if (terminate) break;
    // Chosen from the new feasible designs of this cycle only. If there are none, its x is empty,
    // and the convergence test treats that as no solution.
    const DesignArchiveEntry proposedBest =
        selectBestDesign(cycleTree, st.criterion, uncertaintyModel, st.objectiveCosts, st.constraintCosts, st.cLower,
                         st.cUpper, tolerance, nullptr);
    if (proposedBest.x.size() != n)
      logDebug(logger_, loggerData_, "Best selected design:  NONE");
    else
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Best selected design:  %1%") % text(proposedBest));
    // A budget that the caller did not set explicitly may grow. An infeasible local centre asks
    // for another maximal sample, and an imposed design of experiments with designs still to place
    // for its own step; otherwise the step is zero.
    if (evaluations >= b.budget && !b.explicitly) {
      const int step = lsbo.active && !lsbo.feasiblePosition ? b.lsboMaximalSample : 0;
      const int doeStep = adaptive && st.doeBudget >= 1 && st.doeImposed ? st.doeStep : 0;
      b.budget = grownBudget(b.budget, evaluations, b.explicitly, step, st.elasticCap, b.logVolume, doeStep);
      logInfo(logger_, loggerData_, qv::toolbox::text::classicFormat("Available budget boosted to %1%") % b.budget);
    }
    // A spent budget ends the run before the retraining: no cycle would use the model.
    if (evaluations >= b.budget) {
      logDebug(
          logger_, loggerData_,
          qv::toolbox::text::classicFormat("Finished all clouds, added %1% designs [valid %2%, expensive valid %3%]") %
              added % valid % expensiveValid);
      budgetEnded = true;
      break;
    }
    // Without a new design the retraining is skipped, and the else branch further down decides
    // whether the run can go on.
    if (added >= 1) {
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat(
                   "Start model retraining, cloud 0 (added designs %1%, model pending volume %2%/%3%)") %
                   added % model->pendingCount() % model->archiveSize());
      clock = omp_get_wtime();
      const auto retrained = model->update(this, lsbo.active && model->pendingCount() >= 2);
      addSample(modelTime, omp_get_wtime() - clock);
      if (retrained == SurrogateModelInterface::INTERRUPTED) {
        status = OptimizerStatusEnum::USER_TERMINATED;
        break;
      }
      if (retrained != SurrogateModelInterface::SUCCESS) {
        logError(
            logger_, loggerData_,
            qv::toolbox::text::classicFormat("Unable to retrain surrogate model, status %1%") % retrained.toString());
        status = OptimizerStatusEnum::INTERNAL_ERROR;
        trainingFailed_ = true;
        break;
      }
      logDebug(logger_, loggerData_,
               qv::toolbox::text::classicFormat("Done  model retraining, cloud 0, status %1%") % retrained.toString());
    }
    logDebug(logger_, loggerData_, "===> DONE  considering cloud 0");
    logDebug(
        logger_, loggerData_,
        qv::toolbox::text::classicFormat("Finished all clouds, added %1% designs [valid %2%, expensive valid %3%]") %
            added % valid % expensiveValid);
    if (added >= 1) {
      // The localization regions of the retrained model feed the next cycle's initial guesses.
      // They are read after update(), so that they match the new model; a design of experiments
      // works without them.
      if (!lsbo.active)
        geometries = model->isLocalized() && !adaptive
                         ? model->localizationGeometries()
                         : std::vector<std::shared_ptr<SurrogateModelInterface::LocalizationGeometry>>();
      // The filter may end the local search here; status still holds SUCCESS at this point, so the
      // run finishes as converged.
      if (lsbo.active && moveLocalCentre(lsbo, *st.lsboFilter, evaluations, st.estimatedBudget)) break;
      // If no fully defined design was treated, maxPsi is still -1 and the model counts as
      // accurate.
      lsbo.psiAccurate = maxPsi <= settings_.psiAccuracyThreshold;
      // Convergence test.
      bool converged = false;
      if (adaptive) {
        // A design of experiments runs until its DoE budget is placed.
      } else if (m == 0 || !hasBest || proposedBest.x.size() != n) {
        logDebug(logger_, loggerData_, "Test convergence: no one solution available");
      } else {
        const double dX = (bestEntry.x - proposedBest.x).norm();
        const double F1 = criterionOf(st.criterion, proposedBest.f), F0 = criterionOf(st.criterion, bestEntry.f);
        const double dF = std::fabs(F1 - F0);
        const double minL = std::max(0.0, model->minimalDistance());
        const double meanL = std::max(0.0, model->localMeanDistance(bestEntry.x));
        // Half the smallest distance between the model's designs, but at least the minimal length;
        // it is the yardstick of the internal rule below.
        const double L = std::max(0.5 * minL, minimalLength);
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Test convergence: previous best %1%") % text(bestEntry));
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat("Test convergence: proposed best %1%") % text(proposedBest));
        logDebug(logger_, loggerData_,
                 qv::toolbox::text::classicFormat(
                     "Test convergence: minL %1%,  meanL %2%,  L %3%,  |dX| %4%,  |dF| %5%,  |F| %6%") %
                     minL % meanL % L % dX % dF % std::fabs(F1));
        const Convergence sc = st.subproblemConvergence->withObjectiveFloor(startMagnitude);
        // The tolerances are tried from the explicit to the internal ones: objectives, then
        // coordinates, then the combined rule. The first that holds ends the run, and its log line
        // tells which it was.
        if (sc.objectivesConverged(proposedBest.f, bestEntry.f, st.objectiveTolerances.head(m),
                                   sc.objectiveTolerance())) {
          logInfo(logger_, loggerData_, "Test convergence: converged by objective tolerances");
          converged = true;
        } else if (sc.coordinatesConverged(bestEntry.x, proposedBest.x, st.variableTolerances,
                                           sc.coordinateTolerance())) {
          logInfo(logger_, loggerData_, "Test convergence: converged by coordinate tolerances");
          converged = true;
        } else if (st.coordinateTolerance * L > dX &&
                   std::max(std::fabs(F1), sc.objectiveFloor()) * st.objectiveTolerance > dF) {
          logInfo(logger_, loggerData_, "Test convergence: converged by internal rule");
          converged = true;
        } else if (lsbo.active && lsbo.boxFactor == settings_.lsboBoxMinimalSize &&
                   int(model->archiveSize()) >= b.lsboMaximalSample) {
          logInfo(logger_, loggerData_, "Test convergence: LSBO converged by box size + sampled vicinity");
          converged = true;
        } else {
          logInfo(logger_, loggerData_, "Test convergence: Not converged yet...");
        }
      }
      if (converged) {
        status = OptimizerStatusEnum::SUCCESS;
        break;
      }
      // The cycle added designs, so the next one goes back to the main criterion.
      alternative = false;
      logInfo(logger_, loggerData_,
              qv::toolbox::text::classicFormat("DONE  SBO cycle %1% [evaluation count %2% out of %3%]") % cycle %
                  evaluations % b.budget);
    } else if (adaptive && !alternative && alternativeDoE) {
      logDebug(logger_, loggerData_, "Unable to augment training sample, attempting to use alternative DoE criterion");
      // A cycle without new designs is repeated once with the alternative criterion. If that adds
      // nothing either, alternative is already true and the last branch ends the run.
      alternative = true;
    } else {
      std::string line = "Underlying surrogate model was not actually updated (cannot find a new valid point)!";
      // When all variables are integer the design space is finite, so running out of new points is
      // a likely reason and worth telling the user.
      if (int(st.integerIndices.size()) == n) line += " Design space could be (almost) exhausted.";
      logWarning(logger_, loggerData_, line);
      // A design of experiments that ends here is short of its count: the run says so, also of
      // the infeasible designs that then fill it.
      if (adaptive && st.doeBudget >= 1)
        logWarning(logger_, loggerData_,
                   qv::toolbox::text::classicFormat(
                       "The design of experiments stopped %1% feasible designs short of its count: its "
                       "search found no new design to evaluate. The designs delivered that violate the "
                       "constraints have status 2") %
                       st.doeBudget,
                   diagnostics);
      // The run is stuck rather than converged, so it reports IMPROVED at best, and
      // INFEASIBLE_PROBLEM when no feasible design is known.
      status = anyFeasible ? OptimizerStatusEnum::IMPROVED : OptimizerStatusEnum::INFEASIBLE_PROBLEM;
      break;
    }
    ++cycle;
    if (evaluations >= b.budget) {
      budgetEnded = true;
      break;
    }
  }
  // Reached by each break of the loop, with status already set by the branch that left it.
  finish();
}

}  // namespace qx::opt
