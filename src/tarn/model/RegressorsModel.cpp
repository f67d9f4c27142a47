/*
 * Validates, builds and rewrites models that are weighted sums of product terms. An empty terms or
 * weights matrix means an identity, so operations branch on that or write the identity out before
 * changing entries. whyInvalid holds the consistency rules, and the two free builders return null
 * when their result breaks them. findConstantTerm caches its result in the model, and both shift
 * operations rely on it, so code that reorders terms has to keep that cache true.
 */
#include "tarn/model/RegressorsModel.h"

#include "linalg/Kernels.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

bool isEmptyMatrix(const la::Matrix& m) { return m.rows == 0 || m.cols == 0; }

// The exponent p as a whole number, or false for fractions, NaN and infinities.
bool wholeExponent(double p, int64_t& whole) {
  // The negated comparison also turns away NaN. The limit lies just under 2^63, about 9.223e18, so
  // the cast below stays in range; 2.5 then becomes 2 and fails the comparison back.
  if (!(std::fabs(p) < 9.2e18)) return false;
  whole = static_cast<int64_t>(p);
  return static_cast<double>(whole) == p;
}

// Binomial coefficients C(p, 0..p), exact in 64-bit integers; false when one overflows.
bool binomials(int64_t p, std::vector<int64_t>& c) {
  // Uses C(p, i) = C(p, i-1) * (p-i+1) / i, where the division leaves no remainder. For p = 4 the
  // steps are 1, 1*4/1 = 4, 4*3/2 = 6, 6*2/3 = 4 and 4*1/4 = 1.
  c.assign(1, 1);
  for (int64_t i = 1; i <= p; ++i) {
    const int64_t m = p - i + 1;
    // Tested before multiplying, since signed overflow is undefined. The product is i times the
    // coefficient, so a row can be refused although its coefficients would fit.
    if (c.back() > std::numeric_limits<int64_t>::max() / m) return false;
    c.push_back(c.back() * m / i);
  }
  return true;
}

}  // namespace

namespace details {

// Stays a strict weak ordering with NaN present, which a std::map key needs and plain < on doubles
// does not give. Rows with NaN in categorical columns can thus be found again. {9, 1} comes before
// {0, 2} because the last element decides first.
bool termLess(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t k = a.size(); k-- > 0;) {
    const double x = a[k], y = b[k];
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) {
      if (xn && yn) continue;
      return xn;
    }
    if (x != y) return x < y;
  }
  return false;
}

bool valueLess(double a, double b) {
  // True only for NaN against a number, so two NaNs are equivalent and a LevelSet keeps a single
  // one, at its front.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b);
  return a < b;
}

la::Vector levelsVector(const LevelSet& values) {
  la::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

// The row has variablesCount entries whatever the matrix width: missing columns read as 0 and
// surplus ones are dropped. With implicit terms, row 1 of three variables is {0, 1, 0}.
std::vector<double> termRow(const RegressorsModel& model, int64_t t) {
  std::vector<double> row(static_cast<std::size_t>(model.variablesCount), 0.0);
  if (isEmptyMatrix(model.terms)) {
    if (t < model.variablesCount) row[static_cast<std::size_t>(t)] = 1.0;
  } else {
    const int64_t n = std::min(model.terms.cols, model.variablesCount);
    for (int64_t j = 0; j < n; ++j) row[static_cast<std::size_t>(j)] = model.terms(t, j);
  }
  return row;
}

la::Matrix identityMatrix(int64_t rows, int64_t cols) {
  la::Matrix m(rows, cols, 0.0);
  for (int64_t i = 0; i < std::min(rows, cols); ++i) m(i, i) = 1.0;
  return m;
}

}  // namespace details

bool isIdentityMatrix(const la::Matrix& m) {
  if (m.rows != m.cols) return false;
  // The comparison is exact and negated, so a NaN or a residue such as 1e-17 off the diagonal
  // gives false.
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (!(m(i, j) == (i == j ? 1.0 : 0.0))) return false;
  return true;
}

