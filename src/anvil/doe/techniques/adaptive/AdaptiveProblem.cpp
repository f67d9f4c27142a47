#include "anvil/doe/techniques/adaptive/AdaptiveProblem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "anvil/doe/random/RandomDraws.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace adaptive {

namespace ex = qv::toolbox::exception;

double notEvaluatedMarker() {
  const uint64_t bits = 0x7fffaaaaab3e7fffull;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool nearlyEqual(double a, double b) {
  return std::fabs(a - b) <= 2.220446049250313e-16 * (std::min(std::fabs(a), std::fabs(b)) + 1.0);
}

// --- SampleBuffer -------------------------------------------------------------------

SampleBuffer::SampleBuffer(int64_t width, int64_t capacity, double fill)
    : width_(width), capacity_(capacity), fill_(fill), rows_(capacity, width) {}

double* SampleBuffer::append(const double* values) {
  if (size_ >= capacity_) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("The sample buffer is full."));
  double* target = rows_.rowPtr(size_);
  if (width_ > 0 && values)
    std::memmove(target, values, static_cast<std::size_t>(width_) * sizeof(double));
  else
    std::fill(target, target + width_, fill_);
  ++size_;
  return target;
}

void SampleBuffer::appendFilled(int64_t n, double fill) {
  for (int64_t i = 0; i < n; ++i) {
    double* row = append(nullptr);
    std::fill(row, row + width_, fill);
  }
}

linalg::Matrix SampleBuffer::view(int64_t first) const {
  if (size_ <= first || width_ == 0) {
    linalg::Matrix empty;
    empty.cols = width_;
    empty.ld = width_;
    return empty;
  }
  return rows_.subarray(first, size_ - 1, 0, width_ - 1);
}

void SampleBuffer::compact(const std::function<bool(const double*)>& keep) {
  int64_t kept = 0;
  for (int64_t i = 0; i < size_; ++i) {
    if (!keep(rows_.rowPtr(i))) continue;
    if (kept != i) std::memmove(rows_.rowPtr(kept), rows_.rowPtr(i), static_cast<std::size_t>(width_) * sizeof(double));
    ++kept;
  }
  size_ = kept;
}

// --- AdaptiveProblem ----------------------------------------------------------------

namespace {

// The per-variable weights of the distance: the inverse range, 0 for nearly equal bounds.
std::vector<double> distanceWeights(const std::vector<std::pair<double, double>>& bounds) {
  std::vector<double> w(bounds.size());
  for (std::size_t k = 0; k < bounds.size(); ++k)
    w[k] = nearlyEqual(bounds[k].first, bounds[k].second) ? 0.0 : 1.0 / (bounds[k].second - bounds[k].first);
  return w;
}

// hypot(a, b), where hypot(0, b) is |b| exactly.
inline double foldHypot(double a, double b) { return a == 0.0 ? std::fabs(b) : std::hypot(a, b); }

// The distance as the search reports it: the weighted differences folded by hypot in
// variable order.
double foldedDistance(const double* point, int64_t stride, const double* stored, const double* w, int64_t d) {
  double dist = 0.0;
  for (int64_t k = 0; k < d; ++k) dist = foldHypot(dist, (point[k * stride] - stored[k]) * w[k]);
  return dist;
}

// The sum of the squared weighted differences: within a few rounding errors of the folded
// distance squared, so it screens the stored points cheaply.
double squaredDistance(const double* point, int64_t stride, const double* stored, const double* w, int64_t d) {
  double s = 0.0;
  for (int64_t k = 0; k < d; ++k) {
    const double t = (point[k * stride] - stored[k]) * w[k];
    s += t * t;
  }
  return s;
}

// The least folded distance among stored points offered one by one. A point whose squared
// distance exceeds the least by more than this slack cannot be the nearest (the two
// measures agree to about 1e-15 relative), so only the points within the slack of the
// least, whatever the order of the offers, have their folded distance computed (at
// result()); the nearest point always does.
class NearestSearch {
 public:
  static constexpr double kSlack = 1.0 + 1e-9;

  NearestSearch(const double* point, int64_t stride, const double* w, int64_t d)
      : point_(point), stride_(stride), w_(w), d_(d) {}

  void offer(const double* stored) {
    const double s = squaredDistance(point_, stride_, stored, w_, d_);
    if (!(s <= squared_ * kSlack)) return;
    squared_ = std::min(squared_, s);
    if (held_ == kHeld) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < held_; ++i)
        if (heldSquared_[i] <= squared_ * kSlack) {
          heldSquared_[kept] = heldSquared_[i];
          heldRows_[kept++] = heldRows_[i];
        }
      held_ = kept;
      if (held_ == kHeld) {  // all within the slack: fold the first now
        folded_ = std::min(folded_, foldedDistance(point_, stride_, heldRows_[0], w_, d_));
        heldSquared_[0] = heldSquared_[--held_];
        heldRows_[0] = heldRows_[held_];
      }
    }
    heldSquared_[held_] = s;
    heldRows_[held_++] = stored;
  }

  double squared() const { return squared_; }

  double result() const {
    double folded = folded_;
    for (std::size_t i = 0; i < held_; ++i)
      if (heldSquared_[i] <= squared_ * kSlack)
        folded = std::min(folded, foldedDistance(point_, stride_, heldRows_[i], w_, d_));
    return folded;
  }

 private:
  static constexpr std::size_t kHeld = 16;
  const double* point_;
  int64_t stride_;
  const double* w_;
  int64_t d_;
  double squared_ = std::numeric_limits<double>::infinity();
  double folded_ = std::numeric_limits<double>::infinity();
  std::size_t held_ = 0;
  double heldSquared_[kHeld];
  const double* heldRows_[kHeld];
};

bool allFinite(const double* point, int64_t stride, int64_t d) {
  for (int64_t k = 0; k < d; ++k)
    if (!std::isfinite(point[k * stride])) return false;
  return true;
}

