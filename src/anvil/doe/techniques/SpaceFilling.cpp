/*
 * Turns the pairwise distances of a design into scalar criteria by folding their floored
 * reciprocals into norms, or by taking minima and maxima. Distances come from a packed triangle
 * filled once in parallel, or straight from the design when that triangle is empty, and distance()
 * hides the difference from the criteria. The whole-design norms go through blockedNorm, while the
 * partial ones walk only the pairs of changed points. The design has to be changed before
 * updatePoints is called, and undoLastUpdate touches the stored distances alone, so the caller
 * restores the design itself.
 */
#include "anvil/doe/techniques/SpaceFilling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/parallel/Topology.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace par = qv::toolbox::parallel;

namespace {

const double kTiny = std::ldexp(1.0, -52);

bool isNormalNumber(double v) { return std::isnormal(v); }

// The floor makes coincident points contribute 2^52 instead of an infinite reciprocal.
double reciprocal(float d) { return 1.0 / std::max(static_cast<double>(d), kTiny); }

}  // namespace

// Factoring out the larger value keeps the inner power within 0 to 1, so large reciprocals do not
// overflow when raised to p. With a = 3, x = 4 and p = 2 the result is 4 * sqrt(1 + 0.5625) = 5.
// The test for a == 0 starts a fold and also avoids 0 / 0.
double runningNorm(double a, double x, double p) {
  if (a == 0) return x;
  const double m = std::max(a, x), s = std::min(a, x);
  return m * std::pow(1.0 + std::pow(s / m, p), 1.0 / p);
}

DistanceCache::DistanceCache(const PointTable& design, uint64_t memoryLimit)
    : design_(design), pointCount_(static_cast<uint32_t>(design.size())) {
  const uint64_t n = pointCount_;
  const uint64_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
  // The division bounds pairs before the byte count is formed, so the product cannot wrap for a
  // limit of 4 or more. Returning here leaves distances_ empty, which the other methods read as
  // "compute on demand".
  if (n < 2 || pairs > (memoryLimit - 4) / 4 || 4 * pairs + 4 >= memoryLimit) return;
  distances_.assign(static_cast<std::size_t>(pairs), 0.0f);
  // Row i holds the distances of point i to every point j > i; the short rows go first.
  par::parallelFor(
      static_cast<int64_t>(n - 1),
      [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
          // Task 0 takes i = n - 2 with a single pair and the last task takes i = 0 with n - 1
          // pairs.
          const uint32_t i = static_cast<uint32_t>(n - 2 - static_cast<uint64_t>(t));
          // The pair i < j sits at j (j - 1) / 2 + i, so i = 1, j = 3 gives slot 4. Distinct pairs
          // have distinct slots, which lets the threads write without a lock.
          for (uint32_t j = i + 1; j < n; ++j)
            distances_[static_cast<std::size_t>(uint64_t(j) * (j - 1) / 2 + i)] = computeDistance(i, j);
        }
      },
      par::planGuidedParFor(static_cast<int64_t>(n - 1), static_cast<int64_t>(n)));
}

// Fills the triangle and also answers direct requests, so both modes yield the same
// single-precision value.
float DistanceCache::computeDistance(uint32_t i, uint32_t j) const {
  const double* a = design_[i];
  const double* b = design_[j];
  double s = 0;
  for (std::size_t k = 0, d = design_.dimension(); k < d; ++k) {
    const double t = a[k] - b[k];
    s += t * t;
  }
  return static_cast<float>(std::sqrt(s));
}

float DistanceCache::distance(uint32_t i, uint32_t j) const {
  // The diagonal has no slot in the triangle and must be answered before the index is formed.
  if (i == j) return 0.0f;
  if (distances_.empty()) return computeDistance(i, j);
  if (i > j) std::swap(i, j);
  return distances_[static_cast<std::size_t>(uint64_t(j) * (j - 1) / 2 + i)];
}

void DistanceCache::updatePoints(const std::vector<uint32_t>& changed) {
  if (distances_.empty()) return;
  const uint32_t n = pointCount_;
  // Resizing replaces the previous log, so one update can be undone. There are n entries per
  // changed point, including the point itself, which undo skips.
  undoLog_.resize(static_cast<std::size_t>(uint64_t(n) * changed.size()));
  std::size_t e = 0;
  for (uint32_t c : changed) {
    for (uint32_t j = 0; j < n; ++j) {
      // The old value is read from the triangle before the line below overwrites it from the
      // changed design.
      undoLog_[e++] = {distance(c, j), j, c};
      if (j == c) continue;
      const uint32_t lo = std::min(c, j), hi = std::max(c, j);
      distances_[static_cast<std::size_t>(uint64_t(hi) * (hi - 1) / 2 + lo)] = computeDistance(c, j);
    }
  }
}

void DistanceCache::undoLastUpdate() {
  if (distances_.empty()) return;
  for (const UndoEntry& entry : undoLog_) {
    if (entry.other == entry.changed) continue;
    const uint32_t lo = std::min(entry.other, entry.changed), hi = std::max(entry.other, entry.changed);
    distances_[static_cast<std::size_t>(uint64_t(hi) * (hi - 1) / 2 + lo)] = entry.old;
  }
}

