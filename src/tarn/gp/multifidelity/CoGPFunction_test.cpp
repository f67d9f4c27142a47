// The co-kriging model functions: creation and its refusals, the stored form of both
// classes read back through the model-function registry with the same values and
// estimates, the training samples (the fine sample taking the fine-only outputs from the
// fine-only model's sample or predictions), the copy without estimates, and the row
// comparison that matches points.

#include "tarn/gp/multifidelity/CoGPFunction.h"

#include "tarn/gp/multifidelity/CoGPCalculator.h"
#include "tarn/gp/multifidelity/CoGPTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::reader;

std::shared_ptr<CoGPCalculator> trained() {
  auto c = std::make_shared<CoGPCalculator>(testing::pair(0, false));
  c->calculateDensePosteriorParameters(true, false);
  return c;
}

TEST(CoGPFunctionTest, RowsCompareWithARelativeTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a0, a1, b0, b1, eps;
    int expected;
  };
  const Case cases[] = {
      {1, nan, 1, 2, 0, 1},
      {1, 2, 1, nan, 0, -1},
      {1, 2, 1 + 1e-9, 2, 1.4901161193847656e-8, 0},
      {1, 2, 1 + 1e-9, 2, 0, -1},
      {nan, nan, nan, nan, 0, 0},
      {2, 0, 1, 5, 0, 1},
      {1, 2, 1 + 1e-7, 2, 1.4901161193847656e-8, -1},
  };
  for (const Case& c : cases) {
    const double a[2] = {c.a0, c.a1}, b[2] = {c.b0, c.b1};
    EXPECT_EQ(compareRowsWithTolerance(2, a, b, c.eps), c.expected) << c.a0 << " " << c.a1 << " " << c.b0;
  }
}

TEST(CoGPFunctionTest, CreationAndItsRefusals) {
  try {
    delete CoGPFunction::create(nullptr);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& e) {
    EXPECT_NE(std::string(e.what()).find("NULL pointer is given."), std::string::npos);
  }
  EXPECT_THROW(delete CoGPFunctionWithErrorPrediction::create(nullptr), ex::NullPointerException);
  auto invalid = std::make_shared<CoGPCalculator>(testing::pair(0, false));
  invalid->coarseCoefficient = model::testing::vec({1.0});
  EXPECT_THROW(delete CoGPFunction::create(invalid), ex::WrongArgumentException);
  std::unique_ptr<CoGPFunction> f(CoGPFunction::create(trained()));
  EXPECT_EQ(f->sizeX(), 2);
  EXPECT_EQ(f->sizeF(), 2);
  EXPECT_EQ(dynamic_cast<SomeFunctionWithErrorPrediction*>(f.get()), nullptr);
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Input, 2), ex::Exception);
}