// Returns the first broken rule as text, or an empty string for a valid model; isValid and
// requireValid both rest on that.
std::string RegressorsModel::whyInvalid() const {
  if (kind == Empty || variablesCount <= 0 || outputsCount <= 0)
    return (qv::toolbox::text::classicFormat("The regressors model of kind %1% has %2% variables and %3% outputs") %
            static_cast<int>(kind) % variablesCount % outputsCount)
        .str();
  const bool explicitTerms = !isEmptyMatrix(terms), explicitWeights = !isEmptyMatrix(weights);
  if (explicitTerms && terms.cols != variablesCount)
    return (qv::toolbox::text::classicFormat("The terms name %1% variables of a model of %2% variables") % terms.cols %
            variablesCount)
        .str();
  if (explicitWeights && weights.rows != outputsCount)
    return (qv::toolbox::text::classicFormat("The weights have %1% rows for %2% outputs") % weights.rows % outputsCount)
        .str();
  if (explicitTerms && explicitWeights && weights.cols != terms.rows)
    return (qv::toolbox::text::classicFormat("The weights have %1% coefficients for %2% terms") % weights.cols %
            terms.rows)
        .str();
  if (explicitTerms && !explicitWeights && outputsCount != terms.rows)
    return (qv::toolbox::text::classicFormat("%1% terms for %2% outputs without weights") % terms.rows % outputsCount)
        .str();
  if (categoricalVariables)
    for (const auto& e : *categoricalVariables) {
      if (e.first < 0 || e.first >= variablesCount)
        return (qv::toolbox::text::classicFormat(
                    "The categorical variable %1% is outside the %2% variables of the model") %
                e.first % variablesCount)
            .str();
      if (e.second.size == 0)
        return (qv::toolbox::text::classicFormat("The categorical variable %1% has no levels") % e.first).str();
    }
  if (kind == Surface) {
    if (lowerBounds.size || upperBounds.size || formula.size) return "A regression surface has bounds or a formula";
    return {};
  }
  // Surfaces have returned by now. One bound vector may be missing, but one that is present needs
  // an entry per constraint.
  if (!lowerBounds.size && !upperBounds.size) return "The constraints have no bounds";
  if ((lowerBounds.size && lowerBounds.size != outputsCount) || (upperBounds.size && upperBounds.size != outputsCount))
    return (qv::toolbox::text::classicFormat("The bounds of %1% constraints have %2% and %3% entries") % outputsCount %
            lowerBounds.size % upperBounds.size)
        .str();
  // Runs the formula by tracking only the stack depth: AND and OR need two values and leave one,
  // NOT needs one and leaves it. {0, 1, -1} goes 1, 2, 1 and passes; {0, -1} fails at the AND, and
  // {0, 1} ends at depth 2 and is refused.
  int64_t depth = 0;
  bool formulaOk = formula.size > 0;
  for (int64_t i = 0; formulaOk && i < formula.size; ++i) {
    const int64_t op = formula[i];
    if (op >= 0 && op < outputsCount) {
      ++depth;
    } else if (op == ConstraintsAnd || op == ConstraintsOr) {
      formulaOk = depth >= 2;
      --depth;
    } else {
      formulaOk = op == ConstraintsNot && depth >= 1;
    }
  }
  if (!formulaOk || depth != 1) return "The constraints formula is not a valid expression over the constraints";
  return {};
}

bool RegressorsModel::isValid() const { return whyInvalid().empty(); }

void RegressorsModel::requireValid() const {
  const std::string why = whyInvalid();
  if (!why.empty()) QV_THROW(WrongArgumentException() << ErrMessage(why));
}

int64_t RegressorsModel::termsCount() const { return isEmptyMatrix(terms) ? variablesCount : terms.rows; }

bool RegressorsModel::isCategorical(int64_t variable) const {
  return categoricalVariables && categoricalVariables->count(variable) != 0;
}

void RegressorsModel::makeWeightsExplicit() {
  if (isEmptyMatrix(weights)) weights = details::identityMatrix(outputsCount, termsCount());
}

