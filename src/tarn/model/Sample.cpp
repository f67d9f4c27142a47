/*
 * Joins samples over a common input space into one table, merges repeated points of a weighted
 * sample, and cuts or copies samples. The join works in two passes: the first gives every input
 * row a joined row number through an ordered map, the second copies outputs, noise and weights to
 * those numbers. Both the join and the merge first sort rows in an exact order, which puts equal
 * points next to each other. The map keys point into the input buffers of the samples, so these
 * must stay in place until the joined inputs are written.
 */
#include "tarn/model/Sample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;

namespace {

// Exact lexicographic order of n values, NaN after every number and equal to NaN: a strict
// weak order, so that sorting is well defined; -1, 0 or 1.
int compareExactly(int64_t n, const double* a, const double* b) {
  for (int64_t i = 0; i < n; ++i) {
    const bool an = std::isnan(a[i]), bn = std::isnan(b[i]);
    // NaN needs its own branch: both comparisons below are false for it, which would make it equal
    // to 1 and to 2 at once and break the sort.
    if (an || bn) {
      if (an != bn) return an ? 1 : -1;
      continue;
    }
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

bool sameValues(const la::Matrix& a, const la::Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) {
      const double x = a(i, j), y = b(i, j);
      // NaN at the same position on both sides counts as equal, unlike with a plain ==.
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
  return true;
}

bool hasNoise(const Sample& s) {
  return s.supplementary.outputNoiseVariance.rows != 0 && s.supplementary.outputNoiseVariance.cols != 0;
}

bool validForJoining(const Sample& s, int64_t n) {
  const la::Matrix& noise = s.supplementary.outputNoiseVariance;
  // A sample with no output columns still passes if its row counts agree; joinSamples then skips
  // it.
  if (s.inputs.rows == 0 || s.inputs.cols == 0 || s.outputs.rows != s.inputs.rows) return false;
  if (hasNoise(s) && (noise.rows != s.outputs.rows || noise.cols != s.outputs.cols)) return false;
  if (s.supplementary.weights.size != 0 && s.supplementary.weights.size != s.inputs.rows) return false;
  return s.inputs.cols == n;
}

// A joined point: its values (a row of the sample that brought it) and the ordinal that
// tells apart repeated points of one sample.
struct Key {
  // Borrowed from the inputs of a sample and not owned, so a key is usable only while that buffer
  // lives.
  const double* row;
  int64_t ordinal;
};

struct KeyLess {
  int64_t n;
  // One tolerance per column, owned by joinSamples; the array must outlive the map that uses this
  // comparison.
  const double* tol;
  bool operator()(const Key& a, const Key& b) const {
    // The ordinal decides only between rows that match within tolerance. The first occurrence in
    // one sample thus meets the first occurrence in another, while a second occurrence stays a
    // point of its own.
    const int c = compareRowsWithTolerance(n, a.row, b.row, tol);
    return c != 0 ? c < 0 : a.ordinal < b.ordinal;
  }
};

// The first k rows of m, keeping its columns.
la::Matrix firstRows(const la::Matrix& m, int64_t k) {
  if (k == m.rows) return m;
  // The bounds of subarray are inclusive, so zero rows or columns would ask for an end of -1; an
  // empty matrix is made directly instead.
  if (k == 0 || m.cols == 0) return la::Matrix(k, m.cols);
  return m.subarray(0, k - 1, 0, m.cols - 1);
}

}  // namespace

int compareRowsWithTolerance(int64_t n, const double* a, const double* b, const double* tol) {
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isnan(a[i])) {
      if (std::isnan(b[i])) return -1;
      // With a tolerance of 0.01, 1.000 and 1.005 pass as equal and the next column decides, while
      // 1.00 against 1.02 gives -1.
      if (a[i] != b[i] && std::fabs(a[i] - b[i]) > tol[i]) return a[i] < b[i] ? -1 : 1;
    } else if (!std::isnan(b[i])) {
      return 1;
    }
  }
  return 0;
}

