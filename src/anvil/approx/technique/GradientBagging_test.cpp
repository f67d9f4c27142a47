// Training in rotated coordinates: the iteration limits of the automatic and explicit
// rotation counts and the cases without rotations as one table, the bootstrap sizes, the
// weights of error-based stacking against their closed form for models of known
// out-of-bag errors and the combined model they weigh, and a GP build with rotations that
// combines rotated models and reproduces a function of one oblique direction.

#include "anvil/approx/technique/GradientBagging.h"

#include "anvil/approx/technique/TechniqueGP.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "tarn/model/ModelError.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

using linalg::Matrix;
using opt::OptionsMap;
using opt::OptionValue;
using T = Options::Technique;

// n points of two varying inputs and one varying output (a third input and a second
// output constant).
void sample(int64_t n, Matrix& X, Matrix& Y) {
  X = Matrix(n, 3);
  Y = Matrix(n, 2);
  for (int64_t i = 0; i < n; ++i) {
    const double a = std::fmod(0.5 + static_cast<double>(i) * 0.6180339887498949, 1.0);
    const double b = std::fmod(0.5 + static_cast<double>(i) * 0.7548776662466927, 1.0);
    X(i, 0) = a;
    X(i, 1) = b;
    X(i, 2) = 4.0;
    Y(i, 0) = std::sin(2 * (a + b));
    Y(i, 1) = 1.5;
  }
}

TEST(GradientBaggingTest, IterationLimits) {
  struct Case {
    T technique;
    int64_t n;
    OptionsMap options;
    bool runs;
    int64_t limit;
  };
  const Case cases[] = {
      {T::GP, 10, {{"QXApprox/MaxAxisRotations", OptionValue(-1)}}, true, 7},
      {T::GP, 2000, {{"QXApprox/MaxAxisRotations", OptionValue(-1)}}, true, 4},
      {T::GP, 50, {{"QXApprox/MaxAxisRotations", OptionValue(3)}}, true, 4},
      {T::HDA, 50, {{"QXApprox/MaxAxisRotations", OptionValue(-1)}}, true, 3},
      {T::GP, 50, {}, false, 0},
      {T::GP, 2, {{"QXApprox/MaxAxisRotations", OptionValue(3)}}, false, 0},
      {T::GP,
       50,
       {{"QXApprox/MaxAxisRotations", OptionValue(-1)}, {"QXApprox/ExactFitRequired", OptionValue(true)}},
       false,
       0},
      {T::RSM, 50, {{"QXApprox/MaxAxisRotations", OptionValue(3)}}, false, 0},
  };
  for (const Case& c : cases) {
    Matrix X, Y;
    sample(c.n, X, Y);
    GradientBagging bagging(2, nullptr, nullptr);
    EXPECT_EQ(bagging.prepareProblem(c.technique, X, Y, model::SupplementaryData(), c.options), c.runs) << c.n;
    if (c.runs) {
      EXPECT_EQ(bagging.iterationLimit(), c.limit) << c.n;
    }
  }
  // One varying input: nothing to rotate.
  Matrix X, Y;
  sample(50, X, Y);
  for (int64_t i = 0; i < 50; ++i) X(i, 1) = 2.0;
  GradientBagging bagging(2, nullptr, nullptr);
  EXPECT_FALSE(
      bagging.prepareProblem(T::GP, X, Y, model::SupplementaryData(), {{"QXApprox/MaxAxisRotations", OptionValue(3)}}));
}

TEST(GradientBaggingTest, BootstrapSizes) {
  struct Case {
    int64_t n;
    const char* aggregation;
    int64_t size;
  };
  // Two varying inputs: the least bootstrap is 2 d + 3 = 7.
  for (const Case c :
       {Case{100, "Bagging", 90}, Case{8, "Bagging", 7}, Case{6, "ErrorBasedStacking", 6}, Case{100, "LastModel", 0}}) {
    Matrix X, Y;
    sample(c.n, X, Y);
    GradientBagging bagging(2, nullptr, nullptr);
    ASSERT_TRUE(
        bagging.prepareProblem(T::GP, X, Y, model::SupplementaryData(),
                               {{"QXApprox/MaxAxisRotations", OptionValue(2)},
                                {"/QXApprox/RotatedAxisModelsAggregation", OptionValue(std::string(c.aggregation))}}));
    EXPECT_EQ(bagging.bootstrapSize(), c.size) << c.n << " " << c.aggregation;
    EXPECT_EQ(bagging.pullSample().inputs.rows, c.size ? c.size : c.n);
  }
  GradientBagging fresh(2, nullptr, nullptr);
  EXPECT_THROW(fresh.pullSample(), toolbox::exception::WrongUsageException);
}

// The normalised first input plus c: with y = 2 + 3 x_0 the normalised output is the
// normalised first input, so the model misses every point by c and its out-of-bag RMS
// error is |c| whichever points are out of bag.
model::SomeFunction* offsetModel(double c) {
  linalg::IndexVector first(1);
  first[0] = 0;
  const std::shared_ptr<model::SomeFunction> input(new model::HDA2::LinearFunctionsCollection(2, first));
  linalg::Vector bias(1);
  bias[0] = c;
  return model::HDA2::BasicApproximator::create(input, Matrix(1, 1, 1.0), bias, {});
}

