#include "opt/nlp/NLPAdapter.h"

#include "opt/common/OptException.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::CapturedLog;
using testing::vec;
using testing::whatOf;

using testing::chain;
using testing::Chain;
using testing::Counting;
using testing::kNaN;
using testing::mopOver;
using testing::options;
using testing::TwoObjectives;
using testing::weightedF;

TEST(NLPAdapter, ScalarizesTheUnderlyingObjectivesWithAbsoluteWeights) {
  CapturedLog log;
  auto ch = chain(true, vec({2, -3}));
  ASSERT_EQ(ch.mop->archiveType(), MOPAdapter::NONE);
  EXPECT_EQ(ch.nlp->weights(), vec({2, 3}));
  EXPECT_EQ(ch.nlp->dimension(), 2);
  EXPECT_EQ(ch.nlp->constraintsNumber(), 2);
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0.5, 0.5}));
  // F = 2 f0 + 3 f1 = 2 · 0.5 + 3 · 1.5.
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), 5.5);
  const Eigen::VectorXd y = vec({1.5, -1});
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveValue(y), weightedF(y, vec({2, 3})));
  EXPECT_EQ(*ch.nlp->constraintsValues(), vec({1, 0.25}));

  // Analytic gradients: ∇F = Jᵀ w, at the current point and elsewhere.
  EXPECT_TRUE(ch.nlp->hasAnalyticObjectiveGradient());
  EXPECT_EQ(*ch.nlp->objectiveGradient(), vec({2 * -1.0 + 3, 2 * 1.0 + 6}));
  Eigen::VectorXd g;
  ch.nlp->evaluateObjectiveGradient(y, g, ch.nlp->getDiffParameters());
  EXPECT_EQ(g, vec({2 * 1.0 + 3, 2 * -2.0 + 6}));
  GradientMatrix jc;
  ch.nlp->evaluateConstraintsGradients(y, jc, ch.nlp->getDiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(jc), (Eigen::MatrixXd(2, 2) << 1, 1, -1, 1.5).finished());
  EXPECT_EQ(ch.nlp->derivativeAccuracy(), 2.220446049250313e-28);
  // The current point of neither adapter moved.
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0.5, 0.5}));
  EXPECT_EQ(*ch.mop->currentPoint(), vec({0.5, 0.5}));
}

TEST(NLPAdapter, NumericalGradientsOfTheWeightedObjectiveAndTheConstraints) {
  CapturedLog log;
  auto ch = chain(false, vec({1, 1}));
  EXPECT_TRUE(ch.nlp->hasObjectiveGradient());
  EXPECT_FALSE(ch.nlp->hasAnalyticObjectiveGradient());
  EXPECT_FALSE(ch.nlp->hasFramedObjectiveGradient());
  EXPECT_EQ(ch.nlp->derivativeAccuracy(), 2.220446049250313e-12);
  const Eigen::VectorXd g = *ch.nlp->objectiveGradient();
  EXPECT_NEAR(g[0], -1 + 1, 1e-5);
  EXPECT_NEAR(g[1], 1 + 2, 1e-5);
  const GradientMatrix jc = *ch.nlp->constraintsGradients();
  EXPECT_NEAR(jc.coeff(0, 0), 1, 1e-6);
  EXPECT_NEAR(jc.coeff(1, 0), 0.5, 1e-5);
  EXPECT_NEAR(jc.coeff(1, 1), 0.5, 1e-5);
}

