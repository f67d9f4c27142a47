// Installs the optimizer into the process (its registry and catalogue are process-wide).
#include "opt/assembly/InstallOptimizer.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "opt/solverapi/SolverCatalog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qx::opt {
namespace {

// Four threads race for the first call. std::call_once holds the losers back until the winner has
// finished, so whichever thread returns first, the catalogue read after the joins is the installed
// one.
TEST(InstallOptimizer, InstallsTheRootAndTheCatalogueOnceFromAnyThread) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { installOptimizer(); });
  for (auto& t : threads) t.join();
  const auto catalog = SolverCatalog::instance();
  installOptimizer();
  EXPECT_EQ(SolverCatalog::instance(), catalog);  // the second call changes nothing

  // The registry is built from the installed option root on first use, so it is read after the
  // install and never before it. Asking again must hand back the same object.
  const auto registry = Registry::instance();
  EXPECT_EQ(registry, Registry::instance());
  auto options = std::make_shared<OptionsList>(registry);
  EXPECT_EQ(options->getInt("/OptimizationManager/allow_multithreading"), 1);
  EXPECT_FALSE(options->getBool("/QxOptimizer/allow_entropy_source"));

  // The solver is asked for by enum value and checked by name and dimension limit. The limits
  // differ, 100000, 200 and 1000000, so a factory entry wired to the wrong class shows up here.
  const auto solver = catalog->createSolver(SolverCatalog::OptimizerTypeEnum::SQPSolver, options);
  ASSERT_NE(solver, nullptr);
  EXPECT_EQ(solver->name(), "SQPSolver");
  EXPECT_EQ(solver->maximalDimensionality(), 100000);
  const auto multistart = catalog->createSolver(SolverCatalog::OptimizerTypeEnum::MultiStartPI, options);
  ASSERT_NE(multistart, nullptr);
  EXPECT_EQ(multistart->name(), "MultiStartPI");
  EXPECT_EQ(multistart->maximalDimensionality(), 200);
  EXPECT_TRUE(multistart->supportsBudgetMode());
  const auto minlp = catalog->createSolver(SolverCatalog::OptimizerTypeEnum::MINLPSolver, options);
  ASSERT_NE(minlp, nullptr);
  EXPECT_EQ(minlp->name(), "MINLPSolver");
  EXPECT_EQ(minlp->maximalDimensionality(), 1000000);
}

}  // namespace
}  // namespace qx::opt
