#pragma once
// The model function of tensored GP training. Categorical inputs pick a discrete class
// through the selector; each class has its own calculator in normalized coordinates (none
// when every output of the class is constant) and its own output normalizer, and one input
// normalizer serves all classes. create wraps the function in the layers its code-reduction
// flags leave: accuracy estimates ("STD") unless bit 2 or some output of some class is
// constant (it has no estimate), static smoothing unless bit 4.
//
// The parts are shared with copies; calculators are never written once another function
// may hold them: whenever a function needs other flags in its calculators it makes copies.

#include "linalg/Matrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

namespace TA {
class DiscreteClassSelector;
}  // namespace TA

namespace GP {

class TensoredGPCalculator;

class TensoredGPFunction : public SomeFunction, public AlienableFunction {
 public:
  using Calculators = std::vector<std::shared_ptr<TensoredGPCalculator>>;
  using Normalizers = std::vector<std::shared_ptr<StdDataNormalizer>>;

  // Checks the parts (null selector, input normalizer or output normalizer: "NULL pointer
  // is given."; counts, sizes, missing or uninitialized calculators; selector inputs that
  // are not distinct constant inputs of the input normalizer) and returns the function in
  // its wrapper stack, owned by the caller.
  static SomeFunction* create(const std::shared_ptr<TA::DiscreteClassSelector>& selector,
                              const Calculators& calculators, const std::shared_ptr<StdDataNormalizer>& inputNormalizer,
                              const Normalizers& outputNormalizers, int flags);

  // The registered loaders (the two stored versions).
  static SomeFunction* loadVersionX(vex::qx::IFile* file, int version);

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  // False, with NaN in the given buffers, when the categorical values match no class.
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  // The model routine: one routine per class and, with categorical inputs, the class
  // selection (C99: NaN outputs for a point of no class; Octave: NaN columns). With flag 2
  // no estimate code, and a request for estimates gets NaN.
  std::string writeHRF(HRFWriter& writer) const override;
  // The C# class: one method per class, Calc and CalcAE choosing the class of the point
  // (false for a point of no class).
  void exportModel(AlienCodeGenerator& generator) const override;

  // The operations the wrapper layers forward to.
  void errorPrediction(const double* x, int64_t incX, double* ae, int64_t incAE, double* daedx, int64_t ld,
                       GradientOutputOrder order) const;
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  SomeFunction* removeErrorPrediction() const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;

  // Stores the flags; the calculators are replaced by copies that carry them.
  void setExportedCodeReductionFlags(int flags);
  int exportedCodeReductionFlags() const { return flags_; }

  const std::shared_ptr<TA::DiscreteClassSelector>& selector() const { return selector_; }
  const Calculators& calculators() const { return calculators_; }
  const std::shared_ptr<StdDataNormalizer>& inputNormalizer() const { return inputNormalizer_; }
  const Normalizers& outputNormalizers() const { return outputNormalizers_; }

 protected:
  TensoredGPFunction(std::shared_ptr<TA::DiscreteClassSelector> selector, Calculators calculators,
                     std::shared_ptr<StdDataNormalizer> inputNormalizer, Normalizers outputNormalizers, int flags);

 private:
  // Every output of every class has an accuracy estimate: each output normalizer keeps
  // every output (an output constant in a class's sample is left out of its process, and
  // its estimate is NaN).
  static bool estimatesEveryOutput(const Normalizers& outputNormalizers);
  // The argument checks of calc and errorPrediction.
  static void validateInputParameters(const double* x, const double* dfdx, GradientOutputOrder order);
  // The class of x, or the class count.
  uint64_t classOf(const double* x, int64_t incX) const;
  // Generated code of one class: the constant outputs or the calculator between the
  // normalizations; the description suffix naming the class's levels.
  bool isConstantClass(uint64_t c) const;
  std::string discreteClassDescription(uint64_t c) const;
  std::string exportDiscreteClassToHRF(uint64_t c, const std::string& normalize, HRFWriter& writer) const;
  std::string exportConstantDiscreteClassToHRF(uint64_t c, HRFWriter& writer) const;
  std::string writeErrorPredictionNormalization(uint64_t c, int64_t leadingDimension) const;
  // mode 0 values, 1 accuracy estimates; an empty name writes the standard method. The
  // name generated code calls, empty when nothing was written.
  std::string exportDiscreteClassToCSharp(AlienCodeGenerator& generator, int mode, uint64_t c,
                                          const std::string& name, const std::string& normalize) const;
  std::string exportConstantDiscreteClassToCSharp(AlienCodeGenerator& generator, int mode, uint64_t c,
                                                  const std::string& name) const;
  // NaN into the derivatives by the categorical inputs.
  void markCategoricalDerivatives(double* dfdx, int64_t ld, GradientOutputOrder order) const;

  std::shared_ptr<TA::DiscreteClassSelector> selector_;
  Calculators calculators_;
  std::shared_ptr<StdDataNormalizer> inputNormalizer_;
  Normalizers outputNormalizers_;
  int flags_ = 0;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
