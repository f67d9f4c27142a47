// The HDA train driver: the complexity hops and the complexity setter as one table; the
// refused sample, constant outputs and constant inputs with weights; a fixed-complexity
// training of a known function against the linear model on held-out points, returned in the
// normalisation and reproduced from the seed; and complexity estimation recording its
// choice.

#include "tarn/hda/training/ApproximationTrainDriver.h"
#include "tarn/hda/training/HDATrainDriver.h"

#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/model/ModelError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

namespace opt = toolbox::options;
using namespace testing;

// Drives the two train drivers through their public train call. driverWith builds a driver from an
// option map, smallTraining supplies cheap settings that the training tests copy and change entry
// by entry, and branchSample fills deterministic samples. The raw pointer that train returns goes
// straight into a unique_ptr, since the caller owns it. Models are then judged by dynamic type, by
// calc at chosen points or by saved bytes, and the results map shows what was recorded.
TEST(ApproximationTrainDriver, ComplexityHopsAndSetter) {
  struct Case {
    int lower, upper, count;
    std::vector<int> hops;
  };
  // The geometric cases agree with powers rounded to the nearest integer: from 3 to 40 in five
  // hops the ratio is about 1.911, so 3, 5.73, 10.95, 20.93, 40 become 3, 6, 11, 21, 40. With
  // lower 0 the powers start from 1 after the leading 0, so 150^(1/4), about 3.4996, gives 3. From
  // 0 to 2 the values 1.19, 1.41, 1.68, 2 round to 1, 1, 2, 2 and the repeats go. The mean 6.5 is
  // cut to 6.
  for (const Case& c : {Case{0, 150, 5, {0, 3, 12, 43, 150}}, Case{3, 40, 5, {3, 6, 11, 21, 40}},
                        Case{0, 2, 5, {0, 1, 2}}, Case{7, 7, 5, {7}}, Case{4, 9, 1, {6}}, Case{4, 9, 2, {4, 9}}}) {
    // The vector starts with a value that no case expects, so hops must be replaced and not
    // appended to.
    std::vector<int> hops{99};
    ApproximationTrainDriver::generateComplexityEstimationHops(c.lower, c.upper, c.count, hops);
    EXPECT_EQ(hops, c.hops) << c.lower << " " << c.upper << " " << c.count;
  }
  std::vector<int> hops;
  EXPECT_THROW(ApproximationTrainDriver::generateComplexityEstimationHops(0, 5, 0, hops),
               toolbox::exception::WrongArgumentException);
  EXPECT_THROW(ApproximationTrainDriver::generateComplexityEstimationHops(6, 5, 3, hops),
               toolbox::exception::WrongArgumentException);
  opt::OptionsMap options{{"/HDA/SigmoidsType", opt::OptionValue(std::string("disable"))}};
  // No "/HDA/UseRBF" entry is given, so the 7 expected for the radial functions also depends on
  // that option's default.
  applyComplexity(7, options);
  EXPECT_EQ(opt::valueAs<int>(options.at("/HDA/HDA/~NumberOfSimpleSigmoids")), 0);
  EXPECT_EQ(opt::valueAs<int>(options.at("/HDA/HDA/~NumberOfRBF")), 7);
}

std::unique_ptr<ApproximationTrainDriver> driverWith(const opt::OptionsMap& settings) {
  auto driver = std::make_unique<ApproximationTrainDriver>(nullptr, nullptr);
  driver->setOptions(settings);
  return driver;
}

