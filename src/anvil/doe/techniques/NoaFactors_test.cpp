/*
 * Checks the factor derivation through preprocess, mostly by comparing run-size numbers, log
 * messages and exception texts. Options are built as text by optionsOf, and listOf makes value
 * lists of a chosen length to reach the level limit and the 64-bit limit. The cases go from
 * ordinary mixes of listed and continuous variables, through frozen variables and saturation, to
 * refused input and a domain of a single point.
 */
#include "anvil/doe/techniques/NoaFactors.h"

#include <gtest/gtest.h>

#include "anvil/doe/techniques/TechniqueTesting.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace qxdoe {
namespace noa {
namespace {

using namespace qxdoe::testing;
namespace ex = qv::toolbox::exception;

// Keys are given without the common prefix, which is added here; values stay text, so the option
// parsing is exercised as well.
toolbox::options::OptionsMap optionsOf(const std::map<std::string, std::string>& given) {
  toolbox::options::OptionsMap map;
  for (const auto& g : given) map.emplace("/QXDOE/" + g.first, toolbox::options::OptionValue(g.second));
  return map;
}

// Builds "[0,1,...,n-1]", a list of n distinct values.
std::string listOf(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i);
  return s + "]";
}

TEST(NoaFactors, RunSizeFacts) {
  struct Case {
    BoxDefinition box;
    // The text alternates a variable index with its value list; "[]" leaves all variables
    // continuous.
    std::string categories;
    uint64_t count;
    uint64_t levelsNumber, balancedStep, orthogonalStep, spaceSize;
  };
  // The first case has no continuous factor: 3 and 4 levels give 12 for all three sizes, and
  // levelsNumber keeps its default. In the second, two 2-level factors and 20 points lead to 10
  // levels, so the steps are lcm(2, 10) = 10 and 20, and the space is 2 * 2 * 10 = 40. In the
  // third, the square root of 50 is cut to 7, giving 49 and 343. In the last, a count of 1 is
  // raised to the minimum of 2 levels.
  const Case cases[] = {
      {BoxDefinition(2, {0.0, 1.0}), "[0, [1, 2, 3], 1, [1, 2, 3, 4]]", 10, 2, 12, 12, 12},
      {BoxDefinition(3, {0.0, 1.0}), "[0, [1, 2], 1, [5, 6]]", 20, 10, 10, 20, 40},
      {BoxDefinition(3, {0.0, 1.0}), "[]", 50, 7, 7, 49, 343},
      {BoxDefinition(1, {0.0, 1.0}), "[]", 1, 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    const Factors f = preprocess(c.box, optionsOf({{"Seed", "3"}, {"CategoricalVariables", c.categories}}), c.count,
                                 false, [](int, const std::string&) {});
    EXPECT_EQ(f.properties.levelsNumber, c.levelsNumber) << c.categories << " " << c.count;
    EXPECT_EQ(f.properties.balancedStep, c.balancedStep) << c.categories << " " << c.count;
    EXPECT_EQ(f.properties.orthogonalStep, c.orthogonalStep) << c.categories << " " << c.count;
    EXPECT_EQ(f.properties.spaceSize, c.spaceSize) << c.categories << " " << c.count;
    EXPECT_TRUE(f.hashSafe);
  }
  const Factors three =
      preprocess(BoxDefinition(3, {0.0, 1.0}), optionsOf({{"Seed", "3"}}), 50, false, [](int, const std::string&) {});
  ASSERT_EQ(three.values.size(), 3u);
  // The end levels must equal the bounds exactly, hence no tolerance.
  EXPECT_EQ(three.values[2].second.front(), 0.0);
  EXPECT_EQ(three.values[2].second.back(), 1.0);
  EXPECT_EQ(three.levels, (std::vector<uint16_t>{7, 7, 7}));
}

TEST(NoaFactors, FrozenVariablesSeedsAndLimits) {
  Messages log;
  const auto sink = [&log](int level, const std::string& m) { log.log(level, m); };
  // Variable 0 has zero width and drops out; the remaining factor must still carry its original
  // index 1, not its position 0.
  const Factors f = preprocess({{5.0, 5.0}, {0.0, 1.0}}, optionsOf({{"Seed", "7"}}), 4, false, sink);
  EXPECT_EQ(f.properties.seed, 7u);
  EXPECT_TRUE(log.has(0, "Initializing NOA with custom seed 7"));
  EXPECT_TRUE(log.has(2, "Encountered 1 frozen variable(s)."));
  EXPECT_TRUE(log.has(0, "Found 1 frozen variables"));
  EXPECT_EQ(f.factorsCount, 1u);
  EXPECT_EQ(f.values[0].first, 1u);

  // 65534 levels is the largest list accepted; one more value is refused.
  EXPECT_EQ(
      preprocess({{0.0, 1.0}}, optionsOf({{"CategoricalVariables", "[0, " + listOf(65534) + "]"}}), 4, false, sink)
          .levels,
      (std::vector<uint16_t>{65534}));
  EXPECT_EQ(
      failureMessage<ex::InapplicableTechniqueException>([&] {
        preprocess({{0.0, 1.0}}, optionsOf({{"CategoricalVariables", "[0, " + listOf(65535) + "]"}}), 4, false, sink);
      }),
      "Categorical variable #0 has too many levels: 65535 > 65535.");

  // 16^17 passes 2^64.
  std::string many = "[";
  for (int i = 0; i < 17; ++i) many += (i ? ", " : "") + std::to_string(i) + ", " + listOf(16);
  many += "]";
  Messages wide;
  // 16^17 is 2^68, so the space size saturates and the hash is reported as unsafe, yet preprocess
  // still returns a result.
  const Factors big = preprocess(BoxDefinition(17, {0.0, 1.0}), optionsOf({{"CategoricalVariables", many}}), 4, false,
                                 [&wide](int level, const std::string& m) { wide.log(level, m); });
  EXPECT_EQ(big.properties.spaceSize, ~uint64_t(0));
  EXPECT_FALSE(big.hashSafe);
  EXPECT_TRUE(wide.has(2, "Internal hash may collide due to the problem size: performance degradation is possible."));
  EXPECT_TRUE(wide.has(2,
                       "Cardinality of the full factorial design is out of integer value limits. Numerical "
                       "overflow issues are possible."));
}

TEST(NoaFactors, RunSizesPastSixtyFourBitsSaturate) {
  EXPECT_EQ(lcm(4, 6), 12u);
  EXPECT_EQ(lcm(0, 6), 0u);
  // 2^63 and 3 share no divisor, so their lcm would be 3 * 2^63, past 64 bits.
  EXPECT_EQ(lcm(uint64_t(1) << 63, 3), ~uint64_t(0));
  // The primes 2 .. 53 multiply past 2^64: neither step fits.
  const int primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
  std::string categories = "[";
  for (int i = 0; i < 16; ++i) categories += (i ? ", " : "") + std::to_string(i) + ", " + listOf(primes[i]);
  categories += "]";
  // The level counts are distinct primes, so their lcm is their full product. The pair lcm
  // contains each of these primes too and must saturate as well.
  const Factors f = preprocess(BoxDefinition(16, {0.0, 1.0}), optionsOf({{"CategoricalVariables", categories}}), 10,
                               false, [](int, const std::string&) {});
  EXPECT_EQ(f.properties.balancedStep, ~uint64_t(0));
  EXPECT_EQ(f.properties.orthogonalStep, ~uint64_t(0));
}

TEST(NoaFactors, Refusals) {
  const auto quiet = [](int, const std::string&) {};
  // The variable has width and no value list, so it is continuous, which an initial sample rules
  // out.
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] {
              preprocess({{0.0, 1.0}}, optionsOf({}), 4, true, quiet);
            }),
            "Orthogonal array does not support continuous and integer variables if initial sample is given.");
  EXPECT_EQ(failureMessage<ex::InvalidProblem>([&] {
              // An integer variable needs an explicit value list; the bounds alone are not turned
              // into levels.
              preprocess({{0.0, 1.0}}, optionsOf({{"VariablesType", "[Integer]"}}), 4, false, quiet);
            }),
            "Orthogonal array does not support discretization of `Integer` variables. Use "
            "`QXDOE/OrthogonalArray/LevelsNumber` option to specifies the number of levels for variables in an "
            "orthogonal array design.");
  Messages log;
  // Equal bounds freeze the only variable. This is no error: the result has no factors and a space
  // of one point.
  const Factors point =
      preprocess({{1.0, 1.0}}, optionsOf({}), 4, false, [&log](int l, const std::string& m) { log.log(l, m); });
  EXPECT_TRUE(point.values.empty());
  EXPECT_EQ(point.properties.spaceSize, 1u);
  EXPECT_TRUE(log.has(2, "User-specified design domain contains only one point"));
}

}  // namespace
}  // namespace noa
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
