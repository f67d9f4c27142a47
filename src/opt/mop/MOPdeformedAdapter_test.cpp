// The deformed adapter over the multi-objective adapter of a closed-form problem: the
// undeformed view, the deformed objective and its dense gradient row, the paths that are
// built and refused, and the walk along a path.

#include "opt/mop/MOPdeformedAdapter.h"

#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

// f = ((x0 − 1)² + x1², x0 + 2 x1) = (0.5, 1.5) at the start (0.5, 0.5), with gradients
// (−1, 1) and (1, 2).
struct Fixture {
  Fixture() : problem(std::make_shared<TwoObjectives>(true, 0)) {
    mop = testing::mopOver(problem, testing::options());
    deformed = std::make_shared<MOPdeformedAdapter>(testing::options(), mop, false);
  }
  std::shared_ptr<TwoObjectives> problem;
  std::shared_ptr<MOPAdapter> mop;
  std::shared_ptr<MOPdeformedAdapter> deformed;
};

const double h = std::sqrt(0.5);

TEST(MOPdeformedAdapter, UndeformedViewHasNoArchiveAndKeepsItsDesign) {
  Fixture fx;
  auto& a = *fx.deformed;
  EXPECT_EQ(*a.objectivesValues(), vec({0.5, 1.5}));
  EXPECT_EQ(Eigen::MatrixXd(*a.objectivesGradients()), (Eigen::MatrixXd(2, 2) << -1, 1, 1, 2).finished());
  EXPECT_EQ(a.archiveSize(), 0);
  EXPECT_EQ(a.defaultOptimalArchiveEntry(), nullptr);
  for (const auto& kind : *a.objectivesLinearity()) EXPECT_EQ(kind.value(), ExternalUserProblemEnums::GENERIC);
  // flushQueries hands nothing down.
  a.setCurrentPoint(vec({0.75, 0.25}), true);
  StatusRecord record;
  a.flushQueries(record);
  EXPECT_EQ(*fx.mop->currentPoint(), vec({0.5, 0.5}));
  EXPECT_FALSE(a.deformationActive());
}

TEST(MOPdeformedAdapter, ActiveSegmentReplacesTheSmallestDirectionEntry) {
  Fixture fx;
  auto& a = *fx.deformed;
  // From A = (0, 0) towards B = (−1, 1) with the normal (1, 1): d = (−h, h), j = 0, and a
  // zero scale gives the two segments (A, d, 0), (B, d, 0).
  ASSERT_TRUE(a.setupDeformation(vec({0, 0}), vec({-1, 1}), vec({1, 1}), vec({0, 0})));
  EXPECT_EQ(a.segmentsCount(), 2u);
  EXPECT_NEAR((a.currentTarget() - vec({-1, 1})).norm(), 0.0, 1e-15);
  a.setDeformationActive(true);
  ASSERT_TRUE(a.deformationActive());
  // f0 reads −d·f = h f0 − h f1 = −h at the start; f1 is kept.
  const Eigen::VectorXd f = *a.objectivesValues();
  EXPECT_NEAR(f[0], -h, 1e-15);
  EXPECT_EQ(f[1], 1.5);
  Eigen::VectorXd g(2);
  a.evaluateObjectives(vec({1, 0}), g);  // raw (0, 1) away from the current point
  EXPECT_NEAR(g[0], -h, 1e-15);
  EXPECT_EQ(g[1], 1);
  // Its gradient −Σ d_i ∇f_i = h (−1, 1) − h (1, 2) is stored densely.
  const GradientMatrix G = *a.objectivesGradients();
  EXPECT_NEAR(G.coeff(0, 0), -2 * h, 1e-15);
  EXPECT_NEAR(G.coeff(0, 1), -h, 1e-15);
  EXPECT_EQ(G.coeff(1, 1), 2);
  int stored = 0;
  for (GradientMatrix::InnerIterator it(G, 0); it; ++it) ++stored;
  EXPECT_EQ(stored, 2);
  // What goes down stays raw.
  Eigen::VectorXd x, raw, c;
  GradientMatrix rawG, J;
  a.exportState(x, raw, rawG, c, J);
  EXPECT_EQ(raw, vec({0.5, 1.5}));
  // Off again: the raw values, no segments.
  a.setDeformationActive(false);
  EXPECT_EQ(*a.objectivesValues(), vec({0.5, 1.5}));
  EXPECT_EQ(a.segmentsCount(), 0u);
}

