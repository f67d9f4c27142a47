// The plain GP factory end to end: accuracy on a smooth closed-form function, the same
// stored model from one and from many threads, the factory selection, the sample checks
// and the paths that fall back to a constant model, and the output noise variances.

#include "tarn/gp/training/GPFactory.h"

#include "linalg/ParallelLoop.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/LinearTrendFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
namespace ex = ::qv::toolbox::exception;
namespace go = gp_options;
// Stands for an output without an error estimate in the constant-model table and for a point of
// unknown variance in the noise tests. NaN compares unequal to itself, so results are checked with
// isnan instead of EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ground truth for both training and held-out samples, without noise. At (0.4, 0.6) it is
// sin(0.8) + 0.5 cos(1.8) + 0.24, about 0.717 - 0.114 + 0.240 = 0.844, the value the noise tests
// compare their predictions with.
double smooth(double x, double y) { return std::sin(2.0 * x) + 0.5 * std::cos(3.0 * y) + x * y; }

// n points in [0, 1]^2 from a fixed generator and the function's values there.
Sample smoothSample(int64_t n, uint32_t seed) {
  // The standard fixes the generator's sequence for a seed but not how the distribution maps it to
  // doubles, so the points repeat from run to run with one standard library and may differ with
  // another. The accuracy limits below leave room for that.
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // The two coordinates are drawn in separate statements, x before y. Swapping them or drawing
    // both in one expression could give other points for the same seed.
    s.inputs(i, 0) = u(g);
    s.inputs(i, 1) = u(g);
    s.outputs(i, 0) = smooth(s.inputs(i, 0), s.inputs(i, 1));
  }
  return s;
}

using model::testing::LockedLog;

// The callback is given the caller's raw pointer, so the tests declare the log before the factory
// or model that may hold the callback, which makes the log the last to be destroyed.
std::shared_ptr<ProgressCallback> callbackOn(vex::qx::ILog* log) {
  return std::make_shared<ProgressCallback>(log, nullptr);
}

// Runs f and returns the text of the E it throws. If nothing is thrown the result is "no
// exception", which differs from the expected messages and fails the comparison with a readable
// text. An exception of another type is not caught here and fails the calling test.
template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    // The attached message is preferred because what() may hold a more general text; what() is
    // used only when nothing, or an empty message, is attached.
    const std::string attached = ex::attachedOrEmpty<ex::TagMessage>(e);
    return attached.empty() ? std::string(e.what()) : attached;
  }
  return "no exception";
}

// The stored form of a model, used to compare two models bit for bit. The temporary writer is
// destroyed at the end of the save statement, so it no longer refers to out when out is returned.
model::testing::Bytes bytesOf(const SomeFunction& f) {
  model::testing::Bytes out;
  f.save(model::testing::writer(out).get());
  return out;
}

TEST(GPFactory, TrainsSmoothFunctionAndGivesTheSameModelOnEveryThreadCount) {
  const Sample sample = smoothSample(30, 7);
  toolbox::options::OptionsMap options;
  options[training_options::ErrorPredictors.name()] = std::string("true");

  std::vector<model::testing::Bytes> stored;
  for (int threads : {1, 4}) {
    // The thread count is set for the training alone and set to 0 straight after it, ahead of the
    // ASSERT lines: a failed ASSERT returns from the test, and the count of 4 would otherwise
    // carry over into later tests.
    linalg::details::setThreadsNumber(threads);
    std::unique_ptr<SomeFunction> model(GPFactoryBase::create(sample, nullptr, options, nullptr));
    linalg::details::setThreadsNumber(0);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->sizeX(), 2);
    ASSERT_EQ(model->sizeF(), 1);
    stored.push_back(bytesOf(*model));

    // Held-out points from another generator: the error stays far below the spread of
    // the function (about 0.6 over the square).
    const Sample test = smoothSample(200, 99);
    // Sum of squared errors over the 200 held-out points. Its mean's square root must stay below
    // 0.01, so a mean squared error under 0.0001 is needed with 30 training points.
    double squares = 0.0;
    for (int64_t i = 0; i < test.inputs.rows; ++i) {
      double f = 0.0;
      ASSERT_TRUE(model->calc(test.inputs.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor));
      squares += (f - test.outputs(i, 0)) * (f - test.outputs(i, 0));
    }
    EXPECT_LT(std::sqrt(squares / static_cast<double>(test.inputs.rows)), 0.01) << threads;

    // The cast also shows that training ended in a real GP: the fallback to a constant model
    // returns a ConstantFunction, for which it gives null.
    const auto* gp = dynamic_cast<const GPFunction*>(model.get());
    ASSERT_NE(gp, nullptr);
    EXPECT_TRUE(gp->hasErrorPredictor());
    EXPECT_TRUE(std::isfinite(gp->calculator()->negativeLogLikelihood));
  }
  // Element 0 comes from one thread and element 1 from four. Byte equality is stricter than a
  // tolerance: a sum gathered in an order that depends on the thread count would change the last
  // bits and fail here. Both elements exist, since a failed ASSERT in the loop leaves the test.
  EXPECT_EQ(stored[0], stored[1]);
}

