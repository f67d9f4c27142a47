#include "opt/mop/MOPfeasibilityAdapter.h"

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/nlp/CSPTerminatorInterface.h"
#include "opt/nlp/NLPAdapterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::vec;

constexpr double kM = 3.4028234663852886e38;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// c0 = x in [0, 4] and c1 = x − 2 in [−1, 0] over x in [−10, 10], with exact gradients
// (both 1), an archive of entries visited in order and a user layer that may ask to stop.
class TwoRows : public testing::FakeMOPAdapter {
 public:
  TwoRows() : FakeMOPAdapter(vec({-10}), vec({10})) {
    setConstraints(vec({0, -1}), vec({4, 0}), vec({1e-4, 1e-4}), [](const Eigen::VectorXd& x) {
      return Eigen::VectorXd(vec({x[0], x[0] - 2}));
    });
    placePoint(vec({0.5}));
  }
  bool hasConstraintsGradients() override { return gradients; }
  bool hasAnalyticConstraintsGradients() override { return true; }
  bool hasFramedConstraintsGradients() override { return false; }
  void evaluateConstraintsGradients(const Eigen::VectorXd&, GradientMatrix& out, const DiffParameters&) override {
    ++jacobians;
    out.resize(2, 1);
    out.setZero();
    out.insert(0, 0) = 1;
    out.insert(1, 0) = 1;
    out.makeCompressed();
  }
  bool submitQuery(OptimizationManagerInterface*, ProblemArchiveInterface*, bool) override { return goOn; }
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> visitor) override {
    for (const auto& e : archive) visitor->visit(e, true);
  }
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> s) override {
    double best = kM;
    for (const auto& e : archive) {
      const double score = s->score(e, true);
      if (score < best) {
        best = score;
        out = e;
      }
    }
    return best < kM;
  }

  bool gradients = true;
  bool goOn = true;
  int jacobians = 0;
  std::vector<DesignArchiveEntry> archive;
};

DesignArchiveEntry entry(const Eigen::VectorXd& x, const Eigen::VectorXd& c) {
  DesignArchiveEntry e;
  e.x = x;
  e.c = c;
  return e;
}

