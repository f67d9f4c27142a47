// The generated C99, Octave and C# code of tensor approximators of every factor kind,
// with categorical groups of one and several inputs, compiled and run against the
// library's values and gradients; and fixed texts of the routines.

#include "tarn/codegen/RecordingCSharpGenerator.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactor1D.h"
#include "tarn/ta/TensorApproximator.h"
#include "tarn/ta/TensorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
using m::SomeFunction;
using m::HDA2::testing::CodeCase;
using m::HDA2::testing::Values;
using ta::TensorApproximator;
using ta::testing::indices;
constexpr auto levels = ta::testing::rows;
using ta::testing::splineFactor;

std::shared_ptr<ta::TensorFactor> mean(int64_t size) {
  return std::shared_ptr<ta::TensorFactor>(ta::MeanTensorFactor::create(size));
}

// Grid values of block b on a grid of the given shape.
la::FNDArray grid(const la::IndexVector& shape, int64_t b) {
  la::FNDArray t;
  t.setShape(shape);
  for (int64_t k = 0; k < t.totalElements(); ++k)
    t.data[k] = std::sin(0.37 * static_cast<double>(k) + static_cast<double>(b)) + 0.1 * static_cast<double>(b);
  return t;
}

std::shared_ptr<SomeFunction> assemble(int64_t inputs, int64_t outputs, std::vector<la::IndexVector> axes,
                                       const la::IndexVector& shape,
                                       std::vector<std::vector<std::shared_ptr<ta::TensorFactor>>> factors,
                                       bool componentwise, std::vector<TensorApproximator::DiscreteGroup> groups) {
  int64_t classes = 1;
  for (const auto& g : groups) classes *= g.levels.rows;
  std::vector<la::FNDArray> values;
  for (int64_t b = 0; b < classes * outputs; ++b) values.push_back(grid(shape, b));
  return std::shared_ptr<SomeFunction>(TensorApproximator::assemble(inputs, outputs, std::move(axes), values,
                                                                    std::move(factors), componentwise, false,
                                                                    std::move(groups), la::Matrix()));
}

