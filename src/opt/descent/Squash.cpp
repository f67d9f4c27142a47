/*
 * Builds and caches a record of gradients, duals and KKT residual at an adapter's current point,
 * merging in gradients of nearby earlier points where the options and the problem allow it. update
 * runs computeData, which under a shared lock returns either the cached pointer or a new record;
 * install then swaps a new one in under the exclusive lock. The cached record feeds the next one
 * with its history and its topology. Two windows over past locations are kept on the way, and
 * watchProgress may end the calling algorithm by throwing SquashInterrupt once the points stop
 * moving.
 */
#include "opt/descent/Squash.h"

#include "opt/descent/SquashTopology.h"
#include "opt/common/LoggerManager.h"

#include "opt/adapter/AdapterChainWalks.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/Squash/";
constexpr double kEpsilon23 = 1.1920928955078125e-07;
constexpr double kFltMax = 3.4028234663852886e38;

std::shared_ptr<BoundedOptionValidator> closed(double lower, double upper) {
  return std::make_shared<BoundedOptionValidator>(lower, upper, false, false);
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Analytic wins over framed, so an adapter that reports both counts as analytic.
GradientTypeEnum partType(bool analytic, bool framed) {
  if (analytic) return ANALYTIC;
  return framed ? FRAMED : NUMERICAL;
}

// The order counts: the same constraints listed in another order make the lists different. The
// rows of the active gradients follow the list order, so a match by content alone would pair up
// rows of different constraints.
bool sameList(const ActiveList& a, const ActiveList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || a[i].second.value() != b[i].second.value()) return false;
  }
  return true;
}

// A 1 × n matrix of the non-zero entries of a dense gradient (NaN kept).
std::shared_ptr<GradientMatrix> rowOf(const Eigen::VectorXd& g) {
  auto m = std::make_shared<GradientMatrix>(1, g.size());
  for (Eigen::Index j = 0; j < g.size(); ++j) {
    // NaN differs from 0.0, so it is stored here and hasUndefinedEntries can find it later.
    if (g[j] != 0.0) m->insert(0, j) = g[j];
  }
  m->makeCompressed();
  return m;
}

void summary(std::ostream& out, const Eigen::VectorXd& v) { printVectorSummary(out, v, false); }

}  // namespace

// At least one of the two adapters must be given; mop goes first if both are.
GradientTypeEnum gradientType(MOPAdapterInterface* mop, NLPAdapterInterface* nlp) {
  AdapterInterface* adapter = mop ? static_cast<AdapterInterface*>(mop) : nlp;
  const GradientTypeEnum objective =
      mop ? partType(mop->hasAnalyticObjectivesGradients(), mop->hasFramedObjectivesGradients())
          : partType(nlp->hasAnalyticObjectiveGradient(), nlp->hasFramedObjectiveGradient());
  GradientTypeEnum constraints = ANALYTIC;
  if (adapter->constraintsNumber() > 0)
    constraints = partType(adapter->hasAnalyticConstraintsGradients(), adapter->hasFramedConstraintsGradients());
  // The larger enumerator wins, so the declaration order of GradientTypeEnum is part of this
  // result and must not be changed without looking here.
  return std::max(objective, constraints);
}

// Picks the gradients of the active constraints in list order and negates those active at their
// lower limit, so that each one-sided row points toward violation. With active = {(2, lower), (0,
// upper)}, row 2 = (1, -3) and row 0 = (4, 0), the result is (-1, 3), (4, 0). Returns null without
// gradients or active constraints, and callers use that null as the sign that there are no active
// rows.
std::shared_ptr<GradientMatrix> signedActiveRows(const GradientMatrix* gradients, const ActiveList& active) {
  if (!gradients || active.empty()) return nullptr;
  const GradientMatrix& g = *gradients;
  auto out = std::make_shared<GradientMatrix>(static_cast<Eigen::Index>(active.size()), g.cols());
  // Room for full rows lets the inserts below run without reallocation; makeCompressed drops what
  // is left over.
  out->reserve(Eigen::VectorXi::Constant(static_cast<int>(active.size()), static_cast<int>(g.cols())));
  for (size_t j = 0; j < active.size(); ++j) {
    const int32_t row = active[j].first;
    if (row < 0 || row >= g.rows()) throw Exception("Active constraint outside the constraint gradients");
    const double sign = active[j].second.value() == ACTIVE_CONSTRAINT_LOWER ? -1.0 : 1.0;
    for (GradientMatrix::InnerIterator it(g, row); it; ++it)
      out->insert(static_cast<Eigen::Index>(j), it.col()) = sign * it.value();
  }
  out->makeCompressed();
  return out;
}

// Gives both kinds of problem the same shape, one row per objective: a single-objective gradient
// becomes a 1 × N matrix.
std::shared_ptr<const GradientMatrix> currentObjectiveGradients(MOPAdapterInterface* mop, NLPAdapterInterface* nlp) {
  if (mop) return mop->objectivesGradients();
  return rowOf(*nlp->objectiveGradient());
}

