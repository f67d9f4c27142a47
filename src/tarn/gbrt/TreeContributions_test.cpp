/*
 * Checks how a tree ensemble's output is split into one share per input plus a bias in the last
 * slot, and how batch evaluation compares with single calls. Small random trees and samples come
 * from seeded generators, so the order of the draws fixes the data of each test. The reference for
 * exact shares is an enumeration over sets of known variables that reads the node covers, so those
 * covers must be filled before it runs. Later tests move up to whole models, with categorical
 * inputs, an input encoder and different thread counts.
 */
#include "tarn/common/input/EncodingTestSupport.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/model/Sample.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace qv::k4core::model::GBRT;
using namespace qv::k4core::model::GBRT::testing;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::Sample;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A complete tree over vars variables with leaf values in tenths.
std::shared_ptr<RegressionTree> randomTree(int depth, uint32_t vars, std::mt19937& g) {
  // Leaf values run from -10.0 to 9.9: a draw of 57 modulo 200 gives 5.7 - 10 = -4.3.
  return tree(
      completeNodes(depth, firstVariables(vars), g, [&g] { return static_cast<float>(g() % 200) / 10.0f - 10.0f; }));
}

// Only the inputs are drawn, row by row; the output column is sized but not written here. Trees
// made afterwards from the same generator depend on rows and vars through the number of draws used
// up.
Sample randomSample(int rows, int vars, std::mt19937& g) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Sample s;
  s.inputs = Matrix(rows, vars);
  s.outputs = Matrix(rows, 1);
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < vars; ++j) s.inputs(r, j) = u(g);
  return s;
}

// The expected tree value when only the variables of the mask are known: known variables
// follow the point, unknown ones average the children by cover.
double conditionalValue(const RegressionTree& t, const double* x, unsigned mask, uint64_t i = 0) {
  // A leaf ends the recursion, so a variable that is never tested on the way down has no effect.
  if (t.isLeaf(i)) return t.nodes()[i].value;
  const RegressionTree::Branch b = t.branch(i);
  // The left child directly follows its parent in the node array and the right one lies leap
  // entries further on.
  const uint64_t left = i + 1, right = i + b.leap;
  if (mask & (1u << b.variable))
    return conditionalValue(t, x, mask, RegressionTree::goesLeft(x[b.variable], b) ? left : right);
  // The node's cover is the divisor, so the tree needs its statistics before this is called. With
  // child covers 30 and 10 and child values 1 and 5 the result is (30 * 1 + 10 * 5) / 40 = 2.
  const double c = t.statistics()[i].cover;
  return (t.statistics()[left].cover * conditionalValue(t, x, mask, left) +
          t.statistics()[right].cover * conditionalValue(t, x, mask, right)) /
         c;
}

// Shapley values of that game, by enumeration of the coalitions.
std::vector<double> bruteForce(const RegressionTree& t, const double* x, int n) {
  // Slots 0 to n-1 take the variables and slot n the bias, the same layout as the tested methods
  // write.
  std::vector<double> phi(static_cast<size_t>(n + 1), 0.0);
  std::vector<double> factorial(static_cast<size_t>(n + 1), 1.0);
  for (int k = 1; k <= n; ++k) factorial[static_cast<size_t>(k)] = factorial[static_cast<size_t>(k - 1)] * k;
  for (int i = 0; i < n; ++i)
    for (unsigned S = 0; S < (1u << n); ++S) {
      // Coalitions that already hold variable i are skipped; each remaining one is paired with
      // itself plus i below.
      if (S & (1u << i)) continue;
      const int s = __builtin_popcount(S);
      // The weight is s! (n-s-1)! / n!, the share of orderings in which exactly the members of S
      // come before i. For n = 4 and s = 1 it is 1 * 2 / 24 = 1/12.
      const double w = factorial[static_cast<size_t>(s)] * factorial[static_cast<size_t>(n - s - 1)] /
                       factorial[static_cast<size_t>(n)];
      phi[static_cast<size_t>(i)] += w * (conditionalValue(t, x, S | (1u << i)) - conditionalValue(t, x, S));
    }
  // With no variable known, each split averages its children, which leaves the cover-weighted mean
  // of the leaves.
  phi[static_cast<size_t>(n)] = conditionalValue(t, x, 0);
  return phi;
}

}  // namespace

