#pragma once
// The maximal-value criterion Q(y) = max_i y_i over independent responses. One response
// answers with its own distribution's closed forms, two Gaussian responses with the closed
// form of their maximum, and more through the criterion integrals; the probability that the
// maximum lies below a target is the product of the responses' distribution functions.
//
// The Gaussian mean and deviation are kept in a small per-thread cache (the acquisition
// problem asks for the mean and then for the deviation at the same point), which never changes
// a result. All operations may run on several threads at once; the integrals use up to
// threadCount worker threads of their own, joined before an operation returns.

#include "opt/solverapi/SBOCriterionInterface.h"

#include <memory>
#include <utility>

namespace qx::opt::sbocriteria {

class MaximalValue : public SBOCriterionInterface {
 public:
  explicit MaximalValue(bool forceIntegration = false);
  ~MaximalValue() override;

  // The integration workers: threadCountFor the machine's logical processors (the integrals'
  // split follows this count, so machines with one or two logical processors split less).
  int getThreadCount() const { return threadCount; }
  // min(2, P / 2 rounded to the nearest integer, halves to even): 0 for one processor, 1 for
  // two, 2 for three and more.
  static int threadCountFor(unsigned logicalProcessors);

  QX_SBO_CRITERION_OPERATIONS

  // Mean and deviation of the maximum of independent Gaussians, with the four gradients
  // (mean by means and by sigmas, deviation by means and by sigmas) when `gradients` is given.
  struct MomentGradients {
    Eigen::VectorXd dMeanDMeans, dMeanDSigmas, dDeviationDMeans, dDeviationDSigmas;
  };
  std::pair<double, double> gaussianMaximumMoments(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                                   MomentGradients* gradients) const;
  // The same through the calling thread's cache of its eight latest results; each wanted
  // output is resized to n.
  std::pair<double, double> cachedGaussianMoments(const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                                                  Eigen::VectorXd* dMeanDMeans, Eigen::VectorXd* dMeanDSigmas,
                                                  Eigen::VectorXd* dDeviationDMeans,
                                                  Eigen::VectorXd* dDeviationDSigmas) const;
  // The number of moment computations the calling thread's cache has held since it began.
  long long cacheMisses() const;

 private:
  // The single-response Gaussian expectations: slot 14 with the exact kernel, 17 with the
  // robust one.
  double gaussianExpectation(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                             Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas, bool robust) const;

  struct Caches;

  int threadCount;
  bool forceIntegration;
  std::unique_ptr<Caches> caches;
};

}  // namespace qx::opt::sbocriteria
