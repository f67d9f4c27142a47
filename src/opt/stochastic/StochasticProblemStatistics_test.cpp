// The statistics of a stochastic problem's design against closed forms: standard errors of
// objective means, the mean-variance type's errors, jackknife errors of the constraint
// estimates, the chance constraints' estimates and frequencies, the optimality measure and its
// jackknife error; the choice of the reported design; the collection of reported designs.

#include "opt/stochastic/StochasticProblem.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/stochastic/ChanceEstimates.h"
#include "opt/stochastic/ChanceTuning.h"
#include "opt/stochastic/StochasticTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace qx::opt {
namespace {

using testing::kInf;
using testing::LogRecorder;
using testing::StreamIterator;

const std::vector<double> kXi = {0.3, -1.2, 0.8, 2.1, -0.4, 1.5, 0.0, -2.2};

// One variable in [−5, 5]. Objectives: f0 = (x − ξ)², f1 = ξ·x. Constraints c_j = x + ξ + j
// with the bounds, kinds and thresholds of the test. ξ is kXi[k mod 8], or spread evenly over
// [−0.5, 0] for the large samples. Analytic gradients unless switched off.
class Sampled : public testing::FakeStochasticProblem {
 public:
  Sampled() { n = 1; }
  int32_t objectivesCount() override { return objectives; }
  void defineObjectivesCosts(int32_t* c) override { std::fill(c, c + objectives, 0); }
  void defineBounds(double* l, double* u) override { *l = -5.0, *u = 5.0; }
  void defineVariablesResolution(double* r) override { UserProblemInterface::defineVariablesResolution(r); }
  SampleIteratorPtr initialSampleIterator() override { return std::make_shared<StreamIterator>(); }
  double xi(const SampleIteratorPtr& s) const {
    const int k = testing::streamIndex(s);
    return uniform ? -0.5 * (k % 1000) / 999.0 : kXi[k % kXi.size()];
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    const double v = xi(s);
    out[0] = (x[0] - v) * (x[0] - v);
    if (objectives > 1) out[1] = v * x[0];
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                   double* values, const int32_t*, SampleIteratorPtr s) override {
    if (!rows && !columns && !values) {
      *nonZeros = gradients ? objectives : 0;
    } else if (!values) {
      for (int i = 0; i < objectives; ++i) rows[i] = i, columns[i] = 0;
    } else {
      values[0] = 2.0 * (x[0] - xi(s));
      if (objectives > 1) values[1] = xi(s);
    }
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr s) override {
    for (int32_t j = 0; j < constraintsCount(); ++j) out[j] = x[0] + xi(s) + j;
  }
  void evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t* rows, int32_t* columns,
                                    double* values, const int32_t*, SampleIteratorPtr) override {
    const int32_t m = constraintsCount();
    if (!rows && !columns && !values) *nonZeros = gradients ? m : 0;
    for (int32_t j = 0; j < m; ++j) {
      if (rows) rows[j] = j, columns[j] = 0;
      if (values) values[j] = 1.0;
    }
  }
  int objectives = 1;
  bool uniform = false;
  bool gradients = true;
};

std::shared_ptr<StochasticProblem> make(std::shared_ptr<UserProblemInterface> problem, int sampleSize = 8,
                                        EnumWrapper<StochasticProblemTypeEnum> type = STOCHASTIC_PROBLEM_DEFAULT,
                                        double regulator = 0.2, int frontDensity = 1,
                                        ChanceTuningInterface* tuner = nullptr) {
  auto options = std::make_shared<OptionsList>(testing::registry());
  return std::make_shared<StochasticProblem>(
      options, nullptr, std::move(problem), nullptr, nullptr, type,
      EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum>(StochasticProblemEnums::REDUCED), false, 1e-6,
      sampleSize, regulator, frontDensity, tuner, nullptr);
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }
// sqrt(Σ (v − mean)² / (N (N − 1))): the standard error of the mean, which is also the
// jackknife error of a mean.
double standardError(const std::vector<double>& v) {
  const double m = mean(v), N = double(v.size());
  double s = 0.0;
  for (double e : v) s += (e - m) * (e - m);
  return std::sqrt(s / (N * (N - 1.0)));
}

