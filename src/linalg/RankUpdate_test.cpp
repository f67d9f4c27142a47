#include "linalg/Kernels.h"
#include "linalg/SyrkStairs.h"
#include "linalg/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(SyrkTest, SelectedTriangleMatchesNaiveAndOtherTriangleKeepsItsBits) {
  for (int64_t n : {1, 3, 127, 128, 129, 300})
    for (int f = 0; f < 4; ++f) {
      const bool lower = f & 1, trans = f & 2;
      const int64_t k = 37 + n % 5;
      Matrix A = trans ? randomMatrix(k, n, 5 + f) : randomMatrix(n, k, 5 + f);
      Matrix C0 = randomMatrix(n, n, 6 + f), C = C0.clone();
      cblas_dsyrk(lower ? CblasLower : CblasUpper, trans, -0.5, A, 2.0, C);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
          if (lower ? j > i : j < i) {
            ASSERT_EQ(C(i, j), C0(i, j));
            continue;
          }
          long double s = 0, mag = 0;
          for (int64_t p = 0; p < k; ++p) {
            const long double v =
                trans ? static_cast<long double>(A(p, i)) * A(p, j) : static_cast<long double>(A(i, p)) * A(j, p);
            s += v;
            mag += std::fabs(v);
          }
          ASSERT_TRUE(near(C(i, j), -0.5L * s + 2.0L * C0(i, j), 0.5L * mag + 2.0L * std::fabs(C0(i, j))))
              << n << " " << f;
        }
    }
}

TEST(SyrkTest, QuickPathsMarkersAndAliasing) {
  Matrix C(4, 4, kNaN);
  Matrix A(4, 3, kNaN);
  cblas_dsyrk(CblasLower, false, 0.0, A, 0.0, C);
  EXPECT_EQ(C(3, 0), 0.0);
  EXPECT_TRUE(std::isnan(C(0, 3)));
  Matrix C2(3, 3, 1.5);
  cblas_dsyrk(CblasUpper, false, 1.0, Matrix(3, 0), 2.0, C2);
  EXPECT_EQ(C2(0, 2), 3.0);
  EXPECT_EQ(C2(2, 0), 1.5);
  Matrix Z(3, 3, 9.0);
  gramOfRows(1.0, Matrix(3, 0), Z);
  EXPECT_EQ(Z(0, 2), 0.0);
  try {
    Matrix D(4, 4);
    cblas_dsyrk(static_cast<CBLAS_UPLO>(0), false, 1.0, Matrix(4, 2, 1.0), 0.0, D);
    FAIL();
  } catch (const qv::toolbox::exception::UnknownEnumerator& e) {
    EXPECT_EQ(*qv::toolbox::exception::attached<qv::toolbox::exception::TagName>(e),
              "upper/lower triangular matrix marker");
  }
  Matrix D(3, 3);
  EXPECT_THROW(cblas_dsyrk(static_cast<CBLAS_UPLO>(0), false, 1.0, Matrix(4, 2, 1.0), 0.0, D), UnconformedDimensions);
  // C and A the same square matrix.
  Matrix S = randomMatrix(5, 5, 1), Scopy = S.clone(), expect = S.clone();
  cblas_dsyrk(CblasLower, false, 1.0, Scopy, 1.0, expect);
  cblas_dsyrk(CblasLower, false, 1.0, S, 1.0, S);
  EXPECT_TRUE(sameBits(S, expect));
}

TEST(SyrkTest, GramFormsAreSymmetricProducts) {
  Matrix A = randomMatrix(5, 3, 2);
  Matrix C(3, 3);
  gramOfColumns(2.0, A, C);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int p = 0; p < 5; ++p) s += A(p, i) * A(p, j);
      EXPECT_NEAR(C(i, j), 2.0 * s, 1e-14);
      EXPECT_EQ(C(i, j), C(j, i));
    }
}

TEST(SyrkTest, BitIdenticalAcrossThreadCounts) {
  Matrix A = randomMatrix(1000, 40, 3);
  Matrix C1(1000, 1000, 0.0), C8(1000, 1000, 0.0);
  details::setThreadsNumber(1);
  cblas_dsyrk(CblasLower, false, 1.0, A, 0.0, C1);
  details::setThreadsNumber(8);
  cblas_dsyrk(CblasLower, false, 1.0, A, 0.0, C8);
  details::setThreadsNumber(0);
  EXPECT_TRUE(sameBits(C1, C8));
}

