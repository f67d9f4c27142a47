/*
 * Each option is held as one constant built during static initialisation, and an accessor hands
 * out a reference to it, so other static initialisers should not rely on these accessors. The two
 * checking readers start from the option's own parsing and then add limits the option does not
 * know, raising the option error with the text the user gave.
 */
#include "tarn/common/input/EncodingOptions.h"

#include "toolbox/options/OptionEnum.h"

#include <cmath>

namespace qv {
namespace k4core {
namespace model {
namespace encoding_options {

namespace opt = ::qv::toolbox::options;

namespace {

// The texts come from Encoding::typeName, which answers "none" for a kind it does not know. A new
// kind therefore needs a name there as well as a place in this list, or it would be added under
// the text of None.
Groups makeGroups() {
  Groups o("//Encoding/InputsEncoding", Encoding::None);
  for (const Encoding::Type t :
       {Encoding::Auto, Encoding::None, Encoding::Dummy, Encoding::Binary, Encoding::Target, Encoding::Ordinal})
    o.add(t, Encoding::typeName(t));
  return o;
}

const Groups gInputsEncoding(makeGroups());
const opt::OptionVectorsList<double> gInputsEnumerators("//Encoding/InputsEnumerators", "[]");
const opt::Option<double> gMaxDimensionCoefficient("//Encoding/MaxDimensionCoefficient", 10.0);
const opt::Option<bool> gFixedEncodingIndices("//Encoding/FixedEncodingIndices", false);
const opt::Option<bool> gDummyDropLast("//Encoding/Dummy/DropLast", true);
const opt::Option<bool> gTargetAverage("//Encoding/Target/Average", true);
const opt::Option<double> gTargetSmoothing("//Encoding/Target/Smoothing", 2.0);
const opt::Option<unsigned int> gTargetMinPointsNumber("//Encoding/Target/MinPointsNumber", 2u);
const opt::Option<bool> gTargetLeaveOneOut("//Encoding/Target/LOO", false);

const opt::OptionEnum<vex::qx::ILog::ELogLevel> gLoggingLevel(
    opt::OptionEnum<vex::qx::ILog::ELogLevel>("/HDA/HDA/~DefaultLoggingLevel", vex::qx::ILog::Info)
        .add(vex::qx::ILog::Debug, "debug")
        .add(vex::qx::ILog::Info, "info")
        .add(vex::qx::ILog::Silent, "silent"));

}  // namespace

const Groups& inputsEncoding() { return gInputsEncoding; }
const opt::OptionVectorsList<double>& inputsEnumerators() { return gInputsEnumerators; }
const opt::Option<double>& maxDimensionCoefficient() { return gMaxDimensionCoefficient; }
const opt::Option<bool>& fixedEncodingIndices() { return gFixedEncodingIndices; }
const opt::Option<bool>& dummyDropLast() { return gDummyDropLast; }
const opt::Option<bool>& targetAverage() { return gTargetAverage; }
const opt::Option<double>& targetSmoothing() { return gTargetSmoothing; }
const opt::Option<unsigned int>& targetMinPointsNumber() { return gTargetMinPointsNumber; }
const opt::Option<bool>& targetLeaveOneOut() { return gTargetLeaveOneOut; }
const opt::OptionEnum<vex::qx::ILog::ELogLevel>& trainingLogLevel() { return gLoggingLevel; }

double readMaxDimensionCoefficient(const opt::OptionsMap& options) {
  const double c = gMaxDimensionCoefficient.readAndValidate(options);
  if (!std::isfinite(c) || !(c > 0.0)) {
    // The default of 10 passes the test above, so a refused value was set in the options, and
    // findValue can be dereferenced for the message.
    const auto it = gMaxDimensionCoefficient.findValue(options);
    opt::raiseWrongValue(gMaxDimensionCoefficient.name(), opt::valueToString(it->second), "Wrong option value!",
                         "The coefficient must be a finite positive number.");
  }
  return c;
}

// Indices count from 0: with 3 inputs, 0 to 2 pass and 3 raises the error, at the first bad index
// met. The count must not be negative, as the cast would turn it into a huge bound that lets
// nearly any index through.
Groups::Decomposition readGroups(const opt::OptionsMap& options, int64_t inputs) {
  Groups::Decomposition groups = gInputsEncoding.get(options);
  for (const Groups::TensorFactor& group : groups)
    for (const std::uint64_t index : group.indices)
      if (index >= static_cast<std::uint64_t>(inputs)) {
        const auto it = gInputsEncoding.findValue(options);
        opt::raiseWrongValue(
            gInputsEncoding.name(), opt::valueToString(it->second), "Wrong option value!",
            "Invalid input index " + std::to_string(index) + ": the sample has " + std::to_string(inputs) + " inputs.");
      }
  return groups;
}

vex::qx::ILog::ELogLevel summaryLevel(const opt::OptionsMap& options) { return gLoggingLevel.readAndValidate(options); }

}  // namespace encoding_options
}  // namespace model
}  // namespace k4core
}  // namespace qv
