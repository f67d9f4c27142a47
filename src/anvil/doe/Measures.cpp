#include "anvil/doe/Measures.h"

#include <boost/format.hpp>
#include <cmath>
#include <limits>

#include "opt/common/KDTree.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {

namespace ex = qv::toolbox::exception;

namespace {

const double kEpsilon = 2.220446049250313e-16;
const double kLeastNormal = 2.2250738585072014e-308;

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

// Coordinate i of a point of the weighted table (sample rows, then initial rows).
struct TableAccessor {
  using result_type = double;
  const double* table = nullptr;
  uint64_t width = 0;
  double operator()(uint64_t row, int i) const { return table[row * width + static_cast<uint64_t>(i)]; }
};

// For every sample point the distance to its nearest other point (sample or initial),
// as the all-pairs scan computes it: the tree proposes the neighbours within the nearest
// distance it finds (widened by far more than its rounding), and the exact distance of
// each decides.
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
  std::vector<uint64_t> rows(total);
  for (uint64_t i = 0; i < total; ++i) rows[i] = i;
  using Tree = qx::opt::KDTree::KDTree<uint64_t, TableAccessor>;
  const Tree tree(rows.begin(), rows.end(), d, TableAccessor{table.data(), d});
  const auto exact = [&](uint64_t n, uint64_t m) {
    return m < count ? r.distance(n, r.s, m) : r.distance(n, r.init, m - count);
  };
  qv::toolbox::parallel::iterateOver(static_cast<int64_t>(count), [&](int64_t n64) {
    const uint64_t n = static_cast<uint64_t>(n64);
    const auto found =
        tree.findNearestIf(n, std::numeric_limits<double>::infinity(), [n](uint64_t m) { return m != n; });
    double best = std::numeric_limits<double>::infinity();
    if (found.first != tree.end()) {
      const double reach = found.second * (1 + 1e-9) + slack + std::numeric_limits<double>::denorm_min();
      tree.rangeSearch(n, reach, [&](uint64_t m) {
        if (m != n) best = std::min(best, exact(n, m));
      });
    }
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
  double result = measure == PairMeasure::MinimaxInterpoint ? kLeastNormal : 0.0;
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
