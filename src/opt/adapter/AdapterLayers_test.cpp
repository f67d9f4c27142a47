/*
 * Pins down the behaviour of the adapter layers through small fake adapters: which questions the
 * default layers answer or refuse, how frame trust and frame data evolve, when bounds and
 * constraints count as active or feasible, and how designs are compared, shifted and printed. Each
 * test builds its own fakes, but the steps inside a test often build on the state left by earlier
 * ones, so their order matters. Expected numbers are worked out by hand from the inputs beside
 * them, and evaluation counters show whether a supplied value was used or computed anew.
 */
#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::FakeNLPAdapter;
using testing::vec;
using testing::whatOf;

// The largest finite float, used here as the bound of an unrestricted side. Twice this value is
// still a finite double, but lies outside the optimizer's range.
constexpr double kInf = 3.4028234663852886e38;
const std::string kUnconstrained = "Should not ask, this is default unconstrained problem";
const std::string kCSP = "Should not ask, this is default CSP";

TEST(AdapterLayerDefaults, UnconstrainedAndCSPQuestionsThrowTheirTexts) {
  // Neither constraints nor objectives are set on this fake, so both groups of questions reach the
  // default layers.
  FakeMOPAdapter a(vec({0, 0}), vec({1, 1}));
  Eigen::VectorXd v = vec({1, 2});
  GradientMatrix g;
  const DiffParameters p;
  const std::vector<std::pair<std::string, std::function<void()>>> unconstrained = {
      {"constraintsLowerTolerances", [&] { a.constraintsLowerTolerances(); }},
      {"constraintsUpperTolerances", [&] { a.constraintsUpperTolerances(); }},
      {"constraintsLowerBounds", [&] { a.constraintsLowerBounds(); }},
      {"constraintsUpperBounds", [&] { a.constraintsUpperBounds(); }},
      {"mutableConstraintsLowerBounds", [&] { a.mutableConstraintsLowerBounds(); }},
      {"mutableConstraintsUpperBounds", [&] { a.mutableConstraintsUpperBounds(); }},
      {"constraintsLinearity", [&] { a.constraintsLinearity(); }},
      {"evaluateConstraints", [&] { a.evaluateConstraints(v, v); }},
      {"constraintsValues", [&] { a.constraintsValues(); }},
      {"evaluateConstraintsUncertainties", [&] { a.evaluateConstraintsUncertainties(v, v); }},
      {"constraintsUncertainties", [&] { a.constraintsUncertainties(); }},
      {"hasConstraintsGradients", [&] { a.hasConstraintsGradients(); }},
      {"hasAnalyticConstraintsGradients", [&] { a.hasAnalyticConstraintsGradients(); }},
      {"hasFramedConstraintsGradients", [&] { a.hasFramedConstraintsGradients(); }},
      {"evaluateConstraintsGradients", [&] { a.evaluateConstraintsGradients(v, g, p); }},
      {"constraintsGradients", [&] { a.constraintsGradients(); }},
      {"hasConstraintHessian", [&] { a.hasConstraintHessian(0); }},
      {"constraintHessianIsDense", [&] { a.constraintHessianIsDense(0); }},
      {"constraintHessianIsPositiveDefinite", [&] { a.constraintHessianIsPositiveDefinite(0); }},
      {"constraintHessian", [&] { a.constraintHessian(0); }},
      {"constraintInverseHessian", [&] { a.constraintInverseHessian(0); }},
      {"multiplyByConstraintHessian", [&] { a.multiplyByConstraintHessian(v, 0); }},
      {"multiplyByConstraintInverseHessian", [&] { a.multiplyByConstraintInverseHessian(v, 0); }},
      {"updateConstraintsHessians", [&] { a.updateConstraintsHessians(v, g, 1.0); }},
      {"resetConstraintsHessians", [&] { a.resetConstraintsHessians(); }},
  };
  // The whole text is compared, so rewording either refusal breaks this test; the name tells which
  // call failed.
  for (const auto& [name, call] : unconstrained) EXPECT_EQ(whatOf<Exception>(call), kUnconstrained) << name;
  const std::vector<std::pair<std::string, std::function<void()>>> csp = {
      {"objectivesLinearity", [&] { a.objectivesLinearity(); }},
      {"objectivesTolerances", [&] { a.objectivesTolerances(); }},
      {"hasObjectivesUncertainties", [&] { a.hasObjectivesUncertainties(); }},
      {"hasObjectivesGradients", [&] { a.hasObjectivesGradients(); }},
      {"hasAnalyticObjectivesGradients", [&] { a.hasAnalyticObjectivesGradients(); }},
      {"hasFramedObjectivesGradients", [&] { a.hasFramedObjectivesGradients(); }},
      {"evaluateObjectives", [&] { a.evaluateObjectives(v, v); }},
      {"objectivesValues", [&] { a.objectivesValues(); }},
      {"evaluateObjectivesUncertainties", [&] { a.evaluateObjectivesUncertainties(v, v); }},
      {"objectivesUncertainties", [&] { a.objectivesUncertainties(); }},
      {"evaluateObjectivesGradients", [&] { a.evaluateObjectivesGradients(v, g, p); }},
      {"objectivesGradients", [&] { a.objectivesGradients(); }},
      {"hasObjectiveHessian", [&] { a.hasObjectiveHessian(0); }},
      {"objectiveHessianIsDense", [&] { a.objectiveHessianIsDense(0); }},
      {"objectiveHessianIsPositiveDefinite", [&] { a.objectiveHessianIsPositiveDefinite(0); }},
      {"objectiveHessian", [&] { a.objectiveHessian(0); }},
      {"objectiveInverseHessian", [&] { a.objectiveInverseHessian(0); }},
      {"multiplyByObjectiveHessian", [&] { a.multiplyByObjectiveHessian(v, 0); }},
      {"multiplyByObjectiveInverseHessian", [&] { a.multiplyByObjectiveInverseHessian(v, 0); }},
      {"updateObjectivesHessians", [&] { a.updateObjectivesHessians(v, g, 1.0); }},
      {"resetObjectivesHessians", [&] { a.resetObjectivesHessians(); }},
  };
  for (const auto& [name, call] : csp) EXPECT_EQ(whatOf<Exception>(call), kCSP) << name;

  // The questions that a default layer answers.
  EXPECT_EQ(a.constraintsNumber(), 0);
  EXPECT_EQ(a.objectivesNumber(), 0);
  EXPECT_TRUE(a.constraintsAvailable());
  EXPECT_TRUE(a.areConstraintsSmooth());
  // The two sides differ here: the constraint layer answers false about uncertainties, while the
  // objective layer throws for the same question above.
  EXPECT_FALSE(a.hasConstraintsUncertainties());
  EXPECT_FALSE(a.constraintHessianIsExact());
  // Exactness and limited memory can be asked without constraints, although density and positive
  // definiteness throw.
  EXPECT_FALSE(a.constraintHessianIsLimitedMemory());
  EXPECT_TRUE(a.areObjectivesSmooth());
  EXPECT_EQ(a.objectivesEvaluationsCount(), 0);
  EXPECT_EQ(a.objectivesGradientsEvaluationsCount(), 0);
  EXPECT_FALSE(a.objectiveHessianIsExact());
  EXPECT_FALSE(a.objectiveHessianIsLimitedMemory());
  EXPECT_EQ(a.archiveSize(), 0);
  DesignArchiveEntry entry;
  EXPECT_FALSE(a.archiveEntry(entry, 0));
  EXPECT_FALSE(a.selectArchiveEntries(entry, nullptr));
  EXPECT_EQ(a.optimalArchiveEntry(nullptr, 1.0), nullptr);
  EXPECT_EQ(a.defaultOptimalArchiveEntry(), nullptr);
  EXPECT_TRUE(a.adaptArchiveEntry(entry));
  EXPECT_FALSE(a.hasInitialDesigns());
  EXPECT_FALSE(a.isInitialDesign(v));
  EXPECT_EQ(a.originalDimension(), 2);
  // Gives 0 rather than an exception because the number of constraints is checked before the
  // gradient questions, which would throw.
  EXPECT_EQ(a.constraintsDerivativeAccuracy(), 0.0);
  // Constraint services without constraints.
  EXPECT_TRUE(a.isCurrentFeasible(1.0));
  // With no constraints there is nothing to compare, so even a NaN value passes.
  EXPECT_TRUE(a.areConstraintsFeasible(vec({std::nan("")}), 1.0));
  EXPECT_FALSE(a.fixActiveConstraints(0.01, 1.0));
  EXPECT_TRUE(a.reduceConstraintsRegulators());
  EXPECT_TRUE(a.currentActiveConstraints(1.0)->empty());
  EXPECT_TRUE(a.isStateValid(true));
}

