// Condition estimation without forming the inverse: the reverse-communication 1-norm
// estimator, the triangular solve with scaling against overflow, and the estimates from
// LU and Cholesky factors.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// Estimates the reciprocal condition number from factors that are already computed. dgecon and
// dpocon each hand estimateReciprocal a solve built from two dlatrs calls. It alternates that
// solve with dlacn2, which asks for products with the inverse or its transpose until it sets kase
// to 0. dlatrs scales its solution to avoid overflow and returns the scale, which the loop undoes
// or takes as a sign of singularity. Column norms computed in the first round are reused later, so
// the work buffers must survive the whole loop.
constexpr double kSafeMin = kSafeMinimum;
constexpr double kSmall = kSafeMinimum / kPrecision;  // 2^-971
constexpr double kLarge = 1.0 / kSmall;               // 2^971

void scale(int64_t n, double f, double* x) {
  for (int64_t i = 0; i < n; ++i) x[i] *= f;
}

[[noreturn]] void invalidNorm(double anorm) {
  throwWrongArgument((qv::toolbox::text::classicFormat(
                          "Invalid 1-norm (or infinity-norm) of the positive semidefinite matrix given: %1%") %
                      anorm)
                         .str());
}

}  // namespace

// Start with kase = 0 and call again until it returns 0. After kase 1 the caller overwrites x with
// A x, after kase 2 with A' x, and leaves v, isgn, est and isave alone. isave[0] is the stage to
// resume, isave[1] the index of the current unit vector and isave[2] the iteration count.
void dlacn2(int64_t n, double* v, double* x, int64_t* isgn, double& est, int64_t& kase, int64_t* isave) {
  constexpr int64_t itmax = 5;
  auto unitVector = [&]() {
    for (int64_t i = 0; i < n; ++i) x[i] = 0.0;
    x[isave[1]] = 1.0;
    kase = 1;
    isave[0] = 3;
  };
  // Alternating, slowly growing entries catch matrices where the main iteration is misled by
  // cancellation. For n = 3 they are 1, -1.5 and 2. n = 1 has already returned, so n - 1 is not
  // zero.
  auto finalVector = [&]() {
    double altsgn = 1.0;
    for (int64_t i = 0; i < n; ++i) {
      x[i] = altsgn * (1.0 + static_cast<double>(i) / static_cast<double>(n - 1));
      altsgn = -altsgn;
    }
    kase = 1;
    isave[0] = 5;
  };
  auto signs = [&]() {
    for (int64_t i = 0; i < n; ++i) {
      const bool nonNegative = x[i] >= 0.0;
      x[i] = nonNegative ? 1.0 : -1.0;
      isgn[i] = nonNegative ? 1 : 0;
    }
  };
  if (kase == 0) {
    // The start vector has 1-norm 1, so the norm of the product is already a lower bound for the
    // norm wanted.
    for (int64_t i = 0; i < n; ++i) x[i] = 1.0 / static_cast<double>(n);
    kase = 1;
    isave[0] = 1;
    return;
  }
  switch (isave[0]) {
    case 1:
      // For order 1 the product is the matrix itself, and the estimate is exact.
      if (n == 1) {
        v[0] = x[0];
        est = std::fabs(v[0]);
        kase = 0;
        return;
      }
      est = cblas_dasum(n, x, 1);
      signs();
      kase = 2;
      isave[0] = 2;
      return;
    case 2:
      // x now holds A' times the sign vector. Its largest entry marks the column that promises the
      // greatest increase, so that unit vector is tried next.
      isave[1] = firstLargestMagnitude(n, x);
      isave[2] = 2;
      unitVector();
      return;
    case 3: {
      std::copy(x, x + n, v);
      const double estold = est;
      est = cblas_dasum(n, v, 1);
      bool changed = false;
      for (int64_t i = 0; i < n; ++i)
        if ((x[i] >= 0.0 ? 1 : 0) != isgn[i]) {
          changed = true;
          break;
        }
      // An unchanged sign vector would repeat the last step, and an estimate that did not rise
      // shows no progress; either ends the main iteration.
      if (!changed || est <= estold) {
        finalVector();
        return;
      }
      signs();
      kase = 2;
      isave[0] = 4;
      return;
    }
    case 4: {
      const int64_t jlast = isave[1];
      isave[1] = firstLargestMagnitude(n, x);
      // Continues only if a different column now looks better and the limit of five iterations is
      // not reached.
      if (x[jlast] != std::fabs(x[isave[1]]) && isave[2] < itmax) {
        ++isave[2];
        unitVector();
        return;
      }
      finalVector();
      return;
    }
    default: {
      // The alternating vector has 1-norm 3n / 2 (1 + 1.5 + 2 = 4.5 for n = 3), hence the factor 2
      // / (3n). The result replaces est only if it is larger.
      const double temp = 2.0 * (cblas_dasum(n, x, 1) / static_cast<double>(3 * n));
      if (temp > est) {
        std::copy(x, x + n, v);
        est = temp;
      }
      kase = 0;
      return;
    }
  }
}

