/*
 * Joins the error predictors of separate components into predictors for the whole multi-output
 * function. Creation first checks that the components agree, then builds one joint predictor per
 * shared index and wraps the result in the stack layers the function supports. An estimate walks
 * over the components, each writing its own output's slot, while values, gradients and generated
 * code are delegated to the wrapped function. Only that function is stored; loading and cloning go
 * back through creation, which derives the predictors from the components again.
 */
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"

#include "linalg/Exceptions.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/blackbox/UnsafeBlackboxComponentFunction.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <limits>
#include <optional>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {

using Predictor = ComponentwiseBlackboxBasedErrorPredictor;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ties the signature to the loader during static initialization. save writes the signature held by
// this object, so the two cannot drift apart.
const FunctionLoader registration(signatures::ComponentwiseBlackboxBasedErrorPredictor_V1, &Predictor::loadVersion1);

// Each refusal in createStrict ends here with the same message. Being noreturn, it lets the code
// after a check use the checked pointers without a further branch.
[[noreturn]] void unsupported() {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Error prediction does not supported by underlying function"));
}

// A null argument gives null, like a function without error prediction, so callers need one test
// for both.
const SomeFunctionWithErrorPrediction* withErrors(const SomeFunction* f) {
  return dynamic_cast<const SomeFunctionWithErrorPrediction*>(f);
}

// The blackbox must serve every component: the model's inputs and one output per
// component at least.
void checkBlackbox(const SomeFunction& blackbox, const SomeFunction& model) {
  // The input count must match exactly, while spare outputs are accepted because component i reads
  // output i only. For a model with 3 inputs and 2 outputs, blackboxes of 3 by 2 and 3 by 5 pass;
  // 3 by 1 and 4 by 2 are refused.
  if (blackbox.sizeX() != model.sizeX() || blackbox.sizeF() < model.sizeF())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The blackbox has %1% inputs and %2% outputs (%3% inputs and at least %4% outputs "
                                    "expected)") %
                                blackbox.sizeX() % blackbox.sizeF() % model.sizeX() % model.sizeF())
                                   .str()));
}

// Error predictor j of the joint model: output i is estimated by component i's own
// predictor j.
class ErrorPredictorDetailsImpl : public Predictor::ErrorPredictorDetails {
 public:
  // Name and description are copied, and the shared pointer keeps the function and its components
  // alive for as long as the predictor exists.
  ErrorPredictorDetailsImpl(const Predictor::Function& function, int64_t index, const std::string& name,
                            const std::string& description, int flags)
      : function_(function), index_(index), name_(name), description_(description), flags_(flags) {}

  const std::string& name() const override { return name_; }
  const std::string& description() const override { return description_; }
  int flags() const override { return flags_; }
  const ErrorPredictorInfo& info() const override { return *this; }
  int64_t sizeX() const override { return function_->sizeX(); }
  int64_t sizeF() const override { return function_->sizeF(); }