// The least squared distance of a point from the stored points listed (rows at base + i *
// ld); D is d when fixed at compile time, 0 otherwise.
template <int64_t D>
double leastSquared(const std::vector<uint32_t>& listed, const double* base, int64_t ld, const double* point,
                    int64_t stride, const double* w, int64_t d) {
  if (D > 0) d = D;
  double least = std::numeric_limits<double>::infinity();
  for (const uint32_t i : listed)
    least = std::min(least, squaredDistance(point, stride, base + static_cast<int64_t>(i) * ld, w, d));
  return least;
}

// The least folded distance of the points listed whose squared distance is not above limit.
template <int64_t D>
double leastFolded(const std::vector<uint32_t>& listed, const double* base, int64_t ld, const double* point,
                   int64_t stride, const double* w, int64_t d, double limit) {
  if (D > 0) d = D;
  double folded = std::numeric_limits<double>::infinity();
  for (const uint32_t i : listed) {
    const double* stored = base + static_cast<int64_t>(i) * ld;
    if (squaredDistance(point, stride, stored, w, d) <= limit)
      folded = std::min(folded, foldedDistance(point, stride, stored, w, d));
  }
  return folded;
}

}  // namespace

// The stored points binned into a uniform grid over up to three weighted variables (the
// axes), in coordinates scaled to the unit interval; each cell lists its points. The grid
// is rebuilt finer as the points double, so that a cell holds one point or two on
// average.
//
// Each cell also keeps its reach, the square of a bound on the nearest distance from
// anywhere in the cell (the least over the stored points of their farthest distance from
// the cell), and the list of the stored points that come within the reach of the cell:
// the only points that can be within the search's slack of the nearest one from inside
// the cell. A search from inside the box scans its cell's list alone; from outside it, it
// visits rings of cells around the point's cell until the ring is farther than the
// nearest point seen. The cells are widened by a billionth of their width, which covers
// the rounding of the scaled coordinates.
struct AdaptiveProblem::NearestGrid {
  static constexpr int64_t kMaxCells = int64_t(1) << 20;
  static constexpr int64_t kFirstBuild = 64;
  static constexpr double kPerCell = 1;

  std::vector<double> weights;
  std::vector<int64_t> axes;
  std::vector<double> origin;
  int64_t perAxis = 0;  // cells along each axis; 0 before the first build
  int64_t rebuildAt = kFirstBuild;
  std::vector<int64_t> head;
  std::vector<int64_t> next;
  bool usable = true;
  // Per cell: its reach and the points within it (their rows; the store's capacity is
  // below 2^32 where the grid is used).
  std::vector<double> reach;
  std::vector<std::vector<uint32_t>> near;
  double widestReach = 0.0;  // the largest reach at the last build; reaches only shrink
  // The margin of a point's inclusion in a cell's list over its reach.
  static constexpr double kReachSlack = 1.0 + 1e-6;

  explicit NearestGrid(const std::vector<std::pair<double, double>>& bounds) : weights(distanceWeights(bounds)) {
    for (std::size_t k = 0; k < weights.size(); ++k) {
      if (!std::isfinite(weights[k]) || !std::isfinite(bounds[k].first)) usable = false;
      if (weights[k] > 0.0) {
        axes.push_back(static_cast<int64_t>(k));
        origin.push_back(bounds[k].first);
      }
    }
    if (axes.empty() || axes.size() > 3) usable = false;
  }

  // The cell of a coordinate along axis a; false for a non-finite one.
  bool cellOf(double x, std::size_t a, int64_t& cell) const {
    const double u = (x - origin[a]) * weights[static_cast<std::size_t>(axes[a])] * static_cast<double>(perAxis);
    if (!std::isfinite(u)) return false;
    cell = u <= 0.0 ? 0 : (u >= static_cast<double>(perAxis) ? perAxis - 1 : static_cast<int64_t>(u));
    return true;
  }

