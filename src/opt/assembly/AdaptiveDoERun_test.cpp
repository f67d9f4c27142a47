// The surrogate-based run driven by a DoE criterion, over the real option set, sampler,
// models and nested solvers: what the criterion is asked, the DoE budget, the candidates and
// the final report.

#include "opt/assembly/InstallOptimizer.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/Convergence.h"
#include "opt/solverapi/DoECriterionInterface.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SBOParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Two variables in [0, 1]², one expensive objective (x0 − 0.3)² + x1, NaN where x0 > undefinedFrom.
class Square : public UserProblemInterface {
 public:
  double undefinedFrom = 2.0;
  std::vector<Eigen::Vector2d> evaluated;
  std::mutex mutex;

  int32_t variablesCount() override { return 2; }
  void defineBounds(double* l, double* u) override {
    l[0] = l[1] = 0;
    u[0] = u[1] = 1;
  }
  void defineObjectivesCosts(int32_t* c) override { c[0] = 1; }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      evaluated.emplace_back(x[0], x[1]);
    }
    out[0] = x[0] > undefinedFrom ? std::numeric_limits<double>::quiet_NaN() : (x[0] - 0.3) * (x[0] - 0.3) + x[1];
  }
};

// Scores a design by the model's error there; records what the run asks. It answers "empty"
// (wanting the box centre) for its first emptyAnswers queries and "untrustable" for every
// value while distrust is set.
class FakeCriterion : public DoECriterionInterface {
 public:
  int emptyAnswers = 0;
  bool distrust = false;
  int metricUpdates = 0, emptyQueries = 0, trustQueries = 0;
  std::vector<DesignArchiveEntry> undefined;
  // The data archive the criterion was made over, and its size at each emptiness query.
  std::shared_ptr<LightDesignArchive> data;
  std::vector<int32_t> dataSizes;
  int evaluations = 0;
  std::mutex mutex;

  FakeCriterion() : DoECriterionInterface(nullptr, false) {}
  double evaluate(const Eigen::VectorXd& x, double, double error, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++evaluations;
    return error + 1e-3 * x.sum();
  }
  void updateMetric(const Eigen::VectorXd&, const Eigen::VectorXd&, double) override { ++metricUpdates; }
  int32_t dataSize() const override { return 0; }
  void addUndefinedPoint(const DesignArchiveEntry& entry) override { undefined.push_back(entry); }
  bool isTrustable(double value) const override {
    ++const_cast<FakeCriterion*>(this)->trustQueries;
    return !distrust && DoECriterionInterface::isTrustable(value);
  }
  bool isEmpty() const override {
    auto* self = const_cast<FakeCriterion*>(this);
    if (data) self->dataSizes.push_back(data->size());
    return self->emptyQueries++ < emptyAnswers;
  }
};

// Keeps the final report.
class Report : public UserProgressInterface {
 public:
  int status = -100, count = -1;
  std::vector<Eigen::Vector2d> xs;
  void reportIntermediateResults(int32_t s, int32_t c, const DesignStatus*, const DesignVectorRef* x,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {
    if (s < 0) return;
    status = s;
    count = c;
    for (int32_t i = 0; i < c; ++i) xs.emplace_back(x[i].values[0], x[i].values[1]);
  }
  bool watch(bool, bool) override { return true; }
};

struct DoERun {
  std::shared_ptr<OptionsList> options;
  std::shared_ptr<Square> problem = std::make_shared<Square>();
  std::shared_ptr<FakeCriterion> criterion = std::make_shared<FakeCriterion>();
  std::shared_ptr<FakeCriterion> alternative;
  std::shared_ptr<Report> report = std::make_shared<Report>();
  int train = 5, doeBudget = 8, budget = 30;
  bool cumulative = false;
  EnumWrapper<OptimizerStatusEnum> status{OptimizerStatusEnum::INTERNAL_ERROR};

