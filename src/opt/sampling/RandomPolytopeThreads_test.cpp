// Several threads draw from one sampler at once: each continues a chain of its own while
// the shared center and shape estimate change under them; every point stays in the
// polytope. The space-filling initial plan is the same on every OpenMP team size.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/sampling/RandomPolytope.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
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

std::shared_ptr<OptionsList> samplerOptions() {
  auto registry = std::make_shared<const Registry>([](Registry& r) {
    RandomPolytope::registerOptions(r);
    r.registerOption("/OptimizationManager/clp_cbc_verbosity", 0);
    r.registerOption("/Adapters/DesignArchive/eigenstructure_regulator", 2.220446049250313e-12);
  });
  return std::make_shared<OptionsList>(registry);
}

TEST(RandomPolytopeThreads, ConcurrentChainsStayOnThePlane) {
  auto options = samplerOptions();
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

// x0 + x1 <= 1 on the unit square: the hit-and-run path with an eigen-updater.
class TriangleAdapter : public testing::FakeMOPAdapter {
 public:
  TriangleAdapter() : FakeMOPAdapter(Eigen::Vector2d(0, 0), Eigen::Vector2d(1, 1)) {
    setConstraints(Eigen::VectorXd::Constant(1, -3.4028234663852886e38), Eigen::VectorXd::Constant(1, 1.0),
                   Eigen::VectorXd::Zero(1),
                   [](const Eigen::VectorXd& x) { return Eigen::VectorXd::Constant(1, x.sum()); });
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<const LinearityTypes>(size_t(1), ExternalUserProblemEnums::LINEAR);
  }
};

// The sampler built with an OpenMP team of `threads`, the team size restored afterwards.
std::shared_ptr<RandomPolytope> builtOnTeam(int threads, const std::shared_ptr<AdapterInterface>& adapter, int volume,
                                            const std::shared_ptr<LightDesignArchive>& initialSet,
                                            const std::shared_ptr<OptionsList>& options, const LoggerPtr& logger) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  auto generator = std::make_shared<BoostRandomGenerator>(1, 1);
  auto sampler =
      std::make_shared<RandomPolytope>(options, adapter, generator, false, -1.0, volume, initialSet, logger, nullptr);
  omp_set_num_threads(before);
  return sampler;
}

