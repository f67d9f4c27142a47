// The uniform grid of interior simplices that narrows the point location.

#include "tarn/pla/SimplexGrid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

// The bounding box of simplex s from its transform: the last vertex is r, the others r
// plus the columns of the inverse of T (Gauss-Jordan elimination with partial pivoting in
// the work buffer of 2 d^2 doubles). False when they cannot be recovered.
bool simplexBox(const linalg::Matrix& transforms, int64_t s, int64_t d, double* work, double* lo, double* hi) {
  const double* t = transforms.rowPtr(s);
  double* T = work;
  double* A = work + d * d;
  for (int64_t i = 0; i < d * d; ++i) {
    T[i] = t[i];
    A[i] = 0.0;
  }
  for (int64_t i = 0; i < d; ++i) A[i * d + i] = 1.0;
  for (int64_t k = 0; k < d; ++k) {
    int64_t pivot = k;
    for (int64_t i = k + 1; i < d; ++i)
      if (std::fabs(T[i * d + k]) > std::fabs(T[pivot * d + k])) pivot = i;
    if (!(std::fabs(T[pivot * d + k]) > 0)) return false;
    if (pivot != k)
      for (int64_t j = 0; j < d; ++j) {
        std::swap(T[k * d + j], T[pivot * d + j]);
        std::swap(A[k * d + j], A[pivot * d + j]);
      }
    const double inverse = 1.0 / T[k * d + k];
    for (int64_t j = 0; j < d; ++j) {
      T[k * d + j] *= inverse;
      A[k * d + j] *= inverse;
    }
    for (int64_t i = 0; i < d; ++i) {
      if (i == k) continue;
      const double f = T[i * d + k];
      if (f == 0.0) continue;
      for (int64_t j = 0; j < d; ++j) {
        T[i * d + j] -= f * T[k * d + j];
        A[i * d + j] -= f * A[k * d + j];
      }
    }
  }
  const double* r = t + d * d;
  for (int64_t j = 0; j < d; ++j) lo[j] = hi[j] = r[j];
  for (int64_t v = 0; v < d; ++v)
    for (int64_t j = 0; j < d; ++j) {
      const double p = r[j] + A[j * d + v];
      lo[j] = std::min(lo[j], p);
      hi[j] = std::max(hi[j], p);
    }
  for (int64_t j = 0; j < d; ++j)
    if (!std::isfinite(lo[j]) || !std::isfinite(hi[j])) return false;
  return true;
}

// The margin around a box along one axis: the reach of coordinates down to -broad at all
// d + 1 vertices, twice, and room for the rounding of the recovered vertices.
double marginOf(double lo, double hi, int64_t d, double broad) {
  return 2.0 * static_cast<double>(d + 1) * broad * (hi - lo) + 1e-8 * (std::fabs(lo) + std::fabs(hi)) + 1e-300;
}

}  // namespace

