#include "tarn/gp/multifidelity/training/MFGPFactory.h"

#include "core/PortableComPtr.h"
#include "core/ByteVectorFile.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/GPTestFixtures.h"
#include "tarn/gp/multifidelity/MFGPFunction.h"
#include "tarn/gp/multifidelity/training/CoGPDifferenceLikelihood.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include "linalg/TestSupport.h"

#include "tarn/gp/multifidelity/training/ForresterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::testing::messageOf;
using toolbox::options::OptionsMap;

using testing::coarse;
using testing::fine;
using testing::testError;
double middle(double x) { return 0.5 * (fine(x) + coarse(x)); }

Sample sampleOf(int64_t n, const std::function<double(double)>& f, double offset = 0.0) {
  Sample s;
  s.inputs = Matrix(n, 1);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    s.inputs(i, 0) = std::min(1.0, offset + static_cast<double>(i) / static_cast<double>(n - 1));
    s.outputs(i, 0) = f(s.inputs(i, 0));
  }
  return s;
}

// Three levels of the Forrester functions: the coarse one at 21 points, their mean at 8,
// the fine one at 4.
std::vector<Sample> ladder() { return {sampleOf(21, coarse), sampleOf(8, middle, 0.02), sampleOf(4, fine)}; }

std::unique_ptr<MFGPCalculator> train(const std::vector<Sample>& samples, const OptionsMap& options,
                                      OptionsMap* output = nullptr) {
  OptionsMap out;
  std::shared_ptr<random_generator> generator;
  return std::unique_ptr<MFGPCalculator>(
      MFGPFactory::create(samples, options, nullptr, generator, output ? *output : out));
}

std::vector<uint8_t> bytesOf(const MFGPCalculator& c) {
  std::vector<uint8_t> bytes;
  vex::qx::PortableComPtr<vex::qx::IFile> out;
  out.attach(qv::toolbox::ByteVectorWriter::create(bytes));
  c.save(out.get());
  return bytes;
}

TEST(MFGPFactory, ThreeForresterLevelsBeatTheFineSampleAlone) {
  const std::vector<Sample> samples = ladder();
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->levelCount(), 3);
  EXPECT_TRUE(c->isErrorPredictionReady());
  const double error = testError([&](double x) {
    double f = 0.0;
    c->calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
    return f;
  });
  std::unique_ptr<SomeFunction> gp(GPFactoryBase::create(samples.back(), nullptr, OptionsMap(), nullptr));
  const double alone = testError([&](double x) {
    double f = 0.0;
    gp->calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
    return f;
  });
  EXPECT_LT(error, 0.25 * alone) << error << " " << alone;
  // The same options train the same model, byte for byte.
  EXPECT_EQ(bytesOf(*c), bytesOf(*train(samples, OptionsMap())));
  // Level 0 alone modelled the way a GP of its sample is: the coarse coefficients of the
  // lower levels are those profiled out for each level.
  EXPECT_EQ(c->levels[0].coarseCoefficient.size, 1);
  EXPECT_EQ(c->levels[1].coarseCoefficient.size, 1);
  EXPECT_TRUE(std::isfinite(c->levels[0].coarseCoefficient[0]));
}

// Five fine points inside [0, 1] over 11 coarse ones would determine a linear trend of the
// difference level besides rho, and the caller asks for a trend, globally or for each
// level: no level is trained with one, and the model still meets the fine points.
TEST(MFGPFactory, LevelsHaveNoTrendWhateverTheOptionsSay) {
  for (const char* option : {"", "/GP/Trend", "/MFGP/Model0//GP/Trend", "/MFGP/Model1//GP/Trend"}) {
    SCOPED_TRACE(option);
    Sample high;
    testing::fineAt({0.2, 0.35, 0.5, 0.65, 0.8}, high.inputs, high.outputs);
    OptionsMap options;
    if (*option) options[option] = std::string("Linear");
    const std::unique_ptr<MFGPCalculator> c = train({sampleOf(11, coarse), high}, options);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->isValid());
    EXPECT_FALSE(c->hasLevelTrends());
    for (const auto& level : c->levels) EXPECT_FALSE(level.trendFunction);
    for (int64_t i = 0; i < high.inputs.rows; ++i) {
      double f = 0.0;
      c->calc(high.inputs.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor);
      EXPECT_NEAR(f, high.outputs(i, 0), 0.05) << high.inputs(i, 0);
    }
  }
}

// The ladder where every other point of every level has a known noise variance, the
// others none.
std::vector<Sample> noisyLadder() {
  std::vector<Sample> samples = ladder();
  for (Sample& s : samples) {
    s.supplementary.outputNoiseVariance = Matrix(s.inputs.rows, 1);
    for (int64_t i = 0; i < s.inputs.rows; ++i)
      s.supplementary.outputNoiseVariance(i, 0) = i % 2 ? std::numeric_limits<double>::quiet_NaN() : 0.01;
  }
  return samples;
}