std::vector<CodeCase> codeCases() {
  std::vector<CodeCase> cases;
  // Points off the knots of the splines (data interval [2, 6] for 9 nodes, [-1, 1] for 7),
  // beyond the data intervals within the knots (7.5, 0.5, 1.4) and past the last knots
  // (10, -2.9), where the splines continue linearly.
  const std::vector<double> xs = {2.1, 3.3, 4.4, 5.9, 7.5, 0.5, 10.0}, ys = {-0.9, 0.05, 0.6, 1.4, -2.9};
  {
    std::vector<Values> points;
    for (double x : xs)
      for (double y : ys) points.push_back({x, y});
    cases.push_back(
        {"two spline axes, one factor per block",
         assemble(2, 2, {indices({0}), indices({1})}, indices({9, 7}),
                  {{splineFactor(2, 6, 9), splineFactor(2, 6, 9)}, {splineFactor(-1, 1, 7), splineFactor(-1, 1, 7)}},
                  true, {}),
         points});
  }
  {
    // Input 1 categorical (levels 0.5, 2), inputs 0 and 3 a mean axis, input 2 a spline
    // axis of two inputs (input 4 constant).
    std::vector<Values> points;
    for (double level : {0.5, 2.0, 1.0})
      for (double x : xs) points.push_back({0.3, level, x, -1.0, 5.0});
    cases.push_back(
        {"shared factors and one categorical input",
         assemble(5, 2, {indices({2, 4}), indices({0, 3})}, indices({9, 3}), {{splineFactor(2, 6, 9, 2, 0)}, {mean(2)}},
                  false, {{indices({1}), levels({{0.5}, {2.0}})}}),
         points});
  }
  {
    // Two groups: inputs (1, 2) with three combinations, input 3 with one level that
    // only 17 digits write exactly.
    std::vector<Values> points;
    const double odd = 0.1 + 0.2;
    for (const auto& c : std::vector<std::vector<double>>{{1, 0}, {0, 1}, {1, 1}, {0, 0}})
      for (double x : {2.1, 4.4}) {
        points.push_back({x, c[0], c[1], odd});
        points.push_back({x, c[0], c[1], 0.3});
      }
    cases.push_back({"a group of two inputs and a single-level group",
                     assemble(4, 1, {indices({0})}, indices({9}), {{splineFactor(2, 6, 9)}}, false,
                              {{indices({1, 2}), levels({{1, 0}, {0, 1}, {1, 1}})}, {indices({3}), levels({{odd}})}}),
                     points});
  }
  {
    // A group of three inputs: the search compares whole combinations.
    std::vector<Values> points;
    for (const auto& c : std::vector<std::vector<double>>{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 0}})
      points.push_back({c[0], 3.7, c[1], c[2]});
    cases.push_back({"a group of three inputs",
                     assemble(4, 1, {indices({1})}, indices({9}), {{splineFactor(2, 6, 9)}}, false,
                              {{indices({0, 2, 3}), levels({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}})}}),
                     points});
  }
  {
    // A linear axis (input 1) and a spline axis (input 0), one factor per block.
    std::vector<Values> points;
    for (double x : xs)
      for (double y : {1.5, 2.2, 4.0}) points.push_back({x, y});
    cases.push_back({"a linear axis",
                     assemble(2, 2, {indices({0}), indices({1})}, indices({9, 5}),
                              {{splineFactor(2, 6, 9), splineFactor(2, 6, 9)},
                               {ta::testing::lrFactor(1, 3, 5), ta::testing::lrFactor(1, 3, 5)}},
                              true, {}),
                     points});
  }
  {
    // A piecewise-linear axis over input 1 of a two-input group (input 2 constant), with
    // points outside its knots, and a spline axis.
    std::vector<Values> points;
    for (double x : {2.1, 4.4})
      for (double y : {-2.0, 0.0, 0.5, 1.0, 2.5, 3.0, 4.0}) points.push_back({x, y, 1.0});
    std::shared_ptr<ta::TensorFactor> pla = std::make_shared<ta::PLATensorFactor1D>(2, 0, m::testing::vec({0, 1, 3}));
    cases.push_back(
        {"a piecewise-linear axis",
         assemble(3, 1, {indices({0}), indices({1, 2})}, indices({9, 3}), {{splineFactor(2, 6, 9)}, {pla}}, false, {}),
         points});
  }
  {
    // Piecewise-linear axes over a triangulation of two inputs, with points inside and
    // outside the hull: all inputs of the group, and inputs 0 and 2 of a three-input
    // group (input 1 not used).
    std::vector<Values> points, wide;
    for (double x : {2.1, 4.4})
      for (const auto& p : std::vector<std::pair<double, double>>{
               {0.25, 0.5}, {0.8, 0.1}, {1.0, 1.0}, {1.5, 1.2}, {-0.5, 0.3}, {0.4, -2.0}}) {
        points.push_back({x, p.first, p.second});
        wide.push_back({x, p.first, 7.0, p.second});
      }
    cases.push_back(
        {"a piecewise-linear axis of two inputs",
         assemble(3, 1, {indices({0}), indices({1, 2})}, indices({9, 4}),
                  {{splineFactor(2, 6, 9)}, {ta::testing::plaSquareFactor(2, indices({0, 1}), true)}}, false, {}),
         points});
    cases.push_back(
        {"a piecewise-linear axis of inputs 0 and 2 of three",
         assemble(4, 2, {indices({0}), indices({1, 2, 3})}, indices({9, 4}),
                  {{splineFactor(2, 6, 9)}, {ta::testing::plaSquareFactor(3, indices({0, 2}), true)}}, false, {}),
         wide});
  }
  {
    // HDA axes: one input with a spline axis, and four inputs (the intercept's gradient
    // then written by a loop).
    std::vector<Values> points, wide;
    for (double x : {2.1, 4.4})
      for (double y : {-1.5, 0.0, 0.7, 2.5}) {
        points.push_back({x, y});
        wide.push_back({y, 0.5 * y, x - 4.0, -y});
      }
    cases.push_back({"an HDA axis",
                     assemble(2, 2, {indices({0}), indices({1})}, indices({9, 5}),
                              {{splineFactor(2, 6, 9)}, {ta::testing::hdaFactor(-1, 2, 5)}}, false, {}),
                     points});
    cases.push_back(
        {"an HDA axis of four inputs",
         assemble(4, 1, {indices({0, 1, 2, 3})}, indices({6}), {{ta::testing::hdaFactor(-1, 1, 6, 4)}}, false, {}),
         wide});
  }
  {
    // A single-level group alone (no search routine) with one output.
    const double odd = 0.1 + 0.2;
    cases.push_back({"a single class",
                     assemble(2, 1, {indices({0})}, indices({9}), {{splineFactor(2, 6, 9)}}, false,
                              {{indices({1}), levels({{odd}})}}),
                     {{3.3, odd}, {3.3, 0.3}, {5.5, odd}}});
  }
  return cases;
}