TEST(RankOneTest, SyrSyr2AndGer) {
  const int64_t n = 7;
  Vector x = randomVector(n, 11), y = randomVector(n, 12);
  x[2] = 0.0;
  y[3] = kNaN;
  for (CBLAS_UPLO u : {CblasLower, CblasUpper}) {
    Matrix A0 = randomMatrix(n, n, 13), A = A0.clone();
    cblas_dsyr(u, 2.0, x, A);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        const bool in = u == CblasLower ? j <= i : j >= i;
        EXPECT_DOUBLE_EQ(A(i, j), in ? A0(i, j) + 2.0 * x[i] * x[j] : A0(i, j));
      }
  }
  Matrix A(n, n, 1.0);
  EXPECT_THROW(cblas_dsyr(static_cast<CBLAS_UPLO>(7), 1.0, x, A), qv::toolbox::exception::UnknownEnumerator);
  EXPECT_EQ(A(0, 0), 1.0);
  Vector y2 = randomVector(n, 14);
  Matrix B0 = randomMatrix(n, n, 15), B = B0.clone();
  cblas_dsyr2(CblasUpper, 0.5, x, y2, B);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) EXPECT_NEAR(B(i, j), B0(i, j) + 0.5 * (x[i] * y2[j] + y2[i] * x[j]), 1e-15);
  // Column-major upper occupies the cells of row-major lower.
  Matrix R1 = B0.clone(), R2 = B0.clone();
  details::cblas_dsyr2(CblasColMajor, CblasUpper, n, 0.5, x.data, 1, y2.data, 1, R1.data, R1.ld);
  details::cblas_dsyr2(CblasRowMajor, CblasLower, n, 0.5, x.data, 1, y2.data, 1, R2.data, R2.ld);
  EXPECT_TRUE(sameBits(R1, R2));
  Matrix G0 = randomMatrix(n, n, 16), G = G0.clone();
  cblas_dger(3.0, x, y, G);
  for (int64_t j = 0; j < n; ++j) EXPECT_EQ(G(2, j), G0(2, j));  // x[2] = 0 skips the row despite y's NaN
  EXPECT_NEAR(G(0, 0), G0(0, 0) + 3.0 * x[0] * y[0], 1e-15);
  EXPECT_THROW(cblas_dger(1.0, x, Vector(3), G), UnconformedDimensions);
}

TEST(GemvTest, DotAndAxpyFormsAgainstNaive) {
  for (int64_t cols : {1, 3, 300, 2041, 4100})
    for (int t = 0; t < 2; ++t) {
      const int64_t rows = 37;
      Matrix A = randomMatrix(rows, cols, 21);
      const int64_t lx = t ? rows : cols, ly = t ? cols : rows;
      Vector xbuf = randomVector(2 * lx, 22);
      Vector x(lx, xbuf.data, 2);
      Vector y0 = randomVector(ly, 23), y = y0.clone();
      cblas_dgemv(t, 1.25, A, x, -0.5, y);
      for (int64_t i = 0; i < ly; ++i) {
        long double s = 0, mag = 0;
        for (int64_t j = 0; j < lx; ++j) {
          const long double v = static_cast<long double>(t ? A(j, i) : A(i, j)) * x[j];
          s += v;
          mag += std::fabs(v);
        }
        ASSERT_TRUE(near(y[i], 1.25L * s - 0.5L * y0[i], 1.25L * mag + 0.5L * std::fabs(y0[i]))) << cols << t;
      }
    }
}

