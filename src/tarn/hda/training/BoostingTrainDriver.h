#pragma once
// Boosting of basic approximators: phase n + 1 is trained on the shifted targets
// (n + 1) y - (f_1 + ... + f_n), so that the equal-weight average of the phases fits y; the
// sample is split again into training and test rows before every phase. Phases go on while
// the average improves (by the factor "/HDA/minBoostImprove" over the previous phase) and
// the goal is not reached.

#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

namespace HDA2 {

// The working data of boosting: a deep copy of the problem's sample (its training rows,
// then its test rows) whose outputs hold the current targets. After the phases f_1 … f_n
// the targets are (n + 1) y - (f_1 + ... + f_n): each update adds y - f(x) to every row,
// evaluating only the newest phase, and splits the sample again.
class BoostingTargets {
 public:
  // Refuses an unconformed problem ("Unconformed train dataset").
  explicit BoostingTargets(const ApproximationProblemDefinition& problem);

  // Adds y - f(x) to the targets of every row (in parallel; f must allow concurrent calc
  // calls), then splits the sample again with the options (the generator draws a random
  // partitioning).
  void update(const SomeFunction& f, const toolbox::options::OptionsMap& options,
              const std::shared_ptr<random_generator>& generator, const std::shared_ptr<ProgressCallback>& progress);

  SplittedDataset& data() { return data_; }
  // Row i of the data's full sample is row rowMap()[i] of the copy made at construction.
  const std::vector<int64_t>& rowMap() const { return rowMap_; }

 private:
  SplittedDataset data_;
  linalg::Matrix baseOutputs_;
  std::vector<int64_t> rowMap_;
};

// With kernels requested and "/HDA/MaxPhaseCount" above 1: boosting from the initial model
// (trained first, by bagging when its condition holds, unless it is given and kept).
// Otherwise the bagged approximator (when bagging applies and the initial model is not to
// be kept), a clone of the initial model, or one basic approximator. Records
// "/HDA/OUT/PhaseCount" (the phases of the best average) and "/HDA/OUT/OptimalError"; the
// tuple size of bagging is dropped once the result has several phases. Errors are those
// of the unshifted whole sample. Refuses unconformed or empty parts ("Unconformed train
// dataset"). Owned by the caller.
SomeFunction* createBasicApproximatorWithBoosting(ApproximationProblemDefinition& problem,
                                                  const std::shared_ptr<SomeFunction>& initial, bool keepInitialModel);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
