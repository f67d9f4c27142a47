// The exported model loader functions and the release of a model handle.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/model/QXModelLoaderImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"

#include <cstring>
#include <memory>
#include <new>

namespace qx = qv::k4core::qx;

namespace {

const char* const kIncompatibleModel =
    "Failed to load model: can be an incompatible model type, corrupt model file, or the file is not a saved model.";

}  // namespace

QX_API QXModelLoaderImpl* QXApproxModelLoaderNew(void) {
  return qx::catchAllFrame<QXModelLoaderImpl*>(nullptr, [] { return new QXModelLoaderImpl(); });
}

QX_API short QXApproxModelLoaderFree(QXModelLoaderImpl* loader) {
  if (!loader) return 0;
  delete loader;
  return 1;
}

QX_API short QXApproxModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status) {
  if (!loader || !status) return 0;
  *status = loader->status;
  return 1;
}

QX_API short QXApproxModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length) {
  if (!loader || !length) return 0;
  const uint64_t given = *length;
  const uint64_t needed = static_cast<uint64_t>(loader->lastError.size()) + 1;
  *length = needed;
  if (given < needed) return 1;
  if (!buffer) return 0;
  std::memcpy(buffer, loader->lastError.c_str(), static_cast<std::size_t>(needed));
  return 1;
}

QX_API QXApproxModelImpl* QXApproxModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size,
                                                           uint32_t mask) {
  if (!loader) return nullptr;
  return qx::catchAllFrame<QXApproxModelImpl*>(nullptr, [&]() -> QXApproxModelImpl* {
    // Every failure below sets the status first, so that it never reads as an earlier
    // success even when the text cannot be stored.
    try {
      auto model = std::make_unique<QXApproxModelImpl>();
      model->load(data, size, mask);
      loader->status = 0;
      return model.release();
    } catch (const qv::toolbox::exception::WrongLoadedModelFile&) {
      loader->status = 1;
      loader->lastError = kIncompatibleModel;
    } catch (const std::exception& e) {
      loader->status = 1;
      loader->lastError = e.what();
    } catch (...) {
      loader->status = 1;
      loader->lastError = "Failed to load model: no particular reason is given.";
    }
    return nullptr;
  });
}

QX_API QXApproxModelImpl* QXApproxModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size) {
  return QXApproxModelLoaderSelectiveLoad(loader, data, size, 0);
}

QX_API short QXApproxModelFree(QXApproxModelImpl* model, QXErrorDescriptionImpl** error) {
  if (!model) return qx::wrongUsage<short>(error, 0);
  return qx::standardFrame<short>(error, 0, [&]() -> short {
    delete model;
    return 1;
  });
}
