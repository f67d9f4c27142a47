/*
 * Checks what a configuration holds after reading an options list, and the naming and integrality
 * helpers beside it. The option tests build a list with testing::mipOptions, change it through
 * setValue, where a validator may throw, and read it back through MINLPConfiguration::read, where
 * clamping happens. The other tests call free functions on hand-computed inputs and need no list.
 * Refusals are checked by exception type or, through testing::whatOf, by exact message.
 */
#include "opt/mip/MINLPSupport.h"

#include "opt/common/OptException.h"
#include "opt/mip/MipTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

namespace qx::opt {
namespace {

const std::string kPrefix = "/Algorithms/MINLPSolver/";

// Nothing is set here, so the fields show the registered defaults after clamping.
// relaxationUpperBound is derived as 1 − offset, so 0.9 is not the option's own value. EXPECT_EQ
// compares doubles exactly, so a default that changes in its last digit fails.
TEST(MINLPSupport, RegistersTheOptionsWithTheirDefaults) {
  const auto options = testing::mipOptions();
  const auto c = MINLPConfiguration::read(*options);
  EXPECT_EQ(c.colTolerance, 1.1920928955078125e-06);
  EXPECT_EQ(c.rowTolerance, 1.1920928955078125e-06);
  EXPECT_EQ(c.intTolerance, 1.1920928955078125e-06);
  EXPECT_EQ(c.roughIntTolerance, 0.01);
  EXPECT_EQ(c.decrementEpsilon, 1e-06);
  EXPECT_TRUE(c.solveRelaxedInitialNLP && c.feasibilityPump && c.outerApproximation && c.fpCutsTransfer &&
              c.bbTypeIsLP);
  EXPECT_FALSE(c.forbidStrongBranching);
  EXPECT_EQ(c.maxLPPasses, 3);
  EXPECT_EQ(c.pruneThreshold, 1e-05);
  EXPECT_EQ(c.maxRandomRestarts, 0);
  EXPECT_EQ(c.maxFRPAttempts, 6);
  EXPECT_EQ(c.relaxationUpperBound, 0.9);
  EXPECT_EQ(c.penaltyMin, 1000);
  EXPECT_EQ(c.penaltyMax, 1e6);
  EXPECT_EQ(c.penaltyMargin, 100);
  EXPECT_EQ(c.penaltyFactor, 10);
  EXPECT_EQ(c.fpReductionFactor, 0.95);
  EXPECT_EQ(c.fpMaxIterations, 10);
  EXPECT_EQ(c.fpMaxSolutions, 10);
  EXPECT_EQ(c.fpMonitorWindowMin, 5);
  EXPECT_EQ(c.fpMonitorWindowMax, 20);
  EXPECT_EQ(options->registry()->find(kPrefix + "bb_type_is_lp").description(),
            "B&B type is LP-BB? Otherwise, it is NLP-BB");
}

TEST(MINLPSupport, ClampsTheValuesItHolds) {
  struct Case {
    std::function<void(OptionsList&)> set;
    std::function<double(const MINLPConfiguration&)> held;
    double expected;
  };
  // Each row sets one option and names the field that must show the result. Some limits come from
  // another option's default: penalty max 500 rises to the default minimum 1000, and window max 3
  // to the default minimum 5. INT_MIN has no positive counterpart in int, so its magnitude has to
  // end at INT_MAX.
  const std::vector<Case> cases = {
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_offset", 0.0); },
       [](const MINLPConfiguration& c) { return c.relaxationUpperBound; }, 0.9999998807907104},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_offset", 0.25); },
       [](const MINLPConfiguration& c) { return c.relaxationUpperBound; }, 0.75},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_offset", 1.0); },
       [](const MINLPConfiguration& c) { return c.relaxationUpperBound; }, 0.0},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_penalty_max", 500.0); },
       [](const MINLPConfiguration& c) { return c.penaltyMax; }, 1000},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_penalty_min", 5.0); },
       [](const MINLPConfiguration& c) { return c.penaltyMin; }, 10},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_penalty_margin", 1e9); },
       [](const MINLPConfiguration& c) { return c.penaltyMargin; }, 1e5},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "beta_gamma_penalty_factor", 0.5); },
       [](const MINLPConfiguration& c) { return c.penaltyFactor; }, 1},
      {[](OptionsList& o) { o.setValue<int>(kPrefix + "fp_max_iterations", -4); },
       [](const MINLPConfiguration& c) { return c.fpMaxIterations; }, 4},
      {[](OptionsList& o) { o.setValue<int>(kPrefix + "fp_max_iterations", 0); },
       [](const MINLPConfiguration& c) { return c.fpMaxIterations; }, 1},
      {[](OptionsList& o) { o.setValue<int>(kPrefix + "fp_max_solutions", INT_MIN); },
       [](const MINLPConfiguration& c) { return c.fpMaxSolutions; }, INT_MAX},
      {[](OptionsList& o) { o.setValue<int>(kPrefix + "fp_monitor_window_max", 3); },
       [](const MINLPConfiguration& c) { return c.fpMonitorWindowMax; }, 5},
      {[](OptionsList& o) { o.setValue<double>(kPrefix + "rough_int_tolerance", 1e-9); },
       [](const MINLPConfiguration& c) { return c.roughIntTolerance; }, 1.1920928955078125e-06},
      {[](OptionsList& o) { o.setValue<int>(kPrefix + "max_random_restarts", -3); },
       [](const MINLPConfiguration& c) { return c.maxRandomRestarts; }, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh list for each row keeps an earlier setting from reaching a later row; the streamed
    // index tells which row failed.
    const auto options = testing::mipOptions();
    cases[i].set(*options);
    EXPECT_EQ(cases[i].held(MINLPConfiguration::read(*options)), cases[i].expected) << i;
  }
}

