/*
 * Checks the pivoted QR routines dgeqpf and dgeqp3 against the reference LAPACK and against
 * properties that hold whichever pivots are taken. Two helpers take a matrix and initial marks,
 * where -1 means a free column, and return the factor, tau and a 0-based permutation in one form,
 * so the two sides compare entry by entry. Rank-deficient and nearly dependent inputs go through a
 * property check instead, because rounding can decide their late pivots. The last tests call the
 * raw-pointer and Matrix forms directly for error messages, workspace sizes and strided vectors.
 */
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// Columns with well separated norms in a random order, so that the pivots are decided
// far above rounding.
Matrix separated(int m, int n, unsigned seed) {
  Matrix A = randomMatrix(m, n, seed);
  for (int j = 0; j < n; ++j) {
    // For n = 4 the factors are 1, 1.75, 1.5 and 1.25. They are distinct only while n is not a
    // multiple of 7; at n = 7 each would be 1, so keep that in mind when adding shapes.
    const double s = 1.0 + static_cast<double>((j * 7) % n) / n;
    for (int i = 0; i < m; ++i) A(i, j) *= s;
  }
  return A;
}

// Rank r: A = X Y with X m x r and Y r x n.
Matrix lowRank(int m, int n, int r, unsigned seed) {
  const Matrix X = randomMatrix(m, r, seed), Y = randomMatrix(r, n, seed + 1);
  Matrix A(m, n, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < r; ++p) A(i, j) += X(i, p) * Y(p, j);
  return A;
}

// Result of one factorization: a holds R on and above the diagonal and the reflector vectors below
// it, and jpvt[j] is the column of A that ended up in position j.
struct Pivoted {
  Stored a;
  std::vector<double> tau;
  std::vector<int64_t> jpvt;
};

// The reference with 1-based pivots turned 0-based; free columns 0, initial ones 1.
Pivoted reference(bool blocked, const Matrix& A, const std::vector<int64_t>& marks) {
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols);
  Pivoted r{Stored(CblasColMajor, A), std::vector<double>(static_cast<std::size_t>(std::min(m, n))), {}};
  std::vector<int> jp(static_cast<std::size_t>(n));
  // Every mark other than -1 becomes an initial column here. That matches dgeqp3, but dgeqpf
  // treats a mark such as -5 as free, so such marks cannot be compared through this helper for the
  // unblocked routine.
  for (int j = 0; j < n; ++j) jp[static_cast<std::size_t>(j)] = marks[static_cast<std::size_t>(j)] == -1 ? 0 : 1;
  const int lda = r.a.ild();
  int info = 0;
  if (blocked) {
    // An lwork of -1 is a size query: the call only writes the best workspace size to q, and the
    // second call does the factorization.
    int lwork = -1;
    double q;
    dgeqp3_(&m, &n, r.a.data(), &lda, jp.data(), r.tau.data(), &q, &lwork, &info);
    lwork = static_cast<int>(q);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgeqp3_(&m, &n, r.a.data(), &lda, jp.data(), r.tau.data(), work.data(), &lwork, &info);
  } else {
    std::vector<double> work(static_cast<std::size_t>(3 * n));
    dgeqpf_(&m, &n, r.a.data(), &lda, jp.data(), r.tau.data(), work.data(), &info);
  }
  for (int v : jp) r.jpvt.push_back(v - 1);
  return r;
}

// Counterpart of reference() for the routines under test. The marks are copied into r.jpvt, which
// the routine overwrites with the permutation. A negative lwork asks for the optimal size first,
// other values are passed on as they are, and the unblocked routine ignores lwork because its
// workspace is fixed at 3n.
Pivoted ours(bool blocked, CBLAS_ORDER order, const Matrix& A, std::vector<int64_t> marks, int64_t lwork) {
  const int64_t m = A.rows, n = A.cols;
  Pivoted r{Stored(order, A), std::vector<double>(static_cast<std::size_t>(std::min(m, n))), marks};
  if (blocked) {
    double q;
    if (lwork < 0) {
      details::dgeqp3(order, m, n, r.a.data(), r.a.ld, r.jpvt.data(), r.tau.data(), &q, -1);
      lwork = static_cast<int64_t>(q);
    }
    std::vector<double> work(static_cast<std::size_t>(lwork));
    details::dgeqp3(order, m, n, r.a.data(), r.a.ld, r.jpvt.data(), r.tau.data(), work.data(), lwork);
  } else {
    // dgeqpf keeps a column in front for any mark >= 0.
    std::vector<double> work(static_cast<std::size_t>(3 * n));
    details::dgeqpf(order, m, n, r.a.data(), r.a.ld, r.jpvt.data(), r.tau.data(), work.data());
  }
  return r;
}

