#include "opt/nlp/NLPfeasibilityAdapter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/CommonTestSupport.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kM = 3.4028234663852886e38;

// Accepts every offered point whose c holds within the rows' bounds (the fixture's), and
// records the offers.
class RecordingTerminator : public CSPTerminatorInterface {
 public:
  explicit RecordingTerminator(double regulator) : regulator_(regulator) {}
  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override {
    offers.push_back(x);
    return accept && c.size() > 0 && c[0] <= 2 && c[0] >= -1;
  }
  void reset() override { ++resets; }
  double regulator() override { return regulator_; }
  bool result(Eigen::VectorXd&, Eigen::VectorXd&) override { return false; }
  std::vector<Eigen::VectorXd> offers;
  bool accept = true;
  int resets = 0;

 private:
  double regulator_;
};

// Rows c = (x0 within [−1, 2], x0 + x1 <= 10, x1 >= 5) on [−10, 10]², standing at x.
std::shared_ptr<testing::FakeNLPAdapter> rows(const Eigen::Vector2d& x) {
  auto a = std::make_shared<testing::FakeNLPAdapter>(vec({-10, -10}), vec({10, 10}),
                                                     [](const Eigen::VectorXd&) { return 0.0; });
  a->setConstraints(vec({-1, -kM, 5}), vec({2, 10, kM}), vec({1e-5, 1e-5, 1e-5}), [](const Eigen::VectorXd& z) {
    return Eigen::VectorXd(vec({z[0], z[0] + z[1], z[1]}));
  });
  a->placePoint(x);
  return a;
}

std::shared_ptr<OptionsList> unscaled() {
  auto options = testing::options();
  options->setValue<bool>("/Adapters/allow_feasibility_rescaling", false);
  return options;
}

