/*
 * Stands between an optimizer and a user problem: removes frozen variables from the design space,
 * answers the description queries for the variables that remain, and remembers evaluated responses
 * by exact point. An evaluation checks the point, finds or creates its entry, asks the problem
 * only for what is missing, merges the answer into the entry and then trims the store.
 * Construction must finish first, since later calls index by the alive numbering it builds. A
 * failed evaluation or a refusing watcher sets a shared stop flag, after which evaluations deliver
 * stored values or NaN without calling the problem.
 */
#include "opt/problem/GenericCache.h"

#include "opt/common/Enumerations.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;
// Serves as both resolution and tolerance of integer variables when the problem relaxes
// integrality.
constexpr double kEpsilon = 1.1920928955078125e-7;
// Scale of the relative test in close(), and the absolute box violation that checkPoint() still
// accepts.
constexpr double kClose = 2.220446049250313e-12;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance grows with the smaller magnitude, and the added 1 keeps it from vanishing near
// zero. Around 0 values may differ by about 2.2e-12, around 1000 by about 2.2e-9. A NaN on either
// side compares as not close.
bool close(double a, double b) { return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1) * kClose; }

// A null mask asks for every response; otherwise a nonzero flag asks for response j.
bool wanted(const int32_t* mask, int32_t j) { return !mask || mask[j] != 0; }

// Guards the merge steps of cache entries: one of a fixed set of mutexes, chosen by the
// entry's address. Never held across a call of the wrapped problem.
std::mutex& stripeOf(const void* entry) {
  // Two entries can share a stripe and std::mutex is not recursive, so a thread must never hold
  // one stripe while taking another, or the same one again. The callers below therefore close
  // their locked block before they call merge().
  static std::array<std::mutex, 64> stripes;
  return stripes[(reinterpret_cast<uintptr_t>(entry) >> 4) % stripes.size()];
}

// The integral bound: the nearest integer when the bound is close to it, else the bound
// truncated toward zero.
double integralBound(double v) {
  // The rounding step absorbs representation noise: 2.9999999999999 differs from 3 by 1e-13,
  // within the tolerance of about 8.9e-12, and so becomes 3, where truncation alone would give 2.
  const double nearest = std::nearbyint(v);
  return close(v, nearest) ? nearest : std::trunc(v);
}

// Returns null for a status outside the named range; printFinalResult() then prints the number
// alone.
const char* statusName(int32_t status) {
  return status >= 0 && status < 11 ? EnumNames<OptimizerStatusEnum>::names[size_t(status)] : nullptr;
}

void printDesignStatus(std::ostream& out, const DesignStatus& status) {
  static const char* const kinds[] = {"CONVERGED", "NOT_DOMINATED",      "INFEASIBLE",
                                      "UNDEFINED", "UNDEFINED_FEASIBLE", "UNDEFINED_INFEASIBLE"};
  out << (status.kind >= 0 && status.kind < 6 ? kinds[status.kind] : "UNKNOWN") << "/"
      << (status.origin == 0   ? "INITIAL"
          : status.origin == 1 ? "EDUCATED"
                               : "UNKNOWN");
}

}  // namespace

// The four arrays run in parallel, one element per response. Separate known flags are needed
// because 0.0 is a legitimate response value and cannot mark an empty slot. A negative count gives
// empty arrays.
GenericCache::CacheEntry::Responses::Responses(int32_t count)
    : values(size_t(std::max(count, 0)), 0.0),
      known(size_t(std::max(count, 0)), 0),
      uncertainties(size_t(std::max(count, 0)), 0.0),
      uncertaintyKnown(size_t(std::max(count, 0)), 0) {}

namespace {
// Builds the stored key: the alive coordinates, followed by the sample position when there is one.
// The point (1.5, 2) at position 3 gets the key (1.5, 2, 3), so different draws at one design keep
// separate responses. KeyView must present the same layout, or lookups would miss stored entries.
std::vector<double> keyOf(const double* point, int32_t n, const uint64_t* samplePosition) {
  std::vector<double> key;
  key.reserve(std::size_t(std::max(n, 0)) + (samplePosition ? 1 : 0));
  key.assign(point, point + std::max(n, 0));
  if (samplePosition) key.push_back(double(*samplePosition));
  return key;
}
}  // namespace

// The entry starts with no response known; merge() and the seeding in defineInitialGuesses() fill
// it later. The key must not change once the entry is in the store, because the store is ordered
// by it.
GenericCache::CacheEntry::CacheEntry(uint64_t serial, const double* point, int32_t n, int32_t objectivesCount,
                                     int32_t constraintsCount, const uint64_t* samplePosition)
    : point(keyOf(point, n, samplePosition)),
      objectives(objectivesCount),
      constraints(constraintsCount),
      serial(serial) {}

// Compares coordinates exactly, without tolerance, so points that differ in the last bit are
// separate designs, while 0.0 and -0.0 count as the same. A tolerant comparison would not be
// transitive and could not order the store.
bool GenericCache::KeyLess::operator()(const EntryPtr& a, const EntryPtr& b) const {
  return std::lexicographical_compare(a->point.begin(), a->point.end(), b->point.begin(), b->point.end());
}

namespace {
// Lexicographic order of a stored key against a view, as std::lexicographical_compare.
template <class A, class B>
bool keyBefore(const A& a, const B& b) {
  // When the common part is equal the shorter key comes first, so (1, 2) precedes (1, 2, 0). This
  // has to agree with the order between two entries, otherwise a search by view would land in the
  // wrong place.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) return true;
    if (b[i] < a[i]) return false;
  }
  return a.size() < b.size();
}
}  // namespace

// The two mixed overloads let the store be searched with a view of the caller's coordinates, so a
// hit allocates nothing.
bool GenericCache::KeyLess::operator()(const EntryPtr& a, const KeyView& b) const { return keyBefore(a->point, b); }
bool GenericCache::KeyLess::operator()(const KeyView& a, const EntryPtr& b) const { return keyBefore(a, b->point); }

// A requested volume below 1000 is raised to 1000, so passing 0 does not turn caching off;
// initialize() sets the volume to 0 when caching is of no use. The counts are read before
// initialize() runs because it sizes its arrays by them. The alive count starts as the full count
// and shrinks once frozen variables are found.
GenericCache::GenericCache(std::shared_ptr<ExternalUserProblemInterface> problem,
                           std::shared_ptr<UserProgressInterface> watcher, uint64_t maximalVolume,
                           bool reevaluateBadFrozenDesigns, bool enforceCheapLinears,
                           bool throwOnInvalidDesignEvaluation, bool reportFinalResult, uint64_t maximalBytes)
    : problem_(std::move(problem)),
      watcher_(std::move(watcher)),
      maximalVolume_(std::max<uint64_t>(maximalVolume, 1000)),
      maximalBytes_(maximalBytes),
      reevaluateBadFrozenDesigns_(reevaluateBadFrozenDesigns),
      enforceCheapLinears_(enforceCheapLinears),
      throwOnInvalidDesignEvaluation_(throwOnInvalidDesignEvaluation),
      reportFinalResult_(reportFinalResult) {
  hasSampleIterator_ = problem_->initialSampleIterator() != nullptr;
  variablesCount_ = aliveCount_ = problem_->variablesCount();
  objectivesCount_ = problem_->objectivesCount();
  constraintsCount_ = problem_->constraintsCount();
  integerRelaxed_ = problem_->isIntegerRelaxed();
  objectives_.objectives = true;
  objectives_.count = objectivesCount_;
  constraints_.objectives = false;
  constraints_.count = constraintsCount_;
  initialize();
}

GenericCache::~GenericCache() = default;