TEST(TreeContributions, StumpGivesItsMeanAsBias) {
  const auto t = stump(1);
  const double x[2] = {0.9, 0.2};
  for (const bool approximate : {false, true}) {
    // The slots start at 9 so that a method which adds to them, or leaves the unused variable 0
    // unwritten, fails the checks.
    double c[3] = {9, 9, 9};
    const bool done = approximate ? t->approximateContributions(x, 1, c, 1, 3)
                                  : t->shapleyContributions(x, 1, c, 1, 3, ConditionalFeature::none, 0);
    ASSERT_TRUE(done);
    EXPECT_FLOAT_EQ(static_cast<float>(c[0]), 0.0f) << approximate;
    EXPECT_FLOAT_EQ(static_cast<float>(c[1]), -1.0f) << approximate;
    EXPECT_FLOAT_EQ(static_cast<float>(c[2]), 2.0f) << approximate;
  }
  // A tree without a split has nothing to credit to a variable, so its whole value 4 must land in
  // the bias.
  const auto lone = tree({leaf(4.0f, 1.0f)});
  double c[2];
  ASSERT_TRUE(lone->shapleyContributions(x, 1, c, 1, 2, ConditionalFeature::none, 0));
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 4.0);
}

TEST(TreeContributions, ExactValuesAreTheShapleyValuesOfTheCoverGame) {
  std::mt19937 g(11);
  const int n = 4;
  const Sample s = randomSample(300, n, g);
  for (int k = 0; k < 5; ++k) {
    const auto t = randomTree(4, n, g);
    // Both sides of the comparison need the covers of this sample: the tested method and
    // conditionalValue, which divides by them.
    ASSERT_TRUE(t->completeNodeStatistics(s, true));
    for (int p = 0; p < 10; ++p) {
      double x[n];
      for (double& v : x) v = static_cast<double>(g() % 1000) / 1000.0;
      // One point in ten lacks variable 1, so the direction taken by a missing value is compared
      // too.
      if (p == 3) x[1] = kNaN;
      double c[n + 1];
      ASSERT_TRUE(t->shapleyContributions(x, 1, c, 1, n + 1, ConditionalFeature::none, 0));
      const std::vector<double> expected = bruteForce(*t, x, n);
      for (int j = 0; j <= n; ++j) EXPECT_NEAR(c[j], expected[static_cast<size_t>(j)], 1e-4) << k << " " << j;
    }
  }
}

TEST(TreeContributions, ModelContributionsSumToTheRawOutputAndInteractionsAreSymmetric) {
  std::mt19937 g(5);
  const int n = 3;
  const Sample s = randomSample(200, n, g);
  BoostedRegression::Trees trees;
  for (int k = 0; k < 6; ++k) trees.push_back(randomTree(3, n, g));
  // The 0.5 given to the transformer is added to the sum of the trees and has to show up in the
  // contributions as well, as the last check of this test spells out.
  const std::unique_ptr<qv::k4core::model::SomeFunction> m(XGBoostFunction::create(
      n, RegressionOutputTransformer::createReplicator(0.5), {forest(trees)}, {}, s, {}, {}, {}));
  const XGBoostFunction& f = dynamic_cast<const XGBoostFunction&>(*m);
  Vector x(n);
  for (int j = 0; j < n; ++j) x[j] = 0.3 + 0.2 * j;
  double value = 0;
  m->calc(x.data, 1, &value, 1, nullptr, 1, qv::k4core::model::GradientFMajor);
  for (const bool approximate : {false, true}) {
    const Matrix c = f.predictContributions(x, approximate, false, 0, nullptr);
    ASSERT_EQ(c.cols, n + 1);
    double sum = 0;
    for (int j = 0; j <= n; ++j) sum += c(0, j);
    EXPECT_NEAR(sum, value, 1e-5) << approximate;
  }
  const Matrix plain = f.predictContributions(x, false, false, 0, nullptr);
  const Matrix inter = f.predictContributions(x, false, true, 0, nullptr);
  // An interaction matrix of n+1 by n+1 is flattened into one row, with pair (a, b) at a * (n+1) +
  // b. For n = 3, pair (1, 3) sits at 7 and its mirror (3, 1) at 13.
  ASSERT_EQ(inter.cols, (n + 1) * (n + 1));
  for (int a = 0; a <= n; ++a) {
    double row = 0;
    for (int b = 0; b <= n; ++b) {
      EXPECT_NEAR(inter(0, a * (n + 1) + b), inter(0, b * (n + 1) + a), 1e-12);
      row += inter(0, a * (n + 1) + b);
    }
    EXPECT_NEAR(row, plain(0, a), 1e-6) << a;
  }
  // A tree limit of 2 uses the first two trees.
  const Matrix two = f.predictContributions(x, false, false, 2, nullptr);
  // The two trees are added in single precision, the type predict returns, before the offset 0.5
  // joins in.
  float firstTwo = trees[0]->predict(x.data, 1);
  firstTwo += trees[1]->predict(x.data, 1);
  double total = 0;
  for (int j = 0; j <= n; ++j) total += two(0, j);
  EXPECT_NEAR(total, firstTwo + 0.5, 1e-5);
}

