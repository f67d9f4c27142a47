// The set-up of a surrogate-based run and its solve entry over the real option set and models.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

std::shared_ptr<OptionsList> allOptions() {
  installOptimizer();
  return std::make_shared<OptionsList>(Registry::instance());
}

// (x0 − 1)² + (x1 + 0.5)² on [−2, 2]² with the given objective cost, and the given constraints
// x0 + x1 ≥ 1 by cost.
class Quadratic : public UserProblemInterface {
 public:
  // The tests set these fields between construction and the run. The count and cost callbacks read
  // them, so one class covers the expensive, the cheap, the refused and the constraint-only
  // problems.
  int32_t objectives = 1;
  int32_t objectiveCost = 1;
  std::vector<int32_t> constraintCosts;
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override { l[0] = l[1] = -2, u[0] = u[1] = 2; }
  int32_t objectivesCount() override { return objectives; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + objectives, objectiveCost); }
  // There is one constraint for each listed cost, so an empty list means an unconstrained problem.
  int32_t constraintsCount() override { return int32_t(constraintCosts.size()); }
  void defineConstraintsCosts(int32_t* c) override { std::copy(constraintCosts.begin(), constraintCosts.end(), c); }
  void defineConstraintsBounds(double* l, double* u) override {
    // The upper bound is far beyond any sum that the box allows, at most 4, so only the lower
    // bound 1 can bind. The objective's own minimum (1, −0.5) has the sum 0.5 and violates it.
    for (size_t j = 0; j < constraintCosts.size(); ++j) l[j] = 1.0, u[j] = 3.4028234663852886e38;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = (x[0] - 1) * (x[0] - 1) + (x[1] + 0.5) * (x[1] + 0.5);
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    for (size_t j = 0; j < constraintCosts.size(); ++j) out[j] = x[0] + x[1];
  }
};

class Stop : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  // Answers the first question with a refusal to go on, which the set-up has to turn into a user
  // termination.
  bool watch(bool, bool) override { return false; }
};

// Keeps the state and the status outside the solver, which lives only inside run, so the tests can
// look at what the set-up left behind.
struct RunFixture {
  std::shared_ptr<OptionsList> options = allOptions();
  // This initializer already calls a member function that reads the options; it works because the
  // options are declared, and so initialized, first.
  std::shared_ptr<const Convergence> convergence = convergenceAt(0.5);
  std::shared_ptr<const Convergence> convergenceAt(double intensity) const {
    OptimizationProblemDetails details(options, nullptr);
    details.setGlobalPhaseIntensity(intensity);
    return details.createConvergence();
  }
  ProbabilityImprovement::RunState state;
  // Starts as success, so a user termination seen by a test must have been written by the set-up.
  EnumWrapper<OptimizerStatusEnum> status{OptimizerStatusEnum::SUCCESS};
  // A false return means that the set-up ended the run in an orderly way, with the reason in the
  // status. A problem that is refused outright leaves by an exception instead.
  bool run(std::shared_ptr<UserProblemInterface> p, int budget, std::shared_ptr<UserProgressInterface> w = nullptr) {
    const ProbabilityImprovement pi(options);
    return pi.setUpRun(state, status, p, w, convergence, budget, nullptr, nullptr, nullptr);
  }
};

TEST(SBORunSetUp, RefusesProblemsWithoutExpensiveResponses) {
  struct Case {
    int32_t objectiveCost;
    std::vector<int32_t> constraintCosts;
    std::string message;
  };
  // Cost 0 does not count as expensive, so the first two cases have nothing to model, with or
  // without a constraint. Costs 2 and 3 are outside the accepted values, and the message tells
  // whether an objective or a constraint carried them.
  for (const auto& c : std::vector<Case>{{0, {}, "No expensive observables found!"},
                                         {0, {0}, "No expensive observables found!"},
                                         {2, {}, "Illegal objective cost value"},
                                         {1, {3}, "Illegal constraint cost value"}}) {
    RunFixture s;
    auto p = std::make_shared<Quadratic>();
    p->objectiveCost = c.objectiveCost;
    p->constraintCosts = c.constraintCosts;
    // The whole text is compared, so a refusal for another reason does not pass.
    EXPECT_EQ(testing::whatOf<Exception>([&] { s.run(p, 40); }), c.message);
  }
}

