/*
 * Simulated annealing over integer variables that moves one coordinate at a time by plus or minus
 * one. solve() sets the parameters from the intensity, derives a starting inverse temperature from
 * observed objective changes, cools until few steps are accepted, then descends from the best
 * design taking improvements only. The work is nested: anneal() calls averageAcceptance(), which
 * averages several sweep() calls, and these pass beta, the acceptance rate and the largest change
 * through one State. The adapter's current design carries the walk from one sweep to the next,
 * while best_ records the best design apart from it and is handed back at the end.
 */
#include "opt/local/IntSA.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/Convergence.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>

namespace qx::opt {

namespace {
const std::string kPrefix = "/Algorithms/IntSA/";
using solverframe::kSmallest;
using solverframe::kZero;
// Used both as registered defaults and by a solver built without options, so the two cannot drift
// apart.
constexpr double kDefaultMinimalRate = 0.05;
constexpr int kDefaultHits = 4;

// The largest magnitude up to which every integer is a double: the range of integer
// variables (bounds beyond it, such as the open bound, are taken as it).
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// The nearest integer (ties to even) of v, clamped into [-2^53, 2^53] first.
int64_t nearestInteger(double v) {
  // NaN has to be caught before the cast, since converting it to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double clamped = std::min(std::max(v, -kLargestExactInteger), kLargestExactInteger);
  return static_cast<int64_t>(std::nearbyint(clamped));
}

// A count between two bound options chosen by the intensity, at least 1.
int interpolateCount(int lo, int hi, double intensity) {
  // Reversed bounds collapse to the smaller one: (7, 3) gives 3 at any intensity from 0 to 1. In
  // order, (3, 7) at 0.5 gives 3 + 4 * 0.5 = 5.
  const double m = std::min(lo, hi);
  const double v = m + (hi - m) * intensity;
  // Written as a negation so that a NaN intensity also ends at 1.
  if (!(v >= 1)) return 1;
  return static_cast<int>(std::min(std::trunc(v), double(INT_MAX)));
}

// An entry without objectives yields NaN, which makes every ordering comparison with it false.
double objectiveOf(const DesignArchiveEntry& entry) {
  return entry.f.size() > 0 ? entry.f[0] : std::numeric_limits<double>::quiet_NaN();
}

bool meaningful(double v) { return Numerics::isFinite(v); }

// Snapshot of the adapter's current point with its single objective value; the third part of the
// entry stays empty.
DesignArchiveEntry currentDesign(NLPAdapterInterface& adapter) {
  return DesignArchiveEntry(*adapter.currentPoint(), Eigen::VectorXd::Constant(1, adapter.currentObjectiveValue()),
                            Eigen::VectorXd());
}

// Collects the entries of an adapter's archive.
class EntryCollector : public DesignArchiveVisitorInterface {
 public:
  explicit EntryCollector(LightDesignArchive& archive) : archive_(archive) {}
  void visit(const DesignArchiveEntry& entry) override {
    // Entries of another dimension or without an objective would be useless for the walk over
    // objective differences, so they are dropped here.
    if (entry.x.size() != archive_.dimension() || entry.f.size() == 0) return;
    DesignArchiveEntry copy = entry;
    archive_.insert(copy);
  }

 private:
  LightDesignArchive& archive_;
};

// Hands the best design of the solve to the adapter on every way out of the solve.
class BestDesignHandBack {
 public:
  BestDesignHandBack(NLPAdapterInterface& adapter, DesignArchiveEntry& best) : adapter_(adapter), best_(best) {}
  // Runs on normal return, user termination and exceptions alike. It clears best_ afterwards, so
  // the solver keeps no design between solves; best_ must therefore not be read after the guard's
  // scope.
  ~BestDesignHandBack() {
    if (best_.x.size() > 0) adapter_.setCurrentDesign(best_);
    best_ = DesignArchiveEntry();
  }
  BestDesignHandBack(const BestDesignHandBack&) = delete;
  BestDesignHandBack& operator=(const BestDesignHandBack&) = delete;

