/*
 * Checks FeasibilityAdapter, which turns a problem with violated constraints into a search for a
 * feasible point: the underlying rows are kept but scaled, and the objective becomes half the
 * squared distance from the start divided by D. The tests build on the same three linear rows at
 * the start (-600, 20), so the expected numbers follow from that point and the scales 500, 20 and
 * 40. Counters in the fake rows and the offers recorded by the fake terminator show which calls
 * reach the underlying problem and which are answered from a cache.
 */
#include "opt/nlp/FeasibilityAdapter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

// A bound of this size stands for no bound: scaling leaves -kM as it is, and a row from -kM to kM
// counts as unbounded.
constexpr double kM = 3.4028234663852886e38;

// Linear rows c = (x0, x1, x0 + x1) with analytic gradients; the Jacobian is counted.
class LinearRows : public testing::FakeNLPAdapter {
 public:
  LinearRows(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper)
      : FakeNLPAdapter(vec({-1000, -1000}), vec({1000, 1000}), [](const Eigen::VectorXd&) { return 0.0; }) {
    setConstraints(lower, upper, vec({1e-4, 1e-4, 1e-4}), [](const Eigen::VectorXd& x) {
      return Eigen::VectorXd(vec({x[0], x[1], x[0] + x[1]}));
    });
  }
  bool hasConstraintsGradients() override { return true; }
  bool hasAnalyticConstraintsGradients() override { return true; }
  bool hasFramedConstraintsGradients() override { return false; }
  void evaluateConstraintsGradients(const Eigen::VectorXd&, GradientMatrix& out, const DiffParameters&) override {
    // Counted before the throw, so a failing call counts too.
    ++jacobians;
    if (throwJacobian) throw std::runtime_error("gradient failed");
    out.resize(3, 2);
    // insert() needs a position that holds no entry yet, so a matrix passed in already filled has
    // to be emptied first.
    out.setZero();
    out.insert(0, 0) = 1;
    out.insert(1, 1) = 1;
    out.insert(2, 0) = 1;
    out.insert(2, 1) = 1;
    out.makeCompressed();
  }
  int jacobians = 0;
  bool throwJacobian = false;
};

// Rows [−500, 600], [10, 30], [−∞, 40] standing at (−600, 20): the first is violated below.
std::shared_ptr<LinearRows> violated() {
  // At the start the rows give -600, 20 and -580: the second and third hold, and the first lies
  // 100 under its lower bound.
  auto a = std::make_shared<LinearRows>(vec({-500, 10, -kM}), vec({600, 30, 40}));
  a->placePoint(vec({-600, 20}));
  return a;
}

class Terminator : public CSPTerminatorInterface {
 public:
  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override {
    // Recorded as a copy and before the answer, so declined points are listed too and later
    // changes to c do not reach the list.
    offers.push_back(c);
    // With accept set, this repeats the lower bound of the first row; with accept cleared, even a
    // feasible point is declined.
    return accept && x[0] >= -500;
  }
  void reset() override { ++resets; }
  double regulator() override { return 0.0; }
  bool result(Eigen::VectorXd&, Eigen::VectorXd&) override { return false; }
  std::vector<Eigen::VectorXd> offers;
  bool accept = true;
  int resets = 0;
};

std::shared_ptr<OptionsList> withRescaling(bool on) {
  auto options = testing::options();
  options->setValue<bool>("/Adapters/allow_feasibility_rescaling", on);
  return options;
}

