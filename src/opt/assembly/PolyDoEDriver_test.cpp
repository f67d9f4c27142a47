// The PolyDoE driver on a fake problem over the full option root: the budget cap, the
// refusals, the guesses against a finite grid, the exhaustive plan and the batches of the
// sampling mode, the stop request and the restoration of infeasible candidates.

#include "opt/assembly/AssemblyTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/doe/PolyDoE.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {
namespace {

// n variables of the given types on [lower, upper], m objectives (the coordinate sum), k
// constraints Σx ≤ bound (linear unless nonlinear is set). Counts the batch calls and the
// designs evaluated; watch answers go.
class FakeProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  FakeProblem(std::vector<int32_t> types, std::vector<double> lower, std::vector<double> upper, int m, int k)
      : types_(std::move(types)), lower_(std::move(lower)), upper_(std::move(upper)), m_(m), k_(k) {}
  int32_t variablesCount() override { return int32_t(types_.size()); }
  void defineVariablesTypes(int32_t* t) override { std::copy(types_.begin(), types_.end(), t); }
  void defineBounds(double* l, double* u) override {
    std::copy(lower_.begin(), lower_.end(), l);
    std::copy(upper_.begin(), upper_.end(), u);
  }
  int32_t objectivesCount() override { return m_; }
  int32_t constraintsCount() override { return k_; }
  void defineConstraintsBounds(double* l, double* u) override {
    for (int j = 0; j < k_; ++j) {
      l[j] = -3.4028234663852886e38;
      u[j] = bound;
    }
  }
  void defineConstraintsLinearity(int32_t* linearity) override {
    for (int j = 0; j < k_; ++j) linearity[j] = nonlinear && j == k_ - 1 ? 2 : 0;
  }
  void evaluateObjectivesBatch(const double* x, const int32_t* xOffsets, double* out, const int32_t* outOffsets,
                               int32_t count, const int32_t* mask, SampleIteratorPtr sample) override {
    batchSizes.push_back(count);
    UserProblemInterface::evaluateObjectivesBatch(x, xOffsets, out, outOffsets, count, mask, std::move(sample));
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    double s = 0;
    for (size_t i = 0; i < types_.size(); ++i) s += x[i];
    for (int j = 0; j < m_; ++j) out[j] = s;
    evaluated.emplace_back(x, x + types_.size());
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    double s = 0;
    for (size_t i = 0; i < types_.size(); ++i) s += x[i];
    for (int j = 0; j < k_; ++j) out[j] = s;
  }
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    reportedStatus = status;
    reported = count;
    ++reports;
  }
  bool watch(bool, bool) override { return go; }

  double bound = 1.0;
  bool nonlinear = false;
  bool go = true;
  std::vector<int32_t> batchSizes;
  std::vector<std::vector<double>> evaluated;
  int reports = 0, reported = -1, reportedStatus = -100;

 private:
  std::vector<int32_t> types_;
  std::vector<double> lower_, upper_;
  int m_, k_;
};

class Manager : public OptimizationManagerInterface {
 public:
  Manager() : OptimizationManagerInterface(true) {}
};

struct Driver {
  explicit Driver(double logGrid = -1.0, int concurrency = 1) : options(testing::rootOptions()) {
    options->setValue<int>("/Adapters/maximal_concurrency", concurrency);
    options->setValue<int>("/Algorithms/SBO/ProbabilityImprovement/initial_seed", 7);
    auto details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
    details->setDiscreteSpaceLogSize(logGrid);
    convergence = details->createConvergence();
  }
  PolyDoESettings::Status run(const std::shared_ptr<FakeProblem>& problem, int budget,
                              const std::vector<std::vector<double>>& guesses = {}, OptimizationManagerInterface* manager = nullptr) {
    const int n = problem->variablesCount();
    archive = std::make_shared<LightDesignArchive>(n, 100000, 1000);
    for (const auto& g : guesses) {
      DesignArchiveEntry e(Eigen::Map<const Eigen::VectorXd>(g.data(), n));
      archive->insert(e);
    }
    undefined = std::make_shared<LightDesignArchive>(n, true, 100000, 1000);
    const PolyDoESettings settings(options);
    return settings.polyDoE(problem, problem, convergence, budget, -1.0, archive, undefined, nullptr, nullptr, manager);
  }
  std::shared_ptr<OptionsList> options;
  std::shared_ptr<const Convergence> convergence;
  std::shared_ptr<LightDesignArchive> archive, undefined;
};