 private:
  NLPAdapterInterface& adapter_;
  DesignArchiveEntry& best_;
};
}  // namespace

// The negative initial values mean "not chosen yet"; chooseParameters() replaces them at the start
// of a solve. The generator is seeded here and not in solve(), so a second solve on the same
// object continues the random sequence.
IntSA::IntSA(std::shared_ptr<OptionsList> options)
    : LocalSolverFrame(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::IntSA)),
      minimalRate_(kDefaultMinimalRate),
      hits_(kDefaultHits),
      updateRatio_(-1),
      initialTemperatureScaling_(-1.0),
      maximalNt_(-1),
      temperatureSchedule_(-1.0) {
  // Read once, so a later change of the logging level does not affect the stage traces of this
  // object.
  trace_ = logger_ && logger_->isEnabled(LoggingLevelEnum::Trace, nullptr);
  // Without an options list (a factory asked only for the solver's capabilities) the
  // registered defaults stand and the clock's seed is kept.
  if (!options_) return;
  minimalRate_ = options_->getDouble(kPrefix + "minimal_rate");
  hits_ = options_->getInt(kPrefix + "N_hit");
  updateRatio_ = options_->getInt(kPrefix + "update_ratio");
  initialTemperatureScaling_ = options_->getDouble(kPrefix + "initial_temperature_scaling");
  maximalNt_ = options_->getInt(kPrefix + "maximal_Nt");
  temperatureSchedule_ = options_->getDouble(kPrefix + "temperature_schedule");
  const int s = options_->getInt(kPrefix + "initial_seed");
  // |INT_MIN| is taken as INT_MAX.
  if (s != 0) generator_.setSeed(s == INT_MIN ? INT_MAX : std::abs(s));
}

IntSA::~IntSA() = default;

// A default of -1 marks an option that is left to the intensity; its _minimal and _maximal
// partners then give the range to interpolate in. These -1 options carry no validator, because
// chooseParameters() sorts out unusable values itself.
void IntSA::registerOptions(Registry& registry) {
  auto bounded = [](double lo, double hi, bool loStrict, bool hiStrict) {
    return std::make_shared<BoundedOptionValidator>(lo, hi, loStrict, hiStrict);
  };
  // Zero is excluded because cooling in anneal() ends only when the rate falls below this number,
  // and a rate is never below zero except as the termination signal.
  registry.registerOption<double>(kPrefix + "minimal_rate", kDefaultMinimalRate, bounded(0, 0.5, true, false))
      ->setDescription("Algorithm switches to unconditional minimization when acceptance rate falls below this number");
  registry.registerOption<int>(kPrefix + "N_hit", kDefaultHits, bounded(1, 8, false, false))
      ->setDescription("Default number of hits to use");
  registry.registerOption<int>(kPrefix + "update_ratio", -1)
      ->setDescription("Number of update sweeps per one adjust sweep if positive");
  registry.registerOption<int>(kPrefix + "update_ratio_minimal", 3, bounded(1, 100, false, false))
      ->setDescription("Minimal number of update sweeps per one adjust sweep");
  registry.registerOption<int>(kPrefix + "update_ratio_maximal", 7, bounded(1, 100, false, false))
      ->setDescription("Maximal number of update sweeps per one adjust sweep");
  registry.registerOption<double>(kPrefix + "initial_temperature_scaling", -1.0)
      ->setDescription("Initial temperature is this number (if positive) times its default value");
  registry
      .registerOption<double>(kPrefix + "initial_temperature_scaling_minimal", 0.4, bounded(kSmallest, 1, false, false))
      ->setDescription("Initial temperature is this number times its default value (minimal)");
  registry
      .registerOption<double>(kPrefix + "initial_temperature_scaling_maximal", 0.8, bounded(kSmallest, 1, false, false))
      ->setDescription("Initial temperature is this number times its default value (maximal)");
  registry.registerOption<int>(kPrefix + "maximal_Nt", -1)
      ->setDescription("Number of thermalization sweeps to perform at fixed temperature (if positive)");
  registry.registerOption<int>(kPrefix + "maximal_Nt_minimal", 100, bounded(1, 2147483647, false, false))
      ->setDescription("Maximal number of thermalization sweeps to perform at fixed temperature (minimal value)");
  registry.registerOption<int>(kPrefix + "maximal_Nt_maximal", 500, bounded(1, 2147483647, false, false))
      ->setDescription("Maximal number of thermalization sweeps to perform at fixed temperature (maximal value)");
  registry.registerOption<double>(kPrefix + "temperature_schedule", -1.0)
      ->setDescription("Temperature reduction factor (if positive)");
  registry.registerOption<double>(kPrefix + "temperature_schedule_minimal", 0.75, bounded(0, 1, true, true))
      ->setDescription("Minimal temperature reduction factor");
  registry.registerOption<double>(kPrefix + "temperature_schedule_maximal", 0.95, bounded(0, 1, true, true))
      ->setDescription("Maximal temperature reduction factor");
  registry.registerOption<int>(kPrefix + "initial_seed", 1)
      ->setDescription("Seed to initialize random generator, zero means 'true random' initialization");
}