TEST(NLPAdapter, ConstructionRefusesWhatItCannotPose) {
  CapturedLog log;
  const auto o = options();
  struct Case {
    const char* name;
    std::function<void(TwoObjectives&)> setup;
    Eigen::VectorXd weights;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no objectives", [](TwoObjectives& p) { p.m = 0; }, Eigen::VectorXd(), "NLP adapter does not support CSP!"},
      {"too few weights", [](TwoObjectives&) {}, vec({1}), "Illegal scalarization coefficients"},
      {"no weights", [](TwoObjectives&) {}, Eigen::VectorXd(), "Illegal scalarization coefficients"},
      {"undefined start", [](TwoObjectives& p) { p.nanObjective = true; }, vec({1, 1}), "Construction failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = std::make_shared<TwoObjectives>(true);
    c.setup(*problem);
    std::shared_ptr<MOPAdapter> mop;
    if (!problem->nanObjective) mop = mopOver(problem, o);
    if (problem->nanObjective) {
      // The multi-objective adapter refuses an undefined start itself; build it on a
      // defined one and break the objective afterwards.
      problem->nanObjective = false;
      mop = mopOver(problem, o);
      problem->nanObjective = true;
      mop->setCurrentPoint(vec({0, 0}), true);
    }
    const std::string what = whatOf<std::exception>([&] { NLPAdapter(o, mop, c.weights); });
    EXPECT_EQ(what, c.message);
  }
  EXPECT_EQ(whatOf<InvalidProblem>([&] { NLPAdapter(o, nullptr, vec({1})); }),
            "NLP adapter needs an underlying adapter");
  // The kinds of the refusals.
  auto csp = std::make_shared<TwoObjectives>(true);
  csp->m = 0;
  EXPECT_THROW(NLPAdapter(o, mopOver(csp, o), Eigen::VectorXd()), Exception);
  EXPECT_THROW(NLPAdapter(o, mopOver(std::make_shared<TwoObjectives>(true), o), vec({1})), InvalidProblem);
}

TEST(NLPAdapter, LinearityAndZeroWeights) {
  CapturedLog log;
  // f0 QUADRATIC, f1 LINEAR: only objectives with a weight count.
  EXPECT_EQ(chain(true, vec({0, 1})).nlp->objectiveLinearity().value(), ExternalUserProblemEnums::LINEAR);
  EXPECT_EQ(chain(true, vec({1, 1})).nlp->objectiveLinearity().value(), ExternalUserProblemEnums::QUADRATIC);

  auto ch = chain(false, vec({0, 0}));
  EXPECT_TRUE(ch.nlp->zeroWeights());
  const int calls = ch.under->objectiveCalls;
  EXPECT_EQ(ch.nlp->currentObjectiveValue(), 0.0);
  EXPECT_EQ(ch.nlp->objectiveValue(vec({1, 1})), 0.0);
  EXPECT_EQ(*ch.nlp->objectiveGradient(), vec({0, 0}));
  Eigen::VectorXd g;
  ch.nlp->evaluateObjectiveGradient(vec({1, 1}), g, DiffParameters());
  EXPECT_EQ(g, vec({0, 0}));
  EXPECT_EQ(ch.under->objectiveCalls, calls);
  EXPECT_TRUE(ch.nlp->hasObjectiveGradient());
  EXPECT_TRUE(ch.nlp->hasAnalyticObjectiveGradient());
  EXPECT_FALSE(ch.nlp->hasFramedObjectiveGradient());
  EXPECT_TRUE(ch.nlp->objectiveIsSmooth());
  EXPECT_EQ(ch.nlp->objectiveTolerance(), 0.0);
}

TEST(NLPAdapter, CachesAnswerAtTheCurrentPointAndMovesDropThem) {
  CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  Counting& p = *ch.under;
  const int objectives = p.objectiveCalls, constraints = p.constraintCalls;
  // The constructor filled the values at the current point.
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), 2.0);
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveValue(vec({0.5, 0.5})), 2.0);
  EXPECT_EQ((*ch.nlp->constraintsValues())[0], 1.0);
  EXPECT_EQ(p.objectiveCalls, objectives);
  EXPECT_EQ(p.constraintCalls, constraints);
  // A gradient is computed once per point.
  ch.nlp->objectiveGradient();
  ch.nlp->objectiveGradient();
  Eigen::VectorXd g;
  ch.nlp->evaluateObjectiveGradient(vec({0.5, 0.5}), g, DiffParameters());
  EXPECT_EQ(p.gradientCalls, 1);

  // Outside the box the clamped point is stored; setting it again keeps every cache.
  ch.nlp->setCurrentPoint(vec({3, -0.5}), true);
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({2, -0.5}));
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), weightedF(vec({2, -0.5}), vec({1, 1})));
  ch.nlp->objectiveGradient();
  const int afterMove = p.objectiveCalls;
  EXPECT_EQ(p.gradientCalls, 2);
  ch.nlp->setCurrentPoint(vec({5, -0.5}), true);
  ch.nlp->currentObjectiveValue();
  ch.nlp->objectiveGradient();
  EXPECT_EQ(p.objectiveCalls, afterMove);
  EXPECT_EQ(p.gradientCalls, 2);

  // A value elsewhere while the cache is not valid leaves it not valid.
  ch.nlp->setCurrentPoint(vec({1, 1}), true);
  const int before = p.objectiveCalls;
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveValue(vec({0, 0})), weightedF(vec({0, 0}), vec({1, 1})));
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), weightedF(vec({1, 1}), vec({1, 1})));
  EXPECT_EQ(p.objectiveCalls, before + 2);
  // Constraints at the current point with a cache not valid are evaluated, not cached.
  Eigen::VectorXd c;
  const int cBefore = p.constraintCalls;
  ch.nlp->evaluateConstraints(vec({1, 1}), c);
  EXPECT_EQ(c, vec({2, 1}));
  ch.nlp->constraintsValues();
  EXPECT_EQ(p.constraintCalls, cBefore + 2);
  ch.nlp->constraintsValues();
  ch.nlp->evaluateConstraints(vec({1, 1}), c);
  EXPECT_EQ(p.constraintCalls, cBefore + 2);

  // A caller's pointer keeps its values when the point moves.
  const ConstVectorPtr held = ch.nlp->currentPoint();
  ch.nlp->setCurrentPoint(vec({-1, 0}), true);
  EXPECT_EQ(*held, vec({1, 1}));
}