TEST(PivotedQrTest, AgreesWithReferenceAcrossShapesOrdersAndPaths) {
  const std::pair<int, int> shapes[] = {{1, 1}, {6, 4}, {4, 6}, {60, 60}, {300, 200}, {200, 300}, {170, 170}};
  unsigned seed = 40;
  for (auto [m, n] : shapes) {
    const Matrix A = separated(m, n, ++seed);
    std::vector<int64_t> marks(static_cast<std::size_t>(n), -1);
    if (n > 3) marks[2] = 0;  // one initial column
    for (bool blocked : {true, false}) {
      const Pivoted ref = reference(blocked, A, marks);
      for (CBLAS_ORDER order : kOrders) {
        // 3n + 1 is the smallest size dgeqp3 accepts. The single 0 just makes the loop run once
        // for dgeqpf, where ours() does not use it.
        const std::vector<int64_t> lworks =
            blocked ? std::vector<int64_t>{-1, 3 * n + 1} : std::vector<int64_t>{0};  // blocked, unblocked
        for (int64_t lw : lworks) {
          const Pivoted got = ours(blocked, order, A, marks, lw);
          EXPECT_EQ(got.jpvt, ref.jpvt) << m << "x" << n << " " << blocked << orderName(order) << lw;
          // The pivots must match exactly, the factors only within rounding, with a bound that
          // grows with n.
          EXPECT_LT(maxDiff(got.a, ref.a), 1e-12 * n) << m << "x" << n << blocked;
          EXPECT_LT(maxDiff(got.tau, ref.tau, got.tau.size()), 1e-12);
          EXPECT_TRUE(paddingUntouched(got.a));
        }
      }
    }
  }
}

// |R(i, i)| non-increasing, the permutation valid, and Q R = A P.
void checkRankRevealing(CBLAS_ORDER order, const Matrix& A, const Pivoted& p, double tol) {
  const int64_t m = A.rows, n = A.cols, k = std::min(m, n);
  std::vector<int64_t> sorted = p.jpvt;
  std::sort(sorted.begin(), sorted.end());
  // Sorting a valid permutation gives 0, 1, ..., n - 1. ASSERT leaves this function on a mismatch,
  // so the entries used as column indices below are known to be in range.
  for (int64_t j = 0; j < n; ++j) ASSERT_EQ(sorted[static_cast<std::size_t>(j)], j);
  // The slack tol lets diagonal entries that are pure rounding noise, as beyond the rank, appear
  // in either order.
  for (int64_t i = 1; i < k; ++i) EXPECT_LE(std::fabs(p.a(i, i)), std::fabs(p.a(i - 1, i - 1)) * (1 + 1e-12) + tol);
  // Q' (A P) = R through the application of Q.
  Stored ap(order, m, n);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) ap(i, j) = A(i, p.jpvt[static_cast<std::size_t>(j)]);
  // dormqr gets its own copy of the reflectors, so that p.a still holds the computed R for the
  // comparison at the end.
  Stored v = p.a;
  std::vector<double> work(static_cast<std::size_t>(64 * n));
  details::dormqr(order, CblasLeft, CblasTrans, m, n, k, v.data(), v.ld, p.tau.data(), ap.data(), ap.ld, work.data(),
                  64 * n);
  // Below the diagonal p.a stores reflector vectors, not zeros of R, so the expected value there
  // is 0.0 rather than p.a(i, j).
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) EXPECT_NEAR(ap(i, j), i <= j ? p.a(i, j) : 0.0, tol) << i << "," << j;
}

