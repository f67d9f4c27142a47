/*
 * Turns an acceleration level into internal option values for the HDA, GP, HDAGP and GBRT
 * techniques. The apply methods choose the values, and the preset helpers ask atDefault about the
 * user map before they write to the output map. The HDAGP method splits the level between an HDA
 * part and a GP part, then runs the HDA tables through a second object over the same two maps.
 * Both maps are held by reference and must outlive the object. The HDAGP and GBRT methods also
 * read the output map, so entries stored there earlier change their result.
 */
#include "anvil/approx/technique/AccelerationPresets.h"

#include "anvil/approx/options/Options.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace {

const char kGPAcceleration[] = "/GP/Acceleration";

// Equality of option values: numbers by value (NaN equal to NaN), texts ignoring case.
bool sameValue(const opt::OptionValue& a, const opt::OptionValue& b) {
  const bool textA = a.index() == opt::kIndexString, textB = b.index() == opt::kIndexString;
  // A text and a number are different even when they look alike, such as "5" and 5; a mixed pair
  // is not converted.
  if (textA || textB)
    return textA && textB && opt::equalIgnoringCase(std::get<std::string>(a), std::get<std::string>(b));
  double x = 0, y = 0;
  if (!opt::tryConvert(a, x) || !opt::tryConvert(b, y)) return false;
  return x == y || (std::isnan(x) && std::isnan(y));
}

}  // namespace

AccelerationPresets::AccelerationPresets(const opt::OptionsMap& user, opt::OptionsMap& output, unsigned level)
    : user_(user), output_(output), level_(level ? level : option::Accelerator.readAndValidate(user)) {}

bool AccelerationPresets::atDefault(const std::string& name) const {
  const std::vector<opt::OptionBase*> found = opt::Registry::instance()->find(name);
  if (found.empty()) return user_.find(name) == user_.end();
  const opt::OptionBase& option = *found.front();
  if (option.findValue(user_) == user_.end()) return true;
  // A value the user wrote out still counts as default when it equals the registered default, so a
  // preset may replace it.
  return sameValue(option.readValue(user_), option.defaultValue());
}

// The controller's user value decides, and the target receives the preset. When the controller was
// changed, the target's output entry is left as it stands, not removed.
void AccelerationPresets::presetUnsigned(const std::string& target, unsigned value, const std::string& controller) {
  if (atDefault(controller.empty() ? target : controller)) output_[target] = opt::OptionValue(value);
}

void AccelerationPresets::presetBool(const std::string& target, bool value, const std::string& controller) {
  if (atDefault(controller.empty() ? target : controller)) output_[target] = opt::OptionValue(value);
}

void AccelerationPresets::presetDouble(const std::string& target, double value, const std::string& controller) {
  if (atDefault(controller.empty() ? target : controller)) output_[target] = opt::OptionValue(value);
}

// When the user changed both ends, no branch applies and the output keeps what it had. When one
// end was changed, the preset of the other gives way so that the minimum does not pass the
// maximum: with presets 5 and 10, a user minimum of 12 gives 12 and 12, a minimum of 7 gives 7 and
// 10, and a maximum of 3 gives 3 and 3.
void AccelerationPresets::presetRange(const std::string& userMin, const std::string& userMax,
                                      const std::string& targetMin, const std::string& targetMax, unsigned pmin,
                                      unsigned pmax) {
  const bool minDefault = atDefault(userMin), maxDefault = atDefault(userMax);
  auto read = [&](const std::string& name) {
    const std::vector<opt::OptionBase*> found = opt::Registry::instance()->find(name);
    unsigned value = 0;
    const auto it = user_.find(name);
    if (!found.empty())
      opt::tryConvert(found.front()->readValue(user_), value);
    else if (it != user_.end())
      opt::tryConvert(it->second, value);
    return value;
  };
  if (minDefault && maxDefault) {
    output_[targetMin] = opt::OptionValue(pmin);
    output_[targetMax] = opt::OptionValue(pmax);
  } else if (!minDefault && maxDefault) {
    const unsigned u = read(userMin);
    output_[targetMin] = opt::OptionValue(u);
    output_[targetMax] = opt::OptionValue(std::max(u, pmax));
  } else if (minDefault && !maxDefault) {
    const unsigned v = read(userMax);
    output_[targetMin] = opt::OptionValue(std::min(pmin, v));
    output_[targetMax] = opt::OptionValue(v);
  }
}

// Takes the level from the user map, not from level_, so a level passed to the constructor has no
// effect here.
void AccelerationPresets::applyGPAcceleration() {
  presetUnsigned(kGPAcceleration, option::Accelerator.readAndValidate(user_));
}

