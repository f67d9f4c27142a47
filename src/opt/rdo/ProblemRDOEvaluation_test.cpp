// Tests of the robust design problem's evaluations: statistics of cheap observables, the
// answers of the view at new and stored designs, expensive sampling under the budget, the
// initial guesses and the delivery of the optimal set.

#include "opt/rdo/ProblemRDO.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/rdo/ProblemRDOTestSupport.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::FakeStochasticProblem;
using testing::RDOSetup;
using testing::vec;
const double kInf = testing::kRDOInfinity;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double xi(const double*, double v) { return v; }
double x0(const double* x, double) { return x[0]; }

// Realizations from a list, repeated.
std::function<double(uint64_t)> sequence(std::vector<double> values) {
  return [values](uint64_t k) { return values[k % values.size()]; };
}

TEST(ProblemRDOCheapStatistics, MeansAndErrorsOverBatches) {
  // Batches of 2: (1, 3) then (2, 4); the error divides by the number of batches.
  auto p = std::make_shared<FakeStochasticProblem>();
  p->xi = sequence({1, 3, 2, 4});
  p->addObjective(xi, 0);
  p->addObjective(xi, 1);
  RDOSetup setup;
  setup.sampleMinimal = 2;
  setup.querySize = 2;
  setup.sampleMaximal = 4;
  const auto rdo = setup.make(p);
  const double x = 0;
  const auto s = rdo->evaluateCheapStatistics(&x, true);
  ASSERT_EQ(s.values.size(), 1);
  EXPECT_DOUBLE_EQ(s.values[0], 2.5);
  EXPECT_NEAR(s.uncertainties[0], 0.7905694150420949, 1e-15);
  EXPECT_EQ(p->objectiveCalls, 4);
  // No cheap constraint: nothing asked.
  EXPECT_EQ(rdo->evaluateCheapStatistics(&x, false).values.size(), 0);
  EXPECT_EQ(p->constraintCalls, 0);
}

TEST(ProblemRDOCheapStatistics, StopsOnceEveryEstimateIsPrecise) {
  // Minimal 10, query 4, maximal 20: batches of 4; a constant response stops after the
  // second batch, a varying one with a tiny precision runs all five.
  for (bool constant : {true, false}) {
    auto p = std::make_shared<FakeStochasticProblem>();
    p->addObjective(constant ? x0 : xi, 0);
    p->addObjective(xi, 1);
    RDOSetup setup;
    setup.sampleMinimal = 10;
    setup.querySize = 4;
    setup.sampleMaximal = 20;
    const double x = 2;
    const auto s = setup.make(p)->evaluateCheapStatistics(&x, true);
    EXPECT_EQ(p->objectiveCalls, constant ? 8 : 20) << constant;
    EXPECT_DOUBLE_EQ(s.values[0], constant ? 2.0 : 9.5);
  }
}

