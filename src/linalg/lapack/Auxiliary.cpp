// Small auxiliaries of the factorizations: copies and fills of matrix parts, the
// last-nonzero scans, the scaled sum of squares, matrix norms, the overflow-safe
// scaling, plane rotations and the 2 x 2 eigen- and singular value kernels.

#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "linalg/ParallelLoop.h"
#include "linalg/ScaledSquares.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

// Provides the numeric building blocks of the matrix factorizations, working directly on
// caller-owned arrays and keeping no state of its own between calls. Most matrix routines handle
// row-major storage by treating it as the column-major transpose, swapping extents, triangles or
// norm kinds instead of having a second set of loops. The norm routines classify a letter first
// and then accumulate, with Frobenius norms going through the scale and sum pair of dlassq. The
// eigenvalue kernels share one root helper, and dlaev2 starts from dlae2. Rotation sequences are
// split into independent columns or rows that can run in parallel.
enum class NormKind { Max, One, Inf, Frobenius, Invalid };

NormKind classifyNorm(char c) {
  switch (c) {
    case 'M':
      return NormKind::Max;
    case '1':
    case 'O':
    case 'o':
      return NormKind::One;
    case 'I':
    case 'i':
      return NormKind::Inf;
    case 'E':
    case 'e':
    case 'F':
    case 'f':
      return NormKind::Frobenius;
    // An unknown letter is only reported here; the callers throw, because they know the routine
    // name for the message.
    default:
      return NormKind::Invalid;
  }
}

[[noreturn]] void invalidNorm(const char* routine, char c) {
  QV_THROW(WrongArgumentException() << ErrMessage(
               (qv::toolbox::text::classicFormat("%1%: invalid matrix norm requested '%2%'") % routine % c).str()));
}

// Takes v when it is larger than the running value or NaN.
inline void takeLargerOrNan(double v, double& value) {
  // Once value is NaN the comparison is false for every ordinary v, so a NaN sticks through the
  // rest of the scan.
  if (value < v || std::isnan(v)) value = v;
}

}  // namespace

// Any uplo other than 'U' or 'L' copies the full matrix. The copy uses memcpy, so the source and
// destination runs must not overlap. Elements outside the chosen triangle are left as they were in
// b.
void dlacpy(CBLAS_ORDER order, char uplo, int64_t m, int64_t n, const double* a, int64_t lda, double* b, int64_t ldb) {
  if (m <= 0 || n <= 0) return;
  const bool rowMajor = order == CblasRowMajor;
  // Runs are rows (row-major) or columns (column-major); r counts runs of length len.
  const int64_t runs = rowMajor ? m : n, len = rowMajor ? n : m;
  const bool upper = uplo == 'U', lower = uplo == 'L';
  for (int64_t r = 0; r < runs; ++r) {
    int64_t from = 0, to = len;
    // Upper part: j >= i; lower part: j <= i. In a row run r = i, in a column run r = j.
    if ((upper && rowMajor) || (lower && !rowMajor)) {
      from = r;
      // With more runs than elements per run, the later runs have no part in the triangle. Without
      // this exit, to - from would go negative and become a huge size. For a column-major lower 2
      // x 3 matrix, column 2 is skipped.
      if (from >= len) continue;
    } else if (upper || lower) {
      to = std::min(r + 1, len);
    }
    std::memcpy(b + r * ldb + from, a + r * lda + from, static_cast<std::size_t>(to - from) * sizeof(double));
  }
}

// Writes alpha off the diagonal and beta on it. With 'U' or 'L' only the strict triangle gets
// alpha and the opposite one is untouched; other letters fill both sides.
void dlaset(CBLAS_ORDER order, char uplo, int64_t m, int64_t n, double alpha, double beta, double* a, int64_t lda) {
  if (m <= 0 || n <= 0) return;
  const bool rowMajor = order == CblasRowMajor;
  const int64_t runs = rowMajor ? m : n, len = rowMajor ? n : m;
  const bool upper = uplo == 'U', lower = uplo == 'L';
  for (int64_t r = 0; r < runs; ++r) {
    double* run = a + r * lda;
    if ((upper && rowMajor) || (lower && !rowMajor)) {
      for (int64_t k = r + 1; k < len; ++k) run[k] = alpha;
    } else if (upper || lower) {
      const int64_t to = std::min(r, len);
      for (int64_t k = 0; k < to; ++k) run[k] = alpha;
    } else {
      for (int64_t k = 0; k < len; ++k)
        if (k != r) run[k] = alpha;
    }
  }
  // The diagonal sits at i * lda + i in both storage orders, so a single loop serves them, and
  // min(m, n) bounds it for rectangular matrices.
  const int64_t k = std::min(m, n);
  for (int64_t i = 0; i < k; ++i) a[i * lda + i] = beta;
}

