// The cubic B-spline regressors: the basis at a point, the banded regressors matrix, its
// expansion and products, resampling, and the four stored layouts.

#include "tarn/bspline/CubicSplineRegressors.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "linalg/ParallelLoop.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionRanged.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;
using linalg::Vector;

namespace {

// ObjectLoader is given a plain function of the file alone, so each layout has a small function
// that fixes its version number. A further layout needs such a function, a loader object below and
// a wider version check in loadVersionX.
CubicSplineRegressors* loadV1(vex::qx::IFile* f) { return CubicSplineRegressors::loadVersionX(f, 1); }
CubicSplineRegressors* loadV2(vex::qx::IFile* f) { return CubicSplineRegressors::loadVersionX(f, 2); }
CubicSplineRegressors* loadV3(vex::qx::IFile* f) { return CubicSplineRegressors::loadVersionX(f, 3); }
CubicSplineRegressors* loadV4(vex::qx::IFile* f) { return CubicSplineRegressors::loadVersionX(f, 4); }

// These are namespace-scope objects, constructed when the library is loaded, each tying a record
// signature to its reader. save() takes its signature from version4, so that object must stay
// paired with the layout save() writes.
const ObjectLoader<CubicSplineRegressors> version1(signatures::BSpline_CubicSplineRegressors_V1, &loadV1);
const ObjectLoader<CubicSplineRegressors> version2(signatures::BSpline_CubicSplineRegressors_V2, &loadV2);
const ObjectLoader<CubicSplineRegressors> version3(signatures::BSpline_CubicSplineRegressors_V3, &loadV3);
const ObjectLoader<CubicSplineRegressors> version4(signatures::BSpline_CubicSplineRegressors_V4, &loadV4);

// A static inside a function is built on the first call, so the option exists even when another
// static initializer asks for it early.
const opt::Option<bool>& improvedExtrapolation() {
  static const opt::Option<bool> option("/BSpline/ImprovedExtrapolation", false);
  return option;
}

// The lower bound is above zero, so the step that improvedExtrapolationStep derives from the scale
// is positive whenever hi > lo.
const opt::HalfOpenRangeOption<double>& extrapolationIndentScale() {
  static const opt::HalfOpenRangeOption<double> option({"/BSpline/ExtrapolationIndentScale"}, 1.0,
                                                       2.220446049250313e-16, 1.7976931348623157e+308);
  return option;
}

// Registered while the library loads, so that option validation knows them.
const auto& gImproved = improvedExtrapolation();
const auto& gIndent = extrapolationIndentScale();

// Whether v is a view of knots from element first on (same buffer, whole strides).
bool viewOf(const Vector& v, const Vector& knots, int64_t& first) {
  if (v.size == 0 || knots.size == 0 || v.storage.buffer != knots.storage.buffer || v.stride != knots.stride)
    return false;
  // The difference counts elements, not bytes. A negative one means that v starts before the
  // knots, and a remainder that it falls between strided elements. With stride 2 and an offset of
  // 6, first is 3.
  const std::ptrdiff_t offset = v.data - knots.data;
  if (offset < 0 || offset % knots.stride != 0) return false;
  first = offset / knots.stride;
  // The view must also end within the knots. Note that first may be set although the result is
  // false, so callers use it only after a true result.
  return first + v.size <= knots.size;
}

}  // namespace

// The call at the end moves knots_ into a new extended buffer. Points that were a view of the
// caller's knots keep the old buffer, so viewOf no longer relates them to knots_ and the matrix is
// built by the general path.
CubicSplineRegressors::CubicSplineRegressors(const Vector& knots, const Vector& points, int64_t extraKnotsCount,
                                             double smoothing, double baseRegularization)
    : extraKnotsCount_(extraKnotsCount),
      knots_(knots),
      points_(points),
      smoothing_(smoothing),
      baseRegularization_(baseRegularization) {
  updateExtendedKnots();
}