void GenericCache::initialize() {
  // Caching needs at least one response to store. It is switched off further down when the problem
  // supplies gradients for both its objectives and its constraints.
  bool caching = maximalVolume_ > 0 && (objectivesCount_ > 0 || constraintsCount_ > 0);
  if (objectivesCount_ > 0) {
    // With null for everything but the counter, the call only asks how many gradient entries
    // exist. The answer must be known before the objectives and constraints are initialized,
    // because they request uncertainties only for a kind without gradients.
    problem_->evaluateObjectivesGradients(nullptr, &objectives_.gradientsCount, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  if (constraintsCount_ > 0) {
    problem_->evaluateConstraintsGradients(nullptr, &constraints_.gradientsCount, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
  }
  if (objectives_.gradientsCount >= 1 && constraints_.gradientsCount >= 1) caching = false;
  // From here a volume of zero is how the object remembers that nothing is stored.
  if (!caching) maximalVolume_ = 0;
  // Variables come first: this step finds the frozen ones and obtains the logger.
  initializeVariables();
  initializeObjectives(caching);
  initializeConstraints(caching);
}

// Reads the variable descriptions in the problem's full numbering, decides which variables are
// frozen, then stores compact arrays for the rest. Every check that can reject the problem runs
// before the compact arrays are filled.
void GenericCache::initializeVariables() {
  const int32_t n = variablesCount_;
  const size_t size = size_t(std::max(n, 0));
  std::vector<int32_t> types(size, 0);
  if (n > 0) problem_->defineVariablesTypes(types.data());
  for (int32_t i = 0; i < n; ++i) {
    const int32_t type = types[size_t(i)];
    if (type < 0 || type > 2) {
      throw InvalidProblem(
          (qv::toolbox::text::classicFormat("Unknown type %1% of design variables %2%") % type % i).str());
    }
    // Built once, at the first stepped variable. Later code takes a null pointer to mean that
    // there are no stepped variables at all.
    if (type == STEPPED && !steppedSupport_) steppedSupport_ = std::make_shared<SteppedSupport>(*problem_, true);
  }
  std::vector<double> lower(size, -kBig), upper(size, kBig);
  if (n > 0) problem_->defineBounds(lower.data(), upper.data());
  // Clamping precedes the freeze test, so a stepped variable is judged by the bounds its levels
  // allow.
  if (steppedSupport_) steppedSupport_->clampBounds(lower.data(), upper.data());
  if (!Numerics::isFinite(lower.data(), n) || !Numerics::isFinite(upper.data(), n)) {
    throw InvalidProblem("Numerically undefined box bounds");
  }
  std::vector<double> resolution(size, 0.0), tolerance(size, 0.0);
  if (n > 0) problem_->defineVariablesResolution(resolution.data());
  if (!Numerics::isFinite(resolution.data(), n)) throw InvalidProblem("Numerically undefined variable resolutions");
  for (double& r : resolution) r = std::max(r, 0.0);
  if (n > 0) problem_->defineVariablesTolerance(tolerance.data());
  if (!Numerics::isFinite(tolerance.data(), n)) throw InvalidProblem("Numerically undefined variable tolerances");
  for (double& t : tolerance) t = std::max(t, 0.0);

  std::vector<int32_t> alive;
  for (int32_t i = 0; i < n; ++i) {
    const size_t k = size_t(i);
    double& l = lower[k];
    double& u = upper[k];
    if (types[k] == INTEGER) {
      // Strict integers get a step of 1 and a tolerance of 0.25 whatever the problem declared;
      // relaxed ones are treated as nearly continuous.
      resolution[k] = integerRelaxed_ ? kEpsilon : 1.0;
      tolerance[k] = integerRelaxed_ ? kEpsilon : 0.25;
      l = integralBound(l);
      u = integralBound(u);
    }
    // An integer variable is frozen only by equal bounds: a relative test would freeze
    // every box of a few integers far from zero.
    bool frozen = types[k] == INTEGER ? l == u : close(l, u);
    // A continuous variable is also frozen when its range is no wider than half its resolution.
    // With resolution 0.1 and the box [1, 1.04], 0.05 is at least 0.04, so the variable is fixed
    // at 1.02.
    if (types[k] == CONTINUOUS && !frozen) frozen = 0.5 * resolution[k] >= std::fabs(u - l);
    // Crossed bounds are accepted only when the variable already counts as frozen, meaning the
    // crossing is within tolerance or resolution; they collapse to their midpoint. For integers
    // any crossing is an error, because only equal bounds freeze them.
    if (l > u) {
      if (!frozen) throw InvalidProblem("Illegal box bounds");
      l = u = (l + u) / 2;
    }
    if (frozen) {
      frozenValues_.emplace(i, (l + u) / 2);
      // Remembered separately because projectToAlive() compares frozen integers exactly and other
      // frozen values with tolerance.
      if (types[k] == INTEGER) frozenIntegers_.insert(i);
    } else {
      alive.push_back(i);
    }
  }
  if (alive.empty()) throw InvalidProblem("No (free) design variables.");
  logger_ = LoggerManager::getLogger(LoggingFacilityEnum::QxOptimizer);
  if (anyFrozen()) {
    aliveCount_ = variablesCount_ - int32_t(frozenValues_.size());
    // The map from alive to full index is filled only when something is frozen; otherwise the two
    // numberings coincide.
    aliveToFull_ = alive;
    logInfo(logger_, nullptr,
            qv::toolbox::text::classicFormat("Preprocessor excluded %1% frozen variables, alive count %2%") %
                frozenValues_.size() % aliveCount_);
  }
  // From this loop on the member arrays are indexed by alive position. With variable 1 of three
  // frozen, alive index 1 refers to full variable 2.
  for (int32_t i : alive) {
    lowerBounds_.push_back(lower[size_t(i)]);
    upperBounds_.push_back(upper[size_t(i)]);
    resolutions_.push_back(resolution[size_t(i)]);
    tolerances_.push_back(tolerance[size_t(i)]);
    variableTypes_.push_back(types[size_t(i)]);
  }
  // These lists hold alive indices, so checks against the problem's own data, such as stepped
  // levels, must translate them through fullIndex() first.
  for (int32_t i = 0; i < aliveCount_; ++i) {
    if (variableTypes_[size_t(i)] == INTEGER) integerVariables_.push_back(i);
    if (variableTypes_[size_t(i)] == STEPPED) steppedVariables_.push_back(i);
  }
  if (logs(logger_, LoggingLevelEnum::Info, nullptr))
    logInfo(logger_, nullptr,
            "Alive design vars " + std::to_string(aliveCount_) + ": continuous " +
                std::to_string(aliveCount_ - int32_t(integerVariables_.size()) - int32_t(steppedVariables_.size())) +
                ", integer " + std::to_string(integerVariables_.size()) + ", stepped " +
                std::to_string(steppedVariables_.size()));
}

void GenericCache::initializeObjectives(bool caching) {
  if (objectivesCount_ <= 0) return;
  const size_t m = size_t(objectivesCount_);
  objectiveTolerances_.assign(m, 0.0);
  problem_->defineObjectivesTolerances(objectiveTolerances_.data());
  for (double& t : objectiveTolerances_) t = std::max(t, 0.0);
  objectives_.linearity.assign(m, ExternalUserProblemEnums::GENERIC);
  problem_->defineObjectivesLinearity(objectives_.linearity.data());
  objectives_.uncertain.assign(m, 0);
  // Uncertainties are requested only when they can be stored with the responses, no sampling is in
  // use and the problem gives no gradients for the objectives. Otherwise the flags stay 0 and
  // evaluateUncertainty() reports that there is nothing to estimate.
  if (caching && !hasSampleIterator_ && objectives_.gradientsCount == 0) {
    problem_->defineObjectivesUncertainties(objectives_.uncertain.data());
    for (size_t j = 0; j < m; ++j) {
      // A response of declared linearity counts as exact, whatever uncertainty the problem claims
      // for it.
      if (objectives_.linearity[j] != ExternalUserProblemEnums::GENERIC) objectives_.uncertain[j] = 0;
    }
  }
}

// Folds the constraint tolerances into the bounds, so the optimizer sees a widened interval and,
// later, zero tolerances. Bounds [0, 1] with tolerance 0.01 become [-0.01, 1.01]. With a sample
// iterator the bounds stay as declared and the tolerances are passed on separately.
void GenericCache::initializeConstraints(bool caching) {
  if (constraintsCount_ <= 0) return;
  const size_t k = size_t(constraintsCount_);
  constraintLowerBounds_.assign(k, -kBig);
  constraintUpperBounds_.assign(k, kBig);
  problem_->defineConstraintsBounds(constraintLowerBounds_.data(), constraintUpperBounds_.data());
  std::vector<double> t(k, 0.0);
  if (!hasSampleIterator_) {
    problem_->defineConstraintsTolerances(t.data());
    for (double& v : t) v = std::max(v, 0.0);
  }
  for (size_t i = 0; i < k; ++i) {
    double& lower = constraintLowerBounds_[i];
    double& upper = constraintUpperBounds_[i];
    // Captures by reference, so the message shows the bounds as they are when the error is raised:
    // declared values at the first check, widened ones at the second.
    const auto invalid = [&] {
      return InvalidProblem(
          (qv::toolbox::text::classicFormat("Invalid %1%-th constraint bounds: %2% / %3%") % i % lower % upper).str());
    };
    // Must precede the widening: std::max(-kBig, NaN) returns -kBig, so an undefined bound would
    // silently turn into an infinite one.
    if (!Numerics::isFinite(lower) || !Numerics::isFinite(upper)) throw invalid();
    lower = std::max(-kBig, lower - t[i]);
    upper = std::min(kBig, upper + t[i]);
    // Bounds may still be crossed after widening. A crossing within rounding distance becomes an
    // equality at the midpoint, and a larger one is rejected.
    if (upper < lower) {
      if (!close(lower, upper)) throw invalid();
      lower = upper = (lower + upper) / 2;
    }
  }
  constraints_.linearity.assign(k, ExternalUserProblemEnums::GENERIC);
  problem_->defineConstraintsLinearity(constraints_.linearity.data());
  constraints_.uncertain.assign(k, 0);
  if (caching && !hasSampleIterator_ && constraints_.gradientsCount == 0) {
    problem_->defineConstraintsUncertainties(constraints_.uncertain.data());
    for (size_t j = 0; j < k; ++j) {
      if (constraints_.linearity[j] != ExternalUserProblemEnums::GENERIC) constraints_.uncertain[j] = 0;
    }
  }
}

// ---- description slots ----

void GenericCache::defineVariablesTypes(int32_t* types) {
  // Like the other variable slots, this answers in alive numbering from arrays prepared at
  // construction; the caller's array needs room for aliveCount_ elements.
  std::copy(variableTypes_.begin(), variableTypes_.end(), types);
}

void GenericCache::defineVariablesResolution(double* resolution) {
  std::copy(resolutions_.begin(), resolutions_.end(), resolution);
}

void GenericCache::defineVariablesTolerance(double* tolerance) {
  std::copy(tolerances_.begin(), tolerances_.end(), tolerance);
}

void GenericCache::defineBounds(double* lower, double* upper) {
  std::copy(lowerBounds_.begin(), lowerBounds_.end(), lower);
  std::copy(upperBounds_.begin(), upperBounds_.end(), upper);
}

void GenericCache::defineObjectivesTolerances(double* tolerances) {
  std::copy(objectiveTolerances_.begin(), objectiveTolerances_.end(), tolerances);
}

void GenericCache::defineObjectivesLinearity(int32_t* linearity) {
  std::copy(objectives_.linearity.begin(), objectives_.linearity.end(), linearity);
}

void GenericCache::defineObjectivesUncertainties(int32_t* uncertain) {
  // All zeros unless construction asked the problem for uncertainties, and zero for responses that
  // are not generic.
  std::copy(objectives_.uncertain.begin(), objectives_.uncertain.end(), uncertain);
}

void GenericCache::defineConstraintsBounds(double* lower, double* upper) {
  // These bounds already contain the tolerances when no sample iterator is in use, so a caller
  // must not widen them again.
  std::copy(constraintLowerBounds_.begin(), constraintLowerBounds_.end(), lower);
  std::copy(constraintUpperBounds_.begin(), constraintUpperBounds_.end(), upper);
}

void GenericCache::defineConstraintsLinearity(int32_t* linearity) {
  std::copy(constraints_.linearity.begin(), constraints_.linearity.end(), linearity);
}

void GenericCache::defineConstraintsUncertainties(int32_t* uncertain) {
  std::copy(constraints_.uncertain.begin(), constraints_.uncertain.end(), uncertain);
}

// Accepts only the costs 0 and 1 and may rewrite the caller's array: with enforcement on, a linear
// response declared as 1 is changed to 0 with a warning. It runs at every cost query, so the
// warning repeats.
void GenericCache::checkCosts(const Kind& kind, int32_t* costs) const {
  for (int32_t j = 0; j < kind.count; ++j) {
    const int32_t cost = costs[j];
    if (cost != 0 && cost != 1) {
      throw InvalidProblem(
          kind.objectives
              ? (qv::toolbox::text::classicFormat("Invalid cost type %1% of objective %2%") % cost % j).str()
              : (qv::toolbox::text::classicFormat("Invalid %1%-th constraint cost %2%") % j % cost).str());
    }
    if (enforceCheapLinears_ && kind.linearity[size_t(j)] == ExternalUserProblemEnums::LINEAR && cost == 1) {
      logWarning(logger_, nullptr,
                 qv::toolbox::text::classicFormat(kind.objectives
                                                      ? "Cheap evaluation type ENFORCED for linear objective %1%"
                                                      : "Cheap evaluation type ENFORCED for linear constraint %1%") %
                     j);
      costs[j] = 0;
    }
  }
}

void GenericCache::defineObjectivesCosts(int32_t* costs) {
  // Zeros are written first, so a response that the problem leaves untouched reports cost 0
  // instead of whatever was in the caller's array.
  std::fill(costs, costs + std::max(objectivesCount_, 0), 0);
  problem_->defineObjectivesCosts(costs);
  checkCosts(objectives_, costs);
}

void GenericCache::defineConstraintsCosts(int32_t* costs) {
  std::fill(costs, costs + std::max(constraintsCount_, 0), 0);
  problem_->defineConstraintsCosts(costs);
  checkCosts(constraints_, costs);
}

void GenericCache::defineConstraintsTypes(int32_t* types, double* thresholds) {
  // The defaults are in place before the problem is asked, so the validation below never reads
  // unset memory.
  std::fill(types, types + std::max(constraintsCount_, 0), 0);
  std::fill(thresholds, thresholds + std::max(constraintsCount_, 0), 0.0);
  problem_->defineConstraintsTypes(types, thresholds);
  for (int32_t j = 0; j < constraintsCount_; ++j) {
    // An expectation constraint has no use for its threshold, which is therefore left unchecked. A
    // chance constraint needs a finite value in the closed range 0 to 1.
    if (types[j] == ExternalUserProblemEnums::EXPECTATION_CONSTRAINT) continue;
    if (types[j] == ExternalUserProblemEnums::CHANCE_CONSTRAINT) {
      const double t = thresholds[j];
      if (!Numerics::isFinite(t) || t < 0 || t > 1) {
        throw InvalidProblem(
            (qv::toolbox::text::classicFormat("Invalid %1%-th constraint threshold %2%") % j % t).str());
      }
      continue;
    }
    throw InvalidProblem((qv::toolbox::text::classicFormat("Invalid %1%-th constraint type %2%") % j % types[j]).str());
  }
}

void GenericCache::defineConstraintsTolerances(double* tolerances) {
  // With sampling the tolerances were not merged into the bounds, so the problem's own values are
  // passed on. Without it they are already in the bounds, and reporting them again would count
  // them twice.
  if (hasSampleIterator_) {
    problem_->defineConstraintsTolerances(tolerances);
    return;
  }
  std::fill(tolerances, tolerances + std::max(constraintsCount_, 0), 0.0);
}

// ---- coordinates ----

bool GenericCache::projectToAlive(const double* full, double* alive, bool force) const {
  // Tests whether a full design keeps the frozen values and copies its alive coordinates if it
  // does, or regardless when forced. A null destination makes it a pure test. Integers need the
  // exact comparison: at 1e12 the relative tolerance is about 2.2, so close() would take 1e12 and
  // 1e12 + 1 for one value.
  bool keeps = true;
  for (const auto& frozen : frozenValues_) {
    // A frozen integer keeps its value only exactly; another integer is another design.
    const bool same = frozenIntegers_.count(frozen.first) ? full[frozen.first] == frozen.second
                                                          : close(full[frozen.first], frozen.second);
    if (!same) {
      keeps = false;
      break;
    }
  }
  if (alive && (keeps || force) && aliveCount_ > 0) {
    for (int32_t i = 0; i < aliveCount_; ++i) alive[i] = full[fullIndex(i)];
  }
  return keeps;
}

std::vector<double> GenericCache::projectToAlive(const double* full) const {
  std::vector<double> alive(static_cast<size_t>(aliveCount_));
  // Forced, so the coordinates are copied even if the design disagrees with the frozen values; the
  // result of the test is dropped.
  projectToAlive(full, alive.data(), true);
  return alive;
}

std::vector<double> GenericCache::expandToFull(const double* alive) const {
  std::vector<double> full(size_t(variablesCount_), 0.0);
  expandInto(alive, full.data());
  return full;
}

void GenericCache::expandInto(const double* alive, double* full) const {
  // Alive and frozen indices together cover every variable, so no element of the full design is
  // left unset.
  for (int32_t i = 0; i < aliveCount_; ++i) full[size_t(fullIndex(i))] = alive[i];
  for (const auto& frozen : frozenValues_) full[size_t(frozen.first)] = frozen.second;
}

int32_t GenericCache::fullToAliveIndex(int32_t index) const {
  // Subtracts the number of frozen variables below the index. With variables 1 and 3 frozen, full
  // index 4 becomes 4 - 2 = 2. The early exit relies on frozen values being visited in ascending
  // index order. The result has a meaning only for a variable that is not frozen itself, so
  // callers filter those out first.
  int32_t below = 0;
  for (auto it = frozenValues_.begin(); it != frozenValues_.end() && it->first < index; ++it) ++below;
  return index - below;
}

std::vector<double> GenericCache::fullPoint(const double* alive) const {
  // Returns a copy in either case, unlike the overload with a buffer.
  if (anyFrozen()) return expandToFull(alive);
  return std::vector<double>(alive, alive + aliveCount_);
}

const double* GenericCache::fullPoint(const double* alive, PointBuffer& buffer) const {
  // Without frozen variables the caller's own pointer is returned and nothing is copied. Otherwise
  // the result points into the buffer, so it stays valid only as long as the buffer lives
  // unchanged.
  if (!anyFrozen()) return alive;
  buffer.assign(size_t(variablesCount_), 0.0);
  expandInto(alive, buffer.data());
  return buffer.data();
}

const SteppedSupport::Levels& GenericCache::levelsOf(int32_t alive) const {
  // The levels are kept by full index. A number outside the alive range is passed on untranslated,
  // which leaves the judgement to the lookup and lets the message show the number the caller gave.
  const int32_t index = alive >= 0 && alive < aliveCount_ ? fullIndex(alive) : alive;
  if (!steppedSupport_) {
    throw Exception(
        (qv::toolbox::text::classicFormat("Original index %1% was NOT found in stepped vars") % index).str());
  }
  return steppedSupport_->levels(index);
}

int32_t GenericCache::steppedLevelsCount(int32_t variable) { return int32_t(levelsOf(variable).size()); }

void GenericCache::defineSteppedLevels(int32_t variable, double* levels) {
  // The caller sizes its array with steppedLevelsCount() for the same variable beforehand.
  const SteppedSupport::Levels& l = levelsOf(variable);
  std::copy(l.begin(), l.end(), levels);
}

SampleIteratorPtr GenericCache::initialSampleIterator() {
  SampleIteratorPtr sample = problem_->initialSampleIterator();
  // While caching, the iterator is handed out wrapped, because the lookup needs its draw count to
  // tell repeated samples at one design apart. The evaluation methods unwrap it before calling the
  // problem.
  if (sample && caching()) return std::make_shared<WrappedSampleIterator>(*sample);
  return sample;
}

// ---- initial guesses ----

bool GenericCache::defineInitialGuess(double* x) {
  bool ok;
  if (!anyFrozen()) {
    ok = problem_->defineInitialGuess(x);
  } else {
    std::vector<double> full(size_t(variablesCount_), 0.0);
    ok = problem_->defineInitialGuess(full.data());
    // A guess that contradicts the frozen values is rejected, unless bad frozen designs are to be
    // reevaluated; then its alive coordinates are kept and the frozen ones are replaced by their
    // fixed values at evaluation.
    if (ok) ok = projectToAlive(full.data(), x, reevaluateBadFrozenDesigns_) || reevaluateBadFrozenDesigns_;
  }
  if (!ok) return false;
  // An undefined coordinate cannot be repaired by clamping, so the whole guess is dropped before
  // the corrections start.
  for (int32_t i = 0; i < aliveCount_; ++i) {
    if (!Numerics::isFinite(x[i])) {
      logWarning(logger_, nullptr, "Provided initial guess is undefined - ignored");
      return false;
    }
  }
  bool outside = false;
  for (int32_t i = 0; i < aliveCount_; ++i) {
    const size_t k = size_t(i);
    outside = outside || !(x[i] == std::max(lowerBounds_[k], x[i]) && x[i] == std::min(upperBounds_[k], x[i]));
  }
  if (outside) {
    logWarning(logger_, nullptr, "Provided initial guess violates imposed bounds - corrected");
    // Clamping comes before rounding. Integer bounds are whole numbers unless a variable is
    // relaxed, so rounding a clamped value cannot push it back out of the box.
    for (int32_t i = 0; i < aliveCount_; ++i) {
      x[i] = std::min(upperBounds_[size_t(i)], std::max(lowerBounds_[size_t(i)], x[i]));
    }
  }
  if (!integerRelaxed_) {
    for (int32_t i : integerVariables_) {
      if (Numerics::integralityViolation(x[i]) > 0) {
        x[i] = std::nearbyint(x[i]);
        logWarning(logger_, nullptr, "Provided initial guess violates integer valuedness - corrected");
      }
    }
  }
  if (steppedSupport_) {
    for (int32_t i : steppedVariables_) {
      double nearest = x[i];
      // On a mismatch checkLevel() supplies the replacement through its last argument. It needs
      // the full index, while x is indexed by alive position.
      if (!steppedSupport_->checkLevel(x[i], fullIndex(i), &nearest)) {
        x[i] = nearest;
        logWarning(logger_, nullptr, "Provided initial guess violates stepped levels - corrected");
      }
    }
  }
  return true;
}

// Meant to be called twice: with a null x to learn how many designs to make room for, then with
// arrays to fill. Frozen variables can lower the count, so in that case the counting call also
// fetches and projects the designs instead of returning the problem's own number.
unsigned GenericCache::defineInitialGuesses(double* x, double* f, double* c) {
  const unsigned n = problem_->defineInitialGuesses(nullptr, nullptr, nullptr);
  if (n == 0) return 0;
  if (!x && !anyFrozen()) return n;
  const size_t rows = size_t(n);
  const size_t m = size_t(std::max(objectivesCount_, 0)), k = size_t(std::max(constraintsCount_, 0));
  std::vector<double> full(anyFrozen() ? rows * size_t(variablesCount_) : 0, 0.0);
  // Filled with the hole marker, so a response that the problem does not supply can be told from a
  // real value when the cache is seeded.
  std::vector<double> fs(rows * m, holeMarker()), cs(rows * k, holeMarker());
  problem_->defineInitialGuesses(anyFrozen() ? full.data() : x, m ? fs.data() : nullptr, k ? cs.data() : nullptr);
  size_t delivered = 0;
  const size_t alive = size_t(aliveCount_);
  if (!anyFrozen()) {
    delivered = rows;
    if (f) std::copy(fs.begin(), fs.end(), f);
    if (c) std::copy(cs.begin(), cs.end(), c);
  } else {
    std::vector<double> scratch(alive);
    for (size_t j = 0; j < rows; ++j) {
      // Accepted designs are packed without gaps: if design 0 of three is skipped, designs 1 and 2
      // land in rows 0 and 1. Without an x the projection goes to a scratch row and only the count
      // matters.
      double* destination = x ? x + delivered * alive : scratch.data();
      const double* design = full.data() + j * size_t(variablesCount_);
      if (projectToAlive(design, destination, reevaluateBadFrozenDesigns_)) {
        if (f) std::copy(fs.begin() + long(j * m), fs.begin() + long((j + 1) * m), f + delivered * m);
        if (c) std::copy(cs.begin() + long(j * k), cs.begin() + long((j + 1) * k), c + delivered * k);
        ++delivered;
      } else if (reevaluateBadFrozenDesigns_) {
        // The supplied responses belong to a design with other frozen values, so they are blanked;
        // the projected design then has to be evaluated anew.
        if (f) std::fill(f + delivered * m, f + (delivered + 1) * m, holeMarker());
        if (c) std::fill(c + delivered * k, c + (delivered + 1) * k, holeMarker());
        ++delivered;
      } else if (!x) {
        // Logged only on the counting call, so one skipped design does not warn twice.
        logWarning(logger_, nullptr,
                   qv::toolbox::text::classicFormat("Initial design %1% violates frozen box bounds - skipped!") % j);
      }
    }
  }
  // Supplied responses are put into the store, so a later evaluation at such a design need not ask
  // for them. Holes are skipped, and a value already known is kept, in line with the rule in
  // merge().
  if (caching() && x && delivered > 0) {
    for (size_t i = 0; i < delivered; ++i) {
      EntryPtr entry;
      SampleIteratorPtr none;
      uint64_t serial = 0, size = 0;
      findOrCreateEntry(entry, x + i * alive, none, serial, size);
      std::lock_guard<std::mutex> lock(stripeOf(entry.get()));
      const auto seed = [](CacheEntry::Responses& r, const double* values, size_t count) {
        for (size_t j = 0; j < count; ++j) {
          if (isHoleMarker(values[j]) || r.known[j]) continue;
          r.values[j] = values[j];
          r.known[j] = 1;
        }
      };
      if (f) seed(entry->objectives, f + i * m, m);
      if (c) seed(entry->constraints, c + i * k, k);
    }
  }
  return unsigned(delivered);
}

// ---- point checks and the store ----

void GenericCache::checkPoint(const double* x) const {
  // Checks box, integrality and stepped levels in turn. A violation is logged and the evaluation
  // goes on, unless the object was told to throw. A null point passes, since some callers only
  // query sizes.
  if (!x) return;
  double v = 0;
  int32_t worst = 0;
  for (int32_t i = 0; i < aliveCount_; ++i) {
    // A NaN coordinate clamps to the lower bound, and the difference is then NaN. The test below
    // lets a NaN replace a finite violation but never the reverse, so the first undefined
    // coordinate is the one reported.
    const double clamped = std::min(upperBounds_[size_t(i)], std::max(lowerBounds_[size_t(i)], x[i]));
    const double d = std::fabs(x[i] - clamped);
    if (d > v || (std::isnan(d) && !std::isnan(v))) {
      v = d;
      worst = i;
    }
  }
  if (v > kClose || std::isnan(v)) {
    const std::string text =
        (qv::toolbox::text::classicFormat("Box bounds violated by %1% in alive variable %2%") % v % worst).str();
    logWarning(logger_, nullptr, text);
    if (throwOnInvalidDesignEvaluation_) throw BoxBoundsViolationException(text);
  }
  if (!integerRelaxed_) {
    for (int32_t i : integerVariables_) {
      if (Numerics::integralityViolation(x[i]) > 0) {
        const std::string text =
            (qv::toolbox::text::classicFormat("Integer valuedness violated by %1% in alive variable %2%") %
             std::fabs(x[i] - std::nearbyint(x[i])) % i)
                .str();
        logWarning(logger_, nullptr, text);
        if (throwOnInvalidDesignEvaluation_) throw IntegerValueException(text);
      }
    }
  }
  if (steppedSupport_) {
    for (int32_t i : steppedVariables_) {
      if (!steppedSupport_->checkLevel(x[i], fullIndex(i), nullptr)) {
        const std::string text =
            (qv::toolbox::text::classicFormat("Stepped levels violated in alive variable %1%") % i).str();
        logWarning(logger_, nullptr, text);
        if (throwOnInvalidDesignEvaluation_) throw SteppedLevelsViolationException(text);
      }
    }
  }
}

void GenericCache::findOrCreateEntry(EntryPtr& out, const double* x, SampleIteratorPtr& iterator, uint64_t& serial,
                                     uint64_t& size) {
  // Turns a wrapped iterator into a position for the key and leaves the problem's own iterator in
  // its place. Because the argument is replaced, a caller that needs the wrapper again must pass a
  // copy. An iterator of another type adds no position, and the design is then looked up as if
  // unsampled.
  serial = nextSerial_.load();
  uint64_t position = 0;
  bool sampled = false;
  if (iterator) {
    if (const auto wrapper = std::dynamic_pointer_cast<WrappedSampleIterator>(iterator)) {
      position = wrapper->drawCount();
      iterator = wrapper->inner();
      sampled = true;
    }
  }
  lookupOrInsert(out, serial, x, sampled ? &position : nullptr, size);
}

// Finds the entry for a key or creates it, under one lock, so two threads asking for the same new
// design end up with the same entry. The size reported is the one before a possible insertion.
void GenericCache::lookupOrInsert(EntryPtr& out, uint64_t serial, const double* x, const uint64_t* position,
                                  uint64_t& size) {
  // A stored key answers without building an entry.
  const KeyView key{x, std::size_t(std::max(aliveCount_, 0)), position != nullptr, position ? double(*position) : 0.0};
  // A key holding a NaN matches no stored key: it gets an entry of its own, kept outside
  // the store (the store's order is exact and total).
  bool withNaN = false;
  // NaN compares false with everything, so such a key would look equal to whatever it meets and
  // break the ordering. Its entry lives only as long as the caller holds it, and its responses are
  // not reused.
  for (std::size_t i = 0; i < key.size() && !withNaN; ++i) withNaN = std::isnan(key[i]);
  // An upgrade lock admits readers but no second upgrader, so the position found below is still
  // right when the insertion takes place.
  boost::upgrade_lock<qx::opt::SharedMutex> lock(entriesLock_);
  size = uint64_t(points_.size());
  const auto found = withNaN ? points_.end() : points_.lower_bound(key);
  // The lower bound is the first stored key not less than the one sought; if the sought key is not
  // less either, the two are equal.
  if (found != points_.end() && !KeyLess()(key, *found)) {
    out = *found;
    return;
  }
  auto candidate = std::make_shared<CacheEntry>(serial, x, aliveCount_, objectivesCount_, constraintsCount_, position);
  if (withNaN)
    out = std::move(candidate);
  else
    insertLocked(lock, found, std::move(candidate), out);
}

// The caller must already hold the upgrade lock and pass the position found under it. The three
// bookkeeping items, key index, serial index and byte count, change together here and in both
// eviction methods; updating only some of them would leave dangling iterators or a drifting total.
void GenericCache::insertLocked(boost::upgrade_lock<qx::opt::SharedMutex>& lock, PointIndex::iterator hint,
                                EntryPtr candidate, EntryPtr& out) {
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  const auto inserted = points_.emplace_hint(hint, candidate);
  bySerial_.emplace(candidate->serial, inserted);
  storedBytes_ += entryBytes(*candidate);
  // The counter moves only when an entry is really stored, so hits and NaN points use up no
  // serial.
  ++nextSerial_;
  out = std::move(candidate);
}

// Removes entries by age of insertion until n are left. A hit does not renew an entry's age.
// Entries are shared, so an evaluation still holding one can finish with it after it has left the
// store.
void GenericCache::evictOldest(uint64_t n) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(entriesLock_);
  if (points_.empty() || points_.size() <= n) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  while (points_.size() > n) {
    const auto oldest = bySerial_.begin();
    // The size is subtracted and the key erased through the serial record's iterator, so the
    // serial record itself has to go last.
    storedBytes_ -= entryBytes(**oldest->second);
    points_.erase(oldest->second);
    bySerial_.erase(oldest);
  }
}

void GenericCache::evictOldestToBytes(uint64_t bytes) {
  boost::upgrade_lock<qx::opt::SharedMutex> lock(entriesLock_);
  // Same removal order as evictOldest(), but driven by the estimated size. The test for an empty
  // index ends the loop even if the byte limit is 0.
  if (storedBytes_ <= bytes) return;
  boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
  while (storedBytes_ > bytes && !bySerial_.empty()) {
    const auto oldest = bySerial_.begin();
    storedBytes_ -= entryBytes(**oldest->second);
    points_.erase(oldest->second);
    bySerial_.erase(oldest);
  }
}

uint64_t GenericCache::entryBytes(const CacheEntry& entry) {
  // The entry, its control block and the index's node.
  constexpr uint64_t kBookkeeping = 256;
  // Per response this counts two doubles and two flag bytes. Ten coordinates with three responses
  // give 256 + 80 + 3 * 18 = 390 bytes. The array lengths are fixed at construction, so removal
  // subtracts exactly what insertion added.
  const uint64_t responses = uint64_t(entry.objectives.values.size() + entry.constraints.values.size());
  return kBookkeeping + 8 * uint64_t(entry.point.size()) + responses * (2 * sizeof(double) + 2);
}

uint64_t GenericCache::storedBytes() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(entriesLock_);
  return storedBytes_;
}

uint64_t GenericCache::entriesCount() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(entriesLock_);
  return uint64_t(points_.size());
}

