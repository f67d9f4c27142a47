// The approximator with its error predictors: the stack it is built in, delegation to the
// approximator, the refusals, copies and storage.

#include "tarn/hda/ApproximatorWithErrorPrediction.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/SavableObject.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <array>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Two signatures lead to the same loader, so records under either one are read alike. Saving
// writes the signature registered here.
const FunctionLoader registration(signatures::HDA2_ApproximatorWithErrorPrediction_V1,
                                  &ApproximatorWithErrorPrediction::loadVersion1);
const FunctionLoader registrationOlder(signatures::HDA2_ApproximatorWithErrorPrediction_V1Older,
                                       &ApproximatorWithErrorPrediction::loadVersion1);

// Gives the interface of the held object or throws with the given message. The reference is not
// const although the callers are const methods, because a shared_ptr does not pass its own
// constness on to the object.
template <class I>
I& required(const std::shared_ptr<SomeFunction>& m, const char* message) {
  auto* i = dynamic_cast<I*>(m.get());
  if (!i) QV_THROW(ex::WrongUsageException() << ex::ErrMessage(message));
  return *i;
}

// Shared by the members behind a layer, so that a refusal reads the same whichever of them is
// called.
const char* const kNoHessian = "Hessian calculation does not supported";
const char* const kNoSmoothing = "Smoothing interface does not supported";

}  // namespace

// Takes its arguments unchecked; create refuses a null approximator before it gets here.
ApproximatorWithErrorPrediction::ApproximatorWithErrorPrediction(const std::shared_ptr<SomeFunction>& approximator,
                                                                 const Predictors& predictors)
    : approximator_(approximator), predictors_(predictors) {}

ApproximatorWithErrorPrediction::~ApproximatorWithErrorPrediction() = default;

// Chooses the layers from what the approximator implements, so a caller who tests the result for
// an interface gets the same answer as for the approximator itself. The copying and smoothing
// members come back here to have the layers chosen again.
SomeFunction* ApproximatorWithErrorPrediction::create(const std::shared_ptr<SomeFunction>& approximator,
                                                      const Predictors& predictors) {
  if (!approximator) QV_THROW(ex::NullPointerException());
  const SomeFunction* a = approximator.get();
  // The flags are matched by position with the wrappers in the template arguments below:
  // smoothing, Hessian, tunable parameters. A change of order in one list needs the same change in
  // the other.
  const std::array<bool, 3> flags = {dynamic_cast<const StaticallySmoothableFunction*>(a) != nullptr,
                                     dynamic_cast<const SomeFunctionHessian*>(a) != nullptr,
                                     dynamic_cast<const SomeFunctionTunableParameters*>(a) != nullptr};
  return model::details::makeLayerStack<ApproximatorWithErrorPrediction, StaticallySmoothableFunctionWrapper,
                                        SomeFunctionHessianWrapper, SomeFunctionTunableParametersWrapper>(
      flags, approximator, predictors);
}

// The index is unsigned, so the upper bound is the one check needed. The predictor stays owned by
// the model's list.
const SomeErrorPredictor& ApproximatorWithErrorPrediction::getErrorPredictor(uint64_t index) const {
  if (index >= predictors_.size()) QV_THROW(linalg::IndexOutOfBounds());
  return *predictors_[static_cast<std::size_t>(index)];
}

// An approximator may carry error prediction of its own, so it is asked to remove that first. If
// it has none, or its removal gives null, a clone of it is returned. Either way the caller gets a
// separate object to own.
SomeFunction* ApproximatorWithErrorPrediction::removeErrorPrediction() const {
  if (const auto* inner = dynamic_cast<const SomeFunctionWithErrorPrediction*>(approximator_.get()))
    if (SomeFunction* removed = inner->removeErrorPrediction()) return removed;
  return approximator_->clone();
}

SomeFunction::VariableInfo ApproximatorWithErrorPrediction::variableInfo(VariableCausality causality,
                                                                         int64_t index) const {
  return approximator_->variableInfo(causality, index);
}

bool ApproximatorWithErrorPrediction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx,
                                           int64_t lddfdx, GradientOutputOrder order) const {
  return approximator_->calc(x, incX, f, incF, dfdx, lddfdx, order);
}

// Formats other than C99 get the approximator's code directly. For C99 a routine is written around
// it: the body first holds the stub for accuracy estimates, then passes its arguments on to the
// approximator's routine.
std::string ApproximatorWithErrorPrediction::writeHRF(HRFWriter& writer) const {
  if (!writer.isC99()) return approximator_->writeHRF(writer);
  // The error predictors write no code: this routine has no accuracy estimate, whatever
  // the approximator's own code would make of a request for one, and the export's public
  // routine refuses such requests.
  const int64_t n = sizeX(), m = sizeF();
  writer.declareStandardArguments(n, m);
  std::string inner = writer.functionName();
  // The approximator writes through a nested writer, apart from the text of this routine, and what
  // it returns is used as the name to call in the body below.
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, writer.functionName()))
    inner = approximator_->writeHRF(*nested);
  writer.setFunctionDescription("approximation whose accuracy estimates have no code");
  writer.setFunctionBody(writer.noAccuracyEstimateStub(n, m) + "\n  " + inner +
                         "(X, incX, F, incF, gradF, ldGradF, options);\n");
  return writer.finishFunction();
}