TEST(GPFactory, TheRegressorsOfAGivenModelAreTheTrend) {
  // The smooth function plus a steep plane: the plane comes from the given model's linear
  // functions, the rest from the covariance; the model is saved, loaded and evaluated
  // as it was trained.
  Sample sample = smoothSample(25, 11);
  // The plane runs from -10 at (0, 1) to 20 at (1, 0), a span of 30 that dwarfs the smooth part.
  for (int64_t i = 0; i < sample.inputs.rows; ++i)
    sample.outputs(i, 0) += 20.0 * sample.inputs(i, 0) - 10.0 * sample.inputs(i, 1);
  linalg::IndexVector both(2);
  both[0] = 0;
  both[1] = 1;
  // The slopes 20 and -10 appear nowhere in the given model, so training must find them itself.
  // What the factory takes over is the collection of the two linear functions, which is why the
  // check below looks for that type, with two outputs, as the calculator's trend.
  const std::shared_ptr<SomeFunction> given(HDA2::BasicApproximator::create(
      std::make_shared<HDA2::LinearFunctionsCollection>(2, both), Matrix(1, 2, 1.0), linalg::Vector(1, 0.0), {}));
  toolbox::options::OptionsMap options;
  std::unique_ptr<SomeFunction> model(GPFactoryBase::create(sample, given, options, nullptr));
  const auto* gp = dynamic_cast<const GPFunction*>(model.get());
  ASSERT_TRUE(gp);
  const auto* trend = dynamic_cast<const HDA2::LinearFunctionsCollection*>(gp->calculator()->trendFunction.get());
  ASSERT_TRUE(trend);
  EXPECT_EQ(2, trend->sizeF());
  const model::testing::Bytes stored = bytesOf(*model);
  // Loading and saving again must reproduce the same bytes, and the loaded model must then predict
  // exactly the same doubles, so EXPECT_EQ is used further down without a tolerance.
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(model::testing::reader(stored).get()));
  EXPECT_EQ(stored, bytesOf(*loaded));
  const Sample test = smoothSample(100, 98);
  double squares = 0.0;
  for (int64_t i = 0; i < test.inputs.rows; ++i) {
    double f = 0.0, g = 0.0;
    ASSERT_TRUE(model->calc(test.inputs.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor));
    ASSERT_TRUE(loaded->calc(test.inputs.rowPtr(i), 1, &g, 1, nullptr, 0, GradientFMajor));
    EXPECT_EQ(f, g);
    // The held-out sample holds only the smooth part, so the plane is added here just as it was
    // added to the training outputs.
    const double want = test.outputs(i, 0) + 20.0 * test.inputs(i, 0) - 10.0 * test.inputs(i, 1);
    squares += (f - want) * (f - want);
  }
  EXPECT_LT(std::sqrt(squares / static_cast<double>(test.inputs.rows)), 0.05);
}