TEST(StochasticProblemStatistics, MeansWithStandardAndJackknifeErrors) {
  auto user = std::make_shared<Sampled>();
  user->add(-1.0, 0.5, 0, 0, 0.0);  // expectation c0 = x + ξ
  const auto p = make(user);
  SolutionEstimate estimates, errors;
  estimates.x = {0.5};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  std::vector<double> f, c;
  for (double xi : kXi) f.push_back((0.5 - xi) * (0.5 - xi)), c.push_back(0.5 + xi);
  ASSERT_EQ(estimates.objectives.size(), 1u);
  EXPECT_NEAR(estimates.objectives[0], mean(f), 1e-14);
  EXPECT_NEAR(errors.objectives[0], standardError(f), 1e-14);
  ASSERT_EQ(estimates.constraints.size(), 1u);
  EXPECT_NEAR(estimates.constraints[0], mean(c), 1e-14);
  EXPECT_NEAR(errors.constraints[0], standardError(c), 1e-12);
  // psi: the relative distance to the nearer bound, (c − 0.5)/1 or (−1 − c)/1.
  const double psi = std::max(mean(c) - 0.5, -1.0 - mean(c));
  EXPECT_NEAR(estimates.psi[0], psi, 1e-14);
  EXPECT_NEAR(estimates.psiTotal, psi, 1e-14);
  EXPECT_NEAR(estimates.psiTotalAlternative, psi, 1e-14);
  EXPECT_NEAR(errors.psi[0], standardError(c), 1e-12);
  EXPECT_EQ(errors.x, estimates.x);
  EXPECT_FALSE(estimates.expensiveResponses);
  EXPECT_EQ(estimates.theta, 0.0);
}

TEST(StochasticProblemStatistics, MeanVarianceErrors) {
  auto user = std::make_shared<Sampled>();
  user->objectives = 2;
  user->add(-kInf, 10.0, 0, 0, 0.0);
  const auto p = make(user, 8, STOCHASTIC_PROBLEM_MEAN_VARIANCE);
  SolutionEstimate estimates, errors;
  estimates.x = {0.5};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  double m[5] = {0, 0, 0, 0, 0};
  for (double xi : kXi)
    for (int k = 1; k <= 4; ++k) m[k] += std::pow((0.5 - xi) * (0.5 - xi), k) / 8.0;
  const double V = m[2] - m[1] * m[1], sigma = std::sqrt(V), N = 8.0;
  const double J = (m[4] - m[2] * m[2] + 4.0 * m[1] * m[1] * V - 4.0 * m[1] * (m[3] - m[1] * m[2])) / (N - 1.0);
  ASSERT_EQ(estimates.objectives.size(), 2u);
  EXPECT_NEAR(estimates.objectives[0], m[1], 1e-13);
  EXPECT_NEAR(estimates.objectives[1], sigma, 1e-12);
  EXPECT_NEAR(errors.objectives[0], std::sqrt(V / (N - 1.0)), 1e-12);
  EXPECT_NEAR(errors.objectives[1], std::sqrt(J) * N / (N - 1.0) * 0.5 / (sigma + 2.220446049250313e-12), 1e-11);
}

TEST(StochasticProblemStatistics, ChanceConstraintsReportProbabilities) {
  // c0 = x + ξ ≤ 1 violated at most with probability 0.25.
  auto user = std::make_shared<Sampled>();
  user->add(-kInf, 1.0, 0, 1, 0.25);
  const auto p = make(user);
  SolutionEstimate estimates, errors;
  estimates.x = {-0.8};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  // The side's own search over the distances z = x + ξ − 1 (one of eight violates).
  std::vector<double> z;
  double violated = 0.0;
  for (double xi : kXi) z.push_back(-0.8 + xi - 1.0), violated += -0.8 + xi - 1.0 >= 0.0 ? 1.0 : 0.0;
  ASSERT_EQ(violated, 1.0);
  ChanceSmoothing smoothing(0.2, nullptr, nullptr);
  ChanceSideState side;
  smoothing.estimateSide(side, testing::sortedSamples(z), 1.0, 0.25, -1, false);
  EXPECT_NEAR(estimates.constraints[0], side.estimate, 1e-9);
  EXPECT_DOUBLE_EQ(estimates.constraintOverrides.at(0), violated / 8.0);
  EXPECT_DOUBLE_EQ(estimates.psiOverrides.at(0), violated / 8.0 - 0.25);
  EXPECT_NEAR(estimates.psi[0], std::max(side.estimate - 0.25, -1.0 - side.estimate), 1e-9);
  EXPECT_EQ(errors.constraintOverrides.size(), 1u);
  EXPECT_GT(errors.constraintOverrides.at(0), 0.0);
  EXPECT_GT(errors.psi[0], 0.0);
}

