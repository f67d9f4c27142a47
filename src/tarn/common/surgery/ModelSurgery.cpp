/*
 * Rebuilds trained models by finding out the concrete class of each layer with dynamic_cast,
 * recursing into what it wraps and putting the layer back around the new inner model. Splitting
 * goes down to a concatenation and re-wraps its parts on the way up, slicing per-output data such
 * as bounds by a running output offset; joining does the reverse and gathers the clippings into
 * one outer clipping. Export reduction strips interfaces first and writes the mask into copied
 * calculators last. Models returned as raw pointers belong to the caller, while unchanged inner
 * models are shared, so code here must copy before it writes, except in
 * propagateCodeReductionFlags, which writes in place.
 */
#include "tarn/common/surgery/ModelSurgery.h"

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedErrorPredictor.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/layers/RebuildableLayer.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/SurgerySupport.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/SparseGPCalculator.h"
#include "tarn/gp/VariationalGPCalculator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

using namespace surgery;

namespace {

namespace ex = ::qv::toolbox::exception;
const double kInf = std::numeric_limits<double>::infinity();

// A null part counts as zero outputs, so running offsets pass over it without a shift.
int64_t outputsOf(const Shared& m) { return m ? m->sizeF() : 0; }

// Tells whether a range of bounds restricts anything: infinite entries mean an unbounded output.
// For (-inf, 0, inf), from 0 with count 1 gives false and with count 2 gives true.
bool anyFinite(const linalg::Vector& v, int64_t from, int64_t count) {
  for (int64_t i = from; i < from + count; ++i)
    if (std::isfinite(v[i])) return true;
  return false;
}

// Replaces every non-null part by wrap(part).
template <class Wrap>
void wrapParts(ModelList& parts, Wrap wrap) {
  // Null entries stay null and keep their place, so positions in the list still match the
  // components.
  for (Shared& part : parts)
    if (part) part = Shared(wrap(part));
}

// The components that a concatenation of whatever kind holds; false when model is none.
bool concatenationComponents(const SomeFunction* model, ModelList& parts) {
  // The error predictor keeps its parts one level deeper, in the function it holds, hence the
  // extra step before components().
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model)) {
    parts = cep->function()->components();
    return true;
  }
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    parts = cat->components();
    return true;
  }
  return false;
}

// A copy of the calculator of its own class, so that a sparse or a heteroscedastic one
// keeps its own members and evaluation.
std::shared_ptr<GP::GPCalculator> calculatorCopy(const GP::GPCalculator& calculator) {
  // Derived classes are tested before the plain copy at the end, which would slice off their
  // members. A further calculator class needs its own test here, or its copies lose their own
  // evaluation.
  if (const auto* sparse = dynamic_cast<const GP::SparseGPCalculator*>(&calculator))
    return std::make_shared<GP::SparseGPCalculator>(*sparse);
  if (const auto* variational = dynamic_cast<const GP::VariationalGPCalculator*>(&calculator))
    return std::make_shared<GP::VariationalGPCalculator>(*variational);
  return std::make_shared<GP::GPCalculator>(calculator);
}

