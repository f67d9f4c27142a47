#include "tarn/gp/multifidelity/training/CoGPFactory.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/FrameworkTestSupport.h"
#include "tarn/train/framework/GPOptions.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"

#include "tarn/gp/multifidelity/training/ForresterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using model::testing::Bytes;
using toolbox::options::OptionsMap;

using testing::coarse;
using testing::fine;
using testing::testError;

// The Forrester pair: four fine points, eleven coarse ones; a second output, constant in
// the coarse sample, when withConstant.
struct Forrester {
  Matrix lowX, lowY, highX, highY;
  explicit Forrester(bool withConstant = false) {
    const std::vector<double> xf = {0.0, 0.4, 0.6, 1.0};
    const int64_t q = withConstant ? 2 : 1;
    lowX = Matrix(11, 1);
    lowY = Matrix(11, q);
    for (int64_t i = 0; i < 11; ++i) {
      lowX(i, 0) = 0.1 * static_cast<double>(i);
      lowY(i, 0) = coarse(lowX(i, 0));
      if (withConstant) lowY(i, 1) = 3.0;
    }
    highX = Matrix(4, 1);
    highY = Matrix(4, q);
    for (int64_t i = 0; i < 4; ++i) {
      highX(i, 0) = xf[static_cast<size_t>(i)];
      highY(i, 0) = fine(xf[static_cast<size_t>(i)]);
      if (withConstant) highY(i, 1) = xf[static_cast<size_t>(i)] * xf[static_cast<size_t>(i)];
    }
  }
};

std::unique_ptr<CoGPCalculator> train(const Forrester& data, const OptionsMap& options) {
  OptionsMap effective;
  std::unique_ptr<CoGPCalculator> c(
      CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, nullptr, effective));
  return c;
}

double value(const CoGPCalculator& c, double x, int64_t output = 0) {
  double f[2] = {0.0, 0.0};
  c.calc(&x, 1, f, 1, nullptr, 0, GradientFMajor);
  return f[output];
}

// rho in the units of the data: the stored coefficient works on normalized outputs.
double dataRho(const CoGPCalculator& c) {
  return c.coarseCoefficient[0] * c.differenceModel->outputNormalizer->deviation()[0] /
         c.coarseModel->outputNormalizer->deviation()[0];
}

double fineOnlyError(const Forrester& data) {
  Sample sample;
  sample.inputs = data.highX;
  sample.outputs = data.highY;
  std::unique_ptr<SomeFunction> gp(GPFactoryBase::create(sample, nullptr, OptionsMap(), nullptr));
  return testError([&](double x) {
    double f = 0.0;
    gp->calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor);
    return f;
  });
}

TEST(CoGPFactory, ForresterPairBeatsTheFineOnlyGPInEveryRhoMode) {
  const Forrester data;
  const double reference = fineOnlyError(data);
  struct Case {
    const char* mode;
    bool regularize;
  };
  for (const Case& k : {Case{"separate", true}, Case{"separate", false}, Case{"joined", true}, Case{"joined", false}}) {
    SCOPED_TRACE(std::string(k.mode) + (k.regularize ? " regularized" : ""));
    OptionsMap options;
    options["/CoGP/RhoOptimization"] = std::string(k.mode);
    options["/CoGP/RegularizeRho"] = k.regularize;
    const auto c = train(data, options);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->isValid());
    EXPECT_FALSE(c->fineOnlyModel);
    ASSERT_EQ(c->coarseCoefficient.size, 1);
    // The fine level is twice the coarse one plus a linear term.
    EXPECT_GT(dataRho(*c), 1.0);
    EXPECT_LT(dataRho(*c), 3.0);
    for (int64_t i = 0; i < data.highX.rows; ++i)
      EXPECT_NEAR(value(*c, data.highX(i, 0)), data.highY(i, 0), 0.05) << data.highX(i, 0);
    const double error = testError([&](double x) { return value(*c, x); });
    EXPECT_LT(error, reference / 3.0) << "fine-only " << reference;
  }
}

// Five fine points inside [0, 1] would determine a linear trend besides rho, and the
// caller asks for one, globally or for the difference model alone: the difference model
// is trained without a trend all the same; the coarse model takes the trend it is given.
TEST(CoGPFactory, TheDifferenceModelHasNoTrendWhateverTheOptionsSay) {
  struct Case {
    const char* option;
    const char* trend;
  };
  for (const Case& k : {Case{"", ""}, Case{"/GP/Trend", "Linear"}, Case{"/GP/Trend", "PureQuadratic"},
                        Case{"/CoGP/Difference//GP/Trend", "Linear"}, Case{"/CoGP/Difference//GP/Trend", "Auto"}}) {
    SCOPED_TRACE(std::string(k.option) + " " + k.trend);
    Forrester data;
    testing::fineAt({0.2, 0.35, 0.5, 0.65, 0.8}, data.highX, data.highY);
    OptionsMap options;
    if (*k.option) options[k.option] = std::string(k.trend);
    const auto c = train(data, options);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->isValid());
    EXPECT_FALSE(c->hasDifferenceTrend());
    EXPECT_FALSE(c->differenceModel->trendFunction);
    EXPECT_EQ(static_cast<bool>(c->coarseModel->trendFunction), std::string(k.option) == "/GP/Trend");
    for (int64_t i = 0; i < data.highX.rows; ++i)
      EXPECT_NEAR(value(*c, data.highX(i, 0)), data.highY(i, 0), 0.05) << data.highX(i, 0);
  }
}

