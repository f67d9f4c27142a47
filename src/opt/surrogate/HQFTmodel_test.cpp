/*
 * Checks the model from outside: it is trained either directly through train with hand-made
 * entries or through addPoint and update, and its predictions, log lines, reports and geometries
 * are then compared with a known smooth response. The helpers give repeatable points by index, so
 * consecutive index ranges stand for successive batches. A watcher that refuses to go on drives
 * the interruption case, and the last test sends one point through the preprocessor alone and
 * back.
 */
#include "opt/surrogate/HQFTmodel.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::CatalogScope;
using testing::LogRecorder;
using testing::surrogateTestOptions;
using Jacobian = SurrogateModelInterface::Jacobian;

const std::string kModel = HQFTmodel::kPrefix;

double f2(const Eigen::VectorXd& x) { return std::sin(2.0 * x[0]) + 0.5 * x[1] * x[1]; }

// Multiples of 0.37 and 0.61, wrapped to [0, 1) and stretched to [-1.5, 1.5), spread the points
// without a random generator, so a failure repeats. For i = 3 the first coordinate is 0.11 · 3 -
// 1.5 = -1.17 and the second 0.03 · 3 - 1.5 = -1.41.
Eigen::VectorXd point(int i) {
  Eigen::VectorXd x(2);
  x << std::fmod(0.37 * i, 1.0) * 3 - 1.5, std::fmod(0.61 * i + 0.2, 1.0) * 3 - 1.5;
  return x;
}

// Adds points from..to−1 and updates the model.
SurrogateModelInterface::Status addAndUpdate(SurrogateModelInterface& model, int from, int to,
                                             SurrogateModelWatcherInterface* watcher = nullptr) {
  for (int i = from; i < to; ++i)
    EXPECT_TRUE(model.addPoint(point(i), Eigen::VectorXd::Constant(1, f2(point(i))), nullptr));
  return model.update(watcher, false);
}

// Refuses at every notification, which asks a running training to stop.
class StopWatcher : public SurrogateModelWatcherInterface {
 public:
  bool notify() override { return false; }
};

TEST(HQFTmodelTest, AnUntrainedModelReportsItsSettingsOnly) {
  auto options = surrogateTestOptions();
  LogRecorder log({LoggingFacilityEnum::QFT});
  HQFTmodel model(options, 3, 2, nullptr, HQFTmodel::PreprocessorType(Preprocessor::LINEAR_PREPROCESSING), nullptr);
  EXPECT_EQ(model.name(), "HQFT with LINEAR_PREPROCESSING preprocessor");
  EXPECT_EQ(log.containing("Allocated HQFT with LINEAR_PREPROCESSING preprocessor").size(), 1u);
  const std::string report = model.report();
  // Searching backwards from position 0 can match only at the very start, so the report has to
  // begin with this banner.
  EXPECT_EQ(report.rfind("\n========= Start HQFT model Report =========\n", 0), 0u);
  EXPECT_NE(report.find("  Inputs/Outputs    : 3 / 2\n  Preprocessor      : LINEAR_PREPROCESSING\n"
                        "  Parameters        : UNDEFINED"),
            std::string::npos);
  const std::string end = "========= Done  HQFT model Report =========";
  EXPECT_EQ(report.substr(report.size() - end.size()), end);
  EXPECT_TRUE(model.isLocalized());
  EXPECT_TRUE(model.supportsUncertainties());
  EXPECT_TRUE(model.localizationGeometries().empty());
  Eigen::VectorXd x = Eigen::VectorXd::Zero(3), f;
  Jacobian J;
  EXPECT_EQ(model.calcRawValues(x, f).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_EQ(model.calcRawErrorGradients(x, J).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_FALSE(model.calcRawSigma(f));

  const auto archive = std::make_shared<LightDesignArchive>(3, 100, 10);
  // With neither new points nor points left over from an earlier training there is no sample, and
  // that counts as a failure.
  EXPECT_EQ(model.train(archive, {}, nullptr).value(), SurrogateModelInterface::FAILED);
  EXPECT_EQ(log.containing("Cannot train HQFT model: empty input sample").size(), 1u);

  // The options: the preprocessor type and the training mode, any case.
  EXPECT_EQ(HQFTmodel(options, 1, 1, nullptr, nullptr).name(), "HQFT with AUTO_PREPROCESSING preprocessor");
  EXPECT_TRUE(options->setValue<std::string>(kModel + "train_mode", "training_fine"));
  EXPECT_EQ(HQFTmodel(options, 1, 1, nullptr, nullptr).trainMode().value(), HQFTcoach::TRAINING_FINE);
  // Letter case is free but the full enumerator name is required; the short form is refused when
  // the option is set, not later at construction.
  EXPECT_THROW(options->setValue<std::string>(kModel + "train_mode", "FINE"), InvalidOption);
}

// Calls train directly with an empty archive, so none of the points is screened out as known. The
// expected geometry is the ball around the mean of the three points that just reaches the farthest
// one.
TEST(HQFTmodelTest, AFirstTrainingDescribesItsSampleByOneGeometry) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  HQFTmodel model(options, 2, 1, nullptr, nullptr);
  const auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  std::vector<DesignArchiveEntry> points;
  Eigen::VectorXd center = Eigen::VectorXd::Zero(2);
  for (int i = 0; i < 3; ++i) {
    points.emplace_back(point(i), Eigen::VectorXd::Constant(1, f2(point(i))), Eigen::VectorXd());
    center += point(i) / 3.0;
  }
  ASSERT_EQ(model.train(archive, points, nullptr).value(), SurrogateModelInterface::SUCCESS);
  const auto geometries = model.localizationGeometries();
  ASSERT_EQ(geometries.size(), 1u);
  EXPECT_LT((geometries[0]->center - center).norm(), 1e-15);
  double radius = 0;
  for (int i = 0; i < 3; ++i) radius = std::max(radius, (point(i) - center).norm());
  EXPECT_DOUBLE_EQ(geometries[0]->radius, radius);
  Eigen::VectorXd f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(model.calcRawValues(point(i), f).value(), SurrogateModelInterface::SUCCESS);
    EXPECT_NEAR(f[0], f2(point(i)), 1e-6);
  }
  ASSERT_TRUE(model.calcRawSigma(f));
  EXPECT_GT(f[0], 0.0);
  EXPECT_NE(model.report().find("  Parameters        : \n"), std::string::npos);
}