Sample joinSamples(const std::vector<Sample>& samples, double relativeTolerance) {
  if (samples.empty()) return Sample();
  // The first sample sets the number of input columns, and one sample that fails the check makes
  // the whole result empty.
  const int64_t n = samples.front().inputs.cols;
  for (const Sample& s : samples)
    if (!validForJoining(s, n)) return Sample();

  int64_t outputCount = 0;
  bool allWeighted = true, anyNoise = false;
  // Starting from [-1, 1] keeps the span at 2 or more, so a constant column still gets a usable
  // tolerance. Values from 0 to 10 give a span of 10 - (-1) = 11.
  std::vector<double> hi(static_cast<std::size_t>(n), 1.0), lo(static_cast<std::size_t>(n), -1.0);
  for (const Sample& s : samples) {
    if (s.outputs.cols == 0) continue;
    outputCount += s.outputs.cols;
    allWeighted = allWeighted && s.supplementary.weights.size != 0;
    anyNoise = anyNoise || hasNoise(s);
    for (int64_t i = 0; i < s.inputs.rows; ++i)
      for (int64_t j = 0; j < n; ++j) {
        const double x = s.inputs(i, j);
        const std::size_t k = static_cast<std::size_t>(j);
        // NaN fails both comparisons and so leaves the span alone.
        if (x > hi[k]) hi[k] = x;
        if (x < lo[k]) lo[k] = x;
      }
  }
  std::vector<double> tol(static_cast<std::size_t>(n));
  for (std::size_t j = 0; j < tol.size(); ++j) tol[j] = (hi[j] - lo[j]) * relativeTolerance;

  // The joined row number of every row of every sample with outputs.
  std::map<Key, int64_t, KeyLess> points(KeyLess{n, tol.data()});
  std::vector<std::vector<int64_t>> rowNumbers(samples.size());
  const Sample* previous = nullptr;
  std::size_t previousIndex = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const Sample& s = samples[k];
    if (s.outputs.cols == 0) continue;
    // Consecutive samples often share their inputs. Equal inputs would get the same numbers again,
    // so the sort and the map lookups are skipped.
    if (previous && sameValues(previous->inputs, s.inputs)) {
      rowNumbers[k] = rowNumbers[previousIndex];
    } else {
      const int64_t p = s.inputs.rows;
      std::vector<int64_t> order(static_cast<std::size_t>(p));
      std::iota(order.begin(), order.end(), int64_t(0));
      // Sorting uses the exact order because equality within tolerance is not transitive and would
      // not give std::sort a valid ordering.
      std::sort(order.begin(), order.end(),
                [&](int64_t a, int64_t b) { return compareExactly(n, s.inputs.rowPtr(a), s.inputs.rowPtr(b)) < 0; });
      std::vector<int64_t>& numbers = rowNumbers[k];
      numbers.assign(static_cast<std::size_t>(p), 0);
      int64_t ordinal = 0;
      for (std::size_t t = 0; t < order.size(); ++t) {
        const double* row = s.inputs.rowPtr(order[t]);
        // Counts repeats along the sorted rows: three equal rows get ordinals 0, 1 and 2, and a
        // row that differs from its predecessor starts again at 0.
        if (t > 0)
          ordinal = compareRowsWithTolerance(n, s.inputs.rowPtr(order[t - 1]), row, tol.data()) == 0 ? ordinal + 1 : 0;
        // The size is read before the insertion, so a new point gets the next free number. For a
        // known point emplace changes nothing and returns the existing entry with its old number.
        const int64_t next = static_cast<int64_t>(points.size());
        const auto inserted = points.emplace(Key{row, ordinal}, next);
        numbers[static_cast<std::size_t>(order[t])] = inserted.first->second;
      }
    }
    previous = &s;
    previousIndex = k;
  }

  const int64_t m = static_cast<int64_t>(points.size());
  if (m == 0) return Sample();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Sample joined;
  joined.inputs = la::Matrix(m, n);
  // The map iterates in key order, but each row goes to its stored number, so new points stand in
  // the order in which they were numbered. The values come from the sample that brought the point
  // first.
  for (const auto& point : points) std::copy(point.first.row, point.first.row + n, joined.inputs.rowPtr(point.second));
  // Filled with NaN beforehand, so cells that no sample writes remain marked as missing.
  joined.outputs = la::Matrix(m, outputCount, nan);
  if (anyNoise) joined.supplementary.outputNoiseVariance = la::Matrix(m, outputCount, nan);
  const bool joinWeights = allWeighted && !anyNoise;
  if (joinWeights) joined.supplementary.weights = la::Vector(m, 0.0);

  // The first output column of the current sample in the joined matrix. It must advance by the
  // same samples that were counted in outputCount.
  int64_t first = 0;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const Sample& s = samples[k];
    if (s.outputs.cols == 0) continue;
    const bool noise = anyNoise && hasNoise(s);
    for (int64_t i = 0; i < s.outputs.rows; ++i) {
      const int64_t r = rowNumbers[k][static_cast<std::size_t>(i)];
      std::copy(s.outputs.rowPtr(i), s.outputs.rowPtr(i) + s.outputs.cols, joined.outputs.rowPtr(r) + first);
      // The weight is assigned, not added: for a point shared by several samples the last one's
      // weight remains.
      if (joinWeights) joined.supplementary.weights[r] = s.supplementary.weights[i];
      if (noise) {
        const la::Matrix& v = s.supplementary.outputNoiseVariance;
        std::copy(v.rowPtr(i), v.rowPtr(i) + v.cols, joined.supplementary.outputNoiseVariance.rowPtr(r) + first);
      }
    }
    first += s.outputs.cols;
  }
  return joined;
}

