// Principal component analysis against the singular value decomposition of reference
// LAPACK, the truncation rule, compression round trips, Jacobians against finite
// differences, reconstruction errors against a direct computation, and the refusals.

#include "tarn/pca/BasicPca.h"

#include "linalg/Exceptions.h"
#include "linalg/lapack/ReferenceEigenSvd.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/Topology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using qv::k4core::pca::basic_pca;
using qv::k4core::pca::createBasicPca;

using Pca = std::unique_ptr<basic_pca>;
Pca analysis(const la::Matrix& sample, const std::vector<double>& scales = {}) {
  Pca p(createBasicPca());
  p->create(sample, scales.empty() ? nullptr : scales.data(), 1);
  return p;
}

// Points whose columns have spreads 4, 3, 2, 1, 0.5, ... around offsets, so that the
// eigenvalues are well apart.
la::Matrix spreadSample(int64_t n, int64_t d, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  la::Matrix m(n, d);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < d; ++j) m(i, j) = 10.0 * j - 3 + std::pow(0.7, static_cast<double>(j)) * 4 * u(gen);
  // Mix the columns a little so the directions are not the axes.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = d - 1; j > 0; --j) m(i, j) += 0.3 * m(i, j - 1);
  return m;
}

struct Reference {
  std::vector<double> eigenvalues;              // non-increasing
  std::vector<std::vector<double>> directions;  // unit vectors in the scaled space
};

// The SVD of the centred, scaled sample (reference LAPACK): eigenvalues sigma^2 / N and the
// right singular vectors.
Reference referenceAnalysis(const la::Matrix& x, const std::vector<double>& scales) {
  const int n = static_cast<int>(x.rows), d = static_cast<int>(x.cols), k = std::min(n, d);
  std::vector<double> mean(static_cast<std::size_t>(d), 0.0);
  for (int j = 0; j < d; ++j) {
    for (int i = 0; i < n; ++i) mean[std::size_t(j)] += x(i, j);
    mean[std::size_t(j)] /= n;
  }
  std::vector<double> a(static_cast<std::size_t>(n) * d);  // column-major n x d
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < d; ++j)
      a[std::size_t(j) * n + i] = (x(i, j) - mean[std::size_t(j)]) * (scales.empty() ? 1.0 : scales[std::size_t(j)]);
  std::vector<double> s(static_cast<std::size_t>(k)), vt(static_cast<std::size_t>(k) * d);
  double dummy = 0, query = 0;
  int one = 1, info = 0, lwork = -1;
  dgesvd_("N", "S", &n, &d, a.data(), &n, s.data(), &dummy, &one, vt.data(), &k, &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgesvd_("N", "S", &n, &d, a.data(), &n, s.data(), &dummy, &one, vt.data(), &k, work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  Reference r;
  for (int j = 0; j < k; ++j) {
    r.eigenvalues.push_back(s[std::size_t(j)] * s[std::size_t(j)] / n);
    std::vector<double> v(static_cast<std::size_t>(d));
    for (int i = 0; i < d; ++i) v[std::size_t(i)] = vt[std::size_t(i) * k + j];
    r.directions.push_back(v);
  }
  return r;
}

void expectMatchesReference(const basic_pca& p, const Reference& r, const std::string& what) {
  SCOPED_TRACE(what);
  const int64_t d = p.mean.size;
  ASSERT_EQ(p.basis.rows, d);
  ASSERT_EQ(p.basis.cols, p.eigenvalues.size);
  ASSERT_LE(p.eigenvalues.size, static_cast<int64_t>(r.eigenvalues.size()));
  for (int64_t j = 0; j < p.eigenvalues.size; ++j) {
    EXPECT_NEAR(p.eigenvalues[j], r.eigenvalues[std::size_t(j)], 1e-12 * r.eigenvalues[0]) << j;
    if (j > 0) {
      EXPECT_GE(p.eigenvalues[j - 1], p.eigenvalues[j]);
    }
    double dot = 0, norm = 0;
    for (int64_t i = 0; i < d; ++i) {
      dot += p.basis(i, j) * r.directions[std::size_t(j)][std::size_t(i)];
      norm += p.basis(i, j) * p.basis(i, j);
    }
    EXPECT_NEAR(norm, 1.0, 1e-12) << j;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9) << j;  // the sign is free
  }
}