void GenericCache::trimAfter(uint64_t size) {
  // Cutting to half the limit makes trimming occasional rather than due at every insertion: with a
  // limit of 1000, a size of 1001 drops the store to 500 entries. Both steps take the store's lock
  // themselves, so this must be called without holding it.
  if (maximalVolume_ < size) evictOldest(maximalVolume_ / 2);
  if (maximalBytes_ < storedBytes()) evictOldestToBytes(maximalBytes_ / 2);
}

// ---- stop and progress ----

bool GenericCache::isStopped() const { return stopped_.load(); }

// Nothing in these methods clears the flag, so a stop is final for the object.
void GenericCache::markStopped() { stopped_.store(true); }

// False means stop. Once stopped the watcher is not asked again, and without a watcher the run
// simply continues.
bool GenericCache::watch(bool flag, bool force) {
  if (isStopped()) return false;
  if (!watcher_) return true;
  if (watcher_->watch(flag, force)) return true;
  markStopped();
  return false;
}

void GenericCache::reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses,
                                             const DesignVectorRef* xs, const DesignVectorRef* fs,
                                             const DesignVectorRef* cs, const DesignVectorRef* psis) {
  if (!watcher_) return;
  // After a stop the report says that the user ended the run, whatever status the optimizer
  // passed.
  const int32_t reported = isStopped() ? int32_t(USER_TERMINATED) : status;
  // With no designs to translate the arguments go through as they are.
  if (count == 0 || !xs) {
    if (reportFinalResult_) printFinalResult(reported, count, statuses, xs, fs, cs, psis);
    watcher_->reportIntermediateResults(reported, count, statuses, xs, fs, cs, psis);
    return;
  }
  if (count < 0) throw std::length_error("negative count of reported designs");
  const size_t n = size_t(count);
  std::vector<DesignStatus> statusCopies(statuses, statuses + n);
  // The four arrays of views copied into one block: designs, objectives, constraints, psi.
  std::vector<DesignVectorRef> viewCopies;
  viewCopies.reserve(4 * n);
  // Once xs is given with a positive count, the other three view arrays and the statuses must also
  // hold count elements, since they are copied without a null test.
  for (const DesignVectorRef* views : {xs, fs, cs, psis}) viewCopies.insert(viewCopies.end(), views, views + n);
  DesignVectorRef* const xCopies = viewCopies.data();
  const DesignVectorRef* const fCopies = xCopies + n;
  const DesignVectorRef* const cCopies = fCopies + n;
  const DesignVectorRef* const psiCopies = cCopies + n;
  // Held until the watcher returns, so translated reports from several threads reach it one at a
  // time.
  boost::unique_lock<qx::opt::SharedMutex> lock(recordLock_);
  std::vector<std::vector<double>> fullPoints;
  if (anyFrozen()) {
    fullPoints.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      fullPoints.push_back(expandToFull(xs[i].values));
      // The view points into fullPoints, which must therefore outlive the watcher call below. The
      // objective, constraint and psi views need no translation, as freezing affects only the
      // variables.
      xCopies[i] = {variablesCount_, fullPoints.back().data(), nullptr};
    }
  }
  if (reportFinalResult_) {
    printFinalResult(reported, count, statusCopies.data(), xCopies, fCopies, cCopies, psiCopies);
  }
  watcher_->reportIntermediateResults(reported, count, statusCopies.data(), xCopies, fCopies, cCopies, psiCopies);
}