// Models with Gaussian-process and sparse Gaussian-process axes: plain and smoothed, the
// factor's group holding a constant input.
std::vector<CodeCase> gpCases() {
  std::vector<CodeCase> cases;
  std::vector<Values> points;
  for (double x : {2.1, 4.4, 5.9})
    for (double y : {-0.3, 0.4, 1.7, 2.5}) points.push_back({x, y, 5.0});
  const auto gp = ta::testing::gpFactor(0, 2, 5, 2, 0);
  cases.push_back(
      {"a Gaussian-process axis",
       assemble(3, 1, {indices({0}), indices({1, 2})}, indices({9, 5}), {{splineFactor(2, 6, 9)}, {gp}}, false, {}),
       points});
  const std::shared_ptr<SomeFunction> plain = cases.back().model;
  la::Matrix smoothing(1, 3, 0.4);
  cases.push_back({"a smoothed Gaussian-process axis",
                   std::shared_ptr<SomeFunction>(
                       dynamic_cast<const TensorApproximator&>(*plain).createSmoothClone(smoothing, true)),
                   points});
  // A sparse process of 4 base points among 7 axis points.
  cases.push_back({"a sparse Gaussian-process axis",
                   assemble(3, 1, {indices({0}), indices({1, 2})}, indices({9, 7}),
                            {{splineFactor(2, 6, 9)}, {ta::testing::sgpFactor(0, 2, 7, 4, true, 2, 0)}}, false, {}),
                   points});
  const std::shared_ptr<SomeFunction> sparse = cases.back().model;
  cases.push_back({"a smoothed sparse Gaussian-process axis",
                   std::shared_ptr<SomeFunction>(
                       dynamic_cast<const TensorApproximator&>(*sparse).createSmoothClone(smoothing, true)),
                   points});
  return cases;
}

TEST(TensorApproximatorCode, GaussianProcessAxesInEveryLanguage) {
  m::HDA2::testing::expectC99Reproduces(gpCases());
  m::HDA2::testing::expectOctaveReproduces(gpCases());
  m::HDA2::testing::expectCSharpReproduces(gpCases());
}

TEST(TensorApproximatorCode, C99ReproducesTheLibrary) { m::HDA2::testing::expectC99Reproduces(codeCases()); }

