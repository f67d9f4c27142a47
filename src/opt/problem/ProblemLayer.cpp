/*
 * Sits between an optimizer and a wrapped user problem, caching evaluated designs and passing
 * completed ones to an archive. The constructor reads and checks the problem's description once,
 * and the define methods answer largely from those stored copies. Evaluations go through one
 * routine that snaps stepped variables, looks the design up in the calling thread's cache, calls
 * the problem where needed and folds the results into the entry. Flushing moves finished entries
 * from the thread caches to the archive in creation order. Locks are taken in the order
 * layerLock_, then a cache's mutex, so code already holding a cache mutex may only try layerLock_.
 */
#include "opt/problem/ProblemLayer.h"

#include "opt/common/CacheBudget.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/solverapi/SBOParameters.h"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;
constexpr double kClose = 2.220446049250313e-12;
// Equals 1.5 squared, and 1.5 itself appears in constraintsUncertainty, so the two have to change
// together. The running estimate in addConstraintsSample is undone and redone with this constant,
// so every place that converts it needs the same value.
constexpr double kZ2 = 2.25;

// The tolerance grows with the size of v, so v = 1000 allows a gap of about 2.2e-9. Capping it at
// kBig stops a huge v from widening its own tolerance without limit.
bool nearBig(double v, double big) { return std::fabs(v - big) <= (std::min(kBig, std::fabs(v)) + 1) * kClose; }
bool usable(double v) { return Numerics::isFinite(v); }
// The size test comes first because begin() + n is valid only when the vector holds at least n
// values. A short vector therefore counts as not usable.
bool allUsable(const std::vector<double>& v, size_t n) {
  return v.size() >= n && std::all_of(v.begin(), v.begin() + long(n), usable);
}

// Chooses the wrapper call in evaluate: one point with one result, many points with one result
// each, or one point with many results.
enum Form { SINGLE = 0, BATCH, REPEATED };

}  // namespace

