/*
 * Checks the distance cache on small designs with known answers, then the exchange step built on
 * it, then whole generated designs. The generation tests configure the technique through string
 * options with a fixed seed and look for the Latin property, no loss against the initial design,
 * and the same result for one worker and for eight. The last test follows the log through short
 * and interrupted runs.
 */
#include "anvil/doe/techniques/OptimisedLatinHypercube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "anvil/doe/techniques/SpaceFilling.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace ex = qv::toolbox::exception;
using Criterion = RndOLHS::Criterion;

PointTable randomDesign(uint32_t n, std::size_t d, uint32_t seed) {
  Engine e(seed);
  PointTable x(n, Point(d));
  for (auto p : x)
    for (auto& c : p) c = uniform53(e) * 10;
  return x;
}

TEST(SpaceFilling, CriteriaOfThreePoints) {
  // d(0, 1) = 1 and d(0, 2) = d(1, 2) = 2.
  const PointTable x = {{0, 0}, {1, 0}, {0.5, std::sqrt(3.75)}};
  const DistanceCache cache(x);
  ASSERT_TRUE(cache.stored());
  // The distances 1, 2, 2 give 1 + 1/4 + 1/4 = 1.5 as the sum of squared reciprocals: phi-2 is its
  // root, the potential energy the sum itself.
  EXPECT_FLOAT_EQ(cache.phiP(2), std::sqrt(1.5f));
  EXPECT_FLOAT_EQ(cache.potentialEnergy(), 1.5f);
  EXPECT_FLOAT_EQ(cache.minimaxInterpoint(), 2.0f);
  // The p-norm of 1, 1/2, 1/2 for a large exponent tends to the largest reciprocal.
  EXPECT_NEAR(cache.phiP(50), 1.0, 1e-6);

  const PointTable twin = {{1, 1}, {1, 1}};
  const DistanceCache coincident(twin);
  // A zero distance counts as a reciprocal of 2^52, so coincident points give a huge but finite
  // value; the energy squares it to 2^104.
  EXPECT_FLOAT_EQ(coincident.phiP(50), std::ldexp(1.0f, 52));
  EXPECT_FLOAT_EQ(coincident.potentialEnergy(), std::ldexp(1.0f, 104));

  EXPECT_EQ(RndOLHS::criterionName(Criterion::PhiP, 50), "PhiP(50)");
  EXPECT_EQ(RndOLHS::criterionName(Criterion::PotentialEnergy, 50), "PotentialEnergy");
  EXPECT_EQ(RndOLHS::displayValue(2.0, 10, Criterion::PotentialEnergy), 200.0);
  EXPECT_EQ(RndOLHS::displayValue(2.0, 10, Criterion::MinimaxInterpoint), 0.2);
}

TEST(SpaceFilling, StoredAndComputedDistancesAgree) {
  const PointTable x = randomDesign(40, 3, 5);
  const DistanceCache stored(x);
  // The argument 16 keeps the 780 distances of 40 points from being stored, so this cache works
  // them out on demand.
  const DistanceCache onTheFly(x, 16);
  ASSERT_TRUE(stored.stored());
  ASSERT_FALSE(onTheFly.stored());
  // The two modes must agree exactly, because a last-bit difference could tip a comparison between
  // designs and change a seeded result.
  EXPECT_EQ(stored.phiP(7), onTheFly.phiP(7));
  EXPECT_EQ(stored.potentialEnergy(), onTheFly.potentialEnergy());
  EXPECT_EQ(stored.minimaxInterpoint(), onTheFly.minimaxInterpoint());
  EXPECT_EQ(stored.closestPairs(1000, 100), onTheFly.closestPairs(1000, 100));
  // The naive sums over all pairs.
  double phi = 0, energy = 0;
  for (uint32_t i = 0; i < 40; ++i)
    for (uint32_t j = 0; j < i; ++j) {
      const double d = stored.distance(i, j);
      phi += std::pow(1 / d, 7);
      energy += 1 / (d * d);
    }
  EXPECT_NEAR(stored.phiP(7), std::pow(phi, 1.0 / 7), 1e-5 * std::pow(phi, 1.0 / 7));
  EXPECT_NEAR(stored.potentialEnergy(), energy, 1e-5 * energy);
}

