// Joining regressors models: constraint sets by a logical opcode, categorical levels of
// several models, constraint sets over disjoint variables, and surfaces stacked
// output-wise.

#include "tarn/model/RegressorsModel.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <set>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

const double inf = std::numeric_limits<double>::infinity();

bool isEmptyMatrix(const la::Matrix& m) { return m.rows == 0 || m.cols == 0; }

bool usable(const RegressorsModel* m, RegressorsModel::Kind kind) {
  return m && m->kind == kind && m->variablesCount > 0 && m->outputsCount > 0;
}

using details::valueLess;

// A constraint: its bounds and its weighted terms, each the weight followed by the row.
struct ConstraintKey {
  double lower = -inf;
  double upper = inf;
  // Kept sorted, so two constraints that list the same weighted terms in a different order compare
  // equal.
  std::set<std::vector<double>, details::TermLess> terms;
};

bool keyLess(const ConstraintKey& a, const ConstraintKey& b) {
  if (valueLess(a.lower, b.lower)) return true;
  if (valueLess(b.lower, a.lower)) return false;
  if (valueLess(a.upper, b.upper)) return true;
  if (valueLess(b.upper, a.upper)) return false;
  return std::lexicographical_compare(a.terms.begin(), a.terms.end(), b.terms.begin(), b.terms.end(),
                                      details::termLess);
}
struct KeyLess {
  bool operator()(const ConstraintKey& a, const ConstraintKey& b) const { return keyLess(a, b); }
};

// Builds the key by value so that constraints of different models can be compared. A bounds vector
// that is too short leaves the bound infinite. With weights (2, 0, -1) the key gets the terms {2,
// row 0} and {-1, row 2}; skipping the zero makes an unused term count the same as a missing one.
ConstraintKey constraintKey(const RegressorsModel& m, int64_t c) {
  ConstraintKey key;
  if (c < m.lowerBounds.size) key.lower = m.lowerBounds[c];
  if (c < m.upperBounds.size) key.upper = m.upperBounds[c];
  auto add = [&](double weight, int64_t t) {
    std::vector<double> v{weight};
    const std::vector<double> row = details::termRow(m, t);
    v.insert(v.end(), row.begin(), row.end());
    key.terms.insert(std::move(v));
  };
  if (isEmptyMatrix(m.weights)) {
    add(1.0, c);
  } else {
    for (int64_t t = 0; t < m.weights.cols && t < m.termsCount(); ++t)
      if (m.weights(c, t) != 0.0) add(m.weights(c, t), t);
  }
  return key;
}

// The model consists of its constant term alone.
bool constantOnly(RegressorsModel& m) {
  return m.findConstantTerm(false) && m.terms.rows == 1 && m.constantTermIndex == 0;
}

bool hasCategories(const RegressorsModel& m) { return m.categoricalVariables && !m.categoricalVariables->empty(); }

// A copy of the weights (the identity when implicit) into the block at (row, col).
void placeWeights(const RegressorsModel& m, la::Matrix& target, int64_t row, int64_t col) {
  if (isEmptyMatrix(m.weights)) {
    // The target must hold zeros beforehand, since just the ones on the diagonal are written; 2
    // outputs over 3 terms give ones at (row, col) and (row + 1, col + 1).
    for (int64_t i = 0; i < std::min(m.outputsCount, m.termsCount()); ++i) target(row + i, col + i) = 1.0;
  } else {
    target.subarray(row, row + m.weights.rows - 1, col, col + m.weights.cols - 1).inject(m.weights);
  }
}

}  // namespace

// Finds one categorical map that fits the given models. The flag tells whether they go together; a
// true flag with a null map means that none of them has categories. Null, Empty and zero-sized
// models are passed over, and if none is left the flag is false. A single remaining model hands
// out its own map by pointer, not a copy.
std::pair<bool, CategoricalVariablesPtr> mergeCategoricalVariables(const std::vector<RegressorsModelPtr>& models) {
  std::vector<RegressorsModel*> left;
  for (const RegressorsModelPtr& m : models)
    if (m && m->kind != RegressorsModel::Empty && m->variablesCount > 0 && m->outputsCount > 0) left.push_back(m.get());
  if (left.empty()) return {false, nullptr};
  if (left.size() == 1) return {true, left.front()->categoricalVariables};

  enum class Mode { Undecided, Plain, Categorical } mode = Mode::Undecided;
  std::map<int64_t, details::LevelSet> levels;
  for (RegressorsModel* m : left) {
    if (!hasCategories(*m)) {
      // A constant has no variable that could clash, so it joins plain and categorical models
      // alike and leaves the mode as it is.
      if (constantOnly(*m)) continue;
      if (mode == Mode::Categorical) return {false, nullptr};
      mode = Mode::Plain;
      continue;
    }
    if (mode == Mode::Plain) return {false, nullptr};
    const bool first = mode == Mode::Undecided;
    mode = Mode::Categorical;
    // Equal size here plus the key check below means the same set of variables: with levels for
    // variables 0 and 2, a map of variable 0 fails on size and a map of 0 and 1 fails on key 1.
    if (!first && m->categoricalVariables->size() != levels.size()) return {false, nullptr};
    for (const auto& e : *m->categoricalVariables) {
      if (!first && levels.count(e.first) == 0) return {false, nullptr};
      auto& set = levels[e.first];
      for (int64_t i = 0; i < e.second.size; ++i) set.insert(e.second[i]);
    }
  }
  if (levels.empty()) return {true, nullptr};
  auto map = std::make_shared<CategoricalVariablesMap>();
  for (const auto& e : levels) (*map)[e.first] = details::levelsVector(e.second);
  return {true, map};
}

