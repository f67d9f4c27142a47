// Several threads draw from one sampler at once: each continues a chain of its own while
// the shared center and shape estimate change under them; every point stays in the
// polytope.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/sampling/RandomPolytope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qx::opt {
namespace {

class PlaneAdapter : public testing::FakeMOPAdapter {
 public:
  PlaneAdapter() : FakeMOPAdapter(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(1, 1, 1)) {
    setConstraints(Eigen::VectorXd::Constant(1, 1.0), Eigen::VectorXd::Constant(1, 1.0), Eigen::VectorXd::Zero(1),
                   [](const Eigen::VectorXd& x) { return Eigen::VectorXd::Constant(1, x.sum()); });
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<const LinearityTypes>(size_t(1), ExternalUserProblemEnums::LINEAR);
  }
};

TEST(RandomPolytopeThreads, ConcurrentChainsStayOnThePlane) {
  auto registry = std::make_shared<const Registry>([](Registry& r) {
    RandomPolytope::registerOptions(r);
    r.registerOption("/OptimizationManager/clp_cbc_verbosity", 0);
    r.registerOption("/Adapters/DesignArchive/eigenstructure_regulator", 2.220446049250313e-12);
  });
  auto options = std::make_shared<OptionsList>(registry);
  auto generator = std::make_shared<BoostRandomGenerator>();
  generator->setSeed(3);
  RandomPolytope sampler(options, std::make_shared<PlaneAdapter>(), generator, false, -1.0, 4, nullptr, nullptr,
                         nullptr);
  ASSERT_EQ(sampler.status, SUCCESS);
  std::atomic<int> outside{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto own = std::make_shared<BoostRandomGenerator>();
      own->setSeed(10 + t);
      Eigen::VectorXd x;
      for (int k = 0; k < 100; ++k) {
        if (sampler.generateScaled(x, own, 1.0) < 1) {
          ++failed;
          continue;
        }
        if (std::fabs(x.sum() - 1.0) > 1e-9 || (x.array() < 0).any() || (x.array() > 1).any()) ++outside;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(outside.load(), 0);
}

}  // namespace
}  // namespace qx::opt
