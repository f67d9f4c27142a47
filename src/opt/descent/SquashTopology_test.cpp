#include "opt/descent/SquashTopology.h"

#include "opt/common/CommonTestSupport.h"
#include "opt/descent/DescentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace qx::opt {
namespace {

using testing::descentOptions;
using testing::FieldAdapter;
using testing::GradientNLPAdapter;
using testing::mat;
using testing::vec;
using Simplex = Squash::Simplex;

const std::string kPrefix = "/Algorithms/Squash/";

LoggerPtr squashLogger() { return LoggerManager::getLogger(LoggingFacilityEnum::Squash); }

// A simplex of a single-objective squash of two variables.
struct SimplexFixture {
  std::shared_ptr<OptionsList> options = descentOptions();
  Squash squash{options, false};
  Simplex simplex{2, 1, &squash};
  bool add(const Eigen::VectorXd& x, const Eigen::VectorXd& field, bool feasible = true) {
    return simplex.addVertex(x, field, Eigen::VectorXd::Zero(2), Eigen::VectorXd(), feasible, Eigen::VectorXd(),
                             Eigen::VectorXd());
  }
};

TEST(SquashSimplex, AddVertexNumbersEdgesAndRefusesDuplicates) {
  SimplexFixture f;
  ASSERT_TRUE(f.add(vec({1, 2}), vec({1, 0}), false));
  EXPECT_EQ(f.simplex.vertices().front().id, 1);
  EXPECT_TRUE(f.simplex.edges().empty());
  EXPECT_EQ(f.simplex.centroid(), vec({1, 2}));
  EXPECT_FALSE(f.simplex.feasible());
  EXPECT_EQ(f.simplex.scale(), 0.0);
  // Without constraint values every edge brackets: the second vertex makes it feasible.
  ASSERT_TRUE(f.add(vec({3, 2}), vec({-1, 0}), false));
  EXPECT_TRUE(f.simplex.feasible());
  EXPECT_EQ(f.simplex.vertices().back().id, 2);
  ASSERT_EQ(f.simplex.edges().size(), 1u);
  EXPECT_EQ(f.simplex.edges().front().length, 2.0);
  EXPECT_EQ(f.simplex.scale(), 1.0);
  ASSERT_TRUE(f.add(vec({2, 5}), vec({0, -1})));
  // A duplicate of a vertex that is not the first one visited.
  const Eigen::VectorXd centroid = f.simplex.centroid();
  EXPECT_FALSE(f.add(vec({2, 5}), vec({0, 1})));
  EXPECT_FALSE(f.add(vec({3, 2}), vec({0, 1})));
  EXPECT_EQ(f.simplex.vertices().size(), 3u);
  EXPECT_EQ(f.simplex.edges().size(), 3u);
  EXPECT_EQ(f.simplex.centroid(), centroid);
  EXPECT_EQ(f.simplex.vertices().back().id, 3);

  // Straddling the lower bound of constraint 0 and only the upper bound of constraint 1
  // brackets by each constraint.
  SimplexFixture g;
  const Eigen::VectorXd lower = vec({0, -10}), upper = vec({10, 1});
  g.simplex.addVertex(vec({0, 0}), vec({1, 0}), vec({0, 0}), vec({-1, 0}), false, lower, upper);
  g.simplex.addVertex(vec({1, 0}), vec({1, 0}), vec({0, 0}), vec({1, 2}), false, lower, upper);
  EXPECT_TRUE(g.simplex.edges().front().bracket);
  EXPECT_TRUE(g.simplex.feasible());
}

TEST(SquashSimplex, RemovalKeepsMeansAndFeasibility) {
  SimplexFixture f;
  f.simplex.addVertex(vec({0, 0}), vec({1, 0}), vec({0, 0}), vec({5}), false, vec({0}), vec({1}));
  f.simplex.addVertex(vec({2, 0}), vec({1, 0}), vec({0, 0}), vec({7}), true, vec({0}), vec({1}));
  f.simplex.addVertex(vec({0, 2}), vec({1, 0}), vec({0, 0}), vec({6}), false, vec({0}), vec({1}));
  EXPECT_TRUE(f.simplex.feasible());
  const Simplex::Vertex* second = &*std::next(f.simplex.vertices().begin());
  f.simplex.removeVertex(second);
  EXPECT_FALSE(f.simplex.feasible());
  EXPECT_EQ(f.simplex.centroid(), vec({0, 1}));
  EXPECT_EQ(f.simplex.edges().size(), 1u);
  // Down to one vertex: its own flag, no edge read.
  f.simplex.removeVertex(&f.simplex.vertices().front());
  EXPECT_FALSE(f.simplex.feasible());
  EXPECT_EQ(f.simplex.centroid(), vec({0, 2}));
  EXPECT_TRUE(f.simplex.edges().empty());
}

TEST(SquashSimplex, RigidityBoostsAndTheirCap) {
  SimplexFixture f;
  EXPECT_TRUE(f.simplex.boostRigidity(1.0));
  EXPECT_DOUBLE_EQ(f.simplex.rigidity(), 1.2);
  EXPECT_TRUE(f.simplex.boostRigidity(75.0));
  EXPECT_DOUBLE_EQ(f.simplex.rigidity(), 90.0);
  EXPECT_TRUE(f.simplex.boostRigidity(2.0));
  EXPECT_EQ(f.simplex.rigidity(), 100.0);
  EXPECT_FALSE(f.simplex.boostRigidity(2.0));
  EXPECT_EQ(f.simplex.rigidity(), 100.0);

  // An infeasible vertex of a feasible simplex gets a constraint part of length 0.1 at least.
  SimplexFixture g;
  g.simplex.addVertex(vec({0, 0}), vec({1, 0}), vec({0.001, 0}), vec({5}), false, vec({0}), vec({1}));
  g.simplex.addVertex(vec({1, 0}), vec({1, 0}), vec({0, 0}), vec({0.5}), true, vec({0}), vec({1}));
  EXPECT_TRUE(g.simplex.boostRigidity(1.0));
  EXPECT_EQ(g.simplex.rigidity(), 100.0);
}

TEST(SquashSimplex, DegeneracyAndFactorColumns) {
  EXPECT_FALSE(Simplex::isDegenerate(Eigen::VectorXd()));
  int index = -1;
  EXPECT_TRUE(Simplex::isDegenerate(vec({1.0, -1e-10, 0.5}), &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(Simplex::isDegenerate(vec({1.0, 2e-10})));

  // The records follow the inverse of the pivoting: pi = (1, 2, 0) keys 2, 0, 1.
  EXPECT_EQ(Simplex::columnKeys({1, 2, 0}), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(Simplex::columnKeys({1, 0, 2}), (std::vector<int>{1, 0, 2}));

  Simplex::Vertex a, b;
  // The last column: only a shrink.
  Simplex::FactorOrder order{{&a, 0}, {&b, 1}};
  Eigen::MatrixXd R = mat({{2, 1}, {0, 3}});
  int position = -1;
  EXPECT_FALSE(Simplex::dropFactorColumn(&b, order, R, &position));
  EXPECT_EQ(R, mat({{2}, {0}}));
  EXPECT_EQ(position, 0);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order.front().second, 0);
  // Nothing left on the diagonal.
  position = -1;
  EXPECT_FALSE(Simplex::dropFactorColumn(&a, order, R, &position));
  EXPECT_EQ(position, -1);
  // A remaining diagonal entry of exactly 1e-10 is degenerate; the first column's drop
  // renumbers the others.
  Simplex::Vertex c;
  Simplex::FactorOrder three{{&a, 0}, {&b, 1}, {&c, 2}};
  Eigen::MatrixXd S = mat({{1, 0, 0}, {0, 1, 0}, {0, 0, 1e-10}});
  EXPECT_TRUE(Simplex::dropFactorColumn(&b, three, S, &position));
  EXPECT_EQ(position, 1);
  EXPECT_EQ(three.back().second, 1);
  // The reflection keeps the factor triangular and the column norms.
  Simplex::FactorOrder two{{&a, 0}, {&b, 1}, {&c, 2}};
  Eigen::MatrixXd T = mat({{1, 1, 1}, {0, 1, 2}, {0, 0, 3}});
  EXPECT_FALSE(Simplex::dropFactorColumn(&a, two, T));
  EXPECT_NEAR(T(1, 0), 0.0, 1e-15);
  EXPECT_NEAR(T.col(0).norm(), std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(T.col(1).norm(), std::sqrt(14.0), 1e-12);
}

TEST(SquashSimplex, WindingOfFieldVectors) {
  struct Case {
    const char* name;
    std::vector<Eigen::VectorXd> fields;
    std::set<int> excluded;
    bool winds;
  };
  const double r = 1.0 / std::sqrt(2.0);
  const Case cases[] = {
      {"opposite unit fields", {vec({1, 0}), vec({-1, 0})}, {}, true},
      {"three around the origin", {vec({1, 0}), vec({-0.5, 0.8}), vec({-0.5, -0.8})}, {}, true},
      {"one open half-space", {vec({1, 0}), vec({r, r}), vec({0.6, -0.8})}, {}, false},
      {"a single vertex", {vec({1, 0})}, {}, false},
      {"one vertex outside the excluded set", {vec({1, 0}), vec({-1, 0})}, {2}, false},
      // The first field takes no part in any vanishing combination: the answer comes from a
      // later field, on the program that the first one already solved.
      {"opposite fields after an unrelated one", {vec({0, 1}), vec({1, 0}), vec({-1, 0})}, {}, true},
      {"four fields in one open half-space", {vec({1, 0}), vec({r, r}), vec({0, 1}), vec({-0.6, 0.8})}, {}, false},
      {"the opposite field excluded", {vec({0, 1}), vec({1, 0}), vec({-1, 0}), vec({0.5, 0.5})}, {2}, false},
      {"the opposite field kept", {vec({0, 1}), vec({1, 0}), vec({-1, 0}), vec({0.5, 0.5})}, {1}, true},
  };
  for (const Case& c : cases) {
    SimplexFixture f;
    double x = 0.0;
    for (const Eigen::VectorXd& field : c.fields) f.add(vec({x, x * x}), field), x += 1.0;
    EXPECT_EQ(f.simplex.isWinding(c.excluded), c.winds) << c.name;
  }
}

TEST(SquashSimplex, UpdateStoresIndependentInputsThenReplaces) {
  SimplexFixture f;
  testing::LogRecorder log({LoggingFacilityEnum::Squash});
  const auto logger = squashLogger();
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 0}));
  const Eigen::VectorXd same = vec({1, 0}), zero = vec({0, 0});
  EXPECT_TRUE(f.simplex.update(vec({0, 0}), same, zero, *adapter, logger, nullptr, false));
  EXPECT_TRUE(f.simplex.update(vec({1, 0}), same, zero, *adapter, logger, nullptr, false));
  EXPECT_TRUE(f.simplex.update(vec({0, 1}), same, zero, *adapter, logger, nullptr, false));
  EXPECT_EQ(f.simplex.vertices().size(), 3u);
  EXPECT_EQ(log.containing("SQUASH SIMPLEX: linear independent input stored, volume 3").size(), 1u);
  EXPECT_EQ(f.simplex.age(), 3);
  // The fourth input replaces a vertex.
  EXPECT_TRUE(f.simplex.update(vec({1, 1}), same, zero, *adapter, logger, nullptr, false));
  EXPECT_EQ(f.simplex.vertices().size(), 3u);
  EXPECT_EQ(log.containing("SQUASH SIMPLEX: updated, volume 3, got winding? NO").size(), 1u);
  EXPECT_EQ(f.simplex.vertices().back().point, vec({1, 1}));
  // A repeated point is skipped; a forced input leaves the age.
  EXPECT_TRUE(f.simplex.update(vec({1, 1}), same, zero, *adapter, logger, nullptr, true));
  EXPECT_EQ(log.containing("SQUASH SIMPLEX: same location on input - skipped!").size(), 1u);
  EXPECT_EQ(f.simplex.age(), 4);

  // A localized winding refuses an input far outside it.
  SimplexFixture g;
  g.simplex.update(vec({0, 0}), vec({1, 0}), zero, *adapter, logger, nullptr, false);
  g.simplex.update(vec({1, 0}), vec({-1, 0}), zero, *adapter, logger, nullptr, false);
  g.simplex.update(vec({0.5, 1}), vec({0, -1}), zero, *adapter, logger, nullptr, false);
  ASSERT_TRUE(g.simplex.winding());
  EXPECT_FALSE(g.simplex.update(vec({4, 4}), vec({1, 0}), zero, *adapter, logger, nullptr, false));
  EXPECT_EQ(log.containing("SQUASH SIMPLEX: input skipped: outside currently localized winding").size(), 1u);
  EXPECT_EQ(g.simplex.vertices().size(), 3u);
}

// A simplex already below the search's target ends the search at once, at a point of the
// simplex: with success only where its fields wind around a solution, improved where they
// all point one way (no solution lies inside).
TEST(SquashSimplex, ASmallSimplexSucceedsOnlyWhereItWinds) {
  const struct {
    const char* name;
    Eigen::VectorXd first, second;
    OptimizerStatusEnum status;
  } cases[] = {
      {"opposite fields", vec({1, 0}), vec({-1, 0}), SUCCESS},
      {"one field", vec({1, 0}), vec({1, 0}), IMPROVED},
  };
  auto adapter = std::make_shared<GradientNLPAdapter>(vec({-5, -5}), vec({5, 5}), vec({1, 0}));
  for (const auto& c : cases) {
    SimplexFixture f;
    f.add(vec({0.5, 0.5}), c.first);
    f.add(vec({0.5 + 1e-9, 0.5}), c.second);
    f.simplex.setWinding(f.simplex.isWinding({}));
    ASSERT_TRUE(f.simplex.feasible()) << c.name;
    adapter->placePoint(vec({0, 0}));
    const bool debug = false;
    EXPECT_EQ(f.simplex.search(nullptr, adapter, ANALYTIC, false, 1e-6, 10, squashLogger(), nullptr, debug), c.status)
        << c.name;
    EXPECT_LT((*adapter->currentPoint() - vec({0.5, 0.5})).norm(), 1e-8) << c.name;
  }
}

TEST(SquashTopology, PrintedRecordAndCachedLine) {
  auto options = descentOptions();
  testing::LogRecorder log({LoggingFacilityEnum::Squash});
  const auto logger = squashLogger();
  auto adapter = std::make_shared<FieldAdapter>(
      vec({-5, -5}), vec({5, 5}), [](const Eigen::VectorXd& x) { return x.squaredNorm(); },
      [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2.0 * x); });
  adapter->placePoint(vec({1, 0}));
  Squash squash(options, false);
  EXPECT_TRUE(squash.update(adapter, logger, nullptr, {}, {}));
  EXPECT_EQ(log.containing("will do topology? YES").size(), 1u);
  ASSERT_TRUE(squash.data()->topology);
  EXPECT_FALSE(squash.update(adapter, logger, nullptr, {}, {}));
  EXPECT_EQ(log.containing("SQUASH[external]: using cached data [Nactive 0, NactiveX 0, KKT residual 2], have "
                           "topology? YES")
                .size(),
            1u);
  std::ostringstream text;
  text << *squash.data();
  EXPECT_NE(text.str().find("   Topology:\n      History:  '-' 1 (age 1): "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("      Simplex:  None"), std::string::npos);
  // A changed active list forces a non-squash rebuild.
  EXPECT_TRUE(squash.update(adapter, logger, nullptr, {}, testing::activeList({{0, ACTIVE_CONSTRAINT_UPPER}})));
  EXPECT_EQ(log.containing("SQUASH[external]: rebuild non-squash data [Nactive 0, NactiveX 1]").size(), 1u);
}

}  // namespace
}  // namespace qx::opt