// Entries that the sparse row does not store come out as zeros.
Eigen::VectorXd denseGradientRow(const GradientMatrix& m, Eigen::Index row) {
  Eigen::VectorXd v = Eigen::VectorXd::Zero(m.cols());
  for (GradientMatrix::InnerIterator it(m, row); it; ++it) v[it.col()] = it.value();
  return v;
}

// Counts NaN, infinities and finite values beyond the float range as undefined, so 1e39 is refused
// although a double can hold it. The comparison is negated because a NaN fails every ordering test
// and would slip through a plain "greater than".
bool hasUndefinedEntries(const GradientMatrix& m) {
  const double* values = m.valuePtr();
  const Eigen::Index count = m.isCompressed() ? m.nonZeros() : 0;
  if (m.isCompressed()) {
    for (Eigen::Index i = 0; i < count; ++i) {
      if (!(std::fabs(values[i]) <= kFltMax)) return true;
    }
    return false;
  }
  // An uncompressed matrix may have unused slots between its rows, so its value array cannot be
  // scanned straight through; the iterator visits stored entries only.
  for (Eigen::Index r = 0; r < m.outerSize(); ++r) {
    for (GradientMatrix::InnerIterator it(m, r); it; ++it) {
      if (!(std::fabs(it.value()) <= kFltMax)) return true;
    }
  }
  return false;
}

// Declares the options under kPrefix with their defaults and ranges. The constructor also reads
// /Adapters/opt_scale_reduce_factor, which is not declared here and has to be registered
// elsewhere.
void Squash::registerOptions(Registry& registry) {
  auto add = [&](Registry::Entry* entry, const char* text) { entry->setDescription(text); };
  add(registry.registerOption<bool>(kPrefix + "allow_squash", true), "Enable/Disable squashing globally");
  add(registry.registerOption<bool>(kPrefix + "allow_squash_topology", true),
      "Enable/Disable squash topology globally");
  add(registry.registerOption<bool>(kPrefix + "allow_internal_squash", false),
      "Enable/Disable squashing for internally generated subproblems");
  add(registry.registerOption<bool>(kPrefix + "allow_analytic_squash", false),
      "Enable/Disable (non-topology) squashing for analytic problems (ones with analytic derivatives)");
  // The limit is exclusive, since computeData tests N < limit: with the default of 100, a problem
  // of 99 variables can be squashed and one of 100 cannot.
  add(registry.registerOption<int>(kPrefix + "squash_maximal_dimensionality", 100,
                                   std::make_shared<BoundedOptionValidator>(1, 1000, false, false)),
      "Squashing is disabled altogether if input problem dimensionality is too large (this number)");
  add(registry.registerOption<double>(kPrefix + "squash_opt_scale_factor", 0.25, closed(0.0, 1.0)),
      "Squashing distance upper bound: this number times current optimization scale");
  add(registry.registerOption<double>(kPrefix + "squash_diff_scale_factor", 10.0, closed(1.0, 100.0)),
      "Squashing distance lower bound: this number times relevant differentiation scale");
  add(registry.registerOption<double>(kPrefix + "maximal_squash_history_factor", 1.0, closed(1.0, 100.0)),
      "Maximal allowed squash history length in units of problem dimensionality");
  add(registry.registerOption<double>(kPrefix + "drift_scale", 0.01, closed(1e-05, 0.1)),
      "Relative feasibility magnitude at which squash drift force becomes dominant");
  add(registry.registerOption<double>(kPrefix + "simplex_coordinate_tolerance", 0.0001, closed(kEpsilon23, 0.01)),
      "Target relative simplex size when establishing nearby optimal solution");
  add(registry.registerOption<double>(kPrefix + "simplex_minimal_constraints_rigidity_factor", 1.2,
                                      closed(1.0, kFltMax)),
      "Minimal allowed constraints rigidity rise factor to be used at search stage");
  add(registry.registerOption<double>(kPrefix + "simplex_constraints_rigidity_factor", 2.0, closed(1.0, kFltMax)),
      "Nominal constraints rigidity rise factor to be used at search stage");
  add(registry.registerOption<double>(kPrefix + "simplex_maximal_age_factor", 10.0, closed(0.0, kFltMax)),
      "We will interrupt ambient process when winding simplex age becomes larger then this number times problem "
      "dimensionality N (meaning that ambient algorithm works without sizable progress more then [this number * N] "
      "iterations)");
  add(registry.registerOption<double>(kPrefix + "simplex_statistics_window_size_factor", 3.0, closed(1.0, kFltMax)),
      "Statistics estimation window size in units of problem dimensionality");
  add(registry.registerOption<double>(kPrefix + "simplex_statistics_window_distance_factor", 4.0, closed(1.0, kFltMax)),
      "Distance between statistics estimation windows in units of problem dimensionality");
  registry.registerOption<int>(kPrefix + "simplex_maximal_iterations", 300);
  registry.registerOption<bool>(kPrefix + "simplex_full_debug", false);
}

