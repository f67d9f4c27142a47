/*
 * Puts a shared multi-fidelity calculator behind the model-function interface and settles in one
 * place which of two classes represents it. Loading, cloning and dropping the error prediction all
 * end in create, which checks the calculator and returns either the plain function or the wrapper
 * with an error predictor. The functions hold no state besides the shared pointer. Saving writes
 * the signature under which the loader is registered, followed by the calculator's own record.
 */
#include "tarn/gp/multifidelity/MFGPFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPErrorPredictor.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/MFGPCalculator.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

// Ties the signature to its load function during static initialization; save writes this same
// object's signature, so the two cannot drift apart.
const FunctionLoader registration(signatures::GP_MFGPFunction_V1, &MFGPFunction::loadVersion1);

using WithErrors = SomeFunctionWithSingleErrorPredictorWrapper<MFGPFunction>;

[[noreturn]] void wrongArgument(const char* message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Every output has an accuracy estimate: the top level's outputs, and the fine-only
// model's for the outputs it serves (estimatesEveryOutput).
bool everyOutputEstimated(const MFGPCalculator& c) {
  // With no levels there is no back() to ask, so a null normalizer is passed and the alternative
  // model's outputs are what is left to judge by.
  return GP::estimatesEveryOutput(c.levels.empty() ? nullptr : c.levels.back().outputNormalizer.get(),
                                  c.alternativeModel.get(), c.alternativeOutputIndexes);
}

}  // namespace

// Stores the pointer unchecked, while the methods dereference it without a test; create is where
// null and invalid calculators are rejected.
MFGPFunction::MFGPFunction(std::shared_ptr<MFGPCalculator> calculator) : calculator_(std::move(calculator)) {}
MFGPFunction::~MFGPFunction() = default;

SomeFunction* MFGPFunction::create(const std::shared_ptr<MFGPCalculator>& calculator) {
  if (!calculator) wrongArgument("NULL pointer to MFGP implementation given");
  if (!calculator->isValid()) wrongArgument("The MFGP implementation given has not been initialized");
  // Both conditions are needed: a calculator ready for error prediction that leaves some output
  // without an estimate still gets the plain function.
  if (calculator->isErrorPredictionReady() && everyOutputEstimated(*calculator)) return new WithErrors(calculator);
  return new MFGPFunction(calculator);
}

SomeFunction* MFGPFunction::loadVersion1(vex::qx::IFile* file) {
  // The shared pointer takes ownership at once, so the calculator is freed if create throws. The
  // signature that save puts first isn't read here.
  std::shared_ptr<MFGPCalculator> calculator(ObjectLoader<MFGPCalculator>::load(file));
  if (!calculator) QV_THROW(ex::IOStreamReadError());
  return create(calculator);
}

SomeFunction::VariableInfo MFGPFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return normalizedVariableInfo(*calculator_->inputNormalizer, *calculator_->topOutputNormalizer(), causality, index);
}

int64_t MFGPFunction::sizeX() const { return calculator_->sizeX(); }
int64_t MFGPFunction::sizeF() const { return calculator_->sizeF(); }

bool MFGPFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                        GradientOutputOrder order) const {
  calculator_->calc(x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

void MFGPFunction::save(vex::qx::IFile* file) const {
  // Both checks come before the first write, so a rejected file receives no partial record.
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  vex::qx::ifile::save(file, registration.signature);
  calculator_->save(file);
}

// Goes through create, so the class is chosen anew from the calculator's present state and no
// model data is copied.
SomeFunction* MFGPFunction::clone() const { return create(calculator_); }
std::string MFGPFunction::writeHRF(HRFWriter& writer) const { return calculator_->writeHRF(writer); }
void MFGPFunction::exportModel(AlienCodeGenerator& generator) const { calculator_->exportModel(generator); }
uint64_t MFGPFunction::trainingSamplesCount() const { return calculator_->trainingSamplesCount(); }
uint32_t MFGPFunction::trainingSampleFlags() const { return calculator_->trainingSampleFlags(); }
Sample MFGPFunction::trainingSampleData(uint64_t index) const { return calculator_->trainingSampleData(index); }

void MFGPFunction::errorPrediction(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                                   int64_t ldGradients, GradientOutputOrder order) const {
  // Tested first: a call that asks for nothing returns quietly even with a null x or a calculator
  // that isn't ready.
  if (!errors && !gradients) return;
  if (!x) wrongArgument("NULL pointer to the input vector given.");
  if (!calculator_->isErrorPredictionReady())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This instance doesn't support error prediction"));
  calculator_->estimateError(x, incx, errors, incErrors, gradients, ldGradients, order);
}

SomeFunction* MFGPFunction::removeErrorPrediction() const {
  // A null result means there is no separate copy, and the function is then built over the shared
  // calculator itself.
  std::shared_ptr<MFGPCalculator> copy(calculator_->removeErrorPrediction());
  return create(copy ? copy : calculator_);
}

// The Gaussian-process predictor's description ("STD").
const GPErrorPredictorInfo& predictorInfo() {
  // Static because the name and description are handed out by reference and must outlive the call;
  // it is built on first use.
  static const GPErrorPredictorInfo info;
  return info;
}

const std::string& MFGPFunction::errorPredictorName() const { return predictorInfo().name(); }
const std::string& MFGPFunction::errorPredictorDescription() const { return predictorInfo().description(); }
int MFGPFunction::errorPredictorFlags() const { return predictorInfo().flags(); }

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
