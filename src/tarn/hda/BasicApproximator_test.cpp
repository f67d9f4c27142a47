// The basic HDA approximator over every kind of regressors: the output layer's values and
// gradients, failing regressors, the refusals of create, tunable parameters and their
// Jacobian, variable descriptions, published parameters, output selection and copies.

#include "linalg/Exceptions.h"
#include "tarn/hda/HdaTestSupport.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using Causality = SomeFunction::VariableCausality;
using Kind = SomeFunction::VariableVariability;

// Two outputs over the regressors with weights V(i, r) = 0.5 (i + 1) - 0.25 r and the
// biases 1 and -2.
Matrix layerWeights(int64_t nPsi) {
  Matrix V(2, nPsi);
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t r = 0; r < nPsi; ++r) V(i, r) = 0.5 * static_cast<double>(i + 1) - 0.25 * static_cast<double>(r);
  return V;
}

// The weights get one column per regressor, as create demands, and the empty record leaves the
// layer unsmoothed.
std::unique_ptr<BasicApproximator> layerOver(const RegressorCase& c) {
  return std::unique_ptr<BasicApproximator>(
      BasicApproximator::create(c.function, layerWeights(c.function->sizeF()), vec({1.0, -2.0}), {}));
}

// Compares the layer with the weighted sum written out by hand, and its gradient with central
// differences. Both gradient layouts are requested, so an error in one of them shows up against
// the other.
TEST(BasicApproximator, OutputLayerOverEveryKindOfRegressors) {
  for (const RegressorCase& c : regressorCases()) {
    SCOPED_TRACE(c.name);
    const auto a = layerOver(c);
    // A layer built with an empty record must not offer the smoothing interface; createSmoothClone
    // makes the same cast before it does anything else.
    EXPECT_FALSE(dynamic_cast<const StaticallySmoothableFunction*>(a.get()));
    const int64_t n = a->sizeX(), nPsi = c.function->sizeF();
    ASSERT_EQ(2, a->sizeF());
    const Values psi = c.expected(c.point);
    const Matrix V = layerWeights(nPsi);
    double f[2];
    // gF holds one row per output and gX one row per input, so each is the transpose of the other.
    Matrix gF(2, n), gX(n, 2);
    ASSERT_TRUE(a->calc(c.point.data(), 1, f, 1, gF.data, gF.ld, GradientFMajor));
    // No value buffer here: the gradient must come out right when it is requested alone.
    ASSERT_TRUE(a->calc(c.point.data(), 1, nullptr, 0, gX.data, gX.ld, GradientXMajor));
    const Matrix numeric = centralGradient(*a, c.point, c.categorical);
    for (int64_t i = 0; i < 2; ++i) {
      double want = i == 0 ? 1.0 : -2.0;
      for (int64_t r = 0; r < nPsi; ++r) want += V(i, r) * psi[static_cast<std::size_t>(r)];
      EXPECT_TRUE(close(want, f[i], 1e-14));
      for (int64_t j = 0; j < n; ++j) {
        // A tolerance of zero, since the layout decides where an entry goes and not how it is
        // computed.
        EXPECT_TRUE(close(gF(i, j), gX(j, i), 0.0));
        bool categorical = false;
        for (int64_t s : c.categorical) categorical = categorical || s == j;
        // A categorical input cannot be moved by a small step, so its gradient entries are
        // compared between the two layouts only.
        if (!categorical) {
          EXPECT_TRUE(close(numeric(i, j), gF(i, j), 1e-7)) << i << " " << j;
        }
      }
    }
  }
}

