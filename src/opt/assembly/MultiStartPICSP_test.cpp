// The multistart solver's constraint-satisfaction solve over the real adapter chain: a
// feasible start needs nothing, an infeasible one ends feasible. (Not a concurrency test:
// its surrogate-based stage runs OpenMP regions, which the thread sanitizer cannot follow.)

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/MultiStartPI.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// 0 ≤ x0² + x1² ≤ 1 on [−3, 3]² from the given start, no objective.
class Disk : public UserProblemInterface {
 public:
  explicit Disk(double start) : start_(start) {}
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = -3, u[0] = u[1] = 3; }
  bool defineInitialGuess(double* x) override {
    x[0] = x[1] = start_;
    return true;
  }
  int32_t objectivesCount() override { return 0; }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
  int32_t constraintsCount() override { return 1; }
  void defineConstraintsBounds(double* l, double* u) override { l[0] = 0, u[0] = 1; }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = x[0] * x[0] + x[1] * x[1];
  }

 private:
  double start_;
};

TEST(MultiStartPICSP, FromAFeasibleAndAnInfeasibleStart) {
  installOptimizer();
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  OptimizationProblemDetails details(options, nullptr);
  details.setGlobalPhaseIntensity(0.5);
  const auto convergence = details.createConvergence();
  for (const double start : {0.5, 2.0}) {
    LogRecorder log({LoggingFacilityEnum::MultiStartPI});
    auto layer = std::make_shared<UserInterface>(std::make_shared<Disk>(start), 0.0, nullptr, nullptr, 512,
                                                 OPTIMAL_SELECTION_EXTENDED, 0.0);
    auto mop = std::make_shared<MOPAdapter>(options, layer);
    MultiStartPI solver(options);
    SolveResult r;
    solver.solveMOP(r, mop, convergence, nullptr);  // no objectives: the constraint-satisfaction solve
    EXPECT_EQ(r.first, SUCCESS) << start;
    EXPECT_TRUE(mop->isCurrentFeasible(convergence->constraintsTolerance())) << start;
    EXPECT_EQ(log.containing("Feasible input, nothing to do").size(), start < 1 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qx::opt
