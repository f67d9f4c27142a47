/*
 * Checks the singular value decomposition in stages: reduction to bidiagonal form, the two
 * orthogonal factors, values and vectors of the bidiagonal matrix, then the dense driver. Results
 * are compared with the Fortran LAPACK routines on the same input and checked by multiplying the
 * factors back together. Seeded random matrices are wrapped in Stored, whose (i, j) access hides
 * the storage order, so one check body serves column-major and row-major calls. The routines
 * overwrite their input, so the tests keep the original matrix beside the copies they hand over.
 * Workspace sizes and error texts are pinned as well.
 */
#include "linalg/Kernels.h"
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceEigenSvd.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <cmath>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using qv::toolbox::exception::WrongArgumentException;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};

// The first dgesvd_ call, with lwork = -1, only reports the optimal size in q, so a is intact for
// the second. Job letters N, N leave U and V' unreferenced, and a single dummy can stand for both.
// Values come back in descending order, on which valueError relies.
std::vector<double> referenceSingularValues(const Matrix& A) {
  const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols);
  Stored a(CblasColMajor, A);
  const int lda = a.ild(), one = 1;
  int lwork = -1, info = 0;
  std::vector<double> s(std::max(1, std::min(m, n)));
  double q = 0;
  double dummy = 0;
  dgesvd_("N", "N", &m, &n, a.data(), &lda, s.data(), &dummy, &one, &dummy, &one, &q, &lwork, &info, 1, 1);
  lwork = static_cast<int>(q);
  std::vector<double> w(lwork);
  dgesvd_("N", "N", &m, &n, a.data(), &lda, s.data(), &dummy, &one, &dummy, &one, w.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return s;
}

// Relative difference of singular values against the largest.
double valueError(const std::vector<double>& s, const std::vector<double>& ref, std::size_t k) {
  // ref must not be empty and must start with its largest, nonzero value. Errors in small values
  // are judged by the size of the matrix: ref = {10, 0.1} and s = {10, 0.2} give 0.01.
  double d = 0.0;
  for (std::size_t i = 0; i < k; ++i) d = std::max(d, std::fabs(s[i] - ref[i]) / ref[0]);
  return d;
}

Matrix scaled(const Matrix& A, double f) {
  Matrix B = A.clone();
  for (int64_t i = 0; i < B.rows; ++i)
    for (int64_t j = 0; j < B.cols; ++j) B(i, j) *= f;
  return B;
}

// ---- bidiagonal reduction --------------------------------------------------------------

