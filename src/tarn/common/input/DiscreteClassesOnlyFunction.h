#pragma once
// A table model of a sample whose inputs are all discrete levels: the distinct input rows
// of the sample (signatures, one per category) with the outputs observed at each. An input
// that equals a stored signature exactly gets its outputs; any other input gets NaN, and
// derivatives are always NaN. A model can be updated: create merges a new sample into the
// table of an existing model, the new outputs replacing the stored ones of a repeated
// signature.
//
// Signatures are kept in one strict weak order (lexicographic, a NaN after every number
// and equal to another NaN), so that every distinct row of a sample is kept: only rows
// equal in that order are one signature, and they must have equal outputs. Unlike the
// wrapping models this class is never put in a wrapper stack: it offers export and
// decomposition itself.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class DiscreteClassesOnlyFunction : public SomeFunction,
                                    public GeneralSomeFunctionParameters,
                                    public AlienableFunction,
                                    public DissolvableFunction {
 public:
  // The model of the points x (one per row) with outputs f; the index lists name the
  // categorical inputs and outputs (copied and sorted). With initial, its table merged
  // with the new one. Raises on empty or mismatched data, indices out of range and two
  // points of one signature with different (or NaN) outputs. The caller owns the result.
  static DiscreteClassesOnlyFunction* create(const linalg::Matrix& x, const linalg::Matrix& f,
                                             const linalg::IndexVector& categoricalInputs,
                                             const linalg::IndexVector& categoricalOutputs,
                                             const DiscreteClassesOnlyFunction* initial);

  const linalg::Matrix& signatures() const { return signatures_; }
  const linalg::Matrix& values() const { return values_; }
  const linalg::IndexVector& categoricalInputs() const { return categoricalInputs_; }
  const linalg::IndexVector& categoricalOutputs() const { return categoricalOutputs_; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return signatures_.cols; }
  int64_t sizeF() const override { return values_.cols; }
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* stream) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

 private:
  DiscreteClassesOnlyFunction(const linalg::Matrix& signatures, const linalg::Matrix& values,
                              const linalg::IndexVector& categoricalInputs,
                              const linalg::IndexVector& categoricalOutputs);

  linalg::Matrix signatures_;
  linalg::Matrix values_;
  linalg::IndexVector categoricalInputs_;
  linalg::IndexVector categoricalOutputs_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