// The Park pair in four inputs: the fine function, and the coarse one
// (1 + sin(x1) / 10) f(x) - 2 x1 + x2^2 + x3^2 + 0.5.
double parkFine(const double* x) {
  const double a = x[0] / 2.0 * (std::sqrt(1.0 + (x[1] + x[2] * x[2]) * x[3] / (x[0] * x[0])) - 1.0);
  return a + (x[0] + 3.0 * x[3]) * std::exp(1.0 + std::sin(x[2]));
}
double parkCoarse(const double* x) {
  return (1.0 + std::sin(x[0]) / 10.0) * parkFine(x) - 2.0 * x[0] + x[1] * x[1] + x[2] * x[2] + 0.5;
}

// n points of (0, 1]^4: a Latin hypercube from a fixed 32-bit generator.
Matrix latinHypercube(int64_t n, uint32_t seed) {
  uint32_t state = seed;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
  };
  Matrix X(n, 4);
  for (int64_t k = 0; k < 4; ++k) {
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    for (int64_t i = n - 1; i > 0; --i)
      std::swap(order[static_cast<size_t>(i)], order[static_cast<size_t>(static_cast<int64_t>(next() * (i + 1)))]);
    for (int64_t i = 0; i < n; ++i) X(i, k) = (static_cast<double>(order[static_cast<size_t>(i)]) + next()) / n;
  }
  return X;
}

// With 15 fine points in four inputs a linear trend's five coefficients and rho would be
// barely determined: the coarse predictions are close to linear over the fine points. The
// difference model without a trend reaches test errors of 0.042 and 0.047 on these two
// designs (0.084 and 0.097 with a trend).
TEST(CoGPFactory, FewFinePointsInSeveralInputsKeepTheDifferenceModelWithoutItsTrend) {
  for (const uint32_t seed : {5u, 8u}) {
    SCOPED_TRACE(seed);
    Forrester data;
    data.lowX = latinHypercube(60, 100u + seed);
    data.highX = latinHypercube(15, seed);
    data.lowY = Matrix(60, 1);
    data.highY = Matrix(15, 1);
    for (int64_t i = 0; i < 60; ++i)
      data.lowY(i, 0) = 0.5 * (parkCoarse(data.lowX.rowPtr(i)) + parkFine(data.lowX.rowPtr(i)));
    for (int64_t i = 0; i < 15; ++i) data.highY(i, 0) = parkFine(data.highX.rowPtr(i));
    const auto c = train(data, OptionsMap());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->isValid());
    EXPECT_FALSE(c->hasDifferenceTrend());
    EXPECT_FALSE(c->differenceModel->trendFunction);
    const Matrix test = latinHypercube(2000, 3u);
    double sum = 0.0;
    for (int64_t i = 0; i < test.rows; ++i) {
      double f = 0.0;
      c->calc(test.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor);
      const double e = f - parkFine(test.rowPtr(i));
      sum += e * e;
    }
    EXPECT_LT(std::sqrt(sum / static_cast<double>(test.rows)), 0.06);
  }
}

TEST(CoGPFactory, EveryDifferenceKindTrainsOnTheForresterPair) {
  const Forrester data;
  const double reference = fineOnlyError(data);
  for (const char* kind : {"Auto", "Mahalanobis", "Additive"}) {
    SCOPED_TRACE(kind);
    OptionsMap options;
    options["/CoGP/Difference//GP/Type"] = std::string(kind);
    const auto c = train(data, options);
    ASSERT_TRUE(c);
    for (int64_t i = 0; i < data.highX.rows; ++i)
      EXPECT_NEAR(value(*c, data.highX(i, 0)), data.highY(i, 0), 0.05) << data.highX(i, 0);
    EXPECT_LT(testError([&](double x) { return value(*c, x); }), reference / 3.0);
  }
}

TEST(CoGPFactory, SeparateCoefficientWithoutPenaltyIsTheClosedForm) {
  // Fine = -3 coarse at coarse points, both normalized about 0: the targets y - rho c
  // vanish at rho = (y . alpha) / (c . alpha) = -3 whatever the covariance (up to the
  // coarse GP's error at the fine points), and the model is -3 times the coarse level.
  Forrester data;
  for (int64_t i = 0; i < data.highX.rows; ++i) data.highY(i, 0) = -3.0 * coarse(data.highX(i, 0));
  OptionsMap options;
  options["/CoGP/RegularizeRho"] = false;
  options["/GP/YMeanValue"] = std::string("[0]");
  const auto c = train(data, options);
  ASSERT_TRUE(c);
  EXPECT_NEAR(dataRho(*c), -3.0, 0.02);
  for (double x : {0.05, 0.33, 0.77}) EXPECT_NEAR(value(*c, x), -3.0 * coarse(x), 0.3) << x;
}