TEST(BidiagonalTest, ReductionAgreesWithReferenceAndReconstructs) {
  const std::pair<int, int> shapes[] = {{1, 1}, {6, 4}, {4, 6}, {200, 150}, {150, 200}};
  unsigned seed = 200;
  for (auto [m, n] : shapes) {
    const Matrix A = randomMatrix(m, n, ++seed);
    const int k = std::min(m, n);
    Stored ref(CblasColMajor, A);
    std::vector<double> rd(k), re(k), rtq(k), rtp(k);
    {
      const int lda = ref.ild();
      int lwork = 64 * (m + n), info = 0;
      std::vector<double> w(lwork);
      dgebrd_(&m, &n, ref.data(), &lda, rd.data(), re.data(), rtq.data(), rtp.data(), w.data(), &lwork, &info);
    }
    for (CBLAS_ORDER order : kOrders)
      for (int64_t lwork : {int64_t(16) * (m + n), int64_t(std::max(m, n))}) {
        Stored a(order, A);
        std::vector<double> d(k), e(k), tq(k), tp(k), work(lwork);
        details::dgebrd(order, m, n, a.data(), a.ld, d.data(), e.data(), tq.data(), tp.data(), work.data(), lwork);
        const double tol = 1e-13 * std::max(m, n);
        // Signs are compared too, without normalisation: both routines must choose the same
        // Householder reflectors, not just an equally valid bidiagonal form. Comparing a with ref
        // extends this to the stored reflector vectors.
        EXPECT_LT(maxDiff(d, rd, k), tol) << m << "x" << n << orderName(order) << lwork;
        EXPECT_LT(maxDiff(e, re, k - 1), tol);
        EXPECT_LT(maxDiff(tq, rtq, k), tol);
        EXPECT_LT(maxDiff(tp, rtp, k), tol);
        EXPECT_LT(maxDiff(a, ref), tol);
        // The reported size depends on the shape, not on the lwork passed in: 200 x 150 has k =
        // 150 and gives 16 * 350 = 5600, while 6 x 4 gives 6 in both runs.
        EXPECT_EQ(work[0], k > 128 ? 16.0 * (m + n) : double(std::max(m, n)));
        // Q' A P = B with Q (m x m) and P' (n x n) formed explicitly.
        Stored q(order, m, m), pt(order, n, n);
        // Reflectors of Q lie in the columns of a, those of P in its rows. They are copied out
        // because dorgbr overwrites them with the factor, and because q and pt are square while a
        // need not be.
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < std::min(m, n); ++j) q(i, j) = a(i, j);
        for (int i = 0; i < std::min(m, n); ++i)
          for (int j = 0; j < n; ++j) pt(i, j) = a(i, j);
        std::vector<double> gw(64 * (m + n));
        // The fifth argument is the other dimension of the reduced matrix, n for Q and m for P'.
        // It tells dorgbr where the reflectors start: for 6 x 4 those of Q begin on the diagonal
        // and those of P one place right of it; for 4 x 6 those of P begin on the diagonal and
        // those of Q one place below.
        details::dorgbr(order, 'Q', m, m, n, q.data(), q.ld, tq.data(), gw.data(), gw.size());
        details::dorgbr(order, 'P', n, n, m, pt.data(), pt.ld, tp.data(), gw.data(), gw.size());
        std::vector<double> qa(static_cast<std::size_t>(m) * n, 0.0);  // Q' A, row-major
        for (int i = 0; i < m; ++i)
          for (int p = 0; p < m; ++p)
            for (int r = 0; r < n; ++r) qa[i * n + r] += q(p, i) * A(p, r);
        double worst = 0.0;
        for (int i = 0; i < m; ++i)
          for (int j = 0; j < n; ++j) {
            double t = 0;
            for (int r = 0; r < n; ++r) t += qa[i * n + r] * pt(j, r);
            double want = 0.0;
            // The second diagonal lies above the main one for m >= n and below it otherwise: e[0]
            // is wanted at (0, 1) for 6 x 4 but at (1, 0) for 4 x 6. The remaining entries must
            // vanish.
            if (i == j) want = d[i];
            if (m >= n && j == i + 1) want = e[i];
            if (m < n && i == j + 1) want = e[j];
            worst = std::max(worst, std::fabs(t - want));
          }
        EXPECT_LT(worst, tol) << m << "x" << n << orderName(order);
      }
  }
}

// dormbr applies Q or P straight from the reflectors in a, while dorgbr forms the same factor
// densely. Multiplying by the dense factor in a plain loop gives the expected product, so a must
// stay as dgebrd left it.
TEST(BidiagonalTest, ApplyingQAndPMatchesTheFormedMatrices) {
  const int m = 7, n = 5;
  const Matrix A = randomMatrix(m, n, 3), Cm = randomMatrix(m, 4, 4), Cn = randomMatrix(n, 4, 5);
  for (CBLAS_ORDER order : kOrders) {
    Stored a(order, A);
    std::vector<double> d(n), e(n), tq(n), tp(n), work(512);
    details::dgebrd(order, m, n, a.data(), a.ld, d.data(), e.data(), tq.data(), tp.data(), work.data(), 512);
    Stored q(order, m, m), pt(order, n, n);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) q(i, j) = a(i, j);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) pt(i, j) = a(i, j);
    details::dorgbr(order, 'Q', m, m, n, q.data(), q.ld, tq.data(), work.data(), 512);
    details::dorgbr(order, 'P', n, n, m, pt.data(), pt.ld, tp.data(), work.data(), 512);
    for (CBLAS_TRANSPOSE t : {CblasNoTrans, CblasTrans}) {
      Stored cq(order, Cm), cp(order, Cn);
      details::dormbr(order, 'Q', CblasLeft, t, m, 4, n, a.data(), a.ld, tq.data(), cq.data(), cq.ld, work.data(), 512);
      details::dormbr(order, 'P', CblasLeft, t, n, 4, m, a.data(), a.ld, tp.data(), cp.data(), cp.ld, work.data(), 512);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < 4; ++j) {
          double want = 0;
          for (int p = 0; p < m; ++p) want += (t == CblasNoTrans ? q(i, p) : q(p, i)) * Cm(p, j);
          EXPECT_NEAR(cq(i, j), want, 1e-13);
        }
      // P = (P')': P C uses row p of P' as column.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < 4; ++j) {
          double want = 0;
          for (int p = 0; p < n; ++p) want += (t == CblasNoTrans ? pt(p, i) : pt(i, p)) * Cn(p, j);
          EXPECT_NEAR(cp(i, j), want, 1e-13);
        }
    }
  }
}