TEST(PivotedQrTest, RankDeficientMatricesRevealTheirRank) {
  // Each r is below min(m, n), which keeps the entry a(r, r) read below inside the diagonal.
  for (auto [m, n, r] : {std::tuple<int, int, int>{300, 200, 37}, {150, 260, 20}, {40, 30, 1}}) {
    const Matrix A = lowRank(m, n, r, 70 + r);
    const std::vector<int64_t> free(static_cast<std::size_t>(n), -1);
    for (bool blocked : {true, false})
      for (CBLAS_ORDER order : kOrders) {
        const Pivoted got = ours(blocked, order, A, free, -1);
        checkRankRevealing(order, A, got, 1e-11 * r);
        // Beyond the rank the trailing diagonal collapses to rounding.
        EXPECT_GT(std::fabs(got.a(r - 1, r - 1)), 1e-6);
        EXPECT_LT(std::fabs(got.a(r, r)), 1e-11 * std::fabs(got.a(0, 0)));
      }
  }
}

TEST(PivotedQrTest, NearlyDependentColumnsTriggerNormRecomputation) {
  // Columns that differ relatively by about 1e-8: the downdated norms cancel and must be
  // recomputed; the result still satisfies Q R = A P with a decreasing diagonal.
  const int m = 220, n = 160;
  Matrix A = randomMatrix(m, n, 9);
  // Each odd column is its even neighbour with entries scaled by 1 + 1e-8 * d, d from -3 to 3.
  // Once one of a pair is eliminated, only about 1e-8 of the other is left. Even columns stay
  // untouched, so the 160 columns span 80 clearly independent directions.
  for (int j = 1; j < n; j += 2)
    for (int i = 0; i < m; ++i) A(i, j) = A(i, j - 1) * (1.0 + 1e-8 * ((i * 13 + j) % 7 - 3));
  const std::vector<int64_t> free(static_cast<std::size_t>(n), -1);
  for (bool blocked : {true, false}) {
    const Pivoted got = ours(blocked, CblasColMajor, A, free, -1);
    checkRankRevealing(CblasColMajor, A, got, 1e-11);
    // Only the first n / 4 = 40 pivots are compared, half of the 80 independent directions; later
    // choices may hang on rounding.
    const Pivoted ref = reference(blocked, A, free);
    // The well separated leading half of the pivots agrees with the reference.
    for (int j = 0; j < n / 4; ++j) EXPECT_EQ(got.jpvt[j], ref.jpvt[j]) << blocked << " " << j;
  }
}

TEST(PivotedQrTest, InitialColumnMarkers) {
  const Matrix A = separated(8, 3, 5);
  // (-1, 0, -1): column 1 moves to the front and stays there.
  for (bool blocked : {true, false}) {
    // 10 is 3n + 1 for n = 3, the minimal workspace of dgeqp3.
    const Pivoted got = ours(blocked, CblasRowMajor, A, {-1, 0, -1}, 10);
    EXPECT_EQ(got.jpvt[0], 1);
  }
  // -5 is free for the unblocked routine but initial for the blocked one.
  const Pivoted a = ours(false, CblasColMajor, A, {-1, -1, -5}, 0);
  const Pivoted b = ours(true, CblasColMajor, A, {-1, -1, -5}, 10);
  EXPECT_EQ(b.jpvt[0], 2);
  const Pivoted free = ours(false, CblasColMajor, A, {-1, -1, -1}, 0);
  EXPECT_EQ(a.jpvt, free.jpvt);
  // A zero column is never chosen before a column of positive norm.
  Matrix Z = separated(6, 4, 6);
  // Reflectors applied to a zero column leave it exactly zero, so the last diagonal entry can be
  // compared with 0.0 without a tolerance.
  for (int i = 0; i < 6; ++i) Z(i, 1) = 0.0;
  for (bool blocked : {true, false}) {
    const Pivoted z = ours(blocked, CblasColMajor, Z, {-1, -1, -1, -1}, 13);
    EXPECT_EQ(z.jpvt[3], 1);
    EXPECT_EQ(z.a(3, 3), 0.0);
  }
}

