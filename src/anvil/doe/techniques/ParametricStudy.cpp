/*
 * Picks a centre value and a list of extra values for each variable, then writes one point for the
 * centre and one for each extra value. A variable is free while its extra values still depend on
 * the requested count. Short integer ranges are listed in full first, and the rest of the count is
 * split evenly among the variables still free. The size is checked before the points are made, and
 * a budget call ends there.
 */
#include "anvil/doe/techniques/ParametricStudy.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cmath>

#include "anvil/doe/options/Options.h"
#include "anvil/doe/framework/RangeMap.h"
#include "anvil/doe/techniques/DesignInputs.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

// With a non-null idle only the point count is stored and null is returned. A sample size of 0
// asks for the smallest design.
PointTablePtr ParametricStudy::getPoints(IdleLoop* idle) {
  const std::size_t n = dimension();
  const uint64_t N = sampleSize();
  std::vector<VariableType> kinds = option::InternalVariablesType2.read(options());
  if (kinds.empty()) kinds.assign(n, VariableType::Continuous);
  if (kinds.size() != n) {
    QV_THROW(toolbox::options::optionFailure(option::InternalVariablesType2.name())
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "Invalid numer of variables in the %1% option vector: %2% (%3% expected)") %
                                "VariablesType" % kinds.size() % n)
                                   .str()));
  }
  const CategoricalMap listed = option::InternalCategoricalVariables.readAndValidate(options());

  std::vector<double> centre(n, 0.0);
  std::vector<std::vector<double>> extra(n);
  std::vector<bool> isFree(n, true);
  // The inward-rounded range of each free integer variable.
  std::vector<std::pair<double, double>> whole(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double lo = bounds()[i].first, hi = bounds()[i].second;
    const auto it = listed.find(static_cast<int64_t>(i));
    if (isFrozen(lo, hi)) {
      centre[i] = lo;
      isFree[i] = false;
    } else if (it == listed.end()) {
      if (kinds[i] == VariableType::Continuous) {
        centre[i] = midpoint(lo, hi);
      } else if (kinds[i] == VariableType::Integer) {
        whole[i] = integerRange(lo, hi, i);
        // Halves round away from zero, so the range 0 to 5 is centred on 3; the clamp below keeps
        // the centre among the allowed integers.
        centre[i] = std::round(midpoint(lo, hi));
        centre[i] = std::min(whole[i].second, std::max(whole[i].first, centre[i]));
        // Free only if a neighbouring integer fits the bounds: for 2.5 to 3.4 the centre is 3 and
        // neither 2 nor 4 fits.
        isFree[i] = lo <= centre[i] - 1 || hi >= centre[i] + 1;
      } else {
        QV_THROW(toolbox::options::optionFailure(option::InternalCategoricalVariables.name()) << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat("Option %1% does not specify levels for `%3%` variable #%2%") %
                      "CategoricalVariables" % i % variableKindName(kinds[i]))
                         .str()));
      }
    } else if (it->second.size() == 1) {
      centre[i] = it->second[0];
      isFree[i] = false;
    } else {
      if (kinds[i] == VariableType::Categorical) {
        QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                     (qv::toolbox::text::classicFormat("'%1%' technique does not support `%2%` variables.") %
                      "ParametricStudy" % "Categorical")
                         .str()));
      }
      const std::vector<double>& levels = it->second;
      // The middle is taken by position, not by value: of four levels, the one at index 2. The
      // others all become extra values, whatever count is requested.
      const std::size_t middle = levels.size() / 2;
      centre[i] = levels[middle];
      for (std::size_t k = 0; k < levels.size(); ++k)
        if (k != middle) extra[i].push_back(levels[k]);
      isFree[i] = false;
    }
  }

  const auto extraCount = [&extra]() {
    uint64_t v = 1;
    for (const auto& e : extra) v += e.size();
    return v;
  };
  const auto freeCount = [&isFree]() { return static_cast<uint64_t>(std::count(isFree.begin(), isFree.end(), true)); };
  const uint64_t F = extraCount(), l = freeCount();
  // Two points per free variable reach both of its bounds; only a larger request leaves something
  // to spread.
  if (N > 0 && N > F + 2 * l) {
    uint64_t m = 2;
    // Each pass allots m values to a free variable and lists in full the integer ranges no wider
    // than m. This changes what is left, so the share is recomputed until a pass lists none. With
    // N = 20, an integer 0 to 4 and a continuous variable, m = 2 * (19 / 4) = 8 and the integer
    // takes 4 values; then m = 2 * (15 / 2) = 14, giving 1 + 4 + 14 = 19 points.
    for (;;) {
      const uint64_t u = freeCount();
      if (u == 0) break;
      const uint64_t v = extraCount();
      const uint64_t G = (N - std::min(v, N)) / (2 * u);
      m = 2 * std::max<uint64_t>(G, 1);
      bool enumerated = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (!isFree[i] || kinds[i] != VariableType::Integer) continue;
        const double lo = whole[i].first, hi = whole[i].second;
        if (hi - lo > static_cast<double>(m)) continue;
        const double span = std::round(hi - lo);
        for (double j = 0; j <= span; ++j)
          if (lo + j != centre[i]) extra[i].push_back(lo + j);
        isFree[i] = false;
        enumerated = true;
      }
      if (!enumerated) break;
    }
    const double k = static_cast<double>(m / 2);
    for (std::size_t i = 0; i < n; ++i) {
      if (!isFree[i]) continue;
      const double c = centre[i];
      // From each bound towards the centre in k steps: lo + (c - lo) / k * j and
      // hi - (hi - c) / k * j.
      const bool integer = kinds[i] == VariableType::Integer;
      // Integers start from the inward-rounded range, so no value leaves the bounds. That range is
      // wider than 2k, so a step is at least 1 and rounding makes no duplicates.
      const RangeMap below(integer ? whole[i].first : bounds()[i].first, c, k);
      const RangeMap above(integer ? whole[i].second : bounds()[i].second, c, k);
      // Stops before j = k, which would repeat the centre. For 0 to 1 with k = 2 the values are 0,
      // 1, 0.25, 0.75.
      for (double j = 0; j < k; ++j) {
        extra[i].push_back(integer ? std::round(below.at(j)) : below.at(j));
        extra[i].push_back(integer ? std::round(above.at(j)) : above.at(j));
      }
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (!isFree[i]) continue;
      if (kinds[i] == VariableType::Integer) {
        // A bound equal to the centre would repeat the centre point: 0 to 1 has centre 1, so only
        // 0 is added.
        if (whole[i].first < centre[i]) extra[i].push_back(whole[i].first);
        if (whole[i].second > centre[i]) extra[i].push_back(whole[i].second);
      } else {
        extra[i] = {bounds()[i].first, bounds()[i].second};
      }
    }
  }

  const uint64_t g = extraCount();
  // Too few points is only logged and the smaller design is returned; a request below the minimal
  // size is an error.
  if (N != 0 && g < N) {
    log(2, (qv::toolbox::text::classicFormat("Only %1% unique points can be generated, %2% points were requested.") %
            g % N)
               .str());
  } else if (N != 0 && N < g) {
    QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Cannot generate %1% points parametric study design for a specified design "
                      "requirements: minimal design size is %2%.") %
                  N % g)
                     .str()));
  }
  // Comes after the checks, so an estimate fails on the same inputs as a generation.
  if (idle) {
    idle->nDoe = g;
    return nullptr;
  }
  log(1, "Parametric study DoE generation started...");
  // Every row starts as the centre; row 0 stays so and each later row changes one coordinate. As g
  // counts the centre and all extra values, next ends exactly at g.
  PointTablePtr points(new PointTable(static_cast<std::size_t>(g), centre));
  std::size_t next = 1;
  for (std::size_t i = 0; i < n; ++i)
    for (double value : extra[i]) (*points)[next++][i] = value;
  log(1, "Parametric study DoE generation complete!");
  return points;
}

namespace {
// The variable exists for its initialiser, which registers the technique during static
// initialisation.
[[maybe_unused]] const bool kRegistered =
    TechniqueFactory::add(TechniqueType::ParametricStudy,
                          [](const TechniqueArguments&) { return std::unique_ptr<Technique>(new ParametricStudy()); });
}  // namespace

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