TEST(ApproximationTrainDriver, DegenerateSamples) {
  // One driver serves all three calls below, so neither the refused sample nor an earlier constant
  // answer may leave state that changes the next call.
  auto driver = driverWith({});
  opt::OptionsMap results;
  EXPECT_EQ(messageOf([&] { driver->train(Matrix(5, 2, 0.0), Matrix(4, 1, 0.0), SupplementaryData(), results); }),
            "The number of vectors in the input dataset 5 doesn't match number of vectors in the output dataset 4");
  // Six points whose every output row is (3, 7): the constant model itself.
  Matrix X(6, 2), Y(6, 2);
  for (int64_t i = 0; i < 6; ++i) {
    X(i, 0) = static_cast<double>(i);
    X(i, 1) = std::sin(static_cast<double>(i));
    Y(i, 0) = 3;
    Y(i, 1) = 7;
  }
  results.clear();
  std::unique_ptr<SomeFunction> constant(driver->train(X, Y, SupplementaryData(), results));
  ASSERT_NE(dynamic_cast<const ConstantFunction*>(constant.get()), nullptr);
  Values f(2);
  constant->calc(X.rowPtr(2), 1, f.data(), 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(f, Values({3.0, 7.0}));
  EXPECT_EQ(opt::valueToString(results.at("/Out/SupplementaryDataUsed")), "NoSupplementaryData");
  EXPECT_EQ(opt::valueAs<double>(results.at("/HDA/OUT/OptimalError")), 0.0);
  // Constant inputs with weights: the weighted means.
  Matrix flat(4, 1, 2.0), y(4, 1);
  for (int64_t i = 0; i < 4; ++i) y(i, 0) = static_cast<double>(i);
  SupplementaryData weighted;
  weighted.weights = vec({1, 1, 1, 5});
  results.clear();
  std::unique_ptr<SomeFunction> mean(driver->train(flat, y, weighted, results));
  ASSERT_NE(dynamic_cast<const ConstantFunction*>(mean.get()), nullptr);
  double v = 0;
  mean->calc(flat.rowPtr(0), 1, &v, 1, nullptr, 0, GradientFMajor);
  // Weight 5 on target 3 contributes 15 and the weights sum to 8, giving 2.25; an unweighted mean
  // would be 1.5.
  EXPECT_DOUBLE_EQ(v, (0 + 1 + 2 + 15) / 8.0);
  EXPECT_EQ(opt::valueToString(results.at("/Out/SupplementaryDataUsed")), "PointsWeight");
}

// y = sin(3 u) + v^2 on 150 points and on 300 held-out points.
void branchSample(int64_t n, double phase, Matrix& X, Matrix& Y) {
  X = Matrix(n, 2);
  Y = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // Another phase moves the points but keeps the function, which makes the second sample a
    // held-out one. For i = 0 and phase 0.3 the inputs are about 0.296 and 0.955, and the output
    // is about 1.69.
    const double u = std::sin(1.7 * static_cast<double>(i) + phase), v = std::cos(2.9 * static_cast<double>(i) + phase);
    X(i, 0) = u;
    X(i, 1) = v;
    Y(i, 0) = std::sin(3 * u) + v * v;
  }
}

// Equal complexity bounds switch estimation off, and one multistart with one phase leaves a single
// approximator without averaging. The fixed seed is what allows two runs to be compared byte by
// byte.
opt::OptionsMap smallTraining() {
  return {{"/HDA/MinComplexity", opt::OptionValue(5)},     {"/HDA/MaxComplexity", opt::OptionValue(5)},
          {"/HDA/MultistartMin", opt::OptionValue(1)},     {"/HDA/MultistartMax", opt::OptionValue(1)},
          {"/HDA/MaxPhaseCount", opt::OptionValue(1)},     {"/HDA/RPROP/MaxIterations", opt::OptionValue(40)},
          {"/HDA/LM/MaxIterations", opt::OptionValue(15)}, {"/HDA/SeedValue", opt::OptionValue(77)}};
}

model::testing::Bytes bytesOf(const SomeFunction& f) {
  return model::testing::bytesOf([&](vex::qx::IFile* file) { f.save(file); });
}

