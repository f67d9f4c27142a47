/*
 * Checks Latin hypercube generation both through generate and through getSequential called
 * directly. Seeded designs are compared with draws replayed on a separate Engine with the same
 * seed, so the order in which random numbers are taken is part of the tested behaviour. Cases that
 * turn LHS/smooth off put points at cell centres, which lets expected values be written down by
 * hand. The remaining cases cover integer and categorical variables, degenerate sizes and the
 * exceptions raised for requests that cannot be met.
 */
#include "anvil/doe/techniques/LatinHypercube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace ex = qv::toolbox::exception;

// Every variable's cells [lower + w i, lower + w (i + 1)) hold exactly one point.
void expectOnePointPerCell(const PointRows& points, const BoxDefinition& box) {
  const double n = static_cast<double>(points.size());
  for (std::size_t k = 0; k < box.size(); ++k) {
    std::set<long> cells;
    // The range -5 to 5 with 50 points gives w = 0.2, so a coordinate of -4.7 lies in cell
    // floor(0.3 / 0.2) = 1.
    const double w = (box[k].second - box[k].first) / n;
    for (const Point& p : points) {
      // The floor matters: a bare cast truncates toward zero and would count a point just below
      // the lower bound as cell 0, whereas floor gives -1 and fails the range check.
      const long cell = static_cast<long>(std::floor((p[k] - box[k].first) / w));
      EXPECT_GE(cell, 0);
      EXPECT_LT(cell, static_cast<long>(n));
      cells.insert(cell);
    }
    // With every index in [0, n), n distinct indices for n points mean that no cell is empty or
    // used twice.
    EXPECT_EQ(cells.size(), points.size()) << "variable " << k;
  }
}

// For the range -1 to 3 the cell width is 4 / 16 = 0.25 and the centres run from -0.875 to 2.875.
// The three widths, 0.25, 0.625 and 0.0625, are exact in binary, so the values can be compared
// without a tolerance.
TEST(LatinHypercube, CentredDesignIsAPermutationOfCellCentres) {
  const BoxDefinition box = {{-1.0, 3.0}, {10.0, 20.0}, {0.0, 1.0}};
  auto t = configured<LHSDoe>(box, 16, {{"Seed", "77"}, {"LHS/smooth", "false"}});
  const auto points = rowsOf(t->generate());
  ASSERT_EQ(points->size(), 16u);
  for (std::size_t k = 0; k < box.size(); ++k) {
    std::vector<double> got, want;
    for (const Point& p : *points) got.push_back(p[k]);
    for (int i = 0; i < 16; ++i) want.push_back(box[k].first + (box[k].second - box[k].first) / 16 * (i + 0.5));
    // The shuffle decides which point gets which centre, so only the sorted values are
    // predictable.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST(LatinHypercube, SmoothDesignIsStratifiedAndFollowsTheSeed) {
  const BoxDefinition box = {{0.0, 1.0}, {-5.0, 5.0}, {2.0, 4.0}, {0.0, 1e-3}};
  // LHS/smooth is left unset here, and the replay below expects random offsets, so this also pins
  // the default.
  const auto a = rowsOf(configured<LHSDoe>(box, 50, {{"Seed", "9"}})->generate());
  expectOnePointPerCell(*a, box);
  EXPECT_EQ(*a, configured<LHSDoe>(box, 50, {{"Seed", "9"}})->generate()->toRows());
  EXPECT_NE(*a, configured<LHSDoe>(box, 50, {{"Seed", "10"}})->generate()->toRows());
  // Without a Seed option two generators are expected to give different designs.
  EXPECT_NE(configured<LHSDoe>(box, 5)->generate()->toRows(), configured<LHSDoe>(box, 5)->generate()->toRows());

  // The draws in their documented order: a shuffle of the index array per variable, then
  // the in-cell offsets point by point.
  Engine e(9);
  std::vector<uint32_t> index(50);
  for (uint32_t i = 0; i < 50; ++i) index[i] = i;
  PointRows cells(50, Point(box.size()));
  for (std::size_t k = 0; k < box.size(); ++k) {
    // Shuffling must continue from the previous variable's order; refilling index with 0 to 49 for
    // each variable would break the match from the second variable on.
    shuffleInPlace(e, index.data(), index.size());
    for (std::size_t i = 0; i < 50; ++i) cells[i][k] = index[i];
  }
  // No offset may be drawn until all four shuffles are done, and the variable loop has to be the
  // inner one, because each uniform53 call advances the same engine.
  for (std::size_t i = 0; i < 50; ++i)
    for (std::size_t k = 0; k < box.size(); ++k) {
      const double x = cells[i][k] + uniform53(e);
      // The comparison is exact, so the expression keeps the order width / n * x; regrouping it
      // could change the last bit.
      EXPECT_EQ((*a)[i][k], box[k].first + (box[k].second - box[k].first) / 50 * x);
    }
}

// Designs large enough to be generated on the worker pool take the same draws in the
// same order: the shuffles from one engine, then the offsets point by point.
TEST(LatinHypercube, LargeDesignsFollowTheDrawOrder) {
  // This is 85547 points, so cell indices also go beyond 16 bits.
  const std::size_t n = (std::size_t(1) << 16) + 20011;
  const BoxDefinition box = {{0.0, 1.0}, {-5.0, 5.0}, {2.0, 4.0}};
  for (bool smooth : {true, false}) {
    const PointTablePtr got =
        configured<LHSDoe>(box, static_cast<uint32_t>(n), {{"Seed", "21"}, {"LHS/smooth", smooth ? "true" : "false"}})
            ->generate();
    ASSERT_EQ(got->rows(), n);
    Engine e(21);
    std::vector<uint32_t> index(n);
    for (uint32_t i = 0; i < n; ++i) index[i] = i;
    // Each shuffled order is copied because the next shuffle overwrites index, while the offsets
    // can only be drawn after the last one.
    std::vector<std::vector<uint32_t>> cells;
    for (std::size_t k = 0; k < box.size(); ++k) {
      shuffleInPlace(e, index.data(), index.size());
      cells.push_back(index);
    }
    // Mismatches are counted instead of asserted one by one, since a wrong draw order could
    // otherwise print up to 85547 * 3 failures.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < box.size(); ++k) {
        // The centred run takes no number from the engine for its offsets.
        const double x = cells[k][i] + (smooth ? uniform53(e) : 0.5);
        wrong += (*got)[i][k] != box[k].first + (box[k].second - box[k].first) / static_cast<double>(n) * x;
      }
    EXPECT_EQ(wrong, 0u) << smooth;
  }
}

