// The data-fusion model functions of the C interface: thin frames over the model object.

#include "anvil/QXDF.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/ModelDocuments.h"
#include "anvil/approx/model/QXModelLoaderImpl.h"
#include "anvil/approx/model/ValidationResultReaders.h"
#include "anvil/qx/callback/QXRuntimeCallback.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "tarn/common/blackbox/NumericalGradientWrapper.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/statistics/StatisticsType.h"
#include "tarn/statistics/ValidationResult.h"
#include "tarn/model/ModelError.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <strings.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>
#include <string>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;

extern "C" {

// The null first argument of calcF stands for the low-fidelity function, so this entry evaluates
// without a blackbox; QXDFModelBatchCalcBB is the one that takes a blackbox. A null model is
// turned away before the frame because the lambda dereferences it at once. The 0 given to both
// helpers is the failure result, against 1 for success.
QX_API short QXDFModelCalcF(const QXDFModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                            QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    model->calcF(nullptr, x, incX, f, incF);
    return 1;
  });
}

QX_API short QXDFModelCalcAE(const QXDFModelImpl* model, const double* x, size_t incX, double* ae, size_t incAE,
                             QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    model->calcAE(nullptr, x, incX, ae, incAE);
    return 1;
  });
}

// The order decides how ld is read: with order 0 the derivative of output i by input j lies at i *
// ld + j, with order 1 at j * ld + i. sequentialBatchCalc relies on the same two layouts.
QX_API short QXDFModelCalcGrad(const QXDFModelImpl* model, const double* x, size_t incX, double* dfdx, size_t ld,
                               QXDFGradMatrixOrder order, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    model->calcGrad(nullptr, x, incX, dfdx, ld, order);
    return 1;
  });
}

QX_API short QXDFModelGetSizeX(const QXDFModelImpl* model, size_t* size, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  *size = static_cast<size_t>(model->sizeX);
  // Reading a plain field cannot throw, so there is no frame here, and the error pointer has to be
  // cleared by hand for the caller to see a clean success. The other early-return getters of this
  // kind do the same.
  if (error) *error = nullptr;
  return 1;
}

QX_API short QXDFModelGetSizeF(const QXDFModelImpl* model, size_t* size, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  *size = static_cast<size_t>(model->sizeF);
  if (error) *error = nullptr;
  return 1;
}

QX_API short QXDFModelHasFeature(const QXDFModelImpl* model, QXDFModelFeature code, short* result,
                                 QXErrorDescriptionImpl** error) {
  if (!model || !result) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    // The range test comes first because the code arrives from C, where an enum argument can hold
    // other integers. Codes 0 to 4 pass; code 2 is then asked as code 0, so both get the same
    // answer, while 1, 3 and 4 go through unchanged. On a rejected code the result is left
    // unwritten.
    if (code < 0 || code > 4)
      QV_THROW(ex::WrongArgumentException("Invalid argument is given")
               << ex::ErrMessage("Invalid or unsupported DF feature code"));
    *result = model->hasFeature(code == 2 ? 0 : code) ? 1 : 0;
    return 1;
  });
}

QX_API short QXDFModelFree(QXDFModelImpl* model, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    // The model is destroyed here, so the handle and the pointers QXDFModelGetTrainSample gave
    // into its samples must not be used afterwards.
    delete model;
    return 1;
  });
}

}  // extern "C"

// Texts, stored form and the loader.

namespace qa = qv::k4core::qxapprox;

namespace {

// Shared path of the text getters. The callable may return a reference to a string the model holds
// or a string built on the spot; a temporary lives until the end of the full expression, so it
// outlasts the copy. Only model and size are checked here, and buffer goes to copyTextToBuffer as
// it came. The text is produced inside modelCall, so an exception from building it is handled
// there too.
template <class Text>
short bufferText(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error, Text&& text) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { qa::copyTextToBuffer(text(*model), buffer, size); });
}

}  // namespace

extern "C" {

QX_API short QXDFModelGetInfo(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, [](const QXDFModelImpl& m) -> const std::string& { return m.info; });
}

