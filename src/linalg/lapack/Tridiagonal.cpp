// Reduction of a symmetric matrix to tridiagonal form by orthogonal similarity, Q' A Q =
// T, unblocked and in panels of nb columns with the rank-2k update of the rest, and the
// explicit Q of the reduction. The reductions work on the column-major view of the
// memory (a row-major matrix is its own transpose with the triangle exchanged); the
// panel kernel and the generator of Q address elements by strides.

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "linalg/lapack/LapackCommon.h"
#include "linalg/ParallelLoop.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

namespace {

CBLAS_UPLO columnMajorTriangle(CBLAS_ORDER order, CBLAS_UPLO uplo) {
  if (order != CblasRowMajor) return uplo;
  return uplo == CblasUpper ? CblasLower : CblasUpper;
}

// w := w + alpha v over n elements (nothing for alpha 0).
inline void axpy(int64_t n, double alpha, const double* v, int64_t incv, double* w, int64_t incw) {
  if (alpha == 0.0) return;
  for (int64_t i = 0; i < n; ++i) w[i * incw] += alpha * v[i * incv];
}

// Copies columns [0, n) of n elements each from one store to another of leading
// dimension lda, column j in the bin of rows.bin[j / rows.m] (the last past the end): on
// the workers that run those rows of the products over the copy, so that the copy's
// fresh pages are made and its columns cached where they are read first.
void copyColumns(int64_t n, const double* from, double* to, int64_t lda, const SymvRowBins& rows) {
  const int64_t chunks = static_cast<int64_t>(rows.bin.size());
  auto copyBin = [&](int64_t bin) {
    for (int64_t j = 0; j < n; ++j)
      if (rows.bins < 2 || rows.bin[static_cast<std::size_t>(std::min(chunks - 1, j / rows.m))] == bin)
        std::copy(from + j * lda, from + j * lda + n, to + j * lda);
  };
  if (rows.bins < 2) {
    copyBin(0);
    return;
  }
  parallelForStable(
      rows.bins,
      [&](int64_t b, int64_t e) {
        for (int64_t bin = b; bin < e; ++bin) copyBin(bin);
      },
      LoopPlan{1, ::qv::toolbox::parallel::Static, true});
}

}  // namespace

void dsytd2(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* d, double* e, double* tau) {
  if (n < 1) return;
  const bool upper = columnMajorTriangle(order, uplo) == CblasUpper;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i + j * lda]; };
  if (upper) {
    for (int64_t i = n - 2; i >= 0; --i) {
      double taui;
      dlarfg(i + 1, A(i, i + 1), &A(0, i + 1), 1, taui);
      e[i] = A(i, i + 1);
      if (taui != 0.0) {
        A(i, i + 1) = 1.0;
        double* v = &A(0, i + 1);
        cblas_dsymv(CblasColMajor, CblasUpper, i + 1, taui, a, lda, v, 1, 0.0, tau, 1);
        const double alpha = -0.5 * taui * dot4(i + 1, tau, 1, v, 1);
        axpy(i + 1, alpha, v, 1, tau, 1);
        cblas_dsyr2(CblasColMajor, CblasUpper, i + 1, -1.0, v, 1, tau, 1, a, lda);
        A(i, i + 1) = e[i];
      }
      d[i + 1] = A(i + 1, i + 1);
      tau[i] = taui;
    }
    d[0] = A(0, 0);
  } else {
    for (int64_t i = 0; i < n - 1; ++i) {
      double taui;
      dlarfg(n - i - 1, A(i + 1, i), &A(std::min(i + 2, n - 1), i), 1, taui);
      e[i] = A(i + 1, i);
      if (taui != 0.0) {
        A(i + 1, i) = 1.0;
        double* v = &A(i + 1, i);
        const int64_t len = n - i - 1;
        cblas_dsymv(CblasColMajor, CblasLower, len, taui, &A(i + 1, i + 1), lda, v, 1, 0.0, tau + i, 1);
        const double alpha = -0.5 * taui * dot4(len, tau + i, 1, v, 1);
        axpy(len, alpha, v, 1, tau + i, 1);
        cblas_dsyr2(CblasColMajor, CblasLower, len, -1.0, v, 1, tau + i, 1, &A(i + 1, i + 1), lda);
        A(i + 1, i) = e[i];
      }
      d[i] = A(i, i);
      tau[i] = taui;
    }
    d[n - 1] = A(n - 1, n - 1);
  }
}

