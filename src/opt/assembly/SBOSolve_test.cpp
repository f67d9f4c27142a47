// The entry of a surrogate-based solve over the real option set: its guards, and what it
// leaves to the caller when the run fails.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// The install call must come before the list is built, because the list is constructed from the
// registry instance that the call is there to fill.
std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// n variables in [0, 1], one objective of the given cost.
class Box : public UserProblemInterface {
 public:
  // The cost decides how the single objective is treated: with 0 the solver finds no expensive
  // observable and throws, so a test that wants an expensive objective passes 1.
  Box(int32_t n, int32_t cost) : n_(n), cost_(cost) {}
  int32_t variablesCount() override { return n_; }
  void defineBounds(double* l, double* u) override { std::fill(l, l + n_, 0.0), std::fill(u, u + n_, 1.0); }
  void defineObjectivesCosts(int32_t* c) override { c[0] = cost_; }
  // Each call is counted, so a test can show that a refused or failed solve never reached the
  // objective.
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++evaluations;
    out[0] = x[0];
  }
  int evaluations = 0;

 private:
  int32_t n_, cost_;
};

// A placeholder criterion: the tests compare only the pointer, so its constant score and empty
// data don't matter.
class Nothing : public DoECriterionInterface {
 public:
  Nothing() : DoECriterionInterface(nullptr, false) {}
  double evaluate(const Eigen::VectorXd&, double, double, int32_t) override { return 0; }
  int32_t dataSize() const override { return 0; }
};

// Members are initialised in declaration order, and both the convergence and the parameters are
// built from the options, so the options must stay first.
struct SolveFixture {
  std::shared_ptr<OptionsList> options = allOptions();
  std::shared_ptr<const Convergence> convergence = OptimizationProblemDetails(options, nullptr).createConvergence();
  SBOParameters parameters{options};
  std::shared_ptr<LightDesignArchive> designs = std::make_shared<LightDesignArchive>(401, 100000, 1000);
  // Stores one point with 401 coordinates, matching the archive's dimension. The parameters share
  // the archive with the fixture, so whatever a solve does to it shows up in designs.
  SolveFixture() {
    DesignArchiveEntry e(Eigen::VectorXd::Constant(401, 0.5));
    designs->insert(e);
    parameters.designArchive = designs;
  }
};

TEST(SBOSolve, RefusesMoreThan400VariablesLeavingTheCallersDataAlone) {
  SolveFixture fx;
  LogRecorder log({LoggingFacilityEnum::SBO});
  ProbabilityImprovement solver(fx.options);
  auto problem = std::make_shared<Box>(401, 1);
  // 401 is the smallest count above the limit of 400. The refusal comes back as a status, not as
  // an exception.
  EXPECT_EQ(solver.solve(problem, nullptr, fx.convergence, nullptr, 10, &fx.parameters, nullptr),
            OptimizerStatusEnum::UNSUPPORTED_PROBLEM);
  EXPECT_EQ(log.containing("FATAL: SBO methods do not support large scale problems").size(), 1u);
  // The one entry is the point inserted by the fixture.
  EXPECT_EQ(fx.designs->size(), 1);
  EXPECT_EQ(problem->evaluations, 0);
  EXPECT_FALSE(solver.threadObject());
}

// A run that throws (here: a problem without expensive responses) leaves the caller's DoE
// criteria as they were given, not wrapped, and the solver without a watcher.
TEST(SBOSolve, AFailedRunGivesTheCallersDoECriteriaBack) {
  SolveFixture fx;
  ProbabilityImprovement solver(fx.options);
  auto doe = std::make_shared<Nothing>();
  auto alternative = std::make_shared<Nothing>();
  // The fixture's archive holds points of 401 coordinates, while this problem has two variables,
  // so it is dropped first.
  fx.parameters.designArchive.reset();
  fx.parameters.doeCriterion = doe;
  fx.parameters.alternativeDoECriterion = alternative;
  auto problem = std::make_shared<Box>(2, 0);
  try {
    solver.solve(problem, nullptr, fx.convergence, nullptr, 10, &fx.parameters, nullptr);
    // Reached only if solve returns normally; it records the failure without leaving the test, so
    // the checks below still run.
    ADD_FAILURE() << "no exception";
  } catch (const InvalidProblem& e) {
    EXPECT_EQ(std::string(e.what()), "No expensive observables found!");
  }
  // Comparing shared pointers compares addresses, so a wrapper left around the criterion would
  // fail here even if it forwarded every call.
  EXPECT_EQ(fx.parameters.doeCriterion, doe);
  EXPECT_EQ(fx.parameters.alternativeDoECriterion, alternative);
  EXPECT_FALSE(solver.watcher());
  EXPECT_EQ(problem->evaluations, 0);
}

}  // namespace
}  // namespace qx::opt