TEST(CoGPFunctionTest, BothClassesLoadBackAsTheyWere) {
  const std::shared_ptr<CoGPCalculator> c = trained();
  std::unique_ptr<CoGPFunctionWithErrorPrediction> ae(CoGPFunctionWithErrorPrediction::create(c));
  std::unique_ptr<CoGPFunction> plain(CoGPFunction::create(c));
  const double x[2] = {0.4, -1.1};
  double f[2], e[2], g[2], h[2];
  ASSERT_TRUE(ae->calc(x, 1, f, 1, nullptr, 0, GradientFMajor));
  ae->getErrorPredictor(0).calc(x, 1, e, 1, nullptr, 0, GradientFMajor);
  for (SomeFunction* source : {static_cast<SomeFunction*>(ae.get()), static_cast<SomeFunction*>(plain.get())}) {
    const Bytes saved = bytesOf([&](vex::qx::IFile* file) { source->save(file); });
    auto r = reader(saved);
    std::unique_ptr<SomeFunction> loaded(SomeFunction::load(r.get()));
    ASSERT_TRUE(loaded);
    const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(loaded.get());
    EXPECT_EQ(predicting != nullptr, source == ae.get());
    loaded->calc(x, 1, g, 1, nullptr, 0, GradientFMajor);
    EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
    if (predicting) {
      predicting->getErrorPredictor(0).calc(x, 1, h, 1, nullptr, 0, GradientFMajor);
      EXPECT_EQ(std::memcmp(e, h, sizeof e), 0);
      EXPECT_EQ(predicting->getErrorPredictor(0).info().name(), "STD");
    }
    EXPECT_EQ(bytesOf([&](vex::qx::IFile* file) { loaded->save(file); }), saved);
  }
  // Without estimates: a function on a copy of the calculator.
  std::unique_ptr<SomeFunction> stripped(ae->removeErrorPrediction());
  const auto* copy = dynamic_cast<const CoGPFunction*>(stripped.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->calculator(), c);
  EXPECT_EQ(copy->trainingSamplesCount(), 2u);
  stripped->calc(x, 1, g, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(std::memcmp(f, g, sizeof f), 0);
}

TEST(CoGPFunctionTest, TrainingSamples) {
  std::shared_ptr<CoGPCalculator> c = trained();
  std::unique_ptr<CoGPFunction> f(CoGPFunction::create(c));
  ASSERT_EQ(f->trainingSamplesCount(), 2u);
  const Sample coarse = f->trainingSampleData(0), fine = f->trainingSampleData(1);
  EXPECT_EQ(coarse.inputs.rows, 9);
  EXPECT_EQ(fine.inputs.rows, 5);
  try {
    f->trainingSampleData(2);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagMessage>(e), "The training sample index (2) is out of valid [0, 2) range.");
  }

  // A fine-only model of the second output, trained at the fine points in reverse order,
  // one of them moved by 1e-9 (still the same point) and one by 1e-7 (another point).
  std::shared_ptr<GPCalculator> alternative = testing::gp(2, 5, 0);
  const Matrix points = alternative->trainPoints.clone();
  for (int64_t i = 0; i < 5; ++i)
    for (int64_t k = 0; k < 2; ++k) alternative->trainPoints(i, k) = points(4 - i, k);
  const Sample reference = alternative->trainingSampleData();
  std::vector<double> moved(2);
  auto shift = [&](int64_t row, double relative) {
    for (int64_t k = 0; k < 2; ++k) moved[static_cast<size_t>(k)] = reference.inputs(row, k) * (1 + relative);
    alternative->inputNormalizer->apply(moved.data(), 1, alternative->trainPoints.rowPtr(row), 1);
  };
  shift(0, 1e-9);
  shift(1, 1e-7);
  for (int64_t i = 0; i < 5; ++i) alternative->trainValues(1, i) = 0.25 * static_cast<double>(i);
  alternative->calculatePosteriorAlpha();
  c->fineOnlyModel = alternative;
  c->fineOnlyOutputs = IndexVector(int64_t{1}, int64_t{1});
  std::unique_ptr<CoGPFunction> g(CoGPFunction::create(c));
  const Sample replaced = g->trainingSampleData(1);
  const Sample own = alternative->trainingSampleData();
  // Fine point 4 is the fine-only model's row 0 (moved by 1e-9); fine point 3 has no
  // match (row 1 moved by 1e-7) and takes the prediction.
  EXPECT_EQ(replaced.outputs(4, 1), own.outputs(0, 1));
  EXPECT_EQ(replaced.outputs(2, 1), own.outputs(2, 1));
  EXPECT_EQ(replaced.outputs(0, 1), own.outputs(4, 1));
  double predicted[2];
  alternative->calcValue(fine.inputs.rowPtr(3), 1, predicted, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(replaced.outputs(3, 1), predicted[1]);
  for (int64_t p = 0; p < 5; ++p) EXPECT_EQ(replaced.outputs(p, 0), fine.outputs(p, 0));

  // The fine-only model alone: one sample, its own.
  auto alone = std::make_shared<CoGPCalculator>();
  alone->fineOnlyModel = alternative;
  alone->fineOnlyOutputs = IndexVector(int64_t{1}, int64_t{0});
  std::unique_ptr<CoGPFunction> a(CoGPFunction::create(alone));
  EXPECT_EQ(a->trainingSamplesCount(), 1u);
  EXPECT_EQ(a->trainingSampleData(0).inputs.rows, 5);
  EXPECT_THROW(a->trainingSampleData(1), ex::WrongArgumentException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
