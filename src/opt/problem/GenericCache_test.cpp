// Tests of the generic cache: the description checks and normalisation, the store that
// asks only for missing responses, frozen variables, samples, stops, reports and initial
// guesses.

#include "opt/problem/GenericCache.h"

#include "opt/common/Enumerations.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/ProblemTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qx {
namespace opt {
namespace {

using testing::CapturedLog;
using testing::FakeProblem;
using testing::kBigBound;
using testing::whatOf;

std::shared_ptr<GenericCache> cacheOver(const std::shared_ptr<FakeProblem>& problem, uint64_t volume = 0,
                                        bool throwOnInvalid = false, bool reevaluateBadFrozen = false,
                                        bool cheapLinears = false, bool reportFinal = false) {
  return std::make_shared<GenericCache>(problem, problem, volume, reevaluateBadFrozen, cheapLinears, throwOnInvalid,
                                        reportFinal);
}

TEST(GenericCache, RefusesIllFormedDescriptions) {
  struct Row {
    std::function<void(FakeProblem&)> change;
    std::string text;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {[](FakeProblem& p) { p.types[1] = 3; }, "Unknown type 3 of design variables 1"},
      {[&](FakeProblem& p) { p.lower[0] = nan; }, "Numerically undefined box bounds"},
      {[](FakeProblem& p) { p.upper[1] = 1e39; }, "Numerically undefined box bounds"},
      {[&](FakeProblem& p) { p.resolution[0] = nan; }, "Numerically undefined variable resolutions"},
      {[&](FakeProblem& p) { p.tolerance[1] = nan; }, "Numerically undefined variable tolerances"},
      {[](FakeProblem& p) { p.lower[0] = 1, p.upper[0] = 0; }, "Illegal box bounds"},
      {[](FakeProblem& p) { p.lower.assign(2, 1.0), p.upper.assign(2, 1.0); }, "No (free) design variables."},
      {[](FakeProblem& p) { p.constraintUpper[0] = std::numeric_limits<double>::infinity(); },
       "Invalid 0-th constraint bounds: -3.40282e+38 / inf"},
      {[](FakeProblem& p) { p.constraintLower[0] = 1, p.constraintUpper[0] = 0; },
       "Invalid 0-th constraint bounds: 1 / 0"},
  };
  for (const Row& row : rows) {
    auto problem = std::make_shared<FakeProblem>();
    row.change(*problem);
    EXPECT_EQ(whatOf<InvalidProblem>([&] { cacheOver(problem); }), row.text);
  }
}

TEST(GenericCache, NormalisesBoundsAndFreezesVariablesWithoutWidth) {
  struct Row {
    int32_t type;
    double lower, upper, resolution;
    bool frozen;
    double value;  // the frozen value, or the lower bound kept
    double upperKept;
  };
  const Row rows[] = {
      {1, 0.5, 2.7, 0, false, 0, 2},
      {1, -2.7, -0.5, 0, false, -2, 0},
      {1, 1 + 1e-13, 3, 0, false, 1, 3},
      {1, 0.2, 0.4, 0, true, 0, 0},
      {0, 0, 0.4, 1.0, true, 0.2, 0},
      {0, 0, 1e-9, 0, false, 0, 1e-9},
      {0, 0, 1e-300, 0, true, 5e-301, 0},
      {0, 1, 0, 2.0, true, 0.5, 0},
      {0, 1, 1 - 1e-14, 0, true, 1 - 5e-15, 0},
      // Integer boxes far from zero are frozen only by equal bounds.
      {1, 3e9, 3e9 + 10, 0, false, 3e9, 3e9 + 10},
      {1, 1e15, 1e15 + 10, 0, false, 1e15, 1e15 + 10},
      {1, -9007199254740992.0, -9007199254740991.0, 0, false, -9007199254740992.0, -9007199254740991.0},
      {1, 1e15, 1e15, 0, true, 1e15, 0},
      {0, 1e15, 1e15 + 1, 0, true, 1e15 + 0.5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lower);
    auto problem = std::make_shared<FakeProblem>(2, 1, 0);
    problem->types[0] = row.type;
    problem->lower[0] = row.lower;
    problem->upper[0] = row.upper;
    problem->resolution[0] = row.resolution;
    CapturedLog log;
    auto cache = cacheOver(problem);
    EXPECT_EQ(cache->variablesCount(), row.frozen ? 1 : 2);
    EXPECT_EQ(log.count("Preprocessor excluded 1 frozen variables, alive count 1"), row.frozen ? 1u : 0u);
    EXPECT_EQ(log.count("Alive design vars"), 1u);
    double lower[2], upper[2];
    cache->defineBounds(lower, upper);
    if (row.frozen) {
      EXPECT_DOUBLE_EQ(cache->expandToFull(lower)[0], row.value);
    } else {
      EXPECT_EQ(lower[0], row.value);
      EXPECT_EQ(upper[0], row.upperKept);
    }
  }
}

TEST(GenericCache, WidensConstraintBoundsAndChecksCostsAndTypes) {
  auto problem = std::make_shared<FakeProblem>(2, 2, 3);
  problem->constraintLower = {0, 1, kBigBound};
  problem->constraintUpper = {1, 0, kBigBound};
  problem->constraintTolerance = {0.1, 0.6, 0};
  problem->objectiveLinearity = {0, 2};
  problem->objectiveCosts = {1, 1};
  auto cache = cacheOver(problem, 0, false, false, true);
  double lower[3], upper[3];
  cache->defineConstraintsBounds(lower, upper);
  EXPECT_DOUBLE_EQ(lower[0], -0.1);
  EXPECT_DOUBLE_EQ(upper[0], 1.1);
  EXPECT_DOUBLE_EQ(lower[1], 0.4);
  EXPECT_DOUBLE_EQ(upper[1], 0.6);
  EXPECT_EQ(lower[2], kBigBound);
  double tolerances[3] = {9, 9, 9};
  cache->defineConstraintsTolerances(tolerances);
  EXPECT_EQ(tolerances[1], 0.0);

  // The linear objective is made cheap; a cost of 2 is refused.
  int32_t costs[2];
  cache->defineObjectivesCosts(costs);
  EXPECT_EQ(costs[0], 0);
  EXPECT_EQ(costs[1], 1);
  problem->objectiveCosts = {2, 0};
  EXPECT_EQ(whatOf<InvalidProblem>([&] { cache->defineObjectivesCosts(costs); }), "Invalid cost type 2 of objective 0");
  problem->constraintCosts = {0, 3, 0};
  int32_t constraintCosts[3];
  EXPECT_EQ(whatOf<InvalidProblem>([&] { cache->defineConstraintsCosts(constraintCosts); }),
            "Invalid 1-th constraint cost 3");

  int32_t types[3];
  double thresholds[3];
  problem->constraintTypes = {0, 1, 0};
  problem->thresholds = {7, 0.5, 0};
  cache->defineConstraintsTypes(types, thresholds);  // a generic constraint's threshold is ignored
  problem->thresholds = {0, 1.5, 0};
  EXPECT_EQ(whatOf<InvalidProblem>([&] { cache->defineConstraintsTypes(types, thresholds); }),
            "Invalid 1-th constraint threshold 1.5");
  problem->constraintTypes = {0, 0, 4};
  EXPECT_EQ(whatOf<InvalidProblem>([&] { cache->defineConstraintsTypes(types, thresholds); }),
            "Invalid 2-th constraint type 4");
}

// A problem whose constraints have analytic gradients too.
struct GradientsOfBothKinds : FakeProblem {
  using FakeProblem::FakeProblem;
  int evaluateConstraintsGradients(const double*, int32_t* nonZeros, int32_t*, int32_t*, double*, const int32_t*,
                                   SampleIteratorPtr) override {
    *nonZeros = 1;
    return 1;
  }
};

TEST(GenericCache, CachingIsOffOnlyWithoutResponsesOrWithBothGradients) {
  auto problem = std::make_shared<FakeProblem>(2, 1, 1);
  problem->gradientRows = {0};
  problem->gradientColumns = {1};
  EXPECT_EQ(cacheOver(problem, 0)->maximalVolume(), 1000u);  // objective gradients only
  EXPECT_EQ(cacheOver(problem, 5000)->maximalVolume(), 5000u);
  auto both = std::make_shared<GradientsOfBothKinds>(2, 1, 1);
  both->gradientRows = {0};
  both->gradientColumns = {0};
  EXPECT_EQ(std::make_shared<GenericCache>(both, nullptr, 5000, false, false, false, false)->maximalVolume(), 0u);
}

TEST(GenericCache, WithoutCachingEveryRequestIsAskedAndAFailureStops) {
  auto both = std::make_shared<GradientsOfBothKinds>(2, 1, 1);
  both->gradientRows = {0};
  both->gradientColumns = {0};
  auto cache = std::make_shared<GenericCache>(both, nullptr, 0, false, false, false, false);
  ASSERT_EQ(cache->maximalVolume(), 0u);
  const double x[] = {1, 1};
  double f = 0;
  cache->evaluateObjectives(x, &f, nullptr, nullptr);
  cache->evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_EQ(both->objectiveCalls, 2);
  EXPECT_EQ(f, 2.0);
  both->fail = true;
  cache->evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f));
  both->fail = false;
  cache->evaluateObjectives(x, &f, nullptr, nullptr);
  EXPECT_EQ(both->objectiveCalls, 3);
  EXPECT_TRUE(std::isnan(f));
}

