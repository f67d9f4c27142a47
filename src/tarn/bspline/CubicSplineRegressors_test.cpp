/*
 * Checks the cubic B-spline regressors, their smoothing algebra and the calculator built on them,
 * mostly by computing a result a second, slower way. A knot vector makes a CubicSplineRegressors
 * object, whose band matrix is unpacked to a dense R; products, covariances and fits are then
 * compared with plain loops over R. Basis values are held against a direct recursion and the
 * generalized SVD against reference LAPACK. A band and the bandwidth returned with it have to
 * travel together, because the bandwidth decides which point a band row stands for. Records in
 * older layouts are written by hand to show that they still load.
 */
#include "tarn/bspline/CubicSplineRegressors.h"

#include "tarn/bspline/CubicSplineCalculator.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "linalg/lapack/ReferenceEigenSvd.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {
namespace {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;
using testing::vec;

// The cubic B-spline on t[r] .. t[r + 4] at x by the Cox-de Boor recursion (right-open
// intervals), and its derivative.
double coxDeBoor(const Vector& t, int64_t r, int k, double x) {
  // The right-open interval puts a point that equals a knot into the interval on its right, so at
  // the last knot every regressor is zero.
  if (k == 0) return t[r] <= x && x < t[r + 1] ? 1.0 : 0.0;
  double v = 0;
  // A zero-length support is skipped, so that repeated knots count as a zero term instead of
  // giving 0/0.
  if (t[r + k] > t[r]) v += (x - t[r]) / (t[r + k] - t[r]) * coxDeBoor(t, r, k - 1, x);
  if (t[r + k + 1] > t[r + 1]) v += (t[r + k + 1] - x) / (t[r + k + 1] - t[r + 1]) * coxDeBoor(t, r + 1, k - 1, x);
  return v;
}
double coxDeBoorDerivative(const Vector& t, int64_t r, double x) {
  // Unlike the recursion above this divides without a test, so t[r + 3] > t[r] and t[r + 4] > t[r
  // + 1] must hold; strictly increasing knots ensure it.
  return 3 * (coxDeBoor(t, r, 2, x) / (t[r + 3] - t[r]) - coxDeBoor(t, r + 1, 2, x) / (t[r + 4] - t[r + 1]));
}

// Five knots carry exactly one cubic regressor, since regressor r needs t[r] .. t[r + 4].
CubicSplineRegressors uniform() { return CubicSplineRegressors(vec({0, 0.25, 0.5, 0.75, 1}), Vector(), 3, 0, 0); }

// Eleven knots of uneven spacing: seven regressors, five core knots t(3) .. t(7).
Vector unevenKnots() { return vec({-1.5, -0.7, -0.2, 0, 0.15, 0.45, 0.6, 1, 1.3, 2.1, 2.2}); }

// The return value is the index of the knot interval minus 3, that is, the first of the four
// regressors that can be nonzero there. For 0.5, the left end of interval 2, it is 2 - 3 = -1.
// Values for negative indices are left out, so v[0] belongs to regressor 0: 2/3 at its middle
// knot, with slope 0. One knot after its start a uniform B-spline has the value 1/6 and the slope
// 1/(2h) = 2 for h = 0.25.
TEST(CubicSplineRegressors, BasisAtOnePoint) {
  const CubicSplineRegressors one = uniform();
  double v[4], d[4];
  EXPECT_EQ(one.calculateNonzeroRegressors(0.5, v, 1, d, 1), -1);
  EXPECT_NEAR(v[0], 2.0 / 3, 1e-15);
  EXPECT_NEAR(v[1], 1.0 / 6, 1e-15);
  EXPECT_EQ(v[2], 0.0);
  EXPECT_EQ(v[3], 0.0);
  EXPECT_NEAR(d[0], 0.0, 1e-14);
  EXPECT_NEAR(d[1], 2.0, 1e-14);
  EXPECT_EQ(one.calculateNonzeroRegressors(0.99, v, 1, nullptr, 0), 0);
  // On its last interval the regressor is ((1 - x)/h)^3 / 6, here 0.04^3 / 6, about 1.07e-5.
  EXPECT_NEAR(v[0], std::pow(0.01 / 0.25, 3) / 6, 1e-17);
  // With null outputs only the index is returned: 0.3 lies in interval 1, hence 1 - 3 = -2.
  EXPECT_EQ(one.calculateNonzeroRegressors(0.3, nullptr, 0, nullptr, 0), -2);
  // Outside the knots: nothing written.
  v[0] = 7;
  // The last knot already counts as outside: it would start interval 4, and 4 - 3 = 1 is past the
  // only regressor. Below the first knot the interval is -1, which gives -4.
  EXPECT_EQ(one.calculateNonzeroRegressors(1.0, v, 1, d, 1), 1);
  EXPECT_EQ(one.calculateNonzeroRegressors(-0.1, v, 1, d, 1), -4);
  EXPECT_EQ(v[0], 7.0);
  // The largest double below the last knot is still inside the last interval.
  EXPECT_EQ(one.calculateNonzeroRegressors(std::nextafter(1.0, 0.0), v, 1, nullptr, 0), 0);

  // Uneven knots against the recursion; the regressors sum to one on [t(3), t(n - 4)].
  const CubicSplineRegressors r(unevenKnots(), Vector(), 3, 0, 0);
  const Vector& t = r.knots();
  // A fixed seed repeats the same points in every run.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-1.5, 2.2);
  for (int q = 0; q < 400; ++q) {
    const double x = u(gen);
    const int64_t s = r.calculateNonzeroRegressors(x, v, 1, d, 1);
    // The window s .. s + 3 is clipped to the seven regressors: s = -2 leaves 0 and 1, s = 5
    // leaves 5 and 6. The values are packed from the first regressor that exists, hence the index
    // k - first below.
    const int64_t first = std::max<int64_t>(s, 0), last = std::min<int64_t>(7, s + 4);
    double sum = 0;
    for (int64_t k = first; k < last; ++k) {
      EXPECT_NEAR(v[k - first], coxDeBoor(t, k, 3, x), 1e-14) << x << " " << k;
      EXPECT_NEAR(d[k - first], coxDeBoorDerivative(t, k, x), 1e-12) << x << " " << k;
      sum += v[k - first];
    }
    // The recursion must vanish outside the window, otherwise the returned index would have missed
    // a nonzero regressor.
    for (int64_t k = 0; k < 7; ++k) {
      if (k < first || k >= last) {
        EXPECT_EQ(coxDeBoor(t, k, 3, x), 0.0) << x << " " << k;
      }
    }
    // Only between t(3) and t(7) are all the regressors that overlap a point present; nearer the
    // ends some are missing and the sum falls below one.
    if (x >= t[3] && x <= t[7]) {
      EXPECT_NEAR(sum, 1.0, 1e-14);
    }
  }
}

TEST(CubicSplineRegressors, RegressorsMatrixAndProducts) {
  const CubicSplineRegressors atKnots(unevenKnots(), Vector(), 3, 0, 0);
  Matrix band, dense;
  // Point i is the knot t(i + 3), where only regressors i, i + 1 and i + 2 are nonzero. The matrix
  // therefore has its diagonal and two diagonals above it, which gives the bandwidth 2 and three
  // band rows.
  EXPECT_EQ(atKnots.calculateRegressorsMatrix(band), 2);
  EXPECT_EQ(band.rows, 3);
  atKnots.unpackRegressorsMatrix(band, 2, false, dense);
  ASSERT_EQ(dense.rows, 5);
  ASSERT_EQ(dense.cols, 7);
  for (int64_t i = 0; i < 5; ++i)
    for (int64_t r = 0; r < 7; ++r)
      EXPECT_NEAR(dense(i, r), coxDeBoor(atKnots.knots(), r, 3, atKnots.knots()[i + 3]), 1e-15);
  // The same points given explicitly take the general form: the zero at each knot is
  // dropped, so the band keeps three rows, and the matrix is the same.
  const CubicSplineRegressors explicitPoints(unevenKnots(), vec({0, 0.15, 0.45, 0.6, 1}), 3, 0, 0);
  Matrix band2, dense2, transposed;
  // The bandwidth is kept rather than assumed to be 2, since unpacking places the band rows by it.
  const int64_t ku = explicitPoints.calculateRegressorsMatrix(band2);
  EXPECT_EQ(band2.rows, 3);
  explicitPoints.unpackRegressorsMatrix(band2, ku, false, dense2);
  explicitPoints.unpackRegressorsMatrix(band2, ku, true, transposed);
  for (int64_t i = 0; i < 5; ++i)
    for (int64_t r = 0; r < 7; ++r) {
      EXPECT_NEAR(dense2(i, r), dense(i, r), 1e-15);
      // Exact equality is meant: both matrices are unpacked from the same band entries.
      EXPECT_EQ(transposed(r, i), dense2(i, r));
    }
  // Products against the dense matrix, every transposition.
  const CubicSplineRegressors sampled(unevenKnots(), vec({-0.1, 0, 0.3, 0.5, 0.5, 0.9, 1.2, 1.25, 1.29}), 3, 0, 0);
  // These points include one before the core knots, a repeated 0.5 and a cluster after 1. The last
  // one, point 8 at 1.29, touches regressors 4 to 6, so this band also reaches four diagonals
  // below the main one, which the matrix at the knots never does.
  Matrix sb, R;
  const int64_t sku = sampled.calculateRegressorsMatrix(sb);
  sampled.unpackRegressorsMatrix(sb, sku, false, R);  // 9 x 7
  for (const bool ta : {false, true})
    for (const bool tr : {false, true}) {
      // R is 9 x 7, so a has to supply 9 inner elements for R and 7 for R'; the result then has 7
      // or 9 columns.
      const int64_t inner = tr ? 7 : 9, outer = tr ? 9 : 7;
      Matrix a = ta ? Matrix(inner, 3) : Matrix(3, inner);
      for (int64_t i = 0; i < a.rows; ++i)
        for (int64_t j = 0; j < a.cols; ++j) a(i, j) = std::sin(1.0 + i + 2.0 * j);
      // The old contents matter: with the factor -1 the 0.5 contributes the -0.5 that the expected
      // value starts from.
      Matrix c(3, outer, 0.5);
      sampled.rightMultiplyByRegressorsMatrix(ta, tr, 2.0, a, sb, sku, -1.0, c);
      for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < outer; ++j) {
          double want = -0.5;
          for (int64_t k = 0; k < inner; ++k) want += 2.0 * (ta ? a(k, i) : a(i, k)) * (tr ? R(j, k) : R(k, j));
          EXPECT_NEAR(c(i, j), want, 1e-13) << ta << tr;
        }
      // One column too many has to be refused even when the factor 0 would discard the old
      // contents.
      Matrix wrong(3, outer + 1, 0.0);
      EXPECT_THROW(sampled.rightMultiplyByRegressorsMatrix(ta, tr, 1.0, a, sb, sku, 0.0, wrong),
                   linalg::UnconformedDimensions);
    }
}

