#pragma once
// The local search of the Gaussian-process factories: a nonlinear conjugate-gradient
// descent on the negative log likelihood over serialized hyper-parameters, with
// Polak–Ribière directions and a line search that extrapolates and interpolates by cubic
// and quadratic fits under the Wolfe–Powell conditions. Its budget is counted in
// likelihood evaluations. Under a leave-one-out target it still descends on the
// likelihood but keeps the visited point of the smallest leave-one-out error.

#include "linalg/Vector.h"
#include "toolbox/options/OptionBase.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class ProgressCallback;

namespace GP {

// What the search evaluates; a factory implements it over its working parameters.
class HyperparameterSearchTarget {
 public:
  virtual ~HyperparameterSearchTarget() = default;
  // The likelihood at the serialized point z with its serialized gradient (reshaped to the
  // length of z). residual, when given, receives the mean absolute training residual.
  // bypassCache asks for a posterior computed from scratch. NaN marks a failure; a thrown
  // std::exception counts as one too.
  virtual double likelihood(const linalg::Vector& z, bool bypassCache, linalg::Vector& gradient, double* residual) = 0;
  // The leave-one-out error at z (leave-one-out targets only).
  virtual double crossValidationError(const linalg::Vector& z) = 0;
};

struct HyperparameterSearchSettings {
  int64_t maxEvaluations = 100;
  int64_t maxLineSearchEvaluations = 30;
  // The step, value and gradient tolerances, already scaled by the acceleration.
  double tolX = 0.001;
  double tolF = 0.00001;
  double tolG = 0.001;
  // Exact fit: an evaluation also fails when its residual exceeds this level.
  bool exactFit = false;
  double wellConditionedErrorLevel = 0.00001;
  // Empty for the likelihood target, else the label of the leave-one-out criterion.
  std::string crossValidationLabel;
  // Negative: all parameters; otherwise the one parameter searched (for the log).
  int64_t parameterIndex = -1;
};

struct HyperparameterSearchResult {
  linalg::Vector point;
  // The part of the evaluation budget left over.
  int64_t leftover = 0;
};

// The step, value and gradient tolerances of the options, each multiplied by
// 5^(acceleration - 1); the other fields keep their defaults.
HyperparameterSearchSettings readHyperparameterSearchTolerances(const toolbox::options::OptionsMap& options);

// The evaluation budgets the GP factory gives each start for an acceleration level;
// level 5 takes those of level 4.
void accelerationBudgets(int acceleration, int64_t& maxEvaluations, int64_t& maxLineSearchEvaluations);

// Searches from start. Lines go to the root log of the callback (none without one); the
// callback's watch ends the search at the current point.
HyperparameterSearchResult conjugateGradientSearch(HyperparameterSearchTarget& target, const linalg::Vector& start,
                                                   const HyperparameterSearchSettings& settings,
                                                   ProgressCallback* callback);

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