// Solves T x = s b or T' x = s b, with b passed in x and s returned in scaleOut. s = 0 means T is
// singular and x is a nonzero solution of the homogeneous system. With normin true, cnorm must
// already hold the off-diagonal column sums from an earlier call on the same triangle; otherwise
// it is filled here.
void dlatrs(CBLAS_ORDER order, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, bool normin, int64_t n,
            const double* a, int64_t lda, double* x, double& scaleOut, double* cnorm) {
  if (n <= 0) return;
  bool upper = uplo == CblasUpper, notran = trans == CblasNoTrans;
  if (order == CblasRowMajor) {
    // The row-major triangle is the column-major transpose.
    upper = !upper;
    notran = !notran;
  }
  const bool nounit = diag == CblasNonUnit;
  // After the two flips everything below treats a as column-major. For row-major input, cnorm
  // therefore holds sums over what the caller sees as rows.
  auto A = [&](int64_t i, int64_t j) { return a[i + j * lda]; };
  scaleOut = 1.0;
  if (!normin) {
    for (int64_t j = 0; j < n; ++j)
      cnorm[j] = upper ? cblas_dasum(j, a + j * lda, 1) : cblas_dasum(n - j - 1, a + j + 1 + j * lda, 1);
  }
  const double tmax = cnorm[firstLargestMagnitude(n, cnorm)];
  double tscal = 1.0;
  if (tmax > kLarge) {
    // Brings the largest column norm down to kLarge. The matrix is treated as multiplied by tscal
    // from here on, which is undone at the end.
    tscal = 1.0 / (kSmall * tmax);
    scale(n, tscal, cnorm);
  }
  double xmax = std::fabs(x[firstLargestMagnitude(n, x)]);
  double xbnd = xmax;
  double grow = 0.0;
  int64_t jfirst, jlast, jinc;
  if (notran) {
    // Order of substitution: an upper triangle is solved from the last unknown, a lower one from
    // the first, and the transpose runs the other way.
    jfirst = upper ? n - 1 : 0;
    jlast = upper ? -1 : n;
    jinc = upper ? -1 : 1;
  } else {
    jfirst = upper ? 0 : n - 1;
    jlast = upper ? n : -1;
    jinc = upper ? 1 : -1;
  }
  // With a scaled matrix the growth bound is not computed; grow stays 0 and forces the careful
  // solve.
  if (tscal == 1.0) {
    if (notran) {
      if (nounit) {
        // grow is the reciprocal of a bound on the entries of x. A column with diagonal 2 and norm
        // 6 multiplies it by 2 / 8, as the remaining entries may grow fourfold. xbnd also tracks
        // the division by the diagonal.
        grow = 1.0 / std::max(xbnd, kSmall);
        xbnd = grow;
        bool early = false;
        for (int64_t j = jfirst; j != jlast; j += jinc) {
          if (grow <= kSmall) {
            early = true;
            break;
          }
          const double tjj = std::fabs(A(j, j));
          xbnd = std::min(xbnd, std::min(1.0, tjj) * grow);
          if (tjj + cnorm[j] >= kSmall)
            grow *= tjj / (tjj + cnorm[j]);
          else
            grow = 0.0;
        }
        // After an early exit grow is already at or below kSmall and must stay so, to select the
        // careful path.
        if (!early) grow = xbnd;
      } else {
        grow = std::min(1.0, 1.0 / std::max(xbnd, kSmall));
        for (int64_t j = jfirst; j != jlast; j += jinc) {
          if (grow <= kSmall) break;
          grow *= 1.0 / (1.0 + cnorm[j]);
        }
      }
    } else {
      if (nounit) {
        grow = 1.0 / std::max(xbnd, kSmall);
        xbnd = grow;
        bool early = false;
        for (int64_t j = jfirst; j != jlast; j += jinc) {
          if (grow <= kSmall) {
            early = true;
            break;
          }
          const double xj = 1.0 + cnorm[j];
          // In the transposed solve growth comes from the inner product, at most 1 + cnorm[j]
          // times the earlier bound; a diagonal smaller than that then lowers xbnd further.
          grow = std::min(grow, xbnd / xj);
          const double tjj = std::fabs(A(j, j));
          if (xj > tjj) xbnd *= tjj / xj;
        }
        if (!early) grow = std::min(grow, xbnd);
      } else {
        grow = std::min(1.0, 1.0 / std::max(xbnd, kSmall));
        for (int64_t j = jfirst; j != jlast; j += jinc) {
          if (grow <= kSmall) break;
          const double xj = 1.0 + cnorm[j];
          grow /= xj;
        }
      }
    }
  }
  // If the bound shows that no entry can overflow, the plain solve is enough and scaleOut stays 1.
  if (grow * tscal > kSmall) {
    if (!cblas_dtrsv(CblasColMajor, upper ? CblasUpper : CblasLower, notran ? CblasNoTrans : CblasTrans, diag, n, a,
                     lda, x, 1))
      QV_THROW(SingularMatrix());
  } else {
    if (xmax > kLarge) {
      scaleOut = kLarge / xmax;
      scale(n, scaleOut, x);
      xmax = kLarge;
    }
    // x, scaleOut and xmax must change together, or the returned scale no longer matches the
    // solution.
    auto rescale = [&](double rec) {
      scale(n, rec, x);
      scaleOut *= rec;
      xmax *= rec;
    };
    // The scaled diagonal element of column j; false when it is 1 and needs no division.
    auto diagonal = [&](int64_t j, double& tjjs) {
      tjjs = nounit ? A(j, j) * tscal : tscal;
      return nounit || tscal != 1.0;
    };
    // x(j) := x(j) / tjjs, rescaling x first when the quotient could overflow; a zero
    // diagonal element makes x a null vector of the triangle.
    auto divideByDiagonal = [&](int64_t j, double tjjs, double xj, bool limitByNorm) {
      const double tjj = std::fabs(tjjs);
      if (tjj > kSmall) {
        // Scaling by 1 / xj makes x[j] 1 in magnitude, so its quotient stays below kLarge.
        if (tjj < 1.0 && xj > tjj * kLarge) rescale(1.0 / xj);
        x[j] = x[j] / tjjs;
      } else if (tjj > 0.0) {
        if (xj > tjj * kLarge) {
          // This factor makes the quotient exactly kLarge in size, up to rounding. The extra
          // division by cnorm[j] leaves room for the column update that follows in the
          // untransposed solve.
          double rec = (tjj * kLarge) / xj;
          if (limitByNorm && cnorm[j] > 1.0) rec = rec / cnorm[j];
          rescale(rec);
        }
        x[j] = x[j] / tjjs;
      } else {
        // Restarts from the unit vector j; the remaining steps complete the null vector, while the
        // zero scale tells the caller that b was dropped.
        for (int64_t i = 0; i < n; ++i) x[i] = 0.0;
        x[j] = 1.0;
        scaleOut = 0.0;
        xmax = 0.0;
      }
    };
    if (notran) {
      for (int64_t j = jfirst; j != jlast; j += jinc) {
        double xj = std::fabs(x[j]);
        double tjjs;
        if (diagonal(j, tjjs)) {
          divideByDiagonal(j, tjjs, xj, true);
          xj = std::fabs(x[j]);
        }
        if (xj > 1.0) {
          double rec = 1.0 / xj;
          // Tests whether xmax plus xj * cnorm[j] could pass kLarge in the coming update. Writing
          // it with rec = 1 / xj keeps the test itself from overflowing.
          if (cnorm[j] > (kLarge - xmax) * rec) {
            rec *= 0.5;
            scale(n, rec, x);
            scaleOut *= rec;
          }
        } else if (xj * cnorm[j] > kLarge - xmax) {
          scale(n, 0.5, x);
          scaleOut *= 0.5;
        }
        if (upper) {
          if (j > 0) {
            const double f = -x[j] * tscal;
            for (int64_t i = 0; i < j; ++i) x[i] = x[i] + f * A(i, j);
            // Only the unknowns still to be solved matter for the next overflow test, so xmax
            // covers just those.
            xmax = std::fabs(x[firstLargestMagnitude(j, x)]);
          }
        } else if (j < n - 1) {
          const double f = -x[j] * tscal;
          for (int64_t i = j + 1; i < n; ++i) x[i] = x[i] + f * A(i, j);
          xmax = std::fabs(x[j + 1 + firstLargestMagnitude(n - j - 1, x + j + 1)]);
        }
      }
    } else {
      for (int64_t j = jfirst; j != jlast; j += jinc) {
        const double xj = std::fabs(x[j]);
        double uscal = tscal;
        double rec = 1.0 / std::max(xmax, 1.0);
        double tjjs = 0.0;
        if (cnorm[j] > (kLarge - xj) * rec) {
          rec *= 0.5;
          diagonal(j, tjjs);
          const double tjj = std::fabs(tjjs);
          // With a diagonal above 1, dividing the matrix entries by it first keeps the sum small,
          // so x needs less scaling. uscal then carries that division.
          if (tjj > 1.0) {
            rec = std::min(1.0, rec * tjj);
            uscal = uscal / tjjs;
          }
          if (rec < 1.0) rescale(rec);
        }
        double sumj = 0.0;
        if (uscal == 1.0) {
          sumj = upper ? dot4(j, a + j * lda, 1, x, 1) : dot4(n - j - 1, a + j + 1 + j * lda, 1, x + j + 1, 1);
        } else if (upper) {
          for (int64_t i = 0; i < j; ++i) sumj += (A(i, j) * uscal) * x[i];
        } else {
          for (int64_t i = j + 1; i < n; ++i) sumj += (A(i, j) * uscal) * x[i];
        }
        // An unchanged uscal means the diagonal has not been used yet. Otherwise sumj is already
        // divided by it, so only x[j] still needs dividing before the subtraction.
        if (uscal == tscal) {
          x[j] = x[j] - sumj;
          if (diagonal(j, tjjs)) divideByDiagonal(j, tjjs, std::fabs(x[j]), false);
        } else {
          x[j] = x[j] / tjjs - sumj;
        }
        xmax = std::max(xmax, std::fabs(x[j]));
      }
    }
    // The loop solved (tscal T) x = s b, so the scale for T itself is s / tscal.
    scaleOut = scaleOut / tscal;
  }
  // Restores the true norms, which a later call with normin true relies on.
  if (tscal != 1.0) scale(n, 1.0 / tscal, cnorm);
}

