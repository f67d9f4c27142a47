#pragma once
// The parameters a model publishes about itself: its categorical inputs with their
// levels, its regression surface, and its input and output constraints, each under a
// fixed name beginning with "/". Model classes build one GeneralModelParameters record
// on first use; wrapping models derive theirs from the record of the model inside by
// importing, rescaling, transforming and shifting it, and composites join the records of
// their parts. Builders report failure by a null result or false and drop a part that
// cannot follow a transformation rather than publish it inconsistent.

#include "linalg/Matrix.h"
#include "tarn/model/NamedParametersCollection.h"
#include "tarn/model/RegressorsModel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

// The optional interface of a model function that publishes named parameters.
class SomeFunctionParameters {
 public:
  virtual ~SomeFunctionParameters() = default;
  // Inserts the names of every published parameter.
  virtual void listParameters(std::set<std::string>& names) const = 0;
  // The value of a published parameter; an unknown name raises WrongArgumentException.
  virtual linalg::Matrix getParameterValue(const char* name) const = 0;
  virtual std::string getParameterDescription(const char* name) const = 0;
};

class GeneralModelParameters {
 public:
  enum ParameterCode : int32_t {
    CategoricalVariablesList = 0,
    CategoricalVariablesLevels = 1,
    RegressionSurfaceModel = 2,
    RegressionSurfaceWeights = 3,
    OutputConstraintsModel = 4,
    OutputConstraintsWeights = 5,
    OutputConstraintsBounds = 6,
    OutputConstraintsRPNFormula = 7,
    InputConstraintsModel = 8,
    InputConstraintsWeights = 9,
    InputConstraintsBounds = 10,
    InputConstraintsRPNFormula = 11,
  };

  int64_t sizeX = 0;
  int64_t sizeF = 0;
  // Normally the same object as the categorical map of the surface and the input
  // constraints, so that editing it in place edits it for all three.
  CategoricalVariablesPtr categoricalVariables;
  RegressorsModelPtr regressionSurface;
  RegressorsModelPtr inputConstraints;
  RegressorsModelPtr outputConstraints;

  // Nothing to publish: no models and no categorical inputs.
  bool isEmpty() const;

  // The published value of a parameter, absent when it is not published. Terms and
  // weights share storage with the record.
  std::optional<linalg::Matrix> value(const char* name) const;
  std::optional<std::string> describe(const char* name) const;
  // Inserts the names of every published parameter.
  void list(std::set<std::string>& names) const;

  // Adds one constraint model over the inputs or (outputSide) the outputs, joined to the
  // side's constraints by joinOpcode. Nothing is added without a finite bound or when the
  // constraint model is not valid.
  void addConstraints(bool outputSide, int joinOpcode, const linalg::Matrix& terms, const linalg::Matrix& weights,
                      const linalg::Vector& lowerBounds, const linalg::Vector& upperBounds,
                      const linalg::IndexVector& formula);
  // Every categorical input takes one of its levels. False without categorical inputs.
  bool constrainCategoricalLevels();
  // The categorical inputs form one of the classes (one row each). With
  // categoricalColumnsOnly the classes have one column per categorical input in
  // ascending input order, otherwise one column per input. False when they do not fit.
  bool constrainToDiscreteClasses(bool categoricalColumnsOnly, const linalg::Matrix& classes);

  // The record then describes the model for inputs v with old input u = v + factor *
  // offset (categorical levels move by factor * offset). The offset has one entry per
  // input. Returns whether anything is left to publish.
  bool shiftInputs(double factor, const linalg::Vector& offset);
  // The record then describes outputs equal to the old ones plus factor * offset.
  bool shiftOutputs(double factor, const linalg::Vector& offset);

  // Rebuilds the record from the published parameters of any model; sizeX and sizeF are
  // set by the caller beforehand. Every failure of the source is absorbed.
  bool importFrom(const SomeFunctionParameters* source);
  // New outputs are m times the old ones; output constraints survive only an identity.
  bool transformOutputs(const linalg::Matrix& m);
  // New input j stands for factors[j] times an old input; a zero factor inserts an input.
  bool scaleInputs(const linalg::Vector& factors);
  bool scaleOutputs(const linalg::Vector& factors);
};