QX_API short QXDFModelGetComment(const QXDFModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error) {
  // The comment is held through a pointer that is dereferenced unchecked, so a model must hold a
  // string even when there is no comment; the same goes for annotations and metainfo. The explicit
  // return type keeps the lambda from copying the string.
  return bufferText(model, buffer, size, error,
                    [](const QXDFModelImpl& m) -> const std::string& { return *m.comment; });
}

QX_API short QXDFModelGetAnnotations(const QXDFModelImpl* model, char* buffer, size_t* size,
                                     QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error,
                    [](const QXDFModelImpl& m) -> const std::string& { return *m.annotations; });
}

QX_API short QXDFModelGetMetainfo(const QXDFModelImpl* model, char* buffer, size_t* size,
                                  QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error,
                    [](const QXDFModelImpl& m) -> const std::string& { return *m.metainfo; });
}

QX_API short QXDFModelGetLog(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  // No reference return type here, unlike the getters above: the text is returned by value, which
  // stays correct if text() assembles a new string.
  return bufferText(model, buffer, size, error, [](const QXDFModelImpl& m) { return m.buildLog.text(); });
}

QX_API QXDFModelImpl* QXDFModelModify(const QXDFModelImpl* model, const char* comment, const char* annotations,
                                      const char* metainfo, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXDFModelImpl*>(error, nullptr);
  return qx::standardFrame<QXDFModelImpl*>(error, nullptr, [&]() -> QXDFModelImpl* {
    // The unique_ptr frees the clone if one of the string allocations below throws. On success
    // release() hands it to the caller, who ends it with QXDFModelFree; the source model is not
    // changed.
    std::unique_ptr<QXDFModelImpl> copy(model->clone());
    // A null argument keeps the clone's text, whereas an empty string is not null and replaces it
    // with an empty one. The pointer is exchanged for a new string and the old one is not edited,
    // so other holders of the old string still see their text.
    if (comment) copy->comment = std::make_shared<const std::string>(comment);
    if (annotations) copy->annotations = std::make_shared<const std::string>(annotations);
    if (metainfo) copy->metainfo = std::make_shared<const std::string>(metainfo);
    return copy.release();
  });
}

QX_API short QXDFModelSelectiveSave(const QXDFModelImpl* model, unsigned char* buffer, size_t* size, uint32_t mask,
                                    QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The C interface counts in size_t and the model in uint64_t, so the size travels through this
    // local: it goes in as the room in the buffer and comes back as the size the save reports. A
    // first call with a null buffer gives the size to allocate for the second.
    uint64_t capacity = size ? static_cast<uint64_t>(*size) : 0;
    try {
      model->save(buffer, size ? &capacity : nullptr, mask);
    } catch (...) {
      // A failed save reports size 0, so that the caller does not take the old capacity for a
      // number of bytes written. The rethrow leaves the error itself to modelCall.
      if (size) *size = 0;
      throw;
    }
    *size = static_cast<size_t>(capacity);
  });
}

QX_API short QXDFModelSave(const QXDFModelImpl* model, unsigned char* buffer, size_t* size,
                           QXErrorDescriptionImpl** error) {
  return QXDFModelSelectiveSave(model, buffer, size, 0, error);
}

QX_API short QXDFModelAvailableSaveSections(const QXDFModelImpl* model, uint32_t* mask,
                                            QXErrorDescriptionImpl** error) {
  if (!model || !mask) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *mask = model->availableSections(); });
}

QX_API short QXDFModelAvailableLoadSections(const unsigned char* data, size_t size, short check, uint32_t* mask,
                                            QXErrorDescriptionImpl** error) {
  // No model is needed: the sections are read from the bytes themselves through a static function,
  // so only the mask pointer is required here. data and size go on unchecked, and any nonzero
  // check counts as true.
  if (!mask) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *mask = QXDFModelImpl::availableChunks(data, size, check != 0); });
}

