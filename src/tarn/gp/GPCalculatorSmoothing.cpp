// Static smoothing of the Gaussian-process calculator: the smoothing shares of the outputs
// from a matrix of factors, the extra per-output regularization that goes with them, and
// the copy that can no longer be smoothed.

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorDetails.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/StaticSmoothing.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

void GPCalculator::applySmoothing(const Matrix& factors, GPCalculator* target) const {
  if (!target || !target->outputNormalizer || target->outputNormalizer->usedSize() == 0) return;
  validateStaticSmoothingParameter(factors, true, inputNormalizer->size(), outputNormalizer->size(), true);
  if (const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(target->trendFunction.get())) {
    try {
      std::shared_ptr<SomeFunction> smoothed(smoothable->createSmoothClone(factors, true));
      if (smoothed) target->trendFunction = smoothed;
    } catch (const std::exception&) {
      // The trend stays as it was.
    }
  }
  const int64_t m = outputNormalizer->usedSize(), d = inputNormalizer->usedSize();
  const linalg::IndexVector& usedOut = outputNormalizer->usedComponents();
  const linalg::IndexVector& usedIn = inputNormalizer->usedComponents();
  Vector shares(m);
  bool any = false;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t r = usedOut[k] % factors.rows;
    double s = 0.0;
    for (int64_t j = 0; j < d; ++j) s += (factors(r, usedIn[j] % factors.cols) - s) / static_cast<double>(j + 1);
    shares[k] = s;
    if (s != 0.0) any = true;
  }
  if (!any) {
    target->smoothingMagnitude = Vector();
    target->smoothingCovarianceScale = 0.0;
    target->outputwiseRegularization = Vector();
  } else {
    target->smoothingMagnitude = shares;
    target->smoothingCovarianceScale = calculateSmoothingCovarianceScale(target->trainPoints);
    target->updateOutputwiseRegularization();
  }
  target->posteriorAlpha = Matrix();
  target->posteriorL.clear();
  target->calculatePosteriorAlpha();
  if (isErrorPredictionReady()) target->initializeErrorPrediction();
}

void GPCalculator::updateOutputwiseRegularization() {
  if (smoothingMagnitude.size == 0) {
    outputwiseRegularization = Vector();
    return;
  }
  // Each output starts from its share as extra variance (the smoothing noise), and gets on
  // top the diagonal that keeps the smoothed covariances within the condition bound.
  const int64_t count = smoothingMagnitude.size;
  Vector entries(count);
  for (int64_t k = 0; k < count; ++k) entries[k] = smoothingMagnitude[k];
  outputwiseRegularization = entries;
  const double r = estimateRegularization(1e12, covarianceParameters, Matrix());
  const double extra = details::variance(r);
  for (int64_t k = 0; k < count; ++k) entries[k] += extra;
}

GPCalculator* GPCalculator::removeSmoothingData(std::unique_ptr<GPCalculator> holder) const {
  if (!holder) return nullptr;
  if (const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(holder->trendFunction.get())) {
    try {
      holder->trendFunction.reset(smoothable->stripSmoothingInterface());
    } catch (const std::exception&) {
      // The trend stays as it was.
    }
    if (!holder->trendFunction) return nullptr;
  }
  holder->trainValues = Matrix();
  return holder.release();
}

GPCalculator* GPCalculator::stripSmoothingInterface() const {
  return removeSmoothingData(std::unique_ptr<GPCalculator>(new GPCalculator(*this)));
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
