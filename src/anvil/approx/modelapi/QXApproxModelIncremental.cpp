// The exported answers about what a trained model offers to a later training run: the
// techniques that can update it as their initial model, and the linear dependencies
// between its outputs.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qx = qv::k4core::qx;
namespace qa = qv::k4core::qxapprox;
namespace ex = qv::toolbox::exception;
namespace model = qv::k4core::model;
using qa::modelCall;
using Technique = qa::Options::Technique;

namespace {

// The model a one-model layer wraps, or null for any other function.
const model::SomeFunction* wrappedModel(const model::SomeFunction* f) {
  if (const auto* m = dynamic_cast<const model::PuncturedBallsFunction*>(f)) return m->innerModel().get();
  if (const auto* m = dynamic_cast<const model::ClippedOutputFunction*>(f)) return m->innerModel().get();
  if (const auto* m = dynamic_cast<const model::LimitedInputFunction*>(f)) return m->innerModel().get();
  if (const auto* m = dynamic_cast<const model::InputsEncodingWrapper*>(f)) return m->innerModel().get();
  if (const auto* m = dynamic_cast<const model::ProjectedInputFunction*>(f)) return m->innerModel().get();
  return nullptr;
}

// Techniques in the order first added, without repetitions.
void add(std::vector<Technique>& set, Technique t) {
  if (std::find(set.begin(), set.end(), t) == set.end()) set.push_back(t);
}

std::vector<Technique> compatible(const model::SomeFunction* f) {
  if (!f) return {};
  if (const model::SomeFunction* inner = wrappedModel(f)) return compatible(inner);
  if (const auto* m = dynamic_cast<const model::OutputTransformationWrapper*>(f))
    return compatible(m->innerModel().get());
  std::vector<Technique> set{Technique::MoA};
  const auto addAll = [&set](const model::SomeFunction* part) {
    for (const Technique t : compatible(part)) add(set, t);
  };
  if (const auto* classes = dynamic_cast<const model::DiscreteClassesFunction*>(f)) {
    for (const auto& m : classes->classModels()) addAll(m.get());
  } else if (const auto* gp = dynamic_cast<const model::GP::GPFunction*>(f)) {
    const auto& c = gp->calculator();
    if (c && c->inputNormalizer && c->inputNormalizer->size() != 0) {
      add(set, Technique::GP);
      add(set, Technique::HDAGP);
    }
  } else if (dynamic_cast<const model::GBRT::XGBoostFunction*>(f)) {
    add(set, Technique::GBRT);
  } else if (dynamic_cast<const model::DiscreteClassesOnlyFunction*>(f)) {
    add(set, Technique::TBL);
  } else {
    try {
      std::unique_ptr<model::SomeFunction> linear(model::extractLinearFunctionsCollection(*f));
      if (linear) add(set, Technique::HDAGP);
    } catch (...) {
      // A model whose regressors cannot be taken apart offers no linear part.
    }
    const auto* dissolvable = dynamic_cast<const model::DissolvableFunction*>(f);
    if (f->sizeF() > 1 && dissolvable) {
      std::vector<int64_t> outputs(static_cast<std::size_t>(f->sizeF()));
      for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = static_cast<int64_t>(i);
      for (const auto& part : dissolvable->decomposeModelOutputs(outputs, false)) addAll(part.get());
    }
  }
  return set;
}

void requireAllocator(qx::QXAllocator allocate) {
  if (!allocate) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to memory allocator is given."));
}

}  // namespace

QX_API short QXApproxModelCompatibleIncrementalTrainingTechniques(const QXApproxModelImpl* model,
                                                                  void* (*allocate)(size_t),
                                                                  QXErrorDescriptionImpl** error) {
  return modelCall(error, [&] {
    requireAllocator(allocate);
    std::string text = "[";
    for (const Technique t : compatible(model ? model->function.get() : nullptr)) {
      if (text.size() > 1) text += ",";
      text += "\"" + qa::option::Technique.getEnumeratorName(t) + "\"";
    }
    text += "]";
    qa::copyTextByAllocator(text, allocate);
  });
}

QX_API short QXApproxModelReadOutputsDependencies(const QXApproxModelImpl* model, double threshold,
                                                  void* (*allocate)(size_t), QXErrorDescriptionImpl** error) {
  (void)model;
  (void)threshold;
  return modelCall(error, [&] {
    requireAllocator(allocate);
    // Only a constrained linear design records dependencies between outputs, and no model
    // class of this library builds one: every model answers with the empty document.
    qa::copyTextByAllocator("{}", allocate);
  });
}
