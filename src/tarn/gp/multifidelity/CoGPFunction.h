#pragma once
// The model functions of a trained co-kriging calculator: values and gradients, and with
// the second class accuracy estimates too. They share the calculator (clones share it as
// well) and forward every operation to it. Their stored form is the class signature and
// the calculator's record; the error predictor is made again after every load.

#include "linalg/IndexVector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class StdDataNormalizer;

namespace GP {

class CoGPCalculator;
class GPCalculator;

// -1, 0 or 1 as row a of n numbers sorts before, with or after row b: component by
// component, a number before NaN, two NaN or two numbers within eps max(|a_i|, |b_i|) of
// each other alike, else by their order. With eps 0 a strict order with NaN last.
int compareRowsWithTolerance(int64_t n, const double* a, const double* b, double eps);

// What the co-kriging functions share: the description of their variables, and their
// training samples (2 with the co-kriging pair: the coarse sample, then the fine one whose
// fine-only outputs are the fine-only model's, its training outputs where it was trained at
// the same point and its predictions elsewhere; 1 for the fine-only model alone).
SomeFunction::VariableInfo coKrigingVariableInfo(const CoGPCalculator& calculator,
                                                 SomeFunction::VariableCausality causality, int64_t index);
uint64_t coKrigingSampleCount(const CoGPCalculator& calculator);
Sample coKrigingSample(const CoGPCalculator& calculator, uint64_t index);
// Outputs (full indices) of a fine sample taken from the fine-only model: its training
// outputs (and noise variances) where it was trained at the same point within 2^-26, else
// its prediction (and squared estimate) there.
void replaceFineOnlyOutputs(const GPCalculator& fineOnly, const linalg::IndexVector& outputs, Sample& fine);

// Whether every output of a model has an accuracy estimate, the listed outputs coming from
// the alternative model (may be null) and the others from the model whose output
// normalizer is shared (may be null): each must be one its model's output normalizer uses,
// one that varied in that model's sample. An output constant in the high-fidelity sample is
// modelled by neither and its estimate would be NaN, so a model with such an output offers
// no estimates at all rather than a NaN one.
bool estimatesEveryOutput(const StdDataNormalizer* shared, const GPCalculator* alternative,
                          const linalg::IndexVector& alternativeOutputs);

// estimatesEveryOutput for a co-kriging calculator: the difference model's outputs, and
// the fine-only model's for the fine-only outputs. A calculator for which it fails makes a
// function without estimates, trained or loaded.
bool coKrigingEstimatesEveryOutput(const CoGPCalculator& calculator);

// The accuracy estimate of a co-kriging calculator, with the GP predictor's description.
class CoGPErrorPredictor : public SomeErrorPredictor {
 public:
  // A new predictor, owned by the caller. A null calculator: NullPointerException; one
  // without its error-prediction data: std::runtime_error "This instance doesn't support
  // error prediction".
  static CoGPErrorPredictor* create(const std::shared_ptr<CoGPCalculator>& calculator);

  const ErrorPredictorInfo& info() const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  void calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
            GradientOutputOrder order) const override;

 private:
  explicit CoGPErrorPredictor(std::shared_ptr<CoGPCalculator> calculator) : calculator_(std::move(calculator)) {}
  std::shared_ptr<CoGPCalculator> calculator_;
};

class CoGPFunction : public SomeFunction, public TrainingSampleExtractor, public AlienableFunction {
 public:
  ~CoGPFunction() override;

  // A new function over the calculator, owned by the caller. A null calculator:
  // NullPointerException; an invalid one: WrongArgumentException.
  static CoGPFunction* create(const std::shared_ptr<CoGPCalculator>& calculator);
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  const std::shared_ptr<CoGPCalculator>& calculator() const { return calculator_; }

  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override;
  int64_t sizeX() const override;
  int64_t sizeF() const override;
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
            GradientOutputOrder order) const override;
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  // The calculator's generated code (Octave only; C99: NotImplementedException).
  std::string writeHRF(HRFWriter& writer) const override;
  // The calculator's C# class.
  void exportModel(AlienCodeGenerator& generator) const override;
  // 2 with the co-kriging pair (the coarse sample, then the fine one), 1 for the fine-only
  // model alone.
  uint64_t trainingSamplesCount() const override;
  uint32_t trainingSampleFlags() const override { return 1; }
  // The coarse sample, or the fine sample whose fine-only outputs are the fine-only model's
  // (its training outputs where it was trained at the same point, else its predictions).
  Sample trainingSampleData(uint64_t index) const override;

 protected:
  // storedWithEstimates: read from the record of a function with estimates whose
  // calculator does not estimate every output; the function then saves that record's
  // signature again, so that a load and a save give the bytes that were loaded.
  explicit CoGPFunction(std::shared_ptr<CoGPCalculator> calculator, bool storedWithEstimates = false);
  // The signature save writes.
  virtual const std::string& signature() const;

  std::shared_ptr<CoGPCalculator> calculator_;

 private:
  friend class CoGPFunctionWithErrorPrediction;
  bool storedWithEstimates_;
};

class CoGPFunctionWithErrorPrediction : public CoGPFunction, public SomeFunctionWithErrorPrediction {
 public:
  ~CoGPFunctionWithErrorPrediction() override;

  // A new function over the calculator, owned by the caller; the calculator's
  // error-prediction data are built first when missing (GeneralAlgorithmError "This
  // instance doesn't support error prediction" when they cannot be). A null calculator:
  // NullPointerException.
  static CoGPFunctionWithErrorPrediction* create(const std::shared_ptr<CoGPCalculator>& calculator);
  // The stored function; a CoGPFunction, saving this record's signature again, when the
  // calculator does not estimate every output.
  static SomeFunction* loadVersion1(vex::qx::IFile* file);

  SomeFunction* clone() const override;
  uint64_t size() const override { return 1; }
  const SomeErrorPredictor& getErrorPredictor(uint64_t) const override { return *predictor_; }
  // A function without estimates on a copy of the calculator (on the same calculator when
  // it cannot be copied).
  SomeFunction* removeErrorPrediction() const override;

 protected:
  const std::string& signature() const override;

 private:
  explicit CoGPFunctionWithErrorPrediction(std::shared_ptr<CoGPCalculator> calculator);
  std::unique_ptr<CoGPErrorPredictor> predictor_;
};

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