std::unique_ptr<RegressorsModel> makeRegressionSurface(const la::Matrix& terms, const la::Matrix& weights,
                                                       const CategoricalVariablesPtr& categoricalVariables) {
  auto m = std::make_unique<RegressorsModel>(RegressorsModel::Surface);
  // Empty terms give zero variables and so a null result: this builder needs explicit terms, while
  // the weights may be left out.
  m->variablesCount = terms.rows > 0 ? terms.cols : 0;
  m->outputsCount = !isEmptyMatrix(weights) ? weights.rows : (!isEmptyMatrix(terms) ? terms.rows : 0);
  m->terms = terms;
  m->weights = weights;
  m->categoricalVariables = categoricalVariables;
  if (!m->isValid()) m.reset();
  return m;
}

bool RegressorsModel::findConstantTerm(bool append) {
  if (kind == Empty || variablesCount < 1 || outputsCount < 1) return false;
  // A search that found nothing is cached too, as -1, so a change to the rows of terms must clear
  // the flag or set the index.
  if (!constantTermKnown) {
    constantTermIndex = -1;
    constantTermKnown = true;
    // Implicit terms have no constant row and skip the loop. In a categorical column 0 is a level,
    // so with one continuous and one categorical variable {0, NaN} is constant and {0, 0} is not.
    for (int64_t t = 0; t < terms.rows && !isEmptyMatrix(terms); ++t) {
      bool constant = true;
      for (int64_t j = 0; j < terms.cols && constant; ++j)
        constant = isCategorical(j) ? std::isnan(terms(t, j)) : terms(t, j) == 0.0;
      if (constant) {
        constantTermIndex = t;
        break;
      }
    }
  }
  if (!append || constantTermIndex >= 0) return true;

  const int64_t oldCount = termsCount();
  const int64_t columns = isEmptyMatrix(terms) ? variablesCount : terms.cols;
  // The new term goes last, so existing term numbers and weight columns keep their places. Its
  // weights start at zero, which leaves the outputs unchanged.
  la::Matrix newTerms(oldCount + 1, columns, 0.0);
  if (isEmptyMatrix(terms)) {
    for (int64_t i = 0; i < oldCount; ++i) newTerms(i, i) = 1.0;
  } else {
    newTerms.subarray(0, oldCount - 1, 0, columns - 1).inject(terms);
  }
  la::Matrix newWeights(outputsCount, oldCount + 1, 0.0);
  if (isEmptyMatrix(weights)) {
    for (int64_t i = 0; i < std::min(outputsCount, oldCount); ++i) newWeights(i, i) = 1.0;
  } else {
    const int64_t r = std::min(weights.rows, outputsCount), c = std::min(weights.cols, oldCount);
    if (r > 0 && c > 0) newWeights.subarray(0, r - 1, 0, c - 1).inject(weights.subarray(0, r - 1, 0, c - 1));
  }
  // The row was filled with zeros, and a 0 here would tie the term to level 0; NaN lifts that
  // restriction.
  if (categoricalVariables)
    for (const auto& e : *categoricalVariables)
      if (e.first >= 0 && e.first < columns) newTerms(oldCount, e.first) = std::numeric_limits<double>::quiet_NaN();
  terms = newTerms;
  weights = newWeights;
  constantTermIndex = oldCount;
  return true;
}

