// The dimension-reduction model functions of the C interface: thin frames over the model
// object.

#include "anvil/QXDR.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXModelLoaderImpl.h"
#include "anvil/dr/model/QXDRModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;
namespace qa = qv::k4core::qxapprox;
namespace par = qv::toolbox::parallel;

namespace {

enum Mode : int { Compress = 0, Decompress = 1, GradCompress = 2, GradDecompress = 3 };

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// signed char can hold.
std::string upper(const char* text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names match in any letter case, so "grad_compress" gives GradCompress. The error message quotes
// the name as the caller wrote it. The text must not be null, which QXDRModelBatchCalc checks
// beforehand.
Mode parseMode(const char* mode) {
  const std::string m = upper(mode);
  if (m == "COMPRESS") return Compress;
  if (m == "GRAD_COMPRESS") return GradCompress;
  if (m == "DECOMPRESS") return Decompress;
  if (m == "GRAD_DECOMPRESS") return GradDecompress;
  QV_THROW(
      ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(
          (qv::toolbox::text::classicFormat("Invalid or unsupported mode of batch calculation is given: %1%") % mode)
              .str()));
}

// The points of one chunk, in order; the first failure ends the chunk.
short sequentialBatchCalc(const QXDRModelImpl& model, Mode mode, size_t count, size_t k, const double* x,
                          size_t xPointStride, size_t incX, double* out, size_t outPointStride, size_t outStride1,
                          size_t outStride2, QXErrorDescriptionImpl** error) {
  // An exception inside the lambda ends up in *error with a result of 0, so nothing is thrown into
  // the parallel loop that runs the chunks.
  return qa::modelCall(error, [&] {
    if (count == 0) return;
    // Every check of the two maps comes before the first point's result: a failure leaves
    // every point of the chunk unwritten, as it would point by point.
    if (mode == Compress) {
      // The maps produce one vector per point, so only outStride1 counts here and outStride2 is
      // ignored.
      model.compressBatch(count, x, xPointStride, incX, out, outPointStride, outStride1, k);
      return;
    }
    if (mode == Decompress) {
      model.decompressBatch(count, x, xPointStride, incX, out, outPointStride, outStride1, k);
      return;
    }
    const size_t n = static_cast<size_t>(model.getOriginalDimension());
    // A Jacobian has nF rows, one per output, and nX columns, one per input. With an original
    // dimension of 5 and k = 2, compressing gives 2 by 5 and decompressing 5 by 2.
    const size_t nF = mode == GradCompress ? k : n, nX = mode == GradCompress ? n : k;
    const auto grad = [&](const double* xp, double* target, size_t ld, int32_t order) {
      if (mode == GradCompress)
        model.gradCompress(xp, incX, target, ld, k, order);
      else
        model.gradDecompress(xp, incX, target, ld, k, order);
    };
    // Order 0 stores a row contiguously with ld between rows, so the model can write straight into
    // the output when columns are one apart. With a single column outStride2 never matters.
    if (outStride2 == 1 || nX == 1) {
      for (size_t p = 0; p < count; ++p) grad(x + p * xPointStride, out + p * outPointStride, outStride1, 0);
    } else if (outStride1 == 1 || nF == 1) {
      // Order 1 stores a column contiguously, so outStride2 takes the place of ld. With outStride1
      // = 1 and outStride2 = 2, element (1, 3) lands at 1 + 3 * 2 = 7.
      for (size_t p = 0; p < count; ++p) grad(x + p * xPointStride, out + p * outPointStride, outStride2, 1);
    } else {
      // Neither stride is 1, and the model can leave a gap in one direction only. Each point
      // therefore goes through a dense matrix, allocated once per chunk and overwritten for every
      // point.
      std::vector<double> temporary(nF * nX);
      for (size_t p = 0; p < count; ++p) {
        grad(x + p * xPointStride, temporary.data(), nX, 0);
        double* op = out + p * outPointStride;
        // For nF = 2, nX = 5, outStride1 = 20 and outStride2 = 2, element (1, 3) moves from
        // temporary[1 * 5 + 3 = 8] to op[20 + 6 = 26].
        for (size_t i = 0; i < nF; ++i)
          for (size_t j = 0; j < nX; ++j) op[i * outStride1 + j * outStride2] = temporary[i * nX + j];
      }
    }
  });
}

template <class Text>
short bufferText(const QXDRModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error, Text&& text) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  // The text is fetched inside the frame, so the exception of a model that is not loaded becomes
  // an error result. A text returned by value lives until the copy is done, as it is a temporary
  // of the same expression.
  return qa::modelCall(error, [&] { qa::copyTextToBuffer(text(*model), buffer, size); });
}

}  // namespace

