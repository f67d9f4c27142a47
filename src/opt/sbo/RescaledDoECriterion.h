#pragma once
// A design-of-experiments criterion seen through the optimizer's rescaled coordinates: the
// designs it is given are mapped to the problem's own coordinates (and clipped into its box)
// before they reach the criterion it adapts; every other question goes to that criterion
// unchanged, except the distance statistics, which keep the base answer −1 (the criterion's
// distances are in the problem's coordinates, not in the optimizer's).

#include "opt/solverapi/DoECriterionInterface.h"

#include <memory>

namespace qx::opt {

class CoordinatesRescalingWrapper;

class RescaledDoECriterion : public DoECriterionInterface {
 public:
  // Throws Exception for a null criterion or wrapper.
  RescaledDoECriterion(std::shared_ptr<DoECriterionInterface> inner,
                       std::shared_ptr<CoordinatesRescalingWrapper> wrapper);

  double evaluate(const Eigen::VectorXd& x, double value, double error, int32_t responseIndex) override;
  void updateMetric(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, double tolerance) override;
  int32_t dataSize() const override;
  void addUndefinedPoint(const DesignArchiveEntry& entry) override;
  int32_t undefinedPointsCount() const override;
  bool isTrustable(double value) const override;
  bool isEmpty() const override;

  const std::shared_ptr<DoECriterionInterface>& inner() const { return inner_; }

 private:
  Eigen::VectorXd toUser(const Eigen::VectorXd& x) const;

  std::shared_ptr<DoECriterionInterface> inner_;
  std::shared_ptr<CoordinatesRescalingWrapper> wrapper_;
};

}  // namespace qx::opt