TEST(MFGPFactory, LevelsTakeTheirKnownNoiseVariances) {
  const std::vector<Sample> samples = noisyLadder();
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  for (const auto& level : c->levels) {
    EXPECT_EQ(level.outputNoiseVariance.cols, level.trainPoints.rows);
    EXPECT_TRUE(level.outputNoiseModel);
  }
  const Sample top = c->trainingSampleData(2);
  EXPECT_NEAR(top.supplementary.outputNoiseVariance(0, 0), 0.01, 1e-12);
  EXPECT_TRUE(std::isnan(top.supplementary.outputNoiseVariance(1, 0)));
  // The regularization of the values of unknown noise is stored with the levels: the
  // reloaded model keeps the trained model's values and estimates, bit for bit.
  const std::vector<uint8_t> bytes = bytesOf(*c);
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  std::unique_ptr<MFGPCalculator> back(ObjectLoader<MFGPCalculator>::load(in.get()));
  ASSERT_TRUE(back);
  for (size_t l = 0; l < c->levels.size(); ++l)
    EXPECT_EQ(back->levels[l].covarianceParameters.logUnknownNoiseStd,
              c->levels[l].covarianceParameters.logUnknownNoiseStd);
  for (double x : {0.0, 0.1, 0.27, 0.45, 0.63, 0.8, 1.0}) {
    double a[2] = {0.0, 0.0}, b[2] = {0.0, 0.0};
    c->calc(&x, 1, &a[0], 1, nullptr, 0, GradientFMajor);
    back->calc(&x, 1, &b[0], 1, nullptr, 0, GradientFMajor);
    c->estimateError(&x, 1, &a[1], 1, nullptr, 0, GradientFMajor);
    back->estimateError(&x, 1, &b[1], 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << x << ": " << a[0] - b[0] << " " << a[1] - b[1];
  }
  // The record says so: it is read back as the same bytes.
  EXPECT_EQ(bytes, bytesOf(*back));
}

// The samples with a second output, 1 at level 0 and sin 3x above it.
std::vector<Sample> withConstantAtLevel0(std::vector<Sample> samples) {
  for (size_t l = 0; l < samples.size(); ++l) {
    Matrix y(samples[l].inputs.rows, 2);
    for (int64_t i = 0; i < y.rows; ++i) {
      y(i, 0) = samples[l].outputs(i, 0);
      y(i, 1) = l == 0 ? 1.0 : std::sin(3.0 * samples[l].inputs(i, 0));
    }
    samples[l].outputs = y;
  }
  return samples;
}

TEST(MFGPFactory, FineOnlyModelTakesAnHdaTrend) {
  // Output 1 is constant at level 0, so the fine-only model serves it; the top level has
  // enough points for an HDA model.
  const std::vector<Sample> samples =
      withConstantAtLevel0({sampleOf(21, coarse), sampleOf(8, middle, 0.02), sampleOf(30, fine)});
  OptionsMap options, out;
  options["/MFGP/FineOnly//GP/Trend"] = std::string("HDA");
  options["/MFGP/FineOnly//HDA/SeedValue"] = 7;
  std::unique_ptr<MFGPCalculator> c = train(samples, options, &out);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->alternativeModel);
  EXPECT_TRUE(c->alternativeModel->trendFunction);
  ASSERT_EQ(c->alternativeOutputIndexes.size, 1);
  EXPECT_EQ(c->alternativeOutputIndexes[0], 1);
  EXPECT_EQ(out.at("/MFGP/FineOnly//HDA/SeedValue"), toolbox::options::OptionValue(7));
  // The levels have no trend, and the fine-only output goes through the fine points.
  for (const Sample& s : {samples.back()})
    for (int64_t i = 0; i < s.inputs.rows; ++i) {
      double f[2];
      c->calc(s.inputs.rowPtr(i), 1, f, 1, nullptr, 0, GradientFMajor);
      EXPECT_NEAR(f[1], s.outputs(i, 1), 0.05);
    }
}

TEST(MFGPFactory, UserStopsEndTheTrainingAsTheirLevelAllows) {
  struct Case {
    const char* line;  // logged just before the stop
    bool model;
  };
  for (const Case& k : {Case{"Creating model based on the lowest fidelity data...", false},
                        Case{"Creating difference model...", true}}) {
    SCOPED_TRACE(k.line);
    model::testing::SwitchProgress progress;
    model::testing::StoppingLog log(progress, k.line);
    const auto callback = std::make_shared<ProgressCallback>(&log, &progress);
    OptionsMap out;
    std::shared_ptr<random_generator> generator;
    std::unique_ptr<MFGPCalculator> c(MFGPFactory::create(ladder(), OptionsMap(), callback, generator, out));
    EXPECT_EQ(c != nullptr, k.model);
    if (c) {
      EXPECT_EQ(c->levelCount(), 3);
    }
    EXPECT_EQ(out.at("/HDA/OUT/TrainExplicitlyAbortedByUser"), toolbox::options::OptionValue(true));
  }
}