// Joins two constraint sets over the same variables into a postfix formula, lhs then rhs then
// opcode, in which entries from 0 up name constraints and negative ones are operators. Equal
// constraints are stored once. The result is null when a set is unusable, the variable counts
// differ, the categories clash or the joined model is not valid.
std::unique_ptr<RegressorsModel> combineConstraints(const RegressorsModelPtr& lhs, const RegressorsModelPtr& rhs,
                                                    int opcode) {
  if (opcode != ConstraintsAnd && opcode != ConstraintsOr)
    QV_THROW(
        WrongArgumentException() << ErrMessage(
            (qv::toolbox::text::classicFormat("Invalid opcode of joined constraints: %1% (-1 or -2 expected)") % opcode)
                .str()));
  if (!lhs || !rhs) {
    // With one side missing the other is copied as it is, so callers can build up a joined set
    // starting from null; two nulls give null.
    const RegressorsModel* one = lhs ? lhs.get() : rhs.get();
    if (!usable(one, RegressorsModel::Constraints)) return nullptr;
    return std::make_unique<RegressorsModel>(*one);
  }
  if (!usable(lhs.get(), RegressorsModel::Constraints) || !usable(rhs.get(), RegressorsModel::Constraints) ||
      lhs->variablesCount != rhs->variablesCount)
    return nullptr;

  CategoricalVariablesPtr map;
  if (lhs->categoricalVariables || rhs->categoricalVariables) {
    auto merged = mergeCategoricalVariables({lhs, rhs});
    if (!merged.first) return nullptr;
    map = merged.second;
  }

  std::map<ConstraintKey, int64_t, KeyLess> distinct;
  std::vector<int64_t> formula;
  for (const RegressorsModel* m : {lhs.get(), rhs.get()})
    for (int64_t i = 0; i < m->formula.size; ++i) {
      const int64_t op = m->formula[i];
      if (op < 0) {
        formula.push_back(op);
        continue;
      }
      if (op >= m->outputsCount) return nullptr;
      // The number is the map's size before insertion, and emplace keeps the old one for an equal
      // key. If rhs constraint 0 equals lhs constraint 1, formulas {0, 1, -1} and {0} become {0,
      // 1, -1, 1} before the opcode is added.
      const auto it = distinct.emplace(constraintKey(*m, op), static_cast<int64_t>(distinct.size())).first;
      formula.push_back(it->second);
    }
  const std::size_t lhsLength = static_cast<std::size_t>(lhs->formula.size);
  // Both halves now use the shared numbering, so equal halves mean the same set twice, and a set
  // joined with itself by either opcode is that set.
  if (lhs->formula.size == rhs->formula.size &&
      std::equal(formula.begin(), formula.begin() + static_cast<std::ptrdiff_t>(lhsLength),
                 formula.begin() + static_cast<std::ptrdiff_t>(lhsLength)))
    return std::make_unique<RegressorsModel>(*lhs);
  formula.push_back(opcode);

  auto m = std::make_unique<RegressorsModel>(RegressorsModel::Constraints);
  m->variablesCount = lhs->variablesCount;
  m->outputsCount = static_cast<int64_t>(distinct.size());
  m->lowerBounds = la::Vector(m->outputsCount);
  m->upperBounds = la::Vector(m->outputsCount);
  std::map<std::vector<double>, int64_t, details::TermLess> termIndex;
  std::vector<std::vector<double>> termRows;
  for (const auto& d : distinct) {
    // The map is walked in key order, while d.second is the number used in the formula, so results
    // must go to row d.second and not to a running count.
    m->lowerBounds[d.second] = d.first.lower;
    m->upperBounds[d.second] = d.first.upper;
    for (const std::vector<double>& wt : d.first.terms) {
      std::vector<double> row(wt.begin() + 1, wt.end());
      // Constraints share term rows: emplace copies the row and refuses a known one, so row may be
      // moved from afterwards and termRows[i] stays the row with index i.
      if (termIndex.emplace(row, static_cast<int64_t>(termRows.size())).second) termRows.push_back(std::move(row));
    }
  }
  m->terms = la::Matrix(static_cast<int64_t>(termRows.size()), m->variablesCount);
  for (std::size_t t = 0; t < termRows.size(); ++t)
    for (int64_t j = 0; j < m->variablesCount; ++j) m->terms(static_cast<int64_t>(t), j) = termRows[t][j];
  m->weights = la::Matrix(m->outputsCount, static_cast<int64_t>(termRows.size()), 0.0);
  for (const auto& d : distinct)
    for (const std::vector<double>& wt : d.first.terms) {
      const std::vector<double> row(wt.begin() + 1, wt.end());
      m->weights(d.second, termIndex[row]) = wt[0];
    }
  m->formula = la::IndexVector(static_cast<int64_t>(formula.size()));
  for (std::size_t i = 0; i < formula.size(); ++i) m->formula[static_cast<int64_t>(i)] = formula[i];
  m->categoricalVariables = map;
  // The assembled model is handed out only if it passes its own check; callers get null otherwise.
  if (!m->isValid()) m.reset();
  return m;
}