TEST(ProblemRDOCheapStatistics, UndefinedResponsesAndPairs) {
  testing::LogRecorder log({LoggingFacilityEnum::RDO});
  RDOSetup setup;
  setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  setup.sampleMinimal = 1;
  setup.sampleMaximal = 2;
  {
    // A NaN in one batch skips that batch; NaN in every batch ends undefined.
    auto p = std::make_shared<FakeStochasticProblem>();
    p->xi = sequence({kNaN, 5});
    p->addObjective(xi, 0);
    p->addObjective([](const double*, double) { return kNaN; }, 0);
    p->addObjective(xi, 1);
    const double x = 0;
    const auto s = setup.make(p)->evaluateCheapStatistics(&x, true);
    EXPECT_EQ(s.values[0], 5.0);
    EXPECT_EQ(s.uncertainties[0], 0.0);
    EXPECT_TRUE(std::isnan(s.values[1]) && std::isnan(s.uncertainties[1]));
    EXPECT_EQ(log.containing("Got UNDEFINED values in CHEAP observables!").size(), 3u);
    EXPECT_EQ(log.containing("Cheap objective [index 1] is TOTALLY undefined!").size(), 1u);
    EXPECT_EQ(log.containing("TOTALLY").size(), 1u);
  }
  {
    // Mean/variance pair of cheap objectives: realizations 1, 3 give the standard deviation 1.
    auto p = std::make_shared<FakeStochasticProblem>();
    p->xi = sequence({1, 3});
    p->addObjective(xi, 1);
    p->addObjective(xi, 1);
    p->addObjective(xi, 0);
    p->addObjective([](const double*, double) { return 1e6; }, 0);
    setup.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
    const double x = 0;
    const auto s = setup.make(p)->evaluateCheapStatistics(&x, true);
    ASSERT_EQ(s.values.size(), 2);
    EXPECT_DOUBLE_EQ(s.values[0], 2.0);
    EXPECT_DOUBLE_EQ(s.values[1], 1.0);
    EXPECT_TRUE(std::isfinite(s.uncertainties[1]));
  }
  {
    // No sampling at all: plain entries warn, pair entries stay silent.
    testing::LogRecorder none({LoggingFacilityEnum::RDO});
    auto p = std::make_shared<FakeStochasticProblem>();
    for (int i = 0; i < 2; ++i) p->addObjective(xi, 0);
    p->addConstraint(xi, -kInf, 0, 1);
    setup.type = STOCHASTIC_PROBLEM_MEAN_VARIANCE;
    setup.sampleMaximal = 0;
    setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
    const double x = 0;
    const auto s = setup.make(p)->evaluateCheapStatistics(&x, true);
    EXPECT_TRUE(std::isnan(s.values[0]) && std::isnan(s.values[1]));
    EXPECT_EQ(none.containing("TOTALLY undefined").size(), 1u);
    EXPECT_EQ(p->objectiveCalls, 0);
  }
}

// One expensive objective f = x0 + xi, one cheap objective x0 + 10 xi, one expensive
// constraint x0 - xi in (-inf, 0] and one cheap constraint xi in [0, 100]; xi = 0, 1, 2, ...
std::shared_ptr<FakeStochasticProblem> mixedProblem() {
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective([](const double* x, double v) { return x[0] + v; }, 1);
  p->addObjective([](const double* x, double v) { return x[0] + 10 * v; }, 0);
  p->addConstraint([](const double* x, double v) { return x[0] - v; }, -kInf, 0, 1);
  p->addConstraint(xi, 0, 100, 0);
  return p;
}