// A fine level that is the coarse one seen 0.03 further along x.
struct ShiftedPair : Forrester {
  ShiftedPair() {
    lowX = Matrix(21, 1);
    lowY = Matrix(21, 1);
    for (int64_t i = 0; i < 21; ++i) {
      lowX(i, 0) = 0.05 * static_cast<double>(i);
      lowY(i, 0) = fine(lowX(i, 0));
    }
    highX = Matrix(7, 1);
    highY = Matrix(7, 1);
    for (int64_t i = 0; i < 7; ++i) {
      highX(i, 0) = 0.02 + 0.15 * static_cast<double>(i);
      highY(i, 0) = fine(highX(i, 0) + 0.03);
    }
  }
  // The root mean squared error against the fine level on 101 points.
  double error(const CoGPCalculator& c) const {
    double s = 0.0;
    for (int i = 0; i <= 100; ++i) {
      const double x = 0.0095 * i, e = value(c, x) - fine(x + 0.03);
      s += e * e;
    }
    return std::sqrt(s / 101.0);
  }
};

TEST(CoGPFactory, ShiftOfTheCoarseInputsFollowsAShiftedFineLevel) {
  const ShiftedPair data;
  const auto error = [&](const CoGPCalculator& c) { return data.error(c); };
  OptionsMap options;
  const auto plain = train(data, options);
  options["/CoGP/ShiftCoarseModel"] = true;
  const auto shifted = train(data, options);
  ASSERT_TRUE(plain && shifted);
  // The coarse points moved by the trained shift, in normalized units.
  const double moved = plain->coarseModel->trainPoints(3, 0) - shifted->coarseModel->trainPoints(3, 0);
  const double shift = moved * shifted->coarseModel->inputNormalizer->deviation()[0];
  EXPECT_NEAR(shift, 0.03, 0.01);
  for (int64_t i = 0; i < shifted->coarseModel->trainPoints.rows; ++i)
    EXPECT_NEAR(plain->coarseModel->trainPoints(i, 0) - shifted->coarseModel->trainPoints(i, 0), moved, 1e-12);
  EXPECT_LT(error(*shifted), 0.5 * error(*plain));
}

TEST(CoGPFactory, OutputConstantInTheCoarseSampleGoesToTheFineOnlyModel) {
  const Forrester data(true);
  const auto c = train(data, OptionsMap());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->fineOnlyModel);
  ASSERT_EQ(c->fineOnlyOutputs.size, 1);
  EXPECT_EQ(c->fineOnlyOutputs[0], 1);
  EXPECT_EQ(c->coarseCoefficient.size, 1);
  for (int64_t i = 0; i < data.highX.rows; ++i)
    EXPECT_NEAR(value(*c, data.highX(i, 0), 1), data.highY(i, 1), 0.05) << data.highX(i, 0);
}

TEST(CoGPFactory, SameOptionsGiveTheSameBits) {
  const Forrester data;
  const auto a = train(data, OptionsMap()), b = train(data, OptionsMap());
  ASSERT_TRUE(a && b);
  for (double x : {0.0, 0.123, 0.5, 0.91}) EXPECT_EQ(value(*a, x), value(*b, x)) << x;
  EXPECT_EQ(a->coarseCoefficient[0], b->coarseCoefficient[0]);
}

TEST(CoGPFactory, RefusesDifferenceModelsItCannotTrain) {
  const Forrester data;
  OptionsMap options;
  options["/CoGP/Difference//GP/Type"] = std::string("Variational");
  OptionsMap effective;
  try {
    CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, nullptr, effective);
    FAIL() << "no error";
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_EQ(toolbox::exception::attachedOrEmpty<toolbox::exception::TagMessage>(e),
              "The 'Variational' covariance function does not supported by difference model.");
  }
  OptionsMap mismatch;
  Matrix wide(4, 2, 0.5);
  EXPECT_THROW(CoGPFactory::create(data.lowX, data.lowY, wide, data.highY, mismatch, nullptr, effective),
               toolbox::exception::WrongArgumentException);
}

// The calculator through its stored form.
std::unique_ptr<CoGPCalculator> reloaded(const CoGPCalculator& c) {
  const Bytes saved = model::testing::bytesOf([&](vex::qx::IFile* f) { c.save(f); });
  auto r = model::testing::reader(saved);
  return std::unique_ptr<CoGPCalculator>(ObjectLoader<CoGPCalculator>::load(r.get()));
}

