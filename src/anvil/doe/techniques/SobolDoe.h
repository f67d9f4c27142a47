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

namespace qv {
namespace k4core {
namespace qxdoe {

class SobolDoe : public TechniqueTraits<SequentialTechnique, TechniqueType::SobolSeq> {
 protected:
  void initializeSequence(uint32_t seed) override;
  bool generateNextPoint(Point& point) override;

 private:
  // One Gray-code step; false (nothing changed) when the step would need a 31st bit.
  bool step();

  uint64_t leap_ = 0;
  uint64_t skip_ = 0;
  uint64_t dimension_ = 0;
  std::vector<uint32_t> state_;
  uint64_t index_ = 0;
  bool exhausted_ = false;
};

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