TEST(GemvTest, QuickPathsAliasingAndMessage) {
  Vector y(3, kNaN);
  cblas_dgemv(false, 0.0, Matrix(3, 4, kNaN), Vector(4, kNaN), 0.0, y);
  EXPECT_EQ(y[0], 0.0);
  Vector y2(3, 2.0);
  cblas_dgemv(false, 1.0, Matrix(3, 0), Vector(0), 0.0, y2);
  EXPECT_EQ(y2[1], 2.0);
  Matrix A = randomMatrix(4, 4, 30);
  A(1, 2) = kNaN;
  Vector x(4, 1.0);
  x[1] = 0.0;
  Vector yt(4, 0.0);
  cblas_dgemv(true, 1.0, A, x, 0.0, yt);
  EXPECT_FALSE(std::isnan(yt[2]));
  Vector v = randomVector(4, 31), vcopy = v.clone();
  Matrix S = randomMatrix(4, 4, 32);
  Vector expect(4, 0.0);
  cblas_dgemv(false, 1.0, S, vcopy, 0.0, expect);
  cblas_dgemv(false, 1.0, S, v, 0.0, v);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], expect[i]);
  try {
    Vector y3(3);
    cblas_dgemv(false, 1.0, Matrix(3, 4), Vector(5), 0.0, y3);
    FAIL();
  } catch (const UnconformedDimensions& e) {
    EXPECT_EQ(*qv::toolbox::exception::attached<qv::toolbox::exception::TagMessage>(e),
              "Unconformed dimensions: cblas_dgemv('NoTrans', alpha, [3 x 4], [5], beta, [3])");
  }
}

TEST(DsymvTest, EitherTriangleGivesTheSymmetricProduct) {
  for (int64_t n : {1, 2, 65, 300}) {
    Matrix S = randomMatrix(n, n, 40);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < i; ++j) S(j, i) = S(i, j);
    for (CBLAS_UPLO u : {CblasLower, CblasUpper}) {
      Matrix A = S.clone();
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
          if (u == CblasLower ? j > i : j < i) A(i, j) = kNaN;
      Vector xbuf = randomVector(2 * n + 1, 41);
      Vector x(n, xbuf.data + 1, 2);  // strided and misaligned
      Vector y0 = randomVector(n, 42), y = y0.clone();
      cblas_dsymv(u, 0.75, A, x, 2.0, y);
      for (int64_t i = 0; i < n; ++i) {
        long double s = 0, mag = 0;
        for (int64_t j = 0; j < n; ++j) {
          s += static_cast<long double>(S(i, j)) * x[j];
          mag += std::fabs(static_cast<long double>(S(i, j)) * x[j]);
        }
        ASSERT_TRUE(near(y[i], 0.75L * s + 2.0L * y0[i], mag + 2.0L * std::fabs(y0[i]))) << n;
      }
      Matrix AT = A.clone();
      Vector yr = y0.clone(), yc = y0.clone();
      details::cblas_dsymv(CblasColMajor, u == CblasLower ? CblasUpper : CblasLower, n, 0.75, A.data, A.ld, x.data,
                           x.stride, 2.0, yc.data, 1);
      details::cblas_dsymv(CblasRowMajor, u, n, 0.75, A.data, A.ld, x.data, x.stride, 2.0, yr.data, 1);
      for (int64_t i = 0; i < n; ++i) ASSERT_EQ(yr[i], yc[i]);
    }
  }
}

TEST(DsymvTest, ChecksAndQuickPaths) {
  Vector y(4, kNaN);
  cblas_dsymv(CblasLower, 0.0, Matrix(4, 4, 1.0), Vector(4, 1.0), 0.0, y);
  EXPECT_EQ(y[3], 0.0);
  auto message = [](auto f) {
    try {
      f();
    } catch (const qv::toolbox::exception::WrongArgumentException& e) {
      return *qv::toolbox::exception::attached<qv::toolbox::exception::TagMessage>(e);
    }
    return std::string("no error");
  };
  Vector y4(4);
  EXPECT_EQ(message([&] { cblas_dsymv(CblasLower, 1.0, Matrix(3, 4), Vector(4), 0.0, y4); }),
            "cblas_dsymv: matrix A should be square");
  EXPECT_EQ(message([&] { cblas_dsymv(CblasLower, 1.0, Matrix(4, 4), Vector(5), 0.0, y4); }),
            "cblas_dsymv: the dimensionality of vector X (5) doesn't conform to 4-by-4 dimensional matrix A.");
  EXPECT_EQ(message([&] { cblas_dsymv(CblasLower, kNaN, Matrix(4, 4), Vector(4), 0.0, y4); }),
            "cblas_dsymv: 'alpha' factor is NaN");
  EXPECT_EQ(message([&] { cblas_dsymv(static_cast<CBLAS_UPLO>(1), 1.0, Matrix(4, 4), Vector(4), 0.0, y4); }),
            "cblas_dsymv: invalid CBLAS up/lo triangular matrix marker");
  Matrix S(3, 3, 1.0);
  Vector v(3, 1.0);
  cblas_dsymv(CblasLower, 1.0, S, v, 0.0, v);
  EXPECT_EQ(v[0], 3.0);
}

