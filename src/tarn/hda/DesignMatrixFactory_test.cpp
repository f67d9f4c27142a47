// The design-matrix factory: the term lists of every flag combination over continuous and
// categorical inputs in their order, the surface types and results it records, the
// categorical levels from the data or declared, its refusals, and the regression matrix
// of a set of points, evaluated on the worker pool.

#include "tarn/hda/DesignMatrixFactory.h"

#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/HdaTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {
namespace {

using namespace testing;
namespace ex = ::qv::toolbox::exception;
using Factory = DesignMatrixFactory;

// The terms as one row per term (the factory keeps one column per term); NaN written as -9.
Rows termsOf(const Factory& f) {
  Rows rows;
  for (int64_t t = 0; t < f.terms().cols; ++t) {
    std::vector<double> row;
    for (int64_t i = 0; i < f.terms().rows; ++i) row.push_back(std::isnan(f.terms()(i, t)) ? -9 : f.terms()(i, t));
    rows.push_back(row);
  }
  return rows;
}

TEST(DesignMatrixFactory, TermsOfEveryKindInTheirOrder) {
  // Inputs: x0 continuous, c1 categorical with levels 1, 2, 3, x2 continuous.
  const Matrix points = mat({{0.5, 1, 2}, {1.5, 3, 0}, {-1, 2, 1}, {0, 1, 5}});
  struct Case {
    int flags;
    Rows terms;
    int surface;
  };
  const double N = -9;  // a categorical input that does not take part
  const Case cases[] = {
      {0x1, {{0, N, 0}}, Factory::Linear},
      {0x2, {{1, N, 0}, {0, 2, 0}, {0, 3, 0}, {0, N, 1}}, Factory::Linear},
      {0x4, {{1, 2, 0}, {1, 3, 0}, {1, N, 1}, {0, 2, 1}, {0, 3, 1}}, Factory::Interaction},
      {0x8, {{2, N, 0}, {0, N, 2}}, Factory::PureQuadratic},
      {0xA, {{1, N, 0}, {0, 2, 0}, {0, 3, 0}, {0, N, 1}, {2, N, 0}, {0, N, 2}}, Factory::PureQuadratic},
      {0x6,
       {{1, N, 0}, {0, 2, 0}, {0, 3, 0}, {0, N, 1}, {1, 2, 0}, {1, 3, 0}, {1, N, 1}, {0, 2, 1}, {0, 3, 1}},
       Factory::Interaction},
      {0xF,
       {{0, N, 0},
        {1, N, 0},
        {0, 2, 0},
        {0, 3, 0},
        {0, N, 1},
        {1, 2, 0},
        {1, 3, 0},
        {1, N, 1},
        {0, 2, 1},
        {0, 3, 1},
        {2, N, 0},
        {0, N, 2}},
       Factory::Quadratic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Factory f(points);
    f.initCategoricalVariables(std::vector<unsigned int>{1});
    toolbox::options::OptionsMap results;
    f.createModel(c.flags, results);
    EXPECT_EQ(c.terms, termsOf(f));
    EXPECT_EQ(Factory::surfaceTypeName(c.surface), std::get<std::string>(results.at("/RSM/SurfaceType")));
    EXPECT_EQ("[1]", std::get<std::string>(results.at("/RSM/CategoricalVariables")));
    EXPECT_EQ(Values({1, 2, 3}), model::testing::values(f.categoricalVariables().at(1)));
  }
}

TEST(DesignMatrixFactory, ContinuousInputsAndTwoCategoricalOnes) {
  // Flags 0xE over two continuous inputs: x1, x2, x1 x2, x1^2, x2^2; quadratic.
  Factory f(mat({{1, 2}, {3, 4}}));
  toolbox::options::OptionsMap results;
  f.createModel(0xE, results);
  EXPECT_EQ(Rows({{1, 0}, {0, 1}, {1, 1}, {2, 0}, {0, 2}}), termsOf(f));
  EXPECT_EQ("quadratic", std::get<std::string>(results.at("/RSM/SurfaceType")));
  EXPECT_EQ(0u, results.count("/RSM/CategoricalVariables"));
  // Two categorical inputs: the pairs of their non-reference levels, those of the second
  // input outside, those of the first inside.
  Factory g(mat({{1, 10}, {2, 20}, {3, 30}, {1, 40}}));
  g.initCategoricalVariables({{0, vec({1, 2, 3})}, {1, vec({40, 10, 20, 30})}});
  g.createModel(0x4, results);
  EXPECT_EQ(Rows({{2, 20}, {3, 20}, {2, 30}, {3, 30}, {2, 40}, {3, 40}}), termsOf(g));
  EXPECT_EQ("[0, 1]", std::get<std::string>(results.at("/RSM/CategoricalVariables")));
  // A categorical input gets no square; a single level no linear term.
  Factory h(mat({{1, 5}, {1, 6}}));
  h.initCategoricalVariables(std::vector<unsigned int>{0});
  h.createModel(0xA, results);
  EXPECT_EQ(Rows({{-9, 1}, {-9, 2}}), termsOf(h));
  // The constant term alone is a linear surface.
  Factory k(mat({{1}}));
  k.createModel(0x1, results);
  EXPECT_EQ("linear", std::get<std::string>(results.at("/RSM/SurfaceType")));
  // The design matrix built from the factory evaluates its terms.
  const std::unique_ptr<DesignMatrix> m(DesignMatrix::create(g.terms(), g.categoricalVariables()));
  const double x[2] = {3, 30};
  double v[6];
  ASSERT_TRUE(m->calc(x, 1, v, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(Values({0, 0, 0, 1, 0, 0}), Values(v, v + 6));
}

TEST(DesignMatrixFactory, Refusals) {
  Factory f(mat({{1, 2}, {1, 3}}));
  toolbox::options::OptionsMap results;
  EXPECT_EQ(
      "Can't create design model requested: 0x12 (0x10 flags are unknown)\nKnown flags are: 0x1(constant) "
      "0x2(linear) 0x4(interaction) 0x8(squared)",
      messageOf([&] { f.createModel(0x12, results); }));
  EXPECT_TRUE(results.empty());
  EXPECT_EQ("Invalid index of categorical variable given: 2. Valid range is [0, 2)", messageOf([&] {
              f.initCategoricalVariables(std::vector<unsigned int>{0, 2});
            }));
  // The variables set before the failing entry stay.
  EXPECT_EQ(1u, f.categoricalVariables().size());
  EXPECT_EQ("Invalid index of categorical variable given: -1. Valid range is [0, 2)", messageOf([&] {
              f.initCategoricalVariables({{-1, vec({1})}});
            }));
  EXPECT_EQ("The categorical variable #1 contains duplicated values: [ 2 3 ]", messageOf([&] {
              f.initCategoricalVariables({{1, vec({3, 2, 3})}});
            }));
  EXPECT_EQ("The dataset given contains invalid value of categorical variable #1: 3\nValid values are: [ 0.3 2 ]",
            messageOf([&] {
              f.initCategoricalVariables({{1, vec({2, 0.3})}});
            }));
  Factory precise(mat({{0.1 + 0.2}}));
  EXPECT_EQ("The dataset given contains invalid value of categorical variable #0: 0.3\nValid values are: [ 0.3 ]",
            messageOf([&] {
              precise.initCategoricalVariables({{0, vec({0.3})}});
            }));
  // Declared levels the data does not use stay.
  f.initCategoricalVariables({{1, vec({3, 2, 7})}});
  EXPECT_EQ(Values({2, 3, 7}), model::testing::values(f.categoricalVariables().at(1)));
}

TEST(DesignMatrixFactory, RegressionMatrixOfPoints) {
  // x continuous, c categorical with levels 1, 2, 3 (given out of order).
  const Matrix points = mat({{2, 3}, {-1, 1}, {0.5, 2}});
  const Matrix R = evaluateDesignMatrix(points, 0xF, {{1, vec({3, 1, 2})}});
  // constant, x, [c == 2], [c == 3], x [c == 2], x [c == 3], x^2
  const Rows want = {{1, 2, 0, 1, 0, 2, 4}, {1, -1, 0, 0, 0, 0, 1}, {1, 0.5, 1, 0, 0.5, 0, 0.25}};
  ASSERT_EQ(7, R.cols);
  for (int64_t r = 0; r < 3; ++r)
    for (int64_t t = 0; t < 7; ++t) EXPECT_EQ(want[static_cast<std::size_t>(r)][static_cast<std::size_t>(t)], R(r, t));
  // Many points on the pool give the rows of one point each.
  Matrix many(2000, 3);
  for (int64_t r = 0; r < many.rows; ++r)
    for (int64_t j = 0; j < 3; ++j) many(r, j) = 0.001 * static_cast<double>(r) - static_cast<double>(j);
  const Matrix all = evaluateDesignMatrix(many, 0xF, {});
  ASSERT_EQ(10, all.cols);
  for (const int64_t r : {int64_t(0), int64_t(777), int64_t(1999)}) {
    const Matrix one = evaluateDesignMatrix(many.subarray(r, r, 0, 2).clone(), 0xF, {});
    for (int64_t t = 0; t < 10; ++t) EXPECT_EQ(one(0, t), all(r, t));
  }
  EXPECT_THROW(evaluateDesignMatrix(points, 0x10, {}), ex::WrongArgumentException);
  EXPECT_THROW(evaluateDesignMatrix(points, 0x3, {{1, vec({1, 2})}}), ex::WrongArgumentException);
}

}  // namespace
}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
