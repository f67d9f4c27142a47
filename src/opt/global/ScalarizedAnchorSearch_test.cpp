// The scalarized anchor search over a scripted multistart search installed in the
// catalogue: the status it hands back, the adapter's new design and the non-dominated
// solutions; an adapter without objectives is refused before anything runs.

#include "opt/common/CommonTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/global/MOPOptimizer.h"
#include "opt/global/ScalarizedAnchorSearch.h"
#include "opt/nlp/NLPAdapterTestSupport.h"
#include "opt/sbo/ClusterFilter.h"
#include "opt/solverapi/SolverCatalog.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx::opt {
namespace {

using testing::TwoObjectives;
using testing::vec;

// Files the scripted designs as the single-objective stage's solutions.
class ScriptedMultiStart : public SolverCatalog {
 public:
  // Each point is filed with its true objectives and constraints, so the tests choose points and
  // not values.
  std::vector<Eigen::VectorXd> points;
  OptimizerStatusEnum status = SUCCESS;
  // The recorded arguments are mutable because the overridden method is const.
  mutable std::vector<double> weights;
  // A volume still at −1 shows that the search was not called.
  mutable int volume = -1;
  // Both flags start at the opposite of what the search should pass, so an untouched flag fails
  // the checks.
  mutable bool filtered = false, csp = true;

