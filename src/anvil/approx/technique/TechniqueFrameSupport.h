#pragma once
// What the Gaussian-process techniques share in their train frames: the refusal of an
// inapplicable request or a wrong option, the per-output transformation kinds, the option
// texts of index and value lists, the options an input encoding renumbers, the covariance
// type and learning mode of the public options, and the leading points a dry run models.

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace model {
class InputsEncoder;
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

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
