// The two stages of a multistart run: the surrogate-based first stage, which sizes itself
// from the dimension, the intensity and the budget and harvests the designs it found as
// candidates, and the local stage, which refines them with shrinking tolerances.

#include "opt/adapter/MOPAdapterInterface.h"
#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/descent/OptimalDescent.h"
#include "opt/global/MultiStartPI.h"
#include "opt/manager/Problem2CSP.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/ProblemFromAdapter.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/sbo/LinearCriterion.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/sbo/SurrogateModelBuilder.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOBudgetFit.h"
#include "opt/solverapi/SBOParameters.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <vector>

namespace qx::opt {

namespace {

// Stands for an unknown slope and is the starting value of the least violation.
constexpr double kFltMax = 3.4028234663852886e38;
// Option prefix for the sub-problem tolerances of the surrogate search, separate from the prefix()
// used for the other stage options.
const std::string kSBO = "/Algorithms/SBO/ProbabilityImprovement/";

// Clamps a 64-bit count into int. The lower end is INT_MIN + 1, so the result can be negated
// without overflow; 5000000000 becomes 2147483647.
int saturate(int64_t v) { return int(std::max<int64_t>(INT_MIN + 1, std::min<int64_t>(INT_MAX, v))); }

// The nearest integer of a double, clamped into 32 bits.
int roundCount(double v) {
  // Converting NaN to int is undefined, and NaN would pass both range tests below unnoticed.
  if (std::isnan(v)) return 0;
  // In the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(v);
  if (r >= double(INT_MAX - 1)) return INT_MAX - 1;
  if (r <= double(INT_MIN + 1)) return INT_MIN + 1;
  return int(r);
}

// All three tolerances must agree within the closeness bound. runStages uses this to tell whether
// the local stage has reached its final tolerances.
bool sameTolerances(const double a[3], const double b[3]) {
  for (int i = 0; i < 3; ++i)
    if (!Numerics::isClose(a[i], b[i], 2.220446049250313e-12)) return false;
  return true;
}

// Evaluates well-shaped designs through the cache, for the cache's reconstruction to learn
// from them.
class EvaluateVisitor : public DesignArchiveVisitorInterface {
 public:
  explicit EvaluateVisitor(std::shared_ptr<UserProblemInterface> problem)
      : problem_(std::move(problem)),
        n_(problem_->variablesCount()),
        k_(problem_->objectivesCount()),
        m_(problem_->constraintsCount()) {}
  void visit(const DesignArchiveEntry& e) override {
    // Entries of another shape are skipped before their raw data pointer is handed on. The
    // computed values are discarded on return, since only the cache's side effect is wanted.
    if (e.x.size() != n_ || e.f.size() != k_ || e.c.size() != m_) return;
    Eigen::VectorXd f(k_), c(m_);
    if (k_ > 0) problem_->evaluateObjectives(e.x.data(), f.data(), nullptr, nullptr);
    if (m_ > 0) problem_->evaluateConstraints(e.x.data(), c.data(), nullptr, nullptr);
  }

 private:
  // Has to stay declared before the counts: members are initialized in declaration order, and the
  // counts are read through problem_ after the argument has been moved from.
  std::shared_ptr<UserProblemInterface> problem_;
  int32_t n_, k_, m_;
};

// Evaluates designs through the cache and stores the defined results in the target.
class EvaluateInsertVisitor : public DesignArchiveVisitorInterface {
 public:
  EvaluateInsertVisitor(std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<LightDesignArchive> target)
      : problem_(std::move(problem)),
        target_(std::move(target)),
        n_(problem_->variablesCount()),
        k_(problem_->objectivesCount()),
        m_(problem_->constraintsCount()) {}
  void visit(const DesignArchiveEntry& e) override {
    // Only the coordinates have to fit, because objectives and constraints are computed afresh.
    if (e.x.size() != n_) return;
    DesignArchiveEntry out(e.x);
    out.f.resize(k_);
    out.c.resize(m_);
    if (k_ > 0) problem_->evaluateObjectives(e.x.data(), out.f.data(), nullptr, nullptr);
    if (m_ > 0) problem_->evaluateConstraints(e.x.data(), out.c.data(), nullptr, nullptr);
    // The target may be null, in which case the evaluation serves the cache alone. A full target
    // or an undefined result also means nothing is stored, though the evaluation has been spent.
    if (target_ && out.isDefined() && target_->size() < target_->capacity()) target_->insert(out);
  }

