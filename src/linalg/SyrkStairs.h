#pragma once
// The triangle update's part outside its diagonal tiles with an explicit vector width, for
// the tests of each kernel path on one processor.

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// C := alpha * op(A) * op(A)' + beta * C for the elements of the lower (or upper)
// triangle outside its diagonal tiles of edge tileEdge(128), on the calling thread, with
// the 4-wide kernels when fourWide is set (the 512-bit ones too when wider is set and the
// processor has them), else the 2-wide ones, packing the lines of `tiles` column tiles at
// once (0: as many as cblas_dsyrk does): the bits cblas_dsyrk gives these elements
// with kernels of that width, when the depth blocks of the panels beside the tiles agree
// (as they do but on a second-level cache of a few KiB; else nothing is written). The
// diagonal tiles and the other triangle are not read or written.
void syrkOutsideTiles(bool fourWide, bool wider, int64_t tiles, bool lower, bool trans, int64_t n, int64_t k,
                      double alpha, const double* A, int64_t lda, double beta, double* C, int64_t ldc);

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