TEST(ProblemRDOEvaluation, NewDesignGetsAnEntryAndStoredDesignsAnswerFromIt) {
  auto p = mixedProblem();
  RDOSetup setup;
  setup.sampleMinimal = 4;
  setup.sampleMaximal = 4;
  const auto rdo = setup.make(p);
  const double x = 1;
  std::vector<double> f(2), c(2), u(2);
  rdo->evaluateObjectives(&x, f.data(), nullptr, nullptr);
  ASSERT_EQ(rdo->archive()->size(), 1u);
  // Expensive mean of 1 + (0, 1, 2, 3); cheap mean of 1 + 10 (0, 1, 2, 3).
  EXPECT_DOUBLE_EQ(f[0], 2.5);
  EXPECT_DOUBLE_EQ(f[1], 16.0);
  EXPECT_EQ(rdo->evaluationsCount(), 4);
  EXPECT_EQ(rdo->samplesDrawn(), 4u);

  const int objectiveCalls = p->objectiveCalls, constraintCalls = p->constraintCalls;
  rdo->evaluateConstraints(&x, c.data(), nullptr, nullptr);
  EXPECT_DOUBLE_EQ(c[0], -0.5);
  EXPECT_DOUBLE_EQ(c[1], 1.5);
  rdo->evaluateConstraintsUncertainty(&x, u.data(), nullptr);
  // Standard errors of the means of (1, 0, -1, -2) and of (0, 1, 2, 3) over four realizations
  // (the cheap one over four batches of one).
  EXPECT_NEAR(u[0], std::sqrt(1.25 / 4), 1e-12);
  EXPECT_NEAR(u[1], std::sqrt(1.25 / 4), 1e-12);
  // Within 1e-12 of the stored design: answered from the entry.
  const double near = 1 + 1e-12;
  rdo->evaluateObjectives(&near, f.data(), nullptr, nullptr);
  EXPECT_DOUBLE_EQ(f[0], 2.5);
  EXPECT_EQ(p->objectiveCalls, objectiveCalls);
  EXPECT_EQ(p->constraintCalls, constraintCalls);
  EXPECT_EQ(rdo->archive()->size(), 1u);
  // 1e-11 away it is a new design.
  const double far = 1 + 1e-11;
  rdo->evaluateObjectives(&far, f.data(), nullptr, nullptr);
  EXPECT_EQ(rdo->archive()->size(), 2u);
  // A null design asks nothing of the uncertainty operation.
  std::vector<double> untouched = {7, 7};
  EXPECT_TRUE(rdo->evaluateObjectivesUncertainty(nullptr, untouched.data(), nullptr));
  EXPECT_EQ(untouched, (std::vector<double>{7, 7}));
}

// Fewer expensive constraints than expensive objectives: the objective means still reach
// the caller, at new designs and at stored ones (the searches train on these values).
TEST(ProblemRDOEvaluation, ObjectiveMeansWithoutAsManyExpensiveConstraints) {
  struct Case {
    int expensiveObjectives, cheapObjectives, expensiveConstraints;
  };
  for (const Case& k : {Case{1, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{2, 0, 0}}) {
    SCOPED_TRACE(::testing::Message() << k.expensiveObjectives << " " << k.cheapObjectives << " "
                                      << k.expensiveConstraints);
    auto p = std::make_shared<FakeStochasticProblem>();
    for (int i = 0; i < k.expensiveObjectives; ++i)
      p->addObjective([i](const double* x, double v) { return (i + 1) * x[0] + v; }, 1);
    for (int i = 0; i < k.cheapObjectives; ++i) p->addObjective(x0, 0);
    for (int i = 0; i < k.expensiveConstraints; ++i)
      p->addConstraint([](const double* x, double v) { return x[0] - v; }, -kInf, 0, 1);
    RDOSetup setup;
    setup.sampleMinimal = 4;
    setup.sampleMaximal = 4;
    const auto rdo = setup.make(p);
    const double x = 1;
    const size_t m = size_t(k.expensiveObjectives + k.cheapObjectives);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double> f(m, -7.0);
      rdo->evaluateObjectives(&x, f.data(), nullptr, nullptr);
      // (i + 1) x0 plus the mean of xi = 0, 1, 2, 3.
      for (int i = 0; i < k.expensiveObjectives; ++i) EXPECT_DOUBLE_EQ(f[size_t(i)], i + 1 + 1.5);
      for (size_t i = size_t(k.expensiveObjectives); i < m; ++i) EXPECT_DOUBLE_EQ(f[i], 1.0);
      std::vector<double> u(m, -7.0);
      rdo->evaluateObjectivesUncertainty(&x, u.data(), nullptr);
      for (int i = 0; i < k.expensiveObjectives; ++i) EXPECT_NEAR(u[size_t(i)], std::sqrt(1.25 / 4), 1e-12);
    }
    EXPECT_EQ(rdo->archive()->size(), 1u);
    EXPECT_EQ(rdo->evaluationsCount(), 4);
  }
}

