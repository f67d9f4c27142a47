#include "opt/qp/SQPSolver.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/qp/QPsolver.h"
#include "opt/qp/QPTestSupport.h"
#include "opt/qp/SQPOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::QuadraticAdapter;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

std::shared_ptr<OptionsList> sqpOptions() { return testing::qpOptions(); }

// ½ xᵀx + cᵀx with the row x0 + x1 within [l, u] on [−10, 10]², standing at x.
std::shared_ptr<QuadraticAdapter> problem(const Eigen::Vector2d& c, double l, double u, const Eigen::Vector2d& x) {
  return std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), c, Eigen::MatrixXd::Ones(1, 2), vec({l}),
                                            vec({u}), vec({-10, -10}), vec({10, 10}), x);
}

TEST(SQPSolver, AnswersItsCapabilities) {
  SQPSolver solver(sqpOptions());
  EXPECT_EQ(solver.name(), "SQPSolver");
  EXPECT_EQ(solver.minimalConstraintsNumber(), 1);
  EXPECT_EQ(solver.maximalConstraintsNumber(), 10000);
  EXPECT_EQ(solver.maximalDimensionality(), 100000);
  EXPECT_EQ(solver.maximalObjectivesLinearity(), ExternalUserProblemEnums::GENERIC);
  EXPECT_EQ(solver.maximalConstraintsLinearity(), ExternalUserProblemEnums::GENERIC);
  EXPECT_FALSE(solver.supportsStrictFeasibility());
  EXPECT_TRUE(solver.performsLocalSearch());
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              SolveResult r;
              solver.solveCSP(r, nullptr, nullptr, nullptr, nullptr);
            }),
            "Solver does NOT support CSP");
}

TEST(SQPSolver, LambdaBasedPenaltyUpdateAndItsFloorBelongToTheSolve) {
  const auto options = sqpOptions();
  SQPSolver first(options);
  first.prepareOptions();
  // ε = max(3/100, 2⁻²³) = 0.03, μ = ε + ‖λ‖∞ = 3.03, the slope estimate 0.
  EXPECT_EQ(first.updateBarrier(vec({0, -3, 2}), true), 0.0);
  EXPECT_DOUBLE_EQ(first.barrierFloor(), 0.03);
  EXPECT_DOUBLE_EQ(first.barrier(), 3.03);
  // c = 1 + ε = 1.03; μ > 1.1 c: the mean (3.03 + 1.03)/2.
  first.updateBarrier(vec({0, 1}), false);
  EXPECT_DOUBLE_EQ(first.barrier(), 2.03);
  // c = 10.03 > μ: max(c, 1.5 μ).
  first.updateBarrier(vec({10}), false);
  EXPECT_DOUBLE_EQ(first.barrier(), 10.03);

  // A fresh solver starts from the floor 2⁻²³, not from what another solve raised it to.
  SQPSolver second(options);
  second.prepareOptions();
  second.updateBarrier(vec({0, 0.001}), true);
  EXPECT_DOUBLE_EQ(second.barrierFloor(), 1e-5);
  EXPECT_DOUBLE_EQ(second.barrier(), 0.00101);
  // Preparing the next solve resets the floor of the same solver.
  first.prepareOptions();
  EXPECT_EQ(first.barrierFloor(), 1.1920928955078125e-7);
}

TEST(SQPSolver, SmallStepIsRelativeToThePoint) {
  SQPSolver solver(sqpOptions());
  solver.prepareOptions();
  solver.attach(problem(Eigen::Vector2d(0, 0), -kInf, kInf, Eigen::Vector2d(0, 5)),
                std::make_shared<const Convergence>(false, 1e-10, 1e-5, 1e-10, 1e-14, 1e-5, 1e-8, 1e-5, 1000, 10, 3,
                                                    0.5, true, false, OptimizationProblemFlavorEnum::GENERIC, false,
                                                    -1.0, true, true, false, false, 100, 100, 4, -1.0, -1));
  struct Row {
    double d0, d1;
    bool small;
    int count;
  };
  const Row rows[] = {{1e-9, 0, true, 1}, {0, 5e-7, true, 2}, {1, 0, false, 0}, {0, 1e-3, false, 0}};
  for (const Row& row : rows) {
    solver.setStepAndPoint(vec({row.d0, row.d1}), vec({0, 5}));
    EXPECT_EQ(solver.isSmallStep(true), row.small) << row.d0 << " " << row.d1;
    EXPECT_EQ(solver.smallStepsCount(), row.count);
  }
}

