/*
 * Compares a sample's size with a minimum: an equal size passes, and only a smaller one builds a
 * message and throws.
 */
#include "anvil/approx/technique/SampleSizeValidation.h"

#include "toolbox/exception/Exception.h"

#include <string>

namespace qv {
namespace k4core {
namespace qx {

void validateSampleSize(uint64_t size, uint64_t minimum, const char* what) {
  if (size >= minimum) return;
  namespace ex = qv::toolbox::exception;
  // A null what counts as empty text.
  const std::string message = std::string(what ? what : "") + " sample is too small (" + std::to_string(size) + " < " +
                              std::to_string(minimum) + ")!";
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(message));
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
