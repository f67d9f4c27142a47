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
#include <functional>
#include <mutex>
#include <string>

namespace qv {
namespace k4core {
namespace qxapprox {

// The tensor structure a technique settled for the last sample found applicable, with the
// input matrix it was settled for, so that a training on the same matrix does not search
// again. Read and written under its own lock.
class TensorStructureCache {
 public:
  void store(const linalg::Matrix& inputs, const model::training_options::TensorFactorsOption::Decomposition& factors);
  // The factors kept for the matrix (same buffer and shape) as option text; empty when
  // none are kept for it.
  std::string cachedFactors(const linalg::Matrix& X) const;
  // Gives the settings the factors kept for X when they name none.
  void fillFactors(const linalg::Matrix& X, toolbox::options::OptionsMap& settings) const;

 private:
  mutable std::recursive_mutex mutex_;
  linalg::Matrix inputs_;
  model::training_options::TensorFactorsOption::Decomposition factors_;
};

// The structure steps of the tensor techniques' applicability tests: refusal of samples
// estimated not to be full grids, detection of the factors when none are given (written
// into the effective options), then the driver's check (a refusal raises
// WrongOptionException with its reasons). Returns the settled factors.
using TensorStructureCheck =
    std::function<bool(const linalg::Matrix& X, const toolbox::options::OptionsMap& settings, std::string& reason,
                       model::training_options::TensorFactorsOption::Decomposition& factors)>;
model::training_options::TensorFactorsOption::Decomposition settleTensorStructure(
    const linalg::Matrix& X, toolbox::options::OptionsMap& effective, const TensorStructureCheck& check);

// The check text of the tensor techniques: "\nnot enough data provided to select TA
// technique" for more than one input, else the effective-dimensionality reason.
std::string tensorTechniqueCheck(int64_t sizeX);
// The reason a tensor technique gives beside an applicable sample: none for more than one
// effective input, else the effective-dimensionality reason.
std::string tensorApplicabilityReason(uint64_t effectiveInputDimension);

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
  std::string cachedFactors(const linalg::Matrix& X) const { return cache_.cachedFactors(X); }

 private:
  mutable TensorStructureCache cache_;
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