TEST(SQPSolver, LeastSquaresMultipliersTakeTheSignOfTheActiveSide) {
  // The row x0 + x1 is active at its bound; the multiplier y solves min ‖a·y + g‖ with
  // a = (1, 1) and g = x + c: y = −(g0 + g1)/2, then signed by the active side and clamped
  // to "maximal_starting_lambda".
  struct Row {
    const char* what;
    double c0, c1, l, u;
    Eigen::Vector2d x;
    double expected;
  };
  const Row rows[] = {
      {"lower side active", 0, 0, 1, kInf, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"lower side, gradient pushing away", -1, -1, 1, kInf, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"upper side active", 0, 0, -kInf, 1, Eigen::Vector2d(0.5, 0.5), 0.5},
      {"equality", 0, 0, 1, 1, Eigen::Vector2d(0.5, 0.5), -0.5},
      {"clamped", -1e9, -1e9, -kInf, 1, Eigen::Vector2d(0.5, 0.5), 8388608.0},
      {"inactive row", 0, 0, -kInf, 5, Eigen::Vector2d(0.5, 0.5), 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SQPSolver solver(sqpOptions());
    solver.prepareOptions();
    solver.attach(problem(Eigen::Vector2d(row.c0, row.c1), row.l, row.u, row.x), testing::qpConvergence(false));
    SparseVector lambda;
    solver.estimateMultipliers(0, lambda);
    ASSERT_EQ(lambda.size(), 1);
    EXPECT_NEAR(lambda.coeff(0), row.expected, 1e-9 * std::max(1.0, std::abs(row.expected)));
  }
}

TEST(SQPSolver, QPMultipliersAreNegatedOnTheLowerSideOfConstraintRows) {
  struct Row {
    const char* what;
    ActiveConstraintKindEnum kind;
    ActiveConstraintTypeEnum type;
    double lambda;
    double expected;  // at index 1 of three constraints
  };
  const Row rows[] = {
      {"row at its lower side", ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_LOWER, 2.5, -2.5},
      {"row at its lower side, negative multiplier", ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_LOWER, -1.5, 1.5},
      {"row at its upper side", ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_UPPER, 2.5, 2.5},
      {"equality row", ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_BOTH, -2.5, -2.5},
      {"variable bound", ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_LOWER, 2.5, 0.0},
      {"objective row", ACTIVE_OBJECTIVE, ACTIVE_CONSTRAINT_UPPER, 2.5, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ActiveConstraintRecord record;
    record.kind = row.kind;
    record.type = row.type;
    record.index = 1;
    record.lambda = row.lambda;
    const SparseVector lambda = SQPSolver::qpMultipliersOf({record}, 3);
    ASSERT_EQ(lambda.size(), 3);
    EXPECT_EQ(lambda.coeff(0), 0.0);
    EXPECT_EQ(lambda.coeff(1), row.expected);
    EXPECT_EQ(lambda.coeff(2), 0.0);
  }
  // A whole working set: each row keeps its own sign, bounds of the same index add nothing.
  std::vector<ActiveConstraintRecord> set(4);
  set[0] = {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_LOWER, 0, 1.0};
  set[1] = {ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_UPPER, 0, 7.0};
  set[2] = {ACTIVE_CONSTRAINT_GENERIC, ACTIVE_CONSTRAINT_UPPER, 2, 3.0};
  set[3] = {ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_LOWER, 1, 5.0};
  const Eigen::VectorXd dense = SQPSolver::qpMultipliersOf(set, 3);
  EXPECT_EQ(dense, vec({-1.0, 0.0, 3.0}));
}

// A model that records the assignment it carries whenever its gradient is asked.
class WatchedModel : public QuadraticAdapter {
 public:
  using QuadraticAdapter::QuadraticAdapter;
  ConstVectorPtr objectiveGradient() override {
    seen.push_back(adapterState());
    return QuadraticAdapter::objectiveGradient();
  }
  void evaluateObjectiveGradient(const Eigen::VectorXd& x, Eigen::VectorXd& out, const DiffParameters& d) override {
    seen.push_back(adapterState());
    QuadraticAdapter::evaluateObjectiveGradient(x, out, d);
  }
  std::vector<AdapterStatePtr> seen;
};

// The QP sub-solve runs as the nested manager's running solver of the model's internal
// generic NLP, so that the solves nested below it see the assignment; the state the model
// had comes back afterwards, and a model that already carries the assignment is refused.
TEST(SQPSolver, TheQPSubSolveIsTheNestedManagersRunningSolver) {
  const auto options = sqpOptions();
  OptimizationManager nested(options, nullptr, false, false);
  auto model = std::make_shared<WatchedModel>(Eigen::MatrixXd::Identity(2, 2), vec({-1, -1}),
                                              Eigen::MatrixXd::Ones(1, 2), vec({-kInf}), vec({1}), vec({-10, -10}),
                                              vec({10, 10}), vec({0, 0}));
  const auto outer = std::make_shared<AdapterState>(OptimizationProblemTypeEnum::NLP,
                                                    OptimizationProblemFlavorEnum::QN_DESCENT, false, nullptr);
  model->stateHolder()->setState(outer);
  auto qp = std::make_shared<QPsolver>(options);
  const SolveResult result = SQPSolver::solveQPAsRunningSolver(nested, qp, model, testing::qpConvergence(true),
                                                               nullptr, nullptr, nullptr);
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_NEAR(((*model->currentPoint()) - vec({0.5, 0.5})).norm(), 0, 1e-10);
  ASSERT_FALSE(model->seen.empty());
  for (const AdapterStatePtr& state : model->seen) {
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->problemType, OptimizationProblemTypeEnum::NLP);
    EXPECT_EQ(state->flavor, OptimizationProblemFlavorEnum::GENERIC);
    EXPECT_FALSE(state->external);
    EXPECT_EQ(state->optimizer, qp);
  }
  EXPECT_EQ(model->adapterState(), outer);

  model->stateHolder()->setState(std::make_shared<AdapterState>(
      OptimizationProblemTypeEnum::NLP, OptimizationProblemFlavorEnum::GENERIC, false, std::make_shared<QPsolver>(options)));
  const auto held = model->adapterState();
  model->seen.clear();
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] {
              SQPSolver::solveQPAsRunningSolver(nested, qp, model, testing::qpConvergence(true), nullptr, nullptr,
                                                nullptr);
            }),
            "SQPSolver: QP solver causes dead-lock!");
  EXPECT_TRUE(model->seen.empty());
  EXPECT_EQ(model->adapterState(), held);
}