SimplexGrid::SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms,
                         const linalg::IndexMatrix& neighbors, int64_t boundaryCount, int64_t last, double tolerance)
    : d_(lower.size), tolerance_(tolerance) {
  const int64_t first = boundaryCount;
  const int64_t d = d_, n = std::max<int64_t>(last - first, 1);
  const double broad = std::sqrt(tolerance);
  // About one cell per simplex, the same count along every axis.
  int64_t m = std::max<int64_t>(1, static_cast<int64_t>(std::floor(std::pow(static_cast<double>(n), 1.0 / d))));
  low_.resize(static_cast<std::size_t>(d));
  high_.resize(static_cast<std::size_t>(d));
  width_.resize(static_cast<std::size_t>(d));
  counts_.assign(static_cast<std::size_t>(d), m);
  int64_t cells = 1;
  for (int64_t j = 0; j < d; ++j) {
    // Wider than any simplex's margin, so that no registered reach falls outside.
    const double margin = 4.0 * marginOf(lower[j], upper[j], d, broad);
    low_[std::size_t(j)] = lower[j] - margin;
    high_[std::size_t(j)] = upper[j] + margin;
    width_[std::size_t(j)] = (high_[std::size_t(j)] - low_[std::size_t(j)]) / static_cast<double>(m);
    if (!(width_[std::size_t(j)] > 0) || !std::isfinite(width_[std::size_t(j)])) {
      counts_[std::size_t(j)] = 1;
      width_[std::size_t(j)] = std::numeric_limits<double>::infinity();
    }
    cells *= counts_[std::size_t(j)];
  }
  // The cell range of every simplex, then a count and a fill pass.
  std::vector<int64_t> ranges(static_cast<std::size_t>(2 * d * (last - first)), -1);
  std::vector<int64_t> interiorEverywhere;
  std::vector<double> lo(static_cast<std::size_t>(d)), hi(static_cast<std::size_t>(d)),
      work(static_cast<std::size_t>(2 * d * d));
  auto cellAt = [&](int64_t j, double v) {
    const double t = std::floor((v - low_[std::size_t(j)]) / width_[std::size_t(j)]);
    return static_cast<int64_t>(std::min(std::max(t, 0.0), static_cast<double>(counts_[std::size_t(j)] - 1)));
  };
  for (int64_t s = first; s < last; ++s) {
    int64_t* range = &ranges[static_cast<std::size_t>(2 * d * (s - first))];
    if (std::isnan(transforms(s, 0))) continue;
    if (!simplexBox(transforms, s, d, work.data(), lo.data(), hi.data())) {
      // A simplex whose vertices cannot be recovered may answer anywhere: it goes to the
      // list every search scans, not into every cell.
      interiorEverywhere.push_back(s);
      continue;
    }
    for (int64_t j = 0; j < d; ++j) {
      const double margin = marginOf(lo[std::size_t(j)], hi[std::size_t(j)], d, broad);
      range[2 * j] = cellAt(j, lo[std::size_t(j)] - margin);
      range[2 * j + 1] = cellAt(j, hi[std::size_t(j)] + margin);
    }
  }
  offsets_.assign(static_cast<std::size_t>(cells + 1), 0);
  std::vector<int64_t> at(static_cast<std::size_t>(d));
  auto eachCell = [&](const int64_t* range, const auto& visit) {
    for (int64_t j = 0; j < d; ++j) at[std::size_t(j)] = range[2 * j];
    for (;;) {
      int64_t cell = 0;
      for (int64_t j = d - 1; j >= 0; --j) cell = cell * counts_[std::size_t(j)] + at[std::size_t(j)];
      visit(cell);
      int64_t j = 0;
      while (j < d && at[std::size_t(j)] == range[2 * j + 1]) {
        at[std::size_t(j)] = range[2 * j];
        ++j;
      }
      if (j == d) return;
      ++at[std::size_t(j)];
    }
  };
  for (int64_t s = first; s < last; ++s) {
    const int64_t* range = &ranges[static_cast<std::size_t>(2 * d * (s - first))];
    if (range[0] < 0) continue;
    eachCell(range, [&](int64_t cell) { ++offsets_[static_cast<std::size_t>(cell + 1)]; });
  }
  for (int64_t c = 0; c < cells; ++c) offsets_[std::size_t(c + 1)] += offsets_[std::size_t(c)];
  entries_.resize(static_cast<std::size_t>(offsets_.back()));
  std::vector<int64_t> next(offsets_.begin(), offsets_.end() - 1);
  for (int64_t s = first; s < last; ++s) {
    const int64_t* range = &ranges[static_cast<std::size_t>(2 * d * (s - first))];
    if (range[0] < 0) continue;
    eachCell(range, [&](int64_t cell) { entries_[static_cast<std::size_t>(next[std::size_t(cell)]++)] = s; });
  }

  // The boundary simplices: by their reach like the interior ones, and in every cell some
  // point of which lies beyond one of their hull facets (the minimum over the cell's box
  // of the affine coordinate of the facet's opposite vertex below a slack that covers
  // rounding).
  std::vector<std::vector<int64_t>> lists(static_cast<std::size_t>(cells));
  std::vector<double> a(static_cast<std::size_t>(d + 1)), below(static_cast<std::size_t>(d + 1), 0.0);
  std::vector<std::vector<double>> contribution(static_cast<std::size_t>(d));
  for (int64_t s = 0; s < boundaryCount; ++s) {
    const double* t = transforms.rowPtr(s);
    if (std::isnan(t[0])) continue;
    auto add = [&](int64_t cell) {
      std::vector<int64_t>& list = lists[static_cast<std::size_t>(cell)];
      if (list.empty() || list.back() != s) list.push_back(s);
    };
    std::vector<int64_t> range(static_cast<std::size_t>(2 * d));
    if (!simplexBox(transforms, s, d, work.data(), lo.data(), hi.data())) {
      everywhere_.push_back(s);
      continue;
    }
    for (int64_t j = 0; j < d; ++j) {
      const double margin = marginOf(lo[std::size_t(j)], hi[std::size_t(j)], d, broad);
      range[std::size_t(2 * j)] = cellAt(j, lo[std::size_t(j)] - margin);
      range[std::size_t(2 * j + 1)] = cellAt(j, hi[std::size_t(j)] + margin);
    }
    eachCell(range.data(), add);
    const double* r = t + d * d;
    for (int64_t k = 0; k <= d; ++k) {
      if (neighbors(s, k) >= 0) continue;
      // c_k(x) = a[d] + sum_j a[j] x[j].
      double constant = k < d ? 0.0 : 1.0;
      for (int64_t j = 0; j < d; ++j) {
        double coefficient = 0.0;
        if (k < d) {
          coefficient = t[k * d + j];
        } else {
          for (int64_t i = 0; i < d; ++i) coefficient -= t[i * d + j];
        }
        a[std::size_t(j)] = coefficient;
        constant -= coefficient * r[j];
      }
      // The slack covers the rounding of a coordinate computed anywhere in the grid.
      double scale = std::fabs(constant);
      for (int64_t j = 0; j < d; ++j)
        scale += std::fabs(a[std::size_t(j)]) * (std::fabs(low_[std::size_t(j)]) + std::fabs(high_[std::size_t(j)]));
      const double slack = 1e-6 + 1e-10 * scale;
      // The least value over a cell is separable by axis: visit the cells axis by axis,
      // leaving out every branch whose least reachable value stays above the slack.
      for (int64_t j = 0; j < d; ++j) {
        std::vector<double>& part = contribution[std::size_t(j)];
        part.resize(static_cast<std::size_t>(counts_[std::size_t(j)]));
        const double w = width_[std::size_t(j)];
        double best = std::numeric_limits<double>::infinity();
        for (int64_t at = 0; at < counts_[std::size_t(j)]; ++at) {
          const double from =
              std::isfinite(w) ? low_[std::size_t(j)] + static_cast<double>(at) * w : low_[std::size_t(j)];
          const double to = std::isfinite(w) ? from + w : high_[std::size_t(j)];
          part[std::size_t(at)] = a[std::size_t(j)] > 0 ? a[std::size_t(j)] * from : a[std::size_t(j)] * to;
          best = std::min(best, part[std::size_t(at)]);
        }
        below[std::size_t(j + 1)] = below[std::size_t(j)] + best;
      }
      std::function<void(int64_t, int64_t, double)> visit = [&](int64_t j, int64_t cell, double sum) {
        if (!(sum + below[std::size_t(j + 1)] < slack)) return;
        const std::vector<double>& part = contribution[std::size_t(j)];
        for (int64_t at = 0; at < counts_[std::size_t(j)]; ++at) {
          const int64_t next = cell * counts_[std::size_t(j)] + at;
          const double value = sum + part[std::size_t(at)];
          if (j == 0) {
            if (!(value >= slack)) add(next);
          } else {
            visit(j - 1, next, value);
          }
        }
      };
      visit(d - 1, 0, constant);
    }
  }
  boundaryOffsets_.assign(static_cast<std::size_t>(cells + 1), 0);
  for (int64_t c = 0; c < cells; ++c) {
    std::vector<int64_t>& list = lists[static_cast<std::size_t>(c)];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    boundaryOffsets_[std::size_t(c + 1)] = boundaryOffsets_[std::size_t(c)] + static_cast<int64_t>(list.size());
  }
  // Boundary simplices come before the interior ones: the list stays in increasing order.
  everywhere_.insert(everywhere_.end(), interiorEverywhere.begin(), interiorEverywhere.end());
  boundaryEntries_.reserve(static_cast<std::size_t>(boundaryOffsets_.back()));
  for (const std::vector<int64_t>& list : lists)
    boundaryEntries_.insert(boundaryEntries_.end(), list.begin(), list.end());
}

bool SimplexGrid::candidates(const double* x, const int64_t*& boundaryBegin, const int64_t*& boundaryEnd,
                             const int64_t*& interiorBegin, const int64_t*& interiorEnd) const {
  int64_t cell = 0;
  for (int64_t j = d_ - 1; j >= 0; --j) {
    const double v = x[j];
    if (!(v >= low_[std::size_t(j)] && v <= high_[std::size_t(j)])) return false;
    const double t = std::floor((v - low_[std::size_t(j)]) / width_[std::size_t(j)]);
    const int64_t k =
        std::isfinite(t) ? std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(t), 0), counts_[std::size_t(j)] - 1)
                         : 0;
    cell = cell * counts_[std::size_t(j)] + k;
  }
  boundaryBegin = boundaryEntries_.data() + boundaryOffsets_[std::size_t(cell)];
  boundaryEnd = boundaryEntries_.data() + boundaryOffsets_[std::size_t(cell + 1)];
  interiorBegin = entries_.data() + offsets_[std::size_t(cell)];
  interiorEnd = entries_.data() + offsets_[std::size_t(cell + 1)];
  return true;
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
