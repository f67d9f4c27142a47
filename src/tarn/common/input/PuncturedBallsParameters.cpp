// The domain of a punctured-balls function as published input constraints: each ball is
// the squared weighted distance to its centre bounded by its squared radius, categorical
// inputs fixed to the values of the balls' centres.

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kAnd = -1, kOr = -2, kNot = -3;

// Coefficients of ball i over the terms x_k^2, x_k (k over the continuous inputs, term
// columns from column on) and the constant: the squared weighted distance to its centre.
void ballCoefficients(const linalg::Matrix& balls, int64_t i, const std::vector<int64_t>& continuous, int64_t column,
                      linalg::Matrix& coefficients, int64_t row) {
  // Row 0 of balls holds the weights, so ball i sits in row i + 1. Expanding (w (x - c))^2 gives
  // the coefficients w^2 and -2 w^2 c and the constant (w c)^2: with w = 2 and c = 3 they are 4,
  // -24 and 36, and at x = 5 the sum is 100 - 120 + 36 = 16, which is (2 * 2)^2.
  double norm = 0.0;
  int64_t t = column;
  for (const int64_t j : continuous) {
    const double w = balls(0, j);
    const double c = balls(i + 1, j);
    coefficients(row, t++) = w * w;
    coefficients(row, t++) = -2.0 * w * w * c;
    norm = details::scaledHypot(norm, std::fabs(w * c));
  }
  coefficients(row, t) = norm * norm;
}

// The terms x_k^2 and x_k of each continuous input, then the constant, from row on; the
// categorical columns hold fill.
void continuousTerms(const std::vector<int64_t>& continuous, const std::vector<int64_t>& categorical, int64_t row,
                     double fill, linalg::Matrix& terms) {
  int64_t t = row;
  for (const int64_t j : continuous) {
    terms(t++, j) = 2.0;
    terms(t++, j) = 1.0;
  }
  // t now stands on the constant's row, so the bound is inclusive. The continuous entries of that
  // row are not written here and rely on the caller's zero fill, as exponents of 0.
  for (int64_t r = row; r <= t; ++r)
    for (const int64_t j : categorical) terms(r, j) = fill;
}

}  // namespace