// The first batch of 8 points trains from nothing and the second of 4 extends the result;
// afterwards all 12 points have to be reproduced, not just the latest.
TEST(HQFTmodelTest, RetrainingAddsALevelAndTheModelInterpolatesEveryPoint) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  LogRecorder log({LoggingFacilityEnum::QFT});
  HQFTmodel model(options, 2, 1, nullptr, nullptr);
  ASSERT_EQ(addAndUpdate(model, 0, 8).value(), SurrogateModelInterface::SUCCESS);
  ASSERT_EQ(addAndUpdate(model, 8, 12).value(), SurrogateModelInterface::SUCCESS);
  EXPECT_EQ(log.containing("====== START training HQFT for output index 0 ======").size(), 1u);
  EXPECT_EQ(model.parameters()->sampleSize, 12);
  Eigen::VectorXd f, e;
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(model.calcRawValues(point(i), f).value(), SurrogateModelInterface::SUCCESS);
    EXPECT_NEAR(f[0], f2(point(i)), 1e-5) << i;
  }
  // Values, errors and their gradients at one point, against central differences.
  Eigen::VectorXd x(2);
  x << 0.3, -0.2;
  Jacobian G, E;
  ASSERT_EQ(model.calcRawValues(x, f).value(), SurrogateModelInterface::SUCCESS);
  ASSERT_EQ(model.calcRawGradients(x, G).value(), SurrogateModelInterface::SUCCESS);
  ASSERT_EQ(model.calcRawErrorGradients(x, E).value(), SurrogateModelInterface::SUCCESS);
  ASSERT_EQ(G.rows(), 1);
  ASSERT_EQ(G.cols(), 2);
  // The truncation error of a central difference is of the order h² = 1e-12, so the 1e-5 tolerance
  // is there for rounding, which the division by 2h magnifies 5e5 times.
  const double h = 1e-6;
  for (int j = 0; j < 2; ++j) {
    Eigen::VectorXd a = x, b = x, fa, fb, ea, eb;
    a[j] += h;
    b[j] -= h;
    model.calcRawValues(a, fa);
    model.calcRawValues(b, fb);
    model.calcRawErrors(a, ea);
    model.calcRawErrors(b, eb);
    EXPECT_NEAR(G.coeff(0, j), (fa[0] - fb[0]) / (2 * h), 1e-5);
    EXPECT_NEAR(E.coeff(0, j), (ea[0] - eb[0]) / (2 * h), 1e-5);
  }
  // A point screened out as known: nothing to train.
  const auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  for (int i = 0; i < 3; ++i) {
    DesignArchiveEntry entry(point(i), Eigen::VectorXd::Constant(1, f2(point(i))), Eigen::VectorXd());
    archive->insert(entry);
  }
  // Screening goes by location: the archive holds about -0.27 at this point and the entry says
  // 0.0, yet it still counts as known.
  const std::vector<DesignArchiveEntry> known = {
      DesignArchiveEntry(point(1), Eigen::VectorXd::Constant(1, 0.0), Eigen::VectorXd())};
  EXPECT_EQ(model.train(archive, known, nullptr).value(), SurrogateModelInterface::NOT_AVAILABLE);
  EXPECT_EQ(log.containing("Cannot train HQFT model: empty sample upon inspection!").size(), 1u);
  EXPECT_TRUE(model.localizationGeometries().empty());
}

