// The GP train driver over the real factory: the single and componentwise branches, the
// values it reports, incremental training (an HDA initial model's regressors as the
// trend among it) and the refusals of initial models. The trainings run on the worker pool.

#include "tarn/gp/training/driver/GPTrainDriver.h"

#include "tarn/model/ModelError.h"

#include "tarn/common/gpcomponents/GPComponents.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

// The text goes through std::string first, so the option holds a string. A bare char pointer
// converts to bool by a standard conversion, which overload resolution ranks above a user-defined
// one.
opt::OptionValue S(const char* s) { return opt::OptionValue(std::string(s)); }

// n points of a scrambled grid in [0, 1]^2 with outputs sin(3 x0) + x1^2 and x0 x1 + 1.
Sample makeSample(int64_t n, int64_t outputs, double shift = 0.0) {
  // The sample is deterministic: equal arguments give equal rows, so trainings in separate drivers
  // can be compared. outputs must be at least 1, because column 0 is written unconditionally. The
  // supplementary data stays default-constructed, and tests that need weights or noise add them
  // afterwards.
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    // fmod keeps the coordinates below 1 for the non-negative shifts used here. With shift 0, row
    // 0 is (0.5, 0.5) and row 1 is about (0.118, 0.255), wrapped from 1.118 and 1.255. A shift
    // moves b twice as far as a: with 0.37, row 0 becomes (0.87, 0.24), so a shifted sample brings
    // new points to incremental training.
    const double a = std::fmod(0.5 + i * 0.6180339887498949 + shift, 1.0);
    const double b = std::fmod(0.5 + i * 0.7548776662466927 + 2 * shift, 1.0);
    s.inputs(i, 0) = a;
    s.inputs(i, 1) = b;
    s.outputs(i, 0) = std::sin(3 * a) + b * b;
    if (outputs > 1) s.outputs(i, 1) = a * b + 1;
  }
  return s;
}

// Evaluates one point and returns its outputs, sized by the model's own sizeF. Both strides are 1
// because x and f are contiguous, and the null pointer asks for no gradient.
std::vector<double> evaluate(const SomeFunction& model, double x0, double x1) {
  std::vector<double> f(static_cast<size_t>(model.sizeF()));
  const double x[2] = {x0, x1};
  model.calc(x, 1, f.data(), 1, nullptr, 0, GradientOutputOrder{});
  return f;
}

// A relay as the tool hands it to drivers: it serves every thread under one lock.
class RelayLog : public vex::qx::ILog {
 public:
  // Returns a copy taken under the lock, so a test can search the lines without holding the mutex
  // and without a later log call invalidating its iterators.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // No other interface is offered: the out pointer is cleared and a negative code returned,
  // whatever is asked for.
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  // The counts are constants, not a real reference count, because the object lives on a test's
  // stack and must not delete itself on Release. It therefore has to outlive the driver. The tests
  // declare it first, so it is destroyed last.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // The lowest level is Debug and the mask has all bits set, so the relay itself asks for no
  // filtering and messages of low severity can reach the tests too.
  int32_t minimumLevel() override { return Debug; }
  int32_t levelMask() override { return -1; }
  void flush() override {}
  // The level is dropped and the text is copied into a string, so the caller's buffer need not
  // live on. Pool threads may log at the same time, hence the lock around push_back.
  void log(ELogLevel, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(text);
  }
  // The wide-character overloads discard their text, so a message sent through them would not show
  // up in lines().
  void log(ELogLevel, const wchar_t*) override {}
  void debug(const wchar_t*) override {}
  void info(const wchar_t*) override {}
  void warn(const wchar_t*) override {}
  void error(const wchar_t*) override {}

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A progress object that never asks for a stop and ignores stages and amounts. What it records is
// how often training asked whether to go on.
class RelayProgress : public vex::qx::IProgress {
 public:
  // Atomic because isInterrupted may be called from several pool threads while the test's thread
  // later reads the total.
  std::atomic<int> questions{0};
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  bool isInterrupted() override {
    ++questions;
    return false;
  }
  void beginStage(const char*) override {}
  void endStage() override {}
  void setTotal(double) override {}
  void setDone(double) override {}
  void advance(double) override {}
  void setStatus(const char*) override {}
  void suspend() override {}
  void resume() override {}
};

// Compares whole lines, not substrings, so an expected text must match to the last dot: "Creating
// GP approximator" without its "..." would not be found.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns the message attached to an exception of type E. An exception of another type passes
// through and fails the test, and a call that does not throw gives a marker text that equals none
// of the expected messages. A test thus checks type and text in one comparison.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no exception>";
}

