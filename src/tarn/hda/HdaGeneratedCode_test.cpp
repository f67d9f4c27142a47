// Generated code of the HDA models compiled and run by the outside tools: the C99 routine
// (values and gradients in both layouts, accuracy estimates and their gradients), the
// Octave function (values) and the C# class (Calc and CalcAE, each point evaluated in
// turn) give the library's answers for every model class, for sums nesting them, and for
// inputs outside the levels of a categorical input.

#include "tarn/common/blackbox/NaNErrorPredictor.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;

// Row-major counting with a sign that flips in odd columns: entry (i, j) is start plus or minus
// step * (i * cols + j). filled(1, 5, -0.2, 0.1) gives about -0.2, -0.3, 0, -0.5, 0.2, so
// neighbouring entries differ and a swapped row, column or sign in generated code changes the
// result.
Matrix filled(int64_t rows, int64_t cols, double start, double step) {
  Matrix m(rows, cols);
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) m(i, j) = start + step * static_cast<double>(i * cols + j) * (j % 2 ? -1 : 1);
  return m;
}

// The weights take their column count from the regressors' output count and the bias its length
// from outputs, so the shapes fit for whatever regressors are passed. The shared pointer takes
// over the raw pointer that create returns.
std::shared_ptr<SomeFunction> layer(const std::shared_ptr<SomeFunction>& regressors, int64_t outputs, double scale) {
  return std::shared_ptr<SomeFunction>(BasicApproximator::create(
      regressors, filled(outputs, regressors->sizeF(), 0.3 * scale, 0.11), filled(1, outputs, scale, 0.2).row(0), {}));
}