TEST(TreeContributions, CategoricalInputsAndFailures) {
  // Three levels become two indicator features, for levels 1 and 2, and input 1 follows as feature
  // 2. Level 3 has no indicator of its own and shows as two zeros.
  CategoricalLevels abc;
  abc[0] = Vector(3);
  abc[0][0] = 1;
  abc[0][1] = 2;
  abc[0][2] = 3;
  const auto t = stump(1);  // on the indicator of level 2
  const std::unique_ptr<qv::k4core::model::SomeFunction> m(
      XGBoostFunction::create(2, nullptr, {forest({t})}, {}, Sample(), {}, abc, {}));
  const XGBoostFunction& f = dynamic_cast<const XGBoostFunction&>(*m);
  Vector x(2);
  // Level 3 sets the tested indicator to 0, so the stump yields 2 - 1 = 1.
  x[0] = 3;
  x[1] = 0;
  const Matrix c = f.predictContributions(x, false, false, 0, nullptr);
  // Three columns, not four: the shares of both indicators are folded back into input 0.
  ASSERT_EQ(c.cols, 3);
  EXPECT_FLOAT_EQ(static_cast<float>(c(0, 0)), -1.0f);
  EXPECT_EQ(c(0, 1), 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(c(0, 2)), 2.0f);
  // Between two levels there is no nearest match: contributions throw here, whereas calc would
  // return false and NaN.
  x[0] = 2.5;
  EXPECT_EQ(messageOf([&] { f.predictContributions(x, false, false, 0, nullptr); }),
            "The categorical variable #0 has unknown category label: 2.5");
  EXPECT_EQ(messageOf([&] { f.predictContributions(Vector(3), false, false, 0, nullptr); }),
            "Invalid input vector dimensionality: 3 (2 expected)");
}

TEST(TreeContributions, SameBitsOnOneAndManyThreads) {
  std::mt19937 g(9);
  const int n = 5;
  const Sample s = randomSample(500, n, g);
  BoostedRegression::Trees trees;
  for (int k = 0; k < 40; ++k) trees.push_back(randomTree(5, n, g));
  const std::unique_ptr<qv::k4core::model::SomeFunction> m(
      XGBoostFunction::create(n, nullptr, {forest(trees)}, {}, s, {}, {}, {}));
  const XGBoostFunction& f = dynamic_cast<const XGBoostFunction&>(*m);
  Vector x(n, 0.45);
  qv::toolbox::parallel::setMaxThreads(1);
  const Matrix one = f.predictContributions(x, false, true, 0, nullptr);
  qv::toolbox::parallel::setMaxThreads(8);
  const Matrix many = f.predictContributions(x, false, true, 0, nullptr);
  // The comparison is exact. Floating-point sums depend on the order of addition, so the order in
  // which trees are combined must not vary with the thread count.
  for (int64_t j = 0; j < one.cols; ++j) EXPECT_EQ(one(0, j), many(0, j)) << j;
}

