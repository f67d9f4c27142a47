// The multi-start plan by options, the budgets by acceleration, the best start kept on
// the worker pool (the smallest finite value, ties to the lower start whatever the order
// of finishing, the same on one and on many threads, a task's exception rethrown after
// every start ran), and the preparation of one start by screening its candidates.

#include "tarn/gp/training/MultiStart.h"

#include "linalg/ParallelLoop.h"
#include "linalg/TestSupport.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/GPOptions.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace go = gp_options;
using Options = toolbox::options::OptionsMap;

// Each row sets the options of one case and checks the plan made from them. In all rows perPair
// equals ceil(R / Q) + 1: R 9 with Q 5 gives 2 + 1 = 3 modifiers, 0, 5 and 10, so the last one may
// lie above the largest modifier. R 0, as in exact fit, leaves the modifier 0 alone. The starts
// are perPair times one pair, or times three with a trend.
TEST(MultiStart, PlanByOptions) {
  struct Case {
    const char* name;
    const char* mode;
    int acceleration;
    const char* largest;  // nullptr: automatic
    const char* step;
    bool exactFit, trend;
    double R, Q;
    uint64_t perPair;
    int64_t starts;
  };
  // The last row gives 14 and 12 and expects 7 for both, so a given largest modifier and a given
  // step are each cut to the same bound.
  const Case cases[] = {
      {"accurate", "Accurate", 1, nullptr, nullptr, false, false, 9, 5, 3, 3},
      {"accurate, acceleration 3", "Accurate", 3, nullptr, nullptr, false, false, 5, 5, 2, 2},
      {"robust", "Robust", 1, nullptr, nullptr, false, false, 6, 4, 3, 3},
      {"trend: three pairs", "Accurate", 1, nullptr, nullptr, false, true, 9, 5, 3, 9},
      {"exact fit: one start per pair", "Accurate", 1, nullptr, nullptr, true, true, 0, 1, 1, 3},
      {"given modifiers", "Accurate", 1, "3", "1", false, false, 3, 1, 4, 4},
      {"given modifiers above the bound", "Robust", 1, "14", "12", false, false, 7, 7, 2, 2},
  };
  for (const auto& c : cases) {
    Options o;
    o[go::LearningMode.name()] = std::string(c.mode);
    o[go::Acceleration.name()] = std::to_string(c.acceleration);
    // A nullptr leaves the option out of the map altogether, which is how the automatic choice is
    // asked for.
    if (c.largest) o[go::MaxCovarianceConditionalityModifier.name()] = std::string(c.largest);
    if (c.step) o[go::CovarianceConditionalityModifierStep.name()] = std::string(c.step);
    const MultiStartPlan p = planMultiStart(o, c.exactFit, c.trend);
    EXPECT_DOUBLE_EQ(p.largestModifier, c.R) << c.name;
    EXPECT_DOUBLE_EQ(p.modifierStep, c.Q) << c.name;
    EXPECT_EQ(p.perPair, c.perPair) << c.name;
    EXPECT_EQ(p.starts(), c.starts) << c.name;
  }
  // Robust: modifiers 0, 4, 8 per pair.
  Options robust;
  robust[go::LearningMode.name()] = std::string("Robust");
  const MultiStartPlan p = planMultiStart(robust, false, true);
  EXPECT_EQ(p.modifierOf(0), 0);
  EXPECT_EQ(p.modifierOf(2), 8);
  // Start 4 with three modifiers per pair: 4 % 3 = 1, times the step 4, is the modifier 4, and 4 /
  // 3 = 1 is the pair. The modifier runs fastest, so the starts 0 to 2 share pair 0.
  EXPECT_EQ(p.modifierOf(4), 4);
  EXPECT_EQ(p.pairOf(4), 1);
  EXPECT_EQ(magnitudePair(p.pairOf(4)), std::make_pair(0.0, -3.0));
  EXPECT_EQ(magnitudePair(2), std::make_pair(-3.0, 0.0));
}

// Entry a - 1 belongs to acceleration a. The levels 4 and 5 share both budgets, so these two
// numbers alone do not tell them apart.
TEST(MultiStart, BudgetsByAcceleration) {
  const int32_t budget[] = {100, 75, 50, 25, 25}, run[] = {30, 24, 18, 12, 12};
  for (int a = 1; a <= 5; ++a) {
    Options o;
    o[go::Acceleration.name()] = std::to_string(a);
    EXPECT_EQ(optimizationIterationBudget(o), budget[a - 1]) << a;
    EXPECT_EQ(optimizationRunIterations(o), run[a - 1]) << a;
  }
}

