/*
 * Checks the correlation kernels against references obtained by another route: central differences
 * for the derivatives, hand-computed numbers for the parts, and single pair evaluations for the
 * range form. Whole kernels are chosen by name through the options, while the parts are also built
 * directly. Parameter vectors hold the distance's entries first and the propagator's last, and the
 * tests index into them on that assumption.
 */
#include "opt/surrogate/Correlator.h"

#include "opt/common/OptException.h"
#include "opt/surrogate/SurrogateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {
namespace {

using testing::surrogateTestOptions;

// The prefix is joined directly to the bare option name, so kPrefix has to carry its own
// separator.
std::shared_ptr<OptionsList> kernelOptions(const std::string& distance, const std::string& propagator) {
  auto options = surrogateTestOptions();
  options->setValue<std::string>(std::string(Correlator::kPrefix) + "distance", distance);
  options->setValue<std::string>(std::string(Correlator::kPrefix) + "propagator", propagator);
  return options;
}

// Central differences of f along each coordinate of v.
template <class F>
std::vector<double> differences(std::vector<double> v, const F& f) {
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // The step grows with the coordinate but never falls below 1e-6: 2.5 gives 2.5e-6, 0.3 gives
    // 1e-6. Truncation (order h²) and rounding (about 1e-16 / h) then both stay far under the 1e-7
    // tolerance used below.
    const double h = 1e-6 * std::max(1.0, std::fabs(v[i]));
    const double keep = v[i];
    v[i] = keep + h;
    const double up = f(v);
    v[i] = keep - h;
    const double down = f(v);
    // Restoring the saved value, not adding h back, keeps rounding out of the differences for
    // later coordinates.
    v[i] = keep;
    out[i] = (up - down) / (2 * h);
  }
  return out;
}

TEST(CorrelatorTest, EveryGradientAgreesWithFiniteDifferences) {
  for (const char* distance : {"DiagDistance", "RankOneDistance"}) {
    for (const char* propagator : {"SE", "RQ"}) {
      for (int d : {1, 2, 5}) {
        SCOPED_TRACE(std::string(distance) + " " + propagator + " d=" + std::to_string(d));
        const Correlator k(kernelOptions(distance, propagator), d);
        const int n = k.parametersCount();
        std::vector<double> p(static_cast<size_t>(n)), delta(static_cast<size_t>(d));
        // Distinct values of both signs (0.3, 0.13, -0.04, ...) let a swapped index show up as a
        // wrong derivative.
        for (int i = 0; i < n; ++i) p[size_t(i)] = 0.3 - 0.17 * i;
        // RQ's single parameter is the last entry; 2.5 lies inside its bounds of 1 to 10.
        if (std::string(propagator) == "RQ") p.back() = 2.5;
        // Gives 0.4, -0.27, 0.86, 0.19, 1.32: mixed signs and no zero, so r stays away from 0,
        // where a norm has no derivative.
        for (int i = 0; i < d; ++i) delta[size_t(i)] = 0.4 + 0.23 * i - (i % 2) * 0.9;
        std::vector<double> g(static_cast<size_t>(d)), gp(static_cast<size_t>(n));
        k.gradient(delta.data(), p.data(), g.data());
        k.parametersGradient(delta.data(), p.data(), gp.data());
        const auto byDelta =
            differences(delta, [&](const std::vector<double>& v) { return k.evaluate(v.data(), p.data()); });
        const auto byParameter =
            differences(p, [&](const std::vector<double>& v) { return k.evaluate(delta.data(), v.data()); });
        for (int i = 0; i < d; ++i) EXPECT_NEAR(g[size_t(i)], byDelta[size_t(i)], 1e-7);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(gp[size_t(i)], byParameter[size_t(i)], 1e-7);
        // The distance part alone, as the prediction with gradients uses it.
        std::vector<double> x(delta), y(static_cast<size_t>(d), 0.0), gd(static_cast<size_t>(d));
        // With y = 0 the difference x − y is delta itself, so the differences taken over delta
        // apply here too.
        k.distanceGradient(x.data(), y.data(), p.data(), gd.data());
        const auto byDistance =
            differences(delta, [&](const std::vector<double>& v) { return k.distance().evaluate(v.data(), p.data()); });
        for (int i = 0; i < d; ++i) EXPECT_NEAR(gd[size_t(i)], byDistance[size_t(i)], 1e-7);
      }
    }
  }
}

