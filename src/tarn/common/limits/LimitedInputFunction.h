#pragma once
// A model function that limits its inner model to an input domain: input limits (boxes
// and ellipsoids) joined by a postfix formula. Inside the domain every question goes to
// the inner model unchanged; outside, the answers are quiet NaN and calc returns false.
//
// The class derives from none of the optional interfaces: it carries their operations as
// members that query the inner model on every call, and is always handed out inside the
// wrapper stack (FunctionWrappers.h) that offers exactly the interfaces of its inner model.
// Every operation that makes one (create, clone, load, decomposition, the copies that
// replace the inner model) goes through that stack factory. Nothing changes after
// construction; limits, the inner model and the index vectors are shared, never copied.
//
// Domain formula, read left to right with a stack of truth values: an entry i >= 0 pushes
// whether the point lies in limit i, -1 joins the top two by and, -2 by or, -3 negates the
// top. The domain is published among the named parameters as input constraints. The domain test also understands early
// exits that pop nothing: -4 (-5) stops inside when the top is true (false), -6 (-7) stops outside when the top is true
// (false).

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/LayerMembers.h"
#include "tarn/model/ModelParameters.h"
#include "tarn/model/SomeFunction.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class LimitedInputFunction : public SomeFunction, public GeneralSomeFunctionParameters, public RebuildableLayer {
 public:
  enum LogicalOperation : int64_t { And = -1, Or = -2, Not = -3 };
  using Limits = std::vector<std::shared_ptr<model_domain::InputLimit>>;

  // Takes the parts as given and checks nothing; called by the layers of the wrapper
  // stacks. program is the form of formula that the domain test runs.
  LimitedInputFunction(const std::shared_ptr<SomeFunction>& inner, const Limits& limits,
                       const linalg::IndexVector& formula, const linalg::IndexVector& program,
                       const linalg::IndexVector& categorical);
  ~LimitedInputFunction() override;

  LimitedInputFunction(const LimitedInputFunction&) = delete;
  LimitedInputFunction& operator=(const LimitedInputFunction&) = delete;

  // Limits model to the domain of limits and formula; when model limits its inputs
  // already, the two domains are joined by operation (And or Or) into one layer around
  // the inner model. Categorical input indices are sorted and made unique (none given:
  // those of a limited model). An empty limit list gives model's own clone. The caller
  // owns the result.
  static SomeFunction* create(const std::shared_ptr<SomeFunction>& model, LogicalOperation operation,
                              const Limits& limits, const linalg::IndexVector& formula,
                              const linalg::IndexVector& categorical);
  // Limits model to the domain of templateModel as it is. The caller owns the result.
  static LimitedInputFunction* create(const std::shared_ptr<SomeFunction>& model,
                                      const LimitedInputFunction* templateModel);

  const std::shared_ptr<SomeFunction>& innerModel() const { return inner_; }

  // RebuildableLayer: the same domain around another inner model of the input count.
  const std::shared_ptr<SomeFunction>& layerInnerModel() const override { return inner_; }
  SomeFunction* rebuildLayer(const std::shared_ptr<SomeFunction>& inner) const override { return create(inner, this); }
  const Limits& limits() const { return limits_; }
  const linalg::IndexVector& formula() const { return formula_; }
  const linalg::IndexVector& program() const { return program_; }
  const linalg::IndexVector& categoricalInputs() const { return categorical_; }

  // SomeFunction. In batches, the points inside the domain go to the inner model's batch;
  // the others get NaN.
  QV_LAYER_FUNCTION_OVERRIDES

  // The inner model's named parameters with the domain added as input constraints: each
  // limit's polynomial description (categorical inputs left out), joined by the formula.
  std::unique_ptr<GeneralModelParameters> createParametersCollection() const override;

  // Whether the point lies in the domain; each limit is tested at most once.
  bool isInsideDomain(const double* x, int64_t incx) const;

  // Members behind the optional interfaces of the stacks.
  QV_LAYER_SMOOTHING_MEMBERS
  bool isSmoothed() const;
  QV_LAYER_HESSIAN_MEMBERS
  QV_LAYER_ERROR_PREDICTION_MEMBERS
  // errorPrediction at count points, the points inside the domain by the inner predictor's
  // batch.
  QV_LAYER_ERROR_PREDICTION_BATCH_MEMBERS
  QV_LAYER_ERROR_PREDICTOR_INFO_MEMBERS
  QV_LAYER_TUNABLE_PARAMETERS_MEMBERS
  void exportModel(AlienCodeGenerator& generator) const;
  QV_LAYER_DECOMPOSITION_MEMBERS
  QV_LAYER_PROBABILITY_SIZES_MEMBERS
  QV_LAYER_PROBABILITY_MEMBERS

  // The infix text of the formula from the condition text of every limit: operators from
  // operators (codes -1, -2, -3), lineBreak inserted after each operator of the top-level
  // chain.
  std::string renderInfixFormula(const std::vector<std::string>& conditions, const std::string& lineBreak,
                                 const std::map<int64_t, std::string>& operators) const;

 private:
  // The stack over another inner model with this object's domain.
  LimitedInputFunction* rewrap(const std::shared_ptr<SomeFunction>& inner) const;

  std::shared_ptr<SomeFunction> inner_;
  Limits limits_;
  linalg::IndexVector formula_;
  linalg::IndexVector program_;
  linalg::IndexVector categorical_;
};

// A parameters record of the sizes whose categorical inputs are those with a non-empty
// level vector; null unless both sizes are positive and levels is empty or has sizeX
// vectors.
std::unique_ptr<GeneralModelParameters> createGeneralModelParameters(int64_t sizeX, int64_t sizeF,
                                                                     const std::vector<linalg::Vector>& levels);
// Order of vectors: the shorter first; of equal sizes, compared from the last element to
// the first, a NaN before any number and two NaN equal.
bool vectorLess(const linalg::Vector& a, const linalg::Vector& b);

namespace details {
struct Capabilities;
// The wrapper stack over LimitedInputFunction that carries exactly the layers of layers
// (FunctionWrappers.h), whatever inner offers.
LimitedInputFunction* makeLimitedInputStack(const Capabilities& layers, const std::shared_ptr<SomeFunction>& inner,
                                            const LimitedInputFunction::Limits& limits,
                                            const linalg::IndexVector& formula, const linalg::IndexVector& program,
                                            const linalg::IndexVector& categorical);
// The wrapper stack over LimitedInputFunction that offers exactly the interfaces of inner.
LimitedInputFunction* makeLimitedInputStack(const std::shared_ptr<SomeFunction>& inner,
                                            const LimitedInputFunction::Limits& limits,
                                            const linalg::IndexVector& formula, const linalg::IndexVector& program,
                                            const linalg::IndexVector& categorical);
// The form of a domain formula that the domain test runs.
linalg::IndexVector compileDomainFormula(const linalg::IndexVector& formula);
}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
