/*
 * Plans the designs to build for a requested point count, taking the caller's initial points into
 * account. workQueue turns the initial sample into level indices, ranks repeated rows and treats
 * the rows of equal rank as one set of distinct points. It then spends the requested count on
 * completing these sets in rank order, and whatever is left goes to full factorial copies and one
 * last array. Each queued array can only weaken the predicted type, which starts at the strongest
 * value. Requests that cannot meet the required array type end in a warning or an exception,
 * depending on the mode and on what is left.
 */
#include "anvil/doe/techniques/NoaJobs.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "anvil/doe/options/Options.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

namespace ex = qv::toolbox::exception;

namespace {

constexpr const char* kArrayTypeOption = "QXDOE/OrthogonalArray/ArrayType";

// A double as the standard output streams write it by default (six significant digits).
std::string streamText(double value) { return qv::toolbox::text::formatG(value); }

// The smallest multiple of step not below value, saturating at all ones: 5 with step 4 gives 5 + 3
// = 8. A step of 0 or all ones is returned as it is, so a saturated step stays recognisable to the
// caller.
uint64_t roundUp(uint64_t value, uint64_t step) {
  if (step == 0 || step == kAllOnes) return step;
  const uint64_t rest = value % step;
  if (rest == 0) return value;
  return value > kAllOnes - (step - rest) ? kAllOnes : value + (step - rest);
}

std::string requirementsText(ArrayRequirements requirements) {
  return option::OrthogonalArray_ArrayType.getEnumeratorName(requirements);
}

// The rows of the translated sample whose rank is the given one, column by column.
LevelColumns extractSet(const LevelColumns& translated, const std::vector<uint64_t>& ranks, uint64_t rank) {
  LevelColumns part(translated.size());
  for (std::size_t j = 0; j < translated.size(); ++j)
    for (std::size_t r = 0; r < ranks.size(); ++r)
      if (ranks[r] == rank) part[j].push_back(translated[j][r]);
  return part;
}

Job makeJob(bool fullFactorial, uint64_t count, uint64_t newCount, LevelColumns part) {
  Job job;
  job.fullFactorial = fullFactorial;
  job.count = count;
  job.newCount = newCount;
  job.initialPart = std::move(part);
  return job;
}

}  // namespace

// Matches by exact equality of doubles, going through the levels of each factor. Columns start at
// 0 and a match with level j >= 1 adds j, so the result is the index as long as a value matches
// one level at most. With levels 5, 7, 9 the value 9 gives 2, while 5 and an unknown 6 both stay
// at 0.
LevelColumns translateInitialSample(const InitialSample& sample, const FactorValues& factors) {
  LevelColumns out;
  if (sample.empty() || factors.empty()) return out;
  out.reserve(factors.size());
  for (const auto& factor : factors) {
    const std::vector<double>& v = factor.second;
    const uint64_t variable = factor.first;
    if (variable >= sample.columns)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage("Initial sample has fewer columns than the design space has variables."));
    Column column(static_cast<std::size_t>(sample.rows), 0);
    for (std::size_t j = v.size(); j-- > 1;)
      for (uint64_t r = 0; r < sample.rows; ++r)
        if (sample.at(r, variable) == v[j]) column[r] = static_cast<uint16_t>(column[r] + j);
    std::vector<double> invalid;
    for (uint64_t r = 0; r < sample.rows; ++r) {
      const double x = sample.at(r, variable);
      // Index 0 may mean level 0 or no match, so only a comparison with v[0] tells them apart. NaN
      // equals nothing and is therefore always reported.
      if (column[r] == 0 && !(x == v[0])) invalid.push_back(x);
    }
    if (!invalid.empty()) {
      // Taken before duplicates are removed: the message counts affected rows but lists distinct
      // values.
      const std::size_t unrecognised = invalid.size();
      // A plain < would treat NaN as equivalent to every number, which is not the strict weak
      // ordering std::sort requires.
      std::sort(invalid.begin(), invalid.end(), [](double a, double b) {
        // NaN last, all NaN values one value.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
      });
      invalid.erase(std::unique(invalid.begin(), invalid.end(),
                                [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }),
                    invalid.end());
      std::string message = "Initial sample contains " + std::to_string(unrecognised) +
                            " unknown values of the categorical variable #" + std::to_string(variable) +
                            "\nExpected values are: ";
      for (std::size_t j = 0; j < v.size(); ++j) message += (j ? ", " : "") + streamText(v[j]);
      message += "\nInvalid values are:";
      for (std::size_t t = 0; t < invalid.size(); ++t) {
        const std::size_t remaining = invalid.size() - t;
        // Up to ten distinct values are listed in full. With eleven, eight are shown, followed by
        // "and 3 more values...".
        if (t == 8 && remaining > 2) {
          message += ", and " + std::to_string(remaining) + " more values...";
          break;
        }
        message += (t ? ", " : " ") + streamText(invalid[t]);
      }
      QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(message));
    }
    out.push_back(std::move(column));
  }
  return out;
}

