/*
 * Tests the problem description, the dead lock check and the scoped solver assignment against fake
 * adapters and scripted solvers. The first test presets bounds, counts and linearities on an
 * adapter and reads back the summary built from them. The other two work on the state an adapter
 * keeps in its holder: one plants a state deep in a chain of wrapped adapters and asks whether a
 * new assignment would repeat it, the other follows the state as an assignment object enters and
 * leaves its scope.
 */
#include "opt/manager/OptimizationManager.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/ManagerTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::ScriptedSolver;
using testing::vec;

// As a lower bound this value has to count as unbounded, while ±1e30 in the second case still
// counts as a real bound, so the two cases enclose the limit.
constexpr double kBig = 3.4028234663852886e38;

// An adapter that also answers the linearity of its objectives and constraints.
class DescribedAdapter : public FakeMOPAdapter {
 public:
  using FakeMOPAdapter::FakeMOPAdapter;
  // Each call copies the public vector into a new shared object, so a test has to fill objectives
  // and constraints before it builds a descriptor.
  ConstLinearityTypesPtr objectivesLinearity() override { return std::make_shared<LinearityTypes>(objectives); }
  ConstLinearityTypesPtr constraintsLinearity() override { return std::make_shared<LinearityTypes>(constraints); }
  LinearityTypes objectives, constraints;
};

// A new object with its own options list on each call, so a flavor set in one case cannot leak
// into the next.
std::shared_ptr<OptimizationProblemDetails> details() {
  return std::make_shared<OptimizationProblemDetails>(std::make_shared<OptionsList>(testing::solverApiTestRegistry()),
                                                      nullptr);
}

TEST(ProblemDescriptor, DescribesBoundsLinearityAndGradients) {
  const auto constant = [](const Eigen::VectorXd&) { return vec({0}); };
  {
    // One open side is enough: the first variable has an upper bound of 10 and the second lies in
    // [0, 1], yet bounded is expected to be false.
    auto a = std::make_shared<DescribedAdapter>(vec({-kBig, 0}), vec({10, 1}));
    const OptimizationManager::ProblemDescriptor d(std::static_pointer_cast<MOPAdapterInterface>(a), details());
    EXPECT_FALSE(d.bounded);
    EXPECT_EQ(d.dimension, 2);
    // No objectives: the range stays LINEAR … GENERIC and no gradient is claimed.
    EXPECT_EQ(d.objectives, 0);
    EXPECT_EQ(d.objectivesMinimum.value(), LinearityTypeEnum::LINEAR);
    EXPECT_EQ(d.objectivesMaximum.value(), LinearityTypeEnum::GENERIC);
    EXPECT_FALSE(d.objectiveGradients);
    // Unconstrained: the adapter is not asked for constraint linearity or gradients.
    EXPECT_EQ(d.constraints, 0);
    EXPECT_EQ(d.constraintsMaximum.value(), LinearityTypeEnum::GENERIC);
    EXPECT_FALSE(d.constraintGradients);
    EXPECT_EQ(d.variablesType.value(), CONTINUOUS);
  }
  {
    auto a = std::make_shared<DescribedAdapter>(vec({-1e30}), vec({1e30}));
    a->setObjectives(2, [](const Eigen::VectorXd&) { return vec({0, 0}); });
    // Two different linearities give a true range, with LINEAR as the minimum and QUADRATIC as the
    // maximum; the single GENERIC constraint below gives the same value at both ends.
    a->objectives = {LinearityTypeEnum::LINEAR, LinearityTypeEnum::QUADRATIC};
    a->setConstraints(vec({0}), vec({1}), vec({0}), constant);
    a->constraints = {LinearityTypeEnum::GENERIC};
    a->setTypes({INTEGER});
    auto det = details();
    det->setProblemFlavor(OptimizationProblemFlavorEnum::QN_DESCENT);
    const OptimizationManager::ProblemDescriptor d(std::static_pointer_cast<MOPAdapterInterface>(a), det);
    EXPECT_TRUE(d.bounded);
    EXPECT_EQ(d.objectivesLinearity(),
              std::make_pair(OptimizationManager::ProblemDescriptor::Linearity(LinearityTypeEnum::LINEAR),
                             OptimizationManager::ProblemDescriptor::Linearity(LinearityTypeEnum::QUADRATIC)));
    EXPECT_EQ(d.constraintsMinimum.value(), LinearityTypeEnum::GENERIC);
    EXPECT_EQ(d.constraintsMaximum.value(), LinearityTypeEnum::GENERIC);
    EXPECT_EQ(d.variablesType.value(), INTEGER);
    EXPECT_EQ(d.flavor.value(), OptimizationProblemFlavorEnum::QN_DESCENT);
  }
  // Both kinds together give MIXED; an empty list gives INTEGER and not an error.
  EXPECT_EQ(summarizeVariablesType({CONTINUOUS, INTEGER}), MIXED);
  EXPECT_EQ(summarizeVariablesType({}), INTEGER);
}