  bool cellIndex(const double* point, int64_t stride, int64_t& index) const {
    index = 0;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      int64_t c = 0;
      if (!cellOf(point[axes[a] * stride], a, c)) return false;
      index = index * perAxis + c;
    }
    return true;
  }

  void insert(const SampleBuffer& points, int64_t i) {
    int64_t cell = 0;
    if (!cellIndex(points.row(i), 1, cell)) {
      usable = false;
      return;
    }
    next[static_cast<std::size_t>(i)] = head[static_cast<std::size_t>(cell)];
    head[static_cast<std::size_t>(cell)] = i;
  }

  // Called after each append.
  void added(const SampleBuffer& points) {
    if (!usable) return;
    const int64_t n = points.size();
    next.resize(static_cast<std::size_t>(n));
    if (n >= rebuildAt) {
      const double g = static_cast<double>(axes.size());
      int64_t m =
          std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::pow(static_cast<double>(n) / kPerCell, 1.0 / g))));
      bool capped = false;
      while (m > 1 && std::pow(static_cast<double>(m), g) > static_cast<double>(kMaxCells)) {
        --m;
        capped = true;
      }
      perAxis = m;
      rebuildAt = capped ? std::numeric_limits<int64_t>::max()
                         : std::max(static_cast<int64_t>(2 * kPerCell * static_cast<double>(total())), n + 1);
      head.assign(static_cast<std::size_t>(total()), -1);
      for (int64_t i = 0; i < n && usable; ++i) insert(points, i);
      if (usable) fillCells(points);
    } else if (perAxis > 0) {
      insert(points, n - 1);
      if (usable) addToCells(points, n - 1);
    }
  }

  double width() const { return 1.0 / static_cast<double>(perAxis); }
  // The widening of every cell for the rounding of the scaled coordinates.
  double widening() const { return 1e-9 * width(); }

  // The scaled coordinate of a stored or searched point along axis a.
  double scaledOf(const double* point, int64_t stride, std::size_t a) const {
    return (point[axes[a] * stride] - origin[a]) * weights[static_cast<std::size_t>(axes[a])];
  }

  // The squared least and greatest distances of a point (scaled coordinates) from the
  // widened cell c.
  void cellDistances(const double* scaled, const int64_t* c, double& least, double& greatest) const {
    const double w = width(), e = widening();
    least = greatest = 0.0;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      const double lo = static_cast<double>(c[a]) * w - e, hi = static_cast<double>(c[a] + 1) * w + e;
      const double gap = scaled[a] < lo ? lo - scaled[a] : (scaled[a] > hi ? scaled[a] - hi : 0.0);
      const double far = std::max(std::fabs(scaled[a] - lo), std::fabs(scaled[a] - hi));
      least += gap * gap;
      greatest += far * far;
    }
  }

  void cellCoordinates(int64_t cell, int64_t* c) const {
    for (std::size_t a = axes.size(); a-- > 0;) {
      c[a] = cell % perAxis;
      cell /= perAxis;
    }
  }

  int64_t cellNumber(const int64_t* c) const {
    int64_t cell = 0;
    for (std::size_t a = 0; a < axes.size(); ++a) cell = cell * perAxis + c[a];
    return cell;
  }

  // Calls visit(cell) for every cell r rings (in the greatest of the axis offsets) from
  // the centre.
  template <class Visit>
  void forRing(const int64_t* centre, int64_t r, Visit visit) const {
    const std::size_t g = axes.size();
    int64_t lo[3], hi[3], c[3];
    for (std::size_t a = 0; a < g; ++a) {
      lo[a] = std::max<int64_t>(centre[a] - r, 0);
      hi[a] = std::min<int64_t>(centre[a] + r, perAxis - 1);
      c[a] = lo[a];
    }
    for (;;) {
      bool onRing = false;
      for (std::size_t a = 0; a < g; ++a) onRing = onRing || c[a] == centre[a] - r || c[a] == centre[a] + r;
      if (onRing || r == 0) visit(cellNumber(c));
      std::size_t a = 0;
      for (; a < g; ++a) {
        if (++c[a] <= hi[a]) break;
        c[a] = lo[a];
      }
      if (a == g) break;
    }
  }

  // Whether some ring r from a cell can hold a point within reach of it: a point binned r
  // rings away lies at least r - 1 cells away (less the rounding of the binning).
  bool ringWithin(int64_t r, double reachOf) const {
    if (r < 2) return true;
    const double gap = static_cast<double>(r - 1) * width() - 2.0 * widening();
    return gap * gap <= reachOf * kReachSlack;
  }

  // The reach of every cell and its list, from the points binned in the cells around it.
  void fillCells(const SampleBuffer& points) {
    const int64_t cells = total();
    const std::size_t g = axes.size();
    reach.assign(static_cast<std::size_t>(cells), std::numeric_limits<double>::infinity());
    near.assign(static_cast<std::size_t>(cells), std::vector<uint32_t>());
    widestReach = 0.0;
    std::vector<std::pair<int64_t, double>> seen;  // point, squared least distance
    for (int64_t cell = 0; cell < cells; ++cell) {
      int64_t c[3] = {0, 0, 0};
      cellCoordinates(cell, c);
      double bound = std::numeric_limits<double>::infinity();
      seen.clear();
      for (int64_t r = 0; r < perAxis && ringWithin(r, bound); ++r)
        forRing(c, r, [&](int64_t other) {
          for (int64_t i = head[static_cast<std::size_t>(other)]; i >= 0; i = next[static_cast<std::size_t>(i)]) {
            double scaled[3], least, greatest;
            for (std::size_t a = 0; a < g; ++a) scaled[a] = scaledOf(points.row(i), 1, a);
            cellDistances(scaled, c, least, greatest);
            bound = std::min(bound, greatest);
            seen.emplace_back(i, least);
          }
        });
      std::vector<uint32_t>& list = near[static_cast<std::size_t>(cell)];
      for (const auto& e : seen)
        if (e.second <= bound * kReachSlack) list.push_back(static_cast<uint32_t>(e.first));
      reach[static_cast<std::size_t>(cell)] = bound;
      widestReach = std::max(widestReach, bound);
    }
  }

  // A new point: it narrows the reach of the cells it comes closer to, which drop the
  // points now beyond it from their lists, and joins the lists of the cells it is within
  // reach of.
  void addToCells(const SampleBuffer& points, int64_t added) {
    const std::size_t g = axes.size();
    const double* row = points.row(added);
    double scaled[3] = {0.0, 0.0, 0.0};
    int64_t centre[3] = {0, 0, 0};
    for (std::size_t a = 0; a < g; ++a) {
      scaled[a] = scaledOf(row, 1, a);
      cellOf(row[axes[a]], a, centre[a]);
    }
    int64_t touched = 0;
    for (int64_t r = 0; r < perAxis && ringWithin(r, widestReach); ++r)
      forRing(centre, r, [&](int64_t cell) {
        ++touched;
        int64_t c[3] = {0, 0, 0};
        cellCoordinates(cell, c);
        double least, greatest;
        cellDistances(scaled, c, least, greatest);
        double& bound = reach[static_cast<std::size_t>(cell)];
        std::vector<uint32_t>& list = near[static_cast<std::size_t>(cell)];
        if (greatest < bound) {
          bound = greatest;
          std::size_t kept = 0;
          for (const uint32_t i : list) {
            double s[3], l, ignored;
            for (std::size_t a = 0; a < g; ++a) s[a] = scaledOf(points.row(i), 1, a);
            cellDistances(s, c, l, ignored);
            if (l <= bound * kReachSlack) list[kept++] = i;
          }
          list.resize(kept);
        }
        if (least <= bound * kReachSlack) list.push_back(static_cast<uint32_t>(added));
      });
    // Far reaches (points in a corner, say) make every point visit many cells: then the
    // widest reach is brought up to date, which costs no more than the visit did.
    if (touched > 64) widestReach = *std::max_element(reach.begin(), reach.end());
  }

  int64_t total() const {
    int64_t t = 1;
    for (std::size_t a = 0; a < axes.size(); ++a) t *= perAxis;
    return t;
  }

  // Offers the points of the rings of cells around the centre until a ring lies beyond the
  // nearest point offered; G is the number of axes (fixed, so that the loops over them
  // unroll).
  template <std::size_t G>
  void visitRings(const SampleBuffer& points, const int64_t* centre, const double* scaled, int64_t widest,
                  NearestSearch& nearest) const {
    constexpr std::size_t g = G;
    const double* base = points.row(0);
    const int64_t ld = points.stride();
    const double width = 1.0 / static_cast<double>(perAxis);
    const double margin = 1e-6 * width;
    auto visit = [&](const int64_t* c) {
      // The cell's least distance from the point (less the binning margin), to skip the
      // cells that cannot hold a nearer point.
      double least = 0.0;
      int64_t cell = 0;
      for (std::size_t a = 0; a < g; ++a) {
        double gap = 0.0;
        if (c[a] > centre[a]) gap = static_cast<double>(c[a]) * width - scaled[a] - margin;
        if (c[a] < centre[a]) gap = scaled[a] - static_cast<double>(c[a] + 1) * width - margin;
        if (gap > 0.0) least += gap * gap;
        cell = cell * perAxis + c[a];
      }
      if (least > nearest.squared() * NearestSearch::kSlack) return;
      for (int64_t i = head[static_cast<std::size_t>(cell)]; i >= 0; i = next[static_cast<std::size_t>(i)])
        nearest.offer(base + i * ld);
    };
    for (int64_t r = 0; r <= widest; ++r) {
      // A point of ring r lies in a cell r away along some axis: beyond the near edge of
      // that cell, less a millionth of a cell for the rounding of the binning.
      if (r >= 1) {
        double gap = std::numeric_limits<double>::infinity();
        for (std::size_t a = 0; a < g; ++a) {
          if (centre[a] + r < perAxis) gap = std::min(gap, static_cast<double>(centre[a] + r) * width - scaled[a]);
          if (centre[a] - r >= 0) gap = std::min(gap, scaled[a] - static_cast<double>(centre[a] - r + 1) * width);
        }
        gap -= margin;
        if (gap > 0.0 && gap * gap > nearest.squared() * NearestSearch::kSlack) break;
      }
      int64_t lo[3], hi[3], c[3];
      for (std::size_t a = 0; a < g; ++a) {
        lo[a] = std::max<int64_t>(centre[a] - r, 0);
        hi[a] = std::min<int64_t>(centre[a] + r, perAxis - 1);
        c[a] = lo[a];
      }
      // An odometer over the leading axes; along the last one the whole span when a
      // leading axis is on the ring's edge, otherwise its two ends.
      const std::size_t last = g - 1;
      for (;;) {
        bool edge = false;
        for (std::size_t a = 0; a < last; ++a) edge = edge || c[a] == centre[a] - r || c[a] == centre[a] + r;
        if (edge || r == 0) {
          for (c[last] = lo[last]; c[last] <= hi[last]; ++c[last]) visit(c);
        } else {
          if (centre[last] - r >= 0) {
            c[last] = centre[last] - r;
            visit(c);
          }
          if (centre[last] + r < perAxis) {
            c[last] = centre[last] + r;
            visit(c);
          }
        }
        std::size_t a = 0;
        for (; a < last; ++a) {
          if (++c[a] <= hi[a]) break;
          c[a] = lo[a];
        }
        if (a == last) break;
      }
    }
  }

  // The list of the cell that holds the point when the point lies inside it (widened),
  // otherwise null; point is finite.
  const std::vector<uint32_t>* listAround(const double* point, int64_t stride) const {
    const double w = width(), e = 0.5 * widening();
    int64_t cell = 0;
    for (std::size_t a = 0; a < axes.size(); ++a) {
      int64_t c = 0;
      if (!cellOf(point[axes[a] * stride], a, c)) return nullptr;
      const double scaled = scaledOf(point, stride, a);
      if (!(scaled >= static_cast<double>(c) * w - e && scaled <= static_cast<double>(c + 1) * w + e)) return nullptr;
      cell = cell * perAxis + c;
    }
    return &near[static_cast<std::size_t>(cell)];
  }

  // The folded distance to the nearest stored point; point is finite. From inside the box
  // the least folded distance of the cell's list within the slack of the least squared
  // one (the nearest among them), otherwise a visit of the rings.
  double search(const SampleBuffer& points, const double* point, int64_t stride) const {
    const std::size_t g = axes.size();
    const int64_t d = static_cast<int64_t>(weights.size());
    const double* base = points.row(0);
    const int64_t ld = points.stride();
    const double* w = weights.data();
    if (const std::vector<uint32_t>* listed = listAround(point, stride)) {
      if (d == 2)
        return leastFolded<2>(*listed, base, ld, point, stride, w, d,
                              leastSquared<2>(*listed, base, ld, point, stride, w, d) * NearestSearch::kSlack);
      return leastFolded<0>(*listed, base, ld, point, stride, w, d,
                            leastSquared<0>(*listed, base, ld, point, stride, w, d) * NearestSearch::kSlack);
    }
    NearestSearch nearest(point, stride, weights.data(), d);
    int64_t centre[3] = {0, 0, 0};
    double scaled[3] = {0.0, 0.0, 0.0};
    int64_t widest = 0;
    for (std::size_t a = 0; a < g; ++a) {
      const double x = point[axes[a] * stride];
      if (!cellOf(x, a, centre[a])) {  // scaled beyond the doubles
        for (int64_t i = 0; i < points.size(); ++i) nearest.offer(base + i * ld);
        return nearest.result();
      }
      scaled[a] = (x - origin[a]) * weights[static_cast<std::size_t>(axes[a])];
      widest = std::max(widest, std::max(centre[a], perAxis - 1 - centre[a]));
    }
    switch (g) {
      case 1:
        visitRings<1>(points, centre, scaled, widest, nearest);
        break;
      case 2:
        visitRings<2>(points, centre, scaled, widest, nearest);
        break;
      default:
        visitRings<3>(points, centre, scaled, widest, nearest);
        break;
    }
    return nearest.result();
  }
};