// This getter and the three after it take a shared lock, because chooseParameters() rewrites the
// fields under an exclusive one. Each call is consistent by itself, but two calls may straddle a
// rewrite.
int IntSA::updateRatio() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(parametersMutex_);
  return updateRatio_;
}

double IntSA::initialTemperatureScaling() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(parametersMutex_);
  return initialTemperatureScaling_;
}

int IntSA::maximalNt() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(parametersMutex_);
  return maximalNt_;
}

double IntSA::temperatureSchedule() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(parametersMutex_);
  return temperatureSchedule_;
}

SolveResult IntSA::solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                         std::shared_ptr<const Convergence> convergence, OptimizationManagerInterface* manager) {
  // The type check comes before anything is changed, so a rejected problem leaves the adapter and
  // best_ as they were.
  const VariableTypesPtr types = adapter->variablesTypes();
  for (const auto& type : *types)
    if (type != INTEGER) throw InvalidProblem("IntSA support INTEGER variables ONLY");
  loggerData_ = solverframe::loggerData(manager, *adapter);
  logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("C-tor time seed %1%") % generator_.getSeed());
  // Must precede the guard and the annealing: it gives sweep() a design to compare with and
  // ensures that the starting point is handed back if nothing better turns up.
  best_ = currentDesign(*adapter);
  EnumWrapper<OptimizerStatusEnum> status;
  {
    BestDesignHandBack handBack(*adapter, best_);
    status = anneal(adapter, manager, convergence->globalPhaseIntensity());
  }
  logDebug(logger_, loggerData_,
           qv::toolbox::text::classicFormat("Finished annealing with %1% status") % status.toString());
  // Annealing proves no optimality, so even SUCCESS is reported with NEED_TO_CONTINUE.
  result = {status, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  return result;
}