TEST(SpaceFilling, ClosestPairsListBothPointsOfEveryClosestPair) {
  // Two pairs at distance 1, everything else farther.
  const PointTable x = {{0, 0}, {1, 0}, {10, 10}, {10, 11}, {20, 0}};
  const DistanceCache cache(x);
  // Points 0 to 3 form the two pairs at distance 1; each index is listed once, in ascending order.
  EXPECT_EQ(cache.closestPairs(100, 100), (std::vector<uint32_t>{0, 1, 2, 3}));
  // The first argument caps the list: four points qualify and three are returned.
  EXPECT_EQ(DistanceCache(x, 16).closestPairs(3, 100).size(), 3u);
}

TEST(SpaceFilling, ExchangesUpdateAndUndoExactly) {
  PointTable x = randomDesign(30, 4, 8);
  RndOLHS olhs;
  for (Criterion c : {Criterion::PhiP, Criterion::PotentialEnergy, Criterion::MinimaxInterpoint}) {
    // A fresh holder for each criterion, filled by the call below; the empty list says that no
    // point has changed.
    std::unique_ptr<DistanceCache> holder;
    const double current = olhs.criterionValue(x, c, 10, holder, {});
    std::vector<float> before;
    for (uint32_t i = 0; i < 30; ++i)
      for (uint32_t j = 0; j < i; ++j) before.push_back(holder->distance(i, j));
    const auto result = olhs.tryExchange(c, current, x, holder, 3, 17, 10, 2);
    // The incremental value agrees with a full evaluation of the changed design.
    EXPECT_NEAR(result.first, olhs.evaluateCriterion(x, c, 10), 1e-4 * result.first);
    // Undoing takes both steps: the swap restores the design and undoLastUpdate the cached
    // distances. With one alone, the cache would describe another design than x, which the next
    // criterion starts from.
    std::swap(x[3][2], x[17][2]);
    holder->undoLastUpdate();
    std::size_t k = 0;
    for (uint32_t i = 0; i < 30; ++i)
      for (uint32_t j = 0; j < i; ++j) ASSERT_EQ(holder->distance(i, j), before[k++]);
    EXPECT_EQ(olhs.criterionValue(x, c, 10, holder, {}), current);
  }
}

// Expects coordinates in cell units. In each column the floors must be n distinct integers from 0
// to n - 1, which makes them a permutation of the cells; for n = 24, a coordinate of 24.0 falls in
// cell 24 and fails.
bool isLatinHypercube(const PointTable& x) {
  const std::size_t n = x.size();
  for (std::size_t k = 0; k < x.dimension(); ++k) {
    std::set<long> cells;
    for (auto p : x) cells.insert(static_cast<long>(std::floor(p[k])));
    if (cells.size() != n || *cells.begin() != 0 || *cells.rbegin() != static_cast<long>(n) - 1) return false;
  }
  return true;
}

TEST(OptimisedLatinHypercube, ImprovesTheInitialDesignAndStaysLatin) {
  const uint32_t n = 24;
  const BoxDefinition box(3, {0.0, double(n)});  // cell units map onto themselves
  for (Criterion c :
       {Criterion::PhiP, Criterion::PotentialEnergy, Criterion::MinimaxInterpoint, Criterion::Discrepancy}) {
    // The option takes the bare word, so "PhiP(1)" is cut to its first four characters; the other
    // names pass whole.
    const std::string word = RndOLHS::criterionName(c, 1).substr(0, c == Criterion::PhiP ? 4 : std::string::npos);
    const std::map<std::string, std::string> opts = {
        {"Seed", "11"}, {"OLHS/iterations", c == Criterion::Discrepancy ? "8" : "40"}, {"OLHS/Criterion", word}};
    auto t = configured<RndOLHS>(box, n, opts);
    const PointTable result = *t->generate();
    ASSERT_EQ(result.size(), n) << word;
    EXPECT_TRUE(isLatinHypercube(result)) << word;
    EXPECT_EQ(result, generated<RndOLHS>(box, n, opts)) << word;
    // The initial design: the sequential hypercube on the stream seeded with seed + 12345.
    Engine e(11 + 12345);
    const PointTable initial = t->getSequential(e, 1000, false);
    // Equality is allowed because the initial design stays if nothing better is found.
    EXPECT_LE(t->evaluateCriterion(result, c, 50), t->evaluateCriterion(initial, c, 50)) << word;
  }
}

