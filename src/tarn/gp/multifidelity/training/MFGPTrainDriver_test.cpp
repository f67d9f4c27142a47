// The multi-fidelity GP train driver: its refusals, training whole (the factory's model
// byte for byte, the reported entries) and output by output with a stop by the watcher
// during the second output.

#include "tarn/gp/multifidelity/training/MFGPTrainDriver.h"

#include "linalg/TestSupport.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/training/ForresterTestSupport.h"
#include "tarn/gp/multifidelity/training/MFGPFactory.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace opt = qv::toolbox::options;
namespace to = training_options;
using linalg::Matrix;
using linalg::testing::messageOf;

// n points of [0, 1] with the outputs f (and, with two outputs, 2 - f / 3).
Sample level(int64_t n, int64_t outputs, double (*f)(double), double offset = 0.0) {
  Sample s;
  s.inputs = Matrix(n, 1);
  s.outputs = Matrix(n, outputs);
  for (int64_t i = 0; i < n; ++i) {
    // The divisor n - 1 requires at least two points. With n = 8 and offset 0.02 the last point
    // would be 0.02 + 1 = 1.02, so min brings it back to 1.
    const double x = std::min(1.0, offset + static_cast<double>(i) / static_cast<double>(n - 1));
    s.inputs(i, 0) = x;
    s.outputs(i, 0) = f(x);
    // The second output is an exact linear function of the first, so a test can check a model's
    // second value against its first without knowing f.
    if (outputs > 1) s.outputs(i, 1) = 2.0 - f(x) / 3.0;
  }
  return s;
}

double middle(double x) { return 0.5 * (GP::testing::fine(x) + GP::testing::coarse(x)); }

std::vector<Sample> ladder(int64_t outputs) {
  // The offset 0.02 keeps the middle level's points off the grids of the other two levels, except
  // for its last point, which is clamped to 1 and shared by all three.
  return {level(21, outputs, GP::testing::coarse), level(8, outputs, middle, 0.02),
          level(4, outputs, GP::testing::fine)};
}

// The saved form of a model, so that two models can be compared exactly instead of at a few
// points.
testing::Bytes bytes(const SomeFunction& f) {
  return testing::bytesOf([&](vex::qx::IFile* file) { f.save(file); });
}

TEST(MFGPTrainDriver, RefusesFewerThanTwoSamples) {
  MFGPTrainDriver driver(nullptr, nullptr);
  driver.setOptions({});
  opt::OptionsMap out;
  EXPECT_EQ(messageOf([&] { driver.train(std::vector<Sample>(), out); }),
            "The data fusion technique expects at least two datasets with different fidelity. 0 datasets given");
  EXPECT_EQ(messageOf([&] { driver.train(std::vector<Sample>{level(4, 1, GP::testing::fine)}, out); }),
            "The data fusion technique expects at least two datasets with different fidelity. 1 datasets given");
  // Both refusals came before anything was written to the result map.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(MFGPTrainDriver::modelOptionsPrefix(3), "/MFGP/Model3/");
  EXPECT_EQ(MFGPTrainDriver::modelOptionsPrefix(-1), "/MFGP/Model\\d+/");
}

TEST(MFGPTrainDriver, TrainsTheFactorysModelAndReportsIt) {
  MFGPTrainDriver driver(nullptr, nullptr);
  // Turned off on purpose: the reported entry below must describe the trained model, not echo this
  // setting.
  driver.setOptions({{to::ErrorPredictors.name(), opt::OptionValue(false)}});
  opt::OptionsMap out;
  const std::vector<Sample> samples = ladder(1);
  std::unique_ptr<SomeFunction> model(driver.train(samples, out));
  ASSERT_TRUE(model);
  EXPECT_NE(dynamic_cast<SomeFunctionWithErrorPrediction*>(model.get()), nullptr);
  // Written whatever the stored setting says.
  EXPECT_EQ(out.at(to::ErrorPredictors.name()), opt::OptionValue(true));
  EXPECT_EQ(out.count(to::OptimalError.name()), 1u);

  // The direct factory call needs the same override that trainerOptions applies inside the driver,
  // or the two trainings would run with different settings.
  opt::OptionsMap options = {{"/GP/InduceFinalLOOCVTest", opt::OptionValue(false)}}, factoryOut;
  // An empty generator matches the state of a new driver's details object. The comparison
  // therefore uses the driver's first training, before its generator has been used.
  std::shared_ptr<random_generator> generator;
  std::shared_ptr<GP::MFGPCalculator> calculator(
      GP::MFGPFactory::create(samples, options, nullptr, generator, factoryOut));
  std::unique_ptr<SomeFunction> direct(GP::MFGPFunction::create(calculator));
  EXPECT_EQ(bytes(*model), bytes(*direct));

  // Two matrices are the list of their two samples.
  opt::OptionsMap pairOut;
  std::unique_ptr<SomeFunction> pair(
      driver.train(samples[0].inputs, samples[0].outputs, samples[2].inputs, samples[2].outputs, pairOut));
  // This is the third training on the same driver, so its generator carries over from the pair's
  // training; the bytes are still expected to agree.
  std::unique_ptr<SomeFunction> listed(driver.train(std::vector<Sample>{samples[0], samples[2]}, pairOut));
  EXPECT_EQ(bytes(*pair), bytes(*listed));
}