CubicSplineRegressors::CubicSplineRegressors(const CubicSplineRegressors& other)
    : SavableObject(),
      extraKnotsCount_(other.extraKnotsCount_),
      smoothing_(other.smoothing_),
      baseRegularization_(other.baseRegularization_) {
  // One clone of the extended buffer carries the knots along. The bounds of subarray are
  // inclusive: 3 .. (n + 6) - 4 is n elements. Otherwise, as for empty knots, the knots are cloned
  // and the extension is made anew.
  if (other.extendedKnots_.size == other.knots_.size + 6 && other.knots_.size > 0) {
    extendedKnots_ = other.extendedKnots_.clone();
    knots_ = extendedKnots_.subarray(3, extendedKnots_.size - 4);
  } else {
    knots_ = other.knots_.clone();
    updateExtendedKnots();
  }
  int64_t first = 0;
  // Keeping the points a view of the copy's own knots lets pointsAreCoreKnots give the same answer
  // for the copy; cloned points would lose that.
  if (viewOf(other.points_, other.knots_, first))
    points_ = knots_.subarray(first, first + other.points_.size - 1);
  else
    points_ = other.points_.clone();
}

int64_t CubicSplineRegressors::pointsCount() const {
  // For example, 11 knots with 3 extra ones on each side leave 5 core knots.
  return points_.size > 0 ? points_.size : knots_.size - 2 * extraKnotsCount_;
}

CubicSplineRegressors* CubicSplineRegressors::withSmoothing(double smoothing) const {
  // The weight is changed on a fresh copy, so threads that are using this object are not
  // disturbed.
  CubicSplineRegressors* copy = new CubicSplineRegressors(*this);
  copy->smoothing_ = smoothing;
  return copy;
}

CubicSplineRegressors* CubicSplineRegressors::withBaseRegularization(double baseRegularization) const {
  CubicSplineRegressors* copy = new CubicSplineRegressors(*this);
  copy->baseRegularization_ = baseRegularization;
  return copy;
}

bool CubicSplineRegressors::isValid() const {
  // Exactly 2 e knots pass, which leaves no core knot. Only NaN weights are refused here; infinite
  // and negative ones pass.
  return knots_.size >= 2 * extraKnotsCount_ && !std::isnan(smoothing_) && !std::isnan(baseRegularization_);
}

void CubicSplineRegressors::fittedRange(double& lo, double& hi) const {
  const int64_t n = knots_.size, e = extraKnotsCount_;
  lo = hi = 0.0;
  if (n == 0) return;
  // The points are scanned for their extremes, so this method does not need them sorted.
  if (points_.size > 0) {
    lo = hi = points_[0];
    for (int64_t i = 1; i < points_.size; ++i) {
      lo = std::min(lo, points_[i]);
      hi = std::max(hi, points_[i]);
    }
  } else if (n - 1 - e >= e) {
    lo = knots_[e];
    hi = knots_[n - 1 - e];
  } else {
    lo = knots_[0];
    hi = knots_[n - 1];
  }
  // The basis ends at t(n - 1): the range keeps below it.
  const double last = std::nextafter(knots_[n - 1], -std::numeric_limits<double>::infinity());
  // Clamping lo first and then hi against lo keeps lo <= hi even when all points lie outside the
  // knots. With knots 0 .. 3 and points from -0.5 to 3.5 the range becomes 0 up to the largest
  // double below 3.
  lo = std::min(std::max(lo, knots_[0]), last);
  hi = std::min(std::max(hi, lo), last);
}

void CubicSplineRegressors::updateExtendedKnots() {
  const int64_t n = knots_.size;
  // The check goes by size alone: whoever replaces knots_ by as many other values must empty
  // extendedKnots_ first, or the old extension stays in use.
  if (n == 0 || extendedKnots_.size == n + 6) return;
  Vector extended(n + 6);
  for (int64_t i = 0; i < n; ++i) extended[i + 3] = knots_[i];
  // Knots 0, 0.5, 1, 1.5, 2 become 0 0 0 0 0.5 1 1.5 2 2 2 2. The repeated ends let the evaluation
  // read two knots to the left and three to the right of an interval's start without bounds
  // checks.
  for (int64_t i = 0; i < 3; ++i) {
    extended[i] = knots_[0];
    extended[n + 3 + i] = knots_[n - 1];
  }
  extendedKnots_ = extended;
  knots_ = extendedKnots_.subarray(3, n + 2);
}

