// The domain of a limited-input function as published input constraints.

#include "tarn/common/limits/LimitedInputFunction.h"

#include <cmath>
#include <limits>
#include <map>

namespace qv {
namespace k4core {
namespace model {

namespace {

// Builds the parameter record of a limited-input function and adds its domain as polynomial
// constraints. The record starts from what the inner function publishes or, failing that, from the
// sizes and placeholder categorical levels. Each limit that the domain formula names is then
// described by terms, coefficients, bounds and a postfix formula. These descriptions are merged
// into one table, where the vector order below finds equal terms, and their formulas are spliced
// into the domain formula.
struct VectorLess {
  bool operator()(const linalg::Vector& a, const linalg::Vector& b) const { return vectorLess(a, b); }
};

// One limit's polynomial description with the categorical inputs left out.
struct Description {
  // Exponents have a row per term and a column per input; coefficients have a row per constraint
  // and a column per term.
  linalg::Matrix exponents, coefficients;
  linalg::Vector lower, upper;
  // Entries from 0 up are constraint rows of this description, negative ones are operators.
  linalg::IndexVector formula;
};

Description describe(const model_domain::InputLimit& limit, const linalg::IndexVector& categorical) {
  Description d;
  limit.polynomialConstraints(d.exponents, d.coefficients, d.lower, d.upper, d.formula);
  for (int64_t t = 0; t < d.exponents.rows; ++t)
    for (int64_t k = 0; k < categorical.size; ++k)
      if (categorical[k] < d.exponents.cols) d.exponents(t, categorical[k]) = std::numeric_limits<double>::quiet_NaN();
  return d;
}

}  // namespace

// Compares sizes first, then elements from the last to the first, so {2, 1} comes before {1, 2}.
// NaN ranks below every number and equal to NaN. With plain < a NaN would seem equivalent to
// everything, which breaks the ordering std::map needs, and rows with categorical columns could
// not be matched.
bool vectorLess(const linalg::Vector& a, const linalg::Vector& b) {
  if (a.size != b.size) return a.size < b.size;
  for (int64_t i = a.size - 1; i >= 0; --i) {
    const double x = a[i], y = b[i];
    const bool nx = std::isnan(x), ny = std::isnan(y);
    if ((nx && ny) || x == y) continue;
    if (nx != ny) return nx;
    return x < y;
  }
  return false;
}

std::unique_ptr<GeneralModelParameters> createGeneralModelParameters(int64_t sizeX, int64_t sizeF,
                                                                     const std::vector<linalg::Vector>& levels) {
  // Levels are either absent or given one vector per input, an empty vector marking an input that
  // is not categorical.
  if (sizeX <= 0 || sizeF <= 0) return nullptr;
  if (!levels.empty() && static_cast<int64_t>(levels.size()) != sizeX) return nullptr;
  auto record = std::make_unique<GeneralModelParameters>();
  record->sizeX = sizeX;
  record->sizeF = sizeF;
  CategoricalVariablesPtr map;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i].size == 0) continue;
    // Created at the first non-empty level, so the pointer stays null when no input is
    // categorical.
    if (!map) map = std::make_shared<CategoricalVariablesMap>();
    (*map)[static_cast<int64_t>(i)] = levels[i];
  }
  record->categoricalVariables = map;
  return record;
}

