/*
 * Searches for the global minimum of one objective by drawing random points within the linear
 * constraints and starting a local search from a point unless a better sample lies close by. Each
 * pass of the loop in solve() records one sample, and the registry groups the samples by the
 * minimum they lead to. Statistical rules on those groups end the loop once further minima look
 * unlikely. The adapter's current point is shared state: a draw sets it, the local search moves it
 * and the registry reads it, so these steps must keep their order.
 */
#include "opt/global/RandomLinkage.h"

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/common/ArchiveCopier.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/nlp/NLPreplicaAdapter.h"
#include "opt/sampling/RandomPolytope.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/RandomLinkage/";
constexpr double kFltMax = 3.4028234663852886e38;
// Tolerance for treating a limit as zero and for telling whether the nearest distance still has
// its starting value.
constexpr double kTiny = 2.220446049250313e-12;

// A count from a double: the nearest integer (ties to even), saturated into 32 bits.
int32_t saturatedCount(double v) {
  // Comparisons with NaN are false, so without this test it would reach the cast, whose result is
  // undefined.
  if (std::isnan(v)) return 0;
  const double r = std::nearbyint(v);
  if (r >= double(INT_MAX)) return INT_MAX;
  // The lower limit is one above INT_MIN, so the result can be negated without overflow. Values
  // such as 1e12 end at INT_MAX.
  if (r <= double(INT_MIN + 1)) return INT_MIN + 1;
  return int32_t(r);
}

// A sample keeps the point as it was drawn, before any local search moved it, together with the
// index of the minimum it is attributed to.
struct Sample {
  DesignArchiveEntry entry;
  int32_t minimumIndex = -1;
};

// Copies the adapter's state, so the entry stays valid after the current point moves. The
// constraint part stays empty when there are no constraints.
DesignArchiveEntry currentDesign(NLPAdapterInterface& adapter) {
  DesignArchiveEntry entry(*adapter.currentPoint());
  entry.f = Eigen::VectorXd::Constant(1, adapter.currentObjectiveValue());
  if (adapter.constraintsNumber() > 0) entry.c = *adapter.constraintsValues();
  return entry;
}

// The archive's designs, thinned to points at least a tenth of the mean nearest distance
// apart when some lie closer; null when the adapter holds none.
std::shared_ptr<LightDesignArchive> knownDesigns(NLPAdapterInterface& adapter) {
  if (adapter.archiveSize() == 0) return nullptr;
  auto copier = std::make_shared<ArchiveCopier>();
  adapter.visitArchive(copier);
  std::shared_ptr<LightDesignArchive> copy = copier->archive();
  // A mean nearest distance of 1 gives a radius of 0.1: a set whose closest pair is 0.3 apart is
  // returned as it is, and one with a pair 0.02 apart is thinned.
  const double radius = 0.1 * copy->meanDistance();
  if (!(radius > copy->minimalDistance())) return copy->size() > 0 ? copy : nullptr;
  auto thinned = std::make_shared<LightDesignArchive>(copy->dimension(), 100000, 1000);
  DesignArchiveEntry entry;
  while (copy->getEntry(0, entry)) {
    // The copy is drained from position 0, so the loop advances only through the removal. A point
    // is kept when it is farther than the radius from those kept earlier, so the order of the copy
    // decides which of two close points survives.
    if (!copy->remove(entry)) break;
    if (thinned->nearestDistance(entry.x) > radius && thinned->size() < thinned->capacity()) thinned->insert(entry);
  }
  return thinned->size() > 0 ? thinned : nullptr;
}

// The step of the probes around the end of a local search, relative to each coordinate's
// range (or to its magnitude, at least 1, where the range is unbounded).
constexpr double kProbeStep = 1e-3;
// A probe lies lower when it is below the end point by more than this, relative to the
// objective's magnitude (at least 1).
constexpr double kProbeDecrease = 1e-10;
// A local search restarted from a lower probe at most this often.
constexpr int kProbeRounds = 4;

