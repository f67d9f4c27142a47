#pragma once
// The model composers behind the composer handles of the C interface. A composer keeps
// copies of separately trained models and joins them, on every flush, into one new model
// as if one build had produced it: the joined function, the information text with the
// details of every part, the training details of the parts and internal-validation results
// merged from theirs. The componentwise composer puts the outputs of its parts side by
// side, the linear-dependencies composer maps them linearly to its outputs; the categorical
// composer selects its part by the values of the categorical inputs.
// One thread at a time uses a composer.

#include "anvil/approx/builder/ModelInfo.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "linalg/Matrix.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/model/OutputTransformationKind.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/ValidationResult.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

class ApproximationModelComposerImpl {
 public:
  using LogCallback = void (*)(const char* level, const char* message);

  explicit ApproximationModelComposerImpl(LogCallback log) : logCallback(log) {}
  virtual ~ApproximationModelComposerImpl() = default;

  // A new model (owned by the caller) of the parts appended so far.
  virtual QXApproxModelImpl* flush() = 0;
  // Stores one component of the training sample of the composed model: a view, not a copy.
  void appendTrainingSampleComponent(int component, const linalg::Matrix& data);
  void logInfo(const std::string& message) const;
  void logWarning(const std::string& message) const;

  model::Sample sample;
  toolbox::options::OptionsMap options;
  std::string lastError;
  std::string comment;
  const LogCallback logCallback;

 protected:
  // Fills the internal-validation part of the information from the parts.
  virtual void mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) = 0;
  // The finished model of the joined function (owned from now on) and the information.
  QXApproxModelImpl* postprocessComposedModel(model::SomeFunction* composed, ModelInfo& info);
  // Whether the training sample (when it has inputs) conforms and has these widths.
  bool sampleFits(uint64_t inputs, uint64_t outputs) const;
  // The finished model of composed (owned from now on) with the details text of the parts
  // (none when empty) in the information; null after the failure warning.
  std::unique_ptr<QXApproxModelImpl> composedModel(model::SomeFunction* composed, ModelInfo& info,
                                                   const std::string& details, const char* failure);
  // The composer's per-output "QXApprox/OutputTransformation" for outputs outputs, or an
  // empty list when the option is not given; written back by storeOutputTransformations.
  std::vector<model::OutputTransformation> outputTransformations(uint64_t outputs) const;
  void storeOutputTransformations(const std::vector<model::OutputTransformation>& kinds);
  // The subset count, training count and seed of the merged validation in the information;
  // whether the held-out data are to be kept.
  bool recordIVOptions(ModelInfo& info) const;
};

class ComponentwiseModelsComposerImpl : public ApproximationModelComposerImpl {
 public:
  ComponentwiseModelsComposerImpl(uint64_t inputs, LogCallback log)
      : ApproximationModelComposerImpl(log), inputSize(inputs) {}

  void append(const QXApproxModelImpl& model);
  QXApproxModelImpl* flush() override;

  const uint64_t inputSize;
  std::vector<std::shared_ptr<QXApproxModelImpl>> models;

 protected:
  void mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) override;
  // The outputs of every part side by side (a clone of the only part's function); with
  // mergeOutputTransformation and several parts, the composer's output transformations are
  // completed by the parts' own.
  std::unique_ptr<model::SomeFunction> prepareMergedApproximation(bool mergeOutputTransformation);
  // Outputs the composer's "QXApprox/OutputTransformation" leaves automatic take the
  // choice of the part that computes them; nothing happens without the option.
  void mergeOutputTransformations(uint64_t outputs);
  // The composed output of the first output of each part, and their total at the end.
  std::vector<int64_t> outputOffsets() const;
};

// A componentwise composer whose composed outputs are an affine map of the parts' outputs
// (the explanatory variables), which may be held within bounds and corrected to satisfy
// linear constraints. Without a map and constraints it composes as the componentwise one.
class LinearDependenciesModelsComposerImpl : public ComponentwiseModelsComposerImpl {
 public:
  using ComponentwiseModelsComposerImpl::ComponentwiseModelsComposerImpl;

  QXApproxModelImpl* flush() override;
  void setEvaluationModel(const linalg::IndexVector& explanatory, const linalg::Matrix& model);
  void setConstraints(const linalg::Matrix& clip, const linalg::Vector& stdev, const linalg::Matrix& leftSide,
                      const linalg::Vector& rightSide, const linalg::Matrix& update);