AdaptiveProblem::AdaptiveProblem(const std::vector<std::pair<double, double>>& bounds) {
  basePoint_.reserve(bounds.size());
  for (const auto& b : bounds) basePoint_.push_back(b.first);
}

AdaptiveProblem::~AdaptiveProblem() = default;

void AdaptiveProblem::allocate(int64_t responses, int64_t capacity, uint64_t limit) {
  evaluationsLimit_ = limit;
  evaluationsLeft_ = limit;
  points_ = SampleBuffer(freeVariablesCount(), capacity, std::numeric_limits<double>::quiet_NaN());
  nearest_.reset(new NearestGrid(freeBounds_));
  if (capacity > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) nearest_->usable = false;
  if (responses > 0) {
    responses_ = SampleBuffer(responses, capacity, std::numeric_limits<double>::quiet_NaN());
    invalidMasks_.resize(static_cast<std::size_t>(responses));
    imputationModels_.resize(static_cast<std::size_t>(responses));
  }
}

void AdaptiveProblem::compress(const double* full, double* compressed) const {
  for (std::size_t k = 0; k < freeIndices_.size(); ++k) compressed[k] = full[freeIndices_[k]];
}

void AdaptiveProblem::expand(const double* compressed, double* full) const {
  std::copy(basePoint_.begin(), basePoint_.end(), full);
  for (std::size_t k = 0; k < freeIndices_.size(); ++k) full[freeIndices_[k]] = compressed[k];
}

