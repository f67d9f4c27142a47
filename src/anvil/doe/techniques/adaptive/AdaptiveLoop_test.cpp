// The generation loop and the result of the adaptive design, with blackboxes of known
// functions (the internal Gaussian process trains on the worker pool).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/AdaptiveDoe.h"
#include "anvil/qx/callback/Blackbox.h"
#include "tarn/gp/training/driver/GPTrainDriver.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

namespace ex = qv::toolbox::exception;
using testing::failureMessage;
using testing::Messages;
using Function = std::function<double(const double*)>;

const double kPi = 3.141592653589793;

// One response of the function; records every call's point count and thread.
struct FunctionBlackbox : qx::Blackbox {
  uint32_t inputs;
  Function f;
  std::vector<uint64_t> calls;
  std::vector<std::thread::id> threads;
  int failOnCall = -1;  // the call (from 0) that throws
  FunctionBlackbox(uint32_t n, Function fn) : inputs(n), f(std::move(fn)) {}
  uint32_t defineNumberOfFunctions() override { return 1; }
  uint32_t defineNumberOfVariables() override { return inputs; }
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* out, uint64_t ldf) override {
    calls.push_back(count);
    threads.push_back(std::this_thread::get_id());
    if (static_cast<int>(calls.size()) - 1 == failOnCall) throw std::runtime_error("solver crashed");
    for (uint64_t i = 0; i < count; ++i) out[i * ldf] = f(x + i * ldx);
  }
  void defineVariablesBounds(double*, double*) override {}
  uint64_t evaluated() const {
    uint64_t n = 0;
    for (uint64_t c : calls) n += c;
    return n;
  }
};

double sin3(const double* x) { return std::sin(3.0 * x[0]); }

double branin(const double* x) {
  const double a = x[0], b = x[1];
  const double t = b - 5.1 / (4 * kPi * kPi) * a * a + 5 / kPi * a - 6;
  return t * t + 10 * (1 - 1 / (8 * kPi)) * std::cos(a) + 10;
}

struct AdaptiveRun {
  Messages messages;
  std::shared_ptr<FunctionBlackbox> blackbox;
  std::unique_ptr<AdaptiveDoe> doe;

  AdaptiveRun(const BoxDefinition& box, uint32_t count, const std::map<std::string, std::string>& opts, Function f) {
    if (f) blackbox = std::make_shared<FunctionBlackbox>(static_cast<uint32_t>(box.size()), std::move(f));
    doe.reset(new AdaptiveDoe(blackbox));
    doe->setLogger(&messages, 0);
    doe->setOption("/QXDOE/Seed", "7");
    for (const auto& o : opts) doe->setOption("/QXDOE/" + o.first, o.second);
    doe->setBounds(box);
    doe->setBlackboxBounds(box);
    doe->setSampleSize(count);
  }
  PointTablePtr generate() { return doe->generate(); }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages.got) n += m.second == text ? 1 : 0;
    return n;
  }
  bool contains(int level, const std::string& part) const {
    for (const auto& m : messages.got)
      if (m.first == level && m.second.find(part) != std::string::npos) return true;
    return false;
  }
};

// The posterior variance of a stationary Gaussian process grows with the distance from the
// data: with the sample packed in [0, 0.4] of [0, 1], the next maximum-variance point is
// the far end of the interval.
TEST(AdaptiveLoop, MaximumVariancePlacesTheNextPointFarthestFromTheData) {
  AdaptiveRun run({{0.0, 1.0}}, 1, {{"Adaptive/Criterion", "MaximumVariance"}}, sin3);
  const double xs[] = {0.0, 0.1, 0.2, 0.3, 0.4};
  double ys[5];
  for (int i = 0; i < 5; ++i) ys[i] = sin3(&xs[i]);
  ASSERT_TRUE(run.doe->setInitialX(xs, 5, 1, 1));
  run.doe->setInitialY(ys, 5, 1, 1);
  const PointTablePtr points = run.generate();
  ASSERT_EQ(points->size(), 6u);
  EXPECT_GT((*points)[5][0], 0.9);
  EXPECT_EQ(run.blackbox->evaluated(), 1u);
  EXPECT_EQ(run.doe->outcomeStatus(), 0);
  ASSERT_NE(run.doe->finalModel(), nullptr);
}

