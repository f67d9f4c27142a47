/*
 * Runs the annealing search over one set of shared fields. The minimize method checks and sorts
 * the bounds, resets the counters and temperatures, then loops: isFinished, generatePoint, the
 * objective, acceptPoint, and last the cooling. It keeps three points apart: c is where the walk
 * stands, y is the candidate, and the caller's x holds the best. Cooling goes through
 * annealingTimes, from which updateTemperatures derives the temperatures, so reanneal acts by
 * rewriting those times. Candidates and acceptance tests draw from one generator in turn, so an
 * added draw changes the rest of the run.
 */
#include "tarn/model/SimulatedAnnealing.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/random/normal_distribution.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace la = linalg;
using namespace qv::toolbox::exception;

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The result lies in 0 to 65534. Adding a day before the second remainder keeps it non-negative
// even for a clock set before the epoch.
uint32_t timeOfDaySeed() {
  const int64_t us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const int64_t day = int64_t(86400) * 1000000;
  const int64_t timeOfDay = ((us % day) + day) % day;
  return static_cast<uint32_t>(timeOfDay % 65535);
}

}  // namespace

// The generator is seeded here and not in minimize, so a second run on the same object continues
// the random sequence.
SimulatedAnnealing::SimulatedAnnealing(int evaluationLimit_, int historyLimit_, int seed)
    : evaluationLimit(evaluationLimit_), historyLimit(historyLimit_) {
  random.seed(seed > 0 ? static_cast<uint32_t>(seed) : timeOfDaySeed());
}

SimulatedAnnealing::~SimulatedAnnealing() = default;

void SimulatedAnnealing::logLine(const std::string& text) const {
  if (log) log->log(vex::qx::ILog::Debug, text.c_str());
}

// Maps a 32-bit draw to [0, 1): the largest, 2^32 - 1, still gives a value below 1, and a double
// holds each quotient exactly.
double SimulatedAnnealing::uniform() { return static_cast<double>(random()) * 0x1p-32; }