TEST(TensorApproximatorCode, OctaveReproducesTheLibrary) { m::HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(TensorApproximatorCode, CSharpReproducesTheLibrary) { m::HDA2::testing::expectCSharpReproduces(codeCases()); }

TEST(TensorApproximatorCode, FixedTexts) {
  using m::testing::RecordingHRFWriter;
  // The predicate of a group of three inputs decides at the last position first.
  RecordingHRFWriter predicate("less");
  TensorApproximator::generateLessSubvectorPredicateFunction(indices({4, 7, 9}), predicate);
  EXPECT_EQ(predicate.body,
            "  if(X[9 * incX] != Y[2 * incY]) {\n    *isLess = X[9 * incX] < Y[2 * incY];\n"
            "  } else if(X[7 * incX] != Y[1 * incY]) {\n    *isLess = X[7 * incX] < Y[1 * incY];\n"
            "  } else  {\n    *isLess = X[4 * incX] < Y[0 * incY];\n  }\n");
  EXPECT_EQ(predicate.description, "tensor approximation: compare two vectors predicate");
  RecordingHRFWriter octave("less", 1);
  EXPECT_THROW(TensorApproximator::generateLessSubvectorPredicateFunction(indices({1}), octave),
               qv::toolbox::exception::NotImplementedException);

  const std::vector<CodeCase> cases = codeCases();
  const auto& shared = dynamic_cast<const TensorApproximator&>(*cases[1].model);
  RecordingHRFWriter model("model", 2);
  shared.writeHRF(model);
  // The model's evaluation is a routine of its own, behind the far-field continuation.
  ASSERT_EQ(model.nested.size(), 1u);
  const RecordingHRFWriter& evaluation = *model.nested[0];
  const std::string texts = model.body + evaluation.body;
  for (const char* fragment :
       {"  static const struct Alpha {\n    const double* _data; /* pointer to ND-array data */\n    int _dim[2]; /* "
        "ND-array dimensions */\n",
        "        const int offset2 = 0;  /* just to make code generation easer */\n",
        "    if(outputBlockIndex == outputBlockBegin) {\n      /* approximators are the same */\n",
        "  if(outputBlockBegin >= 4) {\n    /* invalid categoria - return NaNs */\n", "  outputBlockBegin *= 2;\n",
        "      const double NaN = doubleQNAN();\n", "        gradF[indexF * incGradF + 1 * incGradX] = NaN;\n"})
    EXPECT_NE(texts.find(fragment), std::string::npos) << fragment << "\n" << texts;
  // One routine per factor object and one class search.
  EXPECT_EQ(evaluation.nested.size(), 3u);
  // Another foreign language is refused, by the model and by its factors.
  m::testing::RecordingCSharpGenerator other;
  other.languageCode = 1;
  for (const std::function<void()>& exportTo : std::vector<std::function<void()>>{
           [&] { shared.exportModel(other); }, [&] { shared.factor(0, 0).exportCalculateRegressors(other, "f"); },
           [&] { shared.factor(1, 0).exportCalculateRegressors(other, "f"); }}) {
    try {
      exportTo();
      ADD_FAILURE();
    } catch (const qv::toolbox::exception::NotImplementedException& e) {
      EXPECT_STREQ(e.what(), "The model supports export to C# only.");
    }
  }
  // The single class is tested inline, to the last digit of its level.
  const auto& single = dynamic_cast<const TensorApproximator&>(*cases.back().model);  // the single class
  RecordingHRFWriter inline_("model", 2);
  single.writeHRF(inline_);
  ASSERT_EQ(inline_.nested.size(), 1u);
  EXPECT_NE(inline_.nested[0]->body.find("  outputBlockBegin = (X[incX*1] == 0.30000000000000004) ? 0 : 1;\n"),
            std::string::npos)
      << inline_.nested[0]->body;
}

TEST(TensorApproximatorCode, HDAFactorInterceptGradientTexts) {
  using m::testing::RecordingHRFWriter;
  RecordingHRFWriter three("f", 2), four("f", 2);
  ta::testing::hdaFactor(-1, 1, 5, 3)->writeHRF(three);
  ta::testing::hdaFactor(-1, 1, 5, 4)->writeHRF(four);
  for (const char* fragment : {"  *nonzeroLength = 4;\n", "    F[3 * incF] = 1.;\n",
                               "    double* const interceptGradient = gradF + 3 * nextDF;\n",
                               "\n    interceptGradient[0 * nextDX] = 0.;\n    interceptGradient[1 * nextDX] = 0.;\n"
                               "    interceptGradient[2 * nextDX] = 0.;\n  }\n"})
    EXPECT_NE(three.body.find(fragment), std::string::npos) << fragment << "\n" << three.body;
  EXPECT_NE(four.body.find("    int j;\n\n    for(j = 0; j < 4; ++ j) {\n      interceptGradient[j * nextDX] = 0.;\n"),
            std::string::npos)
      << four.body;
  EXPECT_EQ(three.description, "HDA tensor factor");
}

}  // namespace
