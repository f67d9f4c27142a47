#pragma once
// The variable bounds of a single-objective adapter that keeps its own copy of them: the
// variable types, the box, the resolution and the tolerance. Types and box are handed out
// under the bounds lock (shared); resolution and tolerance are set once at construction
// and handed out as they are. The NLP adapters with their own quasi-Newton approximations
// and their own bounds derive from this layer and fill it in their constructors.
//
// NLPRowBoundsLayer adds the row bounds and linearity of an adapter that keeps its own copy
// of those as well: handed out under the constraint-bounds lock (shared), with the answers
// of an adapter without rows while constraintsNumber() is 0.

#include "opt/nlp/NLPHessiansLayer.h"

#include <Eigen/Core>

namespace qx::opt {

class NLPBoundsLayer : public NLPHessiansLayer {
 public:
  VariableTypesPtr variablesTypes() override;
  VectorPtr lowerBounds() override;
  VectorPtr upperBounds() override;
  ConstVectorPtr variablesResolution() override { return variablesResolution_; }
  ConstVectorPtr variablesTolerance() override { return variablesTolerance_; }

 protected:
  // Own copies of the source's types, box, resolution and tolerance, read in that order.
  void copyVariableBounds(AdapterCoordinatesInterface& source);
  // Own copies of the given ones.
  void setVariableBounds(const VariableTypes& types, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                         const Eigen::VectorXd& resolution, const Eigen::VectorXd& tolerance);

  VariableTypesPtr variablesTypes_;
  VectorPtr lowerBounds_;
  VectorPtr upperBounds_;
  ConstVectorPtr variablesResolution_;
  ConstVectorPtr variablesTolerance_;
};

class NLPRowBoundsLayer : public NLPBoundsLayer {
 public:
  ConstVectorPtr constraintsLowerBounds() override;
  ConstVectorPtr constraintsUpperBounds() override;
  VectorPtr mutableConstraintsLowerBounds() override;
  VectorPtr mutableConstraintsUpperBounds() override;
  ConstLinearityTypesPtr constraintsLinearity() override;

 protected:
  VectorPtr constraintsLowerBounds_;
  VectorPtr constraintsUpperBounds_;
  ConstLinearityTypesPtr constraintsLinearity_;
};

}  // namespace qx::opt