TEST(BasicApproximator, ScratchOnTheStackAndOnTheHeapGiveTheSameNumbers) {
  // 64 and 65 regressors, and 64 or 65 gradient entries of the regressors.
  for (const int64_t count : {32, 33, 64, 65}) {
    // With two inputs the gradient of the regressors has 2 * count entries: 32 gives 64 and 33
    // gives 66. The counts 64 and 65 do the same for the values, so both buffers are tried at 64
    // entries and just above.
    Matrix W(count, 2);
    for (int64_t k = 0; k < count; ++k) {
      W(k, 0) = 0.01 * static_cast<double>(k);
      W(k, 1) = -0.02 * static_cast<double>(k % 7);
    }
    const auto sigmoids = std::make_shared<BasicSigmoidsCollection>(W, Vector(count, 0.1));
    // Equal weights of 0.5 and a zero bias make the expected value half the sum of the regressors.
    Matrix V(1, count, 0.5);
    const std::unique_ptr<BasicApproximator> a(BasicApproximator::create(sigmoids, V, vec({0.0}), {}));
    const double x[2] = {0.3, -0.7};
    double f = 0.0, g[2];
    a->calc(x, 1, &f, 1, g, 2, GradientFMajor);
    Values psi(static_cast<std::size_t>(count));
    Matrix dpsi(count, 2);
    // The same regressors evaluated directly, with buffers owned by the test, give the reference
    // numbers.
    sigmoids->calc(x, 1, psi.data(), 1, dpsi.data, dpsi.ld, GradientFMajor);
    double want = 0.0, g0 = 0.0;
    for (int64_t k = 0; k < count; ++k) {
      want += 0.5 * psi[static_cast<std::size_t>(k)];
      // Only the derivative by the first input is summed and compared.
      g0 += 0.5 * dpsi(k, 0);
    }
    EXPECT_TRUE(close(want, f, 1e-14)) << count;
    EXPECT_TRUE(close(g0, g[0], 1e-14)) << count;
  }
}

TEST(BasicApproximator, FailingRegressorsGiveNaNInTheCallersLayout) {
  const RegressorCase c = designCase();
  const auto a = layerOver(c);
  // The 2.5 lies off the levels of the categorical input, which makes the design matrix fail.
  const double x[3] = {0.6, 2.5, 1.7};
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double f[2] = {0, 0};
    // The stride of 4 is wider than either layout, so each row has spare entries. They start as
    // 5.0 and must keep that value.
    Values g(12, 5.0);
    EXPECT_FALSE(a->calc(x, 1, f, 1, g.data(), 4, order));
    EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
    // By outputs the block is 2 by 3 and leaves one spare entry a row; by inputs it is 3 by 2 and
    // leaves two. NaN is expected inside the block and nowhere else in the rows visited.
    const int64_t rows = order == GradientFMajor ? 2 : 3, cols = order == GradientFMajor ? 3 : 2;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t k = 0; k < 4; ++k) EXPECT_EQ(k < cols, std::isnan(g[static_cast<std::size_t>(r * 4 + k)]));
  }
  // A null input is refused even when neither values nor gradient are requested.
  EXPECT_THROW(a->calc(nullptr, 1, nullptr, 0, nullptr, 0, GradientFMajor), ex::NullPointerException);
  // An unknown layout is refused after the values.
  const RegressorCase s = sigmoidCase();
  const auto b = layerOver(s);
  double f[2] = {0, 0}, g[4];
  EXPECT_THROW(b->calc(s.point.data(), 1, f, 1, g, 2, static_cast<GradientOutputOrder>(3)), ex::UnknownEnumerator);
  // The buffer started at zero, so a nonzero entry shows that the values were written before the
  // exception.
  EXPECT_NE(0.0, f[0]);
}