TEST(FeasibilityAdapter, ScalesEachRowByItsActiveOrFiniteBound) {
  // The last argument is epsilon, the factor in the proximity divisor; the null pointer means that
  // no terminator is asked.
  FeasibilityAdapter adapter(withRescaling(true), violated(), 1.0, nullptr, 1.0);
  // Active lower side −500; [10, 30] by its mean magnitude; [−∞, 40] by its upper bound.
  EXPECT_EQ(adapter.constraintScales(), vec({500, 20, 40}));
  // Finite bounds are divided by the scale of their row, -500 / 500 = -1 and 10 / 20 = 0.5, while
  // -kM stays undivided so that it still reads as no bound.
  EXPECT_EQ(*adapter.constraintsLowerBounds(), vec({-1, 0.5, -kM}));
  EXPECT_EQ(*adapter.constraintsUpperBounds(), vec({1.2, 1.5, 1}));
  // The absolute tolerance bands shrink by the scale: max(|b|, 1)·t / σ.
  EXPECT_DOUBLE_EQ((*adapter.constraintsLowerTolerances())[0], 1e-4);
  // 10 · 1e-4 / 20 = 0.5e-4.
  EXPECT_DOUBLE_EQ((*adapter.constraintsLowerTolerances())[1], 0.5e-4);
  EXPECT_DOUBLE_EQ((*adapter.constraintsUpperTolerances())[1], 1e-4);
  EXPECT_DOUBLE_EQ((*adapter.constraintsUpperTolerances())[2], 1e-4);
  EXPECT_EQ(*adapter.constraintsValues(), vec({-600.0 / 500, 1, -580.0 / 40}));
  const GradientMatrix J = *adapter.constraintsGradients();
  // Jacobian rows are divided by the same scales as the values; otherwise the linearised rows
  // would not match the scaled bounds.
  EXPECT_DOUBLE_EQ(J.coeff(0, 0), 1.0 / 500);
  EXPECT_DOUBLE_EQ(J.coeff(2, 1), 1.0 / 40);
  // The objective stands at 0 at the start; D = max(‖x0‖², 1) with ε = 1.
  EXPECT_DOUBLE_EQ(adapter.proximityDivisor(), 600.0 * 600 + 400);
  EXPECT_EQ(adapter.currentObjectiveValue(), 0.0);
  EXPECT_EQ(*adapter.objectiveGradient(), vec({0, 0}));

  // With rescaling off every scale is 1, so the bounds pass through unchanged.
  FeasibilityAdapter unscaled(withRescaling(false), violated(), 1.0, nullptr, 1.0);
  EXPECT_EQ(unscaled.constraintScales(), vec({1, 1, 1}));
  EXPECT_EQ(*unscaled.constraintsLowerBounds(), vec({-500, 10, -kM}));
}

