/*
 * Holds a model's function together with what is derived from it or stored beside it, and
 * evaluates it. installFunction is the central step: it takes over the function and rebuilds the
 * parameters manager, the general information and the borrowed errorPredictor pointer, which must
 * not outlive the function. The evaluation methods check for the function, then for the capability
 * or the pointers, and forward to the function or its predictor. Validation lists are kept by kind
 * as shared pointers, so clones can share them, and the training statistics among them form the
 * last of the training domains.
 */
#include "anvil/approx/model/QXApproxModelImpl.h"

#include "anvil/approx/model/ModelInfoText.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <rapidjson/document.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <variant>

using qv::k4core::linalg::IndexVector;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::SomeFunction;
namespace ex = qv::toolbox::exception;
namespace m = qv::k4core::model;
namespace st = qv::k4core::statistics;

namespace {

const char* const kModelAbsent = "Failed to evaluate model because the required \"model\" section is absent.";
const char* const kSectionNotLoaded =
    "The feature is not available because model data is damaged or required model section was not loaded.";

// Marked noreturn because callers dereference the pointer they have just tested right after the
// call.
[[noreturn]] void refuseUsage(const char* message) { QV_THROW(ex::WrongUsageException() << ex::ErrMessage(message)); }

// Any value other than GradMatrixXMajor selects the F-major layout; an unknown order is not
// refused.
m::GradientOutputOrder gradientOrder(int32_t order) {
  return order == GradMatrixXMajor ? m::GradientXMajor : m::GradientFMajor;
}

void requirePointers(const void* x, const void* out) {
  if (!x || !out) QV_THROW(ex::NullPointerException());
}

// A copy of a value with numbers of its own.
ValidationValue detached(const ValidationValue& value) {
  if (const auto* v = std::get_if<Vector>(&value)) return v->clone();
  if (const auto* mat = std::get_if<Matrix>(&value)) return mat->clone();
  return value;
}

}  // namespace

// Inputs, outputs and noise variance must be non-empty and agree in rows, and the noise must have
// a column for each output. Weights and probabilities may be absent. With 10 x 2 inputs and 10 x 1
// outputs, the noise must be 10 x 1, the weights hold 0 or 10 numbers, and the probabilities are
// empty or have 10 rows.
bool SmartSelectionRecord::complete() const {
  const auto full = [](const Matrix& a) { return a.rows > 0 && a.cols > 0; };
  if (!full(inputs) || !full(outputs) || !full(outputNoiseVariance)) return false;
  if (outputs.rows != inputs.rows || outputNoiseVariance.rows != inputs.rows) return false;
  if (outputNoiseVariance.cols != outputs.cols) return false;
  if (pointsWeights.size != 0 && pointsWeights.size != inputs.rows) return false;
  const bool noProbabilities = predictedProbabilities.rows == 0 || predictedProbabilities.cols == 0;
  return noProbabilities || predictedProbabilities.rows == inputs.rows;
}

// The three texts start as empty strings, not null pointers, because availableSaveSections
// dereferences the comment and the annotations without a test.
QXApproxModelImpl::QXApproxModelImpl()
    : comment(std::make_shared<const std::string>()),
      annotations(std::make_shared<const std::string>()),
      metainfo(std::make_shared<const std::string>()) {}

// The parameters manager is shared and may outlive the model, so its function pointer is cleared
// before the function is destroyed.
QXApproxModelImpl::~QXApproxModelImpl() {
  errorPredictor = nullptr;
  if (parametersHandle) parametersHandle->function = nullptr;
  function.reset();
}

// Takes ownership of newFunction at once, so it is freed if a later step throws. With previous
// given, the old function passes to the caller, who must delete it; otherwise installFunction
// destroys it. With reset, the validation results and training details, which describe the old
// function, are dropped as well.
void QXApproxModelImpl::setFunction(SomeFunction* newFunction, SomeFunction** previous, bool reset) {
  std::unique_ptr<SomeFunction> owned(newFunction);
  if (previous) {
    *previous = function.release();
    // The predictor belongs to the function that has just been handed out.
    errorPredictor = nullptr;
  }
  if (reset) {
    validationResults.clear();
    trainingDetails = ModelTrainingDetails();
  }
  installFunction(owned.release());
}