  DoERun() {
    installOptimizer();
    options = std::make_shared<OptionsList>(Registry::instance());
    options->setValue<int>("/OptimizationManager/allow_multithreading", 1);
  }
  void run() {
    ProbabilityImprovement solver(options);
    SBOParameters parameters(options);
    parameters.collectInitialGuesses = false;
    parameters.initialTrainVolume = train;
    parameters.doeCriterion = criterion;
    parameters.alternativeDoECriterion = alternative;
    parameters.doeBudget = doeBudget;
    parameters.cumulativeDoEBudget = cumulative;
    parameters.doeData = criterion->data;
    OptimizationProblemDetails details(options, nullptr);
    status = solver.solve(problem, report, details.createConvergence(), nullptr, budget, &parameters, nullptr);
    // The caller's criteria are back in the parameters.
    EXPECT_EQ(parameters.doeCriterion, criterion);
    EXPECT_EQ(parameters.alternativeDoECriterion, alternative);
  }
};

TEST(AdaptiveDoERun, PlacesTheDoEBudgetAndReportsEveryEvaluatedDesign) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  DoERun r;
  r.criterion->emptyAnswers = 1;  // the first cycle asks for the box centre
  r.run();
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  // Five designs of the initial sample and one per cycle until eight are placed.
  EXPECT_EQ(r.problem->evaluated.size(), 8u);
  EXPECT_EQ(r.report->count, 8);
  EXPECT_EQ(r.report->xs.size(), 8u);
  EXPECT_EQ(r.criterion->metricUpdates, 3);
  EXPECT_EQ(log.containing("Allowed DoE budget exhausted").size(), 1u);
  EXPECT_TRUE(log.containing("Search box half-diag").empty());
  EXPECT_TRUE(log.containing("Test convergence").empty());
  // The first cycle's only candidate is the centre of the box; the later ones come from the
  // criterion's sub-problems.
  ASSERT_GE(r.problem->evaluated.size(), 6u);
  EXPECT_NEAR(r.problem->evaluated[5][0], 0.5, 1e-12);
  EXPECT_NEAR(r.problem->evaluated[5][1], 0.5, 1e-12);
  EXPECT_GT(r.criterion->evaluations, 0);
  EXPECT_EQ(log.containing("BEGIN SBO optimization").size(), 1u);
}

// The criterion's data archive holds every design evaluated before each cycle: the five of the
// initial sample at the first, one more at each later one.
TEST(AdaptiveDoERun, TheCriterionsDataHoldsTheDesignsEvaluatedBeforeEachCycle) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  DoERun r;
  r.criterion->data = std::make_shared<LightDesignArchive>(2, 100000, 1000);
  r.run();
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(r.problem->evaluated.size(), 8u);
  EXPECT_EQ(r.criterion->dataSizes, (std::vector<int32_t>{5, 6, 7}));
  DesignArchiveEntry e, held;
  for (int32_t i = 0; r.criterion->data->getEntry(i, e); ++i) {
    ASSERT_EQ(e.f.size(), 1);
    EXPECT_DOUBLE_EQ(e.f[0], (e.x[0] - 0.3) * (e.x[0] - 0.3) + e.x[1]);
  }
}

TEST(AdaptiveDoERun, BatchesOfTwoPlaceTheDoEBudget) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  DoERun r;
  r.options->setValue<int>("/Adapters/maximal_concurrency", 2);
  r.train = 4;
  r.run();
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(r.report->count, 8);
  EXPECT_EQ(r.problem->evaluated.size(), 8u);
  EXPECT_EQ(r.criterion->metricUpdates, 2);  // two designs a cycle
}

TEST(AdaptiveDoERun, TheInitialSampleCanPlaceTheWholeDoEBudget) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  DoERun r;
  r.train = 10;
  r.doeBudget = 4;
  r.run();
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(r.problem->evaluated.size(), 4u);
  EXPECT_EQ(r.report->count, 4);
  EXPECT_EQ(r.criterion->metricUpdates, 0);  // no cycle
  EXPECT_EQ(log.containing("Allowed DoE budget exhausted").size(), 1u);
}