// The budget is the requested count: the callback gets exactly that many points, all on
// the calling thread, and every result point has its response.
TEST(AdaptiveLoop, BlackboxRunSpendsTheBudgetOnTheCallingThread) {
  for (const char* criterion : {"MaximumVariance", "IntegratedMseGainMaxVar", "Uniform"}) {
    SCOPED_TRACE(criterion);
    AdaptiveRun run({{-5.0, 10.0}, {0.0, 15.0}}, 14, {{"Adaptive/Criterion", criterion}}, branin);
    const PointTablePtr points = run.generate();
    ASSERT_EQ(points->size(), 14u);
    EXPECT_EQ(run.blackbox->evaluated(), 14u);
    for (const auto& id : run.blackbox->threads) EXPECT_EQ(id, std::this_thread::get_id());
    const PointTable responses = run.doe->responsesTable();
    ASSERT_EQ(responses.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(responses[i][0], branin((*points)[i]));
    EXPECT_EQ(run.doe->outcomeStatus(), 0);
    EXPECT_TRUE(run.messages.has(1, "Adaptive generation complete."));
  }
  // Without a criterion a blackbox run takes the integrated error gain; the initial design
  // is 2 * (2 + 1) + 1 = 7 points rounded up to the step of 2 points.
  AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 12, {}, [](const double* x) { return std::sin(3 * x[0]) + x[1] * x[1]; });
  run.generate();
  ASSERT_FALSE(run.blackbox->calls.empty());
  EXPECT_EQ(run.blackbox->calls[0], 8u);
  for (std::size_t i = 1; i < run.blackbox->calls.size(); ++i) EXPECT_EQ(run.blackbox->calls[i], 2u);
  ASSERT_NE(run.doe->finalModel(), nullptr);
  EXPECT_EQ(run.doe->finalModel()->getSizeX(), 2u);
}

// The final model takes the full dimension (the fixed input held at its value), fits the
// data it was refitted to, is validated by leave-one-out on every point and names the
// adaptive design as its builder; its stored seed is the one given to the internal model.
TEST(AdaptiveLoop, FinalModelCoversTheFullDesignSpace) {
  AdaptiveRun run({{0.0, 1.0}, {2.0, 2.0}}, 12, {{"Adaptive/Criterion", "MaximumVariance"}, {"Deterministic", "true"}},
                  [](const double* x) { return std::sin(3 * x[0]) + x[1]; });
  run.doe->setOption("QXDOE/Deterministic", "true");
  const PointTablePtr points = run.generate();
  const QXApproxModelImpl* model = run.doe->finalModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getSizeX(), 2u);
  EXPECT_EQ(model->getSizeF(), 1u);
  for (std::size_t i = 0; i < points->size(); ++i) {
    EXPECT_EQ((*points)[i][1], 2.0);
    double f = 0;
    model->calcF((*points)[i], 1, &f, 1);
    EXPECT_NEAR(f, std::sin(3 * (*points)[i][0]) + 2.0, 1e-3);
  }
  double x[2] = {0.55, 2.0}, f = 0;
  model->calcF(x, 1, &f, 1);
  EXPECT_NEAR(f, std::sin(3 * 0.55) + 2.0, 0.05);
  const AdaptiveValidation& iv = run.doe->internalValidation();
  EXPECT_TRUE(iv.performed);
  EXPECT_EQ(iv.subsetCount, static_cast<int32_t>(points->size()));
  EXPECT_FALSE(iv.results.empty());
  EXPECT_NE(model->info.find("\"QXDoEGeneratorAPI\""), std::string::npos) << model->info;
  EXPECT_NE(model->info.find("\"Adaptive\""), std::string::npos);
  EXPECT_EQ(model->info.find("15313"), std::string::npos);
  EXPECT_TRUE(run.messages.has(1, "Performing Leave-One-Out Cross-Validation..."));
}

TEST(AdaptiveLoop, SameSeedGivesTheSamePointsBitForBit) {
  auto points = [](const char* seed) {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 12, {{"Seed", seed}, {"Adaptive/Criterion", "MaximumVariance"}},
                    [](const double* x) { return std::sin(3 * x[0]) + x[1] * x[1]; });
    const PointTablePtr p = run.generate();
    return std::vector<double>(p->data(), p->data() + p->size() * p->dimension());
  };
  const std::vector<double> a = points("11"), b = points("11"), c = points("12");
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
  EXPECT_NE(a, c);
}

