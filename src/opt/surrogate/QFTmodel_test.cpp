/*
 * Trains small surrogate models on known functions and checks what they answer before, during and
 * after training. The helper trained() queues deterministic sample points with addPoint and then
 * calls update, so a test starts from a fitted model; other tests call train directly with an
 * archive and new points to reach its failure and stop paths. Predictions are read through the raw
 * operations, which bypass the deformations the base class adds near archived and undefined
 * points. The last test covers the factory, which picks the model class from a type value.
 */
#include "opt/surrogate/QFTmodel.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/surrogate/HQFTmodel.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/SurrogateModelFactory.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::CatalogScope;
using testing::LogRecorder;
using testing::surrogateTestOptions;
using Status = SurrogateModelInterface::Status;
using Jacobian = SurrogateModelInterface::Jacobian;

// Option names in these tests are this prefix followed by the bare option name, so a changed
// prefix needs no edit here.
const std::string kModel = QFTmodel::kPrefix;

// Smooth and nonlinear in both inputs, so neither a constant nor a linear trend can reproduce it
// and the kernel part of the model has to do real work.
double f2(const Eigen::VectorXd& x) { return std::sin(2.0 * x[0]) + 0.5 * x[1] * x[1]; }

// A model of n points on a two-input function, one output or two.
std::shared_ptr<QFTmodel> trained(std::shared_ptr<OptionsList> options, int n, int outputs = 1,
                                  const char* preprocessor = "CONSTANT_PREPROCESSING") {
  auto model = std::make_shared<QFTmodel>(options, 2, outputs, nullptr,
                                          QFTmodel::PreprocessorType(std::string(preprocessor)), nullptr);
  // The fractional parts of 0.37 i and 0.61 i + 0.2 scatter the points over [-1.5, 1.5) without a
  // random generator, so every run trains on the same sample. For i = 1 this gives x = (0.37 * 3 -
  // 1.5, 0.81 * 3 - 1.5) = (-0.39, 0.93).
  for (int i = 0; i < n; ++i) {
    Eigen::VectorXd x(2), f(outputs);
    x << std::fmod(0.37 * i, 1.0) * 3 - 1.5, std::fmod(0.61 * i + 0.2, 1.0) * 3 - 1.5;
    f[0] = f2(x);
    if (outputs > 1) f[1] = x[0] - x[1];
    EXPECT_TRUE(model->addPoint(x, f, nullptr));
  }
  // addPoint has merely queued the points as pending; the model must report a successful update
  // before a test may ask it for predictions.
  EXPECT_EQ(model->update(nullptr, false).value(), SurrogateModelInterface::SUCCESS);
  return model;
}

