#pragma once
// Affine maps of responses for the criteria: LinearCDFTransform is the distribution of
// a·Y + b for a distribution of Y, and LinearSBOCriterionTransform presents a criterion over
// responses mapped as a_i·y_i + b_i, so that callers holding responses in the problem's units
// can use a criterion stated in its own. Targets are in the transformed units and pass
// unchanged. Every derivative stays a derivative by the untransformed responses (their values,
// means and sigmas, or the wrapped distributions' own parameters).
//
// Weights must be positive and finite, and offsets as many as weights: construction refuses
// anything else with InvalidProblem. Inputs of another length than the weights are refused
// with Exception.

#include "opt/sbo/CDFInterface.h"
#include "opt/solverapi/SBOCriterionInterface.h"

#include <memory>

namespace qx::opt {

class LinearCDFTransform : public CDFInterface {
 public:
  LinearCDFTransform(std::shared_ptr<CDFInterface> distribution, double scale, double shift);

  QX_CDF_SUPPORT_OPERATIONS
  QX_CDF_OPERATIONS

 private:
  std::shared_ptr<CDFInterface> distribution;
  double scale;
  double shift;
};

namespace sbocriteria {

class LinearSBOCriterionTransform : public SBOCriterionInterface {
 public:
  LinearSBOCriterionTransform(std::shared_ptr<SBOCriterionInterface> criterion, Eigen::VectorXd weights,
                              Eigen::VectorXd offsets);

  QX_SBO_CRITERION_OPERATIONS

 private:
  Distributions mapped(const Distributions& distributions) const;
  Eigen::VectorXd mapped(const Eigen::VectorXd& values) const;
  Eigen::VectorXd mappedSigmas(const Eigen::VectorXd& sigmas) const;
  // Entry i of each given output times a_i.
  void rescale(Eigen::VectorXd* first, Eigen::VectorXd* second = nullptr) const;

  std::shared_ptr<SBOCriterionInterface> criterion;
  Eigen::VectorXd weights;
  Eigen::VectorXd offsets;
};

}  // namespace sbocriteria
}  // namespace qx::opt