int64_t CubicSplineRegressors::calculateNonzeroRegressors(double x, double* values, int64_t valuesInc,
                                                          double* derivatives, int64_t derivativesInc) const {
  const int64_t n = knots_.size;
  const Vector& q = extendedKnots_;
  if (x < knots_[0]) return -4;
  // The negated comparison also catches NaN, which is thus treated like a point right of the knots
  // and does not reach the conversion to an integer below.
  if (!(x < knots_[n - 1])) return n - 4;
  // The knot interval q[c] <= x < q[c + 1] (c the last knot not above x): first the
  // interval that evenly spaced knots would give, else bisection, written with selects
  // rather than branches since random points would mispredict about half of its steps.
  int64_t c = 3 + static_cast<int64_t>((x - knots_[0]) / (knots_[n - 1] - knots_[0]) * static_cast<double>(n - 1));
  // Rounding can lift the quotient to 1 for x just below the last knot; n + 1 is the last interval
  // that is not empty. For knots 0, 0.5, 1, 1.5, 2 and x = 1.2 the guess is 3 + trunc(0.6 * 4) =
  // 5, and q[5] = 1 <= 1.2 < q[6] = 1.5, so it stands.
  c = std::min(c, n + 1);
  int64_t lo = 3, hi = n + 3;
  if (q[c] <= x && x < q[c + 1])
    lo = c;
  else
    c = (n + 6) / 2;
  // The loop keeps q[lo] <= x < q[hi] and ends when the midpoint falls on lo, that is when hi = lo
  // + 1. After a good guess lo equals c and no step is made. The interval found has positive
  // length, so the divisions below are by positive numbers.
  while (c > lo) {
    const int64_t above = -static_cast<int64_t>(x >= q[c]);  // all bits set when x >= q[c]
    lo = (c & above) | (lo & ~above);
    hi = (hi & above) | (c & ~above);
    c = (lo + hi) / 2;
  }
  if (!values && !derivatives) return c - 6;
  const double g = q[c], e = q[c + 1], f = q[c - 1], h = q[c + 2];
  double u = (x - g) / (e - g);
  double v = (e - x) / (e - g);
  // w must be taken before v and u are overwritten, since it uses their linear values. Afterwards
  // v, w and u are the three quadratic B-splines of the interval, each divided by the length of
  // its support.
  const double w = ((h - x) / (h - g) * u + (x - f) / (e - f) * v) / (h - f);
  v = (e - x) / (e - f) * v / (e - q[c - 2]);
  u = (x - g) / (h - g) * u / (q[c + 3] - g);
  // Values and derivatives come from the same three quadratics. At the left end of an interval
  // among knots of spacing 1, v = w = 1/6 and u = 0, so B is 1/6, 4/6, 1/6, 0 and D is -1/2, 0,
  // 1/2, 0.
  const double B[4] = {v * (e - x), (x - q[c - 2]) * v + w * (h - x), (q[c + 3] - x) * u + w * (x - f), u * (x - g)};
  const double D[4] = {-3 * v, 3 * (v - w), 3 * (w - u), 3 * u};
  // Near the left end the first B-splines belong to the repeated knots and are not regressors. In
  // the first interval c is 3, so skip is 3 and values[0] receives B[3]. At the right end nothing
  // is cut: slots beyond the last regressor can be non-zero, and callers must clip at the
  // regressor count.
  const int64_t skip = std::max<int64_t>(0, 6 - c);
  for (int64_t k = 0; k < 4; ++k) {
    const int64_t from = k + skip;
    if (values) values[k * valuesInc] = from < 4 ? B[from] : 0.0;
    if (derivatives) derivatives[k * derivativesInc] = from < 4 ? D[from] : 0.0;
  }
  return c - 6;
}

bool CubicSplineRegressors::pointsAreCoreKnots() const {
  if (points_.size == 0) return true;
  int64_t first = 0;
  // Only the start is compared; the number of points comes from pointsCount().
  return viewOf(points_, knots_, first) && first == extraKnotsCount_;
}