std::shared_ptr<FakeProblem> grid(int m = 1) {
  return std::make_shared<FakeProblem>(std::vector<int32_t>{1, 1}, std::vector<double>{0, 0},
                                       std::vector<double>{2, 3}, m, 0);
}

// A budget above 4000 is announced, kept among the manager's diagnostics and cut to 4000: the
// 4000 designs of a 40 × 100 grid are enumerated and every one evaluated once.
TEST(PolyDoE, ABudgetAboveTheCapIsAnnouncedAndCut) {
  testing::LogRecorder log({LoggingFacilityEnum::DoE});
  auto problem = std::make_shared<FakeProblem>(std::vector<int32_t>{1, 1}, std::vector<double>{1, 1},
                                               std::vector<double>{40, 100}, 1, 0);
  Driver driver(std::log(4000.0));
  Manager manager;
  EXPECT_EQ(driver.run(problem, 5000, {}, &manager), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(log.containing("Too large DoE sample 5000, reduced to maximal allowed 4000").size(), 1u);
  ASSERT_TRUE(manager.diagnostics());
  int kept = 0;
  for (const auto& d : *manager.diagnostics()) kept += d.message.find("Too large DoE sample 5000") != std::string::npos;
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(problem->evaluated.size(), 4000u);
  EXPECT_EQ(std::set<std::vector<double>>(problem->evaluated.begin(), problem->evaluated.end()).size(), 4000u);
  ASSERT_TRUE(manager.miscellany()->doeSchedule());
  EXPECT_EQ(manager.miscellany()->doeSchedule()->N_doe, 4000);
}

TEST(PolyDoE, UnboundedVariablesAndNonlinearConstraintsAreRefused) {
  Driver driver;
  auto open = std::make_shared<FakeProblem>(std::vector<int32_t>{0, 0}, std::vector<double>{0, 0},
                                            std::vector<double>{1, 3.4028234663852886e38}, 1, 0);
  auto curved = std::make_shared<FakeProblem>(std::vector<int32_t>{0, 0}, std::vector<double>{0, 0},
                                              std::vector<double>{1, 1}, 1, 2);
  curved->nonlinear = true;
  for (const auto& c : {std::make_pair(open, "Unbounded design space is NOT supported"),
                        std::make_pair(curved, "Non-linear constraints are NOT supported")}) {
    try {
      driver.run(c.first, 10);
      ADD_FAILURE() << c.second;
    } catch (const InvalidProblem& e) {
      EXPECT_STREQ(e.what(), c.second);
    }
    EXPECT_TRUE(c.first->evaluated.empty());
  }
}

// 12 grid designs: with 2 given, a budget of 20 is cut to the 10 missing ones, which are
// evaluated; with all 12 given (also when the log of the grid size is one ulp off ln 12 either
// way: the counts are compared, not their logarithms) nothing is evaluated and the report
// gets NO_CHANGE.
TEST(PolyDoE, GuessesAgainstAFiniteDesignSpace) {
  std::vector<std::vector<double>> all;
  for (int a = 0; a <= 2; ++a)
    for (int b = 0; b <= 3; ++b) all.push_back({double(a), double(b)});
  {
    testing::LogRecorder log({LoggingFacilityEnum::DoE});
    Driver driver(std::log(12.0));
    auto problem = grid();
    EXPECT_EQ(driver.run(problem, 20, {all[0], all[7]}), OptimizerStatusEnum::SUCCESS);
    EXPECT_EQ(log.containing("imposed DoE budget 20 exceeds finite discrete design space volume, reduced to 10").size(),
              1u);
    EXPECT_EQ(log.containing("exhausted finite discrete design space, archived 10 new points").size(), 1u);
    EXPECT_EQ(problem->evaluated.size(), 10u);
    EXPECT_EQ(driver.archive->size(), 12);
    EXPECT_EQ(problem->reported, 12);
  }
  for (const double logGrid :
       {std::log(12.0), std::nextafter(std::log(12.0), 0.0), std::nextafter(std::log(12.0), 10.0)}) {
    testing::LogRecorder log({LoggingFacilityEnum::DoE});
    Driver driver(logGrid);
    auto problem = grid();
    EXPECT_EQ(driver.run(problem, 0, all).value(), OptimizerStatusEnum::NO_CHANGE);
    EXPECT_EQ(log.containing("number of provided guesses 12 exceeds total design space volume 12").size(), 1u);
    EXPECT_TRUE(problem->evaluated.empty());
    EXPECT_EQ(problem->reportedStatus, int(OptimizerStatusEnum::NO_CHANGE));
  }
}

// A guess off the grid takes a place in the archive: the plan has room for 11 of the 12
// missing grid designs, and exactly those are evaluated.
TEST(PolyDoE, TheExhaustivePlanNeverGrowsBeyondItsColumns) {
  Driver driver(std::log(12.0));
  auto problem = grid();
  EXPECT_EQ(driver.run(problem, 11, {{0.5, 0.5}}), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(problem->evaluated.size(), 11u);
}

// Batches of p = 3 for a budget of 10: four full batches, 12 designs, then the loop stops.
TEST(PolyDoE, SamplingModeEvaluatesInBatchesUntilTheBudgetIsArchived) {
  Driver driver(-1.0, 3);
  auto problem = std::make_shared<FakeProblem>(std::vector<int32_t>{0, 0}, std::vector<double>{0, 0},
                                               std::vector<double>{1, 1}, 1, 0);
  EXPECT_EQ(driver.run(problem, 10), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(problem->batchSizes, (std::vector<int32_t>{3, 3, 3, 3}));
  EXPECT_EQ(driver.archive->size(), 12);
  for (const auto& x : problem->evaluated)
    EXPECT_TRUE(x[0] >= 0 && x[0] <= 1 && x[1] >= 0 && x[1] <= 1);
}

// Mixed integer and continuous variables under x0 + x1 ≤ 1.5: every design is feasible and
// integral in x0; a stop request before the first evaluation ends the run without a report.
TEST(PolyDoE, MixedDesignsAreFeasibleAndAStopEndsTheRun) {
  Driver driver;
  auto problem = std::make_shared<FakeProblem>(std::vector<int32_t>{1, 0}, std::vector<double>{0, 0},
                                               std::vector<double>{3, 1}, 1, 1);
  problem->bound = 1.5;
  EXPECT_EQ(driver.run(problem, 12), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(problem->evaluated.size(), 12u);
  for (const auto& x : problem->evaluated) {
    EXPECT_EQ(x[0], std::round(x[0]));
    EXPECT_LE(x[0] + x[1], 1.5 + 1e-5);
  }
  auto stopped = grid();
  stopped->go = false;
  EXPECT_EQ(driver.run(stopped, 5), OptimizerStatusEnum::USER_TERMINATED);
  EXPECT_TRUE(stopped->evaluated.empty());
  EXPECT_EQ(stopped->reports, 0);
}

TEST(PolyDoESettings, TheTwoScalesAreClampedAndNaNGivesOne) {
  struct Case {
    double uniformity, cutoff, expectedUniformity, expectedCutoff;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{10.0, 0.3333333333333333, 10.0, 0.3333333333333333}, Case{0.5, 1e-6, 1.0, 1e-4},
                        Case{5000, 2, 1000, 1}, Case{nan, nan, 1, 1}}) {
    auto options = testing::rootOptions();
    options->setValue<double>("/DoE/LightDoE/uniformity_scale", c.uniformity);
    options->setValue<double>("/DoE/LightDoE/minimal_scale_cutoff", c.cutoff);
    const PolyDoESettings settings(options);
    EXPECT_EQ(settings.uniformityScale, c.expectedUniformity) << c.uniformity;
    EXPECT_EQ(settings.minimalScaleCutoff, c.expectedCutoff) << c.cutoff;
  }
}

}  // namespace
}  // namespace qx::opt
