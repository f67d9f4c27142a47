// Splitting samples into training and test parts: the random partitioning against its
// documented draw rule, the fast partitioning's one-in-five leaves, and the split of a
// sample (plain and normalized) with its row lists, supplementary data and options. The
// fast partitioning grows trees on the worker pool.

#include "tarn/common/training/DatasetSplitter.h"

#include "tarn/common/training/FastPartitioning.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/common/training/RandomPartitioning.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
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
using linalg::Vector;
using toolbox::options::OptionsMap;
using Generator = boost::random::mt19937;

// The documented rule, written out: keys u_i = w_i 2^-32 in draw order, indices sorted by
// key, the first max(1, floor(n ratio)) for training.
std::vector<std::size_t> expectedOrder(uint64_t n, uint64_t offset, Generator g) {
  // The generator comes by value, so the caller's copy does not advance and the same start state
  // can feed both this and the partitioning under test.
  std::vector<double> u(n);
  for (auto& k : u) k = static_cast<double>(g()) / 4294967296.0;
  std::vector<std::size_t> p(n);
  for (uint64_t i = 0; i < n; ++i) p[i] = offset + i;
  // Keys are numbered from 0 while p holds rows shifted by offset, hence the subtraction on both
  // sides.
  std::sort(p.begin(), p.end(), [&](std::size_t a, std::size_t b) { return u[a - offset] < u[b - offset]; });
  return p;
}

// With 10 rows, offset 5 and ratio 0.8, rows 5 to 14 are split into 8 training rows, which stay in
// key order, and 2 test rows, which are sorted by number.
TEST(RandomPartitioning, DrawsOneKeyPerRowAndSortsTheTestList) {
  Generator g(1234);
  const Generator start = g;
  std::vector<std::size_t> train, test;
  performRandomPartitioning(10, 5, 0.8, g, train, test);
  const std::vector<std::size_t> order = expectedOrder(10, 5, start);
  EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.begin() + 8), train);
  std::vector<std::size_t> rest(order.begin() + 8, order.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, test);
  // Comparing whole generator states also catches extra draws that leave both lists correct.
  Generator advanced = start;
  advanced.discard(10);
  EXPECT_TRUE(advanced == g) << "the generator advances by one output per row";

  struct Case {
    double ratio;
    std::size_t trainCount;
  };
  // Ratio 0.05 gives floor(0.5) = 0, which is raised to 1, as is ratio 0. Ratio 1 takes all 10
  // rows for training and leaves the test part without new ones.
  for (const Case& c : {Case{0.05, 1}, Case{1.0, 10}, Case{0.0, 1}, Case{0.5, 5}}) {
    Generator h(99);
    // Both lists start with entries to show that rows are added to them. The 50 before the 0 is
    // out of order on purpose: only a sort over the complete test list, not just its new tail,
    // passes the check below.
    std::vector<std::size_t> tr{100}, te{50, 0};
    performRandomPartitioning(10, 0, c.ratio, h, tr, te);
    EXPECT_EQ(c.trainCount + 1, tr.size()) << c.ratio;
    EXPECT_EQ(100u, tr.front()) << "earlier entries stay in front";
    EXPECT_EQ(10 - c.trainCount + 2, te.size());
    EXPECT_TRUE(std::is_sorted(te.begin(), te.end())) << "the whole test list is sorted";
  }
}

