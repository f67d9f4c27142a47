#include "tarn/ta/CholeskySolve.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"

namespace qv {
namespace k4core {
namespace model {

void inplaceSolveCholesky(bool rightSide, linalg::Matrix& A, linalg::Matrix& B) {
  if (A.rows != A.cols || (rightSide ? B.cols != A.rows : B.rows != A.rows)) QV_THROW(linalg::UnconformedDimensions());
  if (!linalg::dpotrf_l(A, false)) QV_THROW(linalg::NonSPDMatrix());
  if (rightSide) {
    linalg::cblas_dtrsm_l(true, false, A, B);   // Z L' = B
    linalg::cblas_dtrsm_l(false, false, A, B);  // X L = Z
  } else {
    linalg::cblas_dtrsm_l(false, true, A, B);  // L Z = B
    linalg::cblas_dtrsm_l(true, true, A, B);   // L' X = Z
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