TEST(BasicApproximator, CreateRefusesWhatDoesNotFit) {
  // These sigmoids have three outputs, so a fitting weight matrix has three columns.
  const auto sigmoids = sigmoidCase().function;
  EXPECT_EQ("Null pointer to the regressors function given",
            messageOf([] { BasicApproximator::create(nullptr, Matrix(1, 1), vec({0}), {}); }));
  // The same call as above, now for the type of the exception and not its text.
  EXPECT_THROW(BasicApproximator::create(nullptr, Matrix(1, 1), vec({0}), {}), ex::NullPointerException);
  // An empty index list gives a collection without outputs. The 1-by-0 weights conform to it, so
  // the refusal has to come from the check for zero regressors.
  EXPECT_EQ("0-dimensional regressors function given", messageOf([] {
              BasicApproximator::create(std::make_shared<LinearFunctionsCollection>(2, linalg::IndexVector()),
                                        Matrix(1, 0), vec({0}), {});
            }));
  EXPECT_EQ("Output dimensionality of the regressors function doesn't conform weights matrix: 3 != 2",
            messageOf([&] { BasicApproximator::create(sigmoids, Matrix(1, 2), vec({0}), {}); }));
  // The weights fit the regressors this time, which leaves the two biases against one row as the
  // only mismatch.
  EXPECT_EQ("The weights matrix doesn't conform bias vector: 1 != 2", messageOf([&] {
              BasicApproximator::create(sigmoids, Matrix(1, 3), vec({0, 1}), {});
            }));
  // The expected size is 4 for three regressors because the covariance has a further row and
  // column for the constant term, the one createSmoothClone splits off as the bias.
  HDAStaticSmoothingParameters record;
  record.penalizedCovariance = Matrix(2, 2, 0.0);
  EXPECT_EQ("Invalid penalized covariance matrix dimensionality: 2-by-2 (4-by-4 expected)",
            messageOf([&] { BasicApproximator::create(sigmoids, Matrix(1, 3), vec({0}), record); }));
}

