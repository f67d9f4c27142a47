// Reading a parameters record back from any model that publishes parameters, and
// rewriting a record for a wrapper that transforms, scales or reduces the outputs or
// inputs of the model inside it.

#include "tarn/model/ModelParameters.h"

#include "tarn/model/SomeFunction.h"

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using Code = GeneralModelParameters::ParameterCode;

namespace {

bool isEmptyMatrix(const la::Matrix& m) { return m.rows == 0 || m.cols == 0; }

// x as a whole 64-bit number; false for NaN, infinities, fractions and out-of-range values.
bool wholeNumber(double x, int64_t& whole) {
  // The negated comparison also catches NaN. The limit lies below 2^63, about 9.223e18, because
  // converting a double outside the range of int64_t is undefined behaviour.
  if (!(std::fabs(x) < 9.2e18)) return false;
  whole = static_cast<int64_t>(x);
  // The conversion drops the fraction, so 2.5 becomes 2 and differs when converted back.
  return static_cast<double>(whole) == x;
}

// Constraints over count variables read from the published parameters of the codes, or
// null when they are missing or not valid.
RegressorsModelPtr importConstraints(const SomeFunctionParameters& source, int64_t count, Code terms, Code weights,
                                     Code bounds, Code formula, const CategoricalVariablesPtr& map) {
  // Constraints are optional, so an exception from any step counts as "no constraints" and does
  // not end the import of the other parts.
  try {
    const la::Matrix b = fetchParameter(source, bounds);
    const la::Matrix f = fetchParameter(source, formula);
    // Bounds come as two rows, lower above upper, with one column per constraint output; the
    // formula comes as a single row.
    if (isEmptyMatrix(b) || b.rows != 2 || isEmptyMatrix(f) || f.rows != 1) return nullptr;
    auto m = std::make_shared<RegressorsModel>(RegressorsModel::Constraints);
    m->variablesCount = count;
    m->outputsCount = b.cols;
    m->terms = fetchParameter(source, terms);
    m->weights = fetchParameter(source, weights);
    m->lowerBounds = b.row(0).clone();
    m->upperBounds = b.row(1).clone();
    m->formula = formulaFromMatrix(f, m->outputsCount);
    m->categoricalVariables = map;
    // formulaFromMatrix answers a bad entry with an empty vector, so a formula of size zero must
    // be refused here.
    if (!m->formula.size || !m->isValid()) return nullptr;
    return m;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

la::Matrix fetchParameter(const SomeFunctionParameters& source, Code code) {
  try {
    // The clone gives the caller a matrix of its own, independent of the storage behind the
    // published value. A failed lookup returns an empty matrix, which callers cannot tell from a
    // published empty one.
    return source.getParameterValue(generalParametersCatalogue().find(code).name.c_str()).clone();
  } catch (...) {
    return {};
  }
}

// Accepts whole numbers from ConstraintsNot up to and including `count`. One bad entry rejects the
// whole formula, since dropping it would change what the remaining entries mean.
la::IndexVector formulaFromMatrix(const la::Matrix& m, int64_t count) {
  if (m.rows != 1) return {};
  la::IndexVector f(m.cols);
  for (int64_t i = 0; i < m.cols; ++i) {
    int64_t b = 0;
    if (!wholeNumber(m(0, i), b) || b < ConstraintsNot || b > count) return {};
    f[i] = b;
  }
  return f;
}

// The caller must set sizeX and sizeF first, because they become the variable counts of the
// imported constraints. The categorical map is read before the surface and the input constraints,
// which both receive it. Old parts are cleared up front, so a failed import leaves none of them
// behind.
bool GeneralModelParameters::importFrom(const SomeFunctionParameters* source) {
  categoricalVariables.reset();
  regressionSurface.reset();
  inputConstraints.reset();
  outputConstraints.reset();
  if (!source) return false;

  try {
    const la::Matrix list = source->getParameterValue("/CategoricalVariables.List").clone();
    if (!isEmptyMatrix(list) && list.rows == 1) {
      categoricalVariables = std::make_shared<CategoricalVariablesMap>();
      for (int64_t j = 0; j < list.cols; ++j) {
        int64_t i = 0;
        // A fractional index is truncated; NaN, infinite and negative ones drop the map.
        const double x = std::trunc(list(0, j));
        if (!wholeNumber(x, i) || i < 0) {
          categoricalVariables.reset();
          break;
        }
        const std::string member =
            generalVectorParametersCatalogue().name(CategoricalVariablesLevels, static_cast<uint64_t>(i));
        const la::Matrix levels = source->getParameterValue(member.c_str());
        // One variable without usable levels drops the whole map: a partial map would present that
        // variable as continuous.
        if (isEmptyMatrix(levels) || levels.rows != 1) {
          categoricalVariables.reset();
          break;
        }
        (*categoricalVariables)[i] = levels.row(0).clone();
      }
    }
  } catch (...) {
    categoricalVariables.reset();
  }

  try {
    const la::Matrix terms = fetchParameter(*source, RegressionSurfaceModel);
    if (!isEmptyMatrix(terms))
      regressionSurface =
          makeRegressionSurface(terms, fetchParameter(*source, RegressionSurfaceWeights), categoricalVariables);
  } catch (...) {
    regressionSurface.reset();
  }
  outputConstraints = importConstraints(*source, sizeF, OutputConstraintsModel, OutputConstraintsWeights,
                                        OutputConstraintsBounds, OutputConstraintsRPNFormula, nullptr);
  inputConstraints = importConstraints(*source, sizeX, InputConstraintsModel, InputConstraintsWeights,
                                       InputConstraintsBounds, InputConstraintsRPNFormula, categoricalVariables);
  return !isEmpty();
}

bool GeneralModelParameters::transformOutputs(const la::Matrix& m) {
  if (regressionSurface && !regressionSurface->transformOutputs(m)) regressionSurface.reset();
  // Output constraints are stated in the old outputs, and a general matrix mixes these. They are
  // kept just for an empty or an identity matrix.
  if (!isEmptyMatrix(m) && !isIdentityMatrix(m)) outputConstraints.reset();
  sizeF = m.rows;
  return !isEmpty();
}

bool GeneralModelParameters::scaleInputs(const la::Vector& factors) {
  // `factors` has one entry per outer input, and zero marks an input that the inner model does not
  // have. With {2, 0, 3}, inner variable 0 becomes outer 0 with its levels doubled, and inner
  // variable 1 becomes outer 2 with its levels tripled.
  if (categoricalVariables) {
    CategoricalVariablesMap moved;
    int64_t k = 0;
    for (int64_t j = 0; j < factors.size; ++j) {
      const double x = factors[j];
      if (x == 0.0) continue;
      // `k` must advance for an inner variable without levels too, or the later ones would be
      // matched to the wrong input.
      const auto it = categoricalVariables->find(k++);
      if (it == categoricalVariables->end()) continue;
      for (int64_t i = 0; i < it->second.size; ++i) it->second[i] *= x;
      moved[j] = it->second;
    }
    *categoricalVariables = std::move(moved);
  }
  // The assignment above replaced the contents of the map, not the pointer, so input constraints
  // imported with the same map already see the new numbering here.
  if (regressionSurface && !regressionSurface->scaleVariables(factors)) regressionSurface.reset();
  if (inputConstraints && !inputConstraints->scaleVariables(factors)) inputConstraints.reset();
  sizeX = factors.size;
  return !isEmpty();
}

bool GeneralModelParameters::scaleOutputs(const la::Vector& factors) {
  if (regressionSurface && !regressionSurface->scaleOutputs(factors)) regressionSurface.reset();
  // The variables of an output constraint are the model's outputs, hence scaleVariables and not
  // scaleOutputs.
  if (outputConstraints && !outputConstraints->scaleVariables(factors)) outputConstraints.reset();
  sizeF = factors.size;
  return !isEmpty();
}

// Rewrites the record for outputs y = d * z + offset, where z are the outputs of the inner model.
// An empty `d` stands for a pure shift. Otherwise some rows of `d` must pass z through unchanged;
// constraints on z move to those outputs, and the remaining outputs become equality constraints.
bool reduceForConstrainedOutputs(GeneralModelParameters& record, const la::Matrix& d, const la::Vector& offset) {
  RegressorsModelPtr& surface = record.regressionSurface;
  RegressorsModelPtr& constraints = record.outputConstraints;
  if (isEmptyMatrix(d)) {
    if (surface && !surface->shiftOutputs(1.0, offset)) surface.reset();
    // The surface predicts z and gains the offset, while constraints on z need z = y - offset,
    // hence the opposite sign.
    if (constraints && !constraints->shiftVariables(-1.0, offset)) constraints.reset();
    return !record.isEmpty();
  }
  if (d.cols != record.sizeF || (offset.size && offset.size != d.rows)) {
    surface.reset();
    constraints.reset();
    return false;
  }
  // A pass-through row is needed for each column, which fewer rows than columns cannot supply.
  if (d.rows < d.cols) {
    constraints.reset();
    return false;
  }
  record.sizeF = d.rows;
  if (surface && !(surface->transformOutputs(d) && surface->shiftOutputs(1.0, offset))) surface.reset();

  std::vector<int64_t> pivots, dependent;
  la::Vector selector(d.rows, 0.0);
  for (int64_t o = 0; o < d.rows; ++o) {
    const int64_t p = static_cast<int64_t>(pivots.size());
    bool pivot = false;
    if (p < d.cols) {
      int64_t nonZero = 0;
      for (int64_t l = 0; l < d.cols; ++l) nonZero += d(o, l) != 0.0 ? 1 : 0;
      // Row `o` is a pivot when it copies inner output `p` exactly: a single nonzero entry, equal
      // to 1, in column `p`, and no offset. Pivots are taken in column order, so for the rows {0,
      // 1} and {1, 0} just the second one qualifies, and the search ends one pivot short.
      pivot = nonZero == 1 && d(o, p) == 1.0 && (!offset.size || offset[o] == 0.0);
    }
    if (pivot) {
      pivots.push_back(o);
      selector[o] = 1.0;
    } else {
      dependent.push_back(o);
    }
  }
  if (static_cast<int64_t>(pivots.size()) < d.cols) {
    constraints.reset();
    return false;
  }
  // The scaling comes first because it moves the constraints from the d.cols inner outputs to the
  // d.rows outer ones, the numbering that `offset` uses. The ones in `selector` follow column
  // order, so the k-th of them belongs to inner output k.
  if (constraints && !(constraints->scaleVariables(selector) && constraints->shiftVariables(-1.0, offset)))
    constraints.reset();

  if (!dependent.empty()) {
    // Terms are single outputs, numbered in order of first use.
    std::vector<int64_t> termOutput;
    std::vector<int64_t> termOf(static_cast<std::size_t>(d.rows), -1);
    auto termFor = [&](int64_t output) {
      int64_t& t = termOf[static_cast<std::size_t>(output)];
      if (t < 0) {
        t = static_cast<int64_t>(termOutput.size());
        termOutput.push_back(output);
      }
      return t;
    };
    std::vector<std::vector<std::pair<int64_t, double>>> rows;
    // A dependent output satisfies y[g] - sum of d(g, l) * y[pivot l] = offset[g]. For the rows
    // {1, 0}, {0, 1}, {2, 3} and offset {0, 0, 5}, output 2 gets the weights 1, -2, -3 on outputs
    // 2, 0, 1 and the bound 5.
    for (int64_t g : dependent) {
      std::vector<std::pair<int64_t, double>> row{{termFor(g), 1.0}};
      for (int64_t l = 0; l < d.cols; ++l)
        if (d(g, l) != 0.0) row.emplace_back(termFor(pivots[static_cast<std::size_t>(l)]), -d(g, l));
      rows.push_back(std::move(row));
    }
    const int64_t n = static_cast<int64_t>(dependent.size()), terms = static_cast<int64_t>(termOutput.size());
    la::Matrix termMatrix(terms, d.rows, 0.0), weights(n, terms, 0.0);
    for (int64_t t = 0; t < terms; ++t) termMatrix(t, termOutput[static_cast<std::size_t>(t)]) = 1.0;
    la::Vector bounds(n);
    for (int64_t c = 0; c < n; ++c) {
      for (const auto& w : rows[static_cast<std::size_t>(c)]) weights(c, w.first) += w.second;
      bounds[c] = offset.size ? offset[dependent[static_cast<std::size_t>(c)]] : 0.0;
    }
    // The same vector serves as lower and upper bound, which turns the inequalities into
    // equalities. They are joined by And to the constraints that survived above.
    record.addConstraints(true, ConstraintsAnd, termMatrix, weights, bounds, bounds,
                          makeAlternatingIndexVector(ConstraintsAnd, n));
  }
  return !record.isEmpty();
}

la::IndexVector getCategoricalVariables(const SomeFunction* model) {
  if (!model) return {};
  GeneralModelParameters record;
  // The sizes must be in place before importFrom, which uses them to check the constraints.
  record.sizeX = model->sizeX();
  record.sizeF = model->sizeF();
  // A model that publishes no parameters gives a null cast, which importFrom answers with false. A
  // successful import may still lack the map, so that is tested separately.
  if (!record.importFrom(dynamic_cast<const SomeFunctionParameters*>(model)) || !record.categoricalVariables ||
      record.categoricalVariables->empty())
    return {};
  la::IndexVector keys(static_cast<int64_t>(record.categoricalVariables->size()));
  int64_t i = 0;
  for (const auto& e : *record.categoricalVariables) keys[i++] = e.first;
  return keys;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
