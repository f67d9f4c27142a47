#pragma once
// A model function that evaluates an inner model on a linear projection of its inputs:
// for a point x it forms z = P x and answers what the inner model answers at z; gradients,
// accuracy-estimate gradients and Hessians are carried back through P by the chain rule.
// P (n rows by m columns) is typically a rotation onto the directions along which a model
// changes (gradientsBasedRotationMatrix computes one), so that the inner model works in
// the reduced coordinates while callers keep the original inputs.
//
// The class derives from SomeFunction alone and carries the operations of the optional
// interfaces as plain members; it is always handed out inside the wrapper stack that
// offers exactly the interfaces of its inner model (smoothing, Hessian, one error
// predictor, tunable parameters, C# export, decomposition). Every operation that makes a
// projected function (create, clone, load, decomposition, the copies that replace the
// inner model) goes through that probe. Nothing changes after construction; P is shared
// by every function derived from this one.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class ProjectedInputFunction : public SomeFunction {
 public:
  // Keeps P (sharing its storage) and one share of inner; checks nothing. Called by the
  // layers of the wrapper stacks.
  ProjectedInputFunction(const linalg::Matrix& projection, const std::shared_ptr<SomeFunction>& inner);
  ~ProjectedInputFunction() override;

  ProjectedInputFunction(const ProjectedInputFunction&) = delete;
  ProjectedInputFunction& operator=(const ProjectedInputFunction&) = delete;

  // The projected function of inner over P, owned by the caller, or null when no
  // projection is needed: P has no rows or no columns, or P is square and no entry of it
  // differs from the identity's by tolerance or more (an entry counts as differing by 1
  // when it differs at all). A null inner model or a row count of P other than inner's
  // input count is refused. inner is adopted only when a function is returned; otherwise
  // the caller still owns it.
  static SomeFunction* create(const linalg::Matrix& projection, SomeFunction* inner, double tolerance);

  // The directions along which the outputs of model change, from its gradients at the
  // rows of points (weighted when weights are given and not all equal): the eigenvectors
  // of the weighted sum of gradient outer products, as rows ordered by decreasing
  // eigenvalue, those whose eigenvalue is not above threshold times the largest dropped.
  // Points where the model reports a failed evaluation are left out; no points give an
  // empty matrix. The model is evaluated on the worker pool, from several threads at once.
  static linalg::Matrix gradientsBasedRotationMatrix(const SomeFunction& model, const linalg::Matrix& points,
                                                     const linalg::Vector& weights, double threshold);

  const linalg::Matrix& projection() const { return projection_; }
  const std::shared_ptr<SomeFunction>& innerModel() const { return inner_; }

  // SomeFunction. Batches: the projected points in one batch of the inner model, each
  // point the bits of calc.
  QV_LAYER_FUNCTION_OVERRIDES

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_SMOOTHING_MEMBERS
  bool isSmoothed() const;
  QV_LAYER_HESSIAN_MEMBERS
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  QV_LAYER_ERROR_PREDICTOR_INFO_MEMBERS
  QV_LAYER_TUNABLE_PARAMETERS_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS

 private:
  // z = P x into z (n values).
  void project(const double* x, int64_t incx, double* z) const;
  // dfdx = G P in the layout of order, G being count rows of n derivatives (F-major).
  void projectGradient(const double* G, int64_t count, double* dfdx, int64_t lddfdx, GradientOutputOrder order) const;
  // The single error predictor of the inner model; refused when it has none.
  const SomeErrorPredictor& innerPredictor() const;

  linalg::Matrix projection_;
  std::shared_ptr<SomeFunction> inner_;
};

namespace details {
// The wrapper stack over ProjectedInputFunction that offers exactly the interfaces of
// inner among smoothing, Hessian, one error predictor, tunable parameters, export and
// decomposition. The caller owns the result.
ProjectedInputFunction* makeProjectedInputStack(const linalg::Matrix& projection,
                                                const std::shared_ptr<SomeFunction>& inner);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