TEST(NLPAdapter, CachedConstraintGradientsKeepTheCallersExtraColumns) {
  CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  ch.nlp->constraintsGradients();
  // A matrix of an adapter above with a third variable.
  GradientMatrix j(2, 3);
  j.insert(0, 0) = 7;
  j.insert(0, 2) = 9;
  j.insert(1, 2) = -4;
  j.makeCompressed();
  ch.nlp->evaluateConstraintsGradients(vec({0.5, 0.5}), j, DiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(j), (Eigen::MatrixXd(2, 3) << 1, 1, 9, 0.5, 0.5, -4).finished());
  // Into an empty matrix: exactly the cached entries.
  GradientMatrix empty;
  ch.nlp->evaluateConstraintsGradients(vec({0.5, 0.5}), empty, DiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(empty), (Eigen::MatrixXd(2, 2) << 1, 1, 0.5, 0.5).finished());
}

TEST(NLPAdapter, AnArchiveServesStoredDesignsAndKeepsOnlyFiniteOnes) {
  CapturedLog log;
  auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  auto ch = chain(true, vec({1, 2}), 2, options(), archive);
  Counting& p = *ch.under;
  // The starting design went into the archive.
  EXPECT_EQ(archive->size(), 1);
  // A stored design with its objective values answers without evaluation.
  DesignArchiveEntry stored(vec({1, -1}), vec({10, 20}), Eigen::VectorXd());
  archive->insert(stored);
  const int calls = p.objectiveCalls;
  EXPECT_EQ(ch.nlp->objectiveValue(vec({1, -1})), 50.0);
  EXPECT_EQ(p.objectiveCalls, calls);
  // Its missing constraint values are evaluated and stored with it.
  Eigen::VectorXd c;
  ch.nlp->evaluateConstraints(vec({1, -1}), c);
  DesignArchiveEntry found;
  ASSERT_TRUE(archive->findPoint(found, DesignArchiveEntry(vec({1, -1}))));
  EXPECT_EQ(found.c, vec({0, -1}));
  EXPECT_EQ(found.f, vec({10, 20}));
  // A new design is evaluated once and stored.
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveValue(vec({0, 0})), weightedF(vec({0, 0}), vec({1, 2})));
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveValue(vec({0, 0})), weightedF(vec({0, 0}), vec({1, 2})));
  EXPECT_EQ(p.objectiveCalls, calls + 1);
  const int size = archive->size();
  // A non-finite value is returned and cached but never stored.
  ch.problem->nanObjective = true;
  ch.nlp->setCurrentPoint(vec({-1, -1}), true);
  EXPECT_TRUE(std::isnan(ch.nlp->currentObjectiveValue()));
  EXPECT_TRUE(std::isnan(ch.nlp->currentObjectiveValue()));
  EXPECT_EQ(p.objectiveCalls, calls + 2);
  EXPECT_EQ(archive->size(), size);
  EXPECT_FALSE(archive->findPoint(found, DesignArchiveEntry(vec({-1, -1}))));
}