// HDA settings that train a small trend quickly.
OptionsMap smallHda() {
  OptionsMap o;
  o["/HDA/MinComplexity"] = 3;
  o["/HDA/MaxComplexity"] = 3;
  o["/HDA/MultistartMin"] = 1;
  o["/HDA/MultistartMax"] = 1;
  o["/HDA/MaxPhaseCount"] = 1;
  return o;
}

// A model trained with the small HDA settings and one trend option set.
std::unique_ptr<CoGPCalculator> trainWithTrend(const Forrester& data, const std::string& option,
                                               const std::string& trend, OptionsMap& effective,
                                               const std::shared_ptr<ProgressCallback>& callback = nullptr) {
  OptionsMap options = smallHda();
  options[option] = trend;
  return std::unique_ptr<CoGPCalculator>(
      CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, callback, effective));
}

// With a trend of the coarse model, the trained mean is the posterior mean of the joint
// covariance (trend part included) solved densely in long double, and the stored form
// gives the same values back. "Auto" without "/GP/UseHDA" leaves the coarse model without
// trend and the trend weights empty.
TEST(CoGPFactory, CoarseTrendWeightsGiveTheJointPosteriorMean) {
  const Forrester data;
  for (const char* trend : {"Linear", "PureQuadratic", "HDA", "Auto"}) {
    SCOPED_TRACE(trend);
    OptionsMap effective;
    const std::unique_ptr<CoGPCalculator> c = trainWithTrend(data, "/CoGP/Coarse//GP/Trend", trend, effective);
    ASSERT_TRUE(c);
    // The HDA results are reported under the coarse model's prefix.
    EXPECT_EQ(effective.count("/CoGP/Coarse//HDA/SeedValue"), std::string(trend) == "HDA" ? 1u : 0u);
    const GPCalculator& gc = *c->coarseModel;
    const GPCalculator& gd = *c->differenceModel;
    if (std::string(trend) == "Auto") {
      EXPECT_FALSE(gc.trendFunction);
      EXPECT_EQ(c->coarseModelPosteriorAlphaHDA.rows, 0);
      EXPECT_EQ(c->differenceModelPosteriorAlphaHDA.rows, 0);
      continue;
    }
    ASSERT_TRUE(gc.trendFunction);
    EXPECT_EQ(c->coarseModelPosteriorAlphaHDA.cols, gc.trendFunction->sizeF());
    const int64_t nc = gc.trainPoints.rows, nf = gd.trainPoints.rows;
    const testing::LongMatrix K = testing::jointCovariance(*c, 0);
    std::vector<long double> y;
    for (int64_t i = 0; i < nc; ++i) y.push_back(gc.trainValues(0, i));
    for (int64_t i = 0; i < nf; ++i) y.push_back(gd.trainValues(0, i));
    const std::vector<long double> weights = testing::solve(K, y);
    const std::unique_ptr<CoGPCalculator> loaded = reloaded(*c);
    ASSERT_TRUE(loaded);
    for (const double x : {0.05, 0.33, 0.71, 0.97}) {
      std::vector<double> xn(1);
      gc.inputNormalizer->apply(&x, 1, xn.data(), 1);
      const testing::LongMatrix Kx = testing::jointCovariance(*c, 0, {xn});
      long double mu = 0;
      for (int64_t i = 0; i < nc + nf; ++i)
        mu += Kx[static_cast<size_t>(nc + nf)][static_cast<size_t>(i)] * weights[static_cast<size_t>(i)];
      const double expected = gd.outputNormalizer->mean()[0] + gd.outputNormalizer->deviation()[0] * mu;
      EXPECT_NEAR(value(*c, x), expected, 1e-9 * (1 + std::fabs(expected))) << x;
      EXPECT_EQ(value(*loaded, x), value(*c, x)) << x;
    }
  }
}

// An HDA trend of the fine-only model: trained on the fine outputs it serves, the model
// still passes through the fine points, keeps its stored form, and the HDA results appear
// under the fine-only prefix.
TEST(CoGPFactory, FineOnlyModelTakesAnHdaTrend) {
  const Forrester data(true);
  OptionsMap effective;
  const std::unique_ptr<CoGPCalculator> c = trainWithTrend(data, "/CoGP/FineOnly//GP/Trend", "HDA", effective);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->fineOnlyModel);
  EXPECT_TRUE(c->fineOnlyModel->trendFunction);
  EXPECT_FALSE(c->coarseModel->trendFunction);
  EXPECT_EQ(effective.count("/CoGP/FineOnly//HDA/SeedValue"), 1u);
  for (int64_t i = 0; i < data.highX.rows; ++i)
    EXPECT_NEAR(value(*c, data.highX(i, 0), 1), data.highY(i, 1), 0.05) << data.highX(i, 0);
  const std::unique_ptr<CoGPCalculator> loaded = reloaded(*c);
  ASSERT_TRUE(loaded);
  for (const double x : {0.1, 0.5, 0.8}) {
    EXPECT_EQ(value(*loaded, x, 0), value(*c, x, 0)) << x;
    EXPECT_EQ(value(*loaded, x, 1), value(*c, x, 1)) << x;
  }
}