// The model whose Gaussian-process calculators carry the mask, or null when none inside
// differs. Layers and composites on the way are rebuilt around new inner models, so that no
// calculator shared with another model is written.
SomeFunction* withReductionMask(const SomeFunction* model, int mask) {
  // Null means "unchanged" throughout this recursion, so each caller can keep sharing the old
  // inner model instead of rebuilding a layer around an equal one.
  if (!model) return nullptr;
  const auto rebuild = [mask](const SomeFunction* m) { return withReductionMask(m, mask); };
  // Works on a copy of the component list, since the list read from the model must stay as it is.
  // The result tells whether some component was replaced; if none was, the composite reports null
  // as well.
  const auto rebuildList = [&rebuild](const ModelList& from, ModelList& out) {
    out = from;
    return replaceRebuilt(out, rebuild);
  };
  ModelList list;
  if (const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model)) {
    if (!rebuildList(classes->classModels(), list)) return nullptr;
    return DiscreteClassesFunction::create(classes->mode(), classes->categoricalInputs(), classes->signatures(), list);
  }
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model)) {
    if (!rebuildList(cep->function()->components(), list)) return nullptr;
    return HDA2::ConcatenatedErrorPredictor::createWrapped(list, false);
  }
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    if (!rebuildList(cat->components(), list)) return nullptr;
    return HDA2::ConcatenatedFunction::create(list);
  }
  if (const auto* minmax = dynamic_cast<const MinmaxApplicator*>(model)) {
    const Shared inner = share(withReductionMask(minmax->innerFunction().get(), mask));
    // The normalizers are passed on as they are; only the inner model is new.
    return inner ? MinmaxApplicator::create(inner, minmax->inputNormalizer(), minmax->outputNormalizer()) : nullptr;
  }
  if (const auto* mapStd = dynamic_cast<const MapStdApplicator*>(model)) {
    const Shared inner = share(withReductionMask(mapStd->innerFunction().get(), mask));
    return inner ? MapStdApplicator::create(inner, mapStd->inputNormalizer(), mapStd->outputNormalizer()) : nullptr;
  }
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(model)) {
    const Shared inner = share(withReductionMask(layer->layerInnerModel().get(), mask));
    return inner ? layer->rebuildLayer(inner) : nullptr;
  }
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model)) {
    const Shared inner = share(withReductionMask(clipping->innerModel().get(), mask));
    return inner ? reclip(*clipping, inner) : nullptr;
  }
  if (const auto* projected = dynamic_cast<const ProjectedInputFunction*>(model)) {
    std::unique_ptr<SomeFunction> inner(withReductionMask(projected->innerModel().get(), mask));
    return inner ? projectInputs(projected->projection(), std::move(inner)) : nullptr;
  }
  if (const auto* gp = dynamic_cast<const GP::GPFunction*>(model)) {
    const auto& calculator = gp->calculator();
    // A calculator that already carries the mask needs no copy, and this null is what lets all
    // layers above it stay untouched.
    if (!calculator || calculator->flags == static_cast<uint32_t>(mask)) return nullptr;
    // The copy shares the trained data and carries its own flags.
    const std::shared_ptr<GP::GPCalculator> copy = calculatorCopy(*calculator);
    // The whole mask is stored, not only the precision bit: DegradeFloatingPoint with
    // StripSmoothing gives 1 | 4 = 5.
    copy->flags = static_cast<uint32_t>(mask);
    return GP::GPFunction::create(copy, gp->hasErrorPredictor());
  }
  return nullptr;
}

}  // namespace

ModelList invasiveRearrangeApproximatorOutputs(const SomeFunction* model, const std::vector<int64_t>& outputs,
                                               bool joint) {
  // Tested before the model pointer, so an empty request yields an empty list even for a null
  // model.
  if (outputs.empty()) return {};
  if (!model) nullPointer("NULL pointer to the approximation model is given.");
  const int64_t n = model->sizeF();
  for (const int64_t i : outputs)
    if (i < 0 || i >= n)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Approximation model output index %1% is out of valid [0, %2%) bounds.") %
           i % n)
              .str());
  // A joint request for all outputs in their own order needs no rearranging and is met by a clone,
  // which also works for models that cannot be dissolved. With n = 3, {0, 1, 2} ends here, while
  // {0, 2, 1} has the right length but fails the identity test and goes on below. Separate models
  // per output always take the path below.
  if (joint && static_cast<int64_t>(outputs.size()) == n) {
    bool identity = true;
    for (int64_t i = 0; i < n; ++i) identity = identity && outputs[static_cast<std::size_t>(i)] == i;
    if (identity) return {shareClone(*model)};
  }
  // From here on the model must be able to split its own outputs; the indices have been
  // range-checked, so the implementation gets only values in [0, n).
  const auto* dissolvable = dynamic_cast<const DissolvableFunction*>(model);
  if (!dissolvable)
    QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage("Failed to rearrange approximation model outputs"));
  return dissolvable->decomposeModelOutputs(outputs, joint);
}