TEST(NLPAdapter, SetCurrentDesignTakesTheRecordsValuesOnlyAtItsExactPoint) {
  CapturedLog log;
  auto problem = std::make_shared<TwoObjectives>(true);
  problem->m = 1;
  problem->linearity = {1};
  const auto o = options();
  auto nlp = std::make_shared<NLPAdapter>(o, mopOver(problem, o), vec({2}));
  const int objectives = problem->objectiveCalls, constraints = problem->constraintCalls;
  // Records of this adapter hold F = 2 f0.
  nlp->setCurrentDesign(DesignArchiveEntry(vec({1, 0}), vec({6}), vec({0.3, 0.4})));
  EXPECT_EQ(nlp->currentObjectiveValue(), 6.0);
  EXPECT_EQ(*nlp->constraintsValues(), vec({0.3, 0.4}));
  EXPECT_EQ(problem->objectiveCalls.load(), objectives);
  EXPECT_EQ(problem->constraintCalls.load(), constraints);
  // A record outside the box is clamped and its values are not taken.
  nlp->setCurrentDesign(DesignArchiveEntry(vec({3, 0}), vec({6}), vec({0.3, 0.4})));
  EXPECT_EQ(*nlp->currentPoint(), vec({2, 0}));
  EXPECT_EQ(nlp->currentObjectiveValue(), 2.0);
  EXPECT_EQ(*nlp->constraintsValues(), vec({2, 0}));
}

TEST(NLPAdapter, HessianApproximationsFollowTheDimensionLimit) {
  CapturedLog log;
  // f0 + f1 has the Hessian diag(2, 2): one BFGS update along a coordinate satisfies the
  // secant condition B s = y.
  auto dense = chain(true, vec({1, 1}));
  NLPAdapter& a = *dense.nlp;
  EXPECT_FALSE(a.objectiveHessianIsLimitedMemory());
  EXPECT_TRUE(a.objectiveHessianIsDense());
  EXPECT_TRUE(a.objectiveHessianIsPositiveDefinite());
  EXPECT_EQ(*a.objectiveHessian(), Eigen::MatrixXd::Identity(2, 2));
  const Eigen::VectorXd s = vec({0.5, 0});
  const Eigen::VectorXd y = vec({1, 0});  // a zero entry is passed on as stored
  a.updateObjectiveHessian(s, y, 0.0);
  EXPECT_TRUE(a.hasObjectiveHessian());
  Eigen::VectorXd v = s;
  a.multiplyByObjectiveHessian(v);
  EXPECT_NEAR((v - y).norm(), 0.0, 1e-12);
  v = y;
  a.multiplyByObjectiveInverseHessian(v);
  EXPECT_NEAR((v - s).norm(), 0.0, 1e-12);
  a.resetObjectiveHessian();
  EXPECT_EQ(*a.objectiveHessian(), Eigen::MatrixXd::Identity(2, 2));

  // Constraints: SR1, one function each; c1 = x0 x1 has the Hessian [[0, 1], [1, 0]].
  EXPECT_FALSE(a.constraintHessianIsPositiveDefinite(1));
  EXPECT_FALSE(a.constraintHessianIsLimitedMemory());
  const Eigen::VectorXd sc = vec({0.5, 0.5});
  GradientMatrix changes(2, 2);
  changes.insert(0, 0) = 0;  // c0 is linear
  changes.insert(1, 0) = 0.5;
  changes.insert(1, 1) = 0.5;
  changes.makeCompressed();
  a.updateConstraintsHessians(sc, changes, 0.0);
  EXPECT_TRUE(a.hasConstraintHessian(1));
  EXPECT_FALSE(a.hasConstraintHessian(0));
  v = sc;
  a.multiplyByConstraintHessian(v, 1);
  EXPECT_NEAR((v - vec({0.5, 0.5})).norm(), 0.0, 1e-12);

  // Above "matrix_hessian_max_size" the limited-memory kinds, which hand out no matrices.
  const auto o = options();
  o->setValue<int>("/Adapters/matrix_hessian_max_size", 1);
  auto limited = chain(true, vec({1, 1}), 2, o);
  EXPECT_TRUE(limited.nlp->objectiveHessianIsLimitedMemory());
  EXPECT_TRUE(limited.nlp->constraintHessianIsLimitedMemory());
  EXPECT_FALSE(limited.nlp->objectiveHessianIsDense());
  EXPECT_EQ(whatOf<std::exception>([&] { limited.nlp->objectiveHessian(); }), "Should not ask");
  EXPECT_EQ(whatOf<std::exception>([&] { limited.nlp->constraintInverseHessian(0); }), "Should not ask");
  // Two pairs of the quadratic f0 + f1: the limited-memory BFGS product reproduces them.
  limited.nlp->updateObjectiveHessian(vec({0.5, 0}), vec({1, 0}), 0.0);
  limited.nlp->updateObjectiveHessian(vec({0, 0.25}), vec({0, 0.5}), 0.0);
  v = vec({0, 0.25});
  limited.nlp->multiplyByObjectiveHessian(v);
  EXPECT_NEAR((v - vec({0, 0.5})).norm(), 0.0, 1e-12);

  // Without constraints there is no constraint updater.
  auto free = chain(true, vec({1, 1}), 0);
  EXPECT_FALSE(free.nlp->hasConstraintHessian(0));
  EXPECT_FALSE(free.nlp->constraintHessianIsLimitedMemory());
  EXPECT_EQ(whatOf<std::exception>([&] { free.nlp->resetConstraintsHessians(); }),
            "Should not ask, this is default unconstrained problem");
}