TEST(BidiagonalTest, ArgumentChecks) {
  double a[64] = {}, t[8], work[64];
  EXPECT_EQ(messageOf([&] { details::dgebrd(CblasColMajor, 5, 3, a, 5, t, t, t, t, work, 4); }),
            "DGEBRD: insufficient work buffer size: 4 < 5");
  // Here -2 acts as a size query and yields 16 * (5 + 3) = 128. A computing call on so small a
  // matrix reports max(m, n) instead, as the reduction test expects.
  details::dgebrd(CblasColMajor, 5, 3, a, 5, t, t, t, t, work, -2);
  EXPECT_EQ(work[0], 128.0);
  // The buffer check precedes the early exit for empty matrices: 0 x 5 still demands max(0, 5) = 5
  // entries, and then reports 1.
  EXPECT_EQ(messageOf([&] { details::dgebrd(CblasColMajor, 0, 5, a, 1, t, t, t, t, work, 1); }),
            "DGEBRD: insufficient work buffer size: 1 < 5");
  details::dgebrd(CblasColMajor, 0, 5, a, 1, t, t, t, t, work, 5);
  EXPECT_EQ(work[0], 1.0);
  EXPECT_THROW(details::dorgbr(CblasColMajor, 'Q', 5, 6, 3, a, 5, t, work, 64), UnconformedDimensions);
  EXPECT_EQ(messageOf([&] { details::dorgbr(CblasColMajor, 'Q', 5, 6, 3, a, 5, t, work, 64); }),
            "Unconformed dimensions in dorgbr(order, vect=Q, m=5, n=6, k=3, ...): expected min(m, k) <= n <= m");
  EXPECT_EQ(messageOf([&] { details::dorgbr(CblasColMajor, 'P', 4, 3, 3, a, 4, t, work, 64); }),
            "Unconformed dimensions in dorgbr(order, vect=P, m=4, n=3, k=3, ...): expected min(n, k) <= m <= n");
  EXPECT_EQ(
      messageOf([&] { details::dormbr(CblasColMajor, 'Q', CblasLeft, CblasNoTrans, 4, 3, 2, a, 4, t, a, 4, work, 2); }),
      "DORMBR: insufficient work buffer size: 2 < 3");
}

// ---- bidiagonal singular values ----------------------------------------------------------

