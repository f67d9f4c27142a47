// Singular value decomposition A = U S V' of a general matrix in either storage order.
// A tall matrix (m >= n) is reduced to a triangle by QR first when m is well above n
// (one path per pair of jobs, each with a fast variant that keeps R in the work buffer
// when it is large enough and a slow one that works in place), otherwise bidiagonalized
// directly; the bidiagonal QR iteration finishes. A wide matrix is the same memory as
// its tall transpose in the other storage order, whose decomposition A' = V S U' gives
// U and V' with the roles of the jobs exchanged.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

// sqrt(2^-1022) / 2^-51 and its reciprocal.
constexpr double kSmallNumber = 0x1p-460;
constexpr double kBigNumber460 = 0x1p460;

struct Jobs {
  bool un, uo, us, ua, vn, vo, vs, va;
  bool uas() const { return us || ua; }
  bool vas() const { return vs || va; }
  Jobs(char jobu, char jobvt)
      : un(jobu == 'N'),
        uo(jobu == 'O'),
        us(jobu == 'S'),
        ua(jobu == 'A'),
        vn(jobvt == 'N'),
        vo(jobvt == 'O'),
        vs(jobvt == 'S'),
        va(jobvt == 'A') {}
  bool valid() const { return (un || uo || us || ua) && (vn || vo || vs || va) && !(uo && vo); }
};

struct Sizes {
  int64_t minimal = 1, optimal = 1, mnthr = 0, bdspac = 0;
  int64_t wrkbl = 0;
};

// Sizes of the tall problem (m >= n) asked from each inner routine.
Sizes tallSizes(CBLAS_ORDER order, const Jobs& j, const char* opts, int64_t m, int64_t n) {
  Sizes z;
  if (n == 0) return z;
  z.mnthr = ilaenv(6, "DGESVD", opts, m, n, 0, 0);
  z.bdspac = 5 * n;
  auto query = [&](auto f) {
    double answer = 0.0;
    f(&answer);
    return static_cast<int64_t>(answer);
  };
  double* none = nullptr;
  const int64_t geqrf = query([&](double* w) { dgeqrf(order, m, n, none, m, none, w, -1); });
  const int64_t orgqrN = query([&](double* w) { dorgqr(order, m, n, n, none, m, none, w, -1); });
  const int64_t orgqrM = query([&](double* w) { dorgqr(order, m, m, n, none, m, none, w, -1); });
  const int64_t gebrdN = query([&](double* w) { dgebrd(order, n, n, none, n, none, none, none, none, w, -1); });
  const int64_t orgbrP = query([&](double* w) { dorgbr(order, 'P', n, n, n, none, n, none, w, -1); });
  const int64_t orgbrQ = query([&](double* w) { dorgbr(order, 'Q', n, n, n, none, n, none, w, -1); });
  int64_t maxwrk = 1, minwrk = 1;
  if (m >= z.mnthr) {
    int64_t wrkbl = n + geqrf;
    const int64_t orgqr = j.ua ? orgqrM : orgqrN;
    if (j.un) {
      maxwrk = std::max(n + geqrf, 3 * n + gebrdN);
      if (j.vo || j.vas()) maxwrk = std::max(maxwrk, 3 * n + orgbrP);
      maxwrk = std::max(maxwrk, z.bdspac);
      minwrk = std::max(4 * n, z.bdspac);
    } else {
      wrkbl = std::max({wrkbl, n + orgqr, 3 * n + gebrdN, 3 * n + orgbrQ});
      if (!j.vn) wrkbl = std::max(wrkbl, 3 * n + orgbrP);
      wrkbl = std::max(wrkbl, z.bdspac);
      if (j.uo)
        maxwrk = std::max(n * n + wrkbl, n * n + m * n + n);
      else if (j.vo)
        maxwrk = 2 * n * n + wrkbl;
      else
        maxwrk = n * n + wrkbl;
      minwrk = std::max(3 * n + m, z.bdspac);
    }
    z.wrkbl = wrkbl;
  } else {
    const int64_t gebrd = query([&](double* w) { dgebrd(order, m, n, none, m, none, none, none, none, w, -1); });
    maxwrk = 3 * n + gebrd;
    if (j.us || j.uo)
      maxwrk = std::max(maxwrk, 3 * n + query([&](double* w) { dorgbr(order, 'Q', m, n, n, none, m, none, w, -1); }));
    if (j.ua)
      maxwrk = std::max(maxwrk, 3 * n + query([&](double* w) { dorgbr(order, 'Q', m, m, n, none, m, none, w, -1); }));
    if (!j.vn) maxwrk = std::max(maxwrk, 3 * n + orgbrP);
    maxwrk = std::max(maxwrk, z.bdspac);
    minwrk = std::max(3 * n + m, z.bdspac);
  }
  z.minimal = minwrk;
  z.optimal = std::max(maxwrk, minwrk);
  return z;
}