QX_API short QXDFModelUnsafeSetLog(QXDFModelImpl* model, const char* text, QXErrorDescriptionImpl** error) {
  if (!model || !text) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The text is first gathered in a local log and the two parts are swapped in afterwards, so an
    // exception from appendText leaves the model's log as it was. Both parts must be swapped
    // together, as they make up one log; the previous content is freed with the local.
    qv::k4core::qx::IntermediateLogStorage log;
    log.appendText(text);
    model->buildLog.pending.swap(log.pending);
    model->buildLog.blocks.swap(log.blocks);
  });
}

QX_API short QXDFModelUnsafeSetOptions(QXDFModelImpl* model, const char* options, QXErrorDescriptionImpl** error) {
  if (!model || !options) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The options are parsed into a new map before the model is touched, so text that fails to
    // parse changes nothing. The stored option texts are dropped in the same step because they go
    // with the options just replaced.
    auto map = std::make_shared<qv::toolbox::options::OptionsMap>();
    qx::readJsonOptions(options, *map);
    model->trainingDatasetDetails.options = std::move(map);
    model->trainingDatasetDetails.storedOptionTexts.reset();
  });
}

// Data-fusion loaders are the same objects as the approximation ones, so creation, release, status
// and last error are forwarded. Only the load functions differ, since they create another type of
// model.
QX_API QXModelLoaderImpl* QXDFModelLoaderNew(void) { return QXApproxModelLoaderNew(); }

QX_API short QXDFModelLoaderFree(QXModelLoaderImpl* loader) { return QXApproxModelLoaderFree(loader); }

QX_API short QXDFModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status) {
  return QXApproxModelLoaderGetStatus(loader, status);
}

QX_API short QXDFModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length) {
  return QXApproxModelLoaderGetLastError(loader, buffer, length);
}

QX_API QXDFModelImpl* QXDFModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size,
                                                   uint32_t mask) {
  // Without a loader there is nowhere to record a status or a message, so null is the only sign of
  // failure in this case.
  if (!loader) return nullptr;
  return qx::catchAllFrame<QXDFModelImpl*>(nullptr, [&]() -> QXDFModelImpl* {
    std::unique_ptr<QXDFModelImpl> model;
    // Two frames are nested: the inner one records the outcome in the loader's status and
    // lastError, the outer one keeps anything else from crossing the C boundary. The model is
    // declared outside the inner lambda, so when load throws halfway the partly filled object is
    // still owned and is deleted on return.
    const bool loaded = qx::loaderFrame(loader->status, loader->lastError, [&] {
      model = std::make_unique<QXDFModelImpl>();
      model->load(data, size, mask);
    });
    if (!loaded) return nullptr;
    return model.release();
  });
}

QX_API QXDFModelImpl* QXDFModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size) {
  return QXDFModelLoaderSelectiveLoad(loader, data, size, 0);
}

}  // extern "C"

// Stored results and training samples.

extern "C" {

QX_API short QXDFModelValidationResultCount(const QXDFModelImpl* model, int32_t set, size_t* count,
                                            QXErrorDescriptionImpl** error) {
  if (!model || !count) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *count = qa::resultCount(model->findValidationResult(set)); });
}

QX_API short QXDFModelValidationResultName(const QXDFModelImpl* model, int32_t set, size_t index, char* buf,
                                           size_t* len, QXErrorDescriptionImpl** error) {
  if (!model || !len) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { qa::copyResultName(model->findValidationResult(set), index, buf, len); });
}

QX_API short QXDFModelValidationResultShape(const QXDFModelImpl* model, int32_t set, size_t index, size_t* ndim,
                                            size_t* shape, QXErrorDescriptionImpl** error) {
  if (!model || !ndim) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { qa::describeResultShape(model->findValidationResult(set), index, ndim, shape); });
}

QX_API short QXDFModelReadValidationResultData(const QXDFModelImpl* model, int32_t set, size_t index, size_t ndim,
                                               const size_t* shape, const size_t* strides, double* data,
                                               QXErrorDescriptionImpl** error) {
  // With ndim 0 there are no dimensions to describe, so shape and strides may be null; with one
  // dimension or more both are required.
  if (!model || !data || (ndim != 0 && (!shape || !strides))) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(
      error, [&] { qa::readResultData(model->findValidationResult(set), index, ndim, shape, strides, data); });
}