TEST(AdapterLayerDefaults, NLPLayerDefaults) {
  FakeNLPAdapter a(vec({0}), vec({1}), [](const Eigen::VectorXd& x) { return x[0]; });
  Eigen::VectorXd v = vec({1});
  Eigen::MatrixXd directions = Eigen::MatrixXd::Identity(1, 1);
  auto bounds = std::make_shared<const ActiveSet>();
  EXPECT_EQ(a.objectiveTolerance(), 0.0);
  EXPECT_FALSE(a.objectiveIsUncertain());
  EXPECT_TRUE(a.objectiveIsSmooth());
  EXPECT_EQ(a.objectiveUncertainty(v), 0.0);
  EXPECT_EQ(a.currentObjectiveUncertainty(), 0.0);
  EXPECT_FALSE(a.objectiveHessianIsExact());
  EXPECT_FALSE(a.objectiveHessianIsLimitedMemory());
  EXPECT_FALSE(a.firstSolverHook(v, bounds));
  EXPECT_FALSE(a.secondSolverHook(directions, bounds));
  // Hooks that answer false must also have left the point and the directions as they were.
  EXPECT_EQ(v, vec({1}));
  EXPECT_EQ(directions, Eigen::MatrixXd::Identity(1, 1));

  struct Case {
    bool gradient, analytic, framed;
    double accuracy;
  };
  // The flags rank in order: without a gradient the others are ignored and the accuracy is 0, and
  // analytic wins over framed when both are set.
  for (const Case& c :
       {Case{false, true, true, 0.0}, Case{true, true, true, 2.220446049250313e-28},
        Case{true, false, true, 1.1920928955078126e-08}, Case{true, false, false, 2.220446049250313e-12}}) {
    a.gradient = c.gradient;
    a.analytic = c.analytic;
    a.framed = c.framed;
    EXPECT_EQ(a.derivativeAccuracy(), c.accuracy);
  }
}

TEST(AdapterDiffParameters, FollowTheFrameTrustAndScheme) {
  FakeMOPAdapter a(vec({0, 0}), vec({1, 1}));
  // A new adapter has trust 0.25, which lies inside the step's range and passes unchanged. No step
  // was taken yet, so there is no eigen-system to hand out.
  DiffParameters p = a.getDiffParameters();
  EXPECT_EQ(p.step, 0.25);
  EXPECT_EQ(p.scheme.value(), DIFF_ADAPTIVE);
  EXPECT_FALSE(p.schemeFixed);
  EXPECT_TRUE(p.frameData.empty());
  EXPECT_TRUE(p.copyFrameData().empty());

  // The trust is clamped from both sides: 1e-9 is raised to the minimal trust and 7 is cut to 1.
  a.resetFrame(1e-9, false);
  EXPECT_EQ(a.getDiffParameters().step, 0.00011920928955078125);
  a.resetFrame(7, false);
  EXPECT_EQ(a.getDiffParameters().step, 1.0);

  a.setDiffScheme(DIFF_SECOND, true);
  // Setting a scheme does not mark it as fixed; the mark is a separate call.
  a.markSchemeFixed(true);
  p = a.getDiffParameters();
  EXPECT_EQ(p.scheme.value(), DIFF_SECOND);
  EXPECT_TRUE(p.schemeFixed);
  EXPECT_TRUE(a.isDiffSchemeFixed());

  // After a step with an update the parameters carry the frame once; the copy shares it.
  a.setCurrentPoint(vec({0.9, 0.5}), false, 0);
  // This request uses up the frame data, which is why the result is kept in p and the request at
  // the end finds nothing.
  p = a.getDiffParameters();
  ASSERT_FALSE(p.frameData.empty());
  const FrameData copy = p.copyFrameData();
  // Pointers are compared, not contents: the copy refers to the same basis and scales.
  EXPECT_EQ(copy.basis, p.frameData.basis);
  EXPECT_EQ(copy.scales, p.frameData.scales);
  EXPECT_TRUE(a.getDiffParameters().frameData.empty());
}