TEST(HQFTmodelTest, AnInterruptedRetrainingKeepsTheEarlierModel) {
  CatalogScope catalog;
  auto options = surrogateTestOptions();
  HQFTmodel model(options, 2, 1, nullptr, nullptr);
  ASSERT_EQ(addAndUpdate(model, 0, 8).value(), SurrogateModelInterface::SUCCESS);
  Eigen::VectorXd x(2), before, after;
  x << 0.1, 0.1;
  ASSERT_EQ(model.calcRawValues(x, before).value(), SurrogateModelInterface::SUCCESS);
  StopWatcher stop;
  const auto status = addAndUpdate(model, 8, 12, &stop).value();
  EXPECT_TRUE(status == SurrogateModelInterface::INTERRUPTED || status == SurrogateModelInterface::FAILED) << status;
  ASSERT_EQ(model.calcRawValues(x, after).value(), SurrogateModelInterface::SUCCESS);
  // Exact equality, not a tolerance, because the same trained state must answer. A repeated
  // evaluation at x may come from this thread's kept prediction, so the sample size is checked as
  // well.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(model.parameters()->sampleSize, 8);
  // The owner has archived the interrupted batch; the next training takes it in all the same.
  ASSERT_EQ(addAndUpdate(model, 12, 13).value(), SurrogateModelInterface::SUCCESS);
  // 8 trained points, 4 from the interrupted batch and 1 new one make 13; a size of 9 would mean
  // that the interrupted batch was lost.
  EXPECT_EQ(model.parameters()->sampleSize, 13);
  // Index 9 belongs to the interrupted batch, so a close prediction shows that its points were
  // really fitted.
  ASSERT_EQ(model.calcRawValues(point(9), after).value(), SurrogateModelInterface::SUCCESS);
  EXPECT_NEAR(after[0], f2(point(9)), 1e-5);
}

TEST(HQFTmodelTest, NewPointsGoThroughTheFittedPreprocessing) {
  // The transformed new point, postprocessed, is the point again.
  auto X = std::make_shared<Eigen::MatrixXd>(2, 8);
  auto Y = std::make_shared<Eigen::MatrixXd>(1, 8);
  for (int i = 0; i < 8; ++i) {
    X->col(i) = point(i);
    (*Y)(0, i) = f2(point(i)) + 3 * point(i)[0];
  }
  for (const char* type : {"CONSTANT_PREPROCESSING", "LINEAR_PREPROCESSING", "QUADRATIC_PREPROCESSING"}) {
    SCOPED_TRACE(type);
    // Fresh copies of the sample keep the three types independent of each other, whatever
    // preprocess does to the matrices it is given.
    Preprocessor pre(surrogateTestOptions(), std::make_shared<Eigen::MatrixXd>(*X),
                     std::make_shared<Eigen::MatrixXd>(*Y), nullptr, nullptr, nullptr,
                     Preprocessor::Type(std::string(type)), true, nullptr);
    pre.preprocess(nullptr);
    Eigen::VectorXd x = point(9), y = Eigen::VectorXd::Constant(1, 2.5), u = Eigen::VectorXd::Constant(1, 0.5);
    // Works in place through raw pointers and needs the earlier preprocess call for its fit. Any
    // shift or scale applied here that postprocess does not undo shows up in the comparisons
    // below.
    pre.transformSample(x.data(), y.data(), u.data());
    pre.postprocess(x, &y, nullptr, &u, nullptr);
    EXPECT_LT((x - point(9)).norm(), 1e-12);
    EXPECT_NEAR(y[0], 2.5, 1e-12);
    EXPECT_NEAR(u[0], 0.5, 1e-12);
  }
}

}  // namespace
}  // namespace qx::opt
