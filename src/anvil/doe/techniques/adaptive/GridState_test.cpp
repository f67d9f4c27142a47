/*
 * Checks the grid's numbering, its refusals, its neighbour lists and its random draws on grids
 * small enough to work out by hand, then runs the annealing on top of such grids. Most expected
 * values follow from one rule, index = sum of level times stride. The annealing tests count
 * criterion calls to bound the length of a run, and they use fixed seeds for both the grid and the
 * caller's generator, so a result can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "anvil/doe/techniques/adaptive/GridAnnealing.h"
#include "anvil/doe/techniques/adaptive/GridState.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {
namespace {

namespace ex = qv::toolbox::exception;
using testing::failureMessage;

linalg::Vector vec(std::initializer_list<double> values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// Copies the row as a pointer range, so a whole row can be compared with a list of values in one
// expectation.
std::vector<double> rowOf(const linalg::Matrix& m, int64_t r) { return {m.rowPtr(r), m.rowPtr(r) + m.cols}; }

// Levels {3, 1, 2} x {10, 20}: six nodes, factor 0 least significant.
GridState smallGrid(unsigned seed = 1) { return GridState({vec({3, 1, 2}), vec({10, 20})}, seed); }

TEST(GridState, NumbersNodesMixedRadixAndSortsTheCallersLevels) {
  linalg::Vector first = vec({3, 1, 2});
  // The copy of first inside the list shares its storage, which is why the sorting shows through
  // first afterwards.
  GridState grid({first, vec({10, 20})}, 1);
  EXPECT_EQ(first[0], 1.0);  // sorted in the shared storage
  EXPECT_EQ(first[2], 3.0);
  EXPECT_EQ(grid.strides(), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(grid.nodesCount(), 6u);
  double p[2];
  // Index 4 = 1 * 1 + 1 * 3, so both factors are at level 1: the value 2 of the sorted {1, 2, 3}
  // and 20 of {10, 20}.
  grid._indexToPoint(4, p, 1);
  EXPECT_EQ(p[0], 2.0);
  EXPECT_EQ(p[1], 20.0);
  std::vector<int> levels(2);
  EXPECT_EQ(grid._pointToIndex(vec({2, 20}), &levels, nullptr), 4u);
  EXPECT_EQ(levels, (std::vector<int>{1, 1}));
  EXPECT_EQ(grid._levelsToIndex({1, 1}), 4u);
  bool onGrid = true;
  EXPECT_EQ(grid._pointToIndex(vec({2.5, 20}), nullptr, &onGrid), 0u);
  EXPECT_FALSE(onGrid);
  // The same off-grid point as above, but without a flag to report through, so the lookup has to
  // throw.
  EXPECT_EQ(failureMessage<ex::WrongArgumentException>([&] {
              grid._pointToIndex(vec({2.5, 20}), nullptr, nullptr);
            }),
            "Point is not on the grid");
}

// One grid serves the whole table, since a refused call leaves it unchanged. Each message carries
// the offending number and the limit, so the cases also pin down the order of the arguments in the
// text.
TEST(GridState, RefusesBadArguments) {
  GridState grid = smallGrid();
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Invalid point index encountered: 6. Valid index range is [0, 6).",
       [&] {
         double p[2];
         grid._indexToPoint(6, p, 1);
       }},
      {"Invalid levels dimensionality is given: 1 (2 expected)", [&] { grid._levelsToIndex({0}); }},
      {"Invalid number of levels encountered: 3. Minimal number of levels is 0, maximal number of levels is 2",
       [&] {
         // Factor 0 has three levels, numbered 0 to 2, so 3 is the first number past its end.
         grid._levelsToIndex({3, 0});
       }},
      {"The points given have invalid dimensionality: 3 (2 expected)",
       [&] {
         grid._pointToIndex(vec({1, 10, 0}), nullptr, nullptr);
       }},
      {"The levels given have invalid dimensionality: 1 (2 expected)",
       [&] {
         std::vector<int> levels(1);
         // The point itself lies on the grid, so only the size of the levels vector can cause the
         // refusal.
         grid._pointToIndex(vec({1, 10}), &levels, nullptr);
       }},
      {"Invalid distance threshold is given: -1",
       [&] {
         grid.getFreeNeighbors(vec({1, 10}), -1);
       }},
      {"Empty factors are not allowed",
       [&] {
         GridState({vec({1}), linalg::Vector()}, 1);
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(failureMessage<ex::GeneralAlgorithmError>(c.call), c.message);
}

TEST(GridState, NodeCountMustFitIn64Bits) {
  // The 63 copies share one pair of values, which is sorted again for each factor without harm.
  std::vector<linalg::Vector> factors63(63, vec({0, 1}));
  EXPECT_EQ(GridState(factors63, 1).nodesCount(), uint64_t(1) << 63);
  std::vector<linalg::Vector> factors64;
  for (int i = 0; i < 64; ++i) factors64.push_back(vec({0, 1}));
  // At the last factor the count is already 2^63, while (2^64 - 1) / 2 is only 2^63 - 1, so the
  // check throws before the product wraps to 0.
  EXPECT_EQ(failureMessage<ex::WrongArgumentException>([&] { GridState(factors64, 1); }), "Grid is too big");
}

TEST(GridState, ListsFreeNeighboursAlongTheAxes) {
  GridState grid = smallGrid();
  // The point is node 4. Factor 0 offers nodes 5 and 3; factor 1 is at its top level, so only the
  // step down to node 4 - 3 = 1 remains.
  const linalg::Matrix one = grid.getFreeNeighbors(vec({2, 20}), 1);
  ASSERT_EQ(one.rows, 3);
  EXPECT_EQ(rowOf(one, 0), (std::vector<double>{3, 20}));
  EXPECT_EQ(rowOf(one, 1), (std::vector<double>{1, 20}));
  EXPECT_EQ(rowOf(one, 2), (std::vector<double>{2, 10}));
  const linalg::Matrix five = grid.getFreeNeighbors(vec({2, 20}), 5);
  ASSERT_EQ(five.rows, 3);  // steps stop at the factors' ends
  const linalg::Matrix none = grid.getFreeNeighbors(vec({2, 20}), 0);
  EXPECT_EQ(none.rows, 0);
  // An empty result still has one column per factor, so callers can rely on its width.
  EXPECT_EQ(none.cols, 2);
  grid.occupy(5);  // (3, 20)
  const linalg::Matrix after = grid.getFreeNeighbors(vec({2, 20}), 1);
  ASSERT_EQ(after.rows, 2);
  EXPECT_EQ(rowOf(after, 0), (std::vector<double>{1, 20}));
  // Farther steps on a longer factor: +1, -1, +2, -2 in that order.
  GridState line({vec({0, 1, 2, 3, 4})}, 1);
  // The value 2 is the middle level, so both directions stay inside the factor for both distances.
  const linalg::Matrix two = line.getFreeNeighbors(vec({2}), 2);
  ASSERT_EQ(two.rows, 4);
  EXPECT_EQ(two(0, 0), 3.0);
  EXPECT_EQ(two(1, 0), 1.0);
  EXPECT_EQ(two(2, 0), 4.0);
  EXPECT_EQ(two(3, 0), 0.0);
}

TEST(GridState, GetNodeReportsFreeOccupiedAndPastTheEnd) {
  GridState grid = smallGrid();
  // The fill of -1 is no level of the grid, so it shows whether the call wrote to the point.
  linalg::Vector p(2, -1.0);
  EXPECT_EQ(grid.getNode(6, p), 2);
  EXPECT_EQ(p[0], -1.0);
  EXPECT_EQ(grid.getNode(4, p), 1);
  EXPECT_EQ(p[1], 20.0);
  grid.occupy(4);
  EXPECT_EQ(grid.getNode(4, p), 0);
  // A vector of the wrong size is replaced by one of two entries instead of being refused.
  linalg::Vector wrongSize(5);
  EXPECT_EQ(grid.getNode(0, wrongSize), 1);
  EXPECT_EQ(wrongSize.size, 2);
}

TEST(GridState, RandomSelectionDrawsFreeNodesAndScansNearlyFullGrids) {
  GridState grid({vec({0, 1, 2, 3, 4}), vec({0, 1, 2, 3})}, 7);  // 20 nodes
  // Node 13 = 3 + 2 * 5 is the only free one, hence the expected coordinates (3, 2). With 19 of 20
  // nodes taken the ratio is 0.95, which is not below the limit, so the scan is used.
  for (uint64_t i = 0; i < 20; ++i)
    if (i != 13) grid.occupy(i);
  double p[2];
  EXPECT_EQ(grid.selectRandomPoint(p), 13u);  // 95 % full: the first free node, no draw
  EXPECT_EQ(p[0], 3.0);
  EXPECT_EQ(p[1], 2.0);
  GridState drawn({vec({0, 1, 2, 3, 4}), vec({0, 1, 2, 3})}, 7);
  // The ratio 18 / 20 = 0.9 selects the drawing branch, where only nodes 18 and 19 can end the
  // loop.
  for (uint64_t i = 0; i < 18; ++i) drawn.occupy(i);  // 90 %: draws until a free node
  for (int k = 0; k < 20; ++k) EXPECT_GE(drawn.selectRandomPoint(nullptr), 18u);
  for (uint64_t i = 18; i < 20; ++i) drawn.occupy(i);
  EXPECT_EQ(failureMessage<ex::WrongUsageException>([&] { drawn.selectRandomPoint(nullptr); }), "Grid is full");
  EXPECT_EQ(failureMessage<ex::WrongUsageException>([&] { drawn.getFreeNeighbors(vec({0, 0}), 1); }), "Grid is full");

  // Equal seeds on equal grids must give equal sequences.
  GridState a = smallGrid(42), b = smallGrid(42);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(a.selectRandomPoint(nullptr), b.selectRandomPoint(nullptr));
}

TEST(GridState, DrawsReachEveryNodeOfHugeGrids) {
  // Above 2^31 nodes the draws take 64 bits: the upper half of the index range is reached.
  Engine random(3);
  const uint64_t n = (uint64_t(1) << 40) + 7;
  bool upper = false;
  // About half of the draws land in the upper half, so 64 misses in a row have a chance near
  // 2^-64; the loop ends at the first hit.
  for (int k = 0; k < 64 && !upper; ++k) {
    const uint64_t i = drawBelow(random, n);
    ASSERT_LT(i, n);
    upper = i >= (uint64_t(1) << 39);
  }
  EXPECT_TRUE(upper);
  // An n of 6 takes the 32-bit branch, so both branches are checked for their range.
  Engine small(3);
  for (int k = 0; k < 100; ++k) EXPECT_LT(drawBelow(small, 6), 6u);
}

// The minimum, value 0 at (4, 15, 9), is itself a node. Its six neighbours all have value 1 and
// only the first found is kept, so the three rows stand for three different values and only the
// first row can be predicted.
TEST(GridAnnealing, FindsTheMinimumOfASeparableBowl) {
  std::vector<linalg::Vector> factors;
  for (int f = 0; f < 3; ++f) {
    linalg::Vector levels(21);
    for (int i = 0; i <= 20; ++i) levels[i] = i;
    factors.push_back(levels);
  }
  GridState grid(factors, 5);
  Engine random(11);
  int calls = 0;
  const GridCriterion bowl = [&](const double* x, int64_t stride) {
    ++calls;
    return std::pow(x[0] - 4, 2) + std::pow(x[stride] - 15, 2) + std::pow(x[2 * stride] - 9, 2);
  };
  const linalg::Matrix best = gridAnnealing(grid, random, 3, bowl, nullptr);
  ASSERT_EQ(best.rows, 3);
  EXPECT_EQ(rowOf(best, 0), (std::vector<double>{4, 15, 9}));
  EXPECT_LE(calls, 101000);
  EXPECT_EQ(grid.occupiedCount(), 0u);  // the grid is left as it was
  // Same seeds, same answer.
  GridState again(factors, 5);
  // Both generators have to be seeded afresh: random draws of nodes come from the grid's own
  // generator, the rest from the caller's.
  Engine random2(11);
  const linalg::Matrix best2 = gridAnnealing(again, random2, 3, bowl, nullptr);
  for (int64_t r = 0; r < 3; ++r) EXPECT_EQ(rowOf(best2, r), rowOf(best, r));
}

TEST(GridAnnealing, ConstantCriterionFiltersAndInvalidValues) {
  GridState grid = smallGrid(2);
  Engine random(2);
  int calls = 0;
  const linalg::Matrix flat = gridAnnealing(
      grid, random, 10,
      [&](const double*, int64_t) {
        ++calls;
        return 1.0;
      },
      nullptr);
  EXPECT_EQ(flat.rows, 1);   // one entry per value: the first node sampled
  EXPECT_GE(calls, 100000);  // acceptance stays near 1/2: the move limit ends the run
  EXPECT_LE(calls, 101000);

  const linalg::Matrix rejected = gridAnnealing(
      grid, random, 5, [](const double* x, int64_t) { return x[0]; },
      [](const linalg::Vector&, double) { return false; });
  EXPECT_EQ(rejected.rows, 0);
  EXPECT_EQ(rejected.cols, 2);

  // The criterion gives the six nodes six different values, 110 to 320, so no node hides another
  // with an equal value and the filter alone decides what is left out.
  const linalg::Matrix odd = gridAnnealing(
      grid, random, 5, [](const double* x, int64_t s) { return x[0] * 100 + x[s]; },
      [](const linalg::Vector& p, double) { return p[0] != 1.0; });
  ASSERT_GT(odd.rows, 0);
  for (int64_t r = 0; r < odd.rows; ++r) EXPECT_NE(odd(r, 0), 1.0);

  int evaluated = 0;
  EXPECT_EQ(failureMessage<ex::GeneralAlgorithmError>([&] {
              gridAnnealing(
                  grid, random, 1,
                  [&](const double* x, int64_t) {
                    ++evaluated;
                    // Two of the six nodes have coordinate 3, so a third of the random nodes are
                    // invalid; 100 of them miss both with a chance of (2/3)^100, about 10^-18.
                    return x[0] == 3.0 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
                  },
                  nullptr);
            }),
            "Invalid (NaN or infinite) value encountered.");
  EXPECT_LE(evaluated, 100);  // fails during the initial sample already
}

TEST(GridAnnealing, JumpsWhenANodeHasNoFreeNeighbour) {
  // A 3 x 3 grid whose only free nodes are two opposite corners: neither has a free
  // neighbour, so every move is a random jump, and both corners are found.
  GridState grid({vec({0, 1, 2}), vec({0, 1, 2})}, 4);
  // Nodes 1 to 7 are taken, leaving index 0 at (0, 0) and index 8 at (2, 2). Their values 0 and 4
  // differ, so both can appear in the result.
  for (uint64_t i = 1; i < 8; ++i) grid.occupy(i);
  Engine random(4);
  const linalg::Matrix best = gridAnnealing(
      grid, random, 2, [](const double* x, int64_t s) { return x[0] + x[s]; }, nullptr);
  ASSERT_EQ(best.rows, 2);
  EXPECT_EQ(rowOf(best, 0), (std::vector<double>{0, 0}));
  EXPECT_EQ(rowOf(best, 1), (std::vector<double>{2, 2}));
}

}  // namespace
}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
