#pragma once
// One basic approximator of an HDA model: an initial pool of kernel collections (sigmoids,
// radial basis functions, linear functions), each tuned on its own by the RPROP phase and,
// where it applies, the HP-algorithm phase, and scored on the validation part; the kernels
// of the whole pool pruned by regressor selection; the selected model trained again (its
// output layer and, unless training was stopped, its inner parameters) and given static
// smoothing data. Weighted samples tune the inner parameters without their weights and fit
// the output layer with them.

#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

class LinearRegressionTrainer;

// The basic approximator of the problem, owned by the caller: a basic approximator (in
// its smoothable form when smoothing data exists) or, when no kernel is kept, the constant
// mean model with "/RSM/SurfaceType" = "constant". Records "/HDA/OUT/OptimalError",
// "/HDA/OUT/BasicApproximator/Regularization" and, for unequal weights,
// "/Out/SupplementaryDataUsed" = "PointsWeight" in the problem's results.
SomeFunction* trainBasicApproximator(ApproximationProblemDefinition& problem);
// Linear functions of the inputs with an output layer fitted on the whole sample; records
// "/HDA/OUT/OptimalError" (and the weights report). Owned by the caller.
SomeFunction* trainLinearApproximator(ApproximationProblemDefinition& problem);

class BasicApproximatorFactory {
 public:
  // The results of the factory go to the problem, which must outlive the factory.
  explicit BasicApproximatorFactory(ApproximationProblemDefinition& problem);

  // Sigmoids ("/HDA/HDA/~NumberOfSimpleSigmoids" of them), radial basis functions
  // ("/HDA/HDA/~NumberOfRBF") and linear functions ("/HDA/UseLinearFunctions"), in that
  // order, each tuned on a copy of the problem and added with its validation error. False
  // when a phase ended by a stop, the time limit or the goal (no further kind is built).
  bool createInitialPool(ApproximationProblemDefinition& problem);
  // Appends the function; when its error is below the best so far (NaN never is) only its
  // kernels become selected, else its kernels start unselected. A null function is
  // ignored.
  void addToPool(const std::shared_ptr<SomeFunction>& function, double error);
  // Regressor selection over the joined pool, on the training part checked against the
  // validation part, or on the whole sample without validation; with
  // "/HDA/HDA/DontOptimizeInitialModel" every kernel is kept instead.
  void optimizePool(ApproximationProblemDefinition& problem, bool noValidation);
  // The selected kernels with a fitted output layer, their inner parameters tuned when
  // trainInner, with static smoothing data when smooth; the constant mean model when none
  // is selected. Owned by the caller.
  SomeFunction* trainSelectedModel(ApproximationProblemDefinition& problem, bool trainInner, bool smooth);

  const std::vector<std::shared_ptr<SomeFunction>>& pool() const { return pool_; }
  const std::vector<bool>& selection() const { return selection_; }
  // Replaces the pool by the functions, every kernel selected.
  void resetPool(const std::vector<std::shared_ptr<SomeFunction>>& functions);
  // Keeps the marked kernels only (one flag per output of the pool, in pool order).
  void select(const std::vector<bool>& selection) { selection_ = selection; }

 private:
  ApproximationProblemDefinition& problem_;
  std::vector<std::shared_ptr<SomeFunction>> pool_;
  std::vector<bool> selection_;
  double bestError_;
};

// The RPROP phase and, when it applies, the HP-algorithm phase of a trainer, labelled by
// the tag ("(tag)" and "(tag,HP)"; "(HP)" without one); error receives the validation
// error of the last phase that improved the model. True when a phase ended by a stop, the
// time limit or the goal. Why the HP-algorithm does not apply goes to the problem's log.
bool tunePhases(LinearRegressionTrainer& trainer, const ApproximationProblemDefinition& problem, const std::string& tag,
                double& error);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
