/*
 * Checks small matrix helpers (copying, filling, scanning, norms, plane rotations, scaling)
 * against hand-worked values or against reference routines whose names end in an underscore. Most
 * tests load a matrix into a Stored for one storage order, pass its data and leading dimension to
 * the routine, then read results back by logical row and column, so one loop serves both orders.
 * Entries that a routine must leave alone are checked too, through the -777.0 that a Stored built
 * from sizes alone holds. The tests share no mutable state and can run in any order.
 */
#include "linalg/lapack/LapackTestSupport.h"
#include "linalg/lapack/ReferenceLapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <limits>

using namespace qv::k4core::linalg;
using namespace qv::k4core::linalg::testing;
using namespace qv::k4core::linalg::details;

namespace {

const CBLAS_ORDER kOrders[] = {CblasColMajor, CblasRowMajor};
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CopyFillScanTest, CopyAndFillSelectTheirParts) {
  const Matrix A = randomMatrix(5, 4, 1);
  for (CBLAS_ORDER order : kOrders)
    for (char part : {'U', 'L', 'F', 'u'}) {
      Stored a(order, A), b(order, 5, 4);
      dlacpy(order, part, 5, 4, a.data(), a.ld, b.data(), b.ld);
      Stored f(order, 5, 4);
      dlaset(order, part, 5, 4, 2.0, 3.0, f.data(), f.ld);
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) {
          // Letters other than 'U' and 'L' select the whole matrix, and the lower-case 'u' in the
          // list pins that the letter is case sensitive: it copies everything, not the upper part.
          const bool inPart = part == 'U' ? j >= i : part == 'L' ? j <= i : true;
          EXPECT_EQ(b(i, j), inPart ? A(i, j) : -777.0) << orderName(order) << part << i << j;
          // The diagonal receives 3.0 for every letter, so only the strict part depends on it.
          // With 'U', (0,1) becomes 2.0, (1,1) becomes 3.0 and (1,0) keeps -777.0.
          const bool strict = part == 'U' ? j > i : part == 'L' ? j < i : i != j;
          EXPECT_EQ(f(i, j), i == j ? 3.0 : strict ? 2.0 : -777.0);
        }
      EXPECT_TRUE(paddingUntouched(b));
      EXPECT_TRUE(paddingUntouched(f));
    }
  // Row-major 5 x 2 upper part: only (0,0), (0,1) and (1,1).
  Stored a(CblasRowMajor, randomMatrix(5, 2, 2)), b(CblasRowMajor, 5, 2);
  dlacpy(CblasRowMajor, 'U', 5, 2, a.data(), a.ld, b.data(), b.ld);
  int copied = 0;
  // Running over the raw storage instead of logical indices also catches a write that lands
  // outside the 5 x 2 entries.
  for (double v : b.v) copied += v != -777.0;
  EXPECT_EQ(copied, 3);
  // Empty matrices are not touched.
  dlacpy(CblasColMajor, 'F', 0, 2, a.data(), 1, b.data(), 1);
  dlaset(CblasColMajor, 'F', 2, 0, 1.0, 1.0, b.data(), 1);
  // The first entry still holds the value copied by the upper-part call; a fill that ignored n = 0
  // would have left 1.0 there.
  EXPECT_EQ(b.v[0], a.v[0]);
}

TEST(CopyFillScanTest, LastNonzeroColumnAndRow) {
  for (CBLAS_ORDER order : kOrders) {
    Stored z(order, 4, 5);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 5; ++j) z(i, j) = 0.0;
    // The results are positions counted from 1, which leaves 0 free to mean that no nonzero
    // exists, for a zero matrix as well as an empty one.
    EXPECT_EQ(iladlc(order, 4, 5, z.data(), z.ld), 0);
    EXPECT_EQ(iladlr(order, 4, 5, z.data(), z.ld), 0);
    EXPECT_EQ(iladlc(order, 0, 5, z.data(), z.ld), 0);
    EXPECT_EQ(iladlr(order, 4, 0, z.data(), z.ld), 0);
    z(2, 1) = 1.0;  // row 3, column 2 counted from 1
    EXPECT_EQ(iladlc(order, 4, 5, z.data(), z.ld), 2);
    EXPECT_EQ(iladlr(order, 4, 5, z.data(), z.ld), 3);
    z(1, 4) = kNan;  // a NaN counts as nonzero
    EXPECT_EQ(iladlc(order, 4, 5, z.data(), z.ld), 5);
    // The NaN sits in row 2, above the 1.0 in row 3, so the last column moves to 5 while the last
    // row stays 3.
    EXPECT_EQ(iladlr(order, 4, 5, z.data(), z.ld), 3);
  }
}

