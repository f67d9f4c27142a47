// The anchor adapter over the multi-objective adapter of a closed-form problem: the
// lexicographic levels, the objective constraints and their gradients, the bounds taken
// without the caller's regularization, the refusals, the archive and the state handed back.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/nlp/NLPAnchorAdapter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

constexpr double kInf = 3.4028234663852886e38;

// The two objectives of TwoObjectives and f2 = x0 x1 − x0, with gradients.
class ThreeObjectives : public TwoObjectives {
 public:
  explicit ThreeObjectives(int32_t constraints) : TwoObjectives(true, constraints) {
    m = 3;
    linearity = {1, 0, 1};
  }
  static Eigen::VectorXd f3(const Eigen::VectorXd& x) {
    const Eigen::VectorXd two = f(x);
    return vec({two[0], two[1], x[0] * x[1] - x[0]});
  }
  void defineObjectivesTolerances(double* t) override {
    t[0] = 0.1;
    t[1] = 0.2;
    t[2] = 0.3;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++objectiveCalls;
    const Eigen::VectorXd v = f3(Eigen::Map<const Eigen::VectorXd>(x, 2));
    std::copy(v.data(), v.data() + 3, out);
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    *nonZeros = 6;
    for (int32_t e = 0; e < 6; ++e) {
      if (rows) rows[e] = e / 2;
      if (columns) columns[e] = e % 2;
    }
    if (!values) return;
    const double g[6] = {2 * (x[0] - 1), 2 * x[1], 1, 2, x[1] - 1, x[0]};
    std::copy(g, g + 6, values);
  }
};

std::shared_ptr<MOPAdapter> over(const std::shared_ptr<TwoObjectives>& p) {
  return testing::mopOver(p, testing::options());
}

TEST(NLPAnchorAdapter, ReductionLevelsBoundTheObjectivesMinimizedSoFar) {
  testing::LogRecorder log({LoggingFacilityEnum::Adapters});
  auto problem = std::make_shared<ThreeObjectives>(2);
  auto mop = over(problem);
  NLPAnchorAdapter anchor(testing::options(), mop, 2);
  const Eigen::VectorXd x0 = vec({0.5, 0.5});  // the problem's start
  const Eigen::VectorXd F = ThreeObjectives::f3(x0), c = TwoObjectives::c(x0);
  EXPECT_EQ(anchor.constraintsNumber(), 2);
  EXPECT_DOUBLE_EQ(anchor.currentObjectiveValue(), F[2]);
  EXPECT_DOUBLE_EQ(anchor.objectiveTolerance(), 0.3);

  // Level 1 minimizes F[0] with F[2] at most its value here; level 2 minimizes F[1].
  ASSERT_TRUE(anchor.addReductionLevel());
  EXPECT_EQ(anchor.currentObjectiveIndex(), 0);
  EXPECT_EQ(anchor.constraintsNumber(), 3);
  EXPECT_DOUBLE_EQ(anchor.currentObjectiveValue(), F[0]);
  EXPECT_EQ(*anchor.constraintsValues(), vec({c[0], c[1], F[2]}));
  EXPECT_EQ((*anchor.constraintsUpperBounds())[2], F[2]);
  EXPECT_EQ((*anchor.constraintsLowerBounds())[2], -kInf);
  EXPECT_EQ((*anchor.constraintsLowerTolerances())[2], 1.1920928955078125e-07);
  EXPECT_EQ((*anchor.constraintsUpperTolerances())[2], 1.1920928955078125e-07);
  EXPECT_EQ((*anchor.constraintsLinearity())[2].value(), 1);
  EXPECT_EQ(log.containing("Anchor mode reduction level 1, minimizing 0, constraint from 2 added").size(), 1u);

  const ConstVectorPtr handedOut = anchor.constraintsUpperBounds();
  ASSERT_TRUE(anchor.addReductionLevel());
  EXPECT_EQ(anchor.currentObjectiveIndex(), 1);
  EXPECT_EQ(handedOut->size(), 3);  // vectors handed out before keep their contents
  EXPECT_EQ(*anchor.constraintsValues(), vec({c[0], c[1], F[2], F[0]}));
  // The objective-constraint rows are the gradients of F[2] and F[0].
  const GradientMatrix J = *anchor.constraintsGradients();
  ASSERT_EQ(J.rows(), 4);
  EXPECT_EQ(Eigen::MatrixXd(J).row(2), Eigen::RowVector2d(x0[1] - 1, x0[0]));
  EXPECT_EQ(Eigen::MatrixXd(J).row(3), Eigen::RowVector2d(2 * (x0[0] - 1), 2 * x0[1]));
  EXPECT_FALSE(anchor.addReductionLevel());
  EXPECT_EQ(anchor.reductionLevel(), 2);

  // Away from the current point the objective constraints are evaluated there.
  const Eigen::VectorXd y = vec({1.0, -0.5});
  Eigen::VectorXd cy;
  anchor.evaluateConstraints(y, cy);
  const Eigen::VectorXd Fy = ThreeObjectives::f3(y);
  EXPECT_EQ(cy, vec({TwoObjectives::c(y)[0], TwoObjectives::c(y)[1], Fy[2], Fy[0]}));
  EXPECT_DOUBLE_EQ(anchor.objectiveValue(y), Fy[1]);

  // The state goes back in the underlying terms: three objectives, two constraints.
  Eigen::VectorXd ex, ef, ec;
  GradientMatrix eG, eJ;
  anchor.exportState(ex, ef, eG, ec, eJ);
  EXPECT_EQ(ex, x0);
  EXPECT_EQ(ef, F);
  EXPECT_EQ(ec, c);
  EXPECT_EQ(eJ.rows(), 2);
}