namespace {

// rcond = (1 / estimated 1-norm of A^-1) / anorm, the products with A^-1 coming from
// solve(kase, normin, x, s), which overwrites x by s A^-1 x (kase 1) or s A^-T x
// (kase 2) with 0 <= s <= 1.
template <class Solve>
void estimateReciprocal(int64_t n, double anorm, double& rcond, double* work, int64_t* iwork, Solve solve) {
  // An empty matrix counts as perfectly conditioned, and a zero norm gives 0. A negative or NaN
  // norm is refused before any solve.
  if (n == 0) {
    rcond = 1.0;
    return;
  }
  if (anorm < 0.0 || std::isnan(anorm)) invalidNorm(anorm);
  rcond = 0.0;
  if (anorm == 0.0) return;
  double ainvnm = 0.0;
  int64_t kase = 0, isave[3] = {0, 0, 0};
  bool normin = false;
  double* x = work;
  for (;;) {
    // x takes the first n doubles of work and v the next n; iwork keeps the signs between calls.
    dlacn2(n, work + n, x, iwork, ainvnm, kase, isave);
    if (kase == 0) break;
    double s = 1.0;
    solve(kase, normin, x, s);
    normin = true;
    if (s != 1.0) {
      const int64_t ix = firstLargestMagnitude(n, x);
      // Dividing x by so small an s would overflow, so the matrix is singular to working precision
      // and rcond stays 0.
      if (s < std::fabs(x[ix]) * kSafeMin || s == 0.0) return;
      scaleSafely(n, s, x, 1);
    }
  }
  // Two divisions avoid the product ainvnm * anorm, which could overflow.
  if (ainvnm != 0.0) rcond = (1.0 / ainvnm) / anorm;
}

}  // namespace