// Interactions over the inputs of an encoder: a three-level input dummy-coded in two
// columns and a plain one. The block is symmetric, each row sums to the plain contribution
// of its input (the bias row and column hold the bias alone), for a known level, an
// unknown one (NaN codes) and a missing plain value.
TEST(TreeContributions, InteractionsOverTheInputsOfAnEncoder) {
  namespace m = qv::k4core::model;
  std::mt19937 g(17);
  const Sample s = randomSample(300, 3, g);
  BoostedRegression::Trees trees;
  for (int k = 0; k < 20; ++k) trees.push_back(randomTree(4, 3, g));
  const std::shared_ptr<m::SomeFunction> inner(XGBoostFunction::create(3, nullptr, {forest(trees)}, {}, s, {}, {}, {}));
  Matrix mapping(3, 3, 0.0);
  // The first column is the level and the other two its dummy codes, so level 10 is the one coded
  // as two zeros.
  const double rows[3][3] = {{10, 0, 0}, {20, 1, 0}, {30, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) mapping(i, j) = rows[i][j];
  const std::unique_ptr<m::SomeFunction> wrapped(m::InputsEncodingWrapper::create(
      inner,
      {m::testing::makeSet({1}, m::Encoding::Dummy, mapping), m::testing::makeSet({0}, m::Encoding::None, Matrix())},
      true));
  const auto& encoder = dynamic_cast<const m::InputsEncodingWrapper&>(*wrapped);
  const XGBoostFunction& f = dynamic_cast<const XGBoostFunction&>(*inner);
  // The plain input comes first and the level second. The points cover the known level 20, the
  // unknown level 25 and a missing plain value beside level 30.
  for (const auto& point :
       {std::vector<double>{0.3, 20}, std::vector<double>{0.7, 25}, std::vector<double>{kNaN, 30}}) {
    Vector x(2);
    x[0] = point[0], x[1] = point[1];
    const Matrix plain = f.predictContributions(x, false, false, 0, &encoder);
    const Matrix block = f.predictContributions(x, false, true, 0, &encoder);
    // Two original inputs plus the bias give a 3 by 3 block, although the trees test three
    // columns.
    ASSERT_EQ(block.cols, 9);
    for (int a = 0; a < 3; ++a) {
      double sum = 0;
      for (int b = 0; b < 3; ++b) {
        sum += block(0, a * 3 + b);
        EXPECT_NEAR(block(0, a * 3 + b), block(0, b * 3 + a), 1e-12) << a << " " << b;
      }
      EXPECT_NEAR(sum, plain(0, a), 1e-9) << point[0] << " " << point[1] << ", input " << a;
    }
    // Entry 8 is the corner (2, 2), where the bias meets itself; it must equal the plain bias
    // exactly.
    EXPECT_EQ(block(0, 8), plain(0, 2));
  }
}

namespace {

TEST(XGBoostFunctionBatch, PointsGetTheBitsOfCallsOnOneAndManyThreads) {
  std::mt19937 g(21);
  const int n = 4;
  BoostedRegression::Trees a, b;
  for (int k = 0; k < 30; ++k) {
    // The trees may test n + 1 = 5 features because the three levels of input 1 take two
    // indicators.
    a.push_back(randomTree(4, n + 1, g));
    b.push_back(randomTree(3, n + 1, g));
  }
  CategoricalLevels levels;
  levels[1] = Vector(3);
  for (int k = 0; k < 3; ++k) levels[1][k] = 0.25 * k;
  const std::unique_ptr<qv::k4core::model::SomeFunction> m(
      XGBoostFunction::create(n, RegressionOutputTransformer::createSoftmaxMultiClass({0.1, -0.2}, 1, 2),
                              {forest(a), forest(b)}, {}, Sample(), {}, levels, {}));
  const int count = 300;
  Matrix x(count, n);
  std::uniform_real_distribution<double> u(0, 1);
  // Every fourth point gets the unknown level 0.75, and points with p % 11 == 3 lose all inputs
  // but the categorical one. Point 14 has the valid level 0.5 with the rest missing, while point 3
  // has both conditions.
  for (int p = 0; p < count; ++p)
    for (int j = 0; j < n; ++j) x(p, j) = j == 1 ? 0.25 * (p % 4) : (p % 11 == 3 ? kNaN : u(g));
  std::vector<double> expected(count * 2), got(count * 2);
  for (int p = 0; p < count; ++p)
    m->calc(x.rowPtr(p), 1, &expected[p * 2], 1, nullptr, 1, qv::k4core::model::GradientFMajor);
  for (const int threads : {1, 8}) {
    qv::toolbox::parallel::setMaxThreads(threads);
    EXPECT_FALSE(m->calcBatch(count, x.data, x.ld, 1, got.data(), 2, 1));  // the level 0.75 is unknown
    for (int k = 0; k < count * 2; ++k) {
      // NaN never equals itself, so the rows of refused points need their own check.
      if (std::isnan(expected[k])) {
        EXPECT_TRUE(std::isnan(got[k])) << k;
        continue;
      }
      EXPECT_EQ(expected[k], got[k]) << threads << " " << k;
    }
  }
}

}  // namespace