TEST(NLPAnchorAdapter, OneLevelPerObjectiveAndGradientRowsWithoutConstraints) {
  struct Case {
    int m, anchor;
    bool levelAdded;
  };
  for (const Case& k : {Case{1, 0, false}, Case{2, 1, true}}) {
    SCOPED_TRACE(k.m);
    auto problem = std::make_shared<TwoObjectives>(true, 0);
    problem->m = k.m;
    problem->linearity.resize(size_t(k.m));
    NLPAnchorAdapter anchor(testing::options(), over(problem), k.anchor);
    EXPECT_EQ(anchor.constraintsNumber(), 0);
    EXPECT_EQ(anchor.addReductionLevel(), k.levelAdded);
    if (!k.levelAdded) continue;
    // k = 0: the first level makes one-entry vectors and the gradient row of F[1] = x0 + 2 x1.
    EXPECT_EQ(anchor.constraintsNumber(), 1);
    EXPECT_EQ(anchor.constraintsUpperBounds()->size(), 1);
    EXPECT_EQ(anchor.constraintsLinearity()->size(), 1u);
    EXPECT_DOUBLE_EQ((*anchor.constraintsValues())[0], 1.5);
    EXPECT_TRUE(anchor.hasConstraintsGradients());
    EXPECT_EQ(Eigen::MatrixXd(*anchor.constraintsGradients()), (Eigen::MatrixXd(1, 2) << 1, 2).finished());
    // The objective is now F[0] = (x0 − 1)² + x1², its gradient (−1, 1) at the start.
    EXPECT_EQ(*anchor.objectiveGradient(), vec({-1, 1}));
  }
}

TEST(NLPAnchorAdapter, RefusalsAndTheCallersRegularization) {
  auto problem = std::make_shared<TwoObjectives>(true, 2);
  auto mop = over(problem);
  EXPECT_EQ(testing::whatOf<Exception>([&] {
              NLPAnchorAdapter(testing::options(), mop, 0, std::make_shared<LightDesignArchive>(3, 100, 10));
            }),
            "Illegal archive on input");
  EXPECT_EQ(testing::whatOf<Exception>([&] { NLPAnchorAdapter(testing::options(), mop, 2); }),
            "Illegal anchor objective index");
  auto csp = std::make_shared<TwoObjectives>(true, 2);
  csp->m = 0;
  csp->linearity.clear();
  const auto cspAdapter = over(csp);
  EXPECT_EQ(testing::whatOf<Exception>([&] { NLPAnchorAdapter(testing::options(), cspAdapter, 0); }),
            "For CSP anchor search makes no sense!");

  // U's regularized bounds stay on U; the anchor problem has the bounds without it.
  ASSERT_TRUE(mop->applyConstraintsRegulators(vec({0.1, 0.2})));
  const Eigen::VectorXd regularizedLower = *mop->constraintsLowerBounds();
  NLPAnchorAdapter anchor(testing::options(), mop, 0);
  EXPECT_NEAR((*anchor.constraintsLowerBounds())[0], -1.0, 1e-15);
  EXPECT_NEAR((*anchor.constraintsUpperBounds())[1], 1.0, 1e-15);
  EXPECT_EQ(*mop->constraintsLowerBounds(), regularizedLower);
  EXPECT_GT(mop->maximalConstraintRegulator(), 0.0);
}

TEST(NLPAnchorAdapter, PointsArchiveAndAdoptedState) {
  auto problem = std::make_shared<TwoObjectives>(true, 1);
  auto archive = std::make_shared<LightDesignArchive>(2, 100, 10);
  NLPAnchorAdapter anchor(testing::options(), over(problem), 0, archive);
  // A point outside the box is clamped; the same point again changes nothing.
  anchor.setCurrentPoint(vec({3, -1.5}), true);
  EXPECT_EQ(*anchor.currentPoint(), vec({2, -1.5}));
  const double f = anchor.currentObjectiveValue();
  const int calls = problem->objectiveCalls;
  anchor.setCurrentPoint(vec({3, -1.5}), true);
  EXPECT_EQ(anchor.currentObjectiveValue(), f);
  EXPECT_EQ(problem->objectiveCalls, calls);
  // Through the archive a point away from the current one is evaluated once.
  const Eigen::VectorXd y = vec({0.25, 0.75});
  const double fy = anchor.objectiveValue(y);
  EXPECT_EQ(anchor.objectiveValue(y), fy);
  EXPECT_EQ(problem->objectiveCalls, calls + 1);
  EXPECT_DOUBLE_EQ(fy, TwoObjectives::f(y)[0]);

  // A worse design is refused; a better one is taken with its constraint values.
  NLPAnchorAdapter other(testing::options(), over(std::make_shared<TwoObjectives>(true, 1)), 0);
  const auto moveOther = [&other](const Eigen::VectorXd& x) {
    other.setCurrentPoint(x, true);
    other.currentObjectiveValue();
    other.constraintsValues();
  };
  anchor.constraintsValues();
  moveOther(vec({1.5, 1.5}));  // f0 = 2.5 against 3.25, but c0 = 3 is infeasible
  anchor.adoptState(other);
  EXPECT_EQ(*anchor.currentPoint(), vec({2, -1.5}));
  moveOther(vec({1, 0}));  // the minimum of f0, feasible
  anchor.adoptState(other);
  EXPECT_EQ(*anchor.currentPoint(), vec({1, 0}));
  EXPECT_EQ(*anchor.constraintsValues(), vec({1}));
}

}  // namespace
}  // namespace qx::opt
