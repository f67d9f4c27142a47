/*
 * Lays points along the diagonal of the design box, once for each combination of categorical
 * values. A first pass turns bounds and level lists into a value list per variable and gathers the
 * counts that limit or determine the size. The points are then split into P consecutive blocks,
 * one per combination, and every other variable runs from its first value towards its last within
 * each block. Nothing is random, so equal inputs give equal designs.
 */
#include "anvil/doe/techniques/DiagonalSampling.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

// The value of the ascending list nearest to the target, the lower one on a tie.
double nearestValue(const std::vector<double>& values, double target) {
  // The list must not be empty. The strict comparison keeps the earlier value on a tie, which is
  // the lower one only because the list ascends: for {0, 4, 6} and target 5 the result is 4.
  double best = values.front();
  for (double v : values)
    if (std::fabs(v - target) < std::fabs(best - target)) best = v;
  return best;
}

}  // namespace

PointTablePtr DiagonalSampling::getPoints(IdleLoop* idle) {
  const std::size_t n = dimension();
  const CategoricalMap listed = option::InternalCategoricalVariables.readAndValidate(options());
  const std::vector<VariableType> kinds = readVariableKinds(options(), n);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

  // Integer variables step through 32-bit whole values between their first two values.
  const auto requireWhole32 = [this](std::size_t i, const std::vector<double>& V) {
    // Written as a negation so that NaN counts as outside. The check protects the later casts to
    // int32_t, which are undefined for values that do not fit.
    const auto outside = [](double v) { return !(v >= -2147483648.0 && v <= 2147483647.0); };
    if (V.size() < 2 || !(outside(V[0]) || outside(V[1]))) return;
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The values of the integer variable #%1% exceed the range of 32-bit integers that "
                                    "the %2% technique steps through: [%3%, %4%].") %
                                i % displayName() % V[0] % V[1])
                                   .str()));
  };
  std::vector<std::vector<double>> values(n);
  // P is the number of categorical combinations, D the length of the longest other level list, and
  // R the largest count of whole numbers in an unlisted integer range.
  uint64_t P = 1, D = 0, R = 0, continuous = 0, frozen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double lb = bounds()[i].first, ub = bounds()[i].second;
    if (isFrozen(lb, ub)) {
      values[i] = {lb};
      ++frozen;
    } else if (kinds[i] == VariableType::Integer && !listed.count(static_cast<int64_t>(i))) {
      // integerRange expects the lower bound first, so reversed bounds are put in order here.
      const auto range = integerRange(std::min(lb, ub), std::max(lb, ub), i);
      if (range.first == range.second) {
        values[i] = {range.first};
        ++frozen;
      } else {
        values[i] = {range.first, range.second};
        requireWhole32(i, values[i]);
        // Both ends count: the range 2 to 5 gives 4.
        R = std::max<uint64_t>(R, static_cast<uint64_t>(range.second - range.first + 1));
      }
    } else {
      // The bounds stand in until the next loop, which replaces them for a variable with a level
      // list.
      values[i] = {lb, ub};
      if (kinds[i] == VariableType::Continuous) ++continuous;
    }
  }
  for (const auto& entry : listed) {
    const std::size_t i = static_cast<std::size_t>(entry.first);
    if (i >= n) continue;
    const std::size_t c = entry.second.size();
    if (c > 1) {
      values[i] = entry.second;
      if (kinds[i] == VariableType::Categorical) {
        // Saturates instead of wrapping around, so that a huge product cannot pass the size checks
        // below as a small number.
        P = P >= kMax / c ? kMax : P * c;
      } else {
        // The steps below rely on ascending values to run from low to high. Categorical values
        // keep their listed order, as they are only enumerated.
        std::sort(values[i].begin(), values[i].end());
        D = std::max<uint64_t>(D, c);
        if (kinds[i] == VariableType::Integer) requireWhole32(i, values[i]);
      }
    } else if (c == 1 && values[i].size() > 1) {
      values[i] = entry.second;
      ++frozen;
    }
  }
  if (frozen > 0) log(2, "Encountered " + std::to_string(frozen) + " frozen variable(s).");

  uint64_t X = sampleSize();
  if (X != 0) {
    if (X < P) {
      illFormulated((qv::toolbox::text::classicFormat(
                         "Not enough points (%2%) to enumerate all combinations of categorical variables: at "
                         "least %1% points are required.") %
                     P % X)
                        .str());
    }
    if (continuous == 0) {
      const uint64_t L = std::max<uint64_t>({1, D, R});
      // Without a continuous variable, a block longer than the longest value list L only repeats
      // values. With P = 2, L = 5 and X = 13 the size drops to 10. The division comes first
      // because it ensures that P * L does not exceed X and so cannot overflow.
      if (X / P >= L && X > P * L) {
        log(2, (qv::toolbox::text::classicFormat(
                    "%2% points requested for a %1%-dimensional discrete diagonal DoE, but only %3% points "
                    "will be generated.") %
                n % X % (P * L))
                   .str());
        X = P * L;
      }
    }
  } else {
    // The automatic size is one full pass over the longest level list per combination, and these
    // variables have no such list to set it. For 3 combinations and a longest list of 4 values it
    // is 12.
    if (continuous > 0 || R > 0)
      illFormulated("Cannot auto-select size of the diagonal design with continuous or integer variables.");
    const uint64_t t = D < 2 ? 1 : D;
    if (P >= kMax / t)
      illFormulated("Cannot generate diagonal design for a specified design requirements: memory overflow detected.");
    X = t * P;
  }
  if (idle) {
    idle->nDoe = X;
    return nullptr;
  }

  log(1, (qv::toolbox::text::classicFormat("Generating %1% points diagonal design...") % X).str());
  PointTablePtr points(new PointTable(static_cast<std::size_t>(X), Point(n, 0.0)));
  PointTable& pts = *points;
  // Block b covers [starts[b], starts[b + 1]).
  std::vector<uint64_t> starts(static_cast<std::size_t>(P) + 1, 0);
  // Each block takes an equal share of what is left, so sizes differ by at most one and the last
  // block ends exactly at X. For X = 10 and P = 3 the starts are 0, 3, 6, 10. As X is at least P,
  // no block is empty.
  for (uint64_t b = 0; b < P; ++b) starts[b + 1] = starts[b] + (X - starts[b]) / (P - b);
  uint64_t w = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double>& V = values[i];
    const VariableType kind = kinds[i];
    if (V.size() > 1 && kind == VariableType::Categorical) {
      for (uint64_t b = 0; b < P; ++b)
        for (uint64_t p = starts[b]; p < starts[b + 1]; ++p) pts[p][i] = V[(b / w) % V.size()];
      w *= V.size();
      continue;
    }
    for (uint64_t b = 0; b < P; ++b) {
      const uint64_t s = starts[b], k = starts[b + 1] - starts[b];
      if (V.size() == 1) {
        for (uint64_t t = 0; t < k; ++t) pts[s + t][i] = V[0];
      } else if (kind == VariableType::Continuous) {
        const double F = V[0], G = V[1];
        // A block of one point has no diagonal, and the step would divide by k - 1 = 0, so it gets
        // the middle value. The other kinds below do the same.
        if (k == 1) {
          pts[s][i] = midpoint(F, G);
          continue;
        }
        const RangeMap diagonal(F, G, static_cast<double>(k - 1));
        // The ends are assigned directly, so rounding in the interpolation cannot move them off
        // the bounds.
        for (uint64_t t = 0; t < k; ++t)
          pts[s + t][i] = t == 0 ? F : (t == k - 1 ? G : diagonal.weighted(static_cast<double>(t)));
      } else if (kind == VariableType::Integer) {
        const double lo = static_cast<double>(static_cast<int32_t>(V[0]));
        const double hi = static_cast<double>(static_cast<int32_t>(V[1]));
        if (k == 1) {
          pts[s][i] = std::round((lo + hi) * 0.5);
          continue;
        }
        // The + 1 gives each whole number an equal share of the range, the last step reaching hi +
        // 1 and being clamped. For 1 to 4 and k = 5 the step is 1 and the values are 1, 2, 3, 4,
        // 4.
        const double stepSize = (hi - lo + 1) / static_cast<double>(k - 1);
        double acc = lo;
        pts[s][i] = lo;
        for (uint64_t t = 1; t < k; ++t) {
          acc += stepSize;
          pts[s + t][i] = std::min(std::floor(acc), hi);
        }
      } else if (kind == VariableType::Discrete) {
        const std::size_t M = V.size();
        if (k == 1) {
          pts[s][i] = V[static_cast<std::size_t>(std::round((static_cast<double>(M) - 1) * 0.5))];
          continue;
        }
        // Steps through positions in the list rather than values, so uneven spacing does not
        // matter. With M = 3 and k = 4 the positions are 0, 1, 2 and 3; the last is clamped to 2,
        // as it would read past the end.
        const double stepSize = static_cast<double>(M) / static_cast<double>(k - 1);
        double acc = 0.0;
        pts[s][i] = V[0];
        for (uint64_t t = 1; t < k; ++t) {
          acc += stepSize;
          pts[s + t][i] = V[std::min<std::size_t>(static_cast<std::size_t>(std::floor(acc)), M - 1)];
        }
      } else {
        // The remaining kind follows the continuous diagonal and snaps each inner point to the
        // nearest allowed value, so a value may repeat or be skipped.
        const double F = V.front(), G = V.back();
        if (k == 1) {
          pts[s][i] = nearestValue(V, midpoint(F, G));
          continue;
        }
        const RangeMap diagonal(F, G, static_cast<double>(k - 1));
        for (uint64_t t = 0; t < k; ++t)
          pts[s + t][i] = t == 0 ? F : (t == k - 1 ? G : nearestValue(V, diagonal.weighted(static_cast<double>(t))));
      }
    }
  }
  log(1, "Diagonal design generation complete!");
  return points;
}

namespace {
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(TechniqueType::Diagonal, [](const TechniqueArguments&) {
  return std::unique_ptr<Technique>(new DiagonalSampling());
});
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