ProblemLayer::ProblemLayer(const std::shared_ptr<OptionsList>& options, std::shared_ptr<UserProblemInterface> problem,
                           std::shared_ptr<UserProgressInterface> progress,
                           std::shared_ptr<ProblemArchiveInterface> archive,
                           std::shared_ptr<LightDesignArchive> firstArchive,
                           std::shared_ptr<LightDesignArchive> secondArchive, bool fullHistory,
                           bool objectivesExpensive, bool deliverUndefined, bool meanVariance)
    : ProblemWrapper(std::move(problem)),
      sampleSizeMinimal_(options->getInt("/Algorithms/SolverRDO/sample_size_minimal")),
      sampleSizeMaximal_(options->getInt("/Algorithms/SolverRDO/sample_size_maximal")),
      querySize_(options->getInt("/Adapters/query_size")),
      cheapPrecision_(options->getDouble("/Algorithms/SolverRDO/cheap_precision")),
      progress_(std::move(progress)),
      archive_(std::move(archive)),
      fullHistory_(fullHistory),
      deliverUndefined_(deliverUndefined),
      threadCaches_(nullptr) {
  // The problem argument has already been moved into the base class, so from here it is reached
  // through wrappedProblem_.
  UserProblemInterface& p = *wrappedProblem_;
  stochastic_ = p.initialSampleIterator() != nullptr;
  meanVariance_ = stochastic_ && meanVariance;
  nx_ = p.variablesCount();
  no_ = p.objectivesCount();
  nc_ = p.constraintsCount();
  // entryBytes reads nx_, no_ and nc_, so this must follow their assignment. At least one entry is
  // allowed, even when the budget is smaller than a single entry.
  maximalCacheEntries_ = std::max<uint64_t>(1, cacheByteBudget(*options) / entryBytes());
  if (countSteppedVariables(p) > 0) stepped_ = std::make_shared<SteppedSupport>(p, false);
  if (no_ > 0) {
    // Filled with GENERIC before the call, so an element the problem does not write keeps that
    // type.
    objectivesLinearity_.assign(size_t(no_), ExternalUserProblemEnums::GENERIC);
    p.defineObjectivesLinearity(objectivesLinearity_.data());
    if (meanVariance_) {
      // In this mode objectives come in pairs, (0, 1), (2, 3) and so on, where the second is
      // derived from the same samples as the first. The second therefore takes over the linearity
      // of the first, and further down its cost as well.
      for (int32_t k = 0; k + 1 < no_; k += 2) {
        if (objectivesLinearity_[size_t(k)] != ExternalUserProblemEnums::GENERIC) {
          throw InvalidProblem("Objective linearity type is NOT generic in mean-variance mode");
        }
        objectivesLinearity_[size_t(k + 1)] = objectivesLinearity_[size_t(k)];
      }
    }
    objectivesCheap_.assign(size_t(no_), 0);
    // When the caller declares the objectives expensive, the problem is not asked for their costs
    // and every cheap flag stays 0.
    if (!objectivesExpensive) {
      std::vector<int32_t> costs(size_t(no_), 0);
      p.defineObjectivesCosts(costs.data());
      for (size_t i = 0; i < costs.size(); ++i) objectivesCheap_[i] = costs[i] == ExternalUserProblemEnums::CHEAP;
      if (meanVariance_) {
        for (int32_t k = 0; k + 1 < no_; k += 2) objectivesCheap_[size_t(k + 1)] = objectivesCheap_[size_t(k)];
      }
    }
    // Cheap and generic together select the responses that refineCheapResponses samples further.
    // Cheap responses of another linearity are left out of its precision test.
    objectivesCheapGeneric_.assign(size_t(no_), 0);
    for (size_t i = 0; i < size_t(no_); ++i) {
      objectivesCheapGeneric_[i] = objectivesCheap_[i] && objectivesLinearity_[i] == ExternalUserProblemEnums::GENERIC;
    }
  }
  if (nc_ > 0) {
    const size_t k = size_t(nc_);
    // The bounds start wide open, so a side the problem leaves unwritten is unbounded. A
    // constraint still open on both sides afterwards is rejected below.
    constraintsLower_.assign(k, -kBig);
    constraintsUpper_.assign(k, kBig);
    p.defineConstraintsBounds(constraintsLower_.data(), constraintsUpper_.data());
    chanceThresholds_.assign(k, -1.0);
    std::vector<int32_t> types(k, 0);
    p.defineConstraintsTypes(types.data(), chanceThresholds_.data());
    for (size_t i = 0; i < k; ++i) {
      double& lower = constraintsLower_[i];
      double& upper = constraintsUpper_[i];
      if (nearBig(lower, -kBig) && nearBig(upper, kBig))
        throw InvalidProblem("Unbounded constraints are not supported");
      // Bounds that cross only within the tolerance are merged at their midpoint, making an
      // equality. A larger crossing throws.
      if (lower > upper) {
        if (!Numerics::isClose(lower, upper, kClose)) throw InvalidProblem("Invalid constraints bounds");
        lower = upper = (lower + upper) / 2;
      }
      // From here the threshold itself tells the two kinds apart: -1 for an expectation
      // constraint, a value strictly between 0 and 1 for a chance constraint. makeEntry relies on
      // this. The negated test below also rejects a NaN threshold.
      if (types[i] == ExternalUserProblemEnums::EXPECTATION_CONSTRAINT) {
        chanceThresholds_[i] = -1;
      } else if (types[i] == ExternalUserProblemEnums::CHANCE_CONSTRAINT) {
        const double t = chanceThresholds_[i];
        if (!(t > 0 && t < 1)) throw InvalidProblem("Invalid threshold parameter for chance constraint");
      } else {
        throw InvalidProblem("Invalid constraints type");
      }
    }
    constraintsLinearity_.assign(k, ExternalUserProblemEnums::GENERIC);
    p.defineConstraintsLinearity(constraintsLinearity_.data());
    std::vector<int32_t> costs(k, 0);
    p.defineConstraintsCosts(costs.data());
    constraintsCheap_.assign(k, 0);
    constraintsCheapGeneric_.assign(k, 0);
    for (size_t i = 0; i < k; ++i) {
      constraintsCheap_[i] = costs[i] == ExternalUserProblemEnums::CHEAP;
      constraintsCheapGeneric_[i] =
          constraintsCheap_[i] && constraintsLinearity_[i] == ExternalUserProblemEnums::GENERIC;
    }
  }
  // Full history keeps entries in the cache to gather more samples, so it is accepted only for a
  // stochastic problem with at least one response that is not cheap.
  if (fullHistory_) {
    const bool expensive = (no_ > 0 && std::count(objectivesCheap_.begin(), objectivesCheap_.end(), 0) > 0) ||
                           (nc_ > 0 && std::count(constraintsCheap_.begin(), constraintsCheap_.end(), 0) > 0);
    if (!(stochastic_ && expensive)) throw Exception("Illegal usage of layer full history");
  }
  initialGuess_.assign(size_t(std::max(nx_, 0)), 0.0);
  // An empty initialGuess_ means that the problem offers no guess, and defineInitialGuess tests
  // for exactly that.
  if (!p.defineInitialGuess(initialGuess_.data())) initialGuess_.clear();

  auto archives = UserInterface::prepareInitialGuesses(wrappedProblem_, nullptr, true, nullptr,
                                                       options->getInt("/Adapters/maximal_concurrency"))
                      .merged();
  const std::shared_ptr<LightDesignArchive> sources[] = {archives.first, archives.second};
  const std::shared_ptr<LightDesignArchive> targets[] = {firstArchive, secondArchive};
  for (int s = 0; s < 2; ++s) {
    if (!sources[s]) continue;
    DesignArchiveEntry entry;
    // Each pass takes one entry out of the source and appends it to the flat history arrays,
    // design after design. For a stochastic problem only the design is kept, so the response
    // arrays stay empty and the target archives get nothing. Otherwise the entry is also inserted
    // into the matching target while that has room.
    while (sources[s]->nearestPoint(entry, nullptr, false)) {
      if (!sources[s]->remove(entry)) break;  // a drain that cannot advance stops
      historyDesigns_.insert(historyDesigns_.end(), entry.x.data(), entry.x.data() + entry.x.size());
      if (stochastic_) continue;
      if (no_ > 0) historyObjectives_.insert(historyObjectives_.end(), entry.f.data(), entry.f.data() + entry.f.size());
      if (nc_ > 0)
        historyConstraints_.insert(historyConstraints_.end(), entry.c.data(), entry.c.data() + entry.c.size());
      if (targets[s] && targets[s]->size() < targets[s]->capacity()) targets[s]->insert(entry);
    }
  }
  const size_t n = size_t(std::max(nx_, 0));
  // Testing n first keeps the division from running with zero variables. Rows are n values long,
  // so six stored values with two variables make three designs.
  for (size_t r = 0; n && r < historyDesigns_.size() / n; ++r) {
    const double* row = historyDesigns_.data() + r * n;
    if (!isInitialDesign(row)) initialDesigns_.emplace_back(row, row + n);
  }
  if (!initialGuess_.empty() && !isInitialDesign(initialGuess_.data())) initialDesigns_.push_back(initialGuess_);
  std::sort(initialDesigns_.begin(), initialDesigns_.end());
}

ProblemLayer::~ProblemLayer() = default;

bool ProblemLayer::isInitialDesign(const Eigen::VectorXd& x) {
  return x.size() == Eigen::Index(nx_) && isInitialDesign(x.data());
}

bool ProblemLayer::isInitialDesign(const double* x) const { return holdsDesign(initialDesigns_, x, nx_); }

// A NaN fraction counts as 0 and others are clamped to the range from 0 to 1, so 1.7 becomes 1 and
// -0.2 becomes 0.
size_t ProblemLayer::trainVolumeForFraction(const std::shared_ptr<OptionsList>& options, int count, double fraction) {
  const double clamped = std::isnan(fraction) ? 0.0 : std::min(1.0, std::max(0.0, fraction));
  return defaultTrainVolume(options, count, clamped);
}