// The top level's noise model gives the estimates' regularization in the generated C and C#
// too.
TEST(MFGPFactory, GeneratedCodeOfANoisyModelComputesTheLibrarysEstimates) {
  std::shared_ptr<MFGPCalculator> c(train(noisyLadder(), OptionsMap()).release());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->levels.back().outputNoiseModel);
  const std::unique_ptr<SomeFunction> f(MFGPFunction::create(c));
  const std::vector<std::vector<double>> points = {{0.13}, {0.52}, {0.91}};
  if (model::testing::haveTool("gcc")) {
    const std::string dir = model::testing::makeTempDir("mfgp-noise-c");
    ASSERT_FALSE(dir.empty());
    const GP::testing::CSources sources = GP::testing::writeCSources(*f, dir, 20000);
    ASSERT_EQ("", GP::testing::compileC(dir, GP::testing::valuesAndEstimatesProgram(1, 1, points), sources))
        << sources.excerpt;
    GP::testing::expectClose(GP::testing::valuesAndEstimates(*c, points),
                             GP::testing::readValues(model::testing::run(dir + "/model")), "C99", sources.excerpt,
                             1e-10);
    model::testing::run("rm -rf " + dir);
  }
  if (model::testing::haveTool("mcs") && model::testing::haveTool("mono")) {
    const std::string dir = model::testing::makeTempDir("mfgp-noise-cs");
    ASSERT_FALSE(dir.empty());
    const std::string classes = GP::testing::csharpClass(*f, "Noisy");
    std::string main = GP::testing::csharpProgramStart();
    std::vector<double> want;
    for (const auto& x : points) {
      main += GP::testing::csharpCall("Noisy", "CalcAE", x, 1);
      double v = 0.0, g = 0.0;
      c->estimateError(x.data(), 1, &v, 1, &g, 1, GradientFMajor);
      want.insert(want.end(), {v, g});
    }
    ASSERT_EQ("", GP::testing::compileCSharp(dir, main, classes)) << classes.substr(0, 20000);
    GP::testing::expectClose(want, GP::testing::runCSharp(dir), "C#", classes.substr(0, 20000), 1e-10);
    model::testing::run("rm -rf " + dir);
  }
}

TEST(MFGPFactory, RefusesWhatItCannotTrain) {
  EXPECT_EQ(messageOf([] { train({}, OptionsMap()); }), "No learning datasets given");
  Sample three, four;
  three.inputs = Matrix(5, 3, 0.5);
  three.outputs = Matrix(5, 1, 0.5);
  four.inputs = Matrix(5, 4, 0.5);
  four.outputs = Matrix(5, 1, 0.5);
  EXPECT_EQ(messageOf([&] {
              train({three, four}, OptionsMap());
            }),
            "Input sample of the dataset #1 is 4-dimensional whereas input sample of the dataset #0 is 3-dimensional");

  // Three levels of 10 points over three inputs cannot keep 9 base points each out of 20.
  std::vector<Sample> levels;
  for (int l = 0; l < 3; ++l) {
    Sample s;
    s.inputs = Matrix(10, 3);
    s.outputs = Matrix(10, 1);
    for (int64_t i = 0; i < 10; ++i) {
      for (int64_t j = 0; j < 3; ++j) s.inputs(i, j) = std::sin(1.7 * i + 0.9 * j + 0.3 * l);
      s.outputs(i, 0) = s.inputs(i, 0) + 0.5 * s.inputs(i, 1) * s.inputs(i, 2) + 0.1 * l;
    }
    levels.push_back(s);
  }
  OptionsMap options;
  options["/MFGP/TotalNumberOfBasePoints"] = 20;
  EXPECT_EQ(messageOf([&] { train(levels, options); }),
            "The number of provided levels of fidelity is too high. Please consider reducing it by joining datasets "
            "with close fidelity level or increment value of the parameter /MFGP/TotalNumberOfBasePoints=20.");
  options["/MFGP/IgnoreMinimalNumberPseudoPointsPerModel"] = true;
  std::unique_ptr<MFGPCalculator> c = train(levels, options);
  ASSERT_TRUE(c);
  const int64_t base[3] = {5, 5, 10};
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(c->levels[size_t(l)].trainPoints.rows, base[l]) << l;
    const int64_t rest = c->levels[size_t(l)].sparseData ? c->levels[size_t(l)].sparseData->samplePoints.rows : 0;
    EXPECT_EQ(base[l] + rest, 10) << l;
  }
}

