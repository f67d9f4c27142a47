/*
 * Raises the module's argument errors and puts clipping, projection or output transformation
 * layers around models, each time returning a raw model that the caller owns.
 */
#include "tarn/common/surgery/SurgerySupport.h"

#include "tarn/common/input/ProjectedInputFunction.h"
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
  // No layer was made, so a copy is returned: the caller owns the result and must not get the
  // shared object itself.
  return inner->clone();
}

SomeFunction* projectInputs(const linalg::Matrix& projection, std::unique_ptr<SomeFunction> inner) {
  SomeFunction* projected = ProjectedInputFunction::create(projection, inner.get(), 0.0);
  // Released only after create has returned, so a throw there still frees inner.
  SomeFunction* plain = inner.release();
  return projected ? projected : plain;
}

SomeFunction* transformOutputs(std::unique_ptr<SomeFunction> inner,
                               const OutputTransformationWrapper::Transformations& records) {
  SomeFunction* result = OutputTransformationWrapper::create(inner.get(), records);
  // The result now owns inner; releasing earlier would leak it if create threw.
  inner.release();
  return result;
}

}  // namespace surgery
}  // namespace model
}  // namespace k4core
}  // namespace qv
