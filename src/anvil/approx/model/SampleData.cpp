// Preparation of the training sample of a build: checks of the supplementary data, the
// duplicate and ambiguous points, the tolerance grid and the effective dimensions.

#include "anvil/approx/model/SampleData.h"

#include "tarn/model/SampleValidation.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv {
namespace k4core {
namespace qxapprox {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The spread, as a fraction of a column's largest magnitude, up to which effectiveDimension still
// takes the column as constant.
constexpr double kRelativeSpread = 2.220446049250313e-16;  // 2^-52

[[noreturn]] void raiseData(const std::string& message) {
  QV_THROW(ex::WrongDataException() << ex::ErrMessage(message));
}

// A matrix without rows or without columns means that no noise was given; create relies on this
// when it replaces all-zero noise by an empty matrix.
bool hasNoise(const model::SupplementaryData& data) {
  return data.outputNoiseVariance.rows > 0 && data.outputNoiseVariance.cols > 0;
}

// Equal only when neither is NaN and both are equal.
bool sameRow(const Matrix& m, int64_t a, int64_t b) {
  for (int64_t j = 0; j < m.cols; ++j) {
    const double x = m(a, j), y = m(b, j);
    if (std::isnan(x) || std::isnan(y) || x != y) return false;
  }
  return true;
}

// Index order by pointLess. The order is not a strict weak one when NaN occur; a stable
// merge sort stays within the range whatever the comparisons answer.
std::vector<int64_t> sortedIndices(const std::vector<const Matrix*>& matrices, int64_t n) {
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int64_t a, int64_t b) { return SampleData::pointLess(matrices, a, b); });
  return order;
}

// True when the values of column j are pairwise different and none is NaN: then no two
// rows are the same in that column (sameRow).
bool distinctColumn(const Matrix& m, int64_t j) {
  std::vector<double> v(static_cast<size_t>(m.rows));
  for (int64_t i = 0; i < m.rows; ++i) {
    v[static_cast<size_t>(i)] = m(i, j);
    // NaN has to be ruled out before the sort, because std::sort needs a strict weak ordering. The
    // answer false merely sends filterDuplicatePoints on to the full search.
    if (std::isnan(v[static_cast<size_t>(i)])) return false;
  }
  std::sort(v.begin(), v.end());
  // The == of adjacent_find takes -0 and +0 as the same value, as sameRow does, so a pair of
  // signed zeros still leads to the full search.
  return std::adjacent_find(v.begin(), v.end()) == v.end();
}

// Copies the listed rows in the order listed into a new matrix, so the result shares no buffer
// with the source.
Matrix pickRows(const Matrix& source, const std::vector<int64_t>& rows) {
  Matrix out(static_cast<int64_t>(rows.size()), source.cols);
  for (size_t i = 0; i < rows.size(); ++i)
    std::copy(source.rowPtr(rows[i]), source.rowPtr(rows[i]) + source.cols, out.rowPtr(static_cast<int64_t>(i)));
  return out;
}

}  // namespace