// A difference level beyond "/SGP/NumberOfBasePoints" is sparse: its hyper-parameters and
// rho are trained on its base points, its other points enter the posterior.
TEST(MFGPFactory, SparseDifferenceLevels) {
  const std::vector<Sample> samples = {sampleOf(21, coarse), sampleOf(40, middle, 0.01), sampleOf(4, fine)};
  const auto rmse = [](const MFGPCalculator& c) {
    return testError([&](double x) {
      double f = 0.0;
      c.calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
      return f;
    });
  };
  std::unique_ptr<MFGPCalculator> dense = train(samples, OptionsMap());
  ASSERT_TRUE(dense);
  EXPECT_FALSE(dense->levels[1].sparseData);
  OptionsMap options;
  options["/MFGP/Model1//SGP/NumberOfBasePoints"] = 12;
  // Within the total budget every point becomes a base point again: the model is dense.
  std::unique_ptr<MFGPCalculator> c = train(samples, options);
  ASSERT_TRUE(c);
  for (const auto& level : c->levels) EXPECT_FALSE(level.sparseData);
  options["/MFGP/TotalNumberOfBasePoints"] = 45;
  c = train(samples, options);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->levelCount(), 3);
  ASSERT_TRUE(c->levels[1].sparseData);
  EXPECT_LT(c->levels[1].trainPoints.rows, 40);
  EXPECT_EQ(c->levels[1].trainPoints.rows + c->levels[1].sparseData->samplePoints.rows, 40);
  EXPECT_TRUE(std::isfinite(c->levels[1].coarseCoefficient[0]));
  // Twelve base points of a smooth middle function lose little against all forty.
  const double sparseError = rmse(*c), denseError = rmse(*dense);
  EXPECT_LT(sparseError, 2.0 * denseError + 0.05) << sparseError << " " << denseError;
  // The same options train the same bytes; they load with the same bits.
  const std::vector<uint8_t> bytes = bytesOf(*c);
  EXPECT_EQ(bytes, bytesOf(*train(samples, options)));
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  std::unique_ptr<MFGPCalculator> back(ObjectLoader<MFGPCalculator>::load(in.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(rmse(*back), sparseError);
  // Known noise variances at a sparse difference level reach its base and remaining points.
  std::vector<Sample> noisy = samples;
  noisy[1].supplementary.outputNoiseVariance = Matrix(40, 1, 0.01);
  std::unique_ptr<MFGPCalculator> n = train(noisy, options);
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->levels[1].sparseData);
  const Matrix& kept = n->trainingSampleData(1).supplementary.outputNoiseVariance;
  ASSERT_EQ(kept.rows, 40);
  for (int64_t i = 0; i < 40; ++i) EXPECT_NEAR(kept(i, 0), 0.01, 1e-12) << i;
  EXPECT_TRUE(std::isfinite(n->levels[1].coarseCoefficient[0]));
  // Against the dense model of the same noisy points as above.
  std::unique_ptr<MFGPCalculator> noisyDense = train(noisy, OptionsMap());
  ASSERT_TRUE(noisyDense);
  EXPECT_LT(rmse(*n), 2.0 * rmse(*noisyDense) + 0.05) << rmse(*n) << " " << rmse(*noisyDense);
}

// An exact fit of a sparse model (a coarse level split into base and remaining points, the
// top level whole) meets the fine values to 1e-10 of their magnitude and keeps the accuracy
// of the same model without the requirement: the fine points enter the posterior through
// their own small system, so that their vanishing regularization does not swamp the rest.
// Checked on the model as trained and as loaded, whose posterior is computed anew.
TEST(MFGPFactory, ExactFitOfASparseModelKeepsItsAccuracy) {
  std::vector<Sample> samples = ladder();
  const Sample& top = samples.back();
  OptionsMap options;
  options["/MFGP/TotalNumberOfBasePoints"] = 24;
  const std::unique_ptr<MFGPCalculator> plain = train(samples, options);
  ASSERT_TRUE(plain);
  options["/HDA/ExactFitMode"] = true;
  const std::unique_ptr<MFGPCalculator> exact = train(samples, options);
  ASSERT_TRUE(exact);
  ASSERT_TRUE(exact->isSparse());
  ASSERT_TRUE(exact->levels[0].sparseData);
  EXPECT_FALSE(exact->levels.back().sparseData);
  const std::vector<uint8_t> bytes = bytesOf(*exact);
  vex::qx::PortableComPtr<vex::qx::IFile> in;
  in.attach(qv::toolbox::ByteVectorReader::create(bytes));
  const std::unique_ptr<MFGPCalculator> loaded(ObjectLoader<MFGPCalculator>::load(in.get()));
  ASSERT_TRUE(loaded);
  const auto valueOf = [](const MFGPCalculator& c, double x) {
    double f = 0.0;
    c.calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
    return f;
  };
  double scale = 0.0;
  for (int64_t i = 0; i < top.outputs.rows; ++i) scale = std::max(scale, std::fabs(top.outputs(i, 0)));
  const double plainError = testError([&](double x) { return valueOf(*plain, x); });
  for (const MFGPCalculator* c : {exact.get(), loaded.get()}) {
    const char* which = c == exact.get() ? "trained" : "loaded";
    for (int64_t i = 0; i < top.inputs.rows; ++i)
      EXPECT_NEAR(valueOf(*c, top.inputs(i, 0)), top.outputs(i, 0), 1e-10 * scale) << which << " " << i;
    const double error = testError([&](double x) { return valueOf(*c, x); });
    EXPECT_LT(error, 1.1 * plainError) << which << " " << error << " " << plainError;
  }
}

