/*
 * Checks the life of the process-wide catalogue: empty at first, then one with a single entry,
 * then empty again. A helper calls entries of a catalogue and compares the exception texts; it
 * runs before the installation and after the removal. Between the two, one overridden entry must
 * answer while another still throws. The steps depend on their order, since they share the
 * installed catalogue.
 */
#include "opt/solverapi/SolverCatalog.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizerInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

using testing::whatOf;
using Type = SolverCatalog::OptimizerTypeEnum;

// Every entry of the catalogue throws its "not in the installed solver catalogue" text.
void expectNothingAvailable(const SolverCatalog& catalog) {
  // The drivers take the status by reference, so they need a real variable. Null does for the
  // pointers, because the base entries throw without looking at their arguments.
  SolverCatalog::Status status(SUCCESS);
  EXPECT_EQ(whatOf<UnsupportedProblem>([&] { catalog.createSolver(Type::MultiStartPI, nullptr); }),
            "MultiStartPI is not in the installed solver catalogue");
  EXPECT_EQ(whatOf<UnsupportedProblem>(
                [&] { catalog.solveExpensive(nullptr, nullptr, nullptr, nullptr, nullptr, 10, nullptr, nullptr); }),
            "Surrogate-based optimization is not in the installed solver catalogue");
  EXPECT_EQ(whatOf<UnsupportedProblem>([&] {
              catalog.solveStochastic(nullptr, status, nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr);
            }),
            "Stochastic optimization is not in the installed solver catalogue");
  EXPECT_EQ(whatOf<UnsupportedProblem>([&] {
              catalog.solveRobustDesign(nullptr, status, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
            }),
            "Robust design optimization is not in the installed solver catalogue");
  EXPECT_EQ(whatOf<UnsupportedProblem>(
                [&] { catalog.runMILP(nullptr, status, nullptr, nullptr, nullptr, nullptr, nullptr); }),
            "MILPSolver is not in the installed solver catalogue");
}

// Provides the stochastic driver only.
class StochasticOnlyCatalog : public SolverCatalog {
 public:
  // Reports through both the reference and the return value, and lets mopIsGlobal choose between
  // two statuses, so the test can see that the argument arrives.
  Status solveStochastic(std::shared_ptr<OptionsList>, Status& status, std::shared_ptr<UserProblemInterface>,
                         std::shared_ptr<UserProgressInterface>, std::shared_ptr<const Convergence>, LoggerDataPtr,
                         bool mopIsGlobal, std::shared_ptr<SurrogateTraits>,
                         OptimizationManagerInterface*) const override {
    status = mopIsGlobal ? IMPROVED : NO_CHANGE;
    return status;
  }
};

TEST(SolverCatalogTest, InstalledEntriesAnswerAndMissingOnesThrow) {
  // Holds only if nothing has been installed earlier in the process, which is why the test removes
  // its own catalogue at the end.
  expectNothingAvailable(*SolverCatalog::instance());

  auto installed = std::make_shared<StochasticOnlyCatalog>();
  SolverCatalog::install(installed);
  // Keeps a counted reference of its own, which the last check needs once the slot has been
  // emptied.
  const auto catalog = SolverCatalog::instance();
  EXPECT_EQ(catalog.get(), installed.get());
  // Starts at a status the override never sets, so finding IMPROVED below proves that the
  // reference was written.
  SolverCatalog::Status status(SUCCESS);
  EXPECT_EQ(
      catalog->solveStochastic(nullptr, status, nullptr, nullptr, nullptr, nullptr, true, nullptr, nullptr).value(),
      IMPROVED);
  EXPECT_EQ(status.value(), IMPROVED);
  // Overriding one entry leaves the others at the base behaviour, so this one still throws, with
  // the name of the type asked for.
  EXPECT_EQ(whatOf<UnsupportedProblem>([&] { catalog->createSolver(Type::SQPSolver, nullptr); }),
            "SQPSolver is not in the installed solver catalogue");

  // Null brings back the empty catalogue, so this test leaves no installed one behind for tests
  // that run later in the same process.
  SolverCatalog::install(nullptr);
  expectNothingAvailable(*SolverCatalog::instance());
  EXPECT_EQ(catalog.get(), installed.get());  // a holder keeps the catalogue it took
}

}  // namespace
}  // namespace qx::opt