// A failing callback ends the run with the partial result: status 0, one Warn with the
// failure's text, the budget charged, the rows not evaluated holding NaN.
TEST(AdaptiveLoop, CallbackFailureEndsTheRunWithThePartialResult) {
  AdaptiveRun run({{0.0, 1.0}}, 10, {{"Adaptive/Criterion", "MaximumVariance"}}, sin3);
  run.blackbox->failOnCall = 1;
  const PointTablePtr points = run.generate();
  EXPECT_EQ(run.doe->outcomeStatus(), 0);
  EXPECT_EQ(run.count("DoE generation was aborted due to an error in adaptive response evaluation. solver crashed"), 1);
  EXPECT_EQ(run.blackbox->calls.size(), 2u);
  const PointTable responses = run.doe->responsesTable();
  ASSERT_EQ(responses.size(), points->size());
  const uint64_t first = run.blackbox->calls[0];
  for (std::size_t i = 0; i < responses.size(); ++i) EXPECT_EQ(std::isnan(responses[i][0]), i >= first) << i;
}

// A stop request during the initial design: the design is placed in full, not evaluated
// (its rows keep NaN), and no iteration runs; the run still ends with status 0.
TEST(AdaptiveLoop, StopDuringTheInitialDesign) {
  AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 20, {}, branin);
  testing::StopAfter stop(1);
  run.doe->setObserver(&stop);
  const PointTablePtr points = run.generate();
  EXPECT_EQ(points->size(), 8u);
  EXPECT_TRUE(run.blackbox->calls.empty());
  EXPECT_EQ(run.count("Iteration 1"), 0);
  const PointTable responses = run.doe->responsesTable();
  ASSERT_EQ(responses.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(std::isnan(responses[i][0]));
  EXPECT_EQ(run.doe->outcomeStatus(), 0);
}

// Two responses, the first invalid on part of the domain: each output of the final model
// is refitted on its own valid rows and the parts are joined into one model.
TEST(AdaptiveLoop, InvalidValuesOfOneResponseRefitItsOutputAlone) {
  struct TwoResponses : qx::Blackbox {
    uint32_t defineNumberOfFunctions() override { return 2; }
    uint32_t defineNumberOfVariables() override { return 1; }
    void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
      for (uint64_t i = 0; i < count; ++i) {
        const double v = x[i * ldx];
        f[i * ldf] = v > 0.8 ? std::numeric_limits<double>::quiet_NaN() : std::sin(3 * v);
        f[i * ldf + 1] = v * v;
      }
    }
    void defineVariablesBounds(double*, double*) override {}
  };
  Messages messages;
  AdaptiveDoe doe(std::make_shared<TwoResponses>());
  doe.setLogger(&messages, 0);
  doe.setOption("/QXDOE/Seed", "3");
  doe.setOption("/QXDOE/Adaptive/Criterion", "MaximumVariance");
  doe.setBounds({{0.0, 1.0}});
  doe.setBlackboxBounds({{0.0, 1.0}});
  doe.setSampleSize(16);
  const PointTablePtr points = doe.generate();
  EXPECT_EQ(points->size(), 16u);
  const QXApproxModelImpl* model = doe.finalModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->getSizeF(), 2u);
  for (const double x : {0.2, 0.5}) {
    double f[2] = {0, 0};
    model->calcF(&x, 1, f, 1);
    EXPECT_NEAR(f[0], std::sin(3 * x), 0.05) << x;
    EXPECT_NEAR(f[1], x * x, 0.05) << x;
  }
}

TEST(AdaptiveLoop, AcceptableQualityStopsTheRunAndLeavesTheBudget) {
  AdaptiveRun run({{0.0, 1.0}}, 40,
                  {{"Adaptive/AcceptableQualityLevel", "0.5"}, {"Adaptive/Criterion", "MaximumVariance"}},
                  [](const double* x) { return 2.0 * x[0] + 1.0; });
  const PointTablePtr points = run.generate();
  EXPECT_TRUE(run.contains(1,
                           "DoE generation stopped because target approximation RRMS error estimated by "
                           "leave-one-out internal validation procedure achieved: "));
  EXPECT_LT(run.blackbox->evaluated(), 40u);
  EXPECT_EQ(points->size(), run.blackbox->evaluated());
  EXPECT_EQ(run.doe->outcomeStatus(), 0);
}

TEST(AdaptiveLoop, ConstantResponsesEndTheRunAfterTheInitialDesign) {
  AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 20, {}, [](const double*) { return 4.0; });
  const PointTablePtr points = run.generate();
  EXPECT_EQ(points->size(), 8u);
  EXPECT_EQ(run.blackbox->calls.size(), 1u);
  EXPECT_EQ(run.count("Iteration 1"), 0);
  EXPECT_TRUE(run.messages.has(
      2, "All the function values evaluated are constant. Adaptive DoE process couldn't be performed!"));
}