void GenericCache::printFinalResult(int32_t status, int32_t count, const DesignStatus* statuses,
                                    const DesignVectorRef* xs, const DesignVectorRef* fs, const DesignVectorRef* cs,
                                    const DesignVectorRef* psis) const {
  qv::toolbox::text::ClassicStringStream text;
  text << "============ FINAL RESULT ============\n";
  text << "Status " << status;
  if (const char* name = statusName(status)) text << " [" << name << "]";
  text << "\n";
  text << "Number of reported points " << count << "\n";
  // A group is printed only if its array exists and the view is neither empty nor null, so a
  // report without constraints, for example, simply leaves out that part.
  const auto usable = [](const DesignVectorRef* views, int32_t i) {
    return views && views[i].size != 0 && views[i].values;
  };
  const auto values = [&text](const DesignVectorRef& view) {
    for (int32_t j = 0; j < view.size; ++j) {
      text << view.values[j] << " ";
      if (view.uncertainties) text << view.uncertainties[j] << " ";
      text << " ";
    }
  };
  for (int32_t i = 0; i < count; ++i) {
    // A design without coordinates or status leaves no line, so fewer lines than the reported
    // count may appear.
    if (!usable(xs, i) || !statuses) continue;
    text << "x:  ";
    for (int32_t j = 0; j < xs[i].size; ++j) text << xs[i].values[j] << "  ";
    text << " ";
    if (usable(fs, i)) {
      text << "f:  ";
      values(fs[i]);
      text << " ";
    }
    if (usable(cs, i)) {
      text << "c:  ";
      values(cs[i]);
    }
    if (usable(psis, i)) {
      text << "psi:  ";
      values(psis[i]);
    }
    text << "  ";
    printDesignStatus(text, statuses[i]);
    text << "\n";
  }
  text << "======================================\n";
  logInfo(logger_, nullptr, text.str());
}