double SimulatedAnnealing::minimize(Objective objective, la::Vector& x, const la::Vector& lower,
                                    const la::Vector& upper) {
  const int64_t n = x.size;
  // Both size checks come before any field is written, so a refused call leaves the results of an
  // earlier run in place.
  if (lower.size != n)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("The dimensionality of the lower minimizer bound "
                                                   "doesn't conform to the minimizer dimensionality: "
                                                   "%1% != %2%") %
                  lower.size % n)
                     .str()));
  if (upper.size != n)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat("The dimensionality of the upper minimizer bound "
                                                   "doesn't conform to the minimizer dimensionality: "
                                                   "%1% != %2%") %
                  upper.size % n)
                     .str()));

  // For 3 variables this gives 800 evaluations and a window of 400; the caps take over from 25
  // variables on. They also keep the later casts to int in range.
  const int64_t automaticBudget = std::min<int64_t>(100 * (n + 5), 3000);
  const int64_t automaticWindow = std::min<int64_t>(50 * (n + 5), 1500);
  maxEvaluations = evaluationLimit > 0 ? evaluationLimit : static_cast<int>(automaticBudget);
  historyLength = historyLimit > 0      ? historyLimit
                  : evaluationLimit > 0 ? evaluationLimit / 2
                                        : static_cast<int>(automaticWindow);

  lowerBounds = la::Vector(n);
  upperBounds = la::Vector(n);
  temperatures = la::Vector(n);
  initialTemperatures = la::Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    const double lo = std::min(lower[i], upper[i]), hi = std::max(lower[i], upper[i]);
    lowerBounds[i] = lo;
    upperBounds[i] = hi;
    // A box of width 1 starts at temperature 100, so early steps mostly overshoot and are pulled
    // back. A variable whose bounds coincide gets 0 and does not move at first.
    const double t = hi - lo > hi * kEpsilon ? (hi - lo) * temperatureFactor : 0.0;
    initialTemperatures[i] = t;
    temperatures[i] = t;
  }

  // The starting point counts as accepted, so the first re-annealing comes after 99 further
  // acceptances at the default period.
  acceptedCount = 1;
  iteration = 0;
  evaluations = 1;
  double best = objective(x);
  double current = best;

  annealingTimes = la::Vector(n, 1.0);
  history.clear();
  history.push_back(best);
  la::Vector c = x.clone();
  la::Vector y(n);

  const std::string progress = objectiveName + " evaluation %1$d : %2$.15g";
  if (log) logLine((qv::toolbox::text::classicFormat(progress) % evaluations % best).str());

  while (!isFinished()) {
    // The count stays at the period after a re-annealing. Wrapping it here to 0 stops the next
    // rejected candidate from triggering another one.
    acceptedCount %= reannealingPeriod;
    if (!generatePoint(y, c)) {
      if (log)
        logLine((qv::toolbox::text::classicFormat(
                     "Simulated annealing terminated on iteration %1%: new point generation failed") %
                 iteration)
                    .str());
      break;
    }
    const double v = objective(y);
    ++evaluations;
    // A NaN value uses up an evaluation and an iteration but cannot become the current point; the
    // comparison with best below is false for it too.
    if (!std::isnan(v)) {
      // The lowest finite double or minus infinity: the objective is unbounded below.
      if (v <= std::numeric_limits<double>::lowest()) break;
      if (acceptPoint(v, current)) {
        c.inject(y);
        current = v;
        ++acceptedCount;
      }
    }
    // Times advance before reanneal so that the values it sets reach updateTemperatures unchanged.
    // Without a reset, a start of 100 becomes 100 * 0.95^2 = 90.25 after the first iteration.
    for (int64_t i = 0; i < n; ++i) annealingTimes[i] += 1.0;
    if (acceptedCount == reannealingPeriod && iteration > 0) reanneal(c, current, objective);
    updateTemperatures();
    // The best point is recorded whatever acceptPoint decided, so an override that refuses a move
    // does not lose it.
    if (v < best) {
      best = v;
      x.inject(y);
      if (log) logLine((qv::toolbox::text::classicFormat(progress) % evaluations % best).str());
    }
    history.push_back(best);
    while (history.size() > static_cast<std::size_t>(std::max(historyLength, 0))) history.pop_front();
    ++iteration;
  }

  if (log)
    logLine(
        (qv::toolbox::text::classicFormat("Optimal %4% value found after %1% iterations (%3% evaluations) is %2$.15g") %
         iteration % best % evaluations % objectiveName)
            .str());
  return best;
}

bool SimulatedAnnealing::isFinished() {
  if (evaluations >= maxEvaluations) {
    if (log)
      logLine((qv::toolbox::text::classicFormat(
                   "Simulated annealing terminated on iteration %1%: the number of %2% evaluations (%3%) "
                   "has reached limit %4%") %
               iteration % objectiveName % evaluations % maxEvaluations)
                  .str());
    return true;
  }
  // Until the window is full a small range says nothing. The history holds best values, which do
  // not rise, so its range is the improvement across the window. If all of them are NaN or
  // infinite the range is NaN, the test fails and the search goes on to its budget.
  if (iteration < historyLength) return false;
  const auto range = std::minmax_element(history.begin(), history.end());
  const double r = history.empty() ? 0.0 : *range.second - *range.first;
  if (r <= tolerance) {
    if (log)
      logLine((qv::toolbox::text::classicFormat(
                   "Simulated annealing terminated on iteration %4%: objective value improvement on last "
                   "%1% iterations (%2%) is less than tolerance %3%") %
               history.size() % r % tolerance % iteration)
                  .str());
    return true;
  }
  return false;
}

