/*
 * Scores arrays of level indices by how strongly pairs of rows agree and measures how far the
 * scores lie above their theoretical minimum. The criteria and the bounds are computed separately,
 * one entry per factor prefix, and nominalError joins them into a single figure. Row codes reduce
 * a row to one integer so that equal rows can be found quickly. The functions keep no state
 * between calls and expect columns and levels in the same factor order.
 */
#include "anvil/doe/techniques/LevelArrays.h"

#include <algorithm>
#include <cmath>

#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {

namespace {

// Adds a squared delta to the sum; false on overflow of either.
bool addSquare(uint64_t& sum, uint64_t delta) {
  // From 2^32 on the square no longer fits 64 bits; (2^32 - 1)^2 still does.
  if (delta >= (uint64_t(1) << 32)) return false;
  const uint64_t square = delta * delta;
  // Testing against the remaining room before adding leaves the sum unchanged on failure.
  if (square > kAllOnes - sum) return false;
  sum += square;
  return true;
}

// N (E (N - E) + i (i + 1) N) / 2 in exact 128-bit arithmetic (E, a sum of fewer than 2^32
// 16-bit level counts, stays below 2^48, so |E (N - E)| < 2^112). The value is negative
// when the levels outnumber what N runs can hold; J2 never goes below 0, which is then
// the bound. Values beyond 64 bits saturate to all ones.
uint64_t orthogonalityBound(uint64_t runs, uint64_t E, uint64_t i) {
  using Wide = __int128;
  const Wide N = runs;
  // Signed arithmetic is needed because N - E may be negative. For 6 runs and levels 2 and 3, E =
  // 5: spread is 5, pairs 2 * 6 = 12, inner 17, twice 102 and the bound 51.
  const Wide spread = Wide(E) * (N - Wide(E));
  Wide pairs = 0, inner = 0, twice = 0;
  if (__builtin_mul_overflow(Wide(i) * Wide(i + 1), N, &pairs) || __builtin_add_overflow(spread, pairs, &inner))
    return kAllOnes;
  // N is not negative, so the sign of inner tells in which direction the product overflowed.
  if (__builtin_mul_overflow(N, inner, &twice)) return inner < 0 ? 0 : kAllOnes;
  if (twice < 0) return 0;
  // The shift loses nothing: i (i + 1) is even, and so is at least one of N, E and N - E.
  const Wide bound = twice >> 1;
  return bound > Wide(kAllOnes) ? kAllOnes : static_cast<uint64_t>(bound);
}

}  // namespace

void computeRowCodes(const LevelColumns& columns, const std::vector<uint16_t>& levels, std::vector<uint64_t>& codes,
                     uint64_t firstRow, uint64_t endRow) {
  if (columns.empty()) {
    codes.clear();
    return;
  }
  const uint64_t n = rowCount(columns);
  codes.resize(static_cast<std::size_t>(n));
  const uint64_t end = std::min(n, endRow);
  if (firstRow >= end) return;
  const int64_t count = static_cast<int64_t>(end - firstRow);
  // Each chunk writes only the codes of its own rows, so the threads need no locking.
  toolbox::parallel::parallelFor(
      count,
      [&](int64_t begin, int64_t stop) {
        for (int64_t t = begin; t < stop; ++t) {
          const uint64_t r = firstRow + static_cast<uint64_t>(t);
          uint64_t code = 0;
          // With levels 2 and 3 the row (1, 2) becomes 1 and then 1 * 3 + 2 = 5.
          for (std::size_t j = 0; j < columns.size(); ++j) code = code * levels[j] + columns[j][r];
          codes[r] = code;
        }
      },
      toolbox::parallel::planStaticParFor(count, static_cast<int64_t>(columns.size())));
}

std::vector<uint32_t> pointMultiplicities(const std::vector<uint64_t>& codes, const LevelColumns* columns) {
  const std::size_t n = codes.size();
  std::vector<uint32_t> m(n, 1);
  // Every pair is visited once and raises both counts, so three equal rows end at 3 each. The time
  // grows with the square of the row count.
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (codes[i] != codes[j]) continue;
      bool same = true;
      if (columns)
        for (const Column& c : *columns) same = same && c[i] == c[j];
      if (!same) continue;
      ++m[i];
      ++m[j];
    }
  return m;
}

