// Exported warm-up and shut-down of the worker pool.

#include "anvil/QXCore.h"
#include "anvil/qx/CBoundary.h"
#include "toolbox/parallel/Topology.h"

using namespace qv::k4core::qx;

extern "C" {

QX_API int QXWarmUp(void) {
  return catchAllFrame<int>(0, [] { return qv::toolbox::parallel::warmUp(); });
}

QX_API void QXShutDown(void) {
  catchAllFrame<int>(0, [] {
    qv::toolbox::parallel::shutdown();
    return 0;
  });
}

}  // extern "C"