class Terminator : public CSPTerminatorInterface {
 public:
  bool checkPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& c) override {
    offers.push_back(c);
    return accept && x[0] >= 2.5;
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

TEST(MOPfeasibilityAdapter, BuildsScaledSlackProblemAtStart) {
  auto rows = std::make_shared<TwoRows>();
  MOPfeasibilityAdapter adapter(withRescaling(true), rows, 1.0, nullptr, 1.0);
  // Row 0 is inactive at x = 0.5 (scale by the mean magnitude of [0, 4]); row 1 is violated
  // below (scale by |−1|, at least 1).
  EXPECT_EQ(adapter.constraintScales(), vec({2, 1}));
  EXPECT_EQ(adapter.slackIndex(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(adapter.dimension(), 3);
  EXPECT_EQ(adapter.objectivesNumber(), 2);
  EXPECT_EQ(adapter.constraintsNumber(), 0);
  EXPECT_EQ(*adapter.lowerBounds(), vec({-10, 0, -1}));
  EXPECT_EQ(*adapter.upperBounds(), vec({10, 2, 0}));
  // Slacks start at the projections of the scaled values 0.25 and −1.5.
  EXPECT_EQ(*adapter.currentPoint(), vec({0.5, 0.25, -1}));
  EXPECT_EQ(*adapter.objectivesValues(), vec({0, 0.125}));
  const double t = 0.2 * 1e-10;
  EXPECT_NEAR((*adapter.objectivesTolerances())[0], t / 4, 1e-24);
  EXPECT_NEAR((*adapter.objectivesTolerances())[1], t, 1e-24);
  EXPECT_EQ((*adapter.variablesTypes())[2], CONTINUOUS);
  EXPECT_EQ((*adapter.objectivesLinearity())[0], ExternalUserProblemEnums::GENERIC);
  EXPECT_EQ(adapter.objectivesEvaluationsCount(), -1);
  EXPECT_TRUE(adapter.tagCurrentDesign(DesignTag{}));
  EXPECT_THROW(adapter.constraintsValues(), Exception);

  // At y = (5, 2, 0): r = (5/2 − 2, 3 − 0) = (0.5, 3).
  Eigen::VectorXd F(2);
  adapter.evaluateObjectives(vec({5, 2, 0}), F);
  EXPECT_EQ(F, vec({0.125, 4.5}));
  GradientMatrix G;
  adapter.evaluateObjectivesGradients(vec({5, 2, 0}), G, adapter.getDiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(G), (Eigen::MatrixXd(2, 3) << 0.25, -0.5, 0, 3, 0, -3).finished());
  // A matrix holding a pattern gets its stored values cleared before the new ones are
  // written, and the slack entries are kept.
  GradientMatrix stale(2, 3);
  stale.insert(0, 2) = 7;
  stale.insert(1, 1) = 7;
  stale.makeCompressed();
  adapter.evaluateObjectivesGradients(vec({5, 2, 0}), stale, adapter.getDiffParameters());
  EXPECT_EQ(Eigen::MatrixXd(stale), Eigen::MatrixXd(G));

  // A larger zeta divides values and rescales the tolerances; zero is its smallest value.
  adapter.setZeta(2.0);
  EXPECT_EQ(adapter.zeta(), 2.0);
  EXPECT_EQ(*adapter.objectivesValues(), vec({0, 0.0625}));
  EXPECT_NEAR((*adapter.objectivesTolerances())[1], t / 2, 1e-24);
  adapter.evaluateObjectives(vec({5, 2, 0}), F);
  EXPECT_EQ(F, vec({0.0625, 2.25}));
  adapter.setZeta(0.0);
  EXPECT_EQ(adapter.zeta(), 1.1920928955078125e-07);
}

TEST(MOPfeasibilityAdapter, ConstructionRules) {
  struct Case {
    const char* name;
    Eigen::VectorXd lower, upper;
    bool rescaling;
    const char* error;  // null: builds
    int dimension;
  };
  const std::vector<Case> cases = {
      {"equalities only", vec({0.5, -1.5}), vec({0.5, -1.5}), true, nullptr, 1},
      {"crossed bounds", vec({0, 1}), vec({4, -3}), true, nullptr, 3},
      {"no active constraint", vec({0, -2}), vec({4, 0}), true,
       "MOPfeasibilityAdapter requires non-empty active constraints", 0},
      {"unbounded inactive row", vec({-kM, -1}), vec({kM, 0}), true, "Unbounded constraint", 0},
      {"unbounded row without rescaling", vec({-kM, -1}), vec({kM, 0}), false, nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = std::make_shared<TwoRows>();
    rows->setConstraints(c.lower, c.upper, vec({1e-4, 1e-4}), [](const Eigen::VectorXd& x) {
      return Eigen::VectorXd(vec({x[0], x[0] - 2}));
    });
    if (c.error) {
      try {
        MOPfeasibilityAdapter adapter(withRescaling(c.rescaling), rows, 1.0, nullptr, 1.0);
        ADD_FAILURE() << "built";
      } catch (const InvalidProblem& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    MOPfeasibilityAdapter adapter(withRescaling(c.rescaling), rows, 1.0, nullptr, 1.0);
    EXPECT_EQ(adapter.dimension(), c.dimension);
    if (std::string(c.name) == "crossed bounds") {
      // [1, −3] is no equality: its slack box collapses to the midpoint of the scaled bounds.
      const double s = adapter.constraintScales()[1];
      EXPECT_EQ((*adapter.lowerBounds())[2], (1 / s - 3 / s) / 2);
      EXPECT_EQ((*adapter.upperBounds())[2], (1 / s - 3 / s) / 2);
    }
    if (std::string(c.name) == "unbounded row without rescaling") {
      // The slack starts at the constraint's value: no residual.
      EXPECT_EQ((*adapter.lowerBounds())[1], -kM);
      EXPECT_EQ((*adapter.currentPoint())[1], 0.5);
      EXPECT_EQ((*adapter.objectivesValues())[0], 0);
    }
  }

  auto none = std::make_shared<testing::FakeMOPAdapter>(vec({0}), vec({1}));
  EXPECT_THROW(MOPfeasibilityAdapter(withRescaling(true), none, 1.0, nullptr, 1.0), InvalidProblem);
  auto undefined = std::make_shared<TwoRows>();
  undefined->placePoint(vec({kNaN}));
  undefined->setConstraints(vec({0, -1}), vec({4, 0}), vec({1e-4, 1e-4}), [](const Eigen::VectorXd&) {
    return Eigen::VectorXd(vec({kNaN, 5}));
  });
  EXPECT_THROW(MOPfeasibilityAdapter(withRescaling(true), undefined, 1.0, nullptr, 1.0), NaN_Inf_Problem);
}

TEST(MOPfeasibilityAdapter, CachesAtCurrentPointAndProbesEveryComputation) {
  auto rows = std::make_shared<TwoRows>();
  MOPfeasibilityAdapter adapter(withRescaling(true), rows, 1.0, nullptr, 1.0);
  const int before = rows->constraintEvaluations;
  Eigen::VectorXd F(2);
  adapter.evaluateObjectives(*adapter.currentPoint(), F);
  EXPECT_EQ(rows->constraintEvaluations, before);
  adapter.evaluateObjectives(vec({0.5, 0.25, kNaN}), F);
  EXPECT_EQ(rows->constraintEvaluations, before + 1);
  EXPECT_FALSE(adapter.feasibleFound());

  // x = 1.5 is feasible: the first evaluation there records it and ends a search without a
  // termination test.
  const Eigen::VectorXd feasible = vec({1.5, 0.75, -0.5});
  adapter.setCurrentPoint(feasible, true);
  adapter.objectivesValues();
  EXPECT_TRUE(adapter.feasibleFound());
  Eigen::VectorXd first;
  ASSERT_TRUE(adapter.firstFeasiblePoint(first));
  EXPECT_EQ(first, feasible);
  EXPECT_FALSE(adapter.submitQuery(nullptr, nullptr, false));
  // A point outside the box is clamped; the current point itself keeps the caches.
  adapter.setCurrentPoint(vec({20, 5, -5}), true);
  EXPECT_EQ(*adapter.currentPoint(), vec({10, 2, -1}));
  const ConstVectorPtr values = adapter.objectivesValues();
  adapter.setCurrentPoint(vec({10, 2, -1}), true);
  EXPECT_EQ(adapter.objectivesValues(), values);
}

TEST(MOPfeasibilityAdapter, TerminatorAndUserStopEndTheSearch) {
  auto rows = std::make_shared<TwoRows>();
  Terminator terminator;
  MOPfeasibilityAdapter adapter(withRescaling(true), rows, 1.0, &terminator, 1.0);
  Eigen::VectorXd F(2);
  // Feasible but not accepted by the test: the search goes on.
  adapter.evaluateObjectives(vec({1.5, 0.75, -0.5}), F);
  EXPECT_TRUE(adapter.submitQuery(nullptr, nullptr, false));
  ASSERT_FALSE(terminator.offers.empty());
  EXPECT_EQ(terminator.offers.back(), vec({1.5, -0.5}));  // unscaled constraint values
  Eigen::VectorXd first;
  EXPECT_TRUE(adapter.firstFeasiblePoint(first));
  // Accepted: stop, and the recorded point is no longer offered.
  adapter.evaluateObjectives(vec({3, 1.5, 0}), F);
  EXPECT_FALSE(adapter.submitQuery(nullptr, nullptr, false));
  EXPECT_FALSE(adapter.firstFeasiblePoint(first));

  auto other = std::make_shared<TwoRows>();
  Terminator second;
  MOPfeasibilityAdapter stopped(withRescaling(true), other, 1.0, &second, 1.0);
  other->goOn = false;
  EXPECT_FALSE(stopped.submitQuery(nullptr, nullptr, false));
  EXPECT_EQ(second.resets, 1);
  other->goOn = true;
  EXPECT_FALSE(stopped.submitQuery(nullptr, nullptr, false));
}

TEST(MOPfeasibilityAdapter, ArchiveEntriesAndAnchors) {
  auto rows = std::make_shared<TwoRows>();
  MOPfeasibilityAdapter adapter(withRescaling(true), rows, 1.0, nullptr, 1.0);
  DesignArchiveEntry wrong = entry(vec({1, 2}), vec({1, 2}));
  EXPECT_FALSE(adapter.adaptArchiveEntry(wrong));
  EXPECT_EQ(wrong.x.size(), 2);
  DesignArchiveEntry e = entry(vec({5}), vec({5, 3}));
  ASSERT_TRUE(adapter.adaptArchiveEntry(e));
  // Scaled values (2.5, 3); slacks clamped into [0, 2] and [−1, 0].
  EXPECT_EQ(e.x, vec({5, 2, 0}));
  EXPECT_EQ(e.f, vec({0.125, 4.5}));
  EXPECT_EQ(e.c.size(), 0);

  DesignArchiveEntry out;
  EXPECT_EQ(adapter.archiveSize(), 0);
  EXPECT_FALSE(adapter.archiveEntry(out, 0));
  rows->archive = {entry(vec({5}), vec({5, 3})),        entry(vec({-2}), vec({-2, -1.5})),
                   entry(vec({6}), vec({6, kNaN})),     entry(vec({1, 1}), vec({1, 1})),
                   entry(vec({-2.5}), vec({-2, -1.5})), entry(vec({3}), vec({3, 1}))};
  // Five entries have the adapter's shape; row 0 is met at x = 3, row 1 is violated least
  // first at x = −2 (tied by the later x = −2.5).
  EXPECT_EQ(adapter.archiveSize(), 5);
  ASSERT_TRUE(adapter.archiveEntry(out, 0));
  EXPECT_EQ(out.x, vec({3, 1.5, 0}));
  EXPECT_EQ(out.f, vec({0, 0.5}));
  ASSERT_TRUE(adapter.archiveEntry(out, 1));
  EXPECT_EQ(out.x[0], -2);
  EXPECT_EQ(out.f, vec({0.5, 0.125}));
  EXPECT_FALSE(adapter.archiveEntry(out, 2));

  // A constraint that is NaN in every usable entry keeps its placeholder anchor.
  rows->archive = {entry(vec({6}), vec({6, kNaN}))};
  ASSERT_TRUE(adapter.archiveEntry(out, 1));
  EXPECT_EQ(out.x.size(), 0);
  EXPECT_EQ(out.f[1], 3.4028234663852886e38);
}

}  // namespace
}  // namespace qx::opt