// With stepped variables, defineConstraintsLinearity reports every constraint as GENERIC. These
// traits carry the real linear flags separately, and there is nothing to carry when no variable is
// stepped or there are no constraints.
std::shared_ptr<SurrogateTraits> ProblemLayer::surrogateTraits() const {
  if (!stepped_ || nc_ <= 0) return nullptr;
  std::vector<int> linear(size_t(nc_), 0);
  for (size_t i = 0; i < linear.size(); ++i) linear[i] = constraintsLinearity_[i] == ExternalUserProblemEnums::LINEAR;
  auto traits = std::make_shared<SurrogateTraits>(std::move(linear), -1, -1.0);
  return traits;
}

// ---- description ----

void ProblemLayer::defineVariablesTypes(int32_t* types) {
  wrappedProblem_->defineVariablesTypes(types);
  if (!stepped_) return;
  for (int32_t i = 0; i < nx_; ++i) {
    if (types[i] == STEPPED) types[i] = CONTINUOUS;
  }
}

void ProblemLayer::defineBounds(double* lower, double* upper) {
  wrappedProblem_->defineBounds(lower, upper);
  if (stepped_) stepped_->clampBounds(lower, upper);
}

bool ProblemLayer::defineInitialGuess(double* x) {
  if (initialGuess_.empty()) return false;
  std::copy(initialGuess_.begin(), initialGuess_.end(), x);
  return true;
}

// Returns the number of stored designs. Any output may be null, so a caller can ask for the count
// first and then pass buffers of count times the row length. For a stochastic problem f and c are
// left untouched, because no responses were kept for these designs.
unsigned ProblemLayer::defineInitialGuesses(double* x, double* f, double* c) {
  const size_t n = size_t(std::max(nx_, 0));
  const unsigned count = n ? unsigned(historyDesigns_.size() / n) : 0;
  if (x) std::copy(historyDesigns_.begin(), historyDesigns_.end(), x);
  if (!stochastic_) {
    if (f) std::copy(historyObjectives_.begin(), historyObjectives_.end(), f);
    if (c) std::copy(historyConstraints_.begin(), historyConstraints_.end(), c);
  }
  return count;
}

int32_t ProblemLayer::steppedLevelsCount(int32_t variable) {
  return stepped_ ? wrappedProblem_->steppedLevelsCount(variable)
                  : ExternalUserProblemDesignSpaceInterface::steppedLevelsCount(variable);
}

void ProblemLayer::defineSteppedLevels(int32_t variable, double* levels) {
  if (stepped_) {
    wrappedProblem_->defineSteppedLevels(variable, levels);
  } else {
    ExternalUserProblemDesignSpaceInterface::defineSteppedLevels(variable, levels);
  }
}

// Snapping turns a response into a step function of the variables the optimizer sees, so a linear
// objective can no longer be announced as linear once there are stepped variables.
void ProblemLayer::defineObjectivesLinearity(int32_t* l) {
  if (stepped_) {
    std::fill(l, l + no_, int32_t(ExternalUserProblemEnums::GENERIC));
  } else {
    std::copy(objectivesLinearity_.begin(), objectivesLinearity_.end(), l);
  }
}

void ProblemLayer::defineConstraintsLinearity(int32_t* l) {
  if (stepped_) {
    std::fill(l, l + nc_, int32_t(ExternalUserProblemEnums::GENERIC));
  } else {
    std::copy(constraintsLinearity_.begin(), constraintsLinearity_.end(), l);
  }
}

void ProblemLayer::defineObjectivesCosts(int32_t* c) {
  for (int32_t i = 0; i < no_; ++i) c[i] = objectivesCheap_[size_t(i)] ? 0 : 1;
}

void ProblemLayer::defineConstraintsCosts(int32_t* c) {
  for (int32_t i = 0; i < nc_; ++i) c[i] = constraintsCheap_[size_t(i)] ? 0 : 1;
}

// A stochastic problem reports no uncertainties of its own here, since the layer estimates them
// from the samples it collects. evaluateKindUncertainty refuses such requests for the same reason.
void ProblemLayer::defineObjectivesUncertainties(int32_t* u) {
  if (stochastic_) {
    std::fill(u, u + no_, 0);
  } else {
    wrappedProblem_->defineObjectivesUncertainties(u);
  }
}

void ProblemLayer::defineConstraintsUncertainties(int32_t* u) {
  if (stochastic_) {
    std::fill(u, u + nc_, 0);
  } else {
    wrappedProblem_->defineConstraintsUncertainties(u);
  }
}

// These are the bounds as adjusted by the constructor, with slightly crossed pairs already merged,
// not the wrapped problem's raw values.
void ProblemLayer::defineConstraintsBounds(double* lower, double* upper) {
  std::copy(constraintsLower_.begin(), constraintsLower_.end(), lower);
  std::copy(constraintsUpper_.begin(), constraintsUpper_.end(), upper);
}

// ---- entries and statistics ----

ProblemLayer::ArchiveEntry ProblemLayer::makeEntry(const double* design) const {
  ArchiveEntry e;
  e.design.assign(design, design + nx_);
  if (nc_ > 0) {
    e.constraintCounts.assign(size_t(nc_), 0);
    if (stochastic_) {
      e.constraintValues.assign(size_t(nc_), 0.0);
      e.constraintMoments.assign(size_t(nc_), 0.0);
      for (size_t i = 0; i < size_t(nc_); ++i) {
        const double t = chanceThresholds_[i];
        if (t > 0 && t < 1) e.constraintMoments[i] = -t;
      }
    }
  }
  return e;
}

