#pragma once
// Adaptive simulated annealing in a box, on objective values only. Every variable has its
// own temperature, decaying geometrically with its own annealing time; a candidate is the
// current point plus a random unit direction scaled by the temperatures, pulled back into
// the box where it leaves it; worse candidates are accepted with a logistic probability.
// After every reannealingPeriod accepted points the annealing times are reset from
// forward-difference sensitivities. The search stops at the evaluation budget or when the
// best value has not improved by more than the tolerance over a window of iterations.

#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Vector.h"

#include <boost/random/mersenne_twister.hpp>

#include <deque>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class SimulatedAnnealing {
 public:
  using Objective = std::function<double(const linalg::Vector&)>;

  // Budgets of 0 or less are chosen from the dimension. A positive seed seeds the
  // generator; otherwise the current UTC time of day in microseconds modulo 65535 does.
  SimulatedAnnealing(int evaluationLimit, int historyLimit, int seed);
  virtual ~SimulatedAnnealing();

  // The stop test (budget exhausted, or no improvement over the window).
  virtual bool isFinished();
  // Proposes a candidate around current; false (candidate = current) when no direction
  // could be drawn.
  virtual bool generatePoint(linalg::Vector& candidate, const linalg::Vector& current);
  // Whether to move from a point of value currentValue to one of candidateValue.
  virtual bool acceptPoint(double candidateValue, double currentValue);
  virtual void updateTemperatures();
  // Resets the annealing times from the sensitivities at the current point.
  virtual void reanneal(const linalg::Vector& current, double currentValue, const Objective& objective);

  // Minimizes from x within the box spanned by the bounds (each of x's size, ends in either
  // order). x holds the best point met so far at any time, also when the objective throws;
  // the best value is returned.
  double minimize(Objective objective, linalg::Vector& x, const linalg::Vector& lowerBounds,
                  const linalg::Vector& upperBounds);
  // Forward differences at current with steps of 1e-4 of the box widths; +infinity where
  // the width is not a positive normal number. Each difference counts as an evaluation.
  void estimateGradient(const linalg::Vector& current, double currentValue, const Objective& objective,
                        linalg::Vector& gradient);

  int evaluationLimit;
  int historyLimit;
  double temperatureFactor = 100.0;
  double tolerance = 0.000001;
  int reannealingPeriod = 100;
  vex::qx::PortableComPtr<vex::qx::ILog> log;
  std::string objectiveName = "objective function";
  boost::random::mt19937 random;
  linalg::Vector lowerBounds;
  linalg::Vector upperBounds;
  linalg::Vector temperatures;
  std::deque<double> history;
  int historyLength = 0;
  int maxEvaluations = 0;
  int acceptedCount = 0;
  int iteration = 0;
  int evaluations = 0;
  linalg::Vector annealingTimes;
  linalg::Vector initialTemperatures;

 private:
  void logLine(const std::string& text) const;
  double uniform();
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
