#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/NonlinearCGBetaUpdater.h"
#include "opt/nlp/NonlinearSimplexState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::vec;
using Rule = NonlinearCGBetaUpdaterFactory::BetaUpdaterTypeEnum;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::shared_ptr<LineSearchInterface> lineSearch() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LineSearchInterface::registerOptions(r);
    LineSearchImprove::registerOptions(r);
  });
  return LineSearchInterfaceFactory::create(LineSearchInterfaceFactory::WOLFE, std::make_shared<OptionsList>(registry),
                                            false);
}

TEST(NonlinearCGBetaUpdater, RulesOnClosedFormCases) {
  auto fr = NonlinearCGBetaUpdaterFactory::create(Rule::FLETCHER_REEVES);
  auto prp = NonlinearCGBetaUpdaterFactory::create(Rule::POLAK_REBIERE_POLYAK);
  auto hz = NonlinearCGBetaUpdaterFactory::create(Rule::HAGER_ZHANG);
  const auto ls = lineSearch();
  struct Row {
    Eigen::VectorXd g0, g1;
    double fr, prp;
  };
  const Row rows[] = {
      {vec({1, 0}), vec({0, 2}), 4, 4},
      {vec({2, 0}), vec({1, 0}), 0.25, 0},  // PRP's −1/4 is cut to 0
      {vec({0, 0}), vec({1, 1}), 0, 0},
      {vec({2.220446049250313e-12, 0}), vec({1, 1}), 0, 0},
  };
  const Eigen::VectorXd d = vec({-1, 0});
  for (const Row& r : rows) {
    EXPECT_DOUBLE_EQ(fr->beta(d, r.g0, r.g0, r.g1, r.g1, ls), r.fr);
    EXPECT_DOUBLE_EQ(prp->beta(d, r.g0, r.g0, r.g1, r.g1, ls), r.prp);
  }
  // Preconditioned gradients with a non-positive <g0, s0>: a restart, never that product.
  EXPECT_EQ(fr->beta(d, vec({1, 0}), vec({-1, 0}), vec({0, 2}), vec({0, 2}), ls), 0.0);
  // Hager–Zhang from the dot products (the search recorded no slopes).
  EXPECT_DOUBLE_EQ(hz->beta(d, vec({1, 0}), vec({1, 0}), vec({0.5, 0}), vec({0.5, 0}), ls), 0.5);
  EXPECT_EQ(hz->beta(d, vec({1, 0}), vec({1, 0}), vec({1, 0}), vec({1, 0}), ls), 0.0);
  // Recorded slopes replace the dot products: a = −0.25, b = −1 → dy = 0.75, θ = −2/3,
  // N = (−0.5)(0.5 − (2/3)(0.5)) = −1/12, βN = −1/9.
  ls->resultSlopeValid = true;
  ls->resultSlope = -0.25;
  ls->initialTrialDone = true;
  ls->startSlope = -1;
  EXPECT_DOUBLE_EQ(hz->beta(d, vec({1, 0}), vec({1, 0}), vec({0.5, 0}), vec({0.5, 0}), ls), -1.0 / 9);
  EXPECT_EQ(ls.use_count(), 1);
  EXPECT_EQ(testing::whatOf<Exception>([] { NonlinearCGBetaUpdaterFactory::create(static_cast<Rule>(3)); }),
            "Invalid method (UNKNOWN) to update beta in nonlinear CG.");
}

double rosenbrock(const Eigen::VectorXd& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); }

TEST(NonlinearSimplexState, StartSimplexProbesEachCoordinate) {
  {
    auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-5, -5}), vec({5, 1}), rosenbrock);
    adapter->placePoint(vec({0, 1}));
    adapter->setResolution(vec({0, 1}));
    NonlinearSimplexState state(adapter, 0.1);
    EXPECT_EQ(state.vertices[1], vec({0.1, 1}));
    EXPECT_EQ(state.vertices[2], vec({0, 1}));  // resolution 1 upward from the upper bound: clamped back
    EXPECT_EQ(state.vertexSum, vec({0.1, 3}));
    EXPECT_EQ(*adapter->currentPoint(), vec({0, 1}));
  }
  {
    // NaN above 0.3 in x: the probe halves 1 → −0.5 (alternating), which is finite.
    auto adapter = std::make_shared<testing::FakeNLPAdapter>(
        vec({-5}), vec({5}), [](const Eigen::VectorXd& x) { return x[0] > 0.3 ? kNaN : x[0] * x[0]; });
    adapter->placePoint(vec({0}));
    NonlinearSimplexState state(adapter, 1);
    EXPECT_EQ(state.vertices[1], vec({-0.5}));
    EXPECT_EQ(state.values[1], 0.25);
  }
  {
    // Finite only at the start: the values around it fail, and the message says so (a NaN
    // problem, not an invalid one); rebuilt later around a best vertex, the text names that.
    // Without a value at the start itself the problem is invalid there.
    bool anywhere = true;
    double at = 0;
    auto adapter = std::make_shared<testing::FakeNLPAdapter>(
        vec({-5}), vec({5}), [&](const Eigen::VectorXd& x) { return anywhere || x[0] == at ? x[0] * x[0] : kNaN; });
    adapter->placePoint(vec({0}));
    anywhere = false;
    EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { NonlinearSimplexState(adapter, 1); }),
              "Unable to get meaningful objective around the starting point");
    anywhere = true;
    NonlinearSimplexState state(adapter, 1);
    anywhere = false;
    at = 1;
    adapter->placePoint(vec({1}));
    EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>([&] { state.rebuild(1); }),
              "Unable to get meaningful objective around the best vertex of the simplex");
    auto undefined =
        std::make_shared<testing::FakeNLPAdapter>(vec({-5}), vec({5}), [](const Eigen::VectorXd&) { return kNaN; });
    undefined->placePoint(vec({0}));
    EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { NonlinearSimplexState(undefined, 1); }),
              "Unable to get meaningful objective at starting point");
  }
  {
    // Equal values: the last lowest is best.
    auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-5, -5, -5}), vec({5, 5, 5}),
                                                             [](const Eigen::VectorXd&) { return 1.0; });
    NonlinearSimplexState state(adapter, 1);
    EXPECT_EQ(state.best, 3);
    EXPECT_EQ(state.worst, 1);
    EXPECT_EQ(state.secondWorst, 0);
  }
}