namespace {

int64_t lastNonzeroColumnColMajor(int64_t m, int64_t n, const double* a, int64_t lda) {
  if (m <= 0 || n <= 0) return 0;
  // Testing two corners of the last column settles the common dense case without a scan.
  if (a[(n - 1) * lda] != 0.0 || a[m - 1 + (n - 1) * lda] != 0.0) return n;
  for (int64_t j = n - 1; j >= 0; --j) {
    const double* col = a + j * lda;
    for (int64_t i = 0; i < m; ++i)
      if (col[i] != 0.0) return j + 1;
  }
  return 0;
}

int64_t lastNonzeroRowColMajor(int64_t m, int64_t n, const double* a, int64_t lda) {
  if (m <= 0 || n <= 0) return 0;
  if (a[m - 1] != 0.0 || a[m - 1 + (n - 1) * lda] != 0.0) return m;
  // Column by column (contiguous), the largest last-nonzero row index wins.
  int64_t last = 0;
  // Each column is scanned upward only down to the best row found so far, so later columns get
  // cheaper. If column 0 ends at row count 3, column 1 is inspected only above that.
  for (int64_t j = 0; j < n; ++j) {
    const double* col = a + j * lda;
    int64_t i = m;
    while (i > last && col[i - 1] == 0.0) --i;
    if (i > last) last = i;
    if (last == m) break;
  }
  return last;
}

}  // namespace

// Returns a count, not an index: one past the last nonzero column, or 0 for an all-zero or empty
// matrix. In row-major storage the columns are the rows of the column-major view, hence the other
// helper with exchanged extents.
int64_t iladlc(CBLAS_ORDER order, int64_t m, int64_t n, const double* a, int64_t lda) {
  return order == CblasRowMajor ? lastNonzeroRowColMajor(n, m, a, lda) : lastNonzeroColumnColMajor(m, n, a, lda);
}

int64_t iladlr(CBLAS_ORDER order, int64_t m, int64_t n, const double* a, int64_t lda) {
  return order == CblasRowMajor ? lastNonzeroColumnColMajor(n, m, a, lda) : lastNonzeroRowColMajor(m, n, a, lda);
}

// Adds to a running sum held as scale² * sumsq, so both references are inputs as well as outputs.
// Callers start with scale 0 and sumsq 1, which stands for zero, and can chain several calls
// before taking scale * sqrt(sumsq). Zeros contribute nothing and are passed over.
void dlassq(int64_t n, const double* x, int64_t incx, double& scale, double& sumsq) {
  if (n <= 0) return;
  for (int64_t i = 0; i < n; ++i) {
    const double a = std::fabs(x[i * incx]);
    if (a > 0.0) foldScaledSquare(a, scale, sumsq);
  }
}

double dlanst(char norm, int64_t n, const double* d, const double* e) {
  const NormKind kind = classifyNorm(norm);
  if (kind == NormKind::Invalid) invalidNorm("DLANST", norm);
  if (n <= 0) return 0.0;
  double value = 0.0;
  switch (kind) {
    case NormKind::Max:
      value = std::fabs(d[n - 1]);
      for (int64_t i = 0; i < n - 1; ++i) {
        takeLargerOrNan(std::fabs(d[i]), value);
        takeLargerOrNan(std::fabs(e[i]), value);
      }
      break;
    case NormKind::One:
    case NormKind::Inf:
      // A 1 x 1 matrix has no off-diagonal, so e must not be read. The general path below takes
      // the two end rows, which have one neighbour each, before the inner rows with two.
      if (n == 1) return std::fabs(d[0]);
      value = std::fabs(d[0]) + std::fabs(e[0]);
      takeLargerOrNan(std::fabs(e[n - 2]) + std::fabs(d[n - 1]), value);
      for (int64_t i = 1; i < n - 1; ++i)
        takeLargerOrNan(std::fabs(d[i]) + std::fabs(e[i]) + std::fabs(e[i - 1]), value);
      break;
    default: {
      double scale = 0.0, sum = 1.0;
      if (n > 1) {
        dlassq(n - 1, e, 1, scale, sum);
        // Each off-diagonal value occurs twice in the symmetric matrix. The doubling must come
        // before the diagonal is folded in, or the diagonal would count twice too.
        sum = 2.0 * sum;
      }
      dlassq(n, d, 1, scale, sum);
      value = scale * std::sqrt(sum);
    }
  }
  return value;
}

namespace {

// sqrt(adf^2 + ab^2) of the 2 x 2 symmetric eigenproblem, without overflow.
double discriminantRoot(double adf, double ab) {
  // Dividing the smaller by the larger keeps q below 1, so its square cannot overflow. For 3 and
  // 4, q is 0.75 and the result 4 * 1.25 = 5. Equal arguments, including two zeros, skip the
  // division.
  if (adf > ab) {
    const double q = ab / adf;
    return adf * std::sqrt(1.0 + q * q);
  }
  if (adf < ab) {
    const double q = adf / ab;
    return ab * std::sqrt(1.0 + q * q);
  }
  return ab * std::sqrt(2.0);
}

}  // namespace