// One tall decomposition (m >= n > 0) on the caller's buffers; returns the result of
// the bidiagonal iteration and the offset ie of its superdiagonal in work.
class Tall {
 public:
  Tall(CBLAS_ORDER order, const Jobs& j, int64_t m, int64_t n, double* a, int64_t lda, double* s, double* u,
       int64_t ldu, double* vt, int64_t ldvt, double* work, int64_t lwork)
      : o_(order),
        j_(j),
        m_(m),
        n_(n),
        a_(a),
        lda_(lda),
        s_(s),
        u_(u),
        ldu_(ldu),
        vt_(vt),
        ldvt_(ldvt),
        w_(work),
        lwork_(lwork) {}

  int64_t run(const Sizes& z, int64_t& ie);

 private:
  bool col() const { return o_ == CblasColMajor; }
  // Offset of element (i, j) in a matrix of the caller's order with leading dimension ld.
  int64_t off(int64_t i, int64_t j, int64_t ld) const { return col() ? i + j * ld : i * ld + j; }
  // Leading dimension of an r x c scratch matrix.
  int64_t scratchLd(int64_t r, int64_t c) const { return col() ? r : c; }
  int64_t left(const double* p) const { return lwork_ - (p - w_); }

  void geqrf(double* tau, double* wk) { dgeqrf(o_, m_, n_, a_, lda_, tau, wk, left(wk)); }
  void orgqr(int64_t cols, double* q, int64_t ldq, const double* tau, double* wk) {
    dorgqr(o_, m_, cols, n_, q, ldq, tau, wk, left(wk));
  }
  void gebrd(int64_t rows, double* b, int64_t ldb, double* e, double* tq, double* tp, double* wk) {
    dgebrd(o_, rows, n_, b, ldb, s_, e, tq, tp, wk, left(wk));
  }
  void orgbr(char vect, int64_t rows, int64_t cols, double* q, int64_t ldq, const double* tau, double* wk) {
    dorgbr(o_, vect, rows, cols, n_, q, ldq, tau, wk, left(wk));
  }
  // Clears the part strictly below the diagonal of an n x n matrix.
  void clearBelow(double* p, int64_t ld) {
    if (n_ > 1) dlaset(o_, 'L', n_ - 1, n_ - 1, 0.0, 0.0, p + off(1, 0, ld), ld);
  }
  int64_t bdsqr(int64_t ncvt, int64_t nru, double* e, double* v, int64_t ldv, double* uu, int64_t lduu, double* wk) {
    return dbdsqr(o_, CblasUpper, n_, ncvt, nru, 0, s_, e, v, ldv, uu, lduu, nullptr, 1, wk);
  }
  void gemm(int64_t rows, const double* x, int64_t ldx, const double* y, int64_t ldy, double* r, int64_t ldr) {
    cblas_dgemm(o_, CblasNoTrans, CblasNoTrans, rows, n_, n_, 1.0, x, ldx, y, ldy, 0.0, r, ldr);
  }
  // A := A Q in blocks of chunk rows through the scratch at blk.
  void chunkedProduct(const double* q, int64_t ldq, double* blk, int64_t chunk) {
    for (int64_t i = 0; i < m_; i += chunk) {
      const int64_t rows = std::min(m_ - i, chunk);
      const int64_t ldb = col() ? chunk : n_;
      gemm(rows, a_ + off(i, 0, lda_), lda_, q, ldq, blk, ldb);
      dlacpy(o_, 'F', rows, n_, blk, ldb, a_ + off(i, 0, lda_), lda_);
    }
  }