TEST(BasicPca, AgreesWithTheReferenceDecompositionByBothRoutes) {
  struct Case {
    int64_t n, d;
    std::vector<double> scales;
  } cases[] = {{40, 5, {}},   {40, 5, {2.0, 0.5, 1.0, 3.0, 1.5}},       {3, 6, {}}, {4, 7, {1, 2, 3, 4, 5, 6, 7}},
               {200, 12, {}}, {200, 12, std::vector<double>(12, 0.25)}, {7, 6, {}}};
  for (const Case& c : cases) {
    const la::Matrix x = spreadSample(c.n, c.d, static_cast<unsigned>(c.n * 31 + c.d));
    const Pca p = analysis(x, c.scales);
    const std::string what = std::to_string(c.n) + " x " + std::to_string(c.d) + (c.scales.empty() ? "" : " scaled");
    expectMatchesReference(*p, referenceAnalysis(x, c.scales), what);
    // Spread data keep every direction the sample has.
    EXPECT_EQ(p->eigenvalues.size, c.n < c.d ? c.n - 1 : c.d) << what;
    for (int64_t j = 0; j < c.d; ++j) {
      double s = 0;
      for (int64_t i = 0; i < c.n; ++i) s += x(i, j);
      EXPECT_NEAR(p->mean[j], s / static_cast<double>(c.n), 1e-13 * std::fabs(s / static_cast<double>(c.n))) << what;
    }
  }
}

TEST(BasicPca, BothRoutesGiveTheSameAnalysis) {
  // Six points in five variables go through the covariance, the same points with two more,
  // constant variables through the singular value decomposition.
  const la::Matrix x = spreadSample(6, 5, 11);
  la::Matrix wider(6, 7);
  for (int64_t i = 0; i < 6; ++i) {
    for (int64_t j = 0; j < 5; ++j) wider(i, j) = x(i, j);
    wider(i, 5) = 2.5;
    wider(i, 6) = -1;
  }
  const Pca a = analysis(x), b = analysis(wider);
  ASSERT_EQ(a->eigenvalues.size, 5);
  ASSERT_EQ(b->eigenvalues.size, 5);
  for (int64_t j = 0; j < 5; ++j) {
    EXPECT_NEAR(a->eigenvalues[j], b->eigenvalues[j], 1e-12 * a->eigenvalues[0]);
    double dot = 0;
    for (int64_t i = 0; i < 5; ++i) dot += a->basis(i, j) * b->basis(i, j);
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9);
    EXPECT_NEAR(b->basis(5, j), 0.0, 1e-12);  // the constant variables contribute nothing
    EXPECT_NEAR(b->basis(6, j), 0.0, 1e-12);
  }
}

// Points far from the origin compared with their spread: the covariance is formed from the
// centred points, so the eigenvalues keep their precision.
TEST(BasicPca, LargeOffsetsKeepThePrecisionOfTheCovariance) {
  la::Matrix x = spreadSample(50, 4, 13);
  for (int64_t i = 0; i < x.rows; ++i)
    for (int64_t j = 0; j < x.cols; ++j) x(i, j) += 1e8 * (j + 1);
  const Pca p = analysis(x);
  expectMatchesReference(*p, referenceAnalysis(x, {}), "offset 1e8");
  EXPECT_EQ(p->eigenvalues.size, 4);
}

TEST(BasicPca, TruncationRule) {
  using qv::k4core::pca::details::keptComponents;
  const auto v = [](std::vector<double> values) {
    la::Vector r(static_cast<int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) r[int64_t(i)] = values[i];
    return r;
  };
  struct Case {
    std::vector<double> eigenvalues;
    int64_t kept;
  } cases[] = {
      {{4, 1, 1e-17, 0}, 2},  // threshold: the machine epsilon
      {{0.5, 1e-17, 0}, 1},   // threshold: half the machine epsilon
      {{0.5, 1.2e-16, 0}, 2},
      {{7}, 1},  // one eigenvalue is never cut
      {{0}, 1},
      {{}, 0},
      {{0, 0, 0}, 3},  // threshold 0: only negative values are cut
      {{0, -1e-300, 0}, 1},
      {{1, 1e-20, 1}, 1},  // the walk stops at the first small value
      {{-2, -3}, 1},
      {{1e6, 2.3e-16, 2.2e-16}, 2},  // the threshold never exceeds the epsilon
  };
  for (const Case& c : cases) EXPECT_EQ(keptComponents(v(c.eigenvalues)), c.kept) << c.eigenvalues.size();
}

