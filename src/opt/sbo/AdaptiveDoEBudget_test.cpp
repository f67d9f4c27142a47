// The budget growth of a surrogate-based run that places designs of experiments.

#include "opt/sbo/ProbabilityImprovement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::opt {
namespace {

using P = ProbabilityImprovement;

TEST(AdaptiveDoEBudget, GrowsInDoESteps) {
  struct Case {
    const char* name;
    int budget, evaluations;
    bool explicitBudget;
    int doeStep, localStep;
    double logVolume;
    int grown;
  };
  const std::vector<Case> cases = {
      {"not yet spent", 20, 19, false, 6, 0, -1, 20},
      {"one step", 20, 20, false, 6, 0, -1, 26},
      {"steps until above the evaluations", 20, 33, false, 6, 0, -1, 38},
      {"explicit budgets never grow", 20, 20, true, 6, 0, -1, 20},
      {"no DoE step", 20, 20, false, 0, 0, -1, 20},
      {"at most 4000", 3998, 3998, false, 10, 0, -1, 4000},
      {"at most the finite design space", 20, 20, false, 50, 0, std::log(30.0), 30},
      // The local steps only follow when the DoE steps left the budget spent (never here).
      {"DoE steps first", 20, 20, false, 6, 10, -1, 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(P::grownBudget(c.budget, c.evaluations, c.explicitBudget, c.localStep, 100, c.logVolume, c.doeStep),
              c.grown);
  }
}

}  // namespace
}  // namespace qx::opt
