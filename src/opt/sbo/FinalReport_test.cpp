/*
 * Tests how the final report corrects a status, rejects inconsistent input and fills a target
 * archive, and how timings and constraint drift are computed. The fixture builds small decision
 * trees and passes them to reportFinalResults, while a recording progress object keeps what was
 * reported. The checks then compare the returned status, the number of reports and the kinds of
 * the designs.
 */
#include "opt/common/DecisionTree.h"
#include "opt/common/Enumerations.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/sbo/ProbabilityImprovement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

// Records the reports: calls adds up over the object's life, while the lists and reported describe
// the latest report.
class Progress : public UserProgressInterface {
 public:
  void reportIntermediateResults(int32_t status, int32_t count, const DesignStatus* statuses, const DesignVectorRef* xs,
                                 const DesignVectorRef*, const DesignVectorRef* cs, const DesignVectorRef*) override {
    ++calls;
    reported = status;
    kinds.clear();
    firstX.clear();
    for (int32_t i = 0; i < count; ++i) {
      kinds.push_back(statuses[i].kind);
      firstX.push_back(xs[i].values[0]);
      // The fixture has one constraint, so each reported design must carry one constraint value.
      EXPECT_EQ(cs[i].size, 1);
    }
    if (count == 0) {
      // An empty report has to come with a null status array.
      EXPECT_EQ(statuses, nullptr);
    }
  }
  bool watch(bool, bool) override { return true; }
  int calls = 0, reported = -100;
  std::vector<int32_t> kinds;
  std::vector<double> firstX;
};

// A problem with two variables in [0, 10], one objective and one constraint in [0, 1]. Tests
// change single members to make the sizes disagree and then set them back, so that each call has
// one mismatch.
struct Fixture {
  int n = 2, m = 1, k = 1;
  Eigen::VectorXd lower = Eigen::Vector2d(0, 0), upper = Eigen::Vector2d(10, 10);
  std::vector<int32_t> integers;
  Eigen::VectorXd cLower = Eigen::VectorXd::Zero(1), cUpper = Eigen::VectorXd::Ones(1);
  double tolerance = 0;
  std::shared_ptr<Progress> progress = std::make_shared<Progress>();

  std::shared_ptr<DecisionTree> tree(const std::vector<std::vector<double>>& rows) const {
    // rows: x0, f, c; keys (f, c) non-dominated in the order given.
    auto t = std::make_shared<DecisionTree>(m + k, n, k, -1.0);
    DesignStatus s;
    for (const auto& r : rows) {
      // The constraint value goes in twice, as the second response and as the extra value, which
      // matches a tree of m + k responses and k extras.
      const double key[2] = {r[1], r[2]}, x[2] = {r[0], 1}, c[1] = {r[2]};
      EXPECT_TRUE(t->insert(key, x, c, s, false));
    }
    return t;
  }
  int report(int status, std::shared_ptr<DecisionTree> t, std::shared_ptr<LightDesignArchive> archive = nullptr) {
    return reportFinalResults(progress, status, std::move(t), n, m, k, lower, upper, integers, cLower, cUpper,
                              tolerance, std::move(archive), nullptr);
  }
};

TEST(ReportFinalResults, CorrectsTheStatusByTheDesigns) {
  // The last two rows hold codes that stay as they are although no design is feasible.
  const struct {
    int status;
    bool feasible;
    int corrected;
  } cases[] = {{SUCCESS, false, INFEASIBLE_PROBLEM},      {NO_CHANGE, false, INFEASIBLE_PROBLEM},
               {INFEASIBLE_PROBLEM, true, IMPROVED},      {SUCCESS, true, SUCCESS},
               {USER_TERMINATED, false, USER_TERMINATED}, {-1, false, -1}};
  for (const auto& c : cases) {
    Fixture t;
    // Constraint values 2 and 3 violate [0, 1]; 0.5 holds.
    auto tree = c.feasible ? t.tree({{1, 1, 2}, {2, 2, 0.5}}) : t.tree({{1, 1, 3}, {2, 2, 2}});
    EXPECT_EQ(t.report(c.status, tree), c.corrected) << c.status;
    EXPECT_EQ(t.progress->calls, 1);
    EXPECT_EQ(t.progress->reported, c.corrected);
    ASSERT_EQ(t.progress->kinds.size(), 2u);
    // The second row of the tree is checked: 0.5 lies in [0, 1], while 2 does not. The kind is
    // right even where the status is left alone.
    EXPECT_EQ(t.progress->kinds[1], c.feasible ? DesignStatus::NOT_DOMINATED : DesignStatus::INFEASIBLE);
  }
}