TEST(BasicPca, DocumentedSmallSamples) {
  // Two equal points: eigenvalues 0, 0, both kept (the threshold is 0).
  const Pca two = analysis(la::Matrix(2, 3, 0.0));
  EXPECT_EQ(two->eigenvalues.size, 2);
  // Two points 2 apart along the first axis: variance 1 (divided by N).
  la::Matrix apart(2, 3, 5.0);
  apart(0, 0) = -1;
  apart(1, 0) = 1;
  const Pca p = analysis(apart);
  ASSERT_EQ(p->eigenvalues.size, 1);
  EXPECT_NEAR(p->eigenvalues[0], 1.0, 1e-15);
  EXPECT_NEAR(std::fabs(p->basis(0, 0)), 1.0, 1e-15);
  // One point: one component of eigenvalue 0 with some unit direction.
  const Pca single = analysis(la::Matrix(1, 4, 3.0));
  ASSERT_EQ(single->eigenvalues.size, 1);
  EXPECT_EQ(single->eigenvalues[0], 0.0);
  double norm = 0;
  for (int64_t i = 0; i < 4; ++i) norm += single->basis(i, 0) * single->basis(i, 0);
  EXPECT_NEAR(norm, 1.0, 1e-15);
  // Constant variables only (covariance route): every eigenvalue 0 is kept.
  const Pca flat = analysis(la::Matrix(5, 3, -2.0));
  EXPECT_EQ(flat->eigenvalues.size, 3);
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(flat->eigenvalues[j], 0.0);
  // Creating again replaces everything.
  Pca again(createBasicPca());
  EXPECT_EQ(again->mean.size, 0);
  again->create(spreadSample(30, 4, 3), std::vector<double>(4, 2.0).data(), 1);
  again->create(apart, nullptr, 1);
  EXPECT_EQ(again->scales.size, 0);
  EXPECT_EQ(again->inverseScales.size, 0);
  EXPECT_EQ(again->mean.size, 3);
  EXPECT_NEAR(again->eigenvalues[0], 1.0, 1e-15);
  EXPECT_THROW(again->create(la::Matrix(0, 3), nullptr, 1), ex::WrongArgumentException);
}

TEST(BasicPca, CompressAndDecompress) {
  const la::Matrix x = spreadSample(50, 4, 5);
  for (const bool scaled : {false, true}) {
    const std::vector<double> scales = scaled ? std::vector<double>{2, 0.5, 4, 1} : std::vector<double>();
    const Pca p = analysis(x, scales);
    ASSERT_EQ(p->eigenvalues.size, 4);
    // Strided input and output: k = d = I round trips.
    double point[8] = {1, 0, 12, 0, 18, 0, 33, 0}, y[4], back[8] = {};
    p->compress(4, point, 2, y, 1);
    p->decompress(4, y, 1, back, 2);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[2 * i], point[2 * i], 1e-12) << scaled << i;
    // The coordinates are the projections of the scaled centred point.
    for (int64_t j = 0; j < 4; ++j) {
      double c = 0;
      for (int64_t i = 0; i < 4; ++i) c += p->basis(i, j) * (point[2 * i] - p->mean[i]) * (scaled ? scales[i] : 1.0);
      EXPECT_NEAR(y[j], c, 1e-12);
    }
    // Fewer coordinates: the leading ones, and a reconstruction from them.
    double y2[2];
    p->compress(2, point, 2, y2, 1);
    EXPECT_EQ(y2[0], y[0]);
    EXPECT_EQ(y2[1], y[1]);
    // The mean maps to zero coordinates and back.
    double origin[4];
    p->compress(4, p->mean.data, p->mean.stride, origin, 1);
    for (double c : origin) EXPECT_EQ(c, 0.0);
  }
}

