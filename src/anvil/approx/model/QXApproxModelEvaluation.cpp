// The exported evaluation functions of a model handle: values, gradients, accuracy
// estimates and their gradients at one point, and the same (with class probabilities) for
// a batch of points spread over the worker pool. Values and estimates of a batch go to the
// model's batch evaluation in one call (a Gaussian process sets the batch up once); the
// other modes split the points into runs. A batch evaluates every point exactly as the
// point functions do, so its results equal theirs bit for bit on any thread count.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx = qv::k4core::qx;
namespace ex = qv::toolbox::exception;
namespace par = qv::toolbox::parallel;
using qv::k4core::qxapprox::modelCall;

QX_API short QXApproxModelCalcF(const QXApproxModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                                QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { model->calcF(x, incX, f, incF); });
}

QX_API short QXApproxModelCalcGrad(const QXApproxModelImpl* model, const double* x, size_t incX, double* dfdx,
                                   size_t ld, QXApproxGradMatrixOrder order, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { model->calcGrad(x, incX, dfdx, ld, order); });
}

QX_API short QXApproxModelCalcAE(const QXApproxModelImpl* model, const double* x, size_t incX, double* ae, size_t incAE,
                                 QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { model->calcAE(x, incX, ae, incAE); });
}

QX_API short QXApproxModelCalcAEGrad(const QXApproxModelImpl* model, const double* x, size_t incX, double* daedx,
                                     size_t ld, QXApproxGradMatrixOrder order, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return modelCall(error, [&] { model->calcAEGrad(x, incX, daedx, ld, order); });
}

namespace {

enum BatchMode { ModeF = 0, ModeGrad = 1, ModeAE = 2, ModeAEGrad = 3 };

BatchMode parseMode(const char* mode) {
  if (!mode) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the calculation mode is given"));
  const std::string text(mode);
  const auto is = [&](const char* word) { return boost::algorithm::iequals(text, word); };
  if (is("F")) return ModeF;
  if (is("dF/dX") || is("dFdX")) return ModeGrad;
  if (is("AE")) return ModeAE;
  if (is("dAE/dX") || is("dAEdX")) return ModeAEGrad;
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
               "Invalid or unsupported mode of batch calculation is given: " + text));
}

void requireBatchBuffers(size_t count, const void* x, const void* result) {
  if (count == 0) return;
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input buffer is given"));
  if (!result) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the output buffer is given"));
}

using GradientEvaluator = std::function<void(const double* x, uint64_t incX, double* d, uint64_t ld, int32_t order)>;

// A run of gradients in order on the calling thread; the first failure ends the run.
void sequentialRun(const QXApproxModelImpl& model, BatchMode mode, size_t count, const double* x, size_t ldx,
                   size_t incx, double* result, size_t ldr, size_t incF, size_t incX) {
  if (count == 0) return;
  if (mode != ModeGrad && mode != ModeAEGrad)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported mode of calculation is given."));
  GradientEvaluator evaluate;
  if (mode == ModeGrad)
    evaluate = [&model](const double* px, uint64_t inc, double* d, uint64_t ld, int32_t order) {
      model.calcGrad(px, inc, d, ld, order);
    };
  else
    evaluate = [&model](const double* px, uint64_t inc, double* d, uint64_t ld, int32_t order) {
      model.calcAEGrad(px, inc, d, ld, order);
    };
  // Without a model function the first evaluation reports the absent model section.
  const uint64_t sizeX = model.function ? model.getSizeX() : 1;
  const uint64_t sizeF = model.function ? model.getSizeF() : 1;
  // The layout is chosen once for the run; the direct layouts write into the caller's blocks.
  int32_t order = GradMatrixFMajor;
  uint64_t ld = 0;
  bool direct = true;
  if (incX == 1 || sizeX == 1) {
    ld = incF;
  } else if (incF == 1 || sizeF == 1) {
    order = GradMatrixXMajor;
    ld = incX;
  } else {
    direct = false;
  }
  if (direct) {
    for (size_t p = 0; p < count; ++p) evaluate(x + p * ldx, incx, result + p * ldr, ld, order);
    return;
  }
  std::vector<double> block(static_cast<std::size_t>(sizeF * sizeX));
  for (size_t p = 0; p < count; ++p) {
    evaluate(x + p * ldx, incx, block.data(), sizeX, GradMatrixFMajor);
    double* out = result + p * ldr;
    for (uint64_t i = 0; i < sizeF; ++i)
      for (uint64_t j = 0; j < sizeX; ++j) out[i * incF + j * incX] = block[i * sizeX + j];
  }
}

// Splits [0, count) over the worker pool; each chunk runs in its own frame and a failing
// chunk offers its description to the slot, which keeps the first one.
// A failure outside the chunks (planning, starting the run) is reported as such.
template <class Chunk>
short parallelBatch(size_t count, QXErrorDescriptionImpl** error, const Chunk& chunk) noexcept {
  qx::FirstErrorSlot slot;
  const auto n = static_cast<int64_t>(count);
  try {
    par::parallelFor(
        n,
        [&](int64_t begin, int64_t end) {
          QXErrorDescriptionImpl* chunkError = nullptr;
          const short ok = modelCall(error ? &chunkError : nullptr,
                                     [&] { chunk(static_cast<size_t>(begin), static_cast<size_t>(end - begin)); });
          if (!ok) slot.offer(chunkError);
        },
        par::planStaticParFor(n, 0));
  } catch (...) {
    if (error) qx::storeError(error, qx::translateCurrentException());
    return 0;
  }
  return slot.finish(error);
}

}  // namespace

QX_API short QXApproxModelBatchCalc(const QXApproxModelImpl* model, const char* mode, size_t count, const double* x,
                                    size_t ldx, size_t incx, double* result, size_t ldr, size_t incF, size_t incX,
                                    QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  BatchMode m = ModeF;
  if (!modelCall(error, [&] {
        requireBatchBuffers(count, x, result);
        m = parseMode(mode);
      }))
    return 0;
  if (m == ModeF || m == ModeAE) {
    if (count == 0) return 1;
    return modelCall(error, [&] {
      if (m == ModeF)
        model->calcFBatch(count, x, ldx, incx, result, ldr, incF);
      else
        model->calcAEBatch(count, x, ldx, incx, result, ldr, incF);
    });
  }
  return parallelBatch(count, error, [&](size_t begin, size_t n) {
    sequentialRun(*model, m, n, x + begin * ldx, ldx, incx, result + begin * ldr, ldr, incF, incX);
  });
}

QX_API short QXApproxModelBatchCalcP(const QXApproxModelImpl* model, short allOutputs, size_t output,
                                     const char* /*reserved*/, size_t count, const double* x, size_t ldx, size_t incx,
                                     double* result, size_t ldr, size_t incP, size_t /*reservedSize*/,
                                     QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  if (!modelCall(error, [&] { requireBatchBuffers(count, x, result); })) return 0;
  return parallelBatch(count, error, [&](size_t begin, size_t n) {
    for (size_t p = begin; p < begin + n; ++p) {
      if (allOutputs != 0)
        model->calcP(x + p * ldx, incx, result + p * ldr, incP);
      else
        model->calcP(output, x + p * ldx, incx, result + p * ldr, incP);
    }
  });
}