// ---- evaluations ----

int GenericCache::callEvaluate(const Kind& kind, const double* x, double* out, double* uncertainties,
                               const int32_t* mask, const SampleIteratorPtr& sample) {
  // The problem answers zero when it delivers no result. The callers of these dispatchers that ask
  // for values treat that as a request to stop.
  return kind.objectives ? problem_->evaluateObjectives(x, out, uncertainties, mask, sample)
                         : problem_->evaluateConstraints(x, out, uncertainties, mask, sample);
}

int GenericCache::callBatch(const Kind& kind, const double* x, const int32_t* xOffsets, double* out,
                            double* uncertainties, const int32_t* outOffsets, int32_t count, const int32_t* mask,
                            const SampleIteratorPtr& sample) {
  return kind.objectives
             ? problem_->evaluateObjectivesBatch(x, xOffsets, out, uncertainties, outOffsets, count, mask, sample)
             : problem_->evaluateConstraintsBatch(x, xOffsets, out, uncertainties, outOffsets, count, mask, sample);
}

int GenericCache::callRepeated(const Kind& kind, const double* x, double* out, const int32_t* outOffsets,
                               const SampleIteratorPtr& sample, int32_t count, const int32_t* mask) {
  return kind.objectives ? problem_->evaluateObjectivesRepeated(x, out, outOffsets, sample, count, mask)
                         : problem_->evaluateConstraintsRepeated(x, out, outOffsets, sample, count, mask);
}