// Folds one row of objective values into the entry. A deterministic entry keeps just the last row
// and the counts, while a stochastic one keeps running means and moments, so individual samples
// need not be stored. A null mask means that all objectives were computed.
void ProblemLayer::addObjectivesSample(ArchiveEntry& e, const double* x, int32_t n, const int32_t* mask) const {
  if (n <= 0) return;
  const size_t k = size_t(n);
  if (e.objectiveValues.empty()) {
    e.objectiveCounts.assign(k, 0.0);
    e.objectiveValues.assign(k, 0.0);
    if (stochastic_) e.objectiveMoments.assign(k, 0.0);
  }
  if (!stochastic_) {
    // The last values and the counts are all that is kept.
    for (size_t i = 0; i < k; ++i) {
      if (!mask || mask[i]) e.objectiveCounts[i] += 1;
    }
    e.objectiveValues.assign(x, x + n);
    e.modified = true;
    return;
  }
  // The averages below need the counts from before and after this sample, so the old ones are
  // copied and the new ones are written back only at the end.
  const std::vector<double> c = e.objectiveCounts;
  std::vector<double> next = c;
  for (size_t i = 0; i < k; ++i) {
    if (!mask || mask[i]) next[i] += 1;
  }
  if (meanVariance_) {
    // The pair stores mean and standard deviation, with the raw third and fourth moments beside
    // them. The raw second moment has to be rebuilt before mu is overwritten. Samples 1 and 3 show
    // it: after the first, mu is 1 and sigma 0, so m2 is 1; after the second, mu is 2, m2 is (1 +
    // 9) / 2 = 5 and sigma is 1, with moments 14 and 41. The max with 0 absorbs rounding that
    // would put a negative number under the root.
    for (size_t i = 0; i + 1 < k; i += 2) {
      if (mask && !mask[i]) continue;
      double& mu = e.objectiveValues[i];
      double& sigma = e.objectiveValues[i + 1];
      double m2 = sigma * sigma + mu * mu;
      mu = (c[i] * mu + x[i]) / next[i];
      m2 = (c[i + 1] * m2 + x[i] * x[i]) / next[i + 1];
      sigma = std::sqrt(std::max(0.0, m2 - mu * mu));
      e.objectiveMoments[i] = (c[i] * e.objectiveMoments[i] + x[i] * x[i] * x[i]) / next[i];
      e.objectiveMoments[i + 1] = (c[i + 1] * e.objectiveMoments[i + 1] + x[i] * x[i] * x[i] * x[i]) / next[i + 1];
    }
  } else {
    // Keeps the mean and the mean of squares. Samples 4 and 10 give 7 and 58, from which
    // objectivesUncertainty gets sqrt((58 - 49) / 2), about 2.12.
    for (size_t i = 0; i < k; ++i) {
      if (mask && !mask[i]) continue;
      e.objectiveValues[i] = (c[i] * e.objectiveValues[i] + x[i]) / next[i];
      e.objectiveMoments[i] = (c[i] * e.objectiveMoments[i] + x[i] * x[i]) / next[i];
    }
  }
  e.objectiveCounts = next;
  e.modified = true;
}

// Three ways of folding in a sample: a deterministic constraint stores the value, an expectation
// constraint averages values and squares, and a chance constraint turns the value into 0 (within
// bounds) or 1 (violated) and keeps an estimate of the violation rate.
void ProblemLayer::addConstraintsSample(ArchiveEntry& e, const double* x, const int32_t* mask) const {
  if (nc_ <= 0) return;
  const size_t k = size_t(nc_);
  if (e.constraintValues.empty()) e.constraintValues.assign(k, 0.0);
  if (e.constraintCounts.size() != k) e.constraintCounts.assign(k, 0);
  for (size_t i = 0; i < k; ++i) {
    if (mask && !mask[i]) continue;
    const int32_t c = e.constraintCounts[i];
    const int32_t next = c + 1;
    if (!stochastic_) {
      e.constraintValues[i] = x[i];
    } else if (e.constraintMoments[i] >= 0) {
      e.constraintValues[i] = (c * e.constraintValues[i] + x[i]) / next;
      e.constraintMoments[i] = (c * e.constraintMoments[i] + x[i] * x[i]) / next;
    } else {
      // A NaN value fails both comparisons and so counts as a violation.
      const double v = constraintsLower_[i] <= x[i] && x[i] <= constraintsUpper_[i] ? 0.0 : 1.0;
      if (c == 0) {
        e.constraintValues[i] = v;
      } else {
        // From the second sample on, the stored value is the violation rate pulled towards one
        // half, as in the centre of a Wilson interval. To add a sample, the plain rate p is
        // recovered, updated to q and pulled again. For outcomes 1, 0, 0 the plain rates are 1,
        // 0.5 and 0.333, and the stored values are 1, 0.5 and about 0.405. The first outcome is
        // stored as it is, which is why c == 1 skips the recovery.
        const double p = c == 1 ? e.constraintValues[i] : e.constraintValues[i] * (1 + kZ2 / c) - kZ2 / (2 * c);
        const double q = (c * p + v) / next;
        e.constraintValues[i] = (q + kZ2 / (2 * next)) / (1 + kZ2 / next);
      }
    }
    e.constraintCounts[i] = next;
  }
  if (!stochastic_) e.constraintValues.assign(x, x + nc_);
  e.modified = true;
}

// For a deterministic problem the moments hold uncertainties obtained from the problem itself
// through evaluateKindUncertainty, or zeros are returned when none were asked for. For a
// stochastic one the result is a standard error computed from the moments. The divisions by the
// count require at least one sample.
std::vector<double> ProblemLayer::objectivesUncertainty(const ArchiveEntry& e) const {
  const size_t n = e.objectiveValues.size();
  if (!stochastic_) return e.objectiveMoments.size() == n ? e.objectiveMoments : std::vector<double>(n, 0.0);
  std::vector<double> u(n, 0.0);
  if (meanVariance_) {
    for (size_t k = 0; k + 1 < n; k += 2) {
      const double mu = e.objectiveValues[k], sigma = e.objectiveValues[k + 1], m2 = sigma * sigma + mu * mu;
      const double m3 = e.objectiveMoments[k], m4 = e.objectiveMoments[k + 1], count = e.objectiveCounts[k];
      u[k] = sigma / std::sqrt(count);
      // Standard error of sigma by the delta method: the variance of the squared deviation from
      // mu, expressed in raw moments, divided by the count, then the root scaled by 1 / (2 sigma).
      // Samples 1 and 3 both deviate from the mean by 1, and the expression is indeed 41 - 25 + 16
      // - 32 = 0. Adding kClose avoids dividing by zero when all samples are equal.
      u[k + 1] =
          std::sqrt(std::max(0.0, m4 - m2 * m2 + 4 * mu * mu * sigma * sigma - 4 * mu * (m3 - m2 * mu)) / count) * 0.5 /
          (sigma + kClose);
    }
    return u;
  }
  for (size_t k = 0; k < n; ++k) {
    u[k] = std::sqrt(std::max(0.0, e.objectiveMoments[k] - e.objectiveValues[k] * e.objectiveValues[k]) /
                     e.objectiveCounts[k]);
  }
  return u;
}

