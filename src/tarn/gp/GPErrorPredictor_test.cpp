// The error predictor of the Gaussian-process models: its creation checks, its
// descriptor, and the estimates it forwards, as the model function gives them.

#include "tarn/gp/GPErrorPredictor.h"

#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using testing::makeCalculator;
using testing::ModelRecipe;

TEST(GPErrorPredictor, CreationChecks) {
  try {
    GPErrorPredictor::create(nullptr);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& e) {
    EXPECT_STREQ(e.what(), "NULL pointer is given.");
  }

  // Trained but without its error-prediction factors.
  auto calculator = makeCalculator(ModelRecipe());
  calculator->posteriorL.clear();
  try {
    GPErrorPredictor::create(calculator);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "This instance doesn't support error prediction");
  }

  // A calculator keeping no output needs no factors.
  auto constant = makeCalculator(ModelRecipe());
  constant->outputNormalizer.reset(StdDataNormalizer::fromStatistics(linalg::Vector(1, 2.0), linalg::Vector(1, 0.0)));
  constant->posteriorAlpha = linalg::Matrix(constant->trainPoints.rows, 0);
  constant->posteriorL.clear();
  std::unique_ptr<GPErrorPredictor> accepted(GPErrorPredictor::create(constant));
  EXPECT_EQ(accepted->sizeF(), 1);
}

TEST(GPErrorPredictor, DescriptorAndEstimates) {
  auto calculator = makeCalculator(ModelRecipe());
  calculator->initializeErrorPrediction();
  std::unique_ptr<GPErrorPredictor> p(GPErrorPredictor::create(calculator));
  EXPECT_EQ(p->info().name(), "STD");
  EXPECT_EQ(p->info().description(),
            "Standard deviation (std) of the approximation from the mean value of the response function at this "
            "point.");
  EXPECT_EQ(p->info().flags(), 5);
  EXPECT_EQ(p->sizeX(), 2);
  EXPECT_EQ(p->sizeF(), 1);

  const double x[2] = {0.7, -0.9};
  double want[1], wantGradient[2], got[1], gotGradient[2];
  calculator->calcError(x, 1, want, 1, wantGradient, 2, GradientFMajor);
  p->calc(x, 1, got, 1, gotGradient, 2, GradientFMajor);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_GT(got[0], 0.0);
  EXPECT_EQ(gotGradient[0], wantGradient[0]);
  EXPECT_EQ(gotGradient[1], wantGradient[1]);

  // The model function gives its estimates through it and keeps its own texts.
  std::unique_ptr<GPFunction> f(GPFunction::create(calculator, true));
  ASSERT_NE(f->errorPredictor(), nullptr);
  EXPECT_EQ(f->errorPredictorName(), "Gaussian process accuracy evaluation");
  double viaFunction[1];
  f->errorPrediction(x, 1, viaFunction, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(viaFunction[0], want[0]);
  std::unique_ptr<GPFunction> plain(GPFunction::create(calculator, false));
  EXPECT_EQ(plain->errorPredictor(), nullptr);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