// Replaces the function and everything derived from it. A null newFunction is allowed: the model
// then has a manager without a function and no general information, so hasFeature answers false
// for every feature.
void QXApproxModelImpl::installFunction(SomeFunction* newFunction) {
  std::unique_ptr<SomeFunction> owned(newFunction);
  errorPredictor = nullptr;
  // Holders of the old manager see no function from now on; the manager itself stays.
  if (parametersHandle) {
    parametersHandle->function = nullptr;
    // Keeping the old manager in this list means that a plain pointer to it stays valid for as
    // long as the model does.
    retiredParameters.push_back(std::move(parametersHandle));
  }
  parametersHandle = std::make_shared<QXParametersManagerImpl>();
  generalInfo.reset();
  // The old function is destroyed here, after the predictor pointer and the old manager have let
  // go of it.
  function = std::move(owned);
  if (!function) return;
  parametersHandle->function = function.get();

  // The information is filled in a new object and published only at the end. Clones may still
  // share the previous object, so it must not be changed in place.
  auto info = std::make_shared<GeneralModelInfo>();
  info->sizeX = static_cast<uint64_t>(function->sizeX());
  info->sizeF = static_cast<uint64_t>(function->sizeF());
  info->features.insert(FeatureEvaluation);
  if (const auto* e = dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(function.get())) {
    // A function type may support error prediction in general and yet hold no predictor; only the
    // first one is used.
    if (e->size() != 0) {
      errorPredictor = &e->getErrorPredictor(0);
      info->features.insert(FeatureAccuracyEvaluation);
    }
  }
  if (const auto* s = dynamic_cast<const m::StaticallySmoothableFunction*>(function.get())) {
    info->features.insert(FeatureStaticSmoothing);
    if (s->isSmoothed()) info->features.insert(FeatureSmoothed);
  }
  if (const auto* p = dynamic_cast<const m::ProbabilisticFunction*>(function.get())) {
    if (p->totalSizeP() > 0) info->features.insert(FeatureProbabilities);
  }
  // Rearranging outputs needs at least two of them, so a single-output function does not get this
  // feature even if it can be dissolved.
  if (info->sizeF > 1 && dynamic_cast<const m::DissolvableFunction*>(function.get()))
    info->features.insert(FeatureOutputsRearrangement);
  generalInfo = std::move(info);
}

// Features are those found when the function was installed; without general information the answer
// is false.
bool QXApproxModelImpl::hasFeature(int32_t feature) const {
  return generalInfo && generalInfo->features.count(static_cast<ModelFeature>(feature)) != 0;
}

// Stores a copy of the caller's list under its kind, replacing an earlier one; a null list erases
// the kind. Copying the list alone may leave vectors and matrices sharing numbers with the caller,
// so a caller that will go on changing them must pass detach as true.
void QXApproxModelImpl::setValidationResults(int32_t kind, const ValidationValues* list, bool detach) {
  if (!list) {
    validationResults.erase(kind);
    return;
  }
  auto copy = std::make_shared<ValidationValues>(*list);
  if (detach)
    for (auto& entry : *copy) entry.second = detached(entry.second);
  validationResults[kind] = std::move(copy);
}

