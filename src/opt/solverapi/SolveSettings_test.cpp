/*
 * Checks SolveSettings within one thread, over a registry of test options and with log output
 * captured by a recording appender. Values travel from the setters into the options list, and
 * reach the plain fields only when read() is called. Each setter call also leaves a line in
 * usedOptionLines, whether the value was stored or refused. The later tests put a cache or a
 * manager into the thread's slots and check how evaluateByCache and requestIntermediateResults use
 * it.
 */
#include "opt/solverapi/SolveSettings.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/ReconstructionInterface.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// The appender is handed to the process-wide LoggerManager in the constructor body, when the
// members, appender included, already exist. The destructor body takes the API appenders out again
// before the members go, so one test's recorder does not collect the lines of the next.
class SolveSettingsTest : public ::testing::Test {
 protected:
  SolveSettingsTest() : settings(testing::solverApiTestRegistry()) {
    LoggerManager::instance()->setSingleAppender(appender);
  }
  ~SolveSettingsTest() override { LoggerManager::instance()->removeAppenders(LoggingAppenderTypeEnum::ApiLogger); }

  SolveSettings settings;
  std::shared_ptr<testing::RecordingAppender> appender = std::make_shared<testing::RecordingAppender>();
};

TEST_F(SolveSettingsTest, ConstructionAndRead) {
  EXPECT_TRUE(settings.allowIntermediateOptimalResults);
  // The field starts at 0 although the option is registered with 100000: construction does not
  // copy the options into the fields, read() does.
  EXPECT_EQ(settings.genericCacheMaximalVolume, 0);
  EXPECT_TRUE(settings.allowReevaluationOfBadFrozenDesigns);
  EXPECT_TRUE(settings.throwOnAttemptedInvalidDesignEvaluation);
  EXPECT_TRUE(settings.allowReconstruction);
  EXPECT_TRUE(settings.enforceCheapLinears);
  EXPECT_FALSE(settings.reportFinalResult);
  EXPECT_EQ(settings.currentManager.local(), nullptr);
  EXPECT_EQ(settings.outlivingCache.local(), nullptr);

  settings.read();
  EXPECT_EQ(settings.genericCacheMaximalVolume, 100000);
  EXPECT_TRUE(settings.enforceCheapLinears);

  // These options are moved off their registered defaults, and again nothing changes in the fields
  // until the next read(). The option enforce_cheap_linears is left at true, so its field turning
  // false below comes from reconstruction being off.
  ASSERT_TRUE(settings.setBoolOption("/QxOptimizer/allow_reconstruction", false));
  ASSERT_TRUE(settings.setBoolOption("/QxOptimizer/report_final_result", true));
  ASSERT_TRUE(settings.setBoolOption("/QxOptimizer/allow_intermediate_optimal_results", false));
  ASSERT_TRUE(settings.setIntOption("/QxOptimizer/generic_cache_maximal_volume", 0));
  settings.read();
  EXPECT_FALSE(settings.allowReconstruction);
  EXPECT_FALSE(settings.enforceCheapLinears);  // whatever "enforce_cheap_linears" says
  EXPECT_TRUE(settings.reportFinalResult);
  EXPECT_FALSE(settings.allowIntermediateOptimalResults);
  EXPECT_EQ(settings.genericCacheMaximalVolume, 0);

  EXPECT_EQ(settings.getIntOption("/Adapters/maximal_concurrency"), 1);
  EXPECT_STREQ(settings.getOptionType("/Adapters/maximal_concurrency").toString(), "Integer");
  // An unknown path and a name without any slash both give the type Unknown instead of an
  // exception.
  EXPECT_STREQ(settings.getOptionType("/Adapters/no_such_option").toString(), "Unknown");
  EXPECT_STREQ(settings.getOptionType("no slash").toString(), "Unknown");
}