linalg::Matrix evaluationModelOf(const ConstrainedLinearDesign& design) {
  const linalg::SparseMatrix& map = design.outputMatrix();
  const linalg::Vector& offset = design.outputOffset();
  // Starts from zeros because the sparse map lists only its stored entries; the extra last column
  // takes the constants.
  linalg::Matrix evaluation(map.rows, map.cols + 1, 0.0);
  for (int64_t i = 0; i < map.rows; ++i) {
    // Entries rowPointers[i] up to, but not including, rowPointers[i + 1] belong to row i. With
    // row pointers (0, 1, 3), columns (1, 0, 1), values (5, 2, 3) and offset (7, 8), the rows
    // become (0, 5, 7) and (2, 3, 8).
    for (int64_t k = map.rowPointers[i]; k < map.rowPointers[i + 1]; ++k)
      evaluation(i, map.columnIndices[k]) = map.values[k];
    evaluation(i, map.cols) = offset[i];
  }
  return evaluation;
}

// Unlike withReductionMask, this returns a model for unchanged input too, so the callers in the
// recursion can use the result without asking whether something changed.
SomeFunction* stripOutputConstraints(const SomeFunction* model) {
  if (!model) return nullptr;
  if (const auto* design = dynamic_cast<const ConstrainedLinearDesign*>(model)) {
    // The linear map stays; bounds and constraints go, and with them an identity design.
    std::unique_ptr<SomeFunction> inner(stripOutputConstraints(design->explanatoryModel().get()));
    const linalg::Vector& offset = design->outputOffset();
    bool zeroOffset = true;
    for (int64_t i = 0; i < offset.size; ++i) zeroOffset = zeroOffset && offset[i] == 0.0;
    // Both conditions are needed: an identity matrix with an offset of 2 still shifts its output,
    // and dropping that design would change predictions.
    if (zeroOffset && design->outputMatrix().identity()) return inner.release();
    // The map and constant are passed on as one matrix from evaluationModelOf; the empty matrices
    // and vectors stand for the bounds and constraints left out.
    return ConstrainedLinearDesign::create(share(inner.release()), evaluationModelOf(*design), linalg::Matrix(),
                                           linalg::Matrix(), linalg::Vector(), linalg::Matrix(), linalg::Vector());
  }
  // The clipping is dropped by returning its stripped inner model directly, and the recursion
  // removes further clippings nested below.
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model))
    return stripOutputConstraints(clipping->innerModel().get());
  if (const auto* layer = dynamic_cast<const RebuildableLayer*>(model))
    return layer->rebuildLayer(share(stripOutputConstraints(layer->layerInnerModel().get())));
  if (const auto* projected = dynamic_cast<const ProjectedInputFunction*>(model))
    return projectInputs(projected->projection(),
                         std::unique_ptr<SomeFunction>(stripOutputConstraints(projected->innerModel().get())));
  ModelList parts;
  const auto strip = [](const SomeFunction* m) { return stripOutputConstraints(m); };
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model)) {
    parts = cep->function()->components();
    // The return value is not needed: the composite is built anew whether or not a part held
    // constraints.
    replaceRebuilt(parts, strip);
    return HDA2::ConcatenatedErrorPredictor::createWrapped(parts, false);
  }
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) {
    parts = cat->components();
    replaceRebuilt(parts, strip);
    return HDA2::ConcatenatedFunction::create(parts);
  }
  return model->clone();
}