// The values of the starts: ties at 1.0 for every start s with s % 7 == 5, NaN and +inf
// for others; the later starts finish first.
double startValue(int64_t s) {
  // This test must stay first. Start 12 satisfies 12 % 7 == 5 and also 12 % 3 == 0, and counts as
  // a tie, not as NaN. Among 40 starts the ties are 5, 12, 19, 26 and 33; the other finite values
  // are at least 2.0.
  if (s % 7 == 5) return 1.0;
  if (s % 3 == 0) return std::nan("");
  if (s % 11 == 1) return std::numeric_limits<double>::infinity();
  return 2.0 + static_cast<double>(s % 13);
}

// Offers the 40 start values to one BestStart from the given number of threads and returns the
// index and value it kept. Callers compare the pairs from different thread counts.
std::pair<int64_t, double> bestOnThreads(int threads) {
  linalg::details::setThreadsNumber(threads);
  TrainCovarianceFunctionParameters initial;
  BestStart best(initial);
  const int64_t starts = 40;
  runStarts(starts, [&](int64_t s) {
    // Start 0 sleeps 2000 microseconds and start 39 only 50, so with several threads a higher tied
    // start tends to be offered before a lower one. A rule that kept the first arrival would then
    // give another index than 5.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (starts - s)));
    TrainCovarianceFunctionParameters p;
    // The parameters and the per-output vector both carry the start's own index. If an offer
    // stored its value without them, or mixed two starts, the comparisons after the loop would
    // fail.
    p.logNoiseStd = static_cast<double>(s);
    linalg::Vector perOutput(1, static_cast<double>(s));
    best.offer(startValue(s), s, p, perOutput);
  });
  linalg::details::setThreadsNumber(0);
  // parameters() and perOutput() take no mutex. They may be read here because runStarts returns
  // only after every start has run.
  EXPECT_EQ(best.parameters().logNoiseStd, static_cast<double>(best.index()));
  EXPECT_EQ(best.perOutput()[0], static_cast<double>(best.index()));
  return {best.index(), best.value()};
}

TEST(MultiStart, BestStartTiesToTheLowerIndexOnAnyThreadCount) {
  const auto one = bestOnThreads(1);
  EXPECT_EQ(one.first, 5);
  EXPECT_EQ(one.second, 1.0);
  // The pairs are compared exactly, index and value together, so a different tied start fails even
  // though its value is also 1.0.
  for (int threads : {2, 8}) EXPECT_EQ(bestOnThreads(threads), one) << threads;

  // Nothing finite: no best.
  BestStart none{TrainCovarianceFunctionParameters()};
  // A fresh BestStart holds infinity, which the last check still expects after both offers. Minus
  // infinity needs its own check: it is below every finite value, so a bare less-than test would
  // accept it.
  EXPECT_FALSE(none.offer(std::nan(""), 0, TrainCovarianceFunctionParameters(), linalg::Vector()));
  EXPECT_FALSE(
      none.offer(-std::numeric_limits<double>::infinity(), 1, TrainCovarianceFunctionParameters(), linalg::Vector()));
  EXPECT_TRUE(std::isinf(none.value()));
}

// Start 9 throws at once and start 3 only after 5 milliseconds, so on four threads the higher
// start usually fails first. Expecting the text of start 3 separates the lowest failing start from
// the earliest failure in time. The counter of 16 shows that no start is skipped after a throw.
TEST(MultiStart, ATaskExceptionComesAfterTheLoop) {
  for (int threads : {1, 4}) {
    linalg::details::setThreadsNumber(threads);
    std::atomic<int> ran{0};
    try {
      runStarts(16, [&](int64_t s) {
        ++ran;
        if (s == 9) throw std::runtime_error("start 9");
        if (s == 3) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          throw std::runtime_error("start 3");
        }
      });
      // Reached only when runStarts returns normally, that is, when the exception was lost.
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "start 3") << threads;
    }
    EXPECT_EQ(ran.load(), 16) << threads;
  }
  linalg::details::setThreadsNumber(0);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using testing::LockedLog;

// A small training problem for the evaluator: 15 points in two inputs and one output, sin(2 * x0)
// * x1. The inputs have mean 0 and deviation 1 in the normalizer. The log is kept so that tests
// can check the messages as well as the numbers.
struct StartFixture {
  GPCalculator model{GPCalculator::Wlp};
  Options options;
  LockedLog log;
  // Declared after log, whose address it takes. Members are destroyed in reverse order, so log
  // outlives the pointer held by this member.
  std::shared_ptr<ProgressCallback> callback = std::make_shared<ProgressCallback>(&log, nullptr);
  linalg::MatrixCache cache;