// One output and no supplementary data lead to the single-GP branch, here trained through the
// overload that takes X and Y separately.
TEST(GPTrainDriverTest, SingleGPWithItsReports) {
  RelayLog log;
  RelayProgress progress;
  GPTrainDriver driver(&log, &progress);
  driver.setOptions({{training_options::ErrorPredictors.name(), opt::OptionValue(true)}});
  const Sample sample = makeSample(20, 1);
  opt::OptionsMap results;
  // train returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
  std::unique_ptr<SomeFunction> model(driver.train(sample.inputs, sample.outputs, SupplementaryData(), results));
  ASSERT_TRUE(model);
  EXPECT_NE(dynamic_cast<GP::GPFunction*>(model.get()), nullptr);
  // The error arrives through the results map, not the return value. at() throws if the driver did
  // not report it, which fails the test as well.
  const double error = opt::valueAs<double>(results.at(training_options::OptimalError.name()));
  EXPECT_TRUE(std::isfinite(error));
  EXPECT_LT(error, 0.1);
  EXPECT_EQ(results.at(training_options::ErrorPredictors.name()), opt::OptionValue(true));
  // The key must be absent altogether when no supplementary data was given; an empty value under
  // it would still fail here.
  EXPECT_EQ(results.count(training_options::SupplementaryDataUsed.name()), 0u);
  const auto lines = log.lines();
  EXPECT_TRUE(contains(lines, "Creating GP approximator...")) << lines.size();
  EXPECT_TRUE(contains(lines, "GP approximator successfully created"));
  // The GP reproduces the sample closely.
  EXPECT_NEAR(evaluate(*model, 0.3, 0.4)[0], std::sin(0.9) + 0.16, 0.05);
}

// Training the outputs in parallel must not change the result: each component is compared with a
// separate training on its column alone.
TEST(GPTrainDriverTest, ComponentwiseOnThePoolEqualsSingleOutputTrainings) {
  RelayLog log;
  RelayProgress progress;
  GPTrainDriver driver(&log, &progress);
  driver.setOptions({{training_options::Componentwise.name(), opt::OptionValue(true)}});
  const Sample sample = makeSample(24, 2);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(nullptr, sample, results));
  ASSERT_TRUE(model);
  ASSERT_EQ(model->sizeF(), 2);
  const auto lines = log.lines();
  EXPECT_TRUE(contains(lines, "Creating componentwise GP approximator..."));
  // Outputs are numbered from one in the log, so "#2" is the component with index 1.
  EXPECT_TRUE(contains(lines, "Training approximator for the output #2..."));
  EXPECT_TRUE(contains(lines, "componentwise GP approximator successfully created"));
  // Shows that the caller's progress object is really consulted during pool training, which is
  // what makes stopping it possible.
  EXPECT_GT(progress.questions.load(), 0);
  EXPECT_EQ(results.count(training_options::SeedValue.name()), 1u);
  EXPECT_EQ(results.count(training_options::OptimalError.name()), 1u);

  std::vector<GPComponent> parts;
  // The combined model must split back into one Gaussian-process part for each output, which gives
  // two here.
  ASSERT_TRUE(collectGPComponents(model.get(), parts));
  EXPECT_EQ(parts.size(), 2u);
  for (int64_t k = 0; k < 2; ++k) {
    GPTrainDriver single(nullptr, nullptr);
    single.setOptions({});
    Sample column = sample;
    // The bounds of subarray are inclusive: rows 0 to rows - 1 and columns k to k give a 24 by 1
    // matrix. Inputs stay the same as in the joint training.
    column.outputs = sample.outputs.subarray(0, sample.outputs.rows - 1, k, k);
    opt::OptionsMap r;
    std::unique_ptr<SomeFunction> alone(single.train(nullptr, column, r));
    ASSERT_TRUE(alone);
    // The points are (0.1, 0.9), (0.55, 0.45) and (0.9, 0.1). EXPECT_DOUBLE_EQ tolerates just 4
    // units in the last place, so both trainings must follow practically the same arithmetic; a
    // random choice that depended on thread order would show up here.
    for (const double x : {0.1, 0.55, 0.9})
      EXPECT_DOUBLE_EQ(evaluate(*model, x, 1 - x)[static_cast<size_t>(k)], evaluate(*alone, x, 1 - x)[0]);
  }
}

