/*
 * Computes default sample sizes for surrogate-based optimization from dimension, intensity and
 * options. The train volume follows a power curve up to a reference dimension and a slower or
 * linear growth term beyond it, and the search volume is derived from the train volume.
 * Calculations stay in double, and toCount converts the result at the end. The options must have
 * been registered by registerSBOBudgetOptions before a volume function reads them.
 */
#include "opt/solverapi/SBOBudgetModel.h"

#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace qx::opt {

namespace {

const std::string kPrefix = "/Algorithms/SBO/SampleSizeSelector/";

// The power curve reaches the reference train volume at the reference dimension; it passes
// through (2, "D2_sample"); above the reference dimension the train volume is capped.
constexpr double kReferenceDimension = 50.0;
constexpr double kReferenceTrainVolume = 1000.0;
// Turns the reference dimension 50 into 25, the ratio of 50 to the anchor dimension 2, which the
// exponent below needs.
constexpr double kAnchorFactor = 0.5;
constexpr double kTrainVolumeCap = 4000.0;

// A volume computed in double as a count: NaN and negative values give 0, large ones
// saturate (conversion of an out-of-range double is undefined).
size_t toCount(double v) {
  // Written as a negated comparison because a comparison with NaN is false; v <= 0.0 would let NaN
  // through to the cast.
  if (!(v > 0.0)) return 0;
  return v >= double(INT_MAX) ? size_t(INT_MAX) : size_t(v);
}

double real(const OptionsList& options, const char* name) { return options.getDouble(kPrefix + name); }
int integer(const OptionsList& options, const char* name) { return options.getInt(kPrefix + name); }

// The train volume in double (an integer value), before saturation.
double trainVolume(const OptionsList& o, double d, double x) {
  const int fixed = integer(o, "train_volume");
  if (fixed > 0) return fixed;
  // Each limit is raised to at least the one it must not fall below, so contradictory options
  // still give an ordered range.
  const double aL = std::max(real(o, "amplitude_lower_limit"), 1.0);
  const double aU = std::max(real(o, "amplitude_upper_limit"), aL);
  const double s2 = std::max(real(o, "D2_sample"), aL);
  // Solves a * 2^b = s2 and a * 50^b = 1000 for b. With s2 = 20 this is ln 50 / ln 25, about
  // 1.215.
  const double bMax = std::log(kReferenceTrainVolume / s2) / std::log(kReferenceDimension * kAnchorFactor);
  // The exponent runs from 1 at intensity 0 to bMax at intensity 1; the outer minimum matters only
  // for an intensity outside that range.
  const double b = std::min(1.0 + x * (bMax - 1.0), std::max(1.0, bMax));
  // The cap keeps the curve at or below s2 at dimension 2, unless aL is larger. At intensity 1 the
  // defaults give min(16, 20 / 2^1.215), about 8.61, and the curve at dimension 10 is then 141.
  const double a = std::min(aL + x * (aU - aL), std::max(aL, s2 / std::pow(2.0, b)));
  auto curve = [&](double dim) {
    return std::nearbyint(std::max(aL, std::min(std::nearbyint(a * std::pow(dim, b)), kReferenceTrainVolume)));
  };
  if (d <= kReferenceDimension) return curve(d);
  const double r = std::max(real(o, "root_upper_limit"), 1.0);
  const double gL = std::max(real(o, "gamma_lower_limit"), 1.0);
  const double gU = std::max(real(o, "gamma_upper_limit"), gL);
  // The root falls from r to 1 as the intensity rises, so growth above dimension 50 goes from a
  // root to linear. With the defaults, dimension 59 at intensity 0 gives 300 + 10 * 3 = 330, and
  // dimension 60 at intensity 1 gives 1000 + 70 * 10 = 1700.
  const double delta = r + x * (1.0 - r);
  const double gamma = gL + x * (gU - gL);
  const double extra = std::nearbyint(gamma * std::pow(d - kReferenceDimension, 1.0 / delta));
  return std::min(curve(kReferenceDimension) + extra, kTrainVolumeCap);
}

}  // namespace

