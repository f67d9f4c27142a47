/*
 * Tests what is done with whole samples: comparing rows, joining samples, merging duplicate
 * points, copying and slicing. Nested lists go through mat, vec and sample into matrices, the
 * operation runs, and rows and values turn the result back into lists, where NaN marks a missing
 * output or noise value. Results are compared exactly, not within a tolerance. Some tests also
 * compare data pointers, because sharing a buffer or owning a copy is part of the expected
 * behaviour.
 */
#include "tarn/model/Sample.h"

#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using namespace qv::k4core::model;
using qv::k4core::model::testing::values;
using qv::k4core::model::testing::vec;
namespace la = qv::k4core::linalg;

const double NaN = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::vector<double>>;

// The first row sets the column count unless cols is given, so later rows must not be longer.
// mat({}) is 0 by 0, while mat({{}}) is 1 by 0, which stands for one point without outputs.
la::Matrix mat(const Rows& rows, int64_t cols = -1) {
  const int64_t c = cols >= 0 ? cols : rows.empty() ? 0 : static_cast<int64_t>(rows.front().size());
  la::Matrix m(static_cast<int64_t>(rows.size()), c);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j) m(int64_t(i), int64_t(j)) = rows[i][j];
  return m;
}

Rows rows(const la::Matrix& m) {
  // A matrix with rows but no columns gives that many empty lists, whereas the column count of a
  // matrix without rows is lost and has to be tested directly.
  Rows r(static_cast<std::size_t>(m.rows));
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) r[std::size_t(i)].push_back(m(i, j));
  return r;
}

// Equality that counts NaN equal to NaN.
bool same(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j)
      if (!(a[i][j] == b[i][j] || (std::isnan(a[i][j]) && std::isnan(b[i][j])))) return false;
  }
  return true;
}

// A braced list with commas has to stand in parentheses, since the preprocessor would split it
// there. The macro ends in a stream without a semicolon, so a caller can append << k. The leading
// :: in ::testing is needed because the using directive also brings in qv::k4core::model::testing.
#define EXPECT_ROWS(expected, matrix) \
  EXPECT_TRUE(same(expected, rows(matrix))) << ::testing::PrintToString(rows(matrix))

Sample sample(const Rows& x, const Rows& y, std::initializer_list<double> w = {}, const Rows& noise = {}) {
  Sample s;
  s.inputs = mat(x);
  s.outputs = mat(y);
  s.supplementary.weights = vec(w);
  s.supplementary.outputNoiseVariance = mat(noise);
  return s;
}

bool isEmpty(const Sample& s) {
  return s.inputs.rows == 0 && s.inputs.cols == 0 && s.outputs.rows == 0 && s.outputs.cols == 0 &&
         s.supplementary.weights.size == 0 && s.supplementary.outputNoiseVariance.rows == 0;
}

const double eps = std::ldexp(1.0, -52);

TEST(CompareRowsWithTolerance, NumbersBeforeNaNAndEqualWithinTolerance) {
  const double tol[2] = {0.1, 0.0};
  struct Case {
    double a0, a1, b0, b1;
    int expected;
  };
  // Column 0 decides unless its values lie within 0.1; then column 1 does, with no tolerance. So
  // 1.0 and 1.05 tie and 4.0 against 5.0 gives -1, but 1.0 against 1.2 gives -1 although 5.0 is
  // above 4.0. A NaN ranks after a number and ties with another NaN.
  const Case cases[] = {{1.0, 5.0, 1.05, 5.0, 0},  {1.0, 5.0, 1.2, 4.0, -1}, {1.2, 0.0, 1.0, 9.0, 1},
                        {1.0, 4.0, 1.05, 5.0, -1}, {1.0, 5.0, NaN, 0.0, -1}, {NaN, 0.0, 1.0, 5.0, 1},
                        {NaN, 2.0, NaN, 2.0, 0},   {NaN, NaN, NaN, NaN, 0},  {1.0, NaN, 1.0, 3.0, 1},
                        {-0.0, 0.0, 0.0, -0.0, 0}};
  for (const Case& c : cases) {
    const double a[2] = {c.a0, c.a1}, b[2] = {c.b0, c.b1};
    EXPECT_EQ(c.expected, compareRowsWithTolerance(2, a, b, tol))
        << c.a0 << " " << c.a1 << " / " << c.b0 << " " << c.b1;
  }
}