TEST_F(SolveSettingsTest, SettersRecordUsedOptions) {
  EXPECT_TRUE(settings.setBoolOption("/Logger/enabled", true));
  // A negative number is accepted here because the test registry declares this option without a
  // validator.
  EXPECT_TRUE(settings.setIntOption("/Adapters/maximal_concurrency", -3));
  EXPECT_TRUE(settings.setDoubleOption("/Convergence/gradient_tolerance", 0.5));
  EXPECT_TRUE(settings.setDoubleOption("/OptimizationManager/global_phase_intensity", 1e-300));
  EXPECT_TRUE(settings.setStringOption("/OptimizationManager/optimal_selection", "reduced"));
  // The lines follow the order of the calls. Doubles are written in scientific form with six
  // decimals, so 0.5 becomes 5.000000e-01.
  const std::vector<std::string> expected = {
      "/Logger/enabled: true",
      "/Adapters/maximal_concurrency: -3",
      "/Convergence/gradient_tolerance: 5.000000e-01",
      "/OptimizationManager/global_phase_intensity: 1.000000e-300",
      "/OptimizationManager/optimal_selection: reduced",
  };
  EXPECT_EQ(settings.usedOptionLines(), expected);
  EXPECT_EQ(settings.options->getInt("/Adapters/maximal_concurrency"), -3);
  EXPECT_EQ(settings.options->getDouble("/Convergence/gradient_tolerance"), 0.5);
  EXPECT_EQ(settings.options->getString("/OptimizationManager/optimal_selection"), "reduced");
  // The emptiness test comes first because back() on an empty vector is undefined.
  EXPECT_TRUE(appender->lines().empty() || appender->lines().back().first != LoggingLevelEnum::Warn);
}

TEST_F(SolveSettingsTest, RefusedValueIsLoggedAndLeavesTheOldOne) {
  // An accepted value other than the default 100000, so that finding 500 afterwards shows the old
  // value survived and was not reset to the default.
  ASSERT_TRUE(settings.setIntOption("/QxOptimizer/generic_cache_maximal_volume", 500));
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  // A braced list is evaluated from left to right, and the indices used below rely on that order.
  // The cases are one above the upper bound of 100000, one below the lower bound of 0, a bool for
  // an integer option, a NaN, an undeclared option and a malformed name.
  const std::vector<bool> results = {
      settings.setIntOption("/QxOptimizer/generic_cache_maximal_volume", 100001),
      settings.setIntOption("/QxOptimizer/generic_cache_maximal_volume", -1),
      settings.setBoolOption("/QxOptimizer/generic_cache_maximal_volume", true),
      settings.setDoubleOption("/Convergence/gradient_tolerance", nan),
      settings.setStringOption("/QxOptimizer/no_such_option", "x"),
      settings.setBoolOption("no slash", false),
  };
  for (bool stored : results) EXPECT_FALSE(stored);
  EXPECT_EQ(settings.options->getInt("/QxOptimizer/generic_cache_maximal_volume"), 500);
  // No call in this test stores a tolerance, so the value is still the declared default.
  EXPECT_EQ(settings.options->getDouble("/Convergence/gradient_tolerance"), 1e-05);
  const std::vector<std::string> used = settings.usedOptionLines();
  // One accepted call plus six refused ones. The accepted call holds index 0, so the line of
  // results[i] is used[i + 1]: the refused 100001 is results[0] and used[1].
  ASSERT_EQ(used.size(), 7u);
  EXPECT_EQ(used[1], "/QxOptimizer/generic_cache_maximal_volume: 100001");
  EXPECT_EQ(used[3], "/QxOptimizer/generic_cache_maximal_volume: true");
  EXPECT_EQ(used[4], "/Convergence/gradient_tolerance: nan");
  EXPECT_EQ(used[6], "no slash: false");

  const auto lines = appender->lines();
  // One warning per refused call and none for the accepted one, so here lines[i] belongs to
  // results[i] without the shift that the used options have.
  ASSERT_EQ(lines.size(), results.size());
  for (const auto& line : lines) {
    EXPECT_EQ(line.first, LoggingLevelEnum::Warn);
    EXPECT_NE(line.second.find("Adapters"), std::string::npos) << line.second;
  }
  EXPECT_NE(lines[0].second.find("Setting: '100001' is not a valid setting for Option: "
                                 "'/QxOptimizer/generic_cache_maximal_volume'. Check the option documentation."),
            std::string::npos)
      << lines[0].second;
  EXPECT_NE(lines[2].second.find("Invalid option type"), std::string::npos) << lines[2].second;
  EXPECT_NE(lines[4].second.find("'/QxOptimizer/no_such_option'"), std::string::npos) << lines[4].second;
}

// Reconstructs f = sum(x) and c = x0 - x1 with violation c, except at points whose first
// coordinate is negative.
class FakeCachedProblem : public UserProblemInterface, public ReconstructionInterface {
 public:
  int32_t variablesCount() override { return 2; }
  // Counted so that the test can show that answering from the cache never falls back to a real
  // evaluation.
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override { ++evaluations; }
  bool reconstructResponses(const double* x, double* f, double* c, double* violations, int32_t*) override {
    ++calls;
    // Refuses before anything is written, so the outputs of a failed point keep their earlier
    // contents.
    if (x[0] < 0) return false;
    if (f) f[0] = x[0] + x[1];
    if (c) c[0] = x[0] - x[1];
    // A violation is written only along with its constraint, so a caller that passes no c gets no
    // violations either.
    if (c && violations) violations[0] = c[0];
    return true;
  }
  int calls = 0;
  int evaluations = 0;
};