TEST(BasicPca, CoordinatesBeyondTheKeptComponentsAreZero) {
  // Three points in five variables keep two components.
  const Pca p = analysis(spreadSample(3, 5, 8));
  ASSERT_EQ(p->eigenvalues.size, 2);
  const double x[5] = {1, 2, 3, 4, 5};
  double y[5] = {9, 9, 9, 9, 9};
  p->compress(5, x, 1, y, 1);
  EXPECT_EQ(y[2], 0.0);
  EXPECT_EQ(y[3], 0.0);
  EXPECT_EQ(y[4], 0.0);
  double a[5], b[5];
  const double padded[5] = {y[0], y[1], 100, -7, 3};
  p->decompress(5, y, 1, a, 1);
  p->decompress(5, padded, 1, b, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]);
  double gradient[25];
  std::fill(gradient, gradient + 25, 9.0);
  p->gradCompress(5, x, 1, gradient, 5, 1);
  for (int j = 2; j < 5; ++j)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(gradient[j * 5 + i], 0.0);
  std::fill(gradient, gradient + 25, 9.0);
  p->gradDecompress(5, y, 1, gradient, 5, 1);
  for (int i = 0; i < 5; ++i)
    for (int j = 2; j < 5; ++j) EXPECT_EQ(gradient[i * 5 + j], 0.0);
}

TEST(BasicPca, ScalesOfZeroDropTheirVariable) {
  const la::Matrix x = spreadSample(20, 3, 9);
  for (const double tiny : {0.0, 4.450147717014403e-308, -4.450147717014403e-308}) {
    const Pca p = analysis(x, {1.0, tiny, 2.0});
    EXPECT_EQ(p->inverseScales[1], 0.0);
    EXPECT_EQ(p->inverseScales[2], 0.5);
    double a[3] = {1, 2, 3}, b[3] = {1, -50, 3}, ya[3], yb[3], back[3];
    p->compress(3, a, 1, ya, 1);
    p->compress(3, b, 1, yb, 1);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(ya[j], yb[j]);
    p->decompress(3, ya, 1, back, 1);
    EXPECT_EQ(back[1], p->mean[1]);
  }
  // Just above the limit the inverse exists.
  const Pca p = analysis(x, {1.0, std::nextafter(4.450147717014403e-308, 1.0), 2.0});
  EXPECT_GT(p->inverseScales[1], 0.0);
}

TEST(BasicPca, JacobiansAgainstFiniteDifferences) {
  const la::Matrix x = spreadSample(30, 4, 21);
  const Pca p = analysis(x, {1.5, 0.5, 2.0, 1.0});
  const double x0[4] = {1, 8, 17, 30};
  const double h = 1e-4;
  for (const long k : {1L, 3L, 4L}) {
    // Outputs in rows (ldOut 4, ldIn 1) and in columns (ldOut 1, ldIn k).
    for (const bool rows : {true, false}) {
      const int64_t ldOut = rows ? 4 : 1, ldIn = rows ? 1 : k;
      std::vector<double> g(16, 7.0);
      p->gradCompress(k, x0, 1, g.data(), ldOut, ldIn);
      for (int i = 0; i < 4; ++i) {
        double up[4], down[4], yu[4], yd[4];
        std::copy(x0, x0 + 4, up);
        std::copy(x0, x0 + 4, down);
        up[i] += h;
        down[i] -= h;
        p->compress(k, up, 1, yu, 1);
        p->compress(k, down, 1, yd, 1);
        for (long j = 0; j < k; ++j) EXPECT_NEAR(g[std::size_t(j * ldOut + i * ldIn)], (yu[j] - yd[j]) / (2 * h), 1e-8);
      }
      const double y0[4] = {0.5, -1, 2, 0.25};
      const int64_t dOut = rows ? k : 1, dIn = rows ? 1 : 4;
      std::vector<double> gd(16, 7.0);
      p->gradDecompress(k, y0, 1, gd.data(), dOut, dIn);
      for (long j = 0; j < k; ++j) {
        double up[4], down[4], xu[4], xd[4];
        std::copy(y0, y0 + 4, up);
        std::copy(y0, y0 + 4, down);
        up[j] += h;
        down[j] -= h;
        p->decompress(k, up, 1, xu, 1);
        p->decompress(k, down, 1, xd, 1);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(gd[std::size_t(i * dOut + j * dIn)], (xu[i] - xd[i]) / (2 * h), 1e-8);
      }
    }
  }
}