std::vector<double> ProblemLayer::constraintsUncertainty(const ArchiveEntry& e) const {
  const size_t n = e.constraintValues.size();
  if (!stochastic_) return e.constraintMoments.size() == n ? e.constraintMoments : std::vector<double>(n, 0.0);
  std::vector<double> u(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double c = e.constraintCounts[i];
    if (e.constraintMoments[i] >= 0) {
      u[i] = std::sqrt(std::max(0.0, e.constraintMoments[i] - e.constraintValues[i] * e.constraintValues[i]) / c);
    } else {
      // Recovers the plain violation rate from the stored estimate, the exact inverse of the last
      // step in addConstraintsSample, with the same exception for a single sample.
      const double p = c == 1 ? e.constraintValues[i] : e.constraintValues[i] * (1 + kZ2 / c) - kZ2 / (2 * c);
      u[i] = 1.5 * std::sqrt((p * (1 - p) + kZ2 / (2 * c)) / c) / (1 + kZ2 / c);
    }
  }
  return u;
}

// A side is complete when each of its responses has at least one sample. A side with no responses
// is complete from the start, so a problem without constraints is not held back waiting for them.
bool ProblemLayer::complete(const ArchiveEntry& e, bool objectives) const {
  if (objectives) {
    if (no_ == 0) return true;
    if (e.objectiveCounts.empty()) return false;
    return std::nearbyint(*std::min_element(e.objectiveCounts.begin(), e.objectiveCounts.end())) > 0;
  }
  if (nc_ == 0) return true;
  if (e.constraintCounts.empty()) return false;
  return *std::min_element(e.constraintCounts.begin(), e.constraintCounts.end()) > 0;
}

// Gives the smallest sample count among the responses chosen by the mask. It is 0 when nothing has
// been counted yet and -1 when the mask selects nothing, so callers rule out an empty mask
// beforehand.
int32_t ProblemLayer::minimalSamples(const ArchiveEntry& e, bool objectives, const std::vector<int32_t>& mask) const {
  int64_t smallest = -1;
  const size_t n = objectives ? e.objectiveCounts.size() : e.constraintCounts.size();
  if (n == 0) return 0;
  for (size_t i = 0; i < n && i < mask.size(); ++i) {
    if (!mask[i]) continue;
    const int64_t c = objectives ? int64_t(std::nearbyint(e.objectiveCounts[i])) : int64_t(e.constraintCounts[i]);
    smallest = smallest < 0 ? c : std::min(smallest, c);
  }
  return int32_t(smallest);
}

// ---- caches ----

ProblemLayer::ThreadCache& ProblemLayer::threadCache() {
  std::shared_ptr<ThreadCache>& cache = threadCaches_.local();
  if (!cache) {
    cache = std::make_shared<ThreadCache>();
    std::lock_guard<std::mutex> lock(registryLock_);
    caches_.push_back(cache);
  }
  return *cache;
}

// Must be called with the cache's mutex held. The serial comes from a counter shared by all
// threads, so it orders entries across caches by creation; a lookup that finds its entry uses one
// up too, which leaves harmless gaps.
std::shared_ptr<ProblemLayer::ArchiveEntry> ProblemLayer::findOrCreateEntry(const std::vector<double>& design,
                                                                            ThreadCache& cache, bool& existed) {
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(entryLock_);
    serial = entrySerial_++;
  }
  // One descent finds the entry or the place of a new one.
  const auto found = cache.entries.lower_bound(design);
  existed = found != cache.entries.end() && !cache.entries.key_comp()(design, found->first);
  if (existed) return found->second;
  auto entry = std::make_shared<ArchiveEntry>(makeEntry(design.data()));
  entry->serial = serial;
  entry->generation = cache.generation;
  // The key points at the design inside the entry, so that vector must not be changed while the
  // entry is in the index.
  cache.entries.emplace_hint(found, &entry->design, entry);
  return entry;
}

std::vector<double> ProblemLayer::snapped(const double* x) const {
  return stepped_ ? stepped_->snap(x) : std::vector<double>(x, x + nx_);
}

bool ProblemLayer::fullRequest(const int32_t* mask, int32_t count) const {
  return !mask || std::all_of(mask, mask + count, [](int32_t m) { return m != 0; });
}

