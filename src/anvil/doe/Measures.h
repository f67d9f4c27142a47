#pragma once
// Space-filling measures of a design: the minimax inter-point distance, the phi-p
// criterion and the potential energy, over the pairs of sample points and the pairs of a
// sample point with an initial point.

#include <cstdint>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {

// A matrix read through byte strides (row, element); the data is not copied.
struct ByteStridedMatrix {
  const double* data = nullptr;
  uint64_t rowStride = 0;
  uint64_t elementStride = 0;
  double at(uint64_t i, uint64_t j) const {
    return *reinterpret_cast<const double*>(reinterpret_cast<const char*>(data) + i * (rowStride & ~7ull) +
                                            j * (elementStride & ~7ull));
  }
};

enum class PairMeasure { MinimaxInterpoint, PhiP, Potential };

// The measure of count sample points of dimension coordinates (initialCount initial
// points count as neighbours); weights 1/width per coordinate when normalize (0 for a
// collapsed coordinate), else 1. Non-finite bounds or coordinates are refused.
// The minimax measure finds each point's nearest neighbour through a k-d tree; allPairs
// makes it scan every pair instead (the same value, for comparison).
double evaluatePairMeasure(PairMeasure measure, double p, uint64_t dimension, const ByteStridedMatrix* bounds,
                           uint64_t count, const ByteStridedMatrix& sample, uint64_t initialCount,
                           const ByteStridedMatrix& initial, bool normalize, bool allPairs = false);

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