void dlatrd(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, int64_t nb, double* a, int64_t lda, double* e, double* tau,
            double* w, int64_t ldw) {
  if (n <= 0) return;
  const bool col = order == CblasColMajor;
  const int64_t rs = col ? 1 : lda, cs = col ? lda : 1;
  const int64_t wrs = col ? 1 : ldw, wcs = col ? ldw : 1;
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i * rs + j * cs]; };
  auto W = [&](int64_t i, int64_t j) -> double& { return w[i * wrs + j * wcs]; };
  if (uplo == CblasUpper) {
    // The last nb columns, from the right.
    for (int64_t i = n - 1; i >= n - nb; --i) {
      const int64_t iw = i - n + nb;
      const int64_t rest = n - 1 - i;  // columns right of i
      if (rest > 0) {
        cblas_dgemv(order, CblasNoTrans, i + 1, rest, -1.0, &A(0, i + 1), lda, &W(i, iw + 1), wcs, 1.0, &A(0, i), rs);
        cblas_dgemv(order, CblasNoTrans, i + 1, rest, -1.0, &W(0, iw + 1), ldw, &A(i, i + 1), cs, 1.0, &A(0, i), rs);
      }
      if (i > 0) {
        dlarfg(i, A(i - 1, i), &A(0, i), rs, tau[i - 1]);
        e[i - 1] = A(i - 1, i);
        A(i - 1, i) = 1.0;
        cblas_dsymv(order, CblasUpper, i, 1.0, a, lda, &A(0, i), rs, 0.0, &W(0, iw), wrs);
        if (rest > 0) {
          cblas_dgemv(order, CblasTrans, i, rest, 1.0, &W(0, iw + 1), ldw, &A(0, i), rs, 0.0, &W(i + 1, iw), wrs);
          cblas_dgemv(order, CblasNoTrans, i, rest, -1.0, &A(0, i + 1), lda, &W(i + 1, iw), wrs, 1.0, &W(0, iw), wrs);
          cblas_dgemv(order, CblasTrans, i, rest, 1.0, &A(0, i + 1), lda, &A(0, i), rs, 0.0, &W(i + 1, iw), wrs);
          cblas_dgemv(order, CblasNoTrans, i, rest, -1.0, &W(0, iw + 1), ldw, &W(i + 1, iw), wrs, 1.0, &W(0, iw), wrs);
        }
        const double t = tau[i - 1];
        for (int64_t r = 0; r < i; ++r) W(r, iw) *= t;
        const double alpha = -0.5 * t * dot4(i, &W(0, iw), wrs, &A(0, i), rs);
        axpy(i, alpha, &A(0, i), rs, &W(0, iw), wrs);
      }
    }
  } else {
    for (int64_t i = 0; i < nb; ++i) {
      const int64_t len = n - i;
      if (i > 0) {
        cblas_dgemv(order, CblasNoTrans, len, i, -1.0, &A(i, 0), lda, &W(i, 0), wcs, 1.0, &A(i, i), rs);
        cblas_dgemv(order, CblasNoTrans, len, i, -1.0, &W(i, 0), ldw, &A(i, 0), cs, 1.0, &A(i, i), rs);
      }
      if (i < n - 1) {
        dlarfg(n - i - 1, A(i + 1, i), &A(std::min(i + 2, n - 1), i), rs, tau[i]);
        e[i] = A(i + 1, i);
        A(i + 1, i) = 1.0;
        const int64_t below = n - i - 1;
        cblas_dsymv(order, CblasLower, below, 1.0, &A(i + 1, i + 1), lda, &A(i + 1, i), rs, 0.0, &W(i + 1, i), wrs);
        if (i > 0) {
          cblas_dgemv(order, CblasTrans, below, i, 1.0, &W(i + 1, 0), ldw, &A(i + 1, i), rs, 0.0, &W(0, i), wrs);
          cblas_dgemv(order, CblasNoTrans, below, i, -1.0, &A(i + 1, 0), lda, &W(0, i), wrs, 1.0, &W(i + 1, i), wrs);
          cblas_dgemv(order, CblasTrans, below, i, 1.0, &A(i + 1, 0), lda, &A(i + 1, i), rs, 0.0, &W(0, i), wrs);
          cblas_dgemv(order, CblasNoTrans, below, i, -1.0, &W(i + 1, 0), ldw, &W(0, i), wrs, 1.0, &W(i + 1, i), wrs);
        }
        const double t = tau[i];
        for (int64_t r = i + 1; r < n; ++r) W(r, i) *= t;
        const double alpha = -0.5 * t * dot4(below, &W(i + 1, i), wrs, &A(i + 1, i), rs);
        axpy(below, alpha, &A(i + 1, i), rs, &W(i + 1, i), wrs);
      }
    }
  }
}