TEST(GPFactory, SelectsTheFactoryByType) {
  const SplittedDataset dataset;
  // One row per type name. Variational appears with known noise only: then the plain Wlp factory
  // is made and a message says that heteroscedasticity won't be estimated. The same name without
  // known noise is tried at the end of the test.
  struct Case {
    const char* type;
    bool noiseKnown;
    GPCalculator::CovarianceFunctionType kind;
  } cases[] = {
      {"Wlp", false, GPCalculator::Wlp},           {"Auto", false, GPCalculator::Wlp},
      {"Additive", false, GPCalculator::Additive}, {"Periodic", false, GPCalculator::Periodic},
      {"Variational", true, GPCalculator::Wlp},
  };
  for (const auto& c : cases) {
    // The factory keeps pointers to the options and the dataset, not copies, so both are declared
    // before it and outlive it.
    toolbox::options::OptionsMap options;
    options[go::Type.name()] = std::string(c.type);
    LockedLog log;
    std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, callbackOn(&log), dataset, c.noiseKnown));
    ASSERT_TRUE(f) << c.type;
    EXPECT_NE(dynamic_cast<GPFactory*>(f.get()), nullptr) << c.type;
    EXPECT_EQ(f->covarianceFunctionType, c.kind) << c.type;
    // Comparing the two booleans checks both directions: the message must be there when the noise
    // is known and must be missing otherwise.
    EXPECT_EQ(log.has("Heteroscedasticity won't be estimated because noise variance is already known."), c.noiseKnown)
        << c.type;
  }
  // The periodic kind uses the power 2 whatever the option says; the others take it.
  for (const char* type : {"Wlp", "Periodic"}) {
    toolbox::options::OptionsMap options;
    options[go::Type.name()] = std::string(type);
    options[go::CovariancePower.name()] = std::string("1.5");
    std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, nullptr, dataset, false));
    EXPECT_EQ(f->covarianceParameters.power, std::string(type) == "Wlp" ? 1.5 : 2.0) << type;
  }
  // The Mahalanobis and variational kinds have factories of their own.
  for (const char* type : {"Mahalanobis", "Variational"}) {
    toolbox::options::OptionsMap options;
    options[go::Type.name()] = std::string(type);
    std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, nullptr, dataset, false));
    EXPECT_TRUE(f) << type;
  }
}

