#include "tarn/codegen/StandardMethods.h"

#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

namespace {

const std::vector<MethodArgument> standardArguments = {
    {"double[]", "X", "", "Point to evaluate"},
    {"double[]", "F", "", "Optional buffer for output value"},
    {"double[][]", "dFdX", "", "Optional buffer for outputwise gradient"},
};
const MethodArgument calcResult = {
    "bool", "Calc", "",
    "true if model and/or its gradients were successfully evaluated, false if input vector is invalid"};
const MethodArgument calcAEResult = {"bool", "CalcAE", "",
                                     "true if accuracy evaluation of the model and/or its gradients were successfully "
                                     "calculated, false if input vector is invalid"};
const char* const calcDescription = "Evaluate the model and/or model gradient";
const char* const calcAEDescription =
    "Calculate the accuracy evaluation estimate and/or gradient of accuracy evaluation.";

[[noreturn]] void refuseKind() {
  QV_THROW(WrongArgumentException() << ErrMessage("Invalid or unsupported type of the standard method"));
}

}  // namespace

std::string standardMethodName(StandardMethod kind, const std::string& owner) {
  std::string method;
  switch (kind) {
    case StandardMethod::Calc:
      method = "Calc";
      break;
    case StandardMethod::CalcAE:
    case StandardMethod::CalcAEAlways:
      method = "CalcAE";
      break;
    default:
      refuseKind();
  }
  return owner.empty() ? method : owner + "." + method;
}

std::vector<MethodArgument> standardMethodArguments() { return standardArguments; }

std::string generateStandardMethod(StandardMethod kind, AlienCodeGenerator& generator, const std::string& body) {
  const MethodArgument* result = nullptr;
  const char* description = nullptr;
  switch (kind) {
    case StandardMethod::Calc:
      result = &calcResult;
      description = calcDescription;
      break;
    case StandardMethod::CalcAE:
      if (!generator.isFeatureEnabled(AlienCodeGenerator::kAccuracyEvaluation)) return std::string();
      result = &calcAEResult;
      description = calcAEDescription;
      break;
    case StandardMethod::CalcAEAlways:
      result = &calcAEResult;
      description = calcAEDescription;
      break;
    default:
      refuseKind();
  }
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(
        WrongArgumentException() << ErrMessage("The code generator language differs from the language requested."));
  return generator.defineMethod(*result, standardArguments, body, description, true);
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