// Eigenvalues of the symmetric matrix [a b; b c], with rt1 the one of larger magnitude. For a = c
// = 2 and b = 1, sm is 4 and rt is 2, so rt1 = 3 and rt2 = 4/3 - 1/3 = 1.
void dlae2(double a, double b, double c, double& rt1, double& rt2) {
  const double sm = a + c;
  const double adf = std::fabs(a - c);
  const double ab = std::fabs(b + b);
  double acmx, acmn;
  if (std::fabs(a) > std::fabs(c)) {
    acmx = a;
    acmn = c;
  } else {
    acmx = c;
    acmn = a;
  }
  const double rt = discriminantRoot(adf, ab);
  if (sm < 0.0) {
    rt1 = 0.5 * (sm - rt);
    // rt2 comes from the determinant divided by rt1, since subtracting rt from sm could cancel
    // nearly all digits. Dividing before multiplying, larger diagonal entry first, avoids overflow
    // in the products.
    rt2 = (acmx / rt1) * acmn - (b / rt1) * b;
  } else if (sm > 0.0) {
    rt1 = 0.5 * (sm + rt);
    rt2 = (acmx / rt1) * acmn - (b / rt1) * b;
  } else {
    // A zero trace makes the eigenvalues opposite, and this branch also covers the zero matrix,
    // where dividing by rt1 would fail.
    rt1 = 0.5 * rt;
    rt2 = -0.5 * rt;
  }
}

// Finds cs and sn with cs * f + sn * g = r and cs * g - sn * f = 0. For f = 3 and g = 4 this gives
// r = 5, cs = 0.6 and sn = 0.8.
void dlartg(double f, double g, double& cs, double& sn, double& r) {
  // 2^-485 and 2^485: the power of two nearest the square root of 2^-970 (the safe
  // minimum over the machine epsilon), so that squares of scaled values stay normal.
  constexpr double safmn2 = 0x1p-485, safmx2 = 0x1p485;
  // Bounds the rescaling: an infinite f or g never falls below safmx2, and a NaN then
  // gives the NaN rotation.
  constexpr int kMaxScalings = 20;
  if (g == 0.0) {
    cs = 1.0;
    sn = 0.0;
    r = f;
    return;
  }
  if (f == 0.0) {
    cs = 0.0;
    sn = 1.0;
    r = g;
    return;
  }
  double f1 = f, g1 = g;
  double scale = std::max(std::fabs(f1), std::fabs(g1));
  int count = 0;
  double undo = 1.0;
  if (scale >= safmx2) {
    do {
      ++count;
      f1 *= safmn2;
      g1 *= safmn2;
      scale = std::max(std::fabs(f1), std::fabs(g1));
    } while (scale >= safmx2 && count < kMaxScalings);
    // Only r has to be scaled back, once per pass, because cs and sn are ratios in which the
    // factor cancels. With f = g = 2^500 a single pass leaves 2^15, and r is multiplied by 2^485
    // once.
    undo = safmx2;
  } else if (scale <= safmn2) {
    do {
      ++count;
      f1 *= safmx2;
      g1 *= safmx2;
      scale = std::max(std::fabs(f1), std::fabs(g1));
    } while (scale <= safmn2 && count < kMaxScalings);
    undo = safmn2;
  }
  r = std::sqrt(f1 * f1 + g1 * g1);
  cs = f1 / r;
  sn = g1 / r;
  for (int i = 0; i < count; ++i) r *= undo;
  // Fixes the sign when f dominates, so that cs is positive. For f = -4 and g = 3 the raw result r
  // = 5, cs = -0.8, sn = 0.6 becomes r = -5, cs = 0.8, sn = -0.6.
  if (std::fabs(f) > std::fabs(g) && cs < 0.0) {
    cs = -cs;
    sn = -sn;
    r = -r;
  }
}

double dlapy2(double x, double y) {
  const double xa = std::fabs(x), ya = std::fabs(y);
  const double w = std::max(xa, ya), z = std::min(xa, ya);
  if (z == 0.0 || std::isnan(w) || std::isinf(w)) return std::isnan(x) || std::isnan(y) ? x + y : w;
  // The ratio of smaller to larger is at most 1, so squaring it cannot overflow even where x * x
  // would. A zero smaller side has already returned, which also rules out 0 / 0.
  const double q = z / w;
  return w * std::sqrt(1.0 + q * q);
}

