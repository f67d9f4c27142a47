/*
 * Builds a grid design in two phases. It first fixes one level count per variable, so the product
 * T of the counts is known before any level value is computed; a dry run stops there. It then
 * turns each count into actual levels and reads each point off its own number, whose mixed-radix
 * digits pick one level per variable. The map of listed levels steers both phases: fixed variables
 * are entered into it as well, so later steps need no special case for them.
 */
#include "anvil/doe/techniques/FullFactorial.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <numeric>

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

// The largest int32_t, which lets the point loop split point numbers with 32-bit arithmetic.
constexpr uint64_t kMaxPoints = 2147483647u;

[[noreturn]] void memoryOverflow() {
  QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
               "Cannot generate full-factorial design for a specified design requirements: memory overflow detected."));
}

// Only the relative order matters. Categorical variables rank first but already hold all their
// levels, so in effect listed discrete variables grow before continuous and integer ones.
int growthRank(VariableType kind) {
  switch (kind) {
    case VariableType::Categorical:
      return 0;
    case VariableType::Discrete:
    case VariableType::Stepped:
      return 1;
    case VariableType::Continuous:
    case VariableType::Integer:
      return 2;
  }
  return 3;
}

}  // namespace

PointTablePtr FullFactorial::getPoints(IdleLoop* idle) {
  const std::size_t n = dimension();
  const uint64_t X = sampleSize();
  CategoricalMap listed = option::InternalCategoricalVariables.readAndValidate(options());
  std::vector<VariableType> kinds = readVariableKinds(options(), n);

  // Frozen variables become single-level categorical ones; integer bounds are rounded inward.
  BoxDefinition box = bounds();
  uint64_t frozen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Explicit levels win over the bounds: a listed variable is neither frozen nor rounded,
    // whatever its box says.
    if (listed.count(static_cast<int64_t>(i))) continue;
    if (isFrozen(box[i].first, box[i].second)) {
      listed[static_cast<int64_t>(i)] = {midpoint(box[i].first, box[i].second)};
      kinds[i] = VariableType::Categorical;
      ++frozen;
    } else if (kinds[i] == VariableType::Integer) {
      box[i] = integerRange(box[i].first, box[i].second, i);
      if (box[i].first == box[i].second) {  // a single whole value: one level, as if frozen
        listed[static_cast<int64_t>(i)] = {box[i].first};
        kinds[i] = VariableType::Categorical;
        ++frozen;
      }
    }
  }
  if (frozen > 0) log(2, "Encountered " + std::to_string(frozen) + " frozen variable(s).");

  log(1, "Estimating number of levels per axis...");
  // Growth never takes T past X, so checking X here and the minimal grid in the loop below bounds
  // every later value of T.
  if (X > kMaxPoints) memoryOverflow();
  std::vector<uint64_t> counts(n);
  uint64_t T = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = listed.find(static_cast<int64_t>(i));
    uint64_t k = 2;
    if (it != listed.end()) {
      const uint64_t c = it->second.size();
      // Categorical levels are all mandatory, while a listed discrete variable starts from two
      // levels, or from one if it has no more.
      k = kinds[i] == VariableType::Categorical ? c : std::min<uint64_t>(2, c);
    }
    // Tests T * k > kMaxPoints without forming the product. With 31 two-level variables the last
    // step has T = 2^30 against a quotient of 2^30 - 1, so it is refused.
    if (kMaxPoints / k < T) memoryOverflow();
    T *= k;
    counts[i] = k;
  }

  if (X != 0 && X != T) {
    if (X < T) {
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat(
                        "Cannot generate %1% points full-factorial design for a specified design "
                        "requirements: minimal design size is %2%.") %
                    X % T)
                       .str()));
    }
    std::vector<bool> canGrow(n, true);
    // An integer range holds one more whole value than its width, so a count may grow while it is
    // at most the width: [0, 1] stops at 2 levels.
    const auto growable = [&](std::size_t i) {
      const auto it = listed.find(static_cast<int64_t>(i));
      if (it != listed.end()) return counts[i] < it->second.size();
      if (kinds[i] == VariableType::Integer) return static_cast<double>(counts[i]) <= box[i].second - box[i].first;
      return true;
    };
    for (std::size_t i = 0; i < n; ++i) canGrow[i] = growable(i);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The sort must be stable: equal ranks stay in index order, so lower-numbered variables get
    // their extra level first.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return growthRank(kinds[a]) < growthRank(kinds[b]); });
    bool grew = true;
    while (grew && T < X) {
      grew = false;
      for (std::size_t i : order) {
        if (!canGrow[i]) continue;
        const uint64_t a = counts[i];
        // T / a is exact because a is a factor of T, and the comparison means (T / a) * (a + 1) <=
        // X. For counts 2 x 2 and X = 10 the first pass gives 3 x 2, then 3 x 3; the next finds 3
        // > 10 / 4 = 2 for both variables, so nothing grows and T stays 9.
        if (T / a <= X / (a + 1)) {
          counts[i] = a + 1;
          T = (T / a) * (a + 1);
          canGrow[i] = growable(i);
          grew = true;
        }
      }
    }
  }
  if (T < X) {
    log(2, (qv::toolbox::text::classicFormat(
                "%2% points requested for a %1%-dimensional full factorial DoE, but only %3% points will be "
                "generated.") %
            n % X % T)
               .str());
  }
  std::string distribution = std::to_string(T) + " points will be generated.\nDistribution of levels per variable:";
  for (std::size_t i = 0; i < n; ++i)
    distribution += "\n  - variable #" + std::to_string(i) + ": " + std::to_string(counts[i]) + " (" +
                    variableKindName(kinds[i]) + ")";
  log(1, distribution);
  // A dry run reports the size through idle and returns no table, so null is not an error here.
  if (idle) {
    idle->nDoe = T;
    return nullptr;
  }

  std::vector<std::vector<double>> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t k = counts[i];
    std::vector<double>& values = levels[i];
    const auto it = listed.find(static_cast<int64_t>(i));
    if (it != listed.end()) {
      std::vector<double> list = it->second;
      const std::size_t c = list.size();
      if (k < c) {
        std::sort(list.begin(), list.end());
        if (k == 1) {
          values.push_back(list[c / 2]);
        } else {
          // Spreads k picks evenly over the sorted list, keeping both ends. The step exceeds 1
          // because k < c, so no index repeats: 5 values thinned to 4 give a step of 4/3 and
          // indices 0, 1, 3, 4.
          const double s = static_cast<double>(c - 1) / static_cast<double>(k - 1);
          for (uint64_t j = 0; j < k; ++j)
            values.push_back(list[static_cast<std::size_t>(std::floor(static_cast<double>(j) * s + 0.5))]);
        }
      } else {
        // A complete list keeps the order in which it was given; only thinning sorts.
        values.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k));
      }
    } else if (kinds[i] == VariableType::Integer) {
      const double lb = box[i].first, d = box[i].second - box[i].first;
      if (d > 2147483647.0) {
        QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat(
                          "The range of the integer variable #%1% exceeds the feasible integer range: %2% > "
                          "%3%.") %
                      i % d % 2147483647)
                         .str()));
      }
      // Here k is at least 2, since single-valued ranges were turned into lists, and at most d +
      // 1, so the spacing is at least 1 and the rounded levels stay distinct. [0, 5] with 3 levels
      // gives 0, 3, 5.
      for (uint64_t j = 0; j < k; ++j)
        values.push_back(std::floor(static_cast<double>(j) * (d / static_cast<double>(k - 1)) + lb + 0.5));
    } else {
      const RangeMap steps(box[i].first, box[i].second, static_cast<double>(k - 1));
      for (uint64_t j = 0; j + 1 < k; ++j) values.push_back(steps.at(static_cast<double>(j)));
      // The last level is the bound itself, so rounding in the steps cannot miss it.
      values.push_back(box[i].second);
    }
  }

  log(1, "Generating full factorial design...");
  PointTablePtr points(new PointTable(n));
  points->reserve(static_cast<std::size_t>(T));
  for (uint64_t p = 0; p < T; ++p) {
    // Progress is reported every 131072 points, starting with point 0, so even a tiny design can
    // be interrupted.
    if ((p & 0x1ffffu) == 0) stopUnless(observe(static_cast<double>(p + 1) / static_cast<double>(T)));
    double* point = points->appendRow();
    // With counts 3 x 3, point 5 gives 5 % 3 = 2 for variable 0, then 5 / 3 = 1 for variable 1.
    int32_t q = static_cast<int32_t>(p);
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t k = static_cast<int32_t>(counts[i]);
      point[i] = levels[i][static_cast<std::size_t>(q % k)];
      q /= k;
    }
  }
  log(1, "Full factorial generation complete!");
  return points;
}

namespace {
// Registration is a side effect of initializing this constant, which nothing else reads.
[[maybe_unused]] const bool kRegistered =
    TechniqueFactory::add(TechniqueType::FullFactorial,
                          [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new FullFactorial()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
