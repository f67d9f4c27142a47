// Error statistics of a model on a sample and the single error number of a model.

#include "tarn/model/ModelError.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core;
using namespace qv::k4core::statistics;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;

// f_k(x) = (k + 1) x_0 for k < outputs; throws at x_0 == -13.
class Scaled : public model::SomeFunction {
 public:
  explicit Scaled(int64_t outputs) : outputs_(outputs) {}
  // Atomic because calc is called from several threads at once, and mutable because calc is const.
  mutable std::atomic<int> calls{0};
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return outputs_; }
  bool calc(const double* x, int64_t, double* f, int64_t incF, double*, int64_t,
            model::GradientOutputOrder) const override {
    ++calls;
    if (x[0] == -13) QV_THROW(ex::WrongDataException() << ex::ErrMessage("unlucky"));
    // With x_0 = 3 and incF = 2 the values 3 and 6 go to f[0] and f[2].
    for (int64_t k = 0; k < outputs_; ++k) f[k * incF] = double(k + 1) * x[0];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  // These tests do not copy a model, so null is enough; a test that clones one would need a real
  // copy here.
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(model::HRFWriter&) const override { return {}; }

 private:
  int64_t outputs_;
};

// x = 0..9; output 0 is x + (-1)^i (residual 1 everywhere), output 1 is 2x + a given
// offset at every point, or the constant 5.
model::Sample sample(int64_t outputs, bool constantSecond) {
  model::Sample s;
  s.inputs = la::Matrix(10, 1);
  s.outputs = la::Matrix(10, outputs);
  for (int64_t i = 0; i < 10; ++i) {
    s.inputs(i, 0) = double(i);
    s.outputs(i, 0) = double(i) + (i % 2 ? -1.0 : 1.0);
    // The offset is +0.5 in rows 0 to 4 and -0.5 in rows 5 to 9, so the RMS is 0.5. The constant
    // column has zero deviation, which makes its RRMS infinite.
    if (outputs > 1) s.outputs(i, 1) = constantSecond ? 5.0 : 2.0 * double(i) + (i < 5 ? 0.5 : -0.5);
  }
  return s;
}

// Population deviation of a column, two passes.
double deviation(const la::Matrix& m, int64_t j) {
  // The mean has to be complete before the squares are summed. The sums use long double so that
  // rounding in the expected value stays small beside that of the results under test.
  long double mean = 0, s = 0;
  for (int64_t i = 0; i < m.rows; ++i) mean += m(i, j);
  mean /= m.rows;
  for (int64_t i = 0; i < m.rows; ++i) s += (m(i, j) - mean) * (m(i, j) - mean);
  return static_cast<double>(std::sqrt(s / m.rows));
}

// Gives the message of a WrongArgumentException, or a marker text when f returns normally. The
// null pointer test depends on NullPointerException being caught as a WrongArgumentException; an
// exception of another type leaves the helper and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