TEST(ApproximationTrainDriver, FixedComplexityBeatsTheLinearModelAndRepeatsFromTheSeed) {
  Matrix X, Y, Xt, Yt;
  branchSample(150, 0.3, X, Y);
  branchSample(300, 1.1, Xt, Yt);
  opt::OptionsMap results;
  // The driver is a temporary destroyed at the end of this statement, so the model must stay
  // usable without it.
  std::unique_ptr<SomeFunction> model(driverWith(smallTraining())->train(X, Y, SupplementaryData(), results));
  ASSERT_NE(dynamic_cast<const MinmaxApplicator*>(model.get()), nullptr);
  opt::OptionsMap linearSettings = smallTraining();
  // Complexity 0 asks for no sigmoids and no radial functions, leaving the linear kernels, which
  // cannot follow the bends of sin(3 u) and v^2.
  linearSettings["/HDA/MinComplexity"] = opt::OptionValue(0);
  linearSettings["/HDA/MaxComplexity"] = opt::OptionValue(0);
  opt::OptionsMap linearResults;
  std::unique_ptr<SomeFunction> linear(driverWith(linearSettings)->train(X, Y, SupplementaryData(), linearResults));
  const Sample test{Xt, Yt, {}};
  const double e = calculateModelError(*model, test), l = calculateModelError(*linear, test);
  EXPECT_LT(e, 0.3 * l) << e << " vs " << l;
  // The recorded error must be that of the returned model on the caller's own X and Y, in their
  // original units, and not a figure from the normalised or split sample.
  EXPECT_NEAR(opt::valueAs<double>(results.at("/HDA/OUT/OptimalError")), calculateModelError(*model, Sample{X, Y, {}}),
              1e-12);
  opt::OptionsMap again;
  std::unique_ptr<SomeFunction> repeat(driverWith(smallTraining())->train(X, Y, SupplementaryData(), again));
  EXPECT_EQ(bytesOf(*repeat), bytesOf(*model));
}

TEST(ApproximationTrainDriver, EstimatedComplexityIsRecorded) {
  Matrix X, Y;
  branchSample(120, 0.3, X, Y);
  opt::OptionsMap settings = smallTraining();
  // Unequal bounds turn estimation on. Which complexity wins depends on the trained errors, so the
  // checks ask just for a recorded value within the bounds.
  settings["/HDA/MinComplexity"] = opt::OptionValue(1);
  settings["/HDA/MaxComplexity"] = opt::OptionValue(8);
  settings["/HDA/ComplexityEstimation/CoarseEstimationHops"] = opt::OptionValue(3);
  settings["/HDA/ComplexityEstimation/AccurateEstimationHops"] = opt::OptionValue(2);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(driverWith(settings)->train(X, Y, SupplementaryData(), results));
  ASSERT_TRUE(model);
  const int p = opt::valueAs<int>(results.at("/HDA/OUT/EstimatedComplexity"));
  EXPECT_GE(p, 1);
  EXPECT_LE(p, 8);
}

TEST(ApproximationTrainDriver, AStopReturnsTheModelTrainedSoFar) {
  Matrix X, Y;
  branchSample(150, 0.3, X, Y);
  opt::OptionsMap settings = smallTraining();
  settings["/HDA/MultistartMin"] = opt::OptionValue(2);
  settings["/HDA/MultistartMax"] = opt::OptionValue(3);
  settings["/HDA/MaxPhaseCount"] = opt::OptionValue(3);
  settings["/HDA/HDA/~ProgressIsAbortedRequetstsTimeout"] = opt::OptionValue(0.0);
  // The stop comes with the question of that number: the first is asked after the split,
  // before any training; later ones land in the tuning phases, bagging and boosting.
  for (const int when : {1, 2, 15, 60, 200}) {
    model::testing::SwitchProgress progress;
    progress.duringQuestion = [&] {
      if (progress.questions >= when) progress.stop = true;
    };
    ApproximationTrainDriver driver(nullptr, &progress);
    driver.setOptions(settings);
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(X, Y, SupplementaryData(), results));
    // Null is accepted for the stop before any training and for no later one. The abort flag is
    // required either way, so it has to be written even when no model is returned.
    EXPECT_EQ(model == nullptr, when == 1) << when;
    EXPECT_TRUE(opt::valueAs<bool>(results.at("/HDA/OUT/TrainExplicitlyAbortedByUser"))) << when;
  }
}

