/*
 * Turns a user's stochastic problem into the index layout of the deterministic problem solved in
 * its place. The constructor asks the problem for its counts, costs, bounds and constraint kinds,
 * rejects inconsistent answers with InvalidProblem, and sorts each constraint into an expectation
 * row or into one or two chance sides. Expectation rows come first in the reformulated constraints
 * and chance sides follow; constraintsMap links each underlying constraint to its rows. The
 * reformulated cost and linearity queries rely on that order, so they make sense only on a fully
 * constructed layout.
 */
#include "opt/stochastic/StochasticLayout.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/ChanceTuning.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kInfinity = kOptimizerInfinity;
constexpr double kBoundTolerance = 2.220446049250313e-12;

// The tolerance scales with the magnitude of v, so a bound that differs from the infinity constant
// by rounding alone still counts as infinite.
bool isMinusInfinity(double v) {
  return std::fabs(v + kInfinity) <= (std::min(kInfinity, std::fabs(v)) + 1.0) * kBoundTolerance;
}
bool isPlusInfinity(double v) {
  return std::fabs(v - kInfinity) <= (std::min(kInfinity, std::fabs(v)) + 1.0) * kBoundTolerance;
}

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

// The steps depend on each other: constraints must be sorted before the number of chance sides is
// known, and that number fixes the mode, the variable count and whether tuning can stay on. Arrays
// are filled with defaults before each call into the problem, so entries it leaves untouched keep
// a defined value.
StochasticLayout::StochasticLayout(const OptionsList& options, UserProblemInterface& problem, const Request& request,
                                   const LoggerPtr& logger, const LoggerDataPtr& loggerData)
    : type(request.type),
      mode(request.mode),
      emulateExpensive(request.emulateExpensive),
      constraintsTolerance(request.constraintsTolerance),
      regulator(std::fabs(request.regulator)),
      regulatorOffset(0.25 * std::fabs(request.regulator)),
      chanceTuning(request.chanceTuner != nullptr),
      chanceTuner(request.chanceTuner) {
  // Whole batches of repeated evaluations for every parallel evaluator.
  const int32_t concurrency = std::max(1, options.getInt("/Adapters/maximal_concurrency"));
  // Rounds up to a multiple of the concurrency; the outer remainder leaves exact multiples alone.
  // With concurrency 4, a request of 10 gives 10 + (4 - 2) % 4 = 12, while 12 stays 12.
  sampleSize = request.sampleSize + (concurrency - request.sampleSize % concurrency) % concurrency;
  tuningWindow = chanceTuner ? chanceTuner->windowLength() : 0;
  querySize = options.getInt("/Adapters/query_size");

  variablesCount = problem.variablesCount();
  objectivesCount = problem.objectivesCount();
  underlyingConstraintsCount = constraintsCount = problem.constraintsCount();
  const int32_t n = variablesCount, K = objectivesCount, m = underlyingConstraintsCount;

  // Constraints without objectives are accepted; that case gets its own regulator at the end of
  // the constructor.
  if (K == 0 && m == 0) throw InvalidProblem("Empty problem: neither functions nor constraints are defined");
  if (type == STOCHASTIC_PROBLEM_MEAN_VARIANCE && K != 2)
    throw InvalidProblem(std::string(type.toString()) + " problem type is incompatible with " + std::to_string(K) +
                         " objectives (MUST have K=2)");

  if (K >= 1) {
    objectiveCosts.assign(K, 0);
    cheapObjectives.assign(K, 1);
    if (emulateExpensive)
      std::fill(objectiveCosts.begin(), objectiveCosts.end(), 1);
    else
      problem.defineObjectivesCosts(objectiveCosts.data());
    for (int32_t k = 0; k < K; ++k) {
      if (objectiveCosts[k] == 0) continue;
      if (objectiveCosts[k] != 1) throw InvalidProblem("Invalid function cost");
      haveExpensiveObjectives = true;
      cheapObjectives[k] = 0;
    }
    // Both objectives of this type share one cost, so the second takes that of the first whatever
    // the problem declared for it.
    if (type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) {
      objectiveCosts[1] = objectiveCosts[0];
      cheapObjectives[1] = cheapObjectives[0];
    }
  }

  if (m >= 1) {
    std::vector<double> lower(m, -kInfinity), upper(m, kInfinity);
    problem.defineConstraintsBounds(lower.data(), upper.data());
    for (int32_t c = 0; c < m; ++c) {
      // The negated form also rejects NaN, which fails every comparison.
      if (!(lower[c] >= -kInfinity && upper[c] <= kInfinity)) throw InvalidProblem("Invalid constraints bounds");
      // This guarantees at least one finite bound, so a cheap chance constraint below always
      // yields at least one side.
      if (isMinusInfinity(lower[c]) && isPlusInfinity(upper[c]))
        throw InvalidProblem("Unbounded constraints are not supported");
    }
    constraintCosts.assign(m, 0);
    problem.defineConstraintsCosts(constraintCosts.data());
    std::vector<int32_t> kinds(m, 0);
    std::vector<double> thresholds(m, 0.0);
    problem.defineConstraintsTypes(kinds.data(), thresholds.data());
    for (int32_t c = 0; c < m; ++c) {
      const int32_t cost = constraintCosts[c], kind = kinds[c];
      const double alpha = thresholds[c];
      if (cost != 0 && cost != 1) throw InvalidProblem("Unknown constraint cost");
      if (kind != 0 && kind != 1) throw InvalidProblem("Unknown constraint type");
      // The threshold is checked for chance constraints only; for expectation constraints it is
      // ignored.
      if (kind == 1 && !(alpha >= 1e-4 && alpha <= 0.9999))
        throw InvalidProblem("Illegal chance constraint threshold parameter");
      if (cost == 1) haveExpensiveConstraints = true;
      // Expensive chance constraints are kept whole as a single row beside the expectations. Only
      // cheap ones are split into sides.
      if (kind == 0 || cost == 1) {
        const ConstraintTypeEnum t = kind == 0 ? EXPECTATION : EXPENSIVE_CHANCE;
        if (kind == 1) {
          haveExpensiveChances = true;
          minimalChanceThreshold = std::min(minimalChanceThreshold, alpha);
        }
        constraintsMap.push_back({t, {int32_t(expectationConstraints.size())}});
        expectationConstraints.push_back({c, t, lower[c], upper[c]});
        continue;
      }
      const bool lowerFinite = !isMinusInfinity(lower[c]), upperFinite = !isPlusInfinity(upper[c]);
      // A two-sided chance constraint divides its threshold evenly, so the shares add up to alpha
      // again: 0.1 with both bounds finite gives 0.05 per side, with one bound the full 0.1.
      const double share = lowerFinite && upperFinite ? 0.5 : 1.0;
      minimalChanceThreshold = std::min(minimalChanceThreshold, alpha);
      MappedConstraint mapped{CHANCE, {}};
      if (lowerFinite) {
        // Provisional index, counted within chanceSides alone, because the number of expectation
        // rows is not known until the loop ends.
        mapped.indices.push_back(int32_t(chanceSides.size()));
        chanceSides.push_back({c, lower[c], share * alpha, -1});
      }
      if (upperFinite) {
        mapped.indices.push_back(int32_t(chanceSides.size()));
        chanceSides.push_back({c, upper[c], share * alpha, +1});
      }
      constraintsMap.push_back(mapped);
    }
    const int32_t nE = expectationCount();
    // Moves chance indices behind the expectation rows. For an expectation, a two-sided cheap
    // chance and another expectation, nE is 2 and the chance indices {0, 1} become {2, 3}, giving
    // 4 reformulated constraints from 3.
    for (auto& mapped : constraintsMap)
      if (mapped.type == CHANCE)
        for (auto& index : mapped.indices) index += nE;
    constraintsCount = nE + sidesCount();
    cheapConstraints.assign(m, 1);
    for (int32_t c = 0; c < m; ++c)
      if (constraintCosts[c] == 1) cheapConstraints[c] = 0;
    constraintsLower.assign(constraintsCount, -kInfinity);
    // Default for chance sides: the row must stay below zero by the tolerance. The loop below
    // replaces it for the first nE rows.
    constraintsUpper.assign(constraintsCount, -constraintsTolerance);
    for (int32_t k = 0; k < nE; ++k) {
      const auto& r = expectationConstraints[k];
      if (r.type == EXPECTATION) {
        constraintsLower[k] = r.lower;
        constraintsUpper[k] = r.upper;
      } else {
        // An expensive chance row is bounded by its threshold, not by the user's bounds, and its
        // lower bound stays infinite.
        constraintsUpper[k] = thresholds[r.index];
      }
    }
    if (sidesCount() > 0) {
      rScalings.assign(sidesCount(), 1.0);
      cScalings = rScalings;
    }
  }
  const int32_t nS = sidesCount();
  if (nS == 0) mode = REDUCED;

  // Extended mode appends one variable per chance side after the user's n. The problem receives
  // the longer arrays, and the loop below resets the tail to [0, infinity) with zero resolution
  // whatever was written there.
  const int32_t nPrime = n + (mode == EXTENDED ? nS : 0);
  variablesLower.assign(nPrime, -kInfinity);
  variablesUpper.assign(nPrime, kInfinity);
  variablesResolution.assign(nPrime, 0.0);
  problem.defineBounds(variablesLower.data(), variablesUpper.data());
  problem.defineVariablesResolution(variablesResolution.data());
  for (int32_t i = 0; i < nPrime; ++i) {
    if (!(variablesLower[i] >= -kInfinity && variablesUpper[i] <= kInfinity))
      throw InvalidProblem("Invalid variables bounds");
    if (i >= n) {
      variablesLower[i] = 0.0;
      variablesUpper[i] = kInfinity;
      variablesResolution[i] = 0.0;
    }
  }

  if (chanceTuning) {
    if (nS == 0 || tuningWindow < 1) {
      logDebug(logger, loggerData,
               qv::toolbox::text::classicFormat("%1%, chance tuning disabled") %
                   (nS == 0 ? "No chance constraints found" : "Illegal chance tuning window"));
      chanceTuning = false;
      chanceTuner = nullptr;
      tuningWindow = 0;
    } else {
      // Null output pointers make this a query for the number of gradient entries only. It is
      // skipped when constraints are expensive.
      const SampleIteratorPtr sample = problem.initialSampleIterator();
      int32_t nonZeros = 0;
      if (!haveExpensiveConstraints)
        problem.evaluateConstraintsGradients(variablesLower.data(), &nonZeros, nullptr, nullptr, nullptr, nullptr,
                                             sample);
      // Without reported gradient entries, or with expensive constraints, the window grows with
      // the dimension: 5 with 12 variables becomes 60.
      if (haveExpensiveConstraints || nonZeros == 0) tuningWindow *= nPrime;
      std::vector<double> rNew, cNew;
      // The tuner's scalings are taken as a pair or not at all: both need one entry per side, r in
      // (0, 1] and c positive. Otherwise the unit scalings stay.
      if (chanceTuner->newScalings(rNew, cNew) && int32_t(rNew.size()) == nS && int32_t(cNew.size()) == nS &&
          std::all_of(rNew.begin(), rNew.end(), [](double r) { return r > 0.0 && r <= 1.0; }) &&
          std::all_of(cNew.begin(), cNew.end(), [](double c) { return c > 0.0; })) {
        rScalings = rNew;
        cScalings = cNew;
      }
    }
  }
  if (K == 0) cspRegulator = options.getDouble("/OptimizationManager/csp_regulator");
  if (logger && logger->isEnabled(LoggingLevelEnum::Trace, loggerData)) logTrace(logger, loggerData, describe());
}