extern "C" {

QX_API short QXDRModelCompress(const QXDRModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                               size_t compressedDimension, QXErrorDescriptionImpl** error) {
  // The handle must be tested here because the lambda dereferences it. The one-point functions
  // below follow the same pattern.
  if (!model || !x || !f) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { model->compress(x, incX, f, incF, compressedDimension); });
}

QX_API short QXDRModelDecompress(const QXDRModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                                 size_t compressedDimension, QXErrorDescriptionImpl** error) {
  if (!model || !x || !f) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { model->decompress(x, incX, f, incF, compressedDimension); });
}

QX_API short QXDRModelGradCompress(const QXDRModelImpl* model, const double* x, size_t incX, double* dfdx, size_t ld,
                                   size_t compressedDimension, QXDRGradMatrixOrder order,
                                   QXErrorDescriptionImpl** error) {
  if (!model || !x || !dfdx) return qx::wrongUsage<short>(error, 0);
  // The order is passed on unchecked. The model object refuses an invalid value after it has
  // checked the pointers and the presence of a model.
  return qa::modelCall(error, [&] { model->gradCompress(x, incX, dfdx, ld, compressedDimension, order); });
}

QX_API short QXDRModelGradDecompress(const QXDRModelImpl* model, const double* x, size_t incX, double* dfdx, size_t ld,
                                     size_t compressedDimension, QXDRGradMatrixOrder order,
                                     QXErrorDescriptionImpl** error) {
  if (!model || !x || !dfdx) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { model->gradDecompress(x, incX, dfdx, ld, compressedDimension, order); });
}

QX_API short QXDRModelBatchCalc(const QXDRModelImpl* model, const char* mode, size_t count, size_t compressedDimension,
                                const double* x, size_t xPointStride, size_t incX, double* out, size_t outPointStride,
                                size_t outStride1, size_t outStride2, QXErrorDescriptionImpl** error) {
  if (!model || !mode) return qx::wrongUsage<short>(error, 0);
  Mode parsed = Compress;
  // Arguments common to the whole batch are checked once, before any work is split up, so these
  // failures leave the output untouched.
  const short checked = qa::modelCall(error, [&] {
    // Null buffers are accepted for an empty batch. The mode is parsed even then, so an unknown
    // name fails with count 0 too.
    if (count > 0 && !x)
      QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input buffer is given"));
    if (count > 0 && !out)
      QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the output buffer is given"));
    parsed = parseMode(mode);
  });
  if (!checked) return 0;
  // Collects errors from chunks that may run at the same time. The call fails if a chunk offered
  // one, though other chunks may already have written their results.
  qx::FirstErrorSlot slot;
  const int64_t n = static_cast<int64_t>(count);
  par::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        // Each chunk has its own error variable, so threads do not write to the caller's pointer.
        // A failed chunk hands its error to the shared slot.
        QXErrorDescriptionImpl* chunkError = nullptr;
        const size_t b = static_cast<size_t>(begin);
        // Strides count doubles, not bytes. A chunk for points 100 to 199 with xPointStride 3 and
        // outPointStride 2 starts at x + 300 and out + 200 and has a count of 100.
        if (!sequentialBatchCalc(*model, parsed, static_cast<size_t>(end - begin), compressedDimension,
                                 x + b * xPointStride, xPointStride, incX, out + b * outPointStride, outPointStride,
                                 outStride1, outStride2, &chunkError))
          slot.offer(chunkError);
      },
      par::planStaticParFor(n, 0));
  return slot.finish(error);
}

QX_API short QXDRModelCompressedDimension(const QXDRModelImpl* model, size_t* dimension,
                                          QXErrorDescriptionImpl** error) {
  if (!model || !dimension) return qx::wrongUsage<short>(error, 0);
  // The assignment happens only after the getter has returned, so a model that is not loaded
  // leaves *dimension unchanged. The next function behaves the same way.
  return qa::modelCall(error, [&] { *dimension = static_cast<size_t>(model->getCompressedDimension()); });
}

QX_API short QXDRModelOriginalDimension(const QXDRModelImpl* model, size_t* dimension, QXErrorDescriptionImpl** error) {
  if (!model || !dimension) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *dimension = static_cast<size_t>(model->getOriginalDimension()); });
}

QX_API short QXDRModelHasFeature(const QXDRModelImpl* model, QXDRModelFeature feature, short* result,
                                 QXErrorDescriptionImpl** error) {
  if (!model || !result) return qx::wrongUsage<short>(error, 0);
  // An unknown feature number is an error and leaves *result alone; it is not answered with 0.
  return qa::modelCall(error, [&] { *result = model->hasFeature(feature) ? 1 : 0; });
}

QX_API short QXDRModelGetInfo(const QXDRModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, [](const QXDRModelImpl& m) { return m.getInfo(); });
}