void AdaptiveProblem::appendRow(const double* compressed) {
  if (points_.size() >= points_.capacity())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("The sample buffer is full."));
  points_.append(compressed);
  if (nearest_) nearest_->added(points_);
  if (responses_.width() > 0) responses_.append(nullptr);  // rows start as NaN
}

void AdaptiveProblem::appendFullVector(const double* point, const double* responses) {
  std::vector<double> compressed(freeIndices_.size());
  compress(point, compressed.data());
  appendRow(compressed.data());
  if (responses && responses_.width() > 0)
    std::memmove(responses_.row(-1), responses, static_cast<std::size_t>(responses_.width()) * sizeof(double));
}

void AdaptiveProblem::impute(int64_t j) {
  const model::SomeFunction* m = imputationModels_[static_cast<std::size_t>(j)].get();
  if (!m) return;
  const std::vector<bool>& mask = invalidMasks_[static_cast<std::size_t>(j)];
  // The rows to fill, their points gathered for one batch of the model.
  std::vector<int64_t> rows;
  for (std::size_t r = 0; r < mask.size(); ++r)
    if (mask[r] && isInvalid(responses_.row(static_cast<int64_t>(r))[j])) rows.push_back(static_cast<int64_t>(r));
  if (rows.empty()) return;
  const int64_t d = std::max<int64_t>(m->sizeX(), 1), n = static_cast<int64_t>(rows.size());
  std::vector<double> x(static_cast<std::size_t>(n * d), 0.0);
  std::vector<double> f(static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
  for (int64_t k = 0; k < n; ++k)
    std::copy(points_.row(rows[static_cast<std::size_t>(k)]),
              points_.row(rows[static_cast<std::size_t>(k)]) + m->sizeX(), x.begin() + k * d);
  m->calcBatch(n, x.data(), d, 1, f.data(), 1, 1);
  for (int64_t k = 0; k < n; ++k) responses_.row(rows[static_cast<std::size_t>(k)])[j] = f[static_cast<std::size_t>(k)];
}

void AdaptiveProblem::updateInvalidMasks() {
  const uint64_t stored = static_cast<uint64_t>(responses_.size());
  if (responses_.width() == 0 || checkedResponses_ >= stored) return;
  for (int64_t j = 0; j < responses_.width(); ++j) {
    uint64_t finite = 0, invalid = 0;
    for (uint64_t r = checkedResponses_; r < stored; ++r)
      (isInvalid(responses_.row(static_cast<int64_t>(r))[j]) ? invalid : finite) += 1;
    auto& model = imputationModels_[static_cast<std::size_t>(j)];
    if (finite > 0) model.reset();
    if (invalid > 0) {
      std::vector<bool>& mask = invalidMasks_[static_cast<std::size_t>(j)];
      mask.resize(static_cast<std::size_t>(stored), false);
      for (uint64_t r = checkedResponses_; r < stored; ++r)
        mask[static_cast<std::size_t>(r)] = isInvalid(responses_.row(static_cast<int64_t>(r))[j]);
      // Only the new rows can still hold invalid values once a model exists.
      if (model) impute(j);
    }
  }
  checkedResponses_ = stored;
}

uint64_t AdaptiveProblem::requiredValidPoints(const ModelTrainer& trainer) {
  if (responses_.width() == 0) return 0;
  updateInvalidMasks();
  const int64_t d = freeVariablesCount();
  const uint64_t m = static_cast<uint64_t>(2 * d + 3);
  uint64_t missing = 0;
  for (int64_t j = 0; j < responses_.width(); ++j) {
    const std::vector<bool>& mask = invalidMasks_[static_cast<std::size_t>(j)];
    if (mask.empty() || imputationModels_[static_cast<std::size_t>(j)]) continue;
    // Rows past the mask's end were valid when scanned.
    const int64_t stored = responses_.size();
    const uint64_t v = static_cast<uint64_t>(stored - std::count(mask.begin(), mask.end(), true));
    if (v < m) {
      missing = std::max(missing, m - v);
      continue;
    }
    linalg::Matrix inputs(static_cast<int64_t>(v), d), outputs(static_cast<int64_t>(v), 1);
    int64_t row = 0;
    for (int64_t r = 0; r < stored; ++r) {
      if (static_cast<std::size_t>(r) < mask.size() && mask[static_cast<std::size_t>(r)]) continue;
      std::copy(points_.row(r), points_.row(r) + d, inputs.rowPtr(row));
      outputs(row, 0) = responses_.row(r)[j];
      ++row;
    }
    std::unique_ptr<model::SomeFunction> trained;
    if (trainer) trained = trainer(inputs, outputs);
    if (trained) {
      imputationModels_[static_cast<std::size_t>(j)] = std::move(trained);
      impute(j);
    } else {
      missing = std::max(missing, m);
    }
  }
  const int64_t needed = 2 * (d + responses_.width()) + 1 - points_.size();
  return missing + static_cast<uint64_t>(std::max<int64_t>(0, needed));
}

bool AdaptiveProblem::extractTrainingSample(linalg::Matrix& inputs, linalg::Matrix& outputs) {
  if (responses_.width() == 0) {
    inputs = linalg::Matrix();
    outputs = linalg::Matrix();
    return true;
  }
  updateInvalidMasks();
  const int64_t n = points_.size(), d = freeVariablesCount(), q = responses_.width();
  bool anyMask = false, allMasks = true;
  for (const auto& mask : invalidMasks_) {
    anyMask = anyMask || !mask.empty();
    allMasks = allMasks && !mask.empty();
  }
  auto copyRows = [&](const std::function<bool(int64_t)>& take) {
    int64_t count = 0;
    for (int64_t r = 0; r < n; ++r) count += take(r) ? 1 : 0;
    inputs = linalg::Matrix(count, d);
    outputs = linalg::Matrix(count, q);
    int64_t row = 0;
    for (int64_t r = 0; r < n; ++r) {
      if (!take(r)) continue;
      std::copy(points_.row(r), points_.row(r) + d, inputs.rowPtr(row));
      std::copy(responses_.row(r), responses_.row(r) + q, outputs.rowPtr(row));
      ++row;
    }
  };
  if (!anyMask) {
    copyRows([](int64_t) { return true; });
    return true;
  }
  auto invalidAt = [&](int64_t r, int64_t j) {
    const std::vector<bool>& mask = invalidMasks_[static_cast<std::size_t>(j)];
    return static_cast<std::size_t>(r) < mask.size() && mask[static_cast<std::size_t>(r)];
  };
  if (q == 1) {
    copyRows([&](int64_t r) { return !invalidAt(r, 0); });
    return true;
  }
  const double marker = notEvaluatedMarker();
  if (!allMasks) {
    copyRows([](int64_t) { return true; });
    for (int64_t r = 0; r < n; ++r)
      for (int64_t j = 0; j < q; ++j)
        if (invalidAt(r, j)) outputs(r, j) = marker;
    return false;
  }
  bool clean = true;
  std::vector<int64_t> kept;
  for (int64_t r = 0; r < n; ++r) {
    int64_t bad = 0;
    for (int64_t j = 0; j < q; ++j) bad += invalidAt(r, j) ? 1 : 0;
    if (bad == q) continue;
    if (bad > 0) clean = false;
    kept.push_back(r);
  }
  inputs = linalg::Matrix(static_cast<int64_t>(kept.size()), d);
  outputs = linalg::Matrix(static_cast<int64_t>(kept.size()), q);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const int64_t r = kept[i], row = static_cast<int64_t>(i);
    std::copy(points_.row(r), points_.row(r) + d, inputs.rowPtr(row));
    for (int64_t j = 0; j < q; ++j) outputs(row, j) = invalidAt(r, j) ? marker : responses_.row(r)[j];
  }
  return clean;
}

