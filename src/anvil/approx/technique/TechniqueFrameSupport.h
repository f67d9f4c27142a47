#pragma once
// What the Gaussian-process techniques share in their train frames: the refusal of an
// inapplicable request or a wrong option, the per-output transformation kinds, the option
// texts of index and value lists, the options an input encoding renumbers, the covariance
// type and learning mode of the public options, and the leading points a dry run models.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "anvil/approx/technique/AdvancedTechniqueSelection.h"
#include "tarn/common/input/InputsEncoder.h"
#include "anvil/approx/options/Options.h"
#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

namespace vex {
namespace qx {
struct ILog;
struct IProgress;
}  // namespace qx
}  // namespace vex

namespace qv {
namespace k4core {
namespace model {
class InputsEncoder;
class SomeFunction;
namespace gp_options {
enum class GPType : int;
}
}  // namespace model

namespace qxapprox {

// Raises InapplicableTechniqueException with the message.
[[noreturn]] void raiseInapplicable(const std::string& message);
// Raises WrongOptionException with the message.
[[noreturn]] void raiseWrongOption(const std::string& message);
// The kinds of "QXApprox/OutputTransformation" for the outputs: one kind for all or one per
// output (a list of another length is the option's wrong-value failure).
model::OutputTransformer::Kinds readTransformations(const toolbox::options::OptionsMap& map, int64_t outputs);
// "[1,2,3]" and "[[0.5,1],[2]]", the values written as the options write them.
std::string indexListText(const std::vector<int>& indices);
std::string valueListsText(const std::vector<std::vector<double>>& lists);
// The discrete variables and the inputs' enumerators of the options, renumbered to the
// encoder's inputs.
void remapEncodedOptions(const model::InputsEncoder& encoder, toolbox::options::OptionsMap& options);
// The trainer's covariance type for "QXApprox/GPType" of the map: the variational one for a
// heteroscedastic WLP or Auto, whenAuto for a plain Auto; the other types refuse
// heteroscedasticity.
model::gp_options::GPType covarianceType(const toolbox::options::OptionsMap& map, bool heteroscedastic,
                                         model::gp_options::GPType whenAuto);
// Writes the trainer's learning mode and hyper-parameter criterion: robust (leave-one-out
// RMS) or accurate (likelihood).
void setLearningMode(toolbox::options::OptionsMap& out, bool robust);
// The first min(N, 32) points of the sample with their noise variances and weights (views).
model::Sample leadingPoints(const model::Sample& sample);

// The sample a technique without an initial model trains on: the outputs transformed by the
// kinds of the caller's options (saved), then the inputs encoded as the options say
// (nativeCategorical as InputsEncoder::create takes it). The options are left describing
// the transformed, encoded sample.
struct TransformedSample {
  std::unique_ptr<model::OutputTransformer> transformer;
  std::unique_ptr<model::InputsEncoder> encoder;
  model::Sample sample;
  TransformedSample();
  TransformedSample(TransformedSample&&) noexcept;
  ~TransformedSample();
};
TransformedSample transformAndEncode(const model::Sample& given, const toolbox::options::OptionsMap& saved,
                                     toolbox::options::OptionsMap& options, bool nativeCategorical, vex::qx::ILog* log,
                                     vex::qx::IProgress* progress);
// The inputs, ascending and distinct, that "//Encoding/InputsEncoding" of the options
// would encode (its groups of a kind other than none).
std::vector<int> inputsToEncode(const toolbox::options::OptionsMap& options);
// The frame of a technique that does not encode inputs: with inputs to encode, they become
// the discrete variables ("/TA/DiscreteVariables"), the encoding option goes back to its
// default and the warning goes to the log (when there is one). False when there were none.
bool ignoreInputsEncoding(toolbox::options::OptionsMap& options, vex::qx::ILog* log, const std::string& warning);
// Reports the effective options with the driver's results over them into info.
void reportEffectiveOptions(const toolbox::options::OptionsMap& effective, const toolbox::options::OptionsMap& results,
                            toolbox::options::OptionsMap& info);
// Reports the effective options with the driver's results over them into info, and wraps
// the model trained on the encoded, transformed sample back over the encoder and the
// transformer; the caller owns the result.
class AdvancedTechniqueSelection;

// The driver's model of the sample, or, with "QXApprox/MaxAxisRotations" in the saved
// options asking for it, the combination of the driver's models in rotated coordinates
// (GradientBagging); results receives the driver's (or the combination's) details. With
// an update (a driver that continues the initial model), the update trains in its place
// when there is no rotation, and otherwise serves the first iteration: it trains on that
// iteration's points in the sample's own coordinates and its model is carried into the
// rotation's; when some output of the sample is constant, the rotation's coordinates
// cannot carry such a model and the update trains once on the sample.
using SampleDriver = std::function<model::SomeFunction*(const model::Sample&, toolbox::options::OptionsMap&)>;
model::SomeFunction* trainWithRotations(Options::Technique technique, const model::Sample& sample,
                                        const toolbox::options::OptionsMap& saved, vex::qx::ILog* log,
                                        vex::qx::IProgress* progress, toolbox::options::OptionsMap& results,
                                        const SampleDriver& driver, const SampleDriver& update = nullptr);

// The training frame of a technique without an initial model: the parallel options
// checked, an ignored memory limit reported, the effective options in place of the
// technique's own for the call (restored when it ends), the transformed and encoded sample
// (with "//Encoding/InputsEncoding" reset when resetEncoding and inputs were encoded), a
// dry run's constant model or the model of trainWithRotations, and the wrapped result; a null model is an
// InterruptedException.
model::SomeFunction* trainPlainFrame(
    AdvancedTechniqueSelection& technique, int techniqueId, toolbox::options::OptionsMap& options,
    const model::Sample& given, bool resetEncoding, vex::qx::ILog* log, vex::qx::IProgress* progress,
    toolbox::options::OptionsMap& info,
    const std::function<model::SomeFunction*(const model::Sample&, toolbox::options::OptionsMap&)>& driver);

model::SomeFunction* wrapTrainedModel(std::unique_ptr<model::SomeFunction> model, const model::InputsEncoder& encoder,
                                      const model::OutputTransformer& transformer,
                                      const toolbox::options::OptionsMap& effective,
                                      const toolbox::options::OptionsMap& results, toolbox::options::OptionsMap& info);

// The first steps of a technique's train and checkInitialModel with an initial model: the
// effective options in place, the output transformer over the sample and the initial
// model converted by it, and the inputs encoder (nativeCategorical as InputsEncoder::create
// takes it); the options are left describing the transformed, encoded sample.
struct InitialModelFrame {
  std::unique_ptr<model::OutputTransformer> transformer;
  std::unique_ptr<model::InputsEncoder> encoder;
  std::unique_ptr<model::SomeFunction> transformedInitial;
  model::Sample sample;
  // The effective options before the frame adjusts them to the transformed and encoded sample.
  toolbox::options::OptionsMap effective;
  bool transformable = true;
  std::string transformReason;
  InitialModelFrame();
  ~InitialModelFrame();
};
void prepareInitialModelFrame(AdvancedTechniqueSelection& technique, toolbox::options::OptionsMap& options,
                              const toolbox::options::OptionsMap& saved, const model::SomeFunction* initialModel,
                              const model::Sample& given, bool nativeCategorical, InitialModelFrame& frame,
                              vex::qx::ILog* log, vex::qx::IProgress* progress);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
