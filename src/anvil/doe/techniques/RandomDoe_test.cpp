/*
 * Checks the random technique through its public calls: exact values against a second engine with
 * the same seed, skip and leap against a plain run, and discrete variables by their shares and
 * levels. The remaining tests cover log messages, budget estimates, interruption by an observer
 * and rejected input. Fixed seeds make the numeric expectations repeatable.
 */
#include "anvil/doe/techniques/RandomDoe.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using testing::rowsOf;

struct Messages : qx::LoggerInterface {
  std::vector<std::pair<int, std::string>> got;
  void log(int level, const std::string& text) override { got.emplace_back(level, text); }
};

// Refuses on question number n: with n = 3 the counter goes 2, 1, 0, so two points pass and the
// third stops the run.
struct StopAfter : Observer {
  int left;
  explicit StopAfter(int n) : left(n) {}
  bool observe(double) override { return --left > 0; }
};

// A count of 0 is used below for techniques that are walked with nextPoint() instead of generating
// a batch.
std::unique_ptr<RandomDoe> make(const BoxDefinition& box, uint32_t count, std::map<std::string, std::string> opts) {
  std::unique_ptr<RandomDoe> t(new RandomDoe());
  for (const auto& o : opts) t->setOption(o.first, o.second);
  t->setBounds(box);
  t->setSampleSize(count);
  return t;
}

// The draws of the technique recomputed from the engine's documented outputs.
TEST(RandomDoe, PointsFollowTheEngineOutputs) {
  auto t = make({{-1.0, 3.0}, {5.0, 5.0}, {0.0, 1.0}}, 3, {{"/QXDOE/Seed", "12345"}});
  const auto points = rowsOf(t->generate());
  ASSERT_EQ(points->size(), 3u);
  Engine e(12345);
  // One step toward 10 gives the same double as the step toward infinity in initializeSequence, so
  // the products below can be compared exactly.
  const double top = std::nextafter(3.0, 10.0), top1 = std::nextafter(1.0, 10.0);
  for (const auto& p : *points) {
    // The engine is read in the order the technique reads it, row by row and variable by variable;
    // a draw added for the frozen variable would shift every later value.
    const double u0 = uniform53(e);
    EXPECT_EQ(p[0], u0 * (top - (-1.0)) + (-1.0));
    EXPECT_EQ(p[1], 5.0);  // frozen: consumes nothing
    const double u2 = uniform53(e);
    EXPECT_EQ(p[2], u2 * (top1 - 0.0) + 0.0);
  }
  EXPECT_EQ(t->type(), TechniqueType::RandomSeq);
  EXPECT_EQ(t->displayName(), "RandomSeq");
}

TEST(RandomDoe, SkipAndLeapSelectPointsOfThePlainStream) {
  auto plain = rowsOf(make({{0.0, 1.0}, {0.0, 2.0}}, 12, {{"/QXDOE/Seed", "7"}})->generate());
  auto skipped =
      rowsOf(make({{0.0, 1.0}, {0.0, 2.0}}, 3, {{"/QXDOE/Seed", "7"}, {"/QXDOE/Sequential/skip", "2"}})->generate());
  auto leaped =
      rowsOf(make({{0.0, 1.0}, {0.0, 2.0}}, 3, {{"/QXDOE/Seed", "7"}, {"/QXDOE/Sequential/leap", "3"}})->generate());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*skipped)[i], (*plain)[i + 2]);
    // Three points are dropped after each delivered one, so rows 0, 1, 2 are plain rows 0, 4, 8,
    // within the 12 generated.
    EXPECT_EQ((*leaped)[i], (*plain)[4 * i]);
  }
}

TEST(RandomDoe, SequenceAndBatchAgreeAndSeedZeroVaries) {
  auto batch = rowsOf(make({{0.0, 1.0}}, 5, {{"/QXDOE/Seed", "99"}})->generate());
  auto seq = make({{0.0, 1.0}}, 0, {{"/QXDOE/Seed", "99"}});
  EXPECT_EQ(seq->nextPoint(), nullptr);  // before initialize
  EXPECT_EQ(seq->producedCount(), 0u);
  seq->initialize();
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(*seq->nextPoint(), (*batch)[i]);
  EXPECT_EQ(seq->producedCount(), 5u);
  // No seed option is given here, and two such runs are expected to differ.
  auto a = rowsOf(make({{0.0, 1.0}}, 4, {})->generate());
  auto b = rowsOf(make({{0.0, 1.0}}, 4, {})->generate());
  EXPECT_NE(*a, *b);
}

