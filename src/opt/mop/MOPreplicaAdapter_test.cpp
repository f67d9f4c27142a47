// The replica over the multi-objective adapter of a closed-form problem: values taken over
// without evaluation, caches kept per point and never written under their holders, its own
// bounds, the state it adopts, and the frame it leaves alone without framed gradients.

#include "opt/mop/MOPreplicaAdapter.h"

#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

struct Fixture {
  explicit Fixture(bool analytic = true) : problem(std::make_shared<TwoObjectives>(analytic, 2)) {
    mop = testing::mopOver(problem, testing::options());
  }
  std::shared_ptr<TwoObjectives> problem;
  std::shared_ptr<MOPAdapter> mop;
};

TEST(MOPreplicaAdapter, TakesTheUnderlyingValuesAndCachesPerPoint) {
  Fixture fx;
  const Eigen::VectorXd x0 = vec({0.5, 0.5});
  fx.mop->objectivesValues();
  fx.mop->constraintsValues();
  const int objectives = fx.problem->objectiveCalls, constraints = fx.problem->constraintCalls;
  MOPreplicaAdapter replica(testing::options(), fx.mop);
  EXPECT_EQ(*replica.objectivesValues(), TwoObjectives::f(x0));
  EXPECT_EQ(*replica.constraintsValues(), TwoObjectives::c(x0));
  EXPECT_EQ(fx.problem->objectiveCalls, objectives);
  EXPECT_EQ(fx.problem->constraintCalls, constraints);
  // Gradients are evaluated on first use: ∇f0 = (−1, 1), ∇f1 = (1, 2).
  EXPECT_EQ(Eigen::MatrixXd(*replica.objectivesGradients()), (Eigen::MatrixXd(2, 2) << -1, 1, 1, 2).finished());

  // A move to a point outside the box stores the clamped point; a vector handed out before
  // keeps its values.
  const ConstVectorPtr before = replica.objectivesValues();
  replica.setCurrentPoint(vec({3, 0.5}), true);
  EXPECT_EQ(*replica.currentPoint(), vec({2, 0.5}));
  EXPECT_EQ(*before, TwoObjectives::f(x0));
  const ConstVectorPtr after = replica.objectivesValues();
  EXPECT_EQ(*after, TwoObjectives::f(vec({2, 0.5})));
  // The same clamped point keeps the caches; the unclamped one is not served from them.
  const int calls = fx.problem->objectiveCalls;
  replica.setCurrentPoint(vec({2.5, 0.5}), true);
  EXPECT_EQ(replica.objectivesValues(), after);
  EXPECT_EQ(fx.problem->objectiveCalls, calls);
  // The underlying adapter did not move.
  EXPECT_EQ(*fx.mop->currentPoint(), x0);

  // A given start point is taken unchanged, even outside the box, with empty caches.
  MOPreplicaAdapter started(testing::options(), fx.mop, vec({-3, 0}));
  EXPECT_EQ(*started.currentPoint(), vec({-3, 0}));
}

TEST(MOPreplicaAdapter, OwnBoundsAdoptedStateAndFrame) {
  Fixture fx;
  MOPreplicaAdapter replica(testing::options(), fx.mop);
  (*replica.mutableConstraintsLowerBounds())[0] = -5;
  EXPECT_EQ((*replica.constraintsLowerBounds())[0], -5);
  EXPECT_EQ((*fx.mop->constraintsLowerBounds())[0], -1);

  // Without framed gradients the frame is left alone.
  const double trust = replica.frameTrust();
  replica.resetFrame(0.9, false);
  EXPECT_EQ(replica.frameTrust(), trust);
  EXPECT_FALSE(replica.shrinkFrameTrust());

  // A design of another length, or a worse one, is refused; a better one is taken with the
  // values it exports and nothing else.
  Fixture other;
  MOPreplicaAdapter source(testing::options(), other.mop, vec({-2, -2}));  // c0 = −4: infeasible
  source.objectivesValues();
  replica.adoptState(source);
  EXPECT_EQ(*replica.currentPoint(), vec({0.5, 0.5}));
  source.setCurrentPoint(vec({0.75, 0.25}), true);  // f = (0.125, 1.25) dominates (0.5, 1.5)
  source.objectivesValues();
  const int constraintCalls = fx.problem->constraintCalls;
  replica.adoptState(source);
  EXPECT_EQ(*replica.currentPoint(), vec({0.75, 0.25}));
  // The source exported no constraint values: the comparison evaluated them once, and the
  // replica keeps them with the objectives it was given.
  EXPECT_EQ(fx.problem->constraintCalls, constraintCalls + 1);
  Eigen::VectorXd x, f, c;
  GradientMatrix G, J;
  replica.exportState(x, f, G, c, J);
  EXPECT_EQ(f, TwoObjectives::f(vec({0.75, 0.25})));
  EXPECT_EQ(c, TwoObjectives::c(vec({0.75, 0.25})));
  EXPECT_EQ(G.nonZeros(), 0);
  replica.constraintsValues();
  EXPECT_EQ(fx.problem->constraintCalls, constraintCalls + 1);
}

TEST(MOPreplicaAdapter, PointGradientsFromTheCacheOverwriteTheCallersEntries) {
  Fixture fx;
  MOPreplicaAdapter replica(testing::options(), fx.mop);
  replica.objectivesGradients();
  // The caller's matrix holds a stale entry where the cache has none in that column count:
  // stored values are zeroed, then the cache is written.
  GradientMatrix out(2, 3);
  out.insert(0, 0) = 7;
  out.insert(1, 2) = 9;  // beyond the replica's columns: kept
  replica.evaluateObjectivesGradients(vec({0.5, 0.5}), out, replica.getDiffParameters());
  EXPECT_EQ(out.coeff(0, 0), -1);
  EXPECT_EQ(out.coeff(1, 1), 2);
  EXPECT_EQ(out.coeff(1, 2), 9);
}

}  // namespace
}  // namespace qx::opt
