#include "opt/nlp/NLPreplicaAdapter.h"

#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::opt {
namespace {

using testing::chain;
using testing::vec;
using testing::weightedF;

// f = f0 + f1 = (x0 − 1)² + x1² + x0 + 2 x1, c = (x0 + x1, x0 x1), analytic gradients;
// the source stands at (0.5, 0.5).
TEST(NLPreplicaAdapter, WithoutAStartPointItTakesTheSourcesCurrentValues) {
  testing::CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  const int objectives = ch.under->objectiveCalls, constraints = ch.under->constraintCalls;
  const auto source = ch.nlp;
  NLPreplicaAdapter replica(testing::options(), source);
  EXPECT_EQ(*replica.currentPoint(), vec({0.5, 0.5}));
  EXPECT_EQ(replica.dimension(), 2);
  EXPECT_EQ(replica.constraintsNumber(), 2);
  // The exported state carries the copied values, no gradient yet.
  Eigen::VectorXd x, f, c;
  GradientMatrix g, j;
  replica.exportState(x, f, g, c, j);
  EXPECT_EQ(x, vec({0.5, 0.5}));
  EXPECT_EQ(f, vec({2.0}));
  EXPECT_EQ(c, vec({1.0, 0.25}));
  EXPECT_EQ(g.rows(), 0);
  EXPECT_DOUBLE_EQ(replica.currentObjectiveValue(), 2.0);
  EXPECT_EQ(*replica.constraintsValues(), vec({1.0, 0.25}));
  EXPECT_EQ(ch.under->objectiveCalls, objectives);
  EXPECT_EQ(ch.under->constraintCalls, constraints);
  // Gradients on the first request, then from the cache.
  const Eigen::VectorXd gradient = *replica.objectiveGradient();
  EXPECT_NEAR((gradient - vec({0, 3})).norm(), 0.0, 1e-12);
  const int gradients = ch.under->gradientCalls;
  replica.objectiveGradient();
  Eigen::VectorXd again;
  replica.evaluateObjectiveGradient(vec({0.5, 0.5}), again, DiffParameters());
  EXPECT_EQ(again, gradient);
  EXPECT_EQ(ch.under->gradientCalls, gradients);
}

TEST(NLPreplicaAdapter, EvaluatesAtItsOwnPointWithoutMovingTheSource) {
  testing::CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  NLPreplicaAdapter replica(testing::options(), ch.nlp, vec({3, 0.25}));  // outside the box
  // Kept unclamped until the first move; only the point is exported.
  EXPECT_EQ(*replica.currentPoint(), vec({3, 0.25}));
  Eigen::VectorXd x, f, c;
  GradientMatrix g, j;
  replica.exportState(x, f, g, c, j);
  EXPECT_EQ(x, vec({3, 0.25}));
  EXPECT_EQ(f.size(), 0);
  EXPECT_EQ(c.size(), 0);

  replica.setCurrentPoint(vec({1, 0.25}), true);
  const Eigen::VectorXd p = vec({1, 0.25});
  const int before = ch.under->constraintCalls;
  EXPECT_EQ(*replica.constraintsValues(), vec({1.25, 0.25}));
  EXPECT_EQ(ch.under->constraintCalls, before + 1);
  Eigen::VectorXd out(2);
  replica.evaluateConstraints(p, out);
  EXPECT_EQ(ch.under->constraintCalls, before + 1);
  Eigen::VectorXd ulp = p;
  ulp[1] = std::nextafter(ulp[1], 1.0);
  replica.evaluateConstraints(ulp, out);
  EXPECT_EQ(ch.under->constraintCalls, before + 2);
  EXPECT_DOUBLE_EQ(replica.currentObjectiveValue(), weightedF(p, vec({1, 1})));
  // The source has not moved.
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0.5, 0.5}));
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), 2.0);

  // Outside the box the clamped point; the same clamped point again keeps the caches.
  replica.setCurrentPoint(vec({5, 0.25}), true);
  EXPECT_EQ(*replica.currentPoint(), vec({2, 0.25}));
  replica.constraintsValues();
  const int clamped = ch.under->constraintCalls;
  replica.setCurrentPoint(vec({7, 0.25}), true);
  replica.constraintsValues();
  EXPECT_EQ(ch.under->constraintCalls, clamped);

  // A NaN in the current point never matches: every request goes to the source.
  replica.setCurrentPoint(vec({testing::kNaN, 0.25}), true);
  const int nan = ch.under->constraintCalls;
  replica.evaluateConstraints(*replica.currentPoint(), out);
  EXPECT_EQ(ch.under->constraintCalls, nan + 1);
}