TEST(NonlinearSimplexState, CollapseAndRebuild) {
  // The start probe of x1 from its upper bound is clamped back onto the start: the simplex
  // spans only x0, which counts only while x1 is not held at its bound.
  auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-5, -5, 2}), vec({5, 1, 2}),
                                                           [](const Eigen::VectorXd& x) { return x.squaredNorm(); });
  adapter->placePoint(vec({0, 1, 2}));
  adapter->setResolution(vec({0, 1, 0}));
  NonlinearSimplexState state(adapter, 0.1);
  ASSERT_EQ(state.vertices[2], vec({0, 1, 2}));
  const Eigen::VectorXd ones = Eigen::VectorXd::Ones(3);
  const ActiveBounds held{{1, ACTIVE_CONSTRAINT_UPPER}};
  // x2 cannot move (equal bounds) and never counts.
  EXPECT_TRUE(state.collapsed(ones));
  EXPECT_FALSE(state.collapsed(ones, &held));
  // Vertices off the line x1 = 0 by 1e-9 are collapsed; by 1e-3 they are not, even with x1
  // divided by a scale of 1e3.
  state.vertices[2] = vec({1, 1e-9, 2});
  state.vertices[1] = vec({1, 0, 2});
  state.vertices[0] = vec({0, 0, 2});
  state.vertices[3] = vec({0.5, 0, 2});
  state.rank();
  EXPECT_TRUE(state.collapsed(ones));
  state.vertices[2] = vec({1, 1e-3, 2});
  EXPECT_FALSE(state.collapsed(vec({1, 1e3, 1})));
  // Rebuilt around (0, 1, 2), the probe of x1 that the bound clamps back goes downward.
  adapter->placePoint(vec({0, 1, 2}));
  state.rebuild(0.1);
  EXPECT_EQ(state.vertices[0], vec({0, 1, 2}));
  EXPECT_EQ(state.vertices[1], vec({0.1, 1, 2}));
  EXPECT_EQ(state.vertices[2], vec({0, 0, 2}));
  EXPECT_EQ(state.values[2], 4);
  EXPECT_FALSE(state.collapsed(ones));
}

TEST(NonlinearSimplexState, MovesOfOneStep) {
  // f = x on [−10, 10]: vertices 0 and 1 (value 1) — the reflection of the worst (1)
  // through the centroid (0) is −1, better than the best: expanded to −2.
  auto adapter =
      std::make_shared<testing::FakeNLPAdapter>(vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return x[0]; });
  adapter->placePoint(vec({0}));
  NonlinearSimplexState state(adapter, 1);
  ASSERT_EQ(state.vertices[1], vec({1}));
  EXPECT_TRUE(state.step());
  EXPECT_EQ(state.vertices[1], vec({-2}));
  EXPECT_EQ(state.best, 1);
  EXPECT_EQ(state.vertexSum, vec({-2}));
}

TEST(NonlinearSimplexState, ShrinkIsBoundedWhereNoFiniteValueIsFound) {
  bool poisoned = false;
  auto adapter =
      std::make_shared<testing::FakeNLPAdapter>(vec({-10, -10}), vec({10, 10}), [&](const Eigen::VectorXd& x) {
        if (poisoned && x != Eigen::VectorXd::Zero(2)) return kNaN;
        return x.squaredNorm();
      });
  adapter->placePoint(vec({0, 0}));
  NonlinearSimplexState state(adapter, 1);
  ASSERT_EQ(state.best, 0);
  poisoned = true;
  state.shrink();
  for (const auto& v : state.vertices) EXPECT_EQ(v, vec({0, 0}));
  for (double v : state.values) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(state.vertexSum, vec({0, 0}));
}

TEST(NonlinearSimplexState, StepsMinimiseRosenbrock) {
  auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-2, -2}), vec({2, 2}), rosenbrock);
  adapter->placePoint(vec({-1.2, 1}));
  NonlinearSimplexState state(adapter, 0.1);
  for (int i = 0;
       i < 2000 &&
       state.values[static_cast<size_t>(state.worst)] - state.values[static_cast<size_t>(state.best)] > 1e-14;
       ++i)
    ASSERT_TRUE(state.step());
  const Eigen::VectorXd& x = state.vertices[static_cast<size_t>(state.best)];
  EXPECT_NEAR(x[0], 1, 1e-3);
  EXPECT_NEAR(x[1], 1, 2e-3);
  EXPECT_LT(state.values[static_cast<size_t>(state.best)], 1e-6);
  Eigen::VectorXd sum = Eigen::VectorXd::Zero(2);
  for (const auto& v : state.vertices) sum += v;
  EXPECT_NEAR((sum - state.vertexSum).norm(), 0, 1e-9);
}

}  // namespace
}  // namespace qx::opt