// Sorts row indices so that equal rows become neighbours, then lets each row take its
// predecessor's rank plus one. Rows A, B, A, A give the A rows ranks 0, 1, 2 and B rank 0. Rows of
// one rank are thus distinct, and a higher rank never has more rows than a lower one.
std::vector<uint64_t> duplicateRanks(const LevelColumns& columns, const std::vector<uint16_t>& levels, bool hashSafe) {
  std::vector<uint64_t> codes;
  computeRowCodes(columns, levels, codes);
  const std::size_t n = codes.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Comparing the columns after the codes keeps equal rows adjacent even if different rows share a
  // code.
  auto less = [&](std::size_t a, std::size_t b) {
    if (codes[a] != codes[b]) return codes[a] < codes[b];
    for (const Column& c : columns)
      if (c[a] != c[b]) return c[a] < c[b];
    return false;
  };
  auto equal = [&](std::size_t a, std::size_t b) {
    if (codes[a] != codes[b]) return false;
    // When the level product fits 64 bits, equal codes are taken as equal rows and the column
    // comparison is skipped.
    if (hashSafe) return true;
    for (const Column& c : columns)
      if (c[a] != c[b]) return false;
    return true;
  };
  std::sort(order.begin(), order.end(), less);
  std::vector<uint64_t> ranks(n, 0);
  for (std::size_t t = 1; t < n; ++t)
    if (equal(order[t], order[t - 1])) ranks[order[t]] = ranks[order[t - 1]] + 1;
  return ranks;
}

// A balanced design shows each level of a factor equally often, so the most frequent level fixes
// the minimum. Counts {2, 1, 0} on three levels need 2 * 3 = 6 runs, even though the set has only
// 3 rows. A label without rows gives 0, and an overflowing product gives all ones.
uint64_t requiredRunCount(const LevelColumns& columns, const std::vector<uint16_t>& levels,
                          const std::vector<uint64_t>& labels, uint64_t label) {
  uint64_t result = 0;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    std::vector<uint64_t> counts(levels[j], 0);
    for (std::size_t r = 0; r < labels.size(); ++r)
      if (labels[r] == label) ++counts[columns[j][r]];
    const uint64_t c = *std::max_element(counts.begin(), counts.end());
    if (c != 0 && levels[j] > kAllOnes / c) return kAllOnes;
    result = std::max(result, c * levels[j]);
  }
  return result;
}

// Divisibility of the run size sets the best type still possible, and max keeps the weaker of that
// and the current one, so a type never improves. With steps 10 and 20, 30 runs are at best
// Balanced and 40 at best Orthogonal.
DesignType updateType(DesignType type, uint64_t runs, const Properties& P) {
  DesignType floor = DesignType::Orthogonal;
  if (P.balancedStep == 0 || runs % P.balancedStep != 0)
    floor = DesignType::Irregular;
  else if (P.orthogonalStep == 0 || runs % P.orthogonalStep != 0)
    floor = DesignType::Balanced;
  return std::max(type, floor);
}

