#pragma once
// The high-dimensional approximation technique ("HDA"): the HDA train driver with the
// technique-selection interface. It states why it is not preferred and its hard refusals
// (check), translates the public "QXApprox/HDA..." options into the driver's internal
// ones, applies the acceleration presets, and trains through the technique frame (output
// transformation, encoded categorical inputs, the wrapping of the result).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/hda/training/HDATrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueHDA : public model::HDATrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueHDA(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The reasons why HDA is not preferred (each after a line break: an input dimension of at
  // most 1, fewer points than "/QXApprox/MinSampleSizeForHDA", linearity required), or a
  // thrown refusal: no points, too few points, the exact-fit mode, accuracy evaluation.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  // The internal options that follow from the caller's options: componentwise mode,
  // categorical inputs, goal error, phase count, complexity and multistart ranges (a
  // minimum above a maximum is a WrongOptionException), Hessian reduction, the function
  // kinds against "QXApprox/LinearityRequired" and the seed of a deterministic build.
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::HDATrainDriver::train;
  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
