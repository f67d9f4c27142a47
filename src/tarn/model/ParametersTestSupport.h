/*
 * Builds small matrices, index vectors, categorical maps and constraint or surface models from
 * brace lists, and turns matrices back into nested vectors for comparison. PublishingModel is the
 * model side: it runs a factory given by the test whenever its parameters are requested and counts
 * the runs. The builders do not validate their input, so a test must pass lists of matching shape.
 */
#pragma once
// Helpers of the tests of published parameters: matrix and index-vector literals,
// NaN-aware comparison, and a model that publishes the record its factory builds.

#include "linalg/Matrix.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/SomeFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

using Rows = std::vector<std::vector<double>>;

// The first row sets the column count. Later rows need at least that many entries, since the copy
// indexes them unchecked, and surplus entries are ignored. An empty list gives a 0 by 0 matrix.
inline linalg::Matrix mat(const Rows& rows) {
  const int64_t r = static_cast<int64_t>(rows.size());
  const int64_t c = r ? static_cast<int64_t>(rows[0].size()) : 0;
  linalg::Matrix m(r, c);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < c; ++j) m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return m;
}

// A matrix with rows but no columns yields that many empty rows, not an empty list; sameRows
// handles this case itself.
inline Rows rowsOf(const linalg::Matrix& m) {
  Rows out;
  for (int64_t i = 0; i < m.rows; ++i) {
    out.emplace_back();
    for (int64_t j = 0; j < m.cols; ++j) out.back().push_back(m(i, j));
  }
  return out;
}

inline linalg::IndexVector ivec(std::initializer_list<int64_t> values) {
  linalg::IndexVector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (int64_t x : values) v[i++] = x;
  return v;
}

inline std::vector<int64_t> ivalues(const linalg::IndexVector& v) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < v.size; ++i) out.push_back(v[i]);
  return out;
}

// Equal entry by entry, NaN equal to NaN; an empty matrix equals {}.
inline ::testing::AssertionResult sameRows(const Rows& expected, const linalg::Matrix& actual) {
  // Matrices of 0 by 3 and of 3 by 0 both become {} here, so the comparison does not tell empty
  // shapes apart.
  const Rows a = actual.rows && actual.cols ? rowsOf(actual) : Rows{};
  bool same = a.size() == expected.size();
  // `same` is part of both loop conditions: the size comparisons must stop the loops before
  // `expected` is indexed past its end.
  for (std::size_t i = 0; same && i < a.size(); ++i) {
    same = a[i].size() == expected[i].size();
    for (std::size_t j = 0; same && j < a[i].size(); ++j)
      same = a[i][j] == expected[i][j] || (std::isnan(a[i][j]) && std::isnan(expected[i][j]));
  }
  if (same) return ::testing::AssertionSuccess();
  // The message lists the actual values with the six decimals of std::to_string, so a smaller
  // difference fails the comparison without showing in the text.
  std::string text = "actual:";
  for (const auto& row : a) {
    text += " [";
    for (double x : row) text += std::to_string(x) + " ";
    text += "]";
  }
  return ::testing::AssertionFailure() << text;
}

// An index given twice keeps the levels of its later entry.
inline CategoricalVariablesPtr categories(std::initializer_list<std::pair<int64_t, std::vector<double>>> entries) {
  auto map = std::make_shared<CategoricalVariablesMap>();
  for (const auto& e : entries) {
    linalg::Vector v(static_cast<int64_t>(e.second.size()));
    for (std::size_t i = 0; i < e.second.size(); ++i) v[static_cast<int64_t>(i)] = e.second[i];
    (*map)[e.first] = v;
  }
  return map;
}

// A constraint model over the variables; empty bound rows stand for missing bounds.
inline RegressorsModelPtr constraints(int64_t variables, const Rows& terms, const Rows& weights,
                                      const std::vector<double>& lower, const std::vector<double>& upper,
                                      std::initializer_list<int64_t> formula) {
  auto m = std::make_shared<RegressorsModel>(RegressorsModel::Constraints);
  m->variablesCount = variables;
  // The longer bound list sets the output count, so a model bounded on one side still gets its
  // outputs. With lower {} and upper {1, 2} there are two outputs, and lowerBounds keeps its
  // default.
  m->outputsCount = static_cast<int64_t>(std::max(lower.size(), upper.size()));
  m->terms = mat(terms);
  m->weights = mat(weights);
  if (!lower.empty()) m->lowerBounds = linalg::Vector(static_cast<int64_t>(lower.size()));
  for (std::size_t i = 0; i < lower.size(); ++i) m->lowerBounds[static_cast<int64_t>(i)] = lower[i];
  if (!upper.empty()) m->upperBounds = linalg::Vector(static_cast<int64_t>(upper.size()));
  for (std::size_t i = 0; i < upper.size(); ++i) m->upperBounds[static_cast<int64_t>(i)] = upper[i];
  m->formula = ivec(formula);
  return m;
}

inline RegressorsModelPtr surface(const Rows& terms, const Rows& weights, CategoricalVariablesPtr map = nullptr) {
  return RegressorsModelPtr(makeRegressionSurface(mat(terms), mat(weights), map));
}

// A model of sizeX inputs and sizeF outputs that publishes the record of its factory and
// counts the factory's calls.
class PublishingModel : public SomeFunction, public GeneralSomeFunctionParameters {
 public:
  using Factory = std::function<std::unique_ptr<GeneralModelParameters>()>;
  // The factory may be empty; the model then publishes a null record.
  PublishingModel(int64_t x, int64_t f, Factory factory) : x_(x), f_(f), factory_(std::move(factory)) {}

  // Mutable because the counting happens in a const method, and atomic so that requests from
  // several threads are all counted.
  mutable std::atomic<int> factoryCalls{0};

  VariableInfo variableInfo(VariableCausality, int64_t) const override { return {}; }
  int64_t sizeX() const override { return x_; }
  int64_t sizeF() const override { return f_; }
  // Evaluation reports failure and leaves the output buffers alone; this model serves parameter
  // tests, not calculations.
  bool calc(const double*, int64_t, double*, int64_t, double*, int64_t, GradientOutputOrder) const override {
    return false;
  }
  void save(vex::qx::IFile*) const override {}
  // The clone gets its own copy of the factory and starts counting at zero, so its requests do not
  // show in the original's count.
  SomeFunction* clone() const override { return new PublishingModel(x_, f_, factory_); }
  std::string writeHRF(HRFWriter&) const override { return {}; }
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override {
    ++factoryCalls;
    return factory_ ? factory_() : nullptr;
  }

 private:
  int64_t x_, f_;
  Factory factory_;
};

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
