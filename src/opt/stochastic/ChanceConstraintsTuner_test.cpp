// The chance-constraint tuner's hook as a table of hand-computed cases, its options read in
// absolute value, and the stored scalings.

#include "opt/stochastic/ChanceConstraintsTuner.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/stochastic/StochasticOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;

// Holds the options of the tuner's own registration function, so the table below runs on their
// default values.
std::shared_ptr<const Registry> registry() { return std::make_shared<const Registry>(registerChanceTunerOptions); }
const std::string kPrefix = "/Algorithms/StochasticSolver/ChanceConstraintsTuner/";

// One side in one situation: the statistics and scalings going in, and the answer and scalings
// expected out.
struct Case {
  const char* name;
  double d, u, p, e, a;  // dispersion, unfolded mean, frequency, estimate, threshold of the one side
  double r, c;           // its scalings
  double rho;
  int N;
  bool interrupt;
  double rAfter, cAfter;
};

// Runs the hook once per row on vectors of length one, and checks the scalings changed in place as
// well as the stored copy.
TEST(ChanceConstraintsTuner, HookTable) {
  // In the two floor rows the factor 0.8 alone would take R from 0.9 to 0.72 and from 0.55 to
  // 0.44. No interruption means that the step left after the floors does not exceed the R
  // threshold.
  const Case cases[] = {
      // e = 1, d = rho/2: c' = 2, a change of 1 > 2·0.2.
      {"saturated estimate doubles the C-scaling", 0.05, -1.0, 0.1, 1.0, 0.1, 1.0, 1.0, 0.1, 1000, true, 1.0, 2.0},
      {"negligible dispersion never changes", 0.0009, 0.5, 0.0, 1.0, 0.1, 1.0, 1.0, 0.1, 1000, false, 1.0, 1.0},
      {"a small change of C is ignored", 0.09, -1.0, 0.1, 1.0, 0.1, 1.0, 1.0, 0.1, 1000, false, 1.0, 1.0},
      // s = 0.25·sqrt(0.9/100) ≈ 0.0237, q = 0.2, t = q + s → f = 0.8, r' = 0.8.
      {"rare violations shrink the R-scaling", 0.5, 0.1, 0.02, 0.2, 0.1, 1.0, 1.0, 0.1, 1000, true, 0.8, 1.0},
      {"inactive side keeps R", 0.5, -0.01, 0.02, 0.2, 0.1, 1.0, 1.0, 0.1, 1000, false, 1.0, 1.0},
      {"R never below alpha times its factor", 0.5, 0.1, 0.0, 0.0, 0.6, 0.9, 1.0, 0.1, 1000, false, 0.9, 1.0},
      {"R never below the minimal R-scale", 0.5, 0.1, 0.0, 0.0, 0.1, 0.55, 1.0, 0.1, 1000, false, 0.55, 1.0},
      {"frequent violations leave R", 0.5, 0.1, 0.3, 0.5, 0.1, 1.0, 1.0, 0.1, 1000, false, 1.0, 1.0},
  };
  OptionsList options(registry());
  for (const Case& c : cases) {
    // A new tuner for each row, since a stored copy from an earlier interruption would make
    // newScalings answer true.
    ChanceConstraintsTuner tuner(options, nullptr);
    ChanceTuningData data{{c.d}, {c.u}, {c.p}, {c.e}};
    std::vector<double> r{c.r}, s{c.c};
    EXPECT_EQ(tuner.tuningHook(data, c.N, c.rho, {c.a}, r, s), c.interrupt) << c.name;
    EXPECT_NEAR(r[0], c.rAfter, 1e-15) << c.name;
    EXPECT_NEAR(s[0], c.cAfter, 1e-15) << c.name;
    std::vector<double> storedR, storedC;
    EXPECT_EQ(tuner.newScalings(storedR, storedC), c.interrupt) << c.name;
    if (c.interrupt) {
      EXPECT_EQ(storedR, r);
      EXPECT_EQ(storedC, s);
    }
  }
}

// One tuner goes through a sequence here, so the order of the steps matters: each part builds on
// what the earlier ones stored or switched off.
TEST(ChanceConstraintsTuner, OptionsStateAndMessages) {
  LogRecorder log({LoggingFacilityEnum::StochasticSolver});
  OptionsList options(registry());
  // Set before the tuner is built, as it reads its options in the constructor alone.
  options.setValue(kPrefix + "maximal_c_scale", -50.0);
  options.setValue(kPrefix + "window_length", 0);
  ChanceConstraintsTuner tuner(options, nullptr);
  EXPECT_EQ(tuner.windowLength(), 1);
  // rho/d = 100 is capped at |−50|.
  ChanceTuningData data{{0.005}, {-1.0}, {0.1}, {1.0}};
  std::vector<double> r{1.0}, c{1.0};
  // The frequency equals alpha and the mean lies far below 0, so t is 1 and R stays; just C moves.
  EXPECT_TRUE(tuner.tuningHook(data, 100, 0.5, {0.1}, r, c));
  EXPECT_EQ(c[0], 50.0);
  EXPECT_EQ(log.containing("Chance Tuning Hook: interruption REQUIRED").size(), 1u);
  EXPECT_EQ(log.containing("Chance Tuning Hook at sample size 100, regulator 0.5 :").size(), 1u);
  // No sides: nothing to change.
  std::vector<double> none;
  // With empty vectors the loop over the sides has no pass, which counts as no change.
  EXPECT_FALSE(tuner.tuningHook(ChanceTuningData{}, 100, 0.5, {}, none, none));
  EXPECT_EQ(log.containing("Chance Tuning Hook: NO interruption").size(), 1u);
  // Statistics shorter than the scalings: the sides without statistics are left alone.
  std::vector<double> r2{1.0, 1.0}, c2{1.0, 1.0};
  // The statistics cover one side, so the second keeps its C of 1 although alpha and both scalings
  // have two entries.
  EXPECT_TRUE(tuner.tuningHook(data, 100, 0.5, {0.1, 0.1}, r2, c2));
  EXPECT_EQ(c2, (std::vector<double>{50.0, 1.0}));

  std::vector<double> storedR, storedC;
  tuner.clearScalings();
  EXPECT_FALSE(tuner.newScalings(storedR, storedC));
  tuner.disable();
  // Taken after disable(), so an equal count at the end proves that the hook returned before
  // writing its trace.
  const std::size_t messages = log.appender()->texts().size();
  // Reset because the first call left 50 here. At that cap the hook would change nothing even when
  // enabled, and the check would prove nothing.
  c = {1.0};
  EXPECT_FALSE(tuner.tuningHook(data, 100, 0.5, {0.1}, r, c));
  EXPECT_EQ(c[0], 1.0);
  EXPECT_EQ(log.appender()->texts().size(), messages);
}

}  // namespace
}  // namespace qx::opt
