// Argument failures of the factorizations.

#include "linalg/lapack/LapackCommon.h"

#include "linalg/lapack/Lapack.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>

namespace qv {
namespace k4core {
namespace linalg {

void throwShortWork(const char* fmt, int64_t given, int64_t minimal) {
  throwWrongArgument((qv::toolbox::text::classicFormat(fmt) % given % minimal).str());
}

void checkOrder(const char* routine, CBLAS_ORDER order) {
  if (order != CblasRowMajor && order != CblasColMajor)
    throwWrongArgument(
        (qv::toolbox::text::classicFormat("%1%: invalid matrix store order: %2%") % routine % static_cast<int>(order))
            .str());
}

namespace details {

bool answeredBeforeGenerating(const char* shortWorkFormat, int64_t nb, int64_t n, double* work, int64_t lwork) {
  // The query is answered first because -1 would fail the length check below. With nb = 32 and n =
  // 7 it reports 224, and n = 0 still reports 32.
  if (lwork == -1) {
    work[0] = static_cast<double>(nb * std::max<int64_t>(1, n));
    return true;
  }
  // Checked before the empty return, so n = 0 with lwork = 0 throws.
  if (lwork < std::max<int64_t>(1, n)) throwShortWork(shortWorkFormat, lwork, std::max<int64_t>(1, n));
  if (n <= 0) {
    work[0] = 1.0;
    return true;
  }
  return false;
}

Blocking decideBlocking(const char* name, int64_t nb, int64_t k, int64_t ldwork, int64_t lwork, int64_t n1, int64_t n2,
                        int64_t n3) {
  Blocking b{nb, 2, 0, ldwork};
  if (nb > 1 && nb < k) {
    b.nx = std::max<int64_t>(0, ilaenv(3, name, " ", n1, n2, n3, -1));
    if (b.nx < k) {
      b.iws = ldwork * nb;
      if (lwork < b.iws) {
        // iws keeps the full size while nb shrinks, so a caller can still report the preferred
        // length. With ldwork = 200 and lwork = 1000, nb becomes 5; with lwork = ldwork it becomes
        // 1, below nbmin, and blocked() is false.
        b.nb = lwork / ldwork;
        b.nbmin = std::max<int64_t>(2, ilaenv(2, name, " ", n1, n2, n3, -1));
      }
    }
  }
  return b;
}

}  // namespace details

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
