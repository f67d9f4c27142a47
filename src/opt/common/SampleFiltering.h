#pragma once
// Sample filtering: which designs of an already evaluated sample the optimizer would report
// as its optimal set, decided by running the sample through the optimizer's own problem
// archive, without evaluating anything.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>
#include <vector>

namespace qx {
namespace opt {
namespace filtering {

// One design of the sample: pointers into caller-owned arrays.
struct SampleDesign {
  const double* x = nullptr;   // n coordinates
  const double* f = nullptr;   // m objective values (may be null when m = 0)
  const double* df = nullptr;  // m objective uncertainties, or null
  const double* c = nullptr;   // k constraint values (may be null when k = 0)
  const double* dc = nullptr;  // k constraint uncertainties, or null
};

// Per design, in sample order: −1 when it was never part of a delivered optimal set, else
// the kind of its status in the first delivery that contained it. selection is an
// OptimalSelectionEnum value.
std::vector<int32_t> filter(int32_t n, int32_t m, int32_t k, const std::vector<SampleDesign>& sample,
                            const double* constraintsLower, const double* constraintsUpper, double constraintsTolerance,
                            int32_t selection, double filteringLevel);

}  // namespace filtering
}  // namespace opt
}  // namespace qx