 private:
  // Declared ahead of the counts for the same reason as in EvaluateVisitor.
  std::shared_ptr<UserProblemInterface> problem_;
  std::shared_ptr<LightDesignArchive> target_;
  int32_t n_, k_, m_;
};

// Counts a group only if it was announced as containing linear functions; with both flags false
// nothing is missing.
bool reconstructionMissing(const UserCachedProblem& cache, bool linearObjectives, bool linearConstraints) {
  return (linearObjectives && !cache.objectivesReconstructed()) ||
         (linearConstraints && !cache.constraintsReconstructed());
}

}  // namespace

// A positive option wins. Otherwise one candidate is granted plus the intensity's share of the
// others: 11 candidates at intensity 0.5 give 6, and intensity 0 gives 1.
int MultiStartPI::candidateCap(int option, int64_t candidates, double intensity) {
  if (option > 0) return option;
  const double cap = 1.0 + double(std::max<int64_t>(0, candidates - 1)) * intensity;
  // Truncated before the conversion, so fractions round down: 10 candidates at 0.5 give 5.5 and
  // thus 5, where rounding alone would give 6.
  return std::max(1, roundCount(std::trunc(cap)));
}

// Returns -1, meaning no diving, for an option that is zero, negative or NaN. Otherwise the period
// grows with the dimension and is at least 1: dimension 6 with option 0.5 dives on every third
// candidate.
int MultiStartPI::divePeriod(int dimension, double option) {
  if (!(option > 0)) return -1;
  return std::max(1, roundCount(double(dimension) * option));
}

// Fills in only those sizes that arrive as zero or negative; positive ones are the caller's choice
// and stay. The guesses are derived last, because they depend on the final training volume.
void MultiStartPI::firstStageHeuristics(int dimension, int budget, int& train, int& search, int& points, int& guesses,
                                        double intensity) const {
  const int option = options_->getInt(prefix() + "first_stage_maximal_initial_guesses");
  // The sign of the option is ignored. INT_MIN is handled apart because its absolute value does
  // not fit an int, and an option of 0 becomes a limit of 1.
  const int gmax = std::max(1, option == INT_MIN ? INT_MAX : std::abs(option));
  if (train <= 0 || search <= 0 || points <= 0) {
    // The fit works on copies, so that it cannot change a size the caller has fixed.
    int t = train, s = search, p = points;
    fitSBOBudget(options_, false, nullptr, LoggingLevelEnum::Trace, nullptr, dimension, intensity, budget, 0, t, s, p,
                 1);
    // Searches are limited to two thirds of the training volume: t = 30 and s = 50 give 20. The
    // points per search are then halved, with at least one left.
    s = std::max(1, roundCount(std::min(double(t) / 1.5, double(s))));
    p = std::max(1, roundCount(double(p) * 0.5));
    if (train <= 0) train = t;
    if (search <= 0) search = s;
    if (points <= 0) points = p;
  }
  // One dimension gets a fixed 20, without the option's limit. Otherwise it is twice the training
  // volume up to gmax, multiplied in 64 bits so that a large volume cannot overflow.
  if (guesses <= 0) guesses = dimension == 1 ? 20 : saturate(std::min<int64_t>(gmax, 2 * int64_t(train)));
}

// Builds a cached problem whose linear functions can be reconstructed, and returns the cache as
// the problem and the view beneath it as the progress interface. Stored designs are tried first,
// and a new sample is drawn only if they do not suffice. An empty pair means reconstruction
// failed, on which runStages builds a plain view instead.
std::pair<std::shared_ptr<UserProblemInterface>, std::shared_ptr<UserProgressInterface>>
MultiStartPI::prepareFirstStageProblem(std::shared_ptr<MOPAdapterInterface> mop,
                                       std::shared_ptr<NLPAdapterInterface> nlp, const LoggerDataPtr& loggerData,
                                       bool useMultiObjective, OptimizationManagerInterface* manager, int threads,
                                       std::shared_ptr<LightDesignArchive> archive, bool linearObjectives,
                                       bool linearConstraints) {
  const auto view = useMultiObjective
                        ? std::make_shared<ProblemFromAdapter>(mop, manager, archive, true, true, false, threads)
                        : std::make_shared<ProblemFromAdapter>(nlp, manager, archive, true, true, false, threads);
  auto cache = std::make_shared<UserCachedProblem>(view, 0);
  const int32_t D = cache->variablesCount();
  // Designs of another dimension cannot be evaluated here, so such an archive is passed over.
  if (archive && archive->dimension() == D && archive->size() > 0)
    archive->accept(std::make_shared<EvaluateVisitor>(cache));
  if (reconstructionMissing(*cache, linearObjectives, linearConstraints)) {
    auto generator = std::make_shared<MyRandomGenerator>();
    // The seed depends on the dimension alone, so the generator starts alike in repeated runs of
    // the same size.
    generator->setSeed(uint64_t(std::max(D, 1)));
    auto sample = std::make_shared<LightDesignArchive>(D, 100000, 1000);
    auto builder = std::make_shared<SurrogateModelBuilder>(options_, nullptr, false);
    // D + 1 points are requested because a linear function of D variables has D slopes and a
    // constant: 4 points for D = 3.
    const auto status = builder
                            ->generateInitialTrainingSet(SurrogateModelFactory::HQFT_APPROX_MODEL, -1, cache, view,
                                                         nullptr, D + 1, D + 1, generator, nullptr, nullptr,
                                                         -2.220446049250313e-16, nullptr, nullptr, true, nullptr,
                                                         nullptr, sample, archive, nullptr, false)
                            .status;
    // Only a warning: a short sample may still be enough together with the archive's designs, and
    // the test after the evaluation decides.
    if (isSevere(status.value()) || sample->size() != D + 1)
      logWarning(
          logger_, loggerData,
          qv::toolbox::text::classicFormat("Failed to generate proper DoE sample: status %1%, number of points %2%") %
              status.toString() % sample->size());
    // Sends the sample through the cache, which learns from it, and also stores the defined
    // results in the archive when there is one.
    sample->accept(std::make_shared<EvaluateInsertVisitor>(cache, archive));
    if (reconstructionMissing(*cache, linearObjectives, linearConstraints)) return {};
  }
  return {cache, view};
}

// Runs sizing, surrogate search, harvest and local refinement in that order. One of mop and nlp
// must be set; mop takes precedence, and in the local stage nlp is then replaced by a weighted
// scalarization of it. The outcome is both written to result and returned, and the final design is
// left in the adapter.
SolveResult MultiStartPI::runStages(SolveResult& result, const std::shared_ptr<MOPAdapterInterface>& mop,
                                    std::shared_ptr<NLPAdapterInterface> nlp, const LoggerDataPtr& data,
                                    const std::shared_ptr<const Convergence>& convergence,
                                    OptimizationManagerInterface* manager,
                                    const std::shared_ptr<LightDesignArchive>& archive,
                                    const std::shared_ptr<LightDesignArchive>& extra, int volume,
                                    const Eigen::VectorXd& weights,
                                    const std::shared_ptr<ClusterFilterInterface>& filter, bool csp) {
  const double intensity = convergence->intensityIsAuto() ? 0.5 : convergence->globalPhaseIntensity();
  AdapterInterface& adapter = mop ? static_cast<AdapterInterface&>(*mop) : static_cast<AdapterInterface&>(*nlp);
  const int D = adapter.dimension();
  const int K = mop ? mop->objectivesNumber() : 1;
  const int M = adapter.constraintsNumber();
  const std::string& p = prefix();

  // ---- sizing and budget ----
  int train = volume > 0 ? volume : options_->getInt(p + "first_stage_train_volume");
  int search = options_->getInt(p + "first_stage_search_points");
  int points = options_->getInt(p + "first_stage_points_per_one_search");
  int guesses = options_->getInt(p + "first_stage_initial_guesses");
  EnumWrapper<SBOScenarionEnum> scenario(options_->getString(p + "first_stage_scenario"));
  if (scenario.value() == SBOScenarionEnum::AUTO)
    scenario = intensity >= 0.01 ? SBOScenarionEnum::EI : SBOScenarionEnum::PI_STUPID;

  const double finals[3] = {convergence->gradientTolerance(), convergence->coordinateTolerance(),
                            convergence->objectiveTolerance()};
  // The local stage starts from the looser of the option and the final tolerance, so it never
  // starts tighter than it has to end.
  double tolerances[3] = {std::max(options_->getDouble(p + "maximal_gradient_tolerance"), finals[0]),
                          std::max(options_->getDouble(p + "maximal_coordinate_tolerance"), finals[1]),
                          std::max(options_->getDouble(p + "maximal_objective_tolerance"), finals[2])};
  const double reduction = options_->getDouble(p + "tolerance_reduction_factor");
  std::pair<double, double> window(options_->getDouble(p + "lower_objective_range_factor"),
                                   options_->getDouble(p + "upper_objective_range_factor"));
  if (window.first > window.second) {
    logWarning(logger_, data,
               "Factually illegal objective selection/reduction range, using equal lower/upper range factors");
    // Crossed factors are both replaced by their mean: 0.4 and 0.2 become 0.3 each.
    window.first = window.second = 0.5 * (window.first + window.second);
  }

  // The budget is the smallest limit that applies. Function and constraint limits of zero or less
  // are ignored, and constraint limits count only when there are constraints.
  int64_t B = convergence->maximalGlobalIterations();
  if (convergence->budgetMode()) {
    if (convergence->functionsBudget() > 0) B = std::min<int64_t>(B, convergence->functionsBudget());
    if (M > 0 && convergence->constraintsBudget() > 0) B = std::min<int64_t>(B, convergence->constraintsBudget());
  }
  if (functionsBudget() > 0) B = std::min<int64_t>(B, functionsBudget());
  if (M > 0 && constraintsBudget() > 0) B = std::min<int64_t>(B, constraintsBudget());
  const int budget = saturate(B);
  logDebug(logger_, data, qv::toolbox::text::classicFormat("Estimated total budget %1%") % budget);
  if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
    qv::toolbox::text::ClassicStringStream table;
    // Trace output only: it tabulates the sizes for even dimensions up to 2D. The sizes are passed
    // as -1 so that all are computed, and the run's own sizes are not touched.
    for (int64_t d = 2; d <= 2 * int64_t(D); d += 2) {
      int t = -1, s = -1, q = -1, g = -1;
      firstStageHeuristics(int(d), budget, t, s, q, g, intensity);
      if (d > 2) table << "\n";
      table << "Heuristics:   D " << d << "   Ntrain " << t << "   Nsearch " << s << " [" << q << " points each]   Nguess "
            << g;
    }
    logTrace(logger_, data, table.str());
  }
  logInfo(logger_, data, qv::toolbox::text::classicFormat("Globalization intensity %1%") % intensity, manager);
  // Only designs of the right dimension count towards the training volume.
  const int A = archive && archive->dimension() == D ? archive->size() : 0;
  logInfo(logger_, data, qv::toolbox::text::classicFormat("Input train archive volume %1%") % A, manager);
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat(
               "First stage heuristics IN : Ntrain %1%,  Nsearch %2% [%3% points each], Nguess %4%") %
               train % search % points % guesses);
  firstStageHeuristics(D, budget, train, search, points, guesses, intensity);
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat(
               "First stage heuristics OUT: Ntrain %1%,  Nsearch %2% [%3% points each],  Nguess %4%") %
               train % search % points % guesses);
  // Evaluations the first stage may need: the training points still missing, all search points and
  // 2 more. A volume of 30 with 10 known designs and 5 searches of 4 points gives 20 + 20 + 2 =
  // 42.
  const int64_t required64 =
      std::max<int64_t>(0, int64_t(train) - A) + int64_t(points) * int64_t(search) + 2;
  const int required = saturate(required64);
  // The run goes on regardless. The local stage then begins with a negative remainder and stops
  // after its first candidate, which is what the second warning announces.
  if (required64 > B) {
    logWarning(
        logger_, data,
        qv::toolbox::text::classicFormat("Expecting potential budget violation by %1% evaluations") % (required64 - B),
        manager);
    logWarning(logger_, data, "Only single local search will be performed", manager);
  }
  // All known designs take part in the training. This does not alter the estimate above, where a
  // surplus of known designs already counts as zero missing points.
  train = std::max(train, A);
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat(
              "First stage budgeting: Ntotal %1%,  Ntrain %2%,  Nsearch %3% [%4% points each],  Nguess %5%,  "
              "scenarion %6%") %
              budget % train % search % points % guesses % scenario.toString(),
          manager);

  // ---- seeding and the surrogate-based search ----
  CandidateSet candidates;
  {
    // The current point enters as the first candidate, so the local stage has a start even if the
    // search yields nothing.
    DesignArchiveEntry start(*adapter.currentPoint());
    if (mop) {
      const Eigen::VectorXd f = *mop->objectivesValues();
      // Weights whose number does not match the objectives are replaced by a plain sum.
      start.f = Eigen::VectorXd::Constant(1, weights.size() == f.size() ? weights.dot(f) : f.sum());
    } else {
      start.f = Eigen::VectorXd::Constant(1, nlp->currentObjectiveValue());
    }
    if (M > 0) start.c = *adapter.constraintsValues();
    // The selection keys go on after the objective and constraints are in place, and are stripped
    // again before the design is set in the adapter.
    appendSelectionKeys(adapter, *convergence, start, true);
    candidates.insert(start);
  }
  logInfo(logger_, data, "Start global stage", manager);

  SBOParameters settings(options_);
  settings.initialTrainVolume = train;
  settings.maximalInitialGuesses = guesses;
  const double sboX = options_->getDouble(p + "sbo_convergence_coordinate_tolerance");
  const double sboF = options_->getDouble(p + "sbo_convergence_objective_tolerance");
  // A negative option selects the built-in value, 0.1 here and 0.01 for the objective; zero is
  // kept as given.
  settings.coordinateTolerance = sboX < 0 ? 0.1 : sboX;
  settings.objectiveTolerance = sboF < 0 ? 0.01 : sboF;
  settings.scenario = scenario;
  if (archive && archive->dimension() == D) {
    settings.designArchive = archive;
    settings.traits = SurrogateModelBuilder::makeTraits(nullptr, intensity);
    settings.collectInitialGuesses = false;
  }
  if (weights.size() > 0) settings.criterion = std::make_shared<sbocriteria::Linear>(weights);
  if (filter) settings.clusterFilter = filter;
  auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, data);
  // The settings share this object, so the changes made to it below reach the search as well.
  settings.details = details;
  details->setMaximalIterations(1000);
  details->setMaximalAmendAttempts(0);
  details->setStrictFeasibility(false);
  details->setGradientToleranceIsAbsolute(true);
  details->setMaximalConcurrency(1);
  {
    const double r = std::max(1.0, std::abs(options_->getDouble(kSBO + "subproblem_tolerance_reduction_factor")));
    // With r at least 1, this takes the smaller of the maximal tolerance divided by r and the
    // minimal one multiplied by r. For 0.01, 0.00001 and r = 10 that is min(0.001, 0.0001) =
    // 0.0001.
    const auto tolerance = [&](const char* name) {
      return std::min(options_->getDouble(kSBO + "subproblem_maximal_" + name + "_tolerance") / r,
                      options_->getDouble(kSBO + "subproblem_minimal_" + name + "_tolerance") * r);
    };
    details->setGradientTolerance(tolerance("gradient"));
    details->setCoordinateTolerance(tolerance("coordinate"));
    details->setObjectiveTolerance(tolerance("objective"));
  }
  const int threads = std::max(1, options_->getInt("/OptimizationManager/allow_multithreading"));
  bool linearConstraints = false, linearObjectives = false;
  if (M > 0) {
    const auto linearity = adapter.constraintsLinearity();
    // One linear constraint is enough to set the flag. The list may be null or shorter than M, and
    // the loop condition guards against both.
    for (int i = 0; linearity && i < M && i < int(linearity->size()); ++i)
      linearConstraints = linearConstraints || (*linearity)[size_t(i)] == ExternalUserProblemEnums::LINEAR;
  }
  if (mop) {
    const auto linearity = mop->objectivesLinearity();
    for (int i = 0; linearity && i < K && i < int(linearity->size()); ++i)
      linearObjectives = linearObjectives || (*linearity)[size_t(i)] == ExternalUserProblemEnums::LINEAR;
  } else {
    linearObjectives = nlp->objectiveLinearity() == ExternalUserProblemEnums::LINEAR;
  }
  std::pair<std::shared_ptr<UserProblemInterface>, std::shared_ptr<UserProgressInterface>> view;
  if (linearObjectives || linearConstraints)
    view = prepareFirstStageProblem(mop, nlp, data, bool(mop), manager, threads, archive, linearObjectives,
                                    linearConstraints);
  // Reached when nothing is linear or the reconstruction failed; the search then works directly on
  // the adapter.
  if (!view.first) {
    std::shared_ptr<ProblemFromAdapter> plain =
        mop ? std::make_shared<ProblemFromAdapter>(mop, manager, archive, true, false, false, threads)
            : std::make_shared<ProblemFromAdapter>(nlp, manager, archive, true, false, false, threads);
    view = {plain, plain};
  }
  // Wraps whichever view was chosen above, so it has to come after that choice.
  if (csp) {
    std::shared_ptr<Problem2CSP> wrapped;
    try {
      wrapped = std::make_shared<Problem2CSP>(view.first, view.second);
    } catch (const std::exception&) {
    }
    if (!wrapped) throw Exception("Cannot create CSP problem");
    view = {wrapped, wrapped};
  }
  // The search is given the estimate of the first stage, not the whole budget; the difference is
  // what the local stage may spend.
  ProbabilityImprovement sbo(options_);
  const EnumWrapper<OptimizerStatusEnum> searched =
      sbo.solve(view.first, view.second, convergence, data, required, &settings, manager);

  // ---- harvest ----
  // A surrogate search whose model could not be trained (as on a box so wide that the values
  // of its sample leave the float range) leaves the local stage to start from the start and
  // whatever the search evaluated; any other internal error ends the run.
  if (searchEndsRun(searched.value(), sbo.surrogateTrainingFailed())) {
    // The run can also end here with a status that is not severe, and then no warning is logged.
    if (isSevere(searched.value()))
      logWarning(logger_, data,
                 qv::toolbox::text::classicFormat("Got severe fatal status %1%, terminated") % searched.toString(),
                 manager);
    // What ended the run, in its own words, as the last warning (the run's message names it):
    // the search's own sub-problem on the surrogate models, not the caller's problem.
    if (isSevere(searched.value()) && sbo.criterionOptimizationFailed())
      logWarning(logger_, data,
                 "The global stage ended the run: the minimization of its search criterion on the surrogate "
                 "models failed in a nested solve",
                 manager);
    // Leaves before the harvest, so the candidates gathered so far are dropped and no design is
    // set in the adapter.
    result = SolveResult(searched, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    return result;
  }
  if (searched == INTERNAL_ERROR)
    logWarning(logger_, data, "The surrogate model could not be trained; the local stage starts from the designs known",
               manager);
  const std::shared_ptr<LightDesignArchive> solutions = sbo.threadObject();
  // Stays at -1 unless there are more than D solutions. A negative distance has no effect later,
  // where the larger of it and the reference trust is taken.
  double meanDistance = -1.0;
  if (solutions && solutions->size() > D) meanDistance = solutions->meanDistance();
  DesignArchiveEntry e;
  // Each design is removed before the next is asked for, since otherwise the same one would come
  // back; a failed removal therefore ends the harvest.
  while (solutions && solutions->nearestPoint(e, nullptr, false)) {
    if (!solutions->remove(e)) {
      logWarning(logger_, data, "Cannot take a design out of the first stage solutions, harvest stopped");
      break;
    }
    // The search ran on the wrapped problem, so the objectives are computed again from the
    // caller's own adapter before the design is compared with the others.
    if (csp) {
      if (mop) {
        Eigen::VectorXd f(K);
        mop->evaluateObjectives(e.x, f);
        e.f = f;
      } else {
        e.f = Eigen::VectorXd::Constant(1, nlp->objectiveValue(e.x));
      }
    }
    // A record with an infinite or NaN value is reported and left out, so it neither enters the
    // archive nor upsets the ordering of the candidates.
    if (Numerics::isFinite(e.x.data(), int(e.x.size())) && Numerics::isFinite(e.f.data(), int(e.f.size())) &&
        Numerics::isFinite(e.c.data(), int(e.c.size()))) {
      // The archive has to receive the design before the next two steps, while it still has its
      // separate objectives and no selection keys.
      if (archive && archive->dimension() == D && archive->size() < archive->capacity()) {
        DesignArchiveEntry copy = e;
        archive->insert(copy);
      }
      if (mop && weights.size() == e.f.size()) e.f = Eigen::VectorXd::Constant(1, weights.dot(e.f));
      appendSelectionKeys(adapter, *convergence, e, true);
      candidates.insert(e);
    } else {
      qv::toolbox::text::ClassicStringStream text;
      text << e;
      logWarning(logger_, data,
                 qv::toolbox::text::classicFormat("Invalid record in solutions archive: %1%") % text.str());
    }
  }
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat("Done  global stage, status %1%, accumulated solutions %2%") %
              searched.toString() % candidates.size(),
          manager);

  // ---- local stage ----
  const int64_t n = int64_t(candidates.size());
  // The start point is part of n, so it counts against the limit too.
  const int cap = candidateCap(options_->getInt(p + "second_stage_maximal_guesses"), n, intensity);
  logDebug(logger_, data, qv::toolbox::text::classicFormat("Maximal number of proposed candidates %1%") % cap);
  if (cap < n) {
    logInfo(logger_, data,
            qv::toolbox::text::classicFormat("Number of proposed candidates %1% is too large, reducing it to %2%") % n %
                cap,
            manager);
    candidates.truncate(size_t(cap));
  }
  // Kept under its own type besides nlp, because its state has to be pushed down to the
  // multi-objective adapter on each way out of the local stage.
  std::shared_ptr<NLPAdapter> scalarized;
  if (mop) {
    scalarized = std::make_shared<NLPAdapter>(options_, mop, weights, extra);
    nlp = scalarized;
  }
  // Read before the first search, since the frame is reset for every candidate and this value is
  // the floor for each reset.
  const double referenceTrust = nlp->frameTrust();
  // Slopes need gradients of the objective and of any constraints. Without them the slope stays
  // unknown and reduceCandidates uses the upper end of its objective window.
  std::unique_ptr<OptimalDescent> descent;
  if (nlp->hasObjectiveGradient() && (M == 0 || nlp->hasConstraintsGradients()))
    descent = std::make_unique<OptimalDescent>(options_, 0);
  // Negative when the first stage was estimated above the budget.
  int64_t remaining = int64_t(budget) - required64;
  const int dive = divePeriod(D, options_->getDouble(p + "diving_period"));
  logInfo(logger_, data, "Start local stage", manager);
  if (dive >= 1)
    logDebug(logger_, data, qv::toolbox::text::classicFormat("Will dive on every %1% candidate solution") % dive);

  const double tolerance = convergence->constraintsTolerance();
  const Eigen::VectorXd lower = M > 0 ? Eigen::VectorXd(*nlp->constraintsLowerBounds()) : Eigen::VectorXd();
  const Eigen::VectorXd upper = M > 0 ? Eigen::VectorXd(*nlp->constraintsUpperBounds()) : Eigen::VectorXd();
  // Counts each gradient as D evaluations: with D = 10, 5 values and 2 gradients cost 25. The
  // counters are cumulative, so the loop charges the difference around each search.
  const auto cost = [&]() {
    const int64_t objectives =
        int64_t(nlp->objectiveEvaluationsCount()) + int64_t(D) * nlp->objectiveGradientEvaluationsCount();
    const int64_t constraints =
        M > 0 ? int64_t(nlp->constraintsEvaluationsCount()) + int64_t(D) * nlp->constraintsGradientsEvaluationsCount()
              : 0;
    return std::make_pair(objectives, constraints);
  };
  const auto currentEntry = [&]() {
    DesignArchiveEntry entry(*nlp->currentPoint());
    entry.f = Eigen::VectorXd::Constant(1, nlp->currentObjectiveValue());
    if (M > 0) entry.c = *nlp->constraintsValues();
    return entry;
  };

  // Two records are kept across all iterations: the best feasible point and, for when none is
  // found, the point with the least violation. Each carries the frame trust it was found with.
  DesignArchiveEntry best, fallback;
  double bestTrust = referenceTrust, fallbackTrust = referenceTrust, leastViolation = kFltMax;
  bool haveBest = false, haveFallback = false, stop = false;
  SolveResult local(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  int iteration = 1;
  // Each pass refines every candidate, collects the ones worth continuing in next, then tightens
  // the tolerances and thins the set. It ends on a stop, at the final tolerances, or when nothing
  // is left to carry on.
  for (;; ++iteration) {
    logInfo(logger_, data,
            qv::toolbox::text::classicFormat("Iteration %1%,  guesses %2%,  g/x/f tolerances %3%/%4%/%5%") % iteration %
                candidates.size() % tolerances[0] % tolerances[1] % tolerances[2],
            manager);
    CandidateSet next;
    bool feasibleInIteration = false;
    // Reset in every iteration, so that a slope from looser tolerances is not reused for a new
    // set.
    double slope = kFltMax, slopeTrust = kFltMax;
    for (int index = 0; !candidates.empty(); ++index) {
      const auto before = cost();
      DesignArchiveEntry candidate = candidates.takeFront();
      stripSelectionKeys(candidate);
      nlp->setCurrentDesign(candidate);
      // The frame widens to the typical spacing of the solutions relative to the point's norm, but
      // not below the reference trust. A mean distance of 2 at norm 4 gives 0.5 against a
      // reference of 0.1.
      nlp->resetFrame(std::max(referenceTrust, meanDistance / std::max(1.0, candidate.x.norm())), false);
      // Index 0 is a multiple of any period, so the front candidate is dived on in each iteration
      // when diving is on; period 3 takes indices 0, 3 and 6.
      const bool diving = dive > 0 && index % dive == 0;
      logDebug(logger_, data, diving ? "Diving on this candidate solution" : "Approximate tuning of this candidate solution");
      int limit = -1;
      // Only a single-objective search at the final tolerances runs without this limit. Otherwise
      // D = 5 allows 50 iterations, or 150 when diving, and never more than 1000 or the caller's
      // own limit.
      if (mop || !sameTolerances(tolerances, finals)) {
        limit = std::min(diving ? 30 * D : 10 * D, 1000);
        limit = std::min(limit, convergence->maximalIterations(0));
      }
      const double* used = diving ? finals : tolerances;
      // The null archive makes this a single search from the design just set in nlp.
      local = localMultistart(nlp, convergence, data, nullptr, false, used[0], used[1], used[2], limit);
      if (isSevere(local.first.value())) {
        logWarning(logger_, data,
                   qv::toolbox::text::classicFormat("Got severe fatal status %1%, terminated") % local.first.toString(),
                   manager);
        // The multi-objective adapter receives the state of the failed search; the best point
        // recorded so far is not restored on this path.
        if (scalarized) {
          scalarized->pushStateDown();
          scalarized->propagateFrameTrust();
        }
        result = local;
        return result;
      }
      // Recorded before the stop tests below, so the point of an interrupted search can still
      // become the result.
      if (nlp->isCurrentFeasible(tolerance)) {
        feasibleInIteration = true;
        // An equal objective replaces the record, so among ties the later point wins.
        if (!haveBest || !(nlp->currentObjectiveValue() > best.f[0])) {
          best = currentEntry();
          bestTrust = nlp->frameTrust();
          haveBest = true;
        }
      } else {
        const double v = M > 0 ? relativeViolation(*nlp->constraintsValues(), lower, upper) : 0.0;
        if (v < leastViolation) {
          leastViolation = v;
          fallback = currentEntry();
          fallbackTrust = nlp->frameTrust();
          haveFallback = true;
        }
      }
      if (local.first == USER_TERMINATED) {
        stop = true;
        break;
      }
      const auto after = cost();
      // Objective and constraint evaluations are charged by the larger of the two, not their sum:
      // 40 and 25 cost 40.
      remaining -= std::max(after.first - before.first, after.second - before.second);
      logInfo(logger_, data,
              qv::toolbox::text::classicFormat("Remaining guesses %1%, budget %2%") % candidates.size() % remaining,
              manager);
      if (remaining <= 0) {
        stop = true;
        break;
      }
      // A dived candidate has already been solved to the final tolerances, so it is not carried
      // into the next iteration.
      if (!diving) {
        DesignArchiveEntry carried = currentEntry();
        appendSelectionKeys(*nlp, *convergence, carried, local.first != NO_CHANGE);
        const Eigen::VectorXd x = carried.x;
        next.insert(carried);
        // Estimates the slope only if this point has become the front of the next set, because the
        // reduction measures from the front. It must happen now, while nlp still stands at that
        // point; a later candidate that takes the front overwrites the value.
        if (feasibleInIteration && descent && (next.front().x - x).norm() <= 2.220446049250313e-12) {
          const auto estimate = descent->estimate(nlp, data, tolerance, 0.1 * 1.1920928955078125e-7);
          slope = estimate.found ? std::abs(estimate.magnitude) : kFltMax;
          slopeTrust = nlp->frameTrust();
        }
      }
    }
    if (stop || sameTolerances(tolerances, finals)) break;
    // Happens when every candidate was dived on. All were solved to the final tolerances, so these
    // are recorded as reached and the status below can be SUCCESS.
    if (next.empty()) {
      std::copy(finals, finals + 3, tolerances);
      break;
    }
    candidates = std::move(next);
    // Each tolerance shrinks by the factor but stops at its final value: 0.1 with factor 10 and
    // final value 0.03 becomes 0.03.
    for (int i = 0; i < 3; ++i) tolerances[i] = std::max(tolerances[i] / reduction, finals[i]);
    // Skipped while this iteration found no feasible point, so the candidates are then all carried
    // on.
    if (feasibleInIteration) {
      reduceCandidates(candidates, data, slopeTrust, slope, &window);
      if (candidates.size() == 1) {
        logInfo(logger_, data, "Single candidate solution remains, switching to minimal tolerances", manager);
        // With one candidate left there is nothing to choose between, so the intermediate
        // tolerances are skipped.
        std::copy(finals, finals + 3, tolerances);
      }
    }
  }

  EnumWrapper<OptimizerStatusEnum> status = local.first;
  if (haveBest) {
    // A feasible point counts as SUCCESS only once the final tolerances were reached; a run cut
    // short by the budget before that reports IMPROVED. A user stop keeps its own status.
    if (status != USER_TERMINATED) status = sameTolerances(tolerances, finals) ? SUCCESS : IMPROVED;
    // The last search left nlp at its own point, so the recorded design is put back first and its
    // frame trust after it.
    nlp->setCurrentDesign(best);
    nlp->resetFrame(bestTrust, false);
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Selected BEST design:\n" << *nlp;
      logTrace(logger_, data, text.str());
    }
  } else {
    if (status != USER_TERMINATED) status = INFEASIBLE_PROBLEM;
    // With neither record, nlp stays where the last search left it.
    if (haveFallback) {
      nlp->setCurrentDesign(fallback);
      nlp->resetFrame(fallbackTrust, false);
    }
    if (logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, data)) {
      qv::toolbox::text::ClassicStringStream text;
      text << "Selected FALLBACK design:\n" << *nlp;
      logTrace(logger_, data, text.str());
    }
  }
  // Must follow the choice above, so that the selected design and its trust are what reach the
  // multi-objective adapter.
  if (scalarized) {
    scalarized->pushStateDown();
    scalarized->propagateFrameTrust();
  }
  logInfo(logger_, data,
          qv::toolbox::text::classicFormat("Done  local stage [total iterations %1%], overall status %2%") % iteration %
              status.toString(),
          manager);
  // The convergence part comes from the last search that ran, which need not be the one that gave
  // the selected design.
  result = SolveResult(status, local.second);
  return result;
}

}  // namespace qx::opt
