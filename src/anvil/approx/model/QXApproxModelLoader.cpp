// The exported model loader functions and the release of a model handle.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/model/QXModelLoaderImpl.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"

#include <cstddef>
#include <memory>

namespace qx = qv::k4core::qx;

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
  std::size_t size = static_cast<std::size_t>(*length);
  const short result = qx::copyOutText(loader->lastError, buffer, &size);
  *length = size;
  return result;
}

QX_API QXApproxModelImpl* QXApproxModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size,
                                                           uint32_t mask) {
  if (!loader) return nullptr;
  return qx::catchAllFrame<QXApproxModelImpl*>(nullptr, [&]() -> QXApproxModelImpl* {
    // Every failure, making the model object included, sets the status to 1, so that it
    // never reads as an earlier success.
    std::unique_ptr<QXApproxModelImpl> model;
    const bool loaded = qx::loaderFrame(loader->status, loader->lastError, [&] {
      model = std::make_unique<QXApproxModelImpl>();
      model->load(data, size, mask);
    });
    if (!loaded) return nullptr;
    return model.release();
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
