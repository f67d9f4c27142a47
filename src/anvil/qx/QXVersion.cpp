// Exported version functions.

#include "anvil/QXUtils.h"
#include "anvil/qx/BuildInfo.h"
#include "anvil/qx/CBoundary.h"

using namespace qv::k4core::qx;

extern "C" {

// No exception leaves through the C interface: one thrown while the text is made or copied out
// becomes the answer 0.
QX_API short QXUtilsGetVersion(char* buffer, size_t* size) {
  return catchAllFrame<short>(0, [&] { return copyOutText(kVersion, buffer, size); });
}

QX_API short QXUtilsGetBuildInfo(char* buffer, size_t* size) {
  return catchAllFrame<short>(0, [&] { return copyOutText(buildInfoJson(), buffer, size); });
}

}  // extern "C"