TEST(SBORunSetUp, BeginsAnExpensiveQuadraticAndAConstraintProblem) {
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    ASSERT_TRUE(s.run(std::make_shared<Quadratic>(), 40));
    // The positive budget passed in is taken over unchanged and marked as given by the caller.
    EXPECT_EQ(s.state.budget.budget, 40);
    EXPECT_TRUE(s.state.budget.explicitly);
    EXPECT_EQ(log.containing("BEGIN SBO optimization: mode NORMAL, type EI, kind CUSTOM").size(), 1u);
    EXPECT_TRUE(s.state.criterion != nullptr);
    EXPECT_EQ(s.state.expensiveCount, 1);
  }
  {
    // Scenario AUTO below intensity 0.01 runs as PI_STUPID.
    RunFixture s;
    // Replaces the record built at intensity 0.5 before run passes it on. The problem and the
    // budget stay those of the block above, so the change of type from EI to PI comes from the
    // intensity alone.
    s.convergence = s.convergenceAt(0.005);
    LogRecorder log({LoggingFacilityEnum::SBO});
    ASSERT_TRUE(s.run(std::make_shared<Quadratic>(), 40));
    EXPECT_EQ(
        log.containing("BEGIN SBO optimization: mode NORMAL, type PI, kind CUSTOM, using PI_STUPID scenarion").size(),
        1u);
    EXPECT_TRUE(s.state.targets.empty());
  }
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    auto csp = std::make_shared<Quadratic>();
    // Without objectives the constraint of cost 1 is the only expensive response. It is enough for
    // the set-up to go ahead, but in another mode and without a criterion.
    csp->objectives = 0;
    csp->constraintCosts = {1};
    ASSERT_TRUE(s.run(csp, 30));
    EXPECT_EQ(log.containing("BEGIN SBO optimization: mode GLOBAL_FRP").size(), 1u);
    EXPECT_FALSE(s.state.criterion);
  }
  {
    RunFixture s;
    LogRecorder log({LoggingFacilityEnum::SBO});
    // The problem and budget are those that succeed in the first block, so only the watcher can be
    // the cause of the early end.
    EXPECT_FALSE(s.run(std::make_shared<Quadratic>(), 40, std::make_shared<Stop>()));
    EXPECT_EQ(s.status.value(), OptimizerStatusEnum::USER_TERMINATED);
  }
}

// The solve entry: its guards, and what it leaves to the caller when the run fails.

// n variables in [0, 1], one objective of the given cost.
class Box : public UserProblemInterface {
 public:
  Box(int32_t n, int32_t cost) : n_(n), cost_(cost) {}
  int32_t variablesCount() override { return n_; }
  void defineBounds(double* l, double* u) override { std::fill(l, l + n_, 0.0), std::fill(u, u + n_, 1.0); }
  void defineObjectivesCosts(int32_t* c) override { c[0] = cost_; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // The counter lets the tests show that a refused or failed solve ended before the problem was
    // evaluated even once.
    ++evaluations;
    out[0] = x[0];
  }
  int evaluations = 0;

 private:
  int32_t n_, cost_;
};

// Serves only as an object with an identity: the test compares pointers and does not depend on the
// values returned.
class Nothing : public DoECriterionInterface {
 public:
  Nothing() : DoECriterionInterface(nullptr, false) {}
  double evaluate(const Eigen::VectorXd&, double, double, int32_t) override { return 0; }
  int32_t dataSize() const override { return 0; }
};

struct SolveFixture {
  std::shared_ptr<OptionsList> options = allOptions();
  std::shared_ptr<const Convergence> convergence = OptimizationProblemDetails(options, nullptr).createConvergence();
  SBOParameters parameters{options};
  // Sized for 401 variables, to match the problem of the size-limit test. The tests with smaller
  // problems therefore drop this archive or put in one of their own dimension.
  std::shared_ptr<LightDesignArchive> designs = std::make_shared<LightDesignArchive>(401, 100000, 1000);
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
  // One variable more than the limit of 400, with an expensive objective, so that the size is the
  // only reason left for a refusal.
  auto problem = std::make_shared<Box>(401, 1);
  EXPECT_EQ(solver.solve(problem, nullptr, fx.convergence, nullptr, 10, &fx.parameters, nullptr),
            OptimizerStatusEnum::UNSUPPORTED_PROBLEM);
  EXPECT_EQ(log.containing("FATAL: SBO methods do not support large scale problems").size(), 1u);
  // The caller's single design is still there and nothing was added; the checks after it show that
  // no evaluation took place and that no thread object was left.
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
  // The fixture's design has 401 coordinates and cannot go with the two variables used here.
  // Without it the run gets as far as the missing expensive response.
  fx.parameters.designArchive.reset();
  fx.parameters.doeCriterion = doe;
  fx.parameters.alternativeDoECriterion = alternative;
  // Cost 0 makes the only objective cheap, which is what the set-up refuses.
  auto problem = std::make_shared<Box>(2, 0);
  try {
    solver.solve(problem, nullptr, fx.convergence, nullptr, 10, &fx.parameters, nullptr);
    // Reached only if the solve returns normally; without this line a missing exception would go
    // unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const InvalidProblem& e) {
    EXPECT_EQ(std::string(e.what()), "No expensive observables found!");
  }
  // Compares pointers, so an object that wraps the caller's criterion would fail even if it
  // behaved the same.
  EXPECT_EQ(fx.parameters.doeCriterion, doe);
  EXPECT_EQ(fx.parameters.alternativeDoECriterion, alternative);
  EXPECT_FALSE(solver.watcher());
  EXPECT_EQ(problem->evaluations, 0);
}