// Each block uses a new driver and a new results map, so that no option or report of one case can
// satisfy another.
TEST(GPTrainDriverTest, SupplementaryDataReports) {
  const Sample sample = makeSample(20, 1);
  {
    GPTrainDriver driver(nullptr, nullptr);
    driver.setOptions({});
    SupplementaryData equal;
    // Equal weights carry no preference between points, yet the report must still name them as
    // used.
    equal.weights = Vector(20, 3.0);
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(sample.inputs, sample.outputs, equal, results));
    ASSERT_TRUE(model);
    EXPECT_EQ(results.at(training_options::SupplementaryDataUsed.name()), S("PointsWeight"));
  }
  {
    // Weights that differ make the estimate give way to a weighted training.
    GPTrainDriver driver(nullptr, nullptr);
    driver.setOptions({});
    SupplementaryData weights;
    weights.weights = Vector(20, 1.0);
    // Rows 0, 3, ..., 18 get weight 4, which is 7 of the 20; the other 13 keep weight 1.
    for (int64_t i = 0; i < 20; i += 3) weights.weights[i] = 4.0;
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(sample.inputs, sample.outputs, weights, results));
    ASSERT_TRUE(model);
    EXPECT_EQ(results.at(training_options::SupplementaryDataUsed.name()), S("PointsWeight"));
  }
  {
    GPTrainDriver driver(nullptr, nullptr);
    driver.setOptions({});
    SupplementaryData noise;
    // One variance per point and output, so the matrix has the shape of the outputs, 20 by 1.
    noise.outputNoiseVariance = Matrix(20, 1, 1e-4);
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(sample.inputs, sample.outputs, noise, results));
    ASSERT_TRUE(model);
    EXPECT_EQ(results.at(training_options::SupplementaryDataUsed.name()), S("OutputNoiseVariance"));
  }
  {
    GPTrainDriver driver(nullptr, nullptr);
    // Exact fit asks the model to pass through the points, while a noise variance says that they
    // are uncertain. The driver refuses the pair with an option exception instead of preferring
    // one of them.
    driver.setOptions({{training_options::ExactFitMode.name(), opt::OptionValue(true)}});
    SupplementaryData noise;
    noise.outputNoiseVariance = Matrix(20, 1, 1e-4);
    opt::OptionsMap results;
    EXPECT_EQ(messageOf<ex::WrongOptionException>([&] { driver.train(sample.inputs, sample.outputs, noise, results); }),
              "The 'exact fit' requirement is incompatible with output noise variance information.");
  }
}

// The second call receives just the 10 fresh points; the 16 earlier ones have to come from the
// initial model, which keeps its training sample.
TEST(GPTrainDriverTest, IncrementalTrainingMergesTheKeptSample) {
  const Sample first = makeSample(16, 1);
  GPTrainDriver driver(nullptr, nullptr);
  driver.setOptions({});
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> initial(driver.train(nullptr, first, results));
  ASSERT_TRUE(initial);
  // The shift makes the fresh points differ from the first ones, so the expected row count is a
  // plain sum.
  const Sample fresh = makeSample(10, 1, 0.37);
  opt::OptionsMap more;
  std::unique_ptr<SomeFunction> model(driver.train(initial.get(), fresh, more));
  ASSERT_TRUE(model);
  const auto* gp = dynamic_cast<const GP::GPFunction*>(model.get());
  ASSERT_NE(gp, nullptr);
  // 16 kept and 10 fresh rows give 26. A count of 10 would mean that the initial model's sample
  // was lost, and 16 that the new points were ignored.
  EXPECT_EQ(gp->trainingSampleData(0).inputs.rows, 26);
}

// A model that is neither Gaussian-process based nor constant.
class Linear : public SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
    VariableInfo v;
    v.causality = c;
    v.variability = VariableVariability::Continuous;
    v.index = i;
    return v;
  }
  int64_t sizeX() const override { return 2; }
  int64_t sizeF() const override { return 1; }
  // Input coordinates lie incX apart, so the second one is x[incX], not x[1]. A null f is
  // accepted, and the gradient arguments are ignored.
  bool calc(const double* x, int64_t incX, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    if (f) f[0] = x[0] + x[incX];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // The caller owns the copy. The class has no state, so a new object is equivalent.
  SomeFunction* clone() const override { return new Linear(); }
  std::string writeHRF(HRFWriter&) const override { return std::string(); }
};

