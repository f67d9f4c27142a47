#pragma once
// The incomplete tensor-approximation technique ("iTA"): the incomplete tensor train driver
// with the technique-selection interface, for samples on a grid of single inputs with some
// nodes missing. Its applicability test estimates the sample's grid structure (a complete
// grid is left to TA when that technique is enabled); it translates the public options
// into the driver's and trains through the technique frame without input encoding (encoded
// inputs become discrete variables) and without output noise.

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/ta/training/driver/IncompleteTATrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueITA : public model::IncompleteTATrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueITA(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // Refuses fewer than 2 sizeX + 3 points (outside internal validation); otherwise always
  // "\nnot enough data provided to select iTA technique".
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::IncompleteTATrainDriver::train;
  // The technique's training frame around the driver. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
