#include "anvil/approx/export/fmi/FMIUnitText.h"

#include "anvil/approx/export/ExportGenerators.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "tarn/model/SomeFunction.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

const char* const kNanFallback =
    "#ifdef __TINYC__\n"
    "#undef NAN\n"
    "#define NAN (1.e310*1.e310-1.e310*1.e310)\n"
    "#endif\n"
    "\n"
    "#ifndef NAN\n"
    "#ifdef INFINITY\n"
    "#define NAN (HUGE_VAL*HUGE_VAL-INFINITY)\n"
    "#else\n"
    "#define NAN (HUGE_VAL*HUGE_VAL-(HUGE_VAL*HUGE_VAL/HUGE_VAL))\n"
    "#endif\n"
    "#endif\n";

const char* const kModelStates =
    "typedef enum {\n"
    "  FMI_MODEL_ERROR        = 0,\n"
    "  FMI_MODEL_INSTANTIATED = 1,\n"
    "  FMI_MODEL_INITIALIZED  = 2,\n"
    "  FMI_MODEL_TERMINATED   = 4,\n"
    "} ModelState;\n"
    "\n"
    "#define ANY_VALID_STATE (FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED|FMI_MODEL_TERMINATED)\n"
    "\n";

const char* const kInstantiatedOrInitialized = "FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED";

const char* const kLogCategories =
    "typedef enum {\n"
    "  LOG_NONE           = 0,\n"
    "  LOG_ALL            = 65535,\n"
    "  LOG_FMI_CALL       = 1,\n"
    "  LOG_STATUS_WARN    = 2,\n"
    "  LOG_STATUS_DISCARD = 4,\n"
    "  LOG_STATUS_ERROR   = 8,\n"
    "  LOG_TRACE          = 16,\n"
    "} LogCategory;\n"
    "\n";

std::string commentBox(const std::vector<std::string>& titles, std::size_t dashes, std::size_t titleWidth) {
  const std::string rule = "/* " + std::string(dashes, '-') + " */\n";
  std::string box = rule;
  for (const std::string& t : titles)
    box += "/* " + t + std::string(t.size() < titleWidth ? titleWidth - t.size() : 0, ' ') + " */\n";
  return box + rule;
}

void unsupportedVariablility() {
  QV_THROW(ex::NotImplementedException() << ex::ErrMessage("Invalid or unsupported variablility type detected."));
}

const char* variabilityWord(int32_t variability) {
  switch (variability) {
    case kConstant:
      return "constant";
    case kEnumeration:
      return "categorical";
    case kContinuous:
      return "variable";
    case kNeglected:
      return "neglected";
    case kSet:
      return "enumerated";
    default:
      unsupportedVariablility();
  }
}

std::string initialDerivative(int32_t outputVariability, int32_t inputVariability, const char* setWord) {
  const char* inputWord = inputVariability == kSet ? setWord : variabilityWord(inputVariability);
  const char* outputWord = variabilityWord(outputVariability);
  bool zero = false;
  switch (outputVariability) {
    case kConstant:
      zero = inputVariability == kConstant || inputVariability == kContinuous || inputVariability == kNeglected;
      break;
    case kContinuous:
      zero = inputVariability == kConstant || inputVariability == kNeglected;
      break;
    case kNeglected:
      break;
    default:
      // Outputs never keep the enumerated variabilities.
      unsupportedVariablility();
  }
  return std::string(zero ? "0." : "NAN") + "; /* " + outputWord + " output w.r.t. " + inputWord + " input */";
}

void writeUnit(const QXApproxModelImpl& model, const std::string& implementation, const std::string& layer,
               model::MultifileProject& project, uint64_t fileSizeLimit) {
  qx::ExportedModelView view;
  view.function = model.function.get();
  view.sizeX = static_cast<uint64_t>(model.function->sizeX());
  view.sizeF = static_cast<uint64_t>(model.function->sizeF());
  qx::ExportedFormatGenerators::writeAroundModelCode(view, "static " + implementation, std::string(), layer, project,
                                                     fileSizeLimit);
}

std::string logStatement(const std::string& indent, const std::string& var, const std::string& bit,
                         const std::string& status, const std::string& categoryName, const std::string& formatAndArgs) {
  return indent + "if (" + var + "->_logLevel & " + bit + ") " + var + "->_callbacks->logger(" + var +
         "->_callbacks->componentEnvironment, " + var + "->_instanceName, " + status + ", " + categoryName + ", " +
         formatAndArgs + ");\n";
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