// Common path of the three evaluation forms. The cache mutex is held for the lookup and again for
// folding in the results, but not during the call to the problem, so a long evaluation does not
// block a flush from another thread. The entry is held by a shared pointer and thus stays valid
// even if it leaves the index in between.
void ProblemLayer::evaluate(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                            const int32_t* outOffsets, int32_t count, const int32_t* mask,
                            const SampleIteratorPtr& sample, int form) {
  const int32_t nr = objectives ? no_ : nc_;
  const size_t n = size_t(nx_);
  // Snapped points, contiguous for a batch; without stepped variables the points are the
  // caller's own.
  std::vector<double> points;
  std::vector<int32_t> offsets;
  const double* at = x;
  if (form == BATCH && !stepped_) {
    offsets.assign(xOffsets, xOffsets + std::max(count, 0));
  } else if (form == BATCH) {
    // Snapped points are packed one after another, so the caller's offsets are replaced: with
    // three variables, point 2 starts at offset 6.
    points.resize(size_t(std::max(count, 0)) * n);
    offsets.resize(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
      const std::vector<double> s = snapped(x + xOffsets[i]);
      std::copy(s.begin(), s.end(), points.begin() + long(size_t(i) * n));
      offsets[size_t(i)] = int32_t(size_t(i) * n);
    }
    at = points.data();
  } else if (stepped_) {
    points = snapped(x);
    at = points.data();
  }
  const auto call = [&](const double* at, const int32_t* atOffsets, double* into, const int32_t* intoOffsets, int32_t k,
                        const int32_t* m) {
    switch (form) {
      case SINGLE:
        ProblemWrapper::evaluateKind(objectives, at, into, m, sample);
        break;
      case BATCH:
        ProblemWrapper::evaluateKindBatch(objectives, at, atOffsets, into, intoOffsets, k, m, sample);
        break;
      default:
        ProblemWrapper::evaluateKindRepeated(objectives, at, into, intoOffsets, sample, k, m);
    }
  };
  // A request for only some responses goes directly to the problem, without reading or filling the
  // cache.
  if (!fullRequest(mask, nr)) {
    call(at, offsets.data(), out, outOffsets, count, mask);
    return;
  }
  ThreadCache& cache = threadCache();
  const auto add = [&](ArchiveEntry& e, const double* values) {
    objectives ? addObjectivesSample(e, values, nr, mask) : addConstraintsSample(e, values, mask);
  };
  const auto stored = [&](const ArchiveEntry& e) -> const std::vector<double>& {
    return objectives ? e.objectiveValues : e.constraintValues;
  };
  // Only a deterministic problem can reuse a stored row. A stochastic one is called every time,
  // since each call adds a sample to the estimate.
  const auto hit = [&](const ArchiveEntry& e, bool existed) {
    return existed && !stochastic_ && stored(e).size() == size_t(nr) && complete(e, objectives);
  };
  if (form == SINGLE) {
    std::shared_ptr<ArchiveEntry> e;
    bool existed;
    {
      std::lock_guard<std::mutex> lock(cache.mutex);
      cache.key.assign(at, at + n);
      e = findOrCreateEntry(cache.key, cache, existed);
      if (hit(*e, existed)) {
        std::copy(stored(*e).begin(), stored(*e).end(), out);
        return;
      }
    }
    call(at, nullptr, out, nullptr, 1, mask);
    std::lock_guard<std::mutex> lock(cache.mutex);
    add(*e, out);
    cache.dirty = true;
    trimThreadCache(cache);
    return;
  }
  // There is no shortcut for a known design here: the caller expects count rows, so the problem is
  // called and each row is added as a separate sample.
  if (form == REPEATED) {
    std::shared_ptr<ArchiveEntry> e;
    bool existed;
    {
      std::lock_guard<std::mutex> lock(cache.mutex);
      cache.key.assign(at, at + n);
      e = findOrCreateEntry(cache.key, cache, existed);
    }
    call(at, nullptr, out, outOffsets, count, mask);
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (int32_t i = 0; i < count; ++i) add(*e, out + outOffsets[i]);
    cache.dirty = true;
    trimThreadCache(cache);
    return;
  }
  // Points found in the cache are copied out at once, and the rest are gathered into one smaller
  // batch. If the second of three points is a hit, the problem gets two points with the offsets of
  // the first and third, and results still land in the caller's original places. A new design that
  // occurs twice in the batch is evaluated twice and adds two samples to one entry.
  std::vector<std::shared_ptr<ArchiveEntry>> misses;
  std::vector<int32_t> missInput, missOutput;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (int32_t i = 0; i < count; ++i) {
      const double* point = at + offsets[size_t(i)];
      cache.key.assign(point, point + n);
      bool existed;
      auto e = findOrCreateEntry(cache.key, cache, existed);
      if (hit(*e, existed)) {
        std::copy(stored(*e).begin(), stored(*e).end(), out + outOffsets[i]);
      } else {
        misses.push_back(e);
        missInput.push_back(offsets[size_t(i)]);
        missOutput.push_back(outOffsets[i]);
      }
    }
  }
  if (misses.empty()) return;
  call(at, missInput.data(), out, missOutput.data(), int32_t(misses.size()), mask);
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (size_t j = 0; j < misses.size(); ++j) add(*misses[j], out + missOutput[j]);
  cache.dirty = true;
  trimThreadCache(cache);
}

// The caller holds the cache's mutex. Stochastic caches are not trimmed by size, as their entries
// are still gathering samples. The limit is soft: a flush can be skipped when layerLock_ is busy,
// and it keeps entries that are only partly evaluated.
void ProblemLayer::trimThreadCache(ThreadCache& cache) {
  if (!stochastic_ && cache.entries.size() > maximalCacheEntries_) flushThreadCache(cache, false, false);
}

void ProblemLayer::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                SampleIteratorPtr sample) {
  evaluate(objectives, x, nullptr, out, nullptr, 1, mask, sample, SINGLE);
}
void ProblemLayer::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                     const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                     SampleIteratorPtr sample) {
  evaluate(objectives, x, xOffsets, out, outOffsets, count, mask, sample, BATCH);
}
void ProblemLayer::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                        SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  evaluate(objectives, x, nullptr, out, outOffsets, count, mask, sample, REPEATED);
}

// Returns false for a stochastic problem, or when the wrapped problem gives no uncertainties. A
// null x is forwarded as it is, with neither snapping nor caching. Full requests are remembered in
// the entry's moments, which a deterministic entry does not need for anything else.
bool ProblemLayer::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  if (stochastic_) return false;
  const int32_t nr = objectives ? no_ : nc_;
  const auto forward = [&](const double* at) {
    return ProblemWrapper::evaluateKindUncertainty(objectives, at, out, mask);
  };
  if (!x) return forward(nullptr);
  const std::vector<double> point = snapped(x);
  if (!fullRequest(mask, nr)) return forward(point.data());
  ThreadCache& cache = threadCache();
  std::shared_ptr<ArchiveEntry> e;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    bool existed;
    e = findOrCreateEntry(point, cache, existed);
    const std::vector<double>& moments = objectives ? e->objectiveMoments : e->constraintMoments;
    // A null out skips the stored answer, so the wrapped problem itself decides the return value.
    if (existed && moments.size() == size_t(nr) && out) {
      std::copy(moments.begin(), moments.end(), out);
      return true;
    }
  }
  if (!forward(point.data())) return false;
  if (out) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    (objectives ? e->objectiveMoments : e->constraintMoments).assign(out, out + nr);
  }
  return true;
}