TEST(AdapterFrame, TrustRules) {
  FakeMOPAdapter a(vec({0}), vec({1}));
  struct Case {
    double reset, trust;
  };
  // Zero, negative and NaN requests fall back to 0.25, whereas a positive one is clamped, so 1e-9
  // gives the minimal trust and not the fallback.
  for (const Case& c : {Case{0, 0.25}, Case{-3, 0.25}, Case{std::nan(""), 0.25}, Case{7, 1.0},
                        Case{1e-9, 0.00011920928955078125}, Case{0.3, 0.3}}) {
    a.resetFrame(c.reset, false);
    EXPECT_EQ(a.frameTrust(), c.trust) << c.reset;
  }
  // Shrinking squares min(trust, 0.5): 0.3 gives 0.09 and 0.8 gives 0.5² = 0.25. For 0.01 the
  // square 0.0001 lies below the minimal trust and is raised to it, yet the call answers true
  // because the trust did move.
  for (const Case& c : {Case{0.3, 0.09}, Case{0.8, 0.25}, Case{0.01, 0.00011920928955078125}}) {
    a.resetFrame(c.reset, false);
    EXPECT_TRUE(a.shrinkFrameTrust());
    EXPECT_DOUBLE_EQ(a.frameTrust(), c.trust) << c.reset;
  }
  // Relies on the last case above, which left the trust at its minimum, so there is nothing more
  // to shrink.
  EXPECT_FALSE(a.shrinkFrameTrust());

  FakeMOPAdapter b(vec({0}), vec({1}));
  // (The source's own trust never falls below the minimal one, so the smallest inherited
  // trust is twice that.)
  for (const Case& c : {Case{0.3, 0.6}, Case{0.7, 1.0}, Case{1e-9, 2 * 0.00011920928955078125}}) {
    a.resetFrame(c.reset, false);
    // The inherited trust is double the source's, capped at 1: 0.3 becomes 0.6, and 0.7 would give
    // 1.4 and becomes 1.
    b.inheritFrameTrust(a);
    EXPECT_DOUBLE_EQ(b.frameTrust(), c.trust) << c.reset;
  }

  // The record keeps the trust of the smallest |key|; restoring resets to it.
  a.resetFrame(0.5, false);
  a.recordFrameTrust(-2);
  a.resetFrame(0.9, true);  // drops the record
  // With the record gone, restoring changes nothing and 0.9 stays.
  a.restoreFrame(true);
  EXPECT_EQ(a.frameTrust(), 0.9);
  // Records 0.9 under key 2, as the sign is ignored. The shrink that follows gives min(0.9, 0.5)²
  // = 0.25.
  a.recordFrameTrust(-2);
  a.shrinkFrameTrust();  // 0.25
  // Key 3 is larger than the recorded 2, so this trust is not taken.
  a.recordFrameTrust(3);
  a.recordFrameTrust(2);  // equal key: the smaller trust
  a.shrinkFrameTrust();   // 0.0625
  a.restoreFrame(true);
  // The record holds min(0.9, 0.25) = 0.25 for key 2, and the later shrink to 0.0625 was not
  // recorded.
  EXPECT_EQ(a.frameTrust(), 0.25);
}

TEST(AdapterFrame, ShiftMovesTheTrustAndHandsOutFrameDataOnce) {
  FakeMOPAdapter a(vec({0, 0}), vec({10, 10}));
  a.placePoint(vec({0, 0}));
  // A step clamped into the box: (20, 0) → (10, 0), relative length 10.
  a.shiftFrame(vec({20, 0}), true);
  // weight 1.2; trust 0.25 + (10 − 0.25) / 1.2, capped at 1.
  EXPECT_EQ(a.frameTrust(), 1.0);
  FrameData first = a.frameData();
  ASSERT_FALSE(first.empty());
  // One direction (1, 0) among two: the eigen-system is (0, 1/1.2), every scale becomes 1.
  ASSERT_EQ(first.scales->size(), 2);
  EXPECT_EQ(*first.scales, vec({1, 1}));
  const Eigen::MatrixXd& q = *first.basis;
  EXPECT_NEAR((q.transpose() * q - Eigen::MatrixXd::Identity(2, 2)).cwiseAbs().maxCoeff(), 0.0, 1e-14);
  // Neither the sign nor the order of the eigenvectors is fixed, so the check only asks that one
  // of the two columns is ±(1, 0).
  EXPECT_NEAR(std::max(std::abs(q(0, 0)), std::abs(q(0, 1))), 1.0, 1e-14);
  // The first request took the data, and no shift has updated the eigen-system since.
  EXPECT_TRUE(a.frameData().empty());

  // A zero step never updates the eigen-system but pulls the trust down.
  a.shiftFrame(vec({0, 0}), true);
  EXPECT_TRUE(a.frameData().empty());
  // A zero step has relative length 0, so the trust moves down from 1 even though no direction is
  // recorded.
  EXPECT_LT(a.frameTrust(), 1.0);

  a.resetFrame(0.25, false);
  // Leaves frame data waiting on purpose. The reset without keepFrameData then drops the
  // eigen-system, so the data must not turn up afterwards.
  a.shiftFrame(vec({0, 1}), true);
  a.resetFrame(0.25, false);
  EXPECT_TRUE(a.frameData().empty());
}

