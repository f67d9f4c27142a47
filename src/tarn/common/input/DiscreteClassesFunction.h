#pragma once
// A model of a dependency some of whose inputs are categorical: every combination of
// values of the categorical inputs seen in training is a class ("categoria"), identified
// by its signature, the row of those values, and has a model of its own. A point is looked
// up in the sorted table of signatures and handed to its class's model; a combination that
// is not in the table gives NaN. In mode 0 the class models take only the other (variable)
// inputs, in input order; in mode 1 they take the whole input vector. Derivatives by
// categorical inputs are NaN.
//
// The class carries the operations of the optional interfaces as plain members and is
// always handed out inside the wrapper stack whose interfaces the class models offer
// together: smoothing (any class model), one error predictor (the error-predicting models
// agree on it), export, decomposition and probabilities (every class model). Nothing
// changes after construction; the lists, the table and the class models are shared with
// the functions derived from this one.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "tarn/model/BatchForwarding.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class DiscreteClassesFunction : public SomeFunction, public GeneralSomeFunctionParameters {
 public:
  enum ModeOfOperation : int32_t { VariableInputsOnly = 0, AllInputs = 1 };
  using Models = std::vector<std::shared_ptr<SomeFunction>>;

  // Takes the parts as given (sorted, checked) and builds the variable-input list; called
  // by the layers of the wrapper stacks.
  DiscreteClassesFunction(ModeOfOperation mode, const linalg::IndexVector& categorical,
                          const linalg::Matrix& signatures, const Models& models);
  ~DiscreteClassesFunction() override;

  DiscreteClassesFunction(const DiscreteClassesFunction&) = delete;
  DiscreteClassesFunction& operator=(const DiscreteClassesFunction&) = delete;

  // The function of the class models, one per signature row (column k holds the values of
  // input categorical[k]). The arguments are checked, the categorical inputs ordered
  // ascending with their columns, and the rows sorted with their models: lexicographically,
  // a NaN after every number and equal to another NaN; equal rows keep their order, and a
  // point with such a signature goes to the later one. The caller owns the result; the
  // arguments are not changed.
  static DiscreteClassesFunction* create(ModeOfOperation mode, const linalg::IndexVector& categorical,
                                         const linalg::Matrix& signatures, const Models& models);

  // The index of the point's class, or the number of classes when none matches (a NaN in
  // a categorical input matches nothing).
  int64_t findClass(const double* x, int64_t incx) const;
  // The model of the point's class (owned by this object), or null.
  const SomeFunction* findClassModel(const double* x, int64_t incx) const;
  // "[x_1=2, x_4=0.5]" for the inputs (1, 4) and the row (2, 0.5).
  static std::string signatureToString(const linalg::IndexVector& categorical, const double* row);

  ModeOfOperation mode() const { return mode_; }
  const linalg::IndexVector& categoricalInputs() const { return categorical_; }
  const linalg::IndexVector& variableInputs() const { return variable_; }
  const linalg::Matrix& signatures() const { return signatures_; }
  const Models& classModels() const { return models_; }

  // SomeFunction. In batches, the points of each class go to that class's model in one
  // batch; a point of no class gets NaN.
  QV_LAYER_FUNCTION_OVERRIDES

  // The categorical inputs with their levels, restricted to the classes of the table.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_SMOOTHING_MEMBERS
  bool isSmoothed() const;
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS
  QV_LAYER_ERROR_PREDICTOR_INFO_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS
  QV_LAYER_PROBABILITY_SIZES_MEMBERS
  QV_LAYER_PROBABILITY_MEMBERS

 private:
  // The first class model that predicts errors; refused when none does.
  const SomeFunctionWithErrorPrediction& firstPredicting() const;
  // Copies the derivatives of count rows by the class model's inputs to their input
  // positions (mode 0) and sets those by the categorical inputs to NaN.
  void spreadGradient(int64_t count, double* g, int64_t ld, GradientOutputOrder order) const;
  // Groups the points of a batch by class: evaluate(model, count, x, ld, outputs) runs on
  // each class's points gathered into a block (the variable inputs only unless all inputs
  // are the model's); outputs results per point.
  template <class Evaluate>
  bool evaluateClassesBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t outputs,
                            const batch::Outputs& out, const Evaluate& evaluate) const;
  // The function over other class models with this one's mode, list and table.
  DiscreteClassesFunction* rewrap(const Models& models) const;

  ModeOfOperation mode_;
  linalg::IndexVector categorical_;
  linalg::IndexVector variable_;
  linalg::Matrix signatures_;
  Models models_;
};

namespace details {
// The wrapper stack over DiscreteClassesFunction whose layers the class models call for.
DiscreteClassesFunction* makeDiscreteClassesStack(DiscreteClassesFunction::ModeOfOperation mode,
                                                  const linalg::IndexVector& categorical,
                                                  const linalg::Matrix& signatures,
                                                  const DiscreteClassesFunction::Models& models);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
