#pragma once
// Pieces of text that the FMI unit generators share: comment boxes, the fallback
// definition of NAN, the matrix of initial derivatives, and the flow that writes a unit's
// FMI layer between the declarations and the definitions of the model's own code.

#include "anvil/approx/export/fmi/FMIVariables.h"

#include <cstdint>
#include <string>
#include <vector>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace model {
class MultifileProject;
}  // namespace model
namespace FMI {

// Three or more comment lines: a rule of dashes between "/* " and " */", each title
// padded with blanks to titleWidth between "/* " and " */", the rule again.
std::string commentBox(const std::vector<std::string>& titles, std::size_t dashes, std::size_t titleWidth);

// The definition of NAN for compilers whose math.h lacks it.
extern const char* const kNanFallback;
// The states of an instance (one bit each, none for the error state) and ANY_VALID_STATE;
// the bits of the log categories.
extern const char* const kModelStates;
extern const char* const kLogCategories;
// The mask of the states instantiated and initialized.
extern const char* const kInstantiatedOrInitialized;

// The word by which the unit comments name a variability; words of inputs ("categorical",
// "variable", "enumerated" or discreteWord for a set) and of outputs differ only for sets.
const char* variabilityWord(int32_t variability);

// The initial derivative of an output of one variability by an input of another: "0."
// or "NAN" with the comment naming both (the input word of a set being setWord). Raises
// NotImplementedException "Invalid or unsupported variablility type detected." for a
// variability outside the codes.
std::string initialDerivative(int32_t outputVariability, int32_t inputVariability, const char* setWord);

// Raises that NotImplementedException.
[[noreturn]] void unsupportedVariablility();

// The code with "(void)name;" opening the body of each function definition (a line at
// the left margin ending in ") {", its body up to a line "}") for each parameter the body
// does not name, so that the unit compiles without unused-parameter warnings.
std::string markUnusedParameters(const std::string& code);

// The unit's file: the model's declarations under the name "static " + implementation,
// the FMI layer, then the model's definitions (continued in further files past
// fileSizeLimit); the file the definitions end in is closed.
void writeUnit(const QXApproxModelImpl& model, const std::string& implementation, const std::string& layer,
               model::MultifileProject& project, uint64_t fileSizeLimit);

// A C statement sending a message through the importer's logger of instance var (status,
// category name expression, the format literal and its arguments) when the bit of the
// category is set in the instance's log level; indented, ending with a line end.
std::string logStatement(const std::string& indent, const std::string& var, const std::string& bit,
                         const std::string& status, const std::string& categoryName, const std::string& formatAndArgs);

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