TEST(SyrkTest, TilesAndPanelsFollowTheirSummationOrdersBitForBit) {
  // Diagonal tiles (edge T) sum each element with one accumulator in increasing inner
  // index from zero, then alpha * sum + beta * C; the panels beside them are products of
  // the engine with the depth block of the whole panel. Three tiles, the last one partial,
  // and three depth blocks, the last one short.
  const int64_t T = details::tileEdge(128), l2 = details::l2CacheSize();
  const int lanes = details::avxSupported() ? 4 : 2;
  const int64_t n = 2 * T + 44, k = 261;
  for (int f = 0; f < 8; ++f) {
    const bool lower = f & 1, trans = f & 2;
    const double beta = (f & 4) ? 0.0 : 0.5;
    const Matrix A = trans ? randomMatrix(k, n, 70 + f) : randomMatrix(n, k, 70 + f);
    const Matrix C0 = randomMatrix(n, n, 80 + f);
    // Panel beside tile b: lines (b + 1) T .. n - 1 against the tile's lines, in the
    // engine's order with 2 lanes and with 4.
    const Matrix op = trans ? A : [&] {
      Matrix t(k, n);
      transpose(A, t);
      return t;
    }();  // op(A)' with the lines as columns
    Matrix panels[2] = {C0.clone(), C0.clone()};
    for (int64_t b = 0; (b + 1) * T < n; ++b) {
      const int64_t s = b * T, r = (b + 1) * T, w = std::min(T, n - s);
      const Matrix tile = op.subarray(0, k - 1, s, s + w - 1), rest = op.subarray(0, k - 1, r, n - 1);
      const int64_t kb =
          lower ? engineDepthBlock(trans, !trans, n - r, w, k, l2) : engineDepthBlock(trans, !trans, w, n - r, k, l2);
      for (int l = 0; l < (details::avxSupported() ? 2 : 1); ++l) {
        Matrix block = lower ? panels[l].subarray(r, n - 1, s, s + w - 1) : panels[l].subarray(s, s + w - 1, r, n - 1);
        if (lower)
          engineModel(2 + 2 * l, true, false, kb, -1.5, rest, tile, beta, block);
        else
          engineModel(2 + 2 * l, true, false, kb, -1.5, tile, rest, beta, block);
      }
    }
    Matrix want = panels[lanes / 4].clone();
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = lower ? i / T * T : i; j < (lower ? i + 1 : std::min(n, (i / T + 1) * T)); ++j) {
        double s = 0.0;
        for (int64_t p = 0; p < k; ++p) s += trans ? A(p, i) * A(p, j) : A(i, p) * A(j, p);
        want(i, j) = beta == 0.0 ? -1.5 * s : -1.5 * s + beta * C0(i, j);
      }
    // The panels on one worker with each kernel path this processor can run (2 lanes, 4
    // lanes on the 256-bit unit and on the 512-bit one, with the bits of the 256-bit one),
    // their lines packed one tile at a time and all at once.
    for (int path = 0; path < 3; ++path)
      for (int64_t tiles : {int64_t(1), int64_t(0)}) {
        if ((path > 0 && !details::avxSupported()) || (path == 2 && !details::avx512Supported())) continue;
        Matrix C = C0.clone();
        details::syrkOutsideTiles(path > 0, path == 2, tiles, lower, trans, n, k, -1.5, A.data, A.ld, beta, C.data,
                                  C.ld);
        EXPECT_TRUE(sameBits(C, panels[path > 0 ? 1 : 0]))
            << "lower " << lower << " trans " << trans << " beta " << beta << " path " << path << " tiles " << tiles;
      }
    for (int threads : {1, 0}) {
      details::setThreadsNumber(threads);
      Matrix C = C0.clone();
      cblas_dsyrk(lower ? CblasLower : CblasUpper, trans, -1.5, A, beta, C);
      EXPECT_TRUE(sameBits(C, want)) << "lower " << lower << " trans " << trans << " beta " << beta << " threads "
                                     << threads;
    }
  }
  details::setThreadsNumber(0);
}