TEST(ProblemRDOEvaluation, CheapOnlyMaskMakesNoEntry) {
  auto p = mixedProblem();
  const auto rdo = RDOSetup().make(p);
  const double x = 1;
  std::vector<double> f = {-7, -7};
  const std::vector<int32_t> mask = {0, 1};
  rdo->evaluateObjectives(&x, f.data(), mask.data(), nullptr);
  EXPECT_EQ(f[0], -7);
  EXPECT_TRUE(std::isfinite(f[1]));
  EXPECT_EQ(rdo->archive()->size(), 0u);
  EXPECT_EQ(p->constraintCalls, 0);
}

TEST(ProblemRDOEvaluation, FailedSamplingLeavesNoEntry) {
  testing::LogRecorder log({LoggingFacilityEnum::RDO});
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective([](const double*, double) { return kNaN; }, 1);
  RDOSetup setup;
  setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  setup.sampleMinimal = 3;
  setup.sampleMaximal = 5;
  const auto rdo = setup.make(p);
  const double x = 0;
  double f = 0, u = 1;
  rdo->evaluateObjectives(&x, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(rdo->archive()->size(), 0u);
  // min(max(2 * 3, 3), 5) attempts, one warning.
  EXPECT_EQ(rdo->evaluationsCount(), 5);
  EXPECT_EQ(log.containing("Got UNDEFINED expensive observables!").size(), 1u);
  rdo->evaluateObjectivesUncertainty(&x, &u, nullptr);
  EXPECT_EQ(u, 0.0);
  EXPECT_EQ(rdo->evaluationsCount(), 10);
}

TEST(ProblemRDOSampling, BudgetAndConcurrencyShapeTheCount) {
  testing::LogRecorder log({LoggingFacilityEnum::RDO});
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(xi, 1);
  RDOSetup setup;
  setup.logger = LoggerManager::getLogger(LoggingFacilityEnum::RDO);
  setup.budget = 10;
  setup.concurrency = 4;
  setup.querySize = 4;
  setup.sampleMinimal = 2;
  setup.sampleMaximal = 10;
  const auto rdo = setup.make(p);
  auto add = [&](double x) {
    return rdo->archive()->findOrInsert(vec({x}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                        Eigen::VectorXd());
  };
  const auto first = add(0), second = add(1), third = add(2);
  EXPECT_TRUE(rdo->sampleEntry(first, 8));
  EXPECT_EQ(first->sampleSize(), 8);
  EXPECT_EQ(rdo->evaluationsCount(), 8);
  // 3 is raised to 4, lowered to 0 by the budget loop, left at 3 and clipped to 2.
  EXPECT_TRUE(rdo->sampleEntry(second, 3));
  EXPECT_EQ(second->sampleSize(), 2);
  EXPECT_EQ(rdo->evaluationsCount(), 10);
  // Realizations 8 and 9 went to the second design.
  EXPECT_DOUBLE_EQ(second->sample()->means(false)[0], 8.5);
  // Every attempt the budget allowed succeeded: nothing undefined to report.
  EXPECT_TRUE(log.containing("UNDEFINED").empty());
  // Budget used up: nothing drawn; the answer says whether the entry has samples.
  EXPECT_FALSE(rdo->sampleEntry(third, 3));
  EXPECT_TRUE(rdo->sampleEntry(second, 3));
  EXPECT_EQ(rdo->evaluationsCount(), 10);
  EXPECT_EQ(rdo->samplesDrawn(), 10u);
}

TEST(ProblemRDOSampling, UndefinedRealizationsLeaveTheRestOfTheirBatch) {
  // Batches of four realizations, the second of every four undefined: the sample holds the
  // other three of each batch, and the draws go on until the count is reached.
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(xi, 1);
  p->addConstraint(xi, -kInf, 4, 1);
  p->xi = sequence({1, kNaN, 3, 5});
  RDOSetup setup;
  setup.querySize = 4;
  setup.sampleMinimal = 2;
  setup.sampleMaximal = 20;
  const auto rdo = setup.make(p);
  const auto entry = rdo->archive()->findOrInsert(vec({0.0}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                                  Eigen::VectorXd());
  EXPECT_TRUE(rdo->sampleEntry(entry, 7));
  // Realizations 1, 3, 5, 1, 3, 5, 1 of the first nine drawn.
  EXPECT_EQ(entry->sampleSize(), 7);
  EXPECT_EQ(rdo->evaluationsCount(), 9);
  EXPECT_EQ(rdo->undefinedRealizationsCount(), 2);
  EXPECT_DOUBLE_EQ(entry->sample()->means(false)[0], 19.0 / 7);
  EXPECT_DOUBLE_EQ(entry->sample()->means(false)[1], 19.0 / 7);
  // A clean sampling adds nothing to the count.
  p->xi = sequence({2});
  EXPECT_TRUE(rdo->sampleEntry(entry, 4));
  EXPECT_EQ(rdo->undefinedRealizationsCount(), 2);
}

TEST(ProblemRDOSampling, ChosenCountFollowsTheNeighbours) {
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective(xi, 1);
  p->addConstraint([](const double* x, double v) { return x[0] * v; }, -kInf, 1, 1);
  RDOSetup setup;
  setup.sampleMinimal = 2;
  setup.sampleMaximal = 8;
  setup.querySize = 3;
  const auto rdo = setup.make(p);
  auto add = [&](double x) {
    return rdo->archive()->findOrInsert(vec({x}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                        Eigen::VectorXd());
  };
  // Alone in the archive: the minimal size.
  const auto a = add(0);
  EXPECT_TRUE(rdo->sampleEntry(a, -1));
  EXPECT_EQ(a->sampleSize(), 2);
  EXPECT_TRUE(rdo->sampleEntry(a, 4));
  EXPECT_EQ(a->sampleSize(), 6);
  // Neighbours at distances 1 (6 samples) and 2 (2 samples): weights 1 and 1/4 give
  // round((6 + 2/4) / 1.25) = 5 realizations.
  const auto b = add(3);
  EXPECT_TRUE(rdo->sampleEntry(b, 2));
  const auto c = add(1);
  EXPECT_TRUE(rdo->sampleEntry(c, -1));
  EXPECT_EQ(c->sampleSize(), 5);
  // Objectives and constraints of one realization come from the same realization.
  c->sample()->readSamples([](const Eigen::MatrixXd& samples, int m) {
    for (int i = 0; i < m; ++i) EXPECT_DOUBLE_EQ(samples(1, i), samples(0, i));
  });
}

TEST(ProblemRDOSampling, InitialGuessesStartWithTheArchive) {
  struct WithGuesses : FakeStochasticProblem {
    unsigned defineInitialGuesses(double* x, double*, double*) override {
      if (x) x[0] = 9;
      return 1;
    }
  };
  auto p = std::make_shared<WithGuesses>();
  p->addObjective(xi, 1);
  p->addObjective(x0, 0);
  p->addConstraint(x0, -kInf, 1, 0);
  RDOSetup setup;
  setup.sampleMinimal = 2;
  const auto rdo = setup.make(p);
  std::vector<double> xs(8, -1), fs(8, -1), cs(4, -1);
  EXPECT_EQ(rdo->defineInitialGuesses(nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(rdo->defineInitialGuesses(xs.data(), fs.data(), cs.data()), 1u);
  EXPECT_EQ(xs[0], 9);
  const double x = 3;
  double f[2];
  rdo->evaluateObjectives(&x, f, nullptr, nullptr);
  rdo->archive()->findOrInsert(vec({5}), vec({0}), vec({0}), vec({0}), vec({0}));  // not sampled
  EXPECT_EQ(rdo->defineInitialGuesses(nullptr, nullptr, nullptr), 3u);
  EXPECT_EQ(rdo->defineInitialGuesses(xs.data(), fs.data(), cs.data()), 3u);
  std::vector<double> designs(xs.begin(), xs.begin() + 3);
  std::sort(designs.begin(), designs.begin() + 2);
  EXPECT_EQ(designs, (std::vector<double>{3, 5, 9}));
  const int sampled = xs[0] == 3 ? 0 : 1;
  EXPECT_DOUBLE_EQ(fs[2 * sampled], 0.5);
  EXPECT_DOUBLE_EQ(fs[2 * sampled + 1], 3);
  EXPECT_DOUBLE_EQ(cs[sampled], 3);
  EXPECT_EQ(fs[2 * (1 - sampled)], -1);  // the unsampled entry's row stays

  // An entry added after the count: the data query writes no more rows than announced.
  EXPECT_EQ(rdo->defineInitialGuesses(nullptr, nullptr, nullptr), 3u);
  rdo->archive()->findOrInsert(vec({6}), vec({0}), vec({0}), vec({0}), vec({0}));
  std::vector<double> small(3, -1);
  EXPECT_EQ(rdo->defineInitialGuesses(small.data(), nullptr, nullptr), 3u);
  EXPECT_EQ(small[2], 9);
}

// Keeps the last delivery.
struct Backend : UserProgressInterface {
  int status = -100, count = -1;
  std::vector<DesignStatus> statuses;
  std::vector<std::vector<double>> x, f, fe, c, psi;
  void reportIntermediateResults(int32_t s, int32_t n, const DesignStatus* st, const DesignVectorRef* xs,
                                 const DesignVectorRef* fs, const DesignVectorRef* cs,
                                 const DesignVectorRef* psis) override {
    status = s, count = n;
    statuses.assign(st, st + n);
    x.clear(), f.clear(), fe.clear(), c.clear(), psi.clear();
    for (int i = 0; i < n; ++i) {
      x.emplace_back(xs[i].values, xs[i].values + xs[i].size);
      if (fs) f.emplace_back(fs[i].values, fs[i].values + fs[i].size);
      if (fs) fe.emplace_back(fs[i].uncertainties, fs[i].uncertainties + fs[i].size);
      if (cs) c.emplace_back(cs[i].values, cs[i].values + cs[i].size);
      if (psis) psi.emplace_back(psis[i].values, psis[i].values + psis[i].size);
    }
  }
  bool watch(bool, bool) override { return false; }
};

TEST(ProblemRDOOptimalSet, DeliveredInTheUsersOrderWithFeasibilityCodes) {
  // Cheap objective first, expensive second in the user's order; one cheap constraint x <= 1.
  auto p = std::make_shared<FakeStochasticProblem>();
  p->addObjective([](const double* x, double) { return -x[0]; }, 0);
  p->addObjective([](const double* x, double v) { return x[0] + v; }, 1);
  p->addConstraint(x0, -kInf, 1, 0);
  auto backend = std::make_shared<Backend>();
  RDOSetup setup;
  setup.progress = backend;
  setup.sampleMinimal = 2;
  const auto rdo = setup.make(p);
  EXPECT_FALSE(rdo->watch());

  int status = 0;
  rdo->reportOptimalSet(status);
  EXPECT_EQ(backend->count, 0);

  // Feasible design 0.5: f = (-0.5, 0.5 + mean(0, 1)); infeasible design 3.
  double f[2];
  const double feasible = 0.5, infeasible = 3;
  rdo->evaluateObjectives(&feasible, f, nullptr, nullptr);
  status = 3;
  rdo->reportOptimalSet(status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(backend->count, 1);
  EXPECT_EQ(backend->status, 1);
  EXPECT_EQ(backend->statuses[0].kind, DesignStatus::NOT_DOMINATED);
  EXPECT_EQ(backend->x[0], (std::vector<double>{0.5}));
  EXPECT_EQ(backend->f[0], (std::vector<double>{-0.5, 1.0}));
  EXPECT_DOUBLE_EQ(backend->fe[0][1], std::sqrt(0.125));
  EXPECT_EQ(backend->c[0], (std::vector<double>{0.5}));
  // The answer the driver names is delivered as converged.
  status = 0;
  rdo->reportOptimalSet(status, rdo->archive()->find(vec({0.5})));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(backend->statuses[0].kind, DesignStatus::CONVERGED);

  const auto kept = rdo->archive()->find(vec({0.5}));
  rdo->archive()->remove(vec({0.5}));
  rdo->evaluateObjectives(&infeasible, f, nullptr, nullptr);
  status = 0;
  rdo->reportOptimalSet(status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(backend->statuses[0].kind, DesignStatus::INFEASIBLE);
  EXPECT_GT(backend->psi[0][0], 0);
  // A violating design stays infeasible, even when named.
  rdo->reportOptimalSet(status, rdo->archive()->find(vec({3})));
  EXPECT_EQ(backend->statuses[0].kind, DesignStatus::INFEASIBLE);
  // An answer outside the optimal set is delivered with it, converged unless the driver says
  // otherwise.
  status = 0;
  rdo->reportOptimalSet(status, kept);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(backend->count, 2);
  EXPECT_EQ(backend->statuses[0].kind, DesignStatus::INFEASIBLE);
  EXPECT_EQ(backend->statuses[1].kind, DesignStatus::CONVERGED);
  EXPECT_EQ(backend->x[1], (std::vector<double>{0.5}));
  status = 1;
  rdo->reportOptimalSet(status, kept, false);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(backend->count, 2);
  EXPECT_EQ(backend->statuses[1].kind, DesignStatus::NOT_DOMINATED);
  EXPECT_EQ(backend->x[1], (std::vector<double>{0.5}));
  // A negative status is passed on unchanged; the progress part delivers only final ones.
  status = -2;
  rdo->reportOptimalSet(status);
  EXPECT_EQ(backend->status, -2);
  backend->status = -100;
  rdo->reportIntermediateResults(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(backend->status, -100);
  rdo->reportIntermediateResults(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(backend->status, -1);
}

TEST(RDOArchiveQueries, FindLookupRemove) {
  auto p = std::make_shared<FakeStochasticProblem>();
  p->n = 2;
  p->addObjective(xi, 1);
  const auto archive = RDOSetup().make(p)->archive();
  EXPECT_FALSE(archive->find(vec({0, 0})));
  EXPECT_EQ(archive->lookup(vec({0, 0}), false).second, -1.0);
  EXPECT_FALSE(archive->remove(vec({0, 0})));
  auto add = [&](double a, double b) {
    return archive->findOrInsert(vec({a, b}), vec({}), vec({}), vec({}), vec({}));
  };
  const auto e1 = add(0, 0), e2 = add(3, 4);
  EXPECT_EQ(archive->find(vec({1e-12, 0})), e1);
  EXPECT_FALSE(archive->find(vec({1e-11, 0})));
  EXPECT_EQ(archive->lookup(vec({0, 0}), false), std::make_pair(e1, 0.0));
  EXPECT_EQ(archive->lookup(vec({0, 0}), true), std::make_pair(e2, 5.0));
  EXPECT_FALSE(archive->remove(vec({1e-11, 0})));
  EXPECT_TRUE(archive->remove(vec({1e-12, 0})));
  EXPECT_EQ(archive->size(), 1u);
  EXPECT_FALSE(archive->find(vec({0, 0})));
  EXPECT_EQ(archive->lookup(vec({3, 4}), true).second, -1.0);
  // The removed entry lives on with its other holders.
  EXPECT_EQ(e1->design(), vec({0, 0}));
  EXPECT_EQ(archive->accept([](const RDOArchive::EntryPtr&) {}), 1u);
  EXPECT_EQ(archive->accept([](const RDOArchive::EntryPtr&) {}, 0), 0u);
}

}  // namespace
}  // namespace opt
}  // namespace qx
