// The uniform grids that narrow the point location.

#include "tarn/pla/SimplexGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

// The largest float not above v and the least not below it; beyond the float range the
// largest finite float or an infinity (a double out of range has no float conversion).
float floatBelow(double v) {
  constexpr float kMost = std::numeric_limits<float>::max();
  if (!(v >= -static_cast<double>(kMost))) return -std::numeric_limits<float>::infinity();
  if (v >= static_cast<double>(kMost)) return kMost;
  const float f = static_cast<float>(v);
  if (!(static_cast<double>(f) > v)) return f;
  // The next float towards minus infinity, from the bits (this runs for every point).
  if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = f > 0.0f ? bits - 1 : bits + 1;
  float below;
  std::memcpy(&below, &bits, sizeof below);
  return below;
}

float floatAbove(double v) { return -floatBelow(-v); }

// The margin around a box along one axis: the reach of coordinates down to -broad at all
// d + 1 vertices, twice, and room for the rounding of the recovered vertices.
double marginOf(double lo, double hi, int64_t d, double broad) {
  return 2.0 * static_cast<double>(d + 1) * broad * (hi - lo) + 1e-8 * (std::fabs(lo) + std::fabs(hi)) + 1e-300;
}

// The affine coordinates of simplex s, one row of d + 1 values per face k: c_k(x) =
// form[d] + sum_j form[j] x[j], and per face the slack that covers the rounding of c_k
// computed from the transform anywhere in the grid [low, high]. False when some value is
// not finite.
bool faceForms(const double* t, int64_t d, const std::vector<double>& low, const std::vector<double>& high,
               double* forms, double* slack) {
  const double* r = t + d * d;
  for (int64_t k = 0; k <= d; ++k) {
    double* form = forms + k * (d + 1);
    double constant = k < d ? 0.0 : 1.0, scale = k < d ? 0.0 : 1.0;
    for (int64_t j = 0; j < d; ++j) {
      // The last coordinate is 1 minus the others: its rounding is theirs summed.
      double coefficient = 0.0, size = 0.0;
      if (k < d) {
        coefficient = t[k * d + j];
        size = std::fabs(coefficient);
      } else {
        for (int64_t i = 0; i < d; ++i) {
          coefficient -= t[i * d + j];
          size += std::fabs(t[i * d + j]);
        }
      }
      form[j] = coefficient;
      constant -= coefficient * r[j];
      scale += size * (std::fabs(r[j]) + std::fabs(low[std::size_t(j)]) + std::fabs(high[std::size_t(j)]));
    }
    form[d] = constant;
    scale += std::fabs(constant);
    slack[k] = 1e-6 + 1e-10 * scale;
    if (!std::isfinite(scale) || !std::isfinite(slack[k])) return false;
  }
  return true;
}

// The cell of v along axis j.
int64_t axisCell(const SimplexGrid::Cells& cells, double low, int64_t j, double v) {
  const double t =
      std::min((v - low) * cells.inverseWidth[std::size_t(j)], static_cast<double>(cells.counts[std::size_t(j)] - 1));
  return t > 0 ? static_cast<int64_t>(t) : 0;
}

// The cells of one grid in index ranges where each of a set of affine constraints
// g(x) = g[d] + sum_j g[j] x[j] >= 0 may hold: a branch is left as soon as the largest
// value some constraint can take in it is negative (the largest value over a cell is
// separable by axis). Each cell is visited at most once per search; false once the work
// budget is spent.
class CellSearch {
 public:
  CellSearch(int64_t d, const std::vector<double>& low, const std::vector<double>& high,
             const SimplexGrid::Cells& cells)
      : d_(d), cells_(cells), lower_(std::size_t(d)), upper_(std::size_t(d)) {
    for (int64_t j = 0; j < d; ++j) {
      const int64_t n = cells.counts[std::size_t(j)];
      std::vector<double>& lo = lower_[std::size_t(j)];
      std::vector<double>& hi = upper_[std::size_t(j)];
      lo.resize(std::size_t(n));
      hi.resize(std::size_t(n));
      const double w = cells.width[std::size_t(j)];
      for (int64_t at = 0; at < n; ++at) {
        lo[std::size_t(at)] = at == 0 ? low[std::size_t(j)] : low[std::size_t(j)] + static_cast<double>(at) * w;
        hi[std::size_t(at)] =
            at + 1 == n ? high[std::size_t(j)] : low[std::size_t(j)] + static_cast<double>(at + 1) * w;
      }
    }
  }