// Recurses to the concatenation first and adds the layers on the way back, so each part ends up
// with them in the same nesting order as the whole. A layer whose inner model is no concatenation
// makes the whole answer false.
bool collectConcatenatedComponents(const SomeFunction* model, ModelList& parts) {
  parts.clear();
  if (!model) return false;
  // A single output has nothing to split, even when the model is formally a concatenation of one
  // part.
  if (model->sizeF() == 1) return false;
  if (concatenationComponents(model, parts)) return true;
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(model)) {
    if (!collectConcatenatedComponents(limited->innerModel().get(), parts)) return false;
    // Each part gets its own limiting layer, which takes its settings from the layer of the whole;
    // input limits apply to every output alike, so nothing is sliced.
    wrapParts(parts, [limited](const Shared& p) { return LimitedInputFunction::create(p, limited); });
    return true;
  }
  if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(model)) {
    if (!collectConcatenatedComponents(encoding->innerModel().get(), parts)) return false;
    wrapParts(parts,
              [encoding](const Shared& p) { return InputsEncodingWrapper::create(p, encoding->parameters(), false); });
    return true;
  }
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model)) {
    if (!collectConcatenatedComponents(balls->innerModel().get(), parts)) return false;
    wrapParts(parts, [balls](const Shared& p) { return PuncturedBallsFunction::create(p, balls); });
    return true;
  }
  if (const auto* projected = dynamic_cast<const ProjectedInputFunction*>(model)) {
    if (!collectConcatenatedComponents(projected->innerModel().get(), parts)) return false;
    // projectInputs takes sole ownership of its model, which a shared part cannot give up, so the
    // part is cloned first.
    wrapParts(parts, [projected](const Shared& p) {
      return projectInputs(projected->projection(), std::unique_ptr<SomeFunction>(p->clone()));
    });
    return true;
  }
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(model)) {
    if (!collectConcatenatedComponents(transformed->innerModel().get(), parts)) return false;
    const auto& all = transformed->transformations();
    // Transformations are listed per output of the whole, so each part takes the next sizeF()
    // records. Parts of 2 and 1 outputs take records 0 to 1 and then record 2.
    std::size_t offset = 0;
    for (Shared& part : parts) {
      if (!part) continue;
      const std::size_t k = static_cast<std::size_t>(part->sizeF());
      const OutputTransformationWrapper::Transformations records(all.begin() + static_cast<std::ptrdiff_t>(offset),
                                                                 all.begin() + static_cast<std::ptrdiff_t>(offset + k));
      // The size k was read before this replacement, so the offset moves on by the number of
      // records actually taken.
      part = Shared(transformOutputs(std::unique_ptr<SomeFunction>(part->clone()), records));
      offset += k;
    }
    return true;
  }
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model)) {
    if (!collectConcatenatedComponents(clipping->innerModel().get(), parts)) return false;
    const linalg::Vector& lower = clipping->lowerBounds();
    const linalg::Vector& upper = clipping->upperBounds();
    int64_t offset = 0;
    for (Shared& part : parts) {
      const int64_t k = outputsOf(part);
      // Parts whose bounds are all infinite get no clipping layer. The subarray's last index is
      // inclusive, hence the - 1: at offset 2 with k = 3 it covers outputs 2 to 4. The test k > 0
      // keeps out null parts, for which the last index would precede the first.
      if (k > 0 && (anyFinite(lower, offset, k) || anyFinite(upper, offset, k)))
        part = Shared(ClippedOutputFunction::create(part, lower.subarray(offset, offset + k - 1),
                                                    upper.subarray(offset, offset + k - 1)));
      offset += k;
    }
    return true;
  }
  // These componentwise models are recognized here and not in concatenationComponents; moving them
  // there would also send propagateCodeReductionFlags into their parts.
  if (const auto* blackbox = dynamic_cast<const details::ComponentwiseBlackboxBasedFunction*>(model)) {
    parts = blackbox->components();
    return true;
  }
  if (const auto* blackbox = dynamic_cast<const details::ComponentwiseBlackboxBasedErrorPredictor*>(model)) {
    parts = blackbox->function()->components();
    return true;
  }
  return false;
}