TEST(AdapterCoordinates, ActiveBounds) {
  // One variable of each kind: a finite box, equal bounds, no bounds, and a lower bound only.
  FakeMOPAdapter a(vec({0, 1, -kInf, 0}), vec({10, 1, kInf, kInf}));
  ActiveSet out;
  struct Case {
    Eigen::VectorXd x;
    double t;
    ActiveSet expected;
  };
  // Equal bounds are active as BOTH in each case, whatever the margin. Values such as -1e30 and
  // 1e30 on unbounded sides activate nothing. In the last case the margin is off, yet 0 lies
  // exactly on its bound and -1 lies beyond it, and both count as active.
  const std::vector<Case> cases = {
      {vec({0.00005, 1, 5, 3}), 0.5, {{0, ACTIVE_CONSTRAINT_LOWER}, {1, ACTIVE_CONSTRAINT_BOTH}}},
      {vec({9.99995, 1, 5, 0}),
       0.5,
       {{0, ACTIVE_CONSTRAINT_UPPER}, {1, ACTIVE_CONSTRAINT_BOTH}, {3, ACTIVE_CONSTRAINT_LOWER}}},
      {vec({5, 1, -1e30, 1e30}), 0.5, {{1, ACTIVE_CONSTRAINT_BOTH}}},
      // t = 0.001 gives a margin of 0.00001: 0.00005 is no longer active.
      {vec({0.00005, 1, 0, 1}), 0.001, {{1, ACTIVE_CONSTRAINT_BOTH}}},
      {vec({0.000005, 1, 0, 1}), 0.001, {{0, ACTIVE_CONSTRAINT_LOWER}, {1, ACTIVE_CONSTRAINT_BOTH}}},
      // No margin at all for t ≤ 0.
      {vec({0.000005, 1, 0, 1}), 0.0, {{1, ACTIVE_CONSTRAINT_BOTH}}},
      {vec({0, 1, 0, -1}),
       -1.0,
       {{0, ACTIVE_CONSTRAINT_LOWER}, {1, ACTIVE_CONSTRAINT_BOTH}, {3, ACTIVE_CONSTRAINT_LOWER}}},
  };
  for (const Case& c : cases) {
    // The same set is reused for the whole table, so activeBounds has to replace its old contents
    // rather than add to them.
    a.activeBounds(c.x, out, c.t);
    EXPECT_EQ(out, c.expected) << c.x.transpose() << " t " << c.t;
  }
  // The resolution widens the margin.
  a.setResolution(vec({0.5, 0, 0, 0}));
  // The value 0.4 is farther from its bound than the margin allows, but within the resolution 0.5,
  // even with t = 0.
  a.activeBounds(vec({0.4, 1, 0, 1}), out, 0.0);
  EXPECT_EQ(out, (ActiveSet{{0, ACTIVE_CONSTRAINT_LOWER}, {1, ACTIVE_CONSTRAINT_BOTH}}));
  a.placePoint(vec({9.8, 1, 0, 1}));
  // The current point is measured the same way: 9.8 lies 0.2 below the upper bound 10, again
  // within 0.5.
  EXPECT_EQ(*a.currentActiveBounds(0.0), (ActiveSet{{0, ACTIVE_CONSTRAINT_UPPER}, {1, ACTIVE_CONSTRAINT_BOTH}}));
}

TEST(AdapterCoordinates, ScalesAndIntegerVariables) {
  FakeMOPAdapter a(vec({-100, 0, -kInf}), vec({100, 0.1, kInf}));
  // The sign of the factor does not matter, and the scales come out positive: 0.1 · 100 = 10 for
  // the first variable. For the narrow box [0, 0.1] the scale is 0.05, half the width, and a
  // variable without bounds gets 0.
  EXPECT_TRUE(a.initCoordinateScales(-0.1));
  EXPECT_EQ(a.coordinateScale(0), 10.0);
  EXPECT_EQ(a.coordinateScale(1), 0.05);
  EXPECT_EQ(a.coordinateScale(2), 0.0);
  // An index past the last variable is answered with 0 instead of an error.
  EXPECT_EQ(a.coordinateScale(7), 0.0);
  EXPECT_EQ(a.maximalCoordinateScale(), 10.0);
  EXPECT_TRUE(a.halveCoordinateScales());
  EXPECT_EQ(a.coordinateScale(0), 5.0);
  a.resetCoordinateScales();
  // After the reset there are no scales left to halve, which the result reports.
  EXPECT_FALSE(a.halveCoordinateScales());
  EXPECT_EQ(a.maximalCoordinateScale(), 0.0);
  FakeMOPAdapter unbounded(vec({-kInf}), vec({kInf}));
  // No coordinate could be given a scale, so the initialization answers false.
  EXPECT_FALSE(unbounded.initCoordinateScales(0.1));
  EXPECT_EQ(unbounded.maximalCoordinateScale(), 0.0);

  FakeMOPAdapter b(vec({0, 0, 0}), vec({10, 10, 10}));
  b.setTypes({INTEGER, CONTINUOUS, INTEGER});
  b.placePoint(vec({2.5, 2.5, 3.5}));
  // Fixing rounds integer variables and closes both bounds on the result. Ties go to the even
  // neighbour: 2.5 becomes 2, while 3.5 becomes 4. The continuous variable keeps its value and
  // box.
  b.fixIntegerVariables();
  EXPECT_TRUE(b.areIntegerVariablesFixed());
  EXPECT_EQ(*b.currentPoint(), vec({2, 2.5, 4}));
  EXPECT_EQ(*b.lowerBounds(), vec({2, 0, 4}));
  EXPECT_EQ(*b.upperBounds(), vec({2, 10, 4}));
  b.placePoint(vec({7, 7, 7}));
  b.fixIntegerVariables();  // fixed already: nothing changes
  EXPECT_EQ(*b.lowerBounds(), vec({2, 0, 4}));
  b.releaseIntegerVariables();
  EXPECT_FALSE(b.areIntegerVariablesFixed());
  // Release brings back the bounds from before the first fixing, so the ignored second call did
  // not overwrite them.
  EXPECT_EQ(*b.lowerBounds(), vec({0, 0, 0}));
  EXPECT_EQ(*b.upperBounds(), vec({10, 10, 10}));
  b.relaxIntegerVariables();
  EXPECT_EQ(*b.variablesTypes(), (VariableTypes{CONTINUOUS, CONTINUOUS, CONTINUOUS}));
  b.restoreIntegerVariables();  // the records were built before the relaxation
  EXPECT_EQ(*b.variablesTypes(), (VariableTypes{INTEGER, CONTINUOUS, INTEGER}));
}

