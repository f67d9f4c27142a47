/*
 * Joins the error estimates of several models whose outputs are concatenated, so that the result
 * predicts errors as well as values. Creation builds the plain concatenation, checks that the
 * predictors of its components match, makes one joint predictor per index and then picks a wrapper
 * stack by the optional interfaces the concatenation implements. Values, parameters and storage
 * are forwarded to that shared concatenation, while estimates are gathered by walking its
 * components with a running output offset. The evaluation code casts components and indexes their
 * predictors without testing them, so it relies on the matching done at creation.
 */
#include "tarn/common/output/ConcatenatedErrorPredictor.h"

#include "linalg/Exceptions.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Both signatures lead to the same loader. save() writes the signature held by this object, so the
// older one is only read.
const FunctionLoader registration(signatures::HDA2_ConcatenatedErrorPredictor_V1,
                                  &ConcatenatedErrorPredictor::loadVersion1);
const FunctionLoader registrationOlder(signatures::HDA2_ConcatenatedErrorPredictor_V1Older,
                                       &ConcatenatedErrorPredictor::loadVersion1);

// Every failed match ends in this one exception, which createWrapped() catches when the prediction
// is optional.
[[noreturn]] void noPrediction() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Error prediction does not supported by underlying function"));
}

[[noreturn]] void wrongUsage(const char* message) { QV_THROW(ex::WrongUsageException() << ex::ErrMessage(message)); }

// Gives null for a null model as well as for one without the interface. The pointer is borrowed
// and lives no longer than the model.
const SomeFunctionWithErrorPrediction* predictingOf(const std::shared_ptr<SomeFunction>& model) {
  return dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.get());
}

SomeFunction* makeStack(const std::shared_ptr<ConcatenatedFunction>& function,
                        const ConcatenatedErrorPredictor::Predictors& predictors) {
  const SomeFunction* f = function.get();
  // The flags stand in the same order as the wrapper templates in the call below, so adding or
  // moving one means changing both lists. A concatenation that offers only Hessians gives {false,
  // true, false, false}.
  const std::array<bool, 4> flags = {dynamic_cast<const StaticallySmoothableFunction*>(f) != nullptr,
                                     dynamic_cast<const SomeFunctionHessian*>(f) != nullptr,
                                     dynamic_cast<const SomeFunctionTunableParameters*>(f) != nullptr,
                                     dynamic_cast<const TrainingSampleExtractor*>(f) != nullptr};
  return model::details::makeLayerStack<ConcatenatedErrorPredictor, StaticallySmoothableFunctionWrapper,
                                        SomeFunctionHessianWrapper, SomeFunctionTunableParametersWrapper,
                                        TrainingSampleExtractorWrapper>(flags, function, predictors);
}

}  // namespace

ConcatenatedErrorPredictorData::ConcatenatedErrorPredictorData(std::shared_ptr<ConcatenatedFunction> function,
                                                               int64_t index, std::string name, std::string description,
                                                               int flags)
    : function_(std::move(function)),
      index_(index),
      name_(std::move(name)),
      description_(std::move(description)),
      flags_(flags) {}

// Each component writes its estimates behind those of the components before it. With 1, 2 and 1
// outputs the offsets are 0, 1 and 3, so with incErrors = 2 the third component starts at errors +
// 6.
void ConcatenatedErrorPredictorData::calc(const double* x, int64_t incx, double* errors, int64_t incErrors,
                                          double* gradients, int64_t ldGradients, GradientOutputOrder order) const {
  int64_t offset = 0;
  for (const auto& c : function_->components()) {
    // The cast and the index need no test here, because createPredictorsList() refuses components
    // without predictors or with differing counts.
    const SomeErrorPredictor& p = predictingOf(c)->getErrorPredictor(static_cast<uint64_t>(index_));
    double* g = nullptr;
    // With GradientFMajor each output has its own row, so the start moves by whole rows; otherwise
    // the outputs lie side by side within a row. For offset 3 and ldGradients 2 the shift is 6 in
    // the first case, and it is 3 in the other whatever the stride.
    if (gradients) g = order == GradientFMajor ? gradients + ldGradients * offset : gradients + offset;
    // A null errors pointer has to stay null. Adding the offset to it would hand the later
    // components an address that looks like a real buffer.
    p.calc(x, incx, errors ? errors + incErrors * offset : nullptr, incErrors, g, ldGradients, order);
    offset += p.sizeF();
  }
}