int64_t CubicSplineRegressors::calculateRegressorsMatrix(Matrix& band) const {
  const int64_t m = regressorsCount(), P = pointsCount();
  // At a knot just three cubic B-splines are non-zero. With 3 extra knots point i is t(i + 3),
  // where regressors i, i + 1 and i + 2 meet, so the bandwidths are known beforehand: ku = 2 and
  // kl = 0.
  if (pointsAreCoreKnots() && extraKnotsCount_ == 3) {
    band = Matrix(3, m, 0.0);
    const Vector& t = knots_;
    linalg::details::parallelFor(
        P,
        [&](int64_t b, int64_t e) {
          // Each point writes three cells on its own diagonal of the band, so threads do not meet
          // in a cell although neighbouring points share columns.
          for (int64_t i = b; i < e; ++i) {
            const int64_t k = i + 3;
            const double l = t[k - 2], g = t[k - 1], h = t[k], f = t[k + 1], p = t[k + 2];
            const double a = (f - h) / (f - g) / (f - l), bb = (h - g) / (f - g) / (p - g);
            if (i < m) band(2, i) = a * (f - h);
            if (i + 1 < m) band(1, i + 1) = (h - l) * a + (p - h) * bb;
            if (i + 2 < m) band(0, i + 2) = bb * (h - g);
          }
        },
        linalg::details::planStatic(P, 9));
    return 2;
  }
  // General points, or the core knots of another extra-knot count.
  Vector x = points_;
  if (x.size == 0) x = knots_.subarray(extraKnotsCount_, knots_.size - 1 - extraKnotsCount_);
  Matrix scratch(P, 4, 0.0);
  std::vector<int64_t> first(static_cast<std::size_t>(P)), length(static_cast<std::size_t>(P));
  linalg::details::parallelFor(
      P,
      [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
          const int64_t s = calculateNonzeroRegressors(x[i], scratch.rowPtr(i), 1, nullptr, 0);
          // A point outside the knots gets length 0. The loop after this drops trailing zeros,
          // such as the fourth B-spline at a knot, which would otherwise widen the band; at least
          // one entry is kept.
          int64_t f = std::max<int64_t>(s, 0), len = std::max<int64_t>(0, std::min(m, s + 4) - f);
          while (len > 1 && scratch(i, len - 1) == 0.0) --len;
          first[static_cast<std::size_t>(i)] = f;
          length[static_cast<std::size_t>(i)] = len;
        }
      },
      linalg::details::planStatic(P, 4));
  int64_t kl = 0, ku = 0;
  for (int64_t i = 0; i < P; ++i) {
    // Empty rows must not count: a point right of the knots has first = m and would raise ku to m
    // - 1 - i for no entry. The band depends on the order of the points, and unsorted ones can
    // make it nearly full.
    if (length[std::size_t(i)] == 0) continue;
    kl = std::max(kl, i - first[std::size_t(i)]);
    ku = std::max(ku, first[std::size_t(i)] + length[std::size_t(i)] - 1 - i);
  }
  band = Matrix(kl + ku + 1, m, 0.0);
  for (int64_t i = 0; i < P; ++i)
    for (int64_t k = 0; k < length[std::size_t(i)]; ++k) {
      const int64_t r = first[std::size_t(i)] + k;
      band(ku + i - r, r) = scratch(i, k);
    }
  return ku;
}

void CubicSplineRegressors::unpackRegressorsMatrix(const Matrix& band, int64_t ku, bool transposed, Matrix& out) const {
  const int64_t m = regressorsCount(), P = pointsCount();
  out = transposed ? Matrix(m, P, 0.0) : Matrix(P, m, 0.0);
  for (int64_t row = 0; row < band.rows; ++row)
    for (int64_t r = 0; r < std::min(m, band.cols); ++r) {
      // This inverts row = ku + i - r. Corner cells of the band that belong to no point are
      // skipped.
      const int64_t i = row - ku + r;
      if (i < 0 || i >= P) continue;
      (transposed ? out(r, i) : out(i, r)) = band(row, r);
    }
}