TEST(SQPSolver, CorrectionMovesOntoViolatedRows) {
  // At (0, 0) the row x0 + x1 >= 1 is violated by 1: the least-norm correction (0.5, 0.5).
  SQPSolver solver(sqpOptions());
  solver.prepareOptions();
  solver.attach(problem(Eigen::Vector2d(0, 0), 1, kInf, Eigen::Vector2d(0, 0)), testing::qpConvergence(false));
  SparseVector correction;
  solver.estimateMultipliers(2, correction);
  ASSERT_EQ(correction.size(), 2);
  EXPECT_NEAR(correction.coeff(0) + correction.coeff(1), 1.0, 1e-9);
  EXPECT_EQ(testing::whatOf<Exception>([&] { solver.estimateMultipliers(3, correction); }), "Should NOT be here!");
}

// A solver whose restoration solve is scripted: it records whether it was given a
// terminator, shows the terminator a point when asked to, moves the adapter to where the
// nested solve would end and answers the scripted status.
class ScriptedRestoration : public SQPSolver {
 public:
  ScriptedRestoration(std::shared_ptr<OptionsList> options, std::shared_ptr<QuadraticAdapter> adapter)
      : SQPSolver(std::move(options)), adapter_(std::move(adapter)) {}

  EnumWrapper<OptimizerStatusEnum> status = SUCCESS;
  Eigen::VectorXd reach = vec({0.5, 0.6});
  Eigen::VectorXd offer;  // empty: the terminator is shown nothing
  std::vector<bool> partial;