QX_API short QXDFModelReadValidationResultMask(const QXDFModelImpl* model, int32_t set, size_t index, size_t ndim,
                                               const size_t* shape, const size_t* strides, void* mask,
                                               size_t elementSize, QXErrorDescriptionImpl** error) {
  if (!model || !mask || elementSize == 0 || (ndim != 0 && (!shape || !strides)))
    return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    qa::readResultMask(model->findValidationResult(set), index, ndim, shape, strides, mask, elementSize);
  });
}

QX_API short QXDFModelIVResultCount(const QXDFModelImpl* model, size_t* count, QXErrorDescriptionImpl** error) {
  // The IV functions are the general result functions with the set fixed at 0, so their checks and
  // errors are those of the general ones.
  return QXDFModelValidationResultCount(model, 0, count, error);
}

QX_API short QXDFModelIVResultName(const QXDFModelImpl* model, size_t index, char* buf, size_t* len,
                                   QXErrorDescriptionImpl** error) {
  return QXDFModelValidationResultName(model, 0, index, buf, len, error);
}

QX_API short QXDFModelIVResultShape(const QXDFModelImpl* model, size_t index, size_t* ndim, size_t* shape,
                                    QXErrorDescriptionImpl** error) {
  return QXDFModelValidationResultShape(model, 0, index, ndim, shape, error);
}

QX_API short QXDFModelReadIVResultData(const QXDFModelImpl* model, size_t index, size_t ndim, const size_t* shape,
                                       const size_t* strides, double* data, QXErrorDescriptionImpl** error) {
  return QXDFModelReadValidationResultData(model, 0, index, ndim, shape, strides, data, error);
}

QX_API short QXDFModelGetTrainSampleCount(const QXDFModelImpl* model, size_t* count, QXErrorDescriptionImpl** error) {
  if (!model || !count) return qx::wrongUsage<short>(error, 0);
  *count = model->trainingDatasetDetails.samples.size();
  if (error) *error = nullptr;
  return 1;
}

QX_API short QXDFModelGetTrainSample(const QXDFModelImpl* model, size_t sample, int32_t component, size_t* ndim,
                                     size_t* shape, size_t* strides, const double** data,
                                     QXErrorDescriptionImpl** error) {
  // The caller may ask for ndim alone, or for shape and strides without data. Asking for data
  // requires both, because the pointer leads into the model's own storage and cannot be read
  // correctly without its layout.
  if (!model || !ndim || (data && (!shape || !strides))) return qx::wrongUsage<short>(error, 0);
  const auto& samples = model->trainingDatasetDetails.samples;
  // A bad component is reported as wrong usage only when the sample index is valid. With a bad
  // index this test is passed over, so that the call below can answer with the message that names
  // the index and the valid range.
  if (sample < samples.size() && (component < 1 || component > 4)) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    if (sample >= samples.size())
      QV_THROW(ex::WrongArgumentException("Invalid argument is given")
               << ex::ErrMessage((qv::toolbox::text::classicFormat("Sample index %1% is out of valid range [0, %2%)") %
                                  sample % samples.size())
                                     .str()));
    const qv::k4core::model::Sample& s = samples[sample];
    // Component 3 is the weights, the one part kept as a vector; 1 is the inputs, 2 the outputs
    // and 4 the output noise variance, all matrices.
    if (component == 3) {
      const qv::k4core::linalg::Vector& w = s.supplementary.weights;
      // A missing part is a success with ndim 0. Shape, strides and data are not written in that
      // case, so the caller must look at ndim before using them.
      if (w.size == 0) {
        *ndim = 0;
        return;
      }
      *ndim = 1;
      if (shape) shape[0] = static_cast<size_t>(w.size);
      if (strides) strides[0] = static_cast<size_t>(w.stride);
      if (data) *data = w.data;
      return;
    }
    const qv::k4core::linalg::Matrix& m = component == 1   ? s.inputs
                                          : component == 2 ? s.outputs
                                                           : s.supplementary.outputNoiseVariance;
    if (m.rows == 0 || m.cols == 0) {
      *ndim = 0;
      return;
    }
    *ndim = 2;
    if (shape) {
      shape[0] = static_cast<size_t>(m.rows);
      shape[1] = static_cast<size_t>(m.cols);
    }
    if (strides) {
      // Strides count doubles, not bytes. For 30 points of 2 inputs stored with ld 4, the shape is
      // {30, 2} and the strides are {4, 1}, so input 1 of point 3 is data[3 * 4 + 1] = data[13].
      // Nothing is copied: the pointer is good only while the model keeps this sample.
      strides[0] = static_cast<size_t>(m.ld);
      strides[1] = 1;
    }
    if (data) *data = m.data;
  });
}

}  // extern "C"

