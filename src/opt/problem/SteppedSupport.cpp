/*
 * Reads a problem's stepped variables once, in the constructor, and keeps their checked levels as
 * sorted sets keyed by the original variable index. The methods that move a value onto a level
 * find its neighbours through bracketLevels, which first clamps the value into the level range, so
 * they rely on each stored set being non-empty, which the constructor enforces. onLevel is the one
 * tolerance test for whether two numbers count as equal. The two counting functions at the end
 * query the problem directly and need no SteppedSupport object.
 */
#include "opt/problem/SteppedSupport.h"

#include "opt/common/Logger.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qx {
namespace opt {

namespace {

constexpr double kBig = kOptimizerInfinity;

// The tolerance is relative for large magnitudes and absolute near zero: around level 0 it is
// about 2.2e-12, around level 1000 about 2.2e-9. A NaN on either side fails the comparison and so
// lies on no level.
bool onLevel(double x, double level) {
  return std::fabs(x - level) <= (std::min(std::fabs(level), std::fabs(x)) + 1) * 2.220446049250313e-12;
}

// A zero or negative n yields an empty list without asking the problem; entries that the problem
// leaves unwritten stay 0.
std::vector<int32_t> typesOf(ExternalUserProblemDesignSpaceInterface& problem, int32_t n) {
  std::vector<int32_t> types(size_t(std::max(n, 0)), 0);
  if (n > 0) problem.defineVariablesTypes(types.data());
  return types;
}

}  // namespace

SteppedSupport::SteppedSupport(ExternalUserProblemDesignSpaceInterface& problem, bool verbose)
    : nx_(problem.variablesCount()) {
  const std::vector<int32_t> types = typesOf(problem, nx_);
  const auto stepped = std::count(types.begin(), types.end(), int32_t(STEPPED));
  if (stepped == 0) throw InvalidProblem("No stepped variables found");
  const size_t n = size_t(nx_);
  // Entries that the problem does not write keep these defaults: unbounded, with zero resolution.
  std::vector<double> lower(n, -kBig), upper(n, kBig), resolution(n, 0.0);
  problem.defineBounds(lower.data(), upper.data());
  problem.defineVariablesResolution(resolution.data());
  LoggerPtr logger;
  if (verbose) {
    logger = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
    logInfo(logger, nullptr, qv::toolbox::text::classicFormat("Detected %1% stepped variables") % stepped);
  }
  // k numbers the stepped variables alone and appears in the log lines, while the exceptions name
  // the original index i.
  int32_t k = 0;
  for (int32_t i = 0; i < nx_; ++i) {
    double& lo = lower[size_t(i)];
    double& hi = upper[size_t(i)];
    // Bounds that agree within the tolerance collapse to their midpoint before the order check, so
    // lo = 1 with hi = 1 - 1e-13 is a fixed variable rather than an invalid one.
    if (onLevel(hi, lo)) lo = hi = (lo + hi) * 0.5;
    if (lo > hi) throw InvalidProblem("Invalid variables bounds");
    if (types[size_t(i)] != STEPPED) continue;
    const int32_t count = problem.steppedLevelsCount(i);
    if (count < 1)
      throw InvalidProblem((qv::toolbox::text::classicFormat("No levels defined stepped variable %1%") % i).str());
    std::vector<double> buffer(size_t(count), -kBig);
    problem.defineSteppedLevels(i, buffer.data());
    // This has to come before the set is built: a NaN has no place in the ordering that std::set
    // depends on.
    if (!Numerics::isFinite(buffer.data(), count)) {
      throw InvalidProblem(
          (qv::toolbox::text::classicFormat("Undefined/invalid levels given for stepped variable %1%") % i).str());
    }
    // The set sorts the levels and merges equal ones; the size comparison below relies on that
    // merging to find duplicates.
    Levels levels(buffer.begin(), buffer.end());
    // An end level that misses its bound only by rounding is replaced by the bound itself, so a
    // level of -1e-13 with a lower bound of 0 passes the bound check below. Set elements cannot be
    // modified in place, hence the erase and insert.
    if (onLevel(*levels.begin(), lo) && *levels.begin() != lo) {
      levels.erase(levels.begin());
      levels.insert(lo);
    }
    if (onLevel(*levels.rbegin(), hi) && *levels.rbegin() != hi) {
      levels.erase(std::prev(levels.end()));
      levels.insert(hi);
    }
    // Counting after the replacement also catches two levels that became one at a bound: -1e-13
    // and 0 with lo = 0 leave a single 0 where two were declared.
    if (levels.size() != size_t(count)) {
      throw InvalidProblem(
          (qv::toolbox::text::classicFormat("Duplicated levels detected in stepped variable %1%") % i).str());
    }
    if (lo > *levels.begin()) {
      throw InvalidProblem(
          (qv::toolbox::text::classicFormat("Stepped levels violate lower box bound for variable %1%") % i).str());
    }
    if (*levels.rbegin() > hi) {
      throw InvalidProblem(
          (qv::toolbox::text::classicFormat("Stepped levels violate upper box bound for variable %1%") % i).str());
    }
    if (verbose) {
      // A single level has no gaps, and the statistics below would divide by count - 1 = 0.
      if (count == 1) {
        logInfo(logger, nullptr,
                qv::toolbox::text::classicFormat("Stepped var %1%: frozen at level %2%") % k % *levels.begin());
      } else {
        double sum = 0, squares = 0;
        for (auto it = std::next(levels.begin()); it != levels.end(); ++it) {
          const double gap = *it - *std::prev(it);
          sum += gap;
          squares += gap * gap;
        }
        const double mean = sum / (count - 1);
        // Levels 0, 1, 3 have gaps 1 and 2: mean 1.5, mean square 2.5, deviation sqrt(2.5 - 2.25)
        // = 0.5. The max keeps a tiny negative rounding result out of the square root.
        const double dev = std::sqrt(std::max(0.0, squares / (count - 1) - mean * mean));
        const double r = resolution[size_t(i)];
        logInfo(
            logger, nullptr,
            qv::toolbox::text::classicFormat("Stepped var %1%: %2% levels, mean spacing %3% +/- %4%, resolution %5%") %
                k % count % mean % dev % r);
        // With mean 1.5 and deviation 0.5 the limit is 0.5, so a resolution of 0.4 warns and 0.5
        // does not. Where the deviation exceeds the mean the limit is 0, and no resolution from 0
        // up warns.
        if (r < 0.5 * std::max(0.0, mean - dev)) {
          logWarning(logger, nullptr,
                     qv::toolbox::text::classicFormat(
                         "Stepped var %1%: resolution %2% is small wrt step size mean/dispersion %3%/%4% - "
                         "expect inaccuracies!") %
                         k % r % mean % dev);
        }
      }
    }
    levelsByVariable_.emplace(i, std::move(levels));
    // Variables are visited in ascending order, so this list runs in the same order as the map;
    // lowerLevelsAndSpacings depends on that for its second result.
    steppedIndices_.push_back(i);
    ++k;
  }
}

const SteppedSupport::Levels& SteppedSupport::levels(int32_t index) const {
  const auto found = levelsByVariable_.find(index);
  if (found == levelsByVariable_.end()) {
    throw Exception(
        (qv::toolbox::text::classicFormat("Original index %1% was NOT found in stepped vars") % index).str());
  }
  return found->second;
}

namespace {

// A value below the midpoint of its bracket goes down, any other goes up: between 1 and 3, x = 2
// gives 3. At the last level both ends of the bracket are equal, so either choice is the same.
double snapValue(double x, const SteppedSupport::Levels& levels) {
  const auto bracket = bracketLevels(&x, levels);
  return (bracket.first + bracket.second) / 2 > x ? bracket.first : bracket.second;
}

}  // namespace

std::vector<double> SteppedSupport::snap(const double* x) const {
  std::vector<double> y(x, x + nx_);
  for (const auto& variable : levelsByVariable_) {
    y[size_t(variable.first)] = snapValue(y[size_t(variable.first)], variable.second);
  }
  return y;
}

// Bounds that are already tighter stay: with last level 3, an upper bound of 2.5 remains 2.5, so a
// result need not be a level itself.
void SteppedSupport::clampBounds(double* lower, double* upper) const {
  for (const auto& variable : levelsByVariable_) {
    lower[variable.first] = std::max(lower[variable.first], *variable.second.begin());
    upper[variable.first] = std::min(upper[variable.first], *variable.second.rbegin());
  }
}

// The first result is indexed by variable, the second by position in steppedIndices(). A value
// below the first level is moved up to it, and its spacing is the first gap.
std::pair<std::vector<double>, std::vector<double>> SteppedSupport::lowerLevelsAndSpacings(const double* x) const {
  std::pair<std::vector<double>, std::vector<double>> out(std::vector<double>(x, x + nx_),
                                                          std::vector<double>(steppedIndices_.size(), 0.0));
  size_t j = 0;
  for (const auto& variable : levelsByVariable_) {
    double v = x[variable.first];
    const auto bracket = bracketLevels(&v, variable.second);
    out.first[size_t(variable.first)] = bracket.first;
    out.second[j++] = bracket.second - bracket.first;
  }
  return out;
}

// A value within the tolerance is handed back unchanged, not replaced by the exact level. An index
// that is not stepped throws from levels().
bool SteppedSupport::checkLevel(double x, int32_t index, double* nearest) const {
  const Levels& l = levels(index);
  const bool on = isOnLevel(x, l);
  if (nearest) *nearest = on ? x : snapValue(x, l);
  return on;
}

// Handling both ends first guarantees that the search below finds a level above x and one before
// it. Those two neighbours suffice, as every other level is farther away.
bool isOnLevel(double x, const SteppedSupport::Levels& levels) {
  if (x < *levels.begin()) return onLevel(x, *levels.begin());
  if (x >= *levels.rbegin()) return onLevel(x, *levels.rbegin());
  const auto above = levels.upper_bound(x);
  return onLevel(x, *above) || onLevel(x, *std::prev(above));
}

std::pair<double, double> bracketLevels(double* x, const SteppedSupport::Levels& levels) {
  *x = std::min(std::max(*x, *levels.begin()), *levels.rbegin());
  // upper_bound finds the first level strictly above, so a value exactly on a level takes it as
  // the lower end: with levels 0, 1, 3, x = 1 gives (1, 3).
  const auto hi = levels.upper_bound(*x);
  if (hi == levels.end()) return {*levels.rbegin(), *levels.rbegin()};
  return {*std::prev(hi), *hi};
}

int32_t countSteppedVariables(ExternalUserProblemDesignSpaceInterface& problem) {
  const std::vector<int32_t> types = typesOf(problem, problem.variablesCount());
  return int32_t(std::count(types.begin(), types.end(), int32_t(STEPPED)));
}

// Summing logarithms avoids the overflow that the product of the counts could reach: two integers
// in 0..9 and four levels give ln 10 + ln 10 + ln 4 = ln 400.
double discreteSpaceLogSize(ExternalUserProblemDesignSpaceInterface& problem) {
  const int32_t nx = problem.variablesCount();
  const std::vector<int32_t> types = typesOf(problem, nx);
  const auto integers = std::count(types.begin(), types.end(), int32_t(INTEGER));
  const auto stepped = std::count(types.begin(), types.end(), int32_t(STEPPED));
  if (integers + stepped != nx) return -1;
  std::vector<double> lower(size_t(std::max(nx, 0)), -kBig), upper(size_t(std::max(nx, 0)), kBig);
  if (integers >= 1) {
    problem.defineBounds(lower.data(), upper.data());
    for (int32_t i = 0; i < nx; ++i) {
      if (lower[size_t(i)] - upper[size_t(i)] > 2.220446049250313e-12) throw InvalidProblem("Invalid box bounds");
    }
    // The extremes run over all variables, so an unbounded stepped variable also makes the result
    // -1 as soon as one integer variable is present.
    const double smallest = *std::min_element(lower.begin(), lower.end());
    const double largest = *std::max_element(upper.begin(), upper.end());
    if (smallest < -kBig || onLevel(smallest, -kBig) || largest > kBig || onLevel(largest, kBig)) return -1;
  }
  double sum = 0;
  for (int32_t i = 0; i < nx; ++i) {
    if (types[size_t(i)] == INTEGER) {
      // Counts the integers inside possibly fractional bounds: [0, 9] gives 9 + 1 - 0 = 10, [0.2,
      // 0.5] gives 0 + 1 - 1 = 0.
      const double count = std::floor(upper[size_t(i)]) + 1 - std::ceil(lower[size_t(i)]);
      // An integer range that holds no integer has no design point.
      if (!(count >= 1)) throw InvalidProblem("Invalid box bounds");
      sum += std::log(count);
    } else {
      const int32_t levels = problem.steppedLevelsCount(i);
      if (levels <= 0) throw InvalidProblem("Found no discrete levels for stepped variable " + std::to_string(i));
      sum += std::log(double(levels));
    }
  }
  return sum;
}

}  // namespace opt
}  // namespace qx
