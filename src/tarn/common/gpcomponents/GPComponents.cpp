/*
 * Breaks a model down into its Gaussian processes and constant parts, and refits or queries it
 * through them. The recursive walk peels wrappers and concatenations and appends one GPComponent
 * per leaf in output order; the functions that refit the model or find its largest covariance
 * magnitude start from that list. They add up the output counts of the components to find each
 * one's columns, so the order of the list matters. The leave-one-out estimate splits
 * concatenations by itself instead and accepts models that the walk refuses.
 */
#include "tarn/common/gpcomponents/GPComponents.h"

#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedErrorPredictor.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/output/OutputTransformationWrapper.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPFunction.h"
#include "tarn/hda/ApproximatorWithErrorPrediction.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {

namespace ex = qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

const char kNotGP[] = "The approximator given is not GP-based approximator";

[[noreturn]] void raiseArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// A process without an output normalizer counts as 0 outputs here.
int64_t componentOutputs(const GPComponent& c) {
  return c.gp ? (c.gp->outputNormalizer ? c.gp->outputNormalizer->size() : 0) : c.constantValues.size;
}

// The constant values of a model whose every output reports the constant kind with one
// value; false otherwise.
bool constantOutputs(const SomeFunction& model, GPComponent& component) {
  const int64_t m = model.sizeF();
  Vector values(m), deviations(m, 0.0);
  for (int64_t j = 0; j < m; ++j) {
    const SomeFunction::VariableInfo info = model.variableInfo(SomeFunction::VariableCausality::Output, j);
    if (info.variability != SomeFunction::VariableVariability::Constant || info.values.size != 1) return false;
    values[j] = info.values[0];
  }
  // Assigned only after each output has passed, so a false result leaves the component as it was.
  // The deviations are all zero, since nothing in the variable description supplies them.
  component.constantValues = values;
  component.constantDeviations = deviations;
  return true;
}

// Declared ahead because walkParts and walk call each other.
bool walk(const SomeFunction* model, std::vector<GPComponent>& out);

template <class Parts>
bool walkParts(const Parts& parts, std::vector<GPComponent>& out) {
  // Stops at the first part that is not understood; components found before it stay in out.
  for (const auto& part : parts)
    if (!walk(part.get(), out)) return false;
  return true;
}

// Appends the leaves of the model in output order and returns false for a null or unsupported one.
// Known types are tested first, and the generic test for constant outputs comes last.
bool walk(const SomeFunction* model, std::vector<GPComponent>& out) {
  if (!model) return false;
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model))
    return walkParts(cep->function()->components(), out);
  if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model))
    return walkParts(cat->components(), out);
  // This wrapper and the next three are passed through without a trace: the component describes
  // the inner model and says nothing of the clipping, limits or encoding around it.
  if (const auto* balls = dynamic_cast<const PuncturedBallsFunction*>(model))
    return walk(balls->innerModel().get(), out);
  if (const auto* clipped = dynamic_cast<const ClippedOutputFunction*>(model))
    return walk(clipped->innerModel().get(), out);
  if (const auto* limited = dynamic_cast<const LimitedInputFunction*>(model))
    return walk(limited->innerModel().get(), out);
  if (const auto* encoded = dynamic_cast<const InputsEncodingWrapper*>(model))
    return walk(encoded->innerModel().get(), out);
  if (const auto* transformed = dynamic_cast<const OutputTransformationWrapper*>(model)) {
    // Marks where this inner model's components begin, so that those of earlier siblings already
    // in out are not transformed.
    const size_t first = out.size();
    if (!walk(transformed->innerModel().get(), out)) return false;
    const auto& records = transformed->transformations();
    // Every output counts in the position that picks a part's transformation.
    int64_t position = 0;
    for (size_t c = first; c < out.size(); ++c) {
      GPComponent& component = out[c];
      if (component.gp) {
        // A process is left as it is, but its outputs still use up positions. If a process with 2
        // outputs comes before a single constant, the constant takes the record at index 2.
        position += componentOutputs(component);
        continue;
      }
      Vector values = component.constantValues.clone();
      Vector deviations = component.constantDeviations.clone();
      for (int64_t j = 0; j < values.size; ++j, ++position) {
        // Outputs beyond the last record keep their values, and the loop header still advances the
        // position for them.
        if (position >= static_cast<int64_t>(records.size())) continue;
        const auto inverse =
            OutputTransformationWrapper::invertTransformationParameters(records[static_cast<size_t>(position)]);
        Vector value(1, values[j]);
        // The transformation works on variances, so the deviation is squared on the way in and the
        // root taken on the way out: 0.5 goes in as 0.25.
        Vector variance(1, deviations[j] * deviations[j]);
        OutputTransformationWrapper::transformSampleColumn(inverse, value, &variance);
        values[j] = value[0];
        deviations[j] = std::sqrt(variance[0]);
      }
      component.constantValues = values;
      component.constantDeviations = deviations;
    }
    return true;
  }
  // Recognised before the generic test so that the stored deviations are kept; the generic path
  // would report zeros.
  if (const auto* constant = dynamic_cast<const HDA2::ConstantFunction*>(model)) {
    GPComponent component;
    component.constantValues = constant->constants().clone();
    const int64_t m = component.constantValues.size;
    component.constantDeviations = Vector(m, 0.0);
    // Deviations count only when there is one per output; otherwise the zeros stay.
    if (constant->deviations().size == m) component.constantDeviations.inject(constant->deviations());
    out.push_back(component);
    return true;
  }
  if (const auto* approximator = dynamic_cast<const HDA2::ApproximatorWithErrorPrediction*>(model))
    return walk(approximator->approximator().get(), out);
  if (const auto* function = dynamic_cast<const GP::GPFunction*>(model)) {
    // A GP function without a calculator makes the whole walk fail, as there would be nothing to
    // refit.
    if (!function->calculator()) return false;
    GPComponent component;
    component.gp = function->calculator();
    out.push_back(component);
    return true;
  }
  GPComponent component;
  if (!constantOutputs(*model, component)) return false;
  out.push_back(component);
  return true;
}

}  // namespace