  void calc(const double* x, int64_t incx, double* ae, int64_t incae, double* dae, int64_t lddae,
            GradientOutputOrder order) const override {
    evaluate(nullptr, x, incx, ae, incae, dae, lddae, order);
  }
  void calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx, double* ae, int64_t incae,
                        double* dae, int64_t lddae, GradientOutputOrder order) const override {
    evaluate(blackbox, x, incx, ae, incae, dae, lddae, order);
  }

 private:
  void evaluate(const SomeFunction* blackbox, const double* x, int64_t incx, double* ae, int64_t incae, double* dae,
                int64_t lddae, GradientOutputOrder order) const {
    // The view lives on the stack of this call, so calls running at the same time do not share its
    // component index. The blackbox is checked before the loop, and a refused one leaves ae and
    // dae untouched.
    std::optional<UnsafeBlackboxComponentFunction> view;
    if (blackbox) {
      checkBlackbox(*blackbox, *function_);
      view.emplace(blackbox, 0);
    }
    const int64_t n = sizeX();
    // In F-major order the gradient of output i starts at i * lddae with adjacent elements;
    // otherwise it starts at i with elements lddae apart. With lddae 5, the derivative of output 2
    // by input 1 is at 11 or at 7. A component can be given the same order and lddae, since its
    // one-output block has the same layout from its own start.
    const int64_t componentStride = order == GradientFMajor ? lddae : 1;
    const int64_t elementStride = order == GradientFMajor ? 1 : lddae;
    const uint64_t j = static_cast<uint64_t>(index_);
    const auto& components = function_->components();
    for (std::size_t k = 0; k < components.size(); ++k) {
      const int64_t i = static_cast<int64_t>(k);
      // Null means the caller does not want that result, and it has to stay null for the
      // component; adding an offset to it would turn it into a bogus address.
      double* aei = ae ? ae + i * incae : nullptr;
      double* daei = dae ? dae + i * componentStride : nullptr;
      const SomeFunction* c = components[k].get();
      if (view) {
        if (const auto* based = dynamic_cast<const BlackboxBasedFunctionWithErrorPrediction*>(c)) {
          // One view serves all components, so it must be pointed at output i before component i
          // evaluates through it.
          view->componentIndex = i;
          based->getBlackboxBasedErrorPredictor(j).calcWithBlackbox(&*view, x, incx, aei, incae, daei, lddae, order);
          continue;
        }
      }
      // Also taken when a blackbox was given but the component has no blackbox-based form: it then
      // gives its ordinary estimate.
      if (const SomeFunctionWithErrorPrediction* e = withErrors(c)) {
        e->getErrorPredictor(j).calc(x, incx, aei, incae, daei, lddae, order);
        continue;
      }
      // createStrict refuses components without predictors, so this is a fallback. NaN marks the
      // estimate as unknown, where skipping the slot would leave the caller's old numbers in it.
      if (aei) *aei = kNaN;
      if (daei)
        for (int64_t m = 0; m < n; ++m) daei[m * elementStride] = kNaN;
    }
  }

  Predictor::Function function_;
  int64_t index_;
  std::string name_;
  std::string description_;
  int flags_;
};

// The flags must stand in the same order as the wrapper types in the template list, as each flag
// switches the wrapper at its position. They come from the dynamic type of the wrapped function,
// so the joint model shows an interface only when the function does.
Predictor* makeStack(const Predictor::Function& function, const Predictor::Predictors& predictors) {
  const bool tunable = dynamic_cast<const SomeFunctionTunableParameters*>(function.get()) != nullptr;
  const bool samples = dynamic_cast<const TrainingSampleExtractor*>(function.get()) != nullptr;
  return details::makeLayerStack<Predictor, SomeFunctionTunableParametersWrapper, TrainingSampleExtractorWrapper>(
      {tunable, samples}, function, predictors);
}

Predictor* createStrict(const Predictor::Function& function) {
  const auto& components = function->components();
  // This has to come first, because front() below needs at least one component.
  if (components.empty()) unsupported();
  for (const auto& c : components)
    if (!c) unsupported();
  const SomeFunctionWithErrorPrediction* first = withErrors(components.front().get());
  if (!first) unsupported();
  // Component 0 sets the standard. A shared count of zero passes the checks and gives a joint
  // model without predictors.
  const uint64_t count = first->size();
  for (std::size_t k = 1; k < components.size(); ++k) {
    const SomeFunctionWithErrorPrediction* e = withErrors(components[k].get());
    if (!e || e->size() != count) unsupported();
    for (uint64_t j = 0; j < count; ++j) {
      const SomeErrorPredictor& a = first->getErrorPredictor(j);
      const SomeErrorPredictor& b = e->getErrorPredictor(j);
      // Comparing with component 0 alone is enough, since equality carries over to the other
      // pairs. Descriptions are left out on purpose of the comparison: they may differ between
      // components.
      if (a.info().flags() != b.info().flags() || a.info().name() != b.info().name() || a.sizeX() != b.sizeX())
        unsupported();
    }
  }
  Predictor::Predictors predictors;
  for (uint64_t j = 0; j < count; ++j) {
    const ErrorPredictorInfo& info = first->getErrorPredictor(j).info();
    // Name and description are those of component 0. The per-output bit is added to the common
    // flags because output i gets its own estimate from component i.
    predictors.push_back(
        std::make_shared<ErrorPredictorDetailsImpl>(function, static_cast<int64_t>(j), info.name(), info.description(),
                                                    info.flags() | ErrorPredictorInfo::kPerOutputEstimates));
  }
  return makeStack(function, predictors);
}

}  // namespace