// Takes over a list read from storage and, if it has RRMS but no R2, adds R2 as 1 - RRMS * RRMS
// together with its aggregates. RRMS values of 0.1 and 0.5 give R2 values of 0.99 and 0.75. A list
// that already has R2, or has neither, is stored as it came. A null list erases the kind.
void QXApproxModelImpl::storeLoadedValidationResults(int32_t kind, std::unique_ptr<ValidationValues> list) {
  if (!list) {
    validationResults.erase(kind);
    return;
  }
  namespace cv = m::CrossValidation;
  const std::string rrmsName = cv::componentwiseEntryName(st::RRMS);
  const std::string r2Name = cv::componentwiseEntryName(st::R2);
  // This points into the list, and appending may move the entries, so everything taken from it is
  // computed before the first append.
  const ValidationValue* rrms = nullptr;
  bool hasR2 = false;
  for (const auto& entry : *list) {
    if (entry.first == r2Name) {
      hasR2 = true;
      break;
    }
    if (entry.first == rrmsName) rrms = &entry.second;
  }
  if (!hasR2 && rrms) {
    const auto r2 = [](double e) { return 1.0 - e * e; };
    // The derived entry keeps the shape of the RRMS entry: number, vector or matrix. The
    // aggregated vector holds the componentwise numbers from which the summary statistics are
    // made.
    ValidationValue derived;
    Vector aggregated;
    if (const auto* d = std::get_if<double>(rrms)) {
      derived = r2(*d);
      aggregated = Vector(1, r2(*d));
    } else if (const auto* v = std::get_if<Vector>(rrms)) {
      Vector out(v->size);
      for (int64_t i = 0; i < v->size; ++i) out[i] = r2((*v)[i]);
      derived = out;
      aggregated = out;
    } else {
      const Matrix& in = std::get<Matrix>(*rrms);
      Matrix out(in.rows, in.cols);
      for (int64_t i = 0; i < in.rows; ++i)
        for (int64_t j = 0; j < in.cols; ++j) out(i, j) = r2(in(i, j));
      derived = out;
      // A matrix with one column and several rows is read as a column of components; any other
      // non-empty matrix contributes its first row. A 3 x 1 matrix thus aggregates three numbers,
      // and a 2 x 3 matrix the three of row 0.
      if (out.cols == 1 && out.rows > 1)
        aggregated = out.col(0);
      else if (out.rows > 0)
        aggregated = out.row(0);
    }
    list->emplace_back(r2Name, std::move(derived));
    // An empty entry still gets its empty R2 counterpart, but there is nothing to aggregate.
    if (aggregated.size > 0) {
      for (const st::StatisticsType code : cv::aggregateStatisticsCodes()) {
        const double value = m::calculateVectorStatistic(code, aggregated, Vector()).first;
        list->emplace_back(cv::aggregateEntryName(code, st::R2), value);
      }
    }
  }
  // The list is not copied; from here on it is shared and read-only, which lets clones hold the
  // same object.
  validationResults[kind] = std::shared_ptr<const ValidationValues>(std::move(list));
}

// The function is cloned, while the general information, validation lists and texts are shared
// through their pointers. That works because setters put in new objects instead of changing shared
// ones. The caller owns the returned model.
QXApproxModelImpl* QXApproxModelImpl::clone() const {
  auto copy = std::make_unique<QXApproxModelImpl>();
  if (function) {
    copy->function.reset(function->clone());
    // The predictor must come from the cloned function; copying the pointer would tie the clone to
    // the lifetime of this model's function.
    if (const auto* e = dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(copy->function.get()))
      if (e->size() > 0) copy->errorPredictor = &e->getErrorPredictor(0);
  }
  copy->generalInfo = generalInfo;
  copy->validationResults = validationResults;
  // The clone gets a manager of its own, bound to its own function or to null when there is none,
  // so replacing one model's function does not affect the other's manager.
  copy->parametersHandle = std::make_shared<QXParametersManagerImpl>(QXParametersManagerImpl{copy->function.get()});
  copy->trainingDetails = trainingDetails;
  copy->comment = comment;
  copy->annotations = annotations;
  copy->metainfo = metainfo;
  copy->info = info;
  copy->trainingDomains = trainingDomains;
  copy->buildLog.append(buildLog);
  return copy.release();
}

// Each bit is set when the matching data are present. The model section needs both the function
// and its general information, and the training sample counts when either of its two datasets is
// filled.
uint32_t QXApproxModelImpl::availableSaveSections() const {
  uint32_t mask = 0;
  if (function && generalInfo) mask |= SectionModel;
  if (!info.empty()) mask |= SectionInfo;
  if (!buildLog.empty()) mask |= SectionBuildLog;
  if (validationResults.count(InternalValidation)) mask |= SectionInternalValidation;
  if (!comment->empty()) mask |= SectionComment;
  if (!trainingDetails.trainingDataset.empty() || !trainingDetails.overfittingControlDataset.empty())
    mask |= SectionTrainingSample;
  if (!annotations->empty()) mask |= SectionAnnotations;
  return mask;
}

// Returns the stored domains followed by one made from this model's own training statistics. The
// last domain is added even if none of the four kinds is present, so the result is never empty.
// The statistics lists are shared with the model, not copied.
std::vector<TrainingDomain> QXApproxModelImpl::getTrainingDomains() const {
  std::vector<TrainingDomain> domains = trainingDomains;
  TrainingDomain own;
  for (const int32_t kind :
       {TrainingInputStatistics, TrainingOutputStatistics, TrainingWeightsStatistics, TrainingNoiseStatistics}) {
    const auto it = validationResults.find(kind);
    if (it != validationResults.end()) own.insert(*it);
  }
  domains.push_back(std::move(own));
  return domains;
}

// Evaluation.

uint64_t QXApproxModelImpl::getSizeX() const {
  // The sizes are read from the general information, so the refusal names an unloaded section and
  // not an absent function.
  if (!generalInfo) refuseUsage(kSectionNotLoaded);
  return generalInfo->sizeX;
}

