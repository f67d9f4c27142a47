// All eigenvalues, and on request the eigenvectors, of a dense symmetric matrix: scale
// into a safe range, reduce to tridiagonal form, then the root-free iteration for the
// values alone or the generated Q with the implicit QL/QR iteration, and scale back.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"

#include <algorithm>
#include <cmath>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

int64_t dsyev(CBLAS_ORDER order, char jobz, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* w, double* work,
              int64_t lwork) {
  if (order != CblasRowMajor && order != CblasColMajor) throwWrongArgument("DSYEV: invalid matrix store order");
  if (uplo != CblasUpper && uplo != CblasLower) throwWrongArgument("DSYEV: invalid triangle marker");
  if (lwork != -1 && lwork < std::max<int64_t>(1, 3 * n - 1)) throwWrongArgument("Invalid work buffer size");
  // The upper triangle of a row-major matrix is the lower one of its column-major view.
  if (order == CblasRowMajor) uplo = uplo == CblasUpper ? CblasLower : CblasUpper;
  const char ul = uplo == CblasUpper ? 'U' : 'L';
  const char opts[2] = {ul, '\0'};
  const bool wantz = jobz == 'V' || jobz == 'v';
  const int64_t nb = ilaenv(1, "DSYTRD", opts, n, -1, -1, -1);
  const int64_t lwkopt = std::max<int64_t>(1, (nb + 2) * n);
  if (lwork == -1 || n == 0) {
    work[0] = static_cast<double>(lwkopt);
    return 0;
  }
  if (n == 1) {
    w[0] = a[0];
    work[0] = 2.0;
    if (wantz) a[0] = 1.0;
    return 0;
  }
  // sqrt(2^-971) and sqrt(2^971): the safe minimum over the precision and its reciprocal.
  const double rmin = std::sqrt(0x1p-971), rmax = std::sqrt(0x1p971);
  const double anrm = dlansy(CblasColMajor, 'M', uplo, n, a, lda, nullptr);
  double sigma = 1.0;
  bool scaled = false;
  if (anrm > 0.0 && anrm < rmin) {
    scaled = true;
    sigma = rmin / anrm;
  } else if (anrm > rmax) {
    scaled = true;
    sigma = rmax / anrm;
  }
  if (scaled) dlascl(CblasColMajor, ul, 0, 0, 1.0, sigma, n, n, a, lda);
  double* e = work;
  double* tau = work + n;
  double* scratch = work + 2 * n;
  const int64_t lscratch = lwork - 2 * n;
  dsytrd(CblasColMajor, uplo, n, a, lda, w, e, tau, scratch, lscratch);
  int64_t info;
  if (!wantz) {
    info = dsterf(n, w, e);
  } else {
    dorgtr(CblasColMajor, uplo, n, a, lda, tau, scratch, lscratch);
    info = dsteqr(CblasColMajor, jobz, n, w, e, a, lda, tau);
  }
  if (scaled) {
    const int64_t imax = info == 0 ? n : n - info;
    const double r = 1.0 / sigma;
    for (int64_t i = 0; i < imax; ++i) w[i] *= r;
  }
  if (wantz && order != CblasColMajor) {
    // Each eigenvector, a column of the column-major view, becomes a column of the
    // row-major matrix.
    Matrix v(n, n, a, lda);
    transpose(v, v);
  }
  work[0] = static_cast<double>(lwkopt);
  return info;
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
