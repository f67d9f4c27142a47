// Batch covariance and derivative matrices over point sets: identical to point-by-point
// values for both storage schemes, the symmetric and the tiled paths, on one and on many
// worker threads; the scheme and dimension checks.

#include "linalg/Kernels.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/gp/CovarianceTestSupport.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::CblasColwise;
using linalg::CblasRowwise;
using testing::kindCases;

// n points of d components, one per row.
linalg::Matrix points(int64_t n, int64_t d, int seed) {
  linalg::Matrix m(n, d);
  for (int64_t i = 0; i < n; ++i) {
    const std::vector<double> p = testing::point(d, seed + static_cast<int>(i));
    for (int64_t j = 0; j < d; ++j) m(i, j) = p[static_cast<std::size_t>(j)];
  }
  return m;
}

linalg::Matrix transposed(const linalg::Matrix& m) {
  linalg::Matrix t(m.cols, m.rows);
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) t(j, i) = m(i, j);
  return t;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using Element = std::function<double(const double*, const double*)>;

// Every element of the result equals the point-pair value bit for bit.
void expectElements(const linalg::Matrix& X, const linalg::Matrix& Y, const linalg::Matrix& result,
                    const Element& element, const std::string& what) {
  ASSERT_EQ(X.rows, result.rows) << what;
  ASSERT_EQ(Y.rows, result.cols) << what;
  int wrong = 0;
  for (int64_t i = 0; i < X.rows; ++i)
    for (int64_t j = 0; j < Y.rows; ++j)
      if (!sameBits(element(X.rowPtr(i), Y.rowPtr(j)), result(i, j)) && ++wrong < 4)
        ADD_FAILURE() << what << " (" << i << ", " << j << ")";
}

class ThreadCount : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { par::setMaxThreads(GetParam()); }
  void TearDown() override { par::setMaxThreads(-1); }
};

TEST_P(ThreadCount, BatchesEqualPointPairValues) {
  for (const auto& c : kindCases()) {
    const auto k = c.make(c.parameters);
    const linalg::Matrix X = points(37, c.d, 1), Y = points(20, c.d, 100);
    const linalg::Matrix Xc = transposed(X), Yc = transposed(Y);
    const Element value = [&](const double* x, const double* y) { return k->calc(x, 1, y, 1); };
    linalg::Matrix r;
    k->batchCalc(CblasRowwise, X, CblasRowwise, Y, r);
    expectElements(X, Y, r, value, c.name + " R/R");
    k->batchCalc(CblasColwise, Xc, CblasRowwise, Y, r);
    expectElements(X, Y, r, value, c.name + " C/R");
    k->batchCalc(CblasRowwise, X, CblasColwise, Yc, r);
    expectElements(X, Y, r, value, c.name + " R/C");
    // The set with itself: the symmetric path, an exact mirror.
    k->batchCalc(CblasRowwise, X, CblasRowwise, X, r);
    expectElements(X, X, r, value, c.name + " symmetric");
    k->batchCalc(CblasColwise, Xc, CblasColwise, Xc, r);
    expectElements(X, X, r, value, c.name + " symmetric columns");
    for (std::size_t a = 0; a < c.parameters.size(); ++a) {
      const int64_t p = static_cast<int64_t>(a);
      const Element derivative = [&](const double* x, const double* y) {
        return k->derivativeByParameter(p, x, 1, y, 1);
      };
      k->batchDerivativeByParameter(p, CblasRowwise, X, CblasColwise, Yc, r);
      expectElements(X, Y, r, derivative, c.name + " derivative " + std::to_string(a));
      k->batchDerivativeByParameter(p, CblasRowwise, X, CblasRowwise, X, r);
      expectElements(X, X, r, derivative, c.name + " symmetric derivative " + std::to_string(a));
    }
  }
}