// Adds to dlae2 the unit eigenvector (cs1, sn1) of rt1. For a = c = 2 and b = 1, cs is 2 and ties
// with ab, so tn = -1 gives (0.707, -0.707); the final exchange turns this into (0.707, 0.707),
// the vector belonging to 3.
void dlaev2(double a, double b, double c, double& rt1, double& rt2, double& cs1, double& sn1) {
  dlae2(a, b, c, rt1, rt2);
  const double sm = a + c, df = a - c, tb = b + b, ab = std::fabs(tb);
  const int sgn1 = sm < 0.0 ? -1 : 1;
  const double rt = discriminantRoot(std::fabs(df), ab);
  // The eigenvector of rt1 from the better conditioned of the two row equations.
  int sgn2;
  double cs;
  if (df >= 0.0) {
    // The sign of rt follows that of df, so the two terms add in magnitude and never cancel.
    cs = df + rt;
    sgn2 = 1;
  } else {
    cs = df - rt;
    sgn2 = -1;
  }
  if (std::fabs(cs) > ab) {
    const double ct = -tb / cs;
    sn1 = 1.0 / std::sqrt(1.0 + ct * ct);
    cs1 = ct * sn1;
  } else if (ab == 0.0) {
    cs1 = 1.0;
    sn1 = 0.0;
  } else {
    const double tn = -cs / tb;
    cs1 = 1.0 / std::sqrt(1.0 + tn * tn);
    sn1 = tn * cs1;
  }
  // The vector computed so far belongs to the other eigenvalue when the two signs agree; a quarter
  // turn gives the perpendicular one.
  if (sgn1 == sgn2) {
    const double tn = cs1;
    cs1 = -sn1;
    sn1 = tn;
  }
}

// Singular values of the triangular matrix [f g; 0 h] without forming squares of the raw entries.
// The branches keep every ratio at or below 1 by dividing by the largest magnitude.
void dlas2(double f, double g, double h, double& ssmin, double& ssmax) {
  const double fa = std::fabs(f), ga = std::fabs(g), ha = std::fabs(h);
  const double fhmn = std::min(fa, ha), fhmx = std::max(fa, ha);
  if (fhmn == 0.0) {
    ssmin = 0.0;
    if (fhmx == 0.0) {
      ssmax = ga;
    } else {
      const double big = std::max(fhmx, ga), q = std::min(fhmx, ga) / big;
      ssmax = big * std::sqrt(1.0 + q * q);
    }
  } else if (ga < fhmx) {
    // ssmin * ssmax stays equal to fhmn * fhmx, the absolute determinant, since one is multiplied
    // and the other divided by c. For f = 3, g = 0 and h = 4, as = 1.75 and at = 0.25 give c = 1
    // and the values 3 and 4.
    const double as = 1.0 + fhmn / fhmx, at = (fhmx - fhmn) / fhmx, q = ga / fhmx, au = q * q;
    const double c = 2.0 / (std::sqrt(as * as + au) + std::sqrt(at * at + au));
    ssmin = fhmn * c;
    ssmax = fhmx / c;
  } else {
    const double au = fhmx / ga;
    if (au == 0.0) {
      // fhmx / ga underflowed: the formula below would lose ssmin entirely.
      ssmin = (fhmn * fhmx) / ga;
      ssmax = ga;
    } else {
      const double as = 1.0 + fhmn / fhmx, at = (fhmx - fhmn) / fhmx;
      const double p = as * au, q = at * au;
      const double c = 1.0 / (std::sqrt(1.0 + p * p) + std::sqrt(1.0 + q * q));
      ssmin = (fhmn * c) * au;
      ssmin = ssmin + ssmin;
      ssmax = ga / (c + c);
    }
  }
}

