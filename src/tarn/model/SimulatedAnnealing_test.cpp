/*
 * Checks the annealer in two ways: whole runs of minimize on small objectives, and single steps
 * called directly after their input fields are filled by hand. Whole runs are judged by the
 * returned value, the counters and the lines collected in a RecordingLog, which must outlive the
 * minimizer using it. Each test passes a positive seed, so the candidates do not depend on the
 * clock and the exact counts can be repeated.
 */
#include "tarn/model/SimulatedAnnealing.h"

#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/normal_distribution.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using qv::k4core::model::SimulatedAnnealing;
using qv::k4core::model::testing::RecordingLog;
namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

using qv::k4core::model::testing::values;
using qv::k4core::model::testing::vec;

// The value in the "evaluation N : value" progress line, or NaN for another line.
double progressValue(const std::string& line, const std::string& name) {
  // Termination and summary lines do not begin with this head and yield NaN. The line "distance
  // evaluation 1 : 13.25" yields 13.25, read from just after the separator.
  const std::string head = name + " evaluation ";
  if (line.compare(0, head.size(), head) != 0) return std::nan("");
  return std::stod(line.substr(line.find(" : ") + 3));
}

TEST(SimulatedAnnealing, QuadraticWithActiveBoundsEndsOnTheBoundaryWithinTheBudget) {
  // The log outlives the minimizer, which releases it.
  RecordingLog lines;
  SimulatedAnnealing sa(0, 0, 7);
  sa.log = &lines;
  sa.objectiveName = "distance";
  // Unconstrained minimum at (3, -2, 0.5); in the box two bounds are active: (1, -1, 0.5), value 5.
  int calls = 0;
  // The flag gathers the result over all calls, including the probes made by reanneal, and is
  // checked once after the run.
  bool allInBox = true;
  auto f = [&](const la::Vector& p) {
    // Candidates stay in the box; sensitivity probes may step 1e-4 of the width out of it.
    if (++calls > 1)
      for (int64_t i = 0; i < 3; ++i) allInBox = allInBox && p[i] >= -1 - 2e-4 && p[i] <= 1 + 2e-4;
    return (p[0] - 3) * (p[0] - 3) + (p[1] + 2) * (p[1] + 2) + (p[2] - 0.5) * (p[2] - 0.5);
  };
  la::Vector x = vec({0, 0, 0});
  const double best = sa.minimize(f, x, vec({-1, -1, -1}), vec({1, 1, 1}));

  EXPECT_TRUE(allInBox);
  // Probes just outside the box can fall below 5, but they do not count as best values, so 5
  // remains a lower limit.
  EXPECT_GE(best, 5.0);
  EXPECT_LT(best, 5.0 + 2e-2);
  // These tolerances follow from best < 5.02: near the corner the value grows by about 4 per unit
  // in x[0] and 2 per unit in x[1], and an error in x[2] is at most sqrt(0.02), about 0.141.
  EXPECT_NEAR(1.0, x[0], 1e-2);
  EXPECT_NEAR(-1.0, x[1], 1e-2);
  EXPECT_NEAR(0.5, x[2], 0.15);
  EXPECT_EQ(best, f(x));
  // Takes back the call made by f(x) in the check above, so that calls can be compared with the
  // minimizer's own count.
  --calls;
  // Budget 100 * (3 + 5) = 800; re-annealing may overrun it by up to n evaluations.
  EXPECT_EQ(800, sa.maxEvaluations);
  EXPECT_EQ(calls, sa.evaluations);
  EXPECT_LE(sa.evaluations, 800 + 3);

  ASSERT_GE(lines.lines.size(), 3u);
  EXPECT_EQ("distance evaluation 1 : 13.25", lines.lines.front());
  double last = 13.25;
  // The last two lines, termination and summary, are left out. Each line between must show a
  // strictly lower value, since progress is logged on improvement.
  for (std::size_t k = 1; k + 2 < lines.lines.size(); ++k) {
    const double v = progressValue(lines.lines[k], "distance");
    ASSERT_FALSE(std::isnan(v)) << lines.lines[k];
    EXPECT_LT(v, last);
    last = v;
  }
  // The log prints 15 significant digits, so the value read back may differ from best in its last
  // bits.
  EXPECT_DOUBLE_EQ(best, last);
  EXPECT_EQ(0u, lines.lines[lines.lines.size() - 2].find("Simulated annealing terminated on iteration "));
  EXPECT_EQ(0u, lines.lines.back().find("Optimal distance value found after " + std::to_string(sa.iteration) +
                                        " iterations (" + std::to_string(sa.evaluations) + " evaluations) is "));
  for (auto level : lines.levels) EXPECT_EQ(vex::qx::ILog::Debug, level);
}