// Batch evaluation with an optional low-fidelity blackbox.

namespace {

enum BatchMode { kValues = 0, kGradients = 1, kEstimates = 2, kEstimateGradients = 3 };

// Names are compared without regard to case, and both derivative modes have a spelling with and
// without the slash. A name outside the table ends in the throw, so there is no default mode.
BatchMode batchMode(const char* mode) {
  static const std::pair<const char*, BatchMode> kModes[] = {
      {"F", kValues},     {"dF/dX", kGradients},          {"dFdX", kGradients},
      {"AE", kEstimates}, {"dAE/dX", kEstimateGradients}, {"dAEdX", kEstimateGradients}};
  for (const auto& m : kModes)
    if (strcasecmp(mode, m.first) == 0) return m.second;
  QV_THROW(
      ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(
          (qv::toolbox::text::classicFormat("Invalid or unsupported mode of batch calculation is given: %1%") % mode)
              .str()));
}

// Points first .. last - 1: output i of point k at out + k * outPointStride + i * outStride1,
// derivative of output i by input j at i * outStride1 + j * outStride2 from there.
void sequentialBatchCalc(const QXDFModelImpl& model, const qv::k4core::model::SomeFunction* low, BatchMode mode,
                         int64_t first, int64_t last, const double* x, uint64_t xPointStride, uint64_t incX,
                         double* out, uint64_t outPointStride, uint64_t outStride1, uint64_t outStride2) {
  const uint64_t sizeX = model.sizeX, sizeF = model.sizeF;
  // Scratch space for the gradient layouts that cannot be written directly. It is local to the
  // call, so ranges running in parallel do not share it, and it is kept across the points of one
  // range to avoid an allocation for each.
  std::vector<double> work;
  // k is the index in the whole batch, not in the range, so x and out are the same base pointers
  // for every range.
  for (int64_t k = first; k < last; ++k) {
    const double* xk = x + static_cast<uint64_t>(k) * xPointStride;
    double* ok = out + static_cast<uint64_t>(k) * outPointStride;
    if (mode == kValues) {
      model.calcF(low, xk, incX, ok, outStride1);
      continue;
    }
    if (mode == kEstimates) {
      model.calcAE(low, xk, incX, ok, outStride1);
      continue;
    }
    const auto gradient = [&](double* target, uint64_t ld, int32_t order) {
      if (mode == kGradients)
        model.calcGrad(low, xk, incX, target, ld, order);
      else
        model.calcAEGrad(low, xk, incX, target, ld, order);
    };
    // Derivatives of one output are adjacent, so the model can write straight into the caller's
    // memory in order 0 with outStride1 as ld. With 2 outputs, 3 inputs, outStride1 3 and
    // outStride2 1, output 1 by input 2 lands at 1 * 3 + 2 = 5. With a single input j is always 0,
    // so outStride2 does not matter.
    if (outStride2 == 1 || sizeX == 1) {
      gradient(ok, outStride1, 0);
    } else if (outStride1 == 1 || sizeF == 1) {
      // The transposed case: outputs are adjacent, so order 1 with outStride2 as ld fits. With 2
      // outputs, outStride1 1 and outStride2 2, output 1 by input 2 lands at 1 + 2 * 2 = 5.
      gradient(ok, outStride2, 1);
    } else {
      // Neither stride is 1, which a single ld cannot express, so the gradient is made densely and
      // scattered. With 3 inputs, outStride1 10 and outStride2 2, output 1 by input 2 moves from
      // work[5] to ok[14]. The elements between are left alone.
      work.resize(static_cast<std::size_t>(sizeF * sizeX));
      gradient(work.data(), sizeX, 0);
      for (uint64_t i = 0; i < sizeF; ++i)
        for (uint64_t j = 0; j < sizeX; ++j) ok[i * outStride1 + j * outStride2] = work[i * sizeX + j];
    }
  }
}

}  // namespace