TEST(NLPfeasibilityAdapter, SlacksTakeTheFiniteSidesLowerFirst) {
  RecordingTerminator terminator(0.0);
  // At (3, 1) the first row is violated above, the third below.
  NLPfeasibilityAdapter adapter(unscaled(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {0, -1}, {1, -1}, {2, 1}};
  EXPECT_EQ(adapter.slacks(), expected);
  EXPECT_EQ(adapter.dimension(), 6);
  EXPECT_EQ(*adapter.constraintsLowerBounds(), vec({-1, -kM, -kM, 5}));
  EXPECT_EQ(*adapter.constraintsUpperBounds(), vec({kM, 2, 10, kM}));
  EXPECT_EQ(*adapter.lowerBounds(), vec({-10, -10, 0, 0, 0, 0}));
  EXPECT_EQ(*adapter.currentPoint(), vec({3, 1, 0, 0, 0, 0}));
  // Row d is c_i + side·s_d: at (3, 1, 1, 2, 0, 4) the rows are (4, 1, 4, 5).
  Eigen::VectorXd values;
  adapter.evaluateConstraints(vec({3, 1, 1, 2, 0, 4}), values);
  EXPECT_EQ(values, vec({4, 1, 4, 5}));
  // A linear objective (regulator 0): 10 Σ s, gradient (0, 0, 10, …).
  EXPECT_EQ(adapter.objectiveLinearity(), ExternalUserProblemEnums::LINEAR);
  EXPECT_EQ(adapter.objectiveValue(vec({7, -7, 1, 2, 0, 4})), 70.0);
  Eigen::VectorXd v = vec({1, 1, 1, 1, 1, 1});
  adapter.multiplyByObjectiveHessian(v);
  EXPECT_EQ(v, vec({0, 0, 2.220446049250313e-12, 2.220446049250313e-12, 2.220446049250313e-12, 2.220446049250313e-12}));
  EXPECT_EQ(testing::whatOf<Exception>([&] { adapter.multiplyByObjectiveInverseHessian(v); }), "Should not ask");
}

TEST(NLPfeasibilityAdapter, RefusesAFeasibleStartAndScalesByTheActiveSide) {
  RecordingTerminator terminator(0.0);
  EXPECT_EQ(testing::whatOf<InvalidProblem>(
                [&] { NLPfeasibilityAdapter(unscaled(), rows(Eigen::Vector2d(0, 6)), 1.0, &terminator); }),
            "Input adapter is feasible - what are you doing here?");
  // With rescaling: the two-sided row violated above takes the scale of its upper bound 2,
  // the one violated below its lower bound 5 that bound, the inactive one its one bound 10.
  NLPfeasibilityAdapter scaled(testing::options(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  EXPECT_EQ(scaled.constraintScales(), vec({2, 10, 5}));
}

TEST(NLPfeasibilityAdapter, StopsTheSolverOnceTheTestAcceptsAPoint) {
  RecordingTerminator terminator(1.0);
  NLPfeasibilityAdapter adapter(unscaled(), rows(Eigen::Vector2d(3, 1)), 1.0, &terminator);
  EXPECT_EQ(adapter.objectiveLinearity(), ExternalUserProblemEnums::QUADRATIC);
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  Eigen::VectorXd values;
  terminator.accept = false;
  adapter.evaluateConstraints(vec({5, 1, 0, 0, 0, 0}), values);
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  terminator.accept = true;
  adapter.evaluateConstraints(vec({1, 1, 0, 0, 0, 0}), values);
  ASSERT_EQ(terminator.offers.size(), 2u);
  EXPECT_EQ(terminator.offers.back(), vec({1, 1}));  // the underlying variables only
  EXPECT_TRUE(adapter.feasiblePointFound());
  EXPECT_FALSE(adapter.submitQuery(nullptr, nullptr, false));
}

// The fixture's rows with what the plain fake lacks: exact Jacobian rows, uncertainties
// u = (0.1, 0.2, 0.3) · (1 + |x0|), optionally framed gradients, and an archive of given
// entries (each flagged feasible by the rows' bounds).
class FullRows : public testing::FakeNLPAdapter {
 public:
  explicit FullRows(const Eigen::Vector2d& x, bool framedGradients = false)
      : FakeNLPAdapter(vec({-10, -10}), vec({10, 10}), [](const Eigen::VectorXd&) { return 0.0; }),
        framedGradients(framedGradients) {
    setConstraints(vec({-1, -kM, 5}), vec({2, 10, kM}), vec({1e-5, 1e-5, 1e-5}), [](const Eigen::VectorXd& z) {
      return Eigen::VectorXd(vec({z[0], z[0] + z[1], z[1]}));
    });
    placePoint(x);
  }
  static Eigen::VectorXd uncertainties(const Eigen::VectorXd& x) {
    return vec({0.1, 0.2, 0.3}) * (1.0 + std::abs(x[0]));
  }
  bool hasConstraintsUncertainties() override { return true; }
  void evaluateConstraintsUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    out = uncertainties(x);
  }
  ConstVectorPtr constraintsUncertainties() override {
    return std::make_shared<Eigen::VectorXd>(uncertainties(*currentPoint()));
  }
  bool hasConstraintsGradients() override { return true; }
  bool hasAnalyticConstraintsGradients() override { return !framedGradients; }
  bool hasFramedConstraintsGradients() override { return framedGradients; }
  void evaluateConstraintsGradients(const Eigen::VectorXd&, GradientMatrix& out, const DiffParameters&) override {
    ++jacobians;
    GradientMatrix j(3, 2);
    j.insert(0, 0) = 1;
    j.insert(1, 0) = 1;
    j.insert(1, 1) = 1;
    j.insert(2, 1) = 1;
    j.makeCompressed();
    out = j;
  }
  bool selectArchiveEntries(DesignArchiveEntry& out,
                            std::shared_ptr<DesignArchiveSelectorInterface> selector) override {
    double best = kOptimizerInfinity;
    for (const DesignArchiveEntry& e : archive) {
      const bool feasible = e.c[0] >= -1 && e.c[0] <= 2 && e.c[1] <= 10 && e.c[2] >= 5;
      const double score = selector->score(e, feasible);
      if (score < best) {
        best = score;
        out = e;
      }
    }
    return best < kOptimizerInfinity;
  }

  bool framedGradients;
  int jacobians = 0;
  std::vector<DesignArchiveEntry> archive;
};

DesignArchiveEntry design(const Eigen::Vector2d& x) {
  DesignArchiveEntry e;
  e.x = x;
  e.c = vec({x[0], x[0] + x[1], x[1]});
  return e;
}

TEST(NLPfeasibilityAdapter, UncertaintiesOfTheRowsAreTheUnderlyingOnesScaled) {
  RecordingTerminator terminator(0.0);
  // With rescaling the scales are (2, 10, 5) at (3, 1): rows (0+, 0−, 1−, 2+).
  NLPfeasibilityAdapter adapter(testing::options(), std::make_shared<FullRows>(Eigen::Vector2d(3, 1)), 1.0,
                                &terminator);
  ASSERT_TRUE(adapter.hasConstraintsUncertainties());
  const auto near = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    return a.size() == b.size() && (a - b).lpNorm<Eigen::Infinity>() <= 1e-15;
  };
  EXPECT_TRUE(near(*adapter.constraintsUncertainties(), vec({0.4 / 2, 0.4 / 2, 0.8 / 10, 1.2 / 5})));
  // Elsewhere computed afresh at the point's x part.
  Eigen::VectorXd u;
  adapter.evaluateConstraintsUncertainties(vec({-1, 0, 0, 0, 0, 0}), u);
  EXPECT_TRUE(near(u, vec({0.2 / 2, 0.2 / 2, 0.4 / 10, 0.6 / 5})));
  adapter.setCurrentPoint(vec({1, 2, 0, 0, 0, 0}), true);
  EXPECT_TRUE(near(*adapter.constraintsUncertainties(), vec({0.2 / 2, 0.2 / 2, 0.4 / 10, 0.6 / 5})));
  EXPECT_EQ(*adapter.constraintsValues(), vec({0.5, 0.5, 0.3, 0.4}));
}

TEST(NLPfeasibilityAdapter, ArchiveEntriesComeOutWithTheViolationsAsSlacks) {
  RecordingTerminator terminator(0.0);
  auto rowsBelow = std::make_shared<FullRows>(Eigen::Vector2d(3, 1));
  NLPfeasibilityAdapter adapter(unscaled(), rowsBelow, 1.0, &terminator);
  // At (3, 1): c = (3, 4, 1): the first row is 1 above 2, the third 4 below 5.
  DesignArchiveEntry entry = design(Eigen::Vector2d(3, 1));
  ASSERT_TRUE(adapter.adaptArchiveEntry(entry));
  EXPECT_EQ(entry.x, vec({3, 1, 0, 1, 0, 4}));
  EXPECT_EQ(entry.c, vec({3, 2, 4, 5}));
  EXPECT_EQ(entry.f, vec({50}));
  DesignArchiveEntry wrong = design(Eigen::Vector2d(3, 1));
  wrong.c = vec({3, 4});
  EXPECT_FALSE(adapter.adaptArchiveEntry(wrong));
  EXPECT_EQ(wrong.x, vec({3, 1}));
  // Entry 0 is the best design the archive flags feasible, in this adapter's form.
  DesignArchiveEntry best;
  EXPECT_FALSE(adapter.archiveEntry(best, 0));
  rowsBelow->archive = {design(Eigen::Vector2d(3, 1)), design(Eigen::Vector2d(1, 6)), design(Eigen::Vector2d(0, 7))};
  ASSERT_TRUE(adapter.archiveEntry(best, 0));
  EXPECT_EQ(best.x, vec({1, 6, 0, 0, 0, 0}));
  EXPECT_EQ(best.f, vec({0}));
}

TEST(NLPfeasibilityAdapter, KeepsSR1ApproximationsOfTheRows) {
  RecordingTerminator terminator(0.0);
  struct Case {
    int maxSize;
    bool limited;
  };
  // N = 6 variables: dense up to that size, limited memory above; the dense one's first pair
  // gives the secant product.
  for (const Case& c : {Case{6, false}, Case{5, true}}) {
    SCOPED_TRACE(c.maxSize);
    auto options = unscaled();
    options->setValue<int>("/Adapters/matrix_hessian_max_size", c.maxSize);
    NLPfeasibilityAdapter adapter(options, std::make_shared<FullRows>(Eigen::Vector2d(3, 1)), 1.0, &terminator);
    EXPECT_EQ(adapter.constraintHessianIsLimitedMemory(), c.limited);
    if (c.limited) continue;
    // One curvature pair for each row: the step along x0, each row's gradient change 2 there.
    GradientMatrix changes(4, 6);
    for (int r = 0; r < 4; ++r) changes.insert(r, 0) = 2;
    changes.makeCompressed();
    EXPECT_TRUE(adapter.updateConstraintsHessians(vec({1, 0, 0, 0, 0, 0}), changes, 1.0));
    EXPECT_TRUE(adapter.hasConstraintHessian(0));
    Eigen::VectorXd v = vec({1, 0, 0, 0, 0, 0});
    adapter.multiplyByConstraintHessian(v, 0);
    EXPECT_NEAR(v[0], 2.0, 1e-12);
  }
}

TEST(NLPfeasibilityAdapter, FrameAndSchemeChangesDropTheJacobianOnlyWhereItDependsOnThem) {
  RecordingTerminator terminator(0.0);
  struct Case {
    bool framed;
    int afterReset;  // underlying Jacobians after construction, a reset and a new request
  };
  for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
    SCOPED_TRACE(c.framed);
    auto below = std::make_shared<FullRows>(Eigen::Vector2d(3, 1), c.framed);
    NLPfeasibilityAdapter adapter(unscaled(), below, 1.0, &terminator);
    const int built = below->jacobians;
    adapter.resetFrame(0.5, false);
    adapter.constraintsGradients();
    EXPECT_EQ(below->jacobians - built, c.afterReset);
    EXPECT_EQ(adapter.shrinkFrameTrust(), c.framed);
    adapter.constraintsGradients();
    // A new differencing scheme: a Jacobian that is not analytic is recomputed.
    const int before = below->jacobians;
    adapter.setDiffScheme(DIFF_SECOND, true);
    adapter.constraintsGradients();
    EXPECT_EQ(below->jacobians - before, c.framed ? 1 : 0);
  }
}

}  // namespace
}  // namespace qx::opt