TEST(CubicSplineRegressors, Resampling) {
  const CubicSplineRegressors r(unevenKnots(), vec({0, 0.1, 0.4, 0.5, 0.9, 1}), 3, 0.25, 1e-6);
  // resample hands over a new object that the caller owns. Asking for the present count of seven
  // keeps knots, points and smoothing.
  const std::unique_ptr<CubicSplineRegressors> same(r.resample(7, {}));
  for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(same->knots()[i], r.knots()[i]);
  EXPECT_EQ(same->points().size, 6);
  EXPECT_EQ(same->smoothing(), 0.25);
  // Three regressors: one core knot at the median, three extra knots half the range apart.
  const std::unique_ptr<CubicSplineRegressors> three(r.resample(3, {}));
  // Three regressors need 3 + 4 = 7 knots. The median of the points is (0.4 + 0.5) / 2 = 0.45. The
  // extra knots are counted from the ends of the point range, not from the median: 0 - 0.5, 0 - 1,
  // 0 - 1.5 and 1 + 0.5, 1 + 1, 1 + 1.5.
  const double want[7] = {-1.5, -1.0, -0.5, 0.45, 1.5, 2.0, 2.5};
  ASSERT_EQ(three->knots().size, 7);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(three->knots()[i], want[i], 1e-15) << i;
  // Five: core knots at the ends and the quantile 1/2; extra knots spaced like the
  // outermost core intervals, or by twice the range with improved extrapolation.
  const std::unique_ptr<CubicSplineRegressors> five(r.resample(5, {}));
  // Nine knots, with the core 0, 0.45, 1 at indices 3 to 5. The first core interval is 0.45 long,
  // so the knot before it is 0 - 0.45.
  EXPECT_NEAR(five->knots()[4], 0.45, 1e-15);
  EXPECT_NEAR(five->knots()[2], -0.45, 1e-15);
  const std::unique_ptr<CubicSplineRegressors> improved(
      r.resample(5, {{"/BSpline/ImprovedExtrapolation", toolbox::options::OptionValue(true)}}));
  // The points span a range of 1, so the nearest extra knot moves to 0 - 2 * 1.
  EXPECT_NEAR(improved->knots()[2], -2.0, 1e-15);
  // Returns the text attached to the exception, or "resampled" when nothing was thrown, so a
  // missing exception shows up as a plain string mismatch.
  auto message = [&](int64_t count, const CubicSplineRegressors& of) {
    try {
      std::unique_ptr<CubicSplineRegressors>(of.resample(count, {}));
    } catch (const ex::Exception& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("resampled");
  };
  EXPECT_EQ(message(2, r), "The number of BSPL regressors requested is too small: 2 (at least 3 regressors required)");
  // The count 4 would be large enough; it is the third constructor argument, 2 instead of 3, that
  // rules out resampling.
  EXPECT_EQ(message(4, CubicSplineRegressors(unevenKnots(), Vector(), 2, 0, 0)),
            "The BSPL tensor factor cannot be resampled.");
}

TEST(CubicSplineRegressors, StoredRecords) {
  using testing::Bytes;
  const CubicSplineRegressors r(unevenKnots(), vec({0, 0.5, 1}), 3, 0.25, 1e-6);
  Bytes bytes;
  {
    // The inner scope ends the writer before the bytes are read back.
    auto w = testing::writer(bytes);
    r.save(w.get());
  }
  auto load = [](const Bytes& b) {
    auto f = testing::reader(b);
    return std::unique_ptr<CubicSplineRegressors>(ObjectLoader<CubicSplineRegressors>::load(f.get()));
  };
  const auto back = load(bytes);
  EXPECT_EQ(back->smoothing(), 0.25);
  EXPECT_EQ(back->baseRegularization(), 1e-6);
  EXPECT_EQ(back->points().size, 3);
  for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(back->knots()[i], r.knots()[i]);
  // Version 1 stores the total weight: 5 and 2 give the smoothing 3.
  auto older = [&](const Vector& knots) {
    Bytes b;
    auto w = testing::writer(b);
    beginObjectSave(w.get(), "{0F7B91A3-9FD0-46c3-AC07-F8801597BF88}");
    const double total = 5, base = 2;
    vex::qx::ifile::raw_save<double>(w.get(), 1, &total);
    vex::qx::ifile::raw_save<double>(w.get(), 1, &base);
    linalg::saveVector(w.get(), knots);
    return b;
  };
  EXPECT_EQ(load(older(unevenKnots()))->smoothing(), 3.0);
  // Seven knots would do for three regressors, so the repeated 1 alone makes this record
  // unreadable: knots must strictly increase.
  EXPECT_THROW(load(older(vec({0, 1, 1, 2, 3, 4, 5}))), ex::IOStreamReadError);
  // Three knots are fewer than the five that a single cubic regressor spans.
  EXPECT_THROW(load(older(vec({0, 1, 2}))), ex::IOStreamReadError);
  // A NaN weight does not stop construction; it is reported only when the object is saved.
  const CubicSplineRegressors invalid(unevenKnots(), Vector(), 3, std::numeric_limits<double>::quiet_NaN(), 0);
  Bytes none;
  auto w = testing::writer(none);
  EXPECT_THROW(invalid.save(w.get()), ex::GeneralAlgorithmError);
}

// Knots -0.3, -0.2, ..., 1.3 (h = 0.1): thirteen regressors, the core knots 0 .. 1.
Vector uniformKnots() {
  // The knots are computed, so they carry rounding errors: the core knot meant to be 0 can miss it
  // by about 1e-16. Comparisons that depend on them need a tolerance.
  Vector t(17);
  for (int i = 0; i < 17; ++i) t[i] = -0.3 + 0.1 * i;
  return t;
}

TEST(CubicSplineSmoothing, PenaltyCovarianceAndNormalEquations) {
  const CubicSplineRegressors r(uniformKnots(), Vector(), 3, 0, 0);
  Matrix omega;
  r.calculatePenaltyMatrix(omega);
  // Row d holds the elements (c + d, c). Cubic regressors four or more apart share no interval, so
  // diagonals 0 to 3 are enough.
  ASSERT_EQ(omega.rows, 4);
  ASSERT_EQ(omega.cols, 13);
  // One sixth of the integral of B'' B'' inside [0, 1]: 4/(9 h^3) on the diagonal of a
  // regressor inside, -1/(4 h^3), 0 and 1/(36 h^3) beside it; the first regressor keeps
  // only the part of its support inside [0, 1].
  EXPECT_NEAR(omega(0, 0), 500.0 / 9, 1e-9);
  // With h = 0.1 the factor 1/h^3 is 1000, so 4/9 becomes 4000/9. Regressor 0 has only its last
  // interval inside [0, 1], which carries one eighth of the full integral: 500/9.
  EXPECT_NEAR(omega(0, 5), 4000.0 / 9, 1e-9);
  EXPECT_NEAR(omega(1, 5), -250.0, 1e-9);
  EXPECT_NEAR(omega(2, 5), 0.0, 1e-9);
  EXPECT_NEAR(omega(3, 5), 250.0 / 9, 1e-9);
  // The covariance by diagonals against the dense R'R.
  const CubicSplineRegressors sampled(uniformKnots(), vec({0, 0.05, 0.1, 0.33, 0.5, 0.51, 0.8, 0.95, 1}), 3, 0, 0);
  Matrix band, R, G;
  const int64_t ku = sampled.calculateRegressorsMatrix(band);
  sampled.unpackRegressorsMatrix(band, ku, false, R);
  // The bandwidth is not passed: two columns r and r + d meet at band rows that differ by d,
  // whatever the bandwidth is.
  CubicSplineRegressors::calculateCovariance(band, G);
  // Trailing diagonals that are entirely zero are dropped from G, so its row count depends on the
  // points and is not fixed at four.
  for (int64_t d = 0; d < G.rows; ++d)
    for (int64_t c = 0; c + d < 13; ++c) {
      double want = 0;
      for (int64_t i = 0; i < R.rows; ++i) want += R(i, c) * R(i, c + d);
      EXPECT_NEAR(G(d, c), want, 1e-15);
    }
  // The layouts of G + 2 Omega, and G alone for lambda 0.
  Matrix byColumns, byDiagonals, dense, alone;
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::BandByColumns, 2, G, omega, byColumns);
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::BandByDiagonals, 2, G, omega,
                                                        byDiagonals);
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::Dense, 2, G, omega, dense);
  // For lambda 0 the function returns before it reads the penalty, though the band width still
  // allows for it.
  CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::Dense, 0, G, omega, alone);
  // One element in its three layouts: for c = 3 and d = 2, element (5, 3) is at byColumns(3, 2),
  // at byDiagonals(2, 5), and in the dense matrix at both (5, 3) and (3, 5).
  for (int64_t d = 0; d < 4; ++d)
    for (int64_t c = 0; c + d < 13; ++c) {
      const double want = (d < G.rows ? G(d, c) : 0.0) + 2 * omega(d, c);
      EXPECT_EQ(byColumns(c, d), want);
      EXPECT_EQ(byDiagonals(d, c + d), want);
      EXPECT_EQ(dense(c + d, c), want);
      EXPECT_EQ(dense(c, c + d), want);
      EXPECT_EQ(alone(c + d, c), d < G.rows ? G(d, c) : 0.0);
    }
  // A scheme outside the enumeration is rejected before the output is allocated.
  EXPECT_THROW(CubicSplineRegressors::calculateRegularizedCovariance(
                   static_cast<CubicSplineRegressors::MatrixStoreScheme>(7), 1, G, omega, dense),
               ex::UnknownEnumerator);
}

