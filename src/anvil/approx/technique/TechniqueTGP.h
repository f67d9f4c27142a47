#pragma once
// The tensored Gaussian-process technique ("TGP"): the tensored GP train driver with the
// technique-selection interface, for samples whose inputs form a full grid of factors. Its
// applicability test settles the tensor structure as the TA technique does (accuracy
// evaluation stays available) and keeps it for the next training on the same input
// matrix; its options are those of the GP technique with the tensor settings of its own.

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "anvil/approx/technique/TechniqueTA.h"
#include "linalg/Matrix.h"
#include "tarn/gp/tensored/training/TGPTrainDriver.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueTGP : public model::TGPTrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueTGP(vex::qx::ILog* log, vex::qx::IProgress* progress);
  // Refuses linear mode and exact fit with robust learning; otherwise the text of the TA
  // technique's check.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;
  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             toolbox::options::OptionsMap& info) override;
  std::string cachedFactors(const linalg::Matrix& X) const { return cache_.cachedFactors(X); }

 private:
  mutable TensorStructureCache cache_;
};

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