std::unique_ptr<GeneralModelParameters> LimitedInputFunction::createParametersCollection() const {
  std::unique_ptr<GeneralModelParameters> record;
  if (const auto* published = dynamic_cast<const SomeFunctionParameters*>(inner_.get())) {
    record = std::make_unique<GeneralModelParameters>();
    record->sizeX = sizeX();
    record->sizeF = sizeF();
    // A failed import drops the record, and the fallback below builds a fresh one.
    if (!record->importFrom(published)) record.reset();
  }
  if (!record) {
    std::vector<linalg::Vector> levels;
    // Only the indices of the categorical inputs are known here, so each gets the single level
    // 0.0: categorical {1} gives {1: [0]}.
    if (categorical_.size > 0) {
      levels.resize(static_cast<std::size_t>(sizeX()));
      for (int64_t k = 0; k < categorical_.size; ++k)
        levels[static_cast<std::size_t>(categorical_[k])] = linalg::Vector(1, 0.0);
    }
    record = createGeneralModelParameters(sizeX(), sizeF(), levels);
    if (!record) return nullptr;
  }

  // A lone limit under the formula {0} needs no merging or renumbering, so its description is
  // added as it stands.
  if (limits_.size() == 1 && formula_.size == 1 && formula_[0] == 0) {
    const Description d = describe(*limits_[0], categorical_);
    record->addConstraints(false, And, d.exponents, d.coefficients, d.lower, d.upper, d.formula);
    return record;
  }

  // Terms shared between limits get one column.
  std::map<linalg::Vector, int64_t, VectorLess> terms;
  std::vector<linalg::Vector> termRows;
  struct Part {
    Description d;
    std::vector<int64_t> columns;  // the table column of each of its terms
    int64_t offset = 0;            // constraints of the limits before it
    linalg::IndexVector formula;   // its formula, offset
  };
  std::vector<Part> parts(limits_.size());
  std::vector<bool> named(limits_.size(), false);
  // Negative entries are operators and name no limit. Limits left unmarked contribute neither
  // terms nor constraints.
  for (int64_t k = 0; k < formula_.size; ++k)
    if (formula_[k] >= 0 && static_cast<std::size_t>(formula_[k]) < limits_.size())
      named[static_cast<std::size_t>(formula_[k])] = true;
  int64_t constraints = 0;
  for (std::size_t i = 0; i < limits_.size(); ++i) {
    if (!named[i]) continue;
    Part& p = parts[i];
    p.d = describe(*limits_[i], categorical_);
    for (int64_t t = 0; t < p.d.exponents.rows; ++t) {
      const linalg::Vector row = p.d.exponents.row(t).clone();
      const auto found = terms.find(row);
      if (found != terms.end()) {
        p.columns.push_back(found->second);
      } else {
        const int64_t column = static_cast<int64_t>(termRows.size());
        terms.emplace(row, column);
        termRows.push_back(row);
        p.columns.push_back(column);
      }
    }
    // Constraint numbers are local to each limit and must be shifted by the rows already placed.
    // If the first limit has one constraint, the second's formula {0, 1, -1} becomes {1, 2, -1};
    // operators keep their value.
    p.offset = constraints;
    p.formula = p.d.formula.clone();
    for (int64_t k = 0; k < p.formula.size; ++k)
      if (p.formula[k] >= 0) p.formula[k] += p.offset;
    constraints += p.d.coefficients.rows;
  }
  if (termRows.empty()) return record;
  // A named limit that constrains nothing has no formula to stand in for it: such a
  // domain is not published rather than published wrong.
  for (std::size_t i = 0; i < limits_.size(); ++i)
    if (named[i] && parts[i].formula.size == 0) return record;

  const int64_t columns = static_cast<int64_t>(termRows.size());
  linalg::Matrix exponents(columns, sizeX(), 0.0);
  for (int64_t t = 0; t < columns; ++t)
    for (int64_t j = 0; j < sizeX(); ++j) exponents(t, j) = termRows[static_cast<std::size_t>(t)][j];
  // Starts at zero because a limit fills only the columns of its own terms. With limits on x0 and
  // on x0 and x2, the rows are {1, 0}, {1, 0} and {0, 1}.
  linalg::Matrix coefficients(constraints, columns, 0.0);
  linalg::Vector lower(constraints), upper(constraints);
  std::vector<int64_t> formula;
  for (std::size_t i = 0; i < limits_.size(); ++i) {
    if (!named[i]) continue;
    const Part& p = parts[i];
    for (int64_t r = 0; r < p.d.coefficients.rows; ++r) {
      for (int64_t t = 0; t < p.d.coefficients.cols; ++t)
        coefficients(p.offset + r, p.columns[static_cast<std::size_t>(t)]) = p.d.coefficients(r, t);
      lower[p.offset + r] = p.d.lower[r];
      upper[p.offset + r] = p.d.upper[r];
    }
  }
  // Replaces each limit index by that limit's whole postfix formula, which stands as one operand.
  // With the formulas {0} and {1, 2, -1}, the domain {0, 1, -2} becomes {0, 1, 2, -1, -2}. A limit
  // named twice repeats its formula but not its constraints.
  for (int64_t k = 0; k < formula_.size; ++k) {
    const int64_t e = formula_[k];
    if (e < 0) {
      formula.push_back(e);
      continue;
    }
    const Part& p = parts[static_cast<std::size_t>(e)];
    for (int64_t m = 0; m < p.formula.size; ++m) formula.push_back(p.formula[m]);
  }
  linalg::IndexVector joined(static_cast<int64_t>(formula.size()));
  for (std::size_t k = 0; k < formula.size(); ++k) joined[static_cast<int64_t>(k)] = formula[k];
  record->addConstraints(false, And, exponents, coefficients, lower, upper, joined);
  return record;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
