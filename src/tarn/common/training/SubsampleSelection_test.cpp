// Subsample selection, tree clustering and their shared preparation, on small samples whose
// answer is known: the farthest pair first, coinciding rows taken together, the row nearest
// a leaf's centroid, the complement of more than half, the share of the non-finite rows,
// the principal-component projection and the order of a leaf's rows; and the fast
// partitioning over the projection.

#include "tarn/common/training/FastPartitioning.h"
#include "tarn/common/training/SelectionPreparation.h"
#include "tarn/common/training/SubsampleSelection.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<int64_t> list(const IndexVector& v) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}
std::vector<int64_t> sorted(std::vector<int64_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One input column of the given values, and a constant output.
Matrix column(const std::vector<double>& v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  for (std::size_t i = 0; i < v.size(); ++i) m(static_cast<int64_t>(i), 0) = v[i];
  return m;
}
Matrix constant(int64_t rows) { return Matrix(rows, 1, 2.5); }

// A deterministic sequence in [0, 1).
struct Sequence {
  uint64_t state;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
};

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no error";
}

using Selector = IndexVector (*)(int64_t, const Matrix&, const Matrix&);
IndexVector cart(int64_t count, const Matrix& X, const Matrix& Y) { return selectSubsampleCART(count, X, Y); }

struct Selection {
  const char* name;
  Selector select;
  std::vector<double> x;
  int64_t count;
  std::vector<int64_t> expected;
  bool inOrder;  // the expected order, else as a set
};

TEST(SubsampleSelection, SmallSamplesWithKnownAnswers) {
  const Selection cases[] = {
      {"Kennard-Stone: the farthest pair, then the farthest row",
       selectSubsampleKennardStone,
       {0, 1, 3, 7, 10},
       3,
       {0, 4, 2},
       true},
      {"Kennard-Stone: ties go to the first row", selectSubsampleKennardStone, {0, 1, 3, 7, 10}, 4, {0, 4, 2, 3}, true},
      {"Kennard-Stone: one row asked gives the farthest pair",
       selectSubsampleKennardStone,
       {0, 1, 3, 7, 10},
       1,
       {0, 4},
       true},
      {"Kennard-Stone: coinciding rows come with the taken row",
       selectSubsampleKennardStone,
       {0, 0, 5, 10, 10, 3},
       2,
       {0, 1, 3, 4},
       true},
      {"DUPLEX: rows dealt to the selection and its counterpart",
       selectSubsampleDUPLEX,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       4,
       {0, 9, 5, 3},
       true},
      {"DUPLEX: one row asked gives the farthest pair",
       selectSubsampleDUPLEX,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       1,
       {0, 9},
       true},
      {"tree: one leaf gives the row nearest its centroid", cart, {0, 1, 2, 3, 10}, 1, {3}, true},
      {"tree: half the rows are marked and returned", cart, {0, 1, 2, 3, 4, 10}, 3, {0, 3, 5}, false},
      {"tree: more than half marks the rows left out", cart, {0, 1, 2, 3, 4, 10}, 4, {0, 1, 2, 4}, false},
      {"tree: all but one leaves out the centroid's row", cart, {0, 1, 2, 3, 10}, 4, {0, 1, 2, 4}, false},
  };
  for (const Selection& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix X = column(c.x);
    const std::vector<int64_t> got = list(c.select(c.count, X, constant(X.rows)));
    EXPECT_EQ(c.inOrder ? got : sorted(got), c.expected);
  }
}