// A user stop during the coarse model's HDA trend delivers no model and says so.
TEST(CoGPFactory, UserStopDuringTheHdaTrendDeliversNothing) {
  const Forrester data;
  model::testing::SwitchProgress progress;
  progress.stop = true;
  const auto callback = std::make_shared<ProgressCallback>(nullptr, &progress);
  OptionsMap effective;
  const std::unique_ptr<CoGPCalculator> c = trainWithTrend(data, "/CoGP/Coarse//GP/Trend", "HDA", effective, callback);
  EXPECT_FALSE(c);
  ASSERT_EQ(effective.count("/HDA/OUT/TrainExplicitlyAbortedByUser"), 1u);
  EXPECT_TRUE(toolbox::options::valueAs<bool>(effective["/HDA/OUT/TrainExplicitlyAbortedByUser"]));
  // The stop was seen by the HDA training, whose results are kept.
  EXPECT_EQ(effective.count("/CoGP/Coarse//HDA/OUT/TrainExplicitlyAbortedByUser"), 1u);
}

// A shift of the coarse inputs together with a coarse trend: the trend moves with the
// training points, so the coarse level at x is the trained coarse model at x + s in its
// trend as in its kernel part, and the stored form keeps it.
TEST(CoGPFactory, ShiftMovesTheCoarseTrendWithThePoints) {
  const ShiftedPair data;
  for (const char* trend : {"Linear", "PureQuadratic"}) {
    SCOPED_TRACE(trend);
    OptionsMap options;
    options["/CoGP/Coarse//GP/Trend"] = std::string(trend);
    const auto plain = train(data, options);
    options["/CoGP/ShiftCoarseModel"] = true;
    const auto shifted = train(data, options);
    ASSERT_TRUE(plain && shifted);
    const GPCalculator& a = *plain->coarseModel;
    const GPCalculator& b = *shifted->coarseModel;
    ASSERT_TRUE(a.trendFunction && b.trendFunction);
    const double s = (a.trainPoints(3, 0) - b.trainPoints(3, 0)) * b.inputNormalizer->deviation()[0];
    EXPECT_NEAR(s, 0.03, 0.01);
    const int64_t p = a.trendFunction->sizeF();
    ASSERT_EQ(b.trendFunction->sizeF(), p);
    for (const double x : {0.1, 0.45, 0.8}) {
      std::vector<double> ha(static_cast<size_t>(p)), hb(static_cast<size_t>(p));
      const double moved = x - s;
      a.trendFunction->calc(&x, 1, ha.data(), 1, nullptr, 0, GradientFMajor);
      b.trendFunction->calc(&moved, 1, hb.data(), 1, nullptr, 0, GradientFMajor);
      for (int64_t k = 0; k < p; ++k)
        EXPECT_NEAR(hb[static_cast<size_t>(k)], ha[static_cast<size_t>(k)], 1e-12) << x << " regressor " << k;
    }
    EXPECT_LT(data.error(*shifted), 0.5 * data.error(*plain));
    const std::unique_ptr<CoGPCalculator> loaded = reloaded(*shifted);
    ASSERT_TRUE(loaded);
    for (const double x : {0.05, 0.5, 0.93}) EXPECT_EQ(value(*loaded, x), value(*shifted, x)) << x;
  }
}

// Low-fidelity inputs that do not vary make one point that can serve no output: every
// output goes to the fine-only model, which passes through the fine points.
TEST(CoGPFactory, ConstantLowInputsLeaveEveryOutputToTheFineOnlyModel) {
  Forrester data;
  for (int64_t i = 0; i < data.lowX.rows; ++i) data.lowX(i, 0) = 0.3;
  const auto c = train(data, OptionsMap());
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->coarseModel);
  EXPECT_FALSE(c->differenceModel);
  ASSERT_TRUE(c->fineOnlyModel);
  ASSERT_EQ(c->fineOnlyOutputs.size, 1);
  EXPECT_EQ(c->fineOnlyOutputs[0], 0);
  for (int64_t i = 0; i < data.highX.rows; ++i)
    EXPECT_NEAR(value(*c, data.highX(i, 0)), data.highY(i, 0), 0.05) << data.highX(i, 0);
}

