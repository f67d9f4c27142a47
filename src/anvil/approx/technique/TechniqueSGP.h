#pragma once
// The sparse Gaussian-process technique ("SGP"): the sparse GP train driver with the
// technique-selection interface, for samples too large for the plain GP. It states its hard
// limits, the reasons automatic selection does not prefer it, translates the public GP
// options into the driver's, and trains through the technique frame (output
// transformation, encoded categorical inputs, the dry run, the wrapping of the result).

#include "anvil/approx/options/Options.h"
#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/gp/training/driver/SparseGPTrainDriver.h"

#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueSGP : public model::SparseGPTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueSGP(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // The hard limits: the sample size, linearity and exact fit (UserExceptions).
  void ensureTechniqueApplicable(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const;
  // The empty text when SGP is preferred, else the reasons.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  // The internal options that follow from the caller's options (collisions raise
  // WrongOptionException).
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  using model::SparseGPTrainDriver::train;
  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             const model::SupplementaryData& supplementary,
                             toolbox::options::OptionsMap& info) override;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