TEST(RandomPolytopeThreads, InitialPlanIsTheSameOnEveryTeam) {
  auto stored = std::make_shared<LightDesignArchive>(2, 10, 10);
  for (const Eigen::Vector2d& x : {Eigen::Vector2d(0.1, 0.1), Eigen::Vector2d(0.6, 0.2)}) {
    DesignArchiveEntry entry(x);
    stored->insert(entry);
  }
  struct Case {
    const char* name;
    std::shared_ptr<AdapterInterface> adapter;
    int volume;
    std::shared_ptr<LightDesignArchive> initialSet;
  };
  const std::vector<Case> cases = {
      {"box with a frozen coordinate",
       std::make_shared<testing::FakeMOPAdapter>(Eigen::Vector3d(0, -1, 3), Eigen::Vector3d(2, 1, 3)), 6, nullptr},
      {"triangle", std::make_shared<TriangleAdapter>(), 6, nullptr},
      {"triangle beside stored designs", std::make_shared<TriangleAdapter>(), 4, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogRecorder recorder({LoggingFacilityEnum::Adapters});
    const auto logger = LoggerManager::getLogger(LoggerManager::Facility(LoggingFacilityEnum::Adapters));
    std::vector<std::vector<Eigen::VectorXd>> plans;
    std::vector<size_t> lines;
    for (const int threads : {1, 2, 4}) {
      const size_t before = recorder.containing("RP: Space filling criterium value").size();
      const auto sampler = builtOnTeam(threads, c.adapter, c.volume, c.initialSet, samplerOptions(), logger);
      ASSERT_EQ(sampler->status, SUCCESS);
      plans.push_back(sampler->initialPlan());
      lines.push_back(recorder.containing("RP: Space filling criterium value").size() - before);
    }
    ASSERT_EQ(plans[0].size(), size_t(c.volume));
    for (size_t k = 1; k < plans.size(); ++k) {
      ASSERT_EQ(plans[k].size(), plans[0].size());
      for (size_t i = 0; i < plans[0].size(); ++i)
        EXPECT_EQ(plans[k][i], plans[0][i]) << "team " << k << ", point " << i;
      // The tuning trace is that of one candidate, whatever the team.
      EXPECT_EQ(lines[k], lines[0]);
    }
    EXPECT_GT(lines[0], 0u);
  }
}

// The sdbm hash (h := h·65599 + byte) of a double's eight bytes, least significant first
// (their memory order on this little-endian target).
uint32_t candidateSeed(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  uint32_t h = 0;
  for (int k = 0; k < 64; k += 8) h = h * 65599u + uint32_t((bits >> k) & 0xffu);
  return h;
}

// Without tuning a box plan is the random start of the best of four candidates (here the
// last one wins): candidate t draws its points from its own seed (the t-th draw of the
// caller's generator) and is scored by the pair and weighted boundary terms. The plan is
// that candidate's on any team and any machine.
TEST(RandomPolytopeThreads, UntunedPlanIsTheBestOfFourCandidates) {
  const double eps = 1.1920928955078125e-07, sigma = 0.05;
  const int V = 5;
  auto options = samplerOptions();
  options->setValue<int>("/Algorithms/RandomPolytope/doe_tuning_maximal_cycles_count", 0);
  auto adapter = std::make_shared<testing::FakeMOPAdapter>(Eigen::Vector3d(0, -1, 3), Eigen::Vector3d(4, 1, 3));
  const auto one = builtOnTeam(1, adapter, V, nullptr, options, nullptr);
  const auto four = builtOnTeam(4, adapter, V, nullptr, options, nullptr);
  ASSERT_EQ(one->status, SUCCESS);
  ASSERT_EQ(four->status, SUCCESS);
  // Widths 4 and 2, one frozen coordinate: g = √8, scaled bounds [0, √8] and [-√2, √2].
  const Eigen::VectorXd s = one->scale();
  ASSERT_EQ(s.size(), 3);
  EXPECT_NEAR(s[0], std::sqrt(8.0) / 4, 1e-15);
  EXPECT_NEAR(s[1], std::sqrt(8.0) / 2, 1e-15);
  const Eigen::Vector2d sl(0.0, -s[1]), su(4 * s[0], s[1]);

  BoostRandomGenerator caller(1, 1);
  double seeds[4];
  caller.uniform(seeds, 4);
  std::vector<std::vector<Eigen::Vector2d>> candidates(4);
  std::vector<double> values(4);
  for (int t = 0; t < 4; ++t) {
    BoostRandomGenerator own(int(candidateSeed(seeds[t])), 1);
    for (int i = 0; i < V; ++i) {
      Eigen::Vector2d x;
      for (int j = 0; j < 2; ++j) x[j] = sl[j] + (su[j] - sl[j]) * own.uniform();
      candidates[size_t(t)].push_back(x);
    }
    const auto& p = candidates[size_t(t)];
    double P = 0.0;
    std::vector<double> boundary;
    for (int i = 0; i < V; ++i) {
      double b = std::numeric_limits<double>::max();
      for (int j = 0; j < 2; ++j) b = std::min({b, su[j] - p[size_t(i)][j], p[size_t(i)][j] - sl[j]});
      boundary.push_back(b * b);
      for (int k = i + 1; k < V; ++k) {
        const Eigen::Vector2d d = (p[size_t(i)] - p[size_t(k)]).cwiseQuotient(su - sl);
        P += 1.0 / std::max(eps, d.squaredNorm());
      }
    }
    double B = 0.0;
    for (const double b : boundary) B += 1.0 / std::max(eps, b);
    const double omega = std::min(10000.0, std::max(10.0, B / std::max(eps, P * sigma)));
    double weighted = 0.0;
    for (const double b : boundary) weighted += 1.0 / std::max(eps, omega * b);
    values[size_t(t)] = P + weighted;
  }
  const size_t best = size_t(std::min_element(values.begin(), values.end()) - values.begin());

  for (const auto& sampler : {one, four}) {
    const auto& plan = sampler->initialPlan();
    ASSERT_EQ(plan.size(), size_t(V));
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i][0], candidates[best][i][0]) << i;
      EXPECT_EQ(plan[i][1], candidates[best][i][1]) << i;
      EXPECT_NEAR(plan[i][2], 3.0 * s[2], 1e-12);  // the frozen coordinate stays at the centre
    }
  }
}

}  // namespace
}  // namespace qx::opt
