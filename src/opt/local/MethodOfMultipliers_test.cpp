// The method of multipliers over a closed-form problem, with its sub-problems answered by a
// scripted stand-in for the nested manager: the refusal of vanishing tolerances, the start
// tolerances, the optimal start and the growth of the sub-problem's iteration limit.
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/local/MethodOfMultipliers.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/nlp/NLPaLagAdapter.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/ConvergenceOptions.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

// The registry is static, so it is filled on the first call and shared after that. Each call still
// returns its own option list, so the value that disk() sets for one problem does not carry over
// to the next.
std::shared_ptr<OptionsList> momOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LoggerManager::registerOptions(r);
    MOPAdapter::registerOptions(r);
    DesignArchive::registerOptions(r);
    registerConvergenceOptions(r);
    MethodOfMultipliers::registerOptions(r);
    OptimizationManager::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// Gradient, coordinate and objective tolerances; amend attempts.
std::shared_ptr<const Convergence> convergence(double g, double x, double f, int amends = 0) {
  // The arguments are positional and many are plain numbers that convert silently, so their order
  // must follow the constructor: g goes second, x fourth, f fifth, and the amend attempts
  // eleventh.
  return std::make_shared<const Convergence>(false, g, 1e-5, x, f, 1e-5, 1e-6, 1e-5, 1000, 10, amends, 0.5, true, false,
                                             OptimizationProblemFlavorEnum::GENERIC, false, -1.0, true, true, false,
                                             false, 100, 100, 4, -1.0, -1);
}

// f = x0² + x1², c = x0 + x1 − 1 = 0 in [−5, 5]² from start.
std::shared_ptr<NLPAdapter> disk(const Eigen::VectorXd& start, bool gradients = true) {
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = start;
  // Equal lower and upper limits of 0 make c an equality constraint.
  p->cl = p->cu = vec({0});
  p->analytic = gradients;
  p->f = [](const Eigen::VectorXd& x) { return x.squaredNorm(); };
  p->g = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2 * x); };
  p->c = [](const Eigen::VectorXd& x) { return vec({x[0] + x[1] - 1}); };
  // The constraint is linear, so its Jacobian is the constant row (1, 1) and the point is ignored.
  p->jacobian = [](const Eigen::VectorXd&) { return Eigen::MatrixXd::Ones(1, 2); };
  auto options = momOptions();
  // Clearing the analytic flag alone would leave room for difference gradients. Numerical
  // differentiation is disabled too, so the method has to work from values only.
  if (!gradients) options->setValue<std::string>("/Adapters/allow_numerical_diff", "DISABLED");
  return testing::nlpOver(p, options);
}

// Answers every sub-problem with the scripted status and records what it was asked.
class Scripted : public MethodOfMultipliers {
 public:
  explicit Scripted(EnumWrapper<OptimizerStatusEnum> status) : MethodOfMultipliers(momOptions()), status(status) {}

  struct Asked {
    int iterations;
    double g, x, f;
  };
  EnumWrapper<OptimizerStatusEnum> status;
  std::vector<Asked> asked;

 protected:
  // The adapter argument is ignored, so a scripted sub-problem never moves the point. What the
  // tests see comes from the outer method's own rules and the scripted status.
  EnumWrapper<OptimizerStatusEnum> solveSubproblem(const std::shared_ptr<NLPaLagAdapter>&,
                                                   std::shared_ptr<OptimizationProblemDetails> details,
                                                   const LoggerDataPtr&,
                                                   EnumWrapper<ConvergenceStatusEnum>& kind) override {
    // The numbers are copied out at the time of the call, so each entry shows the limits as that
    // sub-problem received them.
    asked.push_back({details->maximalIterations(), details->gradientTolerance(), details->coordinateTolerance(),
                     details->objectiveTolerance()});
    kind = ConvergenceStatusEnum::NEED_TO_CONTINUE;
    return status;
  }
};

class MoMLog : public testing::LogRecorder {
 public:
  MoMLog() : LogRecorder({LoggingFacilityEnum::MethodOfMultipliers}) {}
};

TEST(MethodOfMultipliers, VanishingTolerancesAreRefusedBeforeAnySubproblem) {
  Scripted mom(SUCCESS);
  SolveResult r;
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] {
              mom.solve(r, disk(vec({2, 2})), convergence(0, 0, 0), nullptr);
            }),
            "All tolerances vanish, will never converge!");
  // The exception alone would not show when the refusal happens; the empty record shows that it
  // comes before the first sub-problem.
  EXPECT_TRUE(mom.asked.empty());
  // A gradient tolerance alone is enough.
  mom.solve(r, disk(vec({2, 2})), convergence(1e-6, 0, 0), nullptr);
  EXPECT_FALSE(mom.asked.empty());
  // No solver for the sub-problem.
  Scripted unsupported(UNSUPPORTED_PROBLEM);
  // The scripted status is an ordinary return value, and the outer method is expected to turn it
  // into an exception.
  EXPECT_EQ(testing::whatOf<UnsupportedProblem>([&] {
              unsupported.solve(r, disk(vec({2, 2})), convergence(1e-6, 0, 0), nullptr);
            }),
            "Unsupported UNLP (MoM)");
}