TEST(DeadLockCheck, RefusesAnAssignmentThatRepeatsOneBelow) {
  testing::CapturedLog log;
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  logger->setLevel(LoggingLevelEnum::Trace);
  // A chain of three adapters; the bottom one carries (NLP, GENERIC, internal, SQPSolver).
  auto bottom = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  auto middle = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  auto top = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  middle->wrap(bottom);
  top->wrap(middle);
  const auto sqp = std::make_shared<ScriptedSolver>("SQPSolver");
  // The state sits on the bottom adapter alone, so the check can find the match only by walking
  // down from top, which is numbered 0 in the log while bottom is 2.
  bottom->stateHolder()->setState(std::make_shared<AdapterState>(OptimizationProblemTypeEnum::NLP,
                                                                 OptimizationProblemFlavorEnum::GENERIC, false, sqp));

  // Builds a new solver object for each named call, so a match with the recorded solver must come
  // from the name and not from the object's identity. A null name stands for no optimizer.
  const auto check = [&](OptimizationProblemFlavorEnum flavor, bool external, const char* name) {
    return OptimizationManager::deadLockCheck(OptimizationProblemTypeEnum::NLP, flavor, external, top,
                                              name ? std::make_shared<ScriptedSolver>(name) : nullptr, logger, nullptr);
  };
  EXPECT_TRUE(check(OptimizationProblemFlavorEnum::GENERIC, false, "SQPSolver"));
  EXPECT_EQ(log.count("  0 : parent 'UNKNOWN/UNKNOWN'[unknown], optimizer 'UNKNOWN' (current/intermediate adapter?)"),
            1u);
  EXPECT_EQ(log.count("  2 : parent 'NLP/GENERIC'[internal], optimizer 'SQPSolver'"), 1u);
  EXPECT_EQ(log.count("Dead lock detected, cannot assign 'NLP/GENERIC'[internal] to optimizer 'SQPSolver'"), 1u);

  // Each of these four calls departs from the recorded assignment in one part: the external flag,
  // the flavor, the optimizer's name, or the optimizer being absent. One difference is enough to
  // allow the assignment.
  EXPECT_FALSE(check(OptimizationProblemFlavorEnum::GENERIC, true, "SQPSolver"));
  EXPECT_FALSE(check(OptimizationProblemFlavorEnum::QN_DESCENT, false, "SQPSolver"));
  EXPECT_FALSE(check(OptimizationProblemFlavorEnum::GENERIC, false, "QPsolver"));
  EXPECT_FALSE(check(OptimizationProblemFlavorEnum::GENERIC, false, nullptr));
  // The log covers the whole test so far, so exactly 4 also shows that the first call, which found
  // the match, never reached this message.
  EXPECT_EQ(log.count("Top most adapter, no dead lock"), 4u);

  // A recorded assignment without optimizer matches only an absent one.
  bottom->stateHolder()->setState(std::make_shared<AdapterState>(
      OptimizationProblemTypeEnum::NLP, OptimizationProblemFlavorEnum::GENERIC, false, nullptr));
  EXPECT_TRUE(check(OptimizationProblemFlavorEnum::GENERIC, false, nullptr));
  EXPECT_FALSE(check(OptimizationProblemFlavorEnum::GENERIC, false, "SQPSolver"));
  // Without an adapter there is no chain to search, so the answer is false.
  EXPECT_FALSE(OptimizationManager::deadLockCheck(
      OptimizationProblemTypeEnum::NLP, OptimizationProblemFlavorEnum::GENERIC, false, nullptr, sqp, logger, nullptr));
}

TEST(SolverAssignment, GivesTheAdapterItsStateBackOnEveryPath) {
  OptimizationManager manager(std::make_shared<OptionsList>(testing::managerRunRegistry()), nullptr, false, false);
  auto adapter = std::make_shared<FakeMOPAdapter>(vec({0}), vec({1}));
  const auto holder = adapter->stateHolder();
  const auto outer = std::make_shared<AdapterState>(OptimizationProblemTypeEnum::CSP,
                                                    OptimizationProblemFlavorEnum::GENERIC, true, nullptr);
  holder->setState(outer);
  const auto solver = std::make_shared<ScriptedSolver>("SQPSolver");
  {
    OptimizationManager::SolverAssignment assignment(manager, OptimizationProblemTypeEnum::NLP,
                                                     OptimizationProblemFlavorEnum::QN_DESCENT, false, holder, solver);
    const auto inner = adapter->adapterState();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->problemType, OptimizationProblemTypeEnum::NLP);
    EXPECT_EQ(inner->flavor, OptimizationProblemFlavorEnum::QN_DESCENT);
    EXPECT_EQ(inner->optimizer, solver);
  }
  // Compares pointers, so the very object that was there before has to come back, not an equal
  // copy.
  EXPECT_EQ(adapter->adapterState(), outer);
  // An interrupted solve leaves no assignment behind either.
  holder->clearState();
  // The holder is empty at this point. The throw unwinds the scope, so the assignment's destructor
  // runs before the handler is entered and puts the earlier null state back.
  try {
    OptimizationManager::SolverAssignment assignment(manager, OptimizationProblemTypeEnum::NLP,
                                                     OptimizationProblemFlavorEnum::GENERIC, true, holder, solver);
    throw ExternalInterruptionException("stop");
  } catch (const ExternalInterruptionException&) {
  }
  EXPECT_EQ(adapter->adapterState(), nullptr);
}

}  // namespace
}  // namespace qx::opt