int64_t effectiveDimension(const Matrix& data, bool relative) {
  const double floor = relative ? 0.0 : 1.0;
  int64_t count = 0;
  if (data.rows == 0) return 0;
  for (int64_t j = 0; j < data.cols; ++j) {
    double lo = data(0, j), hi = data(0, j);
    bool nan = std::isnan(lo);
    for (int64_t i = 1; i < data.rows && !nan; ++i) {
      const double v = data(i, j);
      if (std::isnan(v)) nan = true;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // The test is negated so that a NaN spread, as from a column of equal infinities, counts as
    // varying. For 1e17 and 1e17 + 16 the bound is about 22.2 and the column is constant; with
    // 1e17 + 32 it varies. A column of zeros in relative mode compares 0 <= 0 and is constant.
    if (nan || !(hi - lo <= kRelativeSpread * std::max({floor, std::fabs(hi), std::fabs(lo)}))) ++count;
  }
  return count;
}

// Without NaN the sort brings equal rows together, so a comparison with the last kept row finds
// the repeats. A row that contains NaN equals nothing, itself included, and is kept.
Matrix uniqueRows(const Matrix& data) {
  if (data.rows < 2) return data.clone();
  const std::vector<const Matrix*> list{&data};
  const std::vector<int64_t> order = sortedIndices(list, data.rows);
  std::vector<int64_t> kept{order.front()};
  for (size_t i = 1; i < order.size(); ++i) {
    const int64_t a = kept.back(), b = order[i];
    bool equal = true;
    for (int64_t j = 0; j < data.cols && equal; ++j) equal = data(a, j) == data(b, j);
    if (!equal) kept.push_back(b);
  }
  return pickRows(data, kept);
}

// Earlier matrices take precedence. filterDuplicatePoints puts the inputs first, so that points of
// equal inputs become neighbours, and then the outputs and the noise, so that full duplicates do
// too.
bool SampleData::pointLess(const std::vector<const Matrix*>& matrices, int64_t a, int64_t b) {
  for (const Matrix* m : matrices) {
    const double* ra = m->rowPtr(a);
    const double* rb = m->rowPtr(b);
    for (int64_t j = 0; j < m->cols; ++j) {
      if (ra[j] < rb[j]) return true;
      if (ra[j] > rb[j]) return false;
    }
  }
  return false;
}

// The dimensions are computed from the arguments, before filtering. They still hold afterwards,
// since a removed row equals a kept one and changes no column's minimum or maximum.
SampleData::SampleData(const Matrix& in, const Matrix& out, const model::SupplementaryData& data, int mode)
    : inputs(in),
      outputs(out),
      effectiveInputDimension(static_cast<uint64_t>(effectiveDimension(in, true))),
      effectiveOutputDimension(static_cast<uint64_t>(effectiveDimension(out))),
      supplementaryData(data) {
  if (mode == static_cast<int>(DuplicatePointsFilteringMode::SumWeights))
    filterDuplicatePoints(false);
  else if (mode == static_cast<int>(DuplicatePointsFilteringMode::ForceWeights))
    filterDuplicatePoints(true);
}

// The supplementary data is taken by value because the cleaning below replaces its members.
// Filtering runs last, in the constructor, and so sees the cleaned weights and noise.
SampleData SampleData::create(const Matrix& inputs, const Matrix& outputs, model::SupplementaryData data,
                              DuplicatePointsFilteringMode mode) {
  if (inputs.rows != outputs.rows)
    raiseData((qv::toolbox::text::classicFormat(
                   "The number of vectors in the input and output parts of the dataset given are "
                   "different: %1% != %2%") %
               inputs.rows % outputs.rows)
                  .str());
  if (hasNoise(data) || data.weights.size > 0) {
    std::string reasons;
    if (!model::validateSupplementaryData(inputs, outputs, data, reasons, false)) raiseData(reasons);
    // This comes before all-zero noise is dropped, so weights given together with all-zero noise
    // are refused as well.
    if (hasNoise(data) && data.weights.size > 0)
      raiseData(
          "The supplementary data given contains both output noise variance and points weights. Please specify "
          "either weights or output noise variance.");
    if (hasNoise(data)) {
      bool allZero = true;
      const Matrix& v = data.outputNoiseVariance;
      for (int64_t i = 0; i < v.rows && allZero; ++i)
        for (int64_t j = 0; j < v.cols && allZero; ++j) allZero = v(i, j) == 0.0;
      if (allZero) data.outputNoiseVariance = Matrix();
    }
    if (data.weights.size > 0) {
      const double first = data.weights[0];
      bool allEqual = true;
      // Weights 2, 2, 2 are dropped, and so is a single nonzero weight, since it is equal to
      // itself.
      for (int64_t i = 1; i < data.weights.size && allEqual; ++i) allEqual = data.weights[i] == first;
      if (allEqual) {
        if (first == 0.0)
          raiseData("Training sample is empty because zero weights specified for all training sample points.");
        data.weights = Vector();
      }
    }
  }
  return SampleData(inputs, outputs, data, static_cast<int>(mode));
}

// Sorts the point indices, walks them once comparing each point with the last kept one, and
// rebuilds the matrices from the kept indices if something was removed.
void SampleData::filterDuplicatePoints(bool forceWeights) {
  const int64_t n = inputs.rows;
  if (n < 2) return;
  // A duplicate or an ambiguous point shares all its inputs with another point: without
  // two points of the same first input there is neither, and the sample stays as it is.
  if (inputs.cols > 0 && distinctColumn(inputs, 0)) return;
  const bool weighted = supplementaryData.weights.size > 0;
  const bool noisy = hasNoise(supplementaryData);
  const Matrix& noise = supplementaryData.outputNoiseVariance;
  std::vector<const Matrix*> matrices{&inputs, &outputs};
  if (noisy) matrices.push_back(&noise);
  const std::vector<int64_t> order = sortedIndices(matrices, n);

  auto weightOf = [&](int64_t k) { return weighted ? supplementaryData.weights[k] : 1.0; };
  // Weights take no part in this comparison: copies of a point with different weights still merge,
  // and their weights add up.
  auto sameWhole = [&](int64_t a, int64_t b) {
    for (const Matrix* m : matrices)
      if (!sameRow(*m, a, b)) return false;
    return true;
  };

  // For inputs 1, 0, 1, 1 with outputs 5, 7, 5, 5 the order is 1, 0, 2, 3. The representatives
  // become 1, 0, the accumulated weights 1, 3, and the duplicates count 4 - 2 = 2.
  std::vector<int64_t> representatives{order.front()};
  std::vector<double> accumulated{weightOf(order.front())};
  for (size_t i = 1; i < order.size(); ++i) {
    const int64_t k = order[i];
    const int64_t last = representatives.back();
    if (sameWhole(last, k)) {
      accumulated.back() += weightOf(k);
      continue;
    }
    // The weights compared are the two points' own, not the accumulated sums. Points of equal
    // inputs that differ in weight or noise are kept without being counted as ambiguous.
    if (sameRow(inputs, last, k) && (!weighted || supplementaryData.weights[k] == supplementaryData.weights[last]) &&
        (!noisy || sameRow(noise, last, k)))
      ++ambiguousCount;
    representatives.push_back(k);
    accumulated.push_back(weightOf(k));
  }
  duplicatesCount = static_cast<uint64_t>(n - static_cast<int64_t>(representatives.size()));
  // Leaving here keeps the caller's row order and the shared buffers; the ambiguous count is
  // already set.
  if (duplicatesCount == 0) return;

  inputs = pickRows(inputs, representatives);
  outputs = pickRows(outputs, representatives);
  // The name noise refers to the member assigned here. pickRows finishes the new matrix before the
  // assignment replaces the old one.
  if (noisy) supplementaryData.outputNoiseVariance = pickRows(noise, representatives);
  const bool unequal =
      std::any_of(accumulated.begin(), accumulated.end(), [&](double w) { return w != accumulated.front(); });
  // Given weights are replaced by their sums in both filtering modes. Multiplicities become
  // weights only when forced, without noise and unequal: 1 and 3 are stored, 2 and 2 are not.
  if (weighted || (forceWeights && !noisy && unequal)) {
    Vector w(static_cast<int64_t>(accumulated.size()));
    for (size_t i = 0; i < accumulated.size(); ++i) w[static_cast<int64_t>(i)] = accumulated[i];
    supplementaryData.weights = w;
  }
}

// Rounds the inputs, sorts the rounded rows, groups equal neighbours and writes one row per group.
// The result is in ascending order of the rounded inputs, even when nothing merges.
SampleData SampleData::applyTolerance(const std::vector<double>& tolerances) const {
  if (static_cast<int64_t>(tolerances.size()) != inputs.cols)
    raiseData("Input tolerance array length does not match data dimensionality.");
  if (inputs.rows == 0)
    return SampleData(inputs, outputs, supplementaryData, static_cast<int>(DuplicatePointsFilteringMode::Ignore));

  const int64_t n = inputs.rows, dx = inputs.cols, dy = outputs.cols;
  // A tolerance that is not positive (never passed by the builder) leaves its input as it is.
  Matrix rounded(n, dx);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < dx; ++j) {
      const double t = tolerances[static_cast<size_t>(j)];
      // Rounds to the nearest multiple of t, halves upwards. With t = 0.5, 0.74 gives floor(1.98)
      // * 0.5 = 0.5 and 0.76 gives floor(2.02) * 0.5 = 1.
      rounded(i, j) = t > 0.0 ? std::floor(inputs(i, j) / t + 0.5) * t : inputs(i, j);
    }
  const std::vector<const Matrix*> list{&rounded};
  const std::vector<int64_t> order = sortedIndices(list, n);
  std::vector<std::vector<int64_t>> groups;
  for (const int64_t k : order) {
    // sameRow is false for NaN, so a point with a NaN input forms a group of its own.
    if (groups.empty() || !sameRow(rounded, groups.back().front(), k))
      groups.push_back({k});
    else
      groups.back().push_back(k);
  }

  const bool weighted = supplementaryData.weights.size > 0;
  const bool noisy = hasNoise(supplementaryData);
  const int64_t g = static_cast<int64_t>(groups.size());
  Matrix x(g, dx), y(g, dy);
  model::SupplementaryData data;
  if (noisy) data.outputNoiseVariance = Matrix(g, dy);
  if (weighted) data.weights = Vector(g);
  for (int64_t r = 0; r < g; ++r) {
    const std::vector<int64_t>& group = groups[static_cast<size_t>(r)];
    const double J = static_cast<double>(group.size());
    std::copy(rounded.rowPtr(group.front()), rounded.rowPtr(group.front()) + dx, x.rowPtr(r));
    double S = 0.0;
    if (weighted)
      for (const int64_t k : group) S += supplementaryData.weights[k];
    for (int64_t c = 0; c < dy; ++c) {
      double sum = 0.0;
      // A group whose weights sum to 0 falls back to the plain mean, which avoids a division by
      // zero.
      if (weighted && S != 0.0) {
        for (const int64_t k : group) sum += supplementaryData.weights[k] * outputs(k, c);
        y(r, c) = sum / S;
      } else {
        for (const int64_t k : group) sum += outputs(k, c);
        y(r, c) = sum / J;
      }
      if (noisy) {
        double v = 0.0;
        for (const int64_t k : group) v += supplementaryData.outputNoiseVariance(k, c);
        // This is the variance of a mean of J independent values: variances 1 and 3 give 4 / 4 =
        // 1.
        data.outputNoiseVariance(r, c) = v / (J * J);
      }
    }
    if (weighted) data.weights[r] = S / J;
  }
  // The new sample recomputes its effective dimensions from the merged data, and its duplicate and
  // ambiguous counts start again at 0.
  return SampleData(x, y, data, static_cast<int>(DuplicatePointsFilteringMode::Ignore));
}

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
