/*
 * Edits the input domain of a layered model by building new layers and leaving the given model as
 * it was. Adding a box or an ellipsoid validates the arguments, builds one limit and passes it to
 * addLimit, which takes an output clipping off and puts it back on top. Joining and cutting out
 * balls reach below the clipping by recursion instead. Removal walks inwards until it meets a
 * limited-input layer, then rebuilds the layers it came through. During that walk a null result
 * means that nothing changed, which lets composite models keep their untouched parts.
 */
#include "tarn/common/surgery/InputDomainEditing.h"

#include "tarn/common/limits/InputLimit.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/SurgerySupport.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

using namespace surgery;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Called first in each public function, before the model is dereferenced. The functions that
// recurse repeat it for the inner model of each layer.
void requireModel(const SomeFunction* model) {
  if (!model) nullPointer("NULL pointer to the model is given.");
}

// A value cast from outside the enumeration, such as 2, matches no case and ends in the refusal.
// wrongArgument must not return, because no value follows it.
LimitedInputFunction::LogicalOperation logicalOperation(CombineOp operation) {
  switch (operation) {
    case CombineAnd:
      return LimitedInputFunction::And;
    case CombineOr:
      return LimitedInputFunction::Or;
  }
  wrongArgument("Invalid or unsupported mode of operation is given.");
}

// The range is half open: with 2 inputs, 0 and 1 pass while -1 and 2 are refused. It has to run
// before the index is used on the bounds or the centre.
void checkCategorical(int64_t i, int64_t inputs) {
  if (i < 0 || i >= inputs)
    wrongArgument(
        (qv::toolbox::text::classicFormat("Invalid categorical variable index: %1% is out of [0, %2%) range.") % i %
         inputs)
            .str());
}

// Puts limit (one-limit domain) on the model: below its clipping, joined by operation with a
// domain the model has already.
SomeFunction* addLimit(const SomeFunction* model, const std::shared_ptr<model_domain::InputLimit>& limit,
                       LimitedInputFunction::LogicalOperation operation, const linalg::IndexVector& categorical) {
  // The formula refers to limits by position, so its one entry 0 names the only limit in the list.
  const LimitedInputFunction::Limits limits{limit};
  const linalg::IndexVector formula(1, 0);
  // The inner model is already held by a shared pointer and goes into the new layer without
  // cloning. Only the clipping is made anew, with its old bounds.
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model)) {
    const Shared limited =
        share(LimitedInputFunction::create(clipping->innerModel(), operation, limits, formula, categorical));
    return reclip(*clipping, limited);
  }
  // A bare pointer gives no ownership to share, so the result holds a clone of the model and does
  // not depend on the caller keeping the original.
  return LimitedInputFunction::create(shareClone(*model), operation, limits, formula, categorical);
}

// Recursive, and without a copy when nothing changed: resetBelow needs the null to tell an
// untouched part from a rebuilt one.
SomeFunction* resetNested(const SomeFunction* m) { return resetInputDomain(m, true, false); }

// The layer recreated around the inner model with its domain reset; null when unchanged.
SomeFunction* resetBelow(const SomeFunction* model) {
  // A copy of the model's list of shared pointers, so putting rebuilt parts into it leaves the
  // model's own list alone.
  std::vector<Shared> list;
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model)) {
    list = cep->function()->components();
    return replaceRebuilt(list, resetNested) ? HDA2::ConcatenatedErrorPredictor::createWrapped(list, true) : nullptr;
  }
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    list = cat->components();
    return replaceRebuilt(list, resetNested) ? HDA2::ConcatenatedFunction::create(list) : nullptr;
  }
  // The balls stay: the old function is handed over with the new inner model, and only what lies
  // below is replaced.
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model)) {
    const Shared inner = share(resetNested(balls->innerModel().get()));
    return inner ? PuncturedBallsFunction::create(inner, balls) : nullptr;
  }
  if (const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model)) {
    list = classes->classModels();
    return replaceRebuilt(list, resetNested)
               ? DiscreteClassesFunction::create(classes->mode(), classes->categoricalInputs(), classes->signatures(),
                                                 list)
               : nullptr;
  }
  if (const auto* projected = dynamic_cast<const ProjectedInputFunction*>(model)) {
    // Held by unique_ptr because projectInputs takes the inner model over by move, as
    // transformOutputs does below.
    std::unique_ptr<SomeFunction> inner(resetNested(projected->innerModel().get()));
    return inner ? projectInputs(projected->projection(), std::move(inner)) : nullptr;
  }
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(model)) {
    std::unique_ptr<SomeFunction> inner(resetNested(transformed->innerModel().get()));
    return inner ? transformOutputs(std::move(inner), transformed->transformations()) : nullptr;
  }
  if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(model)) {
    const Shared inner = share(resetNested(encoding->innerModel().get()));
    return inner ? InputsEncodingWrapper::create(inner, encoding->parameters(), false) : nullptr;
  }
  // Clipping and limited-input layers were handled by the caller, so what arrives here has no
  // inner model that this search walks into.
  return nullptr;
}

}  // namespace