std::vector<int32_t> StochasticLayout::reformulatedObjectiveCosts() const {
  // A problem without objectives is still given one objective entry, expensive only under
  // emulation.
  if (objectivesCount == 0) return {emulateExpensive ? 1 : 0};
  return objectiveCosts;
}

std::vector<int32_t> StochasticLayout::reformulatedConstraintCosts() const {
  std::vector<int32_t> costs(constraintsCount, 0);
  // Chance sides keep cost 0, since only cheap chance constraints are split into sides.
  for (int32_t k = 0; k < expectationCount(); ++k) costs[k] = constraintCosts[expectationConstraints[k].index];
  return costs;
}

std::vector<int32_t> StochasticLayout::reformulatedConstraintLinearity(UserProblemInterface& problem) const {
  std::vector<int32_t> out(constraintsCount, ExternalUserProblemEnums::GENERIC);
  if (underlyingConstraintsCount == 0) return out;
  std::vector<int32_t> underlying(underlyingConstraintsCount, ExternalUserProblemEnums::GENERIC);
  problem.defineConstraintsLinearity(underlying.data());
  for (int32_t c = 0; c < underlyingConstraintsCount; ++c) {
    if (underlying[c] < 0 || underlying[c] > 2) throw InvalidProblem("Invalid constraints linearity");
    const auto& mapped = constraintsMap[c];
    // Linearity carries over only to cheap expectation constraints, which have exactly one row;
    // all other rows stay GENERIC. The range check above still covers every constraint.
    if (mapped.type == EXPECTATION && cheapConstraints[c]) out[mapped.indices.front()] = underlying[c];
  }
  return out;
}

