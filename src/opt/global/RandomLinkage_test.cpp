/*
 * Checks the option limits of the random linkage search and the bookkeeping of its registry of
 * minima. Samples enter the registry either as end points, which are matched to known minima
 * within a tolerance, or directly by the index of a minimum. Weights, trusts and the two moments
 * are then read back after chosen samples. The moments depend on the order of the samples, so the
 * sequences below cannot be rearranged without new expected numbers.
 */
#include "opt/global/RandomLinkage.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::opt {
namespace {

TEST(RandomLinkage, OptionRanges) {
  auto registry = std::make_shared<const Registry>(RandomLinkage::registerOptions);
  OptionsList options(registry);
  // A refusal may come as a false return or as an exception, and both count as not accepted.
  const auto accepts = [&](const std::string& name, double value) {
    try {
      return options.setValue("/Algorithms/RandomLinkage/" + name, value);
    } catch (const std::exception&) {
      return false;
    }
  };
  // These ranges are open: 0.5 passes while both ends, 0 and 1, are refused.
  for (const char* name : {"epsilon_uncovered", "epsilon_std", "maximal_coordinate_tolerance"}) {
    EXPECT_TRUE(accepts(name, 0.5)) << name;
    EXPECT_FALSE(accepts(name, 0.0)) << name;
    EXPECT_FALSE(accepts(name, 1.0)) << name;
  }
  // Here the lower limit 1.0 itself is accepted.
  EXPECT_TRUE(accepts("tolerance_scale_factor", 1.0));
  EXPECT_FALSE(accepts("tolerance_scale_factor", 0.999));
  EXPECT_EQ(options.getInt("/Algorithms/RandomLinkage/initial_seed"), 1);
  EXPECT_EQ(options.getDouble("/Algorithms/RandomLinkage/sigma"), 10.0);
}

TEST(RandomLinkage, MinimaRegistryWeightsAndMoments) {
  using testing::FakeNLPAdapter;
  FakeNLPAdapter adapter(Eigen::Vector2d(-10, -10), Eigen::Vector2d(10, 10),
                         [](const Eigen::VectorXd& x) { return x.squaredNorm(); });
  RandomLinkage::MinimaRegistry registry;
  adapter.placePoint(Eigen::Vector2d(1, 1));
  adapter.resetFrame(0.2, false);
  // The trust given to resetFrame, 0.2 here, becomes the sample's trust.
  EXPECT_EQ(registry.registerMinimum(adapter, 1e-3), 0);
  EXPECT_EQ(registry.mean(), 1.0);
  EXPECT_EQ(registry.secondMoment(), 1.0);
  adapter.placePoint(Eigen::Vector2d(-5, 4));
  adapter.resetFrame(0.4, false);
  EXPECT_EQ(registry.registerMinimum(adapter, 1e-3), 1);
  ASSERT_EQ(registry.minima().size(), 2u);
  EXPECT_DOUBLE_EQ(registry.minima()[0].weight, 0.5);
  EXPECT_DOUBLE_EQ(registry.minima()[1].weight, 0.5);
  EXPECT_DOUBLE_EQ(registry.mean(), 1.5);
  EXPECT_DOUBLE_EQ(registry.secondMoment(), 2.5);
  EXPECT_EQ(registry.bestIndex(), 0);
  registry.addSample(0, 0.6);
  // The moments cannot be recomputed from these weights, as 1 · 2/3 + 2 · 1/3 would give 4/3. The
  // numbers fit chances carried from sample to sample: the chance 1/2 of one minimum is multiplied
  // by the weight 2/3 to 1/3, so the mean is 1/3 + 2 · 2/3 = 5/3 and the second moment 1/3 + 4 ·
  // 2/3 = 3.
  EXPECT_DOUBLE_EQ(registry.minima()[0].weight, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(registry.minima()[1].weight, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(registry.mean(), 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(registry.secondMoment(), 3.0);
  // The mean trust of a minimum is over its own samples: (0.2 + 0.6) / 2.
  EXPECT_DOUBLE_EQ(registry.minima()[0].meanTrust, 0.4);
  EXPECT_DOUBLE_EQ(registry.minima()[1].meanTrust, 0.4);
  // A better end point within the tolerance of minimum 1 is minimum 1, which becomes the
  // best one while its stored design stays.
  adapter.placePoint(Eigen::Vector2d(-5.001, 4.0));
  // The value −1 is set by hand to beat the 2 of minimum 0, since x·x at this point would be about
  // 41.
  DesignArchiveEntry better(Eigen::Vector2d(-5.001, 4.0));
  better.f = Eigen::VectorXd::Constant(1, -1.0);
  EXPECT_EQ(registry.registerMinimum(better, 0.1, 1e-3), 1);
  EXPECT_EQ(registry.bestIndex(), 1);
  EXPECT_EQ(registry.minima()[1].entry.x, Eigen::Vector2d(-5, 4));
  EXPECT_EQ(registry.count(), 4);
}

// The minima of the one-variable Rastrigin search from 4.0 with the default options, in the
// order its 26 samples met them: the third minimum (sample 10) sets the expected-minimizers
// threshold to half the spread 0.152484252960443, which the spread first falls below at
// sample 26 (0.0879332749875403 at 25, 0.072495653297989 at 26; exact rational arithmetic).
TEST(RandomLinkage, MinimaRegistrySpreadOfAOneVariableRun) {
  const int assigned[] = {0, 0, 0, 0, 1, 1, 0, 1, 1, 2, 0, 2, 0, 0, 0, 1, 1, 2, 1, 1, 1, 0, 1, 1, 2, 2};
  RandomLinkage::MinimaRegistry registry;
  const auto spread = [&] { return registry.secondMoment() - registry.mean() * registry.mean(); };
  double threshold = 0.0;
  for (int j : assigned) {
    // An index equal to the number of known minima means a new one, so the list must introduce 0,
    // 1 and 2 in that order.
    if (size_t(j) == registry.minima().size()) {
      // The points lie 10 apart, far beyond the tolerance 1e-3, and the values −j make each later
      // minimum the better one.
      DesignArchiveEntry entry(Eigen::VectorXd::Constant(1, 10.0 * j));
      entry.f = Eigen::VectorXd::Constant(1, -j);
      EXPECT_EQ(registry.registerMinimum(entry, 0.1, 1e-3), j);
      threshold = 0.5 * spread();
    } else {
      registry.addSample(j, 0.1);
    }
    if (registry.count() == 10) {
      EXPECT_NEAR(registry.mean(), 2.02063492063492, 1e-13);
      EXPECT_NEAR(spread(), 0.152484252960443, 1e-13);
    }
    if (registry.count() == 25) {
      EXPECT_NEAR(registry.mean(), 2.90257882322379, 1e-13);
      EXPECT_NEAR(spread(), 0.0879332749875403, 1e-13);
      EXPECT_GT(spread(), threshold);
    }
  }
  EXPECT_NEAR(registry.mean(), 2.92131400920719, 1e-13);
  EXPECT_NEAR(spread(), 0.072495653297989, 1e-13);
  EXPECT_LE(spread(), threshold);
  EXPECT_EQ(registry.bestIndex(), 2);
}

}  // namespace
}  // namespace qx::opt
