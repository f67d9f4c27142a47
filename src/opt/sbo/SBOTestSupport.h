#pragma once
// Test fixtures of the surrogate-based optimizer's own tests.

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/sbo/ProbabilityImprovement.h"
#include "opt/solverapi/SBOBudgetModel.h"

#include <memory>

#include <cstdint>

namespace qx::opt::testing {

// Options of the optimizer, its budget model and the adapters' concurrency and batch sizes.
inline std::shared_ptr<OptionsList> budgetOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    ProbabilityImprovement::registerOptions(r);
    registerSBOBudgetOptions(r);
    MOPAdapter::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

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