TEST(MOPdeformedAdapter, PathsThatAreNotBuilt) {
  Fixture fx;
  auto& a = *fx.deformed;
  ASSERT_TRUE(a.setupDeformation(vec({0, 0}), vec({-1, 1}), vec({1, 1}), vec({0, 0})));
  // A normal of another size leaves the path as it is.
  EXPECT_FALSE(a.setupDeformation(vec({0, 0}), vec({-1, 1}), vec({1}), vec({0, 0})));
  EXPECT_EQ(a.segmentsCount(), 2u);
  struct Case {
    const char* name;
    Eigen::VectorXd A, B, w;
  };
  const Case cases[] = {
      {"same points", vec({1, 1}), vec({1, 1}), vec({1, 1})},
      {"along the normal", vec({0, 0}), vec({2, 2}), vec({1, 1})},
      {"no decreasing objective", vec({0, 0}), vec({1, 0}), vec({0, 1})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(a.setupDeformation(k.A, k.B, k.w, vec({0, 0})));
    EXPECT_EQ(a.segmentsCount(), 0u);
  }
}

TEST(MOPdeformedAdapter, ExtendedStepAddsAThirdSegmentBeyondTheProjection) {
  Fixture fx;
  auto& a = *fx.deformed;
  // B = (−0.5, 1.5) lies 0.5 (1, 1) off the line through A = 0 along d = (−h, h): the
  // projection is P = (−1, 1), m = √2. The scale 1.9 makes the first extended point
  // (−1.9, 1.9) overshoot B, the next one (−1.425, 1.425) dominate it, so the last length
  // is 0.75 of that, beyond m: a third segment starts there.
  ASSERT_TRUE(a.setupDeformation(vec({0, 0}), vec({-0.5, 1.5}), vec({1, 1}), vec({1.9, 1.9})));
  EXPECT_EQ(a.segmentsCount(), 3u);
  const Eigen::VectorXd Q = a.currentTarget();
  EXPECT_NEAR(Q[0], -Q[1], 1e-15);
  EXPECT_NEAR(Q.norm(), 0.75 * 0.75 * 1.9 * 2 * h, 1e-12);
  // A scale that is not finite extends nothing: two segments, the second at P.
  ASSERT_TRUE(a.setupDeformation(vec({0, 0}), vec({-0.5, 1.5}), vec({1, 1}), vec({HUGE_VAL, 1})));
  EXPECT_EQ(a.segmentsCount(), 2u);
  EXPECT_NEAR((a.currentTarget() - vec({-1, 1})).norm(), 0.0, 1e-15);
}

TEST(MOPdeformedAdapter, AdvanceKeepsTheSegmentsWhoseBaseDominates) {
  Fixture fx;
  auto& a = *fx.deformed;
  // The current design (0.5, 1.5) is dominated by A = (0, 1) but not by A = (1, 2).
  ASSERT_TRUE(a.setupDeformation(vec({0, 1}), vec({-1, 2}), vec({1, 1}), vec({0, 0})));
  a.setDeformationActive(true);
  EXPECT_TRUE(a.advanceDeformation());
  EXPECT_EQ(a.segmentsCount(), 1u);
  EXPECT_EQ(a.currentTarget(), vec({0, 1}));
  EXPECT_TRUE(a.deformationActive());
  EXPECT_FALSE(a.advanceDeformation());
  EXPECT_FALSE(a.deformationActive());

  ASSERT_TRUE(a.setupDeformation(vec({1, 2}), vec({0, 3}), vec({1, 1}), vec({0, 0})));
  a.setDeformationActive(true);
  EXPECT_FALSE(a.advanceDeformation());
  EXPECT_EQ(a.segmentsCount(), 0u);
  EXPECT_FALSE(a.deformationActive());
}

}  // namespace
}  // namespace qx::opt

namespace qx::opt {
namespace {

// The objective evaluations spent again on known designs are those the underlying adapter
// counted during the two re-evaluations: the current design's objectives taken again when a
// design is made current, and the values fetched beside gradients away from the point.
TEST(MOPdeformedAdapter, CountsTheEvaluationsSpentOnKnownDesigns) {
  Fixture fx;
  auto& a = *fx.deformed;
  a.objectivesValues();
  EXPECT_EQ(a.reevaluations().currentDesign, 0);
  int before = fx.mop->objectivesEvaluationsCount();
  DesignArchiveEntry entry(vec({0.25, 0.75}));
  entry.f = vec({0.8125, 1.75});
  a.setCurrentDesign(entry);
  const int spent = fx.mop->objectivesEvaluationsCount() - before;
  EXPECT_GE(spent, 1);
  EXPECT_EQ(a.reevaluations().currentDesign, spent);
  EXPECT_EQ(a.reevaluations().besideGradients, 0);

  before = fx.mop->objectivesEvaluationsCount();
  GradientMatrix g(2, 2);
  a.evaluateObjectivesGradients(vec({0.1, 0.2}), g, a.getDiffParameters());
  EXPECT_EQ(a.reevaluations().besideGradients, fx.mop->objectivesEvaluationsCount() - before);
  EXPECT_GE(a.reevaluations().besideGradients, 1);
  EXPECT_EQ(a.reevaluations().currentDesign, spent);
}

}  // namespace
}  // namespace qx::opt