TEST(SimulatedAnnealing, RosenbrockInABoxComesCloseToTheValley) {
  // The explicit budget of 3000 also sets the window, to half of it: 1500 iterations.
  SimulatedAnnealing sa(3000, 0, 11);
  auto f = [](const la::Vector& p) {
    return (1 - p[0]) * (1 - p[0]) + 100 * (p[1] - p[0] * p[0]) * (p[1] - p[0] * p[0]);
  };
  la::Vector x = vec({-1.2, 1});
  const double best = sa.minimize(f, x, vec({-2, -2}), vec({2, 2}));
  // From 24.2 at the start; the minimum is 0 at (1, 1).
  EXPECT_LT(best, 0.05);
  EXPECT_EQ(best, f(x));
  // The last iteration may start at 2999 evaluations, add its candidate and then probe both
  // variables, which ends at 3002.
  EXPECT_LE(sa.evaluations, 3000 + 2);
}

TEST(SimulatedAnnealing, AutomaticBudgetAndWindow) {
  struct Case {
    int evaluationLimit, historyLimit, n, maxEvaluations, historyLength;
  };
  // For 10 variables 100 * 15 = 1500 and 50 * 15 = 750; for 30 both caps apply. An explicit budget
  // of 101 gives a window of 101 / 2 = 50. Negative limits act like 0, here with no variables: 500
  // and 250.
  const Case cases[] = {{0, 0, 10, 1500, 750}, {0, 0, 30, 3000, 1500}, {101, 0, 2, 101, 50},
                        {0, 7, 1, 600, 7},     {20, 0, 1, 20, 10},     {-3, -1, 0, 500, 250}};
  for (const Case& c : cases) {
    SimulatedAnnealing sa(c.evaluationLimit, c.historyLimit, 1);
    la::Vector x(c.n, 0.5), lo(c.n, 0.0), hi(c.n, 1.0);
    sa.minimize([](const la::Vector&) { return 1.0; }, x, lo, hi);
    EXPECT_EQ(c.maxEvaluations, sa.maxEvaluations) << c.n;
    EXPECT_EQ(c.historyLength, sa.historyLength) << c.n;
  }
}

TEST(SimulatedAnnealing, TerminationLines) {
  const double inf = std::numeric_limits<double>::infinity();
  {
    // No variables: no direction can be drawn.
    RecordingLog lines;
    // The start value is still evaluated once before the failed draw, which explains one
    // evaluation and zero iterations.
    SimulatedAnnealing sa(0, 0, 3);
    sa.log = &lines;
    la::Vector x;
    EXPECT_EQ(2.5, sa.minimize([](const la::Vector&) { return 2.5; }, x, la::Vector(), la::Vector()));
    EXPECT_EQ(
        (std::vector<std::string>{"objective function evaluation 1 : 2.5",
                                  "Simulated annealing terminated on iteration 0: new point generation failed",
                                  "Optimal objective function value found after 0 iterations (1 evaluations) is 2.5"}),
        lines.lines);
  }
  {
    // A constant objective stops when the window is full.
    RecordingLog lines;
    // The window of 5 fills after five iterations; with the evaluation of the start that makes
    // six. The automatic budget of 600 is far from reached.
    SimulatedAnnealing sa(0, 5, 3);
    sa.log = &lines;
    la::Vector x = vec({0.25});
    EXPECT_EQ(1.0, sa.minimize([](const la::Vector&) { return 1.0; }, x, vec({0}), vec({1})));
    ASSERT_EQ(3u, lines.lines.size());
    EXPECT_EQ(
        "Simulated annealing terminated on iteration 5: objective value improvement on last 5 iterations (0) "
        "is less than tolerance 1e-06",
        lines.lines[1]);
    EXPECT_EQ("Optimal objective function value found after 5 iterations (6 evaluations) is 1", lines.lines[2]);
  }
  {
    // A NaN start value is never beaten: the search runs to the budget and x stays.
    RecordingLog lines;
    // Comparisons with the NaN start value reject each candidate, so no re-annealing adds
    // evaluations. The window of 20 fills, but its range is NaN and does not stop the run, leaving
    // 39 iterations after the first evaluation.
    SimulatedAnnealing sa(40, 0, 3);
    sa.log = &lines;
    la::Vector x = vec({0.25});
    int calls = 0;
    const double best = sa.minimize([&](const la::Vector& p) { return ++calls == 1 ? std::nan("") : p[0] * p[0]; }, x,
                                    vec({0}), vec({1}));
    EXPECT_TRUE(std::isnan(best));
    EXPECT_EQ(0.25, x[0]);
    EXPECT_EQ(40, calls);
    ASSERT_EQ(3u, lines.lines.size());
    EXPECT_EQ("objective function evaluation 1 : nan", lines.lines[0]);
    EXPECT_EQ(
        "Simulated annealing terminated on iteration 39: the number of objective function evaluations (40) "
        "has reached limit 40",
        lines.lines[1]);
  }
  {
    // Minus infinity ends the search at once and is not the best value.
    RecordingLog lines;
    // The second call returns -1 and becomes the best value. The third returns minus infinity and
    // leaves the loop before the iteration is counted, hence one iteration but three evaluations.
    SimulatedAnnealing sa(0, 0, 3);
    sa.log = &lines;
    la::Vector x = vec({0.5});
    int calls = 0;
    std::vector<double> seen;
    const double best = sa.minimize(
        [&](const la::Vector& p) {
          seen.push_back(p[0]);
          ++calls;
          return calls == 3 ? -inf : calls == 2 ? -1.0 : 0.0;
        },
        x, vec({0}), vec({1}));
    EXPECT_EQ(-1.0, best);
    EXPECT_EQ(3, calls);
    EXPECT_EQ(seen[1], x[0]);
    EXPECT_EQ("Optimal objective function value found after 1 iterations (3 evaluations) is -1", lines.lines.back());
  }
}

