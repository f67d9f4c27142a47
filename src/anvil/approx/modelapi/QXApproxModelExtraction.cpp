// The exported function that takes the HDA part out of a model as a model of its own.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/CBoundary.h"
#include "tarn/gp/training/GPUtilities.h"

#include <memory>

namespace qx = qv::k4core::qx;
namespace model = qv::k4core::model;

QX_API QXApproxModelImpl* QXApproxModelUnsafeExtractHDA(const QXApproxModelImpl* source,
                                                        QXErrorDescriptionImpl** error) {
  if (!source) return qx::wrongUsage<QXApproxModelImpl*>(error, nullptr);
  return qx::standardFrame<QXApproxModelImpl*>(error, nullptr, [&]() -> QXApproxModelImpl* {
    if (!source->function) return nullptr;
    std::unique_ptr<model::SomeFunction> extracted(model::GP::extractHDA(*source->function));
    if (!extracted) return nullptr;
    std::unique_ptr<QXApproxModelImpl> result(new QXApproxModelImpl());
    result->setFunction(extracted.release(), nullptr, true);
    return result.release();
  });
}