bool RegressorsModel::transformOutputs(const la::Matrix& m) {
  if (kind == Empty || kind == Constraints || variablesCount <= 0 || outputsCount <= 0) return false;
  if (isEmptyMatrix(m)) return true;
  try {
    la::Matrix product;
    // Outputs are weights times terms, so the new weights are m times the old; m = {1, 1} sums two
    // outputs into one. The product is assigned only once it is complete, and implicit weights
    // make it m itself.
    if (!isEmptyMatrix(weights)) {
      if (m.cols != weights.rows) return false;
      product = la::Matrix(m.rows, weights.cols);
      la::cblas_dgemm(false, false, 1.0, m, weights, 0.0, product);
    } else {
      if (!isEmptyMatrix(terms) && m.cols != terms.rows) return false;
      product = m.clone();
    }
    weights = product;
    outputsCount = weights.rows;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RegressorsModel::scaleVariables(const la::Vector& factors) {
  if (kind == Empty || variablesCount <= 0 || outputsCount <= 0 || factors.size < variablesCount) return false;
  try {
    if (isEmptyMatrix(terms)) terms = details::identityMatrix(variablesCount, variablesCount);
    if (isEmptyMatrix(weights)) weights = details::identityMatrix(outputsCount, outputsCount);
    if (factors.size > variablesCount) {
      la::Matrix wider(terms.rows, factors.size, 0.0);
      // k walks the old columns and j the new ones; a zero factor leaves a column of zero
      // exponents and uses up no old column. For two variables, {2, 0, 3} sends old columns 0 and
      // 1 to 0 and 2.
      int64_t k = 0;
      for (int64_t j = 0; j < factors.size && k < terms.cols; ++j) {
        if (factors[j] == 0.0) continue;
        wider.col(j).inject(terms.col(k++));
      }
      terms = wider;
      variablesCount = factors.size;
    }
    for (int64_t v = 0; v < variablesCount; ++v) {
      const double c = factors[v];
      if (c == 1.0) continue;
      if (isCategorical(v)) {
        for (int64_t t = 0; t < terms.rows; ++t)
          if (!std::isnan(terms(t, v))) terms(t, v) *= c;
        continue;
      }
      // The factor leaves the power as (c*v)^d = c^d * v^d, so exponents stay and the weights of
      // term t change: c = 2 and d = 3 multiply them by 8.
      for (int64_t t = 0; t < terms.rows && t < weights.cols; ++t) {
        const double d = terms(t, v);
        if (d == 0.0) continue;
        const double scale = std::pow(c, d);
        for (int64_t o = 0; o < weights.rows; ++o) weights(o, t) *= scale;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RegressorsModel::scaleOutputs(const la::Vector& factors) {
  if (kind == Empty || kind == Constraints || variablesCount <= 0 || outputsCount <= 0 || factors.size < outputsCount)
    return false;
  try {
    if (isEmptyMatrix(weights)) weights = details::identityMatrix(outputsCount, outputsCount);
    // At equal length a zero factor sets its output to zero; it marks an inserted output only when
    // there are more factors than outputs.
    if (factors.size == outputsCount) {
      for (int64_t i = 0; i < weights.rows; ++i)
        for (int64_t t = 0; t < weights.cols; ++t) weights(i, t) *= factors[i];
      return true;
    }
    la::Matrix taller(factors.size, weights.cols, 0.0);
    // For two outputs, factors {2, 0, 5} give twice old row 0, a row of zeros, and five times old
    // row 1. k moves only on nonzero factors, which keeps the old order.
    int64_t k = 0;
    for (int64_t j = 0; j < factors.size && k < weights.rows; ++j) {
      const double c = factors[j];
      if (c == 0.0) continue;
      for (int64_t t = 0; t < weights.cols; ++t) taller(j, t) = c * weights(k, t);
      ++k;
    }
    weights = taller;
    outputsCount = factors.size;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::unique_ptr<RegressorsModel> remapVariables(const RegressorsModel& source, const la::IndexVector& map) {
  if (source.kind == RegressorsModel::Empty || source.variablesCount <= 0 || source.outputsCount <= 0) return nullptr;
  // Each source variable has to appear, since terms may depend on it: for two variables {1, -1, 0}
  // is accepted and {0, -1} is not.
  std::vector<bool> present(static_cast<std::size_t>(source.variablesCount), false);
  for (int64_t l = 0; l < map.size; ++l) {
    if (map[l] >= source.variablesCount) return nullptr;
    if (map[l] >= 0) present[static_cast<std::size_t>(map[l])] = true;
  }
  for (bool p : present)
    if (!p) return nullptr;

  auto m = std::make_unique<RegressorsModel>(source.kind);
  m->outputsCount = source.outputsCount;
  m->variablesCount = map.size;
  if (source.categoricalVariables) {
    // A fresh map, because the keys change to the new positions and writing into the shared one
    // would renumber the source too.
    m->categoricalVariables = std::make_shared<CategoricalVariablesMap>();
    for (const auto& e : *source.categoricalVariables)
      for (int64_t l = 0; l < map.size; ++l)
        if (map[l] == e.first) {
          (*m->categoricalVariables)[l] = e.second;
          break;
        }
  }
  const bool implicitTerms = isEmptyMatrix(source.terms);
  // Rows keep the source's term order, so its weights still fit. With implicit terms and the map
  // {1, -1, 0}, term 0 becomes {0, 0, 1} and term 1 becomes {1, 0, 0}.
  m->terms = la::Matrix(source.termsCount(), map.size, 0.0);
  for (int64_t l = 0; l < map.size; ++l) {
    const int64_t e = map[l];
    if (e < 0) continue;
    if (implicitTerms) {
      m->terms(e, l) = 1.0;
    } else if (e < source.terms.cols) {
      m->terms.col(l).inject(source.terms.col(e));
    }
  }
  m->weights = source.weights;
  m->lowerBounds = source.lowerBounds;
  m->upperBounds = source.upperBounds;
  m->formula = source.formula;
  if (!m->isValid()) m.reset();
  return m;
}

bool RegressorsModel::shiftVariables(double factor, const la::Vector& offset) {
  if (kind == Empty || variablesCount <= 0 || outputsCount <= 0 || offset.size != variablesCount) return false;
  bool anyOffset = false;
  for (int64_t i = 0; i < offset.size; ++i) anyOffset = anyOffset || offset[i] != 0.0;
  if (factor == 0.0 || !anyOffset) return true;

  if (categoricalVariables) {
    for (const auto& e : *categoricalVariables) {
      const int64_t k = e.first;
      if (k < 0 || k >= variablesCount) continue;
      const double c = factor * offset[k];
      if (c == 0.0 || isEmptyMatrix(terms)) continue;
      for (int64_t t = 0; t < terms.rows; ++t)
        if (!std::isnan(terms(t, k))) terms(t, k) += c;
    }
    // With only categorical variables there is no power to expand, so no constant term is
    // appended.
    if (static_cast<int64_t>(categoricalVariables->size()) == variablesCount) return true;
  }
  // Expansion can reach exponent 0 and then needs the constant term; appending it also writes out
  // implicit terms. Weights may still be implicit when the term was already there, hence the next
  // call.
  if (!findConstantTerm(true)) return false;
  makeWeightsExplicit();

  // One entry per term: its row of exponents and its weights, one per output.
  std::vector<std::vector<double>> rows, columns;
  // Maps a row of exponents to its position in rows and columns, so that equal products add up in
  // one term. For duplicate rows emplace keeps the first position.
  std::map<std::vector<double>, std::size_t, details::TermLess> index;
  for (int64_t t = 0; t < terms.rows; ++t) {
    rows.push_back(details::termRow(*this, t));
    std::vector<double> w(static_cast<std::size_t>(outputsCount), 0.0);
    for (int64_t o = 0; o < outputsCount && t < weights.cols; ++o) w[static_cast<std::size_t>(o)] = weights(o, t);
    columns.push_back(std::move(w));
    index.emplace(rows.back(), rows.size() - 1);
  }
  const std::size_t existing = rows.size();
  std::vector<int64_t> c;
  // One variable at a time; terms created for one are expanded again for the next, which gives the
  // cross terms. u0*u1 shifted by 2 and 3 becomes v0*v1 + 2*v1 + 3*v0 + 6.
  for (int64_t h = 0; h < variablesCount; ++h) {
    if (isCategorical(h) || offset[h] == 0.0) continue;
    const double shift = factor * offset[h];
    // Contributions are read from this snapshot and the loop stops at the old row count. Otherwise
    // weight just passed from exponent 2 to exponent 1 would be expanded a second time for the
    // same variable.
    const std::vector<std::vector<double>> before = columns;
    const std::size_t n = rows.size();
    for (std::size_t e = 0; e < n; ++e) {
      const double p = rows[e][static_cast<std::size_t>(h)];
      if (p == 0.0) continue;
      int64_t whole = 0;
      // Negative exponents have no finite expansion.
      if (!wholeExponent(p, whole) || whole < 0 || !binomials(whole, c)) return false;
      // Starts at 1 because the i = 0 part is the term itself, already in place. For exponent 2
      // and shift 3, a weight w adds 6w to exponent 1 and 9w to exponent 0.
      for (int64_t i = 1; i <= whole; ++i) {
        const double a = static_cast<double>(c[static_cast<std::size_t>(i)]) * std::pow(shift, static_cast<double>(i));
        std::vector<double> product = rows[e];
        product[static_cast<std::size_t>(h)] = static_cast<double>(whole - i);
        auto found = index.find(product);
        if (found == index.end()) {
          rows.push_back(product);
          columns.emplace_back(static_cast<std::size_t>(outputsCount), 0.0);
          found = index.emplace(std::move(product), rows.size() - 1).first;
        }
        // Bound only after columns has grown, since emplace_back may move its elements.
        std::vector<double>& target = columns[found->second];
        for (std::size_t o = 0; o < target.size(); ++o) target[o] += a * before[e][o];
      }
    }
  }
  // Without new rows the matrices keep their shape and only the weights are written back;
  // otherwise both are rebuilt with the new terms behind the old.
  if (rows.size() == existing) {
    for (std::size_t t = 0; t < rows.size(); ++t)
      for (int64_t o = 0; o < outputsCount; ++o)
        weights(o, static_cast<int64_t>(t)) = columns[t][static_cast<std::size_t>(o)];
    return true;
  }
  la::Matrix newTerms(static_cast<int64_t>(rows.size()), variablesCount);
  la::Matrix newWeights(outputsCount, static_cast<int64_t>(rows.size()));
  for (std::size_t t = 0; t < rows.size(); ++t) {
    for (int64_t j = 0; j < variablesCount; ++j)
      newTerms(static_cast<int64_t>(t), j) = rows[t][static_cast<std::size_t>(j)];
    for (int64_t o = 0; o < outputsCount; ++o)
      newWeights(o, static_cast<int64_t>(t)) = columns[t][static_cast<std::size_t>(o)];
  }
  terms = newTerms;
  weights = newWeights;
  constantTermKnown = false;
  return true;
}

bool RegressorsModel::shiftOutputs(double factor, const la::Vector& offset) {
  if (kind == Empty || variablesCount <= 0 || outputsCount <= 0 || offset.size != outputsCount) return false;
  bool anyOffset = false;
  for (int64_t i = 0; i < offset.size; ++i) anyOffset = anyOffset || offset[i] != 0.0;
  if (factor == 0.0 || !anyOffset) return true;
  // Searches without appending, so that constraints lacking the term can take the branch on
  // bounds, while a surface gets one appended below. The constant term is 1 for any input, so
  // raising its weight in row j raises output j by the same amount.
  if (!findConstantTerm(false)) return false;
  if (constantTermIndex < 0) {
    if (kind == Constraints) {
      for (int64_t j = 0; j < lowerBounds.size && j < offset.size; ++j)
        if (std::isfinite(lowerBounds[j])) lowerBounds[j] -= offset[j];
      for (int64_t j = 0; j < upperBounds.size && j < offset.size; ++j)
        if (std::isfinite(upperBounds[j])) upperBounds[j] -= offset[j];
      return true;
    }
    if (!findConstantTerm(true)) return false;
  }
  makeWeightsExplicit();
  if (constantTermIndex >= weights.cols) return false;
  for (int64_t j = 0; j < outputsCount && j < weights.rows; ++j)
    weights(j, constantTermIndex) += factor == 1.0 ? offset[j] : factor * offset[j];
  return true;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
