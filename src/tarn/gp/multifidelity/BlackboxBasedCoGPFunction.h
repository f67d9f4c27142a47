#pragma once
// The model functions of a blackbox-based co-kriging calculator: plain co-kriging values
// and gradients, and with a blackbox the values conditioned on the blackbox's value at the
// point; the second class has accuracy estimates too (those of plain co-kriging). They
// share the calculator (clones share it as well). Their stored form is the class signature
// and the calculator's record; the error predictor is made again after every load.

#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

class BlackboxBasedCoGPCalculator;

class BlackboxBasedCoGPErrorPredictor : public BlackboxBasedErrorPredictor {
 public:
  // A new predictor, owned by the caller. A null calculator: NullPointerException; one
  // without its error-prediction data: std::runtime_error "This instance doesn't support
  // error prediction".
  static BlackboxBasedCoGPErrorPredictor* create(const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override;
  void calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* errors, int64_t incErrors,
                        double* gradients, int64_t ldGradients, GradientOutputOrder order) const override;

 private:
  explicit BlackboxBasedCoGPErrorPredictor(std::shared_ptr<BlackboxBasedCoGPCalculator> calculator)
      : calculator_(std::move(calculator)) {}
  std::shared_ptr<BlackboxBasedCoGPCalculator> calculator_;
};

class BlackboxBasedCoGPFunctionNoAE : public BlackboxBasedFunction,
                                      public TrainingSampleExtractor,
                                      public AlienableFunction {
 public:
  ~BlackboxBasedCoGPFunctionNoAE() override;

  // A new function over the calculator, owned by the caller. A null calculator:
  // NullPointerException "Null pointer to calculator"; an invalid one:
  // WrongArgumentException "Calculator is in invalid state".
  static BlackboxBasedCoGPFunctionNoAE* create(const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator);
  // A stored calculator of another kind: the null-calculator error.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator() const { return calculator_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  bool calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incX, double* f, int64_t incF,
                        double* dfdx, int64_t lddfdx, GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  // The calculator's generated code (Octave only; C99: NotImplementedException).
  std::string writeHRF(HRFWriter& writer) const override;
  // The calculator's C# class (that of plain co-kriging: the blackbox is not called).
  void exportModel(AlienCodeGenerator& generator) const override;
  uint64_t trainingSamplesCount() const override;
  uint32_t trainingSampleFlags() const override { return 1; }
  Sample trainingSampleData(uint64_t index) const override;

 protected:
  // storedWithEstimates: read from the record of a function with estimates whose
  // calculator does not estimate every output; the function then saves that record's
  // signature again, so that a load and a save give the bytes that were loaded.
  explicit BlackboxBasedCoGPFunctionNoAE(std::shared_ptr<BlackboxBasedCoGPCalculator> calculator,
                                         bool storedWithEstimates = false);
  // The signature save writes.
  virtual const std::string& signature() const;

  std::shared_ptr<BlackboxBasedCoGPCalculator> calculator_;

 private:
  friend class BlackboxBasedCoGPFunction;
  bool storedWithEstimates_;
};

class BlackboxBasedCoGPFunction : public BlackboxBasedCoGPFunctionNoAE,
                                  public BlackboxBasedFunctionWithErrorPrediction {
 public:
  ~BlackboxBasedCoGPFunction() override;

  // A new function over the calculator, owned by the caller; the calculator's
  // error-prediction data are built first when missing. A null calculator:
  // NullPointerException "Null pointer to calculator"; an invalid one, or one whose data
  // cannot be built: WrongArgumentException "Calculator is in invalid state".
  static BlackboxBasedCoGPFunction* create(const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator);
  // A stored calculator of another kind: the stream read error. A calculator of several
  // outputs that does not estimate every one makes a BlackboxBasedCoGPFunctionNoAE that
  // saves this record's signature again. One of a single output keeps its estimates:
  // the componentwise blackbox-based predictor, whose components these are, reads only
  // components with estimates.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  SomeFunction* clone() const override;
  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return *predictor_; }
  const BlackboxBasedErrorPredictor& getBlackboxBasedErrorPredictor(uint64_t) const override { return *predictor_; }
  // A function without estimates on a copy of the calculator (on the same calculator when
  // it cannot be copied).
  SomeFunction* removeErrorPrediction() const override;

 protected:
  const std::string& signature() const override;

 private:
  explicit BlackboxBasedCoGPFunction(std::shared_ptr<BlackboxBasedCoGPCalculator> calculator);
  std::unique_ptr<BlackboxBasedCoGPErrorPredictor> predictor_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
