#pragma once
// The empirical large-deviation rate function of a sample entry:
// I(y) = sup_λ (λ·y − Λ(λ)), Λ(λ) = log((1/m) Σ_i exp(λ·ξ_i)) over the entry's samples ξ_i.
// The supremum solves ∇Λ(λ) = y, found by Newton-Raphson; targets outside the convex hull of
// the samples (where the supremum is infinite) get a large finite value growing with the
// distance to the mean instead.

#include "opt/rdo/NewtonRaphson.h"

#include <Eigen/Core>

namespace qx {
namespace opt {

class RDOSampleEntry;

namespace RDOmisc {

double cumulantGenerating(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda);
void cumulantGradient(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda, Eigen::VectorXd& gradient);
// Writes the upper triangle (diagonal included) of ∇²Λ(λ) + 2.220446049250313e-12·I.
void cumulantHessian(const RDOSampleEntry& samples, const Eigen::VectorXd& lambda, Eigen::MatrixXd& hessian);

// The rate of the target y (one value per observable of the entry, objectives first).
double rateFunction(const RDOSampleEntry& samples, const Eigen::VectorXd& y, double tolerance);

// The moment equations ∇Λ(λ) − y = 0 of one rate-function evaluation.
class RateFunctionHelper : public NewtonRaphsonInterface {
 public:
  RateFunctionHelper(const RDOSampleEntry* samples, const Eigen::VectorXd* y) : samples_(samples), y_(y) {}
  int dimension() const override { return static_cast<int>(y_->size()); }
  bool isJacobianSymmetric() const override { return true; }
  bool evaluate(const Eigen::VectorXd& lambda, Eigen::VectorXd& F, GradientCache& cache) override;
  bool jacobian(const Eigen::VectorXd& lambda, Eigen::MatrixXd& J, GradientCache& cache) override;

 private:
  const RDOSampleEntry* samples_;
  const Eigen::VectorXd* y_;
};

}  // namespace RDOmisc
}  // namespace opt
}  // namespace qx