// The checks run in a fixed order: model, operation, sizes, then each categorical index, so an
// index is used only once the bounds are known to have one entry per input. With bounds {0, 0} and
// {1, 5} and categorical {1}, the box becomes [0, 1] for input 0 and (-inf, inf) for input 1.
SomeFunction* addBoxInputLimit(const SomeFunction* model, const linalg::Vector& lower, const linalg::Vector& upper,
                               CombineOp operation, const linalg::IndexVector& categorical) {
  requireModel(model);
  const auto logical = logicalOperation(operation);
  const int64_t inputs = model->sizeX();
  if (lower.size != inputs || upper.size != inputs)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Unconformed dimensionality of the lower bounds (%1%), upper bounds (%2%) and model "
                       "input (%3%).") %
                   lower.size % upper.size % inputs)
                      .str());
  linalg::Vector lo = lower;
  linalg::Vector hi = upper;
  bool copied = false;
  for (int64_t k = 0; k < categorical.size; ++k) {
    checkCategorical(categorical[k], inputs);
    const int64_t i = categorical[k];
    const double a = lo[i];
    const double b = hi[i];
    // Left as given: both bounds infinite or NaN and not crossed.
    const bool open = (std::isinf(a) || std::isnan(a)) && (std::isinf(b) || std::isnan(b)) && !(a > b);
    if (open) continue;
    // lo and hi may still share their buffers with the caller's vectors, so both are cloned once,
    // before the first write. When no bound has to change, nothing is cloned.
    if (!copied) {
      lo = lower.clone();
      hi = upper.clone();
      copied = true;
    }
    lo[i] = -kInf;
    hi[i] = kInf;
  }
  const std::shared_ptr<model_domain::InputLimit> box(model_domain::InputLimit::createBox(lo, hi));
  return addLimit(model, box, logical, categorical);
}

SomeFunction* addEllipsoidInputLimit(const SomeFunction* model, const linalg::Vector& centre,
                                     const linalg::Matrix& quadratic, CombineOp operation,
                                     const linalg::IndexVector& categorical) {
  requireModel(model);
  const auto logical = logicalOperation(operation);
  const int64_t inputs = model->sizeX();
  // Only the number of rows is compared here. A matrix with the right rows but a wrong width goes
  // on to createUnitEllipsoid, which refuses it.
  if (centre.size != inputs || quadratic.rows != inputs)
    wrongArgument((qv::toolbox::text::classicFormat(
                       "Unconformed dimensionality of the ellipsoid center point (%1%), quadratic matrix "
                       "(%2%, %3%) and model input (%4%).") %
                   centre.size % quadratic.rows % quadratic.cols % inputs)
                      .str());
  linalg::Vector c = centre;
  bool copied = false;
  for (int64_t k = 0; k < categorical.size; ++k) {
    checkCategorical(categorical[k], centre.size);
    const int64_t i = categorical[k];
    // A coordinate that is not finite is left as given, so a repeated index costs nothing and does
    // not cause a clone by itself.
    if (!std::isfinite(c[i])) continue;
    // Same rule as for the box: the caller's centre may share its buffer with c and must be cloned
    // before the first write.
    if (!copied) {
      c = centre.clone();
      copied = true;
    }
    c[i] = std::numeric_limits<double>::quiet_NaN();
  }
  const std::shared_ptr<model_domain::InputLimit> ellipsoid(
      model_domain::InputLimit::createUnitEllipsoid(c, quadratic));
  return addLimit(model, ellipsoid, logical, categorical);
}

// Clipping and encoding layers are taken off one at a time, in whatever order they are nested, and
// rebuilt around the result. Below an encoding the source's domain therefore applies to the
// encoded inputs, not the raw ones.
SomeFunction* combineInputDomain(const SomeFunction* model, const SomeFunction* source, CombineOp operation) {
  requireModel(model);
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model))
    return reclip(*clipping, share(combineInputDomain(clipping->innerModel().get(), source, operation)));
  if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(model))
    return InputsEncodingWrapper::create(share(combineInputDomain(encoding->innerModel().get(), source, operation)),
                                         encoding->parameters(), false);
  // Checked before source is looked at, so an invalid operation is refused even when source would
  // add nothing.
  const auto logical = logicalOperation(operation);
  std::unique_ptr<SomeFunction> copy(model->clone());
  // A null source casts to null and gives the plain copy. Only the outermost layer of source
  // counts: a domain below a clipping is not found.
  const auto* domain = dynamic_cast<const LimitedInputFunction*>(source);
  if (!domain) return copy.release();
  // Limits, formula and categorical inputs are taken over together, since the formula refers to
  // that list of limits. The source's inner model is not used.
  return LimitedInputFunction::create(Shared(std::move(copy)), logical, domain->limits(), domain->formula(),
                                      domain->categoricalInputs());
}

SomeFunction* excludeBallsFromValidityDomain(const SomeFunction* model, const linalg::Matrix& centres,
                                             const linalg::Vector& radii, const linalg::Vector& normalization,
                                             const linalg::IndexVector& categorical) {
  requireModel(model);
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model))
    return reclip(*clipping, share(excludeBallsFromValidityDomain(clipping->innerModel().get(), centres, radii,
                                                                  normalization, categorical)));
  return PuncturedBallsFunction::create(PuncturedBallsFunction::Punctured, shareClone(*model), centres, radii,
                                        normalization, categorical);
}

// A clipping is looked through even when recursive is false. The other layers and the composite
// models are entered only when it is true.
SomeFunction* resetInputDomain(const SomeFunction* model, bool recursive, bool cloneIfUnchanged) {
  requireModel(model);
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model)) {
    const Shared inner = share(resetInputDomain(clipping->innerModel().get(), recursive, cloneIfUnchanged));
    if (inner) return reclip(*clipping, inner);
    return cloneIfUnchanged ? model->clone() : nullptr;
  }
  // The search ends here, so a further domain deeper inside this inner model would stay. The
  // result is a clone because the caller owns it while the given model keeps its inner part.
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(model)) return limited->innerModel()->clone();
  if (recursive)
    if (SomeFunction* rebuilt = resetBelow(model)) return rebuilt;
  return cloneIfUnchanged ? model->clone() : nullptr;
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
