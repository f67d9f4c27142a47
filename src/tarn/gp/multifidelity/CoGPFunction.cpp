/*
 * Serves a trained co-kriging calculator as a model function, with or without accuracy estimates,
 * and ties it to its stored record. A load reads the calculator, checks it and wraps it;
 * evaluation, estimates and saving then go to that one calculator, which a function, its clones
 * and its error predictor hold by shared pointer. Estimates are offered only after the
 * calculator's error-prediction data exist, so these are built before the predictor is made.
 * Training samples are assembled on request, and the fine one is patched with data of the
 * fine-only model when there is one.
 */
#include "tarn/gp/multifidelity/CoGPFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPErrorPredictor.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;

namespace {

// The same objects tie each signature to its loader and supply the string that signature()
// returns, so what is saved and what is recognized on load cannot drift apart.
const FunctionLoader registration(signatures::GP_CoGPFunction_V1, &CoGPFunction::loadVersion1);
const FunctionLoader registrationAE(signatures::GP_CoGPFunctionWithErrorPrediction_V1,
                                    &CoGPFunctionWithErrorPrediction::loadVersion1);

// A loader that returns null becomes a read error here, so callers may dereference the result
// without a check of their own.
std::shared_ptr<CoGPCalculator> loadCalculator(vex::qx::IFile* file) {
  std::shared_ptr<CoGPCalculator> c(ObjectLoader<CoGPCalculator>::load(file));
  if (!c) QV_THROW(ex::IOStreamReadError());
  return c;
}

// Needs a calculator with at least one of the two models, as a valid one has; with neither, the
// null fine-only pointer would be dereferenced. The difference model wins when both are present.
const GPCalculator& servingModel(const CoGPCalculator& c) {
  return c.differenceModel ? *c.differenceModel : *c.fineOnlyModel;
}

// The rows of the fine-only sample sorted once, for the points that are not found at their
// own row.
class SortedRows {
 public:
  // Keeps a reference, not a copy, so the matrix must outlive this object.
  explicit SortedRows(const Matrix& inputs) : inputs_(inputs) {}
  // The row that matches the point within the tolerance, or -1.
  int64_t find(const double* point, double tolerance) {
    const int64_t n = inputs_.cols;
    // The sort is put off until the first search, so samples whose rows all match at their own
    // index never pay for it. It compares with tolerance 0 because closeness within a tolerance is
    // not transitive, and std::sort needs a consistent order.
    if (order_.empty() && inputs_.rows > 0) {
      for (int64_t i = 0; i < inputs_.rows; ++i) order_.push_back(i);
      std::sort(order_.begin(), order_.end(), [&](int64_t a, int64_t b) {
        return compareRowsWithTolerance(n, inputs_.rowPtr(a), inputs_.rowPtr(b), 0.0) < 0;
      });
    }
    // The first row not below the point by more than the tolerance, so that a row a
    // hair below it is found as well as one a hair above.
    const auto it = std::lower_bound(order_.begin(), order_.end(), point, [&](int64_t row, const double* p) {
      return compareRowsWithTolerance(n, inputs_.rowPtr(row), p, tolerance) < 0;
    });
    // The search yields only a candidate, which may lie well above the point, so equality is
    // tested again. With rows 0.5, 0.99999999 and 2 and tolerance 1.49e-8, the point 1.0 finds the
    // second row, while the point 1.5 stops at 2 and gives -1.
    if (it == order_.end() || compareRowsWithTolerance(n, inputs_.rowPtr(*it), point, tolerance) != 0) return -1;
    return *it;
  }

 private:
  const Matrix& inputs_;
  std::vector<int64_t> order_;
};

bool hasCells(const Matrix& m) { return m.rows > 0 && m.cols > 0; }

}  // namespace