// Two constraints with tolerance 0.01: c0 = x0 in [0, 1], c1 = x1 in [2, 5].
std::unique_ptr<FakeMOPAdapter> constrained(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                            double tolerance = 0.01) {
  // The box of ±100 is wide enough to keep out of the way of the constraint tests.
  auto a = std::make_unique<FakeMOPAdapter>(vec({-100, -100}), vec({100, 100}));
  // The number of constraints follows the bounds, while the function returns the point itself.
  // Tests with other than two bounds therefore mostly pass constraint values directly.
  a->setConstraints(lower, upper, Eigen::VectorXd::Constant(lower.size(), tolerance),
                    [](const Eigen::VectorXd& x) { return x; });
  return a;
}

TEST(AdapterConstraints, Feasibility) {
  auto a = constrained(vec({0, -kInf}), vec({1, kInf}));
  struct Case {
    double c;
    bool feasible;
  };
  for (const Case& c : {Case{1.005, true}, Case{1.02, false}, Case{-0.005, true}, Case{-0.02, false},
                        Case{std::nan(""), false}, Case{kInf * 2, false}}) {
    EXPECT_EQ(a->isConstraintFeasible(vec({c.c, 0}), 0, 1.0), c.feasible) << c.c;
    // Factor 0 gives the same verdicts as factor 1 above, so it does not switch the tolerance off.
    // The second constraint is unbounded and accepts -1e30.
    EXPECT_EQ(a->areConstraintsFeasible(vec({c.c, -1e30}), 0.0), c.feasible) << c.c;
  }
  // The factor multiplies the tolerance 0.01: 1.5 puts the limit at 1.015, below 1.02, while 2.5
  // puts it at 1.025.
  EXPECT_FALSE(a->isConstraintFeasible(vec({1.02, 0}), 0, 1.5));
  EXPECT_TRUE(a->isConstraintFeasible(vec({1.02, 0}), 0, 2.5));
  // A lower bound at the optimizer's infinity excludes no finite value; a true infinite
  // bound with a zero tolerance gives a NaN limit that excludes nothing either.
  auto b = constrained(vec({-std::numeric_limits<double>::infinity()}), vec({1}), 0.0);
  EXPECT_TRUE(b->isConstraintFeasible(vec({-1e30}), 0, 1.0));
  EXPECT_FALSE(b->isConstraintFeasible(vec({-1e300}), 0, 1.0));  // beyond the optimizer's range
  EXPECT_FALSE(a->areConstraintsFeasible(vec({0.5}), 1.0));      // shorter than the count
  a->placePoint(vec({0.5, 3}));
  EXPECT_TRUE(a->isCurrentFeasible(1.0));
  EXPECT_TRUE(a->isCurrentConstraintFeasible(0, 1.0));
  a->placePoint(vec({2, 3}));
  // c0 = 2 exceeds 1.01 and makes the point infeasible as a whole, though the unbounded c1 taken
  // alone still passes.
  EXPECT_FALSE(a->isCurrentFeasible(1.0));
  EXPECT_TRUE(a->isCurrentConstraintFeasible(1, 1.0));
}

TEST(AdapterConstraints, ActiveConstraints) {
  auto a = constrained(vec({2, 0, 0, -kInf}), vec({2, 10, 10, kInf}));
  ActiveSet out;
  // An equality is active at any value, here 7 against 2. Being near a bound (0.0005) and
  // violating it (-1) both count as active, and the unbounded fourth constraint does not appear.
  a->activeConstraints(vec({7, 0.0005, -1, 3}), out, 0.1);
  EXPECT_EQ(out, (ActiveSet{{0, ACTIVE_CONSTRAINT_BOTH}, {1, ACTIVE_CONSTRAINT_LOWER}, {2, ACTIVE_CONSTRAINT_LOWER}}));
  // The value 0.01 is already too far from the bound 0, whereas 10.0005 lies just beyond its upper
  // bound and is active there.
  a->activeConstraints(vec({2, 0.01, 10.0005, 3}), out, 0.1);
  EXPECT_EQ(out, (ActiveSet{{0, ACTIVE_CONSTRAINT_BOTH}, {2, ACTIVE_CONSTRAINT_UPPER}}));
}

TEST(AdapterConstraints, FixAndRestoreActiveConstraints) {
  auto a = constrained(vec({0, 2}), vec({10, 5}));
  a->placePoint(vec({0.0005, 3}));
  // c0 = 0.0005 is active at its lower bound, so its upper bound is drawn in to 4 · 0.01 = 0.04.
  // c1 = 3 lies inside [2, 5] and keeps its bounds.
  ASSERT_TRUE(a->fixActiveConstraints(0.01, 1.0));
  EXPECT_TRUE(a->hasSavedConstraintsBounds());
  EXPECT_EQ(*a->constraintsLowerBounds(), vec({0, 2}));
  EXPECT_EQ(*a->constraintsUpperBounds(), vec({0.04, 5}));
  // While the original bounds are saved, a second fixing and both regulator calls are refused;
  // otherwise they would work on the narrowed bounds.
  EXPECT_FALSE(a->fixActiveConstraints(0.01, 1.0));
  EXPECT_FALSE(a->applyConstraintsRegulators(vec({0.1, 0.1})));
  EXPECT_FALSE(a->reduceConstraintsRegulators());
  a->restoreConstraintsBounds();
  EXPECT_FALSE(a->hasSavedConstraintsBounds());
  EXPECT_EQ(*a->constraintsUpperBounds(), vec({10, 5}));

  // An upper-active constraint keeps its upper bound; an equality with zero tolerances
  // keeps finite bounds (the band never leaves the stored ones).
  auto b = constrained(vec({0, 3}), vec({10, 3}), 0.0);
  b->placePoint(vec({10, 3}));
  ASSERT_TRUE(b->fixActiveConstraints(0.01, 1.0));
  // The band grows with the size of the bound: at 10 it is 10 · 0.04 = 0.4 wide, giving 9.6. The
  // tolerances are zero here, so the width comes from the argument.
  EXPECT_EQ(*b->constraintsLowerBounds(), vec({10 - 10 * 0.04, 3}));
  EXPECT_EQ(*b->constraintsUpperBounds(), vec({10, 3}));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isfinite((*b->constraintsLowerBounds())[i]));

  auto c = constrained(vec({0}), vec({10}));
  c->placePoint(vec({5, 0}));
  EXPECT_FALSE(c->fixActiveConstraints(0.01, 1.0));  // nothing active
}