TEST(SimulatedAnnealing, WrongBoundSizesAreRefusedBeforeAnyEvaluation) {
  SimulatedAnnealing sa(0, 0, 3);
  int calls = 0;
  auto f = [&](const la::Vector&) { return double(++calls); };
  la::Vector x = vec({0, 0});
  try {
    sa.minimize(f, x, vec({0}), vec({1, 1}));
    FAIL();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("The dimensionality of the lower minimizer bound doesn't conform to the minimizer dimensionality: 1 != 2",
              attachedOrEmpty<TagMessage>(e));
  }
  try {
    // The lower bound now has the right size, so the check of the upper one is reached.
    sa.minimize(f, x, vec({0, 0}), vec({1, 1, 1}));
    FAIL();
  } catch (const WrongArgumentException& e) {
    EXPECT_EQ("The dimensionality of the upper minimizer bound doesn't conform to the minimizer dimensionality: 3 != 2",
              attachedOrEmpty<TagMessage>(e));
  }
  EXPECT_EQ(0, calls);
}

TEST(SimulatedAnnealing, FirstCandidateIsTheScaledUnitDirectionPulledBackIntoTheBox) {
  // The same draws from an engine of the same seed: two normal deviates, then one uniform.
  boost::random::mt19937 engine(12345);
  boost::random::normal_distribution<double> normal;
  // The order matters: minimize draws both deviates before the uniform fraction, and swapping them
  // here would predict another point.
  const double z0 = normal(engine), z1 = normal(engine);
  const double r = std::hypot(z0, z1);
  const double b = static_cast<double>(engine()) * std::ldexp(1.0, -32);
  // The box has width 1, so both temperatures start at 100.
  double expected[2] = {0.5 + 100 * z0 / r, 0.25 + 100 * z1 / r};
  const double c[2] = {0.5, 0.25};
  for (int i = 0; i < 2; ++i) {
    // The lower bound is 0, so its share b * 0 drops out; the upper bound of 1 contributes b
    // itself.
    if (expected[i] < 0) expected[i] = (1 - b) * c[i];
    if (expected[i] > 1) expected[i] = (1 - b) * c[i] + b;
  }

  // A budget of 2 allows the start and one candidate, so points[1] is the first proposal.
  SimulatedAnnealing sa(2, 0, 12345);
  std::vector<std::vector<double>> points;
  la::Vector x = vec({0.5, 0.25});
  sa.minimize(
      [&](const la::Vector& p) {
        points.push_back(values(p));
        return 0.0;
      },
      x, vec({0, 0}), vec({1, 1}));
  ASSERT_EQ(2u, points.size());
  EXPECT_NEAR(expected[0], points[1][0], 1e-15);
  EXPECT_NEAR(expected[1], points[1][1], 1e-15);
}