TEST(LatinHypercube, IntegerVariablesTakeWholeValuesOfTheirCells) {
  struct Case {
    double lower, upper;
    uint32_t n;
    std::vector<double> sortedValues;  // empty: checked per cell below
  };
  // In the second case the cells are 3 / 8 = 0.375 wide with centres 0.1875, 0.5625, 0.9375,
  // 1.3125, 1.6875, 2.0625, 2.4375 and 2.8125, which round to 0, 1, 1, 1, 2, 2, 2, 3.
  const Case cases[] = {
      {0, 9, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // cell width 1: the upper bound is never taken
      {0, 3, 8, {0, 1, 1, 1, 2, 2, 2, 3}},     // narrow cells: the integer nearest to each
      {0, 99, 10, {}},                         // wide cells: one integer inside each cell
      {0.5, 3.5, 3, {1, 2, 3}},                // non-whole bounds are rounded inward
      {4, 4, 3, {4, 4, 4}},                    // a zero range keeps the lower bound
  };
  for (const Case& c : cases) {
    // The continuous second variable differs in every point, so rows that share an integer, such
    // as the three fours, are still distinct and all n are expected back.
    auto t = configured<LHSDoe>({{c.lower, c.upper}, {0.0, 1.0}}, c.n,
                                {{"Seed", "3"}, {"LHS/smooth", "false"}, {"VariablesType", "[Integer, Continuous]"}});
    const auto points = rowsOf(t->generate());
    std::vector<double> values;
    for (const Point& p : *points) values.push_back(p[0]);
    std::sort(values.begin(), values.end());
    if (!c.sortedValues.empty()) {
      EXPECT_EQ(values, c.sortedValues) << c.lower << " " << c.upper;
    } else {
      ASSERT_EQ(values.size(), c.n);
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], std::round(values[i]));
        // Ten cells over 0 to 99 are 9.9 wide. After sorting, entry i must be the one from cell i,
        // for example a whole number from 10 to 19 for i = 1.
        EXPECT_GE(values[i], 9.9 * i);
        EXPECT_LT(values[i], 9.9 * (i + 1));
      }
    }
  }
  // No whole number lies between 0.2 and 0.8, so inward rounding leaves an empty range and
  // generation has to fail.
  auto empty = configured<LHSDoe>({{0.2, 0.8}}, 3, {{"VariablesType", "[Integer]"}});
  EXPECT_THROW(empty->generate(), ex::WrongArgumentException);
}

