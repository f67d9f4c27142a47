#pragma once
// Helpers shared by the factorization sources: argument failures with their messages,
// the orientation of a Matrix under a storage order, growing work vectors and the
// local triangular factor of the block-reflector applications.

#include "linalg/Cblas.h"
#include "linalg/Matrix.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace linalg {

namespace details {
// Machine constants of the factorizations, fixed at build time.
constexpr double kSafeMinimum = 0x1p-1022;  // smallest normal double
constexpr double kBigNumber = 0x1p1022;     // its reciprocal
constexpr double kEpsilon = 0x1p-52;        // relative machine epsilon
constexpr double kPrecision = 0x1p-51;      // epsilon times the radix
}  // namespace details

// The work-buffer failure: fmt has %1% for the given and %2% for the minimal size.
[[noreturn]] void throwShortWork(const char* fmt, int64_t given, int64_t minimal);
// "<routine>: invalid matrix store order: <value>" unless order is 101 or 102.
void checkOrder(const char* routine, CBLAS_ORDER order);
// M and N of the logical matrix: rows x cols for row-major, cols x rows for
// column-major (the same memory read as the column-major transpose).
inline void orient(CBLAS_ORDER order, const Matrix& A, int64_t& M, int64_t& N) {
  M = order == CblasRowMajor ? A.rows : A.cols;
  N = order == CblasRowMajor ? A.cols : A.rows;
}
// Replaces work by a new contiguous vector of max(its length, required) elements when
// its stride is not 1 or it is shorter than required.
inline void growWork(Vector& work, int64_t required) {
  if (work.stride != 1 || work.size < required) work = Vector(work.size > required ? work.size : required);
}

// The work vector a public function hands its kernel: the kernel's minimal size when the
// caller gave a non-empty vector, else the optimal size that query(&answer) reports;
// grown as growWork says.
template <class Query>
void prepareWork(Vector& work, int64_t minimal, Query query) {
  int64_t required = minimal;
  if (work.size == 0) {
    double answer = 0.0;
    query(&answer);
    required = static_cast<int64_t>(answer);
  }
  growWork(work, required);
}

namespace details {

// The query (lwork = -1: nb * max(1, n)), the work check (at least max(1, n)) and the
// empty return (n <= 0) of the generators of Q; true when the call is answered.
bool answeredBeforeGenerating(const char* shortWorkFormat, int64_t nb, int64_t n, double* work, int64_t lwork);

// The blocking decision of the QR-type routines. nb is the block size of question 1;
// when 1 < nb < k the crossover nx of question 3 decides whether the blocked code runs,
// which then needs iws = ldwork * nb doubles; a shorter lwork lowers nb to
// lwork / ldwork and raises the minimum block size to question 2's answer.
struct Blocking {
  int64_t nb, nbmin, nx, iws;
  bool blocked(int64_t k) const { return nb >= nbmin && nb < k && nx < k; }
};
Blocking decideBlocking(const char* name, int64_t nb, int64_t k, int64_t ldwork, int64_t lwork, int64_t n1, int64_t n2,
                        int64_t n3);

// Index of the first largest |x[i]| of x[0..n); a NaN never replaces an earlier value.
inline int64_t firstLargestMagnitude(int64_t n, const double* x) {
  int64_t p = 0;
  double best = x[0] < 0 ? -x[0] : x[0];
  for (int64_t i = 1; i < n; ++i) {
    const double v = x[i] < 0 ? -x[i] : x[i];
    if (v > best) {
      best = v;
      p = i;
    }
  }
  return p;
}

// Applies Q or Q' of a QR factorization (lq false: reflectors down the columns of a) or
// of an LQ factorization (lq true: along the rows) to C, one reflector at a time.
void applyReflectors(bool lq, CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n,
                     int64_t k, double* a, int64_t lda, const double* tau, double* c, int64_t ldc, double* work);
// The same with block reflectors of nb (at most 64) reflectors; work holds nb * nw.
void applyBlockReflectors(bool lq, CBLAS_ORDER order, CBLAS_SIDE side, CBLAS_TRANSPOSE trans, int64_t m, int64_t n,
                          int64_t k, int64_t nb, double* a, int64_t lda, const double* tau, double* c, int64_t ldc,
                          double* work);

// The triangular factor of one block of at most 64 reflectors, owned by the call.
constexpr int64_t kMaxBlockReflectors = 64;
constexpr int64_t kBlockFactorLd = 65;
struct BlockFactor {
  double data[kBlockFactorLd * kMaxBlockReflectors];
};
}  // namespace details

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