TEST(BidiagonalSvdTest, QrIterationAndDqdsAgreeWithReference) {
  // At 1e200 and 1e-200 the squares of the entries leave the double range, and dqds works on
  // squares. These runs can pass only if the routine brings the data to a moderate size first and
  // scales the values back.
  unsigned seed = 300;
  for (int n : {1, 2, 3, 10, 60})
    for (double scale : {1.0, 1e-200, 1e200})
      for (CBLAS_UPLO uplo : {CblasUpper, CblasLower}) {
        const Vector dv = randomVector(n, ++seed), ev = randomVector(n, ++seed);
        std::vector<double> d0(n), e0(n, 0.0);
        for (int i = 0; i < n; ++i) {
          d0[i] = scale * dv[i];
          if (i + 1 < n) e0[i] = scale * ev[i];
        }
        std::vector<double> rd = d0, re = e0, rwork(4 * n);
        const char ul = uplo == CblasUpper ? 'U' : 'L';
        int zero = 0, one = 1, info = 0;
        double dummy = 0;
        // Zero vector counts ask for values only. They come back non-negative and descending, so
        // rd[0] is the largest and sets the tolerances below.
        dbdsqr_(&ul, &n, &zero, &zero, &zero, rd.data(), re.data(), &dummy, &one, &dummy, &one, &dummy, &one,
                rwork.data(), &info, 1);
        ASSERT_EQ(info, 0);
        const double big = std::fabs(rd[0]);
        // Values only (dqds).
        {
          std::vector<double> d = d0, e = e0, work(4 * n);
          EXPECT_EQ(details::dbdsqr(CblasColMajor, uplo, n, 0, 0, 0, d.data(), e.data(), nullptr, 1, nullptr, 1,
                                    nullptr, 1, work.data()),
                    0);
          for (int i = 0; i < n; ++i) EXPECT_NEAR(d[i], rd[i], 1e-14 * big) << n << " " << scale << ul;
        }
        // With vectors in both orders: B = U S VT, and C = Q' I gives U' back.
        for (CBLAS_ORDER order : kOrders) {
          std::vector<double> d = d0, e = e0, work(4 * n);
          Stored vt(order, n, n), u(order, n, n), c(order, n, 2);
          for (int i = 0; i < n; ++i) {
            // dbdsqr multiplies its rotations into whatever vt, u and c hold, so identities yield
            // the singular vectors of B themselves. The columns of c are the first and last unit
            // vectors, hence Q' c picks out the first and last rows of U; for n = 1 both columns
            // are the same.
            for (int j = 0; j < n; ++j) vt(i, j) = u(i, j) = i == j ? 1.0 : 0.0;
            c(i, 0) = i == 0 ? 1.0 : 0.0;
            c(i, 1) = i == n - 1 ? 1.0 : 0.0;
          }
          EXPECT_EQ(details::dbdsqr(order, uplo, n, n, n, 2, d.data(), e.data(), vt.data(), vt.ld, u.data(), u.ld,
                                    c.data(), c.ld, work.data()),
                    0);
          double worst = 0.0;
          for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(d[i], rd[i], 1e-13 * big) << n << " " << scale << ul << orderName(order);
            for (int j = 0; j < n; ++j) {
              double b = 0.0;
              // The product is held against the original d0 and e0 in their own triangle, so
              // rotations spent on turning a lower matrix into an upper one must have reached the
              // vectors too.
              for (int p = 0; p < n; ++p) b += u(i, p) * d[p] * vt(p, j);
              double want = i == j ? d0[i] : 0.0;
              if (uplo == CblasUpper && j == i + 1) want = e0[i];
              if (uplo == CblasLower && i == j + 1) want = e0[j];
              worst = std::max(worst, std::fabs(b - want) / big);
            }
            EXPECT_NEAR(c(i, 0), u(0, i), 1e-13);
            EXPECT_NEAR(c(i, 1), u(n - 1, i), 1e-13);
          }
          EXPECT_LT(worst, 1e-13 * n) << n << " " << scale << ul << orderName(order);
        }
      }
}

