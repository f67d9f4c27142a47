#pragma once
// The response-surface technique ("RSM"): the response-surface train driver with the
// technique-selection interface. It states its hard limits (check), tests the sample
// (isTechniqueApplicable), translates the public "QXApprox/RSM..." options into the
// driver's internal ones, and trains through the technique frame (output transformation,
// encoded categorical inputs, the wrapping of the result).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/hda/training/ResponseSurfaceTrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueRSM : public model::ResponseSurfaceTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueRSM(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The empty text (RSM is never "not preferred"), or a thrown refusal: too few points,
  // linearity required with a non-linear surface, accuracy evaluation, an L1 ratio
  // outside [0, 1], premove below penter.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  // The internal options that follow from the caller's options.
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::ResponseSurfaceTrainDriver::train;
  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
};

// The number of regression terms of the surface the effective options describe over the
// sample (a categorical input of L >= 3 levels counts L - 1 columns, of 1 or 2 levels one).
uint64_t responseSurfaceTermCount(const model::Sample& sample, const toolbox::options::OptionsMap& effective);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
