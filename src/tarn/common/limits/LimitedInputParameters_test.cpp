// The domain of a limited-input function among its named parameters: the limits'
// polynomial descriptions joined by the domain formula, with shared terms merged.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/layers/TestVectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
using model_domain::InputLimit;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<InputLimit> box(const linalg::Vector& lo, const linalg::Vector& hi) {
  return std::shared_ptr<InputLimit>(InputLimit::createBox(lo, hi));
}

// A on x0 in [0, 1]; B on x0 in [0.5, 2] and x2 in [0, 1]: the term x0 is common.
const std::shared_ptr<InputLimit> A = box(vec({0, -kInf, -kInf}), vec({1, kInf, kInf}));
const std::shared_ptr<InputLimit> B = box(vec({0.5, -kInf, 0}), vec({2, kInf, 1}));

const RegressorsModel& constraintsOf(const std::unique_ptr<SomeFunction>& f) {
  const GeneralModelParameters* record = dynamic_cast<const LIF&>(*f).parametersCollection();
  EXPECT_TRUE(record);
  EXPECT_TRUE(record && record->inputConstraints);
  return *record->inputConstraints;
}

std::unique_ptr<SomeFunction> limited(const LIF::Limits& limits, const std::vector<int64_t>& formula,
                                      const std::vector<int64_t>& categorical = {}) {
  return std::unique_ptr<SomeFunction>(
      LIF::create(std::make_shared<FakeModel<0>>(), LIF::And, limits, ivec(formula), ivec(categorical)));
}

// Rows of a matrix, NaN compared as equal.
void expectRows(const std::vector<std::vector<double>>& rows, const linalg::Matrix& m) {
  ASSERT_EQ(static_cast<int64_t>(rows.size()), m.rows);
  for (int64_t i = 0; i < m.rows; ++i) {
    ASSERT_EQ(static_cast<int64_t>(rows[static_cast<std::size_t>(i)].size()), m.cols);
    for (int64_t j = 0; j < m.cols; ++j) {
      const double e = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      EXPECT_TRUE(e == m(i, j) || (std::isnan(e) && std::isnan(m(i, j)))) << i << "," << j << ": " << m(i, j);
    }
  }
}

std::vector<int64_t> indices(const linalg::IndexVector& v) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}

TEST(LimitedInputParameters, OneLimitIsPublishedAsItsOwnDescription) {
  const auto f = limited({B}, {0});
  const RegressorsModel& c = constraintsOf(f);
  expectRows({{1, 0, 0}, {0, 0, 1}}, c.terms);
  expectRows({{1, 0}, {0, 1}}, c.weights);
  EXPECT_EQ((std::vector<double>{0.5, 0}), values(c.lowerBounds));
  EXPECT_EQ((std::vector<double>{2, 1}), values(c.upperBounds));
  EXPECT_EQ((std::vector<int64_t>{0, 1, -1}), indices(c.formula));

  // Categorical inputs take no part in the terms; the inner model publishes nothing, so
  // the categorical levels are {1: [0]}.
  const auto g = limited({box(vec({0, 0, -kInf}), vec({1, 1, kInf}))}, {0}, {1});
  expectRows({{1, kNaN, 0}, {0, kNaN, 0}}, constraintsOf(g).terms);
  const GeneralModelParameters* record = dynamic_cast<const LIF&>(*g).parametersCollection();
  ASSERT_TRUE(record->categoricalVariables);
  ASSERT_EQ(1u, record->categoricalVariables->size());
  EXPECT_EQ((std::vector<double>{0.0}), values(record->categoricalVariables->at(1)));

  // Through the named-parameter interface of the stack.
  const auto& named = dynamic_cast<const SomeFunctionParameters&>(*f);
  const linalg::Matrix formula = named.getParameterValue("/InputConstraints.RPNFormula");
  expectRows({{0, 1, -1}}, formula);
}

TEST(LimitedInputParameters, DomainsJoinTheDescriptionsByTheFormula) {
  struct Case {
    std::vector<int64_t> formula;
    std::vector<std::vector<double>> weights;
    std::vector<double> lower;
    std::vector<int64_t> joined;
  };
  const Case cases[] = {
      // The common term x0 has one column; B's constraints follow A's.
      {{0, 1, -2}, {{1, 0}, {1, 0}, {0, 1}}, {0, 0.5, 0}, {0, 1, 2, -1, -2}},
      // A limit the formula does not name adds nothing.
      {{1}, {{1, 0}, {0, 1}}, {0.5, 0}, {0, 1, -1}},
      // A limit named twice: its constraints once, its formula twice.
      {{0, 1, -1, 0, -2}, {{1, 0}, {1, 0}, {0, 1}}, {0, 0.5, 0}, {0, 1, 2, -1, -1, 0, -2}},
  };
  for (const Case& k : cases) {
    const auto f = limited({A, B}, k.formula);
    const RegressorsModel& c = constraintsOf(f);
    expectRows({{1, 0, 0}, {0, 0, 1}}, c.terms);
    expectRows(k.weights, c.weights);
    EXPECT_EQ(k.lower, values(c.lowerBounds));
    EXPECT_EQ(k.joined, indices(c.formula));
  }
}

TEST(LimitedInputParameters, RecordsAndVectorOrder) {
  EXPECT_EQ(nullptr, createGeneralModelParameters(0, 1, {}));
  EXPECT_EQ(nullptr, createGeneralModelParameters(3, 1, {vec({1}), vec({2})}));
  const auto r = createGeneralModelParameters(3, 2, {linalg::Vector(), vec({1, 2}), linalg::Vector()});
  ASSERT_TRUE(r);
  EXPECT_EQ(3, r->sizeX);
  ASSERT_TRUE(r->categoricalVariables);
  EXPECT_EQ(1u, r->categoricalVariables->count(1));
  EXPECT_FALSE(createGeneralModelParameters(3, 2, {})->categoricalVariables);

  EXPECT_TRUE(vectorLess(vec({kNaN}), vec({0.0})));
  EXPECT_FALSE(vectorLess(vec({0.0}), vec({kNaN})));
  EXPECT_TRUE(vectorLess(vec({2, 1}), vec({1, 2})));
  EXPECT_FALSE(vectorLess(vec({1, 2}), vec({2, 1})));
  EXPECT_TRUE(vectorLess(vec({5}), vec({0, 0})));
  EXPECT_FALSE(vectorLess(vec({1, kNaN}), vec({1, kNaN})));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
