// Validation against test data: the statistics of a model evaluated in one batch are those
// of its point calls, a point that cannot be evaluated is named, and for a model with class
// probabilities the probability statistics replace the others of its outputs.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/qx/QXErrorDescriptionImpl.h"
#include "anvil/approx/model/ProbabilisticTestFunction.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/StatisticsType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qv::k4core::approx::testing::ProbabilisticTestFunction;
namespace st = qv::k4core::statistics;

namespace m = qv::k4core::model;

// A model known only by its point call (the default batch of point calls) over another
// model; optionally no value at x0 = 99.
class PointCallsOnly : public m::SomeFunction {
 public:
  PointCallsOnly(std::shared_ptr<m::SomeFunction> inner, bool failAt99) : inner_(std::move(inner)), fail_(failAt99) {}
  VariableInfo variableInfo(VariableCausality c, int64_t i) const override { return inner_->variableInfo(c, i); }
  int64_t sizeX() const override { return inner_->sizeX(); }
  int64_t sizeF() const override { return inner_->sizeF(); }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            m::GradientOutputOrder order) const override {
    if (fail_ && x[0] == 99.0) throw std::runtime_error("no value here");
    return inner_->calc(x, incX, f, incF, dfdx, ld, order);
  }
  void save(vex::qx::IFile* file) const override { inner_->save(file); }
  SomeFunction* clone() const override { return new PointCallsOnly(inner_, fail_); }
  std::string writeHRF(m::HRFWriter& writer) const override { return inner_->writeHRF(writer); }

 private:
  std::shared_ptr<m::SomeFunction> inner_;
  bool fail_;
};

TEST(ModelValidation, BatchOfAGaussianProcessGivesThePointCallsStatistics) {
  m::GP::testing::ModelRecipe recipe;
  recipe.points = 40;
  recipe.outputMean = {1.0, -2.0};
  recipe.outputDeviation = {3.0, 0.5};
  std::shared_ptr<m::SomeFunction> gp(m::GP::GPFunction::create(m::GP::testing::makeCalculator(recipe), false));
  QXApproxModelImpl batched, pointwise, failing;
  batched.setFunction(gp->clone(), nullptr, true);
  pointwise.setFunction(new PointCallsOnly(gp, false), nullptr, true);
  failing.setFunction(new PointCallsOnly(gp, true), nullptr, true);
  // 300 points in rows of 3 (two inputs), outputs: the truth beside the model's, rows of 2.
  const int n = 300;
  std::vector<double> x(3 * n), f(2 * n), weights(n);
  m::GP::testing::Sequence random(4);
  for (int p = 0; p < n; ++p) {
    x[3 * p] = 4.0 * random.next() - 1.5;
    x[3 * p + 1] = 2.0 * random.next() - 2.0;
    f[2 * p] = std::sin(x[3 * p]);
    f[2 * p + 1] = x[3 * p + 1] * x[3 * p + 1];
    weights[p] = p % 5 == 0 ? 0.0 : 1.0 + 0.01 * p;
  }
  for (const double* w : {static_cast<const double*>(nullptr), static_cast<const double*>(weights.data())}) {
    std::vector<double> want(2 * 14, -7.0), got(want.size(), -7.0);
    QXErrorDescriptionImpl* error = nullptr;
    ASSERT_EQ(1, QXApproxModelValidateWeighted(&pointwise, n, x.data(), 3, f.data(), 2, w, 1, want.data(), 14, &error));
    ASSERT_EQ(1, QXApproxModelValidateWeighted(&batched, n, x.data(), 3, f.data(), 2, w, 1, got.data(), 14, &error));
    ASSERT_EQ(nullptr, error);
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(double)));
    if (!w) {
      EXPECT_EQ(300.0, got[8]);  // Count
    }
  }
  // The point that cannot be evaluated is named; at a point of weight 0 it is not asked.
  x[3 * 7] = 99.0;
  std::vector<double> result(2 * 14);
  QXErrorDescriptionImpl* error = nullptr;
  EXPECT_EQ(0, QXApproxModelValidate(&failing, n, x.data(), 3, f.data(), 2, result.data(), 14, &error));
  ASSERT_NE(nullptr, error);
  EXPECT_NE(std::string::npos, error->message.find("Failed to evaluate sample point #7")) << error->message;
  delete error;
  error = nullptr;
  x[3 * 7] = 0.0;
  x[3 * 10] = 99.0;
  EXPECT_EQ(1, QXApproxModelValidateWeighted(&failing, n, x.data(), 3, f.data(), 2, weights.data(), 1, result.data(),
                                             14, &error));
  EXPECT_EQ(nullptr, error);
}

TEST(ModelValidation, ProbabilityOutputsReportCountsAndLogLoss) {
  QXApproxModelImpl model;
  model.setFunction(new ProbabilisticTestFunction(), nullptr, true);
  // Four points; labels 0 and 1 of the two categorical outputs.
  const std::vector<double> x = {0, 1, 2, 1, 1, 1, 2, 0, 1, 0, 0, 0};
  const std::vector<double> f = {0, 1, 1, 2, 0, 0, 1, 1};
  std::vector<double> result(2 * 14, -7.0);
  QXErrorDescriptionImpl* error = nullptr;
  ASSERT_EQ(1, QXApproxModelValidate(&model, 4, x.data(), 3, f.data(), 2, result.data(), 14, &error));
  ASSERT_EQ(nullptr, error);
  for (int j = 0; j < 2; ++j) {
    const double* row = result.data() + 14 * j;
    EXPECT_EQ(4.0, row[8]);                        // Count
    EXPECT_TRUE(std::isfinite(row[13])) << j;      // LogLoss
    EXPECT_TRUE(st::isMissingValue(row[0])) << j;  // RRMS not available
    EXPECT_TRUE(st::isMissingValue(row[3])) << j;  // RMS not available
  }
}

}  // namespace