TEST(GPFactory, ChecksTheSampleAndReportsTheConstantPaths) {
  toolbox::options::OptionsMap options;
  const Sample good = smoothSample(5, 3);

  Sample mismatched = good;
  mismatched.outputs = Matrix(4, 1, 0.0);
  // Five input rows against four output rows. The delete matters only if create returns instead of
  // throwing: it frees the model, and messageOf then reports "no exception".
  EXPECT_EQ(messageOf<ex::WrongArgumentException>(
                [&] { delete GPFactoryBase::create(mismatched, nullptr, options, nullptr); }),
            "The number of vectors in the input dataset 5 doesn't match number of vectors in the output dataset 4");

  Sample onePoint;
  onePoint.inputs = Matrix(1, 2, 0.5);
  onePoint.outputs = Matrix(1, 1, 2.0);
  Sample constantOutputs = good;
  constantOutputs.outputs = Matrix(5, 1, 3.0);
  Sample constantInputs = good;
  constantInputs.inputs = Matrix(5, 2, 1.0);
  // Outputs 1 to 5 have mean 3 and squared distances 4 + 1 + 0 + 1 + 4 = 10. Divided by n - 1 = 4
  // that gives 2.5, hence the expected deviation sqrt(2.5), about 1.58.
  for (int64_t i = 0; i < 5; ++i) constantInputs.outputs(i, 0) = static_cast<double>(i + 1);
  const struct {
    const char* name;
    const Sample* sample;
    const char* warning;
    double mean;
    double deviation;  // NaN: no estimate; negative: none (a single point has no deviation)
  } constantCases[] = {
      {"one point", &onePoint,
       "Train dataset contains one point only. Constant model will be created and approximation accuracy "
       "wouldn't be evaluated",
       2.0, -1.0},
      {"constant outputs", &constantOutputs,
       "All output columns are constants. Constant model will be created and approximation accuracy wouldn't "
       "be evaluated",
       3.0, kNaN},
      {"constant inputs", &constantInputs,
       "All input columns are constants. Constant model will be created and approximation accuracy wouldn't be "
       "evaluated",
       3.0, std::sqrt(2.5)},
  };
  toolbox::options::OptionsMap withEstimates;
  // Set as a bool here and as the string "true" in the first test; the option accepts both forms.
  withEstimates[training_options::ErrorPredictors.name()] = true;
  for (const auto& c : constantCases) {
    for (const auto* o : {&options, &withEstimates}) {
      LockedLog log;
      std::unique_ptr<SomeFunction> model(GPFactoryBase::create(*c.sample, nullptr, *o, callbackOn(&log)));
      EXPECT_TRUE(log.has(c.warning)) << c.name;
      const auto* constant = dynamic_cast<const HDA2::ConstantFunction*>(model.get());
      ASSERT_TRUE(constant) << c.name;
      EXPECT_TRUE(isConstantModel(*model));
      EXPECT_EQ(2, constant->sizeX());
      EXPECT_EQ(c.mean, constant->constants()[0]) << c.name;
      // The model keeps the sample it was made from.
      EXPECT_EQ(c.sample->inputs.rows, constant->sample().inputs.rows);
      // Comparing the pointers tells which of the two option maps is in use. A NaN deviation fails
      // the test "< 0", so constant outputs with estimates go to the other branch and must report
      // one NaN, while the single point with -1 must report no deviation at all.
      if (o == &options || c.deviation < 0) {
        EXPECT_EQ(0, constant->deviations().size) << c.name;
      } else {
        ASSERT_EQ(1, constant->deviations().size) << c.name;
        if (std::isnan(c.deviation))
          EXPECT_TRUE(std::isnan(constant->deviations()[0])) << c.name;
        else
          EXPECT_NEAR(c.deviation, constant->deviations()[0], 1e-15) << c.name;
      }
    }
  }

  // With a trend model one point, or inputs that are all constant, give a copy of the trend.
  linalg::Vector mean(2, 0.0), deviation(2, 1.0);
  // Mean 0 and deviation 1 leave the inputs unchanged, so the trend works on the raw coordinates.
  std::shared_ptr<StdDataNormalizer> normalizer(StdDataNormalizer::fromStatistics(mean, deviation));
  std::shared_ptr<SomeFunction> trend(
      LinearTrendFunction::create(normalizer, LinearTrendFunction::kConstantTerm | LinearTrendFunction::kLinearTerms));
  // The returned model belongs to this unique_ptr while the shared_ptr goes on owning the trend,
  // so create has to return a separate object. Equal bytes then show that it is a faithful copy.
  std::unique_ptr<SomeFunction> model(GPFactoryBase::create(onePoint, trend, options, nullptr));
  ASSERT_TRUE(model);
  EXPECT_EQ(bytesOf(*model), bytesOf(*trend));
  std::unique_ptr<SomeFunction> flat(GPFactoryBase::create(constantInputs, trend, options, nullptr));
  ASSERT_TRUE(flat);
  EXPECT_EQ(bytesOf(*flat), bytesOf(*trend));
}

TEST(GPFactory, TheConstantModelOfAFactoryPredictsTheOutputMeans) {
  const Sample sample = smoothSample(6, 4);
  toolbox::options::OptionsMap options;
  // A linear trend is asked for so that there is one to drop: the test first checks that it was
  // installed, then that the constant model no longer has it.
  options[go::Trend.name()] = std::string("Linear");
  const SplittedDataset dataset;
  LockedLog log;
  std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, callbackOn(&log), dataset, false));
  GPFactoryBase::LearningSample s;
  s.inputs = sample.inputs;
  s.outputs = sample.outputs;
  f->prepareForTrain(s);
  ASSERT_TRUE(f->trendFunction);
  // Read before createConstantModel changes the factory's state, so the last check compares
  // against the mean that came from the sample. With no used outputs left, the output normalizer
  // is what carries that mean.
  const double mean = f->outputNormalizer->mean()[0];
  f->createConstantModel(true);
  EXPECT_TRUE(log.has("Pure constant model created"));
  EXPECT_FALSE(f->trendFunction);
  EXPECT_EQ(0, f->trainPoints.rows);
  EXPECT_TRUE(std::isnan(f->negativeLogLikelihood));
  EXPECT_TRUE(std::isnan(f->covarianceParameters.power));
  std::unique_ptr<GPCalculator> c(f->createCalculator());
  EXPECT_EQ(0, c->usedOutputs());
  EXPECT_EQ(mean, c->outputNormalizer->mean()[0]);
}

