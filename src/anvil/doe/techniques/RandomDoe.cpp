/*
 * Turns the output of one seeded engine into a stream of points in the design box. Initialization
 * reduces each variable to a draw rule and discards the skipped points; each later point applies
 * the rules in variable order, then discards the leaped ones. Discarded points advance the same
 * engine, so seed, skip, leap and variable order together fix the result.
 */
#include "anvil/doe/techniques/RandomDoe.h"

#include <boost/format.hpp>
#include <cmath>
#include <limits>

#include "anvil/doe/options/Options.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

void RandomDoe::initializeSequence(uint32_t seed) {
  leap_ = option::InternalSequential_leap.readAndValidate(options());
  skip_ = option::InternalSequential_skip.readAndValidate(options());
  log(0, (qv::toolbox::text::classicFormat("Initializing random DoE sequence with seed %u") % seed).str());
  engine_.reset(new Engine(seed));
  drawRules_.clear();
  for (std::size_t i = 0; i < dimension(); ++i) {
    const double lo = bounds()[i].first, hi = bounds()[i].second;
    const std::size_t levelCount = levels_[i].size();
    if (levelCount == 1) {
      const double level = levels_[i][0];
      drawRules_.push_back({0, level, level, RangeMap(level, level)});
    } else if (levelCount > 1) {
      // Three levels store 2 here, and draw() asks for an index below 3, so each of 0, 1 and 2 can
      // occur.
      drawRules_.push_back({static_cast<int64_t>(levelCount - 1), 0.0, 0.0, RangeMap(0.0, 0.0)});
    } else if (isFrozen(lo, hi)) {
      drawRules_.push_back({0, lo, lo, RangeMap(lo, lo)});
    } else {
      // Draws span [low, top) with top the smallest double above the larger bound, so that
      // the bound itself can be drawn (top is the bound when no finite double lies above).
      const double upper = std::max(lo, hi);
      const double top = upper < std::numeric_limits<double>::max()
                             ? std::nextafter(upper, std::numeric_limits<double>::infinity())
                             : upper;
      const double low = std::min(lo, hi);
      drawRules_.push_back({0, low, upper, RangeMap(low, top)});
    }
  }
  Point scratch(dimension());
  // Must follow the loop above, because draw() walks the finished rules.
  for (uint64_t k = 0; k < skip_; ++k) draw(scratch.data());
}

void RandomDoe::draw(double* point) {
  for (std::size_t i = 0; i < drawRules_.size(); ++i) {
    const DrawRule& rule = drawRules_[i];
    if (rule.maxIndex > 0) {
      point[i] = levels_[i][uniformBelow(*engine_, static_cast<uint32_t>(rule.maxIndex + 1))];
    } else if (rule.upper != rule.low) {
      // uniform * (top - low) + low, never rounded past the upper bound.
      double v = std::min(rule.upper, rule.range.at(uniform53(*engine_)));
      // Rounding can leave the box, so the result is clamped to the integers inside it: for [0.4,
      // 2.6], 0.4 rounds to 0 and is raised to 1, while 2.6 rounds to 3 and is lowered to 2.
      if (variableTypes_[i] == VariableType::Integer)
        v = std::min(std::floor(rule.upper), std::max(std::ceil(rule.low), roundHalfAway(v)));
      point[i] = v;
    } else {
      point[i] = rule.low;
    }
  }
}

bool RandomDoe::generateNextPoint(double* point) {
  draw(point);
  // The leap comes after the delivered point, so the first point is unaffected; leap 3 delivers
  // points 0, 4, 8 of the plain stream.
  if (leap_ != 0) {
    scratch_.resize(dimension());
    for (uint64_t k = 0; k < leap_; ++k) draw(scratch_.data());
  }
  return true;
}

namespace {
[[maybe_unused]] const bool kRegistered = TechniqueFactory::add(
    TechniqueType::RandomSeq, [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new RandomDoe()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