TEST(BasicApproximator, TunableParametersAndTheirJacobian) {
  // Over linear functions (no parameters of their own): V00, V01, b0, V10, V11, b1.
  const auto linear = std::make_shared<LinearFunctionsCollection>(3, indices({2, 0}));
  // The regressors are the inputs 2 and 0 themselves, so the model's six parameters all belong to
  // the output layer.
  const std::unique_ptr<BasicApproximator> a(BasicApproximator::create(linear, mat({{1, 2}, {3, 4}}), vec({5, 6}), {}));
  EXPECT_EQ(6, a->tunableParametersCount());
  Values p(6);
  a->readAllParameters(p.data(), 1);
  // Each output's weights are followed by its bias, so {1, 2} with 5 comes before {3, 4} with 6.
  EXPECT_EQ(Values({1, 2, 5, 3, 4, 6}), p);
  const double x[3] = {0.5, -1, 2};
  double before[2], after[2];
  a->calc(x, 1, before, 1, nullptr, 0, GradientFMajor);
  // Writing back what was just read must leave the model unchanged, hence the exact comparison
  // below.
  a->writeAllParameters(p.data(), 1);
  a->calc(x, 1, after, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(Values(before, before + 2), Values(after, after + 2));
  EXPECT_THROW(a->readAllParameters(nullptr, 1), ex::NullPointerException);

  // Over sigmoids the regressors' parameters come first.
  for (RegressorCase c : {sigmoidCase(), rbfCase(), designCase()}) {
    SCOPED_TRACE(c.name);
    // The model shares the regressors it is given, and writing its parameters also writes theirs.
    // The clone keeps such writes away from the function held by the case.
    const std::shared_ptr<SomeFunction> regressors(c.function->clone());
    const std::unique_ptr<BasicApproximator> b(
        BasicApproximator::create(regressors, layerWeights(regressors->sizeF()), vec({1.0, -2.0}), {}));
    const int64_t P = b->tunableParametersCount();
    const Matrix numeric = centralParametersJacobian(*b, c.point);
    DenseTarget rows(2, P), columns(P, 2);
    // Null outputs make the model evaluate the regressors itself instead of taking values from the
    // caller.
    b->calculateParametersJacobian(c.point.data(), 1, rows, GradientFMajor, nullptr, 0);
    b->calculateParametersJacobian(c.point.data(), 1, columns, GradientXMajor, nullptr, 0);
    for (int64_t i = 0; i < 2; ++i)
      for (int64_t k = 0; k < P; ++k) {
        // The loose bound allows for the error of the differences; the two layouts of the analytic
        // Jacobian have to agree much more closely.
        EXPECT_TRUE(close(numeric(i, k), rows.m(i, k), 1e-7)) << i << " " << k;
        EXPECT_TRUE(close(rows.m(i, k), columns.m(k, i), 1e-15));
      }
  }
}

TEST(BasicApproximator, OutputDescriptions) {
  // Regressors: a constant sigmoid tanh(0.5), one of input 0, a constant tanh(-1).
  const auto sigmoids = std::make_shared<BasicSigmoidsCollection>(mat({{0, 0}, {1, 0}, {0, 0}}), vec({0.5, 0.0, -1.0}));
  const std::unique_ptr<BasicApproximator> a(
      BasicApproximator::create(sigmoids, mat({{0, 0, 0}, {2, 0, 3}, {0, kNaN, 0}}), vec({7, 1, 0}), {}));
  // All weights of this output are zero, which leaves its bias of 7.
  const auto zero = a->variableInfo(Causality::Output, 0);
  EXPECT_EQ(Kind::Constant, zero.variability);
  EXPECT_EQ(7.0, zero.values[0]);
  // The weights 2 and 3 meet only the constant sigmoids, so the output is constant although one
  // regressor varies: about 1 + 0.924 - 2.285 = -0.361.
  const auto constants = a->variableInfo(Causality::Output, 1);
  EXPECT_EQ(Kind::Constant, constants.variability);
  EXPECT_TRUE(close(1 + 2 * std::tanh(0.5) + 3 * std::tanh(-1.0), constants.values[0], 1e-14));
  // A NaN weight is not skipped: the variable regressor enters.
  EXPECT_EQ(Kind::Continuous, a->variableInfo(Causality::Output, 2).variability);
  EXPECT_EQ(2, a->variableInfo(Causality::Output, 2).index);
  // Input 1 has a zero weight in every sigmoid, so the layer inherits the neglect from its
  // regressors.
  EXPECT_EQ(Kind::Neglected, a->variableInfo(Causality::Input, 1).variability);
  // The model has three outputs, so index 3 is the first one out of range.
  EXPECT_THROW(a->variableInfo(Causality::Output, 3), ex::WrongArgumentException);
}

TEST(BasicApproximator, PublishedSurfaceOfADesignMatrix) {
  const RegressorCase c = designCase();
  const auto a = layerOver(c);
  // For output 0 the first entry is 0.5 + 1 = 1.5 and for output 1 it is 1 - 2 = -1; the other
  // columns are the layer's weights as they stand.
  const Matrix weights = a->getParameterValue("/RegressionSurface.Weights");
  const Matrix V = layerWeights(7);
  ASSERT_EQ(2, weights.rows);
  ASSERT_EQ(7, weights.cols);
  // The bias joins the constant term.
  for (int64_t i = 0; i < 2; ++i)
    for (int64_t k = 0; k < 7; ++k) EXPECT_EQ(V(i, k) + (k == 0 ? (i == 0 ? 1.0 : -2.0) : 0.0), weights(i, k));
  // Sigmoids publish nothing, and so publishes nothing the layer over them.
  std::set<std::string> names;
  layerOver(sigmoidCase())->listParameters(names);
  EXPECT_TRUE(names.empty());
}

TEST(BasicApproximator, OutputSelectionAndCopies) {
  const RegressorCase c = rbfCase();
  const auto a = layerOver(c);
  const int64_t last[1] = {1};
  const std::unique_ptr<SomeFunction> one(a->rearrangeOutputs(1, last));
  double f[2], g = 0.0;
  a->calc(c.point.data(), 1, f, 1, nullptr, 0, GradientFMajor);
  one->calc(c.point.data(), 1, &g, 1, nullptr, 0, GradientFMajor);
  // Exact equality: selecting an output must not change how its sum is formed.
  EXPECT_EQ(f[1], g);
  const int64_t both[2] = {0, 1};
  // Both indices are valid, yet a request for as many outputs as the model has is refused.
  EXPECT_THROW(a->rearrangeOutputs(2, both), linalg::IndexOutOfBounds);
  EXPECT_THROW(a->rearrangeOutputs(1, nullptr), ex::NullPointerException);
  // With two outputs, index 2 is one past the end.
  const int64_t outside[1] = {2};
  EXPECT_THROW(a->rearrangeOutputs(1, outside), linalg::IndexOutOfBounds);

  // A clone owns its parts; the model shares its regressors with its creator.
  EXPECT_EQ(c.function.get(), a->regressors().get());
  const std::unique_ptr<SomeFunction> copy(a->clone());
  const auto& b = dynamic_cast<const BasicApproximator&>(*copy);
  // Regressors and weights must both be separate objects, or the write below would reach the copy
  // too.
  EXPECT_NE(a->regressors().get(), b.regressors().get());
  EXPECT_NE(a->weights().data, b.weights().data);
  // Zeroes the output layer and the regressors of the original. The copy must still return the
  // values computed at the start of the test.
  a->writeAllParameters(Values(static_cast<std::size_t>(a->tunableParametersCount()), 0.0).data(), 1);
  double h[2];
  b.calc(c.point.data(), 1, h, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(Values(f, f + 2), Values(h, h + 2));
}

// Weights whose sums show their order in the last bits.
Matrix unevenWeights(int64_t m, int64_t nPsi) {
  Matrix V(m, nPsi);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t r = 0; r < nPsi; ++r)
      V(i, r) = 0.37 * std::sin(1.3 * static_cast<double>(i) + 0.7 * static_cast<double>(r) + 0.1) -
                0.011 * static_cast<double>(i + r);
  return V;
}

// A full quadratic surface of three inputs: every term a product of two of x_j, x_j^2 and
// 1, the form the design matrix evaluates four points at a time.
RegressorCase quadraticDesignCase() {
  // Rows are inputs, columns are terms and entries are powers: (2, 0, 0) is x_0^2 and (1, 1, 0) is
  // x_0 x_1. The ten columns are the constant, three linear and six quadratic terms.
  const Matrix T =
      mat({{0, 1, 0, 0, 2, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 1, 0, 2, 1, 0}, {0, 0, 0, 1, 0, 0, 1, 0, 1, 2}});
  // The null entry stands where expected values would go; the batch test compares two evaluations
  // and needs none.
  return {"quadratic design matrix",
          std::shared_ptr<SomeFunction>(DesignMatrix::create(T, {})),
          nullptr,
          {0.4, -1.2, 0.9},
          {}};
}

// Sigmoids of six inputs, whose affine sums take the four-lane part of their dot product.
RegressorCase wideSigmoidCase() {
  // Six inputs run both loops of the dot product: inputs 0 to 3 go through the block of four, 4
  // and 5 through the remainder.
  Matrix W = unevenWeights(3, 6);
  return {"sigmoids of six inputs",
          std::make_shared<BasicSigmoidsCollection>(W, vec({0.1, -0.4, 0.7})),
          nullptr,
          {0.3, -0.2, 0.5, 0.9, -0.6, 0.1},
          {}};
}

TEST(BasicApproximator, BatchValuesHaveTheBitsOfThePointValues) {
  // 203 points: several runs of the batch and a last group of fewer than four points. The
  // categorical input of the design matrix is off its levels at every 50th point, where
  // the evaluation fails.
  const int64_t count = 203;
  // The shared cases are extended here by two that reach the four-point paths of the design matrix
  // and of the sigmoids.
  std::vector<RegressorCase> cases = regressorCases();
  cases.push_back(quadraticDesignCase());
  cases.push_back(wideSigmoidCase());
  for (const RegressorCase& c : cases) {
    const int64_t d = c.function->sizeX(), nPsi = c.function->sizeF();
    Values x(static_cast<std::size_t>(count * d));
    for (int64_t p = 0; p < count; ++p)
      for (int64_t j = 0; j < d; ++j) {
        const bool categorical = std::find(c.categorical.begin(), c.categorical.end(), j) != c.categorical.end();
        // Categorical inputs cycle through 1, 2 and 3, except at the points 7, 57, 107 and 157,
        // which get 2.5. The other inputs swing around the point of the case by up to 0.9.
        x[static_cast<std::size_t>(p * d + j)] =
            categorical ? (p % 50 == 7 ? 2.5 : static_cast<double>(1 + p % 3))
                        : c.point[static_cast<std::size_t>(j)] + 0.9 * std::sin(0.37 * static_cast<double>(p * d + j));
      }
    // The regressors are tested bare, below layers of one and three outputs, and below a weighted
    // sum of two layers, so a difference can be traced to the level where it starts.
    const std::vector<std::pair<std::string, std::shared_ptr<SomeFunction>>> functions = {
        {"regressors", c.function},
        {"one output",
         std::shared_ptr<SomeFunction>(BasicApproximator::create(c.function, unevenWeights(1, nPsi), vec({0.3}), {}))},
        {"three outputs", std::shared_ptr<SomeFunction>(BasicApproximator::create(c.function, unevenWeights(3, nPsi),
                                                                                  vec({0.3, -1.7, 2.9}), {}))},
        {"weighted sum", std::shared_ptr<SomeFunction>(WeightedAccumulator::create(
                             {std::shared_ptr<SomeFunction>(
                                  BasicApproximator::create(c.function, unevenWeights(2, nPsi), vec({0.3, -1.7}), {})),
                              std::shared_ptr<SomeFunction>(
                                  BasicApproximator::create(c.function, unevenWeights(2, nPsi), vec({1.1, 0.2}), {}))},
                             vec({0.37, -1.3}), true))}};
    for (const auto& [what, f] : functions) {
      const int64_t m = f->sizeF();
      // Point-major values, and output-major ones (the points of an output side by side).
      for (const bool pointMajor : {true, false}) {
        SCOPED_TRACE(c.name + ", " + what + (pointMajor ? ", point-major" : ", output-major"));
        // Value i of point p lies at p * ldF + i * incF. With three outputs, output 2 of point 5
        // is entry 17 point-major and entry 5 + 2 * 203 = 411 output-major.
        const int64_t ldF = pointMajor ? m : 1, incF = pointMajor ? 1 : count;
        Values batch(static_cast<std::size_t>(count * m), 0.0), single(static_cast<std::size_t>(m));
        bool valid = true;
        const bool all = f->calcBatch(count, x.data(), d, 1, batch.data(), ldF, incF);
        for (int64_t p = 0; p < count; ++p) {
          // The call stands before the && so that it still runs after an earlier failure;
          // otherwise single would keep the values of a previous point.
          valid = f->calc(x.data() + p * d, 1, single.data(), 1, nullptr, 0, GradientFMajor) && valid;
          // Bytes are compared because == would reject equal NaN results of failed points and
          // would accept 0.0 for -0.0.
          for (int64_t i = 0; i < m; ++i)
            ASSERT_EQ(0, std::memcmp(&single[static_cast<std::size_t>(i)],
                                     &batch[static_cast<std::size_t>(p * ldF + i * incF)], sizeof(double)))
                << "point " << p << ", output " << i;
        }
        // The batch must report failure as soon as one of its points fails, and still fill in the
        // others.
        EXPECT_EQ(valid, all);
        // Guards the test data: the cases with a categorical input have to contain failing points,
        // and the others must have none.
        EXPECT_EQ(c.categorical.empty(), valid);
      }
    }
  }
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
