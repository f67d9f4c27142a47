#pragma once
// Iterative cross-validation over random subsets: the points are shuffled (from a seed, in
// an order that depends only on the set of points), cut into subsets that differ in size
// by at most one, the larger first, and session k holds out subset k. Between sessions
// only the rows of the next subset are exchanged with the top rows.
//
// In the pooled mode the references, predictions and weights of all held-out points are
// kept in one pool, allocated at beginValidation, and the statistics are computed once
// over it; when the pool cannot be allocated (and it is not to be retained) the
// validation falls back to per-session statistics combined by the weighted upper
// quartile. In the session modes each session's statistics fill one column per statistic,
// a session without a model keeping NaN there and weighing nothing.

#include "linalg/IndexVector.h"
#include "linalg/Vector.h"
#include "tarn/cv/IterativeCrossValidationBase.h"

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class IterativeCrossValidationSimple : public IterativeCrossValidationBase {
 public:
  struct Partition {
    linalg::IndexVector permutation;  // n point indices
    linalg::IndexVector bounds;       // subsets + 1 offsets into the permutation
  };

  // Checks the sample and returns a copy of the supplementary data (buffers shared), empty
  // for null (WrongArgumentException on sizes that do not conform).
  static SupplementaryData preprocessCreate(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                            const SupplementaryData* supplementary);
  // preprocessCreate, then the validation over the prepared data.
  static std::unique_ptr<IterativeCrossValidationSimple> create(const linalg::Matrix& inputs,
                                                                const linalg::Matrix& outputs,
                                                                const SupplementaryData* supplementary);

  IterativeCrossValidationSimple(const linalg::Matrix& inputs, const linalg::Matrix& outputs,
                                 const SupplementaryData& prepared);

  void setPartitioning(unsigned int subsets, unsigned int sessions) override;
  int auxiliaryQuery() override { return 0; }
  void beginValidation() override;
  bool finishTrainingSession(const SomeFunction* model) override;
  void finalizeValidation(std::unique_ptr<ValidationResult>& result) override;

  // The shuffled order and the subset bounds for the current seed.
  virtual Partition makeRandomPartition(unsigned int subsets);

  // Exchanges rows [first, first + length) with rows [second, second + length), pair by
  // pair; nothing for an empty matrix or equal ranges. Ranges outside the matrix are
  // refused (WrongArgumentException).
  static void swapRanges(int64_t first, int64_t second, int64_t length, linalg::Matrix& matrix);

 protected:
  // Row r of the result is row rows[r] of m (an empty m stays empty).
  static linalg::Matrix pickRows(const linalg::IndexVector& rows, const linalg::Matrix& m);
  int64_t sessionsToRun() const;
  bool weightsGiven() const { return supplementary.weights.size > 0; }
  bool noiseGiven() const {
    return supplementary.outputNoiseVariance.rows > 0 && supplementary.outputNoiseVariance.cols > 0;
  }
  void releasePool();

  linalg::Vector sessionWeights;
  std::vector<linalg::Matrix> sessionStatistics;
  linalg::Matrix pooledInputs;
  linalg::Matrix pooledOutputs;
  linalg::Matrix pooledPredictions;
  linalg::Matrix pooledWeights;
  linalg::Matrix pooledProbabilities;
  linalg::IndexVector probabilitySizes;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