TEST(JoinSamples, UnitesPointsAndPlacesOutputsSideBySide) {
  {
    // Same inputs, given unsorted: rows come in ascending order, no NaN.
    const Sample j =
        joinSamples({sample({{3}, {1}, {2}}, {{30}, {10}, {20}}), sample({{3}, {1}, {2}}, {{300}, {100}, {200}})}, eps);
    EXPECT_ROWS((Rows{{1}, {2}, {3}}), j.inputs);
    EXPECT_ROWS((Rows{{10, 100}, {20, 200}, {30, 300}}), j.outputs);
  }
  {
    // Partly overlapping inputs; the second sample has two outputs.
    const Sample j = joinSamples({sample({{1}, {2}}, {{11}, {12}}), sample({{3}, {2}}, {{23, 33}, {22, 32}})}, eps);
    EXPECT_ROWS((Rows{{1}, {2}, {3}}), j.inputs);
    EXPECT_ROWS((Rows{{11, NaN, NaN}, {12, 22, 32}, {NaN, 23, 33}}), j.outputs);
  }
  {
    // A point twice in the first sample stays two points; the second sample's lands on the first.
    const Sample j = joinSamples({sample({{5}, {5}}, {{1}, {1}}), sample({{5}}, {{7}})}, eps);
    // Both duplicates have output 1, so the result does not depend on which of them is sorted
    // first.
    EXPECT_ROWS((Rows{{5}, {5}}), j.inputs);
    EXPECT_ROWS((Rows{{1, 7}, {1, NaN}}), j.outputs);
  }
  {
    // The same inputs again (duplicates included) reuse the row numbers.
    const Sample j = joinSamples({sample({{5}, {5}}, {{1}, {2}}), sample({{5}, {5}}, {{7}, {8}})}, eps);
    EXPECT_EQ(2, j.inputs.rows);
    EXPECT_EQ(2, j.outputs.cols);
    // The order of the two equal points is left open: rows {1, 7}, {2, 8} and the reverse both
    // give the sum 18, and the next check wants 7 beside 1 or 8 beside 2. A NaN, left by a point
    // that found no match, would spoil the sum.
    EXPECT_EQ(1 + 7 + 2 + 8, j.outputs(0, 0) + j.outputs(0, 1) + j.outputs(1, 0) + j.outputs(1, 1));
    EXPECT_EQ(j.outputs(0, 0) + 6, j.outputs(0, 1));
  }
  {
    // NaN inputs sort last and meet each other; a sample without outputs adds no point.
    const Sample j = joinSamples(
        {sample({{NaN, 1}, {0, 1}}, {{1}, {2}}), sample({{9, 9}}, {{}}, {}, {}), sample({{NaN, 1}}, {{3}})}, eps);
    EXPECT_ROWS((Rows{{0, 1}, {NaN, 1}}), j.inputs);
    EXPECT_ROWS((Rows{{2, NaN}, {1, 3}}), j.outputs);
  }
}

TEST(JoinSamples, ToleranceIsRelativeToTheSpanOfAtLeastMinusOneToOne) {
  // Inputs in [0, 0.5]: the span is 2, so points 2^-51 apart are one point, 2^-50 apart two.
  const double a = 0.25;
  const Sample one = joinSamples({sample({{0}, {a}}, {{1}, {2}}), sample({{a + std::ldexp(1.0, -51)}}, {{3}})}, eps);
  // Exact comparison shows that the joined point keeps the a of the first sample, not a + 2^-51.
  EXPECT_ROWS((Rows{{0}, {a}}), one.inputs);
  EXPECT_ROWS((Rows{{1, NaN}, {2, 3}}), one.outputs);
  const Sample two = joinSamples({sample({{0}, {a}}, {{1}, {2}}), sample({{a + std::ldexp(1.0, -50)}}, {{3}})}, eps);
  EXPECT_EQ(3, two.inputs.rows);
  // A column reaching 15 spans 16: 2^-49 apart is still one point.
  const Sample wide = joinSamples({sample({{15}, {a}}, {{1}, {2}}), sample({{a + std::ldexp(1.0, -49)}}, {{3}})}, eps);
  // The span runs from -1 to 15, so the tolerance is 16 * 2^-52 = 2^-48, twice the distance used.
  EXPECT_EQ(2, wide.inputs.rows);
}

TEST(JoinSamples, WeightsAndNoise) {
  {
    const Sample j =
        joinSamples({sample({{1}, {2}}, {{1}, {2}}, {0.5, 2}), sample({{2}, {3}}, {{3}, {4}}, {4, 8})}, eps);
    // Point 2 has weight 2 in one sample and 4 in the other and ends with 4, neither the sum nor
    // the mean.
    EXPECT_EQ((std::vector<double>{0.5, 4, 8}), values(j.supplementary.weights));
    EXPECT_EQ(0, j.supplementary.outputNoiseVariance.rows);
  }
  {
    const Sample j = joinSamples({sample({{1}}, {{1}}, {0.5}), sample({{2}}, {{3}})}, eps);
    // One sample without weights is enough for the joined sample to have none.
    EXPECT_EQ(0, j.supplementary.weights.size);
  }
  {
    const Sample j =
        joinSamples({sample({{1}, {2}}, {{1}, {2}}, {1, 1}), sample({{2}}, {{3, 4}}, {1}, {{0.1, 0.2}})}, eps);
    // Weights that are all 1 are left out. The noise takes the joined shape of 2 points by 3
    // outputs, with NaN in the column of the sample that gave no noise and in the row of the point
    // missing from the other.
    EXPECT_EQ(0, j.supplementary.weights.size);
    EXPECT_ROWS((Rows{{NaN, NaN, NaN}, {NaN, 0.1, 0.2}}), j.supplementary.outputNoiseVariance);
  }
}

