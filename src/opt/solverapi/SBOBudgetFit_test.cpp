/*
 * Checks both budget fits against volumes worked out from the default options at dimension 10.
 * Zeros in the local Volumes leave a volume open, and positive numbers fix it. The tests cover the
 * stepwise fit with and without spending the remainder, fixed volumes, an archive larger than the
 * train, and the fit by intensity, including one that fails. Where the outcome is not visible in
 * the results, the recorded log lines are compared.
 */
#include "opt/solverapi/SBOBudgetFit.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/solverapi/SBOBudgetModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::opt {
namespace {

// The registry is built once and shared, while each call makes a new options list, so the
// concurrency set for one case does not leak into the next. The concurrency option is registered
// here because registerSBOBudgetOptions declares only the sample size options.
std::shared_ptr<OptionsList> fitOptions(int concurrency = 1) {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    registerSBOBudgetOptions(r);
    r.registerOption<int>("/Adapters/maximal_concurrency", 1,
                          std::make_shared<BoundedOptionValidator>(1, 512, false, false));
  });
  auto options = std::make_shared<OptionsList>(registry);
  options->setValue("/Adapters/maximal_concurrency", concurrency);
  return options;
}

const EnumWrapper<LoggingLevelEnum> kDebug(LoggingLevelEnum::Debug);

struct Volumes {
  int train, search, chunk;
};

TEST(SBOBudgetFit, LowersTheOpenVolumesInTurn) {
  const struct {
    int concurrency, archive;
    bool spend;
    Volumes want;
    bool fits;
  } cases[] = {
      {1, 0, false, {139, 8, 7}, true},   // 195 evaluations
      {1, 0, true, {144, 8, 7}, true},    // the 5 left go to the train
      {1, 30, true, {140, 10, 9}, true},  // 110 new train evaluations and 90 in the search
      {4, 0, true, {140, 15, 4}, true},
  };
  // In the last case concurrency 4 starts from train 140, search 28, chunk 12. Search falls to 10
  // and chunk to 4, which costs 180; the 20 left buy five more points at 4 each, so search ends at
  // 15.
  for (const auto& c : cases) {
    Volumes v{0, 0, 0};
    EXPECT_EQ(fitSBOBudget(fitOptions(c.concurrency), c.spend, nullptr, kDebug, nullptr, 10, 1.0, 200, c.archive,
                           v.train, v.search, v.chunk, 1),
              c.fits);
    EXPECT_EQ(v.train, c.want.train) << c.concurrency << " " << c.archive << " " << c.spend;
    EXPECT_EQ(v.search, c.want.search) << c.concurrency << " " << c.archive << " " << c.spend;
    EXPECT_EQ(v.chunk, c.want.chunk) << c.concurrency << " " << c.archive << " " << c.spend;
  }
}

TEST(SBOBudgetFit, FixedVolumesAndLargeArchives) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::SBO);
  // All three are fixed, so spendRemainder has no effect although 70 evaluations are left: (50 -
  // 20) + 10 * 10 = 130.
  Volumes v{50, 10, 10};
  EXPECT_TRUE(
      fitSBOBudget(fitOptions(), true, logger, kDebug, nullptr, 10, 1.0, 200, 20, v.train, v.search, v.chunk, 1));
  EXPECT_EQ(v.train, 50);
  EXPECT_EQ(v.search, 10);
  EXPECT_EQ(v.chunk, 10);
  EXPECT_EQ(log.containing("Budget fit [concurrency 1]: train 50 [20 in archive], search 10 [10 each], subproblems 1 "
                           "=> 130 in total versus imposed 200")
                .size(),
            1u);
  // Two subproblems double the search cost: 50 + 10 * 10 * 2 = 250, which exceeds 100.
  EXPECT_FALSE(
      fitSBOBudget(fitOptions(), false, nullptr, kDebug, nullptr, 10, 1.0, 100, 0, v.train, v.search, v.chunk, 2));
  double intensity = 0.5;
  // The volumes in v are still fixed, so the call returns before it touches the intensity or
  // writes a log line.
  EXPECT_FALSE(
      fitSBOBudgetGPI(fitOptions(), logger, kDebug, nullptr, 10, 200, 0, intensity, v.train, v.search, v.chunk, 1));
  EXPECT_EQ(intensity, 0.5);
  EXPECT_TRUE(log.containing("GPI").empty());

  // An archive larger than the train volume: no new train evaluation, the archive is the train.
  Volumes w{0, 3, 2};
  EXPECT_TRUE(
      fitSBOBudget(fitOptions(), false, nullptr, kDebug, nullptr, 10, 1.0, 1000, 500, w.train, w.search, w.chunk, 1));
  EXPECT_EQ(w.train, 500);
  // Subproblems below 1 count as 1 and a search point costs at least one evaluation.
  Volumes z{0, 0, 0};
  EXPECT_TRUE(
      fitSBOBudget(fitOptions(), true, nullptr, kDebug, nullptr, 10, 1.0, 200, 0, z.train, z.search, z.chunk, 0));
}

TEST(SBOBudgetFit, LowersTheIntensityUntilTheDefaultsFit) {
  testing::LogRecorder log({LoggingFacilityEnum::SBO});
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::SBO);
  Volumes v{0, 0, 0};
  // The incoming value is ignored when a volume is open; the fit starts from 1.
  double intensity = -1;
  ASSERT_TRUE(
      fitSBOBudgetGPI(fitOptions(), logger, kDebug, nullptr, 10, 200, 0, intensity, v.train, v.search, v.chunk, 1));
  // Repeated subtraction of 0.01 accumulates rounding errors, hence the tolerance.
  EXPECT_NEAR(intensity, 0.34, 1e-12);
  EXPECT_EQ(v.train, 111);
  EXPECT_EQ(v.search, 22);
  EXPECT_EQ(v.chunk, 4);
  EXPECT_EQ(log.containing("GPI [0.34] budget fit [concurrency 1]: train 111 [0 in archive], search 22 [4 each], "
                           "subproblems 1 => 199 in total versus imposed 200")
                .size(),
            1u);

  Volumes u{0, 0, 0};
  // Even at intensity 0 the train volume is 6 * 10 = 60, above the budget of 20, so the open
  // volumes must stay as they were.
  EXPECT_FALSE(
      fitSBOBudgetGPI(fitOptions(), logger, kDebug, nullptr, 10, 20, 0, intensity, u.train, u.search, u.chunk, 1));
  EXPECT_EQ(intensity, 0.0);
  EXPECT_EQ(u.train, 0);
  EXPECT_EQ(u.search, 0);
  EXPECT_EQ(u.chunk, 0);
}

}  // namespace
}  // namespace qx::opt