// A gradient method stops at any stationary point, a saddle among them. A minimum has no
// lower feasible neighbour at a step far above the search's own resolution: the objective
// is probed beside the end point along every free continuous coordinate and along
// the two diagonals of each pair of neighbouring ones (for two variables, every entry of a
// difference Hessian). Returns the lowest feasible probe below the end point, or an
// empty vector when there is none; the adapter is left at the end point either way.
Eigen::VectorXd lowerNeighbour(NLPAdapterInterface& adapter, double feasibilityTolerance) {
  // A copy is needed, because the probes below change the adapter's current point and the end
  // point must be restored.
  const Eigen::VectorXd end = *adapter.currentPoint();
  const double f0 = adapter.currentObjectiveValue();
  const Eigen::Index n = end.size();
  // With an infinite or undefined objective no meaningful threshold exists, so no probe is made.
  if (!std::isfinite(f0)) return Eigen::VectorXd();
  const Eigen::VectorXd lower = *adapter.lowerBounds(), upper = *adapter.upperBounds();
  const VariableTypesPtr types = adapter.variablesTypes();
  std::vector<Eigen::Index> free;
  Eigen::VectorXd step = Eigen::VectorXd::Zero(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    // Integer and other discrete variables cannot take a small step. Without type information, or
    // beyond its length, a variable is treated as continuous.
    if (types && size_t(i) < types->size() && (*types)[size_t(i)] != CONTINUOUS) continue;
    // Skips frozen coordinates, whose bounds coincide.
    if (!(upper[i] > lower[i])) continue;
    const double range = upper[i] - lower[i];
    // A range of 10 gives a step of 0.01. With an unbounded range the step is 0.05 at a coordinate
    // of 50, and 0.001 at 0.2 because of the floor of 1.
    step[i] = kProbeStep * (range < kFltMax ? range : std::max(1.0, std::fabs(end[i])));
    free.push_back(i);
  }
  std::vector<Eigen::VectorXd> directions;
  for (size_t k = 0; k < free.size(); ++k) {
    Eigen::VectorXd d = Eigen::VectorXd::Zero(n);
    d[free[k]] = step[free[k]];
    directions.push_back(d);
    // Pairs are neighbours in the list of free coordinates, not all combinations, which keeps the
    // number of directions linear: 3 free coordinates give 3 axes and 4 diagonals.
    if (k + 1 < free.size()) {
      const Eigen::Index j = free[k + 1];
      d[j] = step[j];
      directions.push_back(d);
      d[j] = -step[j];
      directions.push_back(d);
    }
  }
  const double threshold = f0 - kProbeDecrease * std::max(1.0, std::fabs(f0));
  // Starting at the threshold means that a probe must beat the end point by the required margin,
  // and every later one must also beat the lowest found so far. For an objective of 1000 the
  // margin is 1e-7.
  double best = threshold;
  Eigen::VectorXd found;
  for (const Eigen::VectorXd& d : directions) {
    // At a stationary point both sides of a direction of negative curvature lie lower, so
    // one side serves unless a bound cuts the step short.
    for (const double sign : {1.0, -1.0}) {
      const Eigen::VectorXd x = (end + sign * d).cwiseMax(lower).cwiseMin(upper);
      // At an active bound the clamped probe can fall back onto the end point; evaluating it would
      // tell nothing.
      if (x != end) {
        adapter.setCurrentPoint(x, true);
        const double f = adapter.currentObjectiveValue();
        if (f < best && adapter.isCurrentFeasible(feasibilityTolerance)) {
          best = f;
          found = x;
        }
      }
      // A step that no bound clipped ends the direction after one side. If the end point lies on
      // an upper bound, the positive step is clipped and the negative side is tried too.
      if (x == end + sign * d) break;
    }
  }
  // Restores the end point after the last probe, which the caller relies on when it registers the
  // minimum.
  adapter.setCurrentPoint(end, true);
  return found;
}

}  // namespace

RandomLinkage::RandomLinkage(std::shared_ptr<OptionsList> options) : options_(std::move(options)) {
  logger_ = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::RandomLinkage));
  debugEnabled_ = logger_->isEnabled(LoggingLevelEnum::Debug, nullptr);
  generator_ = std::make_shared<MyRandomGenerator>();
  // Without options (a factory probe) the defaults stay.
  if (!options_) return;
  sigma_ = std::fabs(options_->getValue<double>(kPrefix + "sigma"));
  maximalCoordinateTolerance_ = options_->getValue<double>(kPrefix + "maximal_coordinate_tolerance");
  toleranceScaleFactor_ = options_->getValue<double>(kPrefix + "tolerance_scale_factor");
  epsilonUncovered_ = options_->getValue<double>(kPrefix + "epsilon_uncovered");
  epsilonStd_ = options_->getValue<double>(kPrefix + "epsilon_std");
  const int seed = options_->getValue<int>(kPrefix + "initial_seed");
  // The absolute value of INT_MIN does not fit an int, so it is mapped to INT_MAX. A seed of -7
  // acts like 7, and zero leaves the generator with the seed it made for itself.
  const int magnitude = seed == INT_MIN ? INT_MAX : std::abs(seed);
  if (magnitude > 0) generator_->setSeed(magnitude);
}

RandomLinkage::~RandomLinkage() = default;

EnumWrapper<LinearityTypeEnum> RandomLinkage::minimalObjectivesLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<LinearityTypeEnum> RandomLinkage::maximalObjectivesLinearity() const {
  return ExternalUserProblemEnums::GENERIC;
}
EnumWrapper<GradientRequirementsEnum> RandomLinkage::objectivesGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}
EnumWrapper<LinearityTypeEnum> RandomLinkage::minimalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
// Constraints may be linear at most, since the random points are drawn from a polytope built on
// the linear constraints.
EnumWrapper<LinearityTypeEnum> RandomLinkage::maximalConstraintsLinearity() const {
  return ExternalUserProblemEnums::LINEAR;
}
EnumWrapper<GradientRequirementsEnum> RandomLinkage::constraintsGradientsRequirements() const {
  return GradientRequirementsEnum::OPTIONAL;
}

