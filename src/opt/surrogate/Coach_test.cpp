/*
 * Checks the Coach at several levels, from single settings up to a whole construction, mostly
 * against numbers that can be worked out by hand. Options have to be set on a Fixture before the
 * Coach is built, since the settings are read at construction. The criterion tests call prepare()
 * and evaluate a Cache entry at a chosen point without tuning, while the construction tests run
 * constructModel() and look at the returned record or the log.
 */
#include "opt/surrogate/Coach.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::CatalogScope;
using testing::LogRecorder;
using testing::surrogateTestOptions;

const std::string kCoach = Coach::kPrefix;

// Each row sets one option, builds a fresh Coach and reads the setting back. A negative threshold
// loses its sign (-5 becomes 5), a value beyond a limit moves to it (0.5 becomes 1 for
// sigma_log_scale), and multi_start_count keeps its -1.
TEST(CoachTest, SettingsAreCorrectedAsRead) {
  struct Case {
    const char* option;
    double value;
    double expected;
    double (*read)(const Coach&);
  };
  const Case cases[] = {
      {"iterative_mode_threshold", 0, 1, [](const Coach& c) { return double(c.iterativeModeThreshold()); }},
      {"iterative_mode_threshold", -5, 5, [](const Coach& c) { return double(c.iterativeModeThreshold()); }},
      {"sigma_lower_bound", 0, 2.220446049250313e-12, [](const Coach& c) { return c.sigmaLowerBound(); }},
      {"sigma_lower_bound", -0.01, 0.01, [](const Coach& c) { return c.sigmaLowerBound(); }},
      {"sigma_upper_bound", 0, 2.220446049250313e-12, [](const Coach& c) { return c.sigmaUpperBound(); }},
      {"sigma_log_scale", 0.5, 1, [](const Coach& c) { return c.sigmaLogScale(); }},
      {"sigma_log_scale", -4, 4, [](const Coach& c) { return c.sigmaLogScale(); }},
      {"approximation_threshold", 5, 1, [](const Coach& c) { return c.approximationThreshold(); }},
      {"approximation_threshold", 0, 1.1920928955078125e-07, [](const Coach& c) { return c.approximationThreshold(); }},
      {"gradient_tolerance", 1e-9, 1.1920928955078125e-07, [](const Coach& c) { return c.gradientTolerance(); }},
      {"multi_start_count", -1, -1, [](const Coach& c) { return double(c.multiStartCount()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " = " + std::to_string(c.value));
    auto options = surrogateTestOptions();
    const std::string name = kCoach + c.option;
    // The rows of integer options hold whole numbers, so the cast loses nothing.
    if (options->getType(name).value() == OPTION_TYPE_INTEGER) {
      options->setValue<int>(name, int(c.value));
    } else {
      options->setValue<double>(name, c.value);
    }
    EXPECT_DOUBLE_EQ(c.read(Coach(options, nullptr, nullptr)), c.expected);
  }
  auto options = surrogateTestOptions();
  // Unlike the options above, diff_step is checked when it is set: 2.0 throws, while both limits
  // themselves are accepted.
  EXPECT_THROW(options->setValue<double>(kCoach + "diff_step", 2.0), InvalidOption);
  EXPECT_TRUE(options->setValue<double>(kCoach + "diff_step", 1.0));
  EXPECT_TRUE(options->setValue<double>(kCoach + "diff_step", 1.1920928955078125e-07));
}

// A sample of N points at 0, 0.5, 1 and so on, one per column of inputs, with responses sin(3x).
// Keep it alive as long as its Coach, which refers to inputs and responses through plain pointers.
struct Fixture {
  explicit Fixture(int N, double factor = 0.0) : options(surrogateTestOptions()), inputs(1, N), responses(N) {
    options->setValue<double>(kCoach + "prior_distribution_factor", factor);
    for (int i = 0; i < N; ++i) {
      inputs(0, i) = 0.5 * i;
      responses[i] = std::sin(3.0 * inputs(0, i));
    }
    correlator = std::make_shared<const Correlator>(options, 1);
  }
  std::shared_ptr<OptionsList> options;
  Eigen::MatrixXd inputs;
  Eigen::VectorXd responses;
  std::shared_ptr<const Correlator> correlator;
};

// With one point R is the single number 1 + σ = 1.25, whatever the correlation variable is,
// because a point's distance to itself is 0. The mean equals the only response and the residual
// vanishes, so the variance enters at its floor: log(2.22e-16) + log(1.25) ≈ -36.04 + 0.22 =
// -35.82.
TEST(CoachTest, DirectCriterionOfOnePointAndThePrior) {
  Fixture f(1);
  Coach coach(f.options, nullptr, nullptr);
  coach.prepare(f.inputs, f.responses, f.correlator, nullptr, {0.0, 0.0}, {1.0, 1.0});
  Coach::Cache cache;
  cache.point = Eigen::Vector2d(0.3, std::log(0.25));
  Coach::evaluateCriterionDirect(coach, cache);
  EXPECT_NEAR(cache.value, std::log(2.220446049250313e-16) + std::log(1.25), 1e-12);
  EXPECT_DOUBLE_EQ(cache.mean, f.responses[0]);
  EXPECT_EQ(cache.statistics.inversions, 1u);

  // The prior over the correlation variables: 0.2 · (1² + 2²).
  Fixture g(3, 0.2);
  auto correlator = std::make_shared<const Correlator>(g.options, 2);
  Eigen::MatrixXd inputs(2, 3);
  inputs << 0, 1, 2, 0, 2, 1;
  Coach withPrior(g.options, nullptr, nullptr);
  withPrior.prepare(inputs, g.responses, correlator, nullptr, {0, 0, 0}, {1, 1, 1});
  Coach withoutPrior(f.options, nullptr, nullptr);
  withoutPrior.prepare(inputs, g.responses, correlator, nullptr, {0, 0, 0}, {1, 1, 1});
  Coach::Cache a, b;
  a.point = b.point = Eigen::Vector3d(1.0, 2.0, std::log(1e-3));
  Coach::evaluateCriterionDirect(withPrior, a);
  Coach::evaluateCriterionDirect(withoutPrior, b);
  // 0.2 · 5 = 1. Log σ stays out of the prior; it would add another 0.2 · 6.91² ≈ 9.5.
  EXPECT_NEAR(a.value - b.value, 1.0, 1e-12);
}

// The iterative entry has to be kept between the two calls, because the second one starts from the
// matrices the first one left in it. Its statistics add up over calls, so a count still at 1 means
// no new inversion.
TEST(CoachTest, IterativeCriterionRefreshesFirstAndAgreesWithTheDirectOne) {
  Fixture f(40);
  f.options->setValue<int>(kCoach + "iterative_mode_threshold", 1);
  Coach coach(f.options, nullptr, nullptr);
  coach.prepare(f.inputs, f.responses, f.correlator, nullptr, {0.0, 0.0}, {1.0, 1.0});
  Coach::Cache iterative, direct;
  iterative.point = direct.point = Eigen::Vector2d(0.2, std::log(1e-2));
  Coach::evaluateCriterionIterative(coach, iterative, nullptr);
  EXPECT_EQ(iterative.statistics.inversions, 1u);
  EXPECT_EQ(iterative.statistics.auxiliarySolves, 0u);
  Coach::evaluateCriterionDirect(coach, direct);
  EXPECT_NEAR(iterative.value, direct.value, 1e-8 * std::fabs(direct.value));
  // A nearby point passes the trace test: two iterative solves, no refresh.
  iterative.point[0] += 1e-6;
  Coach::evaluateCriterionIterative(coach, iterative, nullptr);
  EXPECT_EQ(iterative.statistics.inversions, 1u);
  EXPECT_EQ(iterative.statistics.auxiliarySolves, 2u);
  direct.point = iterative.point;
  Coach::evaluateCriterionDirect(coach, direct);
  EXPECT_NEAR(iterative.value, direct.value, 1e-6 * std::fabs(direct.value));
}

// From x = 0 the residual is v = (1, 0), and one step along it gives x = (0.5, 0). That step
// corrects B and H on the first axis only, to 2 and 1/2; the second axis keeps 1, so l = log(2 ·
// 1) / 2 ≈ 0.347.
TEST(CoachTest, IterativeSolverOnTwiceTheIdentity) {
  Eigen::MatrixXd A = 2.0 * Eigen::MatrixXd::Identity(2, 2);
  auto op = std::make_shared<Coach::CorrelatorMVM>(&A);
  Eigen::MatrixXd B = Eigen::MatrixXd::Identity(2, 2), H = B;
  Eigen::VectorXd x = Eigen::VectorXd::Zero(2), v(2);
  v << 1, 0;
  double l = 0.0;
  const auto result = Coach::solveIteratively(op, x, v, 1, 1e-12, B, H, l, nullptr, nullptr);
  EXPECT_EQ(result.second, 1);
  EXPECT_EQ(result.first.value(), ConvergenceStatusEnum::SMALL_GRADIENT);
  EXPECT_NEAR(x[0], 0.5, 1e-15);
  EXPECT_NEAR((B - Eigen::Vector2d(2, 1).asDiagonal().toDenseMatrix()).norm(), 0.0, 1e-15);
  EXPECT_NEAR((H - Eigen::Vector2d(0.5, 1).asDiagonal().toDenseMatrix()).norm(), 0.0, 1e-15);
  EXPECT_NEAR(l, std::log(2.0) / 2, 1e-15);
  // A start that solves the system already: nothing moves.
  const auto again = Coach::solveIteratively(op, x, v, 5, 1e-12, B, H, l, nullptr, nullptr);
  EXPECT_EQ(again.second, 0);
  EXPECT_NEAR(l, std::log(2.0) / 2, 1e-15);
}

// Equal bounds pin σ at 0.25, so the record has a closed form: the weight is 1 / (1 + 0.25) = 0.8,
// and residual and scale are 0. The two -1.0 arguments switch off the previous mass and scale,
// which act only when positive.
TEST(CoachTest, OnePointConstructionGivesTheClosedRecord) {
  CatalogScope catalog;
  Fixture f(1);
  f.options->setValue<double>(kCoach + "sigma_lower_bound", 0.25);
  f.options->setValue<double>(kCoach + "sigma_upper_bound", 0.25);
  Coach coach(f.options, nullptr, nullptr);
  Coach::Statistics statistics;
  const auto h = coach.constructModel(f.inputs, f.responses, f.correlator, nullptr, nullptr, -1.0, -1.0, &statistics);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->whitening.rows(), 1);
  EXPECT_EQ(h->whitening(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(h->factorWeights[0], 0.8);
  EXPECT_DOUBLE_EQ(h->mass, 0.25);
  EXPECT_DOUBLE_EQ(h->mean, f.responses[0]);
  EXPECT_EQ(h->whitenedResiduals[0], 0.0);
  EXPECT_EQ(h->scale, 0.0);
  EXPECT_GT(statistics.evaluations, 0u);
}

// One NaN response makes the criterion undefined at every start, so no start is left to tune and
// the result is empty.
TEST(CoachTest, UndefinedCriterionEverywhereGivesNoModel) {
  CatalogScope catalog;
  Fixture f(4);
  f.responses[2] = std::numeric_limits<double>::quiet_NaN();
  LogRecorder log({LoggingFacilityEnum::QFT});
  Coach coach(f.options, nullptr, nullptr);
  EXPECT_FALSE(coach.constructModel(f.inputs, f.responses, f.correlator, nullptr, nullptr, -1.0, -1.0, nullptr));
  EXPECT_EQ(log.containing("Selection criterion is UNDEFINED at all proposed designs").size(), 1u);
}

// The four counts differ, so a swapped field would show; the text is compared whole, including the
// aligned values and the missing final line break.
TEST(CoachTest, StatisticsPrint) {
  Coach::Statistics s;
  s.evaluations = 12;
  s.inversions = 3;
  s.auxiliarySolves = 4;
  s.auxiliaryNotConverged = 1;
  std::ostringstream out;
  out << s;
  EXPECT_EQ(out.str(), "Evaluations:             12\nInversions:              3\nAux total/not converged: 4/1");
}

}  // namespace
}  // namespace qx::opt