std::vector<uint32_t> DistanceCache::closestPairs(uint64_t limit, double factor) const {
  const uint32_t n = pointCount_;
  std::vector<uint32_t> list;
  if (n < 2) return list;
  const double eps = std::ldexp(1.0, -23);
  double dmin = std::numeric_limits<float>::max();
  if (!distances_.empty()) {
    dmin = *std::min_element(distances_.begin(), distances_.end());
  } else {
    // Row i writes its own minimum alone, so the threads need no lock. Entry 0 has no earlier
    // point and keeps the largest float.
    std::vector<float> rowMin(n, std::numeric_limits<float>::max());
    par::parallelFor(
        n - 1,
        [&](int64_t begin, int64_t end) {
          for (int64_t t = begin; t < end; ++t) {
            const uint32_t i = static_cast<uint32_t>(t + 1);
            for (uint32_t j = 0; j < i; ++j) rowMin[i] = std::min(rowMin[i], computeDistance(i, j));
          }
        },
        par::planGuidedParFor(n - 1, static_cast<int64_t>(n) * static_cast<int64_t>(design_.dimension())));
    dmin = *std::min_element(rowMin.begin(), rowMin.end());
  }
  // With factor 4 the tolerance is about 4.8e-7 for distances up to 1 and grows to about 4.8e-5 at
  // distance 100.
  const auto close = [&](double d) {
    return factor * eps * std::max({1.0, std::fabs(d), std::fabs(dmin)}) >= std::fabs(dmin - d);
  };
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t j = 0; j < i; ++j) {
      if (!close(distance(i, j))) continue;
      if (!distances_.empty()) {
        list.push_back(i);
        list.push_back(j);
        if (list.size() > limit) return list;
      } else {
        // The limit is tested before each index, so an odd limit can keep one index of the last
        // pair: limit 3 holds both of the first pair and i of the second.
        if (list.size() < limit) list.push_back(i);
        if (list.size() < limit) list.push_back(j);
        if (list.size() >= limit) {
          std::sort(list.begin(), list.end());
          return list;
        }
      }
    }
  }
  std::sort(list.begin(), list.end());
  return list;
}

double DistanceCache::blockedNorm(double p, bool skipAbnormal) const {
  const int64_t n = pointCount_;
  const auto fold = [&](double a, double x) {
    if (p == 0) return std::hypot(a, x);
    // Drops row norms that are zero, subnormal, infinite or NaN. Row 0 has no pairs, so its zero
    // is among them.
    if (skipAbnormal && !isNormalNumber(x)) return a;
    return runningNorm(a, x, p);
  };
  const int64_t weight = static_cast<int64_t>(static_cast<uint32_t>(uint64_t(n) * uint64_t(n + 1) / 8));
  const int64_t wantedBlocks = std::max<int64_t>(2 * par::defaultThreadsNumber(), 32);
  const int64_t length = std::max<int64_t>(1, selectBlockSize(n, weight, wantedBlocks));
  const int64_t blocks = (n + length - 1) / length;
  // One slot per block, folded serially in block order below, keeps the total independent of which
  // thread finishes first.
  std::vector<double> blockValue(static_cast<std::size_t>(blocks), 0.0);
  par::parallelFor(
      blocks,
      [&](int64_t begin, int64_t end) {
        for (int64_t b = begin; b < end; ++b) {
          double value = 0;
          for (int64_t i = b * length; i < std::min(n, (b + 1) * length); ++i) {
            double row = 0;
            for (int64_t j = 0; j < i; ++j) {
              const float d = distance(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
              if (!std::isfinite(d)) continue;
              row = p == 0 ? std::hypot(row, reciprocal(d)) : runningNorm(row, reciprocal(d), p);
            }
            value = fold(value, row);
          }
          blockValue[static_cast<std::size_t>(b)] = value;
        }
      },
      par::planGuidedParFor(blocks, length * (n + 1) / 2));
  double total = 0;
  for (double v : blockValue) total = fold(total, v);
  return total;
}

float DistanceCache::phiP(unsigned p) const {
  if (pointCount_ < 2) return 0.0f;
  return static_cast<float>(blockedNorm(p, true));
}

float DistanceCache::potentialEnergy() const {
  if (pointCount_ < 2) return 0.0f;
  // Chained hypotenuses give the root of the sum of squares. Distances 1 and 2 give hypot(1, 0.5)
  // = 1.118, whose square is 1.25.
  const double h = blockedNorm(0, false);
  return static_cast<float>(h * h);
}

// For two changed points among 1000 this reads 1998 distances instead of 499500.
float DistanceCache::partialPhiP(unsigned p, const std::vector<uint32_t>& changed) const {
  double norm = 0;
  for (uint32_t c : changed)
    for (uint32_t i = 0; i < pointCount_; ++i) {
      if (i == c) continue;
      const float d = distance(i, c);
      if (std::isfinite(d)) norm = runningNorm(norm, reciprocal(d), p);
    }
  return static_cast<float>(norm);
}

float DistanceCache::partialPotential(const std::vector<uint32_t>& changed) const {
  double norm = 0;
  for (uint32_t i = 0; i < pointCount_; ++i)
    for (uint32_t c : changed) {
      if (i == c) continue;
      const float d = distance(i, c);
      if (std::isfinite(d)) norm = std::hypot(norm, reciprocal(d));
    }
  return static_cast<float>(norm);
}

// Points at 0, 1 and 3 on a line have nearest earlier distances 1 and 2, so the result is 2.
float DistanceCache::minimaxInterpoint() const {
  const uint32_t n = pointCount_;
  if (n < 2) return std::ldexp(1.0f, -126);
  std::vector<float> nearest(n, 0.0f);
  par::parallelFor(
      n - 1,
      [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
          const uint32_t i = static_cast<uint32_t>(t + 1);
          float m = std::numeric_limits<float>::infinity();
          for (uint32_t j = 0; j < i; ++j) m = std::min(m, distance(i, j));
          nearest[i] = m;
        }
      },
      par::planGuidedParFor(n - 1, 8 * (par::l1CacheSize() / 128)));
  // The smallest normal float is the floor, so a design whose points all coincide still gives a
  // positive value.
  float best = std::ldexp(1.0f, -126);
  for (uint32_t i = 1; i < n; ++i) best = std::max(best, nearest[i]);
  return best;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
