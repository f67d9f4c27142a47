/*
 * Checks the direction set first by single operations on sets filled by hand, then by sweeps and a
 * curve search on small functions whose minima are known. A fake adapter supplies bounds, current
 * point and objective, while the line searches come from the same factory that the solver uses.
 * Tests that search call resetDirections first, since it gives the set its size and takes the
 * adapter's current point as the remembered one.
 */
#include "opt/local/PowellDirectionSet.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchMultidimension.h"
#include "opt/solverapi/Convergence.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::vec;
using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;

// The registry is built once and shared, but each call returns a new OptionsList, so a value set
// in one test does not reach another.
std::shared_ptr<OptionsList> options() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LineSearchInterface::registerOptions(r);
    LineSearchImprove::registerOptions(r);
    PowellDirectionSet::registerOptions(r);
  });
  return std::make_shared<OptionsList>(registry);
}

// The tests choose the coordinate and objective tolerances; the other arguments are positional and
// must keep their order.
std::shared_ptr<const Convergence> convergence(double coordinate, double objective) {
  return std::make_shared<const Convergence>(false, 1e-8, 1e-5, coordinate, objective, 1e-5, 1e-6, 1e-5, 1000, 10, 3,
                                             0.5, true, false, OptimizationProblemFlavorEnum::GENERIC, false, -1.0,
                                             true, true, false, false, 100, 100, 4, -1.0, -1);
}

// rebuildDirections reads just the index of a bound, so marking them all as lower is enough. An
// empty list gives a non-null, empty set.
ConstActiveSetPtr activeSet(std::initializer_list<int> indices) {
  auto set = std::make_shared<ActiveSet>();
  for (int i : indices) set->emplace_back(i, ACTIVE_CONSTRAINT_LOWER);
  return set;
}

// A convex quadratic with a cross term, minimum 3 at (1, −2).
double quadratic(const Eigen::VectorXd& x) {
  // The cross term keeps the coordinate axes from being conjugate, so the set has something to
  // learn. The form is convex because 3² < 4 · 1 · 10. At the start (0, 0), a = −1 and b = 2 give
  // 1 + 40 − 6 + 3 = 38.
  const double a = x[0] - 1, b = x[1] + 2;
  return a * a + 10 * b * b + 3 * a * b + 3;
}

std::shared_ptr<testing::FakeNLPAdapter> quadraticAdapter() {
  auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-5, -5}), vec({5, 5}), quadratic);
  adapter->placePoint(vec({0, 0}));
  return adapter;
}

TEST(PowellDirectionSet, OptionCatalogue) {
  auto o = options();
  EXPECT_EQ(o->getString("/Algorithms/Powell/line_search_method"), "Goldstein");
  EXPECT_EQ(o->getDouble("/Algorithms/Powell/step_factor"), 0.1);
  EXPECT_EQ(o->getDouble("/Algorithms/Powell/use_objective_filter"), 20.0);
  // The lower-case name is accepted. Wolfe is refused because it is not among the types registered
  // for this solver, and 200 lies above the upper limit of 100.
  EXPECT_NO_THROW(o->setValue("/Algorithms/Powell/line_search_method", "armijo"));
  EXPECT_THROW(o->setValue("/Algorithms/Powell/line_search_method", "Wolfe"), Exception);
  EXPECT_THROW(o->setValue("/Algorithms/Powell/step_factor", 200.0), Exception);
}

TEST(PowellDirectionSet, StepAverage) {
  PowellDirectionSet set;
  EXPECT_EQ(set.updateStepAverage(2.0), 0.0);
  EXPECT_EQ(set.stepAverage, 2.0);
  EXPECT_EQ(set.updateStepAverage(4.0), 2.0);
  // The second weight is 0.2 · 1 + 1 = 1.2, so the average moves from 2 towards 4 by 2 / 1.2, to
  // about 3.667.
  EXPECT_DOUBLE_EQ(set.stepAverage, 2.0 + 2.0 / 1.2);
}

TEST(PowellDirectionSet, ResetGivesTheCoordinateDirections) {
  auto adapter = quadraticAdapter();
  PowellDirectionSet set;
  set.resetDirections(adapter, nullptr, activeSet({}));
  EXPECT_EQ(set.dimension, 2);
  EXPECT_EQ(set.directions, Eigen::MatrixXd::Identity(2, 2));
  EXPECT_EQ(set.curvatures, Eigen::VectorXd::Zero(2));
  EXPECT_EQ(set.recentPoint, vec({0, 0}));
  EXPECT_EQ(set.olderPoint, vec({0, 0}));
}