TEST(GPFactory, AGPThatFailsTheFinalLeaveOneOutTestBecomesTheConstantFunction) {
  // Outputs that do not depend on the inputs: no GP predicts a left-out point better than
  // the mean of the others.
  Sample sample = smoothSample(30, 5);
  // A generator of its own, seeded apart from the one that drew the inputs, keeps the outputs
  // unrelated to the points. They scatter around 4 with deviation 1.
  std::mt19937 g(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int64_t i = 0; i < sample.outputs.rows; ++i) sample.outputs(i, 0) = 4.0 + noise(g);
  toolbox::options::OptionsMap options;
  LockedLog log;
  std::unique_ptr<SomeFunction> model(GPFactoryBase::create(sample, nullptr, options, callbackOn(&log)));
  bool switching = false;
  // The text is searched for inside each line, so whatever the message says before or after it
  // does not matter.
  for (const auto& line : log.lines)
    switching = switching || line.find("Switching to constant model.") != std::string::npos;
  EXPECT_TRUE(switching);
  EXPECT_TRUE(log.has("Pure constant model created"));
  const auto* constant = dynamic_cast<const HDA2::ConstantFunction*>(model.get());
  ASSERT_TRUE(constant);
  double mean = 0.0;
  // The divisor 30 is the size of the sample made above, and the two must change together. The
  // tolerance of 1e-14 is about eleven spacings of doubles near 4, which allows for a different
  // order of summation in the model.
  for (int64_t i = 0; i < sample.outputs.rows; ++i) mean += sample.outputs(i, 0) / 30.0;
  EXPECT_NEAR(mean, constant->constants()[0], 1e-14);
}