template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    const std::string* m = ex::attached<ex::TagMessage>(e);
    return m ? *m : std::string();
  } catch (...) {
    return "<other exception>";
  }
  return "<nothing thrown>";
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The batches against compress and decompress point by point, bit for bit: both routes,
// k below, at and above the kept components, a zero scale, a point at the mean (every
// scaled centred value zero, which compression skips) and counts around the four points
// the wide unit takes at once, with rows wider than the variables.
TEST(BasicPca, BatchesHaveTheBitsOfPointByPointCalls) {
  struct Case {
    int64_t n, d;
    std::vector<double> scales;
    long k;
  } cases[] = {{40, 5, {}, 2}, {40, 5, {}, 5}, {40, 7, {1.5, 0, 2, 0.25, 1, 3, 0.5}, 3},
               {3, 6, {}, 4},  {30, 9, {}, 9}, {12, 4, {2, 2, 2, 2}, 1}};
  for (const Case& c : cases) {
    const la::Matrix x = spreadSample(c.n, c.d, static_cast<unsigned>(7 * c.n + c.d));
    const Pca p = analysis(x, c.scales);
    for (const int64_t count : {1, 3, 4, 9}) {
      const std::string what = std::to_string(c.n) + " x " + std::to_string(c.d) + " k " + std::to_string(c.k) +
                               " count " + std::to_string(count);
      const int64_t ld = c.d + 3, ly = c.k + 2;
      std::vector<double> points(static_cast<std::size_t>(count * ld), -1.0);
      for (int64_t q = 0; q < count; ++q)
        for (int64_t i = 0; i < c.d; ++i)
          points[std::size_t(q * ld + i)] = q == 1 ? p->mean[i] : x((q * 5) % c.n, i) + 0.25 * q;
      std::vector<double> y(static_cast<std::size_t>(count * ly), 7.0), back(points.size(), 7.0),
          round(points.size(), 7.0);
      p->compressRows(c.k, points.data(), ld, count, y.data(), ly);
      p->decompressRows(c.k, y.data(), ly, count, back.data(), ld);
      p->reconstruct(c.k, points.data(), ld, count, round.data(), ld);
      for (int64_t q = 0; q < count; ++q) {
        std::vector<double> y1(static_cast<std::size_t>(c.k)), x1(static_cast<std::size_t>(c.d));
        p->compress(c.k, points.data() + q * ld, 1, y1.data(), 1);
        for (int64_t j = 0; j < c.k; ++j)
          EXPECT_TRUE(sameBits(y[std::size_t(q * ly + j)], y1[std::size_t(j)])) << what << " point " << q << " y" << j;
        EXPECT_EQ(y[std::size_t(q * ly + c.k)], 7.0) << what;
        p->decompress(c.k, y1.data(), 1, x1.data(), 1);
        for (int64_t i = 0; i < c.d; ++i) {
          EXPECT_TRUE(sameBits(back[std::size_t(q * ld + i)], x1[std::size_t(i)]))
              << what << " point " << q << " x" << i;
          EXPECT_TRUE(sameBits(round[std::size_t(q * ld + i)], x1[std::size_t(i)]))
              << what << " point " << q << " x" << i;
        }
        EXPECT_EQ(back[std::size_t(q * ld + c.d)], 7.0) << what;
      }
    }
  }
  const Pca p = analysis(spreadSample(10, 3, 2));
  double buffer[6] = {};
  EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->compressRows(4, buffer, 3, 1, buffer, 3); }),
            "The compressed vector dimensionality given (4) is out of valid range [1, 3]");
  EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->decompressRows(0, buffer, 3, 1, buffer, 3); }),
            "The compressed vector dimensionality given (0) is out of valid range [1, 3]");
  EXPECT_THROW(p->reconstruct(2, nullptr, 3, 2, buffer, 3), ex::NullPointerException);
}

TEST(BasicPca, Refusals) {
  const Pca p = analysis(spreadSample(10, 3, 2));
  double x[3] = {1, 2, 3}, y[4], g[16];
  for (const long k : {0L, 4L}) {
    const std::string range =
        "The compressed vector dimensionality given (" + std::to_string(k) + ") is out of valid range [1, 3]";
    // The range comes before the pointers.
    EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->compress(k, nullptr, 1, nullptr, 1); }), range);
    EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->decompress(k, y, 1, x, 1); }), range);
    EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->gradCompress(k, x, 1, g, 3, 1); }), range);
    EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] { p->gradDecompress(k, y, 1, g, 3, 1); }), range);
  }
  EXPECT_THROW(p->compress(2, nullptr, 1, y, 1), ex::NullPointerException);
  EXPECT_THROW(p->compress(2, x, 1, nullptr, 1), ex::NullPointerException);
  EXPECT_THROW(p->decompress(2, nullptr, 1, x, 1), ex::NullPointerException);
  EXPECT_EQ(messageOf<ex::NullPointerException>([&] { p->gradCompress(2, nullptr, 1, g, 3, 1); }),
            "NULL pointer to the original vector given");
  EXPECT_EQ(messageOf<ex::NullPointerException>([&] { p->gradDecompress(2, y, 1, nullptr, 3, 1); }),
            "NULL pointer to the gradient matrix given");
  EXPECT_EQ(messageOf<la::UnconformedDimensions>([&] { p->reconstructionErrors(la::Matrix(2, 4)); }),
            "Invalid uncompressed vector size: 4 != 3");
  // An empty analysis refuses every k.
  const Pca empty(createBasicPca());
  EXPECT_THROW(empty->compress(1, x, 1, y, 1), la::UnconformedDimensions);
}