TEST(NLPreplicaAdapter, HandsABetterDesignToTheSourceAndRefusesWorseOnes) {
  testing::CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  auto replica = std::make_shared<NLPreplicaAdapter>(testing::options(), ch.nlp);
  // f(0, −0.5) = 1 + 0.25 − 1 = 0.25 < 2, feasible (c = (−0.5, 0)).
  replica->setCurrentPoint(vec({0, -0.5}), true);
  replica->currentObjectiveValue();
  replica->constraintsValues();
  replica->pushStateDown();
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0, -0.5}));
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), 0.25);

  // A worse design (f(1, 1) = 5 at equal feasibility) is not taken, nor one of another
  // dimension.
  auto other = std::make_shared<NLPreplicaAdapter>(testing::options(), ch.nlp, vec({0.5, 0.2}));
  other->adoptState(*replica);
  EXPECT_EQ(*other->currentPoint(), vec({0, -0.5}));
  EXPECT_DOUBLE_EQ(other->currentObjectiveValue(), 0.25);
  auto worse = std::make_shared<NLPreplicaAdapter>(testing::options(), ch.nlp, vec({0.5, 0.5}));
  worse->currentObjectiveValue();
  worse->constraintsValues();
  other->adoptState(*worse);
  EXPECT_EQ(*other->currentPoint(), vec({0, -0.5}));
  auto narrow =
      std::make_shared<testing::FakeNLPAdapter>(vec({0}), vec({1}), [](const Eigen::VectorXd&) { return -9.0; });
  other->adoptState(*narrow);
  EXPECT_EQ(*other->currentPoint(), vec({0, -0.5}));
}

TEST(NLPreplicaAdapter, OwnHessiansDenseUpToTheLimitAndFreshFrames) {
  testing::CapturedLog log;
  const auto source = [](int n) {
    auto a = std::make_shared<testing::FakeNLPAdapter>(Eigen::VectorXd::Zero(n), Eigen::VectorXd::Ones(n),
                                                       [](const Eigen::VectorXd& x) { return x.sum(); });
    a->setConstraints(vec({0}), vec({1}), vec({0}), [](const Eigen::VectorXd& x) { return vec({x[0]}); });
    return a;
  };
  NLPreplicaAdapter small(testing::options(), source(300));
  EXPECT_FALSE(small.objectiveHessianIsLimitedMemory());
  EXPECT_FALSE(small.constraintHessianIsLimitedMemory());
  NLPreplicaAdapter large(testing::options(), source(301));
  EXPECT_TRUE(large.objectiveHessianIsLimitedMemory());
  EXPECT_TRUE(large.constraintHessianIsLimitedMemory());
  // Without framed derivatives the frame is left alone, and a shrink reports false.
  EXPECT_FALSE(small.framedDerivatives());
  const double trust = small.frameTrust();
  small.resetFrame(0.5, false);
  EXPECT_EQ(small.frameTrust(), trust);
  EXPECT_FALSE(small.shrinkFrameTrust());

  // A fixed scheme is inherited.
  auto fixed = source(2);
  fixed->markSchemeFixed(true);
  NLPreplicaAdapter replica(testing::options(), fixed);
  EXPECT_TRUE(replica.isDiffSchemeFixed());
  EXPECT_EQ(replica.getDiffScheme(), fixed->getDiffScheme());
  Eigen::VectorXd scalesX, scalesF;
  replica.collectScaleFactors(scalesX, scalesF);
  EXPECT_EQ(scalesX.size(), 2);
  EXPECT_EQ(scalesF.size(), 1);
}

}  // namespace
}  // namespace qx::opt