ComponentwiseBlackboxBasedErrorPredictor::ComponentwiseBlackboxBasedErrorPredictor(const Function& function,
                                                                                   const Predictors& predictors)
    : function_(function), predictors_(predictors) {}

ComponentwiseBlackboxBasedErrorPredictor::~ComponentwiseBlackboxBasedErrorPredictor() = default;

SomeFunction* ComponentwiseBlackboxBasedErrorPredictor::create(const Function& function, bool strict) {
  // Tested outside the try block, so a null function throws even when strict is false.
  if (!function) QV_THROW(ex::NullPointerException());
  try {
    return createStrict(function);
  } catch (const std::exception&) {
    // Without strict, any standard exception raised while joining, not just the refusals above,
    // leads to the fallback below.
    if (strict) throw;
  }
  // The caller will own the returned object while function belongs to shared pointers, so a copy
  // is handed out and not the function itself.
  return function->clone();
}

SomeFunction* ComponentwiseBlackboxBasedErrorPredictor::createFromComponents(
    const ComponentwiseBlackboxBasedFunction::Components& components, bool strict) {
  // The new function goes straight into a shared pointer, which frees it if create throws.
  const Function function(ComponentwiseBlackboxBasedFunction::create(components));
  return create(function, strict);
}

SomeFunction* ComponentwiseBlackboxBasedErrorPredictor::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  // The nested object can only be read after this object's own header, in the order save wrote
  // them.
  const std::shared_ptr<SomeFunction> stored(SomeFunction::load(stream));
  const auto* function = dynamic_cast<const ComponentwiseBlackboxBasedFunction*>(stored.get());
  if (!function)
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(
                 "The stored componentwise error predictor does not hold a componentwise function."));
  // The components are shared pointers and outlive the loaded object they came from. Strict
  // creation makes stored components that no longer match an error; otherwise the load would
  // quietly return a model without estimates.
  return createFromComponents(function->components(), true);
}

void ComponentwiseBlackboxBasedErrorPredictor::save(vex::qx::IFile* stream) const {
  // The wrapped function writes its own header and data right after this one. The predictors are
  // not written, so anything added to them that the components cannot supply would be lost on
  // loading.
  beginObjectSave(stream, registration.signature);
  function_->save(stream);
}

const ComponentwiseBlackboxBasedErrorPredictor::ErrorPredictorDetails&
ComponentwiseBlackboxBasedErrorPredictor::predictor(uint64_t index) const {
  // The index is unsigned, so a negative value converted by a caller becomes huge and fails the
  // same test. With 2 predictors, 0 and 1 are valid and 2 throws.
  if (index >= predictors_.size())
    QV_THROW(linalg::IndexOutOfBounds() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("Error predictor index %1% is out of valid bounds [0, %2%).") %
                  index % predictors_.size())
                     .str()));
  return *predictors_[index];
}

const SomeErrorPredictor& ComponentwiseBlackboxBasedErrorPredictor::getErrorPredictor(uint64_t index) const {
  return predictor(index);
}

const BlackboxBasedErrorPredictor& ComponentwiseBlackboxBasedErrorPredictor::getBlackboxBasedErrorPredictor(
    uint64_t index) const {
  return predictor(index);
}

// Components with error prediction are replaced by their stripped forms, the others are shared
// with this model and not copied. The caller owns the new function.
SomeFunction* ComponentwiseBlackboxBasedErrorPredictor::removeErrorPrediction() const {
  ComponentwiseBlackboxBasedFunction::Components plain;
  for (const auto& c : function_->components()) {
    if (const SomeFunctionWithErrorPrediction* e = withErrors(c.get()))
      plain.emplace_back(e->removeErrorPrediction());
    else
      plain.push_back(c);
  }
  return ComponentwiseBlackboxBasedFunction::create(plain);
}