// Name, model and evaluation points of the cases that the three tests below share. A point must
// have as many coordinates as its model has inputs.
std::vector<CodeCase> codeCases() {
  const std::vector<Values> three = {{0.2, -0.4, 0.7}, {-1.1, 0.3, 0.05}, {0.6, 0.9, -0.8}};
  const auto sigmoids =
      std::make_shared<BasicSigmoidsCollection>(filled(5, 3, 0.4, 0.13), filled(1, 5, -0.2, 0.1).row(0));
  const auto narrow = std::make_shared<BasicSigmoidsCollection>(filled(2, 1, 0.7, 0.5), vec({0.1, -0.3}));
  const auto kernels = std::make_shared<RBFCollection>(filled(4, 3, 0.1, 0.2), vec({0.8, 1.1, 0.6, 1.4}));
  const auto wideKernels = std::make_shared<RBFCollection>(filled(2, 5, 0.0, 0.1), vec({0.5, 0.9}));
  const auto oneInputKernels = std::make_shared<RBFCollection>(filled(5, 1, -0.5, 0.3), vec({1, 2, 3, 4, 5}));
  // Input 2 is picked twice and input 1 not at all: the gradient has to repeat one column's entry
  // and keep zeros for an input without influence.
  const auto linear = std::make_shared<LinearFunctionsCollection>(3, indices({2, 0, 2}));
  // A run of neighbouring indices that starts at 1, so an offset lost in the generated code would
  // return x0 in place of x1.
  const auto consecutive = std::make_shared<LinearFunctionsCollection>(7, indices({1, 2, 3, 4, 5, 6}));
  // x0 continuous, x1 categorical with five levels, x2 categorical with three, one of them
  // a sum that prints shorter than it is.
  const double odd = 0.1 + 0.2;
  // Rows are inputs and columns are terms. The entries of the two categorical rows are either NaN
  // or one of the levels listed for that input.
  const std::shared_ptr<SomeFunction> categorical(DesignMatrix::create(
      mat({{0, 1, 2, 0, 1, 3, 0.5}, {kNaN, kNaN, 2, 4, 1, kNaN, kNaN}, {kNaN, kNaN, kNaN, odd, 2, kNaN, kNaN}}),
      {{1, vec({1, 2, 3, 4, 5})}, {2, vec({odd, 2, -1})}}));
  // The last two points leave the levels: 2.5 is no level of x1, and 0.3 is a different double
  // from 0.1 + 0.2. Code that printed the level too short would wrongly match 0.3 and miss the
  // first two-sum level of the first point.
  const std::vector<Values> categoricalPoints = {{0.7, 4, odd}, {1.3, 1, 2}, {0.4, 2.5, 2}, {0.9, 3, 0.3}};
  const std::shared_ptr<SomeFunction> continuous(
      DesignMatrix::create(mat({{0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 3}}), {}));

  // Five outputs throughout, since terms of one sum must agree in their output count; the
  // regressors below them differ in class.
  const auto l1 = layer(sigmoids, 5, 1.0), l2 = layer(kernels, 5, -0.5), l3 = layer(continuous, 5, 2.0);
  const auto l4 = layer(kernels, 4, 0.7);
  const auto l5 = layer(linear, 2, 1.5);
  // l1 enters twice, with weights 0.5 and 2, so both contributions have to be added although the
  // term is the same object.
  const std::shared_ptr<SomeFunction> sum(
      WeightedAccumulator::create({l1, l2, l3, l1}, vec({0.5, -1.25, 0.25, 2}), true));
  // A sum as a term of another sum, with l2 both inside and outside it. The last argument false
  // scales the weights to a total of 1: 1 and 3 act as 0.25 and 0.75.
  const std::shared_ptr<SomeFunction> nested(WeightedAccumulator::create({sum, l2}, vec({1, 3}), false));
  const std::shared_ptr<SomeFunction> estimating(WeightedAccumulator::create(
      {std::make_shared<EstimatingModel>(0.5), std::make_shared<EstimatingModel>(2.0)}, vec({1, 3}), false));
  // Made for three inputs and five outputs to fit l1.
  const std::shared_ptr<SomeErrorPredictor> nan(model::details::NaNErrorPredictor::create(3, 5, "nan", "none", 1));
  const std::shared_ptr<SomeFunction> withPredictors(ApproximatorWithErrorPrediction::create(l1, {nan}));
  // An empty d passes an empty vector, which is a different case from estimates that are all NaN;
  // the list below has both.
  const auto constant = [](int64_t n, const Values& c, const Values& d) {
    return std::shared_ptr<SomeFunction>(
        ConstantFunction::create(n, vec(c), ConstantFunction::NotSmoothable, d.empty() ? Vector() : vec(d), {}));
  };
  const std::vector<Values> five = {{0.1, 0.2, 0.3, 0.4, 0.5}, {-1, 0, 1, 2, 0.5}};
  return {
      {"constant function", constant(3, {1, 2.5}, {}), three},
      {"constant function of one input and output", constant(1, {-0.75}, {}), {{0.3}}},
      {"constant function with estimates", constant(5, {1, -2, 3e-7}, {kNaN, 0.5, 2}), five},
      {"constant function of many outputs with estimates",
       constant(1, {1, 2, 3, 4, 5}, {1, kNaN, kNaN, kNaN, 0}),
       {{0.3}}},
      {"constant function without any estimate", constant(2, {4, 5}, {kNaN, kNaN}), {{1, 2}}},
      {"sigmoids, five outputs", sigmoids, three},
      {"sigmoids of one input", narrow, {{0.3}, {-1.2}}},
      {"linear functions", linear, three},
      {"consecutive linear functions", consecutive, {{0, 1, 2, 3, 4, 5, 6}, {-1, 0.5, 0.25, 2, 3, 4, -6}}},
      {"kernels", kernels, three},
      {"kernels of five inputs", wideKernels, {{0.1, 0.2, 0.3, 0.4, 0.5}, {-1, 0, 1, 2, 0.5}}},
      {"kernels of one input", oneInputKernels, {{0.3}, {-0.7}}},
      {"continuous design matrix", continuous, three},
      {"categorical design matrix", categorical, categoricalPoints},
      {"layer over sigmoids", l1, three},
      {"layer of four outputs over kernels", l4, three},
      {"layer over linear functions", l5, three},
      {"layer over a categorical design matrix", layer(categorical, 3, 1.0), categoricalPoints},
      {"sum of layers", sum, three},
      {"sum nesting a sum", nested, three},
      {"sum of estimating models", estimating, {{0.4, -0.3}, {-0.9, 1.2}}},
      {"layer with error predictors", withPredictors, three},
  };
}

TEST(HdaGeneratedCode, C99ComputesTheLibrarysValuesGradientsAndEstimates) { expectC99Reproduces(codeCases()); }

TEST(HdaGeneratedCode, OctaveComputesTheLibrarysValues) { expectOctaveReproduces(codeCases()); }

TEST(HdaGeneratedCode, CSharpComputesTheLibrarysValuesGradientsAndEstimates) { expectCSharpReproduces(codeCases()); }

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
