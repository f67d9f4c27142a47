#pragma once
// The building block of HDA models: a linear output layer over a regressors function,
// F(x) = V psi(x) + b, with V of sizeF rows and nPsi columns (nPsi the outputs of psi)
// and the bias b. It keeps the statistics of the regression that produced V and b, so
// that a smoothed copy can be solved again without the training data; a model whose
// record has smoothing data is built inside the smoothing layer and offers static
// smoothing, any other is built bare.
//
// The tunable parameters are the regressors' own, then per output its weights and bias.

#include "linalg/Matrix.h"
#include "tarn/hda/BlockValues.h"
#include "tarn/hda/HDAStaticSmoothingParameters.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/RearrangableOutputs.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class BasicApproximator : public SomeFunction,
                          public RearrangableOutputs,
                          public GeneralSomeFunctionParameters,
                          public AlienableFunction,
                          public SomeFunctionTunableParameters,
                          public BlockValues {
 public:
  // Shares the regressors, V and b and copies the record; checks nothing (see create).
  BasicApproximator(const std::shared_ptr<SomeFunction>& regressors, const linalg::Matrix& weights,
                    const linalg::Vector& bias, const HDAStaticSmoothingParameters& smoothing);
  ~BasicApproximator() override;

  // A new model owned by the caller, inside the smoothing layer when the record has
  // smoothing data. Raises the null-pointer error without regressors, the wrong-argument
  // error for regressors without outputs, V and b that do not fit them, or a record that
  // does not fit the model.
  static BasicApproximator* create(const std::shared_ptr<SomeFunction>& regressors, const linalg::Matrix& weights,
                                   const linalg::Vector& bias, const HDAStaticSmoothingParameters& smoothing);

  // The loaders of the layout without and with the smoothing record.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadVersion2(vex::qx::IFile* file);

  const std::shared_ptr<SomeFunction>& regressors() const { return regressors_; }
  const linalg::Matrix& weights() const { return weights_; }
  const linalg::Vector& bias() const { return bias_; }
  const HDAStaticSmoothingParameters& smoothing() const { return smoothing_; }

  // SomeFunction.
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return regressors_->sizeX(); }
  int64_t sizeF() const override { return weights_.rows; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The values at runs of points: the regressors of a run at once, then the output layer
  // over four points at a time; each point gets the bits of calc.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;

  // BlockValues.
  bool blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                   int64_t incF) const override;

  // The output layer at the regressor values psi and their gradient dpsi (nPsi x sizeX,
  // F-major); either output may be null.
  // Output i at x from its regressor values psi (stride incPsi): the weights' dot product
  // with them plus the bias.
  double outputValue(int64_t i, const double* x, int64_t incX, const double* psi, int64_t incPsi) const;
  void finalizeCalculation(const double* x, int64_t incX, const double* psi, const double* dpsi, int64_t lddpsi,
                           double* f, int64_t incF, double* dfdx, int64_t lddfdx, GradientOutputOrder order) const;

  int64_t outputsCount() const override { return sizeF(); }
  SomeFunction* rearrangeOutputs(int64_t count, const int64_t* indices) const override;

  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  void exportModel(AlienCodeGenerator& generator) const override;

  int64_t tunableParametersCount() const override;
  void readAllParameters(double* destination, int64_t increment) const override;
  void writeAllParameters(const double* source, int64_t increment) override;
  void calculateParametersJacobian(const double* x, int64_t incX, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const override;

  // Static smoothing, offered through the smoothing layer: the output layer solved again
  // from the record with a penalty per output set by the factors; null when a level is not
  // finite or the penalized Gram matrix cannot be factored.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;

 private:
  // The object of the stack that the record asks for, owned by the caller.
  static BasicApproximator* build(const std::shared_ptr<SomeFunction>& regressors, const linalg::Matrix& weights,
                                  const linalg::Vector& bias, const HDAStaticSmoothingParameters& smoothing);
  static SomeFunction* load(vex::qx::IFile* file, bool withRecord);

  int64_t regressorsParameters() const;

  std::shared_ptr<SomeFunction> regressors_;
  linalg::Matrix weights_;
  linalg::Vector bias_;
  HDAStaticSmoothingParameters smoothing_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
