#pragma once
// The piecewise-linear technique ("PLA"): the piecewise-linear train driver with the
// technique-selection interface. Automatic selection never prefers it (its models have
// discontinuous gradients and grow quickly with the input dimension); it trains when asked
// for by name. It reports the expected complexity of the triangulation, translates the
// public "QXApprox/PLA..." options into the driver's internal ones, hands small
// cross-validation subsamples to the response-surface technique, and trains through the
// technique frame (output transformation, categorical inputs as discrete variables, the
// wrapping of the result).

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/pla/training/PLATrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniquePLA : public model::PLATrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniquePLA(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The complexity note ("\nalgorithmic complexity is O(1.eK)") or the empty text, or a
  // thrown refusal: fewer than sizeX + 1 points, accuracy evaluation.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  // check's text, then the output-noise reason and, unless "PLA" was asked for by name,
  // the reason automatic selection does not prefer it.
  std::string isTechniqueApplicable(const SampleData& data) const override;
  // The response-surface technique for subsamples of fewer than sizeX + 1 points.
  model::BasicTrainDriver* substituteTrainDriver(const SampleData& data, uint64_t k) const override;
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::PLATrainDriver::train;
  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
};

// log10(N^floor((d + 1) / 2)) as ln(N) * floor((d + 1) / 2) / ln(10): the order of the
// triangulation's cost for N points of d inputs.
double triangulationComplexity(int64_t points, int64_t inputs);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
