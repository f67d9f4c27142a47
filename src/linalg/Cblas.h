#pragma once
// Selector enumerations of the kernels, with the standard CBLAS values.

namespace qv {
namespace k4core {
namespace linalg {

enum CBLAS_ORDER { CblasRowMajor = 101, CblasColMajor = 102 };
enum CBLAS_TRANSPOSE { CblasNoTrans = 111, CblasTrans = 112 };
enum CBLAS_UPLO { CblasUpper = 121, CblasLower = 122 };
enum CBLAS_DIAG { CblasNonUnit = 131, CblasUnit = 132 };
enum CBLAS_SIDE { CblasLeft = 141, CblasRight = 142 };
// Orientation of a sample matrix: one point per row (R) or one point per column (C).
enum CBLAS_STOREV { CblasRowwise = 82, CblasColwise = 67 };

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