// Runs checkInitialModel over accepted and refused pairs of model and sample, comparing the whole
// reason text, then confirms that train refuses with that same text.
TEST(GPTrainDriverTest, InitialModelRefusals) {
  const std::string header = "The model given cannot be used as initial point due the following reason(s):";
  const Sample sample = makeSample(12, 1);
  GPTrainDriver trainer(nullptr, nullptr);
  trainer.setOptions({});
  opt::OptionsMap r;
  std::shared_ptr<SomeFunction> gp(trainer.train(nullptr, sample, r));
  ASSERT_TRUE(gp);
  Sample weighted = sample;
  weighted.supplementary.weights = Vector(12, 1.0);
  // One differing weight makes the weighting non-uniform, so it cannot be dismissed as having no
  // effect.
  weighted.supplementary.weights[0] = 2.0;
  Sample wide = makeSample(12, 2);
  // The model is a shared_ptr because the same trained GP serves in two of the cases.
  struct Case {
    std::shared_ptr<SomeFunction> model;
    Sample sample;
    bool accepted;
    std::string reason;
  };
  // Accepted cases expect an empty reason: no model at all, the GP itself, and a constant of 2
  // inputs and 1 output. A weighted sample and a model of a foreign type are refused, each with
  // one bullet under the common header.
  const Case cases[] = {
      {nullptr, sample, true, ""},
      {gp, sample, true, ""},
      {gp, weighted, false,
       header + "\n- The incremental training of Gaussian models does not yet support points weight."},
      {std::make_shared<Linear>(), sample, false,
       header + "\n- the initial model given is not GP model nor acceptable trend model."},
      {std::shared_ptr<SomeFunction>(HDA2::ConstantFunction::create(
           2, Vector(1, 1.0), HDA2::ConstantFunction::NotSmoothable, Vector(), Sample())),
       sample, true, ""},
  };
  for (const Case& c : cases) {
    // A new driver for each case keeps one check from influencing the next.
    GPTrainDriver driver(nullptr, nullptr);
    driver.setOptions({});
    std::string reason;
    EXPECT_EQ(driver.checkInitialModel(c.model.get(), c.sample, reason), c.accepted);
    EXPECT_EQ(reason, c.reason);
  }
  GPTrainDriver driver(nullptr, nullptr);
  driver.setOptions({});
  std::string reason;
  // The GP has one output and this sample two, so the message must give the model's size first: "1
  // != 2".
  EXPECT_FALSE(driver.checkInitialModel(gp.get(), wide, reason));
  EXPECT_EQ(reason, header +
                        "\n- output vector size of the initial model given does not conform dimensionality of "
                        "the output dataset given: 1 != 2.");
  opt::OptionsMap results;
  // train does not rely on the caller having checked first: it repeats the refusal as an exception
  // carrying the same text.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { driver.train(gp.get(), weighted, results); }),
            header + "\n- The incremental training of Gaussian models does not yet support points weight.");
}

TEST(GPTrainDriverTest, AnIncompatibleInitialCalculatorIsRefusedWithItsReasons) {
  const Sample sample = makeSample(14, 1);
  GPTrainDriver additive(nullptr, nullptr);
  additive.setOptions({{"/GP/Type", S("Additive")}});
  opt::OptionsMap r;
  std::unique_ptr<SomeFunction> initial(additive.train(nullptr, sample, r));
  ASSERT_TRUE(initial);
  GPTrainDriver periodic(nullptr, nullptr);
  periodic.setOptions({{"/GP/Type", S("Periodic")}});
  std::string reason;
  // The model was trained as Additive while this driver is set to Periodic. Both sides have 2
  // inputs and 1 output, so the refusal does not stem from the dimensions.
  EXPECT_FALSE(periodic.checkInitialModel(initial.get(), makeSample(6, 1, 0.3), reason));
  // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
  // reasons after the header are left open, since they come from the calculator comparison.
  EXPECT_EQ(reason.rfind("The model given cannot be used as initial point due the following reason(s):\n- ", 0), 0u)
      << reason;
  // Reasons may already end in a semicolon, and joining them must not double it. The last one must
  // end in a full stop instead.
  EXPECT_EQ(reason.find(";;"), std::string::npos) << reason;
  EXPECT_EQ(reason.back(), '.');
  opt::OptionsMap results;
  // The text from checkInitialModel is the expected value here, so the two entry points cannot
  // drift apart in what they tell the user.
  EXPECT_EQ(
      messageOf<ex::WrongArgumentException>([&] { periodic.train(initial.get(), makeSample(6, 1, 0.3), results); }),
      reason);
}