// The first component that differs decides. The tolerance is relative to the larger magnitude:
// with eps 1.49e-8, 1.0 and 1.00000001 are alike, but 0 and 1e-300 are not, since the allowance
// shrinks with the numbers.
int compareRowsWithTolerance(int64_t n, const double* a, const double* b, double eps) {
  for (int64_t i = 0; i < n; ++i) {
    const bool nanA = std::isnan(a[i]), nanB = std::isnan(b[i]);
    if (nanA || nanB) {
      if (nanA && nanB) continue;
      return nanA ? 1 : -1;
    }
    if (std::fabs(a[i] - b[i]) > eps * std::max(std::fabs(a[i]), std::fabs(b[i]))) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Marks each output the shared normalizer uses, then lets the alternative model overrule the marks
// of its listed outputs. With two outputs, a shared normalizer using only 0 and an alternative
// serving and using 1, the marks become 1, 1 and the result is true. Without a shared normalizer,
// outputs that are not listed stay unmarked and the result is false.
bool estimatesEveryOutput(const StdDataNormalizer* shared, const GPCalculator* alternative,
                          const linalg::IndexVector& alternativeOutputs) {
  const StdDataNormalizer* fine = alternative ? alternative->outputNormalizer.get() : nullptr;
  const int64_t outputs = shared ? shared->size() : fine ? fine->size() : 0;
  // Without this, the check at the end would hold for an empty list and report estimates for a
  // model of no outputs.
  if (outputs == 0) return false;
  std::vector<char> estimated(static_cast<size_t>(outputs), 0);
  if (shared)
    for (int64_t k = 0; k < shared->usedSize(); ++k) estimated[static_cast<size_t>(shared->usedComponents()[k])] = 1;
  for (int64_t i = 0; i < alternativeOutputs.size; ++i) {
    const int64_t o = alternativeOutputs[i];
    if (o < 0 || o >= outputs) return false;
    bool used = false;
    for (int64_t k = 0; fine && k < fine->usedSize(); ++k) used = used || fine->usedComponents()[k] == o;
    // Assigned rather than combined with the earlier mark: a listed output is served by the
    // alternative model, so the shared model's use of it no longer counts. A null alternative
    // leaves it unmarked.
    estimated[static_cast<size_t>(o)] = used;
  }
  return std::all_of(estimated.begin(), estimated.end(), [](char e) { return e != 0; });
}

bool coKrigingEstimatesEveryOutput(const CoGPCalculator& calculator) {
  const GPCalculator* difference = calculator.differenceModel.get();
  return estimatesEveryOutput(difference ? difference->outputNormalizer.get() : nullptr, calculator.fineOnlyModel.get(),
                              calculator.fineOnlyOutputs);
}

// ---- the error predictor ----------------------------------------------------------------

CoGPErrorPredictor* CoGPErrorPredictor::create(const std::shared_ptr<CoGPCalculator>& calculator) {
  if (!calculator) QV_THROW(ex::NullPointerException());
  // Only checks for the data and does not build them; CoGPFunctionWithErrorPrediction::create does
  // that beforehand.
  if (!calculator->hasErrorPrediction()) throw std::runtime_error("This instance doesn't support error prediction");
  return new CoGPErrorPredictor(calculator);
}

const ErrorPredictorInfo& CoGPErrorPredictor::info() const {
  // Built once, on the first call, and shared by all predictors, so the returned reference
  // outlives the predictor.
  static const GPErrorPredictorInfo descriptor;
  return descriptor;
}

int64_t CoGPErrorPredictor::sizeX() const { return calculator_->sizeX(); }
int64_t CoGPErrorPredictor::sizeF() const { return calculator_->sizeF(); }

void CoGPErrorPredictor::calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                              int64_t ldGradients, GradientOutputOrder order) const {
  calculator_->estimateError(x, incx, errors, incErrors, gradients, ldGradients, order);
}

// ---- the functions ------------------------------------------------------------------------

CoGPFunction::CoGPFunction(std::shared_ptr<CoGPCalculator> calculator, bool storedWithEstimates)
    : calculator_(std::move(calculator)), storedWithEstimates_(storedWithEstimates) {}
CoGPFunction::~CoGPFunction() = default;

CoGPFunction* CoGPFunction::create(const std::shared_ptr<CoGPCalculator>& calculator) {
  if (!calculator) QV_THROW(ex::NullPointerException());
  if (!calculator->isValid()) QV_THROW(ex::WrongArgumentException());
  return new CoGPFunction(calculator);
}

SomeFunction* CoGPFunction::loadVersion1(vex::qx::IFile* file) { return create(loadCalculator(file)); }

const std::string& CoGPFunction::signature() const {
  return storedWithEstimates_ ? registrationAE.signature : registration.signature;
}

SomeFunction::VariableInfo coKrigingVariableInfo(const CoGPCalculator& calculator,
                                                 SomeFunction::VariableCausality causality, int64_t index) {
  const GPCalculator& model = servingModel(calculator);
  return normalizedVariableInfo(*model.inputNormalizer, *model.outputNormalizer, causality, index);
}

SomeFunction::VariableInfo CoGPFunction::variableInfo(VariableCausality causality, int64_t index) const {
  return coKrigingVariableInfo(*calculator_, causality, index);
}

int64_t CoGPFunction::sizeX() const { return calculator_->sizeX(); }
int64_t CoGPFunction::sizeF() const { return calculator_->sizeF(); }

bool CoGPFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                        GradientOutputOrder order) const {
  calculator_->calc(x, incX, f, incF, dfdx, lddfdx, order);
  return true;
}