// Two solves that share the caller's design archive: each hands its training set back, and the
// designs the archive already holds (the caller's own and the first run's) are not added again.
TEST(SBOSolve, HandsTheTrainingSetBackOnceAcrossRuns) {
  // Counts at the problem itself, independently of the solver's own bookkeeping, and leaves the
  // formula to the base class.
  struct Counting : Quadratic {
    int evaluations = 0;
    void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr s) override {
      ++evaluations;
      Quadratic::evaluateObjectives(x, out, mask, s);
    }
  };
  SolveFixture fx;
  auto designs = std::make_shared<LightDesignArchive>(2, 100000, 1000);
  // The stored objectives follow the same formula as the problem: 1.25 at (0.5, 0.5), 6.25 at (−1,
  // 1) and 1.25 at (1.5, −1.5). Other numbers would contradict what the solver measures itself.
  for (const auto& p : {Eigen::Vector2d(0.5, 0.5), Eigen::Vector2d(-1, 1), Eigen::Vector2d(1.5, -1.5)}) {
    DesignArchiveEntry e(p, Eigen::VectorXd::Constant(1, (p[0] - 1) * (p[0] - 1) + (p[1] + 0.5) * (p[1] + 0.5)),
                         Eigen::VectorXd());
    designs->insert(e);
  }
  fx.parameters.designArchive = designs;
  int total = 0;
  // Problem and solver are new in each round; only the parameters and the archive they point to
  // survive, so whatever the second run knows of the first comes through the archive.
  for (int run = 0; run < 2; ++run) {
    auto problem = std::make_shared<Counting>();
    ProbabilityImprovement solver(fx.options);
    const auto status = solver.solve(problem, nullptr, fx.convergence, nullptr, 12, &fx.parameters, nullptr);
    EXPECT_TRUE(status == OptimizerStatusEnum::SUCCESS || status == OptimizerStatusEnum::IMPROVED) << status.toString();
    // Holds for the second run as well: the designs inherited from the first do not replace new
    // evaluations altogether.
    EXPECT_GE(problem->evaluations, 1);
    EXPECT_LE(problem->evaluations, 12);
    total += problem->evaluations;
    // The total runs over both rounds. With 9 evaluations in the first and 7 in the second, the
    // sizes would have to be 12 and then 19. A larger archive would mean designs added twice, a
    // smaller one results not handed back.
    EXPECT_EQ(designs->size(), 3 + total) << "run " << run;
  }
}

// A finite design space of 4 integer designs: the budget is cut to the space, every design is
// evaluated at most once, and the run ends with the optimum among its reported designs.
TEST(SBOSolve, AFiniteIntegerSpaceIsExhaustedWithoutEvaluatingADesignTwice) {
  struct Grid : UserProblemInterface {
    std::vector<double> seen;
    int32_t variablesCount() override { return 1; }
    void defineVariablesTypes(int32_t* t) override { t[0] = 1; }
    void defineBounds(double* l, double* u) override { l[0] = 0, u[0] = 3; }
    void defineObjectivesCosts(int32_t* c) override { c[0] = 1; }
    void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
      seen.push_back(x[0]);
      // The continuous minimum 2.2 is not a valid design. Over the integers the values are 4.84,
      // 1.44, 0.04 and 0.64 for 0 to 3, so the optimum is 2 and is unique.
      out[0] = (x[0] - 2.2) * (x[0] - 2.2);
    }
  };
  struct Receiver : UserProgressInterface {
    int finalStatus = -1;
    std::vector<double> xs;
    void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef* x,
                                   const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
      finalStatus = status;
      // Each report replaces the previous one, so after the solve the receiver holds the last
      // report alone.
      xs.clear();
      for (int32_t i = 0; i < count; ++i) xs.push_back(x[i].values[0]);
    }
    bool watch(bool, bool) override { return true; }
  };
  SolveFixture fx;
  fx.parameters.designArchive.reset();
  LogRecorder log({LoggingFacilityEnum::SBO});
  auto problem = std::make_shared<Grid>();
  auto receiver = std::make_shared<Receiver>();
  ProbabilityImprovement solver(fx.options);
  // The budget 0 leaves the choice to the solver, and the log line checked below shows that it is
  // then cut to the four designs of the space.
  const auto status = solver.solve(problem, receiver, fx.convergence, nullptr, 0, &fx.parameters, nullptr);
  EXPECT_TRUE(status == OptimizerStatusEnum::SUCCESS || status == OptimizerStatusEnum::IMPROVED) << status.toString();
  EXPECT_EQ(log.containing("Maximal budget is limited by 4 (design space volume 4, initial guesses 0)").size(), 1u);
  // An upper limit only: the run may stop before it has tried all four designs.
  EXPECT_LE(problem->seen.size(), 4u);
  // Sorting a copy brings equal designs side by side, so a search for equal neighbours finds any
  // repeated evaluation.
  std::vector<double> sorted = problem->seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // Exact comparison: the user function must receive true integers, not values that are merely
  // close to them.
  for (double x : problem->seen) EXPECT_EQ(x, std::floor(x));
  // The status in the last report has to agree with the one the solve returns, so a caller may
  // rely on either.
  EXPECT_EQ(receiver->finalStatus, status.value());
  EXPECT_NE(std::find(receiver->xs.begin(), receiver->xs.end(), 2.0), receiver->xs.end());
  EXPECT_EQ(log.containing("FINISHED SBO ").size(), 1u);
}

}  // namespace
}  // namespace qx::opt