SomeFunction* concatenateComponentModels(const ModelList& models) {
  const bool anyClipped = std::any_of(models.begin(), models.end(), [](const Shared& m) {
    return dynamic_cast<const ClippedOutputFunction*>(m.get()) != nullptr;
  });
  // Without clipped parts there are no bounds to gather, and the given models can be joined as
  // they are.
  if (!anyClipped) return HDA2::ConcatenatedErrorPredictor::createWrapped(models, false);
  int64_t total = 0;
  for (const Shared& m : models) total += outputsOf(m);
  // Infinite defaults leave the outputs of unclipped models unbounded in the common clipping. A
  // one-output model clipped to [0, 1] followed by an unclipped one with two outputs gives lower
  // (0, -inf, -inf) and upper (1, inf, inf).
  linalg::Vector lower(total, -kInf);
  linalg::Vector upper(total, kInf);
  ModelList inner;
  int64_t offset = 0;
  for (const Shared& m : models) {
    if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(m.get())) {
      lower.subarray(offset, offset + m->sizeF() - 1).inject(clipping->lowerBounds());
      upper.subarray(offset, offset + m->sizeF() - 1).inject(clipping->upperBounds());
      // The model below the clipping is joined, not the clipping itself, because its bounds now
      // act on the outside of the whole; keeping both would clip twice.
      inner.push_back(clipping->innerModel());
    } else {
      inner.push_back(m);
    }
    offset += outputsOf(m);
  }
  std::unique_ptr<SomeFunction> built(HDA2::ConcatenatedErrorPredictor::createWrapped(inner, false));
  // A clipping layer is added only if some bound is finite; otherwise the bare concatenation is
  // returned.
  if (total > 0 && (anyFinite(lower, 0, total) || anyFinite(upper, 0, total)))
    return ClippedOutputFunction::create(Shared(std::move(built)), lower, upper);
  return built.release();
}

SomeFunction* composeClassModels(const linalg::IndexVector& classVariables, const linalg::Matrix& signatures,
                                 const ModelList& models) {
  const auto mode = DiscreteClassesFunction::AllInputs;
  std::vector<const ClippedOutputFunction*> clipped;
  ModelList inner;
  // Takes the clippings off and keeps the class order, as the k-th model must stay with the k-th
  // signature row.
  for (const Shared& m : models) {
    const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(m.get());
    if (clipping) clipped.push_back(clipping);
    inner.push_back(clipping ? clipping->innerModel() : m);
  }
  if (clipped.empty()) return DiscreteClassesFunction::create(mode, classVariables, signatures, models);
  // The classes function is built first: it refuses class models of different sizes, so
  // that every clipping read below has as many bounds as the first.
  const Shared built = share(DiscreteClassesFunction::create(mode, classVariables, signatures, inner));
  // Clones, because the loop below overwrites these vectors and the bounds of the first class
  // model must not change with them.
  linalg::Vector lower = clipped.front()->lowerBounds().clone();
  linalg::Vector upper = clipped.front()->upperBounds().clone();
  for (std::size_t k = 1; k < clipped.size(); ++k) {
    // Intersects output by output: the largest lower bound and the smallest upper bound win.
    // Ranges [0, 5] and [2, 9] give [2, 5]. Unclipped classes add no bound of their own, yet the
    // common clipping covers their outputs too.
    for (int64_t i = 0; i < lower.size; ++i) {
      lower[i] = std::max(lower[i], clipped[k]->lowerBounds()[i]);
      upper[i] = std::min(upper[i], clipped[k]->upperBounds()[i]);
    }
  }
  SomeFunction* result = ClippedOutputFunction::create(built, lower, upper);
  // If no clipping layer was made, the classes function itself is the answer; it is cloned because
  // a shared pointer cannot release what it owns.
  return result ? result : built->clone();
}