  MultiStartResult runMultiStart(std::shared_ptr<OptionsList>, MultiStartResult& result,
                                 std::shared_ptr<MOPAdapterInterface>, LoggerDataPtr,
                                 std::shared_ptr<const Convergence>, OptimizationManagerInterface*,
                                 std::shared_ptr<LightDesignArchive>, std::shared_ptr<LightDesignArchive> solutions,
                                 int v, const std::vector<double>& w, std::shared_ptr<ClusterFilterInterface> filter,
                                 bool c) const override {
    weights = w;
    volume = v;
    filtered = filter != nullptr;
    csp = c;
    for (const auto& x : points) {
      DesignArchiveEntry e(x, TwoObjectives::f(x), TwoObjectives::c(x));
      solutions->insert(e);
    }
    // The code under test reads the pair it passed in, so setting the reference matters more than
    // the returned copy.
    result = {status, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }
};

// Installs a catalogue for the life of the object and clears it at the end, also when an ASSERT
// leaves the test early. The catalogue is global, so one left installed would reach the next test.
class Scope {
 public:
  explicit Scope(std::shared_ptr<const SolverCatalog> c) { SolverCatalog::install(std::move(c)); }
  ~Scope() { SolverCatalog::install(nullptr); }
};

// Records the facility that the anchor search logs to; it has to exist before the search runs.
class SearchLog : public testing::LogRecorder {
 public:
  SearchLog() : LogRecorder({LoggingFacilityEnum::MultiStartPI}) {}
};

// f = ((x0 − 1)² + x1², x0 + 2 x1), c = (x0 + x1, x0 x1) within [−1, 1].
TEST(ScalarizedAnchorSearch, SelectsTheBestFeasibleAndTheNonDominatedSolutions) {
  SearchLog log;
  auto catalog = std::make_shared<ScriptedMultiStart>();
  // (1, −1) is the best feasible one for the weights (0, 1); (2, −2) and (−2, −2) are lower
  // but infeasible; (0.5, 0) dominates (0.5, 0.5).
  catalog->points = {vec({0.5, 0.5}), vec({1, -1}), vec({2, -2}), vec({0.5, 0}), vec({-2, -2})};
  Scope scope(catalog);
  const auto o = testing::options();
  auto mop = testing::mopOver(std::make_shared<TwoObjectives>(true, 2), o);
  auto guesses = std::make_shared<LightDesignArchive>(2, 100, 10);

  // Without a convergence object, feasibility is judged with the tolerance 1. The weighted sums of
  // the feasible points (0.5, 0.5), (1, −1) and (0.5, 0) are 1.5, −1 and 0.5.
  const auto [status, selected] = scalarizedAnchorSearch(o, mop, nullptr, nullptr, vec({0, 1}), guesses, 7, nullptr);
  EXPECT_EQ(status, SUCCESS);
  EXPECT_EQ(catalog->weights, (std::vector<double>{0, 1}));
  EXPECT_EQ(catalog->volume, 7);
  EXPECT_TRUE(catalog->filtered);
  EXPECT_FALSE(catalog->csp);
  EXPECT_EQ(*mop->currentPoint(), vec({1, -1}));
  ASSERT_TRUE(selected);
  // The infeasible points stay because nothing dominates them: their second objectives, −2 and −6,
  // are below the −1 of (1, −1), and between the two, (2, −2) has the smaller first objective, 5
  // against 13.
  EXPECT_EQ(selected->size(), 4);
  DesignArchiveEntry e;
  for (const Eigen::VectorXd& x : {vec({1, -1}), vec({2, -2}), vec({0.5, 0}), vec({-2, -2})}) {
    SCOPED_TRACE(::testing::Message() << x.transpose());
    ASSERT_TRUE(selected->findPoint(e, DesignArchiveEntry(x)));
    // Equality of the whole vector also shows that the violations were cut off behind the two
    // objectives.
    EXPECT_EQ(e.f, TwoObjectives::f(x));
    EXPECT_EQ(e.c, TwoObjectives::c(x));
  }
  EXPECT_FALSE(selected->findPoint(e, DesignArchiveEntry(vec({0.5, 0.5}))));
  EXPECT_EQ(log.containing("Finished scalarized anchor search, status SUCCESS [SMALL_GRADIENT]").size(), 1u);
  // This volume is logged before the selection, so it still counts the dominated point.
  EXPECT_EQ(log.containing("NLP stage solutions volume 5").size(), 1u);
  EXPECT_EQ(log.containing("Number of NLP stage selected solutions 4").size(), 1u);
  EXPECT_EQ(log.containing("Scalarized (anchor?) final point:    ").size(), 1u);
}

TEST(ScalarizedAnchorSearch, WithoutFeasibleSolutions) {
  struct Case {
    OptimizerStatusEnum run, out;
  };
  // The first two statuses claim a usable end and are turned into infeasibility; a stop by the
  // user is kept.
  for (const auto& c : std::vector<Case>{{SUCCESS, INFEASIBLE_PROBLEM},
                                         {MAXIMAL_ITERATIONS_REACHED, INFEASIBLE_PROBLEM},
                                         {USER_TERMINATED, USER_TERMINATED}}) {
    SCOPED_TRACE(EnumWrapper<OptimizerStatusEnum>(c.run).toString());
    SearchLog log;
    auto catalog = std::make_shared<ScriptedMultiStart>();
    // Their constraints are (0, −4) and (−4, 4), both far outside [−1, 1].
    catalog->points = {vec({2, -2}), vec({-2, -2})};
    catalog->status = c.run;
    Scope scope(catalog);
    const auto o = testing::options();
    auto mop = testing::mopOver(std::make_shared<TwoObjectives>(true, 2), o);
    // A copy, so that the later comparison does not follow the adapter.
    const Eigen::VectorXd start = *mop->currentPoint();
    const auto [status, selected] = scalarizedAnchorSearch(o, mop, nullptr, nullptr, vec({1, 1}), nullptr, 0, nullptr);
    EXPECT_EQ(status, c.out);
    EXPECT_EQ(*mop->currentPoint(), start);
    // The archive is filled even without a feasible design. With f = (5, −2) and (13, −6) neither
    // point dominates the other.
    EXPECT_EQ(selected->size(), 2);
    EXPECT_EQ(log.containing("Obtained NO feasible solutions!").size(), 1u);
  }
}

// The guesses are clustered from 4000 designs on: each cluster gives back its best design
// with the objectives alone.
TEST(ScalarizedAnchorSearch, ReducesALargeArchiveOfGuesses) {
  // One design below the limit and exactly at it.
  for (const int volume : {3999, 4000}) {
    SCOPED_TRACE(volume);
    SearchLog log;
    // This search has no points to file, so the guesses are changed by the thinning alone.
    Scope scope(std::make_shared<ScriptedMultiStart>());
    const auto o = testing::options();
    auto mop = testing::mopOver(std::make_shared<TwoObjectives>(true, 2), o);
    auto guesses = std::make_shared<LightDesignArchive>(2, 10000, 1000);
    for (int i = 0; i < volume; ++i) {
      // A grid of 80 columns with step 0.02, so 4000 designs fill 50 rows and no point repeats;
      // the last one, i = 3999, is (0.58, −0.02).
      const Eigen::VectorXd x = vec({-1 + 0.02 * (i % 80), -1 + 0.02 * (i / 80)});
      DesignArchiveEntry e(x, TwoObjectives::f(x), TwoObjectives::c(x));
      guesses->insert(e);
    }
    scalarizedAnchorSearch(o, mop, nullptr, nullptr, vec({1, 1}), guesses, 0, nullptr);
    const auto clusters = log.containing("Number of detected clusters");
    if (volume < 4000) {
      EXPECT_EQ(guesses->size(), volume);
      EXPECT_TRUE(clusters.empty());
      continue;
    }
    EXPECT_EQ(log.containing("Archive of initial guesses becomes too large [volume 4000], attempting to reduce").size(),
              1u);
    ASSERT_EQ(clusters.size(), 1u);
    // The upper limit is not strict, because 4000 designs can form at most 4000 clusters and the
    // first length scale already satisfies the loop.
    EXPECT_LE(guesses->size(), 4000);
    EXPECT_GE(guesses->size(), 1);
    // The logged number of clusters equals the number of designs left, so each cluster gave back
    // exactly one.
    EXPECT_NE(clusters[0].find(std::to_string(guesses->size())), std::string::npos);
    for (int i = 0; i < guesses->size(); ++i) {
      DesignArchiveEntry e;
      ASSERT_TRUE(guesses->getEntry(i, e));
      // Neither the cluster number nor the selection key may remain behind the objectives.
      EXPECT_EQ(e.f, TwoObjectives::f(e.x));
    }
  }
}

TEST(ScalarizedAnchorSearch, RefusesAProblemWithoutObjectives) {
  SearchLog log;
  auto catalog = std::make_shared<ScriptedMultiStart>();
  Scope scope(catalog);
  const auto o = testing::options();
  auto problem = std::make_shared<TwoObjectives>(true, 2);
  problem->m = 0;
  auto csp = testing::mopOver(problem, o);
  try {
    scalarizedAnchorSearch(o, csp, nullptr, nullptr, Eigen::VectorXd(), nullptr, 0, nullptr);
    // Reaching this line means that the call returned normally.
    FAIL() << "no exception";
  } catch (const UnsupportedProblem& e) {
    EXPECT_STREQ(e.what(), "Expected to see MULTI-objective case");
  }
  // The refusal comes before the catalogue is asked and before the first log line.
  EXPECT_EQ(catalog->volume, -1);
  EXPECT_TRUE(log.appender()->lines().empty());
}

// A global scalarized search's derived designs join the cloud unless one of its designs lies
// closer than 1.5 × its minimal distance (1 here).
TEST(ScalarizedAnchorSearch, DerivedDesignsJoinTheCloudAwayFromItsDesigns) {
  // The limit is 1.5 · 1 = 1.5. The point (−1.4999, 0) lies 1.4999 from (0, 0) and is refused,
  // (2.5, 0) lies exactly 1.5 from (1, 0) and passes, and (0, 5) is far from both.
  LightDesignArchive cloud(2, 100, 10), derived(2, 100, 10);
  for (const Eigen::VectorXd& x : {vec({0, 0}), vec({1, 0})}) {
    DesignArchiveEntry e(x, vec({0, 0}), Eigen::VectorXd());
    cloud.insert(e);
  }
  for (const Eigen::VectorXd& x : {vec({2.5, 0}), vec({-1.4999, 0}), vec({0, 5})}) {
    DesignArchiveEntry e(x, vec({1, 1}), Eigen::VectorXd());
    derived.insert(e);
  }
  MOPOptimizer(nullptr).mergeDerivedDesigns(cloud, derived);
  // The derived archive is emptied, including the design that did not join.
  EXPECT_EQ(derived.size(), 0);
  EXPECT_EQ(cloud.size(), 4);
  DesignArchiveEntry e;
  EXPECT_TRUE(cloud.findPoint(e, DesignArchiveEntry(vec({2.5, 0}))));  // exactly 1.5 away
  EXPECT_TRUE(cloud.findPoint(e, DesignArchiveEntry(vec({0, 5}))));
  EXPECT_FALSE(cloud.findPoint(e, DesignArchiveEntry(vec({-1.4999, 0}))));
}

// Answers each search with the listed design of the least weighted sum.
class WeightedChoice : public SolverCatalog {
 public:
  // Must not be empty, as the chosen point is dereferenced without a check.
  std::vector<Eigen::VectorXd> points;
  // One weight vector per call, in the order of the calls, so the steering of the weights can be
  // followed.
  mutable std::vector<std::vector<double>> asked;