// The reconstruction error from j + 1 components, computed point by point.
double directError(const basic_pca& p, const la::Matrix& s, int64_t components) {
  const int64_t d = s.cols;
  double sum = 0;
  std::vector<double> y(static_cast<std::size_t>(d)), back(static_cast<std::size_t>(d));
  for (int64_t i = 0; i < s.rows; ++i) {
    p.compress(static_cast<long>(components), s.rowPtr(i), 1, y.data(), 1);
    p.decompress(static_cast<long>(components), y.data(), 1, back.data(), 1);
    for (int64_t c = 0; c < d; ++c) {
      // A variable without inverse scale reconstructs nothing and counts as zero.
      const double r = p.inverseScales.size && p.inverseScales[c] == 0 ? 0.0 : s(i, c) - back[std::size_t(c)];
      sum += r * r;
    }
  }
  return std::sqrt(sum / static_cast<double>(s.rows * d));
}

TEST(BasicPca, ReconstructionErrors) {
  const la::Matrix x = spreadSample(60, 5, 17), other = spreadSample(25, 5, 18);
  for (const bool scaled : {false, true}) {
    const Pca p = analysis(x, scaled ? std::vector<double>{1, 2, 0.5, 0, 3} : std::vector<double>());
    const la::Vector own = p->sampleReconstructionErrors, fresh = p->reconstructionErrors(other);
    ASSERT_EQ(own.size, 5);
    for (int64_t j = 0; j < p->eigenvalues.size; ++j) {
      EXPECT_NEAR(own[j], directError(*p, x, j + 1), 1e-12) << scaled << j;
      EXPECT_NEAR(fresh[j], directError(*p, other, j + 1), 1e-12) << scaled << j;
      if (j > 0) {
        EXPECT_LE(own[j], own[j - 1] + 1e-12);
      }
    }
    const int64_t kept = p->eigenvalues.size;
    for (int64_t j = kept; j < 5; ++j) EXPECT_EQ(own[j], own[kept - 1]);
  }
  // With every component kept the creating sample reconstructs exactly.
  const Pca full = analysis(x);
  ASSERT_EQ(full->eigenvalues.size, 5);
  EXPECT_NEAR(full->sampleReconstructionErrors[4], 0.0, 1e-12);
  // Deviations whose squares overflow: the norms scale with them.
  la::Matrix huge = x.clone();
  for (int64_t i = 0; i < huge.rows; ++i)
    for (int64_t j = 0; j < huge.cols; ++j) huge(i, j) = full->mean[j] + (x(i, j) - full->mean[j]) * 1e160;
  const la::Vector e = full->reconstructionErrors(huge);
  for (int64_t j = 0; j < 4; ++j) EXPECT_NEAR(e[j], 1e160 * full->sampleReconstructionErrors[j], 1e-10 * e[j]) << j;
  EXPECT_TRUE(std::isfinite(e[4]));
}