// Weighted samples, whole and output by output: the factory's model of the same samples.
TEST(MFGPTrainDriver, TrainsWeightedSamples) {
  std::vector<Sample> samples = ladder(2);
  // Starts at 1, so the lowest level stays unweighted while both difference levels carry weights.
  for (size_t l = 1; l < samples.size(); ++l) {
    samples[l].supplementary.weights = linalg::Vector(samples[l].inputs.rows);
    for (int64_t i = 0; i < samples[l].inputs.rows; ++i)
      samples[l].supplementary.weights[i] = 1.0 + static_cast<double>(i % 3);
  }
  MFGPTrainDriver driver(nullptr, nullptr);
  // Without a Componentwise entry the two outputs are trained together, which is what the direct
  // factory call below does as well.
  driver.setOptions({});
  opt::OptionsMap out;
  std::unique_ptr<SomeFunction> model(driver.train(samples, out));
  ASSERT_TRUE(model);
  opt::OptionsMap options = {{"/GP/InduceFinalLOOCVTest", opt::OptionValue(false)}}, factoryOut;
  std::shared_ptr<random_generator> generator;
  std::shared_ptr<GP::MFGPCalculator> calculator(
      GP::MFGPFactory::create(samples, options, nullptr, generator, factoryOut));
  ASSERT_TRUE(calculator);
  // The top level has four points, so four rows show that its weights were turned into noise
  // variances.
  EXPECT_EQ(calculator->trainingSampleData(2).supplementary.outputNoiseVariance.rows, 4);
  std::unique_ptr<SomeFunction> direct(GP::MFGPFunction::create(calculator));
  EXPECT_EQ(bytes(*model), bytes(*direct));

  // A separate driver starts with its own details object and generator, independent of the
  // training above.
  MFGPTrainDriver componentwise(nullptr, nullptr);
  componentwise.setOptions({{to::Componentwise.name(), opt::OptionValue(true)}});
  std::unique_ptr<SomeFunction> parts(componentwise.train(samples, out));
  ASSERT_TRUE(parts);
  double f[2], x = 0.3;
  parts->calc(&x, 1, f, 1, nullptr, 0, GradientFMajor);
  // The outputs are trained separately, so the linear relation holds only approximately. The
  // tolerance grows with the value: for f[0] = 2 it is 0.05 * 3 = 0.15.
  EXPECT_NEAR(f[1], 2.0 - f[0] / 3.0, 0.05 * (1 + std::fabs(f[0])));
}

// Details that record what the driver hands them and answer with constants (none for the
// output failAt).
class RecordingDetails : public MFGPTrainDriver::MFGPTrainDriverDetails {
 public:
  // Copied samples still share their matrices, which lets the test compare element addresses after
  // training.
  std::vector<std::vector<Sample>> calls;
  std::vector<opt::OptionsMap> settings;
  int64_t failAt = -1;

  SomeFunction* createSingleFunction(const std::vector<Sample>& samples, const opt::OptionsMap& given,
                                     const std::shared_ptr<ProgressCallback>&, opt::OptionsMap& results) override {
    // The number of earlier calls, which in componentwise training equals the output index as long
    // as the object serves a single train call.
    const int64_t k = static_cast<int64_t>(calls.size());
    calls.push_back(samples);
    settings.push_back(given);
    // Written before the failure check, so a failing output reports its entry too.
    results["/MFGP/OUT/Trained"] = opt::OptionValue(true);
    // The default failAt of -1 never matches, since k starts at 0.
    if (k == failAt) return nullptr;
    const Sample& high = samples.back();
    // The constant is the first high-fidelity output value, repeated once per output column, so
    // the model has as many outputs as the samples it was given.
    return HDA2::ConstantFunction::create(high.inputs.cols, linalg::Vector(high.outputs.cols, high.outputs(0, 0)),
                                          HDA2::ConstantFunction::NotSmoothable, linalg::Vector(), Sample());
  }
};