TEST(LatinHypercube, CategoricalLevelsFollowTheColumnAndWarnWhenTooFew) {
  Messages log;
  auto t = configured<LHSDoe>({{0.0, 1.0}, {0.0, 1.0}}, 2,
                              {{"Seed", "4"}, {"LHS/smooth", "false"}, {"CategoricalVariables", "[0, [5, 6, 7]]"}});
  t->setLogger(&log, 0);
  auto points = rowsOf(t->generate());
  EXPECT_TRUE(log.has(2,
                      "Number of points to generate is less than number of values for categorical variable with "
                      "index 0."));
  // A set is used because the seed decides which of the two points gets which level; the middle
  // level 6 is the one left out.
  std::set<double> used;
  for (const Point& p : *points) used.insert(p[0]);
  EXPECT_EQ(used, (std::set<double>{5, 7}));  // cell centres 0.5 and 1.5 scale to 0.75 and 2.25

  // Six centres scaled to two levels fall three on each, so without a second variable the rows
  // repeat.
  auto six = configured<LHSDoe>(
      {{0.0, 1.0}}, 6,
      {{"LHS/smooth", "false"}, {"VariablesType", "[Categorical]"}, {"CategoricalVariables", "[0, [1, 2]]"}});
  points = rowsOf(six->generate());
  // Only two distinct points remain after duplicate removal.
  EXPECT_EQ(points->size(), 2u);
}

TEST(LatinHypercube, SmallAndDegenerateRequests) {
  // A single point has one cell per variable: its centre is 1 in the range 0 to 2, and the zero
  // range stays at 7.
  auto one = configured<LHSDoe>({{0.0, 2.0}, {7.0, 7.0}}, 1, {{"LHS/smooth", "false"}});
  EXPECT_EQ(one->generate()->toRows(), (PointRows{{1.0, 7.0}}));
  EXPECT_EQ(one->estimateBudget().nDoe, 1u);
  // With no varying variable the estimate is min(5, 1) = 1. For a size of zero it is 0 and does
  // not raise, while generate does.
  auto fixed = configured<LHSDoe>({{7.0, 7.0}}, 5);
  EXPECT_EQ(fixed->estimateBudget().nDoe, 1u);
  fixed->setSampleSize(0);
  EXPECT_EQ(fixed->estimateBudget().nDoe, 0u);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { fixed->generate(); }), "Not enough points for LHS design");

  // A stop request has to surface as an exception, not as a shortened design.
  StopAfter stop(2);
  auto t = configured<LHSDoe>({{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}, 4);
  t->setObserver(&stop);
  EXPECT_EQ(failureMessage<ex::InterruptedException>([&] { t->generate(); }), "DoE generation interrupted by user!");
}

// Returns the squared distance, which is enough for comparisons. Each coordinate goes the shorter
// way round: with n = 12, 0.5 and 11.5 are 1 apart, not 11.
double torusDistance(const Point& a, const Point& b, double n) {
  double s = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double d = std::fabs(a[k] - b[k]);
    const double w = std::min(d, n - d);
    s += w * w;
  }
  return s;
}

TEST(LatinHypercube, SequentialDesignIsGreedyMaximin) {
  const uint32_t n = 12;
  auto t = configured<LHSDoe>({{0.0, 1.0}, {0.0, 1.0}}, n);
  Engine engine(21);
  // 1000 trials far exceed the 12 cells, which the check of every free cell below depends on.
  const PointRows design = t->getSequential(engine, 1000, false).toRows();
  ASSERT_EQ(design.size(), n);
  std::set<double> used;
  for (uint32_t h = 0; h < n; ++h) {
    EXPECT_EQ(design[h][1], h + 0.5);
    // With enough trials every free cell is a candidate: the chosen one is farthest.
    auto nearest = [&](const Point& c) {
      // This start value survives only when no point has been placed, which is why the first point
      // is not compared.
      double m = 1e300;
      for (uint32_t q = 0; q < h; ++q) m = std::min(m, torusDistance(c, design[q], n));
      return m;
    };
    // The chosen cell is not in used yet, so it is compared with itself as well; that and possible
    // ties call for less-or-equal. Centres differ by whole numbers, so the squared distances are
    // exact.
    if (h > 0) {
      for (uint32_t cell = 0; cell < n; ++cell)
        if (!used.count(cell + 0.5)) {
          EXPECT_LE(nearest({cell + 0.5, h + 0.5}), nearest(design[h]));
        }
    }
    EXPECT_TRUE(used.insert(design[h][0]).second);
  }

  // With only 50 trials and random offsets the farthest choice is not predictable, so just the
  // one-point-per-cell rule is checked.
  auto three = configured<LHSDoe>({{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}}, 30);
  const PointRows smooth = three->getSequential(engine, 50, true).toRows();
  for (std::size_t k = 0; k < 3; ++k) {
    std::set<long> cells;
    for (const Point& p : smooth) cells.insert(static_cast<long>(std::floor(p[k])));
    EXPECT_EQ(cells.size(), 30u);
  }

  // Five points but one variable, then two variables but one point, so each message can only come
  // from its own check.
  auto flat = configured<LHSDoe>({{0.0, 1.0}}, 5);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { flat->getSequential(engine, 10, false); }),
            "Need 2 or more variables for LHS design");
  auto single = configured<LHSDoe>({{0.0, 1.0}, {0.0, 1.0}}, 1);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { single->getSequential(engine, 10, false); }),
            "Not enough points for LHS design");
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
