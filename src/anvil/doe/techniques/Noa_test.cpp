/*
 * Tests the construction of near-orthogonal arrays with GoogleTest, from its single steps up to
 * the whole technique. The first group of tests calls the free functions with a context, an engine
 * and, where needed, the row counts that must stay fixed; the next checks how initial samples and
 * requested counts turn into jobs; the last sets options, bounds and a sample size on a NOA object
 * and reads its points and summary. Engines and seed options are fixed so that the runs repeat.
 * Where one engine serves several calls, their order decides the draws.
 */
#include "anvil/doe/techniques/Noa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {
namespace {

using namespace qxdoe::testing;
namespace ex = qv::toolbox::exception;

// The log pointer is captured, not owned, so the Messages object must outlive the context. With a
// null pointer c.log is left as constructed.
Context contextOf(std::vector<uint16_t> levels, Messages* log = nullptr) {
  Context c;
  c.levels = std::move(levels);
  if (log) c.log = [log](int level, const std::string& m) { log->log(level, m); };
  return c;
}

std::vector<uint64_t> levelCounts(const Column& column, uint16_t levels) {
  std::vector<uint64_t> counts(levels, 0);
  for (uint16_t v : column) ++counts[v];
  return counts;
}

// Repeated rows fall together in the set, so its size equals the row count just when no row
// repeats.
bool rowsDistinct(const LevelColumns& x) {
  std::set<std::vector<uint16_t>> rows;
  for (std::size_t r = 0; r < x[0].size(); ++r) {
    std::vector<uint16_t> row;
    for (const Column& c : x) row.push_back(c[r]);
    rows.insert(row);
  }
  return rows.size() == x[0].size();
}

bool meetsBounds(const LevelColumns& x, const std::vector<uint16_t>& levels) {
  return orthogonalityCriteria(x, levels) == orthogonalityBounds(levels, x[0].size());
}

// The expected value for a factor is the largest multiple of the product of levels up to it that
// fits into the runs. For {2, 2} and 7 runs the products 2 and 4 give 6 and 4; for four 2-level
// factors and 8 runs the last product 16 exceeds the runs and gives 0.
TEST(NoaConstruction, FullFactorialBlockRows) {
  struct Case {
    std::vector<uint16_t> levels;
    uint64_t runs;
    std::vector<uint64_t> fixed;
  };
  const Case cases[] = {
      {{2, 2}, 7, {6, 4}}, {{2, 2, 2, 2}, 8, {8, 8, 8, 0}}, {{2, 3, 2}, 12, {12, 12, 12}}, {{3}, 8, {6}},
      {{5, 5}, 4, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(fullFactorialBlockRows(contextOf(c.levels), c.runs), c.fixed) << c.runs;
}

TEST(NoaConstruction, PlainAndComplementedFullFactorials) {
  // The first factor changes fastest: with levels {2, 3} the six points are (0,0), (1,0), (0,1),
  // (1,1), (0,2), (1,2), and rows 6 and 7 begin again.
  const LevelColumns full = fullFactorialArray(contextOf({2, 3}), 8);
  EXPECT_EQ(full[0], (Column{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(full[1], (Column{0, 0, 1, 1, 2, 2, 0, 0}));  // rows past 6 repeat the factorial
  EXPECT_EQ(full[0].capacity() % 4, 0u);

  // Two 2-level factors without the point (1, 0), in order of their codes.
  const LevelColumns rest = complementFullFactorial(contextOf({2, 2}), {{1}, {0}}, 4);
  // Codes take the first factor as the leading digit, so the points left are (0,0), (0,1) and
  // (1,1) with codes 0, 1 and 3.
  EXPECT_EQ(rest, (LevelColumns{{0, 0, 1}, {0, 1, 1}}));
}

TEST(NoaConstruction, OneFactorDesignEvensTheLevelCounts) {
  Engine engine(5);
  const LevelColumns plain = oneFactorDesign(contextOf({3}), 5, engine, {});
  EXPECT_EQ(levelCounts(plain[0], 3), (std::vector<uint64_t>{1, 2, 2}));
  // Three initial runs at level 0: the six new runs level up the two missing levels.
  const LevelColumns topped = oneFactorDesign(contextOf({3}), 9, engine, {{0, 0, 0}});
  // Only the six new runs are returned; together with the three initial ones each level appears 3
  // times.
  EXPECT_EQ(levelCounts(topped[0], 3), (std::vector<uint64_t>{0, 3, 3}));
}

TEST(NoaConstruction, StridePlacementAfterFullFactorialBlocks) {
  Engine engine(1);
  std::vector<uint64_t> fixed;
  // A full block of all four factors needs 16 rows and only 8 exist, so the last factor has no
  // fixed row and gets its levels in turn.
  const LevelColumns x = initialArray(contextOf({2, 2, 2, 2}), 8, {}, engine, fixed);
  EXPECT_EQ(fixed, (std::vector<uint64_t>{8, 8, 8, 0}));
  EXPECT_EQ(x[3], (Column{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(x[2], (Column{0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(NoaConstruction, BuilderReachesOrthogonalArraysWhereTheyExist) {
  struct Case {
    std::vector<uint16_t> levels;
    uint64_t runs;
    uint64_t iterations;
  };
  const Case cases[] = {
      {{2, 3, 2}, 12, 500},   // the full factorial itself
      {{2, 2, 2, 2}, 8, 55},  // the last factor by exhaustive search of its 8 free rows
      {{2, 2, 2}, 4, 1},      // swap optimisation only
      {{2, 2, 2, 2, 2}, 8, 500},
      {{2, 2, 2, 2, 2, 2, 2}, 8, 500},  // saturated: every column is determined
      {{3, 3, 3, 3}, 9, 500},
      {{2, 2, 3}, 12, 500},
      {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 12, 500},
  };
  for (const Case& c : cases) {
    Engine engine(11);
    // Settings are made anew for each case because the builder writes to them, as the check of
    // designsCount at the end shows.
    SearchSettings s;
    s.iterations = c.iterations;
    s.rerollAttempts = 20;
    s.designsCount = 5;
    const LevelColumns x = buildNearOrthogonalArray(contextOf(c.levels), c.runs, engine, s, {});
    EXPECT_TRUE(meetsBounds(x, c.levels)) << c.runs;
    EXPECT_TRUE(rowsDistinct(x)) << c.runs;
    // The run counts are multiples of each level count, so balance means exactly runs / levels:
    // with 12 runs a 3-level factor has each level 4 times.
    for (std::size_t j = 0; j < c.levels.size(); ++j)
      EXPECT_EQ(levelCounts(x[j], c.levels[j]), std::vector<uint64_t>(c.levels[j], c.runs / c.levels[j]));
  }
  // The full factorial in natural order; no factor needed the swap optimisation.
  Engine engine(2);
  SearchSettings s;
  s.iterations = 500;
  s.designsCount = 7;
  const LevelColumns full = buildNearOrthogonalArray(contextOf({2, 3, 2}), 12, engine, s, {});
  EXPECT_EQ(full, fullFactorialArray(contextOf({2, 3, 2}), 12));
  EXPECT_EQ(s.designsCount, 1u);
}

TEST(NoaConstruction, SwapGainIsHalfTheDropOfTheCriterion) {
  const std::vector<uint16_t> levels = {3, 2, 4};
  LevelColumns x = {
      {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1}, {1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1}, {0, 3, 2, 1, 0, 2, 3, 1, 3, 2, 0}};
  const Context context = contextOf(levels);
  for (uint64_t a = 0; a < 11; ++a)
    for (uint64_t b = 0; b < a; ++b) {
      // Signed values are needed because an exchange can raise the criterion. For a = 1 and b = 0
      // the gain is 4 * (-9) = -36, so the criterion has to rise by 72.
      const int64_t before = static_cast<int64_t>(prefixCriterion(x, levels, 2));
      const int64_t gain = swapGain(context, 2, x, a, b);
      std::swap(x[2][a], x[2][b]);
      const int64_t after = static_cast<int64_t>(prefixCriterion(x, levels, 2));
      std::swap(x[2][a], x[2][b]);
      EXPECT_EQ(before - after, 2 * gain) << a << " " << b;
    }
}

TEST(NoaConstruction, ColumnOptimisationKeepsBalanceAndFixedRows) {
  // The last of four 2-level factors over the full factorial 2^3 reaches its bound (an
  // orthogonal column exists), keeps its level counts and moves no fixed row.
  const std::vector<uint16_t> levels = {2, 2, 2, 2};
  Messages log;
  const Context context = contextOf(levels, &log);
  LevelColumns x = fullFactorialArray(context, 8);
  // This start equals the third factor of the factorial, so the column is balanced but wholly
  // dependent on it, and the search has to exchange rows.
  x[3] = {0, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<uint64_t> fixed = {8, 8, 8, 0};
  Engine engine(3);
  SearchSettings s;
  s.iterations = 200;
  s.rerollAttempts = 10;
  const uint64_t target = orthogonalityBounds(levels, 8)[3];
  EXPECT_TRUE(optimizeFactor(context, 3, x, fixed, engine, s, target));
  EXPECT_EQ(prefixCriterion(x, levels, 3), target);
  EXPECT_EQ(levelCounts(x[3], 2), (std::vector<uint64_t>{4, 4}));
  EXPECT_EQ(x[0], fullFactorialArray(context, 8)[0]);

  // A partly fixed column of 3 levels: the criterion never ends above where it started.
  const std::vector<uint16_t> mixed = {3, 2, 3};
  const Context c2 = contextOf(mixed);
  // Rows 1 and 7 both hold (1, 0, 1). Row 1 lies in the fixed part, so only an exchange of row 7
  // can part them.
  LevelColumns y = {
      {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}, {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}, {0, 1, 2, 0, 0, 0, 1, 1, 1, 2, 2, 2}};
  const Column head(y[2].begin(), y[2].begin() + 3);
  const uint64_t start = prefixCriterion(y, mixed, 2);
  EXPECT_TRUE(optimizeFactor(c2, 2, y, {12, 12, 3}, engine, s, orthogonalityBounds(mixed, 12)[2]));
  EXPECT_LE(prefixCriterion(y, mixed, 2), start);
  EXPECT_EQ(Column(y[2].begin(), y[2].begin() + 3), head);
  // Exchanges move levels between rows and never replace them, so the four rows of each level
  // remain.
  EXPECT_EQ(levelCounts(y[2], 3), (std::vector<uint64_t>{4, 4, 4}));
}

TEST(NoaConstruction, SeparationOfRepeatedPoints) {
  const Context context = contextOf({2, 2});
  SearchSettings s;
  // All four rows are repeated at the start. In column 0, row 1 has no partner with another level;
  // row 2 exchanged with row 0 gives (1,0), (0,0), (0,1), (1,1), so one exchange is enough.
  LevelColumns twins = {{0, 0, 1, 1}, {0, 0, 1, 1}};
  uint64_t budget = 5;
  EXPECT_EQ(separateDuplicatePoints(context, budget, {0, 1}, {0, 0}, twins, s, {}), 0u);
  EXPECT_TRUE(rowsDistinct(twins));
  EXPECT_EQ(levelCounts(twins[1], 2), (std::vector<uint64_t>{2, 2}));

  // Distinct rows: one pass without an exchange.
  budget = 5;
  EXPECT_EQ(separateDuplicatePoints(context, budget, {0, 1}, {0, 0}, twins, s, {}), 0u);
  EXPECT_EQ(budget, 4u);

  // Columns with at most one free row: nothing is logged, nothing changes.
  Messages log;
  LevelColumns same = {{0, 0}, {1, 1}};
  Engine engine(1);
  approximateBalancedDesign(contextOf({2, 2}, &log), same, engine, {1, 2}, s);
  EXPECT_TRUE(log.got.empty());
  EXPECT_EQ(same, (LevelColumns{{0, 0}, {1, 1}}));
}

TEST(NoaConstruction, InitialPointsStayInPlace) {
  const std::vector<uint16_t> levels = {2, 3, 2};
  const LevelColumns initial = {{0, 1, 1}, {0, 2, 1}, {1, 0, 0}};
  // The levels 2, 3 and 2 make 12 points: 12 runs can be the whole factorial, 7 are a part of it,
  // and 24 have to repeat points.
  for (uint64_t runs : {12u, 7u, 24u}) {
    Engine engine(4);
    SearchSettings s;
    s.iterations = 100;
    s.rerollAttempts = 20;
    const LevelColumns x = buildNearOrthogonalArray(contextOf(levels), runs, engine, s, initial);
    ASSERT_EQ(x[0].size(), runs);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(Column(x[j].begin(), x[j].begin() + 3), initial[j]) << runs;
      const std::vector<uint64_t> counts = levelCounts(x[j], levels[j]);
      // The counts include the initial rows, so the new rows must make up for any unevenness
      // there: with 7 runs the 3-level factor has counts 2, 2 and 3 in some order.
      EXPECT_LE(*std::max_element(counts.begin(), counts.end()) - *std::min_element(counts.begin(), counts.end()), 1u)
          << runs;
    }
    if (runs <= 12) {
      EXPECT_TRUE(rowsDistinct(x)) << runs;
    }
  }
  // An initial part whose first factor repeats more often than the block would hold it.
  Engine engine(6);
  SearchSettings s;
  s.iterations = 10;
  const LevelColumns skewed = {{0, 0, 0}, {0, 1, 2}};
  const LevelColumns y = buildNearOrthogonalArray(contextOf({3, 3}), 7, engine, s, skewed);
  EXPECT_EQ(y[0].size(), 7u);
  EXPECT_EQ(Column(y[0].begin(), y[0].begin() + 3), skewed[0]);
}

// Stores the rows one after another, so the stride equals the column count. All rows must be as
// long as the first.
InitialSample sampleOf(const std::vector<std::vector<double>>& rows) {
  InitialSample s;
  s.rows = rows.size();
  s.columns = rows.empty() ? 0 : rows[0].size();
  s.stride = s.columns;
  for (const auto& r : rows) s.values.insert(s.values.end(), r.begin(), r.end());
  return s;
}

TEST(NoaJobs, InitialValuesBecomeLevels) {
  const FactorValues factors = {{0, {1.5, 2.5, 4.0}}};
  EXPECT_EQ(translateInitialSample(sampleOf({{2.5}, {4.0}, {1.5}, {2.5}}), factors), (LevelColumns{{1, 2, 0, 1}}));

  // The count covers each unknown entry, here 3.0 twice and 7.0 once, while the list names each
  // value once.
  EXPECT_EQ(failureMessage<ex::InapplicableTechniqueException>([&] {
              translateInitialSample(sampleOf({{1.5}, {3.0}, {3.0}, {7.0}}), {{0, {1.5, 2.5}}});
            }),
            "Initial sample contains 3 unknown values of the categorical variable #0\nExpected values are: 1.5, "
            "2.5\nInvalid values are: 3, 7");
  // Ten and eleven values lie on both sides of the limit for the list: ten are all named, while
  // eleven are cut to eight names and a count of the other 3.
  std::vector<std::vector<double>> eleven, ten;
  for (int i = 0; i < 11; ++i) eleven.push_back({10.0 + i});
  for (int i = 0; i < 10; ++i) ten.push_back({10.0 + i});
  EXPECT_EQ(failureMessage<ex::InapplicableTechniqueException>([&] {
              translateInitialSample(sampleOf(eleven), {{0, {1.0, 2.0}}});
            }),
            "Initial sample contains 11 unknown values of the categorical variable #0\nExpected values are: 1, "
            "2\nInvalid values are: 10, 11, 12, 13, 14, 15, 16, 17, and 3 more values...");
  EXPECT_EQ(failureMessage<ex::InapplicableTechniqueException>([&] {
              translateInitialSample(sampleOf(ten), {{0, {1.0, 2.0}}});
            }),
            "Initial sample contains 10 unknown values of the categorical variable #0\nExpected values are: 1, "
            "2\nInvalid values are: 10, 11, 12, 13, 14, 15, 16, 17, 18, 19");
  // NaN is equal to no value, itself included, so it cannot match a listed level. Only the failure
  // is checked, not its text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(failureMessage<ex::InapplicableTechniqueException>([&] {
              translateInitialSample(sampleOf({{nan}}), {{0, {1.0, 2.0}}});
            }),
            "<no failure>");
}

TEST(NoaJobs, RanksAndRequiredRunCounts) {
  // Rows A, B, A, A.
  const LevelColumns rows = {{1, 0, 1, 1}, {2, 0, 2, 2}};
  const std::vector<uint64_t> ranks = duplicateRanks(rows, {2, 3}, true);
  EXPECT_EQ(ranks[1], 0u);
  std::vector<uint64_t> a = {ranks[0], ranks[2], ranks[3]};
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, (std::vector<uint64_t>{0, 1, 2}));

  const LevelColumns labelled = {{0, 1, 0, 1}, {0, 1, 2, 0}};
  EXPECT_EQ(requiredRunCount(labelled, {2, 3}, {0, 0, 0, 1}, 0), 4u);
}

struct Queued {
  DesignType type;
  std::deque<Job> jobs;
  Messages log;
};

// The log callback refers to q, so it must not be called after q is gone.
void runQueue(Queued& q, const Properties& P, bool complement, const InitialSample& initial = InitialSample(),
              const FactorValues& factors = {}, const std::vector<uint16_t>& levels = {}) {
  const QueueInputs inputs{
      P, factors, levels, true, complement, initial, [&q](int level, const std::string& m) { q.log.log(level, m); }};
  q.type = workQueue(inputs, q.jobs);
}

TEST(NoaJobs, CountsAreRoundedToWholeArrays) {
  // The blocks below share P and change it step by step, so their order matters.
  Properties P;
  P.requirements = ArrayRequirements::Orthogonal;
  P.orthogonalStep = 4;
  P.balancedStep = 2;
  P.spaceSize = 8;
  {
    Queued q;
    // 9 is rounded down to 8, a multiple of the step 4, and 8 is also the size of the space, which
    // makes it a full factorial.
    P.count = 9;
    runQueue(q, P, false);
    ASSERT_EQ(q.jobs.size(), 1u);
    EXPECT_TRUE(q.jobs[0].fullFactorial);
    EXPECT_EQ(q.jobs[0].count, 8u);
    EXPECT_EQ(q.type, DesignType::FullFactorial);
    EXPECT_TRUE(q.log.has(
        2, "The requested count is not multiple of number needed for orthogonal array. Count 8 will be used instead."));
  }
  {
    Queued q;
    // 6 is rounded down to 4, which is less than the 8 points of the space, so the type is
    // Orthogonal.
    P.count = 6;
    runQueue(q, P, false);
    ASSERT_EQ(q.jobs.size(), 1u);
    EXPECT_FALSE(q.jobs[0].fullFactorial);
    EXPECT_EQ(q.jobs[0].count, 4u);
    EXPECT_EQ(q.type, DesignType::Orthogonal);
  }
  P.count = 3;
  EXPECT_EQ(failureMessage<ex::InapplicableTechniqueException>([&] {
              Queued q;
              runQueue(q, P, false);
            }),
            "Too few points to generate orthogonal array. Minimal required points: 4.");
  P.requirements = ArrayRequirements::Balanced;
  P.count = 1;
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] {
              Queued q;
              runQueue(q, P, false);
            }),
            "Too few points to generate balanced near orthogonal array. Minimal required points: 2.");
  {
    Queued q;
    // 30 is more than the space holds; with complement set the one job has the 8 points of the
    // full factorial.
    P.count = 30;
    runQueue(q, P, true);
    ASSERT_EQ(q.jobs.size(), 1u);
    EXPECT_EQ(q.jobs[0].count, 8u);
    EXPECT_EQ(q.type, DesignType::FullFactorial);
  }
  {
    // Three distinct initial points completed by five new ones.
    Queued q;
    P.requirements = ArrayRequirements::Irregular;
    P.count = 5;
    P.spaceSize = 100;
    runQueue(q, P, false, sampleOf({{0, 0}, {1, 2}, {3, 4}}),
             {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}}, {10, 10});
    ASSERT_EQ(q.jobs.size(), 1u);
    // The requested count of 5 means new points, so the job has 3 + 5 = 8 in all.
    EXPECT_EQ(q.jobs[0].count, 8u);
    EXPECT_EQ(q.jobs[0].newCount, 5u);
    EXPECT_EQ(q.jobs[0].initialPart, (LevelColumns{{0, 1, 3}, {0, 2, 4}}));
  }
}

std::unique_ptr<NOA> orthogonalArray(const BoxDefinition& box, uint32_t count,
                                     const std::map<std::string, std::string>& options) {
  std::unique_ptr<NOA> t(new NOA());
  for (const auto& o : options) t->setOption(o.first, o.second);
  t->setBounds(box);
  t->setSampleSize(count);
  return t;
}

TEST(Noa, FrozenDomainGivesOnePoint) {
  auto t = orthogonalArray({{1.0, 1.0}, {2.0, 2.0}}, 5,
                           {{"/QXDOE/Seed", "3"}, {"/QXDOE/OrthogonalArray/ComplementFullFactorial", "false"}});
  const PointRows points = t->generate()->toRows();
  EXPECT_EQ(points, PointRows(5, Point{1.0, 2.0}));
  EXPECT_NE(t->summary().find("\"Output type\": \"FullFactorial\""), std::string::npos);
  EXPECT_NE(t->summary().find("\"Next Balanced\": 1"), std::string::npos);
}

TEST(Noa, OrthogonalArraysOfTwoLevelFactors) {
  const std::map<std::string, std::string> options = {
      {"/QXDOE/Seed", "17"},
      {"QXDOE/OrthogonalArray/ArrayType", "Orthogonal"},
      {"/QXDOE/CategoricalVariables", "[0, [5, 6], 1, [5, 6], 2, [5, 6], 3, [5, 6], 4, [5, 6]]"}};
  const BoxDefinition box(5, {5.0, 6.0});
  auto t = orthogonalArray(box, 8, options);
  const PointRows points = t->generate()->toRows();
  ASSERT_EQ(points.size(), 8u);
  for (std::size_t a = 0; a < 5; ++a)
    for (std::size_t b = a + 1; b < 5; ++b) {
      std::map<std::pair<double, double>, int> pairs;
      for (const Point& p : points) ++pairs[{p[a], p[b]}];
      // Two 2-level columns have 4 pairs of values, and in an orthogonal array of 8 runs each
      // occurs 8 / 4 = 2 times.
      EXPECT_EQ(pairs.size(), 4u);
      for (const auto& entry : pairs) EXPECT_EQ(entry.second, 2);
    }
  EXPECT_EQ(std::set<Point>(points.begin(), points.end()).size(), 8u);
  EXPECT_NE(t->summary().find("\"Output type\": \"Orthogonal\""), std::string::npos);

  // The same seed gives the same points and summary.
  auto again = orthogonalArray(box, 8, options);
  EXPECT_EQ(again->generate()->toRows(), points);
  EXPECT_EQ(again->summary(), t->summary());

  // A dry run only counts.
  auto dry = orthogonalArray(box, 8, options);
  EXPECT_EQ(dry->estimateBudget().nDoe, 8u);
  EXPECT_NE(dry->summary().find("\"Lower bounds\": []"), std::string::npos);
}

// The space has 3 * 3 * 2 = 18 points. 7 is a multiple of neither 3 nor 2, so no factor can be
// balanced exactly.
TEST(Noa, IrregularCountsAreHonoured) {
  const BoxDefinition box = {{0.0, 2.0}, {0.0, 2.0}, {0.0, 1.0}};
  auto t = orthogonalArray(box, 7,
                           {{"/QXDOE/Seed", "5"},
                            {"QXDOE/OrthogonalArray/ArrayType", "Irregular"},
                            {"/QXDOE/CategoricalVariables", "[0, [0, 1, 2], 1, [0, 1, 2], 2, [0, 1]]"}});
  const PointRows points = t->generate()->toRows();
  EXPECT_EQ(points.size(), 7u);
  EXPECT_EQ(std::set<Point>(points.begin(), points.end()).size(), 7u);
  EXPECT_NE(t->summary().find("\"Output type\": \"Irregular\""), std::string::npos);
}

TEST(Noa, InitialSampleLeadsTheResult) {
  const BoxDefinition box = {{0.0, 2.0}, {0.0, 2.0}};
  auto t = orthogonalArray(box, 4,
                           {{"/QXDOE/Seed", "5"},
                            {"QXDOE/OrthogonalArray/ArrayType", "Irregular"},
                            {"/QXDOE/OrthogonalArray/ComplementFullFactorial", "false"},
                            {"/QXDOE/CategoricalVariables", "[0, [0, 1, 2], 1, [0, 1, 2]]"}});
  // Three rows of two values: the point (1, 1) is given twice and must stay twice. The 4 requested
  // points are added to them, so 7 come out.
  const double initial[] = {0, 0, 1, 1, 1, 1};
  ASSERT_TRUE(t->setInitialSample(initial, 3, 2, 2));
  const PointRows points = t->generate()->toRows();
  ASSERT_EQ(points.size(), 7u);
  EXPECT_EQ(points[0], (Point{0, 0}));
  EXPECT_EQ(points[1], (Point{1, 1}));
  EXPECT_EQ(points[2], (Point{1, 1}));
  for (const Point& p : points)
    for (double v : p) EXPECT_TRUE(v == 0 || v == 1 || v == 2);

  // Values must be zeros or normal numbers.
  const double subnormal[] = {1.0, std::numeric_limits<double>::denorm_min()};
  EXPECT_FALSE(t->setInitialSample(subnormal, 1, 2, 2));
  // A rejected sample also clears the one set before.
  EXPECT_EQ(t->initialSampleRows(), 0u);
  EXPECT_TRUE(t->setInitialSample(nullptr, 0, 0, 0));
}

}  // namespace
}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