TEST(PowellDirectionSet, OrthonormalizingWithActiveBoundsKeepsCoordinateColumnsAlone) {
  auto adapter = quadraticAdapter();
  PowellDirectionSet set;
  set.directions.resize(3, 3);
  // The columns are (2, 0, 0), (0, 1, 0) and (1, 1, 1). The first two normalise to coordinate
  // directions and therefore clear rows 0 and 1 of the third.
  set.directions << 2, 0, 1,  //
      0, 1, 1,                //
      0, 0, 1;
  set.directions.col(1) *= -1;  // −e_1
  // Which index is active plays no part here: a non-empty set is what switches on the treatment of
  // coordinate columns.
  set.orthonormalizeDirections(adapter, activeSet({1}));
  EXPECT_EQ(set.directions.col(0), vec({1, 0, 0}));
  EXPECT_EQ(set.directions.col(1), vec({0, 1, 0}));
  // The other column keeps no component in the rows of the coordinate columns.
  EXPECT_EQ(set.directions(0, 2), 0.0);
  EXPECT_EQ(set.directions(1, 2), 0.0);
  // The third column was scaled by 1/√3 before its rows were cleared and is not brought back to
  // unit length.
  EXPECT_DOUBLE_EQ(set.directions(2, 2), 1 / std::sqrt(3.0));
}

TEST(PowellDirectionSet, RebuildAroundActiveBounds) {
  auto adapter = quadraticAdapter();
  {
    // Every variable active: the identity, no curvatures.
    PowellDirectionSet set;
    set.dimension = 2;
    set.directions = Eigen::MatrixXd::Constant(2, 2, 0.5);
    set.curvatures = vec({3, 4});
    set.rebuildDirections(adapter, nullptr, activeSet({0, 1}));
    EXPECT_EQ(set.directions, Eigen::MatrixXd::Identity(2, 2));
    EXPECT_EQ(set.curvatures, Eigen::VectorXd::Zero(2));
  }
  {
    // Nothing learned: the active unit vector, then an orthonormal basis of the rest.
    PowellDirectionSet set;
    // Three dimensions work with the two-variable adapter because rebuildDirections turns to the
    // adapter only when every variable is active.
    set.dimension = 3;
    set.directions = Eigen::MatrixXd::Identity(3, 3);
    set.curvatures = Eigen::VectorXd::Zero(3);
    set.rebuildDirections(adapter, nullptr, activeSet({2}));
    // No positive curvature sorts ahead of it, so the active unit vector stays in column 0.
    EXPECT_EQ(set.directions.col(0), vec({0, 0, 1}));
    EXPECT_NEAR((set.directions.transpose() * set.directions - Eigen::MatrixXd::Identity(3, 3)).norm(), 0, 1e-12);
    EXPECT_EQ(set.curvatures, Eigen::VectorXd::Zero(3));
  }
  {
    // Curvatures 4 and 1 along rotated directions, nothing active: the curvature form is
    // kept, directions and curvatures come back (sorted by decreasing curvature).
    PowellDirectionSet set;
    set.dimension = 2;
    const double r = 1 / std::sqrt(2.0);
    set.directions.resize(2, 2);
    set.directions << r, -r, r, r;
    // Column 0 is (r, r) with curvature 1 and column 1 is (−r, r) with curvature 4, so the result
    // has them exchanged. An eigenvector's sign is arbitrary, hence the absolute dot products
    // below.
    set.curvatures = vec({1, 4});
    set.rebuildDirections(adapter, nullptr, activeSet({}));
    EXPECT_NEAR(set.curvatures[0], 4, 1e-12);
    EXPECT_NEAR(set.curvatures[1], 1, 1e-12);
    EXPECT_NEAR(std::fabs(set.directions.col(0).dot(vec({-r, r}))), 1, 1e-12);
    EXPECT_NEAR(std::fabs(set.directions.col(1).dot(vec({r, r}))), 1, 1e-12);
  }
}

TEST(PowellDirectionSet, OuterStepsMinimiseAQuadratic) {
  auto adapter = quadraticAdapter();
  auto o = options();
  auto ls = LineSearchInterfaceFactory::create(
      EnumWrapper<Type>(o->getString("/Algorithms/LineSearch/line_search_without_gradient")), o, false);
  LineSearchMultidimension lsm(adapter, nullptr, 20, 1e-10, 1e-6);
  PowellDirectionSet set;
  set.resetDirections(adapter, nullptr, activeSet({}));
  const auto conv = convergence(1e-10, 1e-14);
  PowellDirectionSet::Result result;
  bool interrupted = false;
  // With two variables each call makes at most one outer step. Neither the rebuild nor the curve
  // search is called, so the sweeps must converge by themselves; 40 is a cap, and using it up
  // without convergence fails the check after the loop.
  for (int iteration = 0; iteration < 40; ++iteration) {
    set.iterateDirections(result, adapter, conv, nullptr, lsm, ls, 0.1, nullptr, nullptr, interrupted, vec({1, 1}),
                          vec({1}));
    ASSERT_FALSE(interrupted);
    if (result.second != ConvergenceStatusEnum::NEED_TO_CONTINUE) break;
  }
  EXPECT_NE(result.second.value(), ConvergenceStatusEnum::NEED_TO_CONTINUE);
  const Eigen::VectorXd x = *adapter->currentPoint();
  EXPECT_NEAR(x[0], 1, 1e-4);
  EXPECT_NEAR(x[1], -2, 1e-4);
  EXPECT_NEAR(quadratic(x), 3, 1e-8);
  // The set no longer holds both coordinate directions, and every column has unit length.
  EXPECT_NE(set.directions, Eigen::MatrixXd::Identity(2, 2));
  EXPECT_NEAR(set.directions.colwise().norm().sum(), 2, 1e-12);
  EXPECT_GT(set.stepAverage, 0);
}

