#pragma once
// A model function that presents, in the caller's units, an inner model trained on
// normalized data: every evaluation normalizes the point through the input normalizer,
// evaluates the inner model and maps outputs and derivatives back through the output
// normalizer. Components that a normalizer drops as constant are invisible to the inner
// model; the applicator restores the constant outputs.
//
// NormalizationApplicator<N, D> is shared by the normalizer kinds: N is the normalizer
// class, D the concrete applicator, which derives from this template and supplies save.
// The operations of the optional interfaces are plain members here; create puts exactly
// the capability layers around D that the inner model offers (smoothing, Hessian, tunable
// parameters). The member definitions are in NormalizationApplicatorImpl.h, included by
// the source file of each concrete applicator only.
//
// An applicator never changes after construction except through writeAllParameters, which
// changes the inner model's parameters. The normalizers are shared, never copied.

#include "linalg/Matrix.h"
#include "linalg/SparseGemm.h"
#include "linalg/Vector.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;

template <class N, class D>
class NormalizationApplicator : public SomeFunction, public GeneralSomeFunctionParameters, public AlienableFunction {
 public:
  using Normalizer = N;

  // A new applicator, owned by the caller, inside the wrapper stack that matches the inner
  // model. A null inner model raises NullPointerException; a null normalizer, or one whose
  // normalized dimension differs from the inner model's input or output count, raises
  // WrongArgumentException. An inner model with error prediction is replaced by its copy
  // without it (when it gives one).
  static D* create(const std::shared_ptr<SomeFunction>& inner, const std::shared_ptr<N>& inputNormalizer,
                   const std::shared_ptr<N>& outputNormalizer);

  ~NormalizationApplicator() override = default;

  const std::shared_ptr<SomeFunction>& innerFunction() const { return inner_; }
  const std::shared_ptr<N>& inputNormalizer() const { return input_; }
  const std::shared_ptr<N>& outputNormalizer() const { return output_; }
  // Inputs (unscaled numbering, ascending) whose derivatives are NaN: the categorical
  // inputs of the inner model, collected only when the output normalizer drops an output.
  const linalg::IndexVector& categoricalInputs() const { return categorical_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override { return input_->size(); }
  int64_t sizeF() const override { return output_->size(); }
  // A failing inner model is no error: the requested values and derivatives become NaN and
  // the result is false. A null point raises NullPointerException.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The normalized points in one batch of the inner model, each point the bits of calc.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                         GradientOutputOrder order) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // The operations the capability layers forward to.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  void calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                        int64_t blockStride, int64_t rowStride) const;
  int getHessianProperties() const;
  int64_t tunableParametersCount() const;
  void readAllParameters(double* destination, int64_t increment) const;
  void writeAllParameters(const double* source, int64_t increment);
  void calculateParametersJacobian(const double* x, int64_t incx, linalg::SparseBlockMatrixCallback& jacobian,
                                   GradientOutputOrder order, const double* outputs, int64_t incOutputs) const;

  // Smoothing factors of the unscaled inputs (one, shared by all, or one per input)
  // re-indexed to the inputs the inner model sees.
  void unsafeNormalizeGamma(const linalg::Vector& gamma, linalg::Vector& normalized) const;

 protected:
  NormalizationApplicator(std::shared_ptr<SomeFunction> inner, std::shared_ptr<N> inputNormalizer,
                          std::shared_ptr<N> outputNormalizer);

 private:
  // One point's derivatives from the inner gradient (nF x nX by rows; null when empty),
  // with the NaN columns of the categorical inputs, as calc gives them.
  void deliverGradient(const double* gradient, double* dfdx, int64_t lddfdx, GradientOutputOrder order) const;
  // Beyond the inputs that the input normalizer held at the largest double (finite inputs
  // so far out that their normalized values overflow), the values f at x (user units) are
  // the model's multilinear continuation in those inputs from points where they sit far
  // out but within range, for the outputs that are affine along each of those inputs
  // there; the others keep their values at the held point, as do points with more than
  // ten such inputs. point is the normalized x; other points keep f.
  void continueBeyondHeldInputs(const double* x, int64_t incX, const double* point, double* f, int64_t incF) const;

  std::shared_ptr<SomeFunction> inner_;
  std::shared_ptr<N> input_;
  std::shared_ptr<N> output_;
  // The identity over the tunable parameters, when the inner model has any.
  std::shared_ptr<N> parameters_;
  linalg::IndexVector categorical_;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
