// The co-kriging train drivers: their checks and refusals, the option split, training over
// the real factories (the same bytes as the factory's own model), the stacking of several
// low-fidelity samples, and the componentwise loop over a scripted trainer (stops, the
// merged output entries, the callback's settings).

#include "tarn/gp/multifidelity/training/CoKrigingTrainDriver.h"

#include "core/IFileUtils.h"
#include "linalg/Exceptions.h"
#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPCalculator.h"
#include "tarn/gp/multifidelity/BlackboxBasedCoGPFunction.h"
#include "tarn/gp/multifidelity/CoGPFunction.h"
#include "tarn/gp/multifidelity/training/CoGPFactory.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/Signatures.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using linalg::Vector;
using testing::Bytes;

// n points of x in [0, 1] with the outputs f(x) (and g(x) with two outputs) of one level:
// the low level sin 8x and cos 5x, the high level 1.2 sin 8x + x and cos 5x + 0.3 x^2.
Sample level(int64_t n, int64_t outputs, bool high, double offset = 0.0) {
  Sample s;
  s.inputs = Matrix(n, 1);
  s.outputs = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    const double x = n == 1 ? 0.5 : offset + (1.0 - offset) * static_cast<double>(i) / static_cast<double>(n - 1);
    s.inputs(i, 0) = x;
    s.outputs(i, 0) = high ? 1.2 * std::sin(8.0 * x) + x : std::sin(8.0 * x);
    if (outputs > 1) s.outputs(i, 1) = high ? std::cos(5.0 * x) + 0.3 * x * x : std::cos(5.0 * x);
  }
  return s;
}

Bytes bytes(const SomeFunction& f) {
  return testing::bytesOf([&](vex::qx::IFile* file) { f.save(file); });
}

std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ex::Exception& e) {
    return e.what();
  }
  return "no exception";
}

bool logged(const testing::LockedLog& log, const std::string& line) {
  for (const std::string& l : log.lines)
    if (l == line) return true;
  return false;
}