// Full trainings on iterations 1, 4, 7, ...; refits with kept hyper-parameters between.
TEST(AdaptiveLoop, TrainIterationsAlternateTrainingsAndRefits) {
  AdaptiveRun run({{0.0, 1.0}}, 12, {{"Adaptive/TrainIterations", "3"}, {"Adaptive/Criterion", "MaximumVariance"}},
                  sin3);
  run.generate();
  // 6 initial points (5 rounded to the step of 1 is 5), then one point per iteration.
  int iterations = 0;
  for (const auto& m : run.messages.got) iterations += m.second.rfind("Iteration ", 0) == 0 ? 1 : 0;
  ASSERT_GE(iterations, 4);
  EXPECT_EQ(run.count("Approximation training..."), (iterations + 2) / 3);
}

// The internal model's options: "Adaptive/GP..." entries (prefix in any letter case)
// become approximation options "GP...", the criterion's settings replace them, unknown ones
// are skipped; a deterministic run seeds the model reproducibly within [1, 2^31 - 1].
TEST(AdaptiveLoop, InternalModelOptions) {
  auto options = [](AdaptiveCriterion criterion, const char* seed) {
    AdaptiveDoe doe;
    doe.setOption("/qxdoe/adaptive/gpPower", "1.5");
    doe.setOption("/QXDOE/Adaptive/GPNoSuchOption", "1");
    doe.setOption("/QXDOE/Seed", seed);
    doe.setOption("QXDOE/Deterministic", "true");
    doe.initializeRandomGenerator();
    model::GPTrainDriver driver(nullptr, nullptr);
    toolbox::options::OptionsMap out;
    doe.configureInternalModel(out, criterion, driver);
    return out;
  };
  const auto text = [](const toolbox::options::OptionsMap& m, const std::string& name) {
    const auto it = m.find(name);
    return it == m.end() ? std::string("<none>") : toolbox::options::valueToString(it->second);
  };
  const auto variance = options(AdaptiveCriterion::MaximumVariance, "7");
  EXPECT_EQ(text(variance, "QXApprox/GPPower"), "1.5");
  EXPECT_EQ(text(variance, "QXApprox/GPNoSuchOption"), "<none>");
  EXPECT_EQ(text(variance, "QXApprox/AccuracyEvaluation"), text({{"x", toolbox::options::OptionValue(true)}}, "x"));
  const auto gain = options(AdaptiveCriterion::IntegratedMseGainMaxVar, "7");
  EXPECT_EQ(std::get<double>(gain.find("QXApprox/GPPower")->second), 2.0);
  EXPECT_EQ(text(gain, "QXApprox/GPTrendType"), "None");
  const unsigned seed = std::get<unsigned>(variance.find("QXApprox/Seed")->second);
  EXPECT_GE(seed, 1u);
  EXPECT_LE(seed, 2147483647u);
  EXPECT_EQ(std::get<unsigned>(options(AdaptiveCriterion::MaximumVariance, "7").find("QXApprox/Seed")->second), seed);
  EXPECT_NE(std::get<unsigned>(options(AdaptiveCriterion::MaximumVariance, "8").find("QXApprox/Seed")->second), seed);
}

TEST(AdaptiveLoop, InitialDesignSizeRules) {
  {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 20, {{"Adaptive/InitialCount", "5"}}, branin);
    EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { run.generate(); }),
              "Size of the initial design must be greater than or equal to 2*({number of free variables (2)}+"
              "{objectives number (1)})+1: QXDOE/Adaptive/InitialCount = 5 < 7.");
    EXPECT_EQ(run.doe->outcomeStatus(), 3);
    EXPECT_TRUE(run.blackbox->calls.empty());
  }
  {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 20,
                    {{"Adaptive/InitialCount", "8"}, {"Adaptive/ResponsesScalability", "3"}}, branin);
    run.generate();
    ASSERT_FALSE(run.blackbox->calls.empty());
    EXPECT_EQ(run.blackbox->calls[0], 9u);
  }
  {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 8, {{"Adaptive/InitialCount", "9"}}, branin);
    EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { run.generate(); }),
              "The number of requested initial points exceeds budget of function evaluations: 9 > 8.");
  }
  {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 20, {}, branin);
    run.doe->setBounds({});
    EXPECT_EQ(failureMessage<ex::WrongArgumentException>([&] { run.generate(); }),
              "Design space dimensionality should be greater than zero!");
  }
}

