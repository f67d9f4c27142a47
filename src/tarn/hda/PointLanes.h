#pragma once
// Four points side by side in the lanes of one vector value. The element-wise operations
// of the compiler's vector extension give every lane the bits of the same operation on
// one double (no contraction into fused multiply-adds, which the project's flags rule
// out), so a loop that runs the operations of a single-point evaluation on four points at
// once gives each point the bits of that evaluation.
//
// A kernel is a function template over the unit it runs on, inlined into two entry
// points: one compiled for the 4-wide unit with its integer operations (the lane masks
// and magnitudes are integer operations) and one for the base instruction set (where the
// compiler splits each vector operation in halves); wideUnit tells which to call.
// Vector values never cross a function boundary, whose convention would differ between
// the two.

#include "toolbox/parallel/Topology.h"

#include <cstdint>

// The attribute of the entry points compiled for the 4-wide unit.
#define QV_LANES_WIDE __attribute__((target("avx2")))
// The attribute of a kernel body, inlined into both entry points.
#define QV_LANES_INLINE inline __attribute__((always_inline))

namespace qv {
namespace k4core {
namespace model {
namespace lanes {

constexpr int64_t kLanes = 4;

// Four doubles, loaded from and stored to any address of a double.
typedef double Lanes4 __attribute__((vector_size(32), aligned(8), may_alias));
typedef int64_t Mask4 __attribute__((vector_size(32), aligned(8), may_alias));

// The inputs j < d of four points into X[j], lane l from the point at x + l * ldX (input
// j at stride incX); the lanes from live on repeat the last point.
QV_LANES_INLINE void loadPoints(const double* x, int64_t ldX, int64_t incX, int64_t d, int64_t live, Lanes4* X) {
  const double* at[kLanes];
  for (int64_t l = 0; l < kLanes; ++l) at[l] = x + (l < live ? l : live - 1) * ldX;
  for (int64_t j = 0; j < d; ++j) X[j] = Lanes4{at[0][j * incX], at[1][j * incX], at[2][j * incX], at[3][j * incX]};
}

// The lanes below live of v to f[l * ldF].
QV_LANES_INLINE void storeLanes(const Lanes4& v, int64_t live, double* f, int64_t ldF) {
  if (live == kLanes && ldF == 1) {
    *reinterpret_cast<Lanes4*>(f) = v;
    return;
  }
  for (int64_t l = 0; l < live; ++l) f[l * ldF] = v[l];
}

// Whether the 4-wide unit with its integer operations is there, so that the entry points
// compiled for it may run.
inline bool wideUnit() {
  static const bool wide = toolbox::parallel::hasAvx() && __builtin_cpu_supports("avx2");
  return wide;
}

}  // namespace lanes
}  // namespace model
}  // namespace k4core
}  // namespace qv