  // Entry j: the composed output that explanatory variable j (output j of the parts side
  // by side) is.
  linalg::IndexVector explanatoryVariables;
  // Composed outputs x explanatory variables + 1: the coefficients, then the constant.
  linalg::Matrix evaluationModel;
  linalg::Matrix explanatoryVariablesClip;  // 2 x explanatory: lower, upper
  linalg::Matrix constraintsLeftSide;       // constraints x explanatory
  linalg::Vector constraintsRightSide;
  linalg::Matrix constraintsUpdate;  // constraints x explanatory
  linalg::Vector constraintsStdev;
  linalg::Vector convergenceThresholds;  // computed by every flush

  // Composed output -> (part, output of the part) of the explanatory variables, the first
  // position winning for an output named twice.
  using ExplanatoryMap = std::map<int64_t, std::pair<std::size_t, int64_t>>;

 protected:
  void mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) override;

 private:
  ExplanatoryMap explanatoryMap() const;
  // The convergence threshold of every constraint: its scale times the threshold option or,
  // when that is automatic, times half the typical training error of its left side.
  linalg::Vector computeConvergenceThresholds(const ExplanatoryMap& map) const;
  // The relative RMS of output k of f against column of the training sample; NaN when it
  // cannot be computed.
  double sampleRRMS(const model::SomeFunction& f, int64_t k, int64_t column) const;
  // The composer's "QXApprox/OutputTransformation", given per explanatory variable, turned
  // into one per composed output (design: the composed constrained linear design).
  void deriveOutputTransformations(const model::SomeFunction& design);
  // The technique and point counts of the information and the details text: each part's
  // information under the outputs it computes, each other output's formula.
  std::string describeComposition(const ExplanatoryMap& map, const model::SomeFunction& design, ModelInfo& info) const;
  // One submodel record per part (or per record of a composed part) naming the composed
  // outputs that read its explanatory variables.
  void fillSubmodelDetails(const linalg::SparseMatrix& coefficients, QXApproxModelImpl& model) const;
  bool hasDesign() const;
};

class CategoricalModelsComposerImpl : public ApproximationModelComposerImpl {
 public:
  CategoricalModelsComposerImpl(uint64_t inputs, const linalg::IndexVector& categorical, LogCallback log)
      : ApproximationModelComposerImpl(log), inputSize(inputs), categoricalInputs(categorical) {}

  void append(const QXApproxModelImpl& model);
  QXApproxModelImpl* flush() override;

  const uint64_t inputSize;
  const linalg::IndexVector categoricalInputs;
  uint64_t outputSize = 0;
  std::vector<std::shared_ptr<QXApproxModelImpl>> models;
  std::vector<linalg::Vector> signatures;

 protected:
  void mergeIVStatistics(const model::SomeFunction& composed, ModelInfo& info) override;
  // The composer's "QXApprox/OutputTransformation" completed per output with the choice all
  // class models agree on; nothing happens without the option.
  void mergeOutputTransformations();
};

// A copy of composed read back from its stored form, which shares what the parts had in
// common, when the parts take more than ratio times its stored bytes; null otherwise and on
// any failure.
model::SomeFunction* optimizeModelSize(const model::SomeFunction* composed, const model::ModelList& parts,
                                       double ratio) noexcept;

// Element-wise order of points of n inputs: a NaN below every number, two NaNs equal.
bool rowLess(const double* a, const double* b, int64_t n);

// The held-out data of one part of a componentwise composition, with the composed index of
// its first output.
struct PartValidation {
  model::ValidationData data;
  int64_t offset = 0;
};

// The parts' held-out data joined on their input points (inputs columns each): one row per
// point and repetition (as many as the most one part holds), sorted by the points (a NaN
// below every number), each part's output columns filled where it holds the point and the
// missing-value NaN elsewhere; probabilities of composed output o from column
// probabilityOffsets[o] (its last entry their count); weights kept when one is finite.
model::ValidationData joinValidations(const std::vector<PartValidation>& parts, int64_t inputs, int64_t outputs,
                                      const std::vector<int64_t>& probabilityOffsets);

// The training details of one part as a submodel record of a composed model, with a copy of
// the part's sample statistics (validation results 2 to 8).
QXApproxModelImpl::SubmodelTrainingDetails partDetails(const QXApproxModelImpl& part);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv

// The composer handle of the C interface.
struct ApproximationModelComposerImpl {
  std::unique_ptr<qv::k4core::qxapprox::ApproximationModelComposerImpl> composer;
};