// Reads the options anew for each solve; otherwise values interpolated for an earlier intensity
// would look like explicit settings. Needs a solver built with options.
void IntSA::chooseParameters(double intensity) {
  boost::unique_lock<qx::opt::SharedMutex> lock(parametersMutex_);
  updateRatio_ = options_->getInt(kPrefix + "update_ratio");
  initialTemperatureScaling_ = options_->getDouble(kPrefix + "initial_temperature_scaling");
  maximalNt_ = options_->getInt(kPrefix + "maximal_Nt");
  temperatureSchedule_ = options_->getDouble(kPrefix + "temperature_schedule");
  if (updateRatio_ < 1)
    updateRatio_ = interpolateCount(options_->getInt(kPrefix + "update_ratio_minimal"),
                                    options_->getInt(kPrefix + "update_ratio_maximal"), intensity);
  if (initialTemperatureScaling_ < 0 || std::fabs(initialTemperatureScaling_) <= kZero) {
    const double lo = options_->getDouble(kPrefix + "initial_temperature_scaling_minimal");
    const double hi = options_->getDouble(kPrefix + "initial_temperature_scaling_maximal");
    // With the registered range 0.4 to 0.8, intensity 0.5 gives 0.6. The lower limit keeps the
    // later division by this scaling away from zero.
    initialTemperatureScaling_ = std::max(kSmallest, lo + (std::max(lo, hi) - lo) * intensity);
  }
  if (maximalNt_ < 1)
    maximalNt_ = interpolateCount(options_->getInt(kPrefix + "maximal_Nt_minimal"),
                                  options_->getInt(kPrefix + "maximal_Nt_maximal"), intensity);
  const double v = temperatureSchedule_;
  // A factor outside (0, 1), or within kZero of either end, counts as unset, since it could not
  // cool properly. With the registered range 0.75 to 0.95, intensity 0.5 gives 0.85, so higher
  // intensity cools more slowly.
  if (v < 0 || v > 1 || std::fabs(v) <= kZero || Numerics::isClose(v, 1.0, kZero)) {
    const double lo = options_->getDouble(kPrefix + "temperature_schedule_minimal");
    const double hi = options_->getDouble(kPrefix + "temperature_schedule_maximal");
    const double m = std::min(lo, hi);
    temperatureSchedule_ = std::max(kSmallest, std::min(1.0, m + (hi - m) * intensity));
  }
  logTrace(
      logger_, loggerData_,
      qv::toolbox::text::classicFormat("Intensity %1%, update ratio %2%, T-scaling %3%, max Nt %4%, T-schedule %5%") %
          intensity % updateRatio_ % initialTemperatureScaling_ % maximalNt_ % temperatureSchedule_);
}

// Two phases: cooling at finite beta, then pure descent from best_. Negative rates from
// averageAcceptance() mean that the run was stopped and are passed up as USER_TERMINATED.
EnumWrapper<OptimizerStatusEnum> IntSA::anneal(const std::shared_ptr<NLPAdapterInterface>& adapter,
                                               OptimizationManagerInterface* manager, double intensity) {
  chooseParameters(intensity);
  const int n = adapter->dimension();
  State state;
  state.order.resize(static_cast<size_t>(std::max(n, 0)));
  std::iota(state.order.begin(), state.order.end(), 0);
  state.lower = adapter->lowerBounds();
  state.upper = adapter->upperBounds();

  const int estimated = estimateInverseTemperature(adapter, state, manager);
  if (estimated < 0) return USER_TERMINATED;
  if (estimated > 0) return NAN_INF_PROBLEM;

  // At least 1 after chooseParameters(), so the loops below run and rate is really measured before
  // it is tested.
  const int groups = maximalNt();
  // k, the stage's label (with beta while cooling), the rate, then the adapter.
  auto traceStage = [&](int k, bool cooling) {
    if (!trace_) return;
    qv::toolbox::text::ClassicStringStream text;
    if (cooling)
      text << k << " : updated at beta " << state.beta << ",  rate " << state.rate << ":";
    else
      text << k << " : Final stage,  rate " << state.rate << ":";
    text << "\n" << *adapter;
    logTrace(logger_, loggerData_, text.str());
  };
  for (;;) {
    double previous = 1.0;
    double rate = 0.0;
    for (int k = 0; k < groups; ++k) {
      rate = averageAcceptance(adapter, state, manager);
      if (rate < 0) return USER_TERMINATED;
      state.rate = rate;
      traceStage(k, true);
      // More rounds at this temperature are worthwhile only while the rate is moderate and still
      // falling. Above 0.5 the walk is too hot to be worth settling, and a rate that stops falling
      // is taken as equilibrium.
      if (rate > 0.5 || rate < minimalRate_ || rate >= previous) break;
      previous = rate;
    }
    if (rate < minimalRate_) break;
    // Dividing by a factor below 1 raises beta, that is, lowers the temperature: 0.5 with factor
    // 0.8 becomes 0.625.
    state.beta /= temperatureSchedule();
  }

  adapter->setCurrentDesign(best_);
  // A NaN beta is the signal that makes sweep() accept strict improvements only.
  state.beta = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < groups; ++k) {
    const double rate = averageAcceptance(adapter, state, manager);
    if (rate < 0) return USER_TERMINATED;
    state.rate = rate;
    traceStage(k, false);
    // Rates are not negative here, so a mean of zero means that no sweep of this round found an
    // improvement. Directions are random, so this is no proof of a local minimum.
    if (rate == 0) return SUCCESS;
  }
  return IMPROVED;
}