int GenericCache::callGradients(const Kind& kind, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                double* values, const int32_t* mask, const SampleIteratorPtr& sample) {
  return kind.objectives ? problem_->evaluateObjectivesGradients(x, nonZeros, rows, columns, values, mask, sample)
                         : problem_->evaluateConstraintsGradients(x, nonZeros, rows, columns, values, mask, sample);
}

// Fills one flag per response that is both wanted and not yet known, and tells whether there is
// any. The lock covers only this snapshot: another thread may fetch the same responses meanwhile,
// and merge() settles who is first.
bool GenericCache::missingOf(const Kind& kind, CacheEntry& entry, const int32_t* mask, ResponseFlags& missing) const {
  const CacheEntry::Responses& r = responsesOf(entry, kind);
  missing.assign(size_t(std::max(kind.count, 0)), 0);
  bool any = false;
  std::lock_guard<std::mutex> lock(stripeOf(&entry));
  for (int32_t j = 0; j < kind.count; ++j) {
    missing[size_t(j)] = wanted(mask, j) && !r.known[size_t(j)] ? 1 : 0;
    any = any || missing[size_t(j)];
  }
  return any;
}

// Brings the caller's output and the entry into agreement after an evaluation, or after a pure
// hit. Known values are copied to the output even where the mask did not ask for them; other
// unasked responses are left as they were.
void GenericCache::merge(const Kind& kind, CacheEntry& entry, double* out, const double* uncertainties,
                         const ResponseFlags& missing, bool obtained) const {
  CacheEntry::Responses& r = responsesOf(entry, kind);
  std::lock_guard<std::mutex> lock(stripeOf(&entry));
  for (int32_t j = 0; j < kind.count; ++j) {
    const size_t k = size_t(j);
    const bool asked = missing[k] != 0;
    // Three things make a new value: the evaluation succeeded, the response was requested, and the
    // problem really wrote it. A marker is never stored, so that response is asked for again next
    // time.
    const bool got = obtained && asked && !isHoleMarker(out[j]);
    if (!r.uncertaintyKnown[k]) {
      // A response not declared uncertain has uncertainty zero by definition, so it is settled
      // without an evaluation.
      if (kind.uncertain[k] == 0) {
        r.uncertainties[k] = 0;
        r.uncertaintyKnown[k] = 1;
      } else if (got && uncertainties) {
        // Negative estimates are raised to zero before they are stored.
        r.uncertainties[k] = uncertainties[j] < 0 ? 0.0 : uncertainties[j];
        r.uncertaintyKnown[k] = 1;
      }
    }
    if (r.known[k]) {
      // Stored first (also by another thread meanwhile): a known value is never replaced.
      out[j] = r.values[k];
    } else if (got) {
      r.values[k] = out[j];
      r.known[k] = 1;
    } else if (asked && !obtained) {
      // A failed or stopped evaluation; a response the problem left as the marker stays so.
      out[j] = kNaN;
    }
  }
}

void GenericCache::evaluate(const Kind& kind, const double* x, double* out, const int32_t* mask,
                            SampleIteratorPtr sample) {
  // Delivers the wanted responses at one design. With two objectives of which the first is stored,
  // missing is {0, 1}: the problem computes only the second, and merge() fills in the first from
  // the entry.
  checkPoint(x);
  PointBuffer buffer;
  const double* full = fullPoint(x, buffer);
  if (!caching()) {
    bool obtained = false;
    if (!isStopped()) obtained = callEvaluate(kind, full, out, nullptr, mask, sample) != 0;
    if (!obtained) {
      // A failure stops the whole run, not just this design. Only the responses asked for become
      // NaN.
      markStopped();
      for (int32_t j = 0; j < kind.count; ++j) {
        if (wanted(mask, j)) out[j] = kNaN;
      }
    }
    return;
  }
  EntryPtr entry;
  uint64_t serial = 0, size = 0;
  // After this call the sample refers to the problem's own iterator, which is what callEvaluate()
  // has to receive.
  findOrCreateEntry(entry, x, sample, serial, size);
  ResponseFlags missing;
  bool obtained = true;
  boost::container::small_vector<double, 8> u(size_t(std::max(kind.count, 0)), 0.0);
  if (missingOf(kind, *entry, mask, missing)) {
    // Stopped: nothing is asked and the missing responses are NaN; otherwise what the
    // problem leaves unwritten stays the hole marker.
    const bool stopped = isStopped();
    for (int32_t j = 0; j < kind.count; ++j) {
      if (missing[size_t(j)]) out[j] = stopped ? kNaN : holeMarker();
    }
    // The mask handed on is the set of missing responses, so nothing already stored is computed
    // again.
    obtained = !stopped && callEvaluate(kind, full, out, u.data(), missing.data(), sample) != 0;
    if (!obtained) markStopped();
  }
  // Runs on a complete hit too, since this is the step that writes stored values to the output.
  merge(kind, *entry, out, u.data(), missing, obtained);
  // Comes after the merge; the local pointer keeps the entry alive even if it is evicted here.
  trimAfter(size);
}