 protected:
  EnumWrapper<OptimizerStatusEnum> solveRestorationProblem(const std::shared_ptr<OptimizationProblemDetails>&,
                                                           CSPTerminatorInterface* terminator,
                                                           Eigen::VectorXd& reached) override {
    partial.push_back(terminator != nullptr);
    if (terminator && offer.size() > 0) {
      Eigen::VectorXd c(1);
      adapter_->evaluateConstraints(offer, c);
      terminator->checkPoint(offer, c);
    }
    adapter_->placePoint(reach);
    reached = reach;
    return status;
  }

 private:
  std::shared_ptr<QuadraticAdapter> adapter_;
};

// ½ xᵀx under x0 + x1 >= 1, standing at the infeasible origin.
struct Restoration {
  explicit Restoration(int forceProof = 50) {
    options->setValue<int>("/Algorithms/SQPSolver/force_proof_infeasibility", forceProof);
    solver.startSolve(adapter, testing::qpConvergence(false), nullptr);
    solver.recordFilterEnvelope();
  }
  std::shared_ptr<OptionsList> options = sqpOptions();
  std::shared_ptr<QuadraticAdapter> adapter = problem(Eigen::Vector2d(0, 0), 1, kInf, Eigen::Vector2d(0, 0));
  ScriptedRestoration solver{options, adapter};
};

TEST(SQPRestoration, TheFirstCallsArePartialThenEveryCallIsFull) {
  for (const int forceProof : {0, 2}) {
    SCOPED_TRACE(forceProof);
    Restoration run(forceProof);
    for (int call = 0; call < 4; ++call) EXPECT_EQ(run.solver.restoreFeasibility(), SUCCESS);
    EXPECT_EQ(run.solver.restorationCount(), 4);
    const std::vector<bool> expected =
        forceProof == 0 ? std::vector<bool>{false, false, false, false} : std::vector<bool>{true, true, false, false};
    EXPECT_EQ(run.solver.partial, expected);
  }
  // A fresh solve starts counting again.
  Restoration run(1);
  run.solver.restoreFeasibility();
  run.solver.startSolve(run.adapter, testing::qpConvergence(false), nullptr);
  run.solver.restoreFeasibility();
  EXPECT_EQ(run.solver.partial, (std::vector<bool>{true, true}));
}