// Both checks come before the first write, so a refused file receives nothing. The signature is
// virtual and precedes the calculator's record; the loadVersion1 methods start at that record,
// with the signature already consumed.
void CoGPFunction::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  vex::qx::ifile::save(file, signature());
  calculator_->save(file);
}

// Passes the stored-with-estimates flag on, so a clone saves under the same signature as its
// source.
SomeFunction* CoGPFunction::clone() const { return new CoGPFunction(calculator_, storedWithEstimates_); }

void CoGPFunction::exportModel(AlienCodeGenerator& generator) const { calculator_->exportModel(generator); }

std::string CoGPFunction::writeHRF(HRFWriter& writer) const {
  // The cast asks whether the object itself also offers estimates, which lets the derived class
  // use this method unchanged.
  return calculator_->writeHRF(writer, dynamic_cast<const SomeFunctionWithErrorPrediction*>(this) != nullptr);
}

uint64_t coKrigingSampleCount(const CoGPCalculator& calculator) {
  return calculator.differenceModel ? 2 : calculator.fineOnlyModel ? 1 : 0;
}

uint64_t CoGPFunction::trainingSamplesCount() const { return coKrigingSampleCount(*calculator_); }

Sample CoGPFunction::trainingSampleData(uint64_t index) const { return coKrigingSample(*calculator_, index); }

// With the pair, index 0 is the coarse sample and index 1 the fine one; with the fine-only model
// alone, index 0 is its sample. The fine sample is a local value, so patching it does not touch
// the calculator's models.
Sample coKrigingSample(const CoGPCalculator& c, uint64_t index) {
  const uint64_t count = coKrigingSampleCount(c);
  if (index >= count)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The training sample index (%1%) is out of valid [0, %2%) range.") %
                  index % count)
                     .str()));
  if (index == 0)
    return c.differenceModel ? c.coarseModel->trainingSampleData() : c.fineOnlyModel->trainingSampleData();
  Sample fine = c.differenceModel->trainingSampleData();
  if (c.fineOnlyModel) replaceFineOnlyOutputs(*c.fineOnlyModel, c.fineOnlyOutputs, fine);
  return fine;
}