// The sample good is valid by itself, so the cases that contain it show that one bad partner
// empties the whole result. No exception is expected.
TEST(JoinSamples, InvalidSamplesGiveAnEmptySample) {
  const Sample good = sample({{1, 2}}, {{3}});
  const std::vector<std::vector<Sample>> cases = {
      {},
      {good, sample({}, {{}})},                                  // no rows
      {good, sample({{1}}, {{3}})},                              // another input dimension
      {good, sample({{1, 2}, {3, 4}}, {{3}})},                   // row counts differ
      {good, sample({{1, 2}}, {{3}}, {1, 2})},                   // weights of the wrong size
      {good, sample({{1, 2}}, {{3}}, {}, {{1, 2}})},             // noise of the wrong shape
      {sample({{1, 2}}, Rows{{}}), sample({{1, 2}}, Rows{{}})},  // no outputs at all
  };
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_TRUE(isEmpty(joinSamples(cases[k], eps))) << k;
}

TEST(MergeDuplicatePoints, SumsWeightsAndAveragesOutputs) {
  struct Case {
    Sample in;
    bool merged;
    Rows x, y;
    std::vector<double> w;
  };
  // In the first case the weights 1 and 3 add up to 4 and the output is (1 * 10 + 3 * 20) / 4 =
  // 17.5. Merged rows come out in ascending order, as in the third case, where (0, 0) moves ahead
  // of (1, 1); a sample with nothing to merge keeps its own order.
  const std::vector<Case> cases = {
      {sample({{0}, {0}, {1}}, {{10}, {20}, {5}}, {1, 3, 2}), true, {{0}, {1}}, {{17.5}, {5}}, {4, 2}},
      // The point of weight 0 is dropped; the remaining weights are equal and dropped too.
      {sample({{0}, {1}, {1}}, {{1}, {2}, {3}}, {1, 0, 1}), true, {{0}, {1}}, {{1}, {3}}, {}},
      // Two pairs of duplicates of weight 1: weights 2 and 2, dropped.
      {sample({{1, 1}, {0, 0}, {1, 1}, {0, 0}}, {{4}, {1}, {6}, {3}}, {1, 1, 1, 1}),
       true,
       {{0, 0}, {1, 1}},
       {{2}, {5}},
       {}},
      // All distinct with positive weights: nothing merged.
      {sample({{2}, {0}, {1}}, {{1}, {2}, {3}}, {1, 2, 3}), false, {{2}, {0}, {1}}, {{1}, {2}, {3}}, {1, 2, 3}},
      // NaN inputs never merge.
      {sample({{NaN}, {NaN}, {1}}, {{1}, {2}, {3}}, {1, 1, 2}), false, {{NaN}, {NaN}, {1}}, {{1}, {2}, {3}}, {1, 1, 2}},
      // No weights: nothing to merge.
      {sample({{0}, {0}}, {{1}, {2}}), false, {{0}, {0}}, {{1}, {2}}, {}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    Sample out;
    EXPECT_EQ(c.merged, c.in.mergeDuplicatePoints(out)) << k;
    EXPECT_ROWS(c.x, out.inputs) << k;
    EXPECT_ROWS(c.y, out.outputs) << k;
    EXPECT_EQ(c.w, values(out.supplementary.weights)) << k;
    if (!c.merged) {
      // Without a merge the result must refer to the very buffer of the source, not to an equal
      // copy.
      EXPECT_EQ(c.in.inputs.data, out.inputs.data) << k;
    }
  }
}

TEST(MergeDuplicatePoints, AllWeightsZeroLeavesNoRowsAndTheSampleMayReceiveItsOwnResult) {
  Sample s = sample({{0, 1}, {2, 3}}, {{1}, {2}}, {0, 0});
  Sample out;
  EXPECT_TRUE(s.mergeDuplicatePoints(out));
  // The column counts survive even with no rows left: 2 inputs and 1 output.
  EXPECT_EQ(0, out.inputs.rows);
  EXPECT_EQ(2, out.inputs.cols);
  EXPECT_EQ(0, out.outputs.rows);
  EXPECT_EQ(1, out.outputs.cols);
  EXPECT_EQ(0, out.supplementary.weights.size);

  Sample t = sample({{0}, {0}, {1}}, {{10}, {20}, {5}}, {1, 3, 2});
  // Source and target are one object, so the result must not overwrite the rows before they have
  // been read.
  EXPECT_TRUE(t.mergeDuplicatePoints(t));
  EXPECT_ROWS((Rows{{0}, {1}}), t.inputs);
  EXPECT_ROWS((Rows{{17.5}, {5}}), t.outputs);
  EXPECT_EQ((std::vector<double>{4, 2}), values(t.supplementary.weights));
}

}  // namespace