SupplementaryData SupplementaryData::slice(int64_t firstRow, int64_t lastRow, int64_t firstColumn,
                                           int64_t lastColumn) const {
  SupplementaryData r;
  // Without this test an absent matrix would be asked for a range of columns it does not have.
  if (outputNoiseVariance.rows > 0 && outputNoiseVariance.cols > 0)
    r.outputNoiseVariance = outputNoiseVariance.subarray(firstRow, lastRow, firstColumn, lastColumn);
  if (weights.size > 0) r.weights = weights.subarray(firstRow, lastRow);
  return r;
}

Sample Sample::slice(int64_t first, int64_t last) const {
  Sample r;
  r.inputs = inputs.subarray(first, last, 0, inputs.cols - 1);
  r.outputs = outputs.subarray(first, last, 0, outputs.cols - 1);
  r.supplementary = supplementary.slice(first, last, 0, supplementary.outputNoiseVariance.cols - 1);
  return r;
}

Sample Sample::clone() const {
  // Each part is cloned by name, so a field added to the record has to be added here as well.
  Sample copy;
  copy.inputs = inputs.clone();
  copy.outputs = outputs.clone();
  copy.supplementary.outputNoiseVariance = supplementary.outputNoiseVariance.clone();
  copy.supplementary.weights = supplementary.weights.clone();
  return copy;
}

bool Sample::mergeDuplicatePoints(Sample& out) const {
  // Views of this sample's data, so that out may be this sample itself.
  const la::Matrix x = inputs, y = outputs;
  const la::Vector w = supplementary.weights;
  out = *this;
  // Without weights nothing is merged, even if points repeat.
  if (w.size == 0) return false;

  const int64_t p = x.rows;
  std::vector<int64_t> order(static_cast<std::size_t>(p));
  std::iota(order.begin(), order.end(), int64_t(0));
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    // Outputs and weights break ties between equal inputs, so the sums below run in an order set
    // by the values and not by the original row order, and rounding follows suit.
    int c = compareExactly(x.cols, x.rowPtr(a), x.rowPtr(b));
    if (c == 0) c = compareExactly(y.cols, y.rowPtr(a), y.rowPtr(b));
    if (c == 0) c = compareExactly(1, &w[a], &w[b]);
    return c < 0;
  });

  // Exact equality of the inputs; NaN never equals anything.
  auto sameInputs = [&](int64_t a, int64_t b) {
    for (int64_t j = 0; j < x.cols; ++j)
      if (!(x(a, j) == x(b, j))) return false;
    return true;
  };
  int64_t positive = 0;
  for (int64_t i = 0; i < p; ++i) positive += w[i] > 0 ? 1 : 0;
  int64_t distinct = p > 0 ? 1 : 0;
  for (std::size_t t = 1; t < order.size(); ++t) distinct += sameInputs(order[t - 1], order[t]) ? 0 : 1;
  // Each resulting point needs a positive weight and distinct inputs, so the smaller count is an
  // upper bound. Five points with 4 positive weights and 3 distinct inputs need room for at most
  // 3. When the bound equals p, nothing can be dropped or merged.
  const int64_t capacity = std::min(positive, distinct);
  if (capacity == p) return false;

  la::Matrix mx(capacity, x.cols), my(capacity, y.cols);
  la::Vector mw(capacity);
  int64_t k = 0, last = -1;
  for (const int64_t i : order) {
    const double wi = w[i];
    if (!(wi > 0)) continue;
    // last is the row that opened the current group; rows of weight zero are skipped before it is
    // set.
    if (last >= 0 && sameInputs(last, i)) {
      double& total = mw[k - 1];
      total += wi;
      const double share = wi / total;
      double* row = my.rowPtr(k - 1);
      // A running weighted mean: output 10 with weight 1, then 20 with weight 3, gives total 4,
      // share 0.75 and 10 + 10 * 0.75 = 17.5, which is (10 + 60) / 4.
      for (int64_t j = 0; j < y.cols; ++j) row[j] += (y(i, j) - row[j]) * share;
      continue;
    }
    std::copy(x.rowPtr(i), x.rowPtr(i) + x.cols, mx.rowPtr(k));
    std::copy(y.rowPtr(i), y.rowPtr(i) + y.cols, my.rowPtr(k));
    mw[k] = wi;
    last = i;
    ++k;
  }

  // k can be below the capacity, for instance when all rows of one distinct point have weight
  // zero, so the unused rows are cut off.
  out.inputs = firstRows(mx, k);
  out.outputs = firstRows(my, k);
  bool allEqual = true;
  for (int64_t i = 1; i < k; ++i) allEqual = allEqual && mw[i] == mw[0];
  // Equal weights say nothing about the points, so they are left out. Testing k == 0 first also
  // avoids a range that ends at -1.
  out.supplementary.weights = k == 0 || allEqual ? la::Vector() : mw.subarray(0, k - 1);
  return true;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