TEST(ReportFinalResults, NothingToReportAndBadTrees) {
  Fixture t;
  // The status parameter is a non-const reference, so a literal will not bind; the dereferenced
  // temporary lives until the call has ended.
  EXPECT_EQ(reportFinalResults(nullptr, *std::make_unique<int>(SUCCESS), t.tree({{1, 1, 2}}), t.n, t.m, t.k, t.lower,
                               t.upper, t.integers, t.cLower, t.cUpper, t.tolerance, nullptr, nullptr),
            SUCCESS);
  // The empty tree has fitting sizes, so this reaches the report with a count of 0.
  EXPECT_EQ(t.report(SUCCESS, std::make_shared<DecisionTree>(2, 2, 1, -1.0)), SUCCESS);
  // The call without a progress object has not been counted here.
  EXPECT_EQ(t.progress->calls, 1);
  EXPECT_TRUE(t.progress->kinds.empty());
  // Without a tree, an empty archive also means nothing to report, and NO_CHANGE is not turned
  // into an infeasible status.
  EXPECT_EQ(t.report(NO_CHANGE, nullptr, std::make_shared<LightDesignArchive>(2, 10, 10)), NO_CHANGE);
  EXPECT_EQ(t.progress->calls, 2);

  // Beside a tree an empty archive is the target the designs are reported from.
  auto target = std::make_shared<LightDesignArchive>(2, 10, 10);
  EXPECT_EQ(t.report(INFEASIBLE_PROBLEM, t.tree({{1, 1, 2}, {2, 2, 0.5}}), target), IMPROVED);
  EXPECT_EQ(target->size(), 2);
  EXPECT_EQ(t.progress->kinds.size(), 2u);
  EXPECT_EQ(t.progress->calls, 3);

  // Two objectives and one constraint need three values per design.
  const auto twoValues = t.tree({{1, 1, 2}});
  // Now m + k is 3, while the tree was built with 2 responses.
  t.m = 2;
  try {
    t.report(SUCCESS, twoValues);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Illegal decision tree on input!");
  }
  t.m = 1;
  // Three lower bounds stand against n = 2.
  t.lower = Eigen::VectorXd::Zero(3);
  EXPECT_THROW(t.report(SUCCESS, t.tree({{1, 1, 2}})), Exception);
  t.lower = Eigen::Vector2d(0, 0);
  // Two constraint bounds stand against k = 1.
  t.cLower = Eigen::VectorXd::Zero(2);
  EXPECT_THROW(t.report(SUCCESS, t.tree({{1, 1, 2}})), Exception);
  // The three rejected calls threw before reporting, so the count has not moved.
  EXPECT_EQ(t.progress->calls, 3);
}

TEST(MainLoopComputations, TimingsAndConstraintDrift) {
  std::ostringstream none;
  ProbabilityImprovement::writeTimings(none, {}, {});
  EXPECT_EQ(none.str(), "Estimated timings:     External  UKNOWN    Internal  UKNOWN    Ratio int/ext  UKNOWN    ");
  std::ostringstream both;
  // The first pair feeds the internal time and the second the external one. The expected ratio 0.5
  // equals (0.5·4)/(2·2), not 0.5/2 = 0.25.
  ProbabilityImprovement::writeTimings(both, {0.5, 4}, {2, 2});
  EXPECT_EQ(both.str(), "Estimated timings:     External  2 sec.    Internal  0.5 sec.    Ratio int/ext  0.5");
  std::ostringstream internalOnly;
  // One missing side is enough to make the ratio unknown.
  ProbabilityImprovement::writeTimings(internalOnly, {0.25, 1}, {});
  EXPECT_EQ(internalOnly.str(),
            "Estimated timings:     External  UKNOWN    Internal  0.25 sec.    Ratio int/ext  UKNOWN    ");

  // A design without constraint values, given no archive and empty bounds, has a drift of 0.
  const DesignArchiveEntry bare(Eigen::Vector2d(0, 0));
  EXPECT_EQ(ProbabilityImprovement::constraintsDrift(bare, nullptr, {1}, {}, Eigen::VectorXd(), Eigen::VectorXd(), 0),
            0.0);
}

}  // namespace
}  // namespace qx::opt
