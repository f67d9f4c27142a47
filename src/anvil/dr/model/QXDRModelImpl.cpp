/*
 * Stands between the callers and a concrete model: it checks pointers and the presence of a model,
 * then passes the call on. An object is usable only while loaded_ is set and model_ is not null.
 * Load clears loaded_ before it reads and sets it again as its last step, so a read that fails
 * halfway leaves an object that refuses work. Save writes the model and then the build log into
 * memory, and load reads them back in that order.
 */
#include "anvil/dr/model/QXDRModelImpl.h"

#include "anvil/qx/CBoundary.h"
#include "core/PortableComPtr.h"
#include "core/VectorIFile.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/exception/Translate.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace ex = qv::toolbox::exception;
namespace qxdr = qv::k4core::qxdr;

namespace {

const char* const kUsage = "The library cannot solve the problem given by the method requested.";

void checkPointers(const void* point, const void* result) {
  if (!point || !result) QV_THROW(ex::WrongArgumentException("Invalid argument is given"));
}

// Refuses a null file with the given message, so callers can use the returned pointer without
// testing it.
vex::qx::PortableComPtr<vex::qx::IFile> adopt(vex::qx::IFile* file, const char* message) {
  if (!file) QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage(message));
  vex::qx::PortableComPtr<vex::qx::IFile> held;
  held.attach(file);
  return held;
}

}  // namespace

// loaded_ is computed from the argument and not from model_, because it is declared first and so
// is initialised before model_.
QXDRModelImpl::QXDRModelImpl(qxdr::IModel* trained) : loaded_(trained != nullptr), model_(trained) {}

void QXDRModelImpl::checkLoaded() const {
  // Both tests are needed: a default object has neither, and a load that fails in the build log
  // leaves model_ set with loaded_ false.
  if (!loaded_ || !model_)
    QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(
                 "The feature is not available because QXDR model data is damaged or required model section was "
                 "not loaded."));
}

const qxdr::IModel& QXDRModelImpl::model() const {
  checkLoaded();
  return *model_;
}

void QXDRModelImpl::compress(const double* x, uint64_t incX, double* y, uint64_t incY,
                             uint64_t compressedDimension) const {
  checkPointers(x, y);
  model().compress(x, incX, y, incY, compressedDimension);
}

void QXDRModelImpl::compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y,
                                  uint64_t yPoint, uint64_t incY, uint64_t compressedDimension) const {
  // An empty batch succeeds before any check, so null pointers and even an object without a model
  // are accepted when count is 0.
  if (count == 0) return;
  checkPointers(x, y);
  model().compressBatch(count, x, xPoint, incX, y, yPoint, incY, compressedDimension);
}

void QXDRModelImpl::decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x,
                                    uint64_t xPoint, uint64_t incX, uint64_t compressedDimension) const {
  if (count == 0) return;
  checkPointers(y, x);
  model().decompressBatch(count, y, yPoint, incY, x, xPoint, incX, compressedDimension);
}

void QXDRModelImpl::decompress(const double* y, uint64_t incY, double* x, uint64_t incX,
                               uint64_t compressedDimension) const {
  checkPointers(y, x);
  model().decompress(y, incY, x, incX, compressedDimension);
}

void QXDRModelImpl::gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ld,
                                 uint64_t compressedDimension, int32_t order) const {
  const qxdr::IModel& m = gradientModel(x, grad, order);
  m.gradCompress(x, incX, grad, ld, compressedDimension, order);
}

void QXDRModelImpl::gradDecompress(const double* y, uint64_t incY, double* grad, uint64_t ld,
                                   uint64_t compressedDimension, int32_t order) const {
  const qxdr::IModel& m = gradientModel(y, grad, order);
  m.gradDecompress(y, incY, grad, ld, compressedDimension, order);
}

const qxdr::IModel& QXDRModelImpl::gradientModel(const double* point, const double* grad, int32_t order) const {
  checkPointers(point, grad);
  const qxdr::IModel& m = model();
  // The order is checked last, so an object without a model reports the missing model even when
  // the order is wrong too.
  qv::k4core::qx::requireGradientOrder(order);
  return m;
}

bool QXDRModelImpl::hasFeature(int32_t feature) const {
  const qxdr::IModel& m = model();
  // Only feature 0 is known. Any other number throws instead of answering false, but an object
  // without a model reports that first.
  if (feature != 0)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage("Unknown property!"));
  return m.hasFeature(feature);
}