TEST(NLPAdapter, PropertiesComeFromTheCopiesTheWeightsAndTheUnderlyingAdapter) {
  CapturedLog log;
  auto ch = chain(true, vec({1, 3}));
  const Eigen::VectorXd t = *ch.mop->objectivesTolerances();
  EXPECT_DOUBLE_EQ(ch.nlp->objectiveTolerance(), std::sqrt(std::pow(t[0], 2) + std::pow(3 * t[1], 2)) / std::sqrt(2.0));
  EXPECT_EQ(*ch.nlp->lowerBounds(), vec({-2, -2}));
  EXPECT_EQ(*ch.nlp->constraintsUpperBounds(), *ch.mop->constraintsUpperBounds());
  EXPECT_EQ(ch.nlp->constraintsLinearity()->size(), 2u);
  EXPECT_TRUE(ch.nlp->constraintsAvailable());
  EXPECT_EQ(ch.nlp->constraintsLowerTolerances(), ch.mop->constraintsLowerTolerances());

  // Scale factors: n / Σ (w_i / s_i) times the given objective scale.
  Eigen::VectorXd xs, fs, perObjective = Eigen::VectorXd::Ones(2), mopXs;
  ch.mop->collectScaleFactors(mopXs, perObjective);
  ch.nlp->collectScaleFactors(xs, fs);
  EXPECT_EQ(xs, mopXs);
  ASSERT_EQ(fs.size(), 1);
  EXPECT_DOUBLE_EQ(fs[0], 2.0 / (1 / perObjective[0] + 3 / perObjective[1]));

  // The caller's copy of the constraint bounds changes this adapter's only.
  const ConstVectorPtr before = ch.nlp->constraintsUpperBounds();
  (*ch.nlp->mutableConstraintsUpperBounds())[0] = 0.5;
  EXPECT_EQ((*ch.nlp->constraintsUpperBounds())[0], 0.5);
  EXPECT_EQ((*before)[0], 1.0);
  EXPECT_EQ((*ch.mop->constraintsUpperBounds())[0], 1.0);
}

// An adapter above the NLP adapter that exports a design in the NLP adapter's terms.
class Exporter : public testing::FakeNLPAdapter {
 public:
  Exporter(Eigen::VectorXd x, double f, Eigen::VectorXd c)
      : FakeNLPAdapter(vec({-2, -2}), vec({2, 2}), [](const Eigen::VectorXd&) { return 0.0; }),
        x_(std::move(x)),
        f_(f),
        c_(std::move(c)) {}
  void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix&, Eigen::VectorXd& c,
                   GradientMatrix&) override {
    x = x_;
    f = vec({f_});
    c = c_;
  }

 private:
  Eigen::VectorXd x_;
  double f_;
  Eigen::VectorXd c_;
};

