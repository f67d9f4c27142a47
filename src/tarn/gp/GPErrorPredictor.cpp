/*
 * Presents a GPCalculator through the error predictor interface, adding no numerical work of its
 * own. The factory admits a calculator whose error prediction is already initialized, and the
 * predictor then forwards sizes, single points and batches to it. The calculator is held by shared
 * pointer, so its state is shared with its other holders.
 */
#include "tarn/gp/GPErrorPredictor.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorBatch.h"
#include "toolbox/exception/Exception.h"

#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace {

// One immutable description serves all predictors, so the reference returned by info() outlives
// any of them.
const GPErrorPredictorInfo theInfo;

}  // namespace

const std::string& GPErrorPredictorInfo::name() const {
  static const std::string text = "STD";
  return text;
}

const std::string& GPErrorPredictorInfo::description() const {
  static const std::string text =
      "Standard deviation (std) of the approximation from the mean value of the response function at this point.";
  return text;
}

int GPErrorPredictorInfo::flags() const { return 5; }

// The caller owns the returned object. A null calculator is refused before readiness is queried
// through it.
GPErrorPredictor* GPErrorPredictor::create(const std::shared_ptr<GPCalculator>& calculator) {
  if (!calculator) QV_THROW(toolbox::exception::NullPointerException());
  if (!calculator->isErrorPredictionReady()) throw std::runtime_error("This instance doesn't support error prediction");
  return new GPErrorPredictor(calculator);
}

const ErrorPredictorInfo& GPErrorPredictor::info() const { return theInfo; }

int64_t GPErrorPredictor::sizeX() const { return calculator_->inputNormalizer->size(); }

int64_t GPErrorPredictor::sizeF() const { return calculator_->outputNormalizer->size(); }

void GPErrorPredictor::calc(const double* x, int64_t incx, double* errors, int64_t incErrors, double* gradients,
                            int64_t ldGradients, GradientOutputOrder order) const {
  calculator_->calcError(x, incx, errors, incErrors, gradients, ldGradients, order);
}

void GPErrorPredictor::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors, int64_t ldE,
                                 int64_t incE) const {
  // The null pointer and zero strides stand in the place of the values, so this requests estimates
  // alone.
  calculator_->calcBatch(count, x, ldX, incX, nullptr, 0, 0, errors, ldE, incE);
}

void GPErrorPredictor::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                         int64_t ldE, int64_t incE, double* gradients, int64_t ldD, int64_t ldGradients,
                                         GradientOutputOrder order) const {
  // The qualification is needed: inside the class the member of the same name hides the namespace
  // function.
  GP::calcGradientBatch(*calculator_, true, count, x, ldX, incX, errors, ldE, incE, gradients, ldD, ldGradients, order);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