// a holds the LU factors and anorm the matching norm of the original matrix. No pivots are needed:
// row interchanges only permute the columns of the inverse, which leaves both norms unchanged.
// work needs 4n doubles and iwork n integers.
void dgecon(CBLAS_ORDER order, char norm, int64_t n, const double* a, int64_t lda, double anorm, double& rcond,
            double* work, int64_t* iwork) {
  // The infinity-norm of the inverse is the 1-norm of its transpose, so 'I' simply swaps which
  // request gets which solve.
  const int64_t kase1 = norm == 'I' ? 2 : 1;
  double* lnorms = work + 2 * n;
  double* unorms = work + 3 * n;
  estimateReciprocal(n, anorm, rcond, work, iwork, [&](int64_t kase, bool normin, double* x, double& s) {
    double sl = 1.0, su = 1.0;
    if (kase == kase1) {
      dlatrs(order, CblasLower, CblasNoTrans, CblasUnit, normin, n, a, lda, x, sl, lnorms);
      dlatrs(order, CblasUpper, CblasNoTrans, CblasNonUnit, normin, n, a, lda, x, su, unorms);
    } else {
      dlatrs(order, CblasUpper, CblasTrans, CblasNonUnit, normin, n, a, lda, x, su, unorms);
      dlatrs(order, CblasLower, CblasTrans, CblasUnit, normin, n, a, lda, x, sl, lnorms);
    }
    // The second solve works on the already scaled result of the first, so the scales multiply.
    s = sl * su;
  });
}