TEST(StochasticProblemStatistics, LargeSamplesGiveJackknifeUncertainty) {
  // 10000 distances spread over [−0.5, 0], the side's transition band at its t.
  auto user = std::make_shared<Sampled>();
  user->uniform = true;
  user->add(-kInf, 1.0, 0, 1, 0.3);
  const auto p = make(user, 10000);
  SolutionEstimate estimates, errors;
  estimates.x = {1.0};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  EXPECT_GT(errors.psi[0], 0.0);
  EXPECT_GT(errors.constraints[0], 0.0);
  EXPECT_LT(errors.psi[0], 0.05);
}

TEST(StochasticProblemStatistics, OptimalityMeasureAndItsJackknife) {
  // Minimising the mean of (x − ξ)²: the measure is the slope 2|x − mean ξ|, and its jackknife
  // error that of a mean, 2 · standard error of ξ.
  auto user = std::make_shared<Sampled>();
  const auto p = make(user);
  SolutionEstimate estimates, errors;
  estimates.x = {2.0};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, true, 1e-6, -1, nullptr));
  EXPECT_NEAR(estimates.theta, 2.0 * std::fabs(2.0 - mean(kXi)), 1e-6);
  EXPECT_NEAR(errors.theta, 2.0 * standardError(kXi), 1e-6);
  // At the optimum the measure vanishes.
  estimates = SolutionEstimate();
  estimates.x = {mean(kXi)};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, true, 1e-6, -1, nullptr));
  EXPECT_NEAR(estimates.theta, 0.0, 1e-8);
  // The estimation context is gone: evaluations count again.
  p->resetEvaluationCounters();
  double f = 0.0;
  p->evaluateObjectives(estimates.x.data(), &f, nullptr, nullptr);
  EXPECT_EQ(p->objectiveEvaluations(), 1);
}

TEST(StochasticProblemStatistics, NumericalGradientsGiveTheSameMeasure) {
  // With an expectation constraint x + ξ ≤ 3 that holds with a margin, finite differences
  // over the stored samples (with each sample left out in turn) give the analytic measure.
  std::vector<double> theta, error;
  for (const bool gradients : {true, false}) {
    auto user = std::make_shared<Sampled>();
    user->gradients = gradients;
    user->add(-kInf, 3.0, 0, 0, 0.0);
    const auto p = make(user);
    SolutionEstimate estimates, errors;
    estimates.x = {1.5};
    ASSERT_TRUE(p->estimateStatistics(estimates, errors, true, 1e-7, -1, nullptr));
    theta.push_back(estimates.theta);
    error.push_back(errors.theta);
  }
  EXPECT_NEAR(theta[0], 2.0 * std::fabs(1.5 - mean(kXi)), 1e-6);
  EXPECT_NEAR(theta[1], theta[0], 1e-5);
  EXPECT_NEAR(error[1], error[0], 1e-5);
  EXPECT_NEAR(error[0], 2.0 * standardError(kXi), 1e-6);
}