void dsytrd(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, double* d, double* e, double* tau,
            double* work, int64_t lwork) {
  if (lwork != -1 && lwork < 1) throwWrongArgument("Invalid work buffer size");
  if (n == 0) {
    work[0] = 1.0;
    return;
  }
  const bool upper = columnMajorTriangle(order, uplo) == CblasUpper;
  const CBLAS_UPLO cuplo = upper ? CblasUpper : CblasLower;
  const char* opts = upper ? "U" : "L";
  int64_t nb = ilaenv(1, "DSYTRD", opts, n, -1, -1, -1);
  const int64_t lwkopt = n * nb;
  if (lwork == -1) {
    work[0] = static_cast<double>(lwkopt);
    return;
  }
  int64_t nx = n;
  const int64_t ldwork = n;
  if (nb > 1 && nb < n) {
    nx = std::max(nb, ilaenv(3, "DSYTRD", opts, n, -1, -1, -1));
    if (nx < n && lwork < ldwork * nb) {
      nb = std::max<int64_t>(lwork / ldwork, 1);
      if (nb < ilaenv(2, "DSYTRD", opts, n, -1, -1, -1)) nx = n;
    }
  } else {
    nb = 1;
  }
  // The panels' products stream the rest of the triangle once per column. Up to 512 MiB
  // they run on a copy in memory mapped with large pages where the system gives them,
  // whose streams do not stop at every 4 KiB page boundary; the operations, and so the
  // bits, are those on the caller's matrix.
  struct FreeBlock {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], FreeBlock> copy;
  double* const caller = a;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  const std::size_t bytes = static_cast<std::size_t>(lda) * static_cast<std::size_t>(n) * sizeof(double);
  if (nx < n && bytes >= 4 * kHuge && bytes <= 256 * kHuge) {
    copy.reset(static_cast<double*>(std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge)));
    if (copy) {
      madvise(copy.get(), bytes, MADV_HUGEPAGE);
      copyColumns(n, caller, copy.get(), lda, dsymvRowBins(upper ? n - 1 : n));
      a = copy.get();
    }
  }
#endif
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i + j * lda]; };
  if (upper) {
    // Panels of the last columns; the leading kk x kk block stays for the unblocked code
    // (all of the matrix when the crossover point lies beyond it).
    const int64_t kk = nx >= n ? n : n - ((n - nx + nb - 1) / nb) * nb;
    for (int64_t i = n - nb; i >= kk; i -= nb) {
      dlatrd(CblasColMajor, cuplo, i + nb, nb, a, lda, e, tau, work, ldwork);
      // The update's columns go to the workers whose products read them next (the
      // next panel's first product has order i - 1).
      dsyr2k(CblasColMajor, cuplo, CblasNoTrans, i, nb, -1.0, &A(0, i), lda, work, ldwork, 1.0, a, lda,
             dsymvRowBins(i - 1));
      for (int64_t j = i; j < i + nb; ++j) {
        A(j - 1, j) = e[j - 1];
        d[j] = A(j, j);
      }
    }
    dsytd2(CblasColMajor, cuplo, kk, a, lda, d, e, tau);
  } else {
    int64_t i = 0;
    for (; i < n - nx; i += nb) {
      dlatrd(CblasColMajor, cuplo, n - i, nb, &A(i, i), lda, e + i, tau + i, work, ldwork);
      dsyr2k(CblasColMajor, cuplo, CblasNoTrans, n - i - nb, nb, -1.0, &A(i + nb, i), lda, work + nb, ldwork, 1.0,
             &A(i + nb, i + nb), lda);
      for (int64_t j = i; j < i + nb; ++j) {
        A(j + 1, j) = e[j];
        d[j] = A(j, j);
      }
    }
    dsytd2(CblasColMajor, cuplo, n - i, &A(i, i), lda, d + i, e + i, tau + i);
  }
  if (copy) copyColumns(n, a, caller, lda, dsymvRowBins(n));
  work[0] = static_cast<double>(lwkopt);
}

void dorgtr(CBLAS_ORDER order, CBLAS_UPLO uplo, int64_t n, double* a, int64_t lda, const double* tau, double* work,
            int64_t lwork) {
  const int64_t minimal = std::max<int64_t>(1, n - 1);
  if (lwork != -1 && lwork < minimal)
    throwShortWork("DORGTR: Insufficient work buffer size: %1% < %2%", lwork, minimal);
  if (n == 0) {
    work[0] = 1.0;
    return;
  }
  // The reflectors lie as dsytrd left them in the column-major view; a row-major caller
  // gets Q transposed back into its own order at the end.
  const bool upper = columnMajorTriangle(order, uplo) == CblasUpper;
  const int64_t nb = ilaenv(1, upper ? "DORGQL" : "DORGQR", " ", n - 1, n - 1, n - 1, -1);
  const int64_t lwkopt = minimal * nb;
  if (lwork == -1) {
    work[0] = static_cast<double>(lwkopt);
    return;
  }
  auto A = [&](int64_t i, int64_t j) -> double& { return a[i + j * lda]; };
  if (upper) {
    for (int64_t j = 0; j < n - 1; ++j) {
      for (int64_t i = 0; i < j; ++i) A(i, j) = A(i, j + 1);
      A(n - 1, j) = 0.0;
    }
    for (int64_t i = 0; i < n - 1; ++i) A(i, n - 1) = 0.0;
    A(n - 1, n - 1) = 1.0;
    dorgql(CblasColMajor, n - 1, n - 1, n - 1, a, lda, tau, work, lwork);
  } else {
    dorgqrShifted(CblasColMajor, n, a, lda, tau, work, lwork);
  }
  if (order == CblasRowMajor) {
    Matrix q(n, n, a, lda);
    transpose(q, q);
  }
  work[0] = static_cast<double>(lwkopt);
}

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