extern "C" {

QX_API short QXDFModelBatchCalcBB(const QXDFModelImpl* model, QXDFModelBlackbox blackbox, void* userData, double step,
                                  const char* mode, uint64_t count, const double* x, uint64_t xPointStride,
                                  uint64_t incX, double* out, uint64_t outPointStride, uint64_t outStride1,
                                  uint64_t outStride2, QXErrorDescriptionImpl** error) {
  if (!model || !mode) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // Null buffers are refused only when there are points to read or write; an empty batch may
    // pass null for both.
    if (count > 0 && !x)
      QV_THROW(ex::NullPointerException("NULL pointer is given.")
               << ex::ErrMessage("NULL pointer to the input buffer is given"));
    if (count > 0 && !out)
      QV_THROW(ex::NullPointerException("NULL pointer is given.")
               << ex::ErrMessage("NULL pointer to the output buffer is given"));
    const BatchMode m = batchMode(mode);
    if (blackbox) {
      // The two checks ask for different features because a model may evaluate with a blackbox and
      // yet give no blackbox-based estimates. They apply only when a blackbox is given.
      if ((m == kValues || m == kGradients) && !model->hasFeature(QXDFModelImpl::BlackboxEvaluation))
        QV_THROW(ex::WrongArgumentException("Invalid argument is given")
                 << ex::ErrMessage("This DF model does not support blackbox-based evaluation"));
      if ((m == kEstimates || m == kEstimateGradients) && !model->hasFeature(QXDFModelImpl::BlackboxAccuracyEvaluation))
        QV_THROW(ex::WrongArgumentException("Invalid argument is given")
                 << ex::ErrMessage("This DF model does not support blackbox-based accuracy evaluation"));
    }
    // The return for an empty batch comes after the mode and feature checks, so a wrong mode or an
    // unsupported blackbox is reported even with no points.
    if (count == 0) return;
    qx::ResponseFunction response;
    if (blackbox)
      response = [blackbox, userData](const double* px, uint64_t ldx, double* f, uint64_t ldf, double* dfdx,
                                      uint64_t responseStride, uint64_t variableStride) {
        // The C callback takes userData between the output pointer and its stride, unlike the
        // response function, so the arguments are reordered here. Any nonzero return counts as
        // success.
        return blackbox(px, ldx, f, userData, ldf, dfdx, responseStride, variableStride) != 0;
      };
    qx::withSingleResponseCallback(model->sizeX, model->sizeF, response, [&](const qv::k4core::model::SomeFunction* f) {
      std::unique_ptr<qv::k4core::model::SomeFunction> numerical;
      // A finite positive step replaces the blackbox's own derivatives by numerical ones, taken on
      // a clone that the wrapper shares ownership of. With a step of 0, a negative one, NaN or
      // infinity the function is used as it is; without a blackbox f may be null and is passed on
      // as null.
      if (f && std::isfinite(step) && step > 0.0)
        numerical.reset(qv::k4core::model::details::NumericalGradientWrapper::create(
            std::shared_ptr<qv::k4core::model::SomeFunction>(f->clone()), true, step));
      const qv::k4core::model::SomeFunction* low = numerical ? numerical.get() : f;
      const auto plan = qv::toolbox::parallel::planStaticParFor(static_cast<int64_t>(count), 1);
      // The ranges share the model and the low-fidelity function and differ only in the points
      // they write. The strides must therefore keep the outputs of different points from
      // overlapping.
      qv::toolbox::parallel::parallelFor(
          static_cast<int64_t>(count),
          [&](int64_t first, int64_t last) {
            sequentialBatchCalc(*model, low, m, first, last, x, xPointStride, incX, out, outPointStride, outStride1,
                                outStride2);
          },
          plan);
    });
  });
}

}  // extern "C"

