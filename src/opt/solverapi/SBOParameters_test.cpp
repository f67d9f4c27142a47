/*
 * Checks that the settings record takes its option-backed fields from the list and starts its
 * other fields empty, and that the traits record keeps its own indices. The options are registered
 * by the test itself, so the expected values depend on the defaults chosen here and not on those
 * the program registers.
 */
#include "opt/solverapi/SBOParameters.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

const std::string kPrefix = "/Algorithms/SBO/ProbabilityImprovement/";

std::shared_ptr<OptionsList> freshOptions() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    // The integer defaults differ from one another, as do the two tolerances, so a field read from
    // the wrong option fails the test.
    r.registerOption<int>(kPrefix + "initial_train_volume", -1);
    r.registerOption<int>(kPrefix + "search_volume", -2);
    r.registerOption<int>(kPrefix + "points_per_one_search_volume", -3);
    r.registerOption<int>(kPrefix + "maximal_initial_guesses", 4);
    r.registerOption<double>(kPrefix + "coordinate_tolerance", 1e-4);
    r.registerOption<double>(kPrefix + "objective_tolerance", 1e-3);
    r.registerOption<std::string>(kPrefix + "scenario", "AUTO");
    r.registerOption<std::string>(kPrefix + "constraints_grouping", "GROUPING_AUTO");
  });
  return std::make_shared<OptionsList>(registry);
}

TEST(SBOParametersTest, ReadsTheOptionsAndStartsEmpty) {
  auto options = freshOptions();
  const SBOParameters p(options);
  EXPECT_EQ(p.initialTrainVolume, -1);
  EXPECT_EQ(p.searchVolume, -2);
  EXPECT_EQ(p.pointsPerOneSearchVolume, -3);
  EXPECT_EQ(p.maximalInitialGuesses, 4);
  EXPECT_EQ(p.coordinateTolerance, 1e-4);
  EXPECT_EQ(p.objectiveTolerance, 1e-3);
  EXPECT_EQ(p.scenario.value(), SBOScenarionEnum::AUTO);
  EXPECT_EQ(p.constraintsGrouping.value(), ProbabilityImprovementEnums::GROUPING_AUTO);
  EXPECT_FALSE(p.keepAllSolutions);
  EXPECT_TRUE(p.collectInitialGuesses);
  EXPECT_EQ(p.designArchive, nullptr);
  EXPECT_EQ(p.boxesViolatingArchive, nullptr);
  EXPECT_EQ(p.undefinedArchive, nullptr);
  EXPECT_EQ(p.criterion, nullptr);
  EXPECT_EQ(p.clusterFilter, nullptr);
  EXPECT_EQ(p.details, nullptr);
  EXPECT_EQ(p.doeCriterion, nullptr);
  EXPECT_EQ(p.alternativeDoECriterion, nullptr);
  EXPECT_EQ(p.doeBudget, 0);
  EXPECT_FALSE(p.cumulativeDoEBudget);
  EXPECT_EQ(p.traits, nullptr);

  // Lower-case names are accepted and give the same enum values. The first record was filled at
  // construction, so a second one is needed to see the new settings.
  options->setValue(kPrefix + "scenario", "pi_light");
  options->setValue(kPrefix + "constraints_grouping", "grouping_none");
  const SBOParameters q(options);
  EXPECT_EQ(q.scenario.value(), SBOScenarionEnum::PI_LIGHT);
  EXPECT_EQ(q.constraintsGrouping.value(), ProbabilityImprovementEnums::GROUPING_NONE);
  // No validator is registered here, so the list takes the bad name and the failure comes from
  // building the record. PI is not matched as a prefix of PI_LIGHT.
  options->setValue(kPrefix + "scenario", "PI");
  EXPECT_EQ(testing::whatOf<UnknownEnumName>([&] { SBOParameters r(options); }), "Unknown SBOScenarion : PI");
}

TEST(SurrogateTraitsTest, OwnsItsIndices) {
  const SurrogateTraits empty({}, -1, 0.25);
  EXPECT_TRUE(empty.responseIndices.empty());
  EXPECT_EQ(empty.index, -1);
  EXPECT_EQ(empty.gpi, 0.25);
  std::vector<int> indices = {0, 2, 5};
  const SurrogateTraits traits(indices, 3, 0.5);
  // Changing the caller's vector afterwards must not reach the record, which holds a copy.
  indices[1] = 7;
  EXPECT_EQ(traits.responseIndices, (std::vector<int>{0, 2, 5}));
}

}  // namespace
}  // namespace qx::opt