// Full decomposition of [f g; 0 h]: the left rotation (csl, snl) and the right rotation (csr, snr)
// turn it into diag(ssmax, ssmin). The results carry signs, and ssmax is the larger in magnitude
// only.
void dlasv2(double f, double g, double h, double& ssmin, double& ssmax, double& snr, double& csr, double& snl,
            double& csl) {
  double ft = f, fa = std::fabs(ft), ht = h, ha = std::fabs(h);
  // pmax names the entry of largest magnitude: 1 for f, 2 for g, 3 for h.
  int pmax = 1;
  const bool swap = ha > fa;
  // The formulas below assume |f| >= |h|. Exchanging the two solves the flipped problem, and the
  // rotations are mapped back at the end.
  if (swap) {
    pmax = 3;
    std::swap(ft, ht);
    std::swap(fa, ha);
  }
  const double gt = g, ga = std::fabs(gt);
  double clt, crt, slt, srt;
  if (ga == 0.0) {
    ssmin = ha;
    ssmax = fa;
    clt = 1.0;
    crt = 1.0;
    slt = 0.0;
    srt = 0.0;
  } else {
    bool gasmal = true;
    if (ga > fa) {
      pmax = 2;
      if (fa / ga < kEpsilon) {
        // The off-diagonal entry dominates: the singular values follow without cancellation.
        gasmal = false;
        ssmax = ga;
        ssmin = ha > 1.0 ? fa / (ga / ha) : (fa / ga) * ha;
        clt = 1.0;
        slt = ht / gt;
        srt = 1.0;
        crt = ft / gt;
      }
    }
    if (gasmal) {
      const double dd = fa - ha;
      // dd equals fa when h is negligible or fa is infinite; setting l to 1 directly avoids
      // infinity over infinity.
      double l = dd == fa ? 1.0 : dd / fa;
      const double m = gt / ft;
      double t = 2.0 - l;
      const double mm = m * m, tt = t * t, s = std::sqrt(tt + mm);
      const double r = l == 0.0 ? std::fabs(m) : std::sqrt(l * l + mm);
      // a is the growth factor over the diagonal case. For f = g = h = 1, s is 2.236 and r is 1,
      // so a = 1.618, giving ssmax = 1.618 and ssmin = 0.618.
      const double a = 0.5 * (s + r);
      ssmin = ha / a;
      ssmax = fa * a;
      // m can be nonzero while its square underflows to zero. t is then built without mm; for
      // equal diagonal magnitudes it is 2 or -2, which makes crt 2 / sqrt(8), a 45-degree turn.
      if (mm == 0.0) {
        if (l == 0.0)
          t = std::copysign(2.0, ft) * std::copysign(1.0, gt);
        else
          t = gt / std::copysign(dd, ft) + m / t;
      } else {
        t = (m / (s + t) + m / (r + l)) * (1.0 + a);
      }
      l = std::sqrt(t * t + 4.0);
      crt = 2.0 / l;
      srt = t / l;
      clt = (crt + srt * m) / a;
      slt = (ht / ft) * srt / a;
    }
  }
  // Undoes the exchange: left and right rotations trade places, and so do cosine and sine within
  // each.
  if (swap) {
    csl = srt;
    snl = crt;
    csr = slt;
    snr = clt;
  } else {
    csl = clt;
    snl = slt;
    csr = crt;
    snr = srt;
  }
  // The sign of ssmax is read off the entry of largest magnitude together with the two rotation
  // factors that multiply it, as that term is the most reliable one.
  double tsign;
  if (pmax == 1)
    tsign = std::copysign(1.0, csr) * std::copysign(1.0, csl) * std::copysign(1.0, f);
  else if (pmax == 2)
    tsign = std::copysign(1.0, snr) * std::copysign(1.0, csl) * std::copysign(1.0, g);
  else
    tsign = std::copysign(1.0, snr) * std::copysign(1.0, snl) * std::copysign(1.0, h);
  ssmax = std::copysign(ssmax, tsign);
  // The product of the two signed values must have the sign of the determinant f * h.
  ssmin = std::copysign(ssmin, tsign * std::copysign(1.0, f) * std::copysign(1.0, h));
}

// An empty matrix returns 0 before the letter is examined, whereas dlanst rejects a bad letter
// even for n = 0. A non-null work is used only for row sums of the column-major view: it needs m
// entries for 'I' in column-major order and n entries for '1' in row-major order.
double dlange(CBLAS_ORDER order, char norm, int64_t m, int64_t n, const double* a, int64_t lda, double* work) {
  if (m == 0 || n == 0) return 0.0;
  NormKind kind = classifyNorm(norm);
  if (kind == NormKind::Invalid) invalidNorm("DLANGE", norm);
  if (order == CblasRowMajor) {
    std::swap(m, n);
    // Column sums of a matrix are row sums of its transpose, so these two kinds trade places while
    // the others are unaffected.
    if (kind == NormKind::One)
      kind = NormKind::Inf;
    else if (kind == NormKind::Inf)
      kind = NormKind::One;
  }
  double value = 0.0;
  switch (kind) {
    case NormKind::Max:
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) {
          const double t = std::fabs(a[i + j * lda]);
          if (t > value) value = t;
        }
      break;
    case NormKind::One:
      for (int64_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int64_t i = 0; i < m; ++i) sum += std::fabs(a[i + j * lda]);
        if (sum > value) value = sum;
      }
      break;
    case NormKind::Inf: {
      TempBuffer<double> own(work ? 0 : m);
      double* w = work ? work : own.data();
      for (int64_t i = 0; i < m; ++i) w[i] = 0.0;
      // The matrix is still walked column by column for contiguous access, so all row sums grow
      // together in w.
      for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < m; ++i) w[i] += std::fabs(a[i + j * lda]);
      for (int64_t i = 0; i < m; ++i)
        if (w[i] > value) value = w[i];
      break;
    }
    default: {
      double scale = 0.0, sum = 1.0;
      for (int64_t j = 0; j < n; ++j) dlassq(m, a + j * lda, 1, scale, sum);
      value = scale * std::sqrt(sum);
    }
  }
  return value;
}

// Reads one triangle only. work must hold n entries for the one and infinity norms, which coincide
// by symmetry; the other norms do not touch it.
double dlansy(CBLAS_ORDER order, char norm, CBLAS_UPLO uplo, int64_t n, const double* a, int64_t lda, double* work) {
  if (n == 0) return 0.0;
  const NormKind kind = classifyNorm(norm);
  if (kind == NormKind::Invalid) invalidNorm("DLANSY", norm);
  bool upper = uplo == CblasUpper;
  if (order == CblasRowMajor) upper = !upper;
  auto A = [&](int64_t i, int64_t j) { return a[i + j * lda]; };
  double value = 0.0;
  switch (kind) {
    case NormKind::Max:
      for (int64_t j = 0; j < n; ++j) {
        const int64_t i0 = upper ? 0 : j, i1 = upper ? j + 1 : n;
        for (int64_t i = i0; i < i1; ++i) takeLargerOrNan(std::fabs(A(i, j)), value);
      }
      break;
    case NormKind::One:
    case NormKind::Inf:
      if (upper) {
        for (int64_t j = 0; j < n; ++j) {
          double sum = 0.0;
          for (int64_t i = 0; i < j; ++i) {
            const double t = std::fabs(A(i, j));
            sum += t;
            work[i] += t;
          }
          // Plain assignment starts entry j here, and later columns then add to it, so the upper
          // case needs no clearing pass.
          work[j] = sum + std::fabs(A(j, j));
        }
        for (int64_t i = 0; i < n; ++i) takeLargerOrNan(work[i], value);
      } else {
        for (int64_t i = 0; i < n; ++i) work[i] = 0.0;
        for (int64_t j = 0; j < n; ++j) {
          double sum = work[j] + std::fabs(A(j, j));
          // Each stored entry counts for its own column and, mirrored, for column i. For the lower
          // triangle of [1 2; 2 5], column 0 sums to 3 and leaves 2 in work[1], so column 1 gives
          // 7.
          for (int64_t i = j + 1; i < n; ++i) {
            const double t = std::fabs(A(i, j));
            sum += t;
            work[i] += t;
          }
          takeLargerOrNan(sum, value);
        }
      }
      break;
    default: {
      double scale = 0.0, sum = 1.0;
      if (upper)
        for (int64_t j = 1; j < n; ++j) dlassq(j, a + j * lda, 1, scale, sum);
      else
        for (int64_t j = 0; j < n - 1; ++j) dlassq(n - j - 1, a + j + 1 + j * lda, 1, scale, sum);
      sum *= 2.0;
      // A stride of lda + 1 walks the diagonal, added after the doubling because it occurs once.
      dlassq(n, a, lda + 1, scale, sum);
      value = scale * std::sqrt(sum);
    }
  }
  return value;
}