// Takes the option values once, so later changes to the list do not reach an existing object. The
// exception is simplex_maximal_iterations, which watchProgress reads from the kept list when it
// needs it.
Squash::Squash(std::shared_ptr<OptionsList> options, bool plainMode) : plainMode_(plainMode) {
  const OptionsList& o = *options;
  allowSquash_ = o.getBool(kPrefix + "allow_squash");
  allowSquashTopology_ = o.getBool(kPrefix + "allow_squash_topology");
  allowInternalSquash_ = o.getBool(kPrefix + "allow_internal_squash");
  allowAnalyticSquash_ = o.getBool(kPrefix + "allow_analytic_squash");
  squashMaximalDimensionality_ = o.getInt(kPrefix + "squash_maximal_dimensionality");
  maximalSquashHistoryFactor_ = o.getDouble(kPrefix + "maximal_squash_history_factor");
  driftScale_ = o.getDouble(kPrefix + "drift_scale");
  simplexCoordinateTolerance_ = o.getDouble(kPrefix + "simplex_coordinate_tolerance");
  simplexMinimalConstraintsRigidityFactor_ = o.getDouble(kPrefix + "simplex_minimal_constraints_rigidity_factor");
  // The nominal factor is never below the minimal one: 1.5 with a minimum of 1.8 becomes 1.8.
  simplexConstraintsRigidityFactor_ =
      std::max(o.getDouble(kPrefix + "simplex_constraints_rigidity_factor"), simplexMinimalConstraintsRigidityFactor_);
  simplexMaximalAgeFactor_ = o.getDouble(kPrefix + "simplex_maximal_age_factor");
  simplexStatisticsWindowSizeFactor_ = o.getDouble(kPrefix + "simplex_statistics_window_size_factor");
  simplexStatisticsWindowDistanceFactor_ = o.getDouble(kPrefix + "simplex_statistics_window_distance_factor");
  simplexFullDebug_ = o.getBool(kPrefix + "simplex_full_debug");
  optScaleReduceFactor_ = o.getDouble("/Adapters/opt_scale_reduce_factor");
  squashOptScaleFactor_ = o.getDouble(kPrefix + "squash_opt_scale_factor");
  squashDiffScaleFactor_ = o.getDouble(kPrefix + "squash_diff_scale_factor");
  options_ = std::move(options);
}

Squash::~Squash() = default;

// Decides whether an old location y is near enough to x for its gradients to be merged. The
// overall distance is tested first, then each coordinate, because one large coordinate can hide a
// relative jump in a small one. With b = 0.01, x = (100, 0, 0, 0) and y = (100, 0.5, 0, 0), the
// distance 0.5 is below about 1, but the second coordinate is allowed only 0.01, so y is refused.
// A zero b refuses even an identical point, and the negated tests refuse NaN.
bool Squash::acceptHistoryEntry(const Eigen::VectorXd& y, const Eigen::VectorXd& x, double b) {
  if (b == 0.0) return false;
  const double ny = y.norm();
  const double nx = x.norm();
  if (!((y - x).norm() < b * std::max({nx, ny, 1.0}))) return false;
  const double root = std::sqrt(static_cast<double>(y.size()));
  for (Eigen::Index i = 0; i < y.size(); ++i) {
    const double scale = std::max(1.0, root * std::max(std::fabs(x[i]), std::fabs(y[i])));
    if (!(std::fabs(y[i] - x[i]) < b * scale)) return false;
  }
  return true;
}

// The merging distance is the largest of three lengths: a multiple of the differentiation scale, a
// fraction of the frame trust, and a fixed floor. With the default factors 10 and 0.25, numerical
// gradients of step 1e-3 and a trust of 0.001 give max(0.01, 0.00025) = 0.01. A trust of zero or
// less gives 0, which acceptHistoryEntry turns into no merging at all.
double Squash::squashRadius(AdapterInterface& adapter, GradientTypeEnum type) const {
  const double s = adapter.frameTrust();
  if (s <= 0.0) return 0.0;
  double d = 1.1920928955078125e-6;
  if (type != ANALYTIC) d = std::max(adapter.numericalDiffStepSize(), d);
  if (type == FRAMED) d = std::max(s * optScaleReduceFactor_, d);
  return std::max(d * squashDiffScaleFactor_, std::max(s * squashOptScaleFactor_, 0.00011920928955078125));
}

// Makes a record of the gradients at the current point alone. It sets no duals, residual or
// history, so after the fallback in computeData the next rebuild finds no earlier points to merge.
// The matrices are copied into the record, which therefore does not depend on the adapter's own
// storage.
Squash::DataPtr Squash::plainData(const std::shared_ptr<AdapterInterface>& adapter, const Eigen::VectorXd& x,
                                  const ActiveList& activeConstraints, const ActiveList& activeBounds,
                                  const std::shared_ptr<const GradientMatrix>& objectiveGradients,
                                  const std::shared_ptr<const GradientMatrix>& constraintGradients,
                                  const std::shared_ptr<const GradientMatrix>& activeRows) const {
  auto data = std::make_shared<Data>();
  data->location = x;
  data->adapter = adapter;
  data->activeConstraints = activeConstraints;
  data->activeBounds = activeBounds;
  data->objectiveGradients = *objectiveGradients;
  if (constraintGradients) {
    data->constraintGradients = *constraintGradients;
    if (activeRows) data->activeConstraintGradients = *activeRows;
  }
  return data;
}

