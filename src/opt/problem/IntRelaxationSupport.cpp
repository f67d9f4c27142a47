/*
 * Turns a point whose integer variables hold fractional values into a weighted set of integral
 * points. The constructor fixes which variables are integer and their bounds, and
 * enumerateIntegerGrid then rounds those coordinates, measures the signed fraction left over and
 * builds one column and one weight per grid point through makeGridPoint. Column 0 holds the
 * rounded point in both modes, and the weight corrections rely on that. The weights sum to one up
 * to rounding, but single weights can be negative.
 */
#include "opt/problem/IntRelaxationSupport.h"

#include "opt/common/OptException.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

namespace qx {
namespace opt {

namespace {

constexpr double kClose = 2.220446049250313e-12;

// Every integer up to this magnitude is a double (2^53).
constexpr double kLargestExactInteger = 9007199254740992.0;

// Saturated conversion: a bound beyond ±2^53 never excludes a point of the range.
int64_t toInt(double v) {
  // NaN passes no range check and its cast to an integer is undefined, so it is mapped to 0 first.
  if (std::isnan(v)) return 0;
  return int64_t(std::min(std::max(v, -kLargestExactInteger), kLargestExactInteger));
}

// Falls from 1 at t = 0 to 0 at t = 1 with zero slope at both ends, and cubic(t) + cubic(1 - t) =
// 1. At 0.3 it gives 0.784 and at 0.7 it gives 0.216.
double cubic(double t) { return t < 1 ? (2 * t - 3) * t * t + 1 : 0.0; }

// std::map needs a strict ordering of whole vectors, which Eigen does not supply.
struct OffsetLess {
  bool operator()(const Eigen::VectorXi& a, const Eigen::VectorXi& b) const {
    return std::lexicographical_compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  }
};

}  // namespace

IntRelaxationSupport::IntRelaxationSupport(const Eigen::VectorXd& lowerBounds, const Eigen::VectorXd& upperBounds,
                                           const Eigen::VectorXi& variableTypes, bool slopeCorrection)
    : slopeCorrection_(slopeCorrection) {
  std::vector<int32_t> indices;
  for (Eigen::Index k = 0; k < variableTypes.size(); ++k) {
    if (variableTypes[k] == 1) indices.push_back(int32_t(k));
  }
  const Eigen::Index n = Eigen::Index(indices.size());
  integerIndices_.resize(n);
  lower_.resize(n);
  upper_.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    integerIndices_[i] = indices[size_t(i)];
    // Bounds are rounded inward, so [0.5, 3.7] becomes [1, 3]. Both arrays are indexed by position
    // in integerIndices_, not by variable number.
    lower_[i] = toInt(std::ceil(lowerBounds[indices[size_t(i)]]));
    upper_[i] = toInt(std::floor(upperBounds[indices[size_t(i)]]));
  }
}

Eigen::VectorXd IntRelaxationSupport::makeGridPoint(const Eigen::VectorXd& x, const IntegerVector& base,
                                                    const Eigen::VectorXi& offsets) const {
  const IntegerVector values = base + offsets.cast<int64_t>();
  // With equal sizes every coordinate is an integer one, so there is nothing to copy from x.
  if (x.size() == base.size()) return values.cast<double>();
  Eigen::VectorXd point = x;
  for (Eigen::Index i = 0; i < base.size(); ++i) point[integerIndices_[i]] = double(values[i]);
  return point;
}

IntRelaxationSupport::Grid IntRelaxationSupport::enumerateIntegerGrid(const Eigen::VectorXd& x, bool linear) const {
  const Eigen::Index m = x.size();
  const Eigen::Index n = integerIndices_.size() < m ? integerIndices_.size() : m;
  const bool partial = integerIndices_.size() < m;
  IntegerVector base(n);
  Eigen::VectorXi sign(n);
  Eigen::VectorXd frac(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double v = partial ? x[integerIndices_[i]] : x[i];
    // In the default rounding mode ties go to even: 2.5 gives base 2 and sign 1, while 3.5 gives
    // base 4 and sign -1.
    base[i] = toInt(std::nearbyint(v));
    frac[i] = v - double(base[i]);
    sign[i] = std::fabs(frac[i]) <= kClose ? 0 : (frac[i] > 0 ? 1 : -1);
  }
  Grid grid;
  const Eigen::VectorXi zero = Eigen::VectorXi::Zero(n);
  if (linear) {
    std::vector<Eigen::VectorXd> points{makeGridPoint(x, base, zero)};
    std::vector<double> weights{1.0};
    for (Eigen::Index i = 0; i < n; ++i) {
      if (sign[i] == 0) continue;
      Eigen::VectorXi offset = zero;
      offset[i] = sign[i];
      points.push_back(makeGridPoint(x, base, offset));
      weights.push_back(std::fabs(frac[i]));
      // The rounded point pays for each neighbour's weight. Fractions of 0.4 in three coordinates
      // leave it 1 - 1.2 = -0.2.
      weights[0] -= std::fabs(frac[i]);
    }
    grid.points.resize(m, Eigen::Index(points.size()));
    grid.weights.resize(Eigen::Index(weights.size()));
    for (size_t k = 0; k < points.size(); ++k) {
      grid.points.col(Eigen::Index(k)) = points[k];
      grid.weights[Eigen::Index(k)] = weights[k];
    }
    return grid;
  }
  Eigen::VectorXi counts(n);
  double logSize = 0;
  for (Eigen::Index i = 0; i < n; ++i) {
    counts[i] = 1 + std::abs(sign[i]);
    logSize += std::log(double(counts[i]));
  }
  // Summing logarithms tests the size before the product is formed, so the integer product below
  // cannot overflow. Thirty fractional coordinates pass, thirty-one throw.
  if (logSize >= std::log(1932735282.3)) {
    qv::toolbox::text::ClassicStringStream text;
    text << counts;
    throw Exception(
        (qv::toolbox::text::classicFormat("Overflow occurred: too large integer grid %1%") % text.str()).str());
  }
  int64_t corners = 1;
  for (Eigen::Index i = 0; i < n; ++i) corners *= counts[i];
  std::map<Eigen::VectorXi, Eigen::Index, OffsetLess> offsets;
  std::vector<Eigen::VectorXi> cornerOffsets;
  for (int64_t s = 0; s < corners; ++s) {
    Eigen::VectorXi offset(n);
    int64_t u = s;
    for (Eigen::Index i = 0; i < n; ++i) {
      // Reads s as a mixed-radix number with one digit per coordinate. Signs (1, -1) give (0, 0),
      // (1, 0), (0, -1), (1, -1) for s = 0 to 3.
      offset[i] = int32_t(u % counts[i]) * sign[i];
      u /= counts[i];
    }
    offsets.emplace(offset, Eigen::Index(s));
    cornerOffsets.push_back(offset);
  }
  std::vector<Eigen::VectorXi> neighbours;
  if (slopeCorrection_) {
    for (Eigen::Index i = 0; i < n; ++i) {
      if (sign[i] == 0) continue;
      for (const int32_t v : {-1, 1}) {
        Eigen::VectorXi offset = zero;
        offset[i] = v;
        const int64_t moved = base[i] + v;
        // Skips a neighbour that is outside the bounds or already a corner; the others get columns
        // after the corners.
        if (moved < lower_[i] || moved > upper_[i] || offsets.count(offset)) continue;
        offsets.emplace(offset, Eigen::Index(corners + int64_t(neighbours.size())));
        neighbours.push_back(offset);
      }
    }
  }
  const Eigen::Index columns = Eigen::Index(corners) + Eigen::Index(neighbours.size());
  grid.points = Eigen::MatrixXd::Zero(m, columns);
  grid.weights = Eigen::VectorXd::Zero(columns);
  for (int64_t s = 0; s < corners; ++s) {
    const Eigen::VectorXi& offset = cornerOffsets[size_t(s)];
    grid.points.col(Eigen::Index(s)) = makeGridPoint(x, base, offset);
    double w = 1;
    for (Eigen::Index i = 0; i < n; ++i) w *= cubic(std::fabs(offset[i] - frac[i]));
    grid.weights[Eigen::Index(s)] = w;
  }
  // Must precede the slope terms: those add and subtract equal amounts, so the sum stays one.
  grid.weights /= grid.weights.sum();
  if (!slopeCorrection_) return grid;
  double damping = 1;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double t = 2 * std::fabs(frac[i]);
    // The factor is 1 for an integral coordinate and 0 at a fraction of one half, so the slope
    // term fades out where the rounded point switches.
    damping *= std::exp(-2 * t) * cubic(t);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    if (sign[i] == 0) continue;
    Eigen::VectorXi plus = zero, minus = zero;
    plus[i] = 1;
    minus[i] = -1;
    const auto p = offsets.find(plus), q = offsets.find(minus);
    for (const auto& found : {p, q}) {
      if (found != offsets.end() && found->second >= Eigen::Index(corners)) {
        grid.points.col(found->second) = makeGridPoint(x, base, found->first);
      }
    }
    const double d = damping * frac[i];
    // Central difference when both neighbours exist, otherwise one-sided against column 0. For
    // 2.3, damping is about 0.106 and d about 0.032, so 3 gains 0.016 and 1 gets -0.016.
    if (p != offsets.end() && q != offsets.end()) {
      grid.weights[p->second] += d / 2;
      grid.weights[q->second] -= d / 2;
    } else if (p != offsets.end()) {
      grid.weights[p->second] += d;
      grid.weights[0] -= d;
    } else if (q != offsets.end()) {
      grid.weights[0] += d;
      grid.weights[q->second] -= d;
    }
  }
  return grid;
}

}  // namespace opt
}  // namespace qx