TEST(SubsampleSelection, FrameCasesOfEverySelector) {
  const Selector selectors[] = {selectSubsampleKennardStone, selectSubsampleDUPLEX, cart};
  const Matrix X = column({4, 1, 3, 0, 2, 7});
  for (Selector select : selectors) {
    EXPECT_TRUE(list(select(0, X, constant(6))).empty());
    EXPECT_EQ(list(select(6, X, constant(6))), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    // Every column constant: the first rows.
    EXPECT_EQ(list(select(2, constant(6), constant(6))), (std::vector<int64_t>{0, 1}));
    // Two rows enter: the first ones.
    EXPECT_EQ(list(select(1, column({1, 5}), constant(2))), (std::vector<int64_t>{0}));
    EXPECT_EQ(messageOf([&] { select(1, X, constant(5)); }),
              "The number of vectors in the input dataset 6 doesn't match number of vectors in the output dataset 5");
    EXPECT_EQ(messageOf([&] { select(0, Matrix(0, 1), Matrix(0, 1)); }), "The dataset given is empty.");
    EXPECT_EQ(messageOf([&] { select(0, X, Matrix(6, 0)); }), "The dataset given is empty.");
    EXPECT_EQ(messageOf([&] { select(7, X, constant(6)); }),
              "The number of vectors requested (7) is out of valid [0; 6] range.");
    EXPECT_EQ(messageOf([&] { select(-1, X, constant(6)); }),
              "The number of vectors requested (-1) is out of valid [0; 6] range.");
  }
}

TEST(SubsampleSelection, NonFiniteRowsGetTheirProportionalShare) {
  // 20 rows, 4 of them with an invalid value: a count of 10 gives them 2 rows.
  Sequence random{7};
  Matrix X(20, 2), Y(20, 1);
  for (int64_t r = 0; r < 20; ++r) X(r, 0) = random.next(), X(r, 1) = random.next(), Y(r, 0) = random.next();
  X(3, 0) = kNaN;
  X(8, 1) = std::numeric_limits<double>::infinity();
  Y(11, 0) = kNaN;
  Y(17, 0) = std::ldexp(1.0, 1023);
  const std::set<int64_t> invalid = {3, 8, 11, 17};
  const Selector selectors[] = {selectSubsampleKennardStone, selectSubsampleDUPLEX, cart};
  for (Selector select : selectors) {
    const std::vector<int64_t> got = list(select(10, X, Y));
    EXPECT_EQ(got, sorted(got));
    EXPECT_EQ(list(select(10, X, Y)), got);  // the same draw again
    int64_t drawn = 0;
    for (int64_t r : got) drawn += invalid.count(r);
    EXPECT_EQ(drawn, 2);
    EXPECT_GE(got.size(), 10u);
  }
  // Every row invalid (each column holds a valid value): the drawn rows alone.
  Matrix bad(3, 2, kNaN);
  bad(0, 0) = 1.0, bad(1, 1) = 1.0;
  for (Selector select : selectors) {
    const std::vector<int64_t> got = list(select(2, bad, constant(3)));
    EXPECT_EQ(got.size(), 2u);
    for (int64_t r : got) EXPECT_TRUE(r >= 0 && r < 3);
  }
}

TEST(SubsampleSelection, DuplexWithOneRowLeftSeedsTheCounterpartWithIt) {
  // The farthest pair 0 and 1, row 2 coinciding with 1: only row 3 is left for the
  // counterpart set.
  const IndexVector got = selectByDUPLEX(3, column({0, 10, 10, 4}));
  EXPECT_EQ(list(got), (std::vector<int64_t>{0, 1, 2}));
}

TEST(SubsampleSelection, FarthestPairExactAndFromCoordinateExtremes) {
  Sequence random{3};
  for (int64_t n : {40, 700}) {
    SCOPED_TRACE(n);
    Matrix M(n, 3);
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < 3; ++j) M(r, j) = random.next();
    // Two planted far rows.
    for (int64_t j = 0; j < 3; ++j) M(n / 3, j) = -4.0, M(n / 2, j) = 5.0;
    std::vector<char> taken(static_cast<std::size_t>(n), 0);
    EXPECT_EQ(details::farthestPair(M, taken), std::make_pair(n / 3, n / 2));
    // Taken rows take no part.
    taken[static_cast<std::size_t>(n / 2)] = 1;
    const auto [p, q] = details::farthestPair(M, taken);
    EXPECT_TRUE(p == n / 3 || q == n / 3);
    EXPECT_NE(q, n / 2);
  }
}