TEST(FeasibilityAdapter, RefusesFeasibleUnboundedAndUndefinedStarts) {
  auto feasible = violated();
  // The rows give 0, 20 and 20 here, all within their bounds, so there is no violation to remove.
  feasible->placePoint(vec({0, 20}));
  EXPECT_EQ(
      testing::whatOf<InvalidProblem>([&] { FeasibilityAdapter(withRescaling(true), feasible, 1.0, nullptr, 1.0); }),
      "Input adapter is feasible - what are you doing here?");
  // Without any rows nothing can be violated, which counts as feasible and gives the same message.
  auto unconstrained =
      std::make_shared<testing::FakeNLPAdapter>(vec({0}), vec({1}), [](const Eigen::VectorXd&) { return 0.0; });
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { FeasibilityAdapter(withRescaling(true), unconstrained, 1.0, nullptr, 1.0); }),
            "Input adapter is feasible - what are you doing here?");
  // A row with no bound at all: refused with rescaling, accepted without.
  auto unbounded = std::make_shared<LinearRows>(vec({-500, -kM, -kM}), vec({600, kM, 40}));
  // The first row is still violated at this point, so the refusal comes from the second row, which
  // offers no finite bound to take a scale from, and not from a feasible start.
  unbounded->placePoint(vec({-600, 20}));
  EXPECT_EQ(
      testing::whatOf<InvalidProblem>([&] { FeasibilityAdapter(withRescaling(true), unbounded, 1.0, nullptr, 1.0); }),
      "Unbounded constraint");
  EXPECT_NO_THROW(FeasibilityAdapter(withRescaling(false), unbounded, 1.0, nullptr, 1.0));
  auto undefined = violated();
  // The NaN in x1 spreads to the second and third rows, so the start cannot be judged feasible or
  // infeasible.
  undefined->placePoint(vec({-600, std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_EQ(
      testing::whatOf<NaN_Inf_Problem>([&] { FeasibilityAdapter(withRescaling(true), undefined, 1.0, nullptr, 1.0); }),
      "Construction failed");
  // A failing underlying Jacobian reaches the caller as it was thrown.
  auto failing = violated();
  // The expected throw comes out of the constructor, which therefore already asks for the
  // Jacobian.
  failing->throwJacobian = true;
  EXPECT_THROW(FeasibilityAdapter(withRescaling(true), failing, 1.0, nullptr, 1.0), std::runtime_error);
}

TEST(FeasibilityAdapter, ProximityDivisorIsClampedAndTheObjectiveClosedForm) {
  const double x0Squared = 600.0 * 600 + 400;
  // Epsilon counts by its magnitude and is kept between 2.220446049250313e-12 and 8388608: -2
  // gives the factor 2, 0 is raised to the lower limit and 1e9 is cut to the upper one.
  const std::vector<std::pair<double, double>> cases = {
      {1.0, x0Squared}, {0.0, 2.220446049250313e-12 * x0Squared}, {1e9, 8388608.0 * x0Squared}, {-2.0, 2 * x0Squared}};
  for (const auto& [epsilon, divisor] : cases) {
    FeasibilityAdapter adapter(withRescaling(true), violated(), 1.0, nullptr, epsilon);
    EXPECT_DOUBLE_EQ(adapter.proximityDivisor(), divisor) << epsilon;
  }
  FeasibilityAdapter adapter(withRescaling(true), violated(), 1.0, nullptr, 1.0);
  const double D = adapter.proximityDivisor();
  // The point is 1 away from the start, so the objective is 1² / (2D).
  EXPECT_DOUBLE_EQ(adapter.objectiveValue(vec({-599, 20})), 0.5 / D);
  Eigen::VectorXd g;
  // The gradient is (x - x0) / D, and the offset from the start is (3, 4).
  adapter.evaluateObjectiveGradient(vec({-597, 24}), g, DiffParameters());
  EXPECT_DOUBLE_EQ(g[0], 3 / D);
  EXPECT_DOUBLE_EQ(g[1], 4 / D);
  Eigen::VectorXd v = vec({3, -7});
  // The Hessian is the identity divided by D, so the product divides v in place by D and the
  // inverse product below restores (3, -7).
  adapter.multiplyByObjectiveHessian(v);
  EXPECT_DOUBLE_EQ(v[1], -7 / D);
  adapter.multiplyByObjectiveInverseHessian(v);
  EXPECT_DOUBLE_EQ(v[0], 3);
  EXPECT_DOUBLE_EQ(v[1], -7);
  // The matrix itself is refused; callers have to use the two products instead.
  EXPECT_EQ(testing::whatOf<Exception>([&] { adapter.objectiveHessian(); }), "Should not ask");
}

TEST(FeasibilityAdapter, OffersEveryEvaluationAndStopsOnceAccepted) {
  Terminator terminator;
  auto rows = violated();
  FeasibilityAdapter adapter(withRescaling(true), rows, 1.0, &terminator, 1.0);
  // The values taken over at construction are not offered again.
  adapter.constraintsValues();
  EXPECT_TRUE(terminator.offers.empty());
  // True lets the run go on, false stops it.
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  Eigen::VectorXd c;
  terminator.accept = false;
  adapter.evaluateConstraints(vec({0, 20}), c);  // feasible, but the test declines
  ASSERT_EQ(terminator.offers.size(), 1u);
  EXPECT_EQ(terminator.offers[0], vec({0, 20, 20}));  // the underlying form
  // The caller gets the scaled form of the same values: 0 / 500, 20 / 20 and 20 / 40.
  EXPECT_EQ(c, vec({0, 1, 0.5}));
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  // From here the fake terminator accepts x0 = -400, since it is not below -500, and that answer
  // is what ends the run.
  terminator.accept = true;
  adapter.evaluateConstraints(vec({-400, 20}), c);
  EXPECT_TRUE(adapter.feasiblePointFound());
  EXPECT_FALSE(adapter.submitQuery(nullptr, nullptr, false));

  // Without a test the first point feasible for the underlying adapter stops the run.
  FeasibilityAdapter untested(withRescaling(true), violated(), 1.0, nullptr, 1.0);
  // -550 is still under the bound -500, so the run goes on; at -450 the rows give -450, 20 and
  // -430, which all hold.
  untested.evaluateConstraints(vec({-550, 20}), c);
  EXPECT_TRUE(untested.submitQuery(nullptr, nullptr, false));
  untested.evaluateConstraints(vec({-450, 20}), c);
  EXPECT_FALSE(untested.submitQuery(nullptr, nullptr, false));
}

TEST(FeasibilityAdapter, CachesFollowThePointAndHandedOutVectorsStay) {
  auto rows = violated();
  FeasibilityAdapter adapter(withRescaling(true), rows, 1.0, nullptr, 1.0);
  // Read after construction, so that the evaluations made there do not blur the comparison.
  const int before = rows->constraintEvaluations;
  Eigen::VectorXd c;
  adapter.evaluateConstraints(vec({-600, 20}), c);
  EXPECT_EQ(rows->constraintEvaluations, before);  // a cache hit
  // Held across the move below: the new values must go into another vector, or this one would
  // change under its holder.
  const ConstVectorPtr held = adapter.constraintsValues();
  adapter.setCurrentPoint(vec({-2000, 25}), true);  // clamped to the lower bound
  EXPECT_EQ(*adapter.currentPoint(), vec({-1000, 25}));
  EXPECT_EQ(*adapter.constraintsValues(), vec({-2, 1.25, -975.0 / 40}));
  EXPECT_EQ(*held, vec({-1.2, 1, -14.5}));
  // Jacobian cache kept by an analytic scheme change.
  adapter.constraintsGradients();
  const int jacobians = rows->jacobians;
  // Analytic gradients do not depend on the difference scheme, so the counter must stay where it
  // is.
  adapter.setDiffScheme(DIFF_SECOND, true);
  adapter.constraintsGradients();
  EXPECT_EQ(rows->jacobians, jacobians);
  // Not framed: the frame trust never invalidates.
  EXPECT_FALSE(adapter.shrinkFrameTrust());
  // Bounds are copied on write.
  const ConstVectorPtr bounds = adapter.constraintsLowerBounds();
  (*adapter.mutableConstraintsLowerBounds())[1] = 7;
  // This pointer was taken before the write and keeps 10 / 20 = 0.5; the getter called afterwards
  // sees the 7.
  EXPECT_EQ((*bounds)[1], 0.5);
  EXPECT_EQ((*adapter.constraintsLowerBounds())[1], 7);
}

TEST(FeasibilityAdapter, ArchiveEntriesAndStatesChangeForm) {
  FeasibilityAdapter adapter(withRescaling(true), violated(), 1.0, nullptr, 1.0);
  DesignArchiveEntry entry;
  entry.x = vec({-599, 20});
  entry.c = vec({-500, 30, 80});
  ASSERT_TRUE(adapter.adaptArchiveEntry(entry));
  // Entries arrive in the underlying form and are divided by the scales: -500 / 500, 30 / 20 and
  // 80 / 40.
  EXPECT_EQ(entry.c, vec({-1, 1.5, 2}));
  // The entry came without an objective; it receives the proximity objective at its own x, which
  // is 1 away from the start.
  ASSERT_EQ(entry.f.size(), 1);
  EXPECT_DOUBLE_EQ(entry.f[0], 0.5 / adapter.proximityDivisor());
  DesignArchiveEntry wrong;
  wrong.x = vec({0, 0});
  // Four values cannot belong to three rows, so the entry is refused and must stay untouched.
  wrong.c = vec({1, 2, 3, 4});
  EXPECT_FALSE(adapter.adaptArchiveEntry(wrong));
  EXPECT_EQ(wrong.c, vec({1, 2, 3, 4}));

  // A state exported in this adapter's form leaves it in the underlying adapter's form.
  Eigen::VectorXd x, f, c;
  GradientMatrix G, J;
  // Values and Jacobian are multiplied back by the scales: -14.5 · 40 = -580 and (1 / 40) · 40 =
  // 1.
  adapter.exportState(x, f, G, c, J);
  EXPECT_EQ(x, vec({-600, 20}));
  EXPECT_EQ(c, vec({-600, 20, -580}));
  EXPECT_DOUBLE_EQ(J.coeff(2, 0), 1.0);
  EXPECT_EQ(f.size(), 0);
}

}  // namespace
}  // namespace qx::opt
