#include "tarn/gp/multifidelity/training/CoGPFactory.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/GPFactory.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using toolbox::options::OptionsMap;

double fine(double x) { return (6.0 * x - 2.0) * (6.0 * x - 2.0) * std::sin(12.0 * x - 4.0); }
double coarse(double x) { return 0.5 * fine(x) + 10.0 * (x - 0.5) - 5.0; }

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

// The root mean squared error against the fine function on 201 points of [0, 1].
template <class F>
double testError(F&& model) {
  double s = 0.0;
  for (int i = 0; i <= 200; ++i) {
    const double x = 0.005 * i, e = model(x) - fine(x);
    s += e * e;
  }
  return std::sqrt(s / 201.0);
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

TEST(CoGPFactory, ShiftOfTheCoarseInputsFollowsAShiftedFineLevel) {
  // The fine level is the coarse one seen 0.03 further along x.
  Forrester data;
  data.lowX = Matrix(21, 1);
  data.lowY = Matrix(21, 1);
  for (int64_t i = 0; i < 21; ++i) {
    data.lowX(i, 0) = 0.05 * static_cast<double>(i);
    data.lowY(i, 0) = fine(data.lowX(i, 0));
  }
  data.highX = Matrix(7, 1);
  data.highY = Matrix(7, 1);
  for (int64_t i = 0; i < 7; ++i) {
    data.highX(i, 0) = 0.02 + 0.15 * static_cast<double>(i);
    data.highY(i, 0) = fine(data.highX(i, 0) + 0.03);
  }
  const auto error = [](const CoGPCalculator& c) {
    double s = 0.0;
    for (int i = 0; i <= 100; ++i) {
      const double x = 0.0095 * i, e = value(c, x) - fine(x + 0.03);
      s += e * e;
    }
    return std::sqrt(s / 101.0);
  };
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