// Returns 0 when beta is set, -1 when the run was stopped and 1 when no step could be accepted.
// The scale is the largest objective change, taken from archived designs if there are enough,
// otherwise from a random walk.
int IntSA::estimateInverseTemperature(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state,
                                      OptimizationManagerInterface* manager) {
  const int n = adapter->dimension();
  bool walked = false;
  if (adapter->archiveSize() > n) {
    // A private copy, because the walk below removes each design it visits; the removal also makes
    // the loop end.
    LightDesignArchive archive(n, std::max(adapter->archiveSize(), 1), 1);
    adapter->visitArchive(std::make_shared<EntryCollector>(archive));
    DesignArchiveEntry current;
    if (archive.nearestPoint(current, nullptr, false)) {
      archive.remove(current);
      state.largestChange = 0;
      int64_t steps = 0;
      DesignArchiveEntry found;
      while (archive.nearestPoint(found, &current, false)) {
        archive.remove(found);
        // A NaN difference is ignored, because std::max keeps its first argument when the
        // comparison fails.
        state.largestChange = std::max(state.largestChange, std::fabs(objectiveOf(current) - objectiveOf(found)));
        current = found;
        ++steps;
      }
      if (steps > n) {
        // No sweep ran on this path, so the rate is set by hand to pass the zero-rate check below.
        state.rate = 1;
        walked = true;
      }
    }
  }
  if (!walked) {
    // At beta 0 uphill steps cost nothing, so sweeps wander freely and sample typical changes. The
    // walk may end far uphill, hence the return to best_ afterwards.
    state.beta = 0;
    if (averageAcceptance(adapter, state, manager) < 0) return -1;
    adapter->setCurrentDesign(best_);
  }
  if (state.rate == 0) {
    logWarning(logger_, loggerData_, "WARN: Cannot update even single variable!");
    return 1;
  }
  if (!(state.largestChange > 0)) {
    logWarning(logger_, loggerData_, "WARN: objective seems to be constant function!");
    state.largestChange = 1;
  }
  // A largest change of 20 with scaling 0.5 gives beta 0.1; a rise of 20 is then accepted with
  // probability exp(-2), about 0.14.
  state.beta = 1 / (state.largestChange * initialTemperatureScaling());
  logTrace(logger_, loggerData_, qv::toolbox::text::classicFormat("Estimated inverse temperature %1%") % state.beta);
  return 0;
}

double IntSA::averageAcceptance(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state,
                                OptimizationManagerInterface* manager) {
  const int sweeps = updateRatio();
  double mean = 0;
  for (int l = 0; l < sweeps; ++l) {
    if (!sweep(adapter, state, manager)) return -1;
    // Running mean: rates 0.4 and 0.6 give 0.4, then (0.4 * 1 + 0.6) / 2 = 0.5. state.rate and
    // state.largestChange themselves keep the last sweep's values.
    mean = (mean * l + state.rate) / (l + 1);
  }
  return mean;
}