// Works on a budget e that starts at the requested count and shrinks with each job that extends an
// initial set. In complement mode one job at most extends the initial sample; otherwise several
// sets may each get their own job.
DesignType workQueue(const QueueInputs& in, std::deque<Job>& queue) {
  const Properties& P = in.properties;
  const ArrayRequirements requirements = P.requirements;
  auto warn = [&](const std::string& message) {
    // The log function is optional, and calling an empty std::function would throw.
    if (in.log) in.log(2, message);
  };
  uint64_t e = P.count;
  DesignType type = DesignType::FullFactorial;
  if (in.complement && e >= P.spaceSize) {
    queue.push_back(makeJob(true, P.spaceSize, P.spaceSize, {}));
    return DesignType::FullFactorial;
  }
  const bool hasInitial = !in.initialSample.empty();
  bool minimalSet = false;
  uint64_t minimalCount = kAllOnes;
  if (hasInitial) {
    const LevelColumns translated = translateInitialSample(in.initialSample, in.factors);
    const std::vector<uint64_t> ranks = duplicateRanks(translated, in.levels, in.hashSafe);
    // Ranks start at 0 without gaps, so the highest rank plus one is the number of sets.
    const uint64_t m = ranks.empty() ? 0 : *std::max_element(ranks.begin(), ranks.end()) + 1;
    std::vector<uint64_t> size(static_cast<std::size_t>(m), 0);
    for (uint64_t rank : ranks) ++size[rank];
    enum State { Open, Complete, Used };
    std::vector<State> state(static_cast<std::size_t>(m), Open);
    uint64_t completeSets = 0;
    for (uint64_t i = 0; i < m; ++i)
      if (size[i] == P.spaceSize) {
        state[i] = Complete;
        ++completeSets;
      }
    std::vector<uint64_t> required(static_cast<std::size_t>(m), 0);
    for (uint64_t i = 0; i < m; ++i) required[i] = requiredRunCount(translated, in.levels, ranks, i);
    if (!in.complement && m - completeSets >= 2) {
      std::string message = "The initial sample (" + std::to_string(in.initialSample.rows) +
                            " points) was splitted to " + std::to_string(m) + " sets (in order of compliment):";
      // Eleven sets are listed completely; from twelve on, only the first ten are, followed by the
      // number of the rest.
      const uint64_t listed = m < 12 ? m : 10;
      for (uint64_t i = 0; i < listed; ++i) {
        message += "\n  " + std::to_string(size[i]) + " points";
        if (state[i] == Complete) {
          message += ", full factorial";
          continue;
        }
        // With a nonzero step the differences below cannot go under zero: the most frequent level
        // occurs at least size / levels times, so required[i] is never less than size[i].
        const uint64_t B = roundUp(required[i], P.balancedStep);
        const uint64_t O = roundUp(required[i], P.orthogonalStep);
        message +=
            B == size[i] ? std::string(", balanced") : ", +" + std::to_string(B - size[i]) + " points to balanced";
        message +=
            O == size[i] ? std::string(", orthogonal") : ", +" + std::to_string(O - size[i]) + " points to orthogonal";
        if (P.spaceSize != kAllOnes)
          message += ", +" + std::to_string(P.spaceSize - size[i]) + " points to full factorial";
      }
      if (listed < m) message += "\n... and " + std::to_string(m - listed) + " more.";
      warn(message);
    }
    if (in.complement && completeSets > 0) {
      queue.push_back(makeJob(true, P.spaceSize, P.spaceSize, {}));
      return DesignType::FullFactorial;
    }
    const std::string near = requirements == ArrayRequirements::Balanced ? "balanced near " : "";
    // Lower ranks hold the larger sets and are served first. In complement mode the first set
    // handled ends the function by a return or an exception.
    for (uint64_t i = 0; i < m && e > 0; ++i) {
      if (state[i] == Complete) continue;
      const uint64_t E = size[i];
      // Finishing the full factorial is preferred whenever the budget covers the missing points.
      // With a space of 12, a set of 5 and a budget of 8, it takes 7 new points and leaves 1.
      if (P.spaceSize != kAllOnes && P.spaceSize - E <= e) {
        if (in.complement) {
          queue.push_back(makeJob(true, P.spaceSize, P.spaceSize, {}));
          return DesignType::FullFactorial;
        }
        queue.push_back(makeJob(true, P.spaceSize, P.spaceSize - E, extractSet(translated, ranks, i)));
        state[i] = Used;
        e -= P.spaceSize - E;
        continue;
      }
      uint64_t J = 0;
      if (requirements == ArrayRequirements::Irregular) {
        J = saturatingAdd(E, e);
      } else {
        const uint64_t step = requirements == ArrayRequirements::Balanced ? P.balancedStep : P.orthogonalStep;
        const uint64_t K = roundUp(required[i], step);
        // K is the smallest admissible run size holding the set, and spare is the budget left
        // after reaching it, used in whole steps. For E = 3, K = 4, step 4 and e = 10, spare is 9
        // and J = 4 + 8 = 12, costing 9 new points. The inner min keeps the subtraction from
        // wrapping when K is out of reach.
        const uint64_t spare = e - std::min(K - E, e);
        J = step == 0 || step == kAllOnes ? K : saturatingAdd(K, step * (spare / step));
      }
      if (J - E > e) {
        minimalSet = true;
        // Adds the shortfall to the original request: 4 requested and available but 9 needed gives
        // 9. The smallest such total over the sets is kept. Outside complement mode the set stays
        // Open and the next one is tried.
        minimalCount = std::min(minimalCount, saturatingAdd(P.count, J - E - e));
        if (in.complement)
          QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(
                       (qv::toolbox::text::classicFormat(
                            "Too few points to generate %2%orthogonal array. Minimal required points (taking "
                            "into account the initial sample given): %1%.") %
                        minimalCount % near)
                           .str()));
        continue;
      }
      const uint64_t before = e;
      queue.push_back(makeJob(false, J, J - E, extractSet(translated, ranks, i)));
      state[i] = Used;
      e -= J - E;
      type = updateType(type, J, P);
      if (in.complement) {
        // The run size moves in whole steps, so part of the budget may stay unused; the caller is
        // told the count actually used.
        if (J - E != before)
          warn((qv::toolbox::text::classicFormat(
                    "The requested count is not multiple of number needed for %2%orthogonal array with "
                    "respect to the initial sample given. Count %1% will be used instead.") %
                (J - E) % near)
                   .str());
        return type;
      }
    }
    bool open = false;
    // Sets left Open enter the prediction with the rows they have, which may weaken the type.
    for (uint64_t i = 0; i < m; ++i) {
      if (state[i] != Open) continue;
      open = true;
      if (type != DesignType::Irregular) type = updateType(type, size[i], P);
    }
    if (requirements != ArrayRequirements::Irregular) {
      const std::string quoted = "\"" + requirementsText(requirements) + "\"";
      if (open) {
        warn("The " + quoted + " requirement cannot be met due to presence of the indistinguishable points " +
             "in the initial design. Please consider using " + kArrayTypeOption + "=Irregular option value.");
      } else if (e > 0 && minimalSet) {
        warn("Due to presence of the initial design (" + std::to_string(in.initialSample.rows) + " points), the " +
             quoted + " requirement " +
             (minimalCount == kAllOnes ? std::string("cannot be met with any reasonable number of points.")
                                       : "could be met with " + std::to_string(minimalCount) + " points (" +
                                             std::to_string(P.count) + " points were requested)."));
      }
    }
  }
  if (e == 0) return type;
  // Whole copies of the space are taken out of the remaining budget as one job: 30 points in a
  // space of 12 give a job of 24 and leave 6.
  uint64_t l = P.spaceSize == 0 ? e : e % P.spaceSize;
  if (e > l) queue.push_back(makeJob(true, e - l, e - l, {}));
  if (l > 0 && requirements != ArrayRequirements::Irregular) {
    const bool orthogonal = requirements == ArrayRequirements::Orthogonal;
    const uint64_t step = orthogonal ? P.orthogonalStep : P.balancedStep;
    const std::string what = orthogonal ? "orthogonal array" : "balanced near orthogonal array";
    // Tests e rather than l, since a remainder below one step is acceptable once copies have been
    // queued; it is then trimmed to nothing.
    if (e < step) {
      // P.count - e is what the initial sets have used, so a larger request must cover that plus
      // one whole step.
      const uint64_t needed = std::min(minimalSet ? minimalCount : kAllOnes, saturatingAdd(step, P.count - e));
      const std::string message = "Too few points to generate " + what + ". Minimal required points" +
                                  (hasInitial ? " (taking into account the initial sample given)" : "") + ": " +
                                  std::to_string(needed) + ".";
      if (orthogonal) QV_THROW(ex::InapplicableTechniqueException() << ex::ErrMessage(message));
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(message));
    }
    if (step != 0 && l % step != 0) {
      warn("The requested count is not multiple of number needed for " + what +
           (hasInitial ? " with respect to the initial sample given" : "") + ". Count " +
           std::to_string(P.count - l % step) + " will be used instead.");
      // Trims the last array to a multiple of the step: l = 6 with step 4 becomes 4, and the total
      // drops by 2.
      l -= l % step;
    }
  }
  if (l > 0) {
    queue.push_back(makeJob(false, l, l, {}));
    // Only the last array can lower the type here; the full factorial copies queued above leave it
    // unchanged.
    type = updateType(type, l, P);
  }
  return type;
}

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