// The Gamma prior of a sparse difference level has the coarse level's regularization
// variance for its mean, averaged with the coarse variance of values of unknown noise when
// the coarse noise variances are incomplete; its value and slope against a hand computation.
TEST(MFGPFactory, SparseDifferencePriorFollowsTheCoarseRegularization) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double known = std::exp(-5.0), average = 0.5 * (std::exp(-5.0) + std::exp(-1.0));
  struct Case {
    const char* label;
    Matrix noise;  // outputs x points
    double mean;
  };
  Matrix complete(2, 3, 0.01), firstRow = complete.clone(), secondRow = complete.clone(), wholeRow = complete.clone();
  firstRow(0, 1) = nan;
  secondRow(1, 0) = nan;  // the per-output maxima still have numbers
  for (int64_t j = 0; j < 3; ++j) wholeRow(1, j) = nan;
  for (const Case& k :
       {Case{"no noise", Matrix(), known}, Case{"complete", complete, known},
        Case{"NaN in the first row", firstRow, average}, Case{"NaN in the second row only", secondRow, known},
        Case{"an output without noise", wholeRow, average}}) {
    MFGPCalculator::LevelData coarse;
    coarse.covarianceParameters.logNoiseStd = -2.5;
    coarse.covarianceParameters.logUnknownNoiseStd = -0.5;
    coarse.outputNoiseVariance = k.noise;
    coarse.maxOutputNoiseVariance = rowwiseNanMax(k.noise);
    EXPECT_NEAR(MFGPFactory::regularizationPriorMean(coarse), k.mean, 1e-15) << k.label;
  }
  MFGPCalculator::LevelData exact;
  exact.covarianceParameters.logNoiseStd = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(MFGPFactory::regularizationPriorMean(exact), std::ldexp(1.0, -52));

  // At b = -2: c exp(-4) + ln 9! - 10 ln c + 36 with c = 10 / mean, slope 2 c exp(-4) - 18.
  struct Value {
    double mean, value, slope;
  };
  for (const Value& v :
       {Value{known, 2.9587948347314565, 36.3656365691809}, Value{average, 10.003835777775706, -16.044336491887897}}) {
    double slope = 0.0;
    EXPECT_NEAR(DifferenceLikelihood::gammaPrior(v.mean, -2.0, &slope), v.value, 1e-13) << v.mean;
    EXPECT_NEAR(slope, v.slope, 1e-13) << v.mean;
    // The prior is smallest at its mode, 9/10 of the mean.
    double atMode = 1.0;
    DifferenceLikelihood::gammaPrior(v.mean, 0.5 * std::log(0.9 * v.mean), &atMode);
    EXPECT_NEAR(atMode, 0.0, 1e-13) << v.mean;
  }
}

// Point weights 1, 2 and 3 in turn (median 2): the points of weight 3 get no noise.
Sample weighted(Sample s) {
  s.supplementary.weights = linalg::Vector(s.inputs.rows);
  for (int64_t i = 0; i < s.inputs.rows; ++i) s.supplementary.weights[i] = 1.0 + static_cast<double>(i % 3);
  return s;
}

// The noise variances of a weighted level follow from the model trained without them under
// the weights-estimation options, denormalized to the level's output units.
TEST(MFGPFactory, WeightsOfTheLowestLevelBecomeTheEstimatesNoiseVariances) {
  const std::vector<Sample> samples = {weighted(sampleOf(21, coarse)), sampleOf(6, fine)};
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->levelCount(), 2);
  const Sample kept = c->trainingSampleData(0);
  EXPECT_EQ(kept.supplementary.weights.size, 0);
  const Matrix& noise = kept.supplementary.outputNoiseVariance;
  ASSERT_EQ(noise.rows, 21);
  ASSERT_EQ(noise.cols, 1);

  // The estimate trained apart: level options, then the estimation options.
  OptionsMap levelOptions, estimation;
  levelOptions["/GP/Trend"] = 0;
  levelOptions["/GP/InduceFinalLOOCVTest"] = false;
  makeWeightsEstimationOptions(levelOptions, estimation);
  const SplittedDataset dataset = unsplitDataset(samples[0]);
  std::unique_ptr<GPFactoryBase> estimate(GPFactoryBase::createGPFactory(estimation, nullptr, dataset, false));
  GPFactoryBase::LearningSample learning;
  learning.inputs = samples[0].inputs;
  learning.inputNormalizer = c->inputNormalizer;
  learning.outputs = samples[0].outputs;
  learning.outputNormalizer = c->levels[0].outputNormalizer;
  estimate->prepareForTrain(learning);
  estimate->train("Weights GP");
  SupplementaryData expected = samples[0].supplementary;
  ASSERT_TRUE(weightsToNoiseVariance(*estimate, true, expected));
  ASSERT_EQ(expected.outputNoiseVariance.rows, 21);
  const double scale = c->levels[0].outputNormalizer->deviation()[0];
  for (int64_t i = 0; i < 21; ++i) {
    EXPECT_NEAR(noise(i, 0), expected.outputNoiseVariance(i, 0), 1e-12 * scale * scale) << i;
    if (i % 3 == 2) {
      EXPECT_EQ(noise(i, 0), 0.0) << i;
    }
  }
  // Between the median and the largest weight the noise falls linearly: weight 1 gets the
  // median's noise plus a share of the signal variance, so more than weight 2.
  EXPECT_GT(noise(0, 0), noise(1, 0));
  EXPECT_GT(noise(1, 0), 0.0);
}