void CubicSplineRegressors::rightMultiplyByRegressorsMatrix(bool transposeA, bool transposeRegressors, double alpha,
                                                            const Matrix& a, const Matrix& band, int64_t ku,
                                                            double beta, Matrix& c) const {
  const int64_t m = regressorsCount(), P = pointsCount();
  const int64_t rows = transposeA ? a.cols : a.rows, inner = transposeA ? a.rows : a.cols;
  if (c.rows != rows || c.cols != (transposeRegressors ? P : m) || inner != (transposeRegressors ? m : P))
    QV_THROW(linalg::UnconformedDimensions());
  // With beta 0 the old content is overwritten rather than multiplied, since 0 times NaN would
  // stay NaN. As c is changed before a is read, the two must not share storage.
  if (beta == 0.0)
    c.fill(0.0);
  else if (beta != 1.0)
    c *= beta;
  if (alpha == 0.0) return;
  auto A = [&](int64_t i, int64_t k) { return transposeA ? a(k, i) : a(i, k); };
  // The work is divided by columns of c, so each column is summed by one thread and needs no lock.
  linalg::details::parallelFor(
      c.cols,
      [&](int64_t b, int64_t e) {
        for (int64_t col = b; col < e; ++col) {
          // The stored entries of column col of op(R): R(k, col) for a regressor column,
          // R(col, k) for a point row.
          for (int64_t row = 0; row < band.rows; ++row) {
            int64_t k, r;
            if (transposeRegressors) {
              r = ku + col - row;  // R(col, r) of point col lies at band (row, r)
              k = r;
              if (r < 0 || r >= m) continue;
            } else {
              k = row - ku + col;  // point k of regressor col
              r = col;
              if (k < 0 || k >= P) continue;
            }
            const double value = band(row, r);
            if (value == 0.0) continue;
            for (int64_t i = 0; i < rows; ++i) c(i, col) += alpha * A(i, k) * value;
          }
        }
      },
      linalg::details::planStatic(c.cols, 4 * rows));
}

bool CubicSplineRegressors::improvedExtrapolationStep(const opt::OptionsMap& options, double lo, double hi,
                                                      double& step) {
  // When the option is off step is left untouched, and resample then computes its own spacing.
  if (!improvedExtrapolation().readAndValidate(options)) return false;
  step = 2 * extrapolationIndentScale().readAndValidate(options) * (hi - lo);
  return true;
}