// Returns the cached pointer itself if it still fits, otherwise a new record that is not yet
// published. The shared lock is held to the end, including a nearby search, so install and reset
// must not be called from inside: they would wait for this very thread. Undefined gradients and a
// detected stall leave by exception, and the cached record then stays in place.
Squash::DataPtr Squash::computeData(const std::shared_ptr<MOPAdapterInterface>& mop,
                                    const std::shared_ptr<NLPAdapterInterface>& nlp, const LoggerPtr& logger,
                                    const LoggerDataPtr& loggerData, const ActiveList& activeConstraints,
                                    const ActiveList& activeBounds) {
  boost::shared_lock<qx::opt::SharedMutex> guard(lock_);
  const std::shared_ptr<AdapterInterface> adapter =
      mop ? std::static_pointer_cast<AdapterInterface>(mop) : std::static_pointer_cast<AdapterInterface>(nlp);
  const Eigen::Index K = mop ? mop->objectivesNumber() : 1;
  const ConstVectorPtr point = adapter->currentPoint();
  const Eigen::VectorXd& x = *point;
  const Eigen::Index N = x.size();
  const int M = adapter->constraintsNumber();
  const size_t H = activeConstraints.size();
  const size_t B = activeBounds.size();
  const DataPtr cached = cachedData_;

  // 2. The cached record, when it still describes this point.
  const bool sameLists = cached && cached->adapter == adapter &&
                         sameList(cached->activeConstraints, activeConstraints) &&
                         sameList(cached->activeBounds, activeBounds);
  // The point must match exactly, without a tolerance, and the size is compared first because
  // Eigen cannot compare arrays of different lengths. The duals number one per objective, active
  // constraint and active bound: K = 2, H = 1 and B = 3 need 6. An empty residual, as reset leaves
  // it, fails this test and forces a rebuild.
  if (sameLists && cached->location.size() == N && (cached->location.array() == x.array()).all() &&
      cached->objectiveGradients.rows() == K && cached->objectiveGradients.cols() == N &&
      (M == 0 || (cached->constraintGradients.rows() == M && cached->constraintGradients.cols() == N)) &&
      (cached->activeConstraints.empty() || (static_cast<size_t>(cached->activeConstraintGradients.rows()) == H &&
                                             cached->activeConstraintGradients.cols() == N)) &&
      (plainMode_ || (cached->duals.size() == static_cast<size_t>(K) + H + B && cached->residual.size() == N))) {
    const bool external = isNoisyProblem(adapter);
    if (!plainMode_) {
      if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData))
        logTrace(logger, loggerData,
                 qv::toolbox::text::classicFormat(
                     "SQUASH[%1%]: using cached data [Nactive %2%, NactiveX %3%, KKT residual %4%], have "
                     "topology? %5%") %
                     (external ? "external" : "internal") % H % B % cached->kktResidual %
                     yesNo(bool(cached->topology)));
    }
    return cached;
  }

  // 3. The kind of rebuild.
  const bool external = isNoisyProblem(adapter);
  const char* label = external ? "external" : "internal";
  const GradientTypeEnum type = gradientType(mop.get(), nlp.get());
  const bool belowDimension = N < squashMaximalDimensionality_;
  // The topology depends neither on the gradient type nor on unchanged active lists, unlike the
  // merging decided next.
  const bool willDoTopology = allowSquash_ && allowSquashTopology_ && external && N >= K && belowDimension;
  // Merging needs unchanged lists, since old rows are matched to the current active constraints by
  // position. sameLists also implies a cached record, which the history loop below relies on.
  const bool squash = sameLists && allowSquash_ && belowDimension && (type != ANALYTIC || allowAnalyticSquash_) &&
                      (external || allowInternalSquash_);
  if (!plainMode_) {
    if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH[%1%]: rebuild %2%squash data [Nactive %3%, NactiveX %4%], will do topology? %5%") %
                   label % (squash ? "" : "non-") % H % B % yesNo(willDoTopology));
  }

  // 4. Gradients of the current point.
  const std::shared_ptr<const GradientMatrix> objectiveGradients = currentObjectiveGradients(mop.get(), nlp.get());
  // Checked before anything is stored, so that undefined values cannot enter the history and spoil
  // later rebuilds.
  if (hasUndefinedEntries(*objectiveGradients)) throw NaN_Inf_Problem("Squash: undefined gradients");
  std::shared_ptr<const GradientMatrix> constraintGradients;
  std::shared_ptr<const GradientMatrix> activeRows;
  if (M > 0) {
    constraintGradients = adapter->constraintsGradients();
    if (hasUndefinedEntries(*constraintGradients)) throw NaN_Inf_Problem("Squash: undefined constraints gradients");
    activeRows = signedActiveRows(constraintGradients.get(), activeConstraints);
  }

  // 5. Plain mode.
  if (plainMode_)
    return plainData(adapter, x, activeConstraints, activeBounds, objectiveGradients, constraintGradients, activeRows);

  // 6. History.
  auto entry = std::make_shared<DataEntry>();
  entry->location = std::make_shared<const Eigen::VectorXd>(x);
  entry->objectiveGradients = objectiveGradients;
  entry->activeConstraintGradients = activeRows;
  // The current point comes first and older ones follow in their cached order. The two vectors
  // below run parallel to this list, so an entry has to be added to all three together.
  std::list<DataEntryPtr> history{entry};
  std::vector<std::shared_ptr<const GradientMatrix>> objectiveHistory{objectiveGradients};
  std::vector<std::shared_ptr<const GradientMatrix>> constraintHistory{activeRows};
  if (squash) {
    // The limit includes the current point: N = 5 with a factor of 1 gives 6, that is, at most
    // five earlier points.
    const auto limit =
        static_cast<size_t>(static_cast<unsigned>(static_cast<double>(N) * maximalSquashHistoryFactor_ + 1.0));
    const double radius = squashRadius(*adapter, type);
    for (const DataEntryPtr& old : cached->history) {
      if (history.size() >= limit) break;
      // A point that is too far away is skipped without ending the scan, as an older one may be
      // near again. Skipped points are missing from the new history and are not considered in
      // later rebuilds.
      if (!acceptHistoryEntry(*old->location, x, radius)) continue;
      history.push_back(old);
      objectiveHistory.push_back(old->objectiveGradients);
      constraintHistory.push_back(old->activeConstraintGradients);
    }
  }

  // 7. The sub-problems, quadratic for external problems, then linear, then fake data.
  DataPtr built = determineData(logger, loggerData, adapter, activeConstraints, activeBounds, objectiveHistory,
                                constraintHistory, external);
  // The linear form is a second attempt on the same data; problems that are not external were
  // already tried with it above.
  if (!built && external) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("SQUASH[%1%]: unable to reconstruct squash data [quad], try linear") %
                   label);
    built = determineData(logger, loggerData, adapter, activeConstraints, activeBounds, objectiveHistory,
                          constraintHistory, false);
  }
  if (!built) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH[%1%]: unable to reconstruct squash data [linear], fall back to fake mode") %
                   label);
    // This way out also skips the topology, the location windows and the progress watch, so the
    // point is not counted as a past location.
    return plainData(adapter, x, activeConstraints, activeBounds, objectiveGradients, constraintGradients, activeRows);
  }

  // 8.
  if (history.size() == 1) {
    if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(
          logger, loggerData,
          qv::toolbox::text::classicFormat("SQUASH[%1%]: non-squash data reconstructed [Nactive %2%, NactiveX %3%]") %
              label % H % B);
  } else {
    if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH[%1%]: squash data reconstructed [Nactive %2%, NactiveX %3%], history length %4%") %
                   label % H % B % history.size());
  }
  // Const is dropped so that the squashed flag, the history and the topology can be filled in
  // before install publishes the record.
  auto data = std::const_pointer_cast<Data>(built);

  // 9. The topology.
  std::shared_ptr<Topology> topology;
  if (willDoTopology) {
    const double rho = data->residual.norm();
    // A residual this small has no usable direction, and dividing by it would only blow up
    // rounding. The previous topology is kept instead, and with it the progress watch goes on.
    if (rho <= 2.220446049250313e-12) {
      if (cached) topology = cached->topology;
    } else {
      const Eigen::VectorXd direction = data->residual / rho;
      const Eigen::VectorXd drift =
          activeRows ? computeDrift(logger, loggerData, *adapter, activeConstraints, nullptr, *activeRows, direction)
                     : Eigen::VectorXd(Eigen::VectorXd::Zero(N));
      topology = std::make_shared<Topology>(cached ? cached->topology : nullptr, *this, static_cast<int>(K), x,
                                            direction, drift, *adapter, &simplexFullDebug_, logger, loggerData);
    }
  }

  // 10. The two statistics windows over the past locations.
  size_t W = 0, O = 0, R = 0;
  // Means and mean squares are updated by taking out the oldest point and adding the newest,
  // without summing the windows again. The recent window holds the last W locations including x,
  // the older one W locations that end D places before it. With N = 2 and the default factors, W =
  // 7 and D = 9, so both are full for the first time at the 23rd location, 2W + D.
  if (topology) {
    W = windowSize(N);
    const size_t D =
        static_cast<size_t>(std::floor(static_cast<double>(N) * simplexStatisticsWindowDistanceFactor_)) + 1;
    const size_t L = locationHistory_.size();
    R = std::min(W, L);
    O = L > W + D ? L - W - D : 0;
    const double w = static_cast<double>(W);
    // The recent window is full, so its oldest member leaves before x enters. The division by W -
    // 1 is why windowSize returns at least 2.
    if (L >= W) {
      const Eigen::VectorXd& y = *locationHistory_[L - W];
      recentWindowMean_ = (w * recentWindowMean_ - y) / (w - 1.0);
      recentWindowMeanSquare_ = (w * recentWindowMeanSquare_ - Eigen::VectorXd(y.array().square())) / (w - 1.0);
      R = W - 1;
    }
    // Nothing has been recorded yet, at the start or after a full reset, so the means are sized
    // and zeroed here.
    if (R == 0) {
      recentWindowMean_ = Eigen::VectorXd::Zero(N);
      recentWindowMeanSquare_ = Eigen::VectorXd::Zero(N);
    }
    const double r = static_cast<double>(R);
    recentWindowMean_ = (r * recentWindowMean_ + x) / (r + 1.0);
    recentWindowMeanSquare_ = (r * recentWindowMeanSquare_ + Eigen::VectorXd(x.array().square())) / (r + 1.0);
    ++R;
    // The older window is full exactly when the list has 2W + D locations, and its oldest member
    // is then the front of the list.
    if (O == W) {
      const Eigen::VectorXd& y = *locationHistory_.front();
      olderWindowMean_ = (w * olderWindowMean_ - y) / (w - 1.0);
      olderWindowMeanSquare_ = (w * olderWindowMeanSquare_ - Eigen::VectorXd(y.array().square())) / (w - 1.0);
      O = W - 1;
    }
    // The location that has just fallen D places behind the recent window joins the older one.
    if (L >= W + D) {
      if (O == 0) {
        olderWindowMean_ = Eigen::VectorXd::Zero(N);
        olderWindowMeanSquare_ = Eigen::VectorXd::Zero(N);
      }
      const Eigen::VectorXd& y = *locationHistory_[L - W - D];
      const double o = static_cast<double>(O);
      olderWindowMean_ = (o * olderWindowMean_ + y) / (o + 1.0);
      olderWindowMeanSquare_ = (o * olderWindowMeanSquare_ + Eigen::VectorXd(y.array().square())) / (o + 1.0);
      ++O;
    }
    // Appended only now, because the indices above count from the length before x was added.
    // Dropping the front keeps the list at 2W + D locations.
    locationHistory_.push_back(std::make_shared<const Eigen::VectorXd>(x));
    if (L == 2 * W + D) locationHistory_.pop_front();
  }

  // 11. The finished record.
  data->squashed = history.size() > 1;
  // Moved only after squashed has read the size, as the moved-from list can no longer be relied
  // on.
  data->history = std::move(history);
  data->topology = topology;
  if ((external || simplexFullDebug_) && logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    qv::toolbox::text::ClassicStringStream text;
    text << *data;
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData, qv::toolbox::text::classicFormat("%1%") % text.str());
  }

  // 12. The progress watch.
  if (topology) watchProgress(*topology, mop, nlp, type, external, logger, loggerData, R == W && O == W);
  // If the watch throws instead, this record is not installed, although x has already entered the
  // location windows.
  return data;
}

