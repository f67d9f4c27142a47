// The iterative constraint-satisfaction solver over the real adapter chain with the full
// option root: its outer loop, its budget, and the status of an end without a feasible point.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/global/CSPsolverUNLP.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

constexpr double kNone = 3.4028234663852886e38;

// Constraints only: x0 + x1 <= bound and x0 − x1 = 0.5 on [−5, 5]², from (3, 3).
class Constraints : public ClosedForm {
 public:
  explicit Constraints(double bound) {
    lower = vec({-5, -5});
    upper = vec({5, 5});
    start = vec({3, 3});
    cl = vec({-kNone, 0.5});
    cu = vec({bound, 0.5});
    f = [](const Eigen::VectorXd&) { return 0.0; };
    g = [](const Eigen::VectorXd&) { return Eigen::VectorXd(Eigen::VectorXd::Zero(2)); };
    c = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(vec({x[0] + x[1], x[0] - x[1]})); };
    jacobian = [](const Eigen::VectorXd&) {
      return Eigen::MatrixXd((Eigen::MatrixXd(2, 2) << 1, 1, 1, -1).finished());
    };
    constraintLinearity = {0, 0};
  }
  int32_t objectivesCount() override { return 0; }
};

struct CSPRun {
  std::shared_ptr<MOPAdapter> adapter;
  SolveResult result;
};

CSPRun solve(double bound, int iterations, bool throughMOP) {
  installOptimizer();
  const auto o = std::make_shared<OptionsList>(Registry::instance());
  auto layer = std::make_shared<UserInterface>(std::make_shared<Constraints>(bound), 0.0, nullptr, nullptr, 512,
                                               OPTIMAL_SELECTION_EXTENDED, 0.0);
  CSPRun run{std::make_shared<MOPAdapter>(o, layer), {}};
  OptimizationProblemDetails details(o, nullptr);
  details.setConstraintsTolerance(1e-6);
  if (iterations >= 0) details.setMaximalIterations(iterations);
  CSPsolverUNLP solver(o);
  if (throughMOP) {
    solver.solveMOP(run.result, run.adapter, details.createConvergence(), nullptr);
  } else {
    solver.solveCSP(run.result, run.adapter, details.createConvergence(), nullptr, nullptr);
  }
  return run;
}

class CSPLog : public testing::LogRecorder {
 public:
  CSPLog() : LogRecorder({LoggingFacilityEnum::CSP}) {}
  // The position of the first line that holds the fragment; the line count when none does.
  size_t lineOf(const std::string& fragment) const {
    const auto& texts = appender()->texts();
    size_t i = 0;
    while (i < texts.size() && texts[i].find(fragment) == std::string::npos) ++i;
    return i;
  }
};

TEST(CSPsolverUNLP, OuterIterationsReachAFeasiblePoint) {
  CSPLog log;
  const CSPRun run = solve(1.0, -1, false);
  EXPECT_EQ(run.result.first, SUCCESS);
  EXPECT_TRUE(run.adapter->isCurrentFeasible(1e-6));
  const Eigen::VectorXd x = *run.adapter->currentPoint();
  EXPECT_LE(x[0] + x[1], 1.0 + 1e-5);
  EXPECT_NEAR(x[0] - x[1], 0.5, 1e-5);
  const size_t lines = log.appender()->texts().size();
  EXPECT_EQ(log.lineOf("Iterative CSP started"), 0u);
  EXPECT_LT(log.lineOf("iteration 0 at zeta "), log.lineOf("Iterative CSP finished"));
  EXPECT_LT(log.lineOf("Iterative CSP finished"), lines);
  EXPECT_EQ(log.lineOf("Overall CSP status SUCCESS [convergence "), lines - 1);
}

TEST(CSPsolverUNLP, EndsWithoutFeasiblePointByWhoMadeTheTest) {
  struct Case {
    const char* name;
    double bound;
    int iterations;
    bool throughMOP;
    OptimizerStatusEnum status;
  };
  // x0 + x1 <= −20 cannot hold on the box. A test made by the solver itself reports the
  // problem infeasible; one handed in (solveMOP makes its own for the call) only IMPROVED.
  const Case cases[] = {
      {"no budget", 1.0, 0, false, INFEASIBLE_PROBLEM},
      {"infeasible", -20.0, -1, false, INFEASIBLE_PROBLEM},
      {"infeasible through solveMOP", -20.0, -1, true, IMPROVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSPLog log;
    const CSPRun run = solve(c.bound, c.iterations, c.throughMOP);
    EXPECT_EQ(run.result.first, c.status);
    EXPECT_FALSE(run.adapter->isCurrentFeasible(1e-6));
    const size_t lines = log.appender()->texts().size();
    if (c.iterations == 0) {
      EXPECT_EQ(log.lineOf("Iterative CSP finished"), log.lineOf("Iterative CSP started") + 1);
    } else {
      EXPECT_LT(log.lineOf("iteration 0 at zeta "), log.lineOf("Iterative CSP finished"));
    }
    EXPECT_EQ(log.lineOf("termination criterium FAILED"), lines - 1);
  }
}

}  // namespace
}  // namespace qx::opt