uint64_t prefixCriterion(const LevelColumns& columns, const std::vector<uint16_t>& levels, std::size_t lastFactor,
                         uint64_t firstRow, uint64_t endRow) {
  const uint64_t end = std::min(rowCount(columns), endRow);
  uint64_t sum = 0;
  std::vector<uint64_t> delta;
  for (uint64_t b = firstRow; b < end; ++b) {
    // delta holds the weighted agreement of row b with each earlier row. It must cover all factors
    // before it is squared, hence the separate loop below.
    delta.assign(static_cast<std::size_t>(b), 0);
    for (std::size_t j = 0; j <= lastFactor && j < columns.size(); ++j) {
      const Column& c = columns[j];
      for (uint64_t a = 0; a < b; ++a)
        if (c[a] == c[b]) delta[a] += levels[j];
    }
    for (uint64_t a = 0; a < b; ++a)
      if (!addSquare(sum, delta[a])) return kAllOnes;
  }
  return sum;
}

std::vector<uint64_t> orthogonalityBounds(const std::vector<uint16_t>& levels, uint64_t runs) {
  std::vector<uint64_t> bounds(levels.size(), 0);
  uint64_t E = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Level 0 has to enter E before entry 0 is skipped, since every later bound includes it.
    E += levels[i];
    if (i == 0) continue;
    bounds[i] = orthogonalityBound(runs, E, i);
  }
  return bounds;
}

std::vector<uint64_t> orthogonalityCriteria(const LevelColumns& columns, const std::vector<uint16_t>& levels) {
  const std::size_t k = columns.size();
  const uint64_t n = rowCount(columns);
  std::vector<uint64_t> criteria(k, 0);
  if (k == 0) return criteria;
  // The first prefix whose sum overflowed. Agreement only grows with more factors, so later
  // prefixes would overflow too; the loops stop short of it and the tail is overwritten at the
  // end.
  std::size_t saturatedFrom = k;
  std::vector<uint64_t> delta;
  for (uint64_t b = 0; b < n && saturatedFrom > 1; ++b) {
    delta.assign(static_cast<std::size_t>(b), 0);
    for (uint64_t a = 0; a < b; ++a)
      if (columns[0][a] == columns[0][b]) delta[a] = levels[0];
    // delta carries over from factor to factor, so one pass over the row pairs scores every
    // prefix.
    for (std::size_t j = 1; j < saturatedFrom; ++j) {
      const Column& c = columns[j];
      for (uint64_t a = 0; a < b; ++a)
        if (c[a] == c[b]) delta[a] += levels[j];
      for (uint64_t a = 0; a < b; ++a) {
        if (!addSquare(criteria[j], delta[a])) {
          saturatedFrom = j;
          break;
        }
      }
    }
  }
  for (std::size_t j = saturatedFrom; j < k; ++j) criteria[j] = kAllOnes;
  return criteria;
}

double nominalError(const std::vector<uint64_t>& criteria, const std::vector<uint64_t>& bounds) {
  if (criteria == bounds) return 0.0;
  double norm = 0;
  for (std::size_t i = 0; i < criteria.size() && i < bounds.size(); ++i) {
    const double scale = bounds[i] >= 2 ? static_cast<double>(bounds[i]) : 1.0;
    // The subtraction is unsigned, so no criterion may be below its bound. Criterion 32 against
    // bound 16 gives a term of 1.
    norm = std::hypot(norm, static_cast<double>(criteria[i] - bounds[i]) / scale);
  }
  // The floor keeps vectors that differ from ever yielding 0, so callers may test for an error
  // above 0.
  return std::max(std::ldexp(1.0, -52), norm / std::sqrt(static_cast<double>(criteria.size())));
}

std::vector<uint64_t> levelCombinationCounts(std::size_t prefixLength, uint64_t rowCount, const LevelColumns& columns,
                                             const std::vector<uint16_t>& levels) {
  // The result has one entry per combination, so the level product must fit in memory and every
  // level index must be below its level count. An empty prefix gives one entry holding rowCount.
  uint64_t combinations = 1;
  for (std::size_t j = 0; j < prefixLength; ++j) combinations *= levels[j];
  std::vector<uint64_t> counts(static_cast<std::size_t>(combinations), 0);
  for (uint64_t r = 0; r < rowCount; ++r) {
    uint64_t code = 0;
    for (std::size_t j = 0; j < prefixLength; ++j) code = code * levels[j] + columns[j][r];
    ++counts[static_cast<std::size_t>(code)];
  }
  return counts;
}

}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
