// The slack and augmented-Lagrangian adapters over closed-form problems: the reformulated
// bounds, values and derivatives against hand computation, and the state handed back.
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/nlp/NLPSlackAdapter.h"
#include "opt/nlp/NLPaLagAdapter.h"

#include <Eigen/LU>
#include <gtest/gtest.h>

namespace qx::opt {
namespace {

using testing::ClosedForm;
using testing::vec;

// f = x², one constraint c(x) = 250 + x in [0, 500], x in [−100, 100] from start.
std::shared_ptr<ClosedForm> shifted(double start) {
  // Over the box c runs from 150 to 350, well inside [0, 500], so the constraint holds wherever x
  // may go; a test that wants it violated sets other bounds.
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-100});
  p->upper = vec({100});
  p->start = vec({start});
  p->cl = vec({0});
  p->cu = vec({500});
  p->f = [](const Eigen::VectorXd& x) { return x[0] * x[0]; };
  p->g = [](const Eigen::VectorXd& x) { return vec({2 * x[0]}); };
  p->c = [](const Eigen::VectorXd& x) { return vec({250 + x[0]}); };
  p->jacobian = [](const Eigen::VectorXd&) { return Eigen::MatrixXd::Constant(1, 1, 1.0); };
  return p;
}

// Takes one slack adapter through construction, evaluation away from its current point, export and
// a move. At x = 0 the scaled constraint is 250/25 = 10 and the slack takes that value, which
// leaves a zero residual.
TEST(NLPSlackAdapter, RescalesTheConstraintAndCarriesItsBoundsOnTheSlack) {
  auto underlying = testing::nlpOver(shifted(0));
  NLPSlackAdapter slack(testing::options(), underlying, false);
  // σ = max(250/10, 1) = 25: the slack lives in [0, 20] and starts at 250/25.
  EXPECT_EQ(slack.dimension(), 2);
  EXPECT_DOUBLE_EQ(slack.constraintScales()[0], 25.0);
  EXPECT_DOUBLE_EQ((*slack.lowerBounds())[1], 0.0);
  EXPECT_DOUBLE_EQ((*slack.upperBounds())[1], 20.0);
  EXPECT_DOUBLE_EQ((*slack.currentPoint())[1], 10.0);
  EXPECT_DOUBLE_EQ((*slack.constraintsValues())[0], 0.0);
  EXPECT_EQ(slack.constraintsLowerBounds(), slack.constraintsUpperBounds());
  EXPECT_EQ(*slack.constraintsLowerBounds(), vec({0}));
  EXPECT_THROW(slack.mutableConstraintsLowerBounds(), Exception);
  EXPECT_FALSE(slack.regulateConstraints(vec({1}), 0.1, 1.0));

  // At (x, s) = (5, 4): c̃ = 255/25 − 4, row (1/25, −1), gradient (10, 0).
  Eigen::VectorXd c(1);
  // The point differs from the current one, whose slack is 10, so the answer 10.2 − 4 = 6.2 cannot
  // come from the cached residual 0.
  slack.evaluateConstraints(vec({5, 4}), c);
  EXPECT_DOUBLE_EQ(c[0], 255.0 / 25 - 4);
  GradientMatrix J;
  slack.evaluateConstraintsGradients(vec({5, 4}), J, slack.getDiffParameters());
  EXPECT_DOUBLE_EQ(J.coeff(0, 0), 1.0 / 25);
  EXPECT_DOUBLE_EQ(J.coeff(0, 1), -1.0);
  Eigen::VectorXd g;
  slack.evaluateObjectiveGradient(vec({5, 4}), g, slack.getDiffParameters());
  EXPECT_EQ(g, vec({10, 0}));

  // The state goes back in the underlying's terms: c = σ (c̃ + s) = 250.
  Eigen::VectorXd x, f, cu;
  GradientMatrix G, JU;
  // The evaluations at (5, 4) did not move the adapter, so the export still describes x = 0. The
  // slack coordinate is cut off and the row entry 1/25 is multiplied back by 25.
  slack.exportState(x, f, G, cu, JU);
  EXPECT_EQ(x, vec({0}));
  EXPECT_DOUBLE_EQ(cu[0], 250.0);
  EXPECT_DOUBLE_EQ(JU.coeff(0, 0), 1.0);

  // Points are clamped into the box, slacks included.
  slack.setCurrentPoint(vec({1, 30}), true);
  EXPECT_EQ(*slack.currentPoint(), vec({1, 20}));
}