  double lowerEnd(int64_t j, int64_t at) const { return lower_[std::size_t(j)][std::size_t(at)]; }
  double upperEnd(int64_t j, int64_t at) const { return upper_[std::size_t(j)][std::size_t(at)]; }

  template <class Visit>
  bool run(const double* g, int64_t count, const int64_t* first, const int64_t* last, int64_t& budget,
           const Visit& visit) {
    const int64_t d = d_;
    g_ = g;
    count_ = count;
    first_ = first;
    last_ = last;
    rest_.assign(std::size_t(count * (d + 1)), 0.0);
    sums_.assign(std::size_t(count * (d + 1)), 0.0);
    // rest_[j * count + i]: the largest value constraint i's terms along the axes below j
    // can take over the range.
    for (int64_t i = 0; i < count; ++i) {
      const double* gi = g + i * (d + 1);
      for (int64_t j = 0; j < d; ++j) {
        const double best = gi[j] >= 0 ? gi[j] * upperEnd(j, last[j]) : gi[j] * lowerEnd(j, first[j]);
        rest_[std::size_t((j + 1) * count + i)] = rest_[std::size_t(j * count + i)] + best;
      }
      sums_[std::size_t(d * count + i)] = gi[d];
    }
    // The largest value of each constraint's term along axis j over each cell of the
    // range: the same for every branch that reaches the axis, so it is computed once,
    // except along the axis the search starts from, whose cells it reaches once each.
    const int64_t stored = std::max<int64_t>(d - 1, 1);
    std::size_t size = 0;
    for (int64_t j = 0; j < stored; ++j) {
      start_[std::size_t(j)] = size;
      size += std::size_t((last[j] - first[j] + 1) * count);
    }
    terms_.resize(size);
    for (int64_t j = 0; j < stored; ++j) {
      double* term = terms_.data() + start_[std::size_t(j)];
      for (int64_t at = first[j]; at <= last[j]; ++at) {
        const double lo = lowerEnd(j, at), hi = upperEnd(j, at);
        for (int64_t i = 0; i < count; ++i) {
          const double gij = g[i * (d + 1) + j];
          *term++ = gij >= 0 ? gij * hi : gij * lo;
        }
      }
    }
    // The common case, a simplex with all its faces in a few dimensions, with the counts
    // known to the compiler (the same steps).
    if (count == d + 1) switch (d) {
        case 2:
          return descend<2, 3>(d - 1, 0, budget, visit);
        case 3:
          return descend<3, 4>(d - 1, 0, budget, visit);
        case 4:
          return descend<4, 5>(d - 1, 0, budget, visit);
        case 5:
          return descend<5, 6>(d - 1, 0, budget, visit);
        case 6:
          return descend<6, 7>(d - 1, 0, budget, visit);
        default:
          break;
      }
    return descend<0, 0>(d - 1, 0, budget, visit);
  }

