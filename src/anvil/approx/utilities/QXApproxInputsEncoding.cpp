// The exported check whether the inputs encoding an options manager requests agrees with
// the encoding a model already contains.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "tarn/common/surgery/ModelStructure.h"

namespace qx = qv::k4core::qx;
namespace ut = qv::k4core::qxapprox::utilities;

QX_API short QXApproxUtilitiesIsCompatibleInputsEncoding(const QXApproxModelImpl* model, QXOptionsManagerImpl* manager,
                                                         short* compatible, QXErrorDescriptionImpl** error) {
  if (!manager || !compatible) return qx::wrongUsage<short>(error, 0);
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    const qv::k4core::model::SomeFunction* function = model ? model->function.get() : nullptr;
    *compatible = qv::k4core::model::isCompatibleInputsEncoding(function, manager->snapshot()) ? 1 : 0;
    return 1;
  });
}