// Equal bounds move the constant into the row instead of adding a coordinate. In the second half,
// pushStateDown hands a point to the underlying adapter when it improves on the one held there and
// leaves that one alone otherwise.
TEST(NLPSlackAdapter, AnEqualityKeepsNoSlackAndABetterDesignReachesTheUnderlying) {
  {
    auto p = shifted(0);
    p->cl = p->cu = vec({260});  // 250 + x = 260: no slack, e = 260/25
    NLPSlackAdapter slack(testing::options(), testing::nlpOver(p), false);
    EXPECT_EQ(slack.dimension(), 1);
    EXPECT_EQ(slack.slackPositions(), std::vector<int>{0});
    EXPECT_DOUBLE_EQ(slack.equalityValues()[0], 260.0 / 25);
    EXPECT_DOUBLE_EQ((*slack.constraintsValues())[0], 250.0 / 25 - 260.0 / 25);
  }
  auto underlying = testing::nlpOver(shifted(3));
  NLPSlackAdapter slack(testing::options(), underlying, true);
  // The slack is set to c(1)/σ with c(1) = 251, which makes the residual zero; f falls from 9 at
  // the start x = 3 to 1, so the design is better and still feasible.
  slack.setCurrentPoint(vec({1, 251.0 / slack.constraintScales()[0]}), true);
  slack.pushStateDown();
  EXPECT_EQ(*underlying->currentPoint(), vec({1}));
  EXPECT_DOUBLE_EQ((*underlying->constraintsValues())[0], 251.0);
  // A worse design stays out.
  slack.setCurrentPoint(vec({2, 10}), true);
  slack.pushStateDown();
  EXPECT_EQ(*underlying->currentPoint(), vec({1}));
}

// f = x0² + x1², c = x0 + x1 − 1 = 0, from (1, 1) in [−5, 5]².
std::shared_ptr<ClosedForm> disk(int m = 1, double bound = 0.0) {
  // Needs m ≥ 1, since the last row is indexed below to receive the bound. That row alone gets the
  // range [0, bound]; the others stay equalities with zero. The m rows are copies of one
  // constraint, so J Jᵀ has rank one.
  auto p = std::make_shared<ClosedForm>();
  p->lower = vec({-5, -5});
  p->upper = vec({5, 5});
  p->start = vec({1, 1});
  p->cl = Eigen::VectorXd::Zero(m);
  p->cu = Eigen::VectorXd::Zero(m);
  p->cu[m - 1] = bound;
  p->objectiveLinearity = 1;
  p->constraintLinearity.assign(static_cast<size_t>(m), 0);
  p->f = [](const Eigen::VectorXd& x) { return x.squaredNorm(); };
  p->g = [](const Eigen::VectorXd& x) { return Eigen::VectorXd(2 * x); };
  p->c = [m](const Eigen::VectorXd& x) { return Eigen::VectorXd::Constant(m, x[0] + x[1] - 1); };
  p->jacobian = [m](const Eigen::VectorXd&) { return Eigen::MatrixXd::Ones(m, 2); };
  return p;
}