// Points per statistics window, with a minimum of 2: N = 2 and a factor of 3 give 7.
size_t Squash::windowSize(Eigen::Index N) const {
  return std::max(static_cast<size_t>(std::floor(static_cast<double>(N) * simplexStatisticsWindowSizeFactor_)) + 1,
                  size_t(2));
}

// What stopped the calling algorithm, as a run's message says it: the watch's cause (the
// windows of locations or the winding age) and how the nearby search ended.

std::string Squash::interruptionReason(bool noProgress, bool tooLong, int age, size_t window, int maximum,
                                       OptimizerStatusEnum status) {
  // With both causes present the two clauses join into one sentence, "..., and it wound around one
  // simplex ...".
  std::string text;
  if (noProgress)
    text = (qv::toolbox::text::classicFormat("The descent made no progress: the mean of its last %1% points lay "
                                             "within their spread of the mean of %1% points before them") %
            window)
               .str();
  if (tooLong)
    text += (qv::toolbox::text::classicFormat("%1%wound around one simplex for too long (age %2%)") %
             (noProgress ? ", and it " : "The descent ") % age)
                .str();
  // Tested before the status, because with a maximum below 1 no search was run and the status does
  // not come from one.
  if (maximum < 1)
    text += "; its simplex was already below the nearby search's target size";
  else if (status == MAXIMAL_ITERATIONS_REACHED)
    text += (qv::toolbox::text::classicFormat(
                 "; the nearby search ended at its iteration limit (%1% iterations) without converging") %
             maximum)
                .str();
  else if (status == SUCCESS)
    text += "; the nearby search converged";
  else if (status == IMPROVED)
    text += "; the nearby search improved the design without converging";
  else
    text += "; the nearby search found no better design";
  return text + ".";
}