TEST(PivotedQrTest, WorkspaceAndArgumentChecks) {
  Matrix A = randomMatrix(5, 4, 1);
  Stored a(CblasColMajor, A);
  std::vector<int64_t> jp(4, -1);
  std::vector<double> tau(4), work(64);
  // A negative lwork other than -1 is a query too. For n = 4 the answer is 2n + (n + 1) * 32 = 8 +
  // 160 = 168.
  details::dgeqp3(CblasColMajor, 5, 4, a.data(), a.ld, jp.data(), tau.data(), work.data(), -7);
  EXPECT_EQ(work[0], 2.0 * 4 + 5.0 * 32);
  EXPECT_EQ(
      messageOf([&] { details::dgeqp3(CblasColMajor, 5, 4, a.data(), a.ld, jp.data(), tau.data(), work.data(), 12); }),
      "DGEQP3: insufficient work buffer size: 12 < 13");
  // An empty matrix still needs one workspace entry, so an lwork of 0 is refused even though there
  // is nothing to factor.
  EXPECT_EQ(
      messageOf([&] { details::dgeqp3(CblasColMajor, 0, 4, a.data(), 1, jp.data(), tau.data(), work.data(), 0); }),
      "DGEQP3: insufficient work buffer size: 0 < 1");
  // Neither the query nor the two refused calls may have changed the matrix or the marks.
  EXPECT_EQ(maxDiff(a, Stored(CblasColMajor, A)), 0.0);
  EXPECT_EQ(jp, std::vector<int64_t>(4, -1));

  IndexVector jpvt(4, -1), jpvt5(5, -1);
  Vector t4(4), t3(3), w;
  for (const char* name : {"DGEQPF", "DGEQP3"}) {
    auto call = [&](CBLAS_ORDER o, IndexVector& j, Vector& t) {
      // Index 5 is the last letter of the name, the only one in which DGEQPF and DGEQP3 differ.
      if (name[5] == 'F')
        dgeqpf(o, A, j, t, w);
      else
        dgeqp3(o, A, j, t, w);
    };
    EXPECT_EQ(messageOf([&] { call(static_cast<CBLAS_ORDER>(3), jpvt, t4); }),
              std::string(name) + ": invalid matrix store order: 3");
    EXPECT_EQ(
        messageOf([&] { call(CblasRowMajor, jpvt5, t4); }),
        std::string(name) + ": Size of the pivoting vector (5) doesn't conform input matrix size (5 by 4). 5 != 4");
    // tau needs min(5, 4) = 4 entries, one for each reflector.
    EXPECT_EQ(messageOf([&] { call(CblasRowMajor, jpvt, t3); }),
              std::string(name) +
                  ": Size of the scalar factor of the elementary reflections vector (3) doesn't conform input matrix "
                  "size (5 by 4). 3 != 4");
    // Order 102 factors the 4 x 5 transpose: jpvt needs 5 entries.
    EXPECT_EQ(
        messageOf([&] { call(CblasColMajor, jpvt, t4); }),
        std::string(name) + ": Size of the pivoting vector (4) doesn't conform input matrix size (4 by 5). 4 != 5");
  }
}

TEST(PivotedQrTest, MatrixFunctionsWriteBackStridedVectors) {
  const Matrix A0 = separated(400, 300, 8);
  Matrix A1 = A0.clone(), A2 = A0.clone();
  IndexVector p1(300, -1);
  Vector t1(300), w1;
  dgeqp3(CblasRowMajor, A1, p1, t1, w1);  // empty work: blocked
  // The empty vector was resized to the optimum, 600 + 9632 = 10232 entries.
  EXPECT_EQ(w1.size, 2 * 300 + 301 * 32);
  std::vector<int64_t> pbuf(600, -1);
  std::vector<double> tbuf(900, 0.0);
  // The permutation lands in every second entry of pbuf and tau in every third of tbuf, which is
  // why the loop below reads 2 * j and 3 * j.
  IndexVector p2(300, pbuf.data(), 2);
  Vector t2(300, tbuf.data(), 3), w2(3 * 300 + 1);
  dgeqp3(CblasRowMajor, A2, p2, t2, w2);  // minimal work: unblocked
  for (int j = 0; j < 300; ++j) {
    EXPECT_EQ(pbuf[2 * j], p1[j]);
    EXPECT_NEAR(tbuf[3 * j], t1[j], 1e-12);
  }
  Matrix A3 = A0.clone();
  IndexVector p3(300, -1);
  Vector t3(300), w3;
  dgeqpf(CblasRowMajor, A3, p3, t3, w3);
  EXPECT_EQ(w3.size, 900);
  for (int j = 0; j < 300; ++j) EXPECT_EQ(p3[j], p1[j]);
}

}  // namespace
