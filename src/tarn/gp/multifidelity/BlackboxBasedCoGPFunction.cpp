/*
 * Wraps a shared co-kriging calculator as model functions that can be evaluated, stored, cloned
 * and exported, with or without accuracy estimates. Evaluation passes straight to the calculator,
 * through its plain overload or the one taking a blackbox, and failures come back as exceptions.
 * Stored records enter through the registered loaders, which read the calculator, check it and
 * pick the function class. Clones and error predictors hold the same calculator, so a change to it
 * reaches all of them.
 */
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "tarn/gp/GPErrorPredictor.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Sample.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

// The signature held here both selects the loader and is what signature() returns for save, so the
// written and the recognised form cannot drift apart.
const FunctionLoader registration(signatures::GP_BlackboxBasedCoGPFunctionNoAE_V1,
                                  &BlackboxBasedCoGPFunctionNoAE::loadVersion1);
const FunctionLoader registrationAE(signatures::GP_BlackboxBasedCoGPFunction_V1,
                                    &BlackboxBasedCoGPFunction::loadVersion1);

// The stored calculator, null when it is of another kind.
std::shared_ptr<BlackboxBasedCoGPCalculator> loadCalculator(vex::qx::IFile* file) {
  // The shared pointer owns the loaded object at once. A failed load throws here, while a
  // calculator of another kind gives null, which each caller turns into its own error.
  std::shared_ptr<CoGPCalculator> c(ObjectLoader<CoGPCalculator>::load(file));
  if (!c) QV_THROW(ex::IOStreamReadError());
  return std::dynamic_pointer_cast<BlackboxBasedCoGPCalculator>(c);
}

void checkCalculator(const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator) {
  // The null test has to come first, since the validity test dereferences the pointer.
  if (!calculator) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to calculator"));
  if (!calculator->isValid())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Calculator is in invalid state"));
}

}  // namespace

// ---- the error predictor ----------------------------------------------------------------

BlackboxBasedCoGPErrorPredictor* BlackboxBasedCoGPErrorPredictor::create(
    const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator) {
  if (!calculator) QV_THROW(ex::NullPointerException());
  // The data must exist already, because nothing is built here; BlackboxBasedCoGPFunction::create
  // builds them before its constructor gets to this check.
  if (!calculator->hasErrorPrediction()) throw std::runtime_error("This instance doesn't support error prediction");
  return new BlackboxBasedCoGPErrorPredictor(calculator);
}

const ErrorPredictorInfo& BlackboxBasedCoGPErrorPredictor::info() const {
  // One descriptor serves every predictor; it is built on the first call and lives until the
  // program ends, so the returned reference stays valid.
  static const GPErrorPredictorInfo descriptor;
  return descriptor;
}

int64_t BlackboxBasedCoGPErrorPredictor::sizeX() const { return calculator_->sizeX(); }
int64_t BlackboxBasedCoGPErrorPredictor::sizeF() const { return calculator_->sizeF(); }

void BlackboxBasedCoGPErrorPredictor::calc(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                           double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  calculator_->estimateError(x, incx, errors, incErrors, gradients, ldGradients, order);
}

void BlackboxBasedCoGPErrorPredictor::calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx,
                                                       double* errors, int64_t incErrors, double* gradients,
                                                       int64_t ldGradients, GradientOutputOrder order) const {
  calculator_->estimateError(blackbox, x, incx, errors, incErrors, gradients, ldGradients, order);
}

// ---- the functions ------------------------------------------------------------------------

BlackboxBasedCoGPFunctionNoAE::BlackboxBasedCoGPFunctionNoAE(std::shared_ptr<BlackboxBasedCoGPCalculator> calculator,
                                                             bool storedWithEstimates)
    : calculator_(std::move(calculator)), storedWithEstimates_(storedWithEstimates) {}
BlackboxBasedCoGPFunctionNoAE::~BlackboxBasedCoGPFunctionNoAE() = default;

BlackboxBasedCoGPFunctionNoAE* BlackboxBasedCoGPFunctionNoAE::create(
    const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator) {
  checkCalculator(calculator);
  return new BlackboxBasedCoGPFunctionNoAE(calculator);
}

SomeFunction* BlackboxBasedCoGPFunctionNoAE::loadVersion1(vex::qx::IFile* file) { return create(loadCalculator(file)); }

const std::string& BlackboxBasedCoGPFunctionNoAE::signature() const {
  // For example, a function loaded from an estimates record of three outputs with estimates for
  // only two carries the flag and writes the estimates signature again; one made by create writes
  // the plain one.
  return storedWithEstimates_ ? registrationAE.signature : registration.signature;
}

SomeFunction::VariableInfo BlackboxBasedCoGPFunctionNoAE::variableInfo(VariableCausality causality,
                                                                       int64_t index) const {
  return coKrigingVariableInfo(*calculator_, causality, index);
}