TEST(GPFactory, PreparesTheSampleAndItsNoiseVariances) {
  const Sample sample = smoothSample(6, 5);
  const SplittedDataset dataset;
  // Makes a factory and hands it the sample with the given noise. The factory keeps a pointer to
  // options, so callers must pass a named map that outlives the result, not a temporary; this is
  // why even the empty map below has a name.
  auto prepared = [&](const toolbox::options::OptionsMap& options, vex::qx::ILog* log, const Matrix& noise) {
    std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, callbackOn(log), dataset, false));
    GPFactoryBase::LearningSample s;
    s.inputs = sample.inputs;
    s.outputs = sample.outputs;
    s.outputNoiseVariance = noise;
    f->prepareForTrain(s);
    return f;
  };
  toolbox::options::OptionsMap exact;
  exact[training_options::ExactFitMode.name()] = std::string("true");
  const std::string turnedOff = "Interpolation mode has been turned off because non-zero output noise variance given";
  Matrix positive(6, 1, 0.0);
  // One positive variance among five zeros is enough to leave interpolation mode. A matrix of
  // zeros is treated like no noise at all: exact fit stays on and no variances are kept.
  positive(2, 0) = 0.01;
  const struct {
    const char* name;
    Matrix noise;
    bool exactFit;
    bool noiseKept;
    bool warned;
  } cases[] = {
      {"none", Matrix(), true, false, false},
      {"all zero", Matrix(6, 1, 0.0), true, false, false},
      {"one positive", positive, false, true, true},
  };
  for (const auto& c : cases) {
    LockedLog log;
    auto f = prepared(exact, &log, c.noise);
    EXPECT_EQ(f->exactFit(), c.exactFit) << c.name;
    EXPECT_EQ(f->knownNoiseVariance.rows > 0, c.noiseKept) << c.name;
    EXPECT_EQ(log.has(turnedOff), c.warned) << c.name;
    EXPECT_EQ(f->trainPoints.rows, 6) << c.name;
    // Values are stored transposed, so the six points are columns here while they are rows in
    // trainPoints.
    EXPECT_EQ(f->trainValues.cols, 6) << c.name;
    EXPECT_EQ(f->inputLevels().size, 2) << c.name;
  }
  // Without exact fit asked for, positive noise turns nothing off and says nothing.
  LockedLog quiet;
  const toolbox::options::OptionsMap plain;
  auto f = prepared(plain, &quiet, positive);
  EXPECT_FALSE(quiet.has(turnedOff));
  // The sample has six points and one output. Raw variances need one row per point, so 5-by-1 is
  // refused; normalized ones need one row per output, so 6-by-1 is refused where 1-by-6 would fit.
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { f->assignOutputNoiseVariance(Matrix(5, 1, 0.1), false); }),
            "Invalid dimensionality of the output noise variance matrix (5-by-1)");
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { f->assignOutputNoiseVariance(Matrix(6, 1, 0.1), true); }),
            "Invalid dimensionality of the normalized output noise variance matrix (6-by-1)");

  // Exact fit refuses two points with equal inputs and different outputs.
  Sample ambiguous = sample;
  // Point 1 gets the coordinates of point 0 and an output larger by 1, and no function can pass
  // through both values.
  ambiguous.inputs(1, 0) = ambiguous.inputs(0, 0);
  ambiguous.inputs(1, 1) = ambiguous.inputs(0, 1);
  ambiguous.outputs(1, 0) = ambiguous.outputs(0, 0) + 1.0;
  std::unique_ptr<GPFactoryBase> g(GPFactoryBase::createGPFactory(exact, nullptr, dataset, false));
  GPFactoryBase::LearningSample s;
  s.inputs = ambiguous.inputs;
  s.outputs = ambiguous.outputs;
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { g->prepareForTrain(s); }),
            "Train dataset contains ambiguous points");

  // A linear trend is installed with its Gram matrix scaled to a largest element of 1.
  toolbox::options::OptionsMap linear;
  linear[go::Trend.name()] = std::string("Linear");
  auto t = prepared(linear, nullptr, Matrix());
  ASSERT_TRUE(t->trendFunction);
  // Finds the largest absolute element. The comparison with 1 allows a few units in the last
  // place, since scaling may round.
  double largest = 0.0;
  for (int64_t i = 0; i < t->trendCovariance().rows; ++i)
    for (int64_t j = 0; j < t->trendCovariance().cols; ++j)
      largest = std::max(largest, std::abs(t->trendCovariance()(i, j)));
  EXPECT_DOUBLE_EQ(largest, 1.0);
}

TEST(GPFactory, KnownNoiseTrainsTheNoiseModelAfterTheMainOne) {
  Sample sample = smoothSample(30, 11);
  sample.supplementary.outputNoiseVariance = Matrix(30, 1, 0.0);
  // The variance grows with x from 1e-4 to 2e-4, a deviation of 0.01 to about 0.014, so the noise
  // model has a dependence on the inputs to learn. The outputs themselves are left without noise.
  for (int64_t i = 0; i < 30; ++i) sample.supplementary.outputNoiseVariance(i, 0) = 1e-4 * (1.0 + sample.inputs(i, 0));
  toolbox::options::OptionsMap options;
  LockedLog log;
  std::unique_ptr<SomeFunction> model(GPFactoryBase::create(sample, nullptr, options, callbackOn(&log)));
  const auto* gp = dynamic_cast<const GPFunction*>(model.get());
  ASSERT_NE(gp, nullptr);
  const GPCalculator& c = *gp->calculator();
  // The variances go in as 30 rows by 1 column and are kept transposed, one row per output and one
  // column per point.
  EXPECT_EQ(c.knownNoiseVariance.rows, 1);
  EXPECT_EQ(c.knownNoiseVariance.cols, 30);
  ASSERT_TRUE(c.noiseModel);
  EXPECT_EQ(c.noiseModel->sizeX(), 2);
  EXPECT_TRUE(log.has("Creating GP model of the noise variance..."));
  double f = 0.0;
  const double x[2] = {0.4, 0.6};
  ASSERT_TRUE(model->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor));
  EXPECT_NEAR(f, smooth(0.4, 0.6), 0.05);
}

