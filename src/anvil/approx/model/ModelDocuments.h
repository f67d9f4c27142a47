#pragma once
// The JSON documents of a model: its variables, its training details and its training
// domains. Each is written compactly, numbers in the shortest form that reads back to the
// same double; a number JSON cannot hold (NaN, infinity) fails the document, and the
// function then returns false with text incomplete.

#include "tarn/model/SomeFunction.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>
#include <vector>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace qxapprox {

// {"Input Variables":[...],"Output Variables":[...]}, or {} without a model function.
bool variablesInfoText(const QXApproxModelImpl& model, std::string& text);
// The variables, then the whole model's technique, sample counts, options and hints, then
// per submodel the same with its outputs, categorical inputs and sample statistics.
bool trainingDetailsText(const QXApproxModelImpl& model, std::string& text);
// The counts of one training sample of a model combined from several: points,
// ambiguous and duplicate points, 0xFFFFFFFF (-1) when unknown.
struct CombinedSampleCounts {
  uint32_t points = 0xFFFFFFFFu;
  uint32_t ambiguous = 0xFFFFFFFFu;
  uint32_t duplicates = 0xFFFFFFFFu;
};
// The training details of such a model: "Input Variables" and "Output Variables" when
// variables are given; then, when the technique is not empty, "Technique", "Training
// Options" (when options are given) and "Training Dataset" with one object of counts per
// sample (when there are samples; a count is left out when unknown, the points also when
// 0).
bool combinedTrainingDetailsText(const std::vector<model::SomeFunction::VariableInfo>* inputs,
                                 const std::vector<model::SomeFunction::VariableInfo>* outputs,
                                 const std::string& technique, const toolbox::options::OptionsMap* options,
                                 const std::vector<CombinedSampleCounts>& samples, std::string& text);

// An array with one object of sample statistics per training domain.
bool trainingDomainsText(const QXApproxModelImpl& model, std::string& text);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
