// The exported evaluation functions of a model handle: values, gradients, accuracy
// estimates and their gradients at one point, and the same (with class probabilities) for
// a batch of points spread over the worker pool. Values, estimates and their gradients of
// a batch go to the model's batch evaluation in one call (a Gaussian process sets the batch
// up once); class probabilities split the points into runs. A batch evaluates every point exactly as the
// point functions do, so its results equal theirs bit for bit on any thread count.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/algorithm/string/predicate.hpp>

#include <algorithm>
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

// Points per block of gradients gathered for a layout that the model cannot write directly.
constexpr size_t kGradientBlock = 256;

// The gradients of a batch through the model's gradient batch. The layout is chosen once:
// the direct layouts write into the caller's blocks, the others go through compact blocks
// of points copied out by element.
void gradientBatch(const QXApproxModelImpl& model, BatchMode mode, size_t count, const double* x, size_t ldx,
                   size_t incx, double* result, size_t ldr, size_t incF, size_t incX) {
  if (count == 0) return;
  if (mode != ModeGrad && mode != ModeAEGrad)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported mode of calculation is given."));
  const auto evaluate = [&](size_t n, const double* px, double* d, uint64_t ldD, uint64_t ld, int32_t order) {
    if (mode == ModeGrad)
      model.calcGradBatch(n, px, ldx, incx, d, ldD, ld, order);
    else
      model.calcAEGradBatch(n, px, ldx, incx, d, ldD, ld, order);
  };
  // Without a model function the first evaluation reports the absent model section.
  const uint64_t sizeX = model.function ? model.getSizeX() : 1;
  const uint64_t sizeF = model.function ? model.getSizeF() : 1;
  if (incX == 1 || sizeX == 1) {
    evaluate(count, x, result, ldr, incF, GradMatrixFMajor);
    return;
  }
  if (incF == 1 || sizeF == 1) {
    evaluate(count, x, result, ldr, incX, GradMatrixXMajor);
    return;
  }
  const size_t size = static_cast<size_t>(sizeF * sizeX);
  std::vector<double> block;
  for (size_t begin = 0; begin < count; begin += kGradientBlock) {
    const size_t n = std::min(kGradientBlock, count - begin);
    block.assign(n * size, 0.0);
    evaluate(n, x + begin * ldx, block.data(), size, sizeX, GradMatrixFMajor);
    for (size_t p = 0; p < n; ++p) {
      const double* in = block.data() + p * size;
      double* out = result + (begin + p) * ldr;
      for (uint64_t i = 0; i < sizeF; ++i)
        for (uint64_t j = 0; j < sizeX; ++j) out[i * incF + j * incX] = in[i * sizeX + j];
    }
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
  if (count == 0) return 1;
  return modelCall(error, [&] { gradientBatch(*model, m, count, x, ldx, incx, result, ldr, incF, incX); });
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