void ProblemLayer::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                         int32_t* columns, double* values, const int32_t* mask,
                                         SampleIteratorPtr sample) {
  // Snapping is needed only when values at a point are requested. A call without values or without
  // a point passes through unchanged.
  if (stepped_ && values && x) {
    const std::vector<double> point = snapped(x);
    return ProblemWrapper::evaluateKindGradients(objectives, point.data(), nonZeros, rows, columns, values, mask,
                                                 sample);
  }
  ProblemWrapper::evaluateKindGradients(objectives, x, nonZeros, rows, columns, values, mask, sample);
}

// ---- deliveries ----

void ProblemLayer::refineCheapResponses(ArchiveEntry& e, bool objectives) {
  const std::vector<int32_t>& mask = objectives ? objectivesCheapGeneric_ : constraintsCheapGeneric_;
  const std::vector<int32_t>& cheap = objectives ? objectivesCheap_ : constraintsCheap_;
  const int32_t nr = objectives ? no_ : nc_;
  if (nr == 0 || std::none_of(mask.begin(), mask.end(), [](int32_t m) { return m != 0; })) return;
  if (minimalSamples(e, objectives, mask) >= sampleSizeMaximal_) return;
  const SampleIteratorPtr sample = wrappedProblem_->initialSampleIterator();
  // The smaller of the two option values, but at least 1: a minimal sample size of 8 with a query
  // size of 4 gives batches of 4.
  const int32_t batch = std::max(1, std::min(sampleSizeMinimal_, querySize_));
  std::vector<double> block(size_t(batch) * size_t(nr), 0.0);
  std::vector<int32_t> offsets(static_cast<size_t>(batch));
  for (int32_t j = 0; j < batch; ++j) offsets[size_t(j)] = j * nr;
  int64_t requested = 0;
  // The second condition counts samples asked for rather than accepted, so the loop ends even if
  // every sample is discarded as not finite.
  while (minimalSamples(e, objectives, mask) < sampleSizeMaximal_ && requested < sampleSizeMaximal_) {
    const std::vector<double>& values = objectives ? e.objectiveValues : e.constraintValues;
    const std::vector<double> u = objectives ? objectivesUncertainty(e) : constraintsUncertainty(e);
    bool precise = true;
    for (size_t k = 0; k < mask.size() && precise; ++k) {
      // The tolerance is relative for large values and absolute below 1. With a precision of 0.01,
      // a value of 50 may be uncertain by 0.5 and a value of 0.2 by 0.01.
      if (mask[k]) precise = u[k] <= cheapPrecision_ * std::max(1.0, std::fabs(values[k]));
    }
    if (precise) break;
    if (batch == 1) {
      ProblemWrapper::evaluateKind(objectives, e.design.data(), block.data(), cheap.data(), sample);
      // This form asks for one sample at a time, so the iterator is moved on here before the next
      // pass.
      if (sample) sample->advance();
    } else {
      ProblemWrapper::evaluateKindRepeated(objectives, e.design.data(), block.data(), offsets.data(), sample, batch,
                                           cheap.data());
    }
    for (int32_t j = 0; j < batch; ++j) {
      const double* column = block.data() + size_t(j) * size_t(nr);
      bool finite = true;
      for (int32_t k = 0; k < nr && finite; ++k) finite = !mask[size_t(k)] || usable(column[k]);
      // One unusable value among the selected responses discards the whole row, because a single
      // NaN or infinity would spoil the running averages for good.
      if (!finite) continue;
      objectives ? addObjectivesSample(e, column, nr, mask.data()) : addConstraintsSample(e, column, mask.data());
    }
    requested += batch;
  }
}

