#pragma once
// The technique of splines with tension ("SPLT") for samples with exactly one effective
// input: the splines' train driver with the technique-selection interface. It states its
// hard limits (check), tests the sample (isTechniqueApplicable), hands small
// cross-validation subsamples to the response surfaces, translates the public options and
// trains through the technique frame (output transformation, the wrapping of the result).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/spline/training/TSplineTrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueSPLT : public model::TSplineTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueSPLT(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The empty text (SPLT is always preferred where it can be used), or a thrown refusal:
  // too few points, not one input, linearity required, smoothing with an exact fit,
  // categorical inputs.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  // Also refuses ambiguous points.
  std::string isTechniqueApplicable(const SampleData& data) const override;
  // The response surfaces for a subsample of at most 2 d + 2 points.
  model::BasicTrainDriver* substituteTrainDriver(const SampleData& data, uint64_t k) const override;
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  // The technique's training frame around the driver; repeated input points are
  // InvalidProblem. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             toolbox::options::OptionsMap& info) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