  StartFixture() {
    model.inputNormalizer.reset(StdDataNormalizer::fromStatistics(linalg::Vector(2, 0.0), linalg::Vector(2, 1.0)));
    model.trainPoints = linalg::testing::randomMatrix(15, 2, 41);
    model.trainValues = linalg::Matrix(1, 15);
    for (int64_t i = 0; i < 15; ++i)
      model.trainValues(0, i) = std::sin(2 * model.trainPoints(i, 0)) * model.trainPoints(i, 1);
    model.covarianceParameters.power = 2.0;
  }
  // Tests change options before they call this. The evaluator also receives the address of cache,
  // so the fixture must live as long as the evaluator is used.
  LikelihoodEvaluator evaluator(bool exactFit = false) {
    return LikelihoodEvaluator(model, options, callback, &cache, exactFit);
  }
};

// Prepares one start with modifier 5, then repeats the screening by hand: it builds the same grid,
// scores each candidate and keeps the smallest likelihood. Both must choose the same theta, on one
// thread and on four.
TEST(MultiStart, StartPreparationScreensTheCandidates) {
  StartFixture F;
  std::vector<double> chosen;
  for (int threads : {1, 4}) {
    linalg::details::setThreadsNumber(threads);
    const auto e = F.evaluator();
    TrainCovarianceFunctionParameters P = startParameters(F.model.covarianceParameters);
    ASSERT_EQ(P.auxiliaryParameters.size(), 4u);
    TrainPosteriorParameters posterior;
    ASSERT_TRUE(e.createInitialPoint(5.0, 0.0, 0.0, P, &posterior, 17, nullptr));
    // The bound 1e10 * 10^-5: the noise variance is 10^5 times the smallest for it.
    const double rho = F.model.estimateRegularization(1e5, P, linalg::Matrix());
    // The field is the logarithm of a standard deviation, so a factor of 10^5 in the variance adds
    // half of its logarithm: 5 * ln(10) / 2, about 5.756.
    EXPECT_NEAR(P.logUnknownNoiseStd - rho, 5 * std::log(10.0) / 2, 1e-12);
    EXPECT_EQ(P.logNoiseStd, P.logUnknownNoiseStd);
    EXPECT_EQ(posterior.alpha.cols, 15);

    // The chosen candidate has the smallest likelihood of the grid (the first of equals).
    TrainCovarianceFunctionParameters base = startParameters(F.model.covarianceParameters);
    e.fillInitialParameters(1e5, 0.0, 0.0, base, nullptr);
    const linalg::Matrix grid = initialThetaPoints(base, false, F.options);
    double best = std::numeric_limits<double>::infinity();
    std::vector<double> want;
    for (int64_t a = 0; a < grid.rows; ++a) {
      TrainCovarianceFunctionParameters T = base;
      T.inputwiseParameters.inject(grid.row(a));
      // The regularization is estimated anew for each candidate because it depends on theta. The
      // constant is ln(10) / 2, so the sum is the same shift as the one checked above.
      T.logUnknownNoiseStd = F.model.estimateRegularization(1e5, T, linalg::Matrix()) + 5 * 1.151292546497023;
      T.logNoiseStd = T.logUnknownNoiseStd;
      const double f = e.computeModelLikelihood(T, nullptr, nullptr, nullptr);
      // The strict comparison keeps the earliest grid row among equal likelihoods and passes over
      // NaN.
      if (f < best) {
        best = f;
        want = testing::values(T.inputwiseParameters);
      }
    }
    EXPECT_EQ(testing::values(P.inputwiseParameters), want) << threads;
    // The first pass stores its choice and the later pass must match it exactly, so the choice may
    // not depend on the thread count.
    if (chosen.empty()) chosen = want;
    EXPECT_EQ(want, chosen);
  }
  linalg::details::setThreadsNumber(0);
  bool testing = false, current = false;
  for (const auto& line : F.log.lines) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // log has gathered the lines of both passes.
    testing = testing || line.rfind("Testing covariance parameter value theta=[", 0) == 0;
    current = current || line.rfind("current negative log(likelihood) is ", 0) == 0;
  }
  EXPECT_TRUE(testing);
  EXPECT_TRUE(current);
}