// --- ContinuousProblem --------------------------------------------------------------

ContinuousProblem::ContinuousProblem(const std::vector<std::pair<double, double>>& bounds, unsigned int seed)
    : AdaptiveProblem(bounds), random_(seed) {}

uint64_t ContinuousProblem::freePointsCount() const { return std::numeric_limits<uint64_t>::max(); }

void ContinuousProblem::appendCompressedVector(const double* point, double* fullPoint) {
  appendRow(point);
  if (fullPoint) expand(point, fullPoint);
}

void ContinuousProblem::addVariable(int64_t index, double lower, double upper, VariableKind kind) {
  addFree(index, lower, upper);
  levels_.emplace_back();
  kinds_.push_back(kind);
}

namespace {

linalg::Vector distinctSorted(const linalg::Vector& values) {
  std::vector<double> v(static_cast<std::size_t>(values.size));
  for (int64_t i = 0; i < values.size; ++i) v[static_cast<std::size_t>(i)] = values[i];
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  linalg::Vector out(static_cast<int64_t>(v.size()));
  std::copy(v.begin(), v.end(), out.data);
  return out;
}

// The first level not below x, or the level count.
int64_t lowerBound(const linalg::Vector& levels, double x) {
  return std::lower_bound(levels.data, levels.data + levels.size, x) - levels.data;
}

double roundHalfAway(double x) { return std::round(x); }

}  // namespace

void ContinuousProblem::addCategoricalVariable(int64_t index, const linalg::Vector& values) {
  const linalg::Vector sorted = distinctSorted(values);
  if (sorted.size < 2) return;
  addFree(index, sorted[0], sorted[sorted.size - 1]);
  levels_.push_back(sorted);
  kinds_.push_back(Categorical);
}

void ContinuousProblem::addDiscreteVariable(int64_t index, const linalg::Vector& values, bool rounded) {
  const linalg::Vector sorted = distinctSorted(values);
  if (sorted.size < 2) return;
  addFree(index, sorted[0], sorted[sorted.size - 1]);
  levels_.push_back(sorted);
  kinds_.push_back(rounded ? Rounded : Stepped);
}

double ContinuousProblem::normalDeviate() {
  if (haveSpare_) {
    haveSpare_ = false;
    return spare_;
  }
  double u, v, s;
  do {
    u = 2.0 * uniform53(random_) - 1.0;
    v = 2.0 * uniform53(random_) - 1.0;
    s = u * u + v * v;
  } while (!(s < 1.0) || u == 0.0 || v == 0.0);
  double logS;
  if (s <= 1e-4) {  // rescale so that the logarithm does not lose the small square
    int k;
    std::frexp(std::max(std::fabs(u), std::fabs(v)), &k);
    const double su = std::ldexp(u, -k), sv = std::ldexp(v, -k);
    logS = std::log(su * su + sv * sv) + k * 1.3862943611198906;
  } else {
    logS = std::log(s);
  }
  const double factor = std::sqrt(-2.0 * logS / s);
  spare_ = v * factor;
  haveSpare_ = true;
  return u * factor;
}

