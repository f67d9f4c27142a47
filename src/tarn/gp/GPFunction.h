#pragma once
// The model function of a trained Gaussian-process calculator. It owns nothing numerical:
// it shares the calculator and forwards every operation to it. create chooses the class
// of the result so that it offers static smoothing exactly when the calculator holds its
// training outputs, and accuracy estimates exactly when they were asked for and the
// calculator can give them for every output (an output constant in the training sample
// has none: a model with such an output offers no estimates rather than a NaN one).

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

namespace GP {

class GPCalculator;
class GPErrorPredictor;

// The variable information of a model between the two normalizers: constant outputs
// report their value, constant inputs are neglected, every other variable is continuous.
// The index is checked against the normalizers' sizes.
SomeFunction::VariableInfo normalizedVariableInfo(const StdDataNormalizer& inputs, const StdDataNormalizer& outputs,
                                                  SomeFunction::VariableCausality causality, int64_t index);

class GPFunction : public SomeFunction,
                   public AlienableFunction,
                   public TrainingSampleExtractor,
                   public DissolvableFunction {
 public:
  // With withErrorPrediction the calculator must be ready to predict errors; the function
  // is saved as one with error prediction, and holds a predictor when the calculator
  // estimates every output.
  GPFunction(std::shared_ptr<GPCalculator> calculator, bool withErrorPrediction);
  ~GPFunction() override;

  // A new function over the calculator, owned by the caller. With withErrorPrediction the
  // calculator's error prediction is prepared first when it is not ready (this changes
  // the shared calculator); a calculator that still cannot predict errors gives a function
  // without them. A calculator that can, but not for every output, gives a function that
  // offers no estimates and is saved, cloned and split as one with error prediction, so
  // that a load and a save give the bytes loaded and a part of estimated outputs offers
  // them. A null calculator: NullPointerException.
  static GPFunction* create(const std::shared_ptr<GPCalculator>& calculator, bool withErrorPrediction);

  // The registered loaders: the calculator record, then create.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);
  static SomeFunction* loadWithErrorPredictionVersion1(vex::qx::IFile* file);

  const std::shared_ptr<GPCalculator>& calculator() const { return calculator_; }
  const GPErrorPredictor* errorPredictor() const { return predictor_.get(); }
  // Made with error prediction (saved with it; its copies ask for it), whether or not it
  // offers estimates.
  bool hasErrorPredictor() const { return withErrorPrediction_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  // The calculator's batch evaluation: one set-up for the batch.
  bool calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                 int64_t incF) const override;
  bool calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                         int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                         GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  uint64_t trainingSamplesCount() const override { return 1; }
  uint32_t trainingSampleFlags() const override { return 1; }
  Sample trainingSampleData(uint64_t index) const override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  // The operations the capability layers forward to.
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const;
  bool isSmoothed() const;
  SomeFunction* stripSmoothingInterface() const;
  SomeFunction* removeErrorPrediction() const;
  void errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                       int64_t ldGradients, GradientOutputOrder order) const;
  // The estimates of errorPrediction at count points, in the layout of calcBatch.
  void errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                            int64_t incE) const;
  // The estimates (may be null) and their gradients at count points, in the layout of
  // calcGradientBatch.
  void errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                    int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                                    GradientOutputOrder order) const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;

 private:
  std::shared_ptr<GPCalculator> calculator_;
  bool withErrorPrediction_;
  // The accuracy estimates behind errorPrediction; null without them, and when some
  // output has none.
  std::shared_ptr<const GPErrorPredictor> predictor_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