TEST(GemvTest, DotFormFollowsTheBlockedFourLaneOrderBitForBit) {
  // Rows in groups and a partial group, x in one column block and in two (with a strided
  // copy), beta zero and not: every y(r) is the four-lane dot product of each column block
  // added in block order, the first block with beta.
  const int64_t l1 = details::l1CacheSize();
  const int64_t bx = 8 * std::max<int64_t>(1, (std::max<int64_t>(l1 - 128, 0) / 64) / 2);
  for (int64_t cols : {int64_t(37), bx + 13})
    for (int64_t inc : {1, 2})
      for (double beta : {0.0, 0.75}) {
        const int64_t rows = 7;
        const Matrix A = randomMatrix(rows, cols, 90);
        const Matrix xs = randomMatrix(1, cols * inc, 91);
        const Vector x(cols, xs.data, inc);
        const Vector y0 = randomVector(rows, 92);
        Vector y = y0.clone(), want = y0.clone();
        for (int64_t r = 0; r < rows; ++r)
          for (int64_t s = 0; s < cols; s += bx) {
            std::vector<double> xb;
            for (int64_t i = s; i < std::min(cols, s + bx); ++i) xb.push_back(x[i]);
            const double d = details::dot4(static_cast<int64_t>(xb.size()), A.rowPtr(r) + s, 1, xb.data(), 1);
            want[r] = s > 0 ? want[r] + 1.25 * d : beta == 0.0 ? 1.25 * d : beta * want[r] + 1.25 * d;
          }
        cblas_dgemv(false, 1.25, A, x, beta, y);
        for (int64_t r = 0; r < rows; ++r)
          EXPECT_EQ(std::memcmp(&y[r], &want[r], sizeof(double)), 0)
              << cols << " " << inc << " " << beta << " row " << r;
      }
}

TEST(GemvTest, ColumnFormSumsEachElementInRowOrderBitForBit) {
  // y := alpha A' x + beta y on row-major A: every y(j) sums x(i) A(i, j) over the rows in
  // order from zero, leaving out the rows whose coefficient is zero (here rows of
  // infinities, which would make NaN), and then takes alpha and beta, whatever the worker
  // count and however many rows run per pass (row counts with partial groups of four,
  // coefficients of one among them, products big enough to run on the pool).
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t rows : {int64_t(6), int64_t(403)})
    for (int64_t cols : {int64_t(5), int64_t(1029)})
      for (double beta : {0.0, 0.75}) {
        Matrix A = randomMatrix(rows, cols, 93);
        Matrix xs = randomMatrix(1, 2 * rows, 94);
        Vector x(rows, xs.data, 2);
        for (int64_t i = 1; i < rows; i += 5) {
          x[i] = 0.0;
          for (int64_t j = 0; j < cols; ++j) A(i, j) = inf;
        }
        for (int64_t i = 3; i < rows; i += 7) x[i] = 1.0;
        const Vector y0 = randomVector(cols, 95);
        Vector want = y0.clone();
        for (int64_t j = 0; j < cols; ++j) {
          double acc = 0.0;
          for (int64_t i = 0; i < rows; ++i)
            if (x[i] != 0.0) acc = acc + x[i] * A(i, j);
          want[j] = beta == 0.0 ? -1.25 * acc : -1.25 * acc + beta * want[j];
        }
        for (int threads : {1, 5, 15}) {
          details::setThreadsNumber(threads);
          Vector y = y0.clone();
          cblas_dgemv(true, -1.25, A, x, beta, y);
          for (int64_t j = 0; j < cols; ++j)
            ASSERT_EQ(std::memcmp(&y[j], &want[j], sizeof(double)), 0)
                << rows << " x " << cols << " beta " << beta << " threads " << threads << " column " << j;
        }
      }
  details::setThreadsNumber(0);
}

