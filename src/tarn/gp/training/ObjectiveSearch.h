#pragma once
// The local search and the regularization tuning of the factories whose objective is not
// the plain GP likelihood (the heteroscedastic and the Mahalanobis GP): both run on an
// objective given as an interface, with the search of HyperparameterSearch.h.

#include "linalg/Vector.h"
#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <string>

namespace vex {
namespace qx {
struct ILog;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace GP {

class TrainingObjective {
 public:
  virtual ~TrainingObjective() = default;
  // The objective (smaller is better) with its derivatives when given; NaN on failure,
  // the derivatives then reset to zeros of the parameters' shape. Never throws.
  virtual double value(const TrainCovarianceFunctionParameters& parameters,
                       TrainCovarianceFunctionDerivatives* derivatives) const = 0;
  // The leave-one-out criterion of the error kind; NaN when it cannot be computed.
  virtual double crossValidation(const TrainCovarianceFunctionParameters& parameters, int32_t errorKind) const = 0;
};

// The conjugate-gradient search over all serialized parameters from parameters (replaced
// by its result), with the tolerances of the options and the criterion of
// "/GP/OptimizationTarget"; returns the evaluations left of maxEvaluations.
int64_t optimizeObjective(const TrainingObjective& objective, const toolbox::options::OptionsMap& options,
                          ProgressCallback* callback, TrainCovarianceFunctionParameters& parameters,
                          int64_t maxEvaluations, int64_t maxLineSearchEvaluations);

// Raises a negative regularization toward 0 as far as the objective stays within
// "/GP/LikelihoodAccuracy" of that of the start value.
void tuneObjectiveRegularization(const TrainingObjective& objective, const toolbox::options::OptionsMap& options,
                                 TrainCovarianceFunctionParameters& parameters);

// The final leave-one-out test of a trained model from the relative RMS errors of its
// outputs: warns through log (level 1) when some or all exceed 1; true when all do (the
// model is to become the constant one).
bool failsFinalLeaveOneOutTest(const std::string& name, const linalg::Vector& perOutput, vex::qx::ILog* log);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