TEST(AdaptiveDoERun, AnUntrustableValueSwitchesToTheAlternativeCriterionForACycle) {
  LogRecorder log({LoggingFacilityEnum::SBO});
  DoERun r;
  r.doeBudget = 7;
  r.criterion->distrust = true;
  r.alternative = std::make_shared<FakeCriterion>();
  r.run();
  EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
  EXPECT_EQ(r.problem->evaluated.size(), 7u);
  // Each of the two cycles first asks the main criterion, distrusts it and solves with the
  // alternative; both receive the constraint metric every cycle.
  EXPECT_EQ(log.containing("is untrustable, temporally switching to alternative DoE approach").size(), 2u);
  EXPECT_EQ(r.criterion->trustQueries, 2);
  EXPECT_GT(r.alternative->evaluations, 0);
  EXPECT_EQ(r.criterion->metricUpdates, 2);
  EXPECT_EQ(r.alternative->metricUpdates, 2);
}

TEST(AdaptiveDoERun, UndefinedDesignsGoToTheCriterionAndCountWhenCumulative) {
  struct Case {
    bool cumulative;
    int doeBudget;
    size_t evaluatedAtMost;  // the explicit budget, or the DoE budget when undefined designs count
  };
  // Every design with x0 > 0.5 is undefined (the box centre is not): a regular budget counts
  // only the defined designs, a cumulative one the undefined ones too. The cumulative budget
  // leaves room for cycles after an initial sample that met undefined designs.
  for (const Case& c : {Case{false, 8, 30u}, Case{true, 12, 12u}}) {
    SCOPED_TRACE(c.cumulative ? "cumulative" : "regular");
    LogRecorder log({LoggingFacilityEnum::SBO});
    DoERun r;
    r.cumulative = c.cumulative;
    r.doeBudget = c.doeBudget;
    r.problem->undefinedFrom = 0.5;
    r.run();
    EXPECT_LE(r.problem->evaluated.size(), c.evaluatedAtMost);
    size_t undefined = 0, defined = 0;
    for (const auto& x : r.problem->evaluated) (x[0] > 0.5 ? undefined : defined) += 1;
    EXPECT_GT(undefined, 0u);
    EXPECT_FALSE(log.containing("START SBO cycle 1").empty());
    // The undefined designs of the cycles reach the criterion (those of the initial sample too).
    EXPECT_EQ(r.criterion->undefined.size(), undefined);
    for (const auto& e : r.criterion->undefined) EXPECT_GT(e.x[0], 0.5);  // in the problem's coordinates
    EXPECT_EQ(r.status.value(), OptimizerStatusEnum::SUCCESS);
    if (c.cumulative)
      EXPECT_EQ(r.problem->evaluated.size(), 12u);
    else
      EXPECT_EQ(defined, 8u);
  }
}

// Without a DoE criterion: the candidate completion keeps clear of the undefined designs
// (copied with their NaN values) in single evaluations and in batches of two.
TEST(SurrogateRunUndefinedDesigns, CandidateCompletionKeepsClearOfThem) {
  for (const int concurrency : {1, 2}) {
    SCOPED_TRACE(concurrency);
    LogRecorder log({LoggingFacilityEnum::SBO});
    DoERun r;
    r.options->setValue<int>("/Adapters/maximal_concurrency", concurrency);
    r.problem->undefinedFrom = 0.5;
    ProbabilityImprovement solver(r.options);
    SBOParameters parameters(r.options);
    parameters.collectInitialGuesses = false;
    parameters.initialTrainVolume = 6;
    OptimizationProblemDetails details(r.options, nullptr);
    const auto status =
        solver.solve(r.problem, r.report, details.createConvergence(), nullptr, 20, &parameters, nullptr);
    EXPECT_TRUE(status == OptimizerStatusEnum::SUCCESS || status == OptimizerStatusEnum::IMPROVED) << status.toString();
    EXPECT_LE(r.problem->evaluated.size(), 20u);
    EXPECT_GE(r.report->count, 1);
  }
}

}  // namespace
}  // namespace qx::opt