  MultiStartResult runMultiStart(std::shared_ptr<OptionsList>, MultiStartResult& result,
                                 std::shared_ptr<MOPAdapterInterface>, LoggerDataPtr,
                                 std::shared_ptr<const Convergence>, OptimizationManagerInterface*,
                                 std::shared_ptr<LightDesignArchive>, std::shared_ptr<LightDesignArchive> solutions,
                                 int, const std::vector<double>& w, std::shared_ptr<ClusterFilterInterface>,
                                 bool) const override {
    asked.push_back(w);
    const Eigen::Map<const Eigen::VectorXd> weights(w.data(), Eigen::Index(w.size()));
    // Points into the list, and the strict comparison lets the earlier point win a tie.
    const Eigen::VectorXd* best = nullptr;
    for (const auto& x : points)
      if (!best || weights.dot(TwoObjectives::f(x)) < weights.dot(TwoObjectives::f(*best))) best = &x;
    DesignArchiveEntry e(*best, TwoObjectives::f(*best), Eigen::VectorXd());
    solutions->insert(e);
    result = {SUCCESS, ConvergenceStatusEnum::SMALL_GRADIENT};
    return result;
  }
};

// Listens to the facility of the multi-objective optimizer, which differs from the one SearchLog
// records.
class MiddleLog : public testing::LogRecorder {
 public:
  MiddleLog() : LogRecorder({LoggingFacilityEnum::MOPOptimization}) {}
};

// Anchors (1, 0) with f = (0, 1) and (−1, −1) with f = (5, −3): the steps are (0.5, 0.4).
TEST(ScalarizedAnchorSearch, MiddlePointsSteerAwayFromTheAnchors) {
  const Eigen::VectorXd a0 = vec({1, 0}), a1 = vec({-1, -1});
  Eigen::MatrixXd anchors(2, 2);
  // One row per anchor and one column per objective.
  anchors.row(0) = TwoObjectives::f(a0).transpose();
  anchors.row(1) = TwoObjectives::f(a1).transpose();
  // A tenth of the anchors' ranges, 5 and 4. The point (0.5, −1) differs from anchor 0 by (1.25,
  // 2.5) and from anchor 1 by (3.75, 1.5), more than the step in each objective.
  const Eigen::VectorXd steps = vec({0.5, 0.4});
  struct Case {
    std::vector<Eigen::VectorXd> points;
    std::vector<std::vector<double>> weights;
    int proper, improper, found;
  };
  // (0.5, −1), f = (1.25, −1.5), is the balanced search's answer and lies away from both
  // anchors; without it the searches fall back onto anchor 0, then, with objective 0's share
  // quartered (weights (0.2, 0.8)), onto anchor 1.
  const std::vector<Case> cases{{{a0, a1, vec({0.5, -1})}, {{0.5, 0.5}}, 1, 0, 1},
                                {{a0, a1}, {{0.5, 0.5}, {0.2, 0.8}}, 0, 2, 0}};
  // With weights (0.5, 0.5) the sums are 0.5 for anchor 0, 1 for anchor 1 and −0.125 for the
  // middle point. With (0.2, 0.8) anchor 0 gives 0.8 and anchor 1 gives −1.4. The second weights
  // come from 0.5 / 4 = 0.125 and 0.125 / 0.625 = 0.2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points.size());
    MiddleLog log;
    auto catalog = std::make_shared<WeightedChoice>();
    catalog->points = c.points;
    Scope scope(catalog);
    // This problem has no constraints, so the designs carry empty constraint vectors.
    auto mop = testing::mopOver(std::make_shared<TwoObjectives>(true, 0), testing::options());
    MOPOptimizer optimizer(nullptr);
    optimizer.beginRun(mop, nullptr, nullptr);
    auto optimal = std::make_shared<LightDesignArchive>(2, 100, 10),
         other = std::make_shared<LightDesignArchive>(2, 100, 10);
    for (const Eigen::VectorXd& x : {a0, a1}) {
      DesignArchiveEntry e(x, TwoObjectives::f(x), Eigen::VectorXd());
      optimal->insert(e);
    }
    auto cloud = std::make_shared<LightDesignArchive>(2, 1000, 100);
    // Starts as a failure, so the success checked below must have been written by the call.
    EnumWrapper<OptimizerStatusEnum> status = INTERNAL_ERROR;
    optimizer.searchMiddlePoints(status, mop, anchors, steps, optimal, other, cloud, 2, nullptr);
    EXPECT_EQ(status, SUCCESS);
    // The loop below indexes the recorded calls, so a wrong count has to end the test here.
    ASSERT_EQ(catalog->asked.size(), c.weights.size());
    for (size_t i = 0; i < c.weights.size(); ++i)
      for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(catalog->asked[i][j], c.weights[i][j], 1e-15);
    EXPECT_EQ(log.containing("Proper middle point").size(), size_t(c.proper));
    EXPECT_EQ(log.containing("Improper middle point").size(), size_t(c.improper));
    EXPECT_EQ(log.containing("Proposed middle point skipped: too close to already known solutions").size(),
              size_t(c.improper));
    // A found point is added to both archives: optimal starts with the two anchors, other starts
    // empty.
    EXPECT_EQ(optimal->size(), 2 + c.found);
    EXPECT_EQ(other->size(), c.found);
    EXPECT_EQ(log.containing("Done  middle point search, found " + std::to_string(c.found) + " optimal designs").size(),
              1u);
  }
}

}  // namespace
}  // namespace qx::opt
