#pragma once
// The objectives of a stochastic problem's reformulation, estimated per thread from one
// repeated evaluation of the underlying problem over the sample: the sample means of the K
// objectives, or, for the mean-variance type, the mean and the dispersion of the first
// objective. One sample may be left out (the leave-one-out estimates of the statistics);
// the per-sample responses of the last point are kept so that repeated requests and
// leave-one-out variants cost no evaluation.
//
// Any thread may estimate; each thread keeps its own last evaluation.

#include "opt/common/Logger.h"
#include "opt/common/PerThreadValue.h"
#include "opt/common/UserProblemInterface.h"
#include "opt/stochastic/StochasticLayout.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace qx::opt {

class ObjectiveEstimator {
 public:
  // The thread's last evaluation.
  struct Storage {
    std::vector<double> point;  // the first n coordinates
    bool full = false;          // all objectives were evaluated
    Eigen::MatrixXd samples;    // R × N: column j holds the random responses of sample j
    Eigen::VectorXd means;      // R
  };

  // The layout must outlive the estimator.
  ObjectiveEstimator(const StochasticLayout& layout, std::shared_ptr<UserProblemInterface> problem, LoggerPtr logger,
                     LoggerDataPtr loggerData);

  // R, the random responses kept per sample: 1 for the mean-variance type, else K.
  int32_t responses() const;
  // The K reformulated objectives at the reformulated point x into out. full evaluates every
  // objective, else only the cheap ones (the expensive ones read 0). skipIndex in [0, N)
  // leaves that sample out (ignored below two samples). samplesIo and meansIo, when given,
  // supply the per-sample responses (when they have R rows) or receive them. False, with
  // NaN outputs, when an underlying response was undefined.
  bool defineFunctions(const double* x, double* out, bool full, int skipIndex, Eigen::MatrixXd* samplesIo,
                       Eigen::VectorXd* meansIo);

 private:
  // out from stored per-sample responses.
  void fromSamples(const Storage& s, double* out, int skipIndex) const;
  bool evaluate(const double* x, Storage& s, double* out, bool full, int skipIndex);

  const StochasticLayout& layout_;
  const std::shared_ptr<UserProblemInterface> problem_;
  LoggerPtr logger_;
  LoggerDataPtr loggerData_;
  PerThreadValue<Storage> storage_;
};

}  // namespace qx::opt