TEST(BidiagonalSvdTest, SmallAndSpecialCases) {
  // n = 1 with a negative value: made positive, the row of VT negated.
  double d1 = -2.0, vt1[2] = {1.0, 3.0}, work[8];
  EXPECT_EQ(details::dbdsqr(CblasRowMajor, CblasUpper, 1, 2, 0, 0, &d1, nullptr, vt1, 2, nullptr, 1, nullptr, 1, work),
            0);
  EXPECT_EQ(d1, 2.0);
  EXPECT_EQ(vt1[0], -1.0);
  EXPECT_EQ(vt1[1], -3.0);
  // dqds: 2 x 2, diagonal and the matrix with ones.
  std::vector<double> d = {3, 4}, e = {0, 0}, w(16);
  EXPECT_EQ(details::dlasq1(2, d.data(), e.data(), w.data()), 0);
  EXPECT_EQ(d, (std::vector<double>{4, 3}));
  d = {1, -5, 2, 0.5};
  e = {0, 0, 0, 0};
  EXPECT_EQ(details::dlasq1(4, d.data(), e.data(), w.data()), 0);
  EXPECT_EQ(d, (std::vector<double>{5, 2, 1, 0.5}));
  d = {1, 1, 1};
  e = {1, 1, 0};
  EXPECT_EQ(details::dlasq1(3, d.data(), e.data(), w.data()), 0);
  const double pi = std::acos(-1.0);
  // The closed form gives about 1.802, 1.247 and 0.445 for the matrix of ones; their product is
  // its determinant, 1.
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(d[k - 1], 2 * std::cos(k * pi / 7), 4e-16);
  // Negative qd data are input errors.
  std::vector<double> z = {1, 1, 1, -1, 1, 0, 0, 0, 0, 0, 0, 0};
  // dlasq2 reads z as q1, e1, q2, e2, q3. The -1 is e2, in fourth place counted from 1, which is
  // the number in the message. z is refilled so that both calls start from the same data.
  EXPECT_THROW(details::dlasq2(3, z.data()), FailedToConverge);
  z = {1, 1, 1, -1, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(messageOf([&] { details::dlasq2(3, z.data()); }), "DLASQ2 failed to find real eigenvalues #4");
  z = {-1.5};
  EXPECT_EQ(messageOf([&] { details::dlasq2(1, z.data()); }),
            "DLASQ2 failed to find real eigenvalues of the 1-by-1 matrix [-1.5]");
  // n = 2: the trace and the sum of the two eigenvalues.
  z = {1, 2, 3, 0, 0, 0, 0, 0};
  // With q1 = 1, e1 = 2, q2 = 3 the trace is 6 and the product q1 q2 is 3, so the eigenvalues are
  // 3 + sqrt(6) and 3 - sqrt(6), about 5.449 and 0.551. They land in z[0] and z[1], the trace in
  // z[4], their sum in z[5].
  EXPECT_EQ(details::dlasq2(2, z.data()), 0);
  EXPECT_DOUBLE_EQ(z[4], 6.0);
  EXPECT_DOUBLE_EQ(z[5], z[0] + z[1]);
  EXPECT_NEAR(z[0] * z[1], 3.0, 1e-15);  // the product of [[1, sqrt2],[0, sqrt3]]^2 eigenvalues
  // All zeros.
  z.assign(16, 0.0);
  EXPECT_EQ(details::dlasq2(4, z.data()), 0);
  EXPECT_EQ(z[6], 0.0);
}

// ---- the dense driver ----------------------------------------------------------------------

struct SvdCase {
  // The letters are those of LAPACK: N for no vectors, S for the leading k = min(m, n), A for the
  // full square factor, O for the leading k written over a.
  int m, n;
  char jobu, jobvt;
};

TEST(SvdTest, EveryPathAgreesWithReference) {
  std::vector<SvdCase> cases;
  // O for both jobs is skipped below because U and V' would both claim a. That leaves 15 letter
  // pairs for five shapes, 75 cases.
  const char jobs[] = {'N', 'O', 'S', 'A'};
  // Tall well above the crossover, tall below it, wide above and below, square.
  for (auto [m, n] : {std::pair{40, 9}, {12, 9}, {9, 40}, {9, 12}, {10, 10}})
    for (char ju : jobs)
      for (char jv : jobs)
        if (!(ju == 'O' && jv == 'O')) cases.push_back({m, n, ju, jv});
  unsigned seed = 900;
  for (const SvdCase& c : cases) {
    const Matrix A = randomMatrix(c.m, c.n, ++seed);
    const std::vector<double> ref = referenceSingularValues(A);
    const int k = std::min(c.m, c.n);
    for (CBLAS_ORDER order : kOrders) {
      double query = 0.0;
      Stored a(order, A);
      const int64_t ucols = c.jobu == 'A' ? c.m : k, vrows = c.jobvt == 'A' ? c.n : k;
      Stored u(order, c.m, std::max<int64_t>(1, ucols)), vt(order, std::max<int64_t>(1, vrows), c.n);
      std::vector<double> s(k);
      EXPECT_EQ(details::dgesvd(order, c.jobu, c.jobvt, c.m, c.n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(),
                                vt.ld, &query, -1),
                0);
      EXPECT_EQ(a.v, Stored(order, A).v);  // a query changes nothing
      // The optimal size (fast variants) and the minimal one (slow variants).
      const int64_t minimal = std::max<int64_t>(3 * k + std::max(c.m, c.n), 5 * k);
      // The minimum is the larger of 3k + max(m, n) and 5k: 40 x 9 needs max(67, 45) = 67, 10 x 10
      // needs max(40, 50) = 50. Both sizes must give equally accurate results, and both leave the
      // optimum in work[0].
      for (int64_t lwork : {static_cast<int64_t>(query), minimal}) {
        Stored aa(order, A);
        std::vector<double> work(lwork);
        ASSERT_EQ(details::dgesvd(order, c.jobu, c.jobvt, c.m, c.n, aa.data(), aa.ld, s.data(), u.data(), u.ld,
                                  vt.data(), vt.ld, work.data(), lwork),
                  0);
        EXPECT_EQ(work[0], query);
        EXPECT_LT(valueError(s, ref, k), 1e-14 * k)
            << c.m << "x" << c.n << c.jobu << c.jobvt << orderName(order) << lwork;
        // Vectors wherever they went: A = U S V' on the leading k columns and rows.
        auto U = [&](int i, int j) { return c.jobu == 'O' ? aa(i, j) : u(i, j); };
        auto V = [&](int i, int j) { return c.jobvt == 'O' ? aa(i, j) : vt(i, j); };
        // The sum stops at k even for letter A: the surplus vectors have no singular value and add
        // nothing to the product.
        if (c.jobu != 'N' && c.jobvt != 'N') {
          double worst = 0.0;
          for (int i = 0; i < c.m; ++i)
            for (int j = 0; j < c.n; ++j) {
              double t = 0.0;
              for (int p = 0; p < k; ++p) t += U(i, p) * s[p] * V(p, j);
              worst = std::max(worst, std::fabs(t - A(i, j)));
            }
          EXPECT_LT(worst, 1e-13 * k) << c.m << "x" << c.n << c.jobu << c.jobvt << orderName(order) << lwork;
        }
        // Orthonormal columns of U and rows of V' (all of them for 'A').
        if (c.jobu != 'N') {
          const int cols = c.jobu == 'A' ? c.m : k;
          double worst = 0.0;
          for (int p = 0; p < cols; ++p)
            for (int q = 0; q < cols; ++q) {
              double t = 0.0;
              for (int i = 0; i < c.m; ++i) t += U(i, p) * U(i, q);
              worst = std::max(worst, std::fabs(t - (p == q ? 1.0 : 0.0)));
            }
          EXPECT_LT(worst, 1e-13 * c.m) << c.m << "x" << c.n << c.jobu << c.jobvt << orderName(order);
        }
        if (c.jobvt != 'N') {
          const int rows = c.jobvt == 'A' ? c.n : k;
          double worst = 0.0;
          for (int p = 0; p < rows; ++p)
            for (int q = 0; q < rows; ++q) {
              double t = 0.0;
              for (int j = 0; j < c.n; ++j) t += V(p, j) * V(q, j);
              worst = std::max(worst, std::fabs(t - (p == q ? 1.0 : 0.0)));
            }
          EXPECT_LT(worst, 1e-13 * c.n) << c.m << "x" << c.n << c.jobu << c.jobvt << orderName(order);
        }
        // U alone: A V = U S checked through U' A = S V', i.e. |U' A| row norms equal s.
        if (c.jobu != 'N' && c.jobvt == 'N')
          for (int p = 0; p < k; ++p) {
            // Row p of U' A is s[p] times row p of V', which has length 1, so its norm is s[p].
            // This ties U to A although no V was computed.
            double norm = 0.0;
            for (int j = 0; j < c.n; ++j) {
              double t = 0.0;
              for (int i = 0; i < c.m; ++i) t += U(i, p) * A(i, j);
              norm += t * t;
            }
            EXPECT_NEAR(std::sqrt(norm), s[p], 1e-13 * k);
          }
      }
    }
  }
}

TEST(SvdTest, BadlyScaledMatricesComeBackAtTheirScale) {
  // A and its transpose share their singular values, so one reference at scale 1 serves both
  // shapes and all four factors.
  const Matrix A = randomMatrix(30, 12, 4242);
  Matrix At(12, 30);
  transpose(A, At);
  const std::vector<double> ref = referenceSingularValues(A);
  for (double f : {1e-200, 1e200, 1e-150, 1e150})
    for (auto [m, n] : {std::pair{30, 12}, {12, 30}}) {
      const Matrix B = scaled(m == 30 ? A : At, f);
      for (CBLAS_ORDER order : kOrders) {
        Stored a(order, B), u(order, m, std::min(m, n)), vt(order, std::min(m, n), n);
        std::vector<double> s(12), work(4096);
        ASSERT_EQ(details::dgesvd(order, 'S', 'S', m, n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(), vt.ld,
                                  work.data(), work.size()),
                  0);
        // Dividing by f first keeps the tolerance meaningful; at 1e-200 a result of zero would
        // pass an absolute check.
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(s[i] / f, ref[i], 1e-14 * 12) << f << " " << m << orderName(order);
      }
    }
}

TEST(SvdTest, WorkspaceRulesAndEmptyMatrices) {
  const int m = 500, n = 20;
  const Matrix A = randomMatrix(m, n, 77);
  for (auto [ju, jv] : {std::pair{'O', 'N'}, {'A', 'O'}}) {
    Stored a(CblasRowMajor, A), u(CblasRowMajor, m, m), vt(CblasRowMajor, n, n);
    std::vector<double> s(n);
    double q = 0.0;
    details::dgesvd(CblasRowMajor, ju, jv, m, n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(), vt.ld, &q, -1);
    // max(3 * 20 + 500, 5 * 20) = 560, so the 559 passed below falls one short.
    const int64_t minimal = std::max(3 * n + m, 5 * n);
    std::vector<double> work(minimal);
    EXPECT_EQ(messageOf([&] {
                details::dgesvd(CblasRowMajor, ju, jv, m, n, a.data(), a.ld, s.data(), u.data(), u.ld, vt.data(), vt.ld,
                                work.data(), minimal - 1);
              }),
              (boost::format("Insufficient work buffer given: lwork=%1% (minimal=%2%, optimal=%3%)") % (minimal - 1) %
               minimal % static_cast<int64_t>(q))
                  .str());
    // The refused call has stored the optimal size but left the matrix alone, so a caller can
    // enlarge the buffer and repeat the call with the same data.
    EXPECT_EQ(work[0], q);
    EXPECT_EQ(a.v, Stored(CblasRowMajor, A).v);
  }
  double s[1] = {-5}, work[4] = {};
  double a[1] = {0};
  // With a zero dimension the call returns without writing vectors, so null u and vt are accepted
  // even for letter A; s keeps its -5 and work[0] becomes 1.
  EXPECT_EQ(details::dgesvd(CblasColMajor, 'A', 'A', 0, 4, a, 1, s, nullptr, 1, nullptr, 1, work, 1), 0);
  EXPECT_EQ(work[0], 1.0);
  EXPECT_EQ(s[0], -5.0);
  EXPECT_EQ(details::dgesvd(CblasRowMajor, 'N', 'N', 3, 0, a, 1, s, nullptr, 1, nullptr, 1, work, 1), 0);
  EXPECT_THROW(details::dgesvd(CblasColMajor, 'O', 'O', 3, 3, a, 3, s, nullptr, 1, nullptr, 1, work, 4),
               WrongArgumentException);
}

}  // namespace
