// The OCBA pass's scenario table and competitor limit, read from the archive configuration.

#include "opt/rdo/OCBAScenario.h"

#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/rdo/RDOOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace opt {
namespace {

// A record of the defaults of the robust design options alone.
RDOArchiveConfig defaults() {
  // The registry is built once and shared, while each call makes its own options list, so changes
  // in one case cannot reach the next.
  static const auto registry = std::make_shared<const Registry>(registerRDOOptions);
  return RDOArchiveConfig(std::make_shared<OptionsList>(registry));
}

// Runs each scenario against switches set to false, true, false. A scenario that wrongly read the
// configuration would therefore show up wherever its fixed switches differ from these.
TEST(OCBAScenario, TableOfSwitchesAndIterationLimits) {
  struct Case {
    RDOScenarioOCBAenum scenario;
    int32_t maximalIterations;
    bool cheap, surrogates, scores;
    int32_t limit;
  };
  // Both sides of the floor of 20 are covered: a limit of 5 is raised to 20 and doubled to 40,
  // while 30 is doubled directly to 60.
  const std::vector<Case> cases = {
      {RDOScenarioOCBAenum::AUTO, 5, true, true, false, 40},
      {RDOScenarioOCBAenum::AUTO, 30, true, true, false, 60},
      {RDOScenarioOCBAenum::SURROGATES, 20, true, true, false, 40},
      {RDOScenarioOCBAenum::SCORES, 5, true, false, true, 5},
      {RDOScenarioOCBAenum::SBO, 30, false, false, false, 30},
      {RDOScenarioOCBAenum::DIRECT, 7, true, false, false, 7},
      // MANUAL takes the configuration's switches (set here against every default).
      {RDOScenarioOCBAenum::MANUAL, 5, false, true, false, 5},
  };
  for (const Case& c : cases) {
    RDOArchiveConfig config = defaults();
    config.scenario = c.scenario;
    config.maximal_iterations = c.maximalIterations;
    config.problem_is_cheap = false;
    config.make_surrogates = true;
    config.OCBA_score = false;
    const OCBAScenarioSettings s = ocbaScenarioSettings(config);
    // Labels a failure with scenario and limit, as all cases share the same expectations.
    const std::string at = std::to_string(int(c.scenario)) + "/" + std::to_string(c.maximalIterations);
    EXPECT_EQ(s.subproblemIsCheap, c.cheap) << at;
    EXPECT_EQ(s.makeSurrogates, c.surrogates) << at;
    EXPECT_EQ(s.scores, c.scores) << at;
    EXPECT_EQ(s.iterationLimit, c.limit) << at;
  }
}

TEST(OCBAScenario, ValueOutsideTheTableIsRefused) {
  // Neither value matches a case label; they lie just below and just above the listed scenarios.
  for (int value : {-1, 6}) {
    RDOArchiveConfig config = defaults();
    config.scenario = static_cast<RDOScenarioOCBAenum>(value);
    // Caught by hand because the message is checked too; ADD_FAILURE reports a call that returns
    // normally.
    try {
      ocbaScenarioSettings(config);
      ADD_FAILURE() << value;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Unknown scenario");
    }
  }
}

TEST(OCBAScenario, CompetitorsLimitIsAtLeastTwo) {
  for (auto [volume, limit] : std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 2}, {2, 2}, {20, 20}, {-5, 2}}) {
    RDOArchiveConfig config = defaults();
    config.max_ocba_volume = volume;
    EXPECT_EQ(ocbaCompetitorsLimit(config), limit) << volume;
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx
