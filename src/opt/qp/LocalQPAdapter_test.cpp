/*
 * Checks the QP model built around a two-variable problem whose Hessian is the identity, so that
 * the expected numbers can be worked out by hand. Each test wraps a source, from problem() or the
 * recording adapter, in a LocalQPAdapter with the identity updater and compares what the model
 * presents: kept rows, shifted bounds, values, gradients, Hessian products and log lines. At x_k =
 * (1, 2) with c = (3, −4) the gradient is (4, −2), the pair from which the plain and relaxed tests
 * start. A relaxation of −1 asks for the plain form, a positive one for slacks.
 */
#include "opt/qp/LocalQPAdapter.h"

#include "opt/adapter/DenseHessianUpdaters.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/qp/QPTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::LogRecorder;
using testing::QuadraticAdapter;
using testing::vec;

// Marks a side without a bound. Shifting it by a row's value changes nothing, since such small
// numbers vanish in the rounding of 3.4e38; the table below can therefore expect −kInf again after
// the shift.
constexpr double kInf = 3.4028234663852886e38;
// The ridge that the relaxed Hessian product adds. The checks on it are exact, so this must stay
// the same double as in the model.
constexpr double kRidge = 2.220446049250313e-12;

// An SQP problem with the objective ½ xᵀx + cᵀx and the single row a·x within [l, u] on the
// box [−10, 10]², standing at x_k.
std::shared_ptr<QuadraticAdapter> problem(Eigen::RowVector2d a, double l, double u,
                                          const Eigen::Vector2d& x = Eigen::Vector2d(1, 2),
                                          const Eigen::Vector2d& c = Eigen::Vector2d(3, -4)) {
  return std::make_shared<QuadraticAdapter>(Eigen::MatrixXd::Identity(2, 2), c, Eigen::MatrixXd(a), vec({l}), vec({u}),
                                            vec({-10, -10}), vec({10, 10}), x);
}

// No test hands this updater a step, so B stays the identity on which the expected products and
// values rest.
std::shared_ptr<HessianUpdaterInterface> identity(int n) {
  return std::make_shared<DenseBFGSupdater>(1, n, 0.0, false, false, false);
}

TEST(LocalQPAdapter, RowAnalysisRemovesInessentialRowsFlagsImpossibleOnesAndScalesHugeOnes) {
  struct Row {
    const char* what;
    double a0, a1, l, u;  // the row and its bounds (the row's value at x_k is a·(1, 2))
    bool scaling;
    bool removed, infeasible;
    double scale, lower, upper;  // the presented row's bounds when kept
    const char* line;            // a line logged by the analysis ("" when none is expected)
  };
  // Rows at the limit show that it is exclusive: 8388608 keeps the scale 1 and the upper bound
  // 8388608 + 4 − 8388608 = 4, while 8388608.5 is divided by itself and its remaining gap of 1
  // becomes 1/8388608.5. Without a scaling vector no row is removed or rescaled, not even a zero
  // row whose bounds exclude 0.
  const Row rows[] = {
      {"zero row, bounds around 0", 0, 0, -1, 2, true, true, false, 1, 0, 0, "Constraint 0 is inessential."},
      {"zero row, bounds beyond 0", 0, 0, 0.5, 2, true, false, true, 1, 0.5, 2,
       "Constraint 0 is infeasible (abs=0, lb=0.5, ub=2)."},
      {"almost zero row", 1e-13, 0, -1, 2, true, true, false, 1, 0, 0, "Row 0 almost zero (1e-13)."},
      {"largest entry at the limit", 8388608, 0, -kInf, 8388608 + 4, true, false, false, 1, -kInf, 4, ""},
      {"largest entry past the limit", 8388608.5, 0, -kInf, 8388608.5 + 1, true, false, false, 1 / 8388608.5, -kInf,
       1 / 8388608.5, ""},
      {"no scaling: zero row kept", 0, 0, 0.5, 2, false, false, false, 1, 0.5, 2, ""},
      {"no scaling: huge row only warned", 1e9, 0, -kInf, 1e9 + 1, false, false, false, 1, -kInf, 1,
       "Large constraints gradient 1e+09"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogRecorder log({LoggingFacilityEnum::SQPSolver});
    // Starts at 1, so the expected scale of 1 for removed and unscaled rows holds whether the
    // analysis writes it or leaves it.
    Eigen::VectorXd scales = Eigen::VectorXd::Ones(1);
    const auto source = problem(Eigen::RowVector2d(row.a0, row.a1), row.l, row.u);
    LocalQPAdapter model(source, Eigen::Vector2d::Zero(), identity(2), false, -1.0, row.scaling ? &scales : nullptr);
    EXPECT_EQ(model.removedConstraints()[0], row.removed);
    EXPECT_EQ(model.infeasible(), row.infeasible);
    EXPECT_EQ(model.dimension(), 2);
    EXPECT_EQ(model.penalty(), 1.0);
    if (row.scaling) {
      EXPECT_EQ(scales[0], row.scale);
    }
    // A removed row leaves no constraint behind, so the bounds and gradients may be indexed by 0
    // only when it was kept.
    if (!row.removed) {
      ASSERT_EQ(model.constraintsNumber(), 1);
      EXPECT_DOUBLE_EQ((*model.constraintsLowerBounds())[0], row.lower);
      EXPECT_DOUBLE_EQ((*model.constraintsUpperBounds())[0], row.upper);
      EXPECT_DOUBLE_EQ((*model.constraintsGradients()).coeff(0, 0), row.a0 * row.scale);
    } else {
      EXPECT_EQ(model.constraintsNumber(), 0);
    }
    if (*row.line) {
      EXPECT_EQ(log.containing(row.line).size(), 1u);
    }
    // The almost-zero line comes only for a row with some non-zero entry.
    if (row.a0 == 0 && row.a1 == 0) {
      EXPECT_TRUE(log.containing("almost zero").empty());
    }
  }
}

TEST(LocalQPAdapter, AuxiliaryProblemsKeepTheirWarningsToThemselves) {
  LogRecorder log({LoggingFacilityEnum::SQPSolver});
  Eigen::VectorXd scales = Eigen::VectorXd::Ones(1);
  // The second row of the table above, now with the auxiliary flag: the verdict must stay and only
  // the log line go.
  LocalQPAdapter model(problem(Eigen::RowVector2d(0, 0), 0.5, 2), Eigen::Vector2d::Zero(), identity(2), true, -1.0,
                       &scales);
  EXPECT_TRUE(model.infeasible());
  EXPECT_TRUE(log.containing("is infeasible").empty());
}

using QueriedAdapter = testing::QueryRecorder<QuadraticAdapter>;

TEST(LocalQPAdapter, QueriesReachTheProblemBelowAsTheyAre) {
  // The QP solve's queries are intermediate ones: made final below, each delivered the run's
  // whole optimal set as its result, as often as the QP iterates.
  const auto source = std::make_shared<QueriedAdapter>(Eigen::MatrixXd::Identity(2, 2), Eigen::Vector2d(3, -4),
                                                       Eigen::MatrixXd(Eigen::RowVector2d(1, 1)), vec({-kInf}),
                                                       vec({5}), vec({-10, -10}), vec({10, 10}), vec({1, 2}));
  LocalQPAdapter model(source, Eigen::Vector2d(0, 0), identity(2), false, -1.0, nullptr);
  EXPECT_TRUE(model.submitQuery(nullptr, nullptr, false));
  EXPECT_TRUE(model.submitQuery(nullptr, nullptr, false));
  EXPECT_TRUE(model.submitQuery(nullptr, nullptr, true));
  // The recorder must see the flags in the order and with the values submitted; a true among the
  // first two would end the run's queries early.
  EXPECT_EQ(source->finals, (std::vector<bool>{false, false, true}));
}

TEST(LocalQPAdapter, PlainModelIsTheQuadraticOfTheStep) {
  // g = x_k + c = (4, −2); B = I; the step box is [−11, 9] × [−12, 8].
  const auto source = problem(Eigen::RowVector2d(1, 1), -kInf, 5);
  LocalQPAdapter model(source, Eigen::Vector2d(20, -1), identity(2), false, -1.0, nullptr);
  // Each side is the box less x_k: −10 − 1 = −11 and −10 − 2 = −12 below, 10 − 1 = 9 and 10 − 2 =
  // 8 above.
  EXPECT_EQ(*model.lowerBounds(), vec({-11, -12}));
  EXPECT_EQ(*model.upperBounds(), vec({9, 8}));
  EXPECT_EQ(*model.currentPoint(), vec({9, -1}));  // the starting step clamped into the box
  EXPECT_EQ(model.objectiveValue(vec({0, 0})), 0.0);
  // The linear part cancels, 4·1 − 2·2 = 0, which leaves ½(1 + 4) = 2.5 from the curvature.
  EXPECT_DOUBLE_EQ(model.objectiveValue(vec({1, 2})), 4 - 4 + 0.5 * 5);
  Eigen::VectorXd gradient;
  model.evaluateObjectiveGradient(vec({0, 0}), gradient, DiffParameters());
  EXPECT_EQ(gradient, vec({4, -2}));
  Eigen::VectorXd v = vec({0.25, -3});
  model.multiplyByObjectiveHessian(v);
  EXPECT_EQ(v, vec({0.25, -3}));  // exactly B·v, no ridge
  EXPECT_TRUE(model.objectiveHessianIsDense());
  // The row's value at x_k is 1 + 2 = 3, so a step may add at most 2.
  EXPECT_DOUBLE_EQ((*model.constraintsUpperBounds())[0], 5 - 3);
  Eigen::VectorXd rows;
  model.evaluateConstraints(vec({1, 2}), rows);
  // Rows give J·d alone, 1 + 2 = 3; the value at x_k sits in the shifted bounds and must not be
  // counted twice.
  EXPECT_EQ(rows, vec({3}));
}

TEST(LocalQPAdapter, RelaxedModelPenalisesSlacksAndCapsThePenalty) {
  // The row x0 + x1 ≤ 2 at x_k = (1, 2) is violated: shifted bounds (−inf, −1], weight
  // 1/(1 + 1) = 0.5. A starting step of zero leaves J·d = 0 > −1: the slack starts at 1.
  const auto source = problem(Eigen::RowVector2d(1, 1), -kInf, 2);
  LocalQPAdapter model(source, Eigen::Vector2d::Zero(), identity(2), false, 10.0, nullptr);
  ASSERT_EQ(model.dimension(), 3);
  EXPECT_EQ(model.slackWeights(), vec({0.5}));
  EXPECT_EQ(*model.currentPoint(), vec({0, 0, 1}));
  // ρ = max(1, γ/w) · relaxation / min w with γ = |g|∞ = 4 and w = largest row entry 1.
  EXPECT_DOUBLE_EQ(model.penalty(), 4 * 10 / 0.5);
  // The row reads J·d − s, so a positive slack lowers it towards the violated upper bound.
  EXPECT_EQ((*model.constraintsGradients()).coeff(0, 2), -1.0);
  EXPECT_FALSE(model.objectiveHessianIsDense());
  EXPECT_TRUE(model.objectiveHessianIsPositiveDefinite());

  Eigen::VectorXd e = vec({0, 0, 1});
  model.multiplyByObjectiveHessian(e);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[1], 0.0);
  // The slack's own curvature is w² = 0.5² = 0.25. The first two entries stay exactly 0 because v
  // has no step part for the ridge to multiply.
  EXPECT_EQ(e[2], 0.25 + kRidge);
  EXPECT_EQ(model.objectiveValue(vec({0, 0, 0})), 0.0);
  // ½(0.5·2)² = 0.5. The ridge belongs to the product only: here it would add about 4.4e-12, more
  // than EXPECT_DOUBLE_EQ lets pass.
  EXPECT_DOUBLE_EQ(model.objectiveValue(vec({0, 0, 2})), 0.5 * 1.0);
  Eigen::VectorXd gradient;
  model.evaluateObjectiveGradient(vec({0, 0, 0}), gradient, DiffParameters());
  // Relaxing divides g by ρ = 80, giving 0.05 and −0.025, rather than multiplying the slack term.
  EXPECT_DOUBLE_EQ(gradient[0], 4 / model.penalty());
  EXPECT_DOUBLE_EQ(gradient[1], -2 / model.penalty());
  // The relaxed form offers its Hessian through products only; asking for the matrix must throw
  // instead of returning the block of B.
  EXPECT_EQ(testing::whatOf<Exception>([&] { model.objectiveHessian(); }),
            "Sub QP should not be asked for some Hessian information");

  LogRecorder log({LoggingFacilityEnum::SQPSolver});
  // Uncapped, the penalty would be 4·1e9/0.5 = 8e9, far above the cap.
  LocalQPAdapter capped(source, Eigen::Vector2d::Zero(), identity(2), false, 1e9, nullptr);
  EXPECT_EQ(capped.penalty(), 8388608.0);
  EXPECT_EQ(log.containing("Penalty went overboard").size(), 1u);
}

