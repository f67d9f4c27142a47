/*
 * Exercises the solver base class through a minimal solver that overrides the pure virtual methods
 * and leaves the rest to the base. The solver and its view write to one shared call list, which
 * lets a test check the order of solve and the two hand-over calls. The other tests cover the
 * default answers, the clamping and independence of the two budgets, and the queries that throw.
 */
#include "opt/solverapi/OptimizerInterface.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizerTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::whatOf;

// Records the chain calls of the single-objective view, in order.
class RecordingView : public testing::FakeNLPAdapter {
 public:
  RecordingView()
      : FakeNLPAdapter(testing::vec({0.0}), testing::vec({1.0}), [](const Eigen::VectorXd& x) { return x[0]; }) {}
  // These overrides replace the base's behaviour, so no state is handed anywhere; the order of the
  // calls is all that can be observed.
  void pushStateDown() override { calls.push_back("pushStateDown"); }
  void propagateFrameTrust() override { calls.push_back("propagateFrameTrust"); }
  std::vector<std::string> calls;
};

// A solver of one objective without constraints, with only the base's bodies beyond that.
// Its solve moves the view to the lower bound and reports (SUCCESS, SAME_COORDINATE);
// solveMOP runs it through a view.
class UnconstrainedSolver : public OptimizerInterface {
 public:
  std::string name() const override { return "Powell"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface> adapter,
                    std::shared_ptr<const Convergence>, OptimizationManagerInterface* manager) override {
    // The cast gives null for a null adapter or one of another type, so solve also works with
    // those and merely records nothing.
    auto* view = dynamic_cast<RecordingView*>(adapter.get());
    if (view) view->calls.push_back("solve");
    seenManager = manager;
    // Written to the argument as well as returned, as the solver contract asks, so both paths can
    // be checked.
    result = SolveResult(SUCCESS, ConvergenceStatusEnum::SAME_COORDINATE);
    return result;
  }
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface>, std::shared_ptr<const Convergence>,
                       OptimizationManagerInterface* manager) override {
    // Uses the solver's own view and ignores the adapter passed in, which is why the test can hand
    // over a null one.
    return solveMOPThroughNLPAdapter(result, view, nullptr, manager);
  }
  std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>();
  OptimizationManagerInterface* seenManager = nullptr;
  int minimalDimensionality() const override { return 1; }
  int maximalDimensionality() const override { return kMaximalDimensionality; }
  EnumWrapper<DesignVariableTypeEnum> supportedVariablesType() const override { return CONTINUOUS; }
  bool isGlobalSolver() const override { return false; }
  int minimalObjectivesNumber() const override { return 1; }
  int maximalObjectivesNumber() const override { return 1; }
  EnumWrapper<LinearityTypeEnum> minimalObjectivesLinearity() const override { return LinearityTypeEnum::LINEAR; }
  EnumWrapper<LinearityTypeEnum> maximalObjectivesLinearity() const override { return LinearityTypeEnum::GENERIC; }
  EnumWrapper<GradientRequirementsEnum> objectivesGradientsRequirements() const override {
    return GradientRequirementsEnum::OPTIONAL;
  }
  bool objectivesGradientsPreference() const override { return false; }
  bool objectivesFramedGradientsPermittance() const override { return true; }
  bool isGlobalMOPSolver() const override { return false; }
  int minimalConstraintsNumber() const override { return 0; }
  int maximalConstraintsNumber() const override { return 0; }
  // No return statement is needed because shouldNotAsk is declared noreturn. A caller should look
  // at maximalConstraintsNumber first: 0 means that these five queries throw.
  EnumWrapper<LinearityTypeEnum> minimalConstraintsLinearity() const override { shouldNotAsk(); }
  EnumWrapper<LinearityTypeEnum> maximalConstraintsLinearity() const override { shouldNotAsk(); }
  EnumWrapper<GradientRequirementsEnum> constraintsGradientsRequirements() const override { shouldNotAsk(); }
  bool constraintsGradientsPreference() const override { shouldNotAsk(); }
  bool constraintsFramedGradientsPermittance() const override { shouldNotAsk(); }
  bool supportsStrictFeasibility() const override { return false; }
  bool isGlobalPhaseSolver() const override { return false; }
  bool performsLocalSearch() const override { return true; }
  bool supportsBudgetMode() const override { return false; }
};

TEST(OptimizerInterfaceTest, BaseAnswersAndBudgets) {
  UnconstrainedSolver solver;
  EXPECT_TRUE(solver.acceptsContinuousProblems());
  EXPECT_TRUE(solver.acceptsIntegerProblems());
  EXPECT_EQ(EnumWrapper<OptimizerFactoryTypes::OptimizerTypeEnum>(solver.name()).value(),
            OptimizerFactoryTypes::OptimizerTypeEnum::Powell);
  EXPECT_EQ(solver.functionsBudget(), 0);
  EXPECT_EQ(solver.constraintsBudget(), 0);
  solver.setFunctionsBudget(-5);
  EXPECT_EQ(solver.functionsBudget(), 0);
  // Each budget is set while the other is watched: 250 here leaves the constraints budget at 0,
  // and 40 below leaves this one at 250.
  solver.setFunctionsBudget(250);
  EXPECT_EQ(solver.functionsBudget(), 250);
  EXPECT_EQ(solver.constraintsBudget(), 0);
  // The setter takes max(value, 0) and never negates, so even INT_MIN gives 0 without overflow.
  solver.setConstraintsBudget(-2147483647 - 1);
  EXPECT_EQ(solver.constraintsBudget(), 0);
  solver.setConstraintsBudget(40);
  EXPECT_EQ(solver.constraintsBudget(), 40);
  EXPECT_EQ(solver.functionsBudget(), 250);
}

TEST(OptimizerInterfaceTest, RefusedQueriesThrowTheirTexts) {
  UnconstrainedSolver solver;
  SolveResult result(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  // Null arguments are fine, since the base implementation throws without touching them.
  EXPECT_EQ(whatOf<Exception>([&] { solver.solveCSP(result, nullptr, nullptr, nullptr, nullptr); }),
            "Solver does NOT support CSP");
  EXPECT_EQ(whatOf<Exception>([&] { solver.minimalConstraintsLinearity(); }), "Should not ask");
  EXPECT_EQ(whatOf<Exception>([&] { solver.constraintsFramedGradientsPermittance(); }), "Should not ask");
}

TEST(OptimizerInterfaceTest, MultiObjectiveSolveThroughASingleObjectiveView) {
  UnconstrainedSolver solver;
  // Starts from a failing pair, so the SUCCESS found in result below can only have been written by
  // the solve.
  SolveResult result(INTERNAL_ERROR, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  OptimizationManagerInterface nested(false);
  OptimizationManagerInterface* manager = &nested;
  const SolveResult solved = solver.solveMOP(result, nullptr, nullptr, manager);
  EXPECT_EQ(solved.first.value(), SUCCESS);
  EXPECT_EQ(solved.second.value(), ConvergenceStatusEnum::SAME_COORDINATE);
  EXPECT_EQ(result.first.value(), SUCCESS);
  EXPECT_EQ(solver.seenManager, manager);
  // Comparing the whole list fixes the order and also shows that each step ran exactly once.
  EXPECT_EQ(solver.view->calls, (std::vector<std::string>{"solve", "pushStateDown", "propagateFrameTrust"}));
}

}  // namespace
}  // namespace qx::opt
