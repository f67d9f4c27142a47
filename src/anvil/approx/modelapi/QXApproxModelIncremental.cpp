// The exported answers about what a trained model offers to a later training run: the
// techniques that can update it as their initial model, and the linear dependencies
// between its outputs.

#include "anvil/QXApprox.h"
#include "anvil/approx/model/ModelCFrame.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/approx/options/Options.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/gbrt/XGBoostFunction.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/gp/training/GPUtilities.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qx = qv::k4core::qx;
namespace qa = qv::k4core::qxapprox;
namespace ex = qv::toolbox::exception;
namespace model = qv::k4core::model;
namespace linalg = qv::k4core::linalg;
using qa::modelCall;
using Technique = qa::Options::Technique;

namespace {

// The model a one-model layer wraps, or null for any other function (the layers a model's
// constrained linear design may lie under).
const model::SomeFunction* wrappedModel(const model::SomeFunction* f) {
  // One call takes off one layer, so callers loop or recurse to get through a stack of them. The
  // pointer is borrowed from the layer and is of use only while the outer model lives.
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

// Recursive. A null function gives an empty list, and layers that merely pass through to an inner
// model add nothing of their own. An XGBoostFunction under a ClippedOutputFunction therefore gives
// MoA, GBRT, the same as without the layer.
std::vector<Technique> compatible(const model::SomeFunction* f) {
  if (!f) return {};
  if (const model::SomeFunction* inner = wrappedModel(f)) return compatible(inner);
  // The design's outputs are a linear map of its explanatory model, so the answer is taken from
  // that model.
  if (const auto* design = dynamic_cast<const model::ConstrainedLinearDesign*>(f))
    return compatible(design->explanatoryModel().get());
  // This layer is handled here and not in wrappedModel because
  // QXApproxModelReadOutputsDependencies also walks with wrappedModel. That walk must stop at a
  // layer that changes the outputs, or it would report dependencies that hold for the
  // untransformed ones.
  if (const auto* m = dynamic_cast<const model::OutputTransformationWrapper*>(f))
    return compatible(m->innerModel().get());
  // Any function that gets this far offers MoA, and since it is seeded first it also leads the
  // list when parts are merged in.
  std::vector<Technique> set{Technique::MoA};
  const auto addAll = [&set](const model::SomeFunction* part) {
    for (const Technique t : compatible(part)) add(set, t);
  };
  if (const auto* classes = dynamic_cast<const model::DiscreteClassesFunction*>(f)) {
    for (const auto& m : classes->classModels()) addAll(m.get());
  } else if (const auto* gp = dynamic_cast<const model::GP::GPFunction*>(f)) {
    const auto& c = gp->calculator();
    // A Gaussian process without a calculator, or with an absent or empty input normalizer, falls
    // back to MoA alone. The order of the tests guards each dereference.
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
      // The extracted collection is owned here and dropped at once; only its existence matters.
      std::unique_ptr<model::SomeFunction> linear(model::extractLinearFunctionsCollection(*f));
      if (linear) add(set, Technique::HDAGP);
    } catch (...) {
      // A model whose regressors cannot be taken apart offers no linear part.
    }
    const auto* dissolvable = dynamic_cast<const model::DissolvableFunction*>(f);
    // The size test also stops the recursion: a single output is not split further. For two
    // outputs whose parts give MoA, GBRT and MoA, GP, HDAGP, the merged list is MoA, GBRT, GP,
    // HDAGP.
    if (f->sizeF() > 1 && dissolvable) {
      std::vector<int64_t> outputs(static_cast<std::size_t>(f->sizeF()));
      for (std::size_t i = 0; i < outputs.size(); ++i) outputs[i] = static_cast<int64_t>(i);
      for (const auto& part : dissolvable->decomposeModelOutputs(outputs, false)) addAll(part.get());
    }
  }
  return set;
}

// The threshold the convergence thresholds of a design are given in: the model's training
// option, or threshold (1e-8 when not finite) where the option is automatic.
double constraintScale(const QXApproxModelImpl& model, double threshold) {
  const auto& option = qa::option::PartialDependentOutputs_ConstraintConvergenceRRMSThreshold;
  // Without stored options an empty map is validated instead, which yields the option's default. A
  // finite training option takes precedence over the caller's threshold.
  const double t = model.trainingDetails.options ? option._readAndValidate(*model.trainingDetails.options)
                                                 : option._readAndValidate(qv::toolbox::options::OptionsMap());
  if (std::isfinite(t)) return t;
  return std::isfinite(threshold) ? threshold : 1e-8;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The write stands before "&& ok" so that it runs even after an earlier failure. This keeps the
// arrays balanced while the failure is carried to the end. The writer's Double returns false for
// NaN and infinities.
bool writeRow(JsonWriter& w, const linalg::Matrix& m, int64_t i) {
  bool ok = w.StartArray();
  for (int64_t j = 0; j < m.cols; ++j) ok = w.Double(m(i, j)) && ok;
  return w.EndArray() && ok;
}

bool writeRows(JsonWriter& w, const linalg::Matrix& m) {
  bool ok = w.StartArray();
  for (int64_t i = 0; i < m.rows; ++i) ok = writeRow(w, m, i) && ok;
  return w.EndArray() && ok;
}

// A threshold of 1e-7 with a divisor of 1e-8 is written as 10; a divisor of 1 writes the values
// unchanged.
bool writeValues(JsonWriter& w, const linalg::Vector& v, double divisor) {
  bool ok = w.StartArray();
  for (int64_t i = 0; i < v.size; ++i) ok = w.Double(v[i] / divisor) && ok;
  return w.EndArray() && ok;
}

// The members of the document of a design: the outputs that copy an explanatory variable
// (each variable named by its first copy), the map with its constants and the constraints
// with their thresholds in units of scale. False when a number cannot be written.
bool writeDependencies(JsonWriter& w, const model::ConstrainedLinearDesign& design, double scale) {
  const linalg::SparseMatrix& map = design.outputMatrix();
  const linalg::Vector& offset = design.outputOffset();
  bool ok = w.Key("explanatory_variables") && w.StartArray();
  // One flag per explanatory variable, set by the first output that copies it.
  std::vector<bool> claimed(static_cast<std::size_t>(map.cols), false);
  for (int64_t i = 0; i < map.rows; ++i) {
    const int64_t first = map.rowPointers[i];
    // The map is stored by compressed rows, so the difference of neighbouring row pointers is the
    // number of entries in the row. An output is a copy only with a zero offset and a single entry
    // of exactly 1; the comparisons are exact on purpose, as a near copy is a different output.
    if (offset[i] != 0.0 || map.rowPointers[i + 1] - first != 1 || map.values[first] != 1.0) continue;
    const std::size_t column = static_cast<std::size_t>(map.columnIndices[first]);
    // If outputs 0, 1 and 2 copy variables 1, 0 and 1, the array is [0,1]: output 2 repeats
    // variable 1 and is left out. The order is that of the outputs, not of the variables.
    if (claimed[column]) continue;
    claimed[column] = true;
    ok = w.Int64(i) && ok;
  }
  ok = w.EndArray() && ok;
  ok = w.Key("evaluation_model") && writeRows(w, model::evaluationModelOf(design)) && ok;
  const auto& c = design.constraints();
  // Without constraints the member is absent rather than empty.
  if (c.leftSide.rows == 0) return ok;
  ok = w.Key("constraints") && w.StartArray() && ok;
  // The member is an array read by position: a one for each explanatory variable, the scaled
  // thresholds, the right side, then the rows of the left side and of the update. Changing the
  // order changes the format.
  ok = writeValues(w, linalg::Vector(map.cols, 1.0), 1.0) && ok;
  ok = writeValues(w, c.convergenceThresholds, scale) && ok;
  ok = writeValues(w, c.rightSide, 1.0) && ok;
  ok = writeRows(w, c.leftSide.dense()) && ok;
  ok = writeRows(w, c.update.dense()) && ok;
  return w.EndArray() && ok;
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
      // A length above 1 means a name already follows the bracket, so a comma is due. A null model
      // leaves "[]".
      if (text.size() > 1) text += ",";
      text += "\"" + qa::option::Technique.getEnumeratorName(t) + "\"";
    }
    text += "]";
    qa::copyTextByAllocator(text, allocate);
  });
}

QX_API short QXApproxModelReadOutputsDependencies(const QXApproxModelImpl* model, double threshold,
                                                  void* (*allocate)(size_t), QXErrorDescriptionImpl** error) {
  return modelCall(error, [&] {
    requireAllocator(allocate);
    const model::ConstrainedLinearDesign* design = nullptr;
    // Walks from the outermost layer inwards and stops at the first design. A null model, or a
    // stack with no design in it, ends with design null and the document "{}".
    for (const model::SomeFunction* f = model ? model->function.get() : nullptr; f && !design; f = wrappedModel(f))
      design = dynamic_cast<const model::ConstrainedLinearDesign*>(f);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    bool ok = writer.StartObject();
    // A design can only come from a non-null model, so model may be dereferenced here.
    if (design) ok = writeDependencies(writer, *design, constraintScale(*model, threshold)) && ok;
    ok = writer.EndObject() && ok;
    // Checked before the copy, so the caller gets no partial document.
    if (!ok) QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Failed to write JSON data"));
    qa::copyTextByAllocator(buffer.GetString(), allocate);
  });
}