// The squared weighted L_p kernel where its sum is large: pairs whose covariance is
// subnormal, zero by rounding or beyond the sums the exponential takes, and pairs of
// equal components (zero terms), in sets of odd and even sizes, mostly not multiples of 8.
TEST_P(ThreadCount, SquaredKernelBatchKeepsPairValuesFarApart) {
  for (const int64_t d : {1, 3, 8}) {
    const std::vector<double> theta(static_cast<std::size_t>(d), 0.5 * std::log(40.0));
    const CovarianceExpARDCalculator k(2.0, d, theta.data(), 1);
    for (const int64_t n : {1, 2, 7, 9, 23, 24}) {
      linalg::Matrix X(n, d), Y(n + 3, d);
      // Spacings of about 4.3 give sums from 0 to several thousand; every third point
      // repeats components of the one before it.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < d; ++j)
          X(i, j) = i % 3 == 2 ? X(i - 1, j) : 4.3 * static_cast<double>(i) * (j % 2 ? -0.5 : 1.0) + 0.1 * j;
      for (int64_t i = 0; i < Y.rows; ++i)
        for (int64_t j = 0; j < d; ++j) Y(i, j) = 4.31 * static_cast<double>(i) - 2.0 + 0.05 * j;
      const Element value = [&](const double* x, const double* y) { return k.calc(x, 1, y, 1); };
      const std::string what = "d=" + std::to_string(d) + " n=" + std::to_string(n);
      linalg::Matrix r;
      k.batchCalc(CblasRowwise, X, CblasRowwise, X, r);
      expectElements(X, X, r, value, what + " symmetric");
      k.batchCalc(CblasRowwise, X, CblasColwise, transposed(Y), r);
      expectElements(X, Y, r, value, what + " R/C");
      k.batchCalc(CblasColwise, transposed(X), CblasRowwise, Y, r);
      expectElements(X, Y, r, value, what + " C/R");
    }
  }
}

// Each path of the squared weighted L_p kernel (pair by pair, 256- and 512-bit units where
// the processor has them) against calc pair by pair, on sets whose sizes end groups of
// vectors anywhere: sums that need the exponential everywhere, sums far apart (groups
// proved zero by their plain sums, mixed groups, subnormal and rounded-to-zero values),
// and terms that are zero (equal components, a zero weight), infinite or NaN, or negative
// (a weight read from a file is taken as it is); the first step of the scaled sum treats
// each of them on its own.
TEST_P(ThreadCount, SquaredKernelPathsKeepThePairValues) {
  struct Case {
    std::string name;
    int64_t d;
    std::function<double(int64_t, int64_t)> component;
    std::function<void(CovarianceExpARDCalculator&)> weights;
  };
  const auto unchanged = [](CovarianceExpARDCalculator&) {};
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"near", 8, [](int64_t i, int64_t j) { return std::sin(1.7 * static_cast<double>(i) + 0.9 * j); }, unchanged},
      {"near d=1", 1, [](int64_t i, int64_t) { return std::cos(0.37 * static_cast<double>(i)); }, unchanged},
      {"near d=2", 2, [](int64_t i, int64_t j) { return std::sin(0.61 * static_cast<double>(i * (j + 1))); },
       unchanged},
      {"far", 6, [](int64_t i, int64_t j) { return (i % 3 == 2 ? 0.0 : 4.3) * static_cast<double>(i) + 0.1 * j; },
       [](CovarianceExpARDCalculator& k) { k.variance[2] = 40.0; }},
      {"equal first components, zero weight", 3,
       [](int64_t i, int64_t j) { return j == 0 ? 1.0 : 0.3 * static_cast<double>(i % 7) - j; },
       [](CovarianceExpARDCalculator& k) { k.variance[1] = 0.0; }},
      {"infinite and NaN components", 3,
       [=](int64_t i, int64_t j) { return i % 11 == 3 && j == 0   ? inf
                                          : i % 13 == 5 && j == 2 ? nan
                                                                  : 0.1 * i; },
       unchanged},
      {"infinite weight", 2, [](int64_t i, int64_t j) { return static_cast<double>((i % 4) * (j + 1)); },
       [=](CovarianceExpARDCalculator& k) { k.variance[0] = inf; }},
      {"negative first weight", 4, [](int64_t i, int64_t j) { return 0.2 * static_cast<double>(i % 9) + 0.01 * j; },
       [](CovarianceExpARDCalculator& k) { k.variance[0] = -0.3; }},
      {"negative later weight", 4, [](int64_t i, int64_t j) { return 0.2 * static_cast<double>(i % 9) - 0.07 * j; },
       [](CovarianceExpARDCalculator& k) { k.variance[3] = -2.0; }},
  };
  for (const auto& c : cases) {
    const std::vector<double> theta(static_cast<std::size_t>(c.d), -0.5);
    CovarianceExpARDCalculator k(2.0, c.d, theta.data(), 1);
    c.weights(k);
    for (const int64_t n : {1, 3, 8, 13, 31, 33, 70}) {
      linalg::Matrix X(n, c.d), Y(n + 5, c.d);
      for (int64_t i = 0; i < n + 5; ++i)
        for (int64_t j = 0; j < c.d; ++j) {
          if (i < n) X(i, j) = c.component(i, j);
          Y(i, j) = c.component(i + 2, j) * 0.9;
        }
      const Element value = [&](const double* x, const double* y) { return k.calc(x, 1, y, 1); };
      for (const int lanes : {1, 4, 8}) {
        if ((lanes == 4 && !linalg::details::avxSupported()) || (lanes == 8 && !linalg::details::avx512Supported()))
          continue;
        const std::string what = c.name + " n=" + std::to_string(n) + " lanes " + std::to_string(lanes);
        linalg::Matrix r;
        k.batchCalcWith(lanes, CblasRowwise, X, CblasRowwise, X, r);
        expectElements(X, X, r, value, what + " symmetric");
        k.batchCalcWith(lanes, CblasRowwise, X, CblasColwise, transposed(Y), r);
        expectElements(X, Y, r, value, what + " R/C");
      }
    }
  }
}