// The training details document.

namespace {

using VariableInfo = qv::k4core::model::SomeFunction::VariableInfo;
using Causality = qv::k4core::model::SomeFunction::VariableCausality;
using Variability = qv::k4core::model::SomeFunction::VariableVariability;

// Requiring exactly one value is what lets trainingDetailsOf read values[0] without a further
// check.
bool isConstant(const VariableInfo& v) { return v.variability == Variability::Constant && v.values.size == 1; }

std::string trainingDetailsOf(const QXDFModelImpl& model) {
  std::vector<VariableInfo> inputs, outputs;
  const bool withModels = !model.models.empty();
  if (withModels) {
    // All sub-models are checked before the loops below, which dereference each of them without
    // testing. A model with no sub-models skips this block and is described without variables.
    for (const auto& m : model.models)
      if (!m || !m->function)
        QV_THROW(ex::WrongUsageException("The library cannot solve the problem given by the method requested.")
                 << ex::ErrMessage("This DF model is in invalid state!"));
    for (uint64_t i = 0; i < model.sizeX; ++i) {
      VariableInfo info = model.models[0]->function->variableInfo(Causality::Input, static_cast<int64_t>(i));
      // An input has to suit every sub-model, so the descriptions are narrowed by intersection,
      // one sub-model at a time.
      for (std::size_t k = 1; k < model.models.size(); ++k)
        info = qv::k4core::intersectVariableInfo(
            info, model.models[k]->function->variableInfo(Causality::Input, static_cast<int64_t>(i)));
      inputs.push_back(info);
    }
    for (uint64_t j = 0; j < model.sizeF; ++j) {
      VariableInfo info = model.models[0]->function->variableInfo(Causality::Output, static_cast<int64_t>(j));
      for (std::size_t k = 1; k < model.models.size(); ++k) {
        const VariableInfo next = model.models[k]->function->variableInfo(Causality::Output, static_cast<int64_t>(j));
        // Constant outputs of the sub-models add up: 5 and -0.5 give the constant 4.5, and a third
        // constant would be added to that. As soon as one side varies, the result is the union of
        // the two descriptions.
        if (isConstant(info) && isConstant(next))
          info = VariableInfo::constant(Causality::Output, static_cast<int64_t>(j), info.values[0] + next.values[0]);
        else
          info = qv::k4core::unionVariableInfo(info, next);
      }
      outputs.push_back(info);
    }
  }
  std::vector<qa::CombinedSampleCounts> counts;
  // The ambiguous count comes before the duplicate count in this structure, so the order of the
  // casts matters. A count still unknown at -1 becomes 4294967295 when cast to uint32_t.
  for (const auto& record : model.trainingSampleDetails)
    counts.push_back({static_cast<uint32_t>(record.sampleSize), static_cast<uint32_t>(record.ambiguousPointsCount),
                      static_cast<uint32_t>(record.duplicatePointsCount)});
  std::string text;
  if (!qa::combinedTrainingDetailsText(withModels ? &inputs : nullptr, withModels ? &outputs : nullptr,
                                       model.trainingDatasetDetails.techniqueName,
                                       model.trainingDatasetDetails.options.get(), counts, text))
    throw qa::InternalFailure();
  return text;
}

}  // namespace

extern "C" {

QX_API short QXDFModelTrainingDetails(const QXDFModelImpl* model, char* buf, size_t* len,
                                      QXErrorDescriptionImpl** error) {
  // The document is composed anew on each call, so asking for the length first and the text second
  // builds it twice.
  return bufferText(model, buf, len, error, trainingDetailsOf);
}

}  // extern "C"

// Validation against a test sample.