TEST(NLPAdapter, StateExchangeWithTheAdaptersAroundIt) {
  CapturedLog log;
  auto ch = chain(true, vec({1, 1}));
  Counting& p = *ch.under;

  // Export: the point always, values from valid caches only.
  Eigen::VectorXd x, f, c;
  GradientMatrix j, jc;
  ch.nlp->exportState(x, f, j, c, jc);
  EXPECT_EQ(x, vec({0.5, 0.5}));
  EXPECT_EQ(f, TwoObjectives::f(x));
  EXPECT_EQ(c, vec({1, 0.25}));
  EXPECT_EQ(j.nonZeros(), 0);
  EXPECT_EQ(jc.nonZeros(), 0);

  // A better design from above is taken with its constraint values; the objective is
  // evaluated again.
  Exporter better(vec({0.9, 0.0}), weightedF(vec({0.9, 0.0}), vec({1, 1})), vec({0.7, 0.125}));
  ch.nlp->adoptState(better);
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0.9, 0.0}));
  const int cBefore = p.constraintCalls, fBefore = p.objectiveCalls;
  EXPECT_EQ(*ch.nlp->constraintsValues(), vec({0.7, 0.125}));
  EXPECT_EQ(p.constraintCalls, cBefore);
  EXPECT_DOUBLE_EQ(ch.nlp->currentObjectiveValue(), weightedF(vec({0.9, 0.0}), vec({1, 1})));
  EXPECT_EQ(p.objectiveCalls, fBefore + 1);
  // A worse one, or one of another length, changes nothing.
  Exporter worse(vec({-1, -1}), 100.0, vec({-2, 1}));
  ch.nlp->adoptState(worse);
  Exporter shorter(vec({0.9}), -100.0, vec({0, 0}));
  ch.nlp->adoptState(shorter);
  EXPECT_EQ(*ch.nlp->currentPoint(), vec({0.9, 0.0}));
  EXPECT_EQ(p.objectiveCalls, fBefore + 1);

  // Down the chain: the multi-objective adapter takes the better design with its values.
  ASSERT_EQ(*ch.mop->currentPoint(), vec({0.5, 0.5}));
  ch.nlp->objectiveGradient();
  ch.nlp->pushStateDown();
  EXPECT_EQ(*ch.mop->currentPoint(), vec({0.9, 0.0}));
  EXPECT_EQ(*ch.mop->objectivesValues(), TwoObjectives::f(vec({0.9, 0.0})));
  // The final report hands the state down first.
  ch.nlp->setCurrentPoint(vec({1, 0}), true);
  StatusRecord record;
  ch.nlp->flushQueries(record);
  EXPECT_EQ(*ch.mop->currentPoint(), vec({1, 0}));
  // Frame trust: the underlying adapter's becomes twice this adapter's.
  ch.nlp->resetFrame(0.3, false);  // no framed gradients: nothing changes
  EXPECT_EQ(ch.nlp->frameTrust(), 0.25);
  ch.nlp->shrinkFrameTrust();
  ch.nlp->propagateFrameTrust();
  EXPECT_EQ(ch.under->frameTrust(), 2 * 0.0625);
}

TEST(NLPAdapter, SchemeChangesDropOnlyNumericalGradients) {
  CapturedLog log;
  auto numerical = chain(false, vec({1, 1}));
  Counting& p = *numerical.under;
  numerical.nlp->objectiveGradient();
  numerical.nlp->constraintsGradients();
  numerical.nlp->setDiffScheme(DIFF_SECOND, false);  // stored, caches kept
  numerical.nlp->objectiveGradient();
  numerical.nlp->constraintsGradients();
  EXPECT_EQ(p.gradientCalls, 1);
  EXPECT_EQ(p.constraintGradientCalls, 1);
  EXPECT_EQ(numerical.nlp->getDiffScheme().value(), DIFF_SECOND);
  numerical.nlp->setDiffScheme(DIFF_FIRST, true);
  numerical.nlp->objectiveGradient();
  numerical.nlp->constraintsGradients();
  EXPECT_EQ(p.gradientCalls, 2);
  EXPECT_EQ(p.constraintGradientCalls, 2);

  auto analytic = chain(true, vec({1, 1}));
  analytic.nlp->objectiveGradient();
  analytic.nlp->setDiffScheme(DIFF_SECOND, true);
  analytic.nlp->objectiveGradient();
  EXPECT_EQ(analytic.under->gradientCalls, 1);

  // Without framed gradients the frame operations leave the caches; the trust still shrinks.
  EXPECT_FALSE(numerical.nlp->framedGradientsInUse());
  EXPECT_FALSE(numerical.nlp->shrinkFrameTrust());
  EXPECT_EQ(numerical.nlp->frameTrust(), 0.0625);
  numerical.nlp->objectiveGradient();
  EXPECT_EQ(p.gradientCalls, 2);
}

