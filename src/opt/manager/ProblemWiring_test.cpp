/*
 * Checks three decisions of the manager: the rank a policy table gives a solver, whether budget
 * mode stays on, and which user layer a problem gets. The functions are called without a manager
 * object, and null stands in for the manager and the logger data. Option definitions come from a
 * registry shared by the tests, while each test that needs options changes a list of its own.
 */
#include "opt/common/OptionsList.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/problem/UserInterface.h"
#include "opt/problem/UserInterfaceIntWrapper.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using Flavor = OptimizationProblemFlavorEnum;
using Type = OptimizationProblemTypeEnum;
using Solver = OptimizerFactoryTypes::OptimizerTypeEnum;

std::shared_ptr<OptionsList> wiringOptions() {
  // Built on the first call and then shared as const, so the options are registered once and a
  // value set in one test cannot leak into another.
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    testing::registerSolverApiTestOptions(r);
    r.registerOption<int>("/OptimizationManager/forced_int_relaxation_max_ints", 16);
    r.registerOption<int>("/Adapters/query_size", 512);
  });
  return std::make_shared<OptionsList>(registry);
}

TEST(PolicyRank, ResolvesWildcardsBeforeTheSpecificRow) {
  const auto rank = [](const OptimizationManager::PolicyMap& policy, Type type) {
    return OptimizationManager::policyRank(policy, type, Flavor::GENERIC, "external", Solver::SQPSolver);
  };
  // The row with wildcards wins with 7 although the other names flavor, origin and solver exactly.
  EXPECT_EQ(rank({{"NLP/*/*/SQPSolver", 7}, {"NLP/GENERIC/external/SQPSolver", 3}}, Type::NLP), 7);
  // Here the broadest row holds -1 and does not win; the result is 5 from the row that names the
  // flavor, not 3 from the exact one.
  EXPECT_EQ(rank({{"NLP/*/*/SQPSolver", -1}, {"NLP/GENERIC/*/SQPSolver", 5}, {"NLP/GENERIC/external/SQPSolver", 3}},
                 Type::NLP),
            5);
  // The answer is 2 although 3 is larger, so the order of resolution decides and not the highest
  // rank.
  EXPECT_EQ(rank({{"NLP/*/external/SQPSolver", 2}, {"NLP/GENERIC/external/SQPSolver", 3}}, Type::NLP), 2);
  EXPECT_EQ(rank({}, Type::NLP), 0);
  // With no other row to turn to, -1 itself is returned, whereas an empty policy gives 0.
  EXPECT_EQ(rank({{"NLP/GENERIC/external/SQPSolver", -1}}, Type::NLP), -1);
  // A key of just type and solver matches as well, whatever the flavor and origin.
  EXPECT_EQ(OptimizationManager::policyRank({{"CSP/CSPviaNLP", 4}}, Type::CSP, Flavor::QN_DESCENT, "internal",
                                            Solver::CSPviaNLP),
            4);
}

TEST(ProblemWiring, BudgetModeHoldsOnlyForTheCallersExpensiveProblem) {
  testing::CapturedLog log;
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  auto options = wiringOptions();
  options->setValue("/OptimizationManager/budget_mode", true);
  options->setValue("/OptimizationManager/functions_budget", 10);
  options->setValue("/OptimizationManager/constraints_budget", 10);
  const std::string text = "Budget restriction DISABLED for input CHEAP problem";

  auto expensive = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  OptimizationManager::applyBudgetRules(expensive, true, logger, nullptr);
  EXPECT_TRUE(expensive->budgetMode());

  auto cheap = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  OptimizationManager::applyBudgetRules(cheap, false, logger, nullptr);
  EXPECT_FALSE(cheap->budgetMode());
  EXPECT_EQ(log.count(text), 1u);
  // The first call has switched the mode off, so this one finds nothing to do and the message
  // count stays at 1.
  OptimizationManager::applyBudgetRules(cheap, false, logger, nullptr);
  EXPECT_EQ(log.count(text), 1u);

  auto internal = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  internal->setExactLimits(false);
  // Passing true for the expensive flag rules out the cheap-problem rule as the reason for the
  // mode being off.
  OptimizationManager::applyBudgetRules(internal, true, logger, nullptr);
  EXPECT_FALSE(internal->budgetMode());
}

// n variables in [0, 3] of the given type, one objective Σ x.
class TypedProblem : public UserProblemInterface {
 public:
  // The parentheses matter: braces would select the initializer-list constructor instead of making
  // n copies of type.
  TypedProblem(int32_t n, int32_t type) : types(size_t(n), type) {}
  int32_t variablesCount() override { return int32_t(types.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types.begin(), types.end(), t); }
  bool isIntegerRelaxed() override { return relaxed; }
  void defineBounds(double* l, double* u) override {
    std::fill(l, l + types.size(), 0.0);
    std::fill(u, u + types.size(), 3.0);
  }
  int32_t objectivesCount() override { return 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = 0;
    for (size_t i = 0; i < types.size(); ++i) out[0] += x[i];
  }
  std::vector<int32_t> types;
  // Changes only the answer of isIntegerRelaxed; the variables keep their declared types.
  bool relaxed = false;
};

TEST(ProblemWiring, IntegerProblemsGetTheIntegerLayer) {
  auto options = wiringOptions();
  auto details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
  // Selection is requested with true but the progress pointer is null, so a result of
  // OPTIMAL_SELECTION_NONE follows from the absent receiver.
  const auto make = [&](std::shared_ptr<TypedProblem> problem) {
    return OptimizationManager::createUserInterface(problem, nullptr, details, true, *options, nullptr, nullptr);
  };
  auto continuous = std::make_shared<TypedProblem>(2, 0);
  const auto plain = make(continuous);
  // The cast gives null for a plain layer, which is how the two kinds are told apart here.
  EXPECT_EQ(dynamic_cast<UserInterfaceIntWrapper*>(plain.get()), nullptr);
  // Without a progress receiver no optimal set is selected.
  EXPECT_EQ(plain->optimalSelection().value(), OPTIMAL_SELECTION_NONE);

  // 20 integers, more than forced_int_relaxation_max_ints: the wrapper still decides.
  auto integers = std::make_shared<TypedProblem>(20, 1);
  // The temporary returned by make lives until the end of the full expression, so the raw pointer
  // is still valid while it is cast and compared.
  EXPECT_NE(dynamic_cast<UserInterfaceIntWrapper*>(make(integers).get()), nullptr);
  // The same 20 integers now get the plain layer, so the flag alone reverses the choice.
  integers->relaxed = true;
  EXPECT_EQ(dynamic_cast<UserInterfaceIntWrapper*>(make(integers).get()), nullptr);
}

}  // namespace
}  // namespace qx::opt