// Both factories give a blackbox-based calculator with its whitened outputs for a dense
// co-kriging pair: L z = y for the factor of every output. Conditioned on the coarse level
// itself as blackbox, the model at a fine point stays at the fine value and between them
// comes closer to the fine function. With every output fine-only, CoGPFactory gives a plain
// calculator and BlackboxBasedCoGPFactory one without caches.
TEST(CoGPFactory, DenseModelsAreBlackboxBased) {
  const Forrester data;
  OptionsMap effective;
  for (const bool blackboxFactory : {false, true}) {
    SCOPED_TRACE(blackboxFactory ? "blackbox-based factory" : "co-kriging factory");
    std::unique_ptr<CoGPCalculator> c(
        blackboxFactory
            ? BlackboxBasedCoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, OptionsMap(), nullptr,
                                               effective)
            : CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, OptionsMap(), nullptr, effective));
    const auto* b = dynamic_cast<const BlackboxBasedCoGPCalculator*>(c.get());
    ASSERT_NE(b, nullptr);
    const Matrix& zc = b->coarseModelWhitenedOutputs;
    const Matrix& zf = b->differenceModelWhitenedOutputs;
    ASSERT_EQ(zc.rows, 1);
    ASSERT_EQ(zc.cols, 11);
    ASSERT_EQ(zf.cols, 4);
    ASSERT_EQ(b->posteriorFactors.size(), 1u);
    const CoGPCalculator::BlockLTMatrix& L = b->posteriorFactors[0];
    const Matrix T = L.transposedOffDiagonal();
    for (int64_t i = 0; i < 11; ++i) {
      double y = 0.0;
      for (int64_t k = 0; k <= i; ++k) y += L.L00(i, k) * zc(0, k);
      EXPECT_NEAR(y, b->coarseModel->trainValues(0, i), 1e-10) << i;
    }
    for (int64_t i = 0; i < 4; ++i) {
      double y = 0.0;
      for (int64_t k = 0; k < 11; ++k) y += T(k, i) * zc(0, k);
      for (int64_t k = 0; k <= i; ++k) y += L.L11(i, k) * zf(0, k);
      EXPECT_NEAR(y, b->differenceModel->trainValues(0, i), 1e-10) << i;
    }
    struct CoarseLevel : SomeFunction {
      VariableInfo variableInfo(VariableCausality c, int64_t i) const override {
        return VariableInfo::constant(c, i, 0.0);
      }
      int64_t sizeX() const override { return 1; }
      int64_t sizeF() const override { return 1; }
      bool calc(const double* x, int64_t, double* f, int64_t, double* dfdx, int64_t,
                GradientOutputOrder) const override {
        if (f) *f = coarse(*x);
        if (dfdx) *dfdx = std::numeric_limits<double>::quiet_NaN();
        return true;
      }
      void save(vex::qx::IFile*) const override {}
      SomeFunction* clone() const override { return new CoarseLevel; }
      std::string writeHRF(HRFWriter&) const override { return std::string(); }
    } level;
    const auto conditioned = [&](double x) {
      double f = 0.0;
      b->calc(&level, &x, 1, &f, 1, nullptr, 0, GradientFMajor);
      return f;
    };
    for (int64_t i = 0; i < 4; ++i) EXPECT_NEAR(conditioned(data.highX(i, 0)), data.highY(i, 0), 0.05);
    EXPECT_LT(testError(conditioned), testError([&](double x) { return value(*c, x); }));
  }
  Forrester constant;
  for (int64_t i = 0; i < constant.lowX.rows; ++i) constant.lowY(i, 0) = 2.0;
  const std::unique_ptr<CoGPCalculator> plain(CoGPFactory::create(constant.lowX, constant.lowY, constant.highX,
                                                                  constant.highY, OptionsMap(), nullptr, effective));
  ASSERT_TRUE(plain);
  EXPECT_EQ(dynamic_cast<const BlackboxBasedCoGPCalculator*>(plain.get()), nullptr);
  const std::unique_ptr<BlackboxBasedCoGPCalculator> alone(BlackboxBasedCoGPFactory::create(
      constant.lowX, constant.lowY, constant.highX, constant.highY, OptionsMap(), nullptr, effective));
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->differenceModel);
  EXPECT_EQ(alone->coarseModelWhitenedOutputs.rows, 0);
}

// A fine-only model over more fine points than "/SGP/NumberOfBasePoints" is a sparse GP;
// it serves its output in values and estimates, and keeps its bits through the stored form.
TEST(CoGPFactory, FineOnlyModelBeyondTheBasePointsIsSparse) {
  Forrester data(true);
  data.highX = Matrix(9, 1);
  data.highY = Matrix(9, 2);
  for (int64_t i = 0; i < 9; ++i) {
    const double x = 0.125 * static_cast<double>(i);
    data.highX(i, 0) = x;
    data.highY(i, 0) = fine(x);
    data.highY(i, 1) = x * x;
  }
  OptionsMap options;
  options["/CoGP/FineOnly//SGP/NumberOfBasePoints"] = 5;
  const auto c = train(data, options);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->fineOnlyModel);
  EXPECT_NE(dynamic_cast<const SparseGPCalculator*>(c->fineOnlyModel.get()), nullptr);
  EXPECT_EQ(dynamic_cast<const SparseGPCalculator*>(c->coarseModel.get()), nullptr);
  for (int64_t i = 0; i < data.highX.rows; ++i)
    EXPECT_NEAR(value(*c, data.highX(i, 0), 1), data.highY(i, 1), 0.05) << data.highX(i, 0);
  const std::unique_ptr<CoGPCalculator> loaded = reloaded(*c);
  ASSERT_TRUE(loaded);
  for (const double x : {0.1, 0.55, 0.9}) {
    EXPECT_EQ(value(*loaded, x, 1), value(*c, x, 1)) << x;
    double e[2] = {0.0, 0.0}, expected[2] = {0.0, 0.0};
    loaded->estimateError(&x, 1, e, 1, nullptr, 0, GradientFMajor);
    c->fineOnlyModel->calcError(&x, 1, expected, 1, nullptr, 0, GradientFMajor);
    EXPECT_TRUE(std::isfinite(e[1])) << x;
    EXPECT_EQ(e[1], expected[1]) << x;
  }
}

