#include "anvil/doe/Measures.h"

#include <boost/format.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

const double kEpsilon = 2.220446049250313e-16;

// (acc^p + t^p)^(1/p) in scaled form; p = 2 is a hypotenuse.
double pNormFold(double acc, double t, double p) {
  if (!std::isfinite(t)) return acc;
  if (acc == 0) return t;
  if (acc > t) return acc * std::pow(1 + std::pow(t / acc, p), 1 / p);
  return t * std::pow(1 + std::pow(acc / t, p), 1 / p);
}

double hypotFold(double acc, double t) {
  if (!std::isfinite(t)) return acc;
  if (acc == 0) return t;
  if (acc > t) {
    const double r = t / acc;
    return acc * std::sqrt(1 + r * r);
  }
  const double r = acc / t;
  return t * std::sqrt(1 + r * r);
}

struct Reader {
  uint64_t d;
  std::vector<double> w;
  const ByteStridedMatrix& s;
  const ByteStridedMatrix& init;

  // Euclidean distance as a scaled hypotenuse over the coordinates.
  double distance(uint64_t a, const ByteStridedMatrix& other, uint64_t b) const {
    double scale = 0, sum = 1;
    for (uint64_t j = 0; j < d; ++j) {
      const double v = std::fabs((s.at(a, j) - other.at(b, j)) * w[j]);
      if (std::isnan(v)) return v;
      if (v == 0) continue;
      if (scale < v) {
        sum = 1 + sum * (scale / v) * (scale / v);
        scale = v;
      } else {
        sum += (v / scale) * (v / scale);
      }
    }
    return scale * std::sqrt(sum);
  }
};

// A k-d tree over the rows of a table (d coordinates a row), copied in the tree's order so
// that a leaf's rows are adjacent: each node splits its rows at the median of the
// coordinate of widest spread; leaves hold up to kLeaf rows.
class FlatTree {
 public:
  static constexpr uint64_t kLeaf = 8;

  FlatTree(const std::vector<double>& table, uint64_t rows, uint64_t d) : d_(d), order_(rows), coords_(rows * d) {
    for (uint64_t i = 0; i < rows; ++i) order_[i] = i;
    nodes_.reserve(2 * (rows / kLeaf + 1));
    build(table, 0, rows);
    for (uint64_t i = 0; i < rows; ++i) std::copy(&table[order_[i] * d], &table[order_[i] * d] + d, &coords_[i * d]);
  }

  uint64_t row(uint64_t position) const { return order_[position]; }
  uint64_t rows() const { return order_.size(); }
  const double* coords(uint64_t position) const { return &coords_[position * d_]; }

  // Calls offer(position, squared distance) for every row whose squared distance from q is
  // within bound() (which may shrink as rows are offered) and for others near it; the rows
  // of subtrees wholly beyond bound() are never offered.
  template <class Offer, class Bound>
  void search(const double* q, Offer&& offer, Bound&& bound) const {
    std::vector<double> off(d_, 0.0);
    visit(0, q, 0.0, off.data(), offer, bound);
  }

 private:
  struct Node {
    uint64_t begin, end;
    uint32_t left = 0, right = 0;  // 0 for a leaf (the root is never a child)
    uint32_t axis = 0;
    double split = 0;
  };