// Multiplies the selected part by cto / cfrom without forming a ratio that overflows or
// underflows; extreme ratios are applied as several factors in successive passes.
void dlascl(CBLAS_ORDER order, char type, int64_t kl, int64_t ku, double cfrom, double cto, int64_t m, int64_t n,
            double* a, int64_t lda) {
  // Shapes: G full, L lower, U upper, H upper Hessenberg, h lower Hessenberg (the
  // transposed H), B lower symmetric band, Q upper symmetric band, Z general band.
  if (std::strchr("GLUHBQZ", type) == nullptr || type == '\0')
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("DLASCL: invalid matrix type '%1%'") % type).str()));
  if (cfrom == 0.0 || std::isnan(cfrom) || std::isnan(cto))
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("DLASCL: invalid scale factor %1%/%2%") % cto % cfrom).str()));
  if (n == 0 || m == 0) return;
  int64_t rs = 1, cs = lda;
  char shape = type;
  if (order == CblasRowMajor) {
    // The general band layout is kept as it is and only the strides trade places. The other types
    // become the column-major transpose, with bandwidths and triangle exchanged.
    if (type == 'Z') {
      rs = lda;
      cs = 1;
    } else {
      std::swap(m, n);
      std::swap(kl, ku);
      switch (type) {
        case 'L':
          shape = 'U';
          break;
        case 'U':
          shape = 'L';
          break;
        case 'H':
          shape = 'h';
          break;
        case 'B':
          shape = 'Q';
          break;
        case 'Q':
          shape = 'B';
          break;
        default:
          break;
      }
    }
  }
  // Gives the inclusive row range of column j, empty when i1 < i0. For 'B' with kl = 2 and n = 5,
  // column 4 keeps only row 0; for 'Q' with ku = 2, column 0 keeps only row 2, the diagonal.
  auto rowsOf = [&](int64_t j, int64_t& i0, int64_t& i1) {
    switch (shape) {
      case 'G':
        i0 = 0, i1 = m - 1;
        break;
      case 'L':
        i0 = j, i1 = m - 1;
        break;
      case 'U':
        i0 = 0, i1 = std::min(j, m - 1);
        break;
      case 'H':
        i0 = 0, i1 = std::min(j + 1, m - 1);
        break;
      case 'h':
        i0 = std::max<int64_t>(j - 1, 0), i1 = m - 1;
        break;
      case 'B':
        i0 = 0, i1 = std::min(kl, n - 1 - j);
        break;
      case 'Q':
        i0 = std::max<int64_t>(ku - j, 0), i1 = ku;
        break;
      default:  // 'Z'
        // The first kl storage rows are never scaled. With kl = ku = 1 and m = 4, column 0 covers
        // rows 2 to 3, the diagonal and one subdiagonal.
        i0 = std::max(kl + ku - j, kl), i1 = std::min(2 * kl + ku, kl + ku + m - 1 - j);
    }
  };
  double cfromc = cfrom, ctoc = cto;
  bool done = false;
  while (!done) {
    const double cfrom1 = cfromc * kSafeMinimum;
    double mul;
    if (cfrom1 == cfromc) {
      // cfromc is infinite: the quotient is a correctly signed zero or NaN.
      mul = ctoc / cfromc;
      done = true;
    } else {
      const double cto1 = ctoc * kSafeMinimum;
      if (cto1 == ctoc) {
        // ctoc is zero or infinite.
        mul = ctoc;
        done = true;
        cfromc = 1.0;
      } else if (std::fabs(cfrom1) > std::fabs(ctoc) && ctoc != 0.0) {
        mul = kSafeMinimum;
        // The part of the ratio just put into mul is taken out of cfromc, so the next pass works
        // on what remains; the branch below does the same with ctoc.
        cfromc = cfrom1;
      } else if (std::fabs(cto1) > std::fabs(cfromc)) {
        mul = kBigNumber;
        ctoc = cto1;
      } else {
        mul = ctoc / cfromc;
        done = true;
      }
    }
    for (int64_t j = 0; j < n; ++j) {
      int64_t i0, i1;
      rowsOf(j, i0, i1);
      double* col = a + j * cs;
      for (int64_t i = i0; i <= i1; ++i) col[i * rs] *= mul;
    }
  }
}

namespace {

// The rotation sequence applied to column j of a column-major m x n matrix from the left;
// every rotation is applied, so the column sees the whole sequence in order.
void rotateColumnFromLeft(char pivot, bool forward, int64_t m, const double* c, const double* s, double* col) {
  // 'V' rotates neighbours k and k + 1, 'T' pairs entry 0 with k, and 'B' pairs k with the last
  // entry. Order matters: with c = 0 and s = 1 throughout, 'V' turns (1, 2, 3) into (2, 3, 1)
  // forward but (3, -1, -2) backward.
  const int64_t z = m;
  if (pivot == 'V') {
    if (forward) {
      for (int64_t k = 0; k < z - 1; ++k) {
        const double t = col[k + 1];
        col[k + 1] = c[k] * t - s[k] * col[k];
        col[k] = s[k] * t + c[k] * col[k];
      }
    } else {
      for (int64_t k = z - 2; k >= 0; --k) {
        const double t = col[k + 1];
        col[k + 1] = c[k] * t - s[k] * col[k];
        col[k] = s[k] * t + c[k] * col[k];
      }
    }
  } else if (pivot == 'T') {
    if (forward) {
      for (int64_t k = 1; k < z; ++k) {
        const double t = col[k];
        col[k] = c[k - 1] * t - s[k - 1] * col[0];
        col[0] = s[k - 1] * t + c[k - 1] * col[0];
      }
    } else {
      for (int64_t k = z - 1; k >= 1; --k) {
        const double t = col[k];
        col[k] = c[k - 1] * t - s[k - 1] * col[0];
        col[0] = s[k - 1] * t + c[k - 1] * col[0];
      }
    }
  } else if (pivot == 'B') {
    if (forward) {
      for (int64_t k = 0; k < z - 1; ++k) {
        const double t = col[k];
        col[k] = s[k] * col[z - 1] + c[k] * t;
        col[z - 1] = c[k] * col[z - 1] - s[k] * t;
      }
    } else {
      for (int64_t k = z - 2; k >= 0; --k) {
        const double t = col[k];
        col[k] = s[k] * col[z - 1] + c[k] * t;
        col[z - 1] = c[k] * col[z - 1] - s[k] * t;
      }
    }
  }
}

// One rotation (ck, sk) combining columns x and y (the second of the pair is y) over
// rows [r0, r1) of a column-major matrix: y := c y - s x, x := s y + c x.
inline void rotatePair(double ck, double sk, double* x, double* y, int64_t r0, int64_t r1) {
  for (int64_t i = r0; i < r1; ++i) {
    // The old y is saved because both new values need it, and x is overwritten last for the same
    // reason.
    const double t = y[i];
    y[i] = ck * t - sk * x[i];
    x[i] = sk * t + ck * x[i];
  }
}

// The rotation sequence applied from the right to rows [r0, r1) of a column-major
// m x n matrix; identity rotations are skipped.
void rotateRowsFromRight(char pivot, bool forward, int64_t n, const double* c, const double* s, double* a, int64_t lda,
                         int64_t r0, int64_t r1) {
  const int64_t z = n;
  // Rotating whole columns over a bounded row range keeps the inner loops contiguous, and disjoint
  // row ranges can run side by side.
  auto col = [&](int64_t j) { return a + j * lda; };
  auto identity = [&](int64_t k) { return c[k] == 1.0 && s[k] == 0.0; };
  if (pivot == 'V') {
    if (forward) {
      for (int64_t k = 0; k < z - 1; ++k)
        if (!identity(k)) rotatePair(c[k], s[k], col(k), col(k + 1), r0, r1);
    } else {
      for (int64_t k = z - 2; k >= 0; --k)
        if (!identity(k)) rotatePair(c[k], s[k], col(k), col(k + 1), r0, r1);
    }
  } else if (pivot == 'T') {
    if (forward) {
      for (int64_t k = 1; k < z; ++k)
        if (!identity(k - 1)) rotatePair(c[k - 1], s[k - 1], col(0), col(k), r0, r1);
    } else {
      for (int64_t k = z - 1; k >= 1; --k)
        if (!identity(k - 1)) rotatePair(c[k - 1], s[k - 1], col(0), col(k), r0, r1);
    }
  } else if (pivot == 'B') {
    auto apply = [&](int64_t k) {
      if (identity(k)) return;
      double* x = col(k);
      double* y = col(z - 1);
      for (int64_t i = r0; i < r1; ++i) {
        const double t = x[i];
        x[i] = s[k] * y[i] + c[k] * t;
        y[i] = c[k] * y[i] - s[k] * t;
      }
    };
    if (forward) {
      for (int64_t k = 0; k < z - 1; ++k) apply(k);
    } else {
      for (int64_t k = z - 2; k >= 0; --k) apply(k);
    }
  }
}

}  // namespace