// setValue refuses these values, while those in the clamping test are accepted and corrected on
// reading. The last check shows that the refused 11 left the default 3 in place.
TEST(MINLPSupport, TheRangesRefuseValuesOutside) {
  const auto options = testing::mipOptions();
  EXPECT_THROW(options->setValue<int>(kPrefix + "max_lp_passes", 11), Exception);
  EXPECT_THROW(options->setValue<int>(kPrefix + "fp_monitor_window_min", 0), Exception);
  EXPECT_THROW(options->setValue<double>(kPrefix + "int_tolerance", 1.5), Exception);
  EXPECT_EQ(MINLPConfiguration::read(*options).maxLPPasses, 3);
}

TEST(MINLPSupport, NamesTheStatusesAndRefusesOtherValues) {
  EXPECT_EQ(coinStatusName(CoinStatusEnum::COIN_SUCCESS), "COIN_SUCCESS");
  EXPECT_EQ(coinStatusName(CoinStatusEnum::COIN_FATAL), "COIN_FATAL");
  EXPECT_EQ(minlpStatusName(MINLPStatusEnum::AWAITING), "AWAITING");
  EXPECT_EQ(minlpStatusName(MINLPStatusEnum::FATAL_TERMINATED), "FATAL_TERMINATED");
  // The enumerators end at 3 and 5, so 4 and 6 are the first values past them. The casts are well
  // defined because a scoped enumeration has int as its underlying type.
  EXPECT_EQ(testing::whatOf<Exception>([] { coinStatusName(static_cast<CoinStatusEnum>(4)); }), "Unknown COIN status");
  EXPECT_EQ(testing::whatOf<Exception>([] { minlpStatusName(static_cast<MINLPStatusEnum>(6)); }),
            "Unknown MINLP status");
}

TEST(MINLPSupport, NamesTheSubProblemKinds) {
  EXPECT_EQ(nlpKindName(NLPKindEnum::NLP, true), "FIXED_NLP");
  EXPECT_EQ(nlpKindName(NLPKindEnum::NLP, false), "RELAXED_NLP");
  EXPECT_EQ(nlpKindName(NLPKindEnum::FP_NLP, true), "FIXED_FP_NLP");
  EXPECT_EQ(nlpKindName(NLPKindEnum::FP_NLP, false), "RELAXED_FP_NLP");
  // The flag has no effect on the outer-approximation kinds. OA_NLP shares its name with a fixed
  // NLP, so a name does not lead back to a single kind.
  EXPECT_EQ(nlpKindName(NLPKindEnum::OA_NLP, false), "FIXED_NLP");
  EXPECT_EQ(nlpKindName(NLPKindEnum::OA_FRP, false), "FIXED_FRP");
  EXPECT_EQ(testing::whatOf<Exception>([] { nlpKindName(static_cast<NLPKindEnum>(4), true); }), "Unknown NLP type");
}

TEST(MINLPSupport, TestsIntegralityOverTheIntegerIndicesOnly) {
  const double x[3] = {0.4, 2.0000001, -3.5};
  // Neither this call nor the next passes indices; a null x gives false even then.
  EXPECT_FALSE(isIntegral(nullptr, {}, 1e-6));
  EXPECT_TRUE(isIntegral(x, {}, 1e-6));
  // x[1] lies 1e-7 from 2: inside this tolerance, outside the 1e-8 of the next check.
  EXPECT_TRUE(isIntegral(x, {1}, 1.1920928955078125e-06));
  EXPECT_FALSE(isIntegral(x, {1}, 1e-8));
  // x[2] lies exactly 0.5 from −4 and the bound is inclusive, so 0.49 fails and 0.5 passes.
  EXPECT_FALSE(isIntegral(x, {1, 2}, 0.49));
  EXPECT_TRUE(isIntegral(x, {1, 2}, 0.5));
  // −3.5 rounds to −4 (ties to even): distance 0.5 at index 2; 0.4 − rint(1.6) = −1.6 at 0.
  const double values[3] = {0.4, 2.0, -3.0};
  const double point[3] = {1.6, 2.2, -3.5};
  // The sum is 1.6 + 1 = 2.6 and the root is √(2.56 + 1) ≈ 1.887.
  const auto d = integerDistance(values, point, {0, 2});
  EXPECT_DOUBLE_EQ(d.first, 1.6 + 1.0);
  EXPECT_DOUBLE_EQ(d.second, std::sqrt(1.6 * 1.6 + 1.0));
}

}  // namespace
}  // namespace qx::opt