TEST(AdapterConstraints, Regulators) {
  // The upper bound 3e38 is just below the optimizer's infinity; widening it by its own size
  // passes that limit.
  auto a = constrained(vec({2, -kInf}), vec({5, 3e38}));
  testing::RecordingAppender* appender = nullptr;
  auto recording = std::make_shared<testing::RecordingAppender>();
  appender = recording.get();
  const LoggerPtr logger = LoggerManager::getLogger(LoggingFacilityEnum::Adapters);
  logger->addAppender(recording);

  // The magnitude of a regulator counts, so -0.1 widens [2, 5] to 2 - 0.2 = 1.8 and 5 + 0.5 = 5.5.
  EXPECT_TRUE(a->applyConstraintsRegulators(vec({-0.1, 1})));
  EXPECT_DOUBLE_EQ((*a->constraintsLowerBounds())[0], 1.8);
  EXPECT_DOUBLE_EQ((*a->constraintsUpperBounds())[0], 5.5);
  EXPECT_EQ((*a->constraintsLowerBounds())[1], -kInf);
  // 3e38 + 1 · 3e38 is out of range, so the bound becomes infinite and the message checked below
  // is logged.
  EXPECT_EQ((*a->constraintsUpperBounds())[1], kInf);
  EXPECT_EQ(a->constraintRegulator(0), 0.1);
  EXPECT_EQ(a->constraintRegulator(5), 0.0);
  EXPECT_EQ(a->maximalConstraintRegulator(), 1.0);
  const std::vector<std::string> texts = appender->texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("Unsupported regulator at upper bound") != std::string::npos;
  }));
  // The logger comes from the manager and outlives this test, so the recording appender has to be
  // taken off again.
  logger->clearAppenders();

  // Regulated constraints are left alone by a second call.
  EXPECT_FALSE(a->applyConstraintsRegulators(vec({0.5, 0.5})));
  EXPECT_DOUBLE_EQ((*a->constraintsUpperBounds())[0], 5.5);

  auto b = constrained(vec({2}), vec({5}));
  b->applyConstraintsRegulators(vec({0.1}));
  // One reduction divides the regulator by three, and the bounds follow: 2 - 2 · 0.1 / 3 and 5 + 5
  // · 0.1 / 3.
  EXPECT_TRUE(b->reduceConstraintsRegulators());
  EXPECT_NEAR(b->constraintRegulator(0), 0.1 / 3, 1e-15);
  EXPECT_NEAR((*b->constraintsLowerBounds())[0], 2 - 2.0 / 30, 1e-14);
  EXPECT_NEAR((*b->constraintsUpperBounds())[0], 5 + 5.0 / 30, 1e-14);
  b->removeConstraintsRegulators();
  // The comparison leaves 1e-14 for rounding in the recovered bounds.
  EXPECT_NEAR((*b->constraintsLowerBounds())[0], 2, 1e-14);
  EXPECT_NEAR((*b->constraintsUpperBounds())[0], 5, 1e-14);
  EXPECT_EQ(b->maximalConstraintRegulator(), 0.0);

  // Regulators from violations, capped; nothing to set gives false.
  auto c = constrained(vec({0, 0}), vec({1, 1}));
  // The value 4 violates the upper bound 1 by 3, which is cut to the cap 0.5; 0.5 lies inside [0,
  // 1] and needs no regulator.
  EXPECT_TRUE(c->regulateConstraints(vec({4, 0.5}), 0, 0.5));
  EXPECT_EQ(c->constraintRegulator(0), 0.5);
  EXPECT_EQ(c->constraintRegulator(1), 0.0);
  auto d = constrained(vec({0}), vec({1}));
  EXPECT_FALSE(d->regulateConstraints(vec({0.5}), 0, 0.5));
  EXPECT_EQ(d->maximalConstraintRegulator(), 0.0);
}

TEST(AdapterConstraints, UnregulatedBoundsInvertTheRegulation) {
  // These bounds reach each branch of max(|bound|, 1): beyond 1 with either sign, between, and
  // exactly at ±1 where the branches meet. For bound 2 and rho 0.1, the lower bound 1.8 must come
  // back as 1.8 / 0.9 = 2; for 0.4, 0.3 must come back as 0.3 + 0.1.
  for (double bound : {-7.0, -1.0, -0.3, 0.0, 0.4, 1.0, 2.0, 1e6}) {
    for (double rho : {0.0, 0.05, 0.1, 0.5}) {
      const double lower = bound - rho * std::max(std::abs(bound), 1.0);
      const double upper = bound + rho * std::max(std::abs(bound), 1.0);
      EXPECT_NEAR(AdapterConstraintsInterface::unregulatedLower(lower, rho), bound,
                  1e-12 * std::max(1.0, std::abs(bound)));
      EXPECT_NEAR(AdapterConstraintsInterface::unregulatedUpper(upper, rho), bound,
                  1e-12 * std::max(1.0, std::abs(bound)));
    }
  }
  // Infinite bounds carry no regulation and must pass through unchanged.
  EXPECT_EQ(AdapterConstraintsInterface::unregulatedLower(-kInf, 0.3), -kInf);
  EXPECT_EQ(AdapterConstraintsInterface::unregulatedUpper(kInf, 0.3), kInf);
}