TEST(CorrelatorTest, KnownValuesOfTheParts) {
  // The weights are e^0 = 1 and e^(ln 2) = 2, so the scaled difference is (3, 4) and its norm 5.
  const double theta[] = {0.0, std::log(2.0)};
  const double delta[] = {3.0, 2.0};
  EXPECT_DOUBLE_EQ(DiagDistance(2).evaluate(delta, theta), 5.0);
  // Unit weights and u = (sinh(asinh 1), 0) = (1, 0): r² = 1 + 1 + 1² = 3.
  const double rankOne[] = {0.0, 0.0, std::asinh(1.0), 0.0};
  const double ones[] = {1.0, 1.0};
  EXPECT_DOUBLE_EQ(RankOneDistance(2).evaluate(ones, rankOne), std::sqrt(3.0));
  const double r = 2.0;
  EXPECT_DOUBLE_EQ(PropagatorSE().evaluate(&r, nullptr), std::exp(-2.0));
  const double zero = 0.0, q = 4.0, minusQ = -4.0;
  EXPECT_EQ(PropagatorSE().evaluate(&zero, nullptr), 1.0);
  EXPECT_EQ(PropagatorRQ().evaluate(&zero, &q), 1.0);
  // q enters only through hypot, so its sign cannot matter and exact equality holds.
  EXPECT_EQ(PropagatorRQ().evaluate(&r, &q), PropagatorRQ().evaluate(&r, &minusQ));
  double out = 0.0;
  EXPECT_EQ(PropagatorRQ().parametersGradient(&r, &q, &out), out);
  // Each guess is −ln(length): 1 gives 0, and 1e-20 would give about 46.05 but is held at the
  // upper bound 26.83. Length 0, which has no finite logarithm, gives the neutral 0.
  double length[] = {1.0, 0.0, 1e-20};
  double guess[3];
  EXPECT_TRUE(DiagDistance(3).initialGuessFromLengthScales(guess, length));
  EXPECT_EQ(guess[0], 0.0);
  EXPECT_EQ(guess[1], 0.0);
  EXPECT_DOUBLE_EQ(guess[2], 26.833313017140973);
  // A factor of 1 changes no parameter, hence the answer false.
  double same[] = {0.5, -0.5};
  EXPECT_FALSE(DiagDistance(2).scaleLengths(same, 1.0));
}

TEST(CorrelatorTest, CorrelationsOfARangeArePairValuesInEitherOrder) {
  // Five designs in 3-d: the first two 3 apart (correlation e^(−4.5) under unit weights), the
  // last far from all (e^(−r²/2) is 0 in double precision).
  Eigen::MatrixXd points(3, 5);
  // Eigen's comma initializer fills row by row, so each design is a column: the second is (1, 2,
  // 2).
  points << 0.0, 1.0, 0.3, -0.2, 40.0,  //
      0.0, 2.0, 0.1, 0.7, 0.0,           //
      0.0, 2.0, -0.4, 0.5, 0.0;
  const struct {
    const char* distance;
    const char* propagator;
  } kernels[] = {{"DiagDistance", "SE"}, {"DiagDistance", "RQ"}, {"RankOneDistance", "SE"}};
  // Half-open ranges: all, without the last, without the first, one inner column, one at the
  // start, and an empty one that must write nothing.
  const std::pair<int, int> ranges[] = {{0, 5}, {0, 4}, {1, 5}, {2, 3}, {0, 1}, {3, 3}};
  for (const auto& kernel : kernels) {
    const Correlator correlator(kernelOptions(kernel.distance, kernel.propagator), 3);
    std::vector<double> parameters(size_t(correlator.parametersCount()), 0.0);
    // Entry 4 is the second direction term; left at 0, the direction would vanish and the kernel
    // would equal the diagonal one.
    if (correlator.parametersCount() > 3 && std::string(kernel.distance) == "RankOneDistance") parameters[4] = 0.5;
    for (int e = 0; e < 5; ++e) {
      for (const auto& range : ranges) {
        SCOPED_TRACE(::testing::Message() << kernel.distance << "/" << kernel.propagator << " design " << e
                                          << " range [" << range.first << ", " << range.second << ")");
        // No correlation is negative, so −1 marks entries that were not written.
        std::vector<double> out(5, -1.0);
        correlator.correlations(points.col(e).data(), points, range.first, range.second, parameters.data(),
                                out.data());
        for (int j = range.first; j < range.second; ++j) {
          const double pair = correlator.evaluate(points.col(e).data(), points.col(j).data(), parameters.data());
          const double swapped = correlator.evaluate(points.col(j).data(), points.col(e).data(), parameters.data());
          // Exact equality, not a tolerance: the range form must be interchangeable with pair
          // calls, even where it computes the weights only once.
          EXPECT_EQ(out[size_t(j - range.first)], pair) << "j = " << j;
          EXPECT_EQ(pair, swapped) << "j = " << j;
          if (j == e) {
            EXPECT_EQ(out[size_t(j - range.first)], 1.0);
          }
        }
        for (size_t j = size_t(range.second - range.first); j < out.size(); ++j) EXPECT_EQ(out[j], -1.0);
      }
    }
  }
  const Correlator se(kernelOptions("DiagDistance", "SE"), 3);
  const double unit[] = {0.0, 0.0, 0.0};
  double four[4];
  // The range starts at column 1, so four[0] belongs to the second design and four[3] to the far
  // one, where −r²/2 = −800 lies below the −746 cutoff.
  se.correlations(points.col(0).data(), points, 1, 5, unit, four);
  EXPECT_DOUBLE_EQ(four[0], std::exp(-4.5));
  EXPECT_EQ(four[3], 0.0);
}

