#pragma once
// The frame of the design-of-experiments C functions: exceptions of the library's family
// become their code and text, an allocation failure 12 "Out of memory.", anything else
// 5 "Internal error."; the error out-parameter is written once, at the end.

#include <limits>
#include <new>

#include "anvil/qx/CBoundary.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {

inline qx::ErrorReport translateDoEException() noexcept {
  try {
    throw;
  } catch (const toolbox::exception::Exception&) {
    return qx::translateCurrentException();
  } catch (const std::bad_alloc&) {
    return qx::ErrorReport{qx::kCodeOutOfMemory, "Out of memory."};
  } catch (...) {
    return qx::ErrorReport{qx::kCodeInternal, "Internal error."};
  }
}

template <class R, class F>
R doeFrame(QXErrorDescriptionImpl** error, R failure, F&& work) noexcept {
  try {
    R result = work();
    if (error) *error = nullptr;
    return result;
  } catch (...) {
    if (error) {
      qx::ErrorReport report;
      try {
        report = translateDoEException();
      } catch (...) {
      }
      qx::storeError(error, report);
    }
    return failure;
  }
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