// The residual norms of the points of x after 1, 2, ... components, as the analysis
// defines them: per point and component j, the coordinate from the centred point itself,
// the running residual less it times direction j, and each residual entry in the data's
// units added to component j's norm (running scale and scaled sum of squares, zeros
// skipped).
std::vector<double> definedNorms(const basic_pca& p, const la::Matrix& x) {
  const int64_t d = p.mean.size, kept = p.basis.cols;
  std::vector<double> scale(static_cast<std::size_t>(kept), 0.0), sum(static_cast<std::size_t>(kept), 1.0);
  std::vector<double> e(static_cast<std::size_t>(d)), r(static_cast<std::size_t>(d));
  for (int64_t q = 0; q < x.rows; ++q) {
    for (int64_t i = 0; i < d; ++i)
      r[size_t(i)] = e[size_t(i)] = (x(q, i) - p.mean[i]) * (p.scales.size ? p.scales[i] : 1.0);
    for (int64_t j = 0; j < kept; ++j) {
      double c = 0;
      for (int64_t i = 0; i < d; ++i) c += e[size_t(i)] * p.basis(i, j);
      for (int64_t i = 0; i < d; ++i) {
        r[size_t(i)] -= c * p.basis(i, j);
        const double v = r[size_t(i)] * (p.inverseScales.size ? p.inverseScales[i] : 1.0);
        if (v == 0) continue;
        const double a = std::fabs(v);
        double& s = scale[size_t(j)];
        double& t = sum[size_t(j)];
        if (s < a) {
          t = 1 + t * (s / a) * (s / a);
          s = a;
        } else {
          t += (a / s) * (a / s);
        }
      }
    }
  }
  std::vector<double> norms(static_cast<std::size_t>(kept));
  for (int64_t j = 0; j < kept; ++j) norms[size_t(j)] = scale[size_t(j)] * std::sqrt(sum[size_t(j)]);
  return norms;
}

// Both units of the error pass against the definition, bit for bit: widths around the
// four lanes and eight variables of the wide unit, a basis that is not orthonormal,
// scales with a zero, and entries that are zero, huge, tiny, infinite or NaN.
TEST(BasicPca, ErrorPassOfBothUnitsHasTheDefinedBits) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const bool wide = qv::toolbox::parallel::hasAvx();
  for (const int64_t d : {1, 3, 6, 8, 9, 13}) {
    for (const int64_t kept : {int64_t(1), std::min<int64_t>(d, 4), std::min<int64_t>(d, 5), d}) {
      for (const bool scaled : {false, true}) {
        Pca p(createBasicPca());
        p->basis = la::Matrix(d, kept);
        p->mean = la::Vector(d);
        for (int64_t i = 0; i < d; ++i) {
          p->mean[i] = u(gen);
          for (int64_t j = 0; j < kept; ++j) p->basis(i, j) = u(gen);
        }
        if (scaled) {
          p->scales = la::Vector(d);
          p->inverseScales = la::Vector(d);
          for (int64_t i = 0; i < d; ++i) {
            p->scales[i] = i == d / 2 ? 0.0 : 0.5 + std::fabs(u(gen));
            p->inverseScales[i] = p->scales[i] == 0 ? 0.0 : 1.0 / p->scales[i];
          }
        }
        la::Matrix x(40, d);
        for (int64_t q = 0; q < x.rows; ++q)
          for (int64_t i = 0; i < d; ++i) x(q, i) = 3 * u(gen);
        // A point at the mean, a huge point after a small one, a tiny one after a huge one.
        for (int64_t i = 0; i < d; ++i) {
          x(4, i) = p->mean[i];
          x(10, i) = 1e200 * u(gen);
          x(11, i) = p->mean[i] + 1e-300 * u(gen);
        }
        la::Matrix special = x.clone();
        special(20, d - 1) = std::numeric_limits<double>::infinity();
        special(30, 0) = std::nan("");
        for (const la::Matrix* sample : {&x, &special}) {
          const std::vector<double> expected = definedNorms(*p, *sample);
          for (const bool unit : {false, wide}) {
            const qv::k4core::pca::details::ErrorPass pass(*p, unit);
            std::vector<double> norms(static_cast<std::size_t>(kept), -1.0);
            pass.accumulate(*p, *sample, 0, sample->rows, norms.data());
            for (int64_t j = 0; j < kept; ++j) {
              // A NaN is a NaN whatever its sign: which operand's NaN an operation passes
              // on follows the compiler's order of the operands.
              if (std::isnan(norms[size_t(j)]) && std::isnan(expected[size_t(j)])) continue;
              uint64_t a, b;
              std::memcpy(&a, &norms[size_t(j)], 8);
              std::memcpy(&b, &expected[size_t(j)], 8);
              EXPECT_EQ(a, b) << "d " << d << " kept " << kept << " scaled " << scaled << " wide " << unit
                              << " special " << (sample == &special) << " j " << j << ": " << norms[size_t(j)] << " vs "
                              << expected[size_t(j)];
            }
          }
        }
      }
    }
  }
}

