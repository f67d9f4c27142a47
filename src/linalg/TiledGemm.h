#pragma once
// The tiled product engine with an explicit vector width: the 4-wide variant (four
// lanes by depth index mod 4) when fourWide is set, else the 2-wide variant (two lanes
// by depth parity). details::tiledGemm picks the width from the processor.

#include <cstdint>

namespace qv {
namespace k4core {
namespace linalg {
namespace details {

// largerBlocks (4-wide only) lets products of at most 32 x 32 in one depth block skip
// the packing of op(A) and, where avx512Supported(), runs 4 x 4 register blocks; the bits
// are those without it.
void tiledGemmVariant(bool fourWide, bool transA, bool transB, int64_t M, int64_t N, int64_t K, double alpha,
                      const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc,
                      bool largerBlocks = true);

// The depth block of an M x N x K product; its results depend on it.
int64_t gemmDepthBlock(bool transA, bool transB, int64_t M, int64_t N, int64_t K);

// A block of a larger product on the calling thread, with the larger product's depth
// block kb: the same bits as the engine gives for these elements of the larger product.
void gemmBlock(bool fourWide, bool transA, bool transB, int64_t M, int64_t N, int64_t K, int64_t kb, double alpha,
               const double* A, int64_t lda, const double* B, int64_t ldb, double beta, double* C, int64_t ldc);

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
