#pragma once
// What every FMI export of an approximation model shares: the typed look-up of the
// caller's model-info document, the FMI variables of the model (inputs, outputs and the
// optional partial derivatives published as outputs) with their value references, the
// C case labels by which the generated units dispatch on value references, the start
// values of the inputs and the C text of a static table of doubles.
//
// Value references: input i is i, output o is nIn + o, the derivative of output o with
// respect to input i is nIn + nOut + o * nIn + i.

#include "linalg/Vector.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct QXApproxModelImpl;

namespace qv {
namespace k4core {
namespace FMI {

// The FMI version a caller works for.
enum class Version : int { FMI1 = 1, FMI2 = 2, FMI3 = 3 };

// Variability codes of the model's variables.
enum Variability : int32_t {
  kConstant = 1,
  kEnumeration = 2,
  kContinuous = 3,
  kNeglected = 4,
  kSet = 5,  // an input restricted to a set of values; a piecewise constant output
};

// One input or output of the model.
struct ExtendedVariableInfo {
  int32_t causality = 0;    // 1 input, 2 output
  int32_t variability = 0;  // outputs never keep kEnumeration or kSet (they count as continuous)
  uint64_t valueReference = 0;
  linalg::Vector values;  // the constant (kConstant) or the levels (kEnumeration, kSet)
  std::string name;       // from the model info, else "x[i]" / "f[o]"
  // "ENUMERATORS_REFID_<vr>" when the unit maps the input's levels through a table
  // (always for FMI 1.0, otherwise only for levels that are not 32-bit integers); empty
  // otherwise.
  std::string enumeratorsArrayName;
};

// One derivative output.
struct PartialDerivativeInfo {
  uint64_t valueReference = 0;
  uint64_t outputIndex = 0;
  uint64_t inputIndex = 0;
  std::shared_ptr<const std::string> name;  // "der(<output>,<input>)"
  bool constant = false;                    // a fixed value (0) rather than computed
};

// The nine lists of case labels, each one line "    case <vr>: /* <name> */\n" a member.
enum CaseList : std::size_t {
  RealInputs = 0,           // continuous inputs
  EnumeratedInputs = 1,     // enumeration and set inputs
  FixedInputs = 2,          // constant and neglected inputs
  Outputs = 3,              // every output
  EnumeratedOutputs = 4,    // always empty
  ComputedDerivatives = 5,  // derivatives the model computes
  ConstantDerivatives = 6,  // derivatives of a fixed value
  IntegerValuedInputs = 7,  // enumerated inputs whose levels are their FMI integers
  TabulatedInputs = 8,      // enumerated inputs mapped through a table
  CaseListCount = 9,
};

// The member of an object of the given type (rapidjson::kNullType: any type; kFalseType
// or kTrueType: any boolean), or *fallback when absent and a fallback is given.
// WrongDataException "Invalid data is given." with "JSON DOM error: value type must be
// \"Object\".", "JSON DOM error: the object does not have member \"<name>\"" or "JSON DOM
// error: the \"<name>\" value has invalid type".
const rapidjson::Value& jsonGetMember(const rapidjson::Value& value, const char* name, rapidjson::Type type,
                                      const rapidjson::Value* fallback = nullptr);

// One record per model input and output, names from the elements of "input" and
// "output" (both required arrays holding an object for every model variable, a "name"
// being a string; WrongDataException with a JSON DOM message otherwise). A constant
// without value counts as neglected, one with several values as a set.
void collectVariables(const QXApproxModelImpl& model, const rapidjson::Value& info,
                      std::vector<ExtendedVariableInfo>& inputs, std::vector<ExtendedVariableInfo>& outputs,
                      Version version);

// The derivative outputs when "der_outputs" (optional boolean) is true: per output, per
// input, none for enumerated inputs. NotImplementedException for a variability outside
// the codes.
void enumerateGradients(const rapidjson::Value& info, const std::vector<ExtendedVariableInfo>& inputs,
                        const std::vector<ExtendedVariableInfo>& outputs,
                        std::vector<PartialDerivativeInfo>& derivatives);

void buildCaseLists(const std::vector<ExtendedVariableInfo>& inputs, const std::vector<ExtendedVariableInfo>& outputs,
                    const std::vector<PartialDerivativeInfo>& derivatives, std::vector<std::string>& lists);

// The name as it may stand inside a C comment: a blank between the two characters of
// every comment opening and closing, control characters as blanks (so that no line
// splice can close the comment).
std::string commentSafeName(const std::string& name);

// The start value of input index: its constant or first level, else the first training
// point, else the stored training median, else 0; never NaN.
double inputStartValue(const QXApproxModelImpl& model, std::size_t index, const ExtendedVariableInfo& input);

// The 1-based position of the start value among the levels of an enumerated input; 1 when
// it is none of them.
int32_t enumeratorCode(const ExtendedVariableInfo& input, double start);

// "<prefix>static const double <name>[n] = { v, v, ... };\n", eight values a line.
void writeStaticDoubleArray(const std::string& prefix, const std::string& name, const linalg::Vector& values,
                            std::ostream& out);

// The identification of a unit: "model" / "id" (which must be a C identifier) and
// "model" / "guid" (which may hold no double quote, backslash, control character or
// "??"), both written into the generated C text. WrongArgumentException naming the
// member when one would not stand safely in C source; the JSON DOM errors otherwise.
struct UnitIdentity {
  std::string id;
  std::string guid;
};
UnitIdentity unitIdentity(const rapidjson::Value& info);

// Everything a unit generator reads of the model and the document.
struct UnitVariables {
  UnitIdentity identity;
  std::vector<ExtendedVariableInfo> inputs;
  std::vector<ExtendedVariableInfo> outputs;
  std::vector<PartialDerivativeInfo> derivatives;
  std::vector<std::string> lists;
  std::vector<double> startValues;  // per input
};
UnitVariables unitVariables(const QXApproxModelImpl& model, const rapidjson::Value& info, Version version);

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
