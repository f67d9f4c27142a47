// The Gaussian-process model function: forwarding to the shared calculator, the choice of
// the capability layers, storage under the two signatures, splitting by outputs and the
// smoothed and stripped copies.

#include "tarn/gp/GPFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "linalg/Kernels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "tarn/gp/GPErrorPredictor.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <mutex>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

// Connects a trained calculator to the model-function interface. Numerical requests are passed on
// to the shared calculator_, while the code here decides which capability wrappers surround the
// function. Stored records arrive through the registered loaders, loadFunction reads and seals
// their calculator, and create builds the result; clones, parts, smoothed and stripped copies also
// end in create, so their class is chosen anew from the calculator they hold. withErrorPrediction_
// keeps what was asked for and settles the saved signature and what copies request, whereas
// predictor_ exists only when every output has an estimate.
const FunctionLoader registrationV1(signatures::GP_GPFunction_V1, &GPFunction::loadVersion1);
// The older signature shares the loader of the current one. save takes its signature from
// registrationV1 or registrationAEV1, so a record read under an older signature is written back
// under the current one.
const FunctionLoader registrationV1Older(signatures::GP_GPFunction_V1Older, &GPFunction::loadVersion1);
const FunctionLoader registrationAEV1(signatures::GP_GPFunction_WithErrorPredictionV1,
                                      &GPFunction::loadWithErrorPredictionVersion1);
const FunctionLoader registrationAEV1Older(signatures::GP_GPFunction_WithErrorPredictionV1Older,
                                           &GPFunction::loadWithErrorPredictionVersion1);

using Smoothable = StaticallySmoothableFunctionWrapper<GPFunction>;
using WithErrors = SomeFunctionWithSingleErrorPredictorWrapper<GPFunction>;
using SmoothableWithErrors = SomeFunctionWithSingleErrorPredictorWrapper<Smoothable>;

// The flag comes from the signature that selected the loader, not from the calculator record, so
// the same record gives a function with or without estimates.
SomeFunction* loadFunction(vex::qx::IFile* file, bool withErrorPrediction) {
  // Only the loaded function holds the calculator: its state is final.
  std::shared_ptr<GPCalculator> calculator(ObjectLoader<GPCalculator>::load(file));
  // A null calculator skips the sealing and reaches create, which throws NullPointerException.
  if (calculator) calculator->seal();
  return GPFunction::create(calculator, withErrorPrediction);
}

}  // namespace

// The members are initialized in their declared order, so calculator_ is already set when
// predictor_ is built. The predictor must use the member, because the parameter of nearly the same
// name has been moved from by then.
GPFunction::GPFunction(std::shared_ptr<GPCalculator> calculator, bool withErrorPrediction)
    : calculator_(std::move(calculator)),
      withErrorPrediction_(withErrorPrediction),
      predictor_(withErrorPrediction && calculator_->estimatesEveryOutput() ? GPErrorPredictor::create(calculator_)
                                                                            : nullptr) {}

GPFunction::~GPFunction() = default;

GPFunction* GPFunction::create(const std::shared_ptr<GPCalculator>& calculator, bool withErrorPrediction) {
  if (!calculator) QV_THROW(ex::NullPointerException());
  bool predictor = false;
  // A calculator stripped of its error-prediction data never offers it again.
  if (withErrorPrediction && !calculator->hasFlags(GPCalculator::kFlagErrorPredictionStripped)) {
    // The test and the preparation under one hold of the mutex: a calculator that another
    // function over it prepared meanwhile is not prepared again under its readers.
    std::lock_guard<std::recursive_mutex> lock(*calculator->errorPredictionMutex);
    // The preparation may leave the calculator not ready without throwing, for example when a
    // covariance parameter is NaN. Readiness is therefore read again afterwards instead of being
    // taken for granted.
    if (!calculator->isErrorPredictionReady()) calculator->initializeErrorPrediction();
    predictor = calculator->isErrorPredictionReady();
  }
  const bool smoothable = calculator->trainValues.rows > 0 && calculator->trainValues.cols > 0;
  // Estimates are offered only when every output has one.
  if (predictor && calculator->estimatesEveryOutput()) {
    // The error-prediction layer wraps the smoothing layer, which wraps GPFunction, so a
    // dynamic_cast finds both interfaces on one object.
    if (smoothable) return new SmoothableWithErrors(calculator, true);
    return new WithErrors(calculator, true);
  }
  // predictor can still be true here: the calculator is ready, but some output has no estimate.
  // With output deviations 3 and 0 the function gets no error-prediction layer, yet passing the
  // flag on keeps its signature and lets its parts ask for estimates.
  if (smoothable) return new Smoothable(calculator, predictor);
  return new GPFunction(calculator, predictor);
}

