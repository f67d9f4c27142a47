#pragma once
// Test fixtures of the surrogate-based optimizer's own tests.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>

namespace qx::opt::testing {

// Two variables in [0, 1] × [0, 1e6]: a rescaling wrapper scales them by 1e-3 and 1e3.
class BadlyProportionedBox : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void defineBounds(double* lower, double* upper) override {
    lower[0] = lower[1] = 0;
    upper[0] = 1;
    upper[1] = 1e6;
  }
  void evaluateObjectives(const double*, double* out, const int32_t*, SampleIteratorPtr) override { out[0] = 0; }
};

}  // namespace qx::opt::testing