// Follows one adapter through the steps of a method of multipliers at the point (1, 1), where f =
// 2, c = 1 and J = (1, 1). The order matters: the expected numbers build on the μ and λ set just
// before.
TEST(NLPaLagAdapter, ValueGradientPenaltyAndMultipliersByHand) {
  NLPaLagAdapter a(testing::options(), testing::nlpOver(disk()));
  EXPECT_FALSE(a.ownsSlackAdapter());
  EXPECT_EQ(a.constraintsNumber(), 0);
  EXPECT_EQ(a.objectiveLinearity(), ExternalUserProblemEnums::QUADRATIC);
  // μ = 1, λ = 0: L = 2 + 1/2, ∇L = (2, 2) + c/μ (1, 1).
  EXPECT_DOUBLE_EQ(a.currentObjectiveValue(), 2.5);
  EXPECT_EQ(*a.objectiveGradient(), vec({3, 3}));
  a.setPenalty(0.5);
  EXPECT_DOUBLE_EQ(a.currentObjectiveValue(), 3.0);
  // Least squares: (J Jᵀ) λ = J ∇f, 2 λ = 4.
  a.estimateMultipliers();
  EXPECT_NEAR(a.multipliers()[0], 2.0, 1e-12);
  // With λ = 2 and μ = 0.5, L = 2 − 2 · 1 + 1 = 1, and λ − c/μ = 2 − 2 = 0 leaves ∇L = ∇f = (2,
  // 2).
  EXPECT_NEAR(a.currentObjectiveValue(), 1.0, 1e-12);
  EXPECT_NEAR((*a.objectiveGradient() - vec({2, 2})).norm(), 0.0, 1e-12);
  // Away from the current point: at (0.5, 0.5) c = 0 and L = f.
  EXPECT_NEAR(a.objectiveValue(vec({0.5, 0.5})), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(a.constraintsViolation(false), 1.0);
  // λ − c/μ = 2 − 2: a real move.
  EXPECT_TRUE(a.updateMultipliers());
  EXPECT_NEAR(a.multipliers()[0], 0.0, 1e-12);
  // The first μ: ‖c‖²/|f| = 1/2, clamped into [minimal, maximal].
  a.initializePenalty(1.0, 1e-5, 1000);
  EXPECT_DOUBLE_EQ(a.penalty(), 0.5);
  a.initializePenalty(1.0, 0.9, 1000);
  EXPECT_DOUBLE_EQ(a.penalty(), 0.9);
  // 1e4 · 1/2 = 5000 is over the maximum, so 1000 is taken; the case before raised 0.5 to the
  // minimum 0.9.
  a.initializePenalty(1e4, 1e-5, 1000);
  EXPECT_DOUBLE_EQ(a.penalty(), 1000.0);
  // Points are clamped into the box.
  a.setCurrentPoint(vec({9, 0}), true);
  EXPECT_EQ(*a.currentPoint(), vec({5, 0}));
}

TEST(NLPaLagAdapter, NonZeroBoundsBringASlackAdapterAndTooManyConstraintsNoEstimate) {
  {
    // Even 1e-11 counts as a non-zero bound: the row becomes the range [0, 1e-11], and two
    // variables plus one slack give dimension 3.
    NLPaLagAdapter a(testing::options(), testing::nlpOver(disk(1, 1e-11)));
    EXPECT_TRUE(a.ownsSlackAdapter());
    EXPECT_EQ(a.dimension(), 3);
  }
  {
    // More than 10000 constraints: the multipliers are not estimated.
    const int m = 10001;
    NLPaLagAdapter a(testing::options(), testing::nlpOver(disk(m)));
    a.estimateMultipliers();
    EXPECT_EQ(a.multipliers(), Eigen::VectorXd::Zero(m));
    Eigen::VectorXd v = vec({1, 2});
    EXPECT_FALSE(a.firstSolverHook(v, nullptr));
  }
}

TEST(NLPaLagAdapter, HugeEstimatesKeepThePreviousMultipliers) {
  // c = 1e-12 (x0 + x1 − 1): (J Jᵀ) λ = J ∇f gives λ = 2e12, beyond what an estimate is
  // trusted with; at 1e-10 the estimate 2e10 is taken.
  for (const double scale : {1e-12, 1e-10}) {
    auto p = disk();
    p->c = [scale](const Eigen::VectorXd& x) { return vec({scale * (x[0] + x[1] - 1)}); };
    p->jacobian = [scale](const Eigen::VectorXd&) { return Eigen::MatrixXd::Constant(1, 2, scale); };
    NLPaLagAdapter a(testing::options(), testing::nlpOver(p));
    a.estimateMultipliers();
    // A refused estimate leaves the initial λ = 0. Otherwise λ = 4 · scale/(2 · scale²) = 2/scale;
    // the absolute 1e-3 on 2e10 still asks for about 13 digits.
    EXPECT_NEAR(a.multipliers()[0], scale == 1e-12 ? 0.0 : 2e10, 1e-3);
  }
}

// Checks the hook against a dense 2 × 2 solve of (I + DᵀD/σ) u = v. In the free case with μ = 1, v
// = (1, 0) becomes about (2/3, −1/3). A fixed variable keeps its entry, and with both fixed D is
// zero and v comes back unchanged.
TEST(NLPaLagAdapter, PreconditionerInvertsThePenaltyCurvatureOfTheFreeVariables) {
  NLPaLagAdapter a(testing::options(), testing::nlpOver(disk()));
  const auto expected = [](const Eigen::MatrixXd& D, double sigma, const Eigen::VectorXd& v) {
    const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(2, 2) + D.transpose() * D / sigma;
    return Eigen::VectorXd(A.partialPivLu().solve(v));
  };
  // The constant part of σ. Without it the expected results would be off by more than 1e-8
  // wherever a variable is free, far above the 1e-12 allowed.
  const double eps = 1.1920928955078125e-07;
  const Eigen::MatrixXd J = Eigen::MatrixXd::Ones(1, 2);
  struct Case {
    const char* name;
    std::vector<int32_t> fixed;
    Eigen::VectorXd v;
  };
  const std::vector<Case> cases = {
      {"free", {}, vec({1, 0})},
      {"x0 on a bound", {0}, vec({1, 2})},
      {"every variable on a bound", {0, 1}, vec({1, 2})},
  };
  for (const double mu : {1.0, 0.5}) {
    // A new μ changes σ, so a factorization kept from the round before must not be reused although
    // the active bounds are the same.
    a.setPenalty(mu);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mu " + std::to_string(mu));
      auto records = std::make_shared<ActiveSet>();
      Eigen::MatrixXd D = J;
      for (int32_t i : c.fixed) {
        records->emplace_back(i, ACTIVE_CONSTRAINT_LOWER);
        D.col(i).setZero();
      }
      Eigen::VectorXd v = c.v;
      ASSERT_TRUE(a.firstSolverHook(v, records));
      EXPECT_NEAR((v - expected(D, eps + mu, c.v)).norm(), 0.0, 1e-12);
    }
  }

  auto p = disk();
  p->cl.resize(0);
  p->cu.resize(0);
  p->constraintLinearity.clear();
  NLPaLagAdapter unconstrained(testing::options(), testing::nlpOver(p));
  Eigen::VectorXd v = vec({1, 2});
  EXPECT_FALSE(unconstrained.firstSolverHook(v, nullptr));
  EXPECT_EQ(v, vec({1, 2}));
}

