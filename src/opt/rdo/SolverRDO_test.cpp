// Tests of the robust design driver's pieces that need no solve: the replication counts of an
// OCBA pass, the chance width that drives the regulator and the design the answer would be,
// which the closing re-samples.

#include "opt/rdo/SolverRDO.h"

#include "opt/common/OptException.h"
#include "opt/rdo/RDOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::kRDOInfinity;
using testing::vec;

TEST(RDOVariableTypes, CountedByTypeAndUnknownTypesRefused) {
  const int32_t types[6] = {0, 1, 2, 1, 0, 0};
  EXPECT_EQ(countVariablesByType(types, 6), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(countVariablesByType(types, 0), (std::vector<int32_t>{0, 0, 0}));
  for (int32_t bad : {-1, 3}) {
    const int32_t withBad[2] = {0, bad};
    try {
      countVariablesByType(withBad, 2);
      ADD_FAILURE() << bad;
    } catch (const InvalidProblem& e) {
      EXPECT_STREQ(e.what(), "Illegal variable type");
    }
  }
}

TEST(RDOReplications, AllowancesAndCompetitorShares) {
  // rint halves to even: 10 × 0.25 = 2.5 gives 2, 14 × 0.25 = 3.5 gives 4.
  EXPECT_EQ(initialReplicationAllowance(10, 2.0), 10);
  EXPECT_EQ(initialReplicationAllowance(10, 1.25), 2);
  EXPECT_EQ(initialReplicationAllowance(14, 1.25), 4);
  EXPECT_EQ(initialReplicationAllowance(0, 2.0), 1);
  EXPECT_EQ(competitorReplications(0.25, 0.5, 10), 5);
  // A competitor with fraction 0 still gets one.
  EXPECT_EQ(competitorReplications(0.0, 0.5, 10), 1);
  // A best fraction of 0 (alpha_best_minimal 0) or a ratio that is not finite gives r.
  EXPECT_EQ(competitorReplications(0.3, 0.0, 10), 10);
  EXPECT_EQ(competitorReplications(std::numeric_limits<double>::quiet_NaN(), 0.5, 10), 10);
}

TEST(RDOChanceWidth, SmallestScaledDeviationOverTheChanceConstraints) {
  // Constraint 0 a chance constraint below 1, constraint 1 an ordinary one.
  auto data =
      std::make_shared<RDOConstraintsData>(std::vector<double>{-kRDOInfinity, -1.0}, std::vector<double>{1.0, 1.0}, 0.0,
                                           std::vector<double>{0.1, 0.0}, 0.1, 0.01);
  auto entry = std::make_shared<RDOArchiveEntry>(vec({0.0}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                                 Eigen::VectorXd(), data, 1, false, nullptr, nullptr);
  // No replications: no width.
  EXPECT_EQ(minimalChanceWidth(*entry), -1.0);
  for (double c : {0.0, 2.0, 0.0, 2.0}) entry->sample()->addSample(vec({0.0}), vec({c, 0.0}));
  // Mean 1 on the bound, deviation 1: 1 / max(1, 0).
  EXPECT_NEAR(minimalChanceWidth(*entry), 1.0, 1e-12);
  auto near = std::make_shared<RDOArchiveEntry>(vec({1.0}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                                Eigen::VectorXd(), data, 1, false, nullptr, nullptr);
  for (double c : {-3.0, -1.0}) near->sample()->addSample(vec({0.0}), vec({c, 0.0}));
  // Mean -2, deviation 1, distance 3 to the upper bound: 1/3.
  EXPECT_NEAR(minimalChanceWidth(*near), 1.0 / 3, 1e-12);
  // Without chance constraints there is no width either.
  auto plain =
      std::make_shared<RDOArchiveEntry>(vec({0.0}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                        Eigen::VectorXd(), testing::noConstraints(), 1, false, nullptr, nullptr);
  plain->sample()->addSample(vec({1.0}), Eigen::VectorXd());
  EXPECT_EQ(minimalChanceWidth(*plain), -1.0);
}

TEST(RDOChosenDesign, SmallestObjectiveAmongTheDesignsWhoseEstimatesHold) {
  // One chance constraint c <= 1 at alpha 0.1, judged by the violation frequency of the
  // realizations, not by the smoothed indicators (regulator 0.1) the searches see.
  auto data = std::make_shared<RDOConstraintsData>(std::vector<double>{-kRDOInfinity}, std::vector<double>{1.0}, 0.0,
                                                   std::vector<double>{0.1}, 0.1, 0.01);
  // A design of objective f with n realizations, k of them violating (3) and the others at
  // the value inside.
  const auto entry = [&](double f, int n, int k, double inside = 0.0) {
    auto e = std::make_shared<RDOArchiveEntry>(vec({f}), Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(),
                                               Eigen::VectorXd(), data, 1, false, nullptr, nullptr);
    for (int i = 0; i < n; ++i) e->sample()->addSample(vec({f}), vec({i < k ? 3.0 : inside}));
    return e;
  };
  const auto few = entry(1, 10, 0);                   // estimate 0 on ten realizations
  const auto sure = entry(3, 30, 0);                  // estimate 0
  const auto atAlpha = entry(2, 40, 4);               // estimate 0.1: holds
  const auto over = entry(0.5, 40, 5);                // estimate 0.125: violates
  const auto edge = entry(1.5, 30, 0, 0.99);          // inside, though the smoothed indicators say otherwise
  const auto worse = entry(0.2, 10, 5);               // estimate 0.5
  const auto undefined = entry(std::nan(""), 30, 0);  // holds, objective NaN
  EXPECT_LE(few->totalPsi(true), 0);
  EXPECT_LE(atAlpha->totalPsi(true), 0);
  EXPECT_GT(over->totalPsi(true), 0);
  const struct {
    std::vector<std::shared_ptr<RDOArchiveEntry>> designs;
    std::shared_ptr<RDOArchiveEntry> chosen;
  } cases[] = {
      // The smallest objective among the estimates that hold, however few their realizations;
      // a smaller objective whose estimate violates is not taken.
      {{over, few, atAlpha, sure}, few},
      {{over, atAlpha, sure}, atAlpha},
      {{sure, edge, atAlpha}, edge},
      // A NaN objective estimate is worse than any number, and chosen only where it is alone.
      {{undefined, sure, atAlpha}, atAlpha},
      {{undefined, over}, undefined},
      // None holds: the smallest violation.
      {{worse, over}, over},
      {{}, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(chosenDesign(cases[i].designs), cases[i].chosen) << i;
}

}  // namespace
}  // namespace opt
}  // namespace qx