SomeFunction* GPFunction::loadVersion1(vex::qx::IFile* file) { return loadFunction(file, false); }
SomeFunction* GPFunction::loadWithErrorPredictionVersion1(vex::qx::IFile* file) { return loadFunction(file, true); }

int64_t GPFunction::sizeX() const { return calculator_->inputNormalizer->size(); }
// The count comes from the normalizer and not from trainValues, which may be empty.
int64_t GPFunction::sizeF() const { return calculator_->outputNormalizer->size(); }

SomeFunction::VariableInfo normalizedVariableInfo(const StdDataNormalizer& inputs, const StdDataNormalizer& outputs,
                                                  SomeFunction::VariableCausality causality, int64_t index) {
  using VariableInfo = SomeFunction::VariableInfo;
  // This has to come first, since the index is used below to read the deviations and means
  // directly.
  validateVariableInfoParameters(causality, index, inputs.size(), outputs.size());
  const bool input = causality == SomeFunction::VariableCausality::Input;
  const StdDataNormalizer& normalizer = input ? inputs : outputs;
  // The comparison is exact: a tiny but nonzero deviation still counts as continuous.
  const bool constant = normalizer.deviation()[index] == 0.0;
  // An output with mean 4 and deviation 0 is reported as the constant 4. An input with deviation 0
  // goes on and becomes Neglected, without a value.
  if (constant && !input) return VariableInfo::constant(causality, index, normalizer.mean()[index]);
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability =
      constant ? SomeFunction::VariableVariability::Neglected : SomeFunction::VariableVariability::Continuous;
  return info;
}

SomeFunction::VariableInfo GPFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return normalizedVariableInfo(*calculator_->inputNormalizer, *calculator_->outputNormalizer, causality, index);
}

bool GPFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                      GradientOutputOrder order) const {
  calculator_->calcValue(x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

bool GPFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                           int64_t incF) const {
  // The last three arguments are the place for estimates, left empty here; errorPredictionBatch
  // calls the same routine with the values left out instead.
  calculator_->calcBatch(count, x, ldX, incX, f, ldF, incF, nullptr, 0, 0);
  return true;
}

bool GPFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                   int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                   GradientOutputOrder order) const {
  // The qualification GP:: is needed: without it the name would find this member function instead
  // of the free one. The false asks for values, and errorPredictionGradientBatch passes true for
  // estimates.
  GP::calcGradientBatch(*calculator_, false, count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
  return true;
}

void GPFunction::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  // The choice follows withErrorPrediction_ and not predictor_, so a function that offers no
  // estimates because of a constant output keeps its signature through a load and a save.
  vex::qx::ifile::save(file, withErrorPrediction_ ? registrationAEV1.signature : registrationV1.signature);
  calculator_->save(file);
}

// The clone shares the calculator; no numerical data is copied here.
SomeFunction* GPFunction::clone() const { return create(calculator_, withErrorPrediction_); }

std::string GPFunction::writeHRF(HRFWriter& writer) const {
  // Made with error prediction over a calculator that does not estimate every output:
  // the function offers no estimates, and its code has none either.
  if (withErrorPrediction_ && !predictor_) {
    const std::unique_ptr<GPCalculator> plain(calculator_->cloneWithoutErrorPrediction());
    return plain->writeHRF(writer);
  }
  return calculator_->writeHRF(writer);
}
void GPFunction::exportModel(AlienCodeGenerator& generator) const { calculator_->exportModel(generator); }