TEST(CorrelatorTest, NamesBoundsAndChoiceByOption) {
  const Correlator se(kernelOptions("DiagDistance", "SE"), 3);
  EXPECT_STREQ(se.name(), "SE propagator with 'DiagDistance' distance");
  ASSERT_EQ(se.parametersCount(), 3);
  EXPECT_EQ(se.parameterName(0), "DIAG0");
  EXPECT_EQ(se.parameterName(2), "DIAG2");
  const double x[] = {1.0, 2.0, 3.0};
  const double y[] = {1.0, 2.0, 3.0};
  const double p[] = {0.1, 0.2, 0.3};
  // One array takes the identity shortcut; the next check uses equal values in separate arrays and
  // reaches 1 through r = 0.
  EXPECT_EQ(se.evaluate(x, x, p), 1.0);
  EXPECT_EQ(se.evaluate(x, y, p), 1.0);
  EXPECT_THROW(se.parameterName(3), Exception);

  // The lower-case name shows that the option ignores case.
  const Correlator rq(kernelOptions("DiagDistance", "rq"), 3);
  ASSERT_EQ(rq.parametersCount(), 4);
  EXPECT_EQ(rq.parameterName(3), "RQ_alpha");
  std::vector<double> lower(4), upper(4);
  rq.parametersBounds(lower.data(), upper.data());
  EXPECT_EQ(lower[3], 1.0);
  EXPECT_EQ(upper[3], 10.0);
  EXPECT_DOUBLE_EQ(lower[0], -26.833313017140973);
  // With two inputs, indices 0 and 1 are DIAG and 2 and 3 are SING, so index 3 is the second
  // direction term.
  EXPECT_EQ(RankOneDistance(2).parameterName(3), "SING1");
  EXPECT_EQ(DiagDistance(12).parameterName(11), "DIAG11");

  // The option refuses a name outside the table; the parser names it.
  EXPECT_THROW(surrogateTestOptions()->setValue<std::string>(std::string(Correlator::kPrefix) + "propagator", "XY"),
               InvalidOption);
  try {
    EnumWrapper<PropagatorFactory::PropagatorTypeEnum>("XY", false);
    FAIL() << "an unknown propagator name was accepted";
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown PropagatorType : XY");
  }
}

TEST(CorrelatorTest, TypeNamesParseWithAndWithoutCase) {
  using Distance = EnumWrapper<DistanceFactory::DistanceTypeEnum>;
  using Propagator = EnumWrapper<PropagatorFactory::PropagatorTypeEnum>;
  EXPECT_EQ(Distance("rankonedistance", false).value(), DistanceFactory::RankOneDistance);
  try {
    // The second argument demands exact case, so the name accepted above is refused here.
    Distance("rankonedistance", true);
    FAIL();
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown DistanceType : rankonedistance");
  }
  EXPECT_EQ(Propagator("se", false).value(), PropagatorFactory::SE);
  try {
    // A mere prefix of a table name does not match, even with case ignored.
    Distance("Diag", false);
    FAIL();
  } catch (const UnknownEnumName& e) {
    EXPECT_STREQ(e.what(), "Unknown DistanceType : Diag");
  }
}

}  // namespace
}  // namespace qx::opt