// A refused call must leave no trace: the generator state, the one earlier training entry and the
// empty test list are compared after each exception.
TEST(RandomPartitioning, RefusesBeforeAnythingChanges) {
  struct Case {
    uint64_t n;
    double ratio;
    const char* message;
  };
  // NaN fails every ordered comparison, so a check that only looks for values below 0 or above 1
  // would let it through; its row makes sure it is refused too. The last two cases have a valid
  // ratio but fewer than two rows.
  const Case cases[] = {
      {10, -0.1, "Invalid train ratio -0.1 (expected value in [0., 1.] range)"},
      {10, 1.5, "Invalid train ratio 1.5 (expected value in [0., 1.] range)"},
      {10, std::numeric_limits<double>::quiet_NaN(), "Invalid train ratio nan (expected value in [0., 1.] range)"},
      {1, 0.5, "Invalid training set length"},
      {0, 0.5, "Invalid training set length"},
  };
  for (const Case& c : cases) {
    Generator g(7);
    const Generator start = g;
    std::vector<std::size_t> train{3}, test;
    try {
      performRandomPartitioning(c.n, 0, c.ratio, g, train, test);
      // Reached only when nothing was thrown; without it a call that accepts the bad input could
      // pass this part unnoticed.
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(c.message, ex::attachedOrEmpty<ex::TagMessage>(e));
    }
    EXPECT_TRUE(start == g);
    EXPECT_EQ(1u, train.size());
    EXPECT_TRUE(test.empty());
  }
}

// n points on a curve with one output.
void curve(int64_t n, Matrix& X, Matrix& Y) {
  // Both matrices are replaced, so a test can call this repeatedly with different sizes on the
  // same pair.
  X = Matrix(n, 2);
  Y = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    // t runs from 0 up to but not including 1 and rises with each row, so no two rows have the
    // same inputs.
    const double t = static_cast<double>(i) / static_cast<double>(n);
    X(i, 0) = t;
    X(i, 1) = std::sin(7 * t);
    Y(i, 0) = t * t - X(i, 1);
  }
}

// Every row number 0 .. n - 1 plus offset exactly once over both lists.
void expectEachRowOnce(const std::vector<uint64_t>& train, const std::vector<uint64_t>& test, int64_t n,
                       uint64_t offset) {
  // A multiset keeps duplicates, so the size check sees a row that was listed twice. Together with
  // one hit per expected number, this rules out missing, repeated and foreign rows.
  std::multiset<uint64_t> all(train.begin(), train.end());
  all.insert(test.begin(), test.end());
  ASSERT_EQ(static_cast<std::size_t>(n), all.size());
  for (int64_t r = 0; r < n; ++r) EXPECT_EQ(1u, all.count(offset + static_cast<uint64_t>(r))) << r;
}

// One row can only train; of two rows the first trains and the second tests. Offset 4 turns rows 0
// and 1 into 4 and 5.
TEST(FastPartitioning, SmallSamplesFormOneLeafOfOneInFive) {
  Matrix X, Y;
  curve(1, X, Y);
  std::vector<uint64_t> train, test;
  performFastPartitioning(X, Y, 4, train, test);
  EXPECT_EQ(std::vector<uint64_t>{4}, train);
  EXPECT_TRUE(test.empty());
  curve(2, X, Y);
  // Emptied so that the row left from the previous call does not count in the next comparison;
  // test is still empty at this point.
  train.clear();
  performFastPartitioning(X, Y, 4, train, test);
  EXPECT_EQ(std::vector<uint64_t>{4}, train);
  EXPECT_EQ(std::vector<uint64_t>{5}, test);
  // Up to 15 rows the tree does not split: floor((d + 2) / 5) test rows, one for d < 5.
  for (int64_t n = 3; n <= 15; ++n) {
    curve(n, X, Y);
    std::vector<uint64_t> tr, te;
    performFastPartitioning(X, Y, 0, tr, te);
    expectEachRowOnce(tr, te, n, 0);
    // For example, 7 rows give 9 / 5 = 1 test row, 8 rows give 10 / 5 = 2 and 13 rows give 15 / 5
    // = 3.
    EXPECT_EQ(static_cast<std::size_t>(n < 5 ? 1 : (n + 2) / 5), te.size()) << n;
  }
}