// A two-input pair: 30 coarse points, 12 fine ones, from a fixed scattered sequence.
struct Scattered {
  Matrix lowX, lowY, highX, highY;
  static double fineAt(double a, double b) { return std::sin(3.0 * a) + b * b; }
  Scattered() {
    const auto fill = [](int64_t n, double offset, Matrix& X, Matrix& Y, bool low) {
      X = Matrix(n, 2);
      Y = Matrix(n, 1);
      for (int64_t i = 0; i < n; ++i) {
        const double a = std::fmod(0.618034 * static_cast<double>(i) + offset, 1.0);
        const double b = std::fmod(0.414214 * static_cast<double>(i) + 0.5 * offset, 1.0);
        X(i, 0) = a;
        X(i, 1) = b;
        Y(i, 0) = low ? 0.8 * fineAt(a, b) + 0.3 * a - 0.2 : fineAt(a, b);
      }
    };
    fill(30, 0.05, lowX, lowY, true);
    fill(12, 0.31, highX, highY, false);
  }
};

// A coarse sample, a fine one or both beyond "/SGP/NumberOfBasePoints": those models are
// sparse GPs, the calculator is not blackbox-based, and its weights are those of the
// subset-of-regressors posterior of the trained parameters over every point. The model
// follows the fine points and keeps its bits through the stored form. The blackbox-based
// trainer holds plain copies of the sparse models with the same weights.
TEST(CoGPFactory, SamplesBeyondTheBasePointsGiveSparseModels) {
  const Scattered data;
  struct Case {
    bool coarse, fine, shift;
  };
  for (const Case k : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "coarse " << k.coarse << " fine " << k.fine << " shift " << k.shift);
    OptionsMap options;
    if (k.coarse) options["/CoGP/Coarse//SGP/NumberOfBasePoints"] = 12;
    if (k.fine) options["/CoGP/Difference//SGP/NumberOfBasePoints"] = 6;
    if (k.shift) options["/CoGP/ShiftCoarseModel"] = true;
    OptionsMap effective;
    const std::unique_ptr<CoGPCalculator> c(
        CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, nullptr, effective));
    ASSERT_TRUE(c);
    EXPECT_EQ(dynamic_cast<const BlackboxBasedCoGPCalculator*>(c.get()), nullptr);
    ASSERT_TRUE(c->isSparse());
    const auto* sc = dynamic_cast<const SparseGPCalculator*>(c->coarseModel.get());
    const auto* sd = dynamic_cast<const SparseGPCalculator*>(c->differenceModel.get());
    EXPECT_EQ(sc != nullptr, k.coarse);
    EXPECT_EQ(sd != nullptr, k.fine);
    if (sc) {
      EXPECT_EQ(sc->trainPoints.rows, 12);
      EXPECT_EQ(sc->extraPoints.rows, 18);
    }
    if (sd) {
      EXPECT_EQ(sd->trainPoints.rows, 6);
      EXPECT_EQ(sd->extraPoints.rows, 6);
    }
    const int64_t nc = c->coarseModel->trainPoints.rows;
    // The weights solve the trained model's system to rounding (it is ill-conditioned,
    // so the residual and the mean are compared, not the weights), and give its mean.
    const auto reference = testing::sparseReference(*c, 0);
    const size_t n = reference->b.size();
    std::vector<double> weights;
    for (int64_t i = 0; i < static_cast<int64_t>(n); ++i)
      weights.push_back(i < nc ? c->coarseModel->posteriorAlpha(i, 0) : c->differenceModel->posteriorAlpha(i - nc, 0));
    for (size_t a = 0; a < n; ++a) {
      long double sum = 0, size = std::fabs(reference->b[a]);
      for (size_t b = 0; b < n; ++b) {
        sum += reference->A[a][b] * weights[b];
        size += std::fabs(reference->A[a][b] * weights[b]);
      }
      EXPECT_LE(std::fabs(static_cast<double>(sum - reference->b[a])), 1e-10 * static_cast<double>(size)) << a;
    }
    const std::vector<long double> alpha = testing::solve(reference->A, reference->b);
    const StdDataNormalizer& out = *c->differenceModel->outputNormalizer;
    for (const double* x : {data.highX.rowPtr(2), data.lowX.rowPtr(11)}) {
      std::vector<double> xn(2);
      c->coarseModel->inputNormalizer->apply(x, 1, xn.data(), 1);
      const std::vector<long double> k = reference->cross(xn.data());
      long double mean = 0;
      for (size_t q = 0; q < n; ++q) mean += k[q] * alpha[q];
      double f = 0.0;
      c->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor);
      EXPECT_NEAR(f, out.mean()[0] + out.deviation()[0] * static_cast<double>(mean), 1e-3 * out.deviation()[0]);
    }
    double squares = 0.0;
    for (int64_t i = 0; i < data.highX.rows; ++i) {
      double f = 0.0;
      c->calc(data.highX.rowPtr(i), 1, &f, 1, nullptr, 0, GradientFMajor);
      squares += (f - data.highY(i, 0)) * (f - data.highY(i, 0));
    }
    EXPECT_LT(std::sqrt(squares / 12.0), 0.1);
    const std::unique_ptr<CoGPCalculator> loaded = reloaded(*c);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isSparse());
    const std::unique_ptr<BlackboxBasedCoGPCalculator> plain(
        BlackboxBasedCoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, nullptr, effective));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isSparse());
    EXPECT_EQ(plain->coarseModelWhitenedOutputs.rows, 0);
    for (const double* x : {data.highX.rowPtr(3), data.lowX.rowPtr(7)}) {
      double f[2], e[2], df[4], de[4];
      c->calc(x, 1, &f[0], 1, &df[0], 2, GradientFMajor);
      loaded->calc(x, 1, &f[1], 1, &df[2], 2, GradientFMajor);
      c->estimateError(x, 1, &e[0], 1, &de[0], 2, GradientFMajor);
      loaded->estimateError(x, 1, &e[1], 1, &de[2], 2, GradientFMajor);
      EXPECT_EQ(f[0], f[1]);
      EXPECT_EQ(e[0], e[1]);
      EXPECT_TRUE(std::isfinite(e[0]) && e[0] > 0.0);
      for (int q = 0; q < 2; ++q) {
        EXPECT_EQ(df[q], df[2 + q]);
        EXPECT_EQ(de[q], de[2 + q]);
      }
      double g = 0.0;
      plain->calc(x, 1, &g, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(g, f[0]);
    }
  }
}