TEST(StableLoopTest, CoversEachIndexOnceInBalancedRanges) {
  // One range per worker (fewer when n is smaller), lengths within one of each other, every
  // index once; a serial plan or a single worker runs [0, n) in one call.
  for (int threads : {1, 3, 15})
    for (int64_t n : {1, 2, 14, 16, 1000, 2049}) {
      details::setThreadsNumber(threads);
      for (bool serial : {false, true}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
        std::mutex m;
        std::vector<std::pair<int64_t, int64_t>> got;
        details::parallelForStable(
            n,
            [&](int64_t b, int64_t e) {
              for (int64_t i = b; i < e; ++i) hits[static_cast<std::size_t>(i)].fetch_add(1);
              std::lock_guard<std::mutex> lock(m);
              got.emplace_back(b, e);
            },
            serial ? details::LoopPlan{} : details::planStatic(n, int64_t(1) << 20));
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), 1) << n << " " << i;
        const int64_t want = serial || threads < 2 ? 1 : std::min<int64_t>(n, threads);
        ASSERT_EQ(static_cast<int64_t>(got.size()), want) << n << " on " << threads;
        int64_t shortest = n, longest = 0;
        for (const auto& r : got) {
          shortest = std::min(shortest, r.second - r.first);
          longest = std::max(longest, r.second - r.first);
        }
        EXPECT_LE(longest - shortest, 1) << n << " on " << threads;
      }
    }
  details::setThreadsNumber(0);
}

TEST(StableLoopTest, DealtItemsRunOnceEachAndExceptionsReachTheCaller) {
  // Fewer items than workers, as many, and several rounds of dealing; a serial plan runs
  // the items in order on the caller.
  for (int threads : {1, 3, 15})
    for (int64_t n : {0, 1, 2, 3, 14, 15, 31, 100}) {
      details::setThreadsNumber(threads);
      for (bool serial : {false, true}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(n));
        std::vector<int64_t> order;
        details::parallelForDealt(
            n,
            [&](int64_t t) {
              hits[static_cast<std::size_t>(t)].fetch_add(1);
              if (serial) order.push_back(t);
            },
            serial ? details::LoopPlan{} : details::planStatic(n, int64_t(1) << 20));
        for (int64_t t = 0; t < n; ++t) ASSERT_EQ(hits[static_cast<std::size_t>(t)].load(), 1) << n << " " << t;
        if (serial) {
          for (int64_t t = 0; t < n; ++t) ASSERT_EQ(order[static_cast<std::size_t>(t)], t);
        }
      }
      std::atomic<int> ran{0};
      EXPECT_THROW(details::parallelForDealt(
                       40,
                       [&](int64_t t) {
                         ran.fetch_add(1);
                         if (t == 17) throw std::runtime_error("item 17");
                       },
                       details::planStatic(40, int64_t(1) << 20)),
                   std::runtime_error);
      EXPECT_GE(ran.load(), 1);
    }
  details::setThreadsNumber(0);
}

TEST(GemvTest, BothFormsKeepTheirOrderOnAnyWorkerCount) {
  // Shapes run serially and cut over the workers (rows and columns not multiples of the
  // groups of four rows or of eight elements of y), x with signed zeros and ones, a NaN in
  // a row of A whose x is zero: the axpy form (y = A' x) sums the rows with x[i] != 0 from
  // zero in increasing i, the dot form (y = A x) is the four-lane dot product of each row.
  struct Shape {
    int64_t rows, cols;
  };
  for (const Shape sh : {Shape{9, 5}, Shape{700, 613}, Shape{301, 1030}, Shape{1031, 257}})
    for (int threads : {1, 5, 15})
      for (double beta : {0.0, -0.5}) {
        details::setThreadsNumber(threads);
        Matrix A = randomMatrix(sh.rows, sh.cols, 70);
        Vector xt = randomVector(sh.rows, 71), xn = randomVector(sh.cols, 72);
        for (int64_t i = 0; i < sh.rows; i += 5) xt[i] = i % 2 ? -0.0 : 0.0;
        for (int64_t i = 3; i < sh.rows; i += 7) xt[i] = 1.0;
        A(0, sh.cols - 1) = kNaN;  // row 0 has x = 0: skipped in the axpy form
        const Vector y0t = randomVector(sh.cols, 73), y0n = randomVector(sh.rows, 74);
        Vector yt = y0t.clone(), yn = y0n.clone();
        cblas_dgemv(true, 1.25, A, xt, beta, yt);
        A(0, sh.cols - 1) = 0.5;
        cblas_dgemv(false, 1.25, A, xn, beta, yn);
        for (int64_t j = 0; j < sh.cols; ++j) {
          double acc = 0.0;
          for (int64_t i = 0; i < sh.rows; ++i)
            if (xt[i] != 0.0) acc = acc + xt[i] * A(i, j);
          const double want = beta == 0.0 ? 1.25 * acc : 1.25 * acc + beta * y0t[j];
          ASSERT_EQ(std::memcmp(&yt[j], &want, sizeof(double)), 0)
              << sh.rows << "x" << sh.cols << " on " << threads << " element " << j;
        }
        for (int64_t r = 0; r < sh.rows; ++r) {
          const double d = details::dot4(sh.cols, A.rowPtr(r), 1, xn.data, 1);
          const double want = beta == 0.0 ? 1.25 * d : beta * y0n[r] + 1.25 * d;
          ASSERT_EQ(std::memcmp(&yn[r], &want, sizeof(double)), 0)
              << sh.rows << "x" << sh.cols << " on " << threads << " row " << r;
        }
      }
  details::setThreadsNumber(0);
}