// The trees grow on several threads, so two runs over the same data have to agree in content and
// order whatever the scheduling. One in five of 200 rows would be 40; the bounds 20 and 60 leave
// room for rounding in the leaves.
TEST(FastPartitioning, LargeSamplesSpreadTheTestRowsDeterministically) {
  Matrix X, Y;
  curve(200, X, Y);
  std::vector<uint64_t> train, test, train2, test2;
  performFastPartitioning(X, Y, 0, train, test);
  performFastPartitioning(X, Y, 0, train2, test2);
  expectEachRowOnce(train, test, 200, 0);
  EXPECT_EQ(train, train2);
  EXPECT_EQ(test, test2);
  EXPECT_GE(test.size(), 20u);
  EXPECT_LE(test.size(), 60u);
  // The test rows cover the whole range of the output.
  double lo = 1e300, hi = -1e300;
  for (uint64_t r : test)
    lo = std::min(lo, Y(static_cast<int64_t>(r), 0)), hi = std::max(hi, Y(static_cast<int64_t>(r), 0));
  double ylo = 1e300, yhi = -1e300;
  for (int64_t r = 0; r < 200; ++r) ylo = std::min(ylo, Y(r, 0)), yhi = std::max(yhi, Y(r, 0));
  // The lowest and the highest test output may each miss the true extreme by at most a quarter of
  // the full output range.
  EXPECT_LT(lo - ylo, 0.25 * (yhi - ylo));
  EXPECT_LT(yhi - hi, 0.25 * (yhi - ylo));

  try {
    performFastPartitioning(X, Matrix(3, 1), 0, train, test);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("The number of vectors in the input dataset 200 doesn't match number of vectors in the output dataset 3",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // No rows and no input columns are refused as well, each with otherwise matching matrices.
  EXPECT_THROW(performFastPartitioning(Matrix(0, 2), Matrix(0, 1), 0, train, test), ex::WrongArgumentException);
  EXPECT_THROW(performFastPartitioning(Matrix(3, 0), Matrix(3, 1), 0, train, test), ex::WrongArgumentException);
}

TEST(FastPartitioning, ScoreOfASplit) {
  // Rows 1 and 2 in the training part, row 0 in the test part.
  Matrix S(3, 3, 0.0);
  S(0, 1) = 1, S(0, 2) = 2, S(1, 2) = 4;
  // Only the upper triangle of S is filled. S(1, 2) = 4 lies between the two training rows, while
  // S(0, 1) and S(0, 2) link them to the test row and average 3 / 2, so the expected score is 4 -
  // 1.5 = 2.5.
  EXPECT_DOUBLE_EQ(4.0 / 1 - 3.0 / 2, details::splitScore({true, false, false}, S));
}

// The ratio is not checked here, which lets the refusal test pass 1.5 through to the splitter.
OptionsMap randomSplit(double ratio) {
  OptionsMap o;
  o["/HDA/DatasetPartitioningType"] = std::string("random");
  o["/HDA/TrainRatio"] = ratio;
  return o;
}

// A sample of n rows with weights and noise variances that tell the row apart.
SupplementaryData rowTagged(int64_t n) {
  SupplementaryData s;
  s.weights = Vector(n);
  s.outputNoiseVariance = Matrix(n, 1);
  // Row r gets weight r + 1 and noise variance r / 2. Starting at 1 keeps the weight of row 0
  // positive, and a row number can be recovered as weight - 1.
  for (int64_t r = 0; r < n; ++r) s.weights[r] = 1 + r, s.outputNoiseVariance(r, 0) = 0.5 * r;
  return s;
}

TEST(SplitDataset, PartsFollowTheRowListsAndShareTheWholeSample) {
  Matrix X, Y;
  curve(10, X, Y);
  const SupplementaryData supplementary = rowTagged(10);
  // Empty options select the fixed partitioning, the default, so the loop covers both types.
  for (const OptionsMap& options : {OptionsMap(), randomSplit(0.8)}) {
    IndexVector trainRows, testRows;
    const SplittedDataset d =
        splitDataset(X, Y, supplementary, options, std::make_shared<Generator>(5), nullptr, &trainRows, &testRows);
    ASSERT_EQ(10, d.wholeSample.inputs.rows);
    ASSERT_EQ(trainRows.size, d.trainSample.inputs.rows);
    ASSERT_EQ(testRows.size, d.testSample.inputs.rows);
    EXPECT_EQ(10, trainRows.size + testRows.size);
    // Equal addresses prove that the parts are views: the training part starts at row 0 of the
    // whole sample and the test part right behind the last training row.
    EXPECT_EQ(d.wholeSample.inputs.data, d.trainSample.inputs.data) << "the parts share the whole sample";
    EXPECT_EQ(d.wholeSample.inputs.rowPtr(trainRows.size), d.testSample.inputs.data);
    // Row i of a part must equal row rows[i] of the caller's data in inputs, outputs, weights and
    // noise alike, so a table gathered in a different order from the others shows up.
    const auto check = [&](const Sample& part, const IndexVector& rows) {
      for (int64_t i = 0; i < rows.size; ++i) {
        const int64_t r = rows[i];
        EXPECT_EQ(X(r, 0), part.inputs(i, 0));
        EXPECT_EQ(X(r, 1), part.inputs(i, 1));
        EXPECT_EQ(Y(r, 0), part.outputs(i, 0));
        EXPECT_EQ(1.0 + static_cast<double>(r), part.supplementary.weights[i]);
        EXPECT_EQ(0.5 * static_cast<double>(r), part.supplementary.outputNoiseVariance(i, 0));
      }
    };
    check(d.trainSample, trainRows);
    check(d.testSample, testRows);
  }
  // A random split of 10 rows with ratio 0.8: 8 and 2.
  IndexVector trainRows;
  const SplittedDataset r =
      splitDataset(X, Y, {}, randomSplit(0.8), std::make_shared<Generator>(5), nullptr, &trainRows, nullptr);
  EXPECT_EQ(8, r.trainSample.inputs.rows);
  EXPECT_EQ(2, r.testSample.inputs.rows);
  // A fixed split of two rows: row 0 trains, row 1 tests.
  const Matrix x2 = X.subarray(0, 1, 0, 1).clone(), y2 = Y.subarray(0, 1, 0, 0).clone();
  // The bounds of subarray are inclusive, so 0, 1 selects two rows. The generator and both row
  // lists are null here, which the fixed split has to accept.
  const SplittedDataset two = splitDataset(x2, y2, {}, {}, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(x2(0, 0), two.trainSample.inputs(0, 0));
  EXPECT_EQ(x2(1, 0), two.testSample.inputs(0, 0));
}

TEST(SplitDataset, RandomSplitsReproduceFromTheSeed) {
  Matrix X, Y;
  curve(20, X, Y);
  // Splits at ratio 0.5 and returns the training rows in drawn order, so the comparisons below are
  // sensitive to order and not only to membership.
  const auto rows = [&](const std::shared_ptr<Generator>& g) {
    IndexVector train;
    splitDataset(X, Y, {}, randomSplit(0.5), g, nullptr, &train, nullptr);
    return std::vector<int64_t>(train.data, train.data + train.size);
  };
  EXPECT_EQ(rows(std::make_shared<Generator>(42)), rows(std::make_shared<Generator>(42)));
  EXPECT_NE(rows(std::make_shared<Generator>(42)), rows(std::make_shared<Generator>(43)));
  // A given generator advances: the next split differs.
  const auto shared = std::make_shared<Generator>(42);
  // The first call uses up one output per row, 20 in all, so the second one continues from a
  // different state.
  const auto first = rows(shared);
  EXPECT_NE(first, rows(shared));
  // Without a generator the seed source decides: a few splits are not all the same.
  std::set<std::vector<int64_t>> seen;
  // Two equal splits by chance are tolerated; the test fails only if all five agree.
  for (int k = 0; k < 5; ++k) seen.insert(rows(nullptr));
  EXPECT_GT(seen.size(), 1u);
}

TEST(SplitDataset, NormalizedSplitMapsEveryGatheredRow) {
  Matrix X, Y;
  curve(12, X, Y);
  const SupplementaryData supplementary = rowTagged(12);
  // The normalizers are built from the same data that is split, so the smallest value of a column
  // maps to -1 and the largest to 1.
  const std::unique_ptr<MinmaxDataNormalizer> in(MinmaxDataNormalizer::create(false, X, Vector(), IndexVector()));
  const std::unique_ptr<MinmaxDataNormalizer> out(MinmaxDataNormalizer::create(false, Y, Vector(), IndexVector()));
  // Column ranges, for the map onto [-1, 1] written out.
  const auto range = [](const Matrix& m, int64_t c) {
    double lo = m(0, c), hi = m(0, c);
    for (int64_t r = 1; r < m.rows; ++r) lo = std::min(lo, m(r, c)), hi = std::max(hi, m(r, c));
    return std::make_pair(lo, hi);
  };
  for (const OptionsMap& options : {OptionsMap(), randomSplit(0.75)}) {
    const SplittedDataset d =
        splitDataset(X, *in, Y, *out, supplementary, options, std::make_shared<Generator>(3), nullptr);
    ASSERT_EQ(12, d.wholeSample.inputs.rows);
    std::set<int64_t> seen;
    for (int64_t i = 0; i < 12; ++i) {
      // The source row, found by its weight.
      const int64_t r = static_cast<int64_t>(d.wholeSample.supplementary.weights[i]) - 1;
      seen.insert(r);
      for (int64_t c = 0; c < 2; ++c) {
        const auto [lo, hi] = range(X, c);
        EXPECT_NEAR((X(r, c) - lo) * 2 / (hi - lo) - 1, d.wholeSample.inputs(i, c), 1e-14);
      }
      const auto [lo, hi] = range(Y, 0);
      EXPECT_NEAR((Y(r, 0) - lo) * 2 / (hi - lo) - 1, d.wholeSample.outputs(i, 0), 1e-14);
      // Outputs are stretched by g, so their variances grow by g * g: the tag r / 2 becomes g * g
      // * r / 2.
      const double g = 2 / (hi - lo);
      EXPECT_NEAR(g * g * 0.5 * static_cast<double>(r), d.wholeSample.supplementary.outputNoiseVariance(i, 0), 1e-12);
    }
    // Twelve different source rows among twelve gathered ones mean that none was lost or repeated.
    EXPECT_EQ(12u, seen.size());
  }
  try {
    // The output normalizer knows one component, but X has two columns.
    splitDataset(X, *out, Y, *out, {}, {}, nullptr, nullptr);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Inconsistent minmax normalizers", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
}

// Covers one kind of bad input per call: negative weights, differing row counts, a single row, an
// unknown partitioning type and a ratio above 1.
TEST(SplitDataset, Refusals) {
  Matrix X, Y;
  curve(6, X, Y);
  SupplementaryData negative;
  negative.weights = Vector(6, -1.0);
  EXPECT_THROW(splitDataset(X, Y, negative, {}, nullptr, nullptr, nullptr, nullptr), ex::WrongDataException);
  EXPECT_THROW(splitDataset(X, Matrix(5, 1), {}, {}, nullptr, nullptr, nullptr, nullptr), ex::WrongArgumentException);
  EXPECT_THROW(splitDataset(X.subarray(0, 0, 0, 1), Y.subarray(0, 0, 0, 0), {}, {}, nullptr, nullptr, nullptr, nullptr),
               ex::WrongArgumentException);
  OptionsMap bogus;
  bogus["/HDA/DatasetPartitioningType"] = std::string("bogus");
  EXPECT_THROW(splitDataset(X, Y, {}, bogus, nullptr, nullptr, nullptr, nullptr), ex::Exception);
  // The random type is needed here, since the fixed split does not read the ratio.
  EXPECT_THROW(splitDataset(X, Y, {}, randomSplit(1.5), nullptr, nullptr, nullptr, nullptr), ex::Exception);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
