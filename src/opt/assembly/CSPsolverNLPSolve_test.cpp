// The constraint-satisfaction solve over the slack problem, on the real adapter chain with the
// full option root: a feasible point found, an infeasible problem, and the last resort of a
// solve whose termination test kept nothing: the best feasible design of the archive.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/global/CSPsolverNLP.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/nlp/NLPfeasibilityAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

constexpr double kNone = 3.4028234663852886e38;

// Constraints only: x0² + x1² <= radius² and x0 − x1 = 0.5 on [−5, 5]², from (3, 3).
class Disk : public ClosedForm {
 public:
  explicit Disk(double radius) {
    lower = vec({-5, -5});
    upper = vec({5, 5});
    start = vec({3, 3});
    cl = vec({-kNone, 0.5});
    cu = vec({radius * radius, 0.5});
    f = [](const Eigen::VectorXd&) { return 0.0; };
    g = [](const Eigen::VectorXd&) { return Eigen::VectorXd(Eigen::VectorXd::Zero(2)); };
    c = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(vec({x[0] * x[0] + x[1] * x[1], x[0] - x[1]})); };
    jacobian = [](const Eigen::VectorXd& x) {
      return Eigen::MatrixXd((Eigen::MatrixXd(2, 2) << 2 * x[0], 2 * x[1], 1, -1).finished());
    };
    constraintLinearity = {2, 0};
  }
  int32_t objectivesCount() override { return 0; }
};

std::shared_ptr<OptionsList> optionRoot() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// With differenced gradients (no analytic ones) the adapter keeps an archive of its designs.
std::shared_ptr<MOPAdapter> diskAdapter(const std::shared_ptr<OptionsList>& o, double radius, bool analytic = true) {
  auto problem = std::make_shared<Disk>(radius);
  problem->analytic = analytic;
  auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  return std::make_shared<MOPAdapter>(o, layer);
}

std::shared_ptr<const Convergence> convergence(const std::shared_ptr<OptionsList>& o) {
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-6);
  return details.createConvergence();
}

TEST(CSPsolverNLP, SolvesTheSlackProblemToAFeasiblePointOrTheLeastViolation) {
  struct Case {
    const char* name;
    double radius;
    OptimizerStatusEnum status;
  };
  // x0 − x1 = 0.5 keeps |x|² >= 0.125, at (0.25, −0.25): a disk of radius 0.3 cannot be
  // reached. There the slack problem's optimum (the equality exact, the disk's slack
  // 0.125 − 0.09; leaving the line costs more than it saves) is that point.
  const Case cases[] = {{"feasible", 1.0, SUCCESS}, {"infeasible", 0.3, INFEASIBLE_PROBLEM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = optionRoot();
    const auto adapter = diskAdapter(o, c.radius);
    CSPsolverNLP solver(o);
    SolveResult result;
    solver.solveCSP(result, adapter, convergence(o), nullptr, nullptr);
    EXPECT_EQ(result.first, c.status);
    EXPECT_EQ(adapter->isCurrentFeasible(1e-6), c.status == SUCCESS);
    const Eigen::VectorXd x = *adapter->currentPoint();
    EXPECT_NEAR(x[0] - x[1], 0.5, 1e-5);
    if (c.status == SUCCESS) {
      EXPECT_LE(x.squaredNorm(), c.radius * c.radius + 1e-5);
    } else {
      EXPECT_NEAR(x[0], 0.25, 1e-4);
      EXPECT_NEAR(x[1], -0.25, 1e-4);
    }
  }
}

// Accepts nothing and keeps nothing: the solve's own answer is all there is.
class RefusingTerminator : public CSPTerminatorInterface {
 public:
  bool checkPoint(const Eigen::VectorXd&, const Eigen::VectorXd&) override { return false; }
  void reset() override {}
  double regulator() override { return 0.0; }
  bool result(Eigen::VectorXd&, Eigen::VectorXd&) override { return false; }
};

TEST(CSPsolverNLP, WithoutAKeptPointTheBestFeasibleArchivedDesignIsTaken) {
  const auto o = optionRoot();
  const auto adapter = diskAdapter(o, 1.0, false);
  // Two designs reach the archive, one inside the disk on the line, one outside it; the
  // adapter stands at the start (3, 3), violating both constraints.
  Eigen::VectorXd c(2);
  adapter->evaluateConstraints(vec({0.5, 0.0}), c);
  adapter->evaluateConstraints(vec({4.0, 3.5}), c);
  ASSERT_FALSE(adapter->isCurrentFeasible(1e-6));
  RefusingTerminator terminator;
  NLPfeasibilityAdapter feasibility(o, adapter, 1e-6, &terminator);
  // Entry 0 of the slack problem's archive is the feasible design, its slacks all 0.
  DesignArchiveEntry best;
  ASSERT_TRUE(feasibility.archiveEntry(best, 0));
  EXPECT_EQ(best.x, vec({0.5, 0.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(best.f, vec({0.0}));
  // The solve kept no point (a refused search, status SUCCESS): the adapter is moved to the
  // archived design and the problem is solved.
  SolveResult result{SUCCESS, ConvergenceStatusEnum::NEED_TO_CONTINUE};
  EXPECT_STREQ(adoptFeasibilityResult(result, *adapter, feasibility, terminator, 1e-6, false), "FAILED");
  EXPECT_EQ(result.first, SUCCESS);
  EXPECT_EQ(*adapter->currentPoint(), vec({0.5, 0.0}));
}

}  // namespace
}  // namespace qx::opt