// Export is optional for a model, so the interface is looked up at the time of the call and its
// absence raised as an exception.
void ApproximatorWithErrorPrediction::exportModel(AlienCodeGenerator& generator) const {
  const auto* alienable = dynamic_cast<const AlienableFunction*>(approximator_.get());
  if (!alienable) QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model does not support export to C#."));
  alienable->exportModel(generator);
}

// Copies the approximator but shares the predictors through their shared pointers. A null clone is
// passed on as null, since create would throw on it.
SomeFunction* ApproximatorWithErrorPrediction::clone() const {
  const std::shared_ptr<SomeFunction> copy(approximator_->clone());
  if (!copy) return nullptr;
  return create(copy, predictors_);
}

// The layer chosen in create exists when the cast succeeds; the check here covers calls made on
// the object directly, without that layer.
void ApproximatorWithErrorPrediction::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX,
                                                       double* h, int64_t ldOutput, int64_t ldRow) const {
  required<SomeFunctionHessian>(approximator_, kNoHessian).calculateHessian(mode, x, incX, h, ldOutput, ldRow);
}

int ApproximatorWithErrorPrediction::getHessianProperties() const {
  return required<SomeFunctionHessian>(approximator_, kNoHessian).getHessianProperties();
}

// Unlike the parameter count, which falls back to zero, a question about smoothing is refused with
// an exception when the approximator has no such interface.
bool ApproximatorWithErrorPrediction::isSmoothed() const {
  return required<StaticallySmoothableFunction>(approximator_, kNoSmoothing).isSmoothed();
}

// Smooths the approximator and bundles the result with the same predictors. Null from the
// approximator means no result here either.
SomeFunction* ApproximatorWithErrorPrediction::createSmoothClone(const linalg::Matrix& factors,
                                                                 bool outputMajor) const {
  auto& s = required<StaticallySmoothableFunction>(approximator_, kNoSmoothing);
  const std::shared_ptr<SomeFunction> smoothed(s.createSmoothClone(factors, outputMajor));
  if (!smoothed) return nullptr;
  return create(smoothed, predictors_);
}

// The stripped approximator may no longer implement smoothing, so create is called again and the
// new stack then lacks that layer too.
SomeFunction* ApproximatorWithErrorPrediction::stripSmoothingInterface() const {
  auto& s = required<StaticallySmoothableFunction>(approximator_, kNoSmoothing);
  const std::shared_ptr<SomeFunction> stripped(s.stripSmoothingInterface());
  if (!stripped) return nullptr;
  return create(stripped, predictors_);
}

// Zero when the approximator has no tunable parameters, which agrees with the reader below: it
// then writes nothing to the destination.
int64_t ApproximatorWithErrorPrediction::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(approximator_.get());
  return t ? t->tunableParametersCount() : 0;
}

void ApproximatorWithErrorPrediction::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(approximator_.get()))
    t->readAllParameters(destination, increment);
}

// Throws before touching anything, so the approximator's parameters are unchanged after a refused
// call.
void ApproximatorWithErrorPrediction::writeAllParameters(const double*, int64_t) {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(
               "Parameters of this object can't be modified because this object has error prediction info"));
}

// An approximator without tunable parameters sends no blocks to the callback, in line with a
// parameter count of zero.
void ApproximatorWithErrorPrediction::calculateParametersJacobian(const double* x, int64_t incX,
                                                                  linalg::SparseBlockMatrixCallback& jacobian,
                                                                  GradientOutputOrder order, const double* outputs,
                                                                  int64_t incOutputs) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(approximator_.get()))
    t->calculateParametersJacobian(x, incX, jacobian, order, outputs, incOutputs);
}

// Finds the saving interface of all predictors before the first byte is written, so a predictor
// that cannot be saved leaves no partial record in the file. The order is header, approximator,
// 32-bit count, predictors, and loadVersion1 reads in that order.
void ApproximatorWithErrorPrediction::save(vex::qx::IFile* file) const {
  std::vector<const SavableObject*> savable;
  for (const auto& p : predictors_) {
    savable.push_back(dynamic_cast<const SavableObject*>(p.get()));
    if (!savable.back()) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This object can't be saved"));
  }
  beginObjectSave(file, registration.signature);
  approximator_->save(file);
  const uint32_t count = static_cast<uint32_t>(predictors_.size());
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  for (const SavableObject* p : savable) p->save(file);
}

// Mirrors save and then builds through create, so the layers follow from the loaded approximator
// and need not be stored.
SomeFunction* ApproximatorWithErrorPrediction::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  const std::shared_ptr<SomeFunction> approximator(SomeFunction::load(file));
  if (!approximator) details::refuseRecord("The stored model has no approximator.");
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &count);
  // One predictor after another: a count larger than the stream holds fails at its end.
  Predictors predictors;
  for (uint32_t k = 0; k < count; ++k) {
    std::shared_ptr<SomeErrorPredictor> p(ObjectLoader<SomeErrorPredictor>::load(file));
    // The number of outputs has to agree just for predictors that estimate each output separately.
    // For an approximator with three outputs, a predictor with one output passes without the flag
    // and is refused with it; a differing number of inputs is refused in both cases.
    const bool perOutput = p && (p->info().flags() & ErrorPredictorInfo::kPerOutputEstimates);
    if (!p || p->sizeX() != approximator->sizeX() || (perOutput && p->sizeF() != approximator->sizeF()))
      QV_THROW(ex::IOStreamReadError());
    predictors.push_back(p);
  }
  return create(approximator, predictors);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