// a holds the Cholesky factor in the uplo triangle, and anorm is the norm of the matrix before
// factorisation. work and iwork are sized as for dgecon.
void dpocon(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, const double* a, int64_t lda, double anorm, double& rcond,
            double* work, int64_t* iwork) {
  // A^-1 = U^-1 U'^-1 (upper) or L'^-1 L^-1 (lower); A is symmetric, so both requests
  // are answered the same way. Each solve keeps its own column norms.
  const CBLAS_TRANSPOSE first = uplo == CblasUpper ? CblasTrans : CblasNoTrans;
  const CBLAS_TRANSPOSE second = uplo == CblasUpper ? CblasNoTrans : CblasTrans;
  double* transNorms = work + 2 * n;
  double* plainNorms = work + 3 * n;
  estimateReciprocal(n, anorm, rcond, work, iwork, [&](int64_t, bool normin, double* x, double& s) {
    double s1 = 1.0, s2 = 1.0;
    dlatrs(order, uplo, first, CblasNonUnit, normin, n, a, lda, x, s1, first == CblasTrans ? transNorms : plainNorms);
    dlatrs(order, uplo, second, CblasNonUnit, normin, n, a, lda, x, s2, second == CblasTrans ? transNorms : plainNorms);
    s = s1 * s2;
  });
}

}  // namespace details

// Row-major wrapper that checks the arguments and supplies the buffers. The matrix passed must
// already be factored; this call does not factor it.
double dpocon(CBLAS_UPLO uplo, const Matrix& a, double anorm) {
  if (uplo != CblasUpper && uplo != CblasLower) throwWrongArgument("Invalid upper/lower triangular matrix marker");
  if (a.rows != a.cols)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("The matrix given is not square (%1% != %2%)") % a.rows % a.cols).str());
  const int64_t n = a.rows;
  // Four runs of n: x, v and one set of column norms for each of the two solves.
  details::TempBuffer<double> work(4 * n);
  details::TempBuffer<int64_t> iwork(n);
  double rcond = 0.0;
  details::dpocon(CblasRowMajor, uplo, n, a.data, a.ld, anorm, rcond, work.data(), iwork.data());
  return rcond;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
