#pragma once
// What the Gaussian-process techniques share in their train frames: the refusal of an
// inapplicable request, the per-output transformation kinds, the option texts of index and
// value lists, and the leading points a dry run models.

#include <cstdint>
#include <string>
#include <vector>

#include "tarn/common/transformer/OutputTransformer.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionValue.h"

namespace qv {
namespace k4core {
namespace qxapprox {

// Raises InapplicableTechniqueException with the message.
[[noreturn]] void raiseInapplicable(const std::string& message);
// The kinds of "QXApprox/OutputTransformation" for the outputs: one kind for all or one per
// output (a list of another length is the option's wrong-value failure).
model::OutputTransformer::Kinds readTransformations(const toolbox::options::OptionsMap& map, int64_t outputs);
// "[1,2,3]" and "[[0.5,1],[2]]", the values written as the options write them.
std::string indexListText(const std::vector<int>& indices);
std::string valueListsText(const std::vector<std::vector<double>>& lists);
// The first min(N, 32) points of the sample with their noise variances and weights (views).
model::Sample leadingPoints(const model::Sample& sample);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
