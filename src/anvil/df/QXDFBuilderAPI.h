#pragma once
// The object behind the data-fusion builder handle: the hooks that bracket every call of
// the caller's logger and watcher, the caller's logger and watcher, the options and the
// count of running builds. A build runs its training job while the calling thread serves
// every callback of the caller.

#include "anvil/approx/technique/SampleData.h"
#include "anvil/qx/callback/Blackbox.h"
#include "anvil/qx/callback/CallerCallbacks.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct QXDFModelImpl;

struct QXDFBuilderAPI {
  using EnterHook = int (*)(void);
  using LeaveHook = void (*)(int);

  QXDFBuilderAPI(EnterHook enter, LeaveHook leave);

  // Runs f between the enter and leave hooks when both are set.
  template <class F>
  auto hooked(F&& f) -> decltype(f()) {
    return qv::k4core::qx::runHooked(enter, leave, std::forward<F>(f));
  }

  // A new model owned by the caller: the samples by increasing fidelity, the high-fidelity
  // one last; the blackbox may be empty. Throws on failure.
  QXDFModelImpl* build(const std::vector<qv::k4core::qxapprox::SampleData>& samples,
                       const std::shared_ptr<qv::k4core::qx::Blackbox>& blackbox);

  EnterHook enter;
  LeaveHook leave;
  std::recursive_mutex mutex;
  std::function<void(int, const std::string&)> logger;
  std::function<short()> watcher;
  QXOptionsManagerImpl optionsManager;
  std::atomic<int> activeBuilds{0};
};
