#pragma once
// The common part of the iterative cross-validations: the sample, its a priori statistics
// (every relative error is taken against the whole learning sample), the settings, the
// working copies whose first rows hold the current session's held-out points, and the
// checks, views and per-point evaluation the concrete validations share.
//
// The training part of a session is the row range [t, n) of the working copies with
// t = min(max(n - 2, 0), s), s the number of held-out rows: never empty, it overlaps the
// held-out rows when s > n - 2.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "tarn/cv/IterativeCrossValidation.h"
#include "tarn/model/Sample.h"
#include "tarn/statistics/AprioryStatistics.h"

#include <cstdint>

namespace qv {
namespace k4core {
namespace model {

class ProbabilisticFunction;

class IterativeCrossValidationBase : public IterativeCrossValidation {
 public:
  enum MODE : int { INITIALIZATION = 0, TRAINING_SESSION = 1 };

  void setMissingValueMarker(double marker) override;
  void setRandomSeed(unsigned int seed) override;
  void setRetainedData(int flags) override;
  void finalStatisticsMode(int mode) override;
  bool readLearningData(int type, linalg::Matrix& out) const override;
  void prepareTrainingOptions(toolbox::options::OptionsMap& options) override;

  // Refuses a mode other than 0 or 1 (WrongArgumentException), then a state other than
  // the mode (WrongUsageException).
  void validateMode(int mode) const;
  // 1 <= subsets <= points, 1 <= sessions <= subsets (WrongArgumentException).
  void validatePartitioning(unsigned int subsets, unsigned int sessions) const;
  // The model must exist and fit the sample; with a missing-value marker it must accept
  // missing inputs (WrongArgumentException).
  void validateApproximator(const SomeFunction* model) const;
  // The inputs (of the sample's width) with every element equal to the marker replaced by
  // NaN: shared when there is no marker or no such element, else a copy.
  linalg::Matrix reconstructMissingValues(const linalg::Matrix& inputs) const;

 protected:
  IterativeCrossValidationBase(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                               const SupplementaryData& supplementary);

  // The held-out rows [0, s) of a working copy, and its training part.
  static linalg::Matrix heldOutRows(const linalg::Matrix& work, int64_t s);
  linalg::Matrix trainingRows(const linalg::Matrix& work) const;
  int64_t heldOutCount() const;

  // The model's values at the rows of inputs into the rows of predictions (preset to
  // NaN) from one batch evaluation; when the batch throws, one point per task on the
  // worker pool, and a point whose evaluation throws keeps NaN.
  static void predictPoints(const SomeFunction& model, const linalg::Matrix& inputs, linalg::Matrix& predictions);
  // The same for the class probabilities of all outputs (totalSizeP per row).
  static void predictProbabilities(const ProbabilisticFunction& model, const linalg::Matrix& inputs,
                                   linalg::Matrix& probabilities);

  linalg::Matrix inputs;
  linalg::Matrix outputs;
  SupplementaryData supplementary;
  statistics::AprioryStatistics aprioryStatistics;
  uint32_t subsetCount = 0;
  uint32_t sessionCount = 0;
  uint32_t seed = 0;
  double missingValueMarker;
  int retainedData = 0;
  int finalMode = POOLED;
  linalg::Matrix workInputs;
  linalg::Matrix workOutputs;
  linalg::Matrix workNoise;
  linalg::Matrix workWeights;
  linalg::IndexVector subsetBounds;
  int session = -1;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
