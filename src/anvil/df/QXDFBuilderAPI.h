#pragma once
// The object behind the data-fusion builder handle: the builder shell (hooks, the caller's
// logger and watcher, the options and the count of running builds) with the data-fusion
// build. A build runs its training job while the calling thread serves every callback of
// the caller.

#include "anvil/approx/model/SampleData.h"
#include "anvil/qx/builder/BuilderShell.h"

#include <memory>
#include <vector>

struct QXDFModelImpl;

struct QXDFBuilderAPI : qv::k4core::qx::BuilderShell {
  QXDFBuilderAPI(EnterHook enter, LeaveHook leave);

  // A new model owned by the caller: the samples by increasing fidelity, the high-fidelity
  // one last; the blackbox may be empty. Throws on failure.
  QXDFModelImpl* build(const std::vector<qv::k4core::qxapprox::SampleData>& samples,
                       const std::shared_ptr<qv::k4core::qx::Blackbox>& blackbox);
};
