#pragma once
// What a data-fusion model records of its build: the information text (a JSON document of
// the builder, the samples, the model and the options), the statistics and errors of the
// high-fidelity sample, and one training-sample record per fidelity level.

#include "anvil/approx/model/SampleData.h"
#include "toolbox/options/OptionValue.h"

#include <vector>

struct QXDFModelImpl;

namespace qv {
namespace k4core {
namespace qxdf {

class QXDFBuilderJob;

// The information text, the validation results of kinds 1 to 5 (errors on the
// high-fidelity sample and its statistics) and the missing counts of the last model's
// training details. details: the settings the technique's trainer reported.
void writeModelInfo(const QXDFBuilderJob& job, QXDFModelImpl& model, const toolbox::options::OptionsMap& details);
// One record per sample (low fidelity first), the last with the model's errors on it.
void writeTrainingSampleDetails(QXDFModelImpl& model, const std::vector<qxapprox::SampleData>& samples);

}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
