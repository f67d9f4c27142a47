#pragma once
// The options of the encoding of categorical inputs, all named "//Encoding/...": the groups
// of inputs with the encoding kind of each, the known values of each input, the threshold
// coefficient of the automatic choice, and the settings of the dummy and target kinds.
// The option objects are created and registered while the library loads; the readers
// below add the checks that need the sample.

#include "core/ILog.h"
#include "tarn/common/Encoding.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionTensorDecomposition.h"
#include "toolbox/options/OptionVector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace toolbox {
namespace options {
template <class E>
class OptionEnum;
}  // namespace options
}  // namespace toolbox

namespace k4core {
namespace model {
namespace encoding_options {

using Groups = OptionTensorDecomposition<Encoding::Type, 0>;

// "//Encoding/InputsEncoding": groups of input indices, each with "auto", "none", "dummy",
// "binary", "target" or "ordinal" (none when the group names no kind); default "[]".
const Groups& inputsEncoding();
// "//Encoding/InputsEnumerators": entry i lists the known values of input i; default "[]".
const toolbox::options::OptionVectorsList<double>& inputsEnumerators();
const toolbox::options::Option<double>& maxDimensionCoefficient();      // default 10
const toolbox::options::Option<bool>& fixedEncodingIndices();           // default false
const toolbox::options::Option<bool>& dummyDropLast();                  // default true
const toolbox::options::Option<bool>& targetAverage();                  // default true
const toolbox::options::Option<double>& targetSmoothing();              // default 2
const toolbox::options::Option<unsigned int>& targetMinPointsNumber();  // default 2
const toolbox::options::Option<bool>& targetLeaveOneOut();              // default false

// The coefficient; one that is not finite or not positive raises the option error.
double readMaxDimensionCoefficient(const toolbox::options::OptionsMap& options);
// The groups for a sample of inputs columns; an index at or beyond it raises the option
// error naming the index.
Groups::Decomposition readGroups(const toolbox::options::OptionsMap& options, int64_t inputs);
// "/HDA/HDA/~DefaultLoggingLevel": the level of the ordinary log lines of training, "debug",
// "info" (the default) or "silent". The one object of that name; the inputs encoder, the
// output transformer and the train drivers read it.
const toolbox::options::OptionEnum<vex::qx::ILog::ELogLevel>& trainingLogLevel();
// The level of the encoder's option summaries: the training log level in the options.
vex::qx::ILog::ELogLevel summaryLevel(const toolbox::options::OptionsMap& options);

}  // namespace encoding_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