// Infinite entries make the scaled sum of squares and the Frobenius norms +inf: two or more
// of them, after finite ones whose squares overflow, and on the diagonal and off it.
TEST(NormTest, FrobeniusNormsOfInfiniteEntriesAreInfinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> columns = {
      {inf, inf}, {inf, 3.0, inf}, {1e308, 1e308, inf}, {2.0, inf, inf, inf}};
  for (const auto& v : columns) {
    double scale = 0.0, sumsq = 1.0;
    dlassq(static_cast<int64_t>(v.size()), v.data(), 1, scale, sumsq);
    // An infinity divided by an infinite scale is NaN, and NaN compares unequal to everything, so
    // this fails if a second infinite entry goes through the ordinary ratio update.
    EXPECT_EQ(inf, scale * std::sqrt(sumsq)) << v.size() << " " << v[0];
  }
  // The array is symmetric, so both storage orders and both triangles describe the same matrix.
  const double a[9] = {inf, 1.0, -inf, 1.0, inf, 2.0, -inf, 2.0, 0.5};
  for (const CBLAS_ORDER order : {CblasColMajor, CblasRowMajor}) {
    EXPECT_EQ(inf, dlange(order, 'F', 3, 3, a, 3, nullptr));
    for (const CBLAS_UPLO uplo : {CblasUpper, CblasLower}) EXPECT_EQ(inf, dlansy(order, 'F', uplo, 3, a, 3, nullptr));
  }
}

TEST(NormTest, ScaledSumOfSquaresTridiagonalNormAndTwoByTwoEigenvalues) {
  double scale = 0.0, sumsq = 1.0;
  const double zeros[3] = {0, 0, 0}, x[2] = {3, 4};
  // Zeros leave the running pair as it was, so the next call continues from scale 0 and sumsq 1.
  dlassq(3, zeros, 1, scale, sumsq);
  EXPECT_EQ(scale, 0.0);
  EXPECT_EQ(sumsq, 1.0);
  dlassq(2, x, 1, scale, sumsq);
  EXPECT_EQ(scale, 4.0);
  // After 3 the pair is (3, 1); 4 becomes the new scale and sumsq turns into 1 + (3/4)^2 = 1.5625.
  // Then 4^2 * 1.5625 = 25, the true sum of squares.
  EXPECT_EQ(sumsq, 1.5625);
  const double big[2] = {1e300, 1e300};
  // dlassq adds to the pair it is given, so it must be reset before an independent sum. Squaring
  // 1e300 directly would overflow; the ratios give sumsq = 2.
  scale = 0.0, sumsq = 1.0;
  dlassq(2, big, 1, scale, sumsq);
  EXPECT_NEAR(scale * std::sqrt(sumsq) / 1e300, std::sqrt(2.0), 1e-15);

  // This is the matrix with rows (1, 2) and (2, -3). Its absolute column sums are 3 and 5, and its
  // squares add to 1 + 9 + 2 * 4 = 18, as each off-diagonal value counts twice.
  const double d[2] = {1, -3}, e[1] = {2};
  EXPECT_EQ(dlanst('M', 2, d, e), 3.0);
  EXPECT_EQ(dlanst('1', 2, d, e), 5.0);
  EXPECT_EQ(dlanst('i', 2, d, e), 5.0);
  EXPECT_NEAR(dlanst('F', 2, d, e), std::sqrt(18.0), 1e-15);
  EXPECT_EQ(dlanst('M', 0, d, e), 0.0);
  // The letter is checked before the size here, so a bad one throws even for n = 0, whereas dlange
  // answers 0 for an empty matrix first.
  EXPECT_EQ(messageOf([&] { dlanst('m', 0, d, e); }), "DLANST: invalid matrix norm requested 'm'");
  const double d3[3] = {1, 2, 3}, en[2] = {kNan, 1};
  EXPECT_TRUE(std::isnan(dlanst('M', 3, d3, en)));
  EXPECT_TRUE(std::isnan(dlanst('O', 3, d3, en)));
  EXPECT_TRUE(std::isnan(dlanst('I', 3, d3, en)));
  // Unlike the other norms, the Frobenius sum skips the NaN: what remains is the diagonal's 1 + 4
  // + 9 plus twice the square of the second off-diagonal entry.
  EXPECT_NEAR(dlanst('F', 3, d3, en), std::sqrt(1 + 4 + 9 + 2.0), 1e-15);

  double rt1, rt2;
  dlae2(1, 0, 1, rt1, rt2);
  EXPECT_EQ(rt1, 1.0);
  EXPECT_EQ(rt2, 1.0);
  // Both eigenvalues have magnitude 1, and on such a tie the positive one comes first.
  dlae2(0, 1, 0, rt1, rt2);
  EXPECT_EQ(rt1, 1.0);
  EXPECT_EQ(rt2, -1.0);
  // rt1 is the eigenvalue of larger magnitude, not the larger value: about -3.19 precedes 2.19.
  dlae2(2, 1, -3, rt1, rt2);  // eigenvalues (-1 -+ sqrt(29)) / 2
  EXPECT_NEAR(rt1, (-1 - std::sqrt(29.0)) / 2, 1e-14);
  EXPECT_NEAR(rt2, (-1 + std::sqrt(29.0)) / 2, 1e-14);
}