TEST(CubicSplineSmoothing, CoefficientsAndVariabilityOfALine) {
  // A line is a spline without roughness: every smoothing weight fits it exactly.
  Vector points(40);
  Matrix y(40, 2);
  for (int i = 0; i < 40; ++i) {
    points[i] = i / 39.0;
    y(i, 0) = 2 * points[i] + 1;
    y(i, 1) = std::sin(6 * points[i]);
  }
  // Even for smoothing 0 the base regularization 1e-9 is added to the penalty weight. It does not
  // disturb the line, whose second derivative is zero.
  for (const double smoothing : {0.0, 1e-3, 10.0}) {
    const CubicSplineRegressors r(uniformKnots(), points, 3, smoothing, 1e-9);
    Matrix c;
    ASSERT_TRUE(r.calculateCoefficients(y, c));
    ASSERT_EQ(c.rows, 13);
    for (int i = 0; i < 40; ++i) {
      double v[4];
      // The point 1 is moved just below 1 to stay in the last core interval; the spline is
      // continuous, so the value does not change at this tolerance.
      const int64_t s =
          r.calculateNonzeroRegressors(points[i] == 1 ? std::nextafter(1.0, 0.0) : points[i], v, 1, nullptr, 0);
      double f = 0;
      for (int64_t k = std::max<int64_t>(s, 0); k < std::min<int64_t>(13, s + 4); ++k)
        f += v[k - std::max<int64_t>(s, 0)] * c(k, 0);
      EXPECT_NEAR(f, y(i, 0), 1e-8) << smoothing << " " << i;
    }
    // Here the vectors are the columns of y, used without cloning. The result is the mean over
    // both columns of c' Omega c, where c are the coefficients fitted to a column.
    const std::unique_ptr<CubicSplineRegressors::Variability> line(r.createVariabilityCalculator(y, false, false));
    const double lineAndSine = line->calculate(smoothing);
    // The same line as a single row, this time cloned by the calculator, exercises the row-wise
    // access.
    Matrix onlyLine(1, 40);
    for (int i = 0; i < 40; ++i) onlyLine(0, i) = y(i, 0);
    const std::unique_ptr<CubicSplineRegressors::Variability> straight(
        r.createVariabilityCalculator(onlyLine, true, true));
    const double rough = straight->calculate(smoothing);
    // The quadratic form of a line is zero up to rounding and could come out slightly negative;
    // calculate clamps a negative mean to 0.
    EXPECT_GE(rough, 0.0);
    EXPECT_LE(rough, 1e-9);
    // The sine column has curvature, so averaging it in must raise the result.
    EXPECT_GT(lineAndSine, rough);
  }
  const CubicSplineRegressors r(uniformKnots(), points, 3, 0, 1e-9);
  // Without vectors the result is 0 before anything is factorized.
  EXPECT_EQ(std::unique_ptr<CubicSplineRegressors::Variability>(r.createVariabilityCalculator(Matrix(), false, true))
                ->calculate(1.0),
            0.0);
  const CubicSplineRegressors invalid(uniformKnots(), points, 3, std::numeric_limits<double>::quiet_NaN(), 0);
  Matrix untouched(1, 1, 5.0);
  // The validity test comes first, so on failure the output matrix keeps its old contents.
  EXPECT_FALSE(invalid.calculateCoefficients(y, untouched));
  EXPECT_EQ(untouched(0, 0), 5.0);
  EXPECT_THROW(invalid.createVariabilityCalculator(y, false, false), ex::WrongDataException);
}