SomeFunction::VariableInfo ComponentwiseBlackboxBasedErrorPredictor::variableInfo(VariableCausality causality,
                                                                                  int64_t index) const {
  return function_->variableInfo(causality, index);
}

int64_t ComponentwiseBlackboxBasedErrorPredictor::sizeX() const { return function_->sizeX(); }

int64_t ComponentwiseBlackboxBasedErrorPredictor::sizeF() const { return function_->sizeF(); }

bool ComponentwiseBlackboxBasedErrorPredictor::calc(const double* x, int64_t incx, double* f, int64_t incf,
                                                    double* dfdx, int64_t lddfdx, GradientOutputOrder order) const {
  return function_->calc(x, incx, f, incf, dfdx, lddfdx, order);
}

bool ComponentwiseBlackboxBasedErrorPredictor::calcWithBlackbox(const SomeFunction* blackbox, const double* x,
                                                                int64_t incx, double* f, int64_t incf, double* dfdx,
                                                                int64_t lddfdx, GradientOutputOrder order) const {
  return function_->calcWithBlackbox(blackbox, x, incx, f, incf, dfdx, lddfdx, order);
}

// Each component is cloned before joining, so parameters written to the copy do not reach this
// model. Strict creation turns a failed join into an exception, where the lenient mode would
// return a copy without estimates.
SomeFunction* ComponentwiseBlackboxBasedErrorPredictor::clone() const {
  ComponentwiseBlackboxBasedFunction::Components copies;
  for (const auto& c : function_->components()) copies.emplace_back(c->clone());
  return createFromComponents(copies, true);
}

std::string ComponentwiseBlackboxBasedErrorPredictor::writeHRF(HRFWriter& writer) const {
  return function_->doWriteHRF(writer, true);
}

void ComponentwiseBlackboxBasedErrorPredictor::exportModel(AlienCodeGenerator& generator) const {
  function_->doExportModel(generator, true);
}

std::vector<std::shared_ptr<SomeFunction>> ComponentwiseBlackboxBasedErrorPredictor::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  // Selection is left to the wrapped function, ungrouped, so the components come back with their
  // own error prediction. For a group they are joined again; creation is lenient here, and
  // components that cannot share predictors give a plain function. An empty selection is returned
  // as it is.
  std::vector<std::shared_ptr<SomeFunction>> selection = function_->decomposeModelOutputs(outputs, false);
  if (grouped && !selection.empty()) return {std::shared_ptr<SomeFunction>(createFromComponents(selection, false))};
  return selection;
}

// The parameter members ask the wrapped function at run time. If it has no tunable parameters the
// count is zero, reading leaves destination as it was, and the Jacobian callback is not called.
int64_t ComponentwiseBlackboxBasedErrorPredictor::tunableParametersCount() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(function_.get());
  return t ? t->tunableParametersCount() : 0;
}

void ComponentwiseBlackboxBasedErrorPredictor::readAllParameters(double* destination, int64_t increment) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(function_.get()))
    t->readAllParameters(destination, increment);
}

// The wrapped function is shared, so new parameter values are also seen by anyone else who holds
// it; work on a clone to avoid that.
void ComponentwiseBlackboxBasedErrorPredictor::writeAllParameters(const double* source, int64_t increment) {
  if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(function_.get())) t->writeAllParameters(source, increment);
}

void ComponentwiseBlackboxBasedErrorPredictor::calculateParametersJacobian(const double* x, int64_t incx,
                                                                           linalg::SparseBlockMatrixCallback& jacobian,
                                                                           GradientOutputOrder order,
                                                                           const double* outputs,
                                                                           int64_t incOutputs) const {
  if (const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(function_.get()))
    t->calculateParametersJacobian(x, incx, jacobian, order, outputs, incOutputs);
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