uint64_t QXDRModelImpl::getOriginalDimension() const { return model().getOriginalDimension(); }
uint64_t QXDRModelImpl::getCompressedDimension() const { return model().getCompressedDimension(); }
std::string QXDRModelImpl::getInfo() const { return model().getInfo(); }
// The references returned here and below belong to the held model, so do not use them after a
// setter or load has replaced the text or the model.
const std::string& QXDRModelImpl::getComment() const { return model().getComment(); }
const std::string& QXDRModelImpl::getAnnotations() const { return model().getAnnotations(); }
const std::string& QXDRModelImpl::getMetainfo() const { return model().getMetainfo(); }

void QXDRModelImpl::setComment(const Text& text) {
  // The setters call checkLoaded themselves because model() gives only a const model.
  checkLoaded();
  model_->setComment(text);
}
void QXDRModelImpl::setAnnotations(const Text& text) {
  checkLoaded();
  model_->setAnnotations(text);
}
void QXDRModelImpl::setMetainfo(const Text& text) {
  checkLoaded();
  model_->setMetainfo(text);
}

QXDRModelImpl* QXDRModelImpl::clone() const {
  // An object that is not loaded is cloned into another one that is not loaded, without an
  // exception. The info member and the log are copied in either case.
  std::unique_ptr<QXDRModelImpl> copy(new QXDRModelImpl(loaded_ && model_ ? model_->clone() : nullptr));
  copy->info = info;
  copy->buildLog.append(buildLog);
  return copy.release();
}

void QXDRModelImpl::save(unsigned char* buffer, uint64_t* size) const {
  // This check and the next stand before the try block, so their exceptions keep their own type
  // and text instead of becoming IOStreamWriteError.
  if (!size)
    QV_THROW(
        ex::NullPointerException() << ex::ErrMessage("Cannot save model: NULL pointer to the size of data is given."));
  if (!loaded_ || !model_)
    QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage("Cannot save uninitialized model."));
  try {
    // The concrete pointer is kept beside the smart pointer because releaseData is called on this
    // class and not through IFile. It stays valid only as long as stream holds the file.
    qv::toolbox::CVectorIFileAppend* append = qv::toolbox::CVectorIFileAppend::create();
    auto stream = adopt(append, "Can not create 'CVectorIFileAppend' instance!");
    if (!model_->save(stream.get())) QV_THROW(ex::IOStreamWriteError());
    buildLog.save(stream.get());
    const std::unique_ptr<std::vector<uint8_t>> bytes(append->releaseData());
    if (!bytes) QV_THROW(ex::IOStreamWriteError());
    // The capacity must be read before *size is overwritten with the length. For 100 bytes of
    // data, a capacity of 99 copies nothing and reports 100, while 105 copies 100 bytes and
    // reports 100.
    const uint64_t capacity = *size;
    *size = bytes->size();
    if (capacity >= bytes->size()) {
      // A null buffer is fine for asking the length with a small capacity, but an error once the
      // capacity suffices. The catch below then sets *size to 0.
      if (!buffer) QV_THROW(ex::NullPointerException());
      std::memcpy(buffer, bytes->data(), bytes->size());
    }
  } catch (const std::exception& e) {
    *size = 0;
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Failed to save model, cause: %1%") % e.what()).str()));
  }
}

void QXDRModelImpl::load(const unsigned char* data, uint64_t size) {
  // The size is tested first, so a null pointer with size 0 is reported as empty data. Up to the
  // line that clears loaded_, a failure leaves the earlier model in use.
  if (size == 0)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given") << ex::ErrMessage("The model data are empty."));
  if (!data)
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("NULL pointer to the model data is given."));
  // The stream below only borrows this copy, so the vector must outlive it. It is declared outside
  // the lambda, and the stream ends inside.
  std::vector<uint8_t> bytes(data, data + size);
  loaded_ = false;
  ex::guardModelRead([&] {
    auto stream = adopt(qv::toolbox::CVectorIFileRead::create(&bytes, qv::toolbox::CVectorIFileRead::BorrowData),
                        "Can not create 'CVectorIFileRead' instance!");
    std::unique_ptr<qxdr::IModel> loadedModel(qxdr::IModel::load(stream.get()));
    // The model moves in before the log is read. If reading the log throws, loaded_ is still false
    // and the new model stays out of reach.
    model_ = std::move(loadedModel);
    buildLog.load(stream.get());
    loaded_ = true;
  });
}
