/*
 * Walks down a model by dynamic type and adds up the output sizes of the collections at its
 * leaves. Nodes with one inner function are followed either by recursion or by moving f in the
 * loop, and nodes with several children recurse into each child. The recursive calls share the
 * caller's map, so counts from different branches add up.
 */
#include "tarn/hda/training/KernelCounting.h"

#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/MapStdApplicator.h"
#include "tarn/common/normalization/MinmaxApplicator.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/BasicSigmoidsCollection.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/hda/RBFCollection.h"
#include "tarn/hda/WeightedAccumulator.h"
#include "toolbox/exception/Exception.h"

#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;

// The map is not cleared first; a caller who wants the counts of one model must pass an empty one.
void countKernels(const SomeFunction* model, std::map<KernelType, std::size_t>& counts) {
  // A kind gets an entry when its first collection is met, so kinds that do not occur stay absent
  // instead of showing zero.
  const auto add = [&](KernelType kind, const SomeFunction& f) { counts[kind] += static_cast<std::size_t>(f.sizeF()); };
  for (const SomeFunction* f = model;;) {
    if (const auto* a = dynamic_cast<const MinmaxApplicator*>(f)) {
      // The local handle shares ownership of the inner function while the recursion uses its raw
      // pointer.
      const std::shared_ptr<SomeFunction> inner = a->innerFunction();
      return countKernels(inner.get(), counts);
    }
    if (const auto* a = dynamic_cast<const MapStdApplicator*>(f)) {
      const std::shared_ptr<SomeFunction> inner = a->innerFunction();
      return countKernels(inner.get(), counts);
    }
    if (const auto* c = dynamic_cast<const HDA2::ConcatenatedFunction*>(f)) {
      const HDA2::ConcatenatedFunction::Components parts = c->components();
      for (const auto& part : parts) countKernels(part.get(), counts);
      return;
    }
    if (const auto* c = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(f)) {
      const std::shared_ptr<HDA2::ConcatenatedFunction> joined = c->function();
      return countKernels(joined.get(), counts);
    }
    if (const auto* w = dynamic_cast<const HDA2::WeightedAccumulator*>(f)) {
      // Weights play no part: an average of two approximators with 10 sigmoids each counts 20.
      for (int64_t i = 0; i < static_cast<int64_t>(w->terms().size()); ++i)
        countKernels(&w->getElementFunction(i), counts);
      return;
    }
    if (const auto* b = dynamic_cast<const HDA2::BasicApproximator*>(f)) {
      // The loop goes on with a raw pointer, so the enclosing model must keep its inner function
      // alive during the walk.
      f = b->regressors().get();
      continue;
    }
    if (dynamic_cast<const HDA2::LinearFunctionsCollection*>(f)) return add(KernelType::Linear, *f);
    if (dynamic_cast<const HDA2::BasicSigmoidsCollection*>(f)) return add(KernelType::Sigmoid, *f);
    if (dynamic_cast<const HDA2::RBFCollection*>(f)) return add(KernelType::Gaussian, *f);
    if (dynamic_cast<const HDA2::ConstantFunction*>(f)) return add(KernelType::Constant, *f);
    if (const auto* p = dynamic_cast<const PuncturedBallsFunction*>(f)) {
      f = p->layerInnerModel().get();
      continue;
    }
    if (const auto* c = dynamic_cast<const ClippedOutputFunction*>(f)) {
      f = c->innerModel().get();
      continue;
    }
    if (const auto* l = dynamic_cast<const LimitedInputFunction*>(f)) {
      f = l->innerModel().get();
      continue;
    }
    if (const auto* e = dynamic_cast<const InputsEncodingWrapper*>(f)) {
      f = e->layerInnerModel().get();
      continue;
    }
    // A null pointer also ends here, since each dynamic_cast above yields null for it.
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Unsupported kernel function has found"));
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