 private:
  // D and C: the dimension and the constraint count when fixed, else 0.
  template <int D, int C, class Visit>
  bool descend(int64_t j, int64_t base, int64_t& budget, const Visit& visit) {
    const int64_t d = D > 0 ? D : d_, count = C > 0 ? C : count_;
    const double* above = sums_.data() + (j + 1) * count;
    if (j == 0) {
      // Along the last axis each constraint holds on a run of cells from one end (or on
      // all or none): the cells where all hold lie between the first and the last.
      const double* terms = terms_.data();
      const auto open = [&](int64_t at) {
        const double* term = terms + (at - first_[0]) * count;
        for (int64_t i = 0; i < count; ++i)
          if (above[i] + term[i] < 0) return false;
        return true;
      };
      int64_t from = first_[0], to = last_[0];
      for (; from <= to && !open(from); ++from)
        if (--budget < 0) return false;
      for (; to > from && !open(to); --to)
        if (--budget < 0) return false;
      budget -= to - from + 1;
      if (budget < 0) return false;
      for (int64_t at = from; at <= to; ++at) visit(base * cells_.counts[0] + at);
      return true;
    }
    double* here = sums_.data() + j * count;
    const double* rest = rest_.data() + j * count;
    const bool top = j + 1 == d;
    const double* term = top ? nullptr : terms_.data() + start_[std::size_t(j)];
    for (int64_t at = first_[j]; at <= last_[j]; ++at) {
      if (--budget < 0) return false;
      // The sums of a cell that fails are not used.
      if (top) {
        const double lo = lowerEnd(j, at), hi = upperEnd(j, at);
        for (int64_t i = 0; i < count; ++i) {
          const double gij = g_[i * (d + 1) + j];
          here[i] = above[i] + (gij >= 0 ? gij * hi : gij * lo);
        }
      } else {
        for (int64_t i = 0; i < count; ++i) here[i] = above[i] + term[i];
        term += count;
      }
      bool open = true, later = true;
      for (int64_t i = 0; i < count; ++i)
        if (here[i] + rest[i] < 0) {
          // A constraint that does not grow along the axis rules out the cells after
          // this one too.
          open = false;
          later = g_[i * (d + 1) + j] > 0;
          break;
        }
      if (!open) {
        if (!later) break;
        continue;
      }
      if (!descend<D, C>(j - 1, base * cells_.counts[std::size_t(j)] + at, budget, visit)) return false;
    }
    return true;
  }

  int64_t d_;
  const SimplexGrid::Cells& cells_;
  std::vector<std::vector<double>> lower_, upper_;
  const double* g_ = nullptr;
  int64_t count_ = 0;
  const int64_t* first_ = nullptr;
  const int64_t* last_ = nullptr;
  std::vector<double> rest_, sums_, terms_;
  std::vector<std::size_t> start_ = std::vector<std::size_t>(std::size_t(d_));
};

// The cell count along each axis for about `target` cells in d dimensions.
int64_t perAxis(double target, int64_t d) {
  const double m = std::floor(std::pow(std::max(target, 1.0), 1.0 / static_cast<double>(d)) + 1e-9);
  // At most 2^30 cells in all.
  const double cap = std::floor(std::pow(1073741824.0, 1.0 / static_cast<double>(d)));
  return std::max<int64_t>(1, static_cast<int64_t>(std::min(m, cap)));
}

// At most `target` cells (and 2^30), m or m + 1 along every axis that has an extent.
void layOut(SimplexGrid::Cells& cells, double target, const std::vector<double>& low, const std::vector<double>& high) {
  const int64_t d = static_cast<int64_t>(low.size());
  const int64_t m = perAxis(target, d);
  const double most = std::min(target, 1073741824.0);
  cells.counts.assign(std::size_t(d), m);
  double total = std::pow(static_cast<double>(m), static_cast<double>(d));
  for (int64_t j = 0; j < d; ++j) {
    const double more = total / static_cast<double>(m) * static_cast<double>(m + 1);
    if (more > most) break;
    cells.counts[std::size_t(j)] = m + 1;
    total = more;
  }
  cells.width.assign(std::size_t(d), 0.0);
  cells.inverseWidth.assign(std::size_t(d), 0.0);
  cells.total = 1;
  for (int64_t j = 0; j < d; ++j) {
    const double extent = high[std::size_t(j)] - low[std::size_t(j)];
    const double n = static_cast<double>(cells.counts[std::size_t(j)]);
    const double w = extent / n, inverse = n / extent;
    if (w > 0 && std::isfinite(w) && std::isfinite(inverse)) {
      cells.width[std::size_t(j)] = w;
      cells.inverseWidth[std::size_t(j)] = inverse;
    } else {
      // One cell along an axis without a usable extent.
      cells.counts[std::size_t(j)] = 1;
      cells.width[std::size_t(j)] = kInfinity;
    }
    cells.total *= cells.counts[std::size_t(j)];
  }
}