// Each raw operation must report NOT_AVAILABLE rather than fail or return zeros, and calcRawSigma
// must return false. The name is complete even without training, because it describes the
// configuration.
TEST(QFTmodelTest, AnUntrainedModelAnswersNothingButItsName) {
  auto options = surrogateTestOptions();
  const QFTmodel model(options, 3, 2, nullptr, QFTmodel::PreprocessorType(Preprocessor::CONSTANT_PREPROCESSING),
                       nullptr);
  EXPECT_EQ(model.name(),
            "Preprocessor: CONSTANT_PREPROCESSING, correlator: SE propagator with 'DiagDistance' distance");
  Eigen::VectorXd x = Eigen::VectorXd::Zero(3), f;
  Jacobian J;
  EXPECT_EQ(model.calcRawValues(x, f).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_EQ(model.calcRawErrors(x, f).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_EQ(model.calcRawGradients(x, J).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_EQ(model.calcRawErrorGradients(x, J).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_FALSE(model.calcRawSigma(f));
  EXPECT_TRUE(model.isImplemented());

  // The option takes the lower-case spelling, yet the name reports the upper-case one. rfind with
  // position 0 is a prefix test: it returns 0 if the name starts with the text and npos otherwise.
  EXPECT_TRUE(options->setValue<std::string>(kModel + "preprocessor_type", "linear_preprocessing"));
  EXPECT_EQ(QFTmodel(options, 1, 1, nullptr, nullptr).name().rfind("Preprocessor: LINEAR_PREPROCESSING", 0), 0u);
  // A wrong name is refused in both places, but with different exceptions: the option list throws
  // InvalidOption, the enum wrapper UnknownEnumName.
  EXPECT_THROW(options->setValue<std::string>(kModel + "preprocessor_type", "QUAD"), InvalidOption);
  EXPECT_THROW(QFTmodel::PreprocessorType("QUAD"), UnknownEnumName);
}

// Both sources of points are empty here, the archive and the list of new points, so there is
// nothing to fit. The recorder has to exist before train is called in order to catch the message,
// which must appear once.
TEST(QFTmodelTest, RetrainingAnEmptySampleFails) {
  auto options = surrogateTestOptions();
  LogRecorder log({LoggingFacilityEnum::QFT});
  QFTmodel model(options, 2, 1, nullptr, nullptr);
  const auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  EXPECT_EQ(model.train(archive, {}, nullptr).value(), SurrogateModelInterface::FAILED);
  EXPECT_EQ(log.containing("Cannot retrain QFT model: empty input sample!").size(), 1u);
}

// One case per prediction-error type: each trains its own model, which is slow under the
// sanitizers.
class QFTmodelErrorType : public ::testing::TestWithParam<const char*> {};

TEST_P(QFTmodelErrorType, TrainedModelInterpolatesAndItsGradientsAreExact) {
  CatalogScope catalog;
  const char* type = GetParam();
  auto options = surrogateTestOptions();
  // The error type is set before trained() builds and fits the model, so the parameter covers
  // construction as well as evaluation.
  options->setValue<std::string>(kModel + "prediction_error_type", type);
  const auto model = trained(options, 14, 2, "AUTO_PREPROCESSING");
  Eigen::VectorXd x(2), f(2), e(2);
  // This repeats the formula of trained() for i = 3, which gives (0.11 * 3 - 1.5, 0.03 * 3 - 1.5)
  // = (-1.17, -1.41). Since that is a training point, the model has to return the sampled values
  // there, up to 1e-4.
  x << std::fmod(0.37 * 3, 1.0) * 3 - 1.5, std::fmod(0.61 * 3 + 0.2, 1.0) * 3 - 1.5;
  ASSERT_EQ(model->calcRawValues(x, f).value(), SurrogateModelInterface::SUCCESS);
  EXPECT_NEAR(f[0], f2(x), 1e-4);
  EXPECT_NEAR(f[1], x[0] - x[1], 1e-4);
  Eigen::VectorXd s;
  ASSERT_TRUE(model->calcRawSigma(s));
  // Value and error gradients against central differences at a point between samples.
  x << 0.21, -0.33;
  // G is larger than the two by two model and E is smaller. The entry (3, 1) lies in a row past
  // the outputs and (0, 6) in a model row but past the inputs; both must survive the rewrite,
  // while E must grow to 2 by 2.
  Jacobian G(5, 10), E(1, 1);
  G.insert(3, 1) = 7.0;
  G.insert(0, 6) = 4.0;
  ASSERT_EQ(model->calcRawGradients(x, G).value(), SurrogateModelInterface::SUCCESS);
  ASSERT_EQ(model->calcRawErrorGradients(x, E).value(), SurrogateModelInterface::SUCCESS);
  EXPECT_EQ(G.rows(), 5);
  EXPECT_EQ(G.coeff(3, 1), 7.0);
  EXPECT_EQ(G.coeff(0, 6), 4.0);
  EXPECT_EQ(E.rows(), 2);
  EXPECT_EQ(E.cols(), 2);
  for (int j = 0; j < 2; ++j) {
    const double h = 1e-6;
    Eigen::VectorXd up = x, down = x, fu(2), fd(2), eu(2), ed(2);
    up[j] += h;
    down[j] -= h;
    model->calcRawValues(up, fu);
    model->calcRawValues(down, fd);
    model->calcRawErrors(up, eu);
    model->calcRawErrors(down, ed);
    for (int i = 0; i < 2; ++i) {
      // The tolerance is relative for large slopes and absolute for small ones: a slope of 20 may
      // differ by 2e-4, a slope of 0.1 by 1e-5. Without the lower limit of 1, a slope near zero
      // would demand more than a difference quotient can deliver.
      EXPECT_NEAR(G.coeff(i, j), (fu[i] - fd[i]) / (2 * h), 1e-5 * std::max(1.0, std::fabs(G.coeff(i, j))));
      EXPECT_NEAR(E.coeff(i, j), (eu[i] - ed[i]) / (2 * h), 1e-5 * std::max(1.0, std::fabs(E.coeff(i, j))));
    }
  }
  // An output vector longer than the outputs keeps its extra entries.
  Eigen::VectorXd longer = Eigen::VectorXd::Constant(4, 9.0);
  model->calcRawValues(x, longer);
  EXPECT_EQ(longer[2], 9.0);
  EXPECT_EQ(longer[3], 9.0);
  Eigen::VectorXd bad = x;
  // A NaN coordinate must give the status FAILED, not a SUCCESS with NaN values.
  bad[1] = std::nan("");
  EXPECT_EQ(model->calcRawValues(bad, f).value(), SurrogateModelInterface::FAILED);
}

// The last name is in lower case on purpose of coverage: error types, like preprocessor types, are
// accepted in either spelling.
INSTANTIATE_TEST_SUITE_P(QFTmodelTest, QFTmodelErrorType,
                         ::testing::Values("SACKS_HOYLE", "WILLIAMS_RASMUSSEN", "KEANE_FORESTER", "jones"));

class StopWatcher : public SurrogateModelWatcherInterface {
 public:
  // False is the answer that asks the training to stop.
  bool notify() override { return false; }
};

TEST(QFTmodelTest, AStoppedOrDegenerateTrainingLeavesTheModelAnswering) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  const auto model = trained(options, 8);
  Eigen::VectorXd x(2), before(1), after(1);
  x << 0.1, 0.2;
  ASSERT_EQ(model->calcRawValues(x, before).value(), SurrogateModelInterface::SUCCESS);
  StopWatcher stop;
  Eigen::VectorXd p(2), f(1);
  p << 0.9, -0.9;
  f << 5.0;
  const auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  DesignArchiveEntry point(p, f, Eigen::VectorXd());
  // The same point twice leaves one distinct point, which is too little to train on. The expected
  // status is FAILED although the watcher wants to stop, so the sample is judged before the stop
  // takes effect.
  EXPECT_EQ(model->train(archive, {point, point}, &stop).value(), SurrogateModelInterface::FAILED);
  const auto fresh = std::make_shared<LightDesignArchive>(2, 100, 10);
  Eigen::VectorXd q(2);
  q << -0.4, 0.3;
  // Two distinct points make a usable sample, so this run gets far enough to be stopped. It has
  // its own archive, so nothing from the failed call can influence it.
  EXPECT_EQ(model->train(fresh, {point, DesignArchiveEntry(q, f, Eigen::VectorXd())}, &stop).value(),
            SurrogateModelInterface::INTERRUPTED);
  ASSERT_EQ(model->calcRawValues(x, after).value(), SurrogateModelInterface::SUCCESS);
  // Exact equality is intended: after both unsuccessful calls the same predictors must still
  // answer, not refitted ones that merely come close.
  EXPECT_EQ(after[0], before[0]);
}

TEST(QFTmodelTest, NoisyOutputsAreReinterpolated) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  LogRecorder log({LoggingFacilityEnum::QFT});
  auto model = std::make_shared<QFTmodel>(options, 1, 2, nullptr,
                                          QFTmodel::PreprocessorType(Preprocessor::CONSTANT_PREPROCESSING), nullptr);
  for (int i = 0; i < 7; ++i) {
    Eigen::VectorXd x(1), f(2), noise(2);
    x << 0.3 * i;
    f << std::sin(3 * x[0]) + (i % 2 ? 0.05 : -0.05), x[0];
    // Output 0 carries noise and output 1 none. The norm of the whole vector is 0.05, so addPoint
    // keeps it, and the model has to tell the two outputs apart itself.
    noise << 0.05, 0.0;
    ASSERT_TRUE(model->addPoint(x, f, &noise));
  }
  ASSERT_EQ(model->update(nullptr, false).value(), SurrogateModelInterface::SUCCESS);
  EXPECT_EQ(log.containing("Uncertain outputs detected, pretend we are in stochastic context").size(), 1u);
  EXPECT_EQ(log.containing("Switching to re-interpolation mode").size(), 1u);
  // Only the noisy output switches to re-interpolation, hence one log message and a mass of
  // exactly 0 for it, while the other output keeps a positive mass.
  EXPECT_EQ(model->predictor(0)->hyperParameters()->mass, 0.0);
  EXPECT_GT(model->predictor(1)->hyperParameters()->mass, 0.0);
}

TEST(SurrogateModelFactoryTest, MakesTheModelOfTheType) {
  auto options = surrogateTestOptions();
  using Factory = SurrogateModelFactory;
  const auto qft = Factory::create(Factory::Type(Factory::QFT_APPROX_MODEL), options, 3, 1, nullptr, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<QFTmodel>(qft));
  EXPECT_EQ(qft->inputSize(), 3u);
  EXPECT_EQ(qft->outputSize(), 1u);
  const auto linear = Factory::create(Factory::Type(Factory::QFT_APPROX_MODEL), options, 2, 2, nullptr,
                                      Preprocessor::Type(Preprocessor::LINEAR_PREPROCESSING), nullptr);
  EXPECT_EQ(linear->name().rfind("Preprocessor: LINEAR_PREPROCESSING", 0), 0u);
  const auto hqft = Factory::create(Factory::Type(Factory::HQFT_APPROX_MODEL), options, 4, 2, nullptr, nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<HQFTmodel>(hqft));
  EXPECT_EQ(hqft->name(), "HQFT with AUTO_PREPROCESSING preprocessor");
  EXPECT_EQ(hqft->inputSize(), 4u);
  EXPECT_EQ(hqft->outputSize(), 2u);
  const auto constant = Factory::create(Factory::Type(Factory::HQFT_APPROX_MODEL), options, 2, 1, nullptr,
                                        Preprocessor::Type(Preprocessor::CONSTANT_PREPROCESSING), nullptr);
  EXPECT_EQ(constant->name(), "HQFT with CONSTANT_PREPROCESSING preprocessor");
  try {
    // The enum has a fixed underlying type, so casting 5 to it is well defined although no
    // enumerator has that value. It reaches the throwing path of create, where the name reads
    // UNKNOWN.
    Factory::create(Factory::Type(static_cast<Factory::SurrogateModelTypeEnum>(5)), options, 3, 1, nullptr, nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid type [UNKNOWN] of surrogate model");
  }
  EXPECT_EQ(Factory::Type("qft_approx_model").value(), Factory::QFT_APPROX_MODEL);
}

}  // namespace
}  // namespace qx::opt