TEST(GenericCache, AsksOnlyForMissingResponses) {
  auto problem = std::make_shared<FakeProblem>(2, 2, 1);
  auto cache = cacheOver(problem);
  const double x[] = {1, 2};
  const int32_t first[] = {1, 0}, second[] = {0, 1};
  double f[2] = {0, 0};
  cache->evaluateObjectives(x, f, first, nullptr);
  EXPECT_EQ(f[0], 5.0);
  cache->evaluateObjectives(x, f, first, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 1);
  f[0] = f[1] = 0;
  cache->evaluateObjectives(x, f, second, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 2);
  EXPECT_EQ(problem->masks(true).back(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(f[0], 5.0);  // from the store
  EXPECT_EQ(f[1], 11.0);
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 2);

  // A batch of three points, one of them stored: one call for the other two, with the
  // union of what they miss.
  const double points[] = {1, 2, 0, 1, 3, 0};
  const int32_t xOffsets[] = {0, 2, 4}, outOffsets[] = {0, 2, 4};
  std::vector<double> out(6, -1.0);
  cache->evaluateObjectivesBatch(points, xOffsets, out.data(), outOffsets, 3, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveBatches, 1);
  EXPECT_EQ(problem->batchSizes, std::vector<int32_t>{2});
  EXPECT_EQ(out, (std::vector<double>{5, 11, 1, 3, 9, 19}));
  cache->evaluateObjectivesBatch(points, xOffsets, out.data(), outOffsets, 3, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveBatches, 1);

  // Constraints have a store of their own.
  double c = 0;
  cache->evaluateConstraints(x, &c, nullptr, nullptr);
  cache->evaluateConstraints(x, &c, nullptr, nullptr);
  EXPECT_EQ(c, 1.0);
  EXPECT_EQ(problem->constraintCalls, 1);
}

TEST(GenericCache, ResponsesNotObtainedAreNeverStored) {
  auto problem = std::make_shared<FakeProblem>(2, 2, 0);
  auto cache = cacheOver(problem);
  const double x[] = {1, 1};
  double f[2];
  // The problem leaves objective 1 unwritten: the marker comes back, and is asked again.
  problem->unwritten[1] = 1;
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(f[0], 2.0);
  EXPECT_TRUE(isHoleMarker(f[1]));
  problem->unwritten.clear();
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 2);
  EXPECT_EQ(problem->masks(true).back(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(f[1], 5.0);

  // A failed evaluation: NaN, nothing stored, the cache stops and asks nothing more, while
  // stored responses are still answered.
  const double y[] = {2, 0};
  problem->fail = true;
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(f[0]) && !isHoleMarker(f[0]));
  EXPECT_TRUE(cache->isStopped());
  problem->fail = false;
  cache->evaluateObjectives(y, f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 3);
  EXPECT_TRUE(std::isnan(f[0]) && std::isnan(f[1]));
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(f[1], 5.0);
  EXPECT_FALSE(cache->watch());
  EXPECT_EQ(problem->watchCalls, 0);
}

TEST(GenericCache, FrozenVariablesArePutBackAndCutFromGradientPatterns) {
  auto problem = std::make_shared<FakeProblem>(4, 2, 0);
  problem->lower = {-1, 3, -1, 7};
  problem->upper = {1, 3, 1, 7};
  // Five entries, two of them in the frozen columns 1 and 3.
  problem->gradientRows = {0, 0, 1, 1, 1};
  problem->gradientColumns = {0, 1, 2, 3, 0};
  auto cache = cacheOver(problem);
  ASSERT_EQ(cache->variablesCount(), 2);
  const double x[] = {0.5, -0.5};
  double f[2];
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(problem->points().back(), (std::vector<double>{0.5, 3, -0.5, 7}));
  EXPECT_DOUBLE_EQ(f[0], 0.25 + 9 + 0.25 + 49);

  int32_t count = 0;
  cache->evaluateObjectivesGradients(nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count, 3);
  std::vector<int32_t> rows(3), columns(3);
  cache->evaluateObjectivesGradients(nullptr, &count, rows.data(), columns.data(), nullptr, nullptr, nullptr);
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(columns, (std::vector<int32_t>{0, 1, 0}));
  std::vector<double> values(3);
  cache->evaluateObjectivesGradients(x, &count, nullptr, nullptr, values.data(), nullptr, nullptr);
  EXPECT_EQ(values, (std::vector<double>{1.0, -2.0, 2.0}));
  EXPECT_EQ(cache->fullToAliveIndex(2), 1);
}

TEST(GenericCache, RepeatedRequestsAreKeyedBySamplePosition) {
  auto problem = std::make_shared<FakeProblem>(2, 1, 0);
  problem->withSamples = true;
  auto cache = cacheOver(problem);
  const auto first = std::dynamic_pointer_cast<WrappedSampleIterator>(cache->initialSampleIterator());
  ASSERT_TRUE(first);
  const double x[] = {1, 2};
  const int32_t offsets[] = {0, 1, 2};
  double out[3];
  cache->evaluateObjectivesRepeated(x, out, offsets, first, 3, nullptr);
  EXPECT_EQ(first->drawCount(), 3u);
  EXPECT_EQ(problem->objectiveCalls, 3);
  EXPECT_EQ(cache->entriesCount(), 3u);
  const auto second = std::dynamic_pointer_cast<WrappedSampleIterator>(cache->initialSampleIterator());
  cache->evaluateObjectivesRepeated(x, out, offsets, second, 3, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 3);
  EXPECT_EQ(second->drawCount(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<testing::CountingSampleIterator>(second->inner())->position, 3);
  EXPECT_EQ(out[2], 5.0);
  // The same point outside the sample is an entry of its own.
  cache->evaluateObjectives(x, out, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 4);
  EXPECT_EQ(cache->entriesCount(), 4u);
}

TEST(GenericCache, StoredKeysAnswerWithAndWithoutASamplePosition) {
  auto problem = std::make_shared<FakeProblem>(2, 1, 0);
  problem->withSamples = true;
  auto cache = cacheOver(problem);
  const double x[] = {0.0, 2};
  const int32_t offsets[] = {0, 1, 2};
  double out[3];
  const auto walk = std::dynamic_pointer_cast<WrappedSampleIterator>(cache->initialSampleIterator());
  ASSERT_TRUE(walk);
  cache->evaluateObjectivesRepeated(x, out, offsets, walk, 3, nullptr);
  ASSERT_EQ(problem->objectiveCalls, 3);
  // One point asked at stored positions, and the same point with a negative zero: answered
  // from the store; a position not walked yet and the point without a sample are asked.
  const double negativeZero[] = {-0.0, 2};
  struct Case {
    const double* point;
    int draws;  // the iterator's position, or -1 for no iterator
    int calls;
    std::size_t entries;
  } cases[] = {{x, 0, 3, 3}, {negativeZero, 2, 3, 3}, {x, 3, 4, 4}, {x, -1, 5, 5}, {negativeZero, -1, 5, 5}};
  for (const Case& c : cases) {
    SampleIteratorPtr at;
    if (c.draws >= 0) {
      at = cache->initialSampleIterator();
      for (int k = 0; k < c.draws; ++k) at->advance();
    }
    double f = 0;
    cache->evaluateObjectives(c.point, &f, nullptr, at);
    EXPECT_EQ(problem->objectiveCalls, c.calls) << c.draws;
    EXPECT_EQ(cache->entriesCount(), c.entries) << c.draws;
  }
}

TEST(GenericCache, WrappedIteratorCountsDrawsAndClonesFromTheStart) {
  testing::CountingSampleIterator source;
  source.position = 7;
  WrappedSampleIterator wrapper(source);
  for (int i = 0; i < 5; ++i) wrapper.advance();
  EXPECT_EQ(wrapper.drawCount(), 5u);
  const auto copy = std::dynamic_pointer_cast<WrappedSampleIterator>(wrapper.clone());
  EXPECT_EQ(copy->drawCount(), 0u);
  EXPECT_EQ(std::dynamic_pointer_cast<testing::CountingSampleIterator>(copy->inner())->position, 0);
  EXPECT_EQ(wrapper.drawCount(), 5u);
}

TEST(GenericCache, EvictsTheOldestHalfWhenFull) {
  auto problem = std::make_shared<FakeProblem>(1, 1, 0);
  auto cache = cacheOver(problem, 1000);
  double f;
  for (int i = 0; i < 1002; ++i) {
    const double x = i * 0.001;
    cache->evaluateObjectives(&x, &f, nullptr, nullptr);
  }
  EXPECT_EQ(cache->entriesCount(), 500u);
  const int calls = problem->objectiveCalls;
  const double newest = 1001 * 0.001, oldest = 0.0;
  cache->evaluateObjectives(&newest, &f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, calls);
  cache->evaluateObjectives(&oldest, &f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, calls + 1);
}

TEST(GenericCache, StaysWithinItsByteBudgetDroppingTheOldestFirst) {
  const int32_t n = 3;
  const double origin[n] = {0.0, 0.0, 0.0};
  const uint64_t perEntry = GenericCache::entryBytes(GenericCache::CacheEntry(0, origin, n, 1, 0));
  // The budget in entries: none fits, one, ten, and more than the requests make.
  for (const uint64_t entries : {0, 1, 10, 1000}) {
    SCOPED_TRACE(entries);
    auto problem = std::make_shared<FakeProblem>(n, 1, 0);
    auto reference = std::make_shared<FakeProblem>(n, 1, 0);
    auto cache =
        std::make_shared<GenericCache>(problem, problem, 100000, false, false, false, false, entries * perEntry);
    auto unbounded = cacheOver(reference, 100000);
    const int requests = 40;
    for (int i = 0; i < requests; ++i) {
      const double x[n] = {0.01 * i, 0.5, -0.25 * i};
      double f = 0, g = 0;
      cache->evaluateObjectives(x, &f, nullptr, nullptr);
      unbounded->evaluateObjectives(x, &g, nullptr, nullptr);
      EXPECT_EQ(f, g) << i;
      EXPECT_LE(cache->storedBytes(), cache->maximalBytes()) << i;
      EXPECT_EQ(cache->storedBytes(), cache->entriesCount() * perEntry) << i;
    }
    // The newest design is answered from the store when two fit (a store over its budget
    // keeps half of it); the oldest is asked
    // again whenever the budget is below the requests made.
    const double newest[n] = {0.01 * (requests - 1), 0.5, -0.25 * (requests - 1)};
    double f = 0;
    int calls = problem->objectiveCalls;
    cache->evaluateObjectives(newest, &f, nullptr, nullptr);
    EXPECT_EQ(problem->objectiveCalls, calls + (entries < 2 ? 1 : 0));
    calls = problem->objectiveCalls;
    const double oldest[n] = {0.0, 0.5, 0.0};
    cache->evaluateObjectives(oldest, &f, nullptr, nullptr);
    EXPECT_EQ(problem->objectiveCalls, calls + (entries < uint64_t(requests) ? 1 : 0));
  }
}

TEST(GenericCache, PointChecksWarnAndRefuseWhenAsked) {
  auto problem = std::make_shared<FakeProblem>(6, 1, 0);
  problem->types = {0, 1, 0, 0, 0, 2};
  problem->lower.assign(6, 0);
  problem->upper.assign(6, 5);
  problem->levels[5] = {0, 1, 3};
  {
    CapturedLog log;
    auto cache = cacheOver(problem);
    const double inside[] = {-1e-13, 4.0000001, 0, 0, 0, 1};
    cache->checkPoint(inside);
    EXPECT_EQ(log.count("violated"), 0u);
    const double outside[] = {0, 4.0000002, 5.5, 0, 0, 2};
    cache->checkPoint(outside);
    const auto texts = log.texts();
    EXPECT_EQ(log.count("Box bounds violated by 0.5 in alive variable 2"), 1u);
    EXPECT_EQ(log.count("Integer valuedness violated by 2e-07 in alive variable 1"), 1u);
    EXPECT_EQ(log.count("Stepped levels violated in alive variable 5"), 1u);
  }
  CapturedLog log;
  auto strict = cacheOver(problem, 0, true);
  const double both[] = {-1e-11, 2.5, 0, 0, 0, 1};
  EXPECT_EQ(whatOf<BoxBoundsViolationException>([&] { strict->checkPoint(both); }),
            "Box bounds violated by 1e-11 in alive variable 0");
  EXPECT_EQ(log.count("Integer valuedness"), 0u);
  const double integer[] = {0, 2.5, 0, 0, 0, 1};
  EXPECT_EQ(whatOf<IntegerSteppedValueException>([&] { strict->checkPoint(integer); }),
            "Integer valuedness violated by 0.5 in alive variable 1");
  const double stepped[] = {0, 2, 0, 0, 0, 2};
  EXPECT_THROW(strict->checkPoint(stepped), SteppedLevelsViolationException);
  double f;
  EXPECT_THROW(strict->evaluateObjectives(integer, &f, nullptr, nullptr), IntegerValueException);
  EXPECT_EQ(problem->objectiveCalls, 0);
}

TEST(GenericCache, RelaysProgressAndKeepsTheStop) {
  auto problem = std::make_shared<FakeProblem>(3, 1, 1);
  problem->lower[1] = problem->upper[1] = 4;
  CapturedLog log;
  auto cache = cacheOver(problem, 0, false, false, false, true);
  EXPECT_TRUE(cache->watch());
  const double x[] = {1, 2}, f = 1.5, df = 0.1, c = 3;
  const DesignStatus status{1, 1, 0};
  const DesignVectorRef xs{2, x, nullptr}, fs{1, &f, &df}, cs{1, &c, nullptr}, psi{0, nullptr, nullptr};
  cache->reportIntermediateResults(SUCCESS, 1, &status, &xs, &fs, &cs, &psi);
  ASSERT_EQ(problem->reportedDesigns.size(), 1u);
  EXPECT_EQ(problem->reportedDesigns[0], (std::vector<double>{1, 4, 2}));
  EXPECT_EQ(log.count("x:  1  4  2   f:  1.5 0.1   c:  3    NOT_DOMINATED/EDUCATED\n"), 1u);
  EXPECT_EQ(log.count("Status 0 [SUCCESS]\n"), 1u);

  problem->watchAnswer = false;
  EXPECT_FALSE(cache->watch());
  EXPECT_FALSE(cache->watch());
  EXPECT_EQ(problem->watchCalls, 2);
  cache->reportIntermediateResults(SUCCESS, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(problem->reportedStatuses.back(), USER_TERMINATED);
  EXPECT_EQ(log.count("Number of reported points 0\n"), 1u);
}

TEST(GenericCache, CorrectsTheInitialGuess) {
  struct Row {
    std::vector<double> guess;
    bool accepted;
    std::vector<double> corrected;
    const char* warning;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {{nan, 1, 0}, false, {}, "Provided initial guess is undefined - ignored"},
      {{1e39, 0, 0}, false, {}, "Provided initial guess is undefined - ignored"},
      {{2.5, 1, 0}, true, {2, 1, 0}, "Provided initial guess violates integer valuedness - corrected"},
      {{12.3, 1, 0}, true, {10, 1, 0}, "Provided initial guess violates imposed bounds - corrected"},
      {{3 + 1e-8, 1, 0}, true, {3 + 1e-8, 1, 0}, nullptr},
      {{3, 1, 2.0}, true, {3, 1, 3}, "Provided initial guess violates stepped levels - corrected"},
      {{3, 1, 1.4}, true, {3, 1, 1}, "Provided initial guess violates stepped levels - corrected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.guess[0]);
    auto problem = std::make_shared<FakeProblem>(3, 1, 0);
    problem->types = {1, 0, 2};
    problem->lower = {0, -10, 0};
    problem->upper = {10, 10, 3};
    problem->levels[2] = {0, 1, 3};
    problem->guess = row.guess;
    CapturedLog log;
    auto cache = cacheOver(problem);
    std::vector<double> x(3, -1.0);
    EXPECT_EQ(cache->defineInitialGuess(x.data()), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(x, row.corrected);
    }
    if (row.warning) {
      EXPECT_EQ(log.count(row.warning), 1u);
    }
  }
}

TEST(GenericCache, InitialDesignsKeepTheFrozenValuesAndSeedTheStore) {
  for (const bool reevaluate : {false, true}) {
    SCOPED_TRACE(reevaluate);
    auto problem = std::make_shared<FakeProblem>(2, 1, 0);
    problem->lower = {0, 5};
    problem->upper = {1, 5};
    problem->guesses = {{0.1, 5}, {0.2, 6}, {0.3, 5}};
    problem->guessObjectives = {{1.0}, {2.0}, {holeMarker()}};
    CapturedLog log;
    auto cache = cacheOver(problem, 0, false, reevaluate);
    const unsigned count = cache->defineInitialGuesses(nullptr, nullptr, nullptr);
    EXPECT_EQ(count, reevaluate ? 3u : 2u);
    EXPECT_EQ(log.count("Initial design 1 violates frozen box bounds - skipped!"), reevaluate ? 0u : 1u);
    std::vector<double> x(count), f(count);
    EXPECT_EQ(cache->defineInitialGuesses(x.data(), f.data(), nullptr), count);
    EXPECT_EQ(x, reevaluate ? (std::vector<double>{0.1, 0.2, 0.3}) : (std::vector<double>{0.1, 0.3}));
    EXPECT_EQ(f[0], 1.0);
    EXPECT_TRUE(isHoleMarker(f[1]));
    // Seeded responses are answered from the store; marked ones are asked.
    double value;
    cache->evaluateObjectives(&x[0], &value, nullptr, nullptr);
    EXPECT_EQ(value, 1.0);
    EXPECT_EQ(problem->objectiveCalls, 0);
    cache->evaluateObjectives(&x[1], &value, nullptr, nullptr);
    EXPECT_EQ(problem->objectiveCalls, 1);
  }
}

TEST(GenericCache, UncertaintiesOfUncertainObjectivesOnly) {
  auto problem = std::make_shared<FakeProblem>(2, 2, 0);
  EXPECT_FALSE(cacheOver(problem)->evaluateObjectivesUncertainty(nullptr, nullptr, nullptr));
  problem->objectiveUncertain = {1, 1};
  problem->objectiveLinearity = {0, 2};  // a linear objective is never uncertain
  auto cache = cacheOver(problem);
  EXPECT_TRUE(cache->evaluateObjectivesUncertainty(nullptr, nullptr, nullptr));
  const double x[] = {1, 1};
  double u[2] = {9, 9}, f[2];
  EXPECT_TRUE(cache->evaluateObjectivesUncertainty(x, u, nullptr));
  EXPECT_EQ(u[0], 0.0);
  EXPECT_DOUBLE_EQ(u[1], 0.2);
  EXPECT_EQ(problem->masks(true).back(), (std::vector<int32_t>{0, 1}));
  // The value of the uncertain objective came with its uncertainty; only the other is asked.
  cache->evaluateObjectives(x, f, nullptr, nullptr);
  EXPECT_EQ(problem->objectiveCalls, 2);
  EXPECT_EQ(f[0], 2.0);
  EXPECT_EQ(f[1], 5.0);
  EXPECT_EQ(problem->masks(true).back(), (std::vector<int32_t>{1, 0}));
}

}  // namespace
}  // namespace opt
}  // namespace qx