TEST(StochasticProblemStatistics, OptimalityMeasureNeedsSharedOwnership) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  auto user = std::make_shared<Sampled>();
  auto options = std::make_shared<OptionsList>(testing::registry());
  StochasticProblem p(options, nullptr, user, nullptr, nullptr, STOCHASTIC_PROBLEM_DEFAULT,
                      EnumWrapper<StochasticProblemEnums::StochasticProblemModeEnum>(StochasticProblemEnums::REDUCED),
                      false, 1e-6, 8, 0.2, 1, nullptr, nullptr);
  SolutionEstimate estimates, errors;
  estimates.x = {2.0};
  EXPECT_TRUE(p.estimateStatistics(estimates, errors, true, 1e-6, -1, nullptr));
  EXPECT_EQ(log.containing("--- Cannot estimate optimality: bad_weak_ptr exception: ").size(), 1u);
  EXPECT_EQ(estimates.theta, 0.0);
  EXPECT_NEAR(estimates.objectives[0], 4.0 - 4.0 * mean(kXi) + std::inner_product(kXi.begin(), kXi.end(), kXi.begin(), 0.0) / 8.0,
              1e-12);
  // The context was reset on that path too.
  double f = 0.0;
  p.evaluateObjectives(estimates.x.data(), &f, nullptr, nullptr);
  EXPECT_EQ(p.objectiveEvaluations(), 1);
}

// Reports count designs with the given points, objectives and constraints.
void report(StochasticProblem& p, int32_t status, const std::vector<std::vector<double>>& x,
            const std::vector<std::vector<double>>& f, const std::vector<std::vector<double>>& c,
            const std::vector<int32_t>& kinds) {
  std::vector<DesignStatus> statuses(x.size());
  std::vector<DesignVectorRef> xs, fs, cs;
  for (std::size_t i = 0; i < x.size(); ++i) {
    statuses[i].kind = kinds[i];
    xs.push_back({int32_t(x[i].size()), x[i].data(), nullptr});
    fs.push_back({int32_t(f[i].size()), f[i].data(), nullptr});
    cs.push_back({int32_t(c[i].size()), c[i].data(), nullptr});
  }
  p.reportIntermediateResults(status, int32_t(x.size()), statuses.data(), xs.data(), fs.data(), cs.data(), nullptr);
}

TEST(StochasticProblemStatistics, ReportedDesignsAndTheBestOfThem) {
  LogRecorder log({LoggingFacilityEnum::StochasticProblem});
  auto user = std::make_shared<Sampled>();
  user->add(-1.0, 0.5, 0, 0, 0.0);
  const auto p = make(user, 8, STOCHASTIC_PROBLEM_DEFAULT, 0.2, 0);
  SolutionEstimate estimates, errors;
  EXPECT_FALSE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  EXPECT_EQ(log.containing("Cannot process solution: invalid input").size(), 1u);

  report(*p, INTERNAL_ERROR, {{0.1}}, {{1.0}}, {{0.0}}, {0});
  EXPECT_FALSE(p->reportedDesigns());
  EXPECT_EQ(log.containing("--- Stochastic problem collected NO solutions").size(), 1u);

  // The infeasible one is dropped; the single objective keeps the best.
  report(*p, SUCCESS, {{0.1}, {0.2}, {0.3}, {0.4}}, {{3.0}, {1.0}, {0.5}, {2.0}}, {{0.0}, {0.0}, {0.0}, {0.0}},
         {1, 1, DesignStatus::INFEASIBLE, 1});
  ASSERT_EQ(p->accumulatedSolutionsCount(), 1);
  EXPECT_EQ(log.containing("--- Stochastic problem collected 1 solutions").size(), 1u);
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  EXPECT_EQ(estimates.x, std::vector<double>{0.2});
  EXPECT_EQ(log.containing("Processing best objective solution").size(), 1u);
  // The choice emptied the archive.
  EXPECT_EQ(p->accumulatedSolutionsCount(), 0);
  EXPECT_FALSE(p->estimateStatistics(estimates = SolutionEstimate(), errors, false, 1e-6, -1, nullptr));
  EXPECT_EQ(log.containing("No valid records found in archive").size(), 1u);

  // All infeasible: the most feasible point met in full evaluations stands in for them.
  const double x = 0.3;
  double c = 0.0;
  p->evaluateConstraints(&x, &c, nullptr, nullptr);
  report(*p, SUCCESS, {{0.1}}, {{1.0}}, {{5.0}}, {DesignStatus::INFEASIBLE});
  EXPECT_EQ(log.containing("--- Stochastic problem collected single fallback solution").size(), 1u);
  std::vector<DesignArchiveEntry> designs;
  p->takeReportedDesigns(designs);
  ASSERT_EQ(designs.size(), 1u);
  EXPECT_EQ(designs[0].x[0], 0.3);
  EXPECT_NEAR(designs[0].f[0], mean([] {
                std::vector<double> v;
                for (double xi : kXi) v.push_back((0.3 - xi) * (0.3 - xi));
                return v;
              }()),
              1e-14);
  EXPECT_FALSE(p->reportedDesigns());
}

