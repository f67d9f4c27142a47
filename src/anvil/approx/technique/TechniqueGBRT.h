#pragma once
// The gradient-boosted trees technique ("GBRT"): the GBRT train driver with the
// technique-selection interface. It refuses linearity, exact fit and accuracy evaluation,
// translates the public "QXApprox/GBRT..." options into the driver's internal ones with
// the accelerator presets, counts the classes of categorical outputs, and trains through
// the technique frame (output transformation, encoded categorical inputs, the initial
// model, the wrapping of the result).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/gbrt/training/GBRTTrainDriver.h"

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueGBRT : public model::GBRTTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueGBRT(vex::qx::ILog* log, vex::qx::IProgress* progress);

  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::GBRTTrainDriver::train;
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
  model::SomeFunction* train(const model::SomeFunction* initialModel, const model::Sample& sample,
                             toolbox::options::OptionsMap& info) override;
  bool checkInitialModel(const model::SomeFunction* initialModel, const model::Sample& sample,
                         std::string& reason) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