void registerSBOBudgetOptions(Registry& registry) {
  const double top = 3.4028234663852886e38;
  const auto atLeastOne = std::make_shared<BoundedOptionValidator>(1.0, top, false, false);
  const auto atLeastTwo = std::make_shared<BoundedOptionValidator>(2.0, top, false, false);
  // The default of -1 selects the computed volume, since the readers use these options only when
  // they are positive.
  auto integerOption = [&](const char* name, const char* description) {
    registry.registerOption<int>(kPrefix + name, -1)->setDescription(description);
  };
  auto realOption = [&](const char* name, double value, const char* description) {
    registry.registerOption<double>(kPrefix + name, value, atLeastOne)->setDescription(description);
  };
  integerOption("train_volume", "Fixed train volume if positive");
  realOption("amplitude_lower_limit", 6.0, "Minimal allowed amplitude in 'a * D**b' equation");
  realOption("amplitude_upper_limit", 16.0, "Maximal allowed amplitude in 'a * D**b' equation");
  realOption("root_upper_limit", 2.0, "Large dimensions: += gamma * (d - d_ref)^{1/delta}, delta minimal is 1");
  realOption("gamma_lower_limit", 10.0, "...");
  realOption("gamma_upper_limit", 70.0, "...");
  realOption("D2_sample", 20.0, "Train sample size at D=2");
  registry.registerOption<double>(kPrefix + "minimal_train_volume", 2.0, atLeastTwo)
      ->setDescription("Minimal allowed train set");
  integerOption("search_volume", "Fixed search volume if positive");
  realOption("minimal_search_volume", 1.0, "Minimal allowed number of search points");
  integerOption("chunk_volume", "Search chunk volume if positive");
  realOption("test_sample_minimal", 4.0, "Test sample size at D=2");
  realOption("test_sample_Dmaximal", 10.0, "Test sample becomes constant at this D");
  realOption("test_sample_maximal", 20.0, "Test sample size at maximal Dmax");
  integerOption("test_volume", "Test volume if positive");
}

// The option minimal_train_volume is not applied here; the budget fit applies it to the result.
size_t defaultTrainVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity) {
  return toCount(trainVolume(*options, dimension, intensity));
}

size_t defaultSearchVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity) {
  const OptionsList& o = *options;
  const int fixed = integer(o, "search_volume");
  if (fixed > 0) return size_t(fixed);
  const double d = dimension;
  // The train volume is taken at 50 at most, so its growth term does not enter; larger dimensions
  // get their own term below.
  const double dc = std::min(d, kReferenceDimension);
  const double t = trainVolume(o, dc, intensity);
  double s = std::max(2.0, std::min(t / dc, t * 0.5));
  if (d > kReferenceDimension) {
    const double r = std::max(real(o, "root_upper_limit"), 1.0);
    const double e = intensity / r;
    const double ratio = std::max(real(o, "gamma_upper_limit"), 1.0) / std::max(real(o, "gamma_lower_limit"), 1.0);
    // At intensity 0 the exponent is 0, both powers are 1 and nothing is added. At dimension 100
    // and intensity 1 the defaults add about 2.93 * 7 = 20.5 to 20, which gives 81 points after
    // doubling.
    s += (std::pow(d, e) - std::pow(kReferenceDimension, e)) * (1.0 + intensity * (ratio - 1.0));
  }
  // Half the train volume limits the doubled value, but the configured minimum wins over that
  // limit. At dimension 10 and intensity 1, t = 141 gives 28.2, rounded to 28.
  return toCount(std::nearbyint(std::max(real(o, "minimal_search_volume"), std::min(2.0 * s, t * 0.5))));
}

size_t defaultChunkVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity) {
  const int fixed = integer(*options, "chunk_volume");
  if (fixed > 0) return size_t(fixed);
  // The added 1 leaves one design per search point at intensity 0; dimension 10 at 0.34 gives 3 +
  // 1 = 4.
  return toCount(std::nearbyint(double(dimension) * intensity) + 1.0);
}

size_t defaultTestVolume(std::shared_ptr<OptionsList> options, int dimension) {
  const OptionsList& o = *options;
  const int fixed = integer(o, "test_volume");
  if (fixed > 0) return size_t(fixed);
  const double tMin = real(o, "test_sample_minimal");
  const double hi = std::max(tMin, real(o, "test_sample_maximal"));
  const double dMax = real(o, "test_sample_Dmaximal");
  if (dimension >= dMax) return toCount(std::trunc(hi));
  // Linear from tMin at dimension 0 towards hi at dMax: with the defaults, dimension 5 gives 4 +
  // 16 * 5 / 10 = 12.
  return toCount(std::nearbyint(tMin + (hi - tMin) * dimension / dMax));
}

}  // namespace qx::opt
