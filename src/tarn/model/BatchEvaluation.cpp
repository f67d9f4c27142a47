// The default batch evaluation of model functions and error predictors: the point call at
// every point of the batch, consecutive points in runs spread over the worker pool. The
// pool rethrows the first failure on the calling thread.

#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <atomic>

namespace qv {
namespace k4core {
namespace model {

namespace par = ::qv::toolbox::parallel;

namespace {

// point(p) for every p < count, each run of points in order on one worker.
template <class Point>
void forEachPoint(int64_t count, const Point& point) {
  if (count <= 0) return;
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        for (int64_t p = begin; p < end; ++p) point(p);
      },
      par::planStaticParFor(count, 0));
}

}  // namespace

bool SomeFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                             int64_t incF) const {
  std::atomic<bool> valid(true);
  forEachPoint(count, [&](int64_t p) {
    if (!calc(x + p * ldX, incX, f + p * ldF, incF, nullptr, 0, GradientFMajor))
      valid.store(false, std::memory_order_relaxed);
  });
  return valid.load();
}

void SomeErrorPredictor::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                   int64_t ldE, int64_t incE) const {
  forEachPoint(count, [&](int64_t p) { calc(x + p * ldX, incX, errors + p * ldE, incE, nullptr, 0, GradientFMajor); });
}

bool SomeFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                     int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                     GradientOutputOrder order) const {
  std::atomic<bool> valid(true);
  forEachPoint(count, [&](int64_t p) {
    if (!calc(x + p * ldX, incX, f ? f + p * ldF : nullptr, incF, dfdx ? dfdx + p * ldD : nullptr, lddfdx, order))
      valid.store(false, std::memory_order_relaxed);
  });
  return valid.load();
}

void SomeErrorPredictor::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* errors,
                                           int64_t ldE, int64_t incE, double* gradients, int64_t ldD,
                                           int64_t ldGradients, GradientOutputOrder order) const {
  forEachPoint(count, [&](int64_t p) {
    calc(x + p * ldX, incX, errors ? errors + p * ldE : nullptr, incE, gradients ? gradients + p * ldD : nullptr,
         ldGradients, order);
  });
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
