/*
 * Pins down the observable behaviour of four grid-like techniques: exact points and their order,
 * level selection per variable kind, log texts and refusals. Each test sets up a technique from a
 * box, a requested size (0 leaves the size to the technique) and options given as strings, then
 * either compares the generated rows or checks the type and text of the exception. Most expected
 * values are small enough to verify by hand, and since rows and messages are compared exactly, a
 * change in point order or wording shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "anvil/doe/techniques/BoxBehnken.h"
#include "anvil/doe/techniques/DiagonalSampling.h"
#include "anvil/doe/techniques/FullFactorial.h"
#include "anvil/doe/techniques/ParametricStudy.h"
#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace {

using namespace testing;
namespace ex = qv::toolbox::exception;

// The set drops duplicates and row order, so it checks which levels occur; tests that care about
// the sequence compare column() directly.
std::set<double> distinct(const PointRows& points, std::size_t k) {
  const std::vector<double> c = column(points, k);
  return std::set<double>(c.begin(), c.end());
}

// Covers how counts grow from the minimal grid, how levels are then picked from lists and ranges,
// and what is logged on the way.
TEST(FullFactorial, LevelCountsGrowTowardsTheRequest) {
  // Size 0 keeps the minimal two levels per variable: 2 * 2 * 2 = 8.
  EXPECT_EQ(generated<FullFactorial>(BoxDefinition(3, {0.0, 1.0}), 0).size(), 8u);
  // Both counts grow from 2 to 3, which meets 9 exactly. The row order also fixes that variable 0
  // changes fastest.
  EXPECT_EQ(generated<FullFactorial>({{0.0, 2.0}, {10.0, 20.0}}, 9),
            (PointRows{{0, 10}, {1, 10}, {2, 10}, {0, 15}, {1, 15}, {2, 15}, {0, 20}, {1, 20}, {2, 20}}));
  Messages log;
  auto ten = configured<FullFactorial>({{0.0, 2.0}, {10.0, 20.0}}, 10);
  ten->setLogger(&log, 0);
  // From 3 x 3 the next step would be 4 x 3 = 12, which is over 10, so the design stays at 9 and
  // the shortfall is logged.
  EXPECT_EQ(ten->generate()->size(), 9u);
  EXPECT_TRUE(log.has(2,
                      "10 points requested for a 2-dimensional full factorial DoE, but only 9 points will be "
                      "generated."));
  EXPECT_TRUE(log.has(1,
                      "9 points will be generated.\nDistribution of levels per variable:\n  - variable #0: 3 "
                      "(Continuous)\n  - variable #1: 3 (Continuous)"));

  // The listed discrete variable is grown first.
  const PointRows mixed = generated<FullFactorial>(
      {{0.0, 1.0}, {0.0, 1.0}}, 6,
      {{"VariablesType", "[Continuous, Discrete]"}, {"CategoricalVariables", "[1, [1, 2, 3, 4, 5]]"}});
  // The minimal 2 x 2 grid has room for one more level: 2 x 3 = 6. Although it comes second in
  // index order, the discrete variable gets it.
  EXPECT_EQ(mixed.size(), 6u);
  // Five listed values cut to three levels keep indices 0, 2 and 4. The values lie outside the box
  // [0, 1], which shows that the list replaces the bounds.
  EXPECT_EQ(distinct(mixed, 1), (std::set<double>{1, 3, 5}));

  // A level list thinned to 3 keeps indices 0, 3, 6.
  const PointRows thinned = generated<FullFactorial>(
      {{0.0, 1.0}}, 3, {{"VariablesType", "[Discrete]"}, {"CategoricalVariables", "[0, [0, 1, 2, 3, 4, 5, 6]]"}});
  EXPECT_EQ(column(thinned, 0), (std::vector<double>{0, 3, 6}));

  // A small integer range stops growing at its whole values; a frozen variable keeps its midpoint.
  Messages frozenLog;
  // Only variable 2 can grow here: the integer range has two whole values and the frozen variable
  // one level. Its count climbs from 2 to 6, giving 2 * 1 * 6 = 12.
  auto t = configured<FullFactorial>({{0.0, 1.0}, {4.0, 4.0}, {0.0, 1.0}}, 12,
                                     {{"VariablesType", "[Integer, Continuous, Continuous]"}});
  t->setLogger(&frozenLog, 0);
  const PointRows grid = t->generate()->toRows();
  EXPECT_EQ(grid.size(), 12u);
  EXPECT_EQ(distinct(grid, 0), (std::set<double>{0, 1}));
  EXPECT_EQ(distinct(grid, 1), (std::set<double>{4}));
  // The last point takes the highest level of every variable, which for a continuous one must
  // equal the upper bound exactly.
  EXPECT_EQ(column(grid, 2).back(), 1.0);
  EXPECT_TRUE(frozenLog.has(2, "Encountered 1 frozen variable(s)."));
  // Frozen variables are reported as categorical with one level. The text is searched for as a
  // fragment because the whole distribution is logged as one message.
  EXPECT_NE(frozenLog.got.end(), std::find_if(frozenLog.got.begin(), frozenLog.got.end(), [](const auto& m) {
              return m.second.find("variable #1: 1 (Categorical)") != std::string::npos;
            }));
}

// Covers the refusals in the order the code can reach them with these inputs, then the dry run and
// the interruption.
TEST(FullFactorial, RefusalsAndDryRun) {
  // Three variables need at least 2^3 = 8 points, so 5 cannot be met even by the minimal grid.
  auto t = configured<FullFactorial>(BoxDefinition(3, {0.0, 1.0}), 5);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { t->generate(); }),
            "Cannot generate 5 points full-factorial design for a specified design requirements: minimal design size "
            "is 8.");
  // Size 0 does not avoid the limit: the minimal grid alone would have 2^31 points, one more than
  // allowed.
  auto huge = configured<FullFactorial>(BoxDefinition(31, {0.0, 1.0}), 0);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { huge->generate(); }),
            "Cannot generate full-factorial design for a specified design requirements: memory overflow detected.");
  // The kinds vector must have one entry per variable; here there is one for two.
  auto kinds = configured<FullFactorial>(BoxDefinition(2, {0.0, 1.0}), 0, {{"VariablesType", "[Integer]"}});
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { kinds->generate(); }),
            "Invalid number of elements in the variables types vector [Integer]: 1 (2 expected).");
  // The size of 3 is harmless; it is the width of the range that is refused, when the integer
  // levels are computed.
  auto wide = configured<FullFactorial>({{0.0, 4e9}}, 3, {{"VariablesType", "[Integer]"}});
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { wide->generate(); }),
            "The range of the integer variable #0 exceeds the feasible integer range: 4e+09 > 2147483647.");
  // Both variables reach 4 levels, so the estimate equals the request. The same object is then
  // used for a real run.
  auto dry = configured<FullFactorial>(BoxDefinition(2, {0.0, 1.0}), 16);
  EXPECT_EQ(dry->estimateBudget().nDoe, 16u);
  // With 16 points the generation loop consults the observer only at point 0, so the interruption
  // has to take effect there.
  StopAfter stop(1);
  dry->setObserver(&stop);
  EXPECT_EQ(failureMessage<ex::InterruptedException>([&] { dry->generate(); }), "DoE generation interrupted by user!");
}

// The size follows from the pairs of variables: each pair contributes its four low/high
// combinations, and one centre point is added.
TEST(BoxBehnken, FullDesignHasEveryPairBlockAndTheCentre) {
  const BoxDefinition box = {{0.0, 2.0}, {-1.0, 1.0}, {10.0, 20.0}};
  const PointRows full = generated<BoxBehnken>(box, 0, {{"Seed", "17"}});
  // Three variables form 3 pairs, hence 3 * 4 + 1 = 13 points.
  ASSERT_EQ(full.size(), 13u);
  EXPECT_EQ(full.back(), (Point{1.0, 0.0, 15.0}));
  std::set<Point> unique(full.begin(), full.end());
  EXPECT_EQ(unique.size(), 13u);
  // Every non-centre point has exactly two variables at a bound and one at its centre.
  const Point centre = full.back();
  // The centre is the last row, so the loop stops one short of it. Exact comparison works because
  // coordinates are expected to equal a bound or the centre value itself.
  for (std::size_t i = 0; i + 1 < full.size(); ++i) {
    int atCentre = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (full[i][k] == centre[k]) {
        ++atCentre;
      } else {
        EXPECT_TRUE(full[i][k] == box[k].first || full[i][k] == box[k].second);
      }
    }
    // One coordinate at the centre means the other two sit at their bounds, which is the pair
    // being varied.
    EXPECT_EQ(atCentre, 1);
  }
  // Blocks come whole, low-low first: points 0-3 vary the same pair.
  for (std::size_t i = 1; i < 4; ++i)
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(full[i][k] == centre[k], full[0][k] == centre[k]);
  // The same seed must reproduce the same rows in the same order.
  EXPECT_EQ(full, generated<BoxBehnken>(box, 0, {{"Seed", "17"}}));
  // Four variables form 6 pairs, hence 6 * 4 + 1 = 25 points.
  EXPECT_EQ(generated<BoxBehnken>(BoxDefinition(4, {0.0, 1.0}), 0).size(), 25u);
}

// Covers requests below, at and above the full size of 13, and the option that forces the full
// design.
TEST(BoxBehnken, IncompleteAndCappedDesigns) {
  const BoxDefinition box(3, {0.0, 1.0});
  const PointRows full = generated<BoxBehnken>(box, 13, {{"Seed", "3"}});
  Messages log;
  // The seed must match that of the full design, because the rows of both are compared one by one.
  auto six = configured<BoxBehnken>(box, 6, {{"Seed", "3"}});
  six->setLogger(&log, 0);
  const PointRows part = six->generate()->toRows();
  ASSERT_EQ(part.size(), 6u);
  // A shortened design is the start of the full one with the centre kept as its last point: 5
  // leading rows plus the centre make 6.
  EXPECT_EQ(PointRows(part.begin(), part.begin() + 5), PointRows(full.begin(), full.begin() + 5));
  EXPECT_EQ(part.back(), full.back());
  EXPECT_TRUE(log.has(2,
                      "Generating an incomplete Box-Behnken design that includes 6 points because the "
                      "`QXDOE/BoxBehnken/isFull` option is False. Note a full Box-Behnken design includes 13 "
                      "points."));
  // With a single point only the centre remains.
  EXPECT_EQ(generated<BoxBehnken>(box, 1), (PointRows{{0.5, 0.5, 0.5}}));
  // There are no more than 13 points to give, so a larger request is capped.
  EXPECT_EQ(generated<BoxBehnken>(box, 20).size(), 13u);
  // With isFull set, the request for 5 no longer shortens the design.
  EXPECT_EQ(generated<BoxBehnken>(box, 5, {{"BoxBehnken/isFull", "true"}}).size(), 13u);
  EXPECT_EQ(configured<BoxBehnken>(box, 5)->estimateBudget().nDoe, 5u);
}

TEST(BoxBehnken, LevelsPerVariableKind) {
  // Integer [0, 3] gets 0, 2, 3; a listed discrete {0, 1, 2, 3} the centre 2; {0, 1, 5, 10} the centre 5;
  // an integer [2, 2.7] is fixed at 2.
  const PointRows p = generated<BoxBehnken>({{0.0, 3.0}, {0.0, 1.0}, {0.0, 1.0}, {2.0, 2.7}}, 0,
                                            {{"VariablesType", "[Integer, Discrete, Discrete, Integer]"},
                                             {"CategoricalVariables", "[1, [0, 1, 2, 3], 2, [0, 1, 5, 10]]"}});
  // The last row is the centre and so shows the middle level of each variable: 1.5 goes up to 2
  // for the integer, a four-value list yields its index 2, and the fixed integer stays at 2. Three
  // free variables remain, which is the minimum.
  EXPECT_EQ(p.back(), (Point{2, 2, 5, 2}));
  EXPECT_EQ(distinct(p, 0), (std::set<double>{0, 2, 3}));

  // One refused configuration: box and option strings go in, and the exact exception text is
  // expected back.
  struct Case {
    BoxDefinition box;
    std::string kinds, categories, message;
  };
  // In turn: an integer range that rounds inward to only two values, a categorical variable, a
  // discrete list with two values, and a frozen variable that leaves only two free ones.
  const Case cases[] = {
      {{{0.5, 2.5}, {0.0, 1.0}, {0.0, 1.0}},
       "[Integer, Continuous, Continuous]",
       "[]",
       "The bounds of the Integer variable #0 are too tight: [1, 2]. The BoxBehnken technique requires at least 3 "
       "acceptable levels for each variable."},
      {{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}},
       "[Categorical, Continuous, Continuous]",
       "[0, [1, 2, 3]]",
       "BoxBehnken technique does not support Categorical variables."},
      {{{0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}},
       "[Discrete, Continuous, Continuous]",
       "[0, [1, 2]]",
       "BoxBehnken technique does not support `Discrete` variables with 2 acceptable levels: at least 3 levels are "
       "required."},
      {{{0.0, 1.0}, {1.0, 1.0}, {0.0, 1.0}},
       "[Continuous, Continuous, Continuous]",
       "[]",
       "The Box-Behnken design requires at least 3 free variables."},
  };
  for (const Case& c : cases) {
    auto t = configured<BoxBehnken>(c.box, 0, {{"VariablesType", c.kinds}, {"CategoricalVariables", c.categories}});
    EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { t->generate(); }), c.message);
  }
  // Kept out of the table because a missing level list raises a different exception type,
  // WrongOptionException.
  auto unlisted =
      configured<BoxBehnken>(BoxDefinition(3, {0.0, 1.0}), 0, {{"VariablesType", "[Stepped, Continuous, Continuous]"}});
  EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { unlisted->generate(); }),
            "`Stepped` variables require explicit specification of acceptable levels.");
}

// Covers the walk itself, its split over categorical blocks, the rounding to discrete values and
// the size the technique picks on its own.
TEST(DiagonalSampling, PointsWalkTheDiagonalPerCategoricalBlock) {
  // Five points divide the diagonal into steps of a quarter, so the second one lies at 0.25 and 10
  // + 0.25 * 10 = 12.5.
  EXPECT_EQ(generated<DiagonalSampling>({{0.0, 1.0}, {10.0, 20.0}}, 5),
            (PointRows{{0, 10}, {0.25, 12.5}, {0.5, 15}, {0.75, 17.5}, {1, 20}}));
  // A single point cannot show both ends and lands in the middle.
  EXPECT_EQ(generated<DiagonalSampling>({{0.0, 1.0}, {10.0, 20.0}}, 1), (PointRows{{0.5, 15}}));
  // Five points over two categorical levels split into blocks of 2 and 3, the later block taking
  // the extra point; each block still runs from 0 to 1.
  EXPECT_EQ(generated<DiagonalSampling>(
                {{0.0, 1.0}, {0.0, 1.0}}, 5,
                {{"VariablesType", "[Categorical, Continuous]"}, {"CategoricalVariables", "[0, [1, 2]]"}}),
            (PointRows{{1, 0}, {1, 1}, {2, 0}, {2, 0.5}, {2, 1}}));
  // With categorical variables only, the automatic size is the number of combinations, 2 * 3 = 6,
  // and variable 0 changes fastest.
  EXPECT_EQ(generated<DiagonalSampling>({{0.0, 1.0}, {0.0, 1.0}}, 0,
                                        {{"VariablesType", "[Categorical, Categorical]"},
                                         {"CategoricalVariables", "[0, [1, 2], 1, [5, 6, 7]]"}}),
            (PointRows{{1, 5}, {2, 5}, {1, 6}, {2, 6}, {1, 7}, {2, 7}}));
  const PointRows ints =
      generated<DiagonalSampling>({{0.0, 2.0}, {0.0, 1.0}}, 7, {{"VariablesType", "[Integer, Continuous]"}});
  // The expected values match floor(3t) capped at 2 for t = 0, 1/6, ..., 1, so the top value also
  // takes the end point and appears three times.
  EXPECT_EQ(column(ints, 0), (std::vector<double>{0, 0, 1, 1, 2, 2, 2}));
  Messages log;
  // An integer range [0, 2] has just three distinct diagonal points, so 10 is cut to 3 and the cut
  // is logged.
  auto capped = configured<DiagonalSampling>({{0.0, 2.0}}, 10, {{"VariablesType", "[Integer]"}});
  capped->setLogger(&log, 0);
  EXPECT_EQ(column(capped->generate()->toRows(), 0), (std::vector<double>{0, 1, 2}));
  EXPECT_TRUE(log.has(
      2, "10 points requested for a 1-dimensional discrete diagonal DoE, but only 3 points will be generated."));
  // A listed discrete variable allows an automatic size: one point per listed value.
  EXPECT_EQ(column(generated<DiagonalSampling>(
                       {{0.0, 1.0}}, 0, {{"VariablesType", "[Discrete]"}, {"CategoricalVariables", "[0, [1, 5, 9]]"}}),
                   0),
            (std::vector<double>{1, 5, 9}));
  // Three points over five listed values take both ends and the middle one.
  EXPECT_EQ(column(generated<DiagonalSampling>(
                       {{0.0, 1.0}}, 3,
                       {{"VariablesType", "[Stepped]"}, {"CategoricalVariables", "[0, [10, 11, 12, 13, 14]]"}}),
                   0),
            (std::vector<double>{10, 12, 14}));
}

TEST(DiagonalSampling, SizeRefusals) {
  // Each of the three categorical levels needs at least one point, so 2 are too few.
  auto few = configured<DiagonalSampling>(
      {{0.0, 1.0}, {0.0, 1.0}}, 2,
      {{"VariablesType", "[Categorical, Continuous]"}, {"CategoricalVariables", "[0, [1, 2, 3]]"}});
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { few->generate(); }),
            "Not enough points (2) to enumerate all combinations of categorical variables: at least 3 points are "
            "required.");
  // Size 0 is refused for an integer variable, although a listed discrete one is accepted in the
  // test above.
  auto automatic = configured<DiagonalSampling>({{0.0, 2.0}}, 0, {{"VariablesType", "[Integer]"}});
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { automatic->generate(); }),
            "Cannot auto-select size of the diagonal design with continuous or integer variables.");
  // A frozen variable neither changes the size nor moves: its column stays at 3 while the other
  // walks.
  EXPECT_EQ(configured<DiagonalSampling>({{3.0, 3.0}, {0.0, 1.0}}, 4)->estimateBudget().nDoe, 4u);
  EXPECT_EQ(column(generated<DiagonalSampling>({{3.0, 3.0}, {0.0, 1.0}}, 2), 0), (std::vector<double>{3, 3}));
}

// Points start at the centre and then change one variable at a time, with the other left at its
// centre value.
TEST(ParametricStudy, OneFactorAtATime) {
  const BoxDefinition box = {{0.0, 10.0}, {-1.0, 1.0}};
  // The minimal design is the centre plus a low and a high point per variable: 1 + 2 * 2 = 5.
  EXPECT_EQ(generated<ParametricStudy>(box, 0), (PointRows{{5, 0}, {0, 0}, {10, 0}, {5, -1}, {5, 1}}));
  // The four further points halve the distance between centre and bounds, and the rows stay
  // grouped by variable.
  EXPECT_EQ(generated<ParametricStudy>(box, 9),
            (PointRows{{5, 0}, {0, 0}, {10, 0}, {2.5, 0}, {7.5, 0}, {5, -1}, {5, 1}, {5, -0.5}, {5, 0.5}}));
  Messages log;
  auto ten = configured<ParametricStudy>(box, 10);
  ten->setLogger(&log, 0);
  // The tenth point is not generated; the design stays at 9 and a message says so.
  EXPECT_EQ(ten->generate()->size(), 9u);
  EXPECT_TRUE(log.has(2, "Only 9 unique points can be generated, 10 points were requested."));
  auto three = configured<ParametricStudy>(box, 3);
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] { three->generate(); }),
            "Cannot generate 3 points parametric study design for a specified design requirements: minimal design "
            "size is 5.");
  // The estimate applies the same minimum size, so an impossible request already fails there.
  EXPECT_THROW(three->estimateBudget(), ex::InvalidProblem);
}

TEST(ParametricStudy, IntegerLevelsAndRefusals) {
  // The range has only five whole values, so 50 is cut to 5: the centre first, then the others in
  // ascending order.
  EXPECT_EQ(column(generated<ParametricStudy>({{0.0, 4.0}}, 50, {{"VariablesType", "[Integer]"}}), 0),
            (std::vector<double>{2, 0, 1, 3, 4}));
  // Rounding [0.4, 1.4] inward leaves only the value 1, so the design shrinks to its centre.
  EXPECT_EQ(generated<ParametricStudy>({{0.4, 1.4}}, 0, {{"VariablesType", "[Integer]"}}), (PointRows{{1}}));
  // The centre of four listed values is index 2, which holds 3; the rest follow in order. The
  // frozen second variable adds no rows.
  EXPECT_EQ(column(generated<ParametricStudy>(
                       {{0.0, 1.0}, {7.0, 7.0}}, 0,
                       {{"VariablesType", "[Discrete, Continuous]"}, {"CategoricalVariables", "[0, [1, 2, 3, 4]]"}}),
                   0),
            (std::vector<double>{3, 1, 2, 4}));
  // Categorical variables are refused as FeatureNotSupported here, whereas BoxBehnken reports
  // InvalidProblem.
  auto categorical = configured<ParametricStudy>(
      {{0.0, 1.0}}, 0, {{"VariablesType", "[Categorical]"}, {"CategoricalVariables", "[0, [1, 2, 3, 4]]"}});
  EXPECT_EQ(failureMessage<ex::FeatureNotSupported>([&] { categorical->generate(); }),
            "'ParametricStudy' technique does not support `Categorical` variables.");
  auto unlisted = configured<ParametricStudy>({{0.0, 1.0}}, 0, {{"VariablesType", "[Discrete]"}});
  EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { unlisted->generate(); }),
            "Option CategoricalVariables does not specify levels for `Discrete` variable #0");
  // A kinds vector of the wrong length raises WrongOptionException here, not the InvalidProblem
  // that FullFactorial gives.
  auto kinds = configured<ParametricStudy>({{0.0, 1.0}}, 0, {{"VariablesType", "[Integer, Integer]"}});
  EXPECT_EQ(failureMessage<ex::WrongOptionException>([&] { kinds->generate(); }),
            "Invalid numer of variables in the VariablesType option vector: 2 (1 expected)");
  // No whole number lies in [0.2, 0.8], so there is no level to use; only the exception type is
  // checked.
  auto empty = configured<ParametricStudy>({{0.2, 0.8}}, 0, {{"VariablesType", "[Integer]"}});
  EXPECT_THROW(empty->generate(), ex::WrongArgumentException);
}

}  // namespace
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