TEST(LocalQPAdapter, ModelThatIsNotFiniteIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto badRow = problem(Eigen::RowVector2d(nan, 1), -kInf, 5);
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                [&] { LocalQPAdapter(badRow, Eigen::Vector2d::Zero(), identity(2), false, -1.0, nullptr); }),
            "Construction failed");
  // Here the row is finite and the NaN enters through c, hence through g = x + c, so the
  // constructor has to test the gradient as well as the Jacobian.
  const auto badGradient = problem(Eigen::RowVector2d(1, 1), -kInf, 5, Eigen::Vector2d(1, 2), Eigen::Vector2d(nan, 0));
  EXPECT_EQ(testing::whatOf<NaN_Inf_Problem>(
                [&] { LocalQPAdapter(badGradient, Eigen::Vector2d::Zero(), identity(2), false, -1.0, nullptr); }),
            "Construction failed");
}

TEST(LocalQPAdapter, CachesFollowTheArgumentOfSetCurrentPoint) {
  const auto source = problem(Eigen::RowVector2d(1, 1), -kInf, 5);
  LocalQPAdapter model(source, Eigen::Vector2d::Zero(), identity(2), false, -1.0, nullptr);
  const auto asked = [&] { return source->gradientsAsked.load(); };
  model.setCurrentPoint(vec({50, 0}), true);
  EXPECT_EQ(*model.currentPoint(), vec({9, 0}));
  model.objectiveGradient();
  // The baseline is read after the first evaluation, so gradients asked for during construction do
  // not count.
  const int first = asked();
  model.objectiveGradient();
  EXPECT_EQ(asked(), first);  // cached
  model.setCurrentPoint(vec({9, 0}), true);
  model.objectiveGradient();
  EXPECT_EQ(asked(), first);  // the stored point: caches kept
  model.setCurrentPoint(vec({50, 0}), true);
  model.objectiveGradient();
  EXPECT_GT(asked(), first);  // the same unclamped point: compared with the argument, caches cleared
  // The values must belong to the clamped point, 9 + 0 = 9, and not to the argument, which would
  // give 50.
  EXPECT_EQ(*model.constraintsValues(), vec({9}));
}

}  // namespace
}  // namespace qx::opt