void ConcatenatedErrorPredictorData::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                               double* errors, int64_t ldE, int64_t incE) const {
  int64_t offset = 0;
  for (const auto& c : function_->components()) {
    const SomeErrorPredictor& p = predictingOf(c)->getErrorPredictor(static_cast<uint64_t>(index_));
    // Only the start moves, by incE for each earlier estimate. The strides pass unchanged, so the
    // components interleave their results over the same count points. There is no null test, so
    // errors must point to a buffer.
    p.calcBatch(count, x, ldX, incX, errors + incE * offset, ldE, incE);
    offset += p.sizeF();
  }
}

// Combines the offsets of calc() with the batch strides. Errors and gradients may each be null
// independently of the other, and ldD goes through unchanged because the offset concerns outputs,
// not points.
void ConcatenatedErrorPredictorData::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX,
                                                       double* errors, int64_t ldE, int64_t incE, double* gradients,
                                                       int64_t ldD, int64_t ldGradients,
                                                       GradientOutputOrder order) const {
  int64_t offset = 0;
  for (const auto& c : function_->components()) {
    const SomeErrorPredictor& p = predictingOf(c)->getErrorPredictor(static_cast<uint64_t>(index_));
    double* g = nullptr;
    if (gradients) g = order == GradientFMajor ? gradients + ldGradients * offset : gradients + offset;
    p.calcGradientBatch(count, x, ldX, incX, errors ? errors + incE * offset : nullptr, ldE, incE, g, ldD, ldGradients,
                        order);
    offset += p.sizeF();
  }
}

// The predictors must come from createPredictorsList() for this same function. Each one holds its
// own pointer to the concatenation it reads, and nothing here checks that the two agree.
ConcatenatedErrorPredictor::ConcatenatedErrorPredictor(const std::shared_ptr<ConcatenatedFunction>& function,
                                                       const Predictors& predictors)
    : function_(function), predictors_(predictors) {}

ConcatenatedErrorPredictor::~ConcatenatedErrorPredictor() = default;

// Compares every component with the first one, which is enough because equality with the first
// implies equality among the rest. A single component skips the comparison and must pass only the
// checks on the first component and on its output count.
ConcatenatedErrorPredictor::Predictors ConcatenatedErrorPredictor::createPredictorsList(
    const std::shared_ptr<ConcatenatedFunction>& function) {
  if (!function || function->components().empty()) noPrediction();
  const auto& components = function->components();
  const auto* head = predictingOf(components.front());
  if (!head || head->size() < 1) noPrediction();
  const uint64_t count = head->size();
  for (std::size_t c = 1; c < components.size(); ++c) {
    const auto* other = predictingOf(components[c]);
    if (!other || other->size() != count) noPrediction();
    for (uint64_t k = 0; k < count; ++k) {
      const SomeErrorPredictor& a = head->getErrorPredictor(k);
      const SomeErrorPredictor& b = other->getErrorPredictor(k);
      // The exclusive or leaves the flag bits that differ, and the mask keeps just the per-output
      // one. Other flags may therefore differ between components, and those of the first are then
      // used.
      if (((a.info().flags() ^ b.info().flags()) & ErrorPredictorInfo::kPerOutputEstimates) ||
          a.info().name() != b.info().name() || a.sizeX() != b.sizeX())
        noPrediction();
    }
  }
  Predictors predictors;
  predictors.reserve(static_cast<std::size_t>(count));
  // The output counts do not depend on k, so one pass over the components serves all predictors
  // that give an overall estimate.
  bool checkedSingles = false;
  for (uint64_t k = 0; k < count; ++k) {
    const ErrorPredictorInfo& info = head->getErrorPredictor(k).info();
    if (!(info.flags() & ErrorPredictorInfo::kPerOutputEstimates) && !checkedSingles) {
      // One estimate per component stands for its outputs only when it has one.
      for (const auto& c : components)
        if (c->sizeF() != 1) noPrediction();
      checkedSingles = true;
    }
    // The joint predictor is marked per-output even when its parts give overall estimates, since
    // by now each such part is known to have one output. Two such parts yield two estimates, one
    // for each output.
    predictors.push_back(std::make_shared<ConcatenatedErrorPredictorData>(
        function, static_cast<int64_t>(k), info.name(), info.description(),
        info.flags() | ErrorPredictorInfo::kPerOutputEstimates));
  }
  return predictors;
}