// The map is built at the first call and lives until the program ends, so handing out a reference
// is sound. Equal minimum and maximum complexity pin it to 3, and one start and one phase keep the
// HDA training short.
const opt::OptionsMap& smallHDATrendOptions() {
  static const opt::OptionsMap options{{"/GP/Trend", S("HDA")},
                                       {"/HDA/MinComplexity", opt::OptionValue(3)},
                                       {"/HDA/MaxComplexity", opt::OptionValue(3)},
                                       {"/HDA/MultistartMin", opt::OptionValue(1)},
                                       {"/HDA/MultistartMax", opt::OptionValue(1)},
                                       {"/HDA/MaxPhaseCount", opt::OptionValue(1)}};
  return options;
}

TEST(GPTrainDriverTest, HDATrendIsTrainedByTheHDADriver) {
  const Sample sample = makeSample(40, 1);
  RelayLog log;
  GPTrainDriver driver(&log, nullptr);
  driver.setOptions(smallHDATrendOptions());
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(nullptr, sample, results));
  ASSERT_TRUE(model);
  // The HDA driver reported its seed; the process over the trend reproduces the sample.
  EXPECT_EQ(results.count("/HDA/SeedValue"), 1u);
  // The error is measured on the training points themselves, so this checks the fit and says
  // nothing about prediction elsewhere.
  EXPECT_LT(calculateModelError(*model, sample), 1e-3);
  EXPECT_TRUE(contains(log.lines(), "Creating HDA trend approximator..."));
  EXPECT_FALSE(contains(log.lines(), "Using pre-trained HDA trend approximator."));

  // A GP model holds no regressor functions of its own: continuing it trains a new trend
  // on the kept and the new points, from the initial hyper-parameters.
  const Sample more = makeSample(20, 1, 0.37);
  // A second log is needed because the first already holds the "Creating" line, which would
  // satisfy the check below even if no new trend were trained.
  RelayLog again;
  GPTrainDriver continued(&again, nullptr);
  continued.setOptions(smallHDATrendOptions());
  std::string reason;
  EXPECT_TRUE(continued.checkInitialModel(model.get(), more, reason)) << reason;
  opt::OptionsMap next;
  std::unique_ptr<SomeFunction> updated(continued.train(model.get(), more, next));
  ASSERT_TRUE(updated);
  EXPECT_TRUE(contains(again.lines(), "Creating HDA trend approximator..."));
  EXPECT_FALSE(contains(again.lines(), "Using pre-trained HDA trend approximator."));
  // Both samples are checked: a model fitted to the new points alone could fail on the old ones,
  // and the reverse.
  EXPECT_LT(calculateModelError(*updated, sample), 1e-3);
  EXPECT_LT(calculateModelError(*updated, more), 1e-3);
}

// The GP calculator of the model, which must hold exactly one.
std::shared_ptr<GP::GPCalculator> onlyCalculator(const SomeFunction& model) {
  // EXPECT records a failure but lets the function go on, so the empty list is handled separately
  // and gives null, which callers must assert against. With several calculators the test fails
  // too, though the first is still returned.
  const auto calculators = extractGPCalculators(&model);
  EXPECT_EQ(calculators.size(), 1u);
  return calculators.empty() ? nullptr : calculators.front().first;
}

