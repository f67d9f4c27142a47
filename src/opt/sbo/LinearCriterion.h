#pragma once
// The linear acquisition criterion Q(y) = Σ w_i·y_i over independent responses. Its mean is
// the weighted sum of the response means and its deviation sqrt(Σ (w_i·s_i)²); the
// probability and the expected improvement below a target T are those of a normal variable
// with that mean and deviation, at z = (T − mean) / deviation. Inputs whose length differs
// from the number of weights are refused with Exception.

#include "opt/solverapi/SBOCriterionInterface.h"

namespace qx::opt::sbocriteria {

class Linear : public SBOCriterionInterface {
 public:
  explicit Linear(Eigen::VectorXd weights);

  const Eigen::VectorXd& getWeights() const { return weights; }

  QX_SBO_CRITERION_OPERATIONS

 private:
  // The measure at z = (T − m)/σ of the distributions' combination: value(z, σ) gives the
  // result and the factors of the deviation's and the mean's gradients that make each wanted
  // gradient. An unusable z gives NaN and leaves the outputs untouched.
  struct Measure {
    double value, bySigma, byMean;
  };
  template <class MeasureAt>
  double distributionMeasure(double target, const Distributions& distributions, Eigen::VectorXd* dFirst,
                             Eigen::VectorXd* dSecond, MeasureAt measureAt) const;
  // The deviation s (gradient by sigmas into dSigmas), the mean μ (gradient by means into
  // dMeans) and z = (T − μ)/s of the Gaussian forms.
  double gaussianScore(double target, const Eigen::VectorXd& means, const Eigen::VectorXd& sigmas,
                       Eigen::VectorXd* dMeans, Eigen::VectorXd* dSigmas, double& s) const;
  void checkLength(Eigen::Index n) const;

  Eigen::VectorXd weights;
};

}  // namespace qx::opt::sbocriteria
