/*
 * Builds a three-level design in two stages: it first sorts the variables into fixed and free
 * ones, then combines the free ones pairwise. Fixed variables live only in the centre point, which
 * every row is copied from, while free ones also get an entry in two parallel lists that pairBlock
 * reads. The size is settled and a dry run answered before any seed is taken. Pair blocks then
 * follow in shuffled order, and the centre point closes the table.
 */
#include "anvil/doe/techniques/BoxBehnken.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/random/RandomDraws.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

// Both arguments index the parallel lists of free variables, and freeVariables_ translates them to
// columns of the point. Level 1 is never written here, because the block starts as four copies of
// the centre point.
PointTable BoxBehnken::pairBlock(int a, int b) const {
  static const int kCorners[4][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
  PointTable block(4, centerPoint_);
  for (int c = 0; c < 4; ++c) {
    block[c][static_cast<std::size_t>(freeVariables_[a])] = factorLevels_[a][kCorners[c][0]];
    block[c][static_cast<std::size_t>(freeVariables_[b])] = factorLevels_[b][kCorners[c][1]];
  }
  return block;
}

PointTablePtr BoxBehnken::getPoints(IdleLoop* idle) {
  // makeFree appends to these members, so a second call on the same object would otherwise mix its
  // variables with those of the first.
  factorLevels_.clear();
  centerPoint_.clear();
  freeVariables_.clear();
  const std::size_t n = dimension();
  const CategoricalMap listed = option::InternalCategoricalVariables.readAndValidate(options());
  const std::vector<VariableType> kinds = readVariableKinds(options(), n);
  centerPoint_.assign(n, 0.0);
  // The two push_backs must stay together: position a in freeVariables_ and in factorLevels_ has
  // to mean the same variable. centerPoint_ is indexed by the full dimension instead.
  const auto makeFree = [this](std::size_t i, double low, double centre, double high) {
    centerPoint_[i] = centre;
    freeVariables_.push_back(static_cast<int>(i));
    factorLevels_.push_back({low, centre, high});
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double lb = bounds()[i].first, ub = bounds()[i].second;
    const std::string kindName = variableKindName(kinds[i]);
    const auto it = listed.find(static_cast<int64_t>(i));
    if (it == listed.end()) {
      // Tested before the kind, so a variable with frozen bounds needs no level list, whatever its
      // kind.
      if (isFrozen(lb, ub)) {
        centerPoint_[i] = lb;
      } else if (kinds[i] == VariableType::Continuous) {
        makeFree(i, lb, midpoint(lb, ub), ub);
      } else if (kinds[i] == VariableType::Integer) {
        const auto range = integerRange(lb, ub, i);
        const double lo = range.first, hi = range.second, d = hi - lo;
        // The rounded range decides, not the raw bounds: [1.2, 2.9] leaves only 2 and is fixed
        // there, while [1.2, 3.9] leaves 2 and 3, one level short of the three needed.
        if (d == 0) {
          centerPoint_[i] = lo;
        } else if (d == 1) {
          illFormulated((qv::toolbox::text::classicFormat(
                             "The bounds of the %2% variable #%3% are too tight: [%4%, %5%]. The %1% "
                             "technique requires at least 3 acceptable levels for each variable.") %
                         "BoxBehnken" % kindName % i % lo % hi)
                            .str());
        } else {
          makeFree(i, lo, std::round(RangeMap(lo, hi, 2).at(1)), hi);
        }
      } else {
        QV_THROW(toolbox::options::optionFailure(option::InternalCategoricalVariables.name())
                 << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                        "`%1%` variables require explicit specification of acceptable levels.") %
                                    kindName)
                                       .str()));
      }
      continue;
    }
    // Listed values replace the bounds altogether. A single value fixes the variable, and since
    // that is tested first it is accepted even for a categorical one.
    std::vector<double> values = it->second;
    const std::size_t c = values.size();
    if (c == 1) {
      centerPoint_[i] = values[0];
    } else if (kinds[i] == VariableType::Categorical) {
      illFormulated(
          (qv::toolbox::text::classicFormat("%1% technique does not support %2% variables.") % "BoxBehnken" % kindName)
              .str());
    } else if (c == 2) {
      illFormulated((qv::toolbox::text::classicFormat(
                         "%1% technique does not support `%2%` variables with 2 acceptable levels: at "
                         "least 3 levels are required.") %
                     "BoxBehnken" % kindName)
                        .str());
    } else {
      std::sort(values.begin(), values.end());
      const double mid = midpoint(values.front(), values.back());
      // The centre is the interior value closest to the middle of the extremes, and <= lets the
      // higher one win a tie. For {0, 4, 6, 10} the middle is 5, the search starts at 4 and ends
      // at 6.
      double centre = values[1];
      for (std::size_t k = 2; k + 1 < c; ++k)
        if (std::fabs(values[k] - mid) <= std::fabs(centre - mid)) centre = values[k];
      makeFree(i, values.front(), centre, values.back());
    }
  }
  const uint64_t m = freeVariables_.size();
  if (m < 3) illFormulated("The Box-Behnken design requires at least 3 free variables.");
  // The pair codes 1 .. m^2 - 1 are shuffled with 32-bit draws.
  if (m > 65535) illFormulated("The Box-Behnken design supports at most 65535 free variables.");
  // Four points for each of the m (m - 1) / 2 pairs and one centre: 13 for m = 3, 25 for m = 4.
  const uint64_t F = 2 * m * (m - 1) + 1;
  uint64_t X = sampleSize();
  // A request of 0 means the full design. Otherwise the isFull option overrides the request in
  // both directions, and without it a larger request is cut to F while a smaller one is kept.
  if (X == 0) {
    X = F;
  } else if (X != F) {
    const std::string full = std::string(kPrefix) + "BoxBehnken/isFull";
    if (option::InternalBoxBehnken_isFull.readAndValidate(options())) {
      log(2, (qv::toolbox::text::classicFormat(
                  "Generating a full Box-Behnken design that includes %1% points because the `%3%` option is "
                  "True (%2% points were requested).") %
              F % X % full)
                 .str());
      X = F;
    } else if (X > F) {
      log(2, (qv::toolbox::text::classicFormat(
                  "Generating a full Box-Behnken design that includes %1% points (%2% points were "
                  "requested).") %
              F % X)
                 .str());
      X = F;
    } else {
      log(2, (qv::toolbox::text::classicFormat(
                  "Generating an incomplete Box-Behnken design that includes %2% points because the `%3%` "
                  "option is False. Note a full Box-Behnken design includes %1% points.") %
              F % X % full)
                 .str());
    }
  }
  // A dry run has passed the same checks as a real one and reports the final size, but takes no
  // seed and builds no points.
  if (idle) {
    idle->nDoe = X;
    return nullptr;
  }
  const uint32_t given = option::InternalSeed.readAndValidate(options());
  const uint32_t seed = seedOrRandom(given);
  // The seed in use is logged even when it was drawn, so a nonzero logged value can be given back
  // to repeat the design.
  log(0, (given != 0 ? "Initializing Box-Behnken with custom seed " : "Initializing Box-Behnken with random seed ") +
             std::to_string(seed));
  Engine engine(seed);
  // A code stands for the pair (code / m, code % m). Code 0 would be the pair (0, 0), so the list
  // starts at 1. For m = 3 the codes are 1 to 8, of which 1, 2 and 5 give the pairs (0, 1), (0, 2)
  // and (1, 2).
  std::vector<uint64_t> codes(static_cast<std::size_t>(m * m - 1));
  for (std::size_t k = 0; k < codes.size(); ++k) codes[k] = k + 1;
  shuffleInPlace(engine, codes.data(), codes.size());

  log(1, "Box-Behnken DoE generation started...");
  PointTablePtr points(new PointTable(centerPoint_.size()));
  points->reserve(static_cast<std::size_t>(X));
  // One row is held back for the centre point. With X = 6 the loop adds a whole block and one row
  // of the next; with X = 1 it adds nothing.
  for (std::size_t k = 0; k < codes.size() && points->size() + 1 < X; ++k) {
    const uint64_t i = codes[k] / m, j = codes[k] % m;
    // Keeps one of the two orders of each pair and drops a variable paired with itself.
    if (i >= j) continue;
    const PointTable block = pairBlock(static_cast<int>(i), static_cast<int>(j));
    for (std::size_t r = 0; r < block.size(); ++r) {
      if (points->size() + 1 >= X) break;
      points->appendRow(block[r]);
    }
  }
  points->appendRow(centerPoint_);
  log(1, "Box-Behnken DoE generation complete!");
  return points;
}

namespace {
// The constant exists for its initializer, which adds the technique to the factory during static
// initialization.
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::BoxBehnken, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new BoxBehnken()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