TEST(AdapterChain, CompareDesignsByFeasibility) {
  FakeMOPAdapter free(vec({0, 0}), vec({1, std::nan("")}));
  Eigen::VectorXd c;
  EXPECT_EQ(free.compareDesigns(vec({0.5, 7}), c), 0);  // a NaN bound does not restrict
  EXPECT_EQ(free.compareDesigns(vec({1, 0}), c), 0);    // on the bound
  // 3e-16 rounds to one unit in the last place above 1, the smallest possible excess, so the box
  // is checked without tolerance. A single 1e-16 would round back to 1.
  EXPECT_EQ(free.compareDesigns(vec({1 + 1e-16 * 3, 0}), c), -1);
  // Unlike a NaN bound, a NaN coordinate rejects the candidate, and so does a point with too few
  // entries.
  EXPECT_EQ(free.compareDesigns(vec({std::nan(""), 0}), c), -1);
  EXPECT_EQ(free.compareDesigns(vec({0.5}), c), -1);
  EXPECT_EQ(free.compareDesigns(vec({0.5, 0.5, 99}), c), 0);  // extra entries ignored

  auto a = constrained(vec({0, 0}), vec({1, 1}));
  a->placePoint(vec({0.5, 0.5}));
  // An empty vector asks for the constraints to be evaluated at the candidate; the values are
  // handed back through it.
  c.resize(0);
  // The qualified name calls the chain layer's own comparison without virtual dispatch. The
  // candidate's second value 3 exceeds 1, while the current design is feasible.
  EXPECT_EQ(a->AdapterChainInterface::compareDesigns(vec({0.2, 3}), c), -1);
  EXPECT_EQ(c, vec({0.2, 3}));
  EXPECT_EQ(a->constraintEvaluations, 1);
  c = vec({0.1, 0.1});  // given values decide, nothing is evaluated
  EXPECT_EQ(a->AdapterChainInterface::compareDesigns(vec({0.2, 3}), c), 0);
  EXPECT_EQ(a->constraintEvaluations, 1);
  a->placePoint(vec({5, 0.5}));  // the current design is infeasible
  c = vec({9, 9});
  // The given values of 9 violate [0, 1] too, yet the violation of the current design decides.
  EXPECT_EQ(a->AdapterChainInterface::compareDesigns(vec({0.2, 3}), c), 1);
}

TEST(AdapterChain, ParetoComparisonOfMultiObjectiveAdapters) {
  FakeMOPAdapter a(vec({0, 0}), vec({10, 10}));
  a.setObjectives(2, [](const Eigen::VectorXd& x) { return x; });
  a.placePoint(vec({1, 2}));
  struct Case {
    Eigen::VectorXd f;
    int expected;
  };
  // The current objectives are (1, 2), and smaller is better: (1, 3) is dominated, (1, 1)
  // dominates, (0, 3) wins one and loses the other, and (1, 2) is equal. The last two both give 0.
  for (const Case& c : {Case{vec({1, 3}), -1}, Case{vec({0, 3}), 0}, Case{vec({1, 1}), 1}, Case{vec({1, 2}), 0}}) {
    Eigen::VectorXd f = c.f;
    Eigen::VectorXd cx;
    EXPECT_EQ(a.compareDesigns(vec({5, 5}), f, cx), c.expected) << c.f.transpose();
  }
  EXPECT_EQ(a.objectiveEvaluations, 0);
  Eigen::VectorXd f;
  Eigen::VectorXd cx;
  // An empty f is filled by evaluation. The candidate's (0.5, 1) is better in both objectives.
  EXPECT_EQ(a.compareDesigns(vec({0.5, 1}), f, cx), 1);  // evaluated at the candidate
  EXPECT_EQ(a.objectiveEvaluations, 1);
  EXPECT_EQ(f, vec({0.5, 1}));
  f = vec({0, 0});
  // Objectives of (0, 0) would dominate, so only the coordinate -1 outside the box can cause this
  // result.
  EXPECT_EQ(a.compareDesigns(vec({-1, 1}), f, cx), -1);  // outside the box: unchanged verdict

  // Without objectives, between designs feasible within their tolerances, the remaining
  // violations decide.
  auto csp = constrained(vec({0, 0}), vec({1, 1}));
  // Both values exceed their bound 1 by 0.005, within the tolerance 0.01, so the current design is
  // feasible but not free of violation.
  csp->placePoint(vec({1.005, 1.005}));
  // The field f carries constraint values here. Smaller excesses in both win, larger ones lose,
  // and a mixed pair such as 0.002 and 0.008 is a draw. No excess at all wins, while 3 is
  // infeasible outright.
  for (const Case& c : {Case{vec({1.002, 1.001}), 1}, Case{vec({1.008, 1.006}), -1}, Case{vec({1.002, 1.008}), 0},
                        Case{vec({0.5, 0.5}), 1}, Case{vec({3, 0.5}), -1}}) {
    Eigen::VectorXd none;
    Eigen::VectorXd cc = c.f;
    EXPECT_EQ(csp->compareDesigns(vec({0, 0}), none, cc), c.expected) << c.f.transpose();
  }
}

TEST(AdapterChain, ObjectiveComparisonOfNLPAdapters) {
  FakeNLPAdapter a(vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return x[0] * 1e12; });
  a.placePoint(vec({1}));
  struct Case {
    double f;
    int expected;
  };
  // The current objective is 1e12. A difference of 1 counts as equal and one of 10 does not, so
  // the tolerance grows with the value. NaN loses.
  for (const Case& c :
       {Case{1e12 + 1, 0}, Case{1e12 - 1, 0}, Case{1e12 - 10, 1}, Case{1e12 + 10, -1}, Case{std::nan(""), -1}}) {
    Eigen::VectorXd f = vec({c.f});
    Eigen::VectorXd cx;
    EXPECT_EQ(a.compareDesigns(vec({2}), f, cx), c.expected) << c.f;
  }
  EXPECT_EQ(a.objectiveEvaluations, 0);  // a supplied value is trusted
  FakeNLPAdapter zero(vec({-10}), vec({10}), [](const Eigen::VectorXd& x) { return x[0]; });
  zero.placePoint(vec({0}));
  Eigen::VectorXd f;
  Eigen::VectorXd cx;
  // Near zero the tolerance is tight: 1e-11 already counts as worse than 0.
  EXPECT_EQ(zero.compareDesigns(vec({1e-11}), f, cx), -1);
  EXPECT_EQ(zero.objectiveEvaluations, 1);
  // f still holds 1e-11 from the last call; without emptying it, that value would be used for the
  // new candidate.
  f.resize(0);
  EXPECT_EQ(zero.compareDesigns(vec({0}), f, cx), 0);
  EXPECT_EQ(zero.compareDesigns(vec({20}), f, cx), -1);  // outside the box, even if lower
}