  uint32_t build(const std::vector<double>& table, uint64_t begin, uint64_t end) {
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(Node{begin, end});
    if (end - begin <= kLeaf) return index;
    uint32_t axis = 0;
    double widest = -1;
    for (uint64_t j = 0; j < d_; ++j) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (uint64_t i = begin; i < end; ++i) {
        const double v = table[order_[i] * d_ + j];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi - lo > widest) {
        widest = hi - lo;
        axis = static_cast<uint32_t>(j);
      }
    }
    if (!(widest > 0)) return index;  // all rows equal: one leaf
    const uint64_t middle = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + static_cast<std::ptrdiff_t>(begin),
                     order_.begin() + static_cast<std::ptrdiff_t>(middle),
                     order_.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](uint64_t a, uint64_t b) { return table[a * d_ + axis] < table[b * d_ + axis]; });
    const double split = table[order_[middle] * d_ + axis];
    const uint32_t left = build(table, begin, middle);
    const uint32_t right = build(table, middle, end);
    Node& node = nodes_[index];
    node.left = left;
    node.right = right;
    node.axis = axis;
    node.split = split;
    return index;
  }

  // off[j]: the distance along j from q to the node's cell as far as the splits above it
  // tell; reach: the sum of their squares, a lower bound on any row's squared distance.
  template <class Offer, class Bound>
  void visit(uint32_t index, const double* q, double reach, double* off, Offer& offer, Bound& bound) const {
    const Node& node = nodes_[index];
    if (node.left == 0) {
      for (uint64_t i = node.begin; i < node.end; ++i) {
        const double* c = coords(i);
        double s = 0.0;
        for (uint64_t j = 0; j < d_; ++j) {
          const double t = q[j] - c[j];
          s += t * t;
        }
        offer(i, s);
      }
      return;
    }
    const double diff = q[node.axis] - node.split;
    const uint32_t nearChild = diff < 0 ? node.left : node.right;
    const uint32_t farChild = diff < 0 ? node.right : node.left;
    visit(nearChild, q, reach, off, offer, bound);
    const double saved = off[node.axis];
    const double farReach = reach - saved * saved + diff * diff;
    if (farReach > bound()) return;
    off[node.axis] = diff;
    visit(farChild, q, farReach, off, offer, bound);
    off[node.axis] = saved;
  }

  uint64_t d_;
  std::vector<uint64_t> order_;
  std::vector<double> coords_;
  std::vector<Node> nodes_;
};

// For every sample point the distance to its nearest other point (sample or initial),
// as the all-pairs scan computes it: the tree's distances (of rounded coordinates) screen
// the rows, and the exact distance decides among every row whose tree distance is within
// the rounding (widened by far more than it) of the nearest.
void nearestDistances(const Reader& r, uint64_t count, uint64_t initialCount, std::vector<double>& values) {
  const uint64_t total = count + initialCount, d = r.d;
  std::vector<double> table(total * d);
  for (uint64_t i = 0; i < total; ++i)
    for (uint64_t j = 0; j < d; ++j) table[i * d + j] = (i < count ? r.s.at(i, j) : r.init.at(i - count, j)) * r.w[j];
  // The tree's coordinates are rounded products: its distances may differ from the exact
  // ones by a few units of the largest coordinate.
  double largest = 0;
  for (const double v : table) largest = std::max(largest, std::fabs(v));
  const double slack = 8 * std::sqrt(static_cast<double>(d)) * kEpsilon * largest;
  const FlatTree tree(table, total, d);
  const auto exact = [&](uint64_t n, uint64_t m) {
    return m < count ? r.distance(n, r.s, m) : r.distance(n, r.init, m - count);
  };
  // The queries in the tree's order, so that neighbouring queries share their rows.
  qv::toolbox::parallel::iterateOver(static_cast<int64_t>(total), [&](int64_t position) {
    const uint64_t n = tree.row(static_cast<uint64_t>(position));
    if (n >= count) return;
    double nearestSquared = std::numeric_limits<double>::infinity();
    double reach = std::numeric_limits<double>::infinity();  // squared
    std::vector<uint64_t> held;
    std::vector<double> heldSquared;
    const auto widen = [&](double squared) {
      const double t = std::sqrt(squared) * (1 + 1e-9) + 2 * slack + std::numeric_limits<double>::denorm_min();
      return t * t * (1 + 1e-9);
    };
    tree.search(
        tree.coords(static_cast<uint64_t>(position)),
        [&](uint64_t at, double squared) {
          if (at == static_cast<uint64_t>(position) || !(squared <= reach)) return;
          if (squared < nearestSquared) {
            nearestSquared = squared;
            reach = widen(squared);
          }
          held.push_back(at);
          heldSquared.push_back(squared);
        },
        [&] { return reach; });
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < held.size(); ++k)
      if (heldSquared[k] <= reach) best = std::min(best, exact(n, tree.row(held[k])));
    values[n] = best;
  });
}

}  // namespace