uint64_t QXApproxModelImpl::getSizeF() const {
  if (!generalInfo) refuseUsage(kSectionNotLoaded);
  return generalInfo->sizeF;
}

// A function without class probabilities has size 0 and is not an error; only an absent function
// is refused.
uint64_t QXApproxModelImpl::getSizeP(uint64_t output) const {
  if (!function) refuseUsage(kModelAbsent);
  const auto* p = dynamic_cast<const m::ProbabilisticFunction*>(function.get());
  return p ? static_cast<uint64_t>(p->sizeP(static_cast<int64_t>(output))) : 0;
}

// The null gradient buffer asks the function for values only; calcGrad does the reverse and passes
// a null value buffer.
void QXApproxModelImpl::calcF(const double* x, uint64_t incX, double* f, uint64_t incF) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, f);
  function->calc(x, static_cast<int64_t>(incX), f, static_cast<int64_t>(incF), nullptr, 0, m::GradientFMajor);
}

void QXApproxModelImpl::calcGrad(const double* x, uint64_t incX, double* df, uint64_t ld, int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, df);
  function->calc(x, static_cast<int64_t>(incX), nullptr, 0, df, static_cast<int64_t>(ld), gradientOrder(order));
}

// The accuracy estimate comes from errorPredictor, which is null when the function has no
// predictor. An absent function is tested first, so that case is reported as a missing model
// section and not as a missing capability.
void QXApproxModelImpl::calcAE(const double* x, uint64_t incX, double* ae, uint64_t incAE) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, ae);
  errorPredictor->calc(x, static_cast<int64_t>(incX), ae, static_cast<int64_t>(incAE), nullptr, 0, m::GradientFMajor);
}

void QXApproxModelImpl::calcAEGrad(const double* x, uint64_t incX, double* dae, uint64_t ld, int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, dae);
  errorPredictor->calc(x, static_cast<int64_t>(incX), nullptr, 0, dae, static_cast<int64_t>(ld), gradientOrder(order));
}

// Point p starts at x + p * ldX and its results at f + p * ldF. The pointers are required even for
// a count of zero, so callers that allow null buffers for an empty batch must return before this
// call.
void QXApproxModelImpl::calcFBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* f,
                                   uint64_t ldF, uint64_t incF) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, f);
  function->calcBatch(static_cast<int64_t>(count), x, static_cast<int64_t>(ldX), static_cast<int64_t>(incX), f,
                      static_cast<int64_t>(ldF), static_cast<int64_t>(incF));
}

void QXApproxModelImpl::calcAEBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* ae,
                                    uint64_t ldAE, uint64_t incAE) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, ae);
  errorPredictor->calcBatch(static_cast<int64_t>(count), x, static_cast<int64_t>(ldX), static_cast<int64_t>(incX), ae,
                            static_cast<int64_t>(ldAE), static_cast<int64_t>(incAE));
}

// ldD is the distance between the gradient blocks of neighbouring points, and ld the leading
// dimension inside one block. The null value buffer requests gradients alone.
void QXApproxModelImpl::calcGradBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* d,
                                      uint64_t ldD, uint64_t ld, int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, d);
  function->calcGradientBatch(static_cast<int64_t>(count), x, static_cast<int64_t>(ldX), static_cast<int64_t>(incX),
                              nullptr, 0, 0, d, static_cast<int64_t>(ldD), static_cast<int64_t>(ld),
                              gradientOrder(order));
}

void QXApproxModelImpl::calcAEGradBatch(uint64_t count, const double* x, uint64_t ldX, uint64_t incX, double* d,
                                        uint64_t ldD, uint64_t ld, int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, d);
  errorPredictor->calcGradientBatch(static_cast<int64_t>(count), x, static_cast<int64_t>(ldX),
                                    static_cast<int64_t>(incX), nullptr, 0, 0, d, static_cast<int64_t>(ldD),
                                    static_cast<int64_t>(ld), gradientOrder(order));
}

// Writes the probabilities of all outputs one after another, so p must have room for totalSizeP
// numbers spaced by incP. With two outputs of 2 and 3 classes that is five numbers.
void QXApproxModelImpl::calcP(const double* x, uint64_t incX, double* p, uint64_t incP) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, p);
  const auto* pf = dynamic_cast<const m::ProbabilisticFunction*>(function.get());
  if (!pf || pf->totalSizeP() == 0) refuseUsage("The model does not support probability estimation");
  pf->estimateProbabilities(x, static_cast<int64_t>(incX), p, static_cast<int64_t>(incP), nullptr, 0,
                            m::GradientFMajor);
}

