#include "opt/assembly/InstallOptimizer.h"

#include "opt/assembly/OptimizerFactory.h"
#include "opt/assembly/OptionRoot.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/SolverCatalog.h"

#include <memory>
#include <mutex>

namespace qx::opt {

namespace {

// The catalogue of this build: solvers through the factory; every other entry keeps the
// catalogue's "not available" answer until its driver is built.
class BuildCatalog : public SolverCatalog {
 public:
  std::shared_ptr<OptimizerInterface> createSolver(EnumWrapper<OptimizerTypeEnum> type,
                                                   std::shared_ptr<OptionsList> options) const override {
    return OptimizerFactory::create(type, std::move(options));
  }
};

}  // namespace

void installOptimizer() {
  static std::once_flag once;
  std::call_once(once, [] {
    Registry::installRootRegistrar(registerAllOptions);
    SolverCatalog::install(std::make_shared<const BuildCatalog>());
  });
}

}  // namespace qx::opt