// The combined model of models with these offsets, and the bagging object's weights.
std::unique_ptr<model::SomeFunction> combine(const std::vector<double>& offsets, const char* aggregation,
                                             std::vector<double>* weights) {
  const int64_t n = 50;
  Matrix X(n, 2), Y(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    X(i, 0) = std::fmod(0.5 + static_cast<double>(i) * 0.6180339887498949, 1.0);
    X(i, 1) = std::fmod(0.5 + static_cast<double>(i) * 0.7548776662466927, 1.0);
    Y(i, 0) = 2 + 3 * X(i, 0);
  }
  GradientBagging bagging(2, nullptr, nullptr);
  EXPECT_TRUE(
      bagging.prepareProblem(T::GP, X, Y, model::SupplementaryData(),
                             {{"QXApprox/MaxAxisRotations", OptionValue(5)},
                              {"/QXApprox/RotatedAxisModelsAggregation", OptionValue(std::string(aggregation))}}));
  EXPECT_EQ(bagging.bootstrapSize(), 45);
  bagging.pullSample();
  // Every model's gradient lies along an axis: the rotation has converged after each, and
  // the next model is taken in the same coordinates.
  for (double c : offsets) EXPECT_FALSE(bagging.pushModel(offsetModel(c), {}));
  if (weights) {
    const linalg::Vector w = bagging.errorBasedWeights(statistics::RMS);
    weights->clear();
    for (int64_t i = 0; i < w.size; ++i) weights->push_back(w[i]);
  }
  OptionsMap details;
  return std::unique_ptr<model::SomeFunction>(bagging.finalModel(details));
}

// The combined model's miss in the caller's units, the same at every point.
double miss(const model::SomeFunction& f) {
  double first = 0;
  for (int k = 0; k < 5; ++k) {
    const double x[2] = {0.1 + 0.2 * k, 0.9 - 0.15 * k};
    double v = 0;
    f.calc(x, 1, &v, 1, nullptr, 0, model::GradientFMajor);
    const double m = v - (2 + 3 * x[0]);
    if (k == 0) first = m;
    EXPECT_NEAR(m, first, 1e-12);
  }
  return first;
}

TEST(GradientBaggingTest, ErrorBasedStackingWeighsByOutOfBagError) {
  struct Case {
    std::vector<double> offsets;
    // (e - c_i + g) / e over their sum, e and g the largest and smallest error.
    std::vector<double> weights;
  };
  const Case cases[] = {
      {{0.1, 0.2, 0.4}, {0.5, 0.375, 0.125}},
      // The sign of the miss does not count.
      {{-0.2, 0.1}, {1.0 / 3, 2.0 / 3}},
      // The worst model gets (almost) nothing beside an exact one.
      {{0.0, 0.2, 0.4}, {2.0 / 3, 1.0 / 3, 0.0}},
      // Equal errors: equal weights.
      {{0.3, -0.3, 0.3}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
  };
  for (const Case& c : cases) {
    std::vector<double> w;
    const std::unique_ptr<model::SomeFunction> stacked = combine(c.offsets, "ErrorBasedStacking", &w);
    const std::unique_ptr<model::SomeFunction> bagged = combine(c.offsets, "Bagging", nullptr);
    ASSERT_TRUE(stacked && bagged);
    ASSERT_EQ(w.size(), c.weights.size());
    double expected = 0, mean = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      EXPECT_NEAR(w[i], c.weights[i], 1e-12) << c.offsets[0] << " model " << i;
      expected += c.weights[i] * c.offsets[i];
      mean += c.offsets[i] / static_cast<double>(w.size());
    }
    // The combination weighs the models so: its miss in the caller's units is that of the
    // equal-weight average times the ratio of the weighted offsets to their mean.
    if (mean != 0) {
      EXPECT_NEAR(miss(*stacked) / miss(*bagged), expected / mean, 1e-9) << c.offsets[0];
    } else {
      EXPECT_NEAR(miss(*stacked), 0.0, 1e-12);
    }
  }
}

TEST(GradientBaggingTest, GPWithRotationsCombinesRotatedModels) {
  Matrix X, Y;
  sample(60, X, Y);
  const Matrix y = Y.subarray(0, 59, 0, 0);
  TechniqueGP technique(nullptr, nullptr);
  technique.setOptions({{"QXApprox/MaxAxisRotations", OptionValue(2)},
                        {"/QXApprox/RotatedAxisModelsAggregation", OptionValue(std::string("Bagging"))}});
  OptionsMap info;
  std::unique_ptr<model::SomeFunction> trained(technique.train(nullptr, model::Sample{X, y, {}}, info));
  ASSERT_TRUE(trained);
  // The function of the oblique direction a + b is reproduced on fresh points.
  Matrix Xt, Yt;
  sample(200, Xt, Yt);
  for (int64_t i = 0; i < 200; ++i) {
    Xt(i, 0) = std::fmod(Xt(i, 0) + 0.37, 1.0);
    Yt(i, 0) = std::sin(2 * (Xt(i, 0) + Xt(i, 1)));
  }
  EXPECT_LT(model::calculateModelError(*trained, model::Sample{Xt, Yt.subarray(0, 199, 0, 0), {}}), 0.05);
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