bool collectGPComponents(const SomeFunction* model, std::vector<GPComponent>& components) {
  // Entries already in the vector are kept, and after a false result it may also hold components
  // found before the failure, so its content is meaningful only on true.
  return walk(model, components);
}

std::vector<std::pair<std::shared_ptr<GP::GPCalculator>, Vector>> extractGPCalculators(const SomeFunction* model) {
  std::vector<GPComponent> components;
  std::vector<std::pair<std::shared_ptr<GP::GPCalculator>, Vector>> out;
  // An unsupported model gives an empty list and no exception. In the result a constant part has a
  // null calculator beside its values.
  if (!collectGPComponents(model, components)) return out;
  for (const GPComponent& c : components) out.emplace_back(c.gp, c.constantValues);
  return out;
}

std::vector<std::pair<double, int64_t>> estimateModelLOOCV(const SomeFunction* model, bool withNoise,
                                                           const Sample* sample, std::vector<Vector>* collected) {
  // A single process answers for itself, a concatenation is split into its parts, and other models
  // get placeholders.
  if (const auto* function = dynamic_cast<const GP::GPFunction*>(model))
    if (function->calculator()) return function->calculator()->estimateLOOCV(withNoise, sample, collected);
  // Points into the model's own list, so the model must stay alive while the parts are visited.
  const HDA2::ConcatenatedFunction::Components* parts = nullptr;
  if (const auto* cep = dynamic_cast<const HDA2::ConcatenatedErrorPredictor*>(model))
    parts = &cep->function()->components();
  else if (const auto* cat = dynamic_cast<const HDA2::ConcatenatedFunction*>(model))
    parts = &cat->components();
  std::vector<std::pair<double, int64_t>> out;
  if (parts) {
    int64_t offset = 0;
    for (const auto& part : *parts) {
      const int64_t r = part->sizeF();
      Sample view;
      if (sample) {
        view.inputs = sample->inputs;
        // The bounds of subarray are inclusive. Parts with 2 and 1 outputs take columns 0 to 1 and
        // then 2 to 2.
        view.outputs = sample->outputs.subarray(0, sample->outputs.rows - 1, offset, offset + r - 1);
        const Matrix& noise = sample->supplementary.outputNoiseVariance;
        // Noise variances are optional, and an empty matrix has no columns to cut. Inputs and
        // weights belong to points and not to outputs, so each part gets them whole.
        if (noise.rows > 0 && noise.cols > 0)
          view.supplementary.outputNoiseVariance = noise.subarray(0, noise.rows - 1, offset, offset + r - 1);
        view.supplementary.weights = sample->supplementary.weights;
      }
      // The recursion handles nested concatenations, and a null sample stays null all the way
      // down.
      const auto answers = estimateModelLOOCV(part.get(), withNoise, sample ? &view : nullptr, collected);
      out.insert(out.end(), answers.begin(), answers.end());
      offset += r;
    }
    return out;
  }
  const int64_t m = model ? model->sizeF() : 0;
  // One pair of NaN and 0 per output keeps later answers of an enclosing concatenation at their
  // right positions. A null model gives an empty list.
  out.assign(static_cast<size_t>(m), {std::numeric_limits<double>::quiet_NaN(), 0});
  return out;
}