TEST(PowellDirectionSet, QuadraticSearchFollowsTheParabolaThroughRememberedPoints) {
  // Along the valley y = x² of f = (y − x²)² + (x − 1)²/100 the parabola through (0, 0),
  // (0.5, 0.25) and (−0.5, 0.25) is the valley itself: the search moves along it downhill.
  auto f = [](const Eigen::VectorXd& x) { return std::pow(x[1] - x[0] * x[0], 2) + std::pow(x[0] - 1, 2) / 100; };
  auto adapter = std::make_shared<testing::FakeNLPAdapter>(vec({-5, -5}), vec({5, 5}), f);
  adapter->placePoint(vec({0, 0}));
  auto ls = LineSearchInterfaceFactory::create(Type::GOLDSTEIN, options(), false);
  LineSearchMultidimension lsm(adapter, nullptr, 20, 1e-10, 1e-6);
  PowellDirectionSet set;
  set.resetDirections(adapter, nullptr, activeSet({}));
  set.recentPoint = vec({0.5, 0.25});
  set.olderPoint = vec({-0.5, 0.25});
  LineSearchStatus status;
  set.searchQuadratic(status, adapter, nullptr, lsm, ls);
  EXPECT_EQ(status.value(), LineSearchInterface::SUCCESS);
  const Eigen::VectorXd x = *adapter->currentPoint();
  // On the valley f is (x − 1)² / 100, which is 0.01 at the origin and falls as x grows towards 1.
  // This is why x must also end up positive.
  EXPECT_LT(f(x), f(vec({0, 0})));
  EXPECT_NEAR(x[1], x[0] * x[0], 1e-12);  // still on the parabola
  EXPECT_GT(x[0], 0);
  // Two coinciding remembered points: no curve, nothing moves, reported as SUCCESS.
  adapter->placePoint(vec({0, 0}));
  set.olderPoint = set.recentPoint;
  set.searchQuadratic(status, adapter, nullptr, lsm, ls);
  // The status alone cannot show that nothing moved, because searchQuadratic reports SUCCESS for
  // an unproductive curve; the point has to be compared as well.
  EXPECT_EQ(status.value(), LineSearchInterface::SUCCESS);
  EXPECT_EQ(*adapter->currentPoint(), vec({0, 0}));
}

TEST(PowellDirectionSet, OneDimensionSearchesOnlyDirectionZero) {
  auto adapter = std::make_shared<testing::FakeNLPAdapter>(
      vec({-5}), vec({5}), [](const Eigen::VectorXd& x) { return (x[0] - 2) * (x[0] - 2); });
  adapter->placePoint(vec({0}));
  auto ls = LineSearchInterfaceFactory::create(Type::GOLDSTEIN, options(), false);
  LineSearchMultidimension lsm(adapter, nullptr, 20, 1e-10, 1e-6);
  PowellDirectionSet set;
  set.resetDirections(adapter, nullptr, activeSet({}));
  PowellDirectionSet::Result result;
  bool interrupted = false;
  set.iterateDirections(result, adapter, convergence(1e-10, 1e-14), nullptr, lsm, ls, 0.1, nullptr, nullptr,
                        interrupted, vec({1}), vec({1}));
  // The outer steps begin at index 1, so with one variable there are none. The convergence test
  // belongs to those steps, and the status keeps its initial value.
  EXPECT_EQ(result.second.value(), ConvergenceStatusEnum::NEED_TO_CONTINUE);
  EXPECT_LT((*adapter->currentPoint() - vec({2})).norm(), 2);
  // The first weight is 1, so the average equals the distance moved from 0. The exact comparison
  // with the coordinate also requires that the move went in the positive direction.
  EXPECT_EQ(set.stepAverage, (*adapter->currentPoint())[0]);  // the first average is the step
}

}  // namespace
}  // namespace qx::opt