double evaluatePairMeasure(PairMeasure measure, double p, uint64_t dimension, const ByteStridedMatrix* bounds,
                           uint64_t count, const ByteStridedMatrix& sample, uint64_t initialCount,
                           const ByteStridedMatrix& initial, bool normalize, bool allPairs) {
  Reader r{dimension, std::vector<double>(dimension, 1.0), sample, initial};
  const auto refuse = [](const char* what) {
    QV_THROW(ex::NanInfDataException() << ex::ErrMessage(std::string("Non-finite value in the ") + what + "."));
  };
  if (normalize) {
    for (uint64_t j = 0; j < dimension; ++j) {
      const double lo = bounds->at(0, j), up = bounds->at(1, j);
      if (!std::isfinite(lo) || !std::isfinite(up)) refuse("generation bounds");
      const double width = std::fabs(up - lo);
      r.w[j] = width > kEpsilon * std::max(std::fabs(up), std::fabs(lo)) ? 1.0 / width : 0.0;
    }
  }
  for (uint64_t i = 0; i < count; ++i)
    for (uint64_t j = 0; j < dimension; ++j)
      if (!std::isfinite(sample.at(i, j))) refuse("sample");
  for (uint64_t i = 0; i < initialCount; ++i)
    for (uint64_t j = 0; j < dimension; ++j)
      if (!std::isfinite(initial.at(i, j))) refuse("initial sample");

  const auto pairFold = [&](double acc, double dist) {
    if (!std::isfinite(dist)) return acc;
    switch (measure) {
      case PairMeasure::MinimaxInterpoint:
        return std::min(acc, dist);
      case PairMeasure::PhiP:
        return pNormFold(acc, 1.0 / std::max(dist, kEpsilon), p);
      default:
        return hypotFold(acc, 1.0 / std::max(dist, kEpsilon));
    }
  };
  const double pairStart = measure == PairMeasure::MinimaxInterpoint ? std::numeric_limits<double>::infinity() : 0.0;
  // Each point's value over its earlier points and every initial point: a point's
  // nearest neighbour among all points is the smaller of its nearest earlier point and
  // the nearest later point, so the minimax measure takes both.
  std::vector<double> values(count);
  if (measure == PairMeasure::MinimaxInterpoint && !allPairs) {
    if (count < 2 && initialCount == 0) {
      values.assign(count, std::numeric_limits<double>::quiet_NaN());
    } else {
      nearestDistances(r, count, initialCount, values);
    }
  } else {
    qv::toolbox::parallel::iterateOver(static_cast<int64_t>(count), [&](int64_t n64) {
      const uint64_t n = static_cast<uint64_t>(n64);
      double acc = pairStart;
      const uint64_t last = measure == PairMeasure::MinimaxInterpoint ? count : n;
      for (uint64_t m = 0; m < last; ++m)
        if (m != n) acc = pairFold(acc, r.distance(n, sample, m));
      for (uint64_t m = 0; m < initialCount; ++m) acc = pairFold(acc, r.distance(n, initial, m));
      const bool alone =
          measure == PairMeasure::MinimaxInterpoint ? (count < 2 && initialCount == 0) : (n == 0 && initialCount == 0);
      values[n] = alone ? std::numeric_limits<double>::quiet_NaN() : acc;
    });
  }
  // Every measure folds from 0: the minimax distance of coincident points is 0, and so is
  // that of a point without neighbours.
  double result = 0.0;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    switch (measure) {
      case PairMeasure::MinimaxInterpoint:
        result = std::max(result, v);
        break;
      case PairMeasure::PhiP:
        result = pNormFold(result, v, p);
        break;
      default:
        result = hypotFold(result, v);
        break;
    }
  }
  return measure == PairMeasure::Potential ? result * result : result;
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