// A sparse coarse model takes no trend: asked for a linear or an HDA one, it trains
// without it (no HDA model is trained for it).
TEST(CoGPFactory, ASparseCoarseModelHasNoTrend) {
  const Scattered data;
  for (const char* trend : {"Linear", "HDA"}) {
    SCOPED_TRACE(trend);
    OptionsMap options = smallHda();
    options["/CoGP/Coarse//SGP/NumberOfBasePoints"] = 12;
    options["/CoGP/Coarse//GP/Trend"] = std::string(trend);
    OptionsMap effective;
    const std::unique_ptr<CoGPCalculator> c(
        CoGPFactory::create(data.lowX, data.lowY, data.highX, data.highY, options, nullptr, effective));
    ASSERT_TRUE(c);
    EXPECT_NE(dynamic_cast<const SparseGPCalculator*>(c->coarseModel.get()), nullptr);
    EXPECT_FALSE(c->coarseModel->trendFunction);
    EXPECT_EQ(c->coarseModelPosteriorAlphaHDA.rows, 0);
    EXPECT_EQ(effective.count("/CoGP/Coarse//HDA/SeedValue"), 0u);
    double f = 0.0;
    c->calc(data.highX.rowPtr(1), 1, &f, 1, nullptr, 0, GradientFMajor);
    EXPECT_NEAR(f, data.highY(1, 0), 0.01);
  }
}

TEST(CoGPFactory, SplitOptionsRoutesPrefixedNamesToOneModel) {
  OptionsMap options, coarse, difference, fineOnly;
  options["/GP/Type"] = std::string("Additive");
  options["/cogp/coarse//GP/Type"] = std::string("Periodic");
  options["/CoGP/FineOnly//GP/Trend"] = std::string("Linear");
  CoGPFactory::splitOptions(options, coarse, difference, fineOnly);
  EXPECT_EQ(gp_options::Type.readAndValidate(coarse), gp_options::GPType::Periodic);
  EXPECT_EQ(gp_options::Type.readAndValidate(difference), gp_options::GPType::Additive);
  EXPECT_EQ(gp_options::Type.readAndValidate(fineOnly), gp_options::GPType::Additive);
  EXPECT_EQ(gp_options::Trend.readAndValidate(fineOnly), gp_options::GPTrendType::Linear);
  EXPECT_EQ(difference.count("/GP/Trend"), 0u);
  OptionsMap conflict, a, b, c;
  conflict["/CoGP/Coarse//HDA/ExactFitMode"] = true;
  EXPECT_THROW(CoGPFactory::splitOptions(conflict, a, b, c), toolbox::exception::WrongArgumentException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