TEST(ModelComponentwiseError, ModelOnSampleWithWeightsAndChecks) {
  const Scaled model(2);
  model::Sample s = sample(2, false);
  std::vector<la::Vector> r;
  // Results are indexed by position in the request, then by output: r[2][0] is the RRMS of output
  // 0.
  calculateModelComponentwiseError({RMS, Max, RRMS}, &model, s, r);
  EXPECT_DOUBLE_EQ(1.0, r[0][0]);
  EXPECT_DOUBLE_EQ(0.5, r[0][1]);
  EXPECT_EQ(1.0, r[1][0]);
  EXPECT_DOUBLE_EQ(1.0 / deviation(s.outputs, 0), r[2][0]);

  // Weights from the sample; points of weight 0 are not evaluated.
  s.supplementary.weights = la::Vector(10, 1.0);
  // Rows 0 to 4 get weight 0, which leaves five rows of weight 1: five calls, a count of 5 and a
  // total weight of 5.
  for (int64_t i = 0; i < 5; ++i) s.supplementary.weights[i] = 0.0;
  model.calls = 0;
  calculateModelComponentwiseError({Count, Weight}, &model, s, r);
  EXPECT_EQ(5, model.calls.load());
  EXPECT_EQ(5.0, r[0][1]);
  EXPECT_EQ(5.0, r[1][1]);

  EXPECT_EQ("NULL pointer to function given",
            messageOf([&] { calculateModelComponentwiseError({RMS}, nullptr, s, r); }));
  model::Sample shorter = sample(2, false);
  // Nine input rows meet ten output rows while the widths fit, so the row check is the one that
  // throws.
  shorter.inputs = la::Matrix(9, 1, 0.0);
  EXPECT_EQ("The number of vectors in the input dataset 9 doesn't match number of vectors in the output dataset 10",
            messageOf([&] { calculateModelComponentwiseError({RMS}, &model, shorter, r); }));
  EXPECT_EQ("Aproximator's input/output size (1, 1) doesn't match to the given sample size (1, 2)", messageOf([&] {
              const Scaled one(1);
              calculateModelComponentwiseError({RMS}, &one, s, r);
            }));

  // A throwing evaluation names its row.
  model::Sample bad = sample(1, false);
  // Row 4 makes calc throw. The message must gain the row number while the exception keeps its
  // type.
  bad.inputs(4, 0) = -13;
  try {
    const Scaled one(1);
    calculateModelComponentwiseError({RMS}, &one, bad, r);
    FAIL();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Failed to evaluate sample point #4: unlucky", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

TEST(ModelError, RelativeErrorOrItsFallBack) {
  // One output: its RRMS.
  const Scaled one(1), two(2);
  const model::Sample single = sample(1, false);
  EXPECT_DOUBLE_EQ(1.0 / deviation(single.outputs, 0), model::calculateModelError(one, single));
  // A priori deviation of the reference.
  AprioryStatistics a;
  // The residual RMS of 1 is divided by the given deviation 4 instead of the column's own, hence
  // 0.25.
  a.standardDeviation = la::Vector(1, 4.0);
  EXPECT_DOUBLE_EQ(0.25, model::calculateModelError(one, single, &a));

  // Two outputs: the root mean square of the RRMS values.
  const model::Sample both = sample(2, false);
  const double r0 = 1.0 / deviation(both.outputs, 0), r1 = 0.5 / deviation(both.outputs, 1);
  EXPECT_NEAR(std::sqrt((r0 * r0 + r1 * r1) / 2), model::calculateModelError(two, both), 1e-14);

  // A constant second output gives an infinite RRMS: the RMS values are used for both.
  const model::Sample constant = sample(2, true);
  long double s1 = 0;
  // The residual is 2x - 5. Its squares sum to 490, so rms1 is 7 and the expected error is sqrt((1
  // + 49) / 2) = 5.
  for (int64_t i = 0; i < 10; ++i) s1 += (2.0 * i - 5) * (2.0 * i - 5);
  const double rms1 = static_cast<double>(std::sqrt(s1 / 10));
  // The 1.0 is the plain RMS of output 0: its RRMS is finite, but is given up along with the
  // infinite one.
  EXPECT_NEAR(std::sqrt((1.0 + rms1 * rms1) / 2), model::calculateModelError(two, constant), 1e-14);
}

}  // namespace

namespace {

// One categorical output of 2 classes: probability x_0 of class 1.
class Coin : public model::SomeFunction, public model::ProbabilisticFunction {
 public:
  // No values are listed for the 2 classes, so the labels are used directly as class indices.
  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  // Leaves f unwritten, since the classification statistics read probabilities and not outputs.
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, model::GradientOutputOrder) const override {
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return nullptr; }
  std::string writeHRF(model::HRFWriter&) const override { return {}; }
  int64_t sizeP(int64_t) const override { return 2; }
  int64_t totalSizeP() const override { return 2; }
  std::map<int64_t, std::string> getOutputEncoding(int64_t) const override { return {}; }
  void estimateProbabilities(int64_t, const double* x, int64_t incx, double* p, int64_t incp, double* dp, int64_t lddp,
                             model::GradientOutputOrder order) const override {
    estimateProbabilities(x, incx, p, incp, dp, lddp, order);
  }
  void estimateProbabilities(const double* x, int64_t, double* p, int64_t incp, double*, int64_t,
                             model::GradientOutputOrder) const override {
    p[0] = 1 - x[0];
    p[incp] = x[0];
  }
};

TEST(ModelClassificationError, ProbabilitiesOfTheModelAgainstTheLabels) {
  const Coin coin;
  model::Sample s;
  s.inputs = la::Matrix(3, 1);
  s.outputs = la::Matrix(3, 1);
  const double x[] = {0.9, 0.25, 0.5}, labels[] = {1, 0, 1};
  for (int64_t i = 0; i < 3; ++i) s.inputs(i, 0) = x[i], s.outputs(i, 0) = labels[i];
  s.supplementary.weights = la::Vector(3, 1.0);
  s.supplementary.weights[2] = 2.0;
  std::vector<la::Vector> r;
  calculateModelClassificationError(false, {LogLoss, Count, Weight}, &coin, s, r);
  // The true classes have the probabilities 0.9, 0.75 and 0.5. The last logarithm counts twice and
  // the sum is divided by the total weight 4, which gives about 0.445.
  EXPECT_NEAR(-(std::log(0.9) + std::log(0.75) + 2 * std::log(0.5)) / 4, r[0][0], 1e-15);
  EXPECT_EQ(3.0, r[1][0]);
  EXPECT_EQ(4.0, r[2][0]);
  // Without a probabilistic model nothing is touched.
  std::vector<la::Vector> untouched;
  // The call returns before the result is prepared, so the vector stays empty.
  calculateModelClassificationError(false, {LogLoss}, nullptr, s, untouched);
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