// Puts two constraint sets side by side: b's variables, outputs and terms are numbered after a's.
// With 2 outputs in a, b's formula {0, 1, -1} turns into {2, 3, -1}.
std::unique_ptr<RegressorsModel> juxtaposeConstraints(const RegressorsModel& a, const RegressorsModel& b) {
  if (!usable(&a, RegressorsModel::Constraints) || !usable(&b, RegressorsModel::Constraints)) return nullptr;
  auto m = std::make_unique<RegressorsModel>(RegressorsModel::Constraints);
  m->variablesCount = a.variablesCount + b.variablesCount;
  m->outputsCount = a.outputsCount + b.outputsCount;
  if (a.categoricalVariables || b.categoricalVariables) {
    // A new map, so the maps of a and b stay unchanged while b's keys move up by a's variable
    // count.
    m->categoricalVariables = std::make_shared<CategoricalVariablesMap>();
    if (a.categoricalVariables) *m->categoricalVariables = *a.categoricalVariables;
    if (b.categoricalVariables)
      for (const auto& e : *b.categoricalVariables) (*m->categoricalVariables)[e.first + a.variablesCount] = e.second;
  }
  auto joinBounds = [&](const la::Vector& x, const la::Vector& y, double missing) {
    la::Vector v;
    if (!x.size && !y.size) return v;
    v = la::Vector(m->outputsCount, missing);
    for (int64_t i = 0; i < x.size && i < a.outputsCount; ++i) v[i] = x[i];
    for (int64_t i = 0; i < y.size && i < b.outputsCount; ++i) v[a.outputsCount + i] = y[i];
    return v;
  };
  m->lowerBounds = joinBounds(a.lowerBounds, b.lowerBounds, -inf);
  m->upperBounds = joinBounds(a.upperBounds, b.upperBounds, inf);

  m->formula = la::IndexVector(a.formula.size + b.formula.size + 1);
  int64_t k = 0;
  for (int64_t i = 0; i < a.formula.size; ++i) m->formula[k++] = a.formula[i];
  for (int64_t i = 0; i < b.formula.size; ++i)
    m->formula[k++] = b.formula[i] >= 0 ? b.formula[i] + a.outputsCount : b.formula[i];
  // Every constraint of both parts holds.
  m->formula[k] = ConstraintsAnd;

  const int64_t ta = a.termsCount(), tb = b.termsCount();
  m->terms = la::Matrix(ta + tb, m->variablesCount, 0.0);
  // Must come before placeTerms: a part writes just its own columns, so the rows of the other part
  // keep NaN in a categorical column instead of 0.
  if (m->categoricalVariables)
    for (const auto& e : *m->categoricalVariables)
      if (e.first >= 0 && e.first < m->variablesCount)
        m->terms.col(e.first).fill(std::numeric_limits<double>::quiet_NaN());
  auto placeTerms = [&](const RegressorsModel& part, int64_t row, int64_t col) {
    if (isEmptyMatrix(part.terms)) {
      // Implicit terms are one variable each; the diagonal entry becomes 1 except in a categorical
      // column, where NaN stays.
      for (int64_t i = 0; i < part.variablesCount; ++i)
        if (!std::isnan(m->terms(row + i, col + i))) m->terms(row + i, col + i) = 1.0;
    } else {
      m->terms.subarray(row, row + part.terms.rows - 1, col, col + part.terms.cols - 1).inject(part.terms);
    }
  };
  // Wider terms would spill out of the part's own columns, a's into those of b, so this is checked
  // before placing.
  if (a.terms.cols > a.variablesCount || b.terms.cols > b.variablesCount) return nullptr;
  placeTerms(a, 0, 0);
  placeTerms(b, ta, a.variablesCount);

  if ((!isEmptyMatrix(a.weights) && (a.weights.rows > a.outputsCount || a.weights.cols > ta)) ||
      (!isEmptyMatrix(b.weights) && (b.weights.rows > b.outputsCount || b.weights.cols > tb)))
    return nullptr;
  m->weights = la::Matrix(m->outputsCount, ta + tb, 0.0);
  placeWeights(a, m->weights, 0, 0);
  placeWeights(b, m->weights, a.outputsCount, ta);
  if (!m->isValid()) m.reset();
  return m;
}