TEST(MethodOfMultipliers, StartTolerancesWithAndWithoutGradients) {
  // μ0 = max(1, ‖c‖²/|f|) = 1 at (1, 1), so u0 = 0.1.
  const double xTol = 1e-9, fTol = 1e-11, gTol = 1e-7;
  {
    // At (1, 1) f = 2 and c = 1, so the ratio is 1/2 and the lower limit of 1 decides μ0.
    Scripted mom(SUCCESS);
    SolveResult r;
    mom.solve(r, disk(vec({1, 1})), convergence(gTol, xTol, fTol), nullptr);
    ASSERT_FALSE(mom.asked.empty());
    // With gradients only the gradient tolerance starts loose, at 0.1 against the requested 1e-7.
    // The other two arrive exactly as requested.
    EXPECT_DOUBLE_EQ(mom.asked[0].g, 0.1);
    EXPECT_DOUBLE_EQ(mom.asked[0].x, xTol);
    EXPECT_DOUBLE_EQ(mom.asked[0].f, fTol);
  }
  {
    Scripted mom(SUCCESS);
    SolveResult r;
    mom.solve(r, disk(vec({1, 1}), false), convergence(gTol, xTol, fTol), nullptr);
    ASSERT_FALSE(mom.asked.empty());
    // Without gradients the roles swap: the gradient test is off at exactly 0, while the
    // coordinate tolerance starts at 0.1 and the objective tolerance at its square, 0.01.
    EXPECT_EQ(mom.asked[0].g, 0.0);
    EXPECT_NEAR(mom.asked[0].x, 0.1, 1e-15);
    EXPECT_NEAR(mom.asked[0].f, 0.01, 1e-15);
  }
}

TEST(MethodOfMultipliers, AnOptimalStartNeedsNoSubproblem) {
  // (0.5, 0.5): feasible, and ∇f = λ ∇c with the least-squares λ = 1.
  MoMLog log;
  Scripted mom(SUCCESS);
  SolveResult r;
  // Here c = 0.5 + 0.5 − 1 = 0 and ∇f = (1, 1), which equals ∇c = (1, 1), so λ = 1 leaves no
  // gradient of the Lagrangian.
  mom.solve(r, disk(vec({0.5, 0.5})), convergence(1e-6, 1e-9, 1e-11), nullptr);
  EXPECT_EQ(r.first, NO_CHANGE);
  EXPECT_EQ(r.second, ConvergenceStatusEnum::SMALL_GRADIENT);
  EXPECT_TRUE(mom.asked.empty());
  EXPECT_EQ(log.containing("Already at minimum - nothing to do").size(), 1u);
  // The early exit returns without the closing message of a normal run.
  EXPECT_TRUE(log.containing("FINISHED").empty());
}

TEST(MethodOfMultipliers, ASubproblemAtItsLimitDoublesItUpToTheCapThenDisturbs) {
  MoMLog log;
  Scripted mom(MAXIMAL_ITERATIONS_REACHED);
  SolveResult r;
  auto adapter = disk(vec({2, 2}));
  mom.solve(r, adapter, convergence(1e-6, 1e-9, 1e-11, 0), nullptr);
  std::vector<int> limits;
  for (const auto& a : mom.asked) limits.push_back(a.iterations);
  // One comparison checks both the number of sub-problems and their order. Three doublings lead
  // from 100 to 800, and the sub-problem that ends at 800 brings the disturbance message instead
  // of a fourth increase.
  EXPECT_EQ(limits, (std::vector<int>{100, 200, 400, 800}));
  EXPECT_EQ(log.containing("Small iterations limit [increased]").size(), 3u);
  EXPECT_EQ(log.containing("Cannot rise iterations limit, disturb problem as last resort").size(), 1u);
  // No amend attempts: the last sub-problem's status, then the final rule.
  EXPECT_EQ(r.first, IMPROVED);
  EXPECT_EQ(r.second, ConvergenceStatusEnum::NEED_TO_CONTINUE);
  // The iteration count in the message is the number of sub-problems, matching the four recorded
  // limits.
  EXPECT_EQ(
      log.containing("FINISHED NLP optimization with IMPROVED [convergence NEED_TO_CONTINUE] and 4 iterations").size(),
      1u);
}

}  // namespace
}  // namespace qx::opt