TEST(AdaptiveLoop, DryRunCountsWithoutEvaluating) {
  AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 30, {}, branin);
  const Technique::IdleLoop idle = run.doe->estimateBudget();
  EXPECT_EQ(idle.nTrain, 7u);
  EXPECT_EQ(idle.nDoe, 30u);
  EXPECT_TRUE(run.blackbox->calls.empty());
}

// Initial points without responses spend the budget first; the uniform design then gets
// only what is left, placed in full before one evaluation.
TEST(AdaptiveLoop, UniformWithTooSmallABudgetPlacesWhatTheBudgetAllows) {
  AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 10, {{"Adaptive/Criterion", "Uniform"}}, branin);
  double xs[14];
  for (int i = 0; i < 7; ++i) {
    xs[2 * i] = i / 6.0;
    xs[2 * i + 1] = (i * 3 % 7) / 6.0;
  }
  ASSERT_TRUE(run.doe->setInitialX(xs, 7, 2, 2));
  const PointTablePtr points = run.generate();
  EXPECT_TRUE(run.messages.has(2,
                               "Despite the Uniform optimization criterion, only 3 of new points will be generated "
                               "(10 points requested) due to the limit on the number of response evaluations."));
  EXPECT_EQ(points->size(), 10u);
  EXPECT_EQ(run.blackbox->calls, (std::vector<uint64_t>{7, 3}));
}

TEST(AdaptiveLoop, InputOnlyAndSampleBasedModes) {
  {
    AdaptiveRun run({{0.0, 1.0}, {0.0, 1.0}}, 12, {}, nullptr);
    const PointTablePtr points = run.generate();
    EXPECT_EQ(points->size(), 12u);
    EXPECT_TRUE(run.doe->responsesTable().empty());
    EXPECT_EQ(run.doe->finalModel(), nullptr);
  }
  {
    AdaptiveRun run({{0.0, 1.0}}, 5,
                    {{"Adaptive/AcceptableQualityLevel", "0.5"}, {"Adaptive/Criterion", "MaximumVariance"}}, nullptr);
    double xs[10], ys[10];
    for (int i = 0; i < 10; ++i) {
      xs[i] = i / 9.0;
      ys[i] = sin3(&xs[i]);
    }
    ASSERT_TRUE(run.doe->setInitialX(xs, 10, 1, 1));
    run.doe->setInitialY(ys, 10, 1, 1);
    const PointTablePtr points = run.generate();
    EXPECT_TRUE(run.messages.has(2, "Option QXDOE/Adaptive/AcceptableQualityLevel=0.5 ignored in sample-based mode."));
    ASSERT_EQ(points->size(), 15u);
    EXPECT_TRUE(run.messages.has(2, "No blackbox is given so returning responses for 10 of 15 generated points only."));
    const PointTable responses = run.doe->responsesTable();
    ASSERT_EQ(responses.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(std::isnan(responses[i][0]), i >= 10) << i;
    EXPECT_NE(run.doe->finalModel(), nullptr);
  }
  {
    // The uniform criterion places the whole count; no evaluation budget applies.
    AdaptiveRun run({{0.0, 1.0}}, 5, {{"Adaptive/Criterion", "Uniform"}}, nullptr);
    double xs[10], ys[10];
    for (int i = 0; i < 10; ++i) {
      xs[i] = i / 9.0;
      ys[i] = sin3(&xs[i]);
    }
    ASSERT_TRUE(run.doe->setInitialX(xs, 10, 1, 1));
    run.doe->setInitialY(ys, 10, 1, 1);
    EXPECT_EQ(run.generate()->size(), 15u);
    EXPECT_FALSE(run.contains(2, "Despite the Uniform optimization criterion"));
  }
}

// A discrete problem whose grid holds fewer nodes than requested ends when it is full.
TEST(AdaptiveLoop, FullGridEndsTheRun) {
  AdaptiveRun run({{0.0, 4.0}, {0.0, 2.0}}, 30,
                  {{"VariablesType", "[Integer, Integer]"}, {"Adaptive/Criterion", "Uniform"}},
                  [](const double* x) { return x[0] * x[1] + x[0]; });
  const PointTablePtr points = run.generate();
  EXPECT_EQ(points->size(), 15u);
  EXPECT_EQ(run.blackbox->evaluated(), 15u);
  std::set<std::pair<double, double>> distinct;
  for (std::size_t i = 0; i < points->size(); ++i) distinct.emplace((*points)[i][0], (*points)[i][1]);
  EXPECT_EQ(distinct.size(), 15u);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
