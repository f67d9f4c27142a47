/*
 * Fits hyper-parameters to an objective known only through an interface. An adapter lets the
 * conjugate-gradient search work on flat vectors: each point is unpacked into a parameter set,
 * given to the objective, and the derivatives are packed back in the same layout. A separate
 * bisection raises the noise level while the objective stays nearly unchanged, and a check of
 * leave-one-out errors decides whether a trained model is kept.
 */
#include "tarn/gp/training/ObjectiveSearch.h"

#include "core/ILog.h"
#include "tarn/gp/training/HyperparameterSearch.h"
#include "tarn/gp/training/LikelihoodEvaluator.h"
#include "tarn/train/framework/GPOptions.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

using linalg::Vector;

namespace {

// Holds the objective by reference, so it must not outlive it. Each evaluation overwrites
// working_, so one instance cannot serve two threads.
class ObjectiveTarget : public HyperparameterSearchTarget {
 public:
  ObjectiveTarget(const TrainingObjective& objective, const TrainCovarianceFunctionParameters& start, int32_t errorKind)
      : objective_(objective), working_(start), errorKind_(errorKind) {}

  double likelihood(const Vector& z, bool, Vector& gradient, double* residual) override {
    working_.deserialize(z, -1);
    if (residual) *residual = 0.0;
    TrainCovarianceFunctionDerivatives d;
    resetDerivatives(d, working_);
    const double f = objective_.value(working_, &d);
    d.serialize(gradient, -1);
    return f;
  }
  double crossValidationError(const Vector& z) override {
    working_.deserialize(z, -1);
    return objective_.crossValidation(working_, errorKind_);
  }

 private:
  const TrainingObjective& objective_;
  TrainCovarianceFunctionParameters working_;
  int32_t errorKind_;
};

}  // namespace

int64_t optimizeObjective(const TrainingObjective& objective, const toolbox::options::OptionsMap& options,
                          ProgressCallback* callback, TrainCovarianceFunctionParameters& parameters,
                          int64_t maxEvaluations, int64_t maxLineSearchEvaluations) {
  HyperparameterSearchSettings settings = readHyperparameterSearchTolerances(options);
  settings.maxEvaluations = maxEvaluations;
  settings.maxLineSearchEvaluations = maxLineSearchEvaluations;
  settings.exactFit = false;
  // The same -1 goes to serialize and deserialize here and in the target, so the search, its start
  // and its result share one layout.
  settings.parameterIndex = -1;
  std::string label;
  const OptimizationCriterion criterion = readOptimizationTarget(options, label);
  if (criterion.crossValidation) settings.crossValidationLabel = label;
  ObjectiveTarget target(objective, parameters, criterion.errorKind);
  Vector start;
  parameters.serialize(start, -1);
  const HyperparameterSearchResult result = conjugateGradientSearch(target, start, settings, callback);
  parameters.deserialize(result.point, -1);
  return result.leftover;
}

// A start at 0 or above is left alone, and so is one whose objective is NaN, since there is then
// no reference to compare with.
void tuneObjectiveRegularization(const TrainingObjective& objective, const toolbox::options::OptionsMap& o,
                                 TrainCovarianceFunctionParameters& p) {
  if (!(p.logNoiseStd < 0.0)) return;
  const double reference = objective.value(p, nullptr);
  if (std::isnan(reference)) return;
  const double accuracy = gp_options::LikelihoodAccuracy.readAndValidate(o);
  const double tol = gp_options::MinHyperparametersChange.readAndValidate(o);
  TrainCovarianceFunctionParameters trial = p;
  auto accepted = [&](double value) {
    trial.logNoiseStd = value;
    const double f = objective.value(trial, nullptr);
    return !std::isnan(f) && !(std::fabs(reference - f) > accuracy * std::fabs(reference));
  };
  if (accepted(0.0)) {
    p.logNoiseStd = 0.0;
    return;
  }
  // Bisection from below: each step is half the one before and is kept only if accepted, so c
  // rises but stays below 0. From -8 the first trial is -4, then -2 if it passed or -6 if not.
  double c = p.logNoiseStd, e = -c / 2;
  for (int tries = 0; tries < 100; ++tries) {
    const double value = c + e;
    if (accepted(value)) c = value;
    e /= 2;
    if (e < (std::fabs(value) + 1) * tol) break;
  }
  p.logNoiseStd = c;
}

// A NaN error does not count as failing, and an empty vector gives false. With errors {0.4, 1.3}
// it warns and returns false, with {1.2, 1.3} it warns and returns true.
bool failsFinalLeaveOneOutTest(const std::string& name, const Vector& perOutput, vex::qx::ILog* log) {
  int64_t failing = 0;
  for (int64_t k = 0; k < perOutput.size; ++k)
    if (perOutput[k] > 1.0) ++failing;
  if (failing == 0) return false;
  TrainCovarianceFunctionParameters values;
  values.inputwiseParameters = perOutput;
  const std::string list = formatCovarianceVariance(values, "");
  const std::string head = name + " model failure: the relative RMS error of leave-one-out cross validation " + list;
  const bool all = failing == perOutput.size;
  const std::string line = all ? head + " is greater than 1. Switching to constant model."
                               : head +
                                     " for at least one output is greater than 1. Please consider switching to the "
                                     "componentwise training mode.";
  if (log) log->log(vex::qx::ILog::Warn, line.c_str());
  return all;
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