TEST(GPTrainDriverTest, AnHDAInitialModelGivesItsRegressorsAsTheTrend) {
  const Sample sample = makeSample(40, 1);
  GPTrainDriver first(nullptr, nullptr);
  first.setOptions(smallHDATrendOptions());
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> hdagp(first.train(nullptr, sample, results));
  ASSERT_TRUE(hdagp);
  // The trend of that model refitted alone: an HDA model over the same regressors.
  std::unique_ptr<SomeFunction> hda(GP::extractHDA(*hdagp));
  ASSERT_TRUE(hda);

  RelayLog log;
  GPTrainDriver driver(&log, nullptr);
  driver.setOptions(smallHDATrendOptions());
  // Other points than those the HDA model was fitted on, so the test shows its regressors being
  // reused for a different sample.
  const Sample fresh = makeSample(30, 1, 0.21);
  std::string reason;
  EXPECT_TRUE(driver.checkInitialModel(hda.get(), fresh, reason)) << reason;
  opt::OptionsMap info;
  std::unique_ptr<SomeFunction> model(driver.train(hda.get(), fresh, info));
  ASSERT_TRUE(model);
  EXPECT_TRUE(contains(log.lines(), "Using pre-trained HDA trend approximator."));
  EXPECT_FALSE(contains(log.lines(), "Creating HDA trend approximator..."));
  // No HDA training ran, so no seed of it is reported.
  EXPECT_EQ(info.count("/HDA/SeedValue"), 0u);
  EXPECT_LT(calculateModelError(*model, fresh), 1e-3);

  // The new process's trend regressors are those of the HDA model, at any point.
  const std::shared_ptr<GP::GPCalculator> calculator = onlyCalculator(*model);
  ASSERT_TRUE(calculator && calculator->trendFunction);
  const std::shared_ptr<GP::GPCalculator> original = onlyCalculator(*hdagp);
  ASSERT_TRUE(original && original->trendFunction);
  // This must stop the test on a mismatch: below, b takes its length from a, and a longer original
  // trend would write past its end.
  ASSERT_EQ(calculator->trendFunction->sizeF(), original->trendFunction->sizeF());
  for (const double t : {0.1, 0.45, 0.8}) {
    // Points off the sample grid: (0.1, 0.99), (0.45, 0.7975) and (0.8, 0.36).
    const double x[2] = {t, 1 - t * t};
    std::vector<double> a(static_cast<size_t>(calculator->trendFunction->sizeF())), b(a.size());
    calculator->trendFunction->calc(x, 1, a.data(), 1, nullptr, 0, GradientOutputOrder{});
    original->trendFunction->calc(x, 1, b.data(), 1, nullptr, 0, GradientOutputOrder{});
    // The tolerance is absolute near zero and relative for large values: about 1e-12 when b is 0,
    // and 1.01e-10 when b is 100. Regressors may differ widely in magnitude.
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-12 * (1 + std::fabs(b[k]))) << k;
  }
}

TEST(GPTrainDriverTest, AnInitialModelWithoutRegressorsIsNoTrendModel) {
  // Neither one GP model nor one made of regressor functions: a GP concatenated with
  // itself has two GP parts.
  const Sample sample = makeSample(12, 1);
  GPTrainDriver plain(nullptr, nullptr);
  opt::OptionsMap r;
  std::shared_ptr<SomeFunction> gp(plain.train(nullptr, sample, r));
  ASSERT_TRUE(gp);
  // Both parts share one GP, and the result has two outputs. The sample below has two as well, so
  // the dimension check adds no reason and the trend refusal stands alone in the text.
  std::unique_ptr<SomeFunction> twice(HDA2::ConcatenatedFunction::create({gp, gp}));
  const Sample two = makeSample(12, 2);
  GPTrainDriver driver(nullptr, nullptr);
  driver.setOptions(smallHDATrendOptions());
  std::string reason;
  EXPECT_FALSE(driver.checkInitialModel(twice.get(), two, reason));
  EXPECT_EQ(reason,
            "The model given cannot be used as initial point due the following reason(s):\n- the initial model given "
            "is not acceptable trend model.");
}

TEST(GPTrainDriverTest, AConstantInitialModelHasNoTrendToOffer) {
  // A constant model, as the driver makes of a constant output, is a GP initial model
  // without regressors: the HDA trend is trained anew, and only that is logged.
  const std::shared_ptr<SomeFunction> constant(
      HDA2::ConstantFunction::create(2, Vector(1, 1.0), HDA2::ConstantFunction::NotSmoothable, Vector(), Sample()));
  const Sample sample = makeSample(40, 1);
  RelayLog log;
  GPTrainDriver driver(&log, nullptr);
  driver.setOptions(smallHDATrendOptions());
  std::string reason;
  // Acceptance alone does not show which trend is used; the log lines after training do.
  EXPECT_TRUE(driver.checkInitialModel(constant.get(), sample, reason)) << reason;
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(constant.get(), sample, results));
  ASSERT_TRUE(model);
  EXPECT_TRUE(contains(log.lines(), "Creating HDA trend approximator..."));
  EXPECT_FALSE(contains(log.lines(), "Using pre-trained HDA trend approximator."));
  EXPECT_LT(calculateModelError(*model, sample), 1e-3);
}