SomeFunction* reduceExportedModelSize(const SomeFunction& model, const std::set<ExportedCodeReductionFlags>& flags) {
  int mask = 0;
  for (const ExportedCodeReductionFlags f : flags) {
    // Each flag is checked before it enters the mask, so StripOutputBounds raises an error here
    // instead of being ignored without notice.
    if (f != DegradeFloatingPoint && f != StripErrorPrediction && f != StripSmoothing)
      wrongArgument("Invalid or unsupported exported code reduction flag is given.");
    mask |= f;
  }
  std::unique_ptr<SomeFunction> result;
  // Does nothing for models without error prediction: result stays empty, and the later steps fall
  // back on the given model.
  if (mask & StripErrorPrediction)
    if (const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model))
      result.reset(predicting->removeErrorPrediction());
  if (mask & StripSmoothing) {
    // Works on the outcome of the previous step, so that asking for both removals does not bring
    // the error prediction back. The stripped model is complete before reset destroys the one it
    // came from.
    const SomeFunction& current = result ? *result : model;
    if (const auto* smoothable = dynamic_cast<const StaticallySmoothableFunction*>(&current))
      if (SomeFunction* stripped = smoothable->stripSmoothingInterface()) result.reset(stripped);
  }
  // The caller owns the result, so a model that no step changed is returned as a clone.
  if (!result) result.reset(model.clone());
  // The mask goes in last, into the model as already stripped. Without DegradeFloatingPoint the
  // calculators keep the flags they had, even if other bits are set.
  if (mask & DegradeFloatingPoint)
    if (SomeFunction* masked = withReductionMask(result.get(), mask)) result.reset(masked);
  return result.release();
}

// Walks down to the Gaussian-process models and overwrites the flags of their existing
// calculators, so each model sharing such a calculator sees the new mask. withReductionMask is the
// counterpart that copies instead.
void propagateCodeReductionFlags(SomeFunction* model, int mask) {
  if (!model) return;
  if (auto* classes = dynamic_cast<DiscreteClassesFunction*>(model)) {
    for (const Shared& m : classes->classModels()) propagateCodeReductionFlags(m.get(), mask);
    return;
  }
  ModelList parts;
  // The list holds shared pointers to the very parts inside the model, so writing through them
  // reaches the model itself.
  if (concatenationComponents(model, parts)) {
    for (const Shared& m : parts) propagateCodeReductionFlags(m.get(), mask);
    return;
  }
  if (auto* minmax = dynamic_cast<MinmaxApplicator*>(model)) {
    const Shared inner = minmax->innerFunction();
    propagateCodeReductionFlags(inner.get(), mask);
    return;
  }
  if (auto* mapStd = dynamic_cast<MapStdApplicator*>(model)) {
    const Shared inner = mapStd->innerFunction();
    propagateCodeReductionFlags(inner.get(), mask);
    return;
  }
  if (auto* balls = dynamic_cast<PuncturedBallsFunction*>(model))
    return propagateCodeReductionFlags(balls->innerModel().get(), mask);
  if (auto* limited = dynamic_cast<LimitedInputFunction*>(model))
    return propagateCodeReductionFlags(limited->innerModel().get(), mask);
  if (auto* encoding = dynamic_cast<InputsEncodingWrapper*>(model))
    return propagateCodeReductionFlags(encoding->innerModel().get(), mask);
  if (auto* clipping = dynamic_cast<ClippedOutputFunction*>(model))
    return propagateCodeReductionFlags(clipping->innerModel().get(), mask);
  if (auto* projected = dynamic_cast<ProjectedInputFunction*>(model))
    return propagateCodeReductionFlags(projected->innerModel().get(), mask);
  // The mask replaces the old flags rather than being added to them, so passing 0 clears them.
  // Other model classes are left as they are.
  if (auto* gp = dynamic_cast<GP::GPFunction*>(model))
    if (gp->calculator()) gp->calculator()->flags = static_cast<uint32_t>(mask);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
