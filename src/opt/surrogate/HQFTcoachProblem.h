#pragma once
// The problem by which the hierarchical model's coach tunes the newest level of one output:
// its variables are the level's correlator parameters and amplitude (only the amplitude
// unless the training is fine), its objective the negative log-likelihood of the output's
// data under the output's total correlation extended by the level, plus, in fine training, a
// penalty that keeps the correlator parameters near their start. The nested optimizer may
// evaluate it from several threads at once; each thread keeps its own level matrices.

#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/surrogate/HQFTcoach.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include "opt/common/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qx::opt {

class HQFTcoach::HQFTcoachProblem : public UserProblemInterface, public UserProgressInterface {
 public:
  // One thread's matrices of the level: H (designs × sample) of the correlations between the
  // level's designs and the sample points, the level kernel and its factorization (empty
  // when it failed).
  struct Overlap {
    Eigen::MatrixXd crossCorrelations;
    Eigen::MatrixXd kernel;
    std::shared_ptr<Factorization> factorization;
  };

  // The bound and reference vectors (the whole tuning vector) and the prior factor belong to
  // the caller and must outlive the problem.
  HQFTcoachProblem(std::shared_ptr<HQFTparameters> parameters, std::shared_ptr<HQFTparameters::Sigma> sigma,
                   std::shared_ptr<const Correlator> correlator, std::shared_ptr<InterruptInterface> interruptor,
                   const Eigen::VectorXd* lowerBounds, const Eigen::VectorXd* upperBounds,
                   const Eigen::VectorXd* reference, const double* priorFactor, bool fineTraining);
  ~HQFTcoachProblem() override;

  int32_t variablesCount() override;
  bool isIntegerRelaxed() override { return false; }
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  bool evaluateObjectivesUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool evaluateConstraintsUncertainty(const double*, double*, const int32_t*) override { return false; }
  bool querySupport() override { return false; }
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*) override {}
  bool watch(bool flag = false, bool force = false) override;

  // The criterion at a whole tuning vector; NaN on any failure.
  double objective(const Eigen::VectorXd& x);
  // The calling thread's level matrices under the tuning vector x, kept for its next call;
  // empty (and dropped) when the level kernel cannot be factorized.
  std::shared_ptr<Overlap> computeOverlap(const Eigen::VectorXd& x);

  // The whole tuning vector of the best value seen (empty before the first evaluation).
  Eigen::VectorXd bestPoint();
  double bestValue();
  // Prepares a new start: no best point, best value FLT_MAX, every thread's matrices
  // released.
  void restart();

 private:
  struct ThreadOverlap {
    uint64_t generation = 0;
    std::shared_ptr<Overlap> overlap;
  };
  std::shared_ptr<Overlap>& threadOverlap();

  std::shared_ptr<HQFTparameters> parameters_;
  std::shared_ptr<HQFTparameters::Sigma> sigma_;
  std::shared_ptr<const Correlator> correlator_;
  std::shared_ptr<InterruptInterface> interruptor_;
  const Eigen::VectorXd* lowerBounds_;
  const Eigen::VectorXd* upperBounds_;
  const Eigen::VectorXd* reference_;
  const double* priorFactor_;
  int32_t fineTraining_;
  PerThreadValue<ThreadOverlap> overlaps_;
  std::atomic<uint64_t> overlapGeneration_{0};
  Eigen::VectorXd bestPoint_;
  double bestValue_ = 0.0;
  qx::opt::SharedMutex bestMutex_;
};

}  // namespace qx::opt