// Counts are those of the reformulation: a two-sided cheap chance constraint adds two to the
// 'Chance' line, and an expensive one is counted among the expectations.
std::string StochasticLayout::describe() const {
  qv::toolbox::text::ClassicStringStream s;
  s << "Stochastic problem inited:\n";
  s << "    Type:                    " << type.toString() << "\n";
  s << "    Mode:                    " << mode.toString() << "\n";
  s << "    Nsample:                 " << sampleSize << "\n";
  s << "    Regulator:               " << regulator << "\n";
  s << "    Chance tuning?           " << yesNo(chanceTuning) << "\n";
  if (chanceTuning) s << "           Tuning window     " << tuningWindow << "\n";
  s << "    Dimensionality:          " << reformulatedVariablesCount() << "\n";
  s << "    Objectives:              " << objectivesCount;
  if (haveExpensiveObjectives) s << " [expensive " << (emulateExpensive ? "emulated" : "present") << "]";
  s << "\n";
  s << "    Underlying constraints:  " << underlyingConstraintsCount;
  if (haveExpensiveConstraints) s << " [expensive present]";
  s << "\n";
  s << "    Expectation constraints: " << expectationCount() << "\n";
  s << "    'Chance' constraints:    " << sidesCount() << "\n";
  s << "    Have expensive chances?  " << yesNo(haveExpensiveChances) << "\n";
  return s.str();
}

}  // namespace qx::opt