// The try block covers the joining, the matching and the choice of the stack, so without
// mustPredict a failure in any of them leads to the plain concatenation.
SomeFunction* ConcatenatedErrorPredictor::createWrapped(const ConcatenatedFunction::Components& components,
                                                        bool mustPredict) {
  try {
    const std::shared_ptr<ConcatenatedFunction> function(ConcatenatedFunction::create(components));
    return makeStack(function, createPredictorsList(function));
  } catch (const std::exception&) {
    if (mustPredict) throw;
  }
  // The concatenation is built anew because the first one belonged to a shared pointer, which
  // cannot give up ownership to the caller. Components that cannot be concatenated at all raise
  // here even without mustPredict.
  return ConcatenatedFunction::create(components);
}

// The model is only read and stays with the caller. Its components go into a new concatenation,
// and a null model is refused like one of another type.
SomeFunction* ConcatenatedErrorPredictor::create(const std::unique_ptr<SomeFunction>& model) {
  const auto* concatenated = dynamic_cast<const ConcatenatedFunction*>(model.get());
  if (!concatenated || concatenated->components().empty()) noPrediction();
  return createWrapped(concatenated->components(), true);
}

// Reads in the order save() writes: the object header, then a complete inner model. The predictors
// are matched again from the loaded components, and an inner model that is not a concatenation is
// returned unwrapped.
SomeFunction* ConcatenatedErrorPredictor::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(stream));
  if (const auto* concatenated = dynamic_cast<const ConcatenatedFunction*>(loaded.get()))
    return createWrapped(concatenated->components(), false);
  return loaded.release();
}

void ConcatenatedErrorPredictor::save(vex::qx::IFile* stream) const {
  // The header must come first, since its signature selects the loader. No predictor data follows,
  // because loading derives it from the components.
  beginObjectSave(stream, registration.signature);
  function_->save(stream);
}

const SomeErrorPredictor& ConcatenatedErrorPredictor::getErrorPredictor(uint64_t index) const {
  // The index is unsigned, so the upper bound is the only one to test.
  if (index >= predictors_.size()) QV_THROW(linalg::IndexOutOfBounds());
  return *predictors_[static_cast<std::size_t>(index)];
}

SomeFunction* ConcatenatedErrorPredictor::removeErrorPrediction() const {
  ConcatenatedFunction::Components plain;
  plain.reserve(function_->components().size());
  for (const auto& c : function_->components()) {
    std::shared_ptr<SomeFunction> copy;
    if (const auto* predicting = predictingOf(c)) copy.reset(predicting->removeErrorPrediction());
    // A component is shared as it is when it offers no prediction or when the removal returns
    // null.
    plain.push_back(copy ? copy : c);
  }
  return ConcatenatedFunction::create(plain);
}

SomeFunction::VariableInfo ConcatenatedErrorPredictor::variableInfo(VariableCausality causality, int64_t index) const {
  return function_->variableInfo(causality, index);
}

