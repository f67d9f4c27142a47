#pragma once
// The plan and the bookkeeping of the multi-start hyper-parameter search of the GP
// factory: the starts (magnitude pairs by conditionality modifiers), the evaluation
// budgets by acceleration, and the best start kept under one mutex so that the result
// never depends on the order in which parallel starts finish.

#include "linalg/IndexVector.h"
#include "linalg/Vector.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

struct MultiStartPlan {
  // The largest conditionality modifier and the modifier step.
  double largestModifier = 0.0;
  double modifierStep = 1.0;
  // Modifier values per magnitude pair, and magnitude pairs (3 with a trend, else 1).
  uint64_t perPair = 1;
  int64_t pairs = 1;

  int64_t starts() const { return pairs * static_cast<int64_t>(perPair); }
  // The pair and the modifier of start s.
  int64_t pairOf(int64_t s) const { return s / static_cast<int64_t>(perPair); }
  double modifierOf(int64_t s) const { return static_cast<double>(s % static_cast<int64_t>(perPair)) * modifierStep; }
};

// From "/GP/MaxConditionNumber" (through readMaxConditionNumber), the two
// "/GP/InitialPoint/..." modifier options and "/GP/Acceleration".
MultiStartPlan planMultiStart(const toolbox::options::OptionsMap& options, bool exactFit, bool hasTrend);

// The starting (magnitudeCovariance, magnitudeTrend) of pair k: (0, 0), (0, -3), (-3, 0).
std::pair<double, double> magnitudePair(int64_t k);

// The evaluation budget and the line-search budget of one start for the options' acceleration.
int32_t optimizationIterationBudget(const toolbox::options::OptionsMap& options);
int32_t optimizationRunIterations(const toolbox::options::OptionsMap& options);

// The best start so far: the smallest finite value, ties to the lower start index.
class BestStart {
 public:
  explicit BestStart(TrainCovarianceFunctionParameters initial) : parameters_(std::move(initial)) {}

  // Offers the result of start index; true when it became the best. A value that is not
  // finite is never the best.
  bool offer(double value, int64_t index, const TrainCovarianceFunctionParameters& parameters,
             const linalg::Vector& perOutput);

  // Read under the mutex.
  double value() const;
  int64_t index() const;
  // To be read once the starts have ended.
  const TrainCovarianceFunctionParameters& parameters() const { return parameters_; }
  const linalg::Vector& perOutput() const { return perOutput_; }

 private:
  mutable std::mutex mutex_;
  double value_ = std::numeric_limits<double>::infinity();
  int64_t index_ = std::numeric_limits<int64_t>::max();
  TrainCovarianceFunctionParameters parameters_;
  linalg::Vector perOutput_;
};

class LikelihoodEvaluator;

// The outcome of the multi-start training.
struct MultiStartResult {
  TrainCovarianceFunctionParameters parameters;
  // The negative log likelihood of the parameters.
  double likelihood = std::numeric_limits<double>::quiet_NaN();
  // The final leave-one-out test found every output above a relative RMS error of 1:
  // the model is to become the constant one.
  bool constantModel = false;
};

// The multi-start search of the GP factory: every start prepared, optimized and scored
// on the worker pool, the best kept; then the optional regularization tuning and the
// final leave-one-out test. own: the factory's covariance parameters (power, interactions,
// frequencies). No start with a finite value: InvalidProblem, or InterruptedException
// after a stop.
MultiStartResult trainMultiStart(const LikelihoodEvaluator& evaluator,
                                 const GPCalculator::CovarianceFunctionParameters& own, const std::string& name,
                                 const linalg::IndexVector* inputLevels);

// Runs task(s) for every start on the worker pool and waits for all; the exception of the
// lowest start that threw is rethrown unchanged once every start has run.
void runStarts(int64_t starts, const std::function<void(int64_t)>& task);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