  CBLAS_ORDER o_;
  Jobs j_;
  int64_t m_, n_;
  double* a_;
  int64_t lda_;
  double* s_;
  double* u_;
  int64_t ldu_;
  double* vt_;
  int64_t ldvt_;
  double* w_;
  int64_t lwork_;
};

int64_t Tall::run(const Sizes& z, int64_t& ie) {
  const int64_t m = m_, n = n_, nn = n * n;
  double* w = w_;
  double* a = a_;
  const int64_t lda = lda_;
  int64_t info = 0;
  if (m >= z.mnthr) {
    if (j_.un) {
      // No left vectors: R of the QR factorization carries the singular values.
      geqrf(w, w + n);
      clearBelow(a, lda);
      double *e = w, *tq = e + n, *tp = tq + n, *wk = tp + n;
      gebrd(n, a, lda, e, tq, tp, wk);
      int64_t ncvt = 0;
      if (j_.vo || j_.vas()) {
        orgbr('P', n, n, a, lda, tp, wk);
        ncvt = n;
      }
      ie = 0;
      info = bdsqr(ncvt, 0, e, a, lda, nullptr, 1, e + n);
      if (j_.vas()) dlacpy(o_, 'F', n, n, a, lda, vt_, ldvt_);
      return info;
    }
    const int64_t k2 = (j_.us || j_.ua) && j_.vo ? 2 : 1;
    const int64_t extra = j_.ua ? std::max({n + m, 4 * n, z.bdspac}) : std::max(4 * n, z.bdspac);
    const bool fast = lwork_ >= k2 * nn + extra;
    const int64_t ldr = scratchLd(n, n);
    if (j_.uo) {
      // Left vectors overwrite A.
      if (fast) {
        double* ir = w;
        double *tau = ir + nn, *wk = tau + n;
        geqrf(tau, wk);
        double* r = j_.vas() ? vt_ : ir;
        const int64_t ldrr = j_.vas() ? ldvt_ : ldr;
        dlacpy(o_, 'U', n, n, a, lda, r, ldrr);
        clearBelow(r, ldrr);
        orgqr(n, a, lda, tau, wk);
        double *e = tau, *tq = e + n, *tp = tq + n;
        wk = tp + n;
        gebrd(n, r, ldrr, e, tq, tp, wk);
        if (j_.vas()) dlacpy(o_, 'L', n, n, vt_, ldvt_, ir, ldr);
        orgbr('Q', n, n, ir, ldr, tq, wk);
        if (j_.vas()) orgbr('P', n, n, vt_, ldvt_, tp, wk);
        ie = e - w;
        info = bdsqr(j_.vas() ? n : 0, n, e, vt_, ldvt_, ir, ldr, e + n);
        const int64_t chunk = std::min((lwork_ - nn - n) / n, m);
        chunkedProduct(ir, ldr, e + n, chunk);
      } else if (j_.vas()) {
        double *tau = w, *wk = tau + n;
        geqrf(tau, wk);
        dlacpy(o_, 'U', n, n, a, lda, vt_, ldvt_);
        clearBelow(vt_, ldvt_);
        orgqr(n, a, lda, tau, wk);
        double *e = tau, *tq = e + n, *tp = tq + n;
        wk = tp + n;
        gebrd(n, vt_, ldvt_, e, tq, tp, wk);
        dormbr(o_, 'Q', CblasRight, CblasNoTrans, m, n, n, vt_, ldvt_, tq, a, lda, wk, left(wk));
        orgbr('P', n, n, vt_, ldvt_, tp, wk);
        ie = 0;
        info = bdsqr(n, m, e, vt_, ldvt_, a, lda, e + n);
      } else {
        double *e = w, *tq = e + n, *tp = tq + n, *wk = tp + n;
        dgebrd(o_, m, n, a, lda, s_, e, tq, tp, wk, left(wk));
        dorgbr(o_, 'Q', m, n, n, a, lda, tq, wk, left(wk));
        ie = 0;
        info = bdsqr(0, m, e, nullptr, 1, a, lda, e + n);
      }
      return info;
    }
    // jobu 'S' or 'A': U receives n or m columns of Q times the left vectors of R.
    const int64_t ucols = j_.ua ? m : n;
    if (fast) {
      double* iu = w;
      double* ir = iu + nn;  // the right vectors of R when they go to A
      double* tau = j_.vo ? ir + nn : ir;
      double* wk = tau + n;
      geqrf(tau, wk);
      if (j_.ua) {
        dlacpy(o_, 'L', m, n, a, lda, u_, ldu_);
        orgqr(m, u_, ldu_, tau, wk);
      }
      dlacpy(o_, 'U', n, n, a, lda, iu, ldr);
      clearBelow(iu, ldr);
      if (!j_.ua) orgqr(n, a, lda, tau, wk);
      double *e = tau, *tq = e + n, *tp = tq + n;
      wk = tp + n;
      gebrd(n, iu, ldr, e, tq, tp, wk);
      double* v = j_.vo ? ir : vt_;
      const int64_t ldv = j_.vo ? ldr : ldvt_;
      if (!j_.vn) dlacpy(o_, 'U', n, n, iu, ldr, v, ldv);
      orgbr('Q', n, n, iu, ldr, tq, wk);
      if (!j_.vn) orgbr('P', n, n, v, ldv, tp, wk);
      ie = e - w;
      info = bdsqr(j_.vn ? 0 : n, n, e, v, ldv, iu, ldr, e + n);
      if (j_.ua) {
        gemm(m, u_, ldu_, iu, ldr, a, lda);
        dlacpy(o_, 'F', m, n, a, lda, u_, ldu_);
      } else {
        gemm(m, a, lda, iu, ldr, u_, ldu_);
      }
      if (j_.vo) dlacpy(o_, 'F', n, n, ir, ldr, a, lda);
      return info;
    }
    double *tau = w, *wk = tau + n;
    geqrf(tau, wk);
    dlacpy(o_, 'L', m, n, a, lda, u_, ldu_);
    orgqr(ucols, u_, ldu_, tau, wk);
    // The bidiagonal reduction of R runs in VT (jobvt 'S' or 'A') or in A.
    double* b = j_.vas() ? vt_ : a;
    const int64_t ldb = j_.vas() ? ldvt_ : lda;
    if (j_.vas()) dlacpy(o_, 'U', n, n, a, lda, vt_, ldvt_);
    clearBelow(b, ldb);
    double *e = tau, *tq = e + n, *tp = tq + n;
    wk = tp + n;
    gebrd(n, b, ldb, e, tq, tp, wk);
    dormbr(o_, 'Q', CblasRight, CblasNoTrans, m, n, n, b, ldb, tq, u_, ldu_, wk, left(wk));
    if (!j_.vn) orgbr('P', n, n, b, ldb, tp, wk);
    ie = 0;
    return bdsqr(j_.vn ? 0 : n, m, e, b, ldb, u_, ldu_, e + n);
  }
  // Direct bidiagonalization.
  double *e = w, *tq = e + n, *tp = tq + n, *wk = tp + n;
  dgebrd(o_, m, n, a, lda, s_, e, tq, tp, wk, left(wk));
  if (j_.uas()) {
    dlacpy(o_, 'L', m, n, a, lda, u_, ldu_);
    dorgbr(o_, 'Q', m, j_.us ? n : m, n, u_, ldu_, tq, wk, left(wk));
  }
  if (j_.vas()) {
    dlacpy(o_, 'U', n, n, a, lda, vt_, ldvt_);
    orgbr('P', n, n, vt_, ldvt_, tp, wk);
  }
  if (j_.uo) dorgbr(o_, 'Q', m, n, n, a, lda, tq, wk, left(wk));
  if (j_.vo) orgbr('P', n, n, a, lda, tp, wk);
  ie = 0;
  const int64_t nru = j_.uas() || j_.uo ? m : 0, ncvt = j_.vas() || j_.vo ? n : 0;
  double* v = j_.vo ? a : vt_;
  const int64_t ldv = j_.vo ? lda : ldvt_;
  double* uu = j_.uo ? a : u_;
  const int64_t lduu = j_.uo ? lda : ldu_;
  return bdsqr(ncvt, nru, e, v, ldv, uu, lduu, e + n);
}

}  // namespace