std::vector<double> ContinuousProblem::perturbPoint(const std::vector<double>& scale,
                                                    const std::vector<double>& current) {
  std::vector<double> x(kinds_.size());
  perturbPoint(scale.data(), current.data(), x.data());
  return x;
}

void ContinuousProblem::perturbPoint(const double* scale, const double* current, double* x) {
  std::lock_guard<std::mutex> lock(mutex_);
  perturbHeld(scale, current, x);
}

void ContinuousProblem::perturbHeld(const double* scale, const double* current, double* x) {
  const std::size_t d = kinds_.size();
  const auto& bounds = freeBounds();
  double shortDirection[8];
  std::vector<double> longDirection;
  if (d > 8) longDirection.resize(d);
  double* direction = d > 8 ? longDirection.data() : shortDirection;
  double norm = 0.0;
  for (std::size_t k = 0; k < d; ++k) {
    direction[k] = 0.0;
    if (kinds_[k] == Categorical) continue;
    direction[k] = normalDeviate();
    norm = foldHypot(norm, direction[k]);
  }
  bool clamped = false;
  auto clamp = [&](std::size_t k, double value) {
    if (!(value >= bounds[k].first)) {
      clamped = true;
      return bounds[k].first;
    }
    if (value > bounds[k].second) {
      clamped = true;
      return bounds[k].second;
    }
    return value;
  };
  for (std::size_t k = 0; k < d; ++k) {
    const double dk = norm > 0.0 ? direction[k] / norm : 0.0;
    x[k] = clamp(k, current[k] + (bounds[k].second - bounds[k].first) * scale[k] * dk);
  }
  if (clamped) {
    const double u = uniform53(random_);
    for (std::size_t k = 0; k < d; ++k) x[k] = clamp(k, u * current[k] + (1.0 - u) * x[k]);
  }
  for (std::size_t k = 0; k < d; ++k) {
    const linalg::Vector& lv = levels_[k];
    switch (kinds_[k]) {
      case Rounded:
        if (lv.size > 0) {
          int64_t i = lowerBound(lv, x[k]);
          if (i == lv.size) {
            x[k] = lv[lv.size - 1];
          } else if (x[k] < lv[i] && i > 0) {
            x[k] = (x[k] - lv[i - 1] <= lv[i] - x[k]) ? lv[i - 1] : lv[i];
          } else {
            x[k] = lv[i];
          }
        } else {
          x[k] = std::min(std::max(roundHalfAway(x[k]), bounds[k].first), bounds[k].second);
        }
        break;
      case Stepped:
        if (lv.size > 0) {
          int64_t i = lowerBound(lv, current[k]);
          if (x[k] > current[k]) ++i;
          if (x[k] < current[k]) --i;
          i = std::min(std::max<int64_t>(i, 0), lv.size - 1);
          x[k] = lv[i];
        } else {
          const double step = x[k] > current[k] ? 1.0 : (x[k] < current[k] ? -1.0 : 0.0);
          x[k] = std::min(std::max(current[k] + step, bounds[k].first), bounds[k].second);
        }
        break;
      case Categorical: {
        if (lv.size < 2) break;
        double level;
        do {
          level = lv[uniformBelow(random_, static_cast<uint32_t>(lv.size))];
        } while (level == current[k]);
        x[k] = level;
        break;
      }
      case Continuous:
        break;
    }
  }
}

std::vector<double> ContinuousProblem::randomSpacedPoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t d = kinds_.size();
  const auto& bounds = freeBounds();
  const double target = 0.5 * std::pow(0.9 / static_cast<double>(pointsCapacity()), 1.0 / static_cast<double>(d));
  uint64_t left = static_cast<uint64_t>(pointsCount()) + 1000;
  int extra = 10;
  double best = 0.0;
  std::vector<double> bestPoint, candidate(d);
  for (;;) {
    for (std::size_t k = 0; k < d; ++k) {
      const linalg::Vector& lv = levels_[k];
      if (kinds_[k] == Continuous) {
        const double u = 0.99998 * uniform53(random_) + 1e-5;
        candidate[k] = (1.0 - u) * bounds[k].second + u * bounds[k].first;
      } else if (lv.size > 0) {
        candidate[k] = lv[uniformBelow(random_, static_cast<uint32_t>(lv.size))];
      } else {
        const int64_t lo = static_cast<int64_t>(std::trunc(bounds[k].first));
        const int64_t hi = static_cast<int64_t>(std::trunc(bounds[k].second));
        candidate[k] =
            static_cast<double>(lo + static_cast<int64_t>(drawBelow(random_, static_cast<uint64_t>(hi - lo + 1))));
      }
    }
    const double c = minimumDistance(candidate.data(), 1, best);
    if (c > best || bestPoint.empty()) {
      if (c > best) best = c;
      bestPoint = candidate;
    }
    if (best >= target) {
      if (extra == 0) break;
      --extra;
    }
    if (left == 0) break;
    --left;
  }
  return bestPoint;
}

double ContinuousProblem::drawUniform() {
  std::lock_guard<std::mutex> lock(mutex_);
  return uniform53(random_);
}

double ContinuousProblem::HeldDraws::drawUniform() { return uniform53(problem_.random_); }

double AdaptiveProblem::minimumDistance(const double* point, int64_t stride, double threshold) const {
  const int64_t n = pointsCount();
  if (n == 0) return std::numeric_limits<double>::infinity();
  const int64_t d = freeVariablesCount();
  if (!nearest_ || !nearest_->usable || !allFinite(point, stride, d))
    return scanMinimumDistance(point, stride, threshold);
  if (nearest_->perAxis > 0) return nearest_->search(points_, point, stride);
  NearestSearch nearest(point, stride, nearest_->weights.data(), d);
  const double* base = pointRow(0);
  for (int64_t i = 0; i < n; ++i) nearest.offer(base + i * points_.stride());
  return nearest.result();
}

