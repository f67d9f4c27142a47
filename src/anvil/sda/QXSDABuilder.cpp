// The sensitivity-analysis builder of the C interface (the holder of the tool's options
// manager) and the scoped thread-count setup.

#include <new>

#include "anvil/QXSDA.h"
#include "anvil/qx/ParallelizationSetup.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "anvil/sda/options/Options.h"

// Holds the options manager by value, so the pointer handed out by
// QXSDABuilderAPIGetOptionsManager is valid only until QXSDABuilderAPIFree and must not be freed
// separately. The two pointers are stored as given and are not deleted with the builder.
struct QXSDABuilderAPI {
  void* first;
  void* second;
  QXOptionsManagerImpl optionsManager;

  QXSDABuilderAPI(void* a, void* b)
      : first(a), second(b), optionsManager("QXSDA/", qv::k4core::qxsda::describeOptions()) {}
};

extern "C" {

// Exceptions must not cross the C boundary, so any failure becomes a null result.
QX_API QXSDABuilderAPI* QXSDABuilderAPINew(void* first, void* second) {
  try {
    return new QXSDABuilderAPI(first, second);
  } catch (...) {
    return nullptr;
  }
}

QX_API short QXSDABuilderAPIGetOptionsManager(QXSDABuilderAPI* builder, QXOptionsManagerImpl** manager) {
  if (!builder || !manager) return 0;
  *manager = &builder->optionsManager;
  return 1;
}

QX_API short QXSDABuilderAPIFree(QXSDABuilderAPI* builder) {
  if (!builder) return 0;
  delete builder;
  return 1;
}

// Negative thread counts are passed on as 0. The result is an opaque handle that must go back to
// QXSDACleanupParallelization, which casts it to its real type before deleting it.
QX_API QXParallelizationSetup* QXSDASetupParallelization(int threads) {
  try {
    return reinterpret_cast<QXParallelizationSetup*>(
        new qv::k4core::qx::ParallelizationSetup(threads > 0 ? threads : 0, 0, {}, {}));
  } catch (...) {
    return nullptr;
  }
}

QX_API short QXSDACleanupParallelization(QXParallelizationSetup* setup) {
  if (!setup) return 0;
  delete reinterpret_cast<qv::k4core::qx::ParallelizationSetup*>(setup);
  return 1;
}

}  // extern "C"
