#pragma once
// Chooses per output a transformation of the training outputs (logarithmic forms that
// make an output easier to approximate), transforms the training sample, and later wraps
// models trained on the transformed outputs so that they answer in the caller's units.
// The choice combines the requested kinds, the output limits given by the options
// "//Service/OutputLowerBound" and "//Service/OutputUpperBound", and the transformation
// an initial model carries; "auto" is decided from the sample by statistical tests.

#include "core/ILog.h"
#include "tarn/common/OutputTransformationWrapper.h"
#include "tarn/model/Sample.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vex {
namespace qx {
struct IProgress;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {

using OutputLimits = std::vector<std::pair<double, double>>;

class OutputTransformer {
 public:
  using Kinds = std::vector<OutputTransformation>;
  using Records = OutputTransformationWrapper::Transformations;

  virtual ~OutputTransformer() = default;

  // The training sample as create prepared it: outputs transformed, or an unchanged copy.
  virtual const Sample& transformedSample() const = 0;
  // The kind chosen for each output.
  virtual const Kinds& transformations() const = 0;
  // A model trained on the transformed outputs, answering in the caller's units; the
  // model itself when nothing is transformed. The caller owns the result.
  virtual SomeFunction* wrapModel(SomeFunction* model) const = 0;
  // An initial model in the caller's units taken into the transformed space, or null
  // after passing the reason to report.
  virtual SomeFunction* unwrapInitialModel(const SomeFunction* model,
                                           const std::function<void(const std::string&)>& report) const = 0;
  // An initial model expressed in the transformed space; null for a null model.
  virtual SomeFunction* pretransformInitialModel(const SomeFunction* model) const = 0;

  // requested: one kind per output. sample, initialModel, log and progress may be null.
  // The caller owns the result.
  static OutputTransformer* create(const Kinds& requested, const Sample* sample, const SomeFunction* initialModel,
                                   const toolbox::options::OptionsMap& options, vex::qx::ILog* log,
                                   vex::qx::IProgress* progress);
  // The kind each output of the sample gets (never auto).
  static Kinds select(const Kinds& requested, const Sample& sample, const SomeFunction* initialModel,
                      const toolbox::options::OptionsMap& options, vex::qx::ILog* log, vex::qx::IProgress* progress);
};

// One (lower, upper) pair per output from the two limit options.
OutputLimits readOutputLimits(int64_t outputs, const toolbox::options::OptionsMap& options);
// One record per requested kind: resolved by the limits, or those of the initial model
// after checking that they fit the requests and the limits.
OutputTransformer::Records preprocessInitialModelTransform(const OutputTransformer::Kinds& requested,
                                                           const SomeFunction* initialModel,
                                                           const OutputLimits& limits);
// The records of the output transformation inside a model, looking through the layers
// that keep the outputs as they are; one default record per output for any other model.
OutputTransformer::Records collectTransformationParameters(const SomeFunction* model);
// The form of the logarithmic kinds that the limits allow (plain, single-bound, bounded).
OutputTransformation resolveTransformation(std::pair<double, double> limits, OutputTransformation kind);
std::string transformationName(OutputTransformation kind);
std::string transformationDescription(OutputTransformation kind);
// "+inf" / "-inf" for a value that is not finite, otherwise printed with "%f".
std::string formatLimit(double value, bool upperSide);

// The level of the transformer's log lines, the training log level
// "/HDA/HDA/~DefaultLoggingLevel" (debug, info or silent; info when unset; another value
// raises the option failure), and the goal error that scales the polynomial-fit
// thresholds, from "/HDA/GoalError" (1e-6 when unset).
vex::qx::ILog::ELogLevel transformerLogLevel(const toolbox::options::OptionsMap& options);
double transformerGoalError(const toolbox::options::OptionsMap& options);

}  // namespace model
}  // namespace k4core
}  // namespace qv