// A weighted difference level: its noise variances follow the weights' order, and the
// model is trained on them.
TEST(MFGPFactory, WeightsOfADifferenceLevelBecomeItsNoiseVariances) {
  std::vector<Sample> samples = ladder();
  samples[1] = weighted(samples[1]);
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->levelCount(), 3);
  const Matrix& noise = c->trainingSampleData(1).supplementary.outputNoiseVariance;
  ASSERT_EQ(noise.rows, 8);
  for (int64_t i = 0; i < 8; ++i) {
    EXPECT_TRUE(std::isfinite(noise(i, 0))) << i;
    if (i % 3 == 2) {
      EXPECT_EQ(noise(i, 0), 0.0) << i;
    }
    if (i % 3 == 0) {
      EXPECT_GT(noise(i, 0), noise(1, 0)) << i;
    }
  }
  EXPECT_EQ(c->levels[1].outputNoiseVariance.cols, 8);
  EXPECT_TRUE(std::isfinite(c->levels[1].coarseCoefficient[0]));
  EXPECT_EQ(c->trainingSampleData(0).supplementary.outputNoiseVariance.rows, 0);
}

// A point of small weight is trusted less: an outlier of weight 0.05 among points of weight
// 1 pulls the weighted model less than the unweighted one.
TEST(MFGPFactory, SmallWeightsLetOutliersGo) {
  std::vector<Sample> samples = {sampleOf(21, coarse), sampleOf(10, fine)};
  const double x = samples[1].inputs(4, 0);
  samples[1].outputs(4, 0) += 3.0;
  const auto at = [&](const MFGPCalculator& c) {
    double f = 0.0;
    c.calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
    return std::fabs(f - fine(x));
  };
  std::unique_ptr<MFGPCalculator> plain = train(samples, OptionsMap());
  samples[1].supplementary.weights = linalg::Vector(10, 1.0);
  samples[1].supplementary.weights[4] = 0.05;
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(plain);
  ASSERT_TRUE(c);
  EXPECT_LT(at(*c), 0.5 * at(*plain)) << at(*c) << " " << at(*plain);
  EXPECT_LT(at(*c), 1.0);
}

// Equal weights are no weights: the unweighted model, byte for byte.
TEST(MFGPFactory, EqualWeightsTrainTheUnweightedModel) {
  std::vector<Sample> samples = ladder();
  const std::vector<uint8_t> plain = bytesOf(*train(samples, OptionsMap()));
  for (Sample& s : samples) s.supplementary.weights = linalg::Vector(s.inputs.rows, 2.5);
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  EXPECT_EQ(bytesOf(*c), plain);
}