// Wraps the problem in a single-objective view with one weight of 1, then follows the common route
// for such views.
SolveResult RandomLinkage::solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface> adapter,
                                    std::shared_ptr<const Convergence> convergence,
                                    OptimizationManagerInterface* manager) {
  const auto view = std::make_shared<NLPAdapter>(options_, std::move(adapter), Eigen::VectorXd::Ones(1));
  return solveMOPThroughNLPAdapter(result, view, std::move(convergence), manager);
}

// Runs the whole search and leaves the adapter at the best minimum, or back at the starting design
// when the run fails. In local mode it makes a single pass and keeps the end of that local search.
// The result is written to the reference argument and returned as well.
SolveResult RandomLinkage::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                                 std::shared_ptr<const Convergence> convergence,
                                 OptimizationManagerInterface* manager) {
  const LoggerDataPtr source = manager ? manager->loggerData() : adapter->getLoggerData();
  // The run's own lines are written at the caller's depth; the sampler and the nested
  // local searches log one level deeper.
  const LoggerDataPtr data = source;
  const LoggerDataPtr nestedData = source ? LoggerData::create(source) : source;
  // The calling thread's manager: a run may execute on another thread than the factory's.
  logger_ = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::RandomLinkage));
  debugEnabled_ = logger_->isEnabled(LoggingLevelEnum::Debug, nullptr);
  const auto& log = logger_;
  logTrace(log, data, qv::toolbox::text::classicFormat("C-tor time seed %1%") % generator_->getSeed());
  result = SolveResult(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  EnumWrapper<StoppingRulesEnum> rule(EMPTY_STOPPING_RULE);

  const double I = convergence->globalPhaseIntensity();
  // With almost no global intensity, or an objective that is not of the generic kind, one local
  // search is considered enough and the loop stops after its first pass.
  const bool localMode = I < 0.01 || adapter->objectiveLinearity().value() != ExternalUserProblemEnums::GENERIC;
  const int32_t n = adapter->dimension();

  // The sample-size limit, in double (no 32-bit products).
  double S = options_->getValue<int>(kPrefix + "maximal_sample");
  if (S <= 0) {
    const double m1 =
        std::min(100000.0, std::max(0.0, double(options_->getValue<int>(kPrefix + "maximal_sample_minimal"))));
    const double m2 =
        std::min(100000.0, std::max(0.0, double(options_->getValue<int>(kPrefix + "maximal_sample_maximal"))));
    // Interpolates between the two limits by intensity: with the registered defaults of 1000 and
    // 10000, an intensity of 0.5 gives 5500. The inner maximum keeps the limit from falling with
    // intensity when the options are given in reverse order.
    S = std::min(100000.0, m1 + (std::max(m1, m2) - m1) * I);
  }
  double R = options_->getValue<double>(kPrefix + "maximal_sample_ratio");
  // A ratio that is negative or practically zero is replaced by the interpolated one; the defaults
  // of 10 and 1000 give 505 at an intensity of 0.5.
  if (R < 0 || std::fabs(R) <= kTiny) {
    const double r1 =
        std::min(100000.0, std::max(0.0, options_->getValue<double>(kPrefix + "maximal_sample_ratio_minimal")));
    const double r2 =
        std::min(100000.0, std::max(0.0, options_->getValue<double>(kPrefix + "maximal_sample_ratio_maximal")));
    R = std::min(100000.0, r1 + (std::max(r1, r2) - r1) * I);
  }
  // A limit that is still zero after interpolation means no limit at all.
  const int32_t A = std::fabs(S) <= kTiny ? INT_MAX : saturatedCount(S);
  // For 3 variables and a ratio of 505 this gives 1516, which is stricter than a sample limit of
  // 5500 and so becomes the sample size. The product is formed in double and saturated afterwards,
  // so it cannot overflow.
  const int32_t B = std::fabs(R) <= kTiny ? INT_MAX : saturatedCount(std::trunc(double(n) * R + 1.0));
  int32_t sampleSize = std::max(1, std::min(A, B));
  const int32_t G = convergence->maximalGlobalIterations();
  if (sampleSize > G) {
    logDebug(log, data,
             qv::toolbox::text::classicFormat("Allowed iterations count %1% limits maximal sample size") % G);
    sampleSize = G;
  }
  logDebug(log, data,
           qv::toolbox::text::classicFormat(
               "Globalization intensity %1%, max sample %2% max sample ratio %3% => sample size %4%") %
               I % saturatedCount(S) % R % sampleSize);

  const std::shared_ptr<LightDesignArchive> known = knownDesigns(*adapter);
  auto polytope = std::make_shared<RandomPolytope>(options_, adapter, generator_, false, -1.0, 1, known,
                                                   debugEnabled_ ? logger_ : nullptr, nestedData);
  // Infeasible linear constraints are reported under their own status, because they say something
  // about the problem; any other failure of the generator becomes an internal error.
  if (polytope->status != SUCCESS) {
    if (polytope->status == INFEASIBLE_PROBLEM) {
      logWarning(log, data,
                 qv::toolbox::text::classicFormat("Got %1% status at the level of linear constraints") %
                     polytope->status.toString(),
                 manager);
      result = SolveResult(INFEASIBLE_PROBLEM, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    } else {
      logWarning(log, data,
                 qv::toolbox::text::classicFormat("Failed to get random point generator, polytope status %1%") %
                     polytope->status.toString(),
                 manager);
      result = SolveResult(INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    }
    return result;
  }
  const double nf = double(polytope->freeCoordinates());
  // With no free coordinate there is nothing to sample, and the exponents below would divide by
  // zero.
  if (nf == 0.0) {
    logInfo(log, data, "All coordinates are frozen, nothing to do", manager);
    result = SolveResult(NO_CHANGE, ConvergenceStatusEnum::SAME_COORDINATE);
    return result;
  }
  const double L = polytope->samplingScale();
  // Stretching nf coordinates by this factor doubles the volume they span: for 2 free coordinates
  // each side grows by about 1.414.
  const double factor = std::pow(2.0, 1.0 / nf);
  // The starting design and its trust value are saved before the loop moves the adapter, so that a
  // failed run can put them back.
  const DesignArchiveEntry initial = currentDesign(*adapter);
  const double trust0 = adapter->frameTrust();
  OptimizationManager nested(options_, nestedData, false, false);
  if (sampleSize == INT_MAX) {
    logInfo(log, data,
            qv::toolbox::text::classicFormat(
                "RL STARTED for max sample size INFTY [mean distance %1%, dimensionality %2%]") %
                L % nf,
            manager);
  } else {
    logInfo(
        log, data,
        qv::toolbox::text::classicFormat("RL STARTED for max sample size %1% [mean distance %2%, dimensionality %3%]") %
            sampleSize % L % nf,
        manager);
  }

  std::vector<Sample> samples;
  MinimaRegistry registry;
  int64_t doubleBoxDraws = 0, localSearches = 0;
  double averageEvaluations = 0.0, meanRatio = 0.0, meanRatioSquares = 0.0;
  double doubleBoxThreshold = 0.0, expectedMinimizersThreshold = 0.0;
  bool fatal = false;

  // Improves the adapter's current point and leaves the adapter at the end of the search. A
  // failure is passed out through result and fatal, since the lambda returns nothing; the loop
  // must test fatal right after the call.
  const auto localSearch = [&](double f) {
    logInfo(log, data, qv::toolbox::text::classicFormat("START local search, initial objective %1%") % f, manager);
    SolveResult local(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
    auto details = std::make_shared<OptimizationProblemDetails>(options_, convergence, nestedData);
    // Zero intensity keeps the nested solve from starting a global phase of its own.
    details->setGlobalPhaseIntensity(0.0);
    details->setLocalSearchRequired(true);
    details->setBudgetMode(false);
    const int e0 = adapter->objectiveEvaluationsCount(), g0 = adapter->objectiveGradientEvaluationsCount();
    // The end of a search is a minimum only when no probe around it lies lower; from a lower
    // probe the search goes on (a stationary point that is not a minimum, a saddle). The
    // criteria of the surrogate-based searches are not probed: each probe is a prediction of
    // the surrogate, and their searches take the end of a local search as it is.
    const auto flavor = convergence->problemFlavor().value();
    const bool probe = adapter->objectiveLinearity().value() != ExternalUserProblemEnums::LINEAR &&
                       flavor != OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM &&
                       flavor != OptimizationProblemFlavorEnum::QFT_INTERNAL_AUXILIARY_PROBLEM;
    for (int round = 0;; ++round) {
      auto replica = std::make_shared<NLPreplicaAdapter>(options_, adapter, Eigen::VectorXd());
      OptimizationManager::ConvergenceStatus status = ConvergenceStatusEnum::NEED_TO_CONTINUE;
      local.first = nested.solveNLP(replica, details, &status, false, nullptr);
      local.second = status;
      // The search works on a replica, so its outcome must be pushed down before the objective is
      // read or a probe is made on the adapter.
      replica->pushStateDown();
      replica->propagateFrameTrust();
      const OptimizerStatusEnum s = local.first.value();
      if (s != SUCCESS && s != IMPROVED && s != NO_CHANGE && s != MAXIMAL_ITERATIONS_REACHED) {
        logWarning(log, data,
                   qv::toolbox::text::classicFormat("Got fatal status %1% of local search") % local.first.toString(),
                   manager);
        result = local;
        fatal = true;
        return;
      }
      // Tested after the search, so the rounds numbered 0 to 4 allow five searches at most: the
      // first and four restarts.
      if (!probe || round >= kProbeRounds) break;
      const double end = adapter->currentObjectiveValue();
      const Eigen::VectorXd lower = lowerNeighbour(*adapter, convergence->constraintsTolerance());
      if (lower.size() == 0) break;
      adapter->setCurrentPoint(lower, true);
      logInfo(log, data,
              qv::toolbox::text::classicFormat(
                  "Local search ended at objective %1% beside a lower point, objective %2%: going on") %
                  end % adapter->currentObjectiveValue(),
              manager);
    }
    // In global mode the outcome of a single search does not touch the overall result, which stays
    // SUCCESS until another reason to stop appears.
    if (localMode) result = local;
    const int e1 = adapter->objectiveEvaluationsCount(), g1 = adapter->objectiveGradientEvaluationsCount();
    // A gradient is charged as n evaluations: 20 objective calls and 5 gradients in 3 variables
    // count as 35.
    const double evaluations = double(e1 - e0) + (g1 - g0 > 0 ? double(g1 - g0) * n : 0.0);
    // The loop increases localSearches only after this lambda has returned, so the running mean
    // has to add 1 itself.
    averageEvaluations = (double(localSearches) * averageEvaluations + evaluations) / double(localSearches + 1);
    logDebug(log, data,
             qv::toolbox::text::classicFormat("Local search took %1% evaluations [%2% on average]") % evaluations %
                 averageEvaluations);
    logInfo(log, data,
            qv::toolbox::text::classicFormat("DONE  local search, status %1%, objective %2%") % local.first.toString() %
                adapter->currentObjectiveValue(),
            manager);
  };

  for (;;) {
    // The registry's count is the number of finished samples. Each pass that is not cut short by a
    // break adds one to it, through registerMinimum or addSample.
    const int32_t N = registry.count();
    if (N >= sampleSize) {
      result.first = MAXIMAL_ITERATIONS_REACHED;
      break;
    }
    // The caller's own point serves as the first sample if it is feasible, and counts as one draw.
    // Otherwise, and from the second pass on, points come from the generator.
    if (N < 1 && adapter->isCurrentFeasible(convergence->constraintsTolerance())) {
      doubleBoxDraws += 1;
    } else {
      Eigen::VectorXd point(n);
      const int32_t code = polytope->generateScaled(point, generator_, factor);
      // A failed draw or one with a coordinate that is not finite never becomes the point.
      if (code <= 0 || !point.allFinite()) {
        result.first = INTERNAL_ERROR;
        break;
      }
      // The return value is added as the number of draws spent. The check above leaves it
      // positive, so the ratio formed below never divides by zero.
      doubleBoxDraws += code;
      adapter->setCurrentPoint(point, true);
    }
    const double f = adapter->currentObjectiveValue();
    const double best = registry.bestIndex() >= 0 ? registry.minima()[size_t(registry.bestIndex())].entry.f[0] : f;
    logInfo(log, data,
            qv::toolbox::text::classicFormat(
                "Sample point %1% [double box %2%], objective %3% [best seen %4%], W %5%, search fraction %6%") %
                (int64_t(N) + 1) % doubleBoxDraws % f % best % registry.minima().size() %
                (double(localSearches) / std::max(N, 1)),
            manager);
    const Eigen::VectorXd x = *adapter->currentPoint();
    double nearest = kFltMax;
    int32_t c = -1;
    for (const Sample& sample : samples) {
      // Only samples with a strictly lower objective matter: a worse neighbour gives no reason to
      // expect that this point leads to a known minimum.
      if (!(sample.entry.f[0] < f)) continue;
      const double d = (x - sample.entry.x).norm();
      if (d < nearest) {
        nearest = d;
        c = sample.minimumIndex;
      }
    }
    bool start = true;
    // If no better sample exists, nearest still has its starting value, and the local search goes
    // ahead whatever the distances.
    if (std::fabs(nearest - kFltMax) > (std::min(kFltMax, std::fabs(nearest)) + 1.0) * kTiny) {
      const double rel = nearest / L;
      const double k = double(N) + 1.0;
      // Computes (sigma * ln(k) / k)^(1/nf) through logarithms. For sigma 10, k = 100 and nf = 2
      // it is about 0.68, so a better sample within 0.68 mean distances suppresses the start. At k
      // = 1 the inner logarithm is zero and has no logarithm itself, hence the guard. A threshold
      // of 0 lets each point start a search.
      const double threshold =
          (sigma_ == 0.0 || k < 2) ? 0.0 : std::exp((std::log(std::log(k) / k) + std::log(sigma_)) / nf);
      logTrace(log, data,
               qv::toolbox::text::classicFormat("Relative distance to nearest better sample %1%, threshold %2%") % rel %
                   threshold);
      if (threshold > rel) {
        start = false;
        logTrace(log, data, "Would NOT start local search");
      }
    }
    // Must come before the local search, which would replace the drawn point and its objective
    // with those of the minimum.
    samples.push_back(Sample{currentDesign(*adapter), c});
    if (start) {
      localSearch(f);
      if (fatal) break;
    }
    // The share of draws from the doubled box that became samples; 10 samples out of 20 draws give
    // 0.5. Its running mean and mean square feed the double-box rule.
    const double q = (double(N) + 1.0) / double(doubleBoxDraws);
    meanRatio = (double(N) * meanRatio + q) / (double(N) + 1.0);
    meanRatioSquares = (double(N) * meanRatioSquares + q * q) / (double(N) + 1.0);
    const size_t before = registry.minima().size();
    if (start) {
      // The tolerance follows the scale at which the search ended, up to a cap: with the default
      // factor 10 and cap 0.1, a trust of 0.001 gives 0.01 and a trust of 0.05 gives 0.1.
      const double tolerance = std::min(adapter->frameTrust() * toleranceScaleFactor_, maximalCoordinateTolerance_);
      // Replaces the inherited index with that of the minimum actually reached, so later samples
      // near this one inherit the right one.
      samples.back().minimumIndex = registry.registerMinimum(*adapter, tolerance);
      localSearches += 1;
    } else {
      // The index is valid here: a start is skipped only if a better sample exists, the first
      // sample starts a search, and each stored sample has its index by the end of its pass.
      registry.addSample(c, adapter->frameTrust());
    }
    const double w = double(registry.minima().size());
    if (registry.minima().size() > before) {
      // A new minimum restarts the variance rules: their thresholds become a fraction of the
      // present variance, half of it by default, so the rules hold once the variance has dropped
      // that far. The stopping rules are not tested in such a pass.
      doubleBoxThreshold = (meanRatioSquares - meanRatio * meanRatio) * epsilonStd_;
      expectedMinimizersThreshold = (registry.secondMoment() - registry.mean() * registry.mean()) * epsilonStd_;
      logInfo(
          log, data,
          qv::toolbox::text::classicFormat("New minimum discovered, objective %1%") % adapter->currentObjectiveValue(),
          manager);
      if (debugEnabled_ && log->isEnabled(LoggingLevelEnum::Debug, data)) {
        qv::toolbox::text::ClassicStringStream out;
        out << "Rule " << EnumWrapper<StoppingRulesEnum>(DOUBLE_BOX).toString() << " new threshold value "
            << doubleBoxThreshold << "\n"
            << "Rule " << EnumWrapper<StoppingRulesEnum>(EXPECTED_MINIMIZERS).toString() << " new threshold value "
            << expectedMinimizersThreshold << "\n"
            << *adapter;
        log->write(LoggingLevelEnum::Debug, out.str());
      }
    } else {
      const double Np = double(registry.count());
      logDebug(log, data,
               qv::toolbox::text::classicFormat("Convergence tests, iteration %1%, number of local minima %2%") %
                   registry.count() % w);
      // With 3 minima after 40 samples the estimate is 12 / 1560, about 0.0077, which meets the
      // default of 0.01. The first sample discovers a minimum and takes the other branch, so Np is
      // at least 2 and the divisor is positive.
      const double U = w * (w + 1.0) / (Np * (Np - 1.0));
      logDebug(log, data, qv::toolbox::text::classicFormat("Estimated uncovered space fraction: %1%") % U);
      bool holds = epsilonUncovered_ >= U;
      if (holds) rule = UNCOVERED_SPACE_FRACTION;
      if (!holds) {
        // The estimate needs a positive denominator, hence more than w + 2 samples. With 3 minima,
        // 40 samples give 39 * 3 / 35, about 3.34, which is within 0.5 of the actual count; 20
        // samples give 3.8, and the search goes on.
        if (w > 1 && Np > w + 2) {
          const double E = (Np - 1.0) * w / (Np - w - 2.0);
          logDebug(
              log, data,
              qv::toolbox::text::classicFormat("Estimated number of local minima: %1% [actual count %2%]") % E % w);
          holds = std::fabs(E - w) <= 0.5;
          if (holds) rule = ESTIMATED_NUMBER_OF_LOCAL_MINIMA;
        } else {
          logDebug(log, data, "Estimated number of local minima: N/A");
        }
      }
      if (!holds) {
        // A mean near 0 or 1 rules this test out. If all draws became samples, each ratio would be
        // 1 and the variance zero, so the rule would hold at once without telling anything about
        // the minima.
        if (std::fabs(meanRatio) >= 0.1 && std::fabs(meanRatio - 1.0) >= 0.1) {
          const double V = meanRatioSquares - meanRatio * meanRatio;
          logTrace(log, data, qv::toolbox::text::classicFormat("Double box:  mean %1%, std %2%") % meanRatio % V);
          holds = doubleBoxThreshold >= V;
          if (holds) rule = DOUBLE_BOX;
        } else {
          logTrace(log, data, "Double box: N/A");
        }
      }
      if (!holds) {
        // With a single minimum the distribution sits entirely on one and its variance is zero, so
        // the rule would be met trivially.
        if (w > 1) {
          const double V = registry.secondMoment() - registry.mean() * registry.mean();
          logTrace(
              log, data,
              qv::toolbox::text::classicFormat("Expected minimizers:  mean %1%, std %2%") % (registry.mean() - w) % V);
          holds = expectedMinimizersThreshold >= V;
          if (holds) rule = EXPECTED_MINIMIZERS;
        } else {
          logTrace(log, data, "Expected minimizers: N/A");
        }
      }
      // The rules are tried in order, and the first that holds is the one named in the log. The
      // result keeps the status SUCCESS.
      if (holds) break;
    }
    if (localMode) break;
    // The query is made once per pass, after the sample is registered, so a stop by the user still
    // lets the best minimum so far be restored below.
    if (!adapter->submitQuery(manager, nullptr, false)) {
      result.first = USER_TERMINATED;
      break;
    }
  }

  if (localMode) {
    logInfo(log, data,
            qv::toolbox::text::classicFormat("RL FINISHED with status %1% [local mode]") % result.first.toString(),
            manager);
    return result;
  }
  const OptimizerStatusEnum s = result.first.value();
  // The adapter stands at the last point tried, so the best minimum has to be put back explicitly,
  // along with the mean trust of the samples attributed to it. Running out of samples or a stop by
  // the user still gives that minimum.
  if (registry.bestIndex() >= 0 && (s == SUCCESS || s == MAXIMAL_ITERATIONS_REACHED || s == USER_TERMINATED)) {
    const Minimum& best = registry.minima()[size_t(registry.bestIndex())];
    adapter->setCurrentDesign(best.entry);
    adapter->resetFrame(best.meanTrust, false);
    if (rule.value() != EMPTY_STOPPING_RULE)
      logDebug(log, data, qv::toolbox::text::classicFormat("Converged wrt %1% rule") % rule.toString());
  } else {
    // A failure, or a run that registered no minimum, gives back the design and trust saved before
    // the loop.
    adapter->setCurrentDesign(initial);
    adapter->resetFrame(trust0, false);
  }
  logInfo(log, data,
          qv::toolbox::text::classicFormat("Converged rule %1%, search fraction %2%, evaluations per search %3%") %
              rule.toString() % (double(localSearches) / std::max(registry.count(), 1)) % averageEvaluations,
          manager);
  logInfo(
      log, data,
      qv::toolbox::text::classicFormat("RL FINISHED with status %1%, best objective %2%, number of local minima %3%") %
          result.first.toString() % adapter->currentObjectiveValue() % registry.minima().size(),
      manager);
  return result;
}

// The names joined to the prefix must match those read in the constructor and in solve(). The
// literal's type matters as well: the values given here as int are read as int, and those with a
// decimal point as double.
void RandomLinkage::registerOptions(Registry& registry) {
  const auto unit = std::make_shared<BoundedOptionValidator>(0.0, 1.0, true, true);
  const auto scale = std::make_shared<BoundedOptionValidator>(1.0, 3.4028234663852886e38, false, false);
  const auto add = [&](const char* name, auto value, std::shared_ptr<const OptionValidator> validator,
                       const char* text) {
    registry.registerOption(kPrefix + name, value, std::move(validator))->setDescription(text);
  };
  // The default of -1 is not a limit; it makes solve() interpolate between the minimal and maximal
  // values that follow. The ratio options work in the same way.
  add("maximal_sample", -1, nullptr, "Absolute upper bound on number of allowed sampled points (if positive)");
  add("maximal_sample_minimal", 1000, nullptr,
      "Absolute upper bound on number of allowed sampled points (minimal value)");
  add("maximal_sample_maximal", 10000, nullptr,
      "Absolute upper bound on number of allowed sampled points (maximal value)");
  add("maximal_sample_ratio", -1.0, nullptr,
      "Maximal number of points in units of problem dimensionality (if positive)");
  add("maximal_sample_ratio_minimal", 10.0, nullptr,
      "Maximal number of points in units of problem dimensionality (minimal value)");
  add("maximal_sample_ratio_maximal", 1000.0, nullptr,
      "Maximal number of points in units of problem dimensionality (maximal value)");
  add("sigma", 10.0, nullptr,
      "Internal parameter regulating RL policy: zero value means pure multi-start strategy while very large sigma "
      "gives best start. NOTE: absolute value of this formal parameter is used");
  add("epsilon_uncovered", 0.01, unit, "Tolerance to use in uncovered space stopping rule");
  add("epsilon_std", 0.5, unit, "Tolerance to use in (double-box)/(expected number of local minima) rules");
  add("maximal_coordinate_tolerance", 0.1, unit,
      "Normally, current optimization scale is used to identify proposed local minimum with already discovered. "
      "However, resulting tolerance cannot be larger than this number");
  add("tolerance_scale_factor", 10.0, scale,
      "Tolerance to identify two local minima is this number times current optimization scale");
  add("initial_seed", 1, nullptr, "Seed to initialize random generator, zero means 'true random' initialization");
}

// Takes the adapter's current point as the minimum, so it must be called while the adapter stands
// at the end of the local search. The entry holds x and f, and its constraint part stays empty.
int32_t RandomLinkage::MinimaRegistry::registerMinimum(NLPAdapterInterface& adapter, double tolerance) {
  DesignArchiveEntry entry(*adapter.currentPoint());
  entry.f = Eigen::VectorXd::Constant(1, adapter.currentObjectiveValue());
  return registerMinimum(entry, adapter.frameTrust(), tolerance);
}

// Finds the known minimum that matches the entry or adds a new one, attributes one sample to it
// and returns its index. When several match, the first in order of discovery is taken, and its
// stored design is left unchanged.
int32_t RandomLinkage::MinimaRegistry::registerMinimum(const DesignArchiveEntry& entry, double trust,
                                                       double tolerance) {
  int32_t index = -1;
  for (size_t i = 0; i < minima_.size() && index < 0; ++i) {
    const Eigen::VectorXd& xi = minima_[i].entry.x;
    // The distance is relative to the known minimum's norm with a floor of 1: at a tolerance of
    // 0.1, a norm of 5 allows 0.5 and a norm of 0.2 allows 0.1.
    if ((entry.x - xi).norm() <= std::max(1.0, xi.norm()) * tolerance) index = int32_t(i);
  }
  if (index < 0) {
    index = int32_t(minima_.size());
    // Enters with zero weight and no samples; the addSample call below gives it its first one.
    minima_.push_back(Minimum{entry, 0.0, 0.0, 0});
  }
  // An entry without an objective value gets NaN, which compares as false and so cannot displace a
  // best minimum already held.
  const double value = entry.f.size() > 0 ? entry.f[0] : std::numeric_limits<double>::quiet_NaN();
  if (bestIndex_ < 0 || value < minima_[size_t(bestIndex_)].entry.f[0]) bestIndex_ = index;
  addSample(index, trust);
  return index;
}

// Attributes one more sample to minimum j, which must be a valid index, and updates the weights,
// the mean trust and the distribution of the number of distinct minima. A weight is the share of
// samples that led to its minimum, so the weights sum to 1.
void RandomLinkage::MinimaRegistry::addSample(int32_t j, double trust) {
  const double n = double(count_);
  const size_t m = minima_.size();
  for (size_t k = 0; k < m; ++k) {
    // After 3 samples with weights 2/3 and 1/3, a sample for the second minimum scales the first
    // by 3/4 to 1/2, and the update below raises the second to (3 * 1/3 + 1) / 4 = 1/2.
    if (k != size_t(j)) minima_[k].weight *= n / (n + 1.0);
  }
  Minimum& minimum = minima_[size_t(j)];
  minimum.weight = (n * minimum.weight + 1.0) / (n + 1.0);
  const double own = double(minimum.samples);
  minimum.meanTrust = (own * minimum.meanTrust + trust) / (own + 1.0);
  minimum.samples += 1;
  // Increased after the weights, because their update needs the count without the new sample.
  count_ += 1;
  mean_ = 0.0;
  secondMoment_ = 0.0;
  // One slot is enough, because registerMinimum adds at most one minimum before it calls this
  // method. The first slot starts at 1, since the first sample is certain to reach one minimum;
  // later slots start empty.
  if (distribution_.size() < m) distribution_.push_back(distribution_.empty() ? 1.0 : 0.0);
  double S = 0.0;
  // Slot l is the estimated probability that l + 1 distinct minima have been found. Going
  // downwards, S first holds the weight of the minima after l, the chance of leaving the slot, and
  // then includes l, the chance of arriving from the slot below. The order matters:
  // distribution_[l - 1] must still have its old value.
  for (size_t l = distribution_.size(); l-- > 0;) {
    distribution_[l] *= 1.0 - S;
    S += minima_[l].weight;
    if (l > 0) distribution_[l] += S * distribution_[l - 1];
    const double v = double(l + 1);
    // With weights 1/2 and 1/2, a distribution of (1, 0) becomes (1/2, 1/2). The mean is then 1.5
    // and the second moment 2.5, so solve() derives a variance of 0.25 from them.
    mean_ += v * distribution_[l];
    secondMoment_ += v * v * distribution_[l];
  }
}

}  // namespace qx::opt