AccelerationPresets::HDAResult AccelerationPresets::applyHDAAcceleration(uint64_t n) {
  const unsigned level = level_;
  // The tables have five entries, so the level is clamped to 1..5 before it becomes an index:
  // level 3 gives 2 and level 9 gives 4. The result still reports the unclamped level.
  const size_t s = std::min<unsigned>(std::max<unsigned>(level, 1u), 5u) - 1;
  // The comparison is strict: a sample of exactly the threshold size takes the else branch.
  const bool small = n < option::HDABigSamplesThreshold.readAndValidate(user_);
  const std::string multiMin = option::HDAMultiMin.name(), multiMax = option::HDAMultiMax.name();
  if (small) {
    static const unsigned mins[] = {5, 4, 2, 2, 1}, maxs[] = {10, 6, 4, 4, 2}, phases[] = {10, 7, 5, 1, 1};
    static const bool rbf[] = {true, true, false, false, false};
    static const double boost[] = {1.05, 1.1, 1.2, 1.2, 1.2}, gauss[] = {0.1, 0.3, 0.3, 0.3, 0.3};
    static const unsigned coarse[] = {5, 5, 5, 4, 4}, accurate[] = {3, 3, 3, 2, 2};
    presetRange(multiMin, multiMax, "/HDA/MultistartMin", "/HDA/MultistartMax", mins[s], maxs[s]);
    presetUnsigned("/HDA/MaxPhaseCount", phases[s], option::HDAPhaseCount.name());
    presetBool("/HDA/UseRBF", rbf[s], option::HDAFDGauss.name());
    presetDouble("/HDA/minBoostImprove", boost[s]);
    presetDouble("/HDA/minGaussContent", gauss[s]);
    presetUnsigned("/HDA/ComplexityEstimation/CoarseEstimationHops", coarse[s]);
    presetUnsigned("/HDA/ComplexityEstimation/AccurateEstimationHops", accurate[s]);
    presetBool("/HDA/HPAEnabled", true);
  } else {
    static const unsigned maxs[] = {3, 2, 2, 2, 1}, phases[] = {5, 5, 3, 1, 1}, opa[] = {2, 2, 1, 1, 2};
    static const double boost[] = {1.05, 1.05, 1.1, 1.1, 1.1}, hessian[] = {0.3, 0.3, 0, 0, 0};
    static const bool hpa[] = {true, true, false, false, false};
    presetRange(multiMin, multiMax, "/HDA/MultistartMin", "/HDA/MultistartMax", 1, maxs[s]);
    presetUnsigned("/HDA/MaxPhaseCount", phases[s], option::HDAPhaseCount.name());
    presetBool("/HDA/UseRBF", false, option::HDAFDGauss.name());
    presetDouble("/HDA/minBoostImprove", boost[s]);
    presetUnsigned("/HDA/OPAMode", opa[s]);
    // Equal presets pin the complexity to 150 until the user moves an end: a minimum of 200 gives
    // 200 to 200, a maximum of 300 gives 150 to 300.
    presetRange(option::HDAPMin.name(), option::HDAPMax.name(), "/HDA/MinComplexity", "/HDA/MaxComplexity", 150, 150);
    presetDouble("/HDA/HDA/hessianReduction", hessian[s], option::HDAHessianReduction.name());
    presetBool("/HDA/HPAEnabled", hpa[s]);
  }
  return {level, small};
}

AccelerationPresets::HDAGPResult AccelerationPresets::applyHDAGPAcceleration(uint64_t n, bool initialModel) {
  const unsigned L = option::Accelerator.readAndValidate(user_);
  const size_t s = std::min<unsigned>(std::max<unsigned>(L, 1u), 5u) - 1;
  HDAGPResult result{L, 0, false};
  // The trend comes from the output map, so it must be stored there before this call. Without an
  // entry the value stays 4, the HDA block is skipped, and the result keeps the user's level for
  // GP and 0 for HDA.
  const auto trend = output_.find("/GP/Trend");
  int trendValue = 4;  // "Auto"
  if (trend != output_.end()) {
    const std::vector<opt::OptionBase*> found = opt::Registry::instance()->find("/GP/Trend");
    if (!found.empty()) opt::tryConvert(found.front()->readValue(output_), trendValue);
  }
  if (trendValue == 1) {
    unsigned hda = 0, gp = L;
    if (n < option::MinSampleSizeForHDA.readAndValidate(user_)) {
      // Level 5 without an initial model is the one case with HDA level 0: no HDA presets are
      // applied, the trend becomes 0 and the GP level drops to 1. With an initial model the same
      // level gives 4 and 4.
      static const unsigned hdaPlain[] = {1, 2, 3, 3, 0}, gpPlain[] = {1, 2, 2, 3, 1};
      static const unsigned hdaInitial[] = {1, 2, 3, 3, 4}, gpInitial[] = {1, 2, 2, 3, 4};
      hda = initialModel ? hdaInitial[s] : hdaPlain[s];
      gp = initialModel ? gpInitial[s] : gpPlain[s];
    } else {
      static const unsigned hdaLevels[] = {1, 2, 3, 3, 5}, gpLevels[] = {1, 2, 2, 3, 3};
      hda = hdaLevels[s];
      gp = gpLevels[s];
    }
    result.gpLevel = gp;
    if (hda == 0) {
      output_["/GP/Trend"] = opt::OptionValue(0);
    } else {
      AccelerationPresets hdaPresets(user_, output_, hda);
      result.hdaLevel = hda;
      result.smallSample = hdaPresets.applyHDAAcceleration(n).smallSample;
    }
  }
  // Runs whatever the trend is. If the user changed this option the store is skipped, yet the
  // result still reports the level chosen here.
  presetUnsigned(kGPAcceleration, result.gpLevel);
  return result;
}

void AccelerationPresets::applyGBRTAcceleration() {
  const size_t s = std::min<unsigned>(std::max<unsigned>(level_, 1u), 5u) - 1;
  static const unsigned depth[] = {10, 10, 10, 6, 6}, trees[] = {500, 400, 300, 200, 100};
  auto storeWhileDefault = [&](const std::string& name, unsigned value) {
    const std::vector<opt::OptionBase*> found = opt::Registry::instance()->find(name);
    const auto it = output_.find(name);
    // Unlike the preset helpers, this looks at the output map, so a non-default value already
    // stored there survives. An entry under an unregistered name has no default to compare with
    // and is kept too.
    const bool isDefault = it == output_.end() || (!found.empty() && sameValue(found.front()->readValue(output_),
                                                                               found.front()->defaultValue()));
    if (isDefault) output_[name] = opt::OptionValue(value);
  };
  storeWhileDefault("/GBRT/MaxDepth", depth[s]);
  storeWhileDefault("/GBRT/NumberOfTrees", trees[s]);
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