// The index is ignored because there is a single training sample: index 5 gives the same sample as
// index 0.
Sample GPFunction::trainingSampleData(uint64_t) const { return calculator_->trainingSampleData(); }

std::vector<std::shared_ptr<SomeFunction>> GPFunction::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                             bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> result;
  auto make = [&](const std::vector<int64_t>& list) {
    // The shared pointer owns the part before create runs, so an exception there does not leak it.
    std::shared_ptr<GPCalculator> part(calculator_->splitOutputs(list));
    result.emplace_back(create(part, withErrorPrediction_));
  };
  if (grouped) {
    make(outputs);
    return result;
  }
  // The braces make a list holding the one index o, not a vector of length o. An empty outputs
  // list gives an empty result here, whereas the grouped branch still makes one call.
  for (int64_t o : outputs) make({o});
  return result;
}

SomeFunction* GPFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  linalg::Matrix outputwise = factors;
  if (!outputMajor) {
    // The calculator takes factors with one row per output. For 3 outputs and 2 inputs,
    // input-major factors are 2 by 3, so the target is made 3 by 2 before the transpose fills it,
    // and the caller's matrix stays as it was.
    outputwise = linalg::Matrix(factors.cols, factors.rows);
    linalg::transpose(factors, outputwise);
  }
  std::shared_ptr<GPCalculator> copy(calculator_->createSmoothClone(outputwise));
  // A null copy is handed on as a null result; passing it to create would throw instead.
  if (!copy) return nullptr;
  return create(copy, withErrorPrediction_);
}

bool GPFunction::isSmoothed() const { return calculator_->hasOutputwiseCovariance(); }

SomeFunction* GPFunction::stripSmoothingInterface() const {
  std::shared_ptr<GPCalculator> copy(calculator_->stripSmoothingInterface());
  if (!copy) return nullptr;
  // The smoothing interface goes away through create, which finds no training outputs in the
  // stripped copy and so picks a class without that layer.
  return create(copy, withErrorPrediction_);
}

SomeFunction* GPFunction::removeErrorPrediction() const {
  std::shared_ptr<GPCalculator> copy(calculator_->cloneWithoutErrorPrediction());
  // Unlike the smoothing copies, a null clone is no failure here: the present calculator is
  // shared, and the false alone keeps the estimates from being offered.
  return create(copy ? copy : calculator_, false);
}

void GPFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                                 int64_t ldGradients, GradientOutputOrder order) const {
  // The fallback below serves a function without a predictor, such as one made without error
  // prediction: the request then goes straight to the calculator. The two batch forms follow the
  // same rule.
  if (predictor_) {
    predictor_->calc(x, incx, errors, incErrors, gradients, ldGradients, order);
    return;
  }
  calculator_->calcError(x, incx, errors, incErrors, gradients, ldGradients, order);
}

void GPFunction::errorPredictionBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                      int64_t ldE, int64_t incE) const {
  if (predictor_) {
    predictor_->calcBatch(count, x, ldX, incX, errors, ldE, incE);
    return;
  }
  calculator_->calcBatch(count, x, ldX, incX, nullptr, 0, 0, errors, ldE, incE);
}

void GPFunction::errorPredictionGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                              int64_t ldE, int64_t incE, double* gradients, int64_t ldD,
                                              int64_t ldGradients, GradientOutputOrder order) const {
  if (predictor_) {
    predictor_->calcGradientBatch(count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
    return;
  }
  GP::calcGradientBatch(*calculator_, true, count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
}

const std::string& GPFunction::errorPredictorName() const {
  // The static string is built once and outlives the function object, so the returned reference
  // stays valid after the function is deleted.
  static const std::string name = "Gaussian process accuracy evaluation";
  return name;
}

const std::string& GPFunction::errorPredictorDescription() const {
  static const std::string description = "The posterior standard deviation of the Gaussian process";
  return description;
}

int GPFunction::errorPredictorFlags() const { return ErrorPredictorInfo::kPerOutputEstimates; }

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