// With the error level 0 no candidate is expected to count as an exact fit. The start must still
// be prepared, with one warning for the whole call, not one per candidate.
TEST(MultiStart, ExactFitPrefersExactCandidatesAndWarnsWhenNoneIs) {
  StartFixture F;
  F.options[go::WellConditionedErrorLevel.name()] = std::string("0");
  const auto e = F.evaluator(true);
  TrainCovarianceFunctionParameters P = startParameters(F.model.covarianceParameters);
  // Modifier 3 raises the noise variance by 10^3, which is 3 * ln(10) / 2, about 3.454, in the
  // logarithm of the deviation. The check below estimates the regularization with the full bound
  // 1e10, not with 1e7.
  ASSERT_TRUE(e.createInitialPoint(3.0, 0.0, 0.0, P, nullptr, 1, nullptr));
  int warnings = 0;
  for (const auto& line : F.log.lines)
    if (line == "Covariance matrix for the train dataset is degenerate, the exact fit requirement cannot be met.")
      ++warnings;
  EXPECT_EQ(warnings, 1);
  // The bound is not tightened in exact fit.
  EXPECT_NEAR(P.logUnknownNoiseStd - F.model.estimateRegularization(1e10, P, linalg::Matrix()), 3 * 1.151292546497023,
              1e-12);
  bool suffix = false;
  for (const auto& line : F.log.lines) suffix = suffix || line.find(", no exact fit)") != std::string::npos;
  EXPECT_TRUE(suffix);
}

// Runs the whole search on one thread and on four. Each pass has its own fixture, so neither the
// log nor the cache carries over from the pass before.
TEST(MultiStart, TrainingRunsEveryStartAndAgreesOnAnyThreadCount) {
  std::vector<double> first;
  for (int threads : {1, 4}) {
    StartFixture F;
    linalg::details::setThreadsNumber(threads);
    const auto e = F.evaluator();
    const MultiStartResult r = trainMultiStart(e, F.model.covarianceParameters, "GP", nullptr);
    linalg::details::setThreadsNumber(0);
    EXPECT_FALSE(r.constantModel);
    // The reported likelihood must be that of the returned parameters, bit for bit, so it has to
    // be recomputed or kept together with them.
    EXPECT_EQ(r.likelihood, e.computeModelLikelihood(r.parameters, nullptr, nullptr, nullptr));
    linalg::Vector all;
    // Serializing puts the parameters into one vector, so a single comparison covers them.
    r.parameters.serialize(all, -1);
    if (first.empty()) first = testing::values(all);
    EXPECT_EQ(testing::values(all), first) << threads;

    auto has = [&](const std::string& prefix) {
      for (const auto& line : F.log.lines)
        if (line.rfind(prefix, 0) == 0) return true;
      return false;
    };
    for (const char* prefix :
         {"Creating GP model initial point #1 of 3", "Creating GP model initial point #3 of 3",
          "Optimizing GP model initial point #2 of 3", "GP model initial point #1 of 3: negative log(likelihood) is ",
          "Finalizing GP approximator creation...", "GP optimal hyperparameters found:\n  covarianceVariance: ["})
      EXPECT_TRUE(has(prefix)) << prefix;
  }

  // Acceleration 5: the prepared starts are scored without a search.
  StartFixture F;
  F.options[go::Acceleration.name()] = std::string("5");
  // The result must still be finite although the log may hold no likelihood evaluation line.
  const MultiStartResult r = trainMultiStart(F.evaluator(), F.model.covarianceParameters, "GP", nullptr);
  for (const auto& line : F.log.lines) EXPECT_EQ(line.find("Likelihood evaluation"), std::string::npos) << line;
  EXPECT_TRUE(std::isfinite(r.likelihood));
}

TEST(MultiStart, NoUsableStartIsAnIllPosedProblem) {
  StartFixture F;
  // Every candidate inadmissible: a given theta above the bound of the parameters (50).
  F.options[go::InitialTheta.name()] = std::string("[60]");
  try {
    // With every candidate refused no start has a finite value, so the search has to end in
    // InvalidProblem. The log must also name the start that could not be used.
    trainMultiStart(F.evaluator(), F.model.covarianceParameters, "GP", nullptr);
    ADD_FAILURE();
  } catch (const toolbox::exception::InvalidProblem& e) {
    EXPECT_EQ(toolbox::exception::attachedOrEmpty<toolbox::exception::TagMessage>(e),
              "Cannot build model: probably the training data was not sampled from a Gaussian process.");
  }
  bool cannot = false;
  for (const auto& line : F.log.lines) cannot = cannot || line == "GP model cannot use initial point #1 of 3";
  EXPECT_TRUE(cannot);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