bool isTrained(const GP::GPCalculator& calculator) {
  // The normalizers are tested first because the last condition dereferences one of them. The
  // posterior must have one column per used output, which may be fewer than all outputs.
  return calculator.inputNormalizer && calculator.outputNormalizer &&
         calculator.posteriorAlpha.cols == calculator.outputNormalizer->usedSize();
}

bool isPlainGPCalculator(const GP::GPCalculator& calculator) {
  if (calculator.noiseModel || calculator.trainTrendRegressors.cols > 0 || calculator.knownNoiseVariance.rows > 0)
    return false;
  // Only an exact zero passes, so a NaN magnitude also makes the process not plain; an empty
  // vector passes.
  for (int64_t k = 0; k < calculator.smoothingMagnitude.size; ++k)
    if (calculator.smoothingMagnitude[k] != 0.0) return false;
  return true;
}

namespace details {

namespace {

// The input normalization of a process with the held inputs added at scale 0.
std::shared_ptr<StdDataNormalizer> heldInputsNormalizer(const StdDataNormalizer& old,
                                                        const std::vector<boost::optional<double>>& constantInputs) {
  // There is one entry per dataset column: a filled one is a held input, an empty one takes the
  // next old statistic. With entries {empty, 5, empty} and old means {1, 2} the new means are {1,
  // 5, 2}, and the middle deviation is 0.
  const int64_t n = static_cast<int64_t>(constantInputs.size());
  Vector mean(n), deviation(n);
  int64_t next = 0;
  for (int64_t j = 0; j < n; ++j) {
    const auto& entry = constantInputs[static_cast<size_t>(j)];
    if (entry) {
      mean[j] = *entry;
      deviation[j] = 0.0;
      continue;
    }
    // Guards the read below when there are more empty entries than old inputs; the count after the
    // loop then raises the error.
    if (next >= old.size()) break;
    mean[j] = old.mean()[next];
    deviation[j] = old.deviation()[next];
    ++next;
  }
  // The loop notices only a surplus of empty entries, so they are counted separately to catch a
  // shortage as well. Half-filled vectors never get past this check.
  int64_t empty = 0;
  for (const auto& entry : constantInputs)
    if (!entry) ++empty;
  if (empty != old.size())
    QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage("Invalid structure of the additional constant inputs."));
  return std::shared_ptr<StdDataNormalizer>(StdDataNormalizer::fromStatistics(mean, deviation));
}

SomeFunction* refitComponent(const GPComponent& component, bool withErrorPrediction, const Matrix& X, const Matrix& F,
                             const std::vector<boost::optional<double>>& constantInputs,
                             const std::shared_ptr<StdDataNormalizer>& outputNormalizer) {
  // A constant part keeps its old values on the new dataset unless outputs are renormalized; then
  // it takes the mean and deviation of the new outputs. The new function has X.cols inputs, held
  // ones included.
  if (!component.gp) {
    Vector values = component.constantValues, deviations = component.constantDeviations;
    if (outputNormalizer) {
      values = outputNormalizer->mean();
      deviations = outputNormalizer->deviation();
    }
    return HDA2::ConstantFunction::create(X.cols, values, HDA2::ConstantFunction::NotSmoothable, deviations,
                                          Sample{X, F, SupplementaryData()});
  }
  std::shared_ptr<StdDataNormalizer> inputNormalizer;
  // Without held inputs the pointer stays null, and the process is rebound with no replacement for
  // its input normalization.
  if (!constantInputs.empty()) inputNormalizer = heldInputsNormalizer(*component.gp->inputNormalizer, constantInputs);
  std::shared_ptr<GP::GPCalculator> rebound(
      component.gp->rebind(X, F, withErrorPrediction, inputNormalizer, outputNormalizer));
  return GP::GPFunction::create(rebound, withErrorPrediction);
}

}  // namespace