QX_API short QXDRModelGetComment(const QXDRModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error) {
  // The explicit return type matters here and in the two functions below: without it the lambda
  // would return a copy of the string.
  return bufferText(model, buffer, size, error,
                    [](const QXDRModelImpl& m) -> const std::string& { return m.getComment(); });
}

QX_API short QXDRModelGetAnnotations(const QXDRModelImpl* model, char* buffer, size_t* size,
                                     QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error,
                    [](const QXDRModelImpl& m) -> const std::string& { return m.getAnnotations(); });
}

QX_API short QXDRModelGetMetainfo(const QXDRModelImpl* model, char* buffer, size_t* size,
                                  QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error,
                    [](const QXDRModelImpl& m) -> const std::string& { return m.getMetainfo(); });
}

QX_API short QXDRModelGetLog(const QXDRModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  // Reads the log directly and not through the held model, so it also works on an object whose
  // model is not loaded.
  return bufferText(model, buffer, size, error, [](const QXDRModelImpl& m) { return m.buildLog.text(); });
}

QX_API short QXDRModelUnsafeSetLog(QXDRModelImpl* model, const char* text, QXErrorDescriptionImpl** error) {
  if (!model || !text) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The text is taken into a local log first, so a failure there leaves the model's log as it
    // was. The swaps then put the new content in, and the old content goes away with the local
    // object.
    qx::IntermediateLogStorage log;
    log.appendText(text);
    model->buildLog.pending.swap(log.pending);
    model->buildLog.blocks.swap(log.blocks);
  });
}

QX_API QXDRModelImpl* QXDRModelModify(const QXDRModelImpl* model, const char* comment, const char* annotations,
                                      const char* metainfo, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXDRModelImpl*>(error, nullptr);
  return qx::standardFrame<QXDRModelImpl*>(error, nullptr, [&]() -> QXDRModelImpl* {
    // The source stays unchanged and the caller owns the copy. A null text keeps the source's
    // text, while an empty string replaces it. If a setter throws, as on a model that is not
    // loaded, the unique_ptr frees the copy.
    std::unique_ptr<QXDRModelImpl> copy(model->clone());
    if (comment) copy->setComment(std::make_shared<const std::string>(comment));
    if (annotations) copy->setAnnotations(std::make_shared<const std::string>(annotations));
    if (metainfo) copy->setMetainfo(std::make_shared<const std::string>(metainfo));
    return copy.release();
  });
}

QX_API short QXDRModelSave(const QXDRModelImpl* model, unsigned char* buffer, size_t* size,
                           QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The model works with uint64_t, so the capacity passes through a local variable instead of a
    // cast of the caller's pointer.
    uint64_t capacity = size ? static_cast<uint64_t>(*size) : 0;
    try {
      // A null size is passed on so that the model object reports it with its own message. That
      // call throws, so the assignment after the try block is not reached with a null size.
      model->save(buffer, size ? &capacity : nullptr);
    } catch (...) {
      // The size is cleared here as well, because some failures of the model object, such as a
      // missing model, leave capacity as it was.
      if (size) *size = 0;
      throw;
    }
    *size = static_cast<size_t>(capacity);
  });
}

// Ends the life of the handle, which must not be used afterwards. A null handle is reported as
// wrong usage and is not silently accepted.
QX_API short QXDRModelFree(QXDRModelImpl* model, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { delete model; });
}

// Loaders are the same objects that the QXApprox functions use, so creating, freeing and querying
// them is forwarded there.
QX_API QXModelLoaderImpl* QXDRModelLoaderNew(void) { return QXApproxModelLoaderNew(); }

QX_API short QXDRModelLoaderFree(QXModelLoaderImpl* loader) { return QXApproxModelLoaderFree(loader); }

QX_API short QXDRModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status) {
  return QXApproxModelLoaderGetStatus(loader, status);
}

QX_API short QXDRModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* size) {
  return QXApproxModelLoaderGetLastError(loader, buffer, size);
}

QX_API QXDRModelImpl* QXDRModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size) {
  // Without a loader there is nowhere to record an error, so null is the only sign of failure.
  if (!loader) return nullptr;
  // Two frames are nested: the inner one records status and error text in the loader, and the
  // outer one returns null if something still escapes, since this function has no error argument.
  return qx::catchAllFrame<QXDRModelImpl*>(nullptr, [&]() -> QXDRModelImpl* {
    // Declared outside the inner lambda so that the model outlives it. When the load fails, the
    // half-filled object is freed on return.
    std::unique_ptr<QXDRModelImpl> model;
    const bool loaded = qx::loaderFrame(loader->status, loader->lastError, [&] {
      model = std::make_unique<QXDRModelImpl>();
      model->load(static_cast<const unsigned char*>(data), size);
    });
    if (!loaded) return nullptr;
    // Removes the text of an earlier failure, so a loader that is used again does not report it
    // after a success.
    loader->lastError.clear();
    return model.release();
  });
}

}  // extern "C"