TEST(RotationTest, PlaneRotationEdgeCasesAndScaling) {
  struct Row {
    double f, g, cs, sn, r;
  };
  // Each row satisfies cs * f + sn * g = r and cs * g - sn * f = 0. For (-4, 3): 0.8 * -4 - 0.6 *
  // 3 = -5, so r may be negative.
  const Row rows[] = {
      {3, 0, 1, 0, 3},       {0, 0, 1, 0, 0},        {0, -2, 0, 1, -2},
      {3, 4, 0.6, 0.8, 5},   {-4, 3, 0.8, -0.6, -5},  // |f| > |g|: cs >= 0
      {-3, 4, -0.6, 0.8, 5},                          // |f| <= |g|: the sign of cs follows f
  };
  for (const Row& t : rows) {
    double cs, sn, r;
    dlartg(t.f, t.g, cs, sn, r);
    EXPECT_NEAR(cs, t.cs, 1e-15) << t.f << " " << t.g;
    EXPECT_NEAR(sn, t.sn, 1e-15);
    EXPECT_NEAR(r, t.r, 1e-14);
  }
  // The squares of these values overflow or underflow to zero, so r comes out right only if the
  // inputs are scaled before squaring.
  for (double v : {1e300, 1e-300}) {
    double cs, sn, r;
    dlartg(v, v, cs, sn, r);
    EXPECT_NEAR(r / (std::sqrt(2.0) * v), 1.0, 1e-15);
    EXPECT_NEAR(cs, std::sqrt(0.5), 1e-15);
  }
  // Infinite and NaN input terminates with the infinite or NaN rotation.
  double cs, sn, r;
  dlartg(kInf, 1.0, cs, sn, r);
  EXPECT_TRUE(std::isinf(r));
  // With r infinite, f / r is an infinity over an infinity, which is NaN; an infinite g does the
  // same to sn below.
  EXPECT_TRUE(std::isnan(cs));
  dlartg(kNan, 1.0, cs, sn, r);
  EXPECT_TRUE(std::isnan(r));
  dlartg(1.0, kInf, cs, sn, r);
  EXPECT_TRUE(std::isnan(sn));
}

