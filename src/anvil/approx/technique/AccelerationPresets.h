#pragma once
// The acceleration presets: "QXApprox/Accelerator" (1 to 5) sets internal options of the
// techniques from tables indexed by the level, but never overrides a choice the user
// made: a preset is stored only while the public option that controls it is still at its
// default in the user's map. A store replaces what the output map holds.

#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class AccelerationPresets {
 public:
  // level 0: "QXApprox/Accelerator" of the user map.
  AccelerationPresets(const toolbox::options::OptionsMap& user, toolbox::options::OptionsMap& output,
                      unsigned level = 0);

  unsigned level() const { return level_; }

  // Whether the option is at its default in the user map: its value equals the default of
  // the registered option (floating point exactly, NaN equal to NaN); an option nobody
  // registered is at its default while the map does not hold it.
  bool atDefault(const std::string& name) const;

  // Single presets of target controlled by controller (the target itself when empty).
  void presetUnsigned(const std::string& target, unsigned value, const std::string& controller = std::string());
  void presetBool(const std::string& target, bool value, const std::string& controller = std::string());
  void presetDouble(const std::string& target, double value, const std::string& controller = std::string());
  // The range preset of a pair of internal options controlled by a pair of public ones.
  void presetRange(const std::string& userMin, const std::string& userMax, const std::string& targetMin,
                   const std::string& targetMax, unsigned pmin, unsigned pmax);

  // "/GP/Acceleration" := the level, unless the user set "/GP/Acceleration".
  void applyGPAcceleration();
  struct HDAResult {
    unsigned level;
    bool smallSample;
  };
  // The HDA table for a sample of n points.
  HDAResult applyHDAAcceleration(uint64_t n);
  struct HDAGPResult {
    unsigned gpLevel;
    unsigned hdaLevel;
    bool smallSample;
  };
  // The HDAGP rules; initialModel when the build starts from an initial model.
  HDAGPResult applyHDAGPAcceleration(uint64_t n, bool initialModel);
  // "/GBRT/MaxDepth" and "/GBRT/NumberOfTrees" while the output map holds their defaults.
  void applyGBRTAcceleration();

 private:
  const toolbox::options::OptionsMap& user_;
  toolbox::options::OptionsMap& output_;
  unsigned level_;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
