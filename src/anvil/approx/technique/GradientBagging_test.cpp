// Training in rotated coordinates: the iteration limits of the automatic and explicit
// rotation counts and the cases without rotations as one table, the bootstrap sizes, the
// weights of error-based stacking against their closed form for models of known
// out-of-bag errors and the combined model they weigh, and a GP build with rotations that
// combines rotated models and reproduces a function of one oblique direction.

#include "anvil/approx/technique/GradientBagging.h"

#include "anvil/approx/technique/TechniqueFrameSupport.h"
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

// The model sum_j w[k][j] x_j + b[k] for output k, over inputs inputs.
model::SomeFunction* linearModel(int64_t inputs, const std::vector<std::vector<double>>& w, std::vector<double> b) {
  linalg::IndexVector all(inputs);
  for (int64_t j = 0; j < inputs; ++j) all[j] = j;
  const std::shared_ptr<model::SomeFunction> x(new model::HDA2::LinearFunctionsCollection(inputs, all));
  const auto m = static_cast<int64_t>(w.size());
  Matrix W(m, inputs);
  linalg::Vector bias(m);
  for (int64_t k = 0; k < m; ++k) {
    for (int64_t j = 0; j < inputs; ++j) W(k, j) = w[static_cast<size_t>(k)][static_cast<size_t>(j)];
    bias[k] = b[static_cast<size_t>(k)];
  }
  return model::HDA2::BasicApproximator::create(x, W, bias, {});
}

double valueAt(const model::SomeFunction& f, const double* x) {
  double v = 0;
  EXPECT_TRUE(f.calc(x, 1, &v, 1, nullptr, 0, model::GradientFMajor));
  return v;
}

TEST(GradientBaggingTest, AModelOfTheCallersVariablesServesTheFirstIteration) {
  // Inputs 0 and 1 vary, input 2 is 4 everywhere; the output is a linear function of all three.
  const int64_t n = 40;
  Matrix X, unused;
  sample(n, X, unused);
  Matrix Y(n, 1);
  for (int64_t i = 0; i < n; ++i) Y(i, 0) = 0.3 + X(i, 0) - 2 * X(i, 1) + 0.5 * X(i, 2);
  GradientBagging bagging(2, nullptr, nullptr);
  ASSERT_TRUE(
      bagging.prepareProblem(T::GP, X, Y, model::SupplementaryData(), {{"QXApprox/MaxAxisRotations", OptionValue(2)}}));
  ASSERT_TRUE(bagging.takesCallerModels());
  const model::Sample drawn = bagging.pullSample();
  const std::vector<int64_t> rows = bagging.pulledRows();
  ASSERT_EQ(static_cast<int64_t>(rows.size()), bagging.bootstrapSize());
  ASSERT_EQ(drawn.inputs.rows, bagging.bootstrapSize());
  // The pulled points are the caller's rows listed, in the normalized outputs' units.
  const double a = (drawn.outputs(1, 0) - drawn.outputs(0, 0)) / (Y(rows[1], 0) - Y(rows[0], 0));
  const double b = drawn.outputs(0, 0) - a * Y(rows[0], 0);
  for (int64_t i = 0; i < drawn.inputs.rows; ++i)
    EXPECT_NEAR(drawn.outputs(i, 0), a * Y(rows[static_cast<size_t>(i)], 0) + b, 1e-12) << i;

  // The caller's model in the work coordinates answers the work sample's outputs.
  std::unique_ptr<model::SomeFunction> work(bagging.workModel(linearModel(3, {{1, -2, 0.5}}, {0.3})));
  ASSERT_EQ(work->sizeX(), 2);
  ASSERT_EQ(work->sizeF(), 1);
  for (int64_t i = 0; i < drawn.inputs.rows; ++i)
    EXPECT_NEAR(valueAt(*work, drawn.inputs.rowPtr(i)), drawn.outputs(i, 0), 1e-12) << i;
  // Only the first iteration takes such a model; the combination of that iteration alone
  // is the caller's model again, in the caller's units.
  bagging.pushModel(work.release(), {});
  EXPECT_THROW(delete bagging.workModel(linearModel(3, {{1, 1, 1}}, {0})), toolbox::exception::WrongUsageException);
  OptionsMap details;
  std::unique_ptr<model::SomeFunction> combined(bagging.finalModel(details));
  ASSERT_TRUE(combined);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(valueAt(*combined, X.rowPtr(i)), Y(i, 0), 1e-12) << i;

  // A constant output has no place in the work coordinates.
  Matrix Y2;
  sample(n, X, Y2);
  ASSERT_TRUE(bagging.prepareProblem(T::GP, X, Y2, model::SupplementaryData(),
                                     {{"QXApprox/MaxAxisRotations", OptionValue(2)}}));
  EXPECT_FALSE(bagging.takesCallerModels());
}

TEST(GradientBaggingTest, AnUpdateTrainsTheFirstIterationInTheCallersCoordinates) {
  struct Case {
    const char* name;
    int rotations;
    bool constantOutput;
    bool oneVaryingInput;
    // Calls of the update and of the plain driver, and the rows the update saw.
    int updates, drivers;
    int64_t updateRows;
  };
  const int64_t n = 40;
  const Case cases[] = {
      {"rotations", 2, false, false, 1, 1, 36},
      {"no rotations", 0, false, false, 1, 0, n},
      {"a constant output", 2, true, false, 1, 0, n},
      {"one varying input", 2, false, true, 1, 0, n},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Matrix X, Y2;
    sample(n, X, Y2);
    if (c.oneVaryingInput)
      for (int64_t i = 0; i < n; ++i) X(i, 1) = 0.25;
    const Matrix Y = c.constantOutput ? Y2 : Y2.subarray(0, n - 1, 0, 0);
    int updates = 0, drivers = 0;
    int64_t updateRows = -1;
    bool callerRows = true;
    const SampleDriver update = [&](const model::Sample& s, OptionsMap&) {
      ++updates;
      updateRows = s.inputs.rows;
      // Every point is one of the caller's, in the caller's coordinates.
      for (int64_t i = 0; i < s.inputs.rows; ++i) {
        bool found = false;
        for (int64_t r = 0; r < n && !found; ++r)
          found = s.inputs(i, 0) == X(r, 0) && s.inputs(i, 1) == X(r, 1) && s.inputs(i, 2) == X(r, 2) &&
                  s.outputs(i, 0) == Y(r, 0);
        callerRows = callerRows && found;
      }
      // An oblique direction, so that a second iteration follows.
      return linearModel(3, std::vector<std::vector<double>>(static_cast<size_t>(Y.cols), {1, 1, 0}),
                         std::vector<double>(static_cast<size_t>(Y.cols), 0.0));
    };
    const SampleDriver driver = [&](const model::Sample& s, OptionsMap&) {
      ++drivers;
      std::vector<double> w(static_cast<size_t>(s.inputs.cols), 0.0);
      w[0] = 1;
      return linearModel(s.inputs.cols, {w}, {0.0});
    };
    OptionsMap results;
    std::unique_ptr<model::SomeFunction> trained(
        trainWithRotations(T::GP, model::Sample{X, Y, {}}, {{"QXApprox/MaxAxisRotations", OptionValue(c.rotations)}},
                           nullptr, nullptr, results, driver, update));
    ASSERT_TRUE(trained);
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(drivers, c.drivers);
    EXPECT_EQ(updateRows, c.updateRows);
    EXPECT_TRUE(callerRows);
    EXPECT_EQ(trained->sizeX(), 3);
    EXPECT_EQ(trained->sizeF(), Y.cols);
  }
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