TEST(AdapterServices, RandomShift) {
  // The bounds of the integer variable are not integers themselves, so only 1, 2 and 3 are
  // admissible.
  FakeMOPAdapter a(vec({0.5, -1}), vec({3.2, 1}));
  a.setTypes({INTEGER, CONTINUOUS});
  for (int i = 0; i < 50; ++i) {
    a.placePoint(vec({0.5 + 0.05 * i, 0}));
    // Amplitude 2 makes the offsets reach beyond the box, which exercises both the clamping and
    // the correction after rounding.
    ASSERT_TRUE(a.randomShift(2.0));
    const double v = (*a.currentPoint())[0];
    EXPECT_TRUE(v == 1 || v == 2 || v == 3) << v;
    EXPECT_LE(std::abs((*a.currentPoint())[1]), 1.0);
  }
  a.placePoint(vec({2, 0.25}));
  ASSERT_TRUE(a.randomShift(0.1));
  const Eigen::VectorXd first = *a.currentPoint();
  // Point and amplitude determine the seed, so going back to the same start must reproduce the
  // same result.
  a.placePoint(vec({2, 0.25}));
  ASSERT_TRUE(a.randomShift(0.1));
  EXPECT_EQ(*a.currentPoint(), first);
  a.refusePoints(true);
  EXPECT_FALSE(a.randomShift(0.1));
}

TEST(AdapterServices, TryRandomShiftGivesTheDesignBackAfterThreeFailures) {
  // The objective is NaN everywhere, so no shifted point can be accepted.
  FakeNLPAdapter nlp(vec({0}), vec({1}), [](const Eigen::VectorXd&) { return std::nan(""); });
  nlp.placePoint(vec({0.25}));
  EXPECT_FALSE(nlp.tryRandomShift(0.1));
  // Exactly one design is set over the failed attempts, the one that puts the starting point back.
  EXPECT_EQ(nlp.designsSet, 1);
  EXPECT_EQ(*nlp.currentPoint(), vec({0.25}));

  FakeMOPAdapter mop(vec({0}), vec({1}));
  mop.setObjectives(1, [](const Eigen::VectorXd&) { return vec({std::nan("")}); });
  mop.placePoint(vec({0.3}));
  EXPECT_FALSE(mop.tryRandomShift(0.1));
  EXPECT_EQ(mop.designsSet, 1);
  EXPECT_EQ(*mop.currentPoint(), vec({0.3}));
  FakeMOPAdapter good(vec({0}), vec({1}));
  good.setObjectives(1, [](const Eigen::VectorXd& x) { return x; });
  EXPECT_TRUE(good.tryRandomShift(0.1));
  // The first usable shift is kept, so no design has to be put back.
  EXPECT_EQ(good.designsSet, 0);
}

TEST(AdapterServices, Printouts) {
  ActiveConstraint r{ACTIVE_CONSTRAINT_BOX, ACTIVE_CONSTRAINT_UPPER, 3, 0.5};
  ActiveConstraint s{ACTIVE_OBJECTIVE, ACTIVE_CONSTRAINT_BOTH, -1, 2};
  std::ostringstream one;
  one << r;
  EXPECT_EQ(one.str(), "Kind: ACTIVE_CONSTRAINT_BOX   Type: ACTIVE_CONSTRAINT_UPPER   Index: 3   Lambda: 0.5");
  std::ostringstream two;
  // The empty list prints nothing. Each entry of the second follows three blanks, with a line
  // break between entries but none at the end.
  two << std::vector<ActiveConstraint>{} << std::vector<ActiveConstraint>{r, s};
  EXPECT_EQ(two.str(),
            "   " + one.str() + "\n   Kind: ACTIVE_OBJECTIVE   Type: ACTIVE_CONSTRAINT_BOTH   Index: -1   Lambda: 2");

  // No point is placed, so the fake stands in the middle of its box, at 2. Without constraints and
  // objectives, neither a c nor an f line appears.
  FakeMOPAdapter free(vec({0}), vec({4}));
  std::ostringstream p;
  p << free;
  EXPECT_EQ(p.str(), "x [1] :  2  Opt. scale: 0.25    diff. scheme: DIFF_ADAPTIVE");

  auto a = constrained(vec({-1, 0}), vec({1, 5}));
  a->setObjectives(1, [](const Eigen::VectorXd& x) { return vec({x[0] + x[1]}); });
  // c0 = 3 exceeds its upper bound 1 by 2, which gives psi 2, while c1 = 5 lies exactly on its
  // bound. The objective is 3 + 5 = 8.
  a->placePoint(vec({3, 5}));
  std::ostringstream q;
  q << *a;
  EXPECT_EQ(q.str(),
            "x [2] :  3  5  Opt. scale: 0.25    diff. scheme: DIFF_ADAPTIVE\nc [2] :  3  5  psi : 2\nf [1] :  8  ");

  FakeNLPAdapter nlp(vec({0}), vec({1}), [](const Eigen::VectorXd& x) { return x[0] * 3; });
  std::ostringstream n;
  n << nlp;
  // A single-objective adapter prints f without a count, here 0.5 · 3 = 1.5 at the middle of the
  // box.
  EXPECT_EQ(n.str(), "x [1] :  0.5  Opt. scale: 0.25    diff. scheme: DIFF_ADAPTIVE\nf  :  1.5");
}

}  // namespace
}  // namespace qx::opt