AdaptiveProblem::NearestDistance AdaptiveProblem::nearestDistance(const double* point) const {
  NearestDistance result;
  const int64_t d = freeVariablesCount();
  const std::vector<uint32_t>* listed = nullptr;
  if (pointsCount() > 0 && nearest_ && nearest_->usable && nearest_->perAxis > 0 && allFinite(point, 1, d))
    listed = nearest_->listAround(point, 1);
  if (listed) {
    const double* w = nearest_->weights.data();
    const double* base = pointRow(0);
    const int64_t ld = points_.stride();
    const double least = d == 2 ? leastSquared<2>(*listed, base, ld, point, 1, w, d)
                                : leastSquared<0>(*listed, base, ld, point, 1, w, d);
    // Far from underflow and overflow the squares and the folding agree to a few rounding
    // errors, and the nearest point listed is within the slack of the least square.
    if (least >= 1e-280 && least <= 1e280) {
      const double root = std::sqrt(least);
      result.lower_ = root * (1.0 - NearestDistance::kRelative);
      result.upper_ = root * (1.0 + NearestDistance::kRelative);
      result.listed_ = listed;
      result.base_ = base;
      result.ld_ = ld;
      result.point_ = point;
      result.weights_ = w;
      result.d_ = d;
      result.limit_ = least * NearestSearch::kSlack;
      return result;
    }
  }
  result.lower_ = result.upper_ = minimumDistance(point, 1, 0.0);
  return result;
}

double AdaptiveProblem::NearestDistance::exact() {
  if (listed_) {
    lower_ = upper_ = d_ == 2 ? leastFolded<2>(*listed_, base_, ld_, point_, 1, weights_, d_, limit_)
                              : leastFolded<0>(*listed_, base_, ld_, point_, 1, weights_, d_, limit_);
    listed_ = nullptr;
  }
  return lower_;
}

double AdaptiveProblem::scanMinimumDistance(const double* point, int64_t stride, double threshold) const {
  const int64_t n = pointsCount();
  const int64_t d = freeVariablesCount();
  const std::vector<double> w = distanceWeights(freeBounds());
  const bool finite = allFinite(point, stride, d);
  const double* base = pointRow(0);
  const int64_t ld = points_.stride();
  std::atomic<double> result{std::numeric_limits<double>::infinity()};
  namespace par = qv::toolbox::parallel;
  par::parallelFor(
      n,
      [&](int64_t begin, int64_t end) {
        if (finite) {
          NearestSearch nearest(point, stride, w.data(), d);
          for (int64_t i = begin; i < end; ++i) nearest.offer(base + i * ld);
          const double chunk = nearest.result();
          double seen = result.load(std::memory_order_relaxed);
          while (chunk < seen && !result.compare_exchange_weak(seen, chunk, std::memory_order_relaxed)) {
          }
          return;
        }
        for (int64_t i = begin; i < end; ++i) {
          const double dist = foldedDistance(point, stride, pointRow(i), w.data(), d);
          double seen = result.load(std::memory_order_relaxed);
          while (dist < seen && !result.compare_exchange_weak(seen, dist, std::memory_order_relaxed)) {
          }
          if (std::min(dist, seen) < threshold) return;
        }
      },
      par::planStaticParFor(n, 4 * d));
  return result.load();
}

// --- DiscreteProblem ----------------------------------------------------------------

namespace {

std::vector<linalg::Vector> factorsOf(const std::map<int64_t, linalg::Vector>& levels) {
  std::vector<linalg::Vector> factors;
  for (const auto& e : levels) factors.push_back(e.second);
  return factors;
}

}  // namespace

DiscreteProblem::DiscreteProblem(const std::vector<std::pair<double, double>>& bounds,
                                 const std::map<int64_t, linalg::Vector>& levels, unsigned int seed)
    : AdaptiveProblem(bounds), grid_(factorsOf(levels), seed) {
  for (const auto& e : levels) {  // sorted by the grid already
    const linalg::Vector& v = e.second;
    addFree(e.first, v[0], v[v.size - 1]);
  }
}

uint64_t DiscreteProblem::freePointsCount() const { return grid_.freeCount(); }

void DiscreteProblem::appendFullVector(const double* point, const double* responses) {
  AdaptiveProblem::appendFullVector(point, responses);
  linalg::Vector row(freeVariablesCount(), pointRow(-1), 1);
  bool onGrid = false;
  const uint64_t node = grid_._pointToIndex(row, nullptr, &onGrid);
  if (onGrid) grid_.occupy(node);
}

void DiscreteProblem::appendCompressedVector(const double* point, double* fullPoint) {
  linalg::Vector row(freeVariablesCount(), const_cast<double*>(point), 1);
  bool onGrid = false;
  const uint64_t node = grid_._pointToIndex(row, nullptr, &onGrid);
  if (!onGrid) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Point is out of discrete grid."));
  appendRow(point);
  grid_.occupy(node);
  if (fullPoint) expand(point, fullPoint);
}

void DiscreteProblem::appendNode(uint64_t node, double* fullPoint) {
  std::vector<double> values(static_cast<std::size_t>(freeVariablesCount()));
  grid_._indexToPoint(node, values.data(), 1);
  appendRow(values.data());
  grid_.occupy(node);
  if (fullPoint) expand(values.data(), fullPoint);
}

void DiscreteProblem::appendRandomNode(double* fullPoint) {
  std::vector<double> values(static_cast<std::size_t>(freeVariablesCount()));
  const uint64_t node = grid_.selectRandomPoint(values.data());
  appendRow(values.data());
  grid_.occupy(node);
  if (fullPoint) expand(values.data(), fullPoint);
}

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
