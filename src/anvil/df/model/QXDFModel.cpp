// The data-fusion model functions of the C interface: thin frames over the model object.

#include "anvil/QXDF.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXModelLoaderImpl.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "anvil/df/model/QXDFModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"

#include <memory>
#include <string>

namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;

extern "C" {

// Evaluates the model at x. The model call runs in a frame because C++ exceptions must not leave a
// C function: 0 is the frame's failure result, and 1 comes from the lambda once the call has
// returned.
QX_API short QXDFModelCalcF(const QXDFModelImpl* model, const double* x, size_t incX, double* f, size_t incF,
                            QXErrorDescriptionImpl** error) {
  // Tested before the frame, because the lambda dereferences the model.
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
    // The point, the output and both increments go to the model as given; nothing about them is
    // checked at this level.
    model->calcAE(nullptr, x, incX, ae, incAE);
    return 1;
  });
}

QX_API short QXDFModelCalcGrad(const QXDFModelImpl* model, const double* x, size_t incX, double* dfdx, size_t ld,
                               QXDFGradMatrixOrder order, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    // The leading dimension and the matrix order are passed on together and unchecked, so the
    // caller must give a pair that fits its own buffer.
    model->calcGrad(nullptr, x, incX, dfdx, ld, order);
    return 1;
  });
}

// Only reads a stored number, so it needs no frame, and therefore resets the caller's error
// pointer itself.
QX_API short QXDFModelGetSizeX(const QXDFModelImpl* model, size_t* size, QXErrorDescriptionImpl** error) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  *size = static_cast<size_t>(model->sizeX);
  if (error) *error = nullptr;
  return 1;
}

// Follows the same pattern as the input size: no frame, and the error pointer is reset by hand.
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
    // The range is tested on the caller's code, before code 2 is mapped. A refused code leaves the
    // result unwritten.
    if (code < 0 || code > 4)
      QV_THROW(ex::WrongArgumentException("Invalid argument is given")
               << ex::ErrMessage("Invalid or unsupported DF feature code"));
    *result = model->hasFeature(code == 2 ? 0 : code) ? 1 : 0;
    return 1;
  });
}

// Ends the life of the model; the handle must not be used afterwards. Unlike a plain delete, a
// null model counts as wrong usage.
QX_API short QXDFModelFree(QXDFModelImpl* model, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    delete model;
    return 1;
  });
}

}  // extern "C"

// Texts, stored form and the loader.

namespace qa = qv::k4core::qxapprox;

namespace {

// Shared body of the text getters: text picks the string out of the model and copyTextToBuffer
// delivers it. The size pointer is required, while the buffer is passed on without a test.
template <class Text>
short bufferText(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error, Text&& text) {
  if (!model || !size) return qx::wrongUsage<short>(error, 0);
  // A text returned by value lives until the end of this call expression, so the selector may
  // return a temporary or a reference.
  return qa::modelCall(error, [&] { qa::copyTextToBuffer(text(*model), buffer, size); });
}

}  // namespace

extern "C" {

QX_API short QXDFModelGetInfo(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  // The explicit reference return type avoids copying the text; without it the lambda would return
  // a new string.
  return bufferText(model, buffer, size, error, [](const QXDFModelImpl& m) -> const std::string& { return m.info; });
}

QX_API short QXDFModelGetComment(const QXDFModelImpl* model, char* buffer, size_t* size,
                                 QXErrorDescriptionImpl** error) {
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

// The selector has no declared return type, so it hands over its own copy of the log text.
QX_API short QXDFModelGetLog(const QXDFModelImpl* model, char* buffer, size_t* size, QXErrorDescriptionImpl** error) {
  return bufferText(model, buffer, size, error, [](const QXDFModelImpl& m) { return m.buildLog.text(); });
}

// Returns a changed copy, owned by the caller, and leaves the given model as it was. A null text
// keeps the copy's present one, while an empty string replaces it with an empty text.
QX_API QXDFModelImpl* QXDFModelModify(const QXDFModelImpl* model, const char* comment, const char* annotations,
                                      const char* metainfo, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<QXDFModelImpl*>(error, nullptr);
  return qx::standardFrame<QXDFModelImpl*>(error, nullptr, [&]() -> QXDFModelImpl* {
    // The unique pointer deletes the copy if creating one of the new texts throws.
    std::unique_ptr<QXDFModelImpl> copy(model->clone());
    // The text is replaced by a new string object and not edited, since the pointer is to a
    // constant string.
    if (comment) copy->comment = std::make_shared<const std::string>(comment);
    if (annotations) copy->annotations = std::make_shared<const std::string>(annotations);
    if (metainfo) copy->metainfo = std::make_shared<const std::string>(metainfo);
    return copy.release();
  });
}

// On entry size holds the buffer capacity, on success the number of bytes of the stored model. A
// mask of 0 saves all sections.
QX_API short QXDFModelSelectiveSave(const QXDFModelImpl* model, unsigned char* buffer, size_t* size, uint32_t mask,
                                    QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    // The model works with a 64-bit size, so the value goes through a local variable and is
    // converted back afterwards.
    uint64_t capacity = size ? static_cast<uint64_t>(*size) : 0;
    try {
      // A null size is refused by save with an exception, so the assignment after the try block is
      // not reached with a null pointer.
      model->save(buffer, size ? &capacity : nullptr, mask);
    } catch (...) {
      // After a failure the caller must not take the old capacity for a written length.
      if (size) *size = 0;
      throw;
    }
    *size = static_cast<size_t>(capacity);
  });
}