// Returns quietly unless the locations have stalled or the simplex has wound for too long. In that
// case it runs the nearby search from the adapter's point and normally ends by throwing
// SquashInterrupt with the point found. logger and loggerData are taken by value because missing
// ones are replaced here.
void Squash::watchProgress(Topology& topology, const std::shared_ptr<MOPAdapterInterface>& mop,
                           const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type, bool external,
                           LoggerPtr logger, LoggerDataPtr loggerData, bool windowsFull) {
  const std::shared_ptr<AdapterInterface> adapter =
      mop ? std::static_pointer_cast<AdapterInterface>(mop) : std::static_pointer_cast<AdapterInterface>(nlp);
  const Eigen::VectorXd x = *adapter->currentPoint();
  const Eigen::Index N = x.size();
  const int age = topology.current ? topology.current->age() : 0;
  // The age limit grows with the dimension: N = 3 and a factor of 10 give 30. It is at least 1,
  // since the factor may be 0 and a missing simplex, whose age counts as 0, would otherwise pass.
  const bool tooLong =
      age >= std::max(static_cast<int>(std::floor(static_cast<double>(N) * simplexMaximalAgeFactor_)), 1) &&
      topology.simplicesOverlap();
  // A stall needs agreement in all coordinates; one that has moved clears the flag and ends the
  // loop. The means may differ by the sum of both standard deviations plus a small tolerance:
  // means 1.00 and 1.02 with deviations 0.01 and 0.005 still count as progress, because 0.02
  // exceeds about 0.0151.
  bool noProgress = windowsFull;
  for (Eigen::Index i = 0; noProgress && i < N; ++i) {
    // Rounding can make the mean square slightly smaller than the squared mean, and the clamp
    // keeps the root from becoming NaN.
    const double sr =
        std::sqrt(std::max(0.0, recentWindowMeanSquare_[i] - recentWindowMean_[i] * recentWindowMean_[i]));
    const double so = std::sqrt(std::max(0.0, olderWindowMeanSquare_[i] - olderWindowMean_[i] * olderWindowMean_[i]));
    noProgress = std::fabs(recentWindowMean_[i] - olderWindowMean_[i]) <=
                 sr + so + std::max(1.0, std::fabs(x[i])) * simplexCoordinateTolerance_;
  }
  const double scale = topology.current   ? topology.current->scale()
                       : topology.history ? topology.history->scale()
                                          : 0.0;
  // Without a simplex of positive size no search can be set up, so even a clear stall goes on
  // without interruption. The negated test also covers a NaN scale.
  if (!(scale > 0.0) || !(tooLong || noProgress)) return;
  // The budget grows with the logarithm of the shrinkage still needed: a scale of 0.1, a norm of x
  // up to 1, a tolerance of 1e-4 and N = 3 give ln(1000) · 9, cut to 62. A scale already below the
  // target gives a negative logarithm, hence a maximum below 1 and no search. An option of zero or
  // less sets no further cap.
  int maximum = static_cast<int>(std::log(scale / (std::max(x.norm(), 1.0) * simplexCoordinateTolerance_)) *
                                 static_cast<double>(N * N));
  const int option = options_->getInt(kPrefix + "simplex_maximal_iterations");
  if (option > 0) maximum = std::min(maximum, option);
  if (!logger) logger = LoggerManager::getLogger(LoggingFacilityEnum::Squash);
  if (!loggerData) loggerData = adapter->getLoggerData();
  const char* label = external ? "external" : "internal";
  const std::string banner =
      std::string("SQUASH[") + label + "]: =====================================================";
  logWarning(logger, loggerData, banner);
  if (noProgress)
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat("SQUASH[%1%]: ambient algorithm gets NO PROGRESS!") % label);
  if (tooLong) {
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH[%1%]: ambient algorithm gets NO PROGRESS for TOO long time (winding age %2%)!") %
                   label % age);
  }
  if (maximum > 0) {
    logWarning(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "SQUASH[%1%]: SWITCHING to simplex-based nearby solution search (max iter %2%)") %
                   label % maximum);
  }
  logWarning(logger, loggerData, banner);
  // The search moves the adapter: every ending except the interruption puts it back.
  const Eigen::VectorXd saved = x;
  const double trust = adapter->frameTrust();
  // Works through its destructor, so an exception thrown out of the search restores the adapter
  // too. It refers to saved, which must be declared before it in order to outlive it.
  struct Restore {
    AdapterInterface& adapter;
    const Eigen::VectorXd& point;
    double trust;
    bool armed = true;
    ~Restore() {
      if (!armed) return;
      adapter.setCurrentPoint(point, false);
      adapter.resetFrame(trust, false);
    }
  } restore{*adapter, saved, trust};
  OptimizerStatusEnum status = SUCCESS;
  if (maximum >= 1) {
    status = topology.search(mop, nlp, type, external, simplexCoordinateTolerance_, maximum, logger, loggerData);
  } else {
    // Already below the target: a solution only where the fields wind around one at
    // feasible vertices; a stall elsewhere ends improved, not converged.
    const Simplex* searched = topology.searched(N);
    if (!searched || !searched->winding() || !searched->feasible()) status = IMPROVED;
  }
  logWarning(logger, loggerData, banner);
  logWarning(logger, loggerData,
             qv::toolbox::text::classicFormat("SQUASH[%1%]: simplex-based search finished with %2% status") % label %
                 EnumWrapper<OptimizerStatusEnum>(status).toString());
  logWarning(logger, loggerData, banner);
  // Any other status falls through: the guard puts the point and the trust back, and the calling
  // algorithm carries on with its new record.
  if (status == SUCCESS || status == IMPROVED || status == NO_CHANGE || status == MAXIMAL_ITERATIONS_REACHED) {
    const Eigen::VectorXd found = *adapter->currentPoint();
    // Disarmed before the throw, so that the adapter stays at the point that the exception
    // reports.
    restore.armed = false;
    throw SquashInterrupt(EnumWrapper<OptimizerStatusEnum>(status).toString(),
                          std::vector<double>(found.data(), found.data() + found.size()),
                          interruptionReason(noProgress, tooLong, age, windowSize(N), maximum, status));
  }
}

