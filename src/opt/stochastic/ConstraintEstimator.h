#pragma once
// The constraints of a stochastic problem's reformulation, estimated per thread from one
// repeated evaluation of the underlying constraints over the sample: the sample mean of
// each expectation constraint, the violation share of each expensive chance constraint,
// and for each chance side the smoothed estimate psi over its sorted sample distances. One
// sample may be left out; the per-sample data of the last point are kept. The least
// violating design met in full evaluations is remembered.
//
// Any thread may estimate; each thread keeps its own last evaluation.

#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/stochastic/ChanceEstimator.h"
#include "opt/stochastic/StochasticLayout.h"

#include <Eigen/Core>

#include <memory>
#include <mutex>
#include <vector>

namespace qx::opt {

// The largest of (lower − v)/max(1, |lower|) and (v − upper)/max(1, |upper|) over the
// entries: negative when every value lies strictly inside its bounds.
double maximalRelativeViolation(const double* values, const double* lower, const double* upper, int count);

class ConstraintEstimator {
 public:
  using Sides = std::vector<std::vector<SideSample>>;
  struct Storage {
    std::vector<double> point;  // the first n coordinates
    bool full = false;
    Eigen::MatrixXd samples;  // nE × N: the expectation values (1 or 0 for expensive chances) per sample
    Sides sides;              // nS vectors of N sorted distances; rank of position k: sorted position of sample k
    Eigen::VectorXd means;    // nE
    uint64_t generation = 0;  // of the C-scalings the side distances were built with
  };
  struct Design {
    std::vector<double> point;
    std::vector<double> values;
  };

  // The layout and the chance estimator must outlive the estimator.
  ConstraintEstimator(const StochasticLayout& layout, std::shared_ptr<UserProblemInterface> problem,
                      ChanceEstimator& chances, LoggerPtr logger, LoggerDataPtr loggerData);

  // The m' reformulated constraints at the reformulated point x into out. full evaluates
  // every underlying constraint, else only the cheap ones (the others read 0). skipIndex in
  // [0, N) leaves that sample out (ignored below two samples). The three storages, when all
  // given and of the problem's shape, supply the per-sample data; else, when given, they
  // receive them. chanceEstimates and chanceFrequencies, when given, receive the nS sides'
  // smoothed violation probabilities and violation frequencies (without skipIndex). False,
  // with NaN outputs, when an underlying value was undefined.
  bool defineConstraints(const double* x, double* out, bool full, bool updateStatistics, int skipIndex,
                         Eigen::MatrixXd* samplesIo = nullptr, Sides* sidesIo = nullptr,
                         Eigen::VectorXd* meansIo = nullptr, double* chanceEstimates = nullptr,
                         double* chanceFrequencies = nullptr);
  // The least violating design of the full evaluations so far; false when there is none.
  bool mostFeasible(Design& design, double& violation) const;

 private:
  // True when the storage holds an evaluation of x usable for the request; else prepares it.
  bool prepare(const double* x, bool full, Storage& w) const;
  bool evaluate(const double* x, Storage& w, double* out, bool full, int skipIndex);
  void fromStorage(const Storage& w, double* out, int skipIndex) const;
  void recordFeasibility(const double* x, const double* out);

  const StochasticLayout& layout_;
  const std::shared_ptr<UserProblemInterface> problem_;
  ChanceEstimator& chances_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  PerThreadValue<Storage> storage_;
  mutable std::mutex feasibleMutex_;
  double bestViolation_ = 3.4028234663852886e38;
  Design mostFeasible_;
};

}  // namespace qx::opt