// Visits the variables in random order and makes a few unit steps on each. G is the last accepted
// design and M its objective; x equals G.x whenever a new variable begins. Returns false when
// stopped, leaving the adapter at the last trial, which the guard in solve() then replaces.
bool IntSA::sweep(const std::shared_ptr<NLPAdapterInterface>& adapter, State& state,
                  OptimizationManagerInterface* manager) {
  DesignArchiveEntry G = currentDesign(*adapter);
  Eigen::VectorXd x = G.x;
  double M = objectiveOf(G);
  state.largestChange = 0;
  const int n = static_cast<int>(state.order.size());
  for (int i = 0; i < n; ++i) {
    // The clamp keeps the index valid should the generator return exactly 1.
    const int j = std::min(n - 1, static_cast<int>(generator_.uniform() * n));
    std::swap(state.order[static_cast<size_t>(i)], state.order[static_cast<size_t>(j)]);
  }
  const bool betaFinite = meaningful(state.beta);
  int64_t accepted = 0, tried = 0;
  std::map<int64_t, DesignArchiveEntry> cache;
  for (int p = 0; p < n; ++p) {
    if (!adapter->submitQuery(manager, nullptr, false)) return false;
    const int i = state.order[static_cast<size_t>(p)];
    const double lower = (*state.lower)[i], upper = (*state.upper)[i];
    // Narrow ranges get fewer hits: with hits_ at 4, bounds 0 and 1 give one, bounds 0 and 10 give
    // four.
    const int64_t hits = std::min<int64_t>(hits_, std::max<int64_t>(1, nearestInteger(upper) - nearestInteger(lower)));
    // Rounding inwards keeps trials inside fractional bounds: 0.5 and 3.7 allow 1 to 3.
    const int64_t lo = nearestInteger(std::ceil(lower)), hi = nearestInteger(std::floor(upper));
    // The key is the value of this one coordinate, so entries hold only while the others stay
    // fixed. Starting with G lets a step back to it skip the evaluation.
    cache.clear();
    cache.emplace(nearestInteger(x[i]), G);
    for (int64_t h = 0; h < hits; ++h) {
      const int64_t c = nearestInteger(x[i]);
      const int64_t step = generator_.uniform() > 0.5 ? 1 : -1;
      int64_t v = c + step;
      // At a bound the step is reflected; if that side is closed too, as for a fixed variable, the
      // value stays and the hit is not counted as tried.
      if (v < lo || v > hi) v = c - step;
      if (v < lo || v > hi) v = c;
      if (v == c) continue;
      x[i] = static_cast<double>(v);
      const auto cached = cache.find(v);
      DesignArchiveEntry design;
      if (cached != cache.end()) {
        adapter->setCurrentDesign(cached->second);
        design = cached->second;
      } else {
        adapter->setCurrentPoint(x, true);
        design = currentDesign(*adapter);
        cache.emplace(v, design);
      }
      const double f = objectiveOf(design);
      // x[i] stays at the undefined point, so the next hit steps on from there; the reset after
      // the loop restores the accepted value.
      if (!meaningful(f)) continue;
      if (best_.x.size() == 0 || f < objectiveOf(best_)) best_ = design;
      ++tried;
      // Metropolis rule in logarithms. For M = 10, f = 12 and beta 0.5 the left side is -1, so the
      // step passes when the draw is below exp(-1), about 0.37; improvements give a positive left
      // side and pass at any draw.
      const bool accept = betaFinite ? (M - f) * state.beta > std::log(generator_.uniform()) : f < M;
      if (accept) {
        state.largestChange = std::max(state.largestChange, std::fabs(objectiveOf(G) - f));
        G = design;
        M = f;
        ++accepted;
      } else {
        x[i] = G.x[i];
      }
    }
    x[i] = G.x[i];
  }
  state.rate = tried > 0 ? double(accepted) / double(tried) : 0.0;
  // The adapter still holds the last trial, perhaps a rejected one; the next sweep reads its start
  // from there, so the accepted design has to be put back.
  adapter->setCurrentDesign(G);
  return true;
}

}  // namespace qx::opt