TEST(GPFactory, NoiseKnownAtOnePointGivesAConstantNoiseModel) {
  Sample sample = smoothSample(12, 3);
  // NaN marks a point whose variance is unknown. Only point 4 has a value, so the noise model has
  // a single usable point and becomes a constant, like the one-point sample tested above.
  sample.supplementary.outputNoiseVariance = Matrix(12, 1, kNaN);
  sample.supplementary.outputNoiseVariance(4, 0) = 1e-3;
  toolbox::options::OptionsMap options;
  std::unique_ptr<SomeFunction> model(GPFactoryBase::create(sample, nullptr, options, nullptr));
  const auto* gp = dynamic_cast<const GPFunction*>(model.get());
  ASSERT_NE(gp, nullptr);
  const auto* noise = dynamic_cast<const HDA2::ConstantFunction*>(gp->calculator()->noiseModel.get());
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(2, noise->sizeX());
  ASSERT_EQ(1, noise->sizeF());
  // A finite constant shows that the NaN entries of the other eleven points did not enter it.
  EXPECT_TRUE(std::isfinite(noise->constants()[0]));
  // The model and its stored form evaluate with the constant noise model inside.
  const model::testing::Bytes stored = bytesOf(*model);
  std::unique_ptr<SomeFunction> loaded(SomeFunction::load(model::testing::reader(stored).get()));
  EXPECT_EQ(stored, bytesOf(*loaded));
  double f = 0.0;
  const double x[2] = {0.4, 0.6};
  EXPECT_TRUE(loaded->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor));
  // The limit is wider than the 0.05 of the previous test because only 12 points are used for
  // training here.
  EXPECT_NEAR(f, smooth(0.4, 0.6), 0.2);
}

TEST(GPFactory, CalculatorForParametersTakesOnlyBetterParameters) {
  const Sample sample = smoothSample(20, 13);
  const SplittedDataset dataset;
  toolbox::options::OptionsMap options;
  std::unique_ptr<GPFactoryBase> f(GPFactoryBase::createGPFactory(options, nullptr, dataset, false));
  GPFactoryBase::LearningSample s;
  s.inputs = sample.inputs;
  s.outputs = sample.outputs;
  f->prepareForTrain(s);
  f->train("GP");
  const double x[2] = {0.3, 0.7};
  auto valueOf = [&](const GPCalculator& c) {
    double v = 0.0;
    c.calcValue(x, 1, &v, 1, nullptr, 0, GradientFMajor);
    return v;
  };
  std::unique_ptr<GPCalculator> trained(f->createCalculator());
  // Null parameters ask for a calculator of the current state, so its prediction must equal the
  // trained one exactly.
  std::unique_ptr<GPCalculator> same(f->createCalculatorForParameters(nullptr));
  EXPECT_EQ(valueOf(*same), valueOf(*trained));

  // Much narrower kernels fit worse: the trained state stays.
  TrainCovarianceFunctionParameters worse(f->covarianceParameters);
  worse.auxiliaryParameters = f->auxiliaryParameters();
  // The clone gives the candidate storage of its own. Without it the additions below could reach
  // the factory's trained parameters, and the test would compare changed values with each other.
  worse.inputwiseParameters = f->covarianceParameters.inputwiseParameters.clone();
  for (int64_t j = 0; j < worse.inputwiseParameters.size; ++j) worse.inputwiseParameters[j] += 6.0;
  std::unique_ptr<GPCalculator> kept(f->createCalculatorForParameters(&worse));
  EXPECT_EQ(valueOf(*kept), valueOf(*trained));
  // An unchanged likelihood, together with the unchanged prediction, shows that the worse
  // candidate was refused outright and not partly taken over.
  EXPECT_EQ(kept->negativeLogLikelihood, trained->negativeLogLikelihood);
  // The factory itself is left as it was.
  EXPECT_EQ(f->covarianceParameters.inputwiseParameters[0], trained->covarianceParameters.inputwiseParameters[0]);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