TEST(StochasticProblemStatistics, ReportedFrontsAreWeightedByTheirRanges) {
  // Two objectives, front density 1: the first two stored designs span the weights, unless
  // their objectives coincide.
  for (const bool degenerate : {false, true}) {
    LogRecorder log({LoggingFacilityEnum::StochasticProblem});
    auto user = std::make_shared<Sampled>();
    user->objectives = 2;
    user->add(-1.0, 0.5, 0, 0, 0.0);
    const auto p = make(user, 8, STOCHASTIC_PROBLEM_DEFAULT, 0.2, 1);
    const std::vector<std::vector<double>> f =
        degenerate ? std::vector<std::vector<double>>{{1.0, 2.0}, {1.0, 2.0}, {2.0, 1.0}}
                   : std::vector<std::vector<double>>{{1.0, 2.0}, {3.0, 0.5}, {2.0, 1.0}};
    report(*p, SUCCESS, {{0.1}, {0.2}, {0.3}}, f, {{0.0}, {0.0}, {0.0}}, {1, 1, 1});
    EXPECT_EQ(log.containing("--- Total number of accumulated points: 3").size(), 1u);
    EXPECT_EQ(log.containing("--- Bounding box: ").size(), degenerate ? 0u : 1u);
    EXPECT_GE(p->accumulatedSolutionsCount(), 1);
    EXPECT_LE(p->accumulatedSolutionsCount(), 3);
  }
}

TEST(StochasticProblemStatistics, ReportsTakeOverTheTunersScalings) {
  struct Tuner : ChanceTuningInterface {
    int windowLength() override { return 1; }
    bool tuningHook(const ChanceTuningData&, int, double, const std::vector<double>&, std::vector<double>& r,
                    std::vector<double>& c) override {
      r = {0.5}, c = {2.0};
      return true;
    }
  } tuner;
  auto user = std::make_shared<Sampled>();
  user->objectives = 0;
  user->add(-kInf, 1.0, 0, 1, 0.25);
  const auto p = make(user, 8, STOCHASTIC_PROBLEM_DEFAULT, 0.2, 1, &tuner);
  double c = 0.0;
  for (double x : {0.0, 0.1}) p->evaluateConstraints(&x, &c, nullptr, nullptr);
  ASSERT_FALSE(p->watch());
  ASSERT_TRUE(p->interruptedForTuning());
  // An interruption for tuning still collects the designs (here without objectives).
  report(*p, USER_TERMINATED, {{0.1}, {0.2}}, {{}, {}}, {{-0.1}, {-0.2}}, {1, 1});
  EXPECT_EQ(p->rScalings(), std::vector<double>{0.5});
  EXPECT_EQ(p->cScalings(), std::vector<double>{2.0});
  EXPECT_EQ(p->accumulatedSolutionsCount(), 2);
  // Side distances now carry the C-scaling 2: z = 2 · (x + ξ − 1).
  SolutionEstimate estimates, errors;
  estimates.x = {0.2};
  ASSERT_TRUE(p->estimateStatistics(estimates, errors, false, 1e-6, -1, nullptr));
  std::vector<double> z;
  for (double xi : kXi) z.push_back(2.0 * (0.2 + xi - 1.0));
  ChanceSmoothing smoothing(0.2, nullptr, nullptr);
  ChanceSideState side;
  smoothing.estimateSide(side, testing::sortedSamples(z), 0.5, 0.25, -1, false);
  EXPECT_NEAR(estimates.constraints[0], side.estimate, 1e-9);
}

}  // namespace
}  // namespace qx::opt