// The lists of a grid from the cells each simplex was registered in, simplex by simplex
// in increasing order (start[s] .. start[s + 1] in cellsOf): a counting sort that keeps
// the simplex order within every cell.
void fillLists(SimplexGrid::Cells& cells, const std::vector<int32_t>& cellsOf, const std::vector<int64_t>& start) {
  cells.offsets.assign(std::size_t(cells.total + 1), 0);
  for (const int32_t c : cellsOf) ++cells.offsets[std::size_t(c) + 1];
  for (int64_t c = 0; c < cells.total; ++c) cells.offsets[std::size_t(c + 1)] += cells.offsets[std::size_t(c)];
  cells.entries.resize(cellsOf.size());
  std::vector<int64_t> next(cells.offsets.begin(), cells.offsets.end() - 1);
  const int64_t simplices = static_cast<int64_t>(start.size()) - 1;
  for (int64_t s = 0; s < simplices; ++s)
    for (int64_t e = start[std::size_t(s)]; e < start[std::size_t(s + 1)]; ++e)
      cells.entries[std::size_t(next[std::size_t(cellsOf[std::size_t(e)])]++)] = static_cast<int32_t>(s);
}

}  // namespace

SimplexGrid::SimplexGrid(const linalg::Vector& lower, const linalg::Vector& upper, const linalg::Matrix& transforms,
                         const linalg::IndexMatrix& neighbors, int64_t boundaryCount, int64_t last, double tolerance,
                         const std::function<void()>& poll)
    : d_(lower.size), tolerance_(tolerance) {
  const int64_t d = d_, R = last, B = std::min(boundaryCount, last);
  const double broad = std::sqrt(tolerance);
  low_.resize(std::size_t(d));
  high_.resize(std::size_t(d));
  for (int64_t j = 0; j < d; ++j) {
    // Wider than any simplex's margin, so that no registered reach falls outside.
    const double margin = 4.0 * marginOf(lower[j], upper[j], d, broad);
    low_[std::size_t(j)] = lower[j] - margin;
    high_[std::size_t(j)] = upper[j] + margin;
  }
  // About a reach cell per two simplices (finer grids list each simplex in many more
  // cells), and fewer beyond cells: a hull facet's plane runs through a whole layer of
  // them.
  double reachTarget = 0.5 * static_cast<double>(R), beyondTarget = 0.25 * static_cast<double>(R);
  // The work any table may ask for: entries and visited cells in proportion to its
  // simplices; a grid that needs more is made coarser.
  const int64_t entryBudget = 64 * R + (int64_t(1) << 20);
  const std::size_t n = static_cast<std::size_t>(d);
  std::vector<double> forms((n + 1) * (n + 1)), slack(n + 1), constraints((n + 2) * (n + 1)), lo(n), hi(n),
      work(2 * n * n);
  std::vector<int64_t> first(n), lastCell(n), whole(n, 0), wholeLast(n);
  // Reach boxes: unbounded until a simplex's extent is known.
  boxes_.assign(static_cast<std::size_t>(2 * d * R), -std::numeric_limits<float>::infinity());
  std::vector<int32_t> reachCells, beyondCells;
  std::vector<int64_t> reachStart(static_cast<std::size_t>(R + 1)), beyondStart(static_cast<std::size_t>(R + 1));
  for (;;) {
    layOut(reach_, reachTarget, low_, high_);
    layOut(beyond_, beyondTarget, low_, high_);
    everywhere_.clear();
    reachCells.clear();
    beyondCells.clear();
    clear_.assign(std::size_t(beyond_.total * 2 * d), 0.0);
    std::vector<int32_t> reachSeen(std::size_t(reach_.total), -1), beyondSeen(std::size_t(beyond_.total), -1);
    CellSearch reachSearch(d, low_, high_, reach_), beyondSearch(d, low_, high_, beyond_);
    // At one cell per grid the work is bounded by the simplices' faces alone.
    const bool coarsest = reach_.total == 1 && beyond_.total == 1;
    int64_t workBudget = coarsest ? std::numeric_limits<int64_t>::max() : 16 * entryBudget;
    bool reachFull = false, beyondFull = false;
    const auto addReach = [&](int64_t s) {
      return [&, s](int64_t cell) {
        int32_t& seen = reachSeen[std::size_t(cell)];
        if (seen == s) return;
        seen = static_cast<int32_t>(s);
        reachCells.push_back(static_cast<int32_t>(cell));
      };
    };
    int64_t done = 0;
    for (int64_t s = 0; s < R && !reachFull && !beyondFull; ++s, done = s) {
      if (poll && s % 4096 == 0) poll();
      reachStart[std::size_t(s)] = static_cast<int64_t>(reachCells.size());
      beyondStart[std::size_t(s)] = static_cast<int64_t>(beyondCells.size());
      const double* t = transforms.rowPtr(s);
      if (std::isnan(t[0])) continue;
      if (!simplexBox(transforms, s, d, work.data(), lo.data(), hi.data()) ||
          !faceForms(t, d, low_, high_, forms.data(), slack.data())) {
        // A simplex whose extent cannot be recovered may answer anywhere: it goes to the
        // list every search scans, not into every cell.
        everywhere_.push_back(s);
        continue;
      }
      // Constraint of the reach of face k: c_k >= -broad, with the slack.
      const auto reachOf = [&](int64_t k, double* g) {
        for (int64_t j = 0; j < d; ++j) g[j] = forms[std::size_t(k * (d + 1) + j)];
        g[d] = forms[std::size_t(k * (d + 1) + d)] + broad + slack[std::size_t(k)];
      };
      for (int64_t j = 0; j < d; ++j) wholeLast[std::size_t(j)] = reach_.counts[std::size_t(j)] - 1;
      int64_t count = 0;
      if (s >= B) {
        for (int64_t j = 0; j < d; ++j) {
          const double margin = marginOf(lo[std::size_t(j)], hi[std::size_t(j)], d, broad);
          const double from = lo[std::size_t(j)] - margin, to = hi[std::size_t(j)] + margin;
          first[std::size_t(j)] = axisCell(reach_, low_[std::size_t(j)], j, from);
          lastCell[std::size_t(j)] = axisCell(reach_, low_[std::size_t(j)], j, to);
          boxes_[std::size_t(2 * s * d + j)] = floatBelow(from);
          boxes_[std::size_t(2 * s * d + d + j)] = -floatAbove(to);
        }
        for (int64_t k = 0; k <= d; ++k) reachOf(k, &constraints[std::size_t((count++) * (d + 1))]);
        if (!reachSearch.run(constraints.data(), count, first.data(), lastCell.data(), workBudget, addReach(s)))
          reachFull = true;
      } else {
        // A boundary simplex answers beyond its hull facets too when the search
        // extrapolates there: only its inner faces bound its reach.
        for (int64_t k = 0; k <= d; ++k)
          if (neighbors(s, k) >= 0) reachOf(k, &constraints[std::size_t((count++) * (d + 1))]);
        if (!reachSearch.run(constraints.data(), count, whole.data(), wholeLast.data(), workBudget, addReach(s)))
          reachFull = true;
        // Beyond hull facet k: c_k below the slack, while no inner face before k has
        // already ruled the simplex out.
        for (int64_t j = 0; j < d; ++j) wholeLast[std::size_t(j)] = beyond_.counts[std::size_t(j)] - 1;
        for (int64_t k = 0; k <= d && !reachFull && !beyondFull; ++k) {
          if (neighbors(s, k) >= 0) continue;
          const double* form = &forms[std::size_t(k * (d + 1))];
          double* g = constraints.data();
          for (int64_t j = 0; j < d; ++j) g[j] = -form[j];
          g[d] = -form[d] + slack[std::size_t(k)];
          count = 1;
          for (int64_t k2 = 0; k2 < k; ++k2)
            if (neighbors(s, k2) >= 0) reachOf(k2, &constraints[std::size_t((count++) * (d + 1))]);
          const double bound = slack[std::size_t(k)];
          const auto visit = [&](int64_t cell) {
            double* box = &clear_[std::size_t(cell * 2 * d)];
            int32_t& seen = beyondSeen[std::size_t(cell)];
            if (seen < 0) {
              // A cell's clear box starts as the cell.
              int64_t rest = cell;
              for (int64_t j = 0; j < d; ++j) {
                const int64_t at = rest % beyond_.counts[std::size_t(j)];
                rest /= beyond_.counts[std::size_t(j)];
                box[j] = beyondSearch.lowerEnd(j, at);
                box[d + j] = beyondSearch.upperEnd(j, at);
              }
            }
            // Shrink the clear box until the facet's coordinate stays above the slack
            // over it: along the axis where the coordinate changes most, a few times
            // for rounding, else the box is empty. Shrinking never lowers the least
            // value of another facet's coordinate, so the boxes shrunk for earlier
            // facets stay clear of them.
            for (int attempt = 0; attempt < 4 && box[0] <= box[d]; ++attempt) {
              double least = form[d];
              int64_t axis = -1;
              double steepest = 0.0;
              for (int64_t j = 0; j < d; ++j) {
                least += form[j] > 0 ? form[j] * box[j] : form[j] * box[d + j];
                const double change = std::fabs(form[j]) * (box[d + j] - box[j]);
                if (change > steepest) {
                  steepest = change;
                  axis = j;
                }
              }
              if (least > bound) break;
              if (axis < 0 || !(least == least) || attempt == 3) {
                box[0] = kInfinity;
                box[d] = -kInfinity;
                break;
              }
              const double step = (bound - least) * (1.0 + 1e-6) / std::fabs(form[axis]) + 1e-300;
              if (form[axis] > 0)
                box[axis] += step;
              else
                box[d + axis] -= step;
              if (!(box[axis] <= box[d + axis])) {
                box[0] = kInfinity;
                box[d] = -kInfinity;
              }
            }
            if (seen == s) return;
            seen = static_cast<int32_t>(s);
            beyondCells.push_back(static_cast<int32_t>(cell));
          };
          if (!beyondSearch.run(constraints.data(), count, whole.data(), wholeLast.data(), workBudget, visit))
            beyondFull = true;
        }
      }
      if (!coarsest && static_cast<int64_t>(reachCells.size()) > entryBudget) reachFull = true;
      if (!coarsest && static_cast<int64_t>(beyondCells.size()) > entryBudget) beyondFull = true;
    }
    if (!reachFull && !beyondFull) break;
    // The visited cells count against both grids: coarsen the one that ran out, or both,
    // by at least 0.6. A pass that ran out after `done` of the simplices would have needed
    // about R / done times what it used (B / done for the beyond grid, which lists the B
    // boundary simplices, the first ones); a grid coarsened in proportion fits at once,
    // where steps of 0.6 took a dozen passes in many dimensions (each simplex meets many
    // cells there). A grid that would not have fitted either is coarsened in the same pass.
    const auto shareOf = [done](int64_t count) {
      return static_cast<double>(count) / static_cast<double>(std::max<int64_t>(std::min(done, count), 1));
    };
    const double share = shareOf(R), beyondShare = shareOf(B);
    const auto shrink = [](double projected, double budget) {
      return std::min(0.6, 0.8 * budget / std::max(projected, 1.0));
    };
    const double entries = static_cast<double>(entryBudget);
    const double reachNeed = static_cast<double>(reachCells.size()) * share;
    const double beyondNeed = static_cast<double>(beyondCells.size()) * beyondShare;
    double reachFactor = reachFull || reachNeed > entries ? shrink(reachNeed, entries) : 1.0;
    double beyondFactor = beyondFull || beyondNeed > entries ? shrink(beyondNeed, entries) : 1.0;
    if (workBudget < 0) {
      const double work = shrink(static_cast<double>(16 * entryBudget - workBudget) * share, 16 * entries);
      reachFactor = std::min(reachFactor, work);
      beyondFactor = std::min(beyondFactor, work);
    }
    if (reachFactor < 1.0) reachTarget = std::min(reachTarget, static_cast<double>(reach_.total)) * reachFactor;
    if (beyondFactor < 1.0) beyondTarget = std::min(beyondTarget, static_cast<double>(beyond_.total)) * beyondFactor;
  }
  reachStart[std::size_t(R)] = static_cast<int64_t>(reachCells.size());
  beyondStart[std::size_t(R)] = static_cast<int64_t>(beyondCells.size());
  fillLists(reach_, reachCells, reachStart);
  fillLists(beyond_, beyondCells, beyondStart);
}