bool ConcatenatedErrorPredictor::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx,
                                      int64_t lddfdx, GradientOutputOrder order) const {
  return function_->calc(x, incx, f, incf, dfdx, lddfdx, order);
}

bool ConcatenatedErrorPredictor::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                           int64_t ldF, int64_t incF) const {
  return function_->calcBatch(count, x, ldX, incX, f, ldF, incF);
}

bool ConcatenatedErrorPredictor::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                                   int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                                   GradientOutputOrder order) const {
  return function_->calcGradientBatch(count, x, ldX, incX, f, ldF, incF, dfdx, ldD, lddfdx, order);
}

SomeFunction* ConcatenatedErrorPredictor::clone() const {
  const std::unique_ptr<SomeFunction> copy(function_->clone());
  // create() shares the components of the copy and matches their predictors again, so the
  // temporary concatenation may be freed on return.
  return create(copy);
}

std::string ConcatenatedErrorPredictor::writeHRF(HRFWriter& writer) const {
  return function_->doWriteHRF(writer, true);
}

void ConcatenatedErrorPredictor::exportModel(AlienCodeGenerator& generator) const {
  function_->doExportModel(generator, true);
}

void ConcatenatedErrorPredictor::listParameters(std::set<std::string>& names) const {
  function_->listParameters(names);
}

linalg::Matrix ConcatenatedErrorPredictor::getParameterValue(const char* name) const {
  return function_->getParameterValue(name);
}

std::string ConcatenatedErrorPredictor::getParameterDescription(const char* name) const {
  return function_->getParameterDescription(name);
}

std::vector<std::shared_ptr<SomeFunction>> ConcatenatedErrorPredictor::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  // Separate parts are requested even for a grouped result, because the joining has to go through
  // createWrapped() to regain the predictors. Parts whose predictors do not match are still
  // joined, but without error prediction.
  std::vector<std::shared_ptr<SomeFunction>> parts = function_->decomposeModelOutputs(outputs, false);
  if (!grouped || parts.empty()) return parts;
  return {std::shared_ptr<SomeFunction>(createWrapped(parts, false))};
}

SomeFunction* ConcatenatedErrorPredictor::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  // makeStack() selects the smoothing wrapper by this same cast, so the exception concerns direct
  // calls on an object whose concatenation lacks the interface.
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(function_.get());
  if (!smoothable) wrongUsage("Smoothing interface does not supported");
  validateStaticSmoothingParameter(factors, outputMajor, function_->sizeX(), function_->sizeF(), true);
  const std::unique_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, outputMajor));
  // A null result is passed on as null, since create() would raise for it.
  return smoothed ? create(smoothed) : nullptr;
}

bool ConcatenatedErrorPredictor::isSmoothed() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(function_.get());
  if (!smoothable) wrongUsage("Smoothing interface does not supported");
  return smoothable->isSmoothed();
}

SomeFunction* ConcatenatedErrorPredictor::stripSmoothingInterface() const {
  const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(function_.get());
  // With no smoothing interface there is nothing to strip, and the caller still receives a new
  // object to own.
  if (!smoothable) return clone();
  const std::unique_ptr<SomeFunction> stripped(smoothable->stripSmoothingInterface());
  return create(stripped);
}

void ConcatenatedErrorPredictor::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx,
                                                  double* hessian, int64_t blockStride, int64_t rowStride) const {
  // The Hessian methods query the concatenation on each call and raise when it lacks the
  // interface, as the smoothing methods do.
  const auto* h = dynamic_cast<const SomeFunctionHessian*>(function_.get());
  if (!h) wrongUsage("Hessian calculation does not supported");
  h->calculateHessian(mode, x, incx, hessian, blockStride, rowStride);
}

int ConcatenatedErrorPredictor::getHessianProperties() const {
  const auto* h = dynamic_cast<const SomeFunctionHessian*>(function_.get());
  if (!h) wrongUsage("Hessian calculation does not supported");
  return h->getHessianProperties();
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