bool SimulatedAnnealing::generatePoint(la::Vector& y, const la::Vector& c) {
  const int64_t n = c.size;
  y.resize(n);
  boost::random::normal_distribution<double> normal;
  double r = 0;
  // Normal deviates divided by their length give a uniformly distributed direction. The length is
  // built up by scaling with the larger term, so squares cannot overflow. With no variables it
  // stays 0 through all ten tries and the method reports failure.
  for (int draw = 0; draw < 10 && !(r >= kEpsilon); ++draw) {
    for (int64_t i = 0; i < n; ++i) {
      const double z = normal(random);
      y[i] = z;
      const double a = std::fabs(z);
      if (r == 0) {
        r = a;
      } else {
        const double larger = std::max(r, a), smaller = std::min(r, a);
        r = larger * std::sqrt(1 + (smaller / larger) * (smaller / larger));
      }
    }
  }
  if (!(r >= kEpsilon)) {
    y.inject(c);
    return false;
  }
  // One fraction serves all coordinates of a candidate. A coordinate that leaves the box lands
  // between c and the bound it crossed: from 0.5 with upper bound 1 and b = 0.5 it becomes 0.75.
  const double b = uniform();
  for (int64_t i = 0; i < n; ++i) {
    double v = temperatures[i] * (y[i] / r) + c[i];
    if (v < lowerBounds[i])
      v = (1 - b) * c[i] + b * lowerBounds[i];
    else if (v > upperBounds[i])
      v = (1 - b) * c[i] + b * upperBounds[i];
    y[i] = v;
  }
  return true;
}

// An improvement returns before any random draw. With a temperature of 0 a worse value gives an
// infinite exponent and p = 0; a NaN p compares false and also rejects.
bool SimulatedAnnealing::acceptPoint(double v, double fc) {
  if (v - fc < 0) return true;
  double t = temperatures.size > 0 ? temperatures[0] : 0.0;
  for (int64_t i = 1; i < temperatures.size; ++i)
    if (temperatures[i] > t) t = temperatures[i];
  const double p = 1 / (1 + std::exp((v - fc) / t));
  return p > uniform();
}

// The floor keeps temperatures positive, as acceptPoint and reanneal divide by them.
void SimulatedAnnealing::updateTemperatures() {
  for (int64_t i = 0; i < temperatures.size; ++i)
    temperatures[i] = std::max(kEpsilon, std::pow(0.95, annealingTimes[i]) * initialTemperatures[i]);
}

void SimulatedAnnealing::estimateGradient(const la::Vector& c, double fc, const Objective& objective, la::Vector& g) {
  const int64_t n = c.size;
  g = la::Vector(n, 0.0);
  la::Vector shifted = c.clone();
  for (int64_t i = 0; i < n; ++i) {
    const double h = (upperBounds[i] - lowerBounds[i]) * 0.0001;
    if (h > std::numeric_limits<double>::min()) {
      // Each probe moves one variable and then restores it. The probe values serve the slope alone
      // and are not compared with the best value, since a probe from the upper bound lies outside
      // the box.
      shifted[i] = c[i] + h;
      const double value = objective(shifted);
      shifted[i] = c[i];
      g[i] = (value - fc) / h;
      ++evaluations;
    } else {
      g[i] = std::numeric_limits<double>::infinity();
    }
  }
}

void SimulatedAnnealing::reanneal(const la::Vector& c, double fc, const Objective& objective) {
  la::Vector s;
  estimateGradient(c, fc, objective, s);
  double smax = -std::numeric_limits<double>::infinity();
  for (int64_t i = 0; i < s.size; ++i) {
    if (!std::isfinite(s[i])) continue;
    // The floor on flat slopes keeps the ratio smax / s[i] finite.
    s[i] = std::max(kEpsilon, std::fabs(s[i]));
    smax = std::max(smax, s[i]);
  }
  for (int64_t i = 0; i < s.size; ++i) {
    const double lo = lowerBounds[i], hi = upperBounds[i];
    if (!std::isfinite(s[i])) {
      annealingTimes[i] = 1.0;
    } else if (hi - lo > hi * kEpsilon) {
      temperatures[i] = std::max(temperatures[i], initialTemperatures[i] * kEpsilon);
      // Less sensitive variables get smaller times and so stay hotter. At T0 / T = 1 and a tenth
      // of the largest slope, the time is ln 0.1 = -2.3, and 0.95^-2.3 lifts the temperature to
      // about 1.13 times its initial value. The floor on q limits that factor to about 6.4.
      const double q = (initialTemperatures[i] / temperatures[i]) / (smax / s[i]);
      annealingTimes[i] = q < kEpsilon ? std::log(kEpsilon) : std::log(q);
    } else {
      annealingTimes[i] = 1.0;
    }
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
