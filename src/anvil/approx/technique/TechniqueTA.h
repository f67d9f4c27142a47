#pragma once
// The tensor-approximation technique ("TA"): the tensor train driver with the
// technique-selection interface, for samples whose inputs form a full grid of factors. Its
// applicability test finds and checks the tensor structure and keeps it, together with the
// input matrix it was found for, so that a training on the same matrix does not search
// again; it translates the public options into the driver's and trains through the
// technique frame.

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "linalg/Matrix.h"
#include "tarn/ta/training/driver/TATrainDriver.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

class TechniqueTA : public model::TATrainDriver, public AdvancedTechniqueSelection {
 public:
  TechniqueTA(vex::qx::ILog* log, vex::qx::IProgress* progress);

  // "\nnot enough data provided to select TA technique" for more than one input, else the
  // effective-dimensionality reason.
  std::string check(int64_t sampleSize, int64_t sizeX, int64_t sizeF) const override;
  // Throws when TA cannot be used (accuracy evaluation, contradicting reduction options, no
  // tensor structure, a structure the driver refuses); otherwise keeps the factors found
  // and returns the empty text for more than one effective input.
  std::string isTechniqueApplicable(const SampleData& data) const override;
  model::BasicTrainDriver* substituteTrainDriver(const SampleData&, uint64_t) const override { return nullptr; }
  void effectiveOptions(const model::SomeFunction* initialModel, const model::Sample& sample,
                        toolbox::options::OptionsMap& out) override;

  static void translateExplicitOptions(const toolbox::options::OptionsMap& explicitOptions,
                                       toolbox::options::OptionsMap& internalOptions);

  // The technique's training frame around the driver; info receives the effective options
  // and the training results under public names. Never null.
  model::SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y,
                             toolbox::options::OptionsMap& info) override;

  // The factors kept for the matrix (same buffer and shape) as option text; empty when the
  // cache holds none for it.
  std::string cachedFactors(const linalg::Matrix& X) const;

 private:
  struct StructureCache {
    std::recursive_mutex mutex;
    linalg::Matrix inputs;
    model::TATrainDriver::TensorFactors factors;
  };
  mutable StructureCache cache_;
};

// What the tensor techniques share: the refusals of a model-reduction ratio set beside a
// reduced spline model or an exact fit, and the spline options of the public ones
// ("/BSpline/ExtrapolationIndentScale", "/BSpline/ImprovedExtrapolation",
// "/BSpline/NumberExtraKnots", and "/TA/ReductionRatio" when the ratio is set).
void checkTensorReductionRatio(const toolbox::options::OptionsMap& options);
void translateTensorSplineOptions(const toolbox::options::OptionsMap& in, toolbox::options::OptionsMap& out);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