TEST(HDATrainDriver, ChoosesTheInnerDriverAndRecordsTheSettings) {
  Matrix X, Y;
  branchSample(80, 0.3, X, Y);
  Matrix Y2(80, 2);
  for (int64_t i = 0; i < 80; ++i) {
    Y2(i, 0) = Y(i, 0);
    Y2(i, 1) = X(i, 0) - X(i, 1);
  }
  opt::OptionsMap settings = smallTraining();
  settings["/HDA/Componentwise"] = opt::OptionValue(true);
  struct Case {
    const Matrix* outputs;
    bool componentwise;
  };
  // Componentwise is requested in both cases, but a single output leaves nothing to separate, so
  // the recorded value must tell what was done and not what was asked.
  for (const Case& c : {Case{&Y, false}, Case{&Y2, true}}) {
    HDATrainDriver driver(nullptr, nullptr);
    driver.setOptions(settings);
    opt::OptionsMap results;
    std::unique_ptr<SomeFunction> model(driver.train(X, *c.outputs, SupplementaryData(), results));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->sizeF(), c.outputs->cols);
    EXPECT_EQ(opt::valueAs<bool>(results.at("/HDA/Componentwise")), c.componentwise);
    EXPECT_FALSE(opt::valueAs<bool>(results.at("/HDA/ErrorPredictors")));
    EXPECT_EQ(opt::valueAs<int>(results.at("/HDA/SeedValue")), 77);
  }
  // A categorical input 0 of two levels added in front: one model per class, over the
  // other inputs, each the model of the class's points alone.
  Matrix CX(160, X.cols + 1), CY(160, 1);
  // Rows 2k and 2k + 1 share point k of X and differ in the level, so the class targets lie 3
  // apart at equal inputs: rows 10 and 11 both hold row 5 of X, the point evaluated below.
  for (int64_t i = 0; i < 160; ++i) {
    CX(i, 0) = static_cast<double>(i % 2);
    for (int64_t j = 0; j < X.cols; ++j) CX(i, j + 1) = X(i / 2, j);
    CY(i, 0) = Y(i / 2, 0) + 3 * CX(i, 0);
  }
  HDATrainDriver categorical(nullptr, nullptr);
  settings["/TA/DiscreteVariables"] = opt::OptionValue(std::string("[0]"));
  categorical.setOptions(settings);
  opt::OptionsMap results;
  std::unique_ptr<SomeFunction> model(categorical.train(CX, CY, SupplementaryData(), results));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->sizeX(), X.cols + 1);
  EXPECT_EQ(opt::valueAs<int>(results.at("/HDA/SeedValue")), 77);
  std::vector<double> point(static_cast<std::size_t>(X.cols + 1));
  for (int64_t j = 0; j < X.cols; ++j) point[static_cast<std::size_t>(j + 1)] = X(5, j);
  double f0 = 0, f1 = 0, f2 = 0;
  point[0] = 0;
  model->calc(point.data(), 1, &f0, 1, nullptr, 0, GradientFMajor);
  point[0] = 1;
  model->calc(point.data(), 1, &f1, 1, nullptr, 0, GradientFMajor);
  // Level 2 does not occur in the training sample, so the output must be NaN and not the value of
  // another class.
  point[0] = 2;
  model->calc(point.data(), 1, &f2, 1, nullptr, 0, GradientFMajor);
  EXPECT_NEAR(f1 - f0, 3.0, 0.3);
  EXPECT_TRUE(std::isnan(f2));
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
