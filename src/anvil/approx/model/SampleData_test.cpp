/*
 * Checks the preparation of training samples on small hand-made matrices whose results can be
 * worked out on paper. The helpers build matrices and vectors from nested lists and turn them back
 * into lists for comparison, while another reduces a refused call to its message text. Most tests
 * go through create, so that cleaning and filtering run together; the tolerance tests and one
 * dimension test use the constructor directly. Comparisons of data pointers show whether a sample
 * still shares the buffers it was given.
 */
#include "anvil/approx/model/SampleData.h"

#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {
namespace {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using Mode = DuplicatePointsFilteringMode;

// The first row fixes the column count, so no later row may be longer. An empty list gives a 0 by
// 0 matrix.
Matrix rows(const std::vector<std::vector<double>>& values) {
  Matrix m(static_cast<int64_t>(values.size()), values.empty() ? 0 : static_cast<int64_t>(values[0].size()));
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values[i].size(); ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = values[i][j];
  return m;
}

Vector vec(const std::vector<double>& values) {
  Vector v(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

std::vector<double> column(const Matrix& m, int64_t j) {
  std::vector<double> out;
  for (int64_t i = 0; i < m.rows; ++i) out.push_back(m(i, j));
  return out;
}

std::vector<double> values(const Vector& v) {
  std::vector<double> out;
  for (int64_t i = 0; i < v.size; ++i) out.push_back(v[i]);
  return out;
}

// Catches WrongDataException alone; another exception type escapes and fails the test. The
// bracketed texts keep a call that did not throw apart from one that threw without a message.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongDataException& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string("<no message>");
  }
  return "<no exception>";
}

// Three copies of (1 | 5), one other point (0 | 7).
struct Triplicate {
  Matrix x = rows({{1}, {0}, {1}, {1}});
  Matrix y = rows({{5}, {7}, {5}, {5}});
};

// Runs the same four points through the three modes. The weights 1, 3 are the multiplicities in
// sorted order: the point at 0 occurs once, the point at 1 three times.
TEST(SampleDataTest, DuplicatesByModeWithCountsAndWeights) {
  struct Case {
    Mode mode;
    int64_t points;
    uint64_t duplicates;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {Mode::ForceWeights, 2, 2, {1, 3}},
      {Mode::SumWeights, 2, 2, {}},
      {Mode::Ignore, 4, 0, {}},
  };
  for (const Case& c : cases) {
    Triplicate t;
    const SampleData s = SampleData::create(t.x, t.y, model::SupplementaryData(), c.mode);
    EXPECT_EQ(s.size(), c.points) << static_cast<int>(c.mode);
    EXPECT_EQ(s.duplicatesCount, c.duplicates);
    EXPECT_EQ(s.ambiguousCount, 0u);
    EXPECT_EQ(values(s.supplementaryData.weights), c.weights);
    if (c.points == 2) {
      // Sorted order: the point at 0 first.
      EXPECT_EQ(column(s.inputs, 0), (std::vector<double>{0, 1}));
      EXPECT_EQ(column(s.outputs, 0), (std::vector<double>{7, 5}));
    }
  }
}

// Both points occur twice, so the multiplicities 2, 2 are equal and are not stored, even in the
// forcing mode.
TEST(SampleDataTest, EqualMultiplicitiesGiveNoWeightsAndGivenWeightsAreSummed) {
  const Matrix x = rows({{2}, {1}, {2}, {1}}), y = rows({{3}, {4}, {3}, {4}});
  const SampleData even = SampleData::create(x, y, model::SupplementaryData(), Mode::ForceWeights);
  EXPECT_EQ(even.size(), 2);
  EXPECT_EQ(even.duplicatesCount, 2u);
  EXPECT_EQ(even.supplementaryData.weights.size, 0);

  model::SupplementaryData weighted;
  weighted.weights = vec({0.5, 1, 2, 4});
  const SampleData summed = SampleData::create(x, y, weighted, Mode::SumWeights);
  // The point at 1 sorts first and collects 1 + 4 = 5; the point at 2 collects 0.5 + 2 = 2.5.
  EXPECT_EQ(values(summed.supplementaryData.weights), (std::vector<double>{5, 2.5}));
}

// The first two points share the inputs (1, 2) but have outputs 1 and 2, so they count as one
// ambiguous point and both are kept.
TEST(SampleDataTest, AmbiguousPointsAreCountedOnlyWhenFiltering) {
  const Matrix x = rows({{1, 2}, {1, 2}, {0, 0}}), y = rows({{1}, {2}, {3}});
  for (const Mode mode : {Mode::SumWeights, Mode::ForceWeights}) {
    const SampleData s = SampleData::create(x, y, model::SupplementaryData(), mode);
    EXPECT_EQ(s.ambiguousCount, 1u);
    EXPECT_EQ(s.duplicatesCount, 0u);
    // No duplicate removed: the order stays the caller's.
    EXPECT_EQ(column(s.outputs, 0), (std::vector<double>{1, 2, 3}));
    // Equal pointers show that the outputs were not copied.
    EXPECT_EQ(s.outputs.data, y.data);
  }
  EXPECT_EQ(SampleData::create(x, y, model::SupplementaryData(), Mode::Ignore).ambiguousCount, 0u);
}

// Duplicates and ambiguous points are found whatever the first input shows: equal first
// inputs with other inputs apart, first inputs of -0 and +0 (the same value), a NaN first
// input (equal to nothing); points whose first inputs all differ keep the caller's arrays.
TEST(SampleDataTest, DuplicatesFoundBeyondTheFirstInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::vector<double>> x, y;
    uint64_t duplicates, ambiguous;
  };
  // In the NaN case the order comparison passes over the NaN and finds the three points equal, so
  // the stable sort keeps their order. The walk then keeps the NaN point and merges the other two.
  const Case cases[] = {
      {"second input decides", {{1, 2}, {1, 3}, {1, 2}}, {{4}, {5}, {4}}, 1, 0},
      {"signed zeros", {{-0.0, 2}, {0.0, 2}, {3, 1}}, {{4}, {4}, {5}}, 1, 0},
      {"signed zeros ambiguous", {{0.0, 2}, {-0.0, 2}, {3, 1}}, {{4}, {6}, {5}}, 0, 1},
      {"NaN first input", {{nan, 1}, {2, 1}, {2, 1}}, {{4}, {4}, {4}}, 1, 0},
      {"first inputs apart", {{1, 2}, {0.5, 2}, {-1, 2}}, {{4}, {4}, {4}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix x = rows(c.x), y = rows(c.y);
    const SampleData s = SampleData::create(x, y, model::SupplementaryData(), Mode::SumWeights);
    EXPECT_EQ(s.duplicatesCount, c.duplicates);
    EXPECT_EQ(s.ambiguousCount, c.ambiguous);
    EXPECT_EQ(s.size(), static_cast<int64_t>(c.x.size() - c.duplicates));
    // Holds for the ambiguous case as well: counting alone does not replace the inputs.
    if (c.duplicates == 0) {
      EXPECT_EQ(s.inputs.data, x.data);
    }
  }
}

TEST(SampleDataTest, SupplementaryDataChecks) {
  const Matrix x = rows({{0}, {1}, {2}}), y = rows({{1}, {2}, {3}});
  model::SupplementaryData twos;
  twos.weights = vec({2, 2, 2});
  EXPECT_EQ(SampleData::create(x, y, twos, Mode::Ignore).supplementaryData.weights.size, 0);

  model::SupplementaryData zeros;
  zeros.weights = vec({0, 0, 0});
  EXPECT_EQ(messageOf([&] { SampleData::create(x, y, zeros, Mode::Ignore); }),
            "Training sample is empty because zero weights specified for all training sample points.");

  model::SupplementaryData noZero;
  noZero.outputNoiseVariance = rows({{0}, {0}, {0}});
  EXPECT_EQ(SampleData::create(x, y, noZero, Mode::Ignore).supplementaryData.outputNoiseVariance.rows, 0);
  model::SupplementaryData nanNoise;
  nanNoise.outputNoiseVariance = rows({{0}, {std::numeric_limits<double>::quiet_NaN()}, {0}});
  // NaN does not compare equal to 0, so this noise is not taken as all zero and its three rows
  // stay.
  EXPECT_EQ(SampleData::create(x, y, nanNoise, Mode::Ignore).supplementaryData.outputNoiseVariance.rows, 3);

  model::SupplementaryData both;
  both.weights = vec({1, 2, 3});
  both.outputNoiseVariance = rows({{1}, {1}, {1}});
  EXPECT_EQ(messageOf([&] { SampleData::create(x, y, both, Mode::Ignore); }),
            "The supplementary data given contains both output noise variance and points weights. Please specify "
            "either weights or output noise variance.");

  EXPECT_EQ(messageOf([&] {
              SampleData::create(x, rows({{1}, {2}}), model::SupplementaryData(), Mode::Ignore);
            }),
            "The number of vectors in the input and output parts of the dataset given are different: 3 != 2");

  model::SupplementaryData shortWeights;
  shortWeights.weights = vec({1, 2});
  // The text comes from the model library's validation, so the test asks just for a refusal and
  // not for its wording.
  EXPECT_NE(messageOf([&] { SampleData::create(x, y, shortWeights, Mode::Ignore); }), "<no exception>");
}

// The matrices wrap plain local arrays, so a write through them would show up in xs or ys. The
// size of 2 confirms that filtering really rebuilt the sample.
TEST(SampleDataTest, CallerArraysAreNeverWritten) {
  double xs[] = {1, 0, 1, 1};
  double ys[] = {5, 7, 5, 5};
  const Matrix x(4, 1, xs, 1), y(4, 1, ys, 1);
  const SampleData s = SampleData::create(x, y, model::SupplementaryData(), Mode::ForceWeights);
  EXPECT_EQ(s.size(), 2);
  const double xsAfter[] = {1, 0, 1, 1}, ysAfter[] = {5, 7, 5, 5};
  EXPECT_TRUE(std::equal(xs, xs + 4, xsAfter));
  EXPECT_TRUE(std::equal(ys, ys + 4, ysAfter));
  // With a tolerance of 10 both 0 and 1 round to 0, so this step merges points too.
  const SampleData rounded = s.applyTolerance({10.0});
  EXPECT_TRUE(std::equal(xs, xs + 4, xsAfter));
  EXPECT_NE(rounded.inputs.data, xs);
}

TEST(SampleDataTest, ToleranceGrid) {
  // 0.70/0.5 + 0.5 and 0.74/0.5 + 0.5 both floor to 1; 0.76 goes to 2.
  const SampleData merged =
      SampleData(rows({{0.70}, {0.74}}), rows({{1}, {3}}), model::SupplementaryData(), 0).applyTolerance({0.5});
  EXPECT_EQ(merged.size(), 1);
  EXPECT_DOUBLE_EQ(merged.inputs(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(merged.outputs(0, 0), 2.0);
  // The inputs lie only 0.02 apart but on either side of 0.75, where the rounding changes from 0.5
  // to 1, so they stay separate.
  const SampleData apart =
      SampleData(rows({{0.74}, {0.76}}), rows({{1}, {3}}), model::SupplementaryData(), 0).applyTolerance({0.5});
  EXPECT_EQ(apart.size(), 2);

  model::SupplementaryData weighted;
  weighted.weights = vec({1, 3});
  const SampleData w = SampleData(rows({{0.70}, {0.74}}), rows({{1}, {3}}), weighted, 0).applyTolerance({0.5});
  // The weighted mean is 10 / 4 = 2.5, against 2 without weights. The merged weight is the mean (1
  // + 3) / 2 = 2, not the sum.
  EXPECT_DOUBLE_EQ(w.outputs(0, 0), (1 * 1 + 3 * 3) / 4.0);
  EXPECT_DOUBLE_EQ(w.supplementaryData.weights[0], 2.0);

  model::SupplementaryData noisy;
  noisy.outputNoiseVariance = rows({{1}, {3}});
  const SampleData v = SampleData(rows({{0.70}, {0.74}}), rows({{1}, {3}}), noisy, 0).applyTolerance({0.5});
  // (1 + 3) / 2^2 = 1.
  EXPECT_DOUBLE_EQ(v.supplementaryData.outputNoiseVariance(0, 0), 1.0);

  // The merged sample has one input column, so two tolerances are refused.
  EXPECT_EQ(messageOf([&] {
              merged.applyTolerance({0.5, 0.5});
            }),
            "Input tolerance array length does not match data dimensionality.");
}

TEST(SampleDataTest, EffectiveDimensions) {
  const double big = 1e17;
  struct Case {
    std::vector<double> column;
    int64_t counts, relativeCounts;
  };
  // Doubles near 1e17 are 16 apart and the bound there is about 22.2, so one step counts as
  // constant and two steps as varying. The columns of tiny values stay below the floor's bound of
  // about 2.2e-16 but vary relative to their own size. The column at 0.5 differs by one rounding
  // step and is constant in both modes.
  const Case cases[] = {
      {{3, 3, 3}, 0, 0},
      {{big, big + 16, big}, 0, 0},
      {{big, big + 32, big}, 1, 1},
      {{1, std::numeric_limits<double>::quiet_NaN(), 1}, 1, 1},
      {{0, 1e-300, 0}, 0, 1},
      {{1e-200, 3e-200, 2e-200}, 0, 1},
      {{0.5, 0.5 + 1e-16, 0.5}, 0, 0},
      {{0, 1, 2}, 1, 1},
  };
  for (const Case& c : cases) {
    Matrix m(3, 1);
    for (int64_t i = 0; i < 3; ++i) m(i, 0) = c.column[static_cast<size_t>(i)];
    EXPECT_EQ(effectiveDimension(m), c.counts) << c.column[1];
    EXPECT_EQ(effectiveDimension(m, true), c.relativeCounts) << c.column[1];
  }
  // Inputs are tested relative to their magnitude, outputs with the floor 1.
  const SampleData s(rows({{1, 5e-200, 0}, {1, 6e-200, 1}}), rows({{2e-200}, {3e-200}}), model::SupplementaryData(), 0);
  // The constant first column drops out and the other two count, the one near 1e-200 thanks to the
  // relative test. The output spread of 1e-200 is far below the bound set by the floor 1.
  EXPECT_EQ(s.effectiveInputDimension, 2u);
  EXPECT_EQ(s.effectiveOutputDimension, 0u);
}

TEST(SampleDataTest, PointOrderAndUniqueRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix m = rows({{1, nan, 3}, {1, 5, 4}});
  const std::vector<const Matrix*> list{&m};
  // The first column ties and the NaN pair is passed over, so 3 < 4 in the last column decides.
  EXPECT_TRUE(SampleData::pointLess(list, 0, 1));
  EXPECT_FALSE(SampleData::pointLess(list, 1, 0));
  EXPECT_FALSE(SampleData::pointLess(list, 0, 0));

  // The repeated row (2, 1) is kept once, and the result comes out sorted as (1, 2), (1, 3), (2,
  // 1), not in the order given.
  const Matrix u = uniqueRows(rows({{2, 1}, {1, 3}, {2, 1}, {1, 2}}));
  ASSERT_EQ(u.rows, 3);
  EXPECT_EQ(column(u, 0), (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(column(u, 1), (std::vector<double>{2, 3, 1}));
}

}  // namespace
}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