TEST(SQPRestoration, TheNestedStatusDecidesTheOutcomeAndWhereTheAdapterStays) {
  const Eigen::VectorXd feasible = vec({0.5, 0.6});    // x0 + x1 = 1.1
  const Eigen::VectorXd infeasible = vec({0.2, 0.2});  // x0 + x1 = 0.4
  struct Row {
    OptimizerStatusEnum nested;
    bool reachFeasible;
    OptimizerStatusEnum expected;
  };
  const Row rows[] = {
      {SUCCESS, true, SUCCESS},
      {SUCCESS, false, SUCCESS},  // taken over without a feasibility test
      {IMPROVED, true, SUCCESS},
      {IMPROVED, false, INFEASIBLE_PROBLEM},
      {NO_CHANGE, true, SUCCESS},
      {NO_CHANGE, false, INFEASIBLE_PROBLEM},
      {MAXIMAL_ITERATIONS_REACHED, true, SUCCESS},
      {MAXIMAL_ITERATIONS_REACHED, false, MAXIMAL_ITERATIONS_REACHED},
      {INFEASIBLE_PROBLEM, true, INFEASIBLE_PROBLEM},
      {INVALID_PROBLEM, true, INVALID_PROBLEM},
      {INTERNAL_ERROR, true, INTERNAL_ERROR},
      {INVALID_OPTION, true, INVALID_OPTION},
      {USER_TERMINATED, true, USER_TERMINATED},
      {NAN_INF_PROBLEM, true, NAN_INF_PROBLEM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(EnumWrapper<OptimizerStatusEnum>(row.nested).toString() +
                 std::string(row.reachFeasible ? " feasible" : " infeasible"));
    Restoration run;
    run.solver.status = row.nested;
    run.solver.reach = row.reachFeasible ? feasible : infeasible;
    const int designsSet = run.adapter->designsSet;
    EXPECT_EQ(run.solver.restoreFeasibility(), row.expected);
    if (row.expected == SUCCESS) {
      // The reached point is the trial point; the adapter is given back its entry design.
      EXPECT_EQ(run.solver.point(), run.solver.reach);
      EXPECT_DOUBLE_EQ(run.solver.objectiveValue(), 0.5 * run.solver.reach.squaredNorm());
      EXPECT_EQ(*run.adapter->currentPoint(), vec({0, 0}));
      EXPECT_EQ(run.adapter->designsSet, designsSet + 1);
    } else {
      // The trial point stays; the adapter stays where the nested solve left it.
      EXPECT_EQ(run.solver.point(), vec({0, 0}));
      EXPECT_EQ(run.solver.objectiveValue(), 0.0);
      EXPECT_EQ(*run.adapter->currentPoint(), run.solver.reach);
      EXPECT_EQ(run.adapter->designsSet, designsSet);
    }
  }
  Restoration run;
  run.solver.status = UNSUPPORTED_PROBLEM;
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] { run.solver.restoreFeasibility(); }), "Unsupported problem (FRP)");
}

TEST(SQPRestoration, APartialRestoreTakesThePointTheFilterRecorded) {
  Restoration run;
  // The filter accepts (0.5, 0.6) and records it; the nested solve goes on to (2, 2).
  run.solver.offer = vec({0.5, 0.6});
  run.solver.reach = vec({2, 2});
  EXPECT_EQ(run.solver.restoreFeasibility(), SUCCESS);
  EXPECT_EQ(run.solver.point(), vec({0.5, 0.6}));
  EXPECT_DOUBLE_EQ(run.solver.objectiveValue(), 0.305);
  EXPECT_EQ(*run.adapter->currentPoint(), vec({0, 0}));

  // A full restore gives the filter nothing to record: the reached point is taken.
  Restoration full(0);
  full.solver.offer = vec({0.5, 0.6});
  full.solver.reach = vec({2, 2});
  EXPECT_EQ(full.solver.restoreFeasibility(), SUCCESS);
  EXPECT_EQ(full.solver.point(), vec({2, 2}));
  EXPECT_DOUBLE_EQ(full.solver.objectiveValue(), 4.0);
}

TEST(SQPRestoration, WithoutAProblemUnderTheAdapterThereIsNothingToRestore) {
  // The real nested solve needs the multi-objective problem under the adapter.
  const auto options = sqpOptions();
  const auto adapter = problem(Eigen::Vector2d(0, 0), 1, kInf, Eigen::Vector2d(0, 0));
  SQPSolver solver(options);
  solver.startSolve(adapter, testing::qpConvergence(false), nullptr);
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] { solver.restoreFeasibility(); }), "Unsupported problem (FRP)");
}

}  // namespace
}  // namespace qx::opt