TEST(NLPAdapter, UncertaintyOfTheWeightedObjective) {
  CapturedLog log;
  auto problem = std::make_shared<TwoObjectives>(true);
  problem->uncertain = true;
  const auto o = options();
  auto mop = mopOver(problem, o);
  auto under = std::make_shared<Counting>(mop);
  NLPAdapter nlp(o, under, vec({2, -1}));
  ASSERT_TRUE(nlp.objectiveIsUncertain());
  const auto expected = [&](const Eigen::VectorXd& x) {
    Eigen::VectorXd u;
    mop->evaluateObjectivesUncertainties(x, u);
    return std::sqrt(std::pow(2 * u[0], 2) + std::pow(u[1], 2));
  };
  EXPECT_DOUBLE_EQ(nlp.currentObjectiveUncertainty(), expected(vec({0.5, 0.5})));
  EXPECT_DOUBLE_EQ(nlp.objectiveUncertainty(vec({0.5, 0.5})), expected(vec({0.5, 0.5})));
  EXPECT_EQ(under->uncertaintyCalls, 1);
  EXPECT_DOUBLE_EQ(nlp.objectiveUncertainty(vec({-1, 0})), expected(vec({-1, 0})));
  EXPECT_EQ(under->uncertaintyCalls, 2);
}

TEST(NLPAdapter, ExchangedStateCarriesValidGradientsAndTagsCarryPerObjectiveValues) {
  CapturedLog log;
  auto ch = chain(true, vec({1, 2}));
  ch.nlp->objectiveGradient();
  ch.nlp->constraintsGradients();
  Eigen::VectorXd x, f, c;
  GradientMatrix j, jc;
  ch.nlp->exportState(x, f, j, c, jc);
  EXPECT_EQ(Eigen::MatrixXd(j), (Eigen::MatrixXd(2, 2) << -1, 1, 1, 2).finished());
  EXPECT_EQ(Eigen::MatrixXd(jc), (Eigen::MatrixXd(2, 2) << 1, 1, 0.5, 0.5).finished());

  // A second adapter over the same problem takes these gradients with the design.
  auto other = chain(true, vec({1, 2}));
  other.nlp->setCurrentPoint(vec({1, 1}), true);
  // (0.5, 0.5) is better than (1, 1) for F = f0 + 2 f1: 0.5 + 3 against 1 + 6.
  class Source : public Exporter {
   public:
    Source(const Eigen::VectorXd& x, double f, const Eigen::VectorXd& c, GradientMatrix jc)
        : Exporter(x, f, c), jc_(std::move(jc)) {}
    void exportState(Eigen::VectorXd& x, Eigen::VectorXd& f, GradientMatrix& j, Eigen::VectorXd& c,
                     GradientMatrix& jc) override {
      Exporter::exportState(x, f, j, c, jc);
      jc = jc_;
    }
    GradientMatrix jc_;
  };
  Source source(x, 3.5, c, jc);
  other.nlp->adoptState(source);
  const int before = other.under->constraintGradientCalls;
  EXPECT_EQ(Eigen::MatrixXd(*other.nlp->constraintsGradients()), Eigen::MatrixXd(jc));
  EXPECT_EQ(other.under->constraintGradientCalls, before);

  // Tags go down with the per-objective values at the point, whatever f the caller gives.
  ch.nlp->tagCachedDesign(vec({1, 0}), vec({123}), vec({1, 0}), DesignTag(), DiffParameters());
  EXPECT_EQ(ch.under->taggedObjectives, TwoObjectives::f(vec({1, 0})));
  ch.nlp->tagCurrentDesign(DesignTag());
  EXPECT_EQ(ch.under->taggedObjectives, TwoObjectives::f(vec({0.5, 0.5})));
}

// Scores entries by their first objective value and records the flags it saw.
class FirstValue : public DesignArchiveSelectorInterface {
 public:
  double score(const DesignArchiveEntry& entry, bool feasible) override {
    flags.push_back(feasible);
    return score(entry);
  }
  double score(const DesignArchiveEntry& entry) override {
    sizes.push_back(int(entry.f.size()));
    return entry.f.size() ? entry.f[0] : kOptimizerInfinity;
  }
  std::vector<bool> flags;
  std::vector<int> sizes;
};