TEST(BasicPca, MeanAlongDimension) {
  la::Matrix x(2, 3);
  const double v[6] = {1, 2, 3, 5, 8, 13};
  for (int i = 0; i < 6; ++i) x(i / 3, i % 3) = v[i];
  const la::Matrix columns = qv::k4core::pca::meanAlongDimension(x, 0);
  ASSERT_EQ(columns.rows, 1);
  ASSERT_EQ(columns.cols, 3);
  EXPECT_DOUBLE_EQ(columns(0, 0), 3);
  EXPECT_DOUBLE_EQ(columns(0, 1), 5);
  EXPECT_DOUBLE_EQ(columns(0, 2), 8);
  const la::Matrix rows = qv::k4core::pca::meanAlongDimension(x, 1);
  ASSERT_EQ(rows.rows, 2);
  ASSERT_EQ(rows.cols, 1);
  EXPECT_DOUBLE_EQ(rows(0, 0), 2);
  EXPECT_DOUBLE_EQ(rows(1, 0), 26.0 / 3);
  for (const int other : {2, -1}) {
    const la::Matrix all = qv::k4core::pca::meanAlongDimension(x, other);
    ASSERT_EQ(all.rows, 1);
    ASSERT_EQ(all.cols, 1);
    EXPECT_DOUBLE_EQ(all(0, 0), 16.0 / 3);
  }
}

TEST(BasicPca, RegressorsMatrixOfTheDesignModels) {
  namespace opt = qv::toolbox::options;
  la::Matrix x(3, 2);
  const double v[6] = {2, 3, -1, 1, 0.5, 3};
  for (int i = 0; i < 6; ++i) x(i / 2, i % 2) = v[i];
  struct Case {
    const char* name;
    int model;
    std::string categorical;
    std::vector<std::vector<double>> rows;  // the terms at each point, written out
  };
  const Case cases[] = {
      {"Linear", 3, "[]", {{1, 2, 3}, {1, -1, 1}, {1, 0.5, 3}}},
      {"Interaction", 7, "[]", {{1, 2, 3, 6}, {1, -1, 1, -1}, {1, 0.5, 3, 1.5}}},
      {"PureQuadratic", 11, "[]", {{1, 2, 3, 4, 9}, {1, -1, 1, 1, 1}, {1, 0.5, 3, 0.25, 9}}},
      {"Quadratic", 15, "[]", {{1, 2, 3, 6, 4, 9}, {1, -1, 1, -1, 1, 1}, {1, 0.5, 3, 1.5, 0.25, 9}}},
      // Input 1 categorical with the levels 1 and 3: an indicator of 3 instead of its value,
      // no square.
      {"Quadratic, input 1 categorical", 15, "[1]", {{1, 2, 1, 2, 4}, {1, -1, 0, 0, 1}, {1, 0.5, 1, 0.5, 0.25}}},
      // Both categorical, no constant: indicators of 0.5 and 2 for input 0, of 3 for input 1.
      {"linear terms only, both categorical", 2, "[0, 1]", {{0, 1, 1}, {0, 0, 0}, {1, 0, 1}}},
  };
  for (const Case& c : cases) {
    const opt::OptionsMap options{{"/RSM/CategoricalVariables", opt::OptionValue(c.categorical)}};
    const la::Matrix r = qv::k4core::pca::calculateRegressorsMatrix(x, c.model, options);
    ASSERT_EQ(r.rows, 3) << c.name;
    ASSERT_EQ(r.cols, static_cast<int64_t>(c.rows[0].size())) << c.name;
    for (int64_t i = 0; i < 3; ++i)
      for (int64_t t = 0; t < r.cols; ++t) EXPECT_EQ(r(i, t), c.rows[size_t(i)][size_t(t)]) << c.name << " " << i << t;
  }
  // Without the option no input is categorical.
  const la::Matrix plain = qv::k4core::pca::calculateRegressorsMatrix(x, 15, {});
  EXPECT_EQ(plain.cols, 6);
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] {
              qv::k4core::pca::calculateRegressorsMatrix(
                  x, 3, {{"/RSM/CategoricalVariables", opt::OptionValue(std::string("[2]"))}});
            }),
            "Invalid index of categorical variable given: 2. Valid range is [0, 2)");
  const std::string unknown = "Can't create design model requested: 0x10 (0x10 flags are unknown)";
  EXPECT_EQ(messageOf<ex::WrongArgumentException>([&] {
              qv::k4core::pca::calculateRegressorsMatrix(x, 16, {});
            }).substr(0, unknown.size()),
            unknown);
}

}  // namespace