void GenericCache::evaluateBatch(const Kind& kind, const double* x, const int32_t* xOffsets, double* out,
                                 const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                 SampleIteratorPtr sample) {
  if (count <= 0) return;
  const size_t n = size_t(count);
  // Every point is checked before anything is evaluated, so a throwing check leaves no partial
  // batch behind.
  for (size_t i = 0; i < n; ++i) checkPoint(x + xOffsets[i]);
  std::vector<double> fullPoints;
  std::vector<int32_t> fullOffsets(n);
  const double* points = x;
  const int32_t* pointOffsets = xOffsets;
  if (anyFrozen()) {
    fullPoints.resize(n * size_t(variablesCount_));
    for (size_t i = 0; i < n; ++i) {
      const std::vector<double> full = expandToFull(x + xOffsets[i]);
      std::copy(full.begin(), full.end(), fullPoints.begin() + long(i * size_t(variablesCount_)));
      // Expanded designs lie densely one after another, so the caller's offsets no longer apply:
      // design 2 of a problem with 5 variables starts at 10.
      fullOffsets[i] = int32_t(i * size_t(variablesCount_));
    }
    points = fullPoints.data();
    pointOffsets = fullOffsets.data();
  }
  // Stops the run and blanks the requested responses of the listed designs; used only when nothing
  // is stored.
  const auto markFailed = [&](const std::vector<size_t>& which, const int32_t* asked) {
    markStopped();
    for (size_t i : which) {
      for (int32_t j = 0; j < kind.count; ++j) {
        if (wanted(asked, j)) out[outOffsets[i] + j] = kNaN;
      }
    }
  };
  if (!caching()) {
    bool obtained = false;
    if (!isStopped()) {
      obtained = callBatch(kind, points, pointOffsets, out, nullptr, outOffsets, count, mask, sample) != 0;
    }
    if (!obtained) {
      std::vector<size_t> all(n);
      for (size_t i = 0; i < n; ++i) all[i] = i;
      markFailed(all, mask);
    }
    return;
  }
  std::vector<EntryPtr> entries(n);
  std::vector<ResponseFlags> missing(n);
  std::vector<int32_t> unionMask(size_t(std::max(kind.count, 0)), 0);
  std::vector<size_t> pending;
  std::vector<int32_t> pendingPointOffsets, pendingOutOffsets;
  SampleIteratorPtr inner;
  uint64_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    // The lookup replaces its iterator by the inner one. Passing a fresh copy each time keeps the
    // wrapper for the next point, which would otherwise be looked up without its sample position.
    // The draw count does not move in this loop, so the whole batch shares one position.
    SampleIteratorPtr copy = sample;
    uint64_t serial = 0;
    findOrCreateEntry(entries[i], x + xOffsets[i], copy, serial, size);
    inner = copy;
    if (missingOf(kind, *entries[i], mask, missing[i])) {
      // The batch call takes a single mask, so it must cover whatever any pending point lacks. If
      // one point lacks response 0 and another response 1, both are computed at both points, and
      // merge() then puts the stored values back over the surplus ones.
      for (size_t j = 0; j < unionMask.size(); ++j) unionMask[j] = unionMask[j] || missing[i][j];
      // A design that occurs twice in the batch shares one entry and is queued twice; the first
      // value merged is then delivered to both places.
      pending.push_back(i);
      pendingPointOffsets.push_back(pointOffsets[i]);
      pendingOutOffsets.push_back(outOffsets[i]);
    }
  }
  bool obtained = true;
  std::vector<double> uncertainties;
  if (!pending.empty()) {
    // The uncertainties are written at the same offsets as the responses, so the buffer has to
    // reach the end of the furthest pending block.
    int32_t extent = 0;
    for (size_t i : pending) extent = std::max(extent, outOffsets[i] + kind.count);
    uncertainties.assign(size_t(extent), 0.0);
    const bool stopped = isStopped();
    for (size_t i : pending) {
      for (int32_t j = 0; j < kind.count; ++j) {
        // The union mask is used here too, because the problem may write every response it
        // selects.
        if (unionMask[size_t(j)]) out[outOffsets[i] + j] = stopped ? kNaN : holeMarker();
      }
    }
    obtained = !stopped && callBatch(kind, points, pendingPointOffsets.data(), out, uncertainties.data(),
                                     pendingOutOffsets.data(), int32_t(pending.size()), unionMask.data(), inner) != 0;
    if (!obtained) markStopped();
  }
  // Pending indices were appended in ascending order, so one cursor is enough to tell which
  // designs were evaluated.
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool evaluated = next < pending.size() && pending[next] == i;
    if (evaluated) ++next;
    // Designs that were not sent have nothing missing, so for them the merge only copies stored
    // values.
    merge(kind, *entries[i], out + outOffsets[i], evaluated ? uncertainties.data() + outOffsets[i] : nullptr,
          missing[i], obtained && evaluated);
  }
  trimAfter(size);
}

// Evaluates count successive draws at one design. Each draw has its own entry, and stretches of
// draws not yet stored go to the problem in one call, while stored stretches only move the
// iterator on.
void GenericCache::evaluateRepeated(const Kind& kind, const double* x, double* out, const int32_t* outOffsets,
                                    SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  checkPoint(x);
  if (count <= 0) return;
  const std::vector<double> full = fullPoint(x);
  const auto wrapper = caching() ? std::dynamic_pointer_cast<WrappedSampleIterator>(sample) : nullptr;
  if (!wrapper) {
    // Without caching, or with an iterator that is not one of the cache's wrappers: the
    // repetitions are asked as they stand, nothing is stored.
    if (isStopped()) {
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < kind.count; ++j) out[outOffsets[i] + j] = kNaN;
        // The iterator still moves by count draws, so its position after the call does not depend
        // on whether the evaluations took place.
        if (sample) sample->advance();
      }
      return;
    }
    if (callRepeated(kind, full.data(), out, outOffsets, sample, count, mask) == 0) {
      markStopped();
      for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = 0; j < kind.count; ++j) {
          if (wanted(mask, j)) out[outOffsets[i] + j] = kNaN;
        }
      }
    }
    return;
  }
  // Repetition i belongs to draw base + i: with 5 draws already made and three repetitions, the
  // entries are those of draws 5, 6 and 7. The base is read before the loop below changes the
  // count.
  const uint64_t base = wrapper->drawCount();
  const size_t n = size_t(count);
  std::vector<EntryPtr> entries(n);
  std::vector<ResponseFlags> missing(n);
  std::vector<char> queued(n, 0);
  std::vector<int32_t> unionMask(size_t(std::max(kind.count, 0)), 0);
  uint64_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t serial = nextSerial_.load();
    const uint64_t position = base + i;
    lookupOrInsert(entries[i], serial, x, &position, size);
    if (missingOf(kind, *entries[i], mask, missing[i])) {
      queued[i] = 1;
      for (size_t j = 0; j < unionMask.size(); ++j) unionMask[j] = unionMask[j] || missing[i][j];
    }
  }
  std::vector<char> obtained(n, 1);
  // Walks over runs of equal state. The flags 1 1 0 1 give a call for two draws, one skipped draw
  // and a call for one. The order matters: the iterator has to have passed the first s draws when
  // the run starting at s is evaluated, or values would be stored under the wrong draw.
  for (size_t s = 0; s < n;) {
    size_t e = s;
    while (e < n && queued[e] == queued[s]) ++e;
    const int32_t k = int32_t(e - s);
    if (queued[s]) {
      const SampleIteratorPtr inner = wrapper->inner();
      const bool stopped = isStopped();
      for (size_t i = s; i < e; ++i) {
        for (int32_t j = 0; j < kind.count; ++j) {
          if (unionMask[size_t(j)]) out[outOffsets[i] + j] = stopped ? kNaN : holeMarker();
        }
      }
      bool ok = false;
      if (stopped) {
        // No evaluation will consume these draws, so the inner iterator is moved by hand.
        for (int32_t i = 0; i < k; ++i) inner->advance();
      } else {
        ok = callRepeated(kind, full.data(), out, outOffsets + s, inner, k, unionMask.data()) != 0;
      }
      if (!ok) {
        markStopped();
        // Marks only this run as failed. Stored draws remain valid, while later queued runs find
        // the stop flag set.
        std::fill(obtained.begin() + long(s), obtained.begin() + long(e), 0);
      }
      // The inner iterator was used directly, past the wrapper, so the wrapper's count has to be
      // brought up by the same number of draws.
      wrapper->addDraws(uint64_t(k));
    } else {
      for (int32_t i = 0; i < k; ++i) wrapper->advance();
    }
    s = e;
  }
  for (size_t i = 0; i < n; ++i) {
    // The block below must end before merge(), which locks the same stripe again.
    CacheEntry::Responses& r = responsesOf(*entries[i], kind);
    {
      // Repeated samples carry no uncertainty estimate.
      std::lock_guard<std::mutex> lock(stripeOf(entries[i].get()));
      std::fill(r.uncertainties.begin(), r.uncertainties.end(), 0.0);
      std::fill(r.uncertaintyKnown.begin(), r.uncertaintyKnown.end(), 1);
    }
    merge(kind, *entries[i], out + outOffsets[i], nullptr, missing[i], obtained[i] != 0);
  }
  trimAfter(size);
}