extern "C" {

QX_API short QXDFModelValidateWeightedBB(const QXDFModelImpl* model, QXDFModelBlackbox blackbox, void* userData,
                                         double /*unused*/, uint64_t count, const double* x, uint64_t ldx,
                                         const double* f, uint64_t ldf, const double* weights, uint64_t incWeights,
                                         double* result, uint64_t ldResult, QXErrorDescriptionImpl** error) {
  namespace st = qv::k4core::statistics;
  namespace m = qv::k4core::model;
  using qv::k4core::linalg::Matrix;
  using qv::k4core::linalg::Vector;
  if (!model || !x || !f || !result) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    if (model->models.empty())
      QV_THROW(ex::WrongUsageException("The library cannot solve the problem given by the method requested.")
               << ex::ErrMessage("Failed to validate model because the required \"model\" section is absent."));
    const auto n = static_cast<int64_t>(count);
    const auto sizeX = static_cast<int64_t>(model->sizeX);
    const auto sizeF = static_cast<int64_t>(model->sizeF);
    m::Sample sample;
    // The caller's arrays are const while Matrix takes a mutable pointer, hence the casts. The
    // sample only describes the test points for the error calculation below.
    sample.inputs = Matrix(n, sizeX, const_cast<double*>(x), static_cast<int64_t>(ldx));
    sample.outputs = Matrix(n, sizeF, const_cast<double*>(f), static_cast<int64_t>(ldf));
    if (weights)
      sample.supplementary.weights = Vector(n, const_cast<double*>(weights), static_cast<int64_t>(incWeights));
    std::vector<st::StatisticsType> codes = m::CrossValidation::defaultStatisticsCodes();
    // ldResult is both the row length of result and the limit on the statistics: with 3, only the
    // first three default codes are computed. With 0 the list becomes empty and the call succeeds
    // without writing anything.
    if (ldResult < codes.size()) codes.resize(static_cast<std::size_t>(ldResult));
    if (codes.empty()) return;
    std::vector<Vector> values(codes.size());
    qx::ResponseFunction response;
    if (blackbox)
      response = [blackbox, userData](const double* px, uint64_t incX, double* pf, uint64_t incF, double* dfdx,
                                      uint64_t responseStride, uint64_t variableStride) {
        return blackbox(px, incX, pf, userData, incF, dfdx, responseStride, variableStride) != 0;
      };
    qx::withSingleResponseCallback(model->sizeX, model->sizeF, response, [&](const m::SomeFunction* low) {
      // The errors are computed inside the callback because the evaluation uses the low-fidelity
      // function handed to it. A call without a blackbox takes the same route with an empty
      // response.
      const st::EvaluationFunction evaluate = [&](const double* px, int64_t incX, double* pf, int64_t incF) {
        model->calcF(low, px, static_cast<uint64_t>(incX), pf, static_cast<uint64_t>(incF));
      };
      st::calculateModelComponentwiseError(codes, evaluate, sizeX, sizeF, sample, values);
    });
    // One row per output, one column per statistic: with ldResult 5, statistic 2 of output 1 goes
    // to result[1 * 5 + 2] = result[7]. When ldResult exceeds the number of codes, the rest of
    // each row is not written.
    for (std::size_t i = 0; i < codes.size(); ++i)
      for (int64_t j = 0; j < sizeF; ++j) result[static_cast<uint64_t>(j) * ldResult + i] = values[i][j];
  });
}

QX_API short QXDFModelValidate(const QXDFModelImpl* model, uint64_t count, const double* x, uint64_t ldx,
                               const double* f, uint64_t ldf, double* result, uint64_t ldResult,
                               QXErrorDescriptionImpl** error) {
  // Plain validation is the weighted one without blackbox or weights; the zero weight stride is
  // not read, since null weights leave the sample's weight vector empty.
  return QXDFModelValidateWeightedBB(model, nullptr, nullptr, 0.0, count, x, ldx, f, ldf, nullptr, 0, result, ldResult,
                                     error);
}

QX_API short QXDFModelValidationErrorsList(const QXDFModelImpl* model, char* buf, size_t* len,
                                           QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return QXApproxModelValidationErrorsList(model, buf, len, error);
}

}  // extern "C"