std::unique_ptr<GeneralModelParameters> PuncturedBallsFunction::createParametersCollection() const {
  const int64_t d = sizeX();
  std::unique_ptr<GeneralModelParameters> record;
  // An inner model that publishes parameters supplies the starting record; a failed import drops
  // that record, and the fresh one below takes its place.
  if (const auto* published = dynamic_cast<const SomeFunctionParameters*>(inner_.get())) {
    record = std::make_unique<GeneralModelParameters>();
    record->sizeX = d;
    record->sizeF = sizeF();
    if (!record->importFrom(published)) record.reset();
  }
  if (!record) {
    record = createGeneralModelParameters(d, sizeF(), {});
    if (!record) return nullptr;
  }

  const int64_t n = balls_.rows - 1;
  std::vector<int64_t> categorical, continuous;
  std::vector<bool> isCategorical(static_cast<std::size_t>(d), false);
  for (int64_t k = 0; k < categorical_.size; ++k) isCategorical[static_cast<std::size_t>(categorical_[k])] = true;
  for (int64_t j = 0; j < d; ++j) (isCategorical[static_cast<std::size_t>(j)] ? categorical : continuous).push_back(j);

  if (categorical.empty()) {
    linalg::Matrix terms(2 * d + 1, d, 0.0);
    continuousTerms(continuous, categorical, 0, 0.0, terms);
    linalg::Matrix coefficients(n, 2 * d + 1, 0.0);
    linalg::Vector bounds(n);
    for (int64_t i = 0; i < n; ++i) {
      ballCoefficients(balls_, i, continuous, 0, coefficients, i);
      bounds[i] = balls_(i + 1, d) * balls_(i + 1, d);
    }
    // Punctured makes r^2 the lower bound of each squared distance and joins the constraints with
    // And, so a point must keep clear of every ball; otherwise r^2 is the upper bound and Or asks
    // for one ball that contains the point. A radius of 2 gives the bound 4 in both cases.
    const bool punctured = mode_ == Punctured;
    record->addConstraints(false, kAnd, terms, coefficients, punctured ? bounds : linalg::Vector(),
                           punctured ? linalg::Vector() : bounds,
                           makeAlternatingIndexVector(punctured ? kAnd : kOr, n));
    return record;
  }

  if (continuous.empty()) {
    // With no continuous input the radii play no part: the rows of the centres must all yield 0
    // when punctured, or at least one must yield 1 otherwise.
    const linalg::Vector bounds(n, mode_ == Punctured ? 0.0 : 1.0);
    record->addConstraints(false, kAnd, centers().clone(), linalg::Matrix(), bounds, bounds,
                           makeAlternatingIndexVector(mode_ == Punctured ? kAnd : kOr, n));
    return record;
  }

  // Balls grouped by their categorical values, groups in order of first appearance.
  std::map<std::vector<double>, int64_t> groupOf;
  std::vector<std::vector<double>> groupValues;
  std::vector<std::vector<int64_t>> groupBalls;
  for (int64_t i = 0; i < n; ++i) {
    std::vector<double> key;
    for (const int64_t j : categorical) key.push_back(balls_(i + 1, j));
    // The index offered is the size before the push, which is where a new key's group lands; a
    // known key keeps the index of its first appearance.
    const auto found = groupOf.emplace(key, static_cast<int64_t>(groupValues.size()));
    if (found.second) {
      groupValues.push_back(key);
      groupBalls.emplace_back();
    }
    groupBalls[static_cast<std::size_t>(found.first->second)].push_back(i);
  }
  const int64_t groups = static_cast<int64_t>(groupValues.size());
  const int64_t termCount = groups + 2 * static_cast<int64_t>(continuous.size()) + 1;
  linalg::Matrix terms(termCount, d, 0.0);
  for (int64_t g = 0; g < groups; ++g)
    for (std::size_t k = 0; k < categorical.size(); ++k)
      terms(g, categorical[k]) = groupValues[static_cast<std::size_t>(g)][k];
  // Rows 0 to groups - 1 of terms belong to the groups, so the continuous terms shared by the
  // balls start at row groups. The constraints follow the same order, with ball i at groups + i.
  continuousTerms(continuous, categorical, groups, kNaN, terms);
  linalg::Matrix coefficients(groups + n, termCount, 0.0);
  linalg::Vector lower(groups + n), upper(groups + n);
  for (int64_t g = 0; g < groups; ++g) {
    coefficients(g, g) = 1.0;
    lower[g] = upper[g] = 1.0;
  }
  for (int64_t i = 0; i < n; ++i) {
    ballCoefficients(balls_, i, continuous, groups, coefficients, groups + i);
    // These bounds describe the inside of a ball in either mode; for Punctured the exclusion comes
    // from the Not that closes the formula.
    lower[groups + i] = -kInf;
    upper[groups + i] = balls_(i + 1, d) * balls_(i + 1, d);
  }
  // Postfix order: the balls of a group joined by Or, then And with the group's own constraint,
  // and the groups joined by Or. With balls 0 and 2 in group 0 and ball 1 in group 1, ball
  // constraints start at 2 and the vector is 2, 4, Or, 0, And, 3, 1, And, Or, plus Not when
  // punctured.
  std::vector<int64_t> formula;
  for (int64_t g = 0; g < groups; ++g) {
    const std::vector<int64_t>& members = groupBalls[static_cast<std::size_t>(g)];
    for (std::size_t k = 0; k < members.size(); ++k) {
      formula.push_back(groups + members[k]);
      if (k > 0) formula.push_back(kOr);
    }
    formula.push_back(g);
    formula.push_back(kAnd);
    if (g > 0) formula.push_back(kOr);
  }
  if (mode_ == Punctured) formula.push_back(kNot);
  linalg::IndexVector expression(static_cast<int64_t>(formula.size()));
  for (std::size_t k = 0; k < formula.size(); ++k) expression[static_cast<int64_t>(k)] = formula[k];
  record->addConstraints(false, kAnd, terms, coefficients, lower, upper, expression);
  return record;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
