#pragma once
// What the two feasibility adapters (FeasibilityAdapter over an adapter with constraints,
// NLPfeasibilityAdapter with slack variables over an NLP adapter) keep alike: their own
// current point, box and row bounds, the resolution and tolerances, and the Jacobian of the
// rows cached at the current point. The box and the row bounds are handed out under the
// bounds and constraint-bounds locks (shared); resolution and tolerances are set once at
// construction. The Jacobian getter holds the constraint-gradients lock upgradeable, upgrades
// to fill it and computes it from a copy of the current point taken under the point lock.
// Defined for NLPHessiansLayer in FeasibilityLayer.cpp.

#include "opt/adapter/NLPAdapterInterface.h"
#include "opt/nlp/NLPHessiansLayer.h"

namespace qx::opt {

template <class Base>
class FeasibilityLayer : public Base {
 public:
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override { return resolution_; }
  ConstVectorPtr variablesTolerance() override { return variablesTolerance_; }
  ConstVectorPtr currentPoint() override;

  ConstVectorPtr constraintsLowerTolerances() override { return lowerTolerances_; }
  ConstVectorPtr constraintsUpperTolerances() override { return upperTolerances_; }
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  // Without framed gradients, the cached Jacobian at the current point; else computed.
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out,
                                    const DiffParameters& parameters) override;
  ConstGradientPtr constraintsGradients() override;

 protected:
  // The Jacobian of the rows at x in this adapter's form.
  virtual void computeJacobian(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& parameters) = 0;

  VectorPtr point_;
  VectorPtr lower_;
  VectorPtr upper_;
  ConstVectorPtr resolution_;
  ConstVectorPtr variablesTolerance_;
  ConstVectorPtr lowerTolerances_;
  ConstVectorPtr upperTolerances_;
  VectorPtr constraintsLower_;
  VectorPtr constraintsUpper_;
  bool jacobianValid_ = false;
  std::shared_ptr<GradientMatrix> jacobian_;
};

extern template class FeasibilityLayer<NLPHessiansLayer>;

}  // namespace qx::opt