TEST(DsymvTest, FollowsTheChunkedPairwiseOrderBitForBit) {
  // Row-major storage of either triangle, sizes with partial row groups and chunks (the
  // largest one large enough for the workers to add up y themselves), one and many
  // workers: the rows are cut into chunks by the row-chunk rule; each chunk sums its rows'
  // terms into a partial row from zero (the off-diagonal terms of a row in two interleaved
  // partial sums by column parity, the odd last column added after them), and y := beta y
  // plus the partial rows added in chunk order.
  for (CBLAS_UPLO uplo : {CblasLower, CblasUpper})
    for (int64_t n : {int64_t(5), int64_t(38), int64_t(203), int64_t(1001), int64_t(1200)})
      for (double beta : {0.0, 0.5}) {
        const bool lower = uplo == CblasLower;
        const Matrix A = randomMatrix(n, n, 60), xs = randomMatrix(1, n, 61);
        const Vector y0 = randomVector(n, 62);
        const double alpha = -0.75;
        const int64_t m = details::rowChunkSize(n, n / 2, details::defaultParts(), false);
        std::vector<double> sum(static_cast<std::size_t>(n), 0.0);
        for (int64_t i0 = 0; i0 < n; i0 += m) {
          std::vector<double> r(static_cast<std::size_t>(n), 0.0);
          const int64_t i1 = std::min(n, i0 + m);
          for (int64_t k = 0; k < i1 - i0; ++k) {
            const int64_t i = lower ? i0 + k : i1 - 1 - k;
            const double d = alpha * xs(0, i);
            const int64_t j0 = lower ? 0 : i + 1, len = lower ? i : n - i - 1;
            if (!lower) r[i] += d * A(i, i);
            double s0 = 0.0, s1 = 0.0, s;
            int64_t q = 0;
            for (; q + 1 < len; q += 2) {
              r[j0 + q] += d * A(i, j0 + q);
              s0 += xs(0, j0 + q) * A(i, j0 + q);
              r[j0 + q + 1] += d * A(i, j0 + q + 1);
              s1 += xs(0, j0 + q + 1) * A(i, j0 + q + 1);
            }
            s = s0 + s1;
            if (q < len) {
              r[j0 + q] += d * A(i, j0 + q);
              s += xs(0, j0 + q) * A(i, j0 + q);
            }
            if (lower)
              r[i] += d * A(i, i) + alpha * s;
            else
              r[i] += alpha * s;
          }
          for (int64_t j = 0; j < n; ++j) sum[j] += r[j];
        }
        Vector want = y0.clone();
        for (int64_t i = 0; i < n; ++i) want[i] = (beta == 0.0 ? 0.0 : beta * want[i]) + sum[i];
        // Every vector path there is, each called twice in a row (one thread takes the
        // chunks in alternate directions from call to call).
        for (int threads : {1, 3, 0})
          for (int bits : {0, 256, 512}) {
            if ((bits == 256 && !details::avxSupported()) || (bits == 512 && !details::avx512Supported())) continue;
            details::setThreadsNumber(threads);
            for (int call = 0; call < 2; ++call) {
              Vector y = y0.clone();
              details::cblas_dsymv(CblasRowMajor, uplo, n, alpha, A.data, A.ld, xs.data, 1, beta, y.data, 1, bits);
              for (int64_t i = 0; i < n; ++i)
                ASSERT_EQ(std::memcmp(&y[i], &want[i], sizeof(double)), 0)
                    << (lower ? "lower" : "upper") << " n " << n << " beta " << beta << " threads " << threads
                    << " path " << bits << " call " << call << " at " << i;
            }
          }
        details::setThreadsNumber(0);
      }
}
