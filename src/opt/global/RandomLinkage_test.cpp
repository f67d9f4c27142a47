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
  const auto accepts = [&](const std::string& name, double value) {
    try {
      return options.setValue("/Algorithms/RandomLinkage/" + name, value);
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const char* name : {"epsilon_uncovered", "epsilon_std", "maximal_coordinate_tolerance"}) {
    EXPECT_TRUE(accepts(name, 0.5)) << name;
    EXPECT_FALSE(accepts(name, 0.0)) << name;
    EXPECT_FALSE(accepts(name, 1.0)) << name;
  }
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
  DesignArchiveEntry better(Eigen::Vector2d(-5.001, 4.0));
  better.f = Eigen::VectorXd::Constant(1, -1.0);
  EXPECT_EQ(registry.registerMinimum(better, 0.1, 1e-3), 1);
  EXPECT_EQ(registry.bestIndex(), 1);
  EXPECT_EQ(registry.minima()[1].entry.x, Eigen::Vector2d(-5, 4));
  EXPECT_EQ(registry.count(), 4);
}

}  // namespace
}  // namespace qx::opt