// The mask 0 asks for all sections.
QX_API short QXDFModelSave(const QXDFModelImpl* model, unsigned char* buffer, size_t* size,
                           QXErrorDescriptionImpl** error) {
  return QXDFModelSelectiveSave(model, buffer, size, 0, error);
}

QX_API short QXDFModelAvailableSaveSections(const QXDFModelImpl* model, uint32_t* mask,
                                            QXErrorDescriptionImpl** error) {
  if (!model || !mask) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *mask = model->availableSections(); });
}

// Examines the stored bytes without building a model; any nonzero check asks for validation too.
QX_API short QXDFModelAvailableLoadSections(const unsigned char* data, size_t size, short check, uint32_t* mask,
                                            QXErrorDescriptionImpl** error) {
  if (!mask) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] { *mask = QXDFModelImpl::availableChunks(data, size, check != 0); });
}

// Changes the given model in place, unlike QXDFModelModify, so no other thread may be using it
// during the call.
QX_API short QXDFModelUnsafeSetLog(QXDFModelImpl* model, const char* text, QXErrorDescriptionImpl** error) {
  if (!model || !text) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    qv::k4core::qx::IntermediateLogStorage log;
    // The new log is built completely before the swap, so a failure here leaves the old one in
    // place. After the swap the local object holds the old contents and destroys them.
    log.appendText(text);
    model->buildLog.pending.swap(log.pending);
    model->buildLog.blocks.swap(log.blocks);
  });
}

// Also works in place. The text is parsed into a new map that is attached only after parsing has
// succeeded, so unreadable options leave the present map unchanged.
QX_API short QXDFModelUnsafeSetOptions(QXDFModelImpl* model, const char* options, QXErrorDescriptionImpl** error) {
  if (!model || !options) return qx::wrongUsage<short>(error, 0);
  return qa::modelCall(error, [&] {
    auto map = std::make_shared<qv::toolbox::options::OptionsMap>();
    qx::readJsonOptions(options, *map);
    model->trainingDatasetDetails.options = std::move(map);
  });
}

// Creates the approximation loader, so the same object can be given to the loader functions of
// either interface.
QX_API QXModelLoaderImpl* QXDFModelLoaderNew(void) { return QXApproxModelLoaderNew(); }

QX_API short QXDFModelLoaderFree(QXModelLoaderImpl* loader) { return QXApproxModelLoaderFree(loader); }

QX_API short QXDFModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status) {
  return QXApproxModelLoaderGetStatus(loader, status);
}

QX_API short QXDFModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length) {
  return QXApproxModelLoaderGetLastError(loader, buffer, length);
}

// Returns a new model owned by the caller, or null. A null loader yields just null, because there
// is no object to hold a status or an error text.
QX_API QXDFModelImpl* QXDFModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size,
                                                   uint32_t mask) {
  if (!loader) return nullptr;
  return qx::catchAllFrame<QXDFModelImpl*>(nullptr, [&]() -> QXDFModelImpl* {
    std::unique_ptr<QXDFModelImpl> model;
    // The inner frame is given the loader's status and error text to record the outcome; the outer
    // one supplies null as its fallback.
    const bool loaded = qx::loaderFrame(loader->status, loader->lastError, [&] {
      model = std::make_unique<QXDFModelImpl>();
      model->load(data, size, mask);
    });
    // A partly loaded model is destroyed by the unique pointer here.
    if (!loaded) return nullptr;
    return model.release();
  });
}

// The mask 0 loads all sections.
QX_API QXDFModelImpl* QXDFModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size) {
  return QXDFModelLoaderSelectiveLoad(loader, data, size, 0);
}

}  // extern "C"