// Input 0 categorical with levels 0, 1 and 2, rows of the classes interleaved, input 1
// continuous; output 0 is sin(3 t) + level, output 1 t times the level.
Sample classSample() {
  // Each level gets 12 of the 36 rows. Row 4, for example, has level 1 and t about 0.972, so its
  // outputs are about sin(2.916) + 1 = 1.223 and 0.972.
  Sample s;
  s.inputs = Matrix(36, 2);
  s.outputs = Matrix(36, 2);
  for (int64_t i = 0; i < 36; ++i) {
    const double level = static_cast<double>(i % 3), t = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    s.inputs(i, 0) = level;
    s.inputs(i, 1) = t;
    s.outputs(i, 0) = std::sin(3 * t) + level;
    s.outputs(i, 1) = t * level;
  }
  return s;
}

// Both modes are requested at once. The outermost type of the result shows which split came first:
// the model is divided by class, not by output.
TEST(GPTrainDriverTest, CategoricalInputsAreTrainedClassByClassBeforeComponentwiseMode) {
  const Sample sample = classSample();
  RelayLog log;
  GPTrainDriver driver(&log, nullptr);
  driver.setOptions(
      {{"/TA/DiscreteVariables", S("[0]")}, {training_options::Componentwise.name(), opt::OptionValue(true)}});
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driver.train(nullptr, sample, results));
  ASSERT_TRUE(model);
  const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model.get());
  ASSERT_NE(classes, nullptr);
  // One signature row for each level that occurs in the sample: 0, 1 and 2.
  EXPECT_EQ(classes->signatures().rows, 3);
  EXPECT_LT(calculateModelError(*model, sample), 1e-3);
  // Level 3 was not in the training data, so no class model applies. Both outputs must be NaN, not
  // a value borrowed from a neighbouring level.
  const std::vector<double> unknown = evaluate(*model, 3, 0.5);
  EXPECT_TRUE(std::isnan(unknown[0]) && std::isnan(unknown[1]));
  // Classes are counted from one in the log, so level 2 is class 3 of 3. The comparison is on
  // whole lines, so the spelling must match the driver's exactly.
  const std::vector<std::string> lines = log.lines();
  for (const char* line :
       {"Creating GP approximator with categorical inputs...", "Creating approximation for categoria 3 of 3: [x_0=2]"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  EXPECT_TRUE(results.count(training_options::SeedValue.name()));
}

TEST(GPTrainDriverTest, AStopIsReported) {
  RelayLog log;
  // Answers yes from the first question on, so the stop is requested as early as training asks.
  // This override does not increase the question count.
  class Stopping : public RelayProgress {
   public:
    bool isInterrupted() override { return true; }
  } progress;
  GPTrainDriver driver(&log, &progress);
  driver.setOptions({});
  opt::OptionsMap results;
  // The test makes no claim about the returned model. The unique_ptr merely frees whatever comes
  // back, and the stop is judged by the results map and the log.
  std::unique_ptr<SomeFunction> model(driver.train(nullptr, makeSample(20, 1), results));
  EXPECT_EQ(results.at(training_options::TrainExplicitlyAbortedByUser.name()), opt::OptionValue(true));
  EXPECT_TRUE(contains(log.lines(), "Training has been interrupted and returns an intermediate model."));
}

TEST(GPTrainDriverTest, InitialReasonsFormatting) {
  // No reasons give an empty string without the header, which is how an accepted model ends up
  // with an empty reason.
  EXPECT_EQ(formatInitialModelReasons({}), "");
  // Reasons are separated by a semicolon and a new bullet, and the last one is closed by a full
  // stop.
  EXPECT_EQ(formatInitialModelReasons({"a", "b"}),
            "The model given cannot be used as initial point due the following reason(s):\n- a;\n- b.");
  // A reason that brings its own semicolon has it replaced, so "smoothed;" becomes "smoothed." and
  // not "smoothed;.".
  EXPECT_EQ(formatInitialModelReasons({"the initial GP model is smoothed;"}),
            "The model given cannot be used as initial point due the following reason(s):\n- the initial GP model is "
            "smoothed.");
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