// Publishes a record and tells whether it differs from the cached one; the same pointer means that
// computeData found the cache still valid. The old record is moved to a variable outside the
// locked block, so its destruction, which may free large matrices, does not hold up readers.
bool Squash::install(DataPtr fresh) {
  DataPtr old;
  {
    boost::unique_lock<qx::opt::SharedMutex> guard(lock_);
    if (fresh == cachedData_) return false;
    old = std::move(cachedData_);
    cachedData_ = std::move(fresh);
  }
  return true;
}

// computeData has released its shared lock by the time install asks for the exclusive one. If
// another thread publishes between the two, the later install wins.
bool Squash::update(const std::shared_ptr<MOPAdapterInterface>& mop, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, const ActiveList& activeConstraints,
                    const ActiveList& activeBounds) {
  return install(computeData(mop, nullptr, logger, loggerData, activeConstraints, activeBounds));
}

bool Squash::update(const std::shared_ptr<NLPAdapterInterface>& nlp, const LoggerPtr& logger,
                    const LoggerDataPtr& loggerData, const ActiveList& activeConstraints,
                    const ActiveList& activeBounds) {
  return install(computeData(nullptr, nlp, logger, loggerData, activeConstraints, activeBounds));
}

// The caller shares ownership, so the record stays valid after a later install or reset replaces
// it. Null before the first successful update.
Squash::DataPtr Squash::data() const {
  boost::shared_lock<qx::opt::SharedMutex> guard(lock_);
  return cachedData_;
}

