#pragma once
// A model function that limits each output of an inner model to [lower, upper]: a value
// outside is replaced by the nearer bound and its derivatives by zero; a NaN value and a
// value on a bound pass unchanged. Accuracy estimates of outputs whose value lies outside
// the bounds become NaN. An infinite bound leaves that side free.
//
// The class derives from none of the optional interfaces; it is always handed out inside
// the wrapper stack that offers exactly those interfaces of its inner model that clipping
// passes on (smoothing, one error predictor, tunable parameters, export, decomposition).
// Hessians, class probabilities and training samples are never offered. Nothing changes
// after construction except the shared inner model's parameters.

#include "linalg/Vector.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ClippedOutputFunction : public SomeFunction, public GeneralSomeFunctionParameters {
 public:
  // Stores the parts as given; called by the layers of the wrapper stacks only.
  ClippedOutputFunction(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lower,
                        const linalg::Vector& upper);
  ~ClippedOutputFunction() override;

  ClippedOutputFunction(const ClippedOutputFunction&) = delete;
  ClippedOutputFunction& operator=(const ClippedOutputFunction&) = delete;

  // Clips model's outputs to the bounds; an empty vector leaves that side free. A bound
  // may be infinite on its own side only; NaN is refused; crossed bounds are swapped (on
  // copies). Null when no bound is finite. The caller owns the result.
  static ClippedOutputFunction* create(const std::shared_ptr<SomeFunction>& model, const linalg::Vector& lower,
                                       const linalg::Vector& upper);

  const std::shared_ptr<SomeFunction>& innerModel() const { return inner_; }
  const linalg::Vector& lowerBounds() const { return lower_; }
  const linalg::Vector& upperBounds() const { return upper_; }
  // Whether some lower (upper) bound is finite.
  bool hasLowerBounds() const;
  bool hasUpperBounds() const;

  // SomeFunction. Batches are the inner model's, each valid point's values then
  // clipped as calc clips them.
  QV_LAYER_FUNCTION_OVERRIDES

  // The inner model's named parameters with the bounds added as output constraints.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_SMOOTHING_MEMBERS
  bool isSmoothed() const;
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  // errorPrediction at count points from the inner predictor's batch and, for the points
  // whose estimates a bound can touch, one batch of the inner values.
  QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS
  QV_LAYER_ERROR_PREDICTOR_INFO_MEMBERS
  QV_LAYER_TUNABLE_PARAMETERS_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS

 private:
  // Clips one point's values (and zeroes the gradient rows of the clipped ones).
  void clip(double* f, int64_t incf, double* dfdx, int64_t lddfdx, GradientOutputOrder order) const;
  // Whether a finite bound meets an estimate of the point that is a number.
  bool boundsMatter(const double* errors, int64_t incErrors, const double* gradients, int64_t ldGradients,
                    GradientOutputOrder order) const;
  // NaN for the estimates of the outputs whose values lie outside their bounds; NaN for all.
  void boundEstimates(const double* values, double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
                      GradientOutputOrder order) const;
  void undefinedEstimates(double* errors, int64_t incErrors, double* gradients, int64_t ldGradients,
                          GradientOutputOrder order) const;
  std::shared_ptr<SomeFunction> inner_;
  linalg::Vector lower_;
  linalg::Vector upper_;
};

namespace details {
// The wrapper stack over ClippedOutputFunction that offers the interfaces of inner that
// clipping passes on; the bounds are complete (one entry per output). Caller owns it.
ClippedOutputFunction* makeClippedOutputStack(const std::shared_ptr<SomeFunction>& inner, const linalg::Vector& lower,
                                              const linalg::Vector& upper);
}  // namespace details

namespace codegen {
// indent + "const double " + name + " = doubleQNAN();", without a line end.
std::string declareNaNConstant(const char* name, const char* indent);
}  // namespace codegen

}  // namespace model
}  // namespace k4core
}  // namespace qv