TEST(MFGPFactory, WeightedLevelsLogTheirEstimationPasses) {
  // Output 1 is constant at level 0: the fine-only model serves it.
  const auto twoOutputs = withConstantAtLevel0;
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    OptionsMap options;
    std::vector<std::string> lines;  // in this order
  };
  const std::string dense = "Estimating basic GP parameters required for proper use of points weights";
  const Case cases[] = {
      {"dense levels",
       {weighted(sampleOf(21, coarse)), weighted(sampleOf(6, fine))},
       {},
       {"Creating model based on the lowest fidelity data...", dense,
        "Creating GP approximation based on the lowest fidelity data only...", dense, "Creating difference model..."}},
      {"sparse lowest level",
       {weighted(sampleOf(21, coarse)), sampleOf(6, fine)},
       {{"/MFGP/Model0//SGP/NumberOfBasePoints", 12}, {"/MFGP/TotalNumberOfBasePoints", 20}},
       {"Estimating sparse GP parameters required for proper use of points weights",
        "Creating sparse GP approximation based on the lowest fidelity data only...", "Creating difference model..."}},
      {"sparse difference level",
       {sampleOf(21, coarse), weighted(sampleOf(40, middle, 0.01)), sampleOf(4, fine)},
       {{"/MFGP/Model1//SGP/NumberOfBasePoints", 12}, {"/MFGP/TotalNumberOfBasePoints", 45}},
       {dense, "Creating sparse difference model...", "Creating difference model..."}},
      {"dense fine-only model",
       twoOutputs({sampleOf(21, coarse), weighted(sampleOf(8, fine))}),
       {},
       {"Creating approximation based on the high fidelity data only...", dense, "Creating GP approximator...", dense,
        "Creating difference model..."}},
      {"sparse fine-only model",
       twoOutputs({sampleOf(21, coarse), weighted(sampleOf(8, fine))}),
       {{"/MFGP/FineOnly//SGP/NumberOfBasePoints", 5}},
       {"Estimating basic sparse GP parameters required for proper use of points weights",
        "Creating sparse approximation based on the high fidelity data only..."}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    model::testing::LockedLog log;
    const auto callback = std::make_shared<ProgressCallback>(&log, nullptr);
    OptionsMap out;
    std::shared_ptr<random_generator> generator;
    std::unique_ptr<MFGPCalculator> c(MFGPFactory::create(k.samples, k.options, callback, generator, out));
    ASSERT_TRUE(c);
    size_t at = 0;
    for (const std::string& line : k.lines) {
      while (at < log.lines.size() && log.lines[at] != line) ++at;
      EXPECT_LT(at, log.lines.size()) << "missing in order: " << line;
    }
    // Every weighted level's noise comes from its own model, also where the fine-only
    // model shares its sample: output 0 has a variance at every point.
    for (uint64_t l = 0; l < c->trainingSamplesCount(); ++l) {
      const Matrix& noise = c->trainingSampleData(l).supplementary.outputNoiseVariance;
      if (k.samples[l].supplementary.weights.size == 0) continue;
      ASSERT_EQ(noise.rows, k.samples[l].inputs.rows) << l;
      for (int64_t i = 0; i < noise.rows; ++i) EXPECT_TRUE(std::isfinite(noise(i, 0))) << l << " " << i;
    }
  }
}