// The generalized singular values of (R, S) for a square root S of Omega, from reference
// LAPACK: alpha_i^2 / beta_i^2 over the pairs with beta_i clear of the null space of
// Omega (the straight lines), ascending.
std::vector<double> referenceSingularRatios(const Matrix& R, const Matrix& Omega) {
  const int m = static_cast<int>(Omega.rows), p = static_cast<int>(R.rows);
  std::vector<double> V(static_cast<std::size_t>(m * m)), mu(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) V[std::size_t(i + j * m)] = Omega(i, j);
  // A work size of -1 makes the first dsyev_ call a query: it computes nothing but the best size,
  // returned in query. The trailing ones in these calls are the lengths of the character arguments
  // that Fortran expects.
  int lwork = -1, info = 0;
  double query = 0;
  dsyev_("V", "U", &m, V.data(), &m, mu.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(std::max(lwork, 4 * m + p)));
  dsyev_("V", "U", &m, V.data(), &m, mu.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  // S = diag(sqrt(mu)) V', column-major.
  std::vector<double> S(static_cast<std::size_t>(m * m)), A(static_cast<std::size_t>(p * m));
  // Then S'S = V diag(mu) V' = Omega. Eigenvalues of the null space may come out slightly negative
  // through rounding, and the square root would turn them into NaN without the clamp at 0.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      S[std::size_t(i + j * m)] = std::sqrt(std::max(mu[std::size_t(i)], 0.0)) * V[std::size_t(j + i * m)];
  // dggsvd_ overwrites its inputs and expects column-major storage, so R is copied.
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < m; ++j) A[std::size_t(i + j * p)] = R(i, j);
  int k = 0, l = 0, one = 1;
  std::vector<double> alpha(static_cast<std::size_t>(m)), beta(static_cast<std::size_t>(m)), dummy(1);
  std::vector<int> iwork(static_cast<std::size_t>(m));
  // The length follows the rule of dggsvd, max(3n, m, p) + n, where its n is the column count m
  // here, its m is p, and its p is m.
  std::vector<double> gwork(static_cast<std::size_t>(std::max(3 * m, std::max(m, p)) + m));
  // No orthogonal factors are requested; the dummies with leading dimension 1 only fill their
  // places in the argument list.
  dggsvd_("N", "N", "N", &p, &m, &m, &k, &l, A.data(), &p, S.data(), &m, alpha.data(), beta.data(), dummy.data(), &one,
          dummy.data(), &one, dummy.data(), &one, gwork.data(), iwork.data(), &info, 1, 1, 1);
  EXPECT_EQ(info, 0);
  std::vector<double> ratios;
  // The first k pairs have beta = 0 and so an infinite ratio; the threshold removes them together
  // with those that are zero only up to rounding.
  for (int i = 0; i < k + l; ++i)
    if (beta[std::size_t(i)] > 1e-6) ratios.push_back(std::pow(alpha[std::size_t(i)] / beta[std::size_t(i)], 2));
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

TEST(CubicSplineSmoothing, FactorizationOfTheRegressorsAndThePenalty) {
  // Fewer points than regressors (the core knots) and more (points of their own).
  const Vector knots = vec({-0.3, -0.2, -0.1, 0, 0.1, 0.25, 0.45, 0.7, 1, 1.3, 1.6, 1.9});
  Vector points(15);
  // The exponent 1.4 keeps the points in [0, 1] but crowds them towards 0, so the spacing is
  // uneven.
  for (int64_t i = 0; i < 15; ++i) points[i] = std::pow(static_cast<double>(i) / 14, 1.4);
  const CubicSplineRegressors cases[] = {CubicSplineRegressors(knots, Vector(), 3, 0.0, 1e-3),
                                         CubicSplineRegressors(knots, points, 3, 0.0, 1e-3)};
  for (const CubicSplineRegressors& r : cases) {
    SCOPED_TRACE(r.pointsCount());
    CubicSplineRegressors::FactorizationData data;
    r.calculateFactorization(data);
    Matrix band, R, penalty, Omega;
    const int64_t ku = r.calculateRegressorsMatrix(band);
    r.unpackRegressorsMatrix(band, ku, false, R);
    r.calculatePenaltyMatrix(penalty);
    // A zero covariance with weight 1 leaves the penalty alone, expanded from its band to a full
    // symmetric matrix.
    CubicSplineRegressors::calculateRegularizedCovariance(CubicSplineRegressors::Dense, 1.0, Matrix(1, 8, 0.0), penalty,
                                                          Omega);
    // Twelve knots give m = 8 regressors. The first case has the six core knots as points, so P =
    // 6 and t = 6; the second has P = 15 and t = 8.
    const int64_t P = R.rows, m = 8, t = std::min(P, m);
    ASSERT_EQ(data.u.rows, P);
    ASSERT_EQ(data.u.cols, P);
    ASSERT_EQ(data.alpha.size, t);
    ASSERT_EQ(data.beta.size, m);
    ASSERT_EQ(data.q.rows, m);
    ASSERT_EQ(data.q.cols, m);
    ASSERT_EQ(data.rTransposed.rows, m);
    // U and Q orthogonal, T' lower triangular.
    for (int64_t i = 0; i < P; ++i)
      for (int64_t j = 0; j < P; ++j) {
        double s = 0;
        for (int64_t c = 0; c < P; ++c) s += data.u(c, i) * data.u(c, j);
        EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < m; ++j) {
        double s = 0;
        for (int64_t c = 0; c < m; ++c) s += data.q(c, i) * data.q(c, j);
        EXPECT_NEAR(s, i == j ? 1 : 0, 1e-12);
        if (j > i) {
          // Exactly zero, not merely small: the factorization starts from a zero matrix and fills
          // only the lower triangle.
          EXPECT_EQ(data.rTransposed(i, j), 0.0);
        }
      }
    // TQ' (rows i: sum_c T(i, c) Q(j, c)).
    Matrix TQ(m, m, 0.0);
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < m; ++j)
        for (int64_t c = 0; c < m; ++c) TQ(i, j) += data.rTransposed(c, i) * data.q(j, c);
    // R = U D1 T Q' and Omega = Q T' diag(lambda) T Q'.
    for (int64_t p = 0; p < P; ++p)
      for (int64_t j = 0; j < m; ++j) {
        double s = 0;
        // D1 has nonzero entries only on its first t diagonal places, so the later columns of U
        // and rows of T do not contribute.
        for (int64_t i = 0; i < t; ++i) s += data.u(p, i) * data.alpha[i] * TQ(i, j);
        EXPECT_NEAR(s, R(p, j), 1e-12) << p << " " << j;
      }
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < m; ++j) {
        double s = 0;
        // data.beta already holds the squares of the LAPACK values, so it enters once here,
        // whereas alpha has to be squared wherever R'R is formed.
        for (int64_t c = 0; c < m; ++c) s += TQ(c, i) * data.beta[c] * TQ(c, j);
        EXPECT_NEAR(s, Omega(i, j), 1e-9 * std::fabs(Omega(0, 0))) << i << " " << j;
      }
    // The generalized singular values are those of reference LAPACK.
    std::vector<double> ratios;
    for (int64_t i = 0; i < m; ++i) {
      // With fewer points than regressors the pairs from t on have no alpha; they count as 0 and
      // give the ratio 0.
      const double a = i < t ? data.alpha[i] : 0.0;
      // The limit 1e-12 is the square of the 1e-6 used in the reference, because beta is squared
      // here.
      if (data.beta[i] > 1e-12) ratios.push_back(a * a / data.beta[i]);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::vector<double> expected = referenceSingularRatios(R, Omega);
    // The sizes must agree before the element loop indexes both lists.
    ASSERT_EQ(ratios.size(), expected.size());
    for (std::size_t i = 0; i < ratios.size(); ++i)
      EXPECT_NEAR(ratios[i], expected[i], 1e-8 * std::max(1.0, expected[i])) << i;
    // The smoothing fit through the factorization is the banded one.
    Matrix y(P, 1), banded;
    for (int64_t p = 0; p < P; ++p) y(p, 0) = std::cos(3.0 * static_cast<double>(p));
    ASSERT_TRUE(r.calculateCoefficients(y, banded));
    const double w = r.baseRegularization() + r.smoothing();
    std::vector<double> x(static_cast<std::size_t>(m), 0.0), c(static_cast<std::size_t>(m), 0.0);
    // With c = Q z and x = T z the normal equations (R'R + w Omega) c = R'y become diagonal:
    // (alpha^2 + w beta) x = alpha U'y. For k >= t the right side is 0, and so is x. Here w = 1e-3
    // + 0.
    for (int64_t k = 0; k < m; ++k) {
      double projected = 0;
      for (int64_t p = 0; p < P && k < t; ++p) projected += data.alpha[k] * data.u(p, k) * y(p, 0);
      x[std::size_t(k)] = projected / (w * data.beta[k] + (k < t ? data.alpha[k] * data.alpha[k] : 0.0));
    }
    // T z = x by back substitution on T' (lower), then c = Q z.
    std::vector<double> z(static_cast<std::size_t>(m));
    // T is upper triangular and is read as T(i, j) = T'(j, i), so the last unknown is found first
    // and each row uses those already solved.
    for (int64_t i = m - 1; i >= 0; --i) {
      double s = x[std::size_t(i)];
      for (int64_t j = i + 1; j < m; ++j) s -= data.rTransposed(j, i) * z[std::size_t(j)];
      z[std::size_t(i)] = s / data.rTransposed(i, i);
    }
    for (int64_t i = 0; i < m; ++i) {
      for (int64_t j = 0; j < m; ++j) c[std::size_t(i)] += data.q(i, j) * z[std::size_t(j)];
      EXPECT_NEAR(c[std::size_t(i)], banded(i, 0), 1e-9 * (1 + std::fabs(banded(i, 0)))) << i;
    }
  }
}