// Stacks surfaces over the same inputs: the outputs follow one another in the order of the list.
// One null or unusable surface makes the result null.
std::unique_ptr<RegressorsModel> stackRegressionSurfaces(const std::vector<RegressorsModelPtr>& surfaces) {
  if (surfaces.empty()) return nullptr;
  for (const RegressorsModelPtr& s : surfaces)
    if (!usable(s.get(), RegressorsModel::Surface)) return nullptr;
  if (surfaces.size() == 1) return std::make_unique<RegressorsModel>(*surfaces.front());
  const auto merged = mergeCategoricalVariables(surfaces);
  if (!merged.first) return nullptr;

  auto m = std::make_unique<RegressorsModel>(RegressorsModel::Surface);
  m->categoricalVariables = merged.second;
  m->variablesCount = surfaces.front()->variablesCount;
  bool allImplicit = true;
  for (const RegressorsModelPtr& s : surfaces) {
    if (s->variablesCount != m->variablesCount) return nullptr;
    if (!isEmptyMatrix(s->terms)) {
      allImplicit = false;
      if (s->terms.cols != m->variablesCount) return nullptr;
    }
    if (!isEmptyMatrix(s->weights) && (s->weights.rows != s->outputsCount || s->weights.cols != s->termsCount()))
      return nullptr;
    m->outputsCount += s->outputsCount;
  }

  // Without explicit terms the surfaces share the same columns, so the weights go below one
  // another and the terms remain implicit.
  if (allImplicit) {
    m->weights = la::Matrix(m->outputsCount, m->variablesCount, 0.0);
    int64_t row = 0;
    for (const RegressorsModelPtr& s : surfaces) {
      placeWeights(*s, m->weights, row, 0);
      row += s->outputsCount;
    }
    // An empty matrix stands for the identity; two surfaces with weight rows (1, 0) and (0, 1) end
    // up here.
    if (isIdentityMatrix(m->weights)) m->weights = la::Matrix();
  } else {
    // The constant term as written in a model with categories: 0 for plain variables and NaN for
    // categorical ones, since a 0 there would read as a level.
    std::vector<double> constantRow(static_cast<std::size_t>(m->variablesCount), 0.0);
    if (m->categoricalVariables)
      for (const auto& e : *m->categoricalVariables)
        if (e.first >= 0 && e.first < m->variablesCount)
          constantRow[static_cast<std::size_t>(e.first)] = std::numeric_limits<double>::quiet_NaN();
    // Maps a term row to its column of weights over the stacked outputs, so surfaces share equal
    // terms. A term with weight 2 in a first and 3 in a second one-output surface gives one row
    // with column (2, 3).
    std::map<std::vector<double>, std::vector<double>, details::TermLess> table;
    int64_t row = 0;
    for (const RegressorsModelPtr& s : surfaces) {
      const bool canonicalConstant = m->categoricalVariables && constantOnly(*s);
      const la::Matrix w =
          isEmptyMatrix(s->weights) ? details::identityMatrix(s->outputsCount, s->termsCount()) : s->weights;
      for (int64_t t = 0; t < s->termsCount(); ++t) {
        auto& column = table[canonicalConstant ? constantRow : details::termRow(*s, t)];
        column.resize(static_cast<std::size_t>(m->outputsCount), 0.0);
        for (int64_t o = 0; o < s->outputsCount; ++o) column[static_cast<std::size_t>(row + o)] += w(o, t);
      }
      row += s->outputsCount;
    }
    const int64_t count = static_cast<int64_t>(table.size());
    m->terms = la::Matrix(count, m->variablesCount);
    m->weights = la::Matrix(m->outputsCount, count);
    int64_t t = 0;
    for (const auto& e : table) {
      for (int64_t j = 0; j < m->variablesCount; ++j) m->terms(t, j) = e.first[static_cast<std::size_t>(j)];
      for (int64_t o = 0; o < m->outputsCount; ++o) m->weights(o, t) = e.second[static_cast<std::size_t>(o)];
      ++t;
    }
    if (isIdentityMatrix(m->terms)) m->terms = la::Matrix();
    if (isIdentityMatrix(m->weights)) m->weights = la::Matrix();
  }
  if (!m->isValid()) m.reset();
  return m;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