TEST(RandomDoe, IntegerRoundingAndLevels) {
  // The continuous third variable keeps rows distinct; without it, removing duplicates would leave
  // at most 4 x 3 = 12 rows and destroy the shares measured below.
  auto t = make({{0.0, 3.0}, {0.0, 1.0}, {0.0, 1.0}}, 4000,
                {{"/QXDOE/Seed", "3"},
                 {"/QXDOE/VariablesType", "[Integer, Categorical, Continuous]"},
                 {"/QXDOE/CategoricalVariables", "[1, [10, 20, 30]]"}});
  const auto points = rowsOf(t->generate());
  std::map<double, int> ints;
  std::set<double> cats;
  for (const auto& p : *points) {
    ++ints[p[0]];
    cats.insert(p[1]);
  }
  ASSERT_EQ(ints.size(), 4u);
  // Rounding a uniform draw over [0, 3]: the ends take half the share of the middle.
  EXPECT_NEAR(ints[0.0] / double(points->size()), 1.0 / 6, 0.03);
  // Draws from 0.5 to 1.5 round to 1, a width of 1 out of 3. With 4000 points the standard
  // deviation of this share is about 0.007, so the tolerance spans roughly four of them.
  EXPECT_NEAR(ints[1.0] / double(points->size()), 1.0 / 3, 0.03);
  // The levels lie outside the bounds [0, 1] of this variable: a level list replaces its bounds.
  EXPECT_EQ(cats, (std::set<double>{10, 20, 30}));
}

TEST(RandomDoe, TwoLevelsGiveTwoUniquePointsWithWarning) {
  auto t = make({{0.0, 1.0}}, 20, {{"/QXDOE/Seed", "5"}, {"/QXDOE/CategoricalVariables", "[0, [1, 2]]"}});
  Messages log;
  t->setLogger(&log, 0);
  const auto points = rowsOf(t->generate());
  EXPECT_EQ(points->size(), 2u);
  // Exactly two messages, in this order: the seed when the sequence starts, then the shortage once
  // duplicates are gone.
  ASSERT_EQ(log.got.size(), 2u);
  EXPECT_EQ(log.got[0], std::make_pair(0, std::string("Initializing random DoE sequence with seed 5")));
  EXPECT_EQ(log.got[1].second,
            "`RandomSeq` technique generated 2 unique points due to algorithm limitations, 20 points were requested.");
}

TEST(RandomDoe, DryRunStopAndOptionErrors) {
  auto t = make({{1.0, 1.0}}, 5, {{"/QXDOE/Seed", "5"}});
  EXPECT_EQ(t->estimateBudget().nDoe, 1u);  // every variable frozen
  // The same object gets new bounds, and the estimate must follow them rather than keep the frozen
  // result.
  t->setBounds({{0.0, 1.0}});
  EXPECT_EQ(t->estimateBudget().nDoe, 5u);

  StopAfter stop(3);
  t->setObserver(&stop);
  try {
    t->generate();
    FAIL();
  } catch (const toolbox::exception::InterruptedException& e) {
    EXPECT_STREQ(e.what(), "DoE generation interrupted by user!");
  }
  // The point at which the observer refused is counted as produced.
  EXPECT_EQ(t->producedCount(), 3u);

  // The box has one variable, so 0 is the only valid index.
  auto bad = make({{0.0, 1.0}}, 2, {{"/QXDOE/CategoricalVariables", "[1, [1, 2]]"}});
  try {
    bad->generate();
    FAIL();
  } catch (const toolbox::exception::WrongOptionException& e) {
    EXPECT_STREQ(e.what(), "Index of discrete (categorical or stepped) variable (1) is out of valid range [0, 1).");
  }
  // A failed start must not leave the technique marked as initialized.
  EXPECT_FALSE(bad->initialized());
  auto none = make({}, 2, {});
  try {
    none->initialize();
    FAIL();
  } catch (const toolbox::exception::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "Design space dimensionality should be greater than zero.");
  }
  EXPECT_FALSE(none->initialized());
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
