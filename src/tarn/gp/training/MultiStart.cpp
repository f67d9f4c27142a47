#include "tarn/gp/training/MultiStart.h"

#include "tarn/gp/training/HyperparameterSearch.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/train/framework/GPOptions.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

MultiStartPlan planMultiStart(const toolbox::options::OptionsMap& options, bool exactFit, bool hasTrend) {
  MultiStartPlan plan;
  plan.pairs = hasTrend ? 3 : 1;
  if (exactFit) return plan;
  const double L = std::log(readMaxConditionNumber(options)) / 2.302585092994046;
  const double largest = gp_options::MaxCovarianceConditionalityModifier.readAndValidate(options);
  const double step = gp_options::CovarianceConditionalityModifierStep.readAndValidate(options);
  const int acceleration = gp_options::Acceleration.readAndValidate(options);
  if (!std::isnan(largest)) {
    plan.largestModifier = std::min(L, largest);
  } else if (acceleration >= 3) {
    plan.largestModifier = std::max(std::nearbyint(L / 2), 1.0);
  } else {
    plan.largestModifier = std::max(L - 1, 1.0);
  }
  plan.modifierStep = !std::isnan(step) ? std::min(L, step) : std::max(std::nearbyint(L / 2), 1.0);
  plan.perPair = static_cast<uint64_t>(std::ceil(plan.largestModifier / plan.modifierStep) + 1);
  return plan;
}

std::pair<double, double> magnitudePair(int64_t k) {
  switch (k) {
    case 1:
      return {0.0, -3.0};
    case 2:
      return {-3.0, 0.0};
    default:
      return {0.0, 0.0};
  }
}

int32_t optimizationIterationBudget(const toolbox::options::OptionsMap& options) {
  int64_t evaluations = 0, lineSearch = 0;
  accelerationBudgets(gp_options::Acceleration.readAndValidate(options), evaluations, lineSearch);
  return static_cast<int32_t>(evaluations);
}

int32_t optimizationRunIterations(const toolbox::options::OptionsMap& options) {
  int64_t evaluations = 0, lineSearch = 0;
  accelerationBudgets(gp_options::Acceleration.readAndValidate(options), evaluations, lineSearch);
  return static_cast<int32_t>(lineSearch);
}

bool BestStart::offer(double value, int64_t index, const TrainCovarianceFunctionParameters& parameters,
                      const linalg::Vector& perOutput) {
  if (!std::isfinite(value)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(value_ > value || (value_ == value && index < index_))) return false;
  value_ = value;
  index_ = index;
  parameters_ = parameters;
  perOutput_ = perOutput.clone();
  return true;
}

double BestStart::value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

int64_t BestStart::index() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

void runStarts(int64_t starts, const std::function<void(int64_t)>& task) {
  // Every start runs; the exception of the lowest start that failed is rethrown as it
  // was, whatever the order in which the starts ran.
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max<int64_t>(0, starts)));
  toolbox::parallel::iterateOver(starts, [&](int64_t s) {
    try {
      task(s);
    } catch (...) {
      failures[static_cast<std::size_t>(s)] = std::current_exception();
    }
  });
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
