#pragma once
// The object behind the dimension-reduction builder handle: the builder shell (hooks, the
// caller's logger and watcher, the options and the count of running builds) with the run
// of one technique.

#include "anvil/qx/builder/BuilderShell.h"

#include <functional>
#include <memory>

struct QXDRModelImpl;

namespace qv {
namespace k4core {
namespace qxdr {
class Technique;
}  // namespace qxdr
}  // namespace k4core
}  // namespace qv

struct QXDRBuilderAPI : qv::k4core::qx::BuilderShell {
  QXDRBuilderAPI(EnterHook enter, LeaveHook leave);

  // Trains with the technique through train (given the blackbox facet of the build when a
  // blackbox is given, else null); a new model owned by the caller. Throws on failure.
  QXDRModelImpl* run(qv::k4core::qxdr::Technique& technique, const std::shared_ptr<qv::k4core::qx::Blackbox>& blackbox,
                     const std::function<QXDRModelImpl*(qv::k4core::qx::Blackbox*)>& train);
};