// Publishes the parameters of a model through one record built on first use.
class GeneralSomeFunctionParameters : public SomeFunctionParameters {
 public:
  GeneralSomeFunctionParameters() = default;
  // A copy builds its own record when first asked.
  GeneralSomeFunctionParameters(const GeneralSomeFunctionParameters&) : SomeFunctionParameters() {}
  GeneralSomeFunctionParameters& operator=(const GeneralSomeFunctionParameters&) = delete;
  ~GeneralSomeFunctionParameters() override;

  void listParameters(std::set<std::string>& names) const override;
  linalg::Matrix getParameterValue(const char* name) const override;
  std::string getParameterDescription(const char* name) const override;
  // The model's record, or null when there is nothing to publish.
  virtual std::unique_ptr<GeneralModelParameters> createParametersCollection() const = 0;

  // Creates the record once, on the first call from any thread; null when the factory
  // failed or had nothing to publish.
  const GeneralModelParameters* parametersCollection() const;

 private:
  mutable std::once_flag once_;
  mutable std::unique_ptr<GeneralModelParameters> collection_;
};

using GeneralParametersCatalogue = ExtendedNamedParametersCollection<GeneralModelParameters::ParameterCode,
                                                                     VoidAttachedDataType, VoidAttachedDataType>;
using GeneralVectorParametersCatalogue = NamedVectorParametersCollection<GeneralModelParameters::ParameterCode, 0>;

// The scalar parameters, the family of categorical levels and the format of a member's
// description ("%1%" is the index).
const GeneralParametersCatalogue& generalParametersCatalogue();
const GeneralVectorParametersCatalogue& generalVectorParametersCatalogue();
const std::string& categoricalLevelsDescriptionFormat();

// A record of a surface; levels holds one vector per input, empty for a continuous one.
std::unique_ptr<GeneralModelParameters> createRegressionSurfaceParameters(const linalg::Matrix& terms,
                                                                          const linalg::Matrix& weights,
                                                                          const std::vector<linalg::Vector>& levels);

// The formula that joins count constraints by value (-1 AND, -2 OR):
// [0, 1, value, 2, value, ...]; empty for count <= 0.
linalg::IndexVector makeAlternatingIndexVector(int value, int64_t count);

// The source's value of the parameter, deep-copied; empty when the source does not answer.
linalg::Matrix fetchParameter(const SomeFunctionParameters& source, GeneralModelParameters::ParameterCode code);
// A one-row matrix of whole entries in [-3, count] as a formula; empty otherwise.
linalg::IndexVector formulaFromMatrix(const linalg::Matrix& m, int64_t count);

// For a model whose outputs are y' = D y + offset: rewrites the record for y' and
// constrains the outputs that depend on the others. False when D does not fit.
bool reduceForConstrainedOutputs(GeneralModelParameters& record, const linalg::Matrix& d, const linalg::Vector& offset);

// The categorical inputs of any model in ascending order, read from its published
// parameters; empty for a null model or one that publishes none.
linalg::IndexVector getCategoricalVariables(const SomeFunction* model);

// The record of a model that evaluates one class model per combination of the levels of
// the class inputs (classLevels: one row per class, one column per class input; one
// record per class, null allowed). Raises UnconformedDimensions when a class surface does
// not fit the model.
std::unique_ptr<GeneralModelParameters> createDiscreteClassesParameters(
    int64_t sizeX, int64_t sizeF, const linalg::IndexVector& classInputs, const linalg::Matrix& classLevels,
    const std::vector<const GeneralModelParameters*>& classRecords);

// The record of a model whose outputs are those of the parts, one after another, over the
// same inputs.
std::unique_ptr<GeneralModelParameters> createConcatenatedParameters(int64_t sizeX, int64_t sizeF,
                                                                     const std::vector<const SomeFunction*>& parts);

}  // namespace model
}  // namespace k4core
}  // namespace qv