// Every criterion reproduces its design from the seed whatever the worker count: the
// discrepancy criterion and the distance criteria both run on the worker pool. Sizes on
// both sides of the exhaustive-search limit of the discrepancy estimate.
TEST(OptimisedLatinHypercube, OneAndManyWorkersGiveTheSameDesign) {
  struct Case {
    uint32_t n;
    std::size_t d;
    const char* criterion;
  } cases[] = {{24, 3, "Discrepancy"}, {30, 2, "Discrepancy"}, {40, 4, "PhiP"}, {40, 4, "PotentialEnergy"}};
  // Remembered here and put back after each case, so that later tests run with the usual worker
  // limit.
  const int32_t threads = toolbox::parallel::maxThreads();
  for (const Case& c : cases) {
    const BoxDefinition box(c.d, {-1.0, 2.0});
    const std::map<std::string, std::string> opts = {
        {"Seed", "29"}, {"OLHS/iterations", "6"}, {"OLHS/Criterion", c.criterion}};
    toolbox::parallel::setMaxThreads(1);
    const PointTable one = generated<RndOLHS>(box, c.n, opts);
    toolbox::parallel::setMaxThreads(8);
    // Repeated because a result that depends on thread scheduling may match once by chance.
    for (int run = 0; run < 3; ++run) EXPECT_EQ(generated<RndOLHS>(box, c.n, opts), one) << c.criterion << c.n;
    toolbox::parallel::setMaxThreads(threads);
  }
}

TEST(OptimisedLatinHypercube, ShortPathsStopsAndRefusals) {
  Messages log;
  auto line = configured<RndOLHS>({{0.0, 1.0}}, 5, {{"Seed", "2"}});
  line->setLogger(&log, 0);
  // A single variable ends after the sequential design: three messages in all, none from the
  // series.
  EXPECT_EQ(line->generate()->size(), 5u);
  ASSERT_EQ(log.got.size(), 3u);
  EXPECT_EQ(log.got[0].second, "Initializing random OLHS DoE with custom seed 2");
  EXPECT_EQ(log.got[1].second, "Generating initial sequential LHS");
  EXPECT_EQ(log.got[2].second, "OLHS generation complete!");

  // Stopped after the first attempt of the series, without the pairwise phase.
  Messages stopLog;
  StopAfter stop(13);  // ten sequential steps, two shuffled variables, then the first attempt
  auto t = configured<RndOLHS>(BoxDefinition(2, {0.0, 1.0}), 10,
                               {{"Seed", "2"}, {"OLHS/PairwiseOptimization", "false"}, {"OLHS/iterations", "5"}});
  t->setLogger(&stopLog, 0);
  t->setObserver(&stop);
  EXPECT_EQ(t->generate()->size(), 10u);
  EXPECT_TRUE(stopLog.has(0, "OLHS generation was interrupted by user, intermediate result is returned!"));
  // Attempts are counted from 0, so step 0 is the first one.
  EXPECT_TRUE(stopLog.has(0, "Initial tuning of LHS interrupted by user on step 0 from 5"));

  // With no points generation throws, while the budget estimate returns zero.
  auto none = configured<RndOLHS>({{0.0, 1.0}}, 0);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { none->generate(); }), "Not enough points for LHS design");
  EXPECT_EQ(none->estimateBudget().nDoe, 0u);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
