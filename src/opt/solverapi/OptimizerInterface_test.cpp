#include "opt/solverapi/OptimizerInterface.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/solverapi/OptimizerTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

using testing::whatOf;

// A solver of one objective without constraints, with only the base's bodies beyond that.
class UnconstrainedSolver : public OptimizerInterface {
 public:
  std::string name() const override { return "Powell"; }
  SolveResult solve(SolveResult& result, std::shared_ptr<NLPAdapterInterface>, std::shared_ptr<const Convergence>,
                    OptimizationManagerInterface*) override {
    return result;
  }
  SolveResult solveMOP(SolveResult& result, std::shared_ptr<MOPAdapterInterface>, std::shared_ptr<const Convergence>,
                       OptimizationManagerInterface*) override {
    return result;
  }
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
  solver.setFunctionsBudget(250);
  EXPECT_EQ(solver.functionsBudget(), 250);
  EXPECT_EQ(solver.constraintsBudget(), 0);
  solver.setConstraintsBudget(-2147483647 - 1);
  EXPECT_EQ(solver.constraintsBudget(), 0);
  solver.setConstraintsBudget(40);
  EXPECT_EQ(solver.constraintsBudget(), 40);
  EXPECT_EQ(solver.functionsBudget(), 250);
}

TEST(OptimizerInterfaceTest, RefusedQueriesThrowTheirTexts) {
  UnconstrainedSolver solver;
  SolveResult result(SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  EXPECT_EQ(whatOf<Exception>([&] { solver.solveCSP(result, nullptr, nullptr, nullptr, nullptr); }),
            "Solver does NOT support CSP");
  EXPECT_EQ(whatOf<Exception>([&] { solver.minimalConstraintsLinearity(); }), "Should not ask");
  EXPECT_EQ(whatOf<Exception>([&] { solver.constraintsFramedGradientsPermittance(); }), "Should not ask");
}

}  // namespace
}  // namespace qx::opt