TEST(NormTest, GeneralAndSymmetricNormsAgreeWithReference) {
  for (auto [m, n] : {std::pair<int, int>{7, 5}, {5, 7}, {64, 3}, {65, 3}, {1, 1}}) {
    const Matrix A = randomMatrix(m, n, 3 + m);
    Stored ref(CblasColMajor, A);
    std::vector<double> work(static_cast<std::size_t>(std::max(m, n)));
    const int lda = ref.ild();
    for (char norm : {'M', '1', 'O', 'o', 'I', 'i', 'E', 'e', 'F', 'f'}) {
      const char nm[2] = {norm, 0};
      // The reference takes its arguments by address, and the trailing 1 is the length of the
      // character argument.
      const double want = dlange_(nm, &m, &n, ref.data(), &lda, work.data(), 1);
      for (CBLAS_ORDER order : kOrders) {
        Stored a(order, A);
        EXPECT_NEAR(dlange(order, norm, m, n, a.data(), a.ld, work.data()), want, 1e-14 * want) << norm;
        EXPECT_NEAR(dlange(order, norm, m, n, a.data(), a.ld, nullptr), want, 1e-14 * want);  // own buffer
      }
    }
    if (m != n) continue;
    for (CBLAS_UPLO uplo : {CblasUpper, CblasLower})
      for (char norm : {'M', '1', 'I', 'F'}) {
        const char nm[2] = {norm, 0}, ul[2] = {uplo == CblasUpper ? 'U' : 'L', 0};
        const double want = dlansy_(nm, ul, &n, ref.data(), &lda, work.data(), 1, 1);
        Stored a(CblasColMajor, A);
        EXPECT_NEAR(dlansy(CblasColMajor, norm, uplo, n, a.data(), a.ld, work.data()), want, 1e-14 * want);
        // The upper triangle of a row-major matrix is the lower one of the column-major view.
        Stored t(CblasRowMajor, n, n);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) t(i, j) = A(j, i);
        EXPECT_NEAR(
            dlansy(CblasRowMajor, norm, uplo == CblasUpper ? CblasLower : CblasUpper, n, t.data(), t.ld, work.data()),
            want, 1e-14 * want);
      }
  }
}

TEST(NormTest, NormEdgeCases) {
  // A row-major 2 x 3 matrix: its one-norm is the infinity-norm of the 3 x 2 transpose.
  const double r[6] = {1, -2, 3, -4, 5, -6};
  // The rows are (1, -2, 3) and (-4, 5, -6), with absolute column sums 5, 7 and 9. Read by columns
  // as 3 x 2, the same array has these as its row sums.
  EXPECT_EQ(dlange(CblasRowMajor, '1', 2, 3, r, 3, nullptr), 9.0);
  EXPECT_EQ(dlange(CblasColMajor, 'I', 3, 2, r, 3, nullptr), 9.0);
  // NaN never enters the general largest magnitude but does enter the symmetric one.
  const double nan4[4] = {0, 0, 0, kNan};
  EXPECT_EQ(dlange(CblasColMajor, 'M', 2, 2, nan4, 2, nullptr), 0.0);
  double w[2];
  // The NaN is on the diagonal, so it belongs to either triangle.
  EXPECT_TRUE(std::isnan(dlansy(CblasColMajor, 'M', CblasUpper, 2, nan4, 2, w)));
  EXPECT_TRUE(std::isnan(dlansy(CblasColMajor, '1', CblasLower, 2, nan4, 2, w)));
  // Letters: an empty matrix answers 0 whatever the letter; 'm' is not a norm.
  EXPECT_EQ(dlange(CblasColMajor, 'x', 0, 3, r, 1, nullptr), 0.0);
  EXPECT_EQ(messageOf([&] { dlange(CblasColMajor, 'm', 2, 3, r, 2, nullptr); }),
            "DLANGE: invalid matrix norm requested 'm'");
  EXPECT_EQ(messageOf([&] { dlansy(CblasColMajor, 'X', CblasUpper, 2, r, 2, w); }),
            "DLANSY: invalid matrix norm requested 'X'");
}