bool GenericCache::evaluateUncertainty(const Kind& kind, const double* x, double* out, const int32_t* mask) {
  // False here means that the problem has no uncertain response of this kind, and neither point
  // nor output is touched.
  if (kind.count <= 0 || std::none_of(kind.uncertain.begin(), kind.uncertain.end(), [](int32_t u) { return u != 0; })) {
    return false;
  }
  checkPoint(x);
  // Without a point or an output the call is just the question whether uncertainties are
  // available.
  if (!x || !out) return true;
  const size_t m = size_t(kind.count);
  std::fill(out, out + m, 0.0);
  const std::vector<double> full = fullPoint(x);
  if (!caching()) {
    std::vector<int32_t> asked(m, 0);
    bool any = false;
    for (size_t j = 0; j < m; ++j) {
      asked[j] = wanted(mask, int32_t(j)) && kind.uncertain[j] != 0;
      any = any || asked[j];
    }
    if (!any) return true;
    if (isStopped()) return false;
    std::vector<double> values(m, 0.0);
    if (callEvaluate(kind, full.data(), values.data(), out, asked.data(), nullptr) != 0) return true;
    markStopped();
    return false;
  }
  if (hasSampleIterator_) return true;
  EntryPtr entry;
  SampleIteratorPtr none;
  uint64_t serial = 0, size = 0;
  findOrCreateEntry(entry, x, none, serial, size);
  CacheEntry::Responses& r = responsesOf(*entry, kind);
  std::vector<int32_t> missing(m, 0);
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(stripeOf(entry.get()));
    for (size_t j = 0; j < m; ++j) {
      // Only responses declared uncertain and not yet estimated are requested; the rest are
      // answered from the entry, or stay at the zero written above.
      missing[j] = wanted(mask, int32_t(j)) && kind.uncertain[j] != 0 && !r.uncertaintyKnown[j];
      any = any || missing[j];
    }
  }
  bool obtained = true;
  // An evaluation yields values along with the uncertainties. They start as hole markers, so that
  // those really delivered can be stored below and spare a later evaluation.
  std::vector<double> values(m, holeMarker());
  if (any) {
    // Nothing new may be asked after a stop, so the call reports failure instead of an incomplete
    // estimate.
    if (isStopped()) return false;
    obtained = callEvaluate(kind, full.data(), values.data(), out, missing.data(), nullptr) != 0;
    if (!obtained) markStopped();
  }
  {
    std::lock_guard<std::mutex> lock(stripeOf(entry.get()));
    for (size_t j = 0; j < m; ++j) {
      // As in merge(), a value that another thread stored in the meantime is kept.
      if (missing[j] && obtained && !isHoleMarker(values[j]) && !r.known[j]) {
        r.values[j] = values[j];
        r.known[j] = 1;
      }
      if (!missing[j]) {
        if (r.uncertaintyKnown[j]) out[j] = r.uncertainties[j];
      } else if (obtained && !r.uncertaintyKnown[j]) {
        r.uncertainties[j] = out[j];
        r.uncertaintyKnown[j] = 1;
      } else if (!obtained) {
        out[j] = kNaN;
      }
      if (kind.uncertain[j] == 0) r.uncertaintyKnown[j] = 1;
    }
  }
  trimAfter(size);
  return obtained;
}

// Serves three kinds of request: the entry count alone, the row and column pattern, or the values.
// Gradient values are never stored. With frozen variables the full pattern is kept, and entries in
// frozen columns are left out of all three answers.
void GenericCache::evaluateGradients(Kind& kind, const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                     double* values, const int32_t* mask, SampleIteratorPtr sample) {
  if (values) checkPoint(x);
  if (caching() && sample) {
    // The problem must receive its own iterator, not the counting wrapper.
    if (const auto wrapper = std::dynamic_pointer_cast<WrappedSampleIterator>(sample)) sample = wrapper->inner();
  }
  // Without frozen variables the problem's answer is already in the right numbering and goes
  // straight to the caller.
  if (!anyFrozen()) {
    if (!isStopped()) {
      const std::vector<double> full = x ? fullPoint(x) : std::vector<double>();
      if (callGradients(kind, x ? full.data() : nullptr, nonZeros, rows, columns, values, mask, sample) == 0) {
        markStopped();
      }
    } else if (values) {
      // After a stop the gradient is delivered as zeros, unlike the responses, which become NaN.
      std::fill(values, values + std::max(kind.gradientsCount, 0), 0.0);
    }
    return;
  }
  Kind& k = kind;
  if (!rows && !columns && !values) {
    int32_t count = 0;
    callGradients(kind, nullptr, &count, nullptr, nullptr, nullptr, mask, sample);
    if (count != 0) {
      boost::upgrade_lock<qx::opt::SharedMutex> lock(k.gradientsLock);
      // The pattern is fetched once, at the first count request. The upgrade lock keeps two
      // threads from filling it together.
      if (k.gradientColumns.empty()) {
        boost::upgrade_to_unique_lock<qx::opt::SharedMutex> exclusive(lock);
        k.gradientRows.assign(size_t(std::max(count, 0)), 0);
        k.gradientColumns.assign(size_t(std::max(count, 0)), 0);
        callGradients(kind, nullptr, &count, k.gradientRows.data(), k.gradientColumns.data(), nullptr, mask, sample);
      }
      count = 0;
      // Counts what is left after dropping frozen columns: for the columns 0, 1, 1, 2 with
      // variable 1 frozen the answer is 2.
      for (int32_t column : k.gradientColumns) count += frozenValues_.count(column) ? 0 : 1;
    }
    *nonZeros = count;
    return;
  }
  boost::shared_lock<qx::opt::SharedMutex> lock(k.gradientsLock);
  // The pattern request relies on an earlier count request, which loads the pattern and tells the
  // caller how large its arrays must be.
  if (!values) {
    int32_t out = 0;
    for (size_t e = 0; e < k.gradientColumns.size(); ++e) {
      if (frozenValues_.count(k.gradientColumns[e])) continue;
      rows[out] = k.gradientRows[e];
      // Columns are renumbered for the reduced problem: with variable 1 frozen, full column 2 is
      // reported as 1. Rows number responses and stay as they are.
      columns[out] = fullToAliveIndex(k.gradientColumns[e]);
      ++out;
    }
    return;
  }
  int32_t m = int32_t(k.gradientColumns.size());
  // The problem fills the gradient for all variables, so a buffer of full length is needed before
  // the frozen columns can be taken out. It starts at zero, which is also what the caller gets
  // after a stop.
  std::vector<double> buffer(size_t(m), 0.0);
  if (!isStopped()) {
    const std::vector<double> full = fullPoint(x);
    if (callGradients(kind, full.data(), &m, nullptr, nullptr, buffer.data(), mask, sample) == 0) markStopped();
  }
  int32_t out = 0;
  // Skips the same entries in the same order as the pattern request, so value number e reported
  // here belongs to row and column number e reported there.
  for (size_t e = 0; e < k.gradientColumns.size(); ++e) {
    if (!frozenValues_.count(k.gradientColumns[e])) values[out++] = buffer[e];
  }
}

// ---- the slots ----

void GenericCache::evaluateKind(bool objectives, const double* x, double* out, const int32_t* mask,
                                SampleIteratorPtr sample) {
  // The slots differ only in the flag that selects the objectives' or the constraints' record;
  // both kinds share the code above.
  evaluate(kindOf(objectives), x, out, mask, std::move(sample));
}

void GenericCache::evaluateKindBatch(bool objectives, const double* x, const int32_t* xOffsets, double* out,
                                     const int32_t* outOffsets, int32_t count, const int32_t* mask,
                                     SampleIteratorPtr sample) {
  evaluateBatch(kindOf(objectives), x, xOffsets, out, outOffsets, count, mask, std::move(sample));
}

void GenericCache::evaluateKindRepeated(bool objectives, const double* x, double* out, const int32_t* outOffsets,
                                        SampleIteratorPtr sample, int32_t count, const int32_t* mask) {
  evaluateRepeated(kindOf(objectives), x, out, outOffsets, std::move(sample), count, mask);
}

bool GenericCache::evaluateKindUncertainty(bool objectives, const double* x, double* out, const int32_t* mask) {
  return evaluateUncertainty(kindOf(objectives), x, out, mask);
}

void GenericCache::evaluateKindGradients(bool objectives, const double* x, int32_t* nonZeros, int32_t* rows,
                                         int32_t* columns, double* values, const int32_t* mask,
                                         SampleIteratorPtr sample) {
  evaluateGradients(kindOf(objectives), x, nonZeros, rows, columns, values, mask, std::move(sample));
}

}  // namespace opt
}  // namespace qx