// Gives the probabilities of one output. The size is asked for that output alone, because a model
// may have classes for some outputs and none for others.
void QXApproxModelImpl::calcP(uint64_t output, const double* x, uint64_t incX, double* p, uint64_t incP) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, p);
  const auto* pf = dynamic_cast<const m::ProbabilisticFunction*>(function.get());
  if (!pf || pf->sizeP(static_cast<int64_t>(output)) == 0) {
    const std::string message =
        (qv::toolbox::text::classicFormat("The model output %1% does not support probability estimation") % output)
            .str();
    refuseUsage(message.c_str());
  }
  pf->estimateProbabilities(static_cast<int64_t>(output), x, static_cast<int64_t>(incX), p, static_cast<int64_t>(incP),
                            nullptr, 0, m::GradientFMajor);
}

namespace {

// Supplying an outside blackbox makes sense only for a function built on one; any other function
// is refused as a wrong argument.
const m::BlackboxBasedFunction& blackboxFunction(const SomeFunction& f) {
  const auto* b = dynamic_cast<const m::BlackboxBasedFunction*>(&f);
  if (!b) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("It is not blackbox function"));
  return *b;
}

const m::BlackboxBasedErrorPredictor& blackboxPredictor(const m::SomeErrorPredictor& e) {
  const auto* b = dynamic_cast<const m::BlackboxBasedErrorPredictor*>(&e);
  if (!b) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("It is not blackbox function"));
  return *b;
}

}  // namespace

// The blackbox overloads evaluate like their plain namesakes but hand the given blackbox to the
// function for this call. The model's own checks come first, so an absent function or null buffer
// is reported before a function of the wrong type. The blackbox pointer itself is passed on
// untested.
void QXApproxModelImpl::calcF(const SomeFunction* blackbox, const double* x, uint64_t incX, double* f,
                              uint64_t incF) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, f);
  blackboxFunction(*function).calcWithBlackbox(blackbox, x, static_cast<int64_t>(incX), f, static_cast<int64_t>(incF),
                                               nullptr, 0, m::GradientFMajor);
}

void QXApproxModelImpl::calcGrad(const SomeFunction* blackbox, const double* x, uint64_t incX, double* df, uint64_t ld,
                                 int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  requirePointers(x, df);
  blackboxFunction(*function).calcWithBlackbox(blackbox, x, static_cast<int64_t>(incX), nullptr, 0, df,
                                               static_cast<int64_t>(ld), gradientOrder(order));
}

void QXApproxModelImpl::calcAE(const SomeFunction* blackbox, const double* x, uint64_t incX, double* ae,
                               uint64_t incAE) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, ae);
  // The predictor is tested for its own type: a function based on a blackbox does not imply that
  // its predictor is.
  blackboxPredictor(*errorPredictor)
      .calcWithBlackbox(blackbox, x, static_cast<int64_t>(incX), ae, static_cast<int64_t>(incAE), nullptr, 0,
                        m::GradientFMajor);
}

void QXApproxModelImpl::calcAEGrad(const SomeFunction* blackbox, const double* x, uint64_t incX, double* dae,
                                   uint64_t ld, int32_t order) const {
  if (!function) refuseUsage(kModelAbsent);
  if (!errorPredictor) refuseUsage("The model does not support accuracy evaluation.");
  requirePointers(x, dae);
  blackboxPredictor(*errorPredictor)
      .calcWithBlackbox(blackbox, x, static_cast<int64_t>(incX), nullptr, 0, dae, static_cast<int64_t>(ld),
                        gradientOrder(order));
}

bool QXApproxModelImpl::isBlackboxBasedFunction() const {
  return dynamic_cast<const m::BlackboxBasedFunction*>(function.get()) != nullptr;
}

// A model without a function or predictor gives false here, not an exception.
bool QXApproxModelImpl::hasBlackboxBasedErrorPredictor() const {
  return hasFeature(FeatureAccuracyEvaluation) &&
         dynamic_cast<const m::BlackboxBasedErrorPredictor*>(errorPredictor) != nullptr;
}