class Collector : public DesignArchiveVisitorInterface {
 public:
  void visit(const DesignArchiveEntry& entry) override { seen.push_back(entry); }
  std::vector<DesignArchiveEntry> seen;
};

TEST(NLPAdapter, ArchiveEntriesAreTranslatedToTheWeightedObjective) {
  CapturedLog log;
  // Numerical gradients: the multi-objective adapter keeps an archive of what it evaluates.
  auto ch = chain(false, vec({1, 2}));
  ASSERT_TRUE(ch.mop->archive());
  // Feasible designs (|x0 + x1| ≤ 1, |x0 x1| ≤ 1) and an infeasible one with a lower F.
  for (const Eigen::VectorXd& x : {vec({0.5, 0.5}), vec({0.5, -0.5}), vec({1, -1}), vec({1, -2})}) {
    DesignArchiveEntry e(x, TwoObjectives::f(x), TwoObjectives::c(x));
    ch.mop->archive()->insert(e);
  }
  const int size = ch.nlp->archiveSize();
  ASSERT_GE(size, 4);

  DesignArchiveEntry record(vec({1, 2}), vec({3, 4}), vec({0, 0}));
  EXPECT_TRUE(ch.nlp->adaptArchiveEntry(record));
  EXPECT_EQ(record.f, vec({11}));
  DesignArchiveEntry shortC(vec({1, 2}), vec({3, 4}), vec({0}));
  EXPECT_FALSE(ch.nlp->adaptArchiveEntry(shortC));
  EXPECT_EQ(shortC.f, vec({3, 4}));

  // The best feasible design by F: (1, −1) has F = 1 + 2 · (−1) = −1.
  DesignArchiveEntry out;
  EXPECT_FALSE(ch.nlp->archiveEntry(out, 1));
  ASSERT_TRUE(ch.nlp->archiveEntry(out, 0));
  EXPECT_EQ(out.x, vec({1, -1}));
  EXPECT_EQ(out.f, vec({-1}));

  // A caller's selector sees every entry translated, with the archive's flag.
  auto selector = std::make_shared<FirstValue>();
  ASSERT_TRUE(ch.nlp->selectArchiveEntries(out, selector));
  EXPECT_EQ(out.x, vec({1, -2}));  // F = −2, the lowest overall
  EXPECT_EQ(out.f.size(), 1);
  EXPECT_EQ(int(selector->sizes.size()), size);
  for (int s : selector->sizes) EXPECT_EQ(s, 1);
  EXPECT_EQ(std::count(selector->flags.begin(), selector->flags.end(), false), 1);

  auto visitor = std::make_shared<Collector>();
  ch.nlp->visitArchive(visitor);
  ASSERT_EQ(int(visitor->seen.size()), size);
  for (const DesignArchiveEntry& e : visitor->seen) EXPECT_DOUBLE_EQ(e.f[0], weightedF(e.x, vec({1, 2})));

  // One objective: the optimal set holds the best feasible design.
  const auto best = ch.nlp->defaultOptimalArchiveEntry();
  ASSERT_TRUE(best);
  DesignArchiveEntry found;
  ASSERT_TRUE(best->findPoint(found, DesignArchiveEntry(vec({1, -1}))));
  EXPECT_EQ(found.f, vec({-1}));
  EXPECT_FALSE(best->findPoint(found, DesignArchiveEntry(vec({1, -2}))));
  const Eigen::VectorXd tolerances = vec({0.1});
  const auto withTolerances = ch.nlp->optimalArchiveEntry(&tolerances, 0.5);
  ASSERT_TRUE(withTolerances);
  EXPECT_EQ(withTolerances->size(), 1);
}

TEST(NLPAdapter, WithoutFeasibleEntriesNothingIsSelected) {
  CapturedLog log;
  auto problem = std::make_shared<TwoObjectives>(false);
  problem->cLower = -20;
  problem->cUpper = -10;
  const auto o = options();
  auto mop = mopOver(problem, o);
  auto nlp = std::make_shared<NLPAdapter>(o, mop, vec({1, 1}));
  nlp->objectiveGradient();
  ASSERT_GT(nlp->archiveSize(), 0);
  DesignArchiveEntry out;
  EXPECT_FALSE(nlp->archiveEntry(out, 0));
  EXPECT_FALSE(nlp->defaultOptimalArchiveEntry());
}

}  // namespace
}  // namespace qx::opt