// A level whose points the base-point shares all keep has a dense posterior over them, so
// it is trained as a dense GP on all of them whatever its "/SGP/NumberOfBasePoints": the
// model is that of the same samples where every level is dense, byte for byte, and its
// estimates are the dense model's. A fine-only model keeps its own base points.
TEST(MFGPFactory, LevelsKeptWholeAreTrainedOnAllTheirPoints) {
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    OptionsMap options, reference;
  };
  const Case cases[] = {
      {"Forrester grid 11/5, 4 base points",
       {sampleOf(11, coarse), sampleOf(5, fine)},
       {{"/SGP/NumberOfBasePoints", 4}},
       {}},
      {"three levels, 6 base points", ladder(), {{"/SGP/NumberOfBasePoints", 6}}, {}},
      {"a difference level of 40 points, 12 base points",
       {sampleOf(21, coarse), sampleOf(40, middle, 0.01), sampleOf(4, fine)},
       {{"/MFGP/Model1//SGP/NumberOfBasePoints", 12}},
       {}},
      {"a weighted lowest level, 12 base points",
       {weighted(sampleOf(21, coarse)), sampleOf(6, fine)},
       {{"/MFGP/Model0//SGP/NumberOfBasePoints", 12}},
       {}},
      {"known noise variances, 5 base points", noisyLadder(), {{"/SGP/NumberOfBasePoints", 5}}, {}},
      {"a sparse fine-only model beside dense levels",
       withConstantAtLevel0({sampleOf(21, coarse), sampleOf(8, fine)}),
       {{"/SGP/NumberOfBasePoints", 5}},
       {{"/MFGP/FineOnly//SGP/NumberOfBasePoints", 5}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<MFGPCalculator> c = train(k.samples, k.options), dense = train(k.samples, k.reference);
    ASSERT_TRUE(c);
    ASSERT_TRUE(dense);
    ASSERT_EQ(c->levelCount(), dense->levelCount());
    for (const auto& level : c->levels) EXPECT_FALSE(level.sparseData);
    const GPCalculator::CovarianceFunctionParameters &p = c->levels.back().covarianceParameters,
                                                     &q = dense->levels.back().covarianceParameters;
    EXPECT_EQ(p.logCovarianceMagnitude[0], q.logCovarianceMagnitude[0]);
    EXPECT_EQ(p.logNoiseStd, q.logNoiseStd);
    // Values, then estimates.
    const size_t m = static_cast<size_t>(k.samples.back().outputs.cols);
    for (double x : {0.05, 0.33, 0.5, 0.71, 0.98}) {
      std::vector<double> a(2 * m), b(2 * m);
      c->calc(&x, 1, a.data(), 1, nullptr, 0, GradientFMajor);
      dense->calc(&x, 1, b.data(), 1, nullptr, 0, GradientFMajor);
      c->estimateError(&x, 1, a.data() + m, 1, nullptr, 0, GradientFMajor);
      dense->estimateError(&x, 1, b.data() + m, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(a, b) << x;
    }
    EXPECT_TRUE(bytesOf(*c) == bytesOf(*dense));
    if (dense->alternativeModel) {
      EXPECT_TRUE(dynamic_cast<const SparseGPCalculator*>(c->alternativeModel.get()));
      EXPECT_TRUE(dynamic_cast<const SparseGPCalculator*>(dense->alternativeModel.get()));
    }
  }
}

TEST(MFGPFactory, BasePointShares) {
  struct Case {
    std::vector<int64_t> points;
    bool sparse;
    int64_t total, minimal;
    bool redistributes;
    std::vector<int64_t> counts;
  };
  const Case cases[] = {
      {{900, 800}, false, 3000, 11, false, {}},
      {{5000, 800}, true, 3000, 11, true, {2200, 800}},
      {{4000, 3000, 500}, true, 3000, 7, true, {1250, 1250, 500}},
      {{5000}, true, 3000, 7, true, {2000}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> counts;
    EXPECT_EQ(MFGPFactory::selectNumberOfPseudoPoints(c.points, c.sparse, c.total, c.minimal, counts), c.redistributes);
    if (c.redistributes) {
      EXPECT_EQ(counts, c.counts);
    }
  }
}

TEST(MFGPFactory, InputsConstantAtALowerLevelAreJittered) {
  // Input 1 is constant at level 0 and varies at level 1.
  std::vector<Sample> samples(2);
  for (int l = 0; l < 2; ++l) {
    const int64_t n = l == 0 ? 30 : 12;
    samples[size_t(l)].inputs = Matrix(n, 2);
    samples[size_t(l)].outputs = Matrix(n, 1);
    for (int64_t i = 0; i < n; ++i) {
      const double a = static_cast<double>(i) / static_cast<double>(n - 1);
      const double b = l == 0 ? 0.5 : std::fmod(0.37 * static_cast<double>(i), 1.0);
      samples[size_t(l)].inputs(i, 0) = a;
      samples[size_t(l)].inputs(i, 1) = b;
      samples[size_t(l)].outputs(i, 0) = std::sin(3 * a) + b * b + 0.2 * l;
    }
  }
  std::unique_ptr<MFGPCalculator> c = train(samples, OptionsMap());
  ASSERT_TRUE(c);
  // In normalized units the jitter has the standard deviation 0.03.
  const Matrix& X = c->levels[0].trainPoints;
  double mean = 0.0, square = 0.0;
  for (int64_t i = 0; i < X.rows; ++i) mean += X(i, 1) / X.rows;
  for (int64_t i = 0; i < X.rows; ++i) square += (X(i, 1) - mean) * (X(i, 1) - mean) / X.rows;
  EXPECT_GT(std::sqrt(square), 0.015);
  EXPECT_LT(std::sqrt(square), 0.05);
  EXPECT_EQ(bytesOf(*c), bytesOf(*train(samples, OptionsMap())));
}

TEST(MFGPFactory, OptionsReachTheirModels) {
  OptionsMap source;
  source["/GP/Type"] = std::string("Additive");
  source["/MFGP/Model1//GP/Type"] = std::string("Mahalanobis");
  source["/MFGP/Model1//SGP/NumberOfBasePoints"] = 50;
  source["/MFGP/FineOnly//GP/Trend"] = std::string("Linear");
  OptionsMap level0, level1, fineOnly;
  MFGPFactory::collectPrefixedOptions(MFGPFactory::modelOptionsPrefix(0), source, level0);
  MFGPFactory::collectPrefixedOptions(MFGPFactory::modelOptionsPrefix(1), source, level1);
  MFGPFactory::collectPrefixedOptions("/MFGP/FineOnly/", source, fineOnly);
  EXPECT_EQ(std::get<std::string>(level0.at("/GP/Type")), "Additive");
  EXPECT_EQ(std::get<std::string>(level1.at("/GP/Type")), "Mahalanobis");
  EXPECT_EQ(level1.count("/SGP/NumberOfBasePoints"), 1u);
  EXPECT_EQ(level0.count("/SGP/NumberOfBasePoints"), 0u);
  EXPECT_EQ(level0.count("/GP/Trend"), 0u);
  EXPECT_EQ(fineOnly.count("/GP/Trend"), 1u);
  EXPECT_EQ(fineOnly.count("/MFGP/Model1//GP/Type"), 0u);
  EXPECT_EQ(MFGPFactory::modelOptionsPrefix(3), "/MFGP/Model3/");
  EXPECT_EQ(MFGPFactory::modelOptionsPrefix(-1), "/MFGP/Model\\d+/");

  // One sample: the fine-only model alone.
  std::unique_ptr<MFGPCalculator> c = train({sampleOf(6, fine)}, OptionsMap());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->levelCount(), 0);
  ASSERT_TRUE(c->alternativeModel);
  EXPECT_EQ(c->trainingSamplesCount(), 1u);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
