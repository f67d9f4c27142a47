#include "tarn/common/surgery/SurgerySupport.h"

#include "tarn/common/output/ClippedOutputFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace surgery {

namespace ex = ::qv::toolbox::exception;

void wrongArgument(const std::string& message) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message)); }

void nullPointer(const std::string& message) { QV_THROW(ex::NullPointerException() << ex::ErrMessage(message)); }

SomeFunction* reclip(const ClippedOutputFunction& clipping, const Shared& inner) {
  SomeFunction* clipped = ClippedOutputFunction::create(inner, clipping.lowerBounds(), clipping.upperBounds());
  if (clipped) return clipped;
  return inner->clone();
}

}  // namespace surgery
}  // namespace model
}  // namespace k4core
}  // namespace qv