int dgesvd(CBLAS_ORDER order, char jobu, char jobvt, int64_t m, int64_t n, double* a, int64_t lda, double* s, double* u,
           int64_t ldu, double* vt, int64_t ldvt, double* work, int64_t lwork) {
  if (m < n) {
    // A' (n x m) is the same memory in the other order: A' = V S U'.
    const CBLAS_ORDER flipped = order == CblasColMajor ? CblasRowMajor : CblasColMajor;
    return dgesvd(flipped, jobvt, jobu, n, m, a, lda, s, vt, ldvt, u, ldu, work, lwork);
  }
  const Jobs jobs(jobu, jobvt);
  const char opts[3] = {jobu, jobvt, '\0'};
  Sizes z;
  if (jobs.valid() && n > 0) z = tallSizes(order, jobs, opts, m, n);
  work[0] = static_cast<double>(z.optimal);
  if (lwork == -1) return 0;
  if (!jobs.valid())
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("DGESVD: invalid job combination: jobu='%1%', jobvt='%2%'") % jobu % jobvt)
            .str());
  if (lwork < z.minimal)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("Insufficient work buffer given: lwork=%1% (minimal=%2%, optimal=%3%)") %
         lwork % z.minimal % z.optimal)
            .str());
  if (m == 0 || n == 0) return 0;
  const int64_t minmn = n;
  const double anrm = dlange(order, 'M', m, n, a, lda, nullptr);
  int iscl = 0;
  if (anrm > 0.0 && anrm < kSmallNumber) {
    iscl = 1;
    dlascl(order, 'G', 0, 0, anrm, kSmallNumber, m, n, a, lda);
  } else if (anrm > kBigNumber460) {
    iscl = 2;
    dlascl(order, 'G', 0, 0, anrm, kBigNumber460, m, n, a, lda);
  }
  int64_t ie = 0;
  const int64_t info = Tall(order, jobs, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork).run(z, ie);
  if (info != 0) {
    // The unconverged superdiagonal goes to work[1 .. minmn - 1].
    if (ie == 0) {
      for (int64_t k = minmn - 2; k >= 0; --k) work[k + 1] = work[ie + k];
    } else if (ie >= 2) {
      for (int64_t k = 0; k <= minmn - 2; ++k) work[k + 1] = work[ie + k];
    }
  }
  if (iscl != 0) {
    const double from = iscl == 1 ? kSmallNumber : kBigNumber460;
    const int64_t lds = order == CblasColMajor ? minmn : 1;
    dlascl(order, 'G', 0, 0, from, anrm, minmn, 1, s, lds);
    if (info != 0 && minmn > 1) dlascl(order, 'G', 0, 0, from, anrm, minmn - 1, 1, work + 1, lds);
  }
  work[0] = static_cast<double>(z.optimal);
  return static_cast<int>(info);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
