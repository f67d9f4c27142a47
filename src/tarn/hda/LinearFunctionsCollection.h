#pragma once
// A collection of linear basis functions without intercept: output i copies input
// index_i. Indices lie in [0, d), may repeat and need not ascend.

#include "linalg/Matrix.h"
#include "tarn/hda/BlockValues.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class LinearFunctionsCollection : public SomeFunction,
                                  public RearrangableOutputs,
                                  public SomeFunctionHessian,
                                  public GeneralSomeFunctionParameters,
                                  public AlienableFunction,
                                  public BlockValues {
 public:
  // Shares the indices; checks nothing.
  LinearFunctionsCollection(int64_t inputCount, const linalg::IndexVector& inputIndices);
  ~LinearFunctionsCollection() override;

  // The identity of d inputs (indices 0 .. d - 1); d < 0 raises WrongArgumentException.
  static LinearFunctionsCollection* create(int64_t d);
  // The linear functions of training over the sample inputs (one point per row): one per
  // input column.
  static LinearFunctionsCollection* createInitialLinearFunctions(const linalg::Matrix& inputs);
  // The linear collections of the list merged into one over the distinct indices in
  // ascending order, and removed from the list; null when no index remains. Every element
  // must have the first one's input count.
  static SomeFunction* join(std::deque<std::shared_ptr<SomeFunction>>& list);

  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const linalg::IndexVector& inputIndices() const { return indices_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return inputCount_; }
  int64_t sizeF() const override { return indices_.size; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The values at runs of points through blockValues.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  // BlockValues: the chosen inputs of every point.
  bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                   int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  int64_t outputsCount() const override { return sizeF(); }
  SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const override;

  // Every second derivative is 0.
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h, int64_t ldOutput,
                        int64_t ldRow) const override;
  int getHessianProperties() const override { return 3; }

  // The published surface: output i is the first power of input index_i.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  void exportModel(AlienCodeGenerator& generator) const override;

 private:
  int64_t inputCount_;
  linalg::IndexVector indices_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