TEST(CubicSplineCalculator, EvaluatesDescribesAndStores) {
  // Two outputs over seven regressors: the second all zero.
  Matrix c(2, 7, 0.0);
  // The calculator takes one row per output and one column per regressor, the transpose of what
  // calculateCoefficients returns. Row 0 runs from 1 to 4.
  for (int r = 0; r < 7; ++r) c(0, r) = 1.0 + 0.5 * r;
  const CubicSplineRegressors regressors(unevenKnots(), Vector(), 3, 0.25, 1e-6);
  auto calculator = std::make_shared<CubicSplineCalculator>(regressors, c);
  ASSERT_TRUE(calculator->isUsable());
  double f[2], g[2], v[4], d[4];
  // The last point lies past the core knots, where fewer than four regressors remain.
  for (const double x : {0.0, 0.3, 0.6, 1.0, 1.25}) {
    ASSERT_TRUE(calculator->calculate(x, f, 1, g, 1));
    const int64_t s = regressors.calculateNonzeroRegressors(x, v, 1, d, 1);
    double want = 0, slope = 0;
    for (int64_t k = std::max<int64_t>(s, 0); k < std::min<int64_t>(7, s + 4); ++k) {
      want += c(0, k) * v[k - std::max<int64_t>(s, 0)];
      slope += c(0, k) * d[k - std::max<int64_t>(s, 0)];
    }
    EXPECT_DOUBLE_EQ(f[0], want);
    EXPECT_DOUBLE_EQ(g[0], slope);
    EXPECT_EQ(f[1], 0.0);
  }
  // At and beyond the last knot: zeros and false.
  EXPECT_FALSE(calculator->calculate(2.2, f, 1, g, 1));
  EXPECT_EQ(f[0], 0.0);
  // An output whose coefficients are all zero is reported as constant.
  EXPECT_EQ(calculator->variableInfo(SomeFunction::VariableCausality::Output, 1).variability,
            SomeFunction::VariableVariability::Constant);
  EXPECT_EQ(calculator->variableInfo(SomeFunction::VariableCausality::Output, 0).variability,
            SomeFunction::VariableVariability::Continuous);

  const std::unique_ptr<SomeFunction> function(CubicSplineFunction::create(calculator));
  const double x = 0.6;
  double fx[2], gx[2];
  EXPECT_TRUE(function->calc(&x, 1, fx, 1, gx, 1, GradientXMajor));
  calculator->calculate(0.6, f, 1, g, 1);
  EXPECT_EQ(fx[0], f[0]);
  EXPECT_EQ(gx[0], g[0]);
  const double last = 2.2;
  // At the last knot the calculator itself returns false, but the function wrapped around it still
  // returns true and delivers the zeros.
  EXPECT_TRUE(function->calc(&last, 1, fx, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(fx[0], 0.0);
  try {
    function->calc(&x, 1, fx, 1, gx, 1, static_cast<GradientOutputOrder>(2));
    // Reached only if the unknown order was accepted without an exception.
    ADD_FAILURE() << "evaluated";
  } catch (const ex::UnknownEnumerator& e) {
    EXPECT_EQ(ex::attachedOrEmpty<ex::TagName>(e), "gradient matrix order");
  }
  // Eight coefficient columns do not match the seven regressors.
  EXPECT_THROW(CubicSplineFunction::create(std::make_shared<CubicSplineCalculator>(regressors, Matrix(2, 8, 1.0))),
               ex::WrongDataException);
  EXPECT_THROW(CubicSplineFunction::create(nullptr), ex::NullPointerException);

  // A function record with regressors of the second layout loads, and saves again in the
  // current layout, ten bytes longer (the extra-knot count and the empty points).
  testing::Bytes old, again;
  {
    // The records nest from the outside in: the function, its calculator, then the regressors,
    // followed by the coefficients that belong to the calculator.
    auto w = testing::writer(old);
    beginObjectSave(w.get(), "{79F269DC-7975-4080-B548-1EBF80FF7E4A}");
    beginObjectSave(w.get(), "{B0358F52-D647-4ca6-8B34-28F21DBF76C4}");
    beginObjectSave(w.get(), "{FD0A4757-81A4-4c8c-8973-9971C7F7B81B}");
    const double weights[2] = {0.25, 1e-6};
    vex::qx::ifile::raw_save<double>(w.get(), 1, &weights[0]);
    vex::qx::ifile::raw_save<double>(w.get(), 1, &weights[1]);
    linalg::saveVector(w.get(), unevenKnots());
    linalg::saveMatrix(w.get(), c);
  }
  auto r = testing::reader(old);
  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(r.get()));
  loaded->calc(&x, 1, fx, 1, nullptr, 0, GradientFMajor);
  // f[0] still holds the calculator's value at 0.6 from above, so the loaded record must reproduce
  // it.
  EXPECT_EQ(fx[0], f[0]);
  {
    auto w = testing::writer(again);
    loaded->save(w.get());
  }
  EXPECT_EQ(again.size(), old.size() + 10);
  // Coefficients that do not fit the regressors are damaged data.
  testing::Bytes bad;
  {
    auto w = testing::writer(bad);
    beginObjectSave(w.get(), "{B0358F52-D647-4ca6-8B34-28F21DBF76C4}");
    regressors.save(w.get());
    linalg::saveMatrix(w.get(), Matrix(1, 6, 0.0));
  }
  // The same kind of mismatch that create reports as wrong data is a read error when it comes from
  // a stream.
  auto rb = testing::reader(bad);
  EXPECT_THROW(ObjectLoader<CubicSplineCalculator>::load(rb.get()), ex::IOStreamReadError);
}

}  // namespace
}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