CubicSplineRegressors* CubicSplineRegressors::resample(int64_t count, const opt::OptionsMap& options) const {
  const int64_t e = extraKnotsCount_;
  // The same count keeps knots, points and weights as they are; no quantiles are taken and the
  // options are not read.
  if (knots_.size == count + 4) return new CubicSplineRegressors(*this);
  Vector P;
  if (points_.size > 0) {
    P = points_;
  } else {
    if (e != 3) QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The BSPL tensor factor cannot be resampled."));
    // Without points the core knots serve as the sample, and the new object stores them as its
    // points. It therefore still has as many points as this one, whatever its number of knots.
    if (knots_.size > 6) P = knots_.subarray(3, knots_.size - 4).clone();
  }
  // For count = 7 and e = 3 there are N = 11 knots, nc = 5 of them in the core. At least one core
  // knot is needed, hence count >= 2 e - 3.
  const int64_t N = count + 4, nc = N - 2 * e;
  if (nc <= 0 || P.size == 0)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The number of BSPL regressors requested is too small: %1% (at least %2% regressors "
                      "required)") %
                  count % (2 * e - 3))
                     .str()));
  const int64_t nP = P.size;
  // Quantile of the sample, which must be in increasing order: value i stands at (i + 0.5) / nP,
  // with straight lines between. For four values and u = 0.5, v is 2.5 and c is 2, giving the mean
  // of P[1] and P[2]. The two early returns keep c within 1 .. nP - 1.
  auto Q = [&](double u) {
    if (u <= 0.5 / static_cast<double>(nP)) return P[0];
    if (u >= (static_cast<double>(nP) - 0.5) / static_cast<double>(nP)) return P[nP - 1];
    const double v = static_cast<double>(nP) * u + 0.5;
    const int64_t c = static_cast<int64_t>(std::floor(v));
    return P[c - 1] + (P[c] - P[c - 1]) * (v - static_cast<double>(c));
  };
  const double lo = P[0], hi = P[nP - 1];
  Vector K(N);
  if (nc == 1) {
    K[e] = Q(0.5);
  } else if (nc == 2) {
    K[e] = Q(1.0 / 3);
    K[e + 1] = Q(2.0 / 3);
  } else {
    K[e] = lo;
    K[e + nc - 1] = hi;
    for (int64_t j = 1; j <= nc - 2; ++j) K[e + j] = Q(static_cast<double>(j) / static_cast<double>(nc - 1));
  }
  double left, right;
  if (nc == 1) {
    // With one core knot the spacing is half the sample's range, and the extrapolation option is
    // not consulted.
    left = right = (hi - lo) / 2;
  } else if (improvedExtrapolationStep(options, lo, hi, left)) {
    right = left;
  } else {
    // Two core knots lie inside the sample, so the gap to its end is the spacing; with more, the
    // first knot equals lo and the first core interval is used. For the sample 0, 1, 2, 3 and
    // three core knots 0, 1.5, 3 the left extra knots are -1.5, -3 and -4.5.
    left = K[e] > lo ? K[e] - lo : K[e + 1] - lo;
    right = K[N - e - 1] < hi ? hi - K[N - e - 1] : hi - K[N - e - 2];
  }
  // The extra knots are counted from the ends of the sample, not from the outer core knots, so the
  // knots enclose the whole sample.
  for (int64_t j = 1; j <= e; ++j) {
    K[e - j] = lo - static_cast<double>(j) * left;
    K[N - e - 1 + j] = hi + static_cast<double>(j) * right;
  }
  return new CubicSplineRegressors(K, P, e, smoothing_, baseRegularization_);
}

void CubicSplineRegressors::save(vex::qx::IFile* file) const {
  if (!isValid())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Cubic splines regressors is in invalid state"));
  // The check above comes first so that an invalid object writes nothing. The order of the fields
  // from here on is the one loadVersionX reads; the extended knots are left out because the
  // constructor rebuilds them.
  beginObjectSave(file, version4.signature);
  const uint32_t extra = static_cast<uint32_t>(extraKnotsCount_);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &extra);
  vex::qx::ifile::raw_save<double>(file, 1, &smoothing_);
  vex::qx::ifile::raw_save<double>(file, 1, &baseRegularization_);
  linalg::saveVector(file, knots_);
  linalg::saveVector(file, points_);
}

CubicSplineRegressors* CubicSplineRegressors::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  if (version < 1 || version > 4)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat("Invalid version number: %1%") % version).str()));
  // Versions 1 and 2 store no extra-knot count and mean 3; only version 4 stores points, and older
  // records end up with none, so their core knots are the sample.
  uint32_t extra = 3;
  if (version >= 3) vex::qx::ifile::raw_load<uint32_t>(file, 1, &extra);
  double first = 0, base = 0;
  vex::qx::ifile::raw_load<double>(file, 1, &first);
  vex::qx::ifile::raw_load<double>(file, 1, &base);
  Vector knots, points;
  linalg::loadVector(file, knots);
  if (version >= 4) linalg::loadVector(file, points);
  // What evaluation relies on: strictly increasing knots, enough of them for the extra
  // knots and at least one regressor, and an extra-knot count of 2 or 3.
  if (extra < 2 || extra > 3 || knots.size < std::max<int64_t>(2 * extra, 5)) QV_THROW(ex::IOStreamReadError());
  // The comparison is negated so that NaN knots fail along with equal or falling ones. Equal knots
  // would lead to divisions by zero in the evaluation.
  for (int64_t i = 1; i < knots.size; ++i)
    if (!(knots[i - 1] < knots[i])) QV_THROW(ex::IOStreamReadError());
  // Version 1 stored the sum of both weights: a record with 0.5 and 0.1 gives a smoothing of 0.4
  // and a base of 0.1.
  const double smoothing = version == 1 ? first - base : first;
  return new CubicSplineRegressors(knots, points, extra, smoothing, base);
}

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