void SimplexGrid::boxProbe(const double* x, float* probe) const {
  for (int64_t j = 0; j < d_; ++j) {
    probe[j] = floatAbove(x[j]);
    probe[d_ + j] = -floatBelow(x[j]);
  }
}

int64_t SimplexGrid::reachCell(const double* x) const {
  int64_t cell = 0;
  for (int64_t j = d_ - 1; j >= 0; --j) {
    const double v = x[j], low = low_[std::size_t(j)];
    if (!(v >= low && v <= high_[std::size_t(j)])) return -1;
    cell = cell * reach_.counts[std::size_t(j)] + axisCell(reach_, low, j, v);
  }
  return cell;
}

bool SimplexGrid::candidates(const double* x, bool withBeyond, Candidates& out) const {
  int64_t reachCell = 0, beyondCell = 0;
  for (int64_t j = d_ - 1; j >= 0; --j) {
    const double v = x[j], low = low_[std::size_t(j)];
    if (!(v >= low && v <= high_[std::size_t(j)])) return false;
    reachCell = reachCell * reach_.counts[std::size_t(j)] + axisCell(reach_, low, j, v);
    beyondCell = beyondCell * beyond_.counts[std::size_t(j)] + axisCell(beyond_, low, j, v);
  }
  out.reach = reach_.entries.data() + reach_.offsets[std::size_t(reachCell)];
  out.reachEnd = reach_.entries.data() + reach_.offsets[std::size_t(reachCell + 1)];
  out.beyond = out.beyondEnd = nullptr;
  if (!withBeyond) return true;
  const int32_t* begin = beyond_.entries.data() + beyond_.offsets[std::size_t(beyondCell)];
  const int32_t* end = beyond_.entries.data() + beyond_.offsets[std::size_t(beyondCell + 1)];
  if (begin == end) return true;
  const double* box = &clear_[std::size_t(beyondCell * 2 * d_)];
  bool clear = true;
  for (int64_t j = 0; j < d_ && clear; ++j) clear = x[j] >= box[j] && x[j] <= box[d_ + j];
  if (!clear) {
    out.beyond = begin;
    out.beyondEnd = end;
  }
  return true;
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