TEST(SimulatedAnnealing, SameSeedSameCandidatesAndEqualBoundsPinTheVariable) {
  auto run = [](int seed) {
    SimulatedAnnealing sa(200, 0, seed);
    std::vector<std::vector<double>> points;
    // The second variable starts on its only permitted value. Its temperature rises from 0 to the
    // floor after the first iteration, yet a step off 2 is pulled back to a mix of 2 and 2, so
    // exact equality holds.
    la::Vector x = vec({0.5, 2});
    sa.minimize(
        [&](const la::Vector& p) {
          points.push_back(values(p));
          return std::sin(5 * p[0]) + p[1];
        },
        x, vec({0, 2}), vec({1, 2}));
    return points;
  };
  const auto a = run(42), b = run(42), c = run(43);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (const auto& p : a) EXPECT_EQ(2.0, p[1]);
}

TEST(SimulatedAnnealing, ReannealsAfter99AcceptedPointsThenEvery100) {
  struct Recorder : SimulatedAnnealing {
    // The window of 1000 exceeds the budget of 350, so the window test cannot end the run early.
    Recorder() : SimulatedAnnealing(350, 1000, 5) {}
    std::vector<int> at;
    // Accepting every candidate makes the accepted count rise by one per iteration, and the
    // reanneal override below spends no evaluations.
    bool acceptPoint(double, double) override { return true; }
    void reanneal(const la::Vector&, double, const Objective&) override { at.push_back(iteration); }
  } sa;
  la::Vector x = vec({0.5});
  sa.minimize([](const la::Vector& p) { return p[0]; }, x, vec({0}), vec({1}));
  // The count starts at 1 and is 2 after iteration 0, so it reaches 100 in iteration 98. It then
  // restarts from 0 and needs 100 more each time; the budget ends the run before iteration 398.
  EXPECT_EQ((std::vector<int>{98, 198, 298}), sa.at);
}

TEST(SimulatedAnnealing, AcceptanceProbabilityIsLogisticInTheLargestTemperature) {
  SimulatedAnnealing sa(0, 0, 9);
  // The largest temperature is not the first, so a test that read just the first element would
  // give other probabilities.
  sa.temperatures = vec({0.5, 2.0, 2.0});
  struct Case {
    double delta, probability;
  };
  // p = 1 / (1 + exp(delta / 2)).
  const Case cases[] = {{-1e-9, 1.0}, {0.0, 0.5}, {2 * std::log(3.0), 0.25}, {2 * std::log(9.0), 0.1}};
  for (const Case& c : cases) {
    int accepted = 0;
    const int draws = 20000;
    for (int k = 0; k < draws; ++k) accepted += sa.acceptPoint(1.0 + c.delta, 1.0) ? 1 : 0;
    // Over 20000 draws the standard error is at most about 0.0035, so 0.015 leaves roughly four of
    // them.
    EXPECT_NEAR(c.probability, double(accepted) / draws, 0.015) << c.delta;
  }
}

TEST(SimulatedAnnealing, ReannealingSetsTimesFromRelativeSensitivities) {
  SimulatedAnnealing sa(0, 0, 9);
  sa.lowerBounds = vec({0, 0, 1});
  sa.upperBounds = vec({1, 2, 1});
  // These are 100 times the box widths, as minimize would set them. The current temperatures below
  // make T0 / T equal to 1 and 4.
  sa.initialTemperatures = vec({100, 200, 0});
  sa.temperatures = vec({100, 50, 0});
  // A starting time of 7 differs from all expected results, so an entry left untouched would show.
  sa.annealingTimes = vec({7, 7, 7});
  sa.evaluations = 10;
  // Sensitivities 3 and 1; the third variable has a box of no width.
  auto f = [](const la::Vector& p) { return 3 * p[0] + p[1]; };
  const la::Vector c = vec({0.5, 0.5, 1});
  sa.reanneal(c, f(c), f);
  // Two probes are counted; the variable without width gets an infinite slope and no evaluation.
  EXPECT_EQ(12, sa.evaluations);
  // k = ln((T0 / T) / (smax / s)): ln(1 / 1) and ln(4 / 3).
  EXPECT_NEAR(0.0, sa.annealingTimes[0], 1e-9);
  EXPECT_NEAR(std::log(4.0 / 3.0), sa.annealingTimes[1], 1e-9);
  EXPECT_EQ(1.0, sa.annealingTimes[2]);
  sa.updateTemperatures();
  // A time of 0 restores the full initial temperature. The second variable comes to about 197.07,
  // and the third is lifted from 0 to the floor.
  EXPECT_NEAR(100.0, sa.temperatures[0], 1e-6);
  EXPECT_NEAR(200.0 * std::pow(0.95, std::log(4.0 / 3.0)), sa.temperatures[1], 1e-6);
  EXPECT_EQ(std::numeric_limits<double>::epsilon(), sa.temperatures[2]);
}

}  // namespace
