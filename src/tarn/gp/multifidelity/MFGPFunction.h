#pragma once
// The model function of a trained multi-fidelity calculator. It shares the calculator (its
// clones do too) and forwards every operation to it; created through create, which gives
// the function with the calculator's accuracy estimate as its one error predictor when the
// calculator can predict its error and estimates every output (each one that varied in the
// high-fidelity sample; a constant one has no estimate). The stored form is the class signature and the
// calculator's record; which of the two classes a load returns depends on the loaded
// calculator alone.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class MFGPCalculator;

class MFGPFunction : public SomeFunction, public AlienableFunction, public TrainingSampleExtractor {
 public:
  explicit MFGPFunction(std::shared_ptr<MFGPCalculator> calculator);
  ~MFGPFunction() override;

  // A new function over the calculator, owned by the caller: with an error predictor when
  // the calculator is ready for error prediction and estimates every output. A null calculator: WrongArgumentException
  // "NULL pointer to MFGP implementation given"; an invalid one: WrongArgumentException
  // "The MFGP implementation given has not been initialized".
  static SomeFunction* create(const std::shared_ptr<MFGPCalculator>& calculator);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const std::shared_ptr<MFGPCalculator>& calculator() const { return calculator_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  std::string writeHRF(HRFWriter& writer) const override;
  void exportModel(AlienCodeGenerator& generator) const override;
  uint64_t trainingSamplesCount() const override;
  uint32_t trainingSampleFlags() const override;
  Sample trainingSampleData(uint64_t index) const override;

  // What the error-predictor layer forwards to: the calculator's standard deviations (both
  // outputs null: nothing; a null x: WrongArgumentException; a calculator not ready:
  // GeneralAlgorithmError "This instance doesn't support error prediction").
  void errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                       int64_t ldGradients, GradientOutputOrder order) const;
  // A function without error prediction over a copy of the calculator without its factors.
  SomeFunction* removeErrorPrediction() const;
  const std::string& errorPredictorName() const;
  const std::string& errorPredictorDescription() const;
  int errorPredictorFlags() const;

 private:
  std::shared_ptr<MFGPCalculator> calculator_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