int64_t BlackboxBasedCoGPFunctionNoAE::sizeX() const { return calculator_->sizeX(); }
int64_t BlackboxBasedCoGPFunctionNoAE::sizeF() const { return calculator_->sizeF(); }

bool BlackboxBasedCoGPFunctionNoAE::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                         int64_t lddfdx, GradientOutputOrder order) const {
  calculator_->calc(x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

bool BlackboxBasedCoGPFunctionNoAE::calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incX,
                                                     double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                                     GradientOutputOrder order) const {
  calculator_->calc(blackbox, x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

void BlackboxBasedCoGPFunctionNoAE::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException());
  // Both checks run before the first write, so a refused file receives nothing.
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  // The signature goes first because the loaders start reading at the calculator's record, just
  // behind it.
  vex::qx::ifile::save(file, signature());
  calculator_->save(file);
}

SomeFunction* BlackboxBasedCoGPFunctionNoAE::clone() const {
  // Calls the constructor instead of create, which would drop the flag and so change the signature
  // the clone saves.
  return new BlackboxBasedCoGPFunctionNoAE(calculator_, storedWithEstimates_);
}

void BlackboxBasedCoGPFunctionNoAE::exportModel(AlienCodeGenerator& generator) const {
  // The qualified name bypasses virtual dispatch and runs the plain co-kriging export whatever the
  // calculator's class.
  calculator_->CoGPCalculator::exportModel(generator);
}

std::string BlackboxBasedCoGPFunctionNoAE::writeHRF(HRFWriter& writer) const {
  // The cast looks at the object's dynamic type, so this one body also serves the derived class
  // and asks for error-prediction code only when that interface is present.
  return calculator_->writeHRF(writer, dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) != nullptr);
}

uint64_t BlackboxBasedCoGPFunctionNoAE::trainingSamplesCount() const { return coKrigingSampleCount(*calculator_); }

Sample BlackboxBasedCoGPFunctionNoAE::trainingSampleData(uint64_t index) const {
  return coKrigingSample(*calculator_, index);
}

// The base is built first, so the predictor is made from the inherited member; the parameter has
// been moved from by then and is empty.
BlackboxBasedCoGPFunction::BlackboxBasedCoGPFunction(std::shared_ptr<BlackboxBasedCoGPCalculator> calculator)
    : BlackboxBasedCoGPFunctionNoAE(std::move(calculator)),
      predictor_(BlackboxBasedCoGPErrorPredictor::create(calculator_)) {}

BlackboxBasedCoGPFunction::~BlackboxBasedCoGPFunction() = default;

BlackboxBasedCoGPFunction* BlackboxBasedCoGPFunction::create(
    const std::shared_ptr<BlackboxBasedCoGPCalculator>& calculator) {
  checkCalculator(calculator);
  // Building the data changes the shared calculator, so other functions holding it see them too.
  // The call is skipped when they exist already.
  if (!calculator->hasErrorPrediction() && !calculator->initializeErrorPrediction())
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Calculator is in invalid state"));
  return new BlackboxBasedCoGPFunction(calculator);
}

SomeFunction* BlackboxBasedCoGPFunction::loadVersion1(vex::qx::IFile* file) {
  const std::shared_ptr<BlackboxBasedCoGPCalculator> c = loadCalculator(file);
  // Caught here because the next test dereferences the pointer, and so that the caller sees a read
  // error rather than create's null-pointer error.
  if (!c) QV_THROW(ex::IOStreamReadError());
  // With three outputs and estimates for two, the plain function is returned with its flag set;
  // with one output, create is used whatever the estimates. An invalid calculator fails the first
  // test and is rejected by create.
  if (c->isValid() && c->sizeF() > 1 && !coKrigingEstimatesEveryOutput(*c))
    return new BlackboxBasedCoGPFunctionNoAE(c, true);
  return create(c);
}

const std::string& BlackboxBasedCoGPFunction::signature() const { return registrationAE.signature; }

// The constructor makes a new predictor for the clone over the same calculator.
SomeFunction* BlackboxBasedCoGPFunction::clone() const { return new BlackboxBasedCoGPFunction(calculator_); }

SomeFunction* BlackboxBasedCoGPFunction::removeErrorPrediction() const {
  // A null copy stays null through the cast, and the function then falls back to the shared
  // calculator. A successful copy has no whitened-output caches, so blackbox evaluations form
  // those values from the training outputs.
  std::shared_ptr<CoGPCalculator> copy(calculator_->clone());
  const auto view = std::dynamic_pointer_cast<BlackboxBasedCoGPCalculator>(copy);
  return BlackboxBasedCoGPFunctionNoAE::create(view ? view : calculator_);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