TEST(ScalingTest, AgreesWithReferenceForEveryTypeAndOrder) {
  const int m = 6, n = 6;
  const Matrix A = randomMatrix(m, n, 8);
  // Storage for 'Z' takes 2 * kl + ku + 1 rows: kl = 2 and ku = 1 need exactly the 6 available,
  // while ku = 2 would need 7.
  for (char type : {'G', 'L', 'U', 'H', 'B', 'Q', 'Z'}) {
    // The symmetric band types have kl = ku.
    const int kl = 2, ku = type == 'Z' ? 1 : 2;
    Stored ref(CblasColMajor, A);
    // The factor is -0.5, a power of two in magnitude, so the products are exact and the
    // comparisons below can demand equality.
    const double cfrom = 3.0, cto = -1.5;
    const char t[2] = {type, 0};
    int info = 0, lda = ref.ild();
    dlascl_(t, &kl, &ku, &cfrom, &cto, &m, &n, ref.data(), &lda, &info, 1);
    Stored a(CblasColMajor, A);
    dlascl(CblasColMajor, type, kl, ku, cfrom, cto, m, n, a.data(), a.ld);
    // All entries are compared, so those outside the selected shape must also be unchanged.
    EXPECT_EQ(maxDiff(a, ref), 0.0) << type;
    if (type == 'Z') continue;
    // Row-major: the same shape of the logical matrix, with kl and ku exchanged for the
    // band types (their storage is the transpose's).
    Stored r(CblasRowMajor, A);
    dlascl(CblasRowMajor, type, kl, ku, cfrom, cto, m, n, r.data(), r.ld);
    if (type == 'G' || type == 'L' || type == 'U' || type == 'H') {
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
          // 'H' includes one diagonal below the main one: (1,0) is scaled, (2,0) is not.
          const bool in = type == 'L' ? j <= i : type == 'U' ? j >= i : type == 'H' ? i <= j + 1 : true;
          EXPECT_EQ(r(i, j), in ? A(i, j) * (cto / cfrom) : A(i, j)) << type << i << j;
        }
    }
    if (type == 'B' || type == 'Q') {
      // The row-major band of the transpose: compare with the reference on A'.
      Matrix At(n, m);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) At(j, i) = A(i, j);
      Stored rt(CblasColMajor, At);
      // Transposing turns a lower band into an upper one, so the letter is swapped together with
      // kl and ku, and m and n.
      const char tt[2] = {type == 'B' ? 'Q' : 'B', 0};
      int ldt = rt.ild();
      dlascl_(tt, &ku, &kl, &cfrom, &cto, &n, &m, rt.data(), &ldt, &info, 1);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(r(i, j), rt(j, i)) << type << i << j;
    }
  }
}

TEST(ScalingTest, QuotientsNeverFormedWhenTheyOverflow) {
  double a = 1e300;
  // The quotient 1e-600 underflows to zero although the result 1e-300 is representable, so the
  // scaling has to go in several steps. The next case mirrors this with 1e600, which overflows.
  dlascl(CblasColMajor, 'G', 0, 0, 1e300, 1e-300, 1, 1, &a, 1);
  EXPECT_NEAR(a / 1e-300, 1.0, 1e-15);
  a = 1e-300;
  dlascl(CblasColMajor, 'G', 0, 0, 1e-300, 1e300, 1, 1, &a, 1);
  EXPECT_NEAR(a / 1e300, 1.0, 1e-15);
  a = 5.0;
  dlascl(CblasColMajor, 'G', 0, 0, 2.0, 0.0, 1, 1, &a, 1);
  EXPECT_EQ(a, 0.0);
  a = 5.0;
  dlascl(CblasColMajor, 'G', 0, 0, -kInf, 2.0, 1, 1, &a, 1);
  EXPECT_EQ(a, 0.0);
  // Zero and negative zero compare equal, so the sign needs its own check: 2 / -inf is -0, and 5
  // times that stays -0.
  EXPECT_TRUE(std::signbit(a));
  a = 5.0;
  dlascl(CblasColMajor, 'G', 0, 0, 7.0, 7.0, 1, 1, &a, 1);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(messageOf([&] { dlascl(CblasColMajor, 'g', 0, 0, 1, 1, 1, 1, &a, 1); }), "DLASCL: invalid matrix type 'g'");
  // The zero divisor is rejected before the size is considered, so even a 0 x 0 matrix throws. The
  // message shows the factors as cto/cfrom.
  EXPECT_EQ(messageOf([&] { dlascl(CblasColMajor, 'G', 0, 0, 0.0, 2.0, 0, 0, &a, 1); }),
            "DLASCL: invalid scale factor 2/0");
  EXPECT_THROW(dlascl(CblasColMajor, 'G', 0, 0, 1.0, kNan, 1, 1, &a, 1),
               qv::toolbox::exception::WrongArgumentException);
}

}  // namespace