TEST(CoKrigingTrainDriver, RefusesTooFewSamplesAndMismatchedLevels) {
  CoKrigingTrainDriver driver(nullptr, nullptr);
  driver.setOptions({});
  opt::OptionsMap out;
  const Sample low = level(11, 1, false), high = level(5, 1, true);
  Sample wide = level(11, 1, false);
  wide.inputs = Matrix(11, 2, 0.5);
  Sample wideHigh = level(5, 1, true);
  wideHigh.inputs = Matrix(5, 3, 0.25);
  for (int64_t i = 0; i < 5; ++i) wideHigh.inputs(i, 0) = 0.2 * static_cast<double>(i);
  const Sample twoOutputs = level(11, 2, false);
  struct Case {
    std::vector<Sample> samples;
    std::string message;
  };
  const Case cases[] = {
      {{}, "The data fusion technique expects at least two datasets with different fidelity. 0 datasets given"},
      {{high}, "The data fusion technique expects at least two datasets with different fidelity. 1 datasets given"},
      {{wide, wideHigh},
       "The low fidelity dataset #0 has 2-dimensional input while high fidelity dataset has 3 dimensional input"},
      {{low, twoOutputs, high},
       "The low fidelity dataset #1 has 2-dimensional output while high fidelity dataset has 1 dimensional output"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf([&] { driver.train(c.samples, out); }), c.message);

  EXPECT_THROW(driver.train(low.inputs, low.outputs, wideHigh.inputs, wideHigh.outputs, out),
               linalg::UnconformedDimensions);
  EXPECT_EQ(messageOf([&] { driver.train(low.inputs, low.outputs, wideHigh.inputs, wideHigh.outputs, out); }),
            "High and low fidelity samples have different vector sizes");
  BlackboxBasedCoKrigingTrainDriver blackbox(nullptr, nullptr);
  blackbox.setOptions({});
  EXPECT_EQ(messageOf([&] { blackbox.train(twoOutputs.inputs, twoOutputs.outputs, high.inputs, high.outputs, out); }),
            "High and low fidelity samples have different vector sizes");
  EXPECT_TRUE(out.empty());

  EXPECT_EQ(driver.check(3, 2, 0, 0), "");
  EXPECT_THROW(driver.check(0, 2, 0, 0), ex::WrongDataException);
  EXPECT_EQ(messageOf([&] { driver.check(0, 0, 1, 1); }), "Coarse sample is empty");
  EXPECT_EQ(messageOf([&] { driver.check(3, 0, 1, 1); }), "Accurate sample is empty");
}

TEST(CoKrigingTrainDriver, SplitsOptionsByModelPrefix) {
  const opt::OptionsMap options = {{"/cogp/coarse/A", opt::OptionValue(1)},
                                   {"/CoGP/Difference/B", opt::OptionValue(2)},
                                   {"/GP/Trend", opt::OptionValue(std::string("Linear"))},
                                   {"/CoGP/FineOnly//GP/Trend", opt::OptionValue(std::string("None"))}};
  opt::OptionsMap coarse, difference, fineOnly;
  CoKrigingTrainDriver::splitOptions(options, coarse, difference, fineOnly);
  const opt::OptionValue linear(std::string("Linear"));
  EXPECT_EQ(coarse, (opt::OptionsMap{{"A", opt::OptionValue(1)}, {"/GP/Trend", linear}}));
  EXPECT_EQ(difference, (opt::OptionsMap{{"B", opt::OptionValue(2)}, {"/GP/Trend", linear}}));
  // The prefixed name wins over the plain one whatever their order.
  EXPECT_EQ(fineOnly, (opt::OptionsMap{{"/GP/Trend", opt::OptionValue(std::string("None"))}}));

  opt::OptionsMap c, d, f;
  EXPECT_EQ(messageOf([&] {
              CoKrigingTrainDriver::splitOptions({{"/CoGP/Coarse//HDA/ExactFitMode", opt::OptionValue(true)}}, c, d, f);
            }),
            "\"Interpolation required\" option conflicted in high and low fidelity datasets' options");
}

// The drivers' model is the factory's, byte for byte; three samples train as their stack.
TEST(CoKrigingTrainDriver, TrainsTheFactorysModel) {
  const Sample low = level(11, 1, false), high = level(5, 1, true);
  const opt::OptionsMap settings = {{"/GP/InduceFinalLOOCVTest", opt::OptionValue(false)}};
  opt::OptionsMap effective;
  std::shared_ptr<GP::BlackboxBasedCoGPCalculator> calculator(GP::BlackboxBasedCoGPFactory::create(
      low.inputs, low.outputs, high.inputs, high.outputs, settings, nullptr, effective));
  ASSERT_TRUE(calculator);
  const std::unique_ptr<SomeFunction> expected(GP::BlackboxBasedCoGPFunction::create(calculator));

  testing::LockedLog log;
  CoKrigingTrainDriver driver(&log, nullptr);
  driver.setOptions({});
  opt::OptionsMap out;
  std::unique_ptr<SomeFunction> model(driver.train({low, high}, out));
  ASSERT_TRUE(model);
  EXPECT_EQ(bytes(*model), bytes(*expected));
  EXPECT_TRUE(logged(log, "Creating VFGP approximator..."));
  EXPECT_TRUE(logged(log, "VFGP approximator successfully created"));
  // Error predictors are reported only when asked for.
  EXPECT_EQ(out.count(to::ErrorPredictors.name()), 0u);
  ASSERT_EQ(out.count(to::OptimalError.name()), 1u);
  EXPECT_LT(opt::valueAs<double>(out.at(to::OptimalError.name())), 1e-3);

  BlackboxBasedCoKrigingTrainDriver blackbox(&log, nullptr);
  blackbox.setOptions({{to::ErrorPredictors.name(), opt::OptionValue(true)}});
  out.clear();
  model.reset(blackbox.train(low.inputs, low.outputs, high.inputs, high.outputs, out));
  ASSERT_TRUE(model);
  EXPECT_EQ(bytes(*model), bytes(*expected));
  EXPECT_EQ(out.at(to::ErrorPredictors.name()), opt::OptionValue(true));
  EXPECT_TRUE(logged(log, "Blackbox-based VFGP approximator successfully created"));

  // Two low-fidelity samples train as one sample of their rows in order.
  const Sample first = level(6, 1, false), second = level(7, 1, false, 0.05);
  Sample stacked;
  stacked.inputs = Matrix(13, 1);
  stacked.outputs = Matrix(13, 1);
  for (int64_t i = 0; i < 13; ++i) {
    const Sample& from = i < 6 ? first : second;
    stacked.inputs(i, 0) = from.inputs(i < 6 ? i : i - 6, 0);
    stacked.outputs(i, 0) = from.outputs(i < 6 ? i : i - 6, 0);
  }
  opt::OptionsMap a, b;
  std::unique_ptr<SomeFunction> three(driver.train({first, second, high}, a));
  std::unique_ptr<SomeFunction> two(driver.train({stacked, high}, b));
  ASSERT_TRUE(three && two);
  EXPECT_EQ(bytes(*three), bytes(*two));
  EXPECT_EQ(a, b);
}

// The record of the co-kriging function with estimates over the model's calculator, as
// the trainers wrote it whatever the calculator estimated: of the blackbox-based function
// over the blackbox-based calculator, or of the plain one over its co-kriging part; empty
// for a model of another kind.
Bytes recordWithEstimates(const SomeFunction& model, bool blackboxBased) {
  std::shared_ptr<const GP::CoGPCalculator> trained;
  const auto* bb = dynamic_cast<const GP::BlackboxBasedCoGPFunctionNoAE*>(&model);
  if (const auto* plain = dynamic_cast<const GP::CoGPFunction*>(&model)) trained = plain->calculator();
  if (bb) trained = bb->calculator();
  if (!trained || (blackboxBased && !bb)) return Bytes();
  if (blackboxBased)
    return testing::bytesOf([&](vex::qx::IFile* file) {
      vex::qx::ifile::save(file, std::string(signatures::GP_BlackboxBasedCoGPFunction_V1));
      bb->calculator()->save(file);
    });
  const GP::CoGPCalculator calculator(*trained);
  return testing::bytesOf([&](vex::qx::IFile* file) {
    vex::qx::ifile::save(file, std::string(signatures::GP_CoGPFunctionWithErrorPrediction_V1));
    calculator.save(file);
  });
}

// The two levels of level() whose high-fidelity output 0 is the constant (NaN: left as it
// is).
std::vector<Sample> levelsWithConstant(int64_t outputs, double constant) {
  std::vector<Sample> levels = {level(11, outputs, false), level(7, outputs, true)};
  if (!std::isnan(constant))
    for (int64_t i = 0; i < levels[1].inputs.rows; ++i) levels[1].outputs(i, 0) = constant;
  return levels;
}

// A high-fidelity sample with an output constant in it (NaN: none): the output has no
// accuracy estimate, so the models of both drivers offer estimates only when
// every output varies, never a NaN one. A record of the function with estimates over such a
// calculator (as the trainers once wrote) reads back without estimates and writes the
// bytes it was read from; over a calculator that estimates every output, with them.
TEST(CoKrigingTrainDriver, EstimatesOnlyWhenEveryOutputHasOne) {
  struct Case {
    int64_t outputs;
    double constant;
  };
  const Case cases[] = {{1, 5.0}, {1, 0.0}, {2, 5.0}, {2, 0.0}, {1, std::nan("")}, {2, std::nan("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.outputs << " outputs, output 0 at " << c.constant);
    const bool estimates = std::isnan(c.constant);
    for (const bool blackboxBased : {false, true}) {
      SCOPED_TRACE(blackboxBased ? "blackbox-based" : "plain");
      std::unique_ptr<CoKrigingTrainDriver> driver(blackboxBased
                                                       ? new BlackboxBasedCoKrigingTrainDriver(nullptr, nullptr)
                                                       : new CoKrigingTrainDriver(nullptr, nullptr));
      driver->setOptions({{to::ErrorPredictors.name(), opt::OptionValue(true)}});
      opt::OptionsMap out;
      std::unique_ptr<SomeFunction> model(driver->train(levelsWithConstant(c.outputs, c.constant), out));
      ASSERT_TRUE(model);
      const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model.get());
      EXPECT_EQ(predicting != nullptr, estimates);
      if (predicting) {
        std::vector<double> ae(static_cast<size_t>(c.outputs), -1.0);
        const double x = 0.37;
        predicting->getErrorPredictor(0).calc(&x, 1, ae.data(), 1, nullptr, 0, GradientFMajor);
        for (const double e : ae) EXPECT_TRUE(std::isfinite(e) && e >= 0.0) << e;
      }
      // The records of the functions with estimates over the trained calculator (the
      // blackbox-based one over a blackbox-based calculator; of one output it keeps its
      // estimates, as the componentwise blackbox-based predictor reads its components).
      for (const bool blackboxRecord : {false, true}) {
        const Bytes record = recordWithEstimates(*model, blackboxRecord);
        if (blackboxRecord && record.empty()) continue;
        ASSERT_FALSE(record.empty());
        std::unique_ptr<SomeFunction> loaded(SomeFunction::load(testing::reader(record).get()));
        ASSERT_TRUE(loaded);
        if (!blackboxRecord || c.outputs > 1) {
          EXPECT_EQ(dynamic_cast<const SomeFunctionWithErrorPrediction*>(loaded.get()) != nullptr, estimates)
              << blackboxRecord;
        }
        EXPECT_EQ(dynamic_cast<const BlackboxBasedFunction*>(loaded.get()) != nullptr, blackboxRecord);
        EXPECT_EQ(bytes(*loaded), record) << blackboxRecord;
        const std::unique_ptr<SomeFunction> copy(loaded->clone());
        EXPECT_EQ(bytes(*copy), record) << blackboxRecord;
        std::vector<double> f(static_cast<size_t>(c.outputs), 0.0);
        const double x = 0.61;
        loaded->calc(&x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
        if (!estimates) {
          EXPECT_NEAR(f[0], c.constant, 1e-12 * (1.0 + std::fabs(c.constant)));
        }
      }
    }
  }
}

// Kept records of the co-kriging functions with estimates over calculators that estimate
// not every output (one constant output alone; output 0 constant beside a varying output
// 1, also of the blackbox-based function), as the trainers once wrote them: they read back without estimates, evaluate
// to the constant, and save the bytes they were read from. ANVIL_WRITE_MODEL_FIXTURES=1 writes them again.
TEST(CoKrigingTrainDriver, KeptRecordsWithEstimatesOfAConstantOutputSaveTheirBytesAgain) {
  struct Case {
    const char* file;
    int64_t outputs;
    double constant;
    bool blackboxBased;  // the record of the blackbox-based function
  };
  const Case cases[] = {{"cokriging-constant-output.bin", 1, 5.0, false},
                        {"cokriging-one-constant-output.bin", 2, 0.0, false},
                        {"cokriging-blackbox-one-constant-output.bin", 2, 5.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path path = std::filesystem::path(ANVIL_MODEL_FIXTURES) / c.file;
    if (std::getenv("ANVIL_WRITE_MODEL_FIXTURES")) {
      CoKrigingTrainDriver driver(nullptr, nullptr);
      driver.setOptions({{to::ErrorPredictors.name(), opt::OptionValue(true)}});
      opt::OptionsMap out;
      const std::unique_ptr<SomeFunction> model(driver.train(levelsWithConstant(c.outputs, c.constant), out));
      ASSERT_TRUE(model);
      const Bytes record = recordWithEstimates(*model, c.blackboxBased);
      ASSERT_FALSE(record.empty());
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(stored.empty());
    std::unique_ptr<SomeFunction> loaded(SomeFunction::load(testing::reader(stored).get()));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->sizeF(), c.outputs);
    EXPECT_EQ(dynamic_cast<const SomeFunctionWithErrorPrediction*>(loaded.get()), nullptr);
    EXPECT_EQ(dynamic_cast<const BlackboxBasedFunction*>(loaded.get()) != nullptr, c.blackboxBased);
    EXPECT_EQ(bytes(*loaded), stored);
    for (const double x : {0.05, 0.5, 1.7}) {
      std::vector<double> f(static_cast<size_t>(c.outputs), -1.0);
      loaded->calc(&x, 1, f.data(), 1, nullptr, 0, GradientFMajor);
      EXPECT_NEAR(f[0], c.constant, 1e-12 * (1.0 + std::fabs(c.constant))) << x;
      if (c.outputs > 1) {
        EXPECT_TRUE(std::isfinite(f[1])) << x;
      }
    }
  }
}

// Componentwise training over real factories: one model per output, each the factory's
// model of that output; a blackbox-based driver joins them into a blackbox-based model.
TEST(CoKrigingTrainDriver, ComponentwiseModelsAreTheFactorysPerOutput) {
  const Sample low = level(11, 2, false), high = level(6, 2, true);
  for (const bool blackboxBased : {false, true}) {
    std::unique_ptr<CoKrigingTrainDriver> driver(blackboxBased ? new BlackboxBasedCoKrigingTrainDriver(nullptr, nullptr)
                                                               : new CoKrigingTrainDriver(nullptr, nullptr));
    driver->setOptions({{to::Componentwise.name(), opt::OptionValue(true)}});
    opt::OptionsMap out;
    std::unique_ptr<SomeFunction> model(driver->train({low, high}, out));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sizeF(), 2);
    EXPECT_EQ(dynamic_cast<BlackboxBasedFunction*>(model.get()) != nullptr, true);
    for (int64_t k = 0; k < 2; ++k) {
      const Matrix lowY = low.outputs.subarray(0, 10, k, k).clone(), highY = high.outputs.subarray(0, 5, k, k).clone();
      opt::OptionsMap effective;
      std::shared_ptr<GP::BlackboxBasedCoGPCalculator> calculator(GP::BlackboxBasedCoGPFactory::create(
          low.inputs, lowY, high.inputs, highY, {{"/GP/InduceFinalLOOCVTest", opt::OptionValue(false)}}, nullptr,
          effective));
      const std::unique_ptr<SomeFunction> single(GP::BlackboxBasedCoGPFunction::create(calculator));
      for (const double x : {0.13, 0.5, 0.91}) {
        double f[2], g;
        model->calc(&x, 1, f, 1, nullptr, 0, GradientFMajor);
        single->calc(&x, 1, &g, 1, nullptr, 0, GradientFMajor);
        EXPECT_EQ(f[k], g) << "output " << k << " at " << x;
      }
    }
  }
}

// A trainer whose models are constants (none for the output failAt), whose output
// entries and stop switch follow a script per output.
class ScriptedTrainer : public CoKrigingTrainDriver::CoKrigingTrainDriverDetails {
 public:
  std::function<void(int64_t, opt::OptionsMap&)> script;
  int64_t failAt = -1;
  std::vector<int64_t> limits;
  int64_t calls = 0;

  SomeFunction* createSingleFunction(const Matrix&, const Matrix& lowOutputs, const Matrix& highInputs,
                                     const Matrix& highOutputs, const opt::OptionsMap&,
                                     const std::shared_ptr<ProgressCallback>& callback,
                                     opt::OptionsMap& results) override {
    EXPECT_EQ(lowOutputs.cols, 1);
    limits.push_back(callback->timeLimit());
    const int64_t k = calls++;
    if (script) script(k, results);
    if (k == failAt) return nullptr;
    return HDA2::ConstantFunction::create(highInputs.cols, Vector(1, highOutputs(0, 0)),
                                          HDA2::ConstantFunction::NotSmoothable, Vector(), Sample());
  }
};

TEST(CoKrigingTrainDriver, ComponentwiseLoopStopsAndMergesOutputEntries) {
  const Sample low = level(11, 3, false);
  Sample high = level(6, 3, true);
  for (int64_t k = 0; k < 6; ++k) high.outputs(k, 2) = 7.0;
  const std::string stopped = "Training has been interrupted and returns an intermediate model.";
  struct Case {
    int64_t stopAt;  // the output during whose training the user stops; -1 never
    int64_t failAt;  // the output the trainer delivers no model for; -1 none
    bool model;
    int64_t trained;
    std::string warning;
  };
  const Case cases[] = {{-1, -1, true, 3, ""},
                        {0, -1, false, 1, stopped},
                        {1, -1, false, 2, stopped},
                        {2, -1, true, 3, ""},
                        {-1, 1, false, 2, "Training is aborted"}};
  for (const Case& c : cases) {
    testing::SwitchProgress progress;
    testing::LockedLog log;
    CoKrigingTrainDriver driver(&log, &progress);
    auto* trainer = new ScriptedTrainer();
    driver.details.reset(trainer);
    trainer->failAt = c.failAt;
    trainer->script = [&](int64_t k, opt::OptionsMap& results) {
      results["/Same"] = opt::OptionValue(1);
      results["/Differs"] = opt::OptionValue(static_cast<int>(k));
      if (k == c.stopAt) progress.stop = true;
    };
    driver.setOptions({{to::Componentwise.name(), opt::OptionValue(true)},
                       {to::SingleApproximatorTrainTimeout.name(), opt::OptionValue(7u)}});
    opt::OptionsMap out;
    std::unique_ptr<SomeFunction> model(driver.train(low.inputs, low.outputs, high.inputs, high.outputs, out));
    EXPECT_EQ(model != nullptr, c.model) << c.stopAt << " " << c.failAt;
    EXPECT_EQ(trainer->calls, c.trained) << c.stopAt << " " << c.failAt;
    EXPECT_TRUE(logged(log, "Creating componentwise VFGP approximator..."));
    EXPECT_TRUE(logged(log, "Training approximator for the output #1..."));
    EXPECT_EQ(logged(log, "Training approximator for the output #2..."), c.trained >= 2);
    for (const int64_t limit : trainer->limits) EXPECT_EQ(limit, 7 * testing::kSecond);
    if (c.model) {
      EXPECT_EQ(model->sizeF(), 3);
      double f[3], x = 0.3;
      model->calc(&x, 1, f, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(f[2], 7.0);
      EXPECT_EQ(out.at("/Same"), opt::OptionValue(1));
      EXPECT_EQ(out.count("/Differs"), 0u);
      EXPECT_EQ(out.count(to::OptimalError.name()), 1u);
      EXPECT_TRUE(logged(log, "Componentwise VFGP approximator successfully created"));
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(logged(log, c.warning)) << c.stopAt << " " << c.failAt;
      EXPECT_FALSE(logged(log, "Failed to create componentwise VFGP approximator"));
    }
  }

  // One output trains whole even when componentwise mode is asked for.
  CoKrigingTrainDriver driver(nullptr, nullptr);
  auto* trainer = new ScriptedTrainer();
  driver.details.reset(trainer);
  driver.setOptions({{to::Componentwise.name(), opt::OptionValue(true)}});
  const Sample low1 = level(11, 1, false), high1 = level(6, 1, true);
  opt::OptionsMap out;
  std::unique_ptr<SomeFunction> model(driver.train(low1.inputs, low1.outputs, high1.inputs, high1.outputs, out));
  EXPECT_TRUE(model);
  EXPECT_EQ(trainer->calls, 1);
  EXPECT_EQ(trainer->limits.front(), ProgressCallback::kNever);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