TEST(MFGPTrainDriver, OneModelIsTrainedByTheDetailsObjectPerOutputOrForAll) {
  std::vector<Sample> samples = ladder(2);
  samples[1].supplementary.outputNoiseVariance = Matrix(8, 2, 0.01);
  // One differing entry in column 1 makes the two noise columns distinguishable, so a wrong column
  // choice shows up in the check of row 3.
  samples[1].supplementary.outputNoiseVariance(3, 1) = 0.02;
  samples[2].supplementary.weights = linalg::Vector(4, 1.0);
  for (const bool componentwise : {false, true}) {
    SCOPED_TRACE(componentwise);
    MFGPTrainDriver driver(nullptr, nullptr);
    auto* details = new RecordingDetails();
    // The driver owns the object from here on; the raw pointer is kept for inspection and is valid
    // only while the driver lives.
    driver.details.reset(details);
    driver.setOptions({{to::Componentwise.name(), opt::OptionValue(componentwise)}});
    opt::OptionsMap out;
    std::unique_ptr<SomeFunction> model(driver.train(samples, out));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sizeF(), 2);
    ASSERT_EQ(details->calls.size(), componentwise ? 2u : 1u);
    EXPECT_EQ(out.at("/MFGP/OUT/Trained"), opt::OptionValue(true));  // the details' entries reach the caller
    for (std::size_t call = 0; call < details->calls.size(); ++call) {
      const std::vector<Sample>& given = details->calls[call];
      ASSERT_EQ(given.size(), 3u);
      EXPECT_EQ(details->settings[call].at(to::Componentwise.name()), opt::OptionValue(componentwise));
      for (std::size_t l = 0; l < 3; ++l) {
        const Sample& s = given[l];
        EXPECT_EQ(s.inputs.data, samples[l].inputs.data);  // shared, not copied
        ASSERT_EQ(s.outputs.cols, componentwise ? 1 : 2);
        const int64_t column = componentwise ? static_cast<int64_t>(call) : 0;
        // Equal addresses prove that the output column is a view into the caller's matrix,
        // starting at column 0 for whole training and at the call's own column otherwise.
        EXPECT_EQ(&s.outputs(0, 0), &samples[l].outputs(0, column));
        EXPECT_EQ(s.supplementary.weights.size, samples[l].supplementary.weights.size);
        const Matrix& noise = s.supplementary.outputNoiseVariance;
        if (l != 1) {
          // A level without noise variances must stay without them when its outputs are split.
          EXPECT_EQ(noise.rows * noise.cols, 0);
          continue;
        }
        ASSERT_EQ(noise.cols, s.outputs.cols);
        // The last column is column 1 in whole training, giving 0.02. Componentwise, call 0 sees
        // only column 0 with 0.01 and call 1 only column 1 with 0.02.
        EXPECT_EQ(noise(3, noise.cols - 1), componentwise && call == 0 ? 0.01 : 0.02);
      }
    }
  }
  // An output the details deliver no model for leaves the componentwise training without one.
  MFGPTrainDriver driver(nullptr, nullptr);
  auto* details = new RecordingDetails();
  // The first output already fails, so the loop ends with no models at all and the driver returns
  // null.
  details->failAt = 0;
  driver.details.reset(details);
  driver.setOptions({{to::Componentwise.name(), opt::OptionValue(true)}});
  opt::OptionsMap out;
  EXPECT_EQ(std::unique_ptr<SomeFunction>(driver.train(samples, out)), nullptr);
}

TEST(MFGPTrainDriver, ComponentwiseTrainingStoppedDuringTheSecondOutputDeliversNothing) {
  for (const bool stop : {false, true}) {
    // Declared before the log and the driver, so it outlives both of them.
    testing::SwitchProgress progress;
    // The text must equal the stage line trainOutputs logs for k = 1, whose number counts from 1.
    model::testing::StoppingLog log(progress, stop ? "Training MFGP approximator for the output #2..." : "");
    MFGPTrainDriver driver(&log, &progress);
    driver.setOptions({{to::Componentwise.name(), opt::OptionValue(true)}});
    opt::OptionsMap out;
    std::unique_ptr<SomeFunction> model(driver.train(ladder(2), out));
    EXPECT_EQ(model == nullptr, stop);
    // Logged before the loop over the outputs, so it is expected in the stopped run too.
    EXPECT_TRUE(log.has("Creating componentwise MFGP approximator..."));
    if (stop) continue;
    ASSERT_EQ(model->sizeF(), 2);
    // The capital letter comes from reportModel, which raises the first letter of the name for
    // this line.
    EXPECT_TRUE(log.has("Componentwise MFGP approximator successfully created"));
    EXPECT_EQ(out.at(to::ErrorPredictors.name()), opt::OptionValue(true));
    double f[2], x = 0.3;
    model->calc(&x, 1, f, 1, nullptr, 0, GradientFMajor);
    EXPECT_NEAR(f[1], 2.0 - f[0] / 3.0, 0.05 * (1 + std::fabs(f[0])));
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