TEST(NLPaLagAdapter, WithoutConstraintsItIsTheObjective) {
  auto p = disk();
  p->cl.resize(0);
  p->cu.resize(0);
  p->constraintLinearity.clear();
  NLPaLagAdapter a(testing::options(), testing::nlpOver(p));
  EXPECT_DOUBLE_EQ(a.currentObjectiveValue(), 2.0);
  EXPECT_EQ(a.objectiveLinearity(), ExternalUserProblemEnums::QUADRATIC);
  a.initializePenalty(1.0, 0.25, 1000);
  EXPECT_DOUBLE_EQ(a.penalty(), 0.25);
  EXPECT_FALSE(a.updateMultipliers());
  EXPECT_EQ(a.constraintsViolation(true), 0.0);
  EXPECT_EQ(a.constraintsViolation(false), 0.0);
}

TEST(NLPaLagAdapter, AnInfiniteStartFailsTheConstruction) {
  auto p = disk();
  // The constraint stays finite, c(1, 1) = 1, so the infinite f alone must stop the construction.
  p->f = [](const Eigen::VectorXd&) { return std::numeric_limits<double>::infinity(); };
  EXPECT_THROW(NLPaLagAdapter(testing::options(), testing::nlpOver(p)), NaN_Inf_Problem);
}

}  // namespace
}  // namespace qx::opt