// Changes only the listed columns of the sample, in place. Each listed index must be below the
// fine-only model's full output count, since it addresses both samples and the prediction buffers
// directly.
void replaceFineOnlyOutputs(const GPCalculator& fineOnly, const linalg::IndexVector& outputs, Sample& fine) {
  // The fine-only outputs are those of the fine-only model: its own training outputs where
  // it was trained at the same point, else its prediction there.
  const Sample alternative = fineOnly.trainingSampleData();
  const double tolerance = 1.4901161193847656e-8;
  const int64_t n = fine.inputs.cols;
  const bool noise = hasCells(fine.supplementary.outputNoiseVariance);
  const bool alternativeNoise = hasCells(alternative.supplementary.outputNoiseVariance);
  SortedRows sorted(alternative.inputs);
  const int64_t M = fineOnly.outputNormalizer->size();
  std::vector<double> values(static_cast<size_t>(M)), errors(static_cast<size_t>(M));
  for (int64_t p = 0; p < fine.inputs.rows; ++p) {
    const double* point = fine.inputs.rowPtr(p);
    int64_t match = -1;
    // Tries the same row first, which spares the sort and search when both samples list their
    // points in the same order.
    if (p < alternative.inputs.rows && compareRowsWithTolerance(n, alternative.inputs.rowPtr(p), point, tolerance) == 0)
      match = p;
    else
      match = sorted.find(point, tolerance);
    if (match >= 0) {
      for (int64_t i = 0; i < outputs.size; ++i) {
        const int64_t o = outputs[i];
        fine.outputs(p, o) = alternative.outputs(match, o);
        if (noise && alternativeNoise)
          fine.supplementary.outputNoiseVariance(p, o) = alternative.supplementary.outputNoiseVariance(match, o);
      }
      continue;
    }
    // Predicts all outputs at once into full-size buffers, from which only the listed ones are
    // copied.
    fineOnly.calcValue(point, 1, values.data(), 1, nullptr, 0, GradientFMajor);
    if (noise) fineOnly.calcError(point, 1, errors.data(), 1, nullptr, 0, GradientFMajor);
    for (int64_t i = 0; i < outputs.size; ++i) {
      const int64_t o = outputs[i];
      fine.outputs(p, o) = values[static_cast<size_t>(o)];
      // The model gives an error in the units of the output, while the sample holds a variance,
      // hence the square: an error of 0.5 is stored as 0.25.
      if (noise)
        fine.supplementary.outputNoiseVariance(p, o) = errors[static_cast<size_t>(o)] * errors[static_cast<size_t>(o)];
    }
  }
}

// The predictor is made from the base's member because the parameter has been moved from by then;
// the base is constructed first, so the member is already set.
CoGPFunctionWithErrorPrediction::CoGPFunctionWithErrorPrediction(std::shared_ptr<CoGPCalculator> calculator)
    : CoGPFunction(std::move(calculator)), predictor_(CoGPErrorPredictor::create(calculator_)) {}

CoGPFunctionWithErrorPrediction::~CoGPFunctionWithErrorPrediction() = default;

CoGPFunctionWithErrorPrediction* CoGPFunctionWithErrorPrediction::create(
    const std::shared_ptr<CoGPCalculator>& calculator) {
  if (!calculator) QV_THROW(ex::NullPointerException());
  if (!calculator->isValid()) QV_THROW(ex::WrongArgumentException());
  // Building the data changes the calculator passed in, so other functions sharing it see them
  // too. The constructor relies on this step, as the predictor refuses a calculator without the
  // data.
  if (!calculator->hasErrorPrediction() && !calculator->initializeErrorPrediction())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("This instance doesn't support error prediction"));
  return new CoGPFunctionWithErrorPrediction(calculator);
}

SomeFunction* CoGPFunctionWithErrorPrediction::loadVersion1(vex::qx::IFile* file) {
  const std::shared_ptr<CoGPCalculator> calculator = loadCalculator(file);
  // Validity is tested first so that an invalid calculator goes on to create and is refused there,
  // instead of being wrapped unchecked by the constructor.
  if (calculator->isValid() && !coKrigingEstimatesEveryOutput(*calculator)) return new CoGPFunction(calculator, true);
  return create(calculator);
}

const std::string& CoGPFunctionWithErrorPrediction::signature() const { return registrationAE.signature; }

SomeFunction* CoGPFunctionWithErrorPrediction::clone() const {
  return new CoGPFunctionWithErrorPrediction(calculator_);
}

// The result goes through the plain create, so it is saved under the signature of a function
// without estimates, unlike the fallback made by loadVersion1.
SomeFunction* CoGPFunctionWithErrorPrediction::removeErrorPrediction() const {
  std::shared_ptr<CoGPCalculator> copy(calculator_->clone());
  return CoGPFunction::create(copy ? copy : calculator_);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