// Lacks ReconstructionInterface, so a slot that is filled but cannot reconstruct can be told from
// an empty one.
class PlainProblem : public UserProblemInterface {
 public:
  int32_t variablesCount() override { return 2; }
  void evaluateObjectives(const double*, double*, const int32_t*, SampleIteratorPtr) override {}
};

TEST_F(SolveSettingsTest, EvaluateByCache) {
  const std::vector<double> x = {1, 2, 0, 0, -1, 5, 4, 3};  // points of two, one unused pair between
  // Each offset is the index where a point starts: 0 gives (1, 2), 4 gives (-1, 5) and 6 gives (4,
  // 3). The pair at index 2 belongs to no point.
  const std::vector<int32_t> xOffsets = {0, 4, 6};
  // The filler -9 is a value that none of these points produces, so an entry still holding it was
  // not written.
  std::vector<double> f(3, -9), c(4, -9), violations(4, -9);
  const std::vector<int32_t> fOffsets = {0, 1, 2}, cOffsets = {0, 2, 3};
  std::vector<int32_t> mask(3, -9);

  // With no cache in the slot the call fails before it touches the outputs; even the mask keeps
  // its filler, as checked after the next call.
  EXPECT_FALSE(settings.evaluateByCache(x.data(), xOffsets.data(), f.data(), fOffsets.data(), c.data(), cOffsets.data(),
                                        3, violations.data(), mask.data()));
  settings.outlivingCache.local() = std::make_shared<PlainProblem>();
  EXPECT_FALSE(settings.evaluateByCache(x.data(), xOffsets.data(), f.data(), fOffsets.data(), c.data(), cOffsets.data(),
                                        3, violations.data(), mask.data()));
  EXPECT_EQ(f, std::vector<double>(3, -9));
  EXPECT_EQ(mask, std::vector<int32_t>(3, -9));

  auto cache = std::make_shared<FakeCachedProblem>();
  settings.outlivingCache.local() = cache;
  // Zero points succeed with null arrays, and the cache is not asked: the count of 3 below comes
  // from the next call alone.
  EXPECT_TRUE(settings.evaluateByCache(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  // Objectives are left out by passing null for both the array and its offsets. One point that
  // cannot be reconstructed makes the whole call return false, though the others are still filled
  // in.
  EXPECT_FALSE(settings.evaluateByCache(x.data(), xOffsets.data(), nullptr, nullptr, c.data(), cOffsets.data(), 3,
                                        violations.data(), mask.data()));
  EXPECT_EQ(cache->calls, 3);  // the failing second point does not stop the third
  EXPECT_EQ(f, std::vector<double>(3, -9));
  // Point (1, 2) gives 1 - 2 = -1 at offset 0 and point (4, 3) gives 4 - 3 = 1 at offset 3. Index
  // 2 belongs to the failed point and index 1 to none, so both keep the filler.
  EXPECT_EQ(c, (std::vector<double>{-1, -9, -9, 1}));
  EXPECT_EQ(violations, (std::vector<double>{-1, -9, -9, 1}));
  EXPECT_EQ(mask, (std::vector<int32_t>{1, 0, 1}));
  // Only the first point is asked for, without constraints, violations or mask: f[0] becomes 1 + 2
  // = 3 and the other entries stay.
  EXPECT_TRUE(settings.evaluateByCache(x.data(), xOffsets.data(), f.data(), fOffsets.data(), nullptr, nullptr, 1));
  EXPECT_EQ(f, (std::vector<double>{3, -9, -9}));
  EXPECT_EQ(cache->evaluations, 0);
}

TEST_F(SolveSettingsTest, IntermediateResultsReachTheRunningManager) {
  EXPECT_FALSE(settings.requestIntermediateResults());  // no manager: nothing happens
  auto manager = std::make_shared<testing::RequestCountingManager>();
  // Fills this thread's slot directly, without enterSolve, so the request below finds its manager
  // through the calling thread alone.
  settings.currentManager.local() = manager;
  EXPECT_TRUE(settings.requestIntermediateResults());
  EXPECT_EQ(manager->requests, 1);
  settings.allowIntermediateOptimalResults = false;
  // With intermediate results disallowed the call still returns true, but the manager is not asked
  // and its count stays at 1. The return value therefore does not tell whether a request was
  // delivered.
  EXPECT_TRUE(settings.requestIntermediateResults());
  EXPECT_EQ(manager->requests, 1);
}

}  // namespace
}  // namespace qx::opt