namespace {

// Returns one number per variable: the count of its listed values if it is an enumeration,
// otherwise 0. Three inputs of which the second has four levels give 0, 4, 0.
IndexVector categoricalSizes(const SomeFunction* f, SomeFunction::VariableCausality causality) {
  if (!f) refuseUsage(kModelAbsent);
  const int64_t n = causality == SomeFunction::VariableCausality::Input ? f->sizeX() : f->sizeF();
  IndexVector sizes(n, 0);
  for (int64_t i = 0; i < n; ++i) {
    const SomeFunction::VariableInfo v = f->variableInfo(causality, i);
    if (v.variability == SomeFunction::VariableVariability::Enumeration) sizes[i] = v.values.size;
  }
  return sizes;
}

}  // namespace

IndexVector QXApproxModelImpl::getCategoricalInputSizes(const SomeFunction* f) {
  return categoricalSizes(f, SomeFunction::VariableCausality::Input);
}

IndexVector QXApproxModelImpl::getCategoricalOutputSizes(const SomeFunction* f) {
  return categoricalSizes(f, SomeFunction::VariableCausality::Output);
}

// Training domains from the information text.

std::vector<TrainingDomain> QXApproxModelImpl::readTrainingDomainsFromModelInfo(const std::string& info) {
  std::vector<TrainingDomain> domains;
  try {
    rapidjson::Document document;
    if (!qv::k4core::qxapprox::parseModelInfo(document, info)) return domains;
    static const char* const kInitialPath[] = {"ModelInfo", "Builder", "Initial Model"};
    static const char* const kStatisticsPath[] = {"ModelInfo", "Builder", "Training Dataset", "Sample Statistics"};
    static const std::pair<const char*, int32_t> kGroups[] = {{"Input", TrainingInputStatistics},
                                                              {"Output", TrainingOutputStatistics},
                                                              {"Sample Points Weights", TrainingWeightsStatistics},
                                                              {"Output Noise Variance", TrainingNoiseStatistics}};
    // Walks down the named members from a node and returns the object at the end; a missing
    // member, or anything on the way that is not an object, gives null.
    const auto follow = [](const rapidjson::Value* node, const char* const* path,
                           std::size_t n) -> const rapidjson::Value* {
      for (std::size_t k = 0; k < n; ++k) {
        if (!node->IsObject()) return nullptr;
        const auto it = node->FindMember(path[k]);
        if (it == node->MemberEnd()) return nullptr;
        node = &it->value;
      }
      return node->IsObject() ? node : nullptr;
    };
    // A value that is not a number becomes NaN, so a vector keeps its length and the positions of
    // its other components.
    const auto number = [](const rapidjson::Value& v) { return v.IsNumber() ? v.GetDouble() : std::nan(""); };
    const rapidjson::Value* current = &document;
    for (;;) {
      const rapidjson::Value* next = follow(current, kInitialPath, 3);
      if (!next) break;
      const rapidjson::Value* statistics = follow(next, kStatisticsPath, 4);
      // The walk ends at the first initial model without statistics, even if older models are
      // nested deeper.
      if (!statistics) break;
      TrainingDomain domain;
      for (auto g = statistics->MemberBegin(); g != statistics->MemberEnd(); ++g) {
        const std::string name(g->name.GetString(), g->name.GetStringLength());
        const auto group =
            std::find_if(std::begin(kGroups), std::end(kGroups), [&](const auto& k) { return name == k.first; });
        // Unknown groups are skipped, and of repeated groups the first one counts.
        if (group == std::end(kGroups) || domain.count(group->second)) continue;
        auto list = std::make_shared<ValidationValues>();
        // A known group whose value is not an object still gets an entry, with an empty list.
        if (g->value.IsObject()) {
          for (auto e = g->value.MemberBegin(); e != g->value.MemberEnd(); ++e) {
            std::string key(e->name.GetString(), e->name.GetStringLength());
            if (e->value.IsArray()) {
              Vector values(static_cast<int64_t>(e->value.Size()));
              for (rapidjson::SizeType i = 0; i < e->value.Size(); ++i) values[i] = number(e->value[i]);
              list->emplace_back(std::move(key), values);
            } else {
              list->emplace_back(std::move(key), number(e->value));
            }
          }
        }
        domain.emplace(group->second, std::move(list));
      }
      domains.push_back(std::move(domain));
      // The next round looks for an initial model inside this one. Each round goes deeper into a
      // finite document, so the loop ends.
      current = next;
    }
  } catch (...) {
  }
  // The walk runs from the newest initial model to the oldest; reversing puts the oldest first, so
  // a model's own domain can be appended last.
  std::reverse(domains.begin(), domains.end());
  return domains;
}
