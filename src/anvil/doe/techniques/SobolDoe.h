#pragma once
// The Sobol low-discrepancy sequence over the design box in Gray-code order, with skipped
// leading points and a leap over points between outputs. The sequence ignores the seed.
// With skip s and leap l, the k-th point is the Sobol point of Gray-code index
// s + k (l + 1). The direction table covers 1110 variables and indices below 2^30 - 1; a
// design beyond either is refused with WrongArgumentException.

#include <cstdint>
#include <memory>
#include <vector>

#include "anvil/doe/framework/SequentialTechnique.h"
#include "anvil/doe/techniques/SobolDirections.h"

namespace qv {
namespace k4core {
namespace qxdoe {

class SobolDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::SobolSeq> {
 public:
  // The registers large batches map their points on: the widest the processor and the
  // system have (512-bit ones, else 256-bit ones), at most 256-bit ones, or none (the
  // portable loop). Every choice gives the same values; it holds for every batch of the
  // process.
  enum class Mapping { Widest, Avx, Portable };
  static void useMapping(Mapping mapping);

 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(double* point) override;
  uint64_t generatePoints(double* points, uint64_t rowStride, uint64_t count) override;
  // Over bounds far from overflow (and without level lists or integer variables).
  std::unique_ptr<DeferredRows> passPoints(uint64_t count) override;

 private:
  // Runs of rows of the bounded path from their first index alone (defined in the .cpp).
  class BoundedRows;
  class PassedRows;

  // One Gray-code step: the direction word of the lowest zero bit of the index is XORed
  // into the state; false (nothing changed) when the step would need a 31st bit.
  bool step() { return step(index_, state_.data()); }
  bool step(uint64_t& index, uint32_t* state) const {
    const unsigned c = static_cast<unsigned>(__builtin_ctzll(~index));
    if (c >= kSobolBits) return false;
    ++index;
    const uint32_t* row = directions_ + static_cast<std::size_t>(c) * kSobolDimensions;
    for (std::size_t j = 0, d = state_.size(); j < d; ++j) state[j] ^= row[j];
    return true;
  }
  // The state of a Gray-code index below 2^30: the XOR of the direction words of the set
  // bits of index ^ (index >> 1), the state that index steps from 0 reach.
  void stateAt(uint64_t index, uint32_t* state) const;
  // The point of a state.
  void write(const uint32_t* state, double* point) const;
  // Writes the current point and moves to the next one.
  void emit(double* point);

  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  std::vector<uint32_t> state_;
  const uint32_t* directions_ = nullptr;
  bool plain_ = false;    // no level lists and no integer variables
  bool bounded_ = false;  // plain, and no bound within a factor 4 of overflow: every mean is finite
  // Per variable its bounds and their smaller and larger one, as the ranges hold them.
  std::vector<double> lower_, upper_, least_, most_;
  // Bounded only; shared with the rows passPoints hands over.
  std::shared_ptr<const BoundedRows> boundedRows_;
  uint64_t index_ = 0;
  bool exhausted_ = false;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
