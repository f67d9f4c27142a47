/*
 * Answers questions about a layered model and keeps the record of class-wise training in the
 * options. The model queries share one recursive walk, everyLeaf, which goes through wrappers and
 * composite models and leaves the verdict on each remaining model to a function given by the
 * query. That function may start the walk again for a layer which the common walk does not enter.
 * The training record consists of two options, variables and signature, written together; a list
 * of variables that is not empty marks such training as being under way.
 */
#include "tarn/common/surgery/ModelStructure.h"

#include "tarn/gbrt/XGBoostFunction.h"

#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/ProjectedInputFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace {

namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;

// True for an empty list, and stops at the first element that fails.
template <class List, class Query>
bool every(const List& list, Query query) {
  return std::all_of(list.begin(), list.end(), [&query](const auto& m) { return query(m.get()); });
}

// Whether leaf holds for every leaf model of model: the layers every query looks through
// (input limits, punctured balls, output clipping and transformations) and the parts of
// concatenated and class-wise models are walked; leaf answers any other model, a null one
// included.
template <class Leaf>
bool everyLeaf(const SomeFunction* model, const Leaf& leaf) {
  // Null goes to the query, because the queries disagree on it: everyLeafIs answers false and the
  // encoding check answers true.
  if (!model) return leaf(model);
  // Holds leaf by reference, which is enough because it is used only while this call runs.
  const auto nested = [&leaf](const SomeFunction* m) { return everyLeaf(m, leaf); };
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model))
    return every(cep->function()->components(), nested);
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model)) return every(cat->components(), nested);
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(model))
    return nested(limited->innerModel().get());
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model)) return nested(balls->innerModel().get());
  if (const auto* clipping = dynamic_cast<const ClippedOutputFunction*>(model))
    return nested(clipping->innerModel().get());
  if (const auto* classes = dynamic_cast<const DiscreteClassesFunction*>(model))
    return every(classes->classModels(), nested);
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(model))
    return nested(transformed->innerModel().get());
  // Projections and inputs encodings arrive here as well, so a query that wants to see inside them
  // has to do it in its leaf function.
  return leaf(model);
}

// Whether every leaf of model, looking through inputs encodings too, is of class T.
template <class T>
bool everyLeafIs(const SomeFunction* model) {
  // An encoding restarts the whole walk on its inner model, so a clipping or a concatenation below
  // it is looked through too. A projection is not entered and is judged by its own class.
  return everyLeaf(model, [](const SomeFunction* m) {
    if (const auto* encoding = dynamic_cast<const InputsEncodingWrapper*>(m))
      return everyLeafIs<T>(encoding->innerModel().get());
    return dynamic_cast<const T*>(m) != nullptr;
  });
}

// Empty when no class-wise training is recorded; both functions below test for that.
std::vector<int> recordedVariables(const opt::OptionsMap& options) {
  const auto& o = classTrainingVariablesOption();
  return o.parse(o.effectiveText(options));
}

}  // namespace

// Requires the class of all leaves, not of just one: a concatenation of one such leaf and one of
// another kind gives false.
bool hasXGBoostFunction(const SomeFunction* model) { return everyLeafIs<GBRT::XGBoostFunction>(model); }

bool isCompatibleInputsEncoding(const SomeFunction* model, const opt::OptionsMap& options) {
  // With no encoding set in the options there is nothing to conflict with, so the model is
  // accepted without a walk, a null one included.
  if (encoding_options::inputsEncoding().findValue(options) == options.end()) return true;
  // An inputs encoding answers by its own sets.
  return everyLeaf(model, [&options](const SomeFunction* m) {
    if (!m) return true;
    // The common walk does not enter a projection, so its inner model is checked by a new call
    // with the same options.
    if (const auto* projected = dynamic_cast<const ProjectedInputFunction*>(m))
      return isCompatibleInputsEncoding(projected->innerModel().get(), options);
    return checkInputsEncodingCompatibility(m, options, false);
  });
}

void setDiscreteClassTrainingStatus(opt::OptionsMap& options, const linalg::IndexVector& variables,
                                    const linalg::Vector& signature) {
  // Class-wise training must not be nested: a second record would overwrite the first. The check
  // comes before any write, so a refused call leaves the options as they were.
  if (!recordedVariables(options).empty())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Recursive training with respect to categorical "
                                                           "variables detected!"));
  std::vector<int> indices(static_cast<std::size_t>(variables.size));
  for (int64_t i = 0; i < variables.size; ++i) indices[static_cast<std::size_t>(i)] = static_cast<int>(variables[i]);
  std::vector<double> values(static_cast<std::size_t>(signature.size));
  for (int64_t i = 0; i < signature.size; ++i) values[static_cast<std::size_t>(i)] = signature[i];
  // Both texts are formatted before either is stored, so a failure in formatting cannot leave
  // variables without their signature.
  opt::OptionValue indicesText = classTrainingVariablesOption().formatValue(indices);
  opt::OptionValue valuesText = classTrainingSignatureOption().formatValue(values);
  options[classTrainingVariablesOption().name()] = std::move(indicesText);
  options[classTrainingSignatureOption().name()] = std::move(valuesText);
}

// Either output may be null when the caller does not need it. The outputs given are resized to fit
// the record, so their earlier content does not matter.
bool getDiscreteClassTrainingStatus(const opt::OptionsMap& options, linalg::IndexVector* variables,
                                    linalg::Vector* signature) {
  const std::vector<int> indices = recordedVariables(options);
  if (variables) {
    variables->resize(static_cast<int64_t>(indices.size()));
    for (std::size_t i = 0; i < indices.size(); ++i) (*variables)[static_cast<int64_t>(i)] = indices[i];
  }
  // Filled whether or not variables are recorded, so callers should go by the returned value,
  // which depends on the variables alone.
  if (signature) {
    const std::vector<double> values =
        classTrainingSignatureOption().parse(classTrainingSignatureOption().effectiveText(options));
    signature->resize(static_cast<int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) (*signature)[static_cast<int64_t>(i)] = values[i];
  }
  return !indices.empty();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