void drot(int64_t n, double* x, int64_t incx, double* y, int64_t incy, double c, double s) {
  for (int64_t i = 0; i < n; ++i) {
    // x is stored only after y has been updated, since the new y still needs the old x.
    const double t = c * x[i * incx] + s * y[i * incy];
    y[i * incy] = c * y[i * incy] - s * x[i * incx];
    x[i * incx] = t;
  }
}

void dlasr(CBLAS_ORDER order, CBLAS_SIDE side, char pivot, char direct, int64_t m, int64_t n, const double* c,
           const double* s, double* a, int64_t lda) {
  if (m <= 0 || n <= 0) return;
  if (side != CblasLeft && side != CblasRight) return;
  // Unknown pivot or direct letters leave the matrix unchanged, without an error.
  if ((pivot != 'V' && pivot != 'T' && pivot != 'B') || (direct != 'F' && direct != 'B')) return;
  if (order == CblasRowMajor) {
    // The row-major matrix is the column-major transpose: P A becomes A' P'.
    side = side == CblasLeft ? CblasRight : CblasLeft;
    std::swap(m, n);
  }
  // The direction and the coefficients stay as they are after a side change, because both helpers
  // combine each pair with the same formula in the same order.
  const bool forward = direct == 'F';
  // An l1CacheSize of 32768 gives 512 / 3 = 170, times 8 = 1360. Both lower bounds keep the width
  // at least 1, so the divisions below are valid.
  const int64_t width = std::min<int64_t>(8 * std::max(1, (l1CacheSize() / 64) / 3), m);
  if (side == CblasLeft) {
    // From the left every column is transformed on its own, so chunks of columns share no written
    // data. Rounding up gives 3 chunks for 3000 columns at width 1360, the last one clipped to n.
    const int64_t chunks = (n + width - 1) / width;
    parallelFor(
        chunks,
        [&](int64_t b, int64_t e) {
          for (int64_t ch = b; ch < e; ++ch)
            for (int64_t j = ch * width; j < std::min(ch * width + width, n); ++j)
              rotateColumnFromLeft(pivot, forward, m, c, s, a + j * lda);
        },
        planStatic(chunks, width * m));
  } else {
    // From the right the rotations mix columns, so the independent units are rows, and each chunk
    // runs the whole sequence over its own row range.
    const int64_t chunks = (m + width - 1) / width;
    parallelFor(
        chunks,
        [&](int64_t b, int64_t e) {
          for (int64_t ch = b; ch < e; ++ch)
            rotateRowsFromRight(pivot, forward, n, c, s, a, lda, ch * width, std::min(ch * width + width, m));
        },
        planStatic(chunks, width * n));
  }
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