namespace {

TEST(SampleCopies, PlainCopiesShareAndClonesPadEvenRows) {
  const la::Matrix wide = mat({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  Sample s;
  s.inputs = wide.subarray(0, 1, 1, 3);  // 3 columns in rows of 6
  s.outputs = wide.subarray(0, 1, 0, 0);
  s.supplementary.outputNoiseVariance = wide.subarray(0, 1, 3, 4);
  s.supplementary.weights = wide.col(2);  // stride 6

  const Sample view(s);
  EXPECT_EQ(view.inputs.data, s.inputs.data);
  EXPECT_EQ(view.inputs.ld, 6);
  EXPECT_EQ(view.supplementary.weights.data, s.supplementary.weights.data);

  const Sample copy = s.clone();
  // Clones do not take over the row length of 6: 3 columns are padded to 4, 2 stay 2, and a single
  // column stays 1 without padding.
  EXPECT_EQ(copy.inputs.ld, 4);
  EXPECT_EQ(copy.outputs.ld, 1);
  EXPECT_EQ(copy.supplementary.outputNoiseVariance.ld, 2);
  EXPECT_EQ(copy.supplementary.weights.stride, 1);
  EXPECT_ROWS((Rows{{2, 3, 4}, {7, 8, 9}}), copy.inputs);
  EXPECT_ROWS((Rows{{1}, {6}}), copy.outputs);
  EXPECT_ROWS((Rows{{4, 5}, {9, 10}}), copy.supplementary.outputNoiseVariance);
  EXPECT_EQ(values(copy.supplementary.weights), (std::vector<double>{3, 8}));
  // wide is const, yet its elements can be written. This one is seen by s.inputs at (0, 1) and by
  // s.supplementary.weights[0], so a clone that still shared either buffer would now read -1.
  wide(0, 2) = -1;
  EXPECT_EQ(copy.inputs(0, 1), 3);
  EXPECT_EQ(copy.supplementary.weights[0], 3);
  EXPECT_TRUE(isEmpty(Sample().clone()));
}

TEST(SupplementaryDataSlice, ViewsOfTheRangesSharingTheBuffers) {
  SupplementaryData data;
  data.outputNoiseVariance = mat({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  data.weights = vec({0.5, 1.5, 2.5, 3.5});
  // The arguments are first row, last row, first column and last column, both ends included.
  const SupplementaryData s = data.slice(1, 2, 1, 2);
  EXPECT_ROWS((Rows{{5, 6}, {8, 9}}), s.outputNoiseVariance);
  EXPECT_EQ(values(s.weights), (std::vector<double>{1.5, 2.5}));  // the column range is not applied
  EXPECT_EQ(s.outputNoiseVariance.data, &data.outputNoiseVariance(1, 1));
  EXPECT_EQ(s.weights.data, &data.weights[1]);
  // A range that ends below its start gives empty views.
  const SupplementaryData none = data.slice(2, 1, 0, 2);
  // The product is tested because either dimension may be the one that is 0.
  EXPECT_EQ(none.outputNoiseVariance.rows * none.outputNoiseVariance.cols, 0);
  EXPECT_EQ(none.weights.size, 0);
  // Columns 2 to 1 are an empty range, which empties the noise but leaves the 4 weights, as those
  // follow the rows 0 to 3 alone.
  EXPECT_EQ(data.slice(0, 3, 2, 1).outputNoiseVariance.cols * data.slice(0, 3, 2, 1).outputNoiseVariance.rows, 0);
  EXPECT_EQ(data.slice(0, 3, 2, 1).weights.size, 4);
  // Empty parts stay empty whatever the ranges.
  SupplementaryData weightsOnly;
  weightsOnly.weights = vec({1, 2, 3});
  const SupplementaryData w = weightsOnly.slice(0, 1, 0, 5);
  EXPECT_EQ(w.outputNoiseVariance.rows, 0);
  EXPECT_EQ(values(w.weights), (std::vector<double>{1, 2}));
  EXPECT_EQ(SupplementaryData().slice(0, 3, 0, 3).weights.size, 0);
}

}  // namespace
