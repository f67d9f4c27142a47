// The multistart solver over the real adapter chain, where its surrogate-based stage runs
// (OpenMP regions, which the thread sanitizer cannot follow: not a concurrency test): the
// constraint-satisfaction solve from a feasible and an infeasible start, and the first
// stage's problem view when a response is linear.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/global/MultiStartPI.h"
#include "opt/nlp/NLPAdapter.h"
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

TEST(MultiStartPIProblems, ConstraintSatisfactionFromAFeasibleAndAnInfeasibleStart) {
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

// f = 2 x0 − x1 + 1 on [−1, 1]², declared linear or generic.
class Plane : public UserProblemInterface {
 public:
  explicit Plane(int32_t linearity) : linearity_(linearity) {}
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = -1, u[0] = u[1] = 1; }
  bool defineInitialGuess(double* x) override {
    x[0] = x[1] = 0.5;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = linearity_; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = 2 * x[0] - x[1] + 1;
  }

 private:
  int32_t linearity_;
};

// The design of experiments of dimension + 1 points completes the linear model; the points
// go to the run's archive, and the cached view answers like the problem.
TEST(MultiStartPIProblems, FirstStageViewOfALinearObjective) {
  installOptimizer();
  const auto options = std::make_shared<OptionsList>(Registry::instance());
  auto layer = std::make_shared<UserInterface>(std::make_shared<Plane>(0), 0.0, nullptr, nullptr, 512,
                                               OPTIMAL_SELECTION_EXTENDED, 0.0);
  auto mop = std::make_shared<MOPAdapter>(options, layer);
  auto view = std::make_shared<NLPAdapter>(options, mop, Eigen::VectorXd::Ones(1));
  auto archive = std::make_shared<LightDesignArchive>(2, 100000, 1000);
  MultiStartPI solver(options);
  const auto prepared = solver.prepareFirstStageProblem(nullptr, view, nullptr, false, nullptr, 1, archive, true, false);
  ASSERT_TRUE(prepared.first);
  ASSERT_TRUE(prepared.second);
  EXPECT_EQ(archive->size(), 3);
  const double x[2] = {0.25, -0.5};
  double f = 0;
  prepared.first->evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_NEAR(f, 2.0, 1e-12);
}

}  // namespace
}  // namespace qx::opt
