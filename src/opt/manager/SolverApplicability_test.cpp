/*
 * Checks OptimizationManager::isApplicable, and strictFeasibilityMode with it, against hand-filled
 * descriptors and a ScriptedSolver whose answers are plain fields. The helper problem() builds a
 * descriptor that passes as it stands, and each case then changes the descriptor, the solver or
 * the options to bring one rule into play. Two tests walk tables of such cases, and the other
 * switches on manager options one at a time.
 */
#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/ManagerTestSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qx::opt {
namespace {

using testing::ScriptedSolver;
using Descriptor = OptimizationManager::ProblemDescriptor;

constexpr double kBig = 3.4028234663852886e38;

// A descriptor filled by hand: what the check reads, nothing else.
std::shared_ptr<Descriptor> problem(int n, int m, int c, std::shared_ptr<OptionsList> options = nullptr) {
  // Without options from the caller the descriptor gets a fresh list, so the modes under test stay
  // at their registered defaults.
  if (!options) options = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
  // The adapter has a single variable whatever n is; it only serves to construct the descriptor,
  // whose counts are overwritten below.
  auto adapter = std::make_shared<testing::FakeMOPAdapter>(Eigen::VectorXd::Constant(1, -kBig),
                                                           Eigen::VectorXd::Constant(1, kBig));
  auto d = std::make_shared<Descriptor>(std::static_pointer_cast<MOPAdapterInterface>(adapter),
                                        std::make_shared<OptimizationProblemDetails>(options, nullptr));
  d->dimension = n;
  d->objectives = m;
  d->constraints = c;
  // Bounded and with both kinds of gradients, so that neither a global solver nor required
  // gradients cause a refusal unless a test clears these flags.
  d->bounded = true;
  d->objectiveGradients = d->constraintGradients = true;
  return d;
}

TEST(SolverApplicability, FollowsTheSolversCapabilities) {
  testing::CapturedLog log;
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  // The refusal for dimensionality is logged at Debug level, so without this the message count at
  // the end would be zero.
  logger->setLevel(LoggingLevelEnum::Debug);
  struct Row {
    const char* what;
    std::function<void(Descriptor&, ScriptedSolver&)> setUp;
    bool applicable;
  };
  // Each row starts from the same passing pair, which the first row confirms, so a refusal in a
  // later row comes from its own setUp.
  const Row rows[] = {
      {"as built", [](Descriptor&, ScriptedSolver&) {}, true},
      {"dimension at the limit", [](Descriptor& d, ScriptedSolver& s) { s.maximalDimension = d.dimension; }, true},
      {"dimension above the limit", [](Descriptor& d, ScriptedSolver& s) { s.maximalDimension = d.dimension - 1; },
       false},
      {"dimension below the minimum", [](Descriptor& d, ScriptedSolver& s) { s.minimalDimension = d.dimension + 1; },
       false},
      {"integers for a continuous solver", [](Descriptor& d, ScriptedSolver&) { d.variablesType = INTEGER; }, false},
      {"integers for an integer solver",
       [](Descriptor& d, ScriptedSolver& s) { d.variablesType = s.variablesType = INTEGER; }, true},
      {"integers refused by a mixed solver",
       [](Descriptor& d, ScriptedSolver& s) {
         // The solver is made MIXED first, since otherwise the plain type mismatch would refuse
         // the problem and the integerProblems flag would not be tested.
         d.variablesType = INTEGER;
         s.variablesType = MIXED;
         s.integerProblems = false;
       },
       false},
      {"continuous refused by a mixed solver",
       [](Descriptor&, ScriptedSolver& s) {
         // The descriptor keeps the variable type it was built with; only the solver's willingness
         // to take purely continuous problems is withdrawn.
         s.variablesType = MIXED;
         s.continuousProblems = false;
       },
       false},
      {"unbounded for a global solver",
       [](Descriptor& d, ScriptedSolver& s) {
         // Both changes are needed: an unbounded problem is refused only for a solver that calls
         // itself global.
         d.bounded = false;
         s.global = true;
       },
       false},
      {"two objectives for a single-objective solver", [](Descriptor& d, ScriptedSolver&) { d.objectives = 2; }, false},
      {"missing gradients that are required",
       [](Descriptor& d, ScriptedSolver& s) {
         // Missing gradients alone are no reason for refusal; the solver must also require them.
         d.objectiveGradients = false;
         s.gradients = GradientRequirementsEnum::REQUIRED;
       },
       false},
      {"framed gradients permitted", [](Descriptor& d, ScriptedSolver&) { d.framedObjectiveGradients = true; }, true},
      {"too many constraints", [](Descriptor& d, ScriptedSolver& s) { s.maximalConstraints = d.constraints - 1; },
       false},
  };
  for (const Row& row : rows) {
    // A new descriptor and solver for each row keep one row's changes out of the next. The numbers
    // are 10 variables, 1 objective and 3 constraints.
    auto d = problem(10, 1, 3);
    auto s = std::make_shared<ScriptedSolver>("SQPSolver");
    row.setUp(*d, *s);
    EXPECT_EQ(OptimizationManager::isApplicable(d, s, logger, nullptr), row.applicable) << row.what;
  }
  // Only the row above the limit logs this, with 10 variables against a limit of 10 - 1 = 9. The
  // row exactly at the limit passes, hence a count of one.
  EXPECT_EQ(log.count("Solver 'SQPSolver' is not applicable: problem dimensionality 10 exceeds solver limit 9"), 1u);
}

TEST(SolverApplicability, StrictFeasibilityMultiObjectiveAndBudgetModes) {
  auto options = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
  // The option reaches the check through the details that problem() builds from this list.
  options->setValue("/OptimizationManager/strict_feasibility", true);
  auto strict = std::make_shared<ScriptedSolver>("SQPSolver");
  strict->strictFeasibility = false;
  EXPECT_TRUE(problem(2, 1, 1, options)->strictFeasibilityMode());
  // A null logger is enough here, as none of these cases gets as far as logging a dimensionality
  // refusal.
  EXPECT_FALSE(OptimizationManager::isApplicable(problem(2, 1, 1, options), strict, nullptr, nullptr));
  // Without constraints the strict-feasibility support is never needed.
  EXPECT_FALSE(problem(2, 1, 0, options)->strictFeasibilityMode());
  EXPECT_TRUE(OptimizationManager::isApplicable(problem(2, 1, 0, options), strict, nullptr, nullptr));

  auto mopOptions = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
  mopOptions->setValue("/OptimizationManager/MOP_is_global", true);
  auto local = std::make_shared<ScriptedSolver>("MOPDescent");
  // Raised so that two objectives pass the count check and only the global or local kind decides
  // the two results below.
  local->maximalObjectives = 10;
  EXPECT_FALSE(OptimizationManager::isApplicable(problem(2, 2, 0, mopOptions), local, nullptr, nullptr));
  // The same solver and problem pass once the solver's kind agrees with the option.
  local->globalMOP = true;
  EXPECT_TRUE(OptimizationManager::isApplicable(problem(2, 2, 0, mopOptions), local, nullptr, nullptr));

  auto budgetOptions = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
  budgetOptions->setValue("/OptimizationManager/budget_mode", true);
  budgetOptions->setValue("/OptimizationManager/functions_budget", 100);
  budgetOptions->setValue("/OptimizationManager/constraints_budget", 100);
  auto noBudget = std::make_shared<ScriptedSolver>("Powell");
  noBudget->budgetMode = false;
  EXPECT_FALSE(OptimizationManager::isApplicable(problem(2, 1, 0, budgetOptions), noBudget, nullptr, nullptr));
  // The same solver with default options is accepted, which ties the refusal above to the budget
  // mode.
  EXPECT_TRUE(OptimizationManager::isApplicable(problem(2, 1, 0), noBudget, nullptr, nullptr));
}

// Missing gradients drop a solver that requires them, except for the global multi-objective
// class: its only solver is kept so that it can refuse the run with its own message.
TEST(SolverApplicability, GradientRequirementOfTheGlobalMultiObjectiveClass) {
  struct Row {
    const char* what;
    int objectives, constraints;
    bool global, objectiveGradients, constraintGradients, applicable;
  };
  // Tracing two rows: with two objectives and the global option, the missing objective gradients
  // are excused and the solver stays. With one objective the same option excuses nothing, because
  // the exemption needs at least two, so the solver is dropped.
  const Row rows[] = {
      {"global, no objective gradients", 2, 0, true, false, true, true},
      {"global, no constraint gradients", 2, 1, true, true, false, true},
      {"local, no objective gradients", 2, 0, false, false, true, false},
      {"local, no constraint gradients", 2, 1, false, true, false, false},
      {"one objective, global asked for", 1, 0, true, false, true, false},
      {"constraints only, global asked for", 0, 1, true, true, false, false},
  };
  for (const Row& row : rows) {
    auto options = std::make_shared<OptionsList>(testing::solverApiTestRegistry());
    options->setValue("/OptimizationManager/MOP_is_global", row.global);
    auto d = problem(2, row.objectives, row.constraints, options);
    d->objectiveGradients = row.objectiveGradients;
    d->constraintGradients = row.constraintGradients;
    auto s = std::make_shared<ScriptedSolver>(row.objectives >= 2 ? (row.global ? "MOPOptimizer" : "MOPDescent")
                                                                  : "SQPSolver");
    // The range 0 to 10 admits each objective count in the table, including the row with
    // constraints only, so the counts cannot cause a refusal.
    s->minimalObjectives = 0;
    s->maximalObjectives = 10;
    // Kept equal to the option, because a mismatch would refuse the rows with two objectives
    // before the gradient rule could show its effect.
    s->globalMOP = row.global;
    // This one setting has to cover objectives and constraints alike, as rows of both kinds expect
    // a refusal.
    s->gradients = GradientRequirementsEnum::REQUIRED;
    EXPECT_EQ(OptimizationManager::isApplicable(d, s, nullptr, nullptr), row.applicable) << row.what;
  }
}

}  // namespace
}  // namespace qx::opt