// Sends completed entries of one cache to the archive and removes those no longer needed; a final
// flush empties the cache. The caller holds the cache's mutex, and lockHeld says whether it holds
// layerLock_ too. Returns true only if the archive accepted at least one entry.
bool ProblemLayer::flushThreadCache(ThreadCache& cache, bool final, bool lockHeld) {
  if (!cache.dirty) return false;
  boost::unique_lock<qx::opt::SharedMutex> lock(layerLock_, boost::defer_lock);
  // flushAll takes layerLock_ before the cache mutexes, while here the cache mutex is already
  // held, so waiting could deadlock. If the lock is busy the flush is given up, and dirty stays
  // set so that a later call tries again.
  if (!lockHeld && !lock.try_lock()) return false;
  cache.dirty = false;
  cache.generation += 1;
  if (cache.entries.empty()) return false;
  struct Queued {
    std::shared_ptr<ArchiveEntry> entry;
    std::vector<double> objectiveUncertainties, constraintUncertainties;
  };
  // Ordered by serial, so the archive receives designs in the order they were created and not in
  // the order of the index.
  std::map<uint64_t, Queued> queue;
  // Entries to remove are only noted during the walk and erased afterwards, which keeps the
  // iteration valid.
  std::vector<EntryIndex::iterator> dropped;
  size_t droppedCount = 0;
  const bool allObjectivesCheap =
      std::all_of(objectivesCheap_.begin(), objectivesCheap_.end(), [](int32_t c) { return c; });
  const bool allConstraintsCheap =
      std::all_of(constraintsCheap_.begin(), constraintsCheap_.end(), [](int32_t c) { return c; });
  for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
    ArchiveEntry& e = *it->second;
    const auto drop = [&] {
      if (!final) {
        dropped.push_back(it);
        ++droppedCount;
      }
    };
    // An empty vector passes this test, so an entry with just one side evaluated is not rejected
    // for the missing one.
    if (!deliverUndefined_ && (!std::all_of(e.objectiveValues.begin(), e.objectiveValues.end(), usable) ||
                               !std::all_of(e.constraintValues.begin(), e.constraintValues.end(), usable))) {
      drop();
      continue;
    }
    const bool objectivesDone = complete(e, true), constraintsDone = complete(e, false);
    if (!objectivesDone && !constraintsDone) continue;
    bool deliverable = objectivesDone && constraintsDone;
    if (objectivesDone != constraintsDone) {
      // An entry with one side missing is given time to be completed. With three variables, an
      // entry created at generation 10 is kept up to generation 25 and handled from 26 on.
      // Generations count the flushes of this cache that got the lock.
      if (cache.generation <= 5 * uint64_t(nx_) + e.generation) continue;
    } else if (!e.modified) {
      continue;
    }
    if (deliverable && e.modified) {
      if (fullHistory_) {
        if (no_ > 0) refineCheapResponses(e, true);
        if (nc_ > 0) refineCheapResponses(e, false);
      }
      // Computed after the refinement above, so the uncertainties match the values that are
      // stored.
      Queued q{it->second, objectivesUncertainty(e), constraintsUncertainty(e)};
      if (!deliverUndefined_ &&
          !(allUsable(e.objectiveValues, size_t(no_)) && allUsable(e.constraintValues, size_t(nc_)) &&
            allUsable(q.objectiveUncertainties, size_t(no_)) && allUsable(q.constraintUncertainties, size_t(nc_)))) {
        drop();
        continue;
      }
      // Only an archive takes the queue.
      if (archive_) queue.emplace(e.serial, std::move(q));
      e.modified = false;
    }
    if (final) continue;
    if (fullHistory_) {
      // With full history, delivered entries stay to collect further samples. A half-evaluated one
      // is given up only when the side it does have is entirely cheap, so little work is lost by
      // dropping it.
      const bool discard = (!objectivesDone && allConstraintsCheap) || (!constraintsDone && allObjectivesCheap);
      if (deliverable || !discard) continue;
    }
    drop();
  }
  bool accepted = false;
  if (archive_) {
    // Without an archive (an ordinary top-level solve) nothing is stored.
    for (const auto& item : queue) {
      const ArchiveEntry& e = *item.second.entry;
      const auto vec = [](const std::vector<double>& v) {
        return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(v.data(), Eigen::Index(v.size())));
      };
      // store stands to the left of ||, so it runs for every entry even after one has been
      // accepted.
      accepted = archive_->store(vec(e.design), vec(e.objectiveValues), vec(item.second.objectiveUncertainties),
                                 vec(e.constraintValues), vec(item.second.constraintUncertainties), 0) ||
                 accepted;
    }
  }
  if (final || droppedCount == cache.entries.size()) {
    cache.entries.clear();
  } else {
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) cache.entries.erase(*it);
  }
  return accepted;
}

uint64_t ProblemLayer::cacheSize() {
  ThreadCache& cache = threadCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return uint64_t(cache.entries.size());
}

// Estimates the memory of one entry for the cache limit. With 10 variables, 2 objectives and 3
// constraints it is 320 + 80 + 48 + 60 = 508 bytes: three doubles for each objective, and two
// doubles and a 32-bit count for each constraint.
uint64_t ProblemLayer::entryBytes() const {
  // The index's node, the entry and its vectors' headers.
  constexpr uint64_t kBookkeeping = 320;
  return kBookkeeping + 8 * uint64_t(std::max(nx_, 0)) + 3 * 8 * uint64_t(std::max(no_, 0)) +
         (2 * 8 + 4) * uint64_t(std::max(nc_, 0));
}

// Holding layerLock_ throughout keeps other flushes out. The list of caches is copied so that
// registryLock_ is released before any cache mutex is taken. forceDirty also visits caches without
// new results, which flushThreadCache would otherwise skip.
void ProblemLayer::flushAll(bool final, bool forceDirty) {
  boost::unique_lock<qx::opt::SharedMutex> lock(layerLock_);
  std::vector<std::shared_ptr<ThreadCache>> caches;
  {
    std::lock_guard<std::mutex> registry(registryLock_);
    caches = caches_;
  }
  for (const auto& cache : caches) {
    std::lock_guard<std::mutex> guard(cache->mutex);
    if (forceDirty) cache->dirty = true;
    flushThreadCache(*cache, final, true);
  }
}

// Takes layerLock_ itself, so callers must not hold it; flushAll has released it by the time it
// returns. With stepped variables the reported designs are replaced by snapped copies, while the
// other records pass through as given.
void ProblemLayer::deliver(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                           const DesignVectorRef* fs, const DesignVectorRef* cs, const DesignVectorRef* psis) {
  boost::unique_lock<qx::opt::SharedMutex> lock(layerLock_);
  std::vector<std::vector<double>> points;
  std::vector<DesignVectorRef> records;
  if (stepped_ && count > 0 && xs) {
    records.assign(xs, xs + count);
    for (int32_t i = 0; i < count; ++i) {
      points.push_back(stepped_->snap(xs[i].values));
      records[size_t(i)].size = nx_;
      // The pointer stays valid when points grows, since moving a vector keeps its heap buffer.
      // Both points and records have to live until the delivery call below has returned.
      records[size_t(i)].values = points.back().data();
    }
    xs = records.data();
  }
  if (archive_) {
    archive_->deliverResults(status, count, statuses, xs, fs, cs, psis, this);
  } else if (progress_) {
    // No archive: the report goes straight to the progress receiver.
    progress_->reportIntermediateResults(status, count, statuses, xs, fs, cs, psis);
  }
}

void ProblemLayer::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                             const DesignVectorRef* xs, const DesignVectorRef* fs,
                                             const DesignVectorRef* cs, const DesignVectorRef* psis) {
  // The caches are flushed before the report, so evaluations behind these results reach the
  // archive ahead of them.
  flushAll(true, true);
  deliver(status, count, statuses, xs, fs, cs, psis);
}

void ProblemLayer::reportFinalStatus(int32_t status) {
  flushAll(false, false);
  deliver(status, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Flushes only the calling thread's cache and does not wait for layerLock_. The receiver is told
// whether the archive took something new, and without a receiver the answer is true.
bool ProblemLayer::watch(bool flag, bool) {
  ThreadCache& cache = threadCache();
  bool flushed;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    flushed = flushThreadCache(cache, false, false);
  }
  return progress_ ? progress_->watch(flag, flushed) : true;
}

}  // namespace opt
}  // namespace qx
