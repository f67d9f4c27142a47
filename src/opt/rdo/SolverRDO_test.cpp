// Tests of the robust design driver's pieces that need no solve: the replication counts of an
// OCBA pass, the chance width that drives the regulator and the design the closing re-samples.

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

// The probability of at most k events in n trials of probability q, summed term by term.
double binomialCdf(int k, int n, double q) {
  double sum = 0;
  for (int j = 0; j <= k; ++j)
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(j + 1.0) - std::lgamma(n - j + 1.0) + j * std::log(q) +
                    (n - j) * std::log1p(-q));
  return sum;
}

TEST(RDOBinomialBound, ExactUpperBoundOfAnEventProbability) {
  // Closed forms: no event in n trials gives 1 - (1 - c)^(1/n), n - 1 events give c^(1/n).
  EXPECT_NEAR(binomialUpperBound(0, 22, 0.9), 1 - std::pow(0.1, 1.0 / 22), 1e-12);
  EXPECT_NEAR(binomialUpperBound(0, 22, 0.9), 0.0993720, 1e-6);
  EXPECT_NEAR(binomialUpperBound(9, 10, 0.9), std::pow(0.9, 0.1), 1e-12);
  // Otherwise the bound q is where k or fewer events have the probability 1 - c.
  const struct {
    int k, n;
    double c;
  } cases[] = {{1, 10, 0.9}, {2, 40, 0.9}, {5, 60, 0.8}, {3, 100, 0.95}};
  for (const auto& t : cases) {
    const double q = binomialUpperBound(t.k, t.n, t.c);
    EXPECT_GT(q, double(t.k) / t.n) << t.k << " of " << t.n;
    EXPECT_NEAR(binomialCdf(t.k, t.n, q), 1 - t.c, 1e-9) << t.k << " of " << t.n;
  }
  // Nothing is known of an event seen every time, or without trials.
  EXPECT_EQ(binomialUpperBound(10, 10, 0.9), 1.0);
  EXPECT_EQ(binomialUpperBound(0, 0, 0.9), 1.0);
}

TEST(RDOChosenDesign, FeasibleOnlyWhenTheViolationFrequencyHoldsWithConfidence) {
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
  // Bounds at 0.9: 0 of 10 0.206, 0 of 30 0.074, 1 of 40 0.094, 2 of 40 0.128, 1 of 10 0.337,
  // 8 of 40 0.304, 5 of 10 0.733.
  const auto lucky = entry(1, 10, 0);                 // held by its estimate only
  const auto sure = entry(3, 30, 0);                  // held with confidence
  const auto surer = entry(4, 40, 1);                 // held with confidence
  const auto close = entry(2, 40, 2);                 // estimate 0.05, bound above alpha
  const auto over = entry(0.5, 40, 8);                // estimate 0.2: infeasible
  const auto edge = entry(1.5, 30, 0, 0.99);          // inside, though the smoothed indicators say otherwise
  const auto few = entry(1, 10, 1);                   // estimate 0.1 on the threshold, bound 0.337
  const auto worse = entry(0.2, 10, 5);               // estimate 0.5
  const auto undefined = entry(std::nan(""), 30, 0);  // held with confidence, objective NaN
  EXPECT_GT(boundedViolation(*lucky), 0);
  EXPECT_LE(lucky->totalPsi(true), 0);
  EXPECT_NEAR(boundedViolation(*lucky), 1 - std::pow(0.1, 0.1) - 0.1 - data->tolerance(), 1e-12);
  EXPECT_LE(boundedViolation(*sure), 0);
  EXPECT_LE(boundedViolation(*edge), 0);
  // 0 of n holds from n >= ln 0.1 / ln 0.9 = 21.9 on, 1 of n from n = 38 (0.0986) on.
  EXPECT_EQ(realizationsToHold(*lucky, 100), 12);
  EXPECT_EQ(realizationsToHold(*lucky, 12), 12);
  EXPECT_EQ(realizationsToHold(*lucky, 11), -1);
  EXPECT_EQ(realizationsToHold(*few, 100), 28);
  EXPECT_EQ(realizationsToHold(*sure, 5), 0);
  EXPECT_EQ(realizationsToHold(*over, 1000), -1);
  const struct {
    std::vector<std::shared_ptr<RDOArchiveEntry>> front;
    int64_t remaining;
    std::shared_ptr<RDOArchiveEntry> chosen, sampled;
  } cases[] = {
      // The smallest objective held with confidence is chosen. Of the smaller ones whose
      // estimates hold, the smallest is sampled, if the remaining budget could bring its bound
      // within alpha (0 of 22 and 2 of 52 could, 0 of 21 and 2 of 51 could not); an infeasible
      // estimate is not sampled.
      {{over, lucky, close, sure, surer}, 30, sure, lucky},
      {{over, lucky, close, sure, surer}, 12, sure, lucky},
      {{over, lucky, close, sure, surer}, 11, sure, sure},
      {{over, close, sure, surer}, 12, sure, close},
      {{over, sure, surer}, 30, sure, sure},
      // A NaN objective estimate first among those held is worse than any number after it,
      // and chosen only where it is alone.
      {{undefined, surer, sure}, 30, sure, sure},
      {{undefined, over}, 30, undefined, undefined},
      {{surer, close, edge, sure}, 30, edge, edge},
      // None held with confidence: the smallest bounded violation is chosen, and of the
      // estimates that hold, the one nearest to holding its bound is sampled (the smaller
      // objective on a tie); with no such estimate the choice itself.
      {{few, close}, 30, close, close},
      {{lucky, few, close}, 30, close, lucky},
      {{worse, few}, 30, few, few},
      {{over, worse}, 30, over, over},
      {{}, 30, nullptr, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(chosenDesign(cases[i].front), cases[i].chosen) << i;
    EXPECT_EQ(closingDesign(cases[i].front, cases[i].remaining), cases[i].sampled) << i;
  }
}

}  // namespace
}  // namespace opt
}  // namespace qx