// Returns false and leaves out untouched when nothing has been cached. The copy is made under the
// lock, so it belongs to one record as a whole.
bool Squash::copyObjectiveGradients(GradientMatrix& out) const {
  boost::shared_lock<qx::opt::SharedMutex> guard(lock_);
  if (!cachedData_) return false;
  out = cachedData_->objectiveGradients;
  return true;
}

bool Squash::copyConstraintGradients(GradientMatrix& out) const {
  boost::shared_lock<qx::opt::SharedMutex> guard(lock_);
  if (!cachedData_) return false;
  out = cachedData_->constraintGradients;
  return true;
}

// Plain mode has no value to give, because plainData computes no residual.
bool Squash::cachedKKTResidual(double& value) const {
  boost::shared_lock<qx::opt::SharedMutex> guard(lock_);
  if (!cachedData_ || plainMode_) return false;
  value = cachedData_->kktResidual;
  return true;
}

// A partial reset empties the residual, which outside plain mode makes the next update rebuild
// while the earlier points remain available for merging. A full reset also drops the topology, the
// history and the location windows, so that both windows have to fill up again before a stall can
// be seen.
void Squash::reset(bool full) {
  // Declared before the guard and therefore destroyed after it, so the old record is released
  // outside the lock.
  DataPtr old;
  boost::unique_lock<qx::opt::SharedMutex> guard(lock_);
  if (cachedData_) {
    // Readers may hold the published record: the edit goes into a copy.
    auto copy = std::make_shared<Data>(*cachedData_);
    copy->residual.resize(0);
    if (full) {
      copy->topology.reset();
      copy->history.clear();
    }
    old = std::move(cachedData_);
    cachedData_ = std::move(copy);
  }
  if (full) {
    locationHistory_.clear();
    olderWindowMean_.resize(0);
    olderWindowMeanSquare_.resize(0);
    recentWindowMean_.resize(0);
    recentWindowMeanSquare_.resize(0);
  }
}

// Writes the record as indented text for the trace. No newline follows the last line, so the
// caller has to add one where it is needed.
std::ostream& operator<<(std::ostream& out, const Squash::Data& data) {
  out << "Squash data:\n";
  out << "   Squashed? " << (data.squashed ? "YES" : "NO");
  if (data.squashed) out << ", history length " << data.history.size();
  out << "\n";
  out << "   Location  ";
  summary(out, data.location);
  out << "\n";
  out << "   Gradients:\n";
  for (Eigen::Index i = 0; i < data.objectiveGradients.rows(); ++i) {
    out << "      " << i << " : ";
    summary(out, Eigen::VectorXd(data.objectiveGradients.row(i).transpose()));
    out << "\n";
  }
  if (data.constraintGradients.rows() > 0) {
    out << "   Active constraints gradients:";
    if (data.activeConstraintGradients.rows() == 0) out << "   NONE";
    out << "\n";
    // The numbers printed here are positions in the active list, not constraint indices.
    for (Eigen::Index i = 0; i < data.activeConstraintGradients.rows(); ++i) {
      out << "      " << i << " : ";
      summary(out, Eigen::VectorXd(data.activeConstraintGradients.row(i).transpose()));
      out << "\n";
    }
  }
  out << "   Duals:\n" << data.duals;
  if (!data.duals.empty()) out << "\n";
  out << "   Residual  ";
  summary(out, data.residual);
  out << "\n";
  if (!data.topology) {
    out << "   Topology: NONE";
    return out;
  }
  out << "   Topology:\n";
  out << "      History:  ";
  if (data.topology->history) {
    data.topology->history->describe(out);
    out << "\n";
  } else {
    out << "None\n";
  }
  out << "      Simplex:  ";
  if (data.topology->current) {
    data.topology->current->describe(out);
  } else {
    out << "None";
  }
  return out;
}

}  // namespace qx::opt
