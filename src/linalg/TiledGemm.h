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

// Applies beta to C(r0 .. r1 - 1, c0 .. c1 - 1): zeros for beta = 0, unchanged for 1.
void scaleBlock(double beta, double* C, int64_t ldc, int64_t r0, int64_t r1, int64_t c0, int64_t c1);

// The engine's packed operands and kernels, for callers that choose the blocks of C
// themselves (the triangle update packs a panel of lines once for every block that
// needs it). An element computed from packs of depth block k0 .. k0 + kc - 1 gets the
// bits the engine gives it with depth block kb; C must be scaled by beta beforehand.
struct PackedProduct {
  bool wide, transA, transB;
  bool wider;  // 4 x 4 blocks on the wider unit (wide only)
  int64_t M, N, K, kb;
  double alpha;
  const double* A;
  int64_t lda;
  const double* B;
  int64_t ldb;
  double* C;
  int64_t ldc;

  // Doubles per depth step that h packed rows of op(A), or w packed columns of op(B),
  // take with the padding of their last panel.
  int64_t packedRows(int64_t h) const;
  int64_t packedColumns(int64_t w) const;
  // Rows rb .. rb + h - 1 of op(A), columns cb .. cb + w - 1 of op(B), over depths
  // k0 .. k0 + kc - 1 (kcp: kc rounded up to the vector width).
  void packA(int64_t rb, int64_t h, int64_t k0, int64_t kc, int64_t kcp, double* dst) const;
  void packB(int64_t cb, int64_t w, int64_t k0, int64_t kc, int64_t kcp, double* dst) const;
  // Whether op(A) and op(B) are the same lines packed in the same panels, so that the
  // columns cb .. of packB, from a whole panel on, are also packA's rows cb .. .
  bool rowsAsColumns() const;
  // c[0 .. h - 1][0 .. w - 1] += alpha * T for packed rows and columns of one depth block.
  void kernels(int64_t h, int64_t w, int64_t kcp, const double* packedA, const double* packedB, double* c) const;
  // kernels for two consecutive depth blocks at once, the second's packs at packedA2 and
  // packedB2 (kcp2 rounded depth): the bits of kernels for the first, then the second.
  void kernelsTwice(int64_t h, int64_t w, int64_t kcp, const double* packedA, const double* packedB, int64_t kcp2,
                    const double* packedA2, const double* packedB2, double* c) const;
  // Depth blocks rectangle takes at once (their packs one behind the other).
  int64_t depthBlocksAtOnce() const;
  // C(r0 .. r1 - 1, c0 .. c1 - 1) += alpha * op(A) * op(B), depth block after depth block;
  // packedA and packedB hold depthBlocksAtOnce() packs of the depth block kb each.
  void rectangle(int64_t r0, int64_t r1, int64_t c0, int64_t c1, double* packedA, double* packedB) const;
};

}  // namespace details
}  // namespace linalg
}  // namespace k4core
}  // namespace qv