// The mirror of the symmetric batches over sizes below, at and across its tiles, in
// storage with padded rows: the upper triangle gets the lower one's values, the lower
// triangle and the padding keep theirs.
TEST_P(ThreadCount, MirrorCopiesTheLowerTriangleOnly) {
  for (const int64_t n : {0, 1, 5, 64, 65, 130, 257, 700}) {
    const int64_t ld = n + 3;
    std::vector<double> a(static_cast<std::size_t>(std::max<int64_t>(1, n * ld)));
    for (std::size_t e = 0; e < a.size(); ++e) a[e] = static_cast<double>(e) + 0.25;
    const std::vector<double> before = a;
    linalg::copyLowerToUpper(n, a.data(), ld);
    int wrong = 0;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < ld; ++j) {
        const auto at = static_cast<std::size_t>(i * ld + j);
        const double expected = j > i && j < n ? before[static_cast<std::size_t>(j * ld + i)] : before[at];
        if (!sameBits(a[at], expected) && ++wrong < 4) ADD_FAILURE() << "n=" << n << " (" << i << ", " << j << ")";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndMany, ThreadCount, ::testing::Values(1, 8));

// Points so far apart that the squares of two or more input distances overflow: the
// weighted L_p and Mahalanobis covariances are +0 there, the periodic and additive ones
// (which do not vanish while some inputs stay near) finite and non-negative, by calc and
// by every batch path, and no gradient holds a NaN. The rows reach two and three infinite
// terms, finite terms whose running sum overflows before an infinite one, and an infinite
// first term.
TEST(CovarianceBatch, KernelsVanishWhereSquaredDistancesOverflow) {
  std::vector<testing::KindCase> kinds = kindCases();
  kinds.push_back({"Wlp p=2 unit weights", 3, {0.0, 0.0, 0.0, 2.0}, testing::ardFactory(3)});
  kinds.push_back({"Wlp p=2 d=8", 8, {0.1, -0.4, 0.3, -0.2, 0.0, 0.2, 0.5, -0.1, 2.0}, testing::ardFactory(8)});
  const std::vector<std::vector<double>> far = {{1e200, -1e200, 0.2}, {1e154, -1e154, 0.2},       {1e300, 1e300, 1e300},
                                                {-1e300, 1e300, 0.5}, {1.3e154, -1.3e154, 1e200}, {1e200, 0.3, -1e200},
                                                {0.4, 1e160, 1e160}};
  for (const auto& c : kinds) {
    const auto k = c.make(c.parameters);
    // Each far row in the first three components, its far ones first where the kind has
    // fewer inputs, the others ordinary; 19 rows so that the vector groups end anywhere.
    linalg::Matrix X(19, c.d), Y = points(21, c.d, 7);
    for (int64_t i = 0; i < X.rows; ++i) {
      std::vector<double> row = far[static_cast<std::size_t>(i) % far.size()];
      std::stable_partition(row.begin(), row.end(), [](double v) { return std::fabs(v) >= 1e150; });
      for (int64_t j = 0; j < c.d; ++j)
        X(i, j) = j < 3 ? row[static_cast<std::size_t>(j)]
                        : 0.3 * static_cast<double>(j % 4) - 0.1 * static_cast<double>(i % 3);
    }
    const bool vanishing = c.name.rfind("Wlp", 0) == 0 || c.name.rfind("Mahalanobis", 0) == 0;
    const auto expectFar = [&](double v, const std::string& what) {
      if (!vanishing) {
        EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << c.name << " " << what << ": " << v;
      } else {
        EXPECT_TRUE(sameBits(0.0, v)) << c.name << " " << what << ": " << v;
      }
    };
    std::vector<double> g(static_cast<std::size_t>(c.d));
    for (int64_t i = 0; i < X.rows; ++i)
      for (int64_t j = 0; j < Y.rows; ++j) {
        const std::string at = "row " + std::to_string(i) + " against " + std::to_string(j);
        expectFar(k->calc(X.rowPtr(i), 1, Y.rowPtr(j), 1), at);
        k->calcGradient(X.rowPtr(i), 1, Y.rowPtr(j), 1, g.data(), 1);
        for (const double v : g) EXPECT_FALSE(std::isnan(v)) << c.name << " gradient " << at;
      }
    const auto* ard = dynamic_cast<const CovarianceExpARDCalculator*>(k.get());
    for (const int lanes : {0, 1, 4, 8}) {
      if ((lanes == 4 && !linalg::details::avxSupported()) || (lanes == 8 && !linalg::details::avx512Supported()) ||
          (lanes != 0 && !ard))
        continue;
      linalg::Matrix r;
      if (lanes == 0)
        k->batchCalc(CblasRowwise, X, CblasColwise, transposed(Y), r);
      else
        ard->batchCalcWith(lanes, CblasRowwise, X, CblasColwise, transposed(Y), r);
      for (int64_t i = 0; i < X.rows; ++i)
        for (int64_t j = 0; j < Y.rows; ++j)
          expectFar(r(i, j), "batch of lanes " + std::to_string(lanes) + " (" + std::to_string(i) + ", " +
                                 std::to_string(j) + ")");
    }
  }
}

// One input: the covariance is exp(-w delta^2) exactly, also where that is subnormal,
// rounds to zero or the product overflows.
TEST(CovarianceBatch, SquaredKernelOfOneInputIsTheExponential) {
  const double w = 2.0;
  const double theta = 0.5 * std::log(w);
  const CovarianceExpARDCalculator k(2.0, 1, &theta, 1);
  ASSERT_EQ(w, k.variance[0]);
  for (const double sum : {0.0, 1.0, 700.0, 708.5, 744.0, 745.1, 745.2, 745.9, 746.0, 746.5, 747.0, 800.0, 1e300}) {
    const double delta = std::sqrt(sum / w);
    const double y = 0.0;
    const double expected = std::exp(-(w * (delta * delta)));
    EXPECT_TRUE(sameBits(expected, k.calc(&delta, 1, &y, 1))) << sum;
  }
  const double huge = 1e200, y = 0.0;
  EXPECT_TRUE(sameBits(0.0, k.calc(&huge, 1, &y, 1)));
}

template <class E>
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(CovarianceBatch, SchemesAndDimensionsAreChecked) {
  const auto cases = kindCases();
  const auto k = cases[5].make(cases[5].parameters);  // Mahalanobis, d = 3: its own derivative batch too
  ASSERT_EQ(3, k->sizeX());
  const linalg::Matrix X = points(4, 3, 0);
  linalg::Matrix r(2, 2, 5.0);
  const auto bad = static_cast<linalg::CBLAS_STOREV>(0);
  using Call =
      std::function<void(linalg::CBLAS_STOREV, const linalg::Matrix&, linalg::CBLAS_STOREV, const linalg::Matrix&)>;
  const std::vector<std::pair<std::string, Call>> calls = {
      {"values", [&](auto sx, const auto& x, auto sy, const auto& y) { k->batchCalc(sx, x, sy, y, r); }},
      {"derivatives",
       [&](auto sx, const auto& x, auto sy, const auto& y) { k->batchDerivativeByParameter(1, sx, x, sy, y, r); }}};
  for (const auto& call : calls) {
    r = linalg::Matrix(2, 2, 5.0);
    EXPECT_EQ("Unknown enumerator for samples storing scheme of matrix X",
              messageOf<ex::WrongArgumentException>([&] { call.second(bad, X, bad, X); }))
        << call.first;
    EXPECT_EQ("Unknown enumerator for samples storing scheme of matrix Y",
              messageOf<ex::WrongArgumentException>([&] { call.second(CblasRowwise, X, bad, X); }))
        << call.first;
    EXPECT_EQ("Invalid dimensionality of matrix X: 4-by-3 (3-by-N expected)",
              messageOf<ex::WrongArgumentException>([&] { call.second(CblasColwise, X, CblasRowwise, X); }))
        << call.first;
    EXPECT_EQ("Invalid dimensionality of matrix Y: 3-by-4 (N-by-3 expected)",
              messageOf<ex::WrongArgumentException>([&] { call.second(CblasRowwise, X, CblasRowwise, transposed(X)); }))
        << call.first;
    EXPECT_EQ(
        "Invalid dimensionality of matrix X: 0-by-0 (N-by-3 expected)",
        messageOf<ex::WrongArgumentException>([&] { call.second(CblasRowwise, linalg::Matrix(), CblasRowwise, X); }))
        << call.first;
    EXPECT_EQ(2, r.rows) << "a refused call leaves the result alone";
    EXPECT_EQ(5.0, r(0, 0));
    call.second(CblasRowwise, linalg::Matrix(0, 3), CblasRowwise, X);
    EXPECT_EQ(0, r.rows);
    EXPECT_EQ(4, r.cols);
  }
}

TEST(CovarianceBatch, ResultOfTheRightShapeKeepsItsStorage) {
  const auto cases = kindCases();
  const auto k = cases[0].make(cases[0].parameters);
  const linalg::Matrix X = points(9, 3, 0), Y = points(11, 3, 50);
  linalg::Matrix r(9, 11, std::numeric_limits<double>::quiet_NaN());
  const double* storage = r.data;
  k->batchCalc(CblasRowwise, X, CblasRowwise, Y, r);
  EXPECT_EQ(storage, r.data);
  expectElements(
      X, Y, r, [&](const double* x, const double* y) { return k->calc(x, 1, y, 1); }, "reused");
  // A Mahalanobis parameter below the diagonal: all zeros without evaluation.
  const auto m = cases[5].make(cases[5].parameters);
  m->batchDerivativeByParameter(3, CblasRowwise, X, CblasRowwise, Y, r);
  EXPECT_EQ(storage, r.data);
  for (int64_t i = 0; i < 9; ++i)
    for (int64_t j = 0; j < 11; ++j) EXPECT_EQ(0.0, r(i, j));
  EXPECT_THROW(m->batchDerivativeByParameter(9, CblasRowwise, X, CblasRowwise, Y, r), ex::WrongArgumentException);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