// Rebuilds the model on a new dataset and returns an object the caller owns. All shape checks come
// before the model is taken apart, so mismatched data is reported even for a model that is not
// GP-based.
SomeFunction* gpTrainFixedParameters(const SomeFunction* model, bool withErrorPrediction, const Matrix& X,
                                     const Matrix& F, std::vector<boost::optional<double>> constantInputs,
                                     bool renormalizeOutputs) {
  if (!model) QV_THROW(ex::NullPointerException());
  // With held inputs the dataset has one column per entry (the held ones included) and the
  // model one input per empty entry; the new model takes the dataset's inputs.
  const int64_t expected = constantInputs.empty() ? model->sizeX() : static_cast<int64_t>(constantInputs.size());
  if (X.cols != expected)
    raiseArgument((qv::toolbox::text::classicFormat(
                       "Input dataset doesn't conform approximator's input dimensionality: %2% != %1%") %
                   expected % X.cols)
                      .str());
  if (F.cols != model->sizeF())
    raiseArgument((qv::toolbox::text::classicFormat(
                       "Output dataset doesn't conform approximator's output dimensionality: %2% != %1%") %
                   model->sizeF() % F.cols)
                      .str());
  if (X.rows != F.rows)
    raiseArgument(
        (qv::toolbox::text::classicFormat("Input and output datasets have different number of points: %1% != %2%") %
         X.rows % F.rows)
            .str());
  std::vector<GPComponent> components;
  if (!collectGPComponents(model, components)) raiseArgument(kNotGP);
  const auto* predicting = dynamic_cast<const SomeFunctionWithErrorPrediction*>(model);
  // Error prediction can be added but not dropped: a model that already predicts errors keeps
  // doing so when the argument is false.
  const bool errors = withErrorPrediction || (predicting && predicting->size() > 0);

  std::shared_ptr<StdDataNormalizer> outputNormalizer;
  if (renormalizeOutputs) {
    // The new statistics cover all columns of F together, so they fit only a model whose single
    // component owns all the outputs.
    if (components.size() != 1)
      QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                   "Refit to a new dataset has failed: GP model must be trained in the dependent outputs mode."));
    outputNormalizer.reset(StdDataNormalizer::create(F, Vector(), Vector(), linalg::IndexVector()));
  }
  // A lone component takes F whole, whatever its number of outputs, and is returned without a
  // concatenation around it.
  if (components.size() == 1) return refitComponent(components.front(), errors, X, F, constantInputs, outputNormalizer);

  // Several components are accepted only when there are as many as output columns. Two processes
  // with 2 outputs each, 4 columns in all, are refused.
  if (static_cast<int64_t>(components.size()) != F.cols)
    raiseArgument("The approximator given is not compatible GP-based approximator");
  HDA2::ConcatenatedFunction::Components parts;
  int64_t offset = 0;
  for (const GPComponent& component : components) {
    // At least one column, since a width of 0 would put the inclusive upper bound below the lower
    // one.
    const int64_t width = std::max<int64_t>(componentOutputs(component), 1);
    const Matrix columns = F.subarray(0, F.rows - 1, offset, offset + width - 1);
    // No output normalizer can exist here, because renormalization was limited to a single
    // component above.
    parts.emplace_back(refitComponent(component, errors, X, columns, constantInputs, nullptr));
    // Advances by what the new part really produces, which keeps the next slice aligned with the
    // concatenated outputs.
    offset += parts.back()->sizeF();
  }
  return HDA2::ConcatenatedErrorPredictor::createWrapped(parts, false);
}

// Returns the index, among all outputs of the model, of the one with the largest log covariance
// magnitude.
uint64_t maximumVarianceFindMaxCovarianceMagnitude(const SomeFunction* model) {
  std::vector<GPComponent> components;
  if (!collectGPComponents(model, components)) raiseArgument(kNotGP);
  // Answered without looking at the magnitudes, so a lone process with several outputs, or a lone
  // constant, also gives 0.
  if (components.size() == 1) return 0;
  double best = -std::numeric_limits<double>::infinity();
  uint64_t answer = 0;
  int64_t offset = 0;
  for (const GPComponent& component : components) {
    if (!component.gp) {
      // Constants have no magnitude to compare, but their outputs still shift the index of later
      // ones.
      offset += component.constantValues.size;
      continue;
    }
    const GP::GPCalculator& gp = *component.gp;
    const Vector& magnitudes = gp.covarianceParameters.logCovarianceMagnitude;
    const linalg::IndexVector& used = gp.outputNormalizer->usedComponents();
    // Magnitudes are matched with used outputs only, and used translates the position back. At
    // offset 2 with used outputs {0, 2}, a maximum at j = 1 gives the answer 4.
    for (int64_t j = 0; j < magnitudes.size && j < used.size; ++j) {
      // The strict comparison keeps the earliest output on a tie, and a NaN magnitude is never
      // chosen.
      if (magnitudes[j] > best) {
        best = magnitudes[j];
        answer = static_cast<uint64_t>(offset + used[j]);
      }
    }
    // Advances by the full number of outputs, unused ones included, to stay in step with the
    // model's own numbering.
    offset += gp.outputNormalizer->size();
  }
  // The start value of minus infinity survives when no process offered a magnitude, as with
  // constants alone, so a meaningless 0 is not returned. An infinite maximum is refused too.
  if (!std::isfinite(best)) raiseArgument(kNotGP);
  return answer;
}

}  // namespace details

}  // namespace model
}  // namespace k4core
}  // namespace qv
