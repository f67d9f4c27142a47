/*
 * Checks the default train, search, chunk and test volumes of the budget model against fixed
 * tables, along with the options declared for them. An option list goes into each volume function
 * with a dimension D and, except for the test volume, a number x from 0 to 1. The expected sizes
 * are exact integers, so a change in rounding or truncation shows up as a failure.
 */
#include "opt/solverapi/SBOBudgetModel.h"

#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

const std::string kPrefix = "/Algorithms/SBO/SampleSizeSelector/";

// The registry is built once and is const, while each call makes a new list over it, so values set
// by one test do not carry into the next.
std::shared_ptr<OptionsList> freshOptions() {
  static const auto registry = std::make_shared<const Registry>(registerSBOBudgetOptions);
  return std::make_shared<OptionsList>(registry);
}

TEST(SBOBudgetModelTest, Declarations) {
  const Registry registry(registerSBOBudgetOptions);
  EXPECT_EQ(registry.size(), 15u);
  const auto& d2 = registry.find(kPrefix + "D2_sample");
  EXPECT_EQ(d2.description(), "Train sample size at D=2");
  EXPECT_EQ(boost::get<double>(d2.defaultValue()), 20.0);
  EXPECT_EQ(registry.find(kPrefix + "gamma_lower_limit").description(), "...");
  EXPECT_EQ(registry.find(kPrefix + "train_volume").validator(), nullptr);
  EXPECT_EQ(boost::get<int>(registry.find(kPrefix + "test_volume").defaultValue()), -1);
  // Validators are compared by address: the two limits share one validator object, while the two
  // minimal volumes hold different ones, whose bounds differ as the 1.5 and 1.0 below show.
  EXPECT_EQ(registry.find(kPrefix + "amplitude_lower_limit").validator(),
            registry.find(kPrefix + "test_sample_maximal").validator());
  EXPECT_NE(registry.find(kPrefix + "minimal_train_volume").validator(),
            registry.find(kPrefix + "minimal_search_volume").validator());
  auto options = freshOptions();
  EXPECT_THROW(options->setValue(kPrefix + "minimal_train_volume", 1.5), InvalidOption);
  EXPECT_TRUE(options->setValue(kPrefix + "minimal_search_volume", 1.0));
  EXPECT_THROW(options->setValue(kPrefix + "minimal_search_volume", 0.5), InvalidOption);
}

TEST(SBOBudgetModelTest, TrainAndSearchVolumesWithDefaults) {
  const auto options = freshOptions();
  // 50 and 51 stand side by side to catch the change of curve: at x 0 the volume is 6 · D up to
  // 300 at D 50, then 310 at D 51 instead of 306.
  const std::vector<int> trainDims = {1, 2, 5, 10, 20, 50, 51, 60, 100, 200, 1000};
  const std::vector<std::pair<double, std::vector<size_t>>> train = {
      {0.0, {6, 12, 30, 60, 120, 300, 310, 332, 371, 422, 608}},
      {0.5, {9, 20, 55, 119, 256, 707, 747, 893, 1250, 1836, 4000}},
      {1.0, {9, 20, 61, 141, 328, 1000, 1070, 1700, 4000, 4000, 4000}},
  };
  for (const auto& row : train)
    for (size_t i = 0; i < trainDims.size(); ++i)
      EXPECT_EQ(defaultTrainVolume(options, trainDims[i], row.first), row.second[i])
          << "D " << trainDims[i] << " x " << row.first;
  const std::vector<int> searchDims = {1, 2, 5, 10, 20, 50, 60, 100, 200, 1000};
  const std::vector<std::pair<double, std::vector<size_t>>> search = {
      {0.0, {3, 6, 12, 12, 12, 12, 12, 12, 12, 12}},
      {0.5, {4, 10, 22, 24, 26, 28, 29, 32, 37, 52}},
      {1.0, {4, 10, 24, 28, 33, 40, 49, 81, 139, 384}},
  };
  for (const auto& row : search)
    for (size_t i = 0; i < searchDims.size(); ++i)
      EXPECT_EQ(defaultSearchVolume(options, searchDims[i], row.first), row.second[i])
          << "D " << searchDims[i] << " x " << row.first;
}

TEST(SBOBudgetModelTest, ChunkAndTestVolumes) {
  auto options = freshOptions();
  struct Case {
    int d;
    double x;
    size_t chunk;
  };
  // The expected chunks fit 1 + x · D with the fraction dropped: D 5 at x 0.5 gives 3.5 and so 3,
  // and D 1000 at x 0 leaves 1.
  for (const Case& c : {Case{5, 0.5, 3}, Case{10, 0.5, 6}, Case{20, 0.5, 11}, Case{10, 1.0, 11}, Case{1000, 0.0, 1}})
    EXPECT_EQ(defaultChunkVolume(options, c.d, c.x), c.chunk) << c.d << " " << c.x;
  // These points fit a line from 4 at D 0 to 20 at D 10, rounded to nearest and flat beyond: D 3
  // gives 8.8 and so 9, D 9 gives 18.4 and so 18.
  const std::vector<std::pair<int, size_t>> test = {{0, 4},  {1, 6},  {2, 7},   {3, 9},
                                                    {5, 12}, {9, 18}, {10, 20}, {500, 20}};
  for (const auto& t : test) EXPECT_EQ(defaultTestVolume(options, t.first), t.second) << t.first;
  // A fractional maximum is cut to 20 rather than rounded up to 21.
  options->setValue(kPrefix + "test_sample_maximal", 20.7);
  EXPECT_EQ(defaultTestVolume(options, 10), 20u);
  EXPECT_EQ(defaultTestVolume(options, 5), 12u);
}

TEST(SBOBudgetModelTest, OptionsOverrideTheModel) {
  auto options = freshOptions();
  options->setValue(kPrefix + "train_volume", 1);
  EXPECT_EQ(defaultTrainVolume(options, 1000, 1.0), 1u);
  EXPECT_EQ(defaultTrainVolume(options, 3, 0.0), 1u);
  options->setValue(kPrefix + "train_volume", 5000);
  EXPECT_EQ(defaultTrainVolume(options, 10, 0.5), 5000u);
  // The search volume starts from the fixed train volume: s = max(2, min(5000 / 10, 2500)).
  EXPECT_EQ(defaultSearchVolume(options, 10, 0.5), 1000u);
  options->setValue(kPrefix + "search_volume", 7);
  options->setValue(kPrefix + "chunk_volume", 9);
  options->setValue(kPrefix + "test_volume", 3);
  EXPECT_EQ(defaultSearchVolume(options, 10, 0.5), 7u);
  EXPECT_EQ(defaultChunkVolume(options, 10, 0.5), 9u);
  EXPECT_EQ(defaultTestVolume(options, 10), 3u);

  // A new list is needed here, because the fixed train volume set above would hide the effect of
  // the lower limit.
  options = freshOptions();
  options->setValue(kPrefix + "amplitude_lower_limit", 1500.0);
  EXPECT_EQ(defaultTrainVolume(options, 10, 0.0), 1500u);  // the floor beats the curve's 1000
  options->setValue(kPrefix + "amplitude_lower_limit", 3e38);
  EXPECT_EQ(defaultTrainVolume(options, 10, 0.0), size_t(INT_MAX));  // saturated, not converted out of range
  // With D negative, 1 + x · D would be −9, which a size_t cannot hold, so 0 is expected.
  EXPECT_EQ(defaultChunkVolume(options, -10, 1.0), 0u);
}

}  // namespace
}  // namespace qx::opt