TEST(CartClustering, CentresAreMeansOfTheLeavesRows) {
  // Two groups of 10 rows far apart, and two invalid rows.
  Sequence random{5};
  Matrix X(22, 2);
  for (int64_t r = 0; r < 22; ++r) {
    const double base = r < 11 ? 0.0 : 100.0;
    X(r, 0) = base + random.next();
    X(r, 1) = base - random.next();
  }
  X(4, 1) = kNaN;
  X(15, 0) = std::ldexp(1.0, 1023);
  IndexVector labels(3);  // of the wrong size: replaced
  const Matrix centres = clusterizeCART(2, X, &labels);
  ASSERT_EQ(centres.rows, 2);
  ASSERT_EQ(labels.size, 22);
  EXPECT_EQ(labels[4], -1);
  EXPECT_EQ(labels[15], -1);
  for (int64_t c = 0; c < 2; ++c) {
    double mean[2] = {0, 0};
    int64_t n = 0;
    for (int64_t r = 0; r < 22; ++r)
      if (labels[r] == c) {
        mean[0] += X(r, 0), mean[1] += X(r, 1), ++n;
        EXPECT_EQ(r < 11, X(r, 0) < 50) << r;  // a cluster is one group
      }
    ASSERT_EQ(n, 10);
    EXPECT_NEAR(centres(c, 0), mean[0] / n, 1e-12);
    EXPECT_NEAR(centres(c, 1), mean[1] / n, 1e-12);
  }
  // One finite row is the only centre, none gives no centre; labels stay "no cluster".
  Matrix one(3, 2, kNaN);
  one(1, 0) = 2.0, one(1, 1) = 3.0, one(0, 0) = 1.0, one(2, 1) = 1.0;
  const Matrix single = clusterizeCART(1, one, &labels);
  ASSERT_EQ(single.rows, 1);
  EXPECT_EQ(single(0, 1), 3.0);
  EXPECT_EQ(list(labels), (std::vector<int64_t>{-1, -1, -1}));
  EXPECT_EQ(clusterizeCART(0, X, &labels).rows, 0);
  EXPECT_EQ(labels[0], -1);
  EXPECT_EQ(messageOf([&] { clusterizeCART(23, X, nullptr); }),
            "The number of clusters requested (23) is out of valid [0; 22] range.");
  EXPECT_EQ(messageOf([&] { clusterizeCART(1, Matrix(0, 2), nullptr); }), "The dataset given is empty.");
}

TEST(SelectionPreparation, FiniteRowsAndTheirShare) {
  struct Rows {
    const char* name;
    Matrix A;
    std::vector<bool> expected;
  };
  Matrix big(2, 2, 1.0);
  big(0, 1) = std::ldexp(1.0, 1023);
  big(1, 1) = 8.988465674311579e307;
  Matrix unusable(3, 2, kNaN);
  unusable(0, 0) = 1, unusable(1, 0) = kNaN, unusable(2, 0) = 3;
  const Rows cases[] = {
      {"every value NaN: no usable column", Matrix(3, 2, kNaN), {true, true, true}},
      {"2^1023 is invalid, the largest double below it is not", big, {false, true}},
      {"a column without valid values disqualifies no row", unusable, {true, false, true}},
  };
  for (const Rows& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findFiniteRows(c.A), c.expected);
  }
  Matrix X(100, 1, 1.0);
  for (int64_t r = 0; r < 100; r += 10) X(r, 0) = kNaN;
  struct Share {
    int64_t count, drawn, left;
  };
  for (const Share& s : {Share{60, 6, 54}, Share{5, 1, 4}, Share{0, 0, 0}}) {
    FiniteRowsPartition part = partitionFiniteRows(X, Matrix(100, 1, 0.0));
    ASSERT_EQ(part.finite.size, 90);
    int64_t count = s.count;
    EXPECT_EQ(part.reserveNonFiniteShare(count), s.left > 0);
    EXPECT_EQ(count, s.left);
    EXPECT_EQ(part.nonFinite.size, s.drawn);
    for (int64_t i = 0; i < part.nonFinite.size; ++i) EXPECT_EQ(part.nonFinite[i] % 10, 0);
    // The same sample and count draw the same rows.
    FiniteRowsPartition again = partitionFiniteRows(X, Matrix(100, 1, 0.0));
    int64_t c2 = s.count;
    again.reserveNonFiniteShare(c2);
    EXPECT_EQ(list(again.nonFinite), list(part.nonFinite));
  }
  FiniteRowsPartition all = partitionFiniteRows(Matrix(4, 1, 1.0), Matrix(4, 1, 0.0));
  EXPECT_EQ(all.finite.size + all.nonFinite.size, 0);
  int64_t count = 3;
  EXPECT_TRUE(all.reserveNonFiniteShare(count));
  EXPECT_EQ(count, 3);
  // Every row non-finite: the whole count goes to them and nothing is left to select.
  Matrix bad(3, 2, kNaN);
  bad(0, 0) = 1.0, bad(1, 1) = 1.0;
  FiniteRowsPartition worst = partitionFiniteRows(bad, Matrix(3, 1, 0.0));
  EXPECT_EQ(worst.finite.size, 0);
  count = 2;
  EXPECT_FALSE(worst.reserveNonFiniteShare(count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(worst.nonFinite.size, 2);
}

TEST(SelectionPreparation, ProjectionKeepsTheLeadingComponents) {
  // Variances 2 along the second column and 0.5 along the first, no correlation.
  Matrix M(4, 2, 0.0);
  M(0, 0) = 1, M(1, 0) = -1, M(2, 1) = 2, M(3, 1) = -2;
  const Matrix P = projectOnPrincipalComponents(M, 0);
  ASSERT_EQ(P.cols, 2);
  const double first[4] = {0, 0, 2, -2}, second[4] = {1, -1, 0, 0};
  const double s0 = P(2, 0) > 0 ? 1 : -1, s1 = P(0, 1) > 0 ? 1 : -1;
  for (int64_t r = 0; r < 4; ++r) {
    EXPECT_NEAR(P(r, 0), s0 * first[r], 1e-12);
    EXPECT_NEAR(P(r, 1), s1 * second[r], 1e-12);
  }
  // A third column that repeats the first adds no component; one column stays one.
  Matrix R(4, 3);
  for (int64_t r = 0; r < 4; ++r) R(r, 0) = M(r, 0), R(r, 1) = M(r, 1), R(r, 2) = M(r, 0);
  EXPECT_EQ(projectOnPrincipalComponents(R, 1).cols, 2);
  EXPECT_EQ(projectOnPrincipalComponents(column({1, 2, 4}), 1).cols, 1);
  // A line in three dimensions has one component.
  Matrix line(5, 3);
  for (int64_t r = 0; r < 5; ++r) line(r, 0) = r, line(r, 1) = 2.0 * r, line(r, 2) = -r;
  EXPECT_EQ(projectOnPrincipalComponents(line, 1).cols, 1);
  // The two-matrix form.
  EXPECT_EQ(projectOnPrincipalComponents(Matrix(3, 0), column({1, 2, 4}), 0).cols, 1);
  EXPECT_EQ(projectOnPrincipalComponents(column({1, 2}), column({1, 2, 4}), 0).rows, 0);
}

TEST(SelectionPreparation, PositionsBackToRowsAndTheLeafOrder) {
  FiniteRowsPartition part;
  EXPECT_EQ(list(mapSelectionBack(IndexVector(), part)), std::vector<int64_t>{});
  IndexVector positions(3);
  positions[0] = 2, positions[1] = 0, positions[2] = 1;
  EXPECT_EQ(list(mapSelectionBack(positions, part)), (std::vector<int64_t>{2, 0, 1}));
  part.finite = IndexVector(3);
  part.finite[0] = 1, part.finite[1] = 4, part.finite[2] = 5;
  part.nonFinite = IndexVector(1, 3);
  EXPECT_EQ(list(mapSelectionBack(positions, part)), (std::vector<int64_t>{1, 3, 4, 5}));
  EXPECT_EQ(list(mapSelectionBack(IndexVector(), part)), (std::vector<int64_t>{3}));

  // Keys 1 and 1 + 2^-50 share a grid point and fall through to the tie columns, then to
  // the row number.
  Matrix K = column({1.0, 1.0 + std::ldexp(1.0, -50), 0.5, 1.0});
  Matrix T = column({3.0, 2.0, 9.0, 3.0});
  const LeafRowOrder order(K, T);
  std::vector<int64_t> rows = {0, 1, 2, 3};
  std::sort(rows.begin(), rows.end(), order);
  EXPECT_EQ(rows, (std::vector<int64_t>{2, 1, 0, 3}));
  EXPECT_TRUE(sameOnGrid(1.0, 1.0 + std::ldexp(1.0, -50)));
  EXPECT_FALSE(sameOnGrid(1.0, 1.0 + std::ldexp(1.0, -47)));
  EXPECT_EQ(selectionGridFactor, 281474976710656.0);
}

TEST(FastPartitioning, SplitFollowsThePrincipalComponentsNotTheAxes) {
  // Turning the inputs in their plane turns their principal components with them: the
  // tree, and with it the split, stays the same; a tree over the raw axes would not.
  Sequence random{1};
  const int64_t n = 80;
  Matrix X(n, 2), turned(n, 2), Y(n, 1);
  const double c = std::cos(0.785), s = std::sin(0.785);
  for (int64_t r = 0; r < n; ++r) {
    X(r, 0) = 3.0 * random.next();
    X(r, 1) = 0.3 * random.next();
    Y(r, 0) = std::sin(X(r, 0));
    turned(r, 0) = c * X(r, 0) - s * X(r, 1);
    turned(r, 1) = s * X(r, 0) + c * X(r, 1);
  }
  std::vector<uint64_t> train, test, train2, test2;
  performFastPartitioning(X, Y, 0, train, test);
  performFastPartitioning(turned, Y, 0, train2, test2);
  EXPECT_EQ(sorted(std::vector<int64_t>(test.begin(), test.end())),
            sorted(std::vector<int64_t>(test2.begin(), test2.end())));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
