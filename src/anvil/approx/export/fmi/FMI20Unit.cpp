// The FMI 2.0 unit: one source serving model exchange and co-simulation (the importer
// chooses at instantiation), around the model's own code. Time independent: no states of
// its own (one fake continuous state for importers that need one), no events.

#include "anvil/approx/export/fmi/FMIExport.h"
#include "anvil/approx/export/fmi/FMIUnitText.h"
#include "tarn/codegen/Literals.h"
#include "toolbox/exception/Exception.h"

#include <set>
#include <sstream>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

namespace {

const char* const kMaskA = "(FMI_MODEL_INSTANTIATED | FMI_MODEL_INITIALIZED)";
const char* const kMaskB = "(FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED)";
const char* const kMaskC = "(FMI_MODEL_INITIALIZED|FMI_MODEL_INSTANTIATED)";

const char* const kStates =
    "typedef enum {\n"
    "  FMI_MODEL_ERROR        = 0,\n"
    "  FMI_MODEL_INSTANTIATED = 1,\n"
    "  FMI_MODEL_INITIALIZED  = 2,\n"
    "  FMI_MODEL_TERMINATED   = 4,\n"
    "} ModelState;\n"
    "\n"
    "#define ANY_VALID_STATE (FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED|FMI_MODEL_TERMINATED)\n"
    "\n"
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

class Unit20 {
 public:
  Unit20(const UnitVariables& v) : v_(v), nIn_(v.inputs.size()), nOut_(v.outputs.size()) {
    ir_ = v.identity.id + "_Instance";
    dr_ = v.identity.id + "_Data";
    impl_ = "impl_" + v.identity.id;
  }

  std::string text() {
    std::ostringstream& s = s_;
    s << "#define MODEL_IDENTIFIER " << v_.identity.id << "\n#define MODEL_GUID       \"" << v_.identity.guid
      << "\"\n\n#ifndef DISABLE_FMI2_FUNCTION_PREFIX\n#define FMI2_FUNCTION_PREFIX " << v_.identity.id
      << "_\n#endif\n\n";
    s << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n#include \"fmi2Functions.h\"\n\n"
      << kNanFallback << "\n"
      << commentBox({"FMI model states"}, 73, 73) << "\n"
      << kStates << commentBox({"FMI model data"}, 73, 73) << "\n";
    for (const ExtendedVariableInfo& in : v_.inputs) {
      if (in.enumeratorsArrayName.empty()) continue;
      s << "/* " << commentSafeName(in.name) << " enumerators */\n";
      writeStaticDoubleArray("", in.enumeratorsArrayName, in.values, s);
      s << "\n";
    }
    records();
    s << commentBox({"FMI2 model helpers"}, 75, 76) << "\n";
    helpers();
    evaluateModel();
    setupInitialPoint();
    functions();
    if (!s) QV_THROW(ex::IOStreamWriteError());
    return s.str();
  }

  const std::string& implementation() const { return impl_; }

 private:
  bool any(std::initializer_list<CaseList> lists) const {
    for (CaseList l : lists)
      if (!v_.lists[l].empty()) return true;
    return false;
  }
  std::string labels(std::initializer_list<CaseList> lists) const {
    std::string r;
    for (CaseList l : lists) r += v_.lists[l];
    return r;
  }

  std::string error(const std::string& indent, const std::string& formatAndArgs, const char* var = "comp") const {
    return logStatement(indent, var, "LOG_STATUS_ERROR", "fmi2Error", "logCategory(LOG_STATUS_ERROR)", formatAndArgs);
  }
  std::string warning(const std::string& indent, const std::string& formatAndArgs) const {
    return logStatement(indent, "comp", "LOG_STATUS_WARN", "fmi2Warning", "logCategory(LOG_STATUS_WARN)",
                        formatAndArgs);
  }
  std::string trace(const std::string& indent, const std::string& formatAndArgs, const char* var = "comp") const {
    return logStatement(indent, var, "LOG_FMI_CALL", "fmi2OK", "logCategory(LOG_FMI_CALL)", formatAndArgs);
  }
  // The error that also puts the instance into the error state, then returns fmi2Error.
  std::string fail(const std::string& indent, const std::string& formatAndArgs) const {
    return indent + "comp->_state = FMI_MODEL_ERROR;\n" + error(indent, formatAndArgs) + indent + "return fmi2Error;\n";
  }

  void records() {
    std::ostringstream& s = s_;
    const bool enumerated = any({EnumeratedInputs});
    s << "typedef struct {\n"
      << "  fmi2Real _modelInput[" << nIn_ << "]; /* Internal model's input vector */\n"
      << "  fmi2Real _modelOutput[" << nOut_ << "]; /* Predicted values */\n"
      << "  fmi2Real _modelGradient[" << nOut_ << "][" << nIn_
      << "]; /* Per-output derivatives of the internal model w.r.t. model's inputs */\n"
      << "  fmi2Real _paddingReal[" << (nIn_ % 2 == 0 && nOut_ % 2 == 0 ? 2 : 1) << "]; /* padding field */\n";
    if (enumerated)
      s << "  fmi2Integer _enumeratorCode[" << nIn_ << "];\n"
        << "  fmi2Integer _paddingInteger[" << 4 - nIn_ % 4 << "]; /* padding field */\n";
    s << "\n  fmi2Boolean _modelEvaluated; /* Indicates whether predictions were made */\n} " << dr_ << ";\n\n";
    s << "typedef struct {\n"
      << "  " << dr_ << " _modelData; fmi2Type _fmuType;\n"
      << "  ModelState _state; /* Current outer model state */\n"
      << "  int _logLevel; /* OR-combined log levels */\n"
      << "  fmi2Real _cont; /* fake continuous state (ME models only) */\n"
      << "  fmi2Real _time; /* current time */\n"
      << "\n"
      << "  fmi2String _instanceName;\n"
      << "  fmi2String _guid;\n"
      << "  const fmi2CallbackFunctions* _callbacks;\n"
      << "} " << ir_ << ";\n\n";
  }

  void helpers() {
    std::ostringstream& s = s_;
    s << "static fmi2String logCategory(const LogCategory category) {\n"
      << "  static const char* const logAll = \"logAll\";\n"
      << "  static const char* const logFmiCall = \"logFmiCall\";\n"
      << "  static const char* const logStatusWarning = \"logStatusWarning\";\n"
      << "  static const char* const logStatusDiscard = \"logStatusDiscard\";\n"
      << "  static const char* const logStatusError = \"logStatusError\";\n"
      << "  static const char* const logDebugTrace = \"logDebugTrace\";\n"
      << "  static const char* const undefined = \"<undefined>\";\n"
      << "  switch (category) {\n"
      << "  case LOG_ALL: return logAll;\n"
      << "  case LOG_FMI_CALL: return logFmiCall;\n"
      << "  case LOG_STATUS_WARN: return logStatusWarning;\n"
      << "  case LOG_STATUS_DISCARD: return logStatusDiscard;\n"
      << "  case LOG_STATUS_ERROR: return logStatusError;\n"
      << "  case LOG_TRACE: return logDebugTrace;\n"
      << "  default: return undefined;\n"
      << "  }\n"
      << "}\n\n";
    s << "static fmi2Boolean invalidState(" << ir_ << "* instance, const char* origin, int statesExpected) {\n"
      << "  if (!instance) {\n    return fmi2True;\n  }\n"
      << "  if (!(instance->_state & statesExpected)) {\n"
      << "    instance->_state = FMI_MODEL_ERROR;\n"
      << error("    ", "\"%s: invalid call sequence.\", origin", "instance") << "    return fmi2True;\n  }\n"
      << "  return fmi2False;\n}\n\n";
    s << "static fmi2Boolean nullPointer(" << ir_
      << "* instance, const char* origin, const char* arg, const void* p) {\n"
      << "  if (!p) {\n"
      << error("    ", "\"%s: Invalid argument %s = NULL.\", origin, arg", "instance") << "    return fmi2True;\n  }\n"
      << "  return fmi2False;\n}\n\n";
    s << "static void reportStatusAsked(const char* origin, " << ir_ << "* instance, const fmi2StatusKind s) {\n"
      << "  static const char* const statusKinds[4] = {\"fmi2DoStepStatus\", \"fmi2PendingStatus\", "
         "\"fmi2LastSuccessfulTime\", \"fmi2Terminated\"};\n"
      << "  if ((int)s >= 0 && (int)s < 4) {\n"
      << trace("    ", "\"%s: status %s is asked.\", origin, statusKinds[s]", "instance") << "  } else {\n"
      << trace("    ", "\"%s: status kind %d is asked.\", origin, (int)s", "instance") << "  }\n}\n\n";
    const auto discard = [](const char* kind, const char* returned) {
      return std::string("  case ") + kind +
             ":\n    instance->_callbacks->logger(instance->_callbacks->componentEnvironment, "
             "instance->_instanceName, fmi2Error, \"error\", \"%s: Can be called with " +
             kind + " when fmi2DoStep returned " + returned + ".\" \" This is not the case.\", origin);\n    break;\n";
    };
    s << "static fmi2Status discardStatus(const char* origin, " << ir_ << "* instance, const fmi2StatusKind s) {\n"
      << "  switch (s) {\n"
      << discard("fmi2DoStepStatus", "fmi2Pending") << discard("fmi2PendingStatus", "fmi2Pending")
      << discard("fmi2LastSuccessfulTime", "fmi2Discard") << "  default:\n    break;\n  }\n"
      << "  return fmi2Discard;\n}\n\n";
  }

  void evaluateModel() {
    const auto traced = [this](const char* format) {
      return logStatement("    ", "instance", "LOG_TRACE", "fmi2OK", "logCategory(LOG_TRACE)", format);
    };
    s_ << "static fmi2Boolean evaluateModel(" << ir_
       << "* instance, const char* origin, const fmi2Boolean required) {\n"
       << "  struct QVCalculationOptions options;\n"
       << "  (void)required;\n"
       << "  if (instance->_modelData._modelEvaluated) {\n"
       << traced("\"%s: Internal model already been evaluated. Using cached value.\", origin")
       << "    return fmi2True;\n  }\n"
       << traced("\"%s: Internal model parameters were modified: evaluating...\", origin").substr(2)
       << "  /* note all input variables are always set */\n"
       << "  options._gradientMatrixFMajor = 1;\n"
       << "  options._estimateError = 0;\n"
       << "  " << impl_
       << "(instance->_modelData._modelInput, 1, instance->_modelData._modelOutput, 1, "
          "instance->_modelData._modelGradient[0], "
          "(int)(sizeof(instance->_modelData._modelGradient[0]) / sizeof(double)), &options);\n"
       << "  instance->_modelData._modelEvaluated = fmi2True;\n"
       << "  return fmi2True;\n}\n\n";
  }

  void setupInitialPoint() {
    std::ostringstream& s = s_;
    s << "static fmi2Boolean setupInitialPoint(" << ir_ << "* instance)\n{\n";
    for (std::size_t i = 0; i < nIn_; ++i)
      s << "  instance->_modelData._modelInput[" << i << "] = " << model::CCodeTemplates::formatDouble(start(i))
        << ";\n";
    if (any({EnumeratedInputs}))
      for (std::size_t i = 0; i < nIn_; ++i) {
        const ExtendedVariableInfo& in = v_.inputs[i];
        const int32_t code = in.enumeratorsArrayName.empty() ? 0 : enumeratorCode(in, v_.startValues[i]);
        s << "  instance->_modelData._enumeratorCode[" << i << "] = " << code << ";\n";
      }
    s << "\n";
    for (std::size_t o = 0; o < nOut_; ++o) {
      const ExtendedVariableInfo& out = v_.outputs[o];
      s << "  instance->_modelData._modelOutput[" << o << "] = ";
      if (out.variability == kConstant)
        s << model::CCodeTemplates::formatDouble(out.values.size > 0 ? out.values[0] : NAN)
          << "; /* constant output */\n";
      else if (out.variability == kContinuous || out.variability == kNeglected)
        s << "NAN;\n";
      else
        unsupportedVariablility();
    }
    s << "\n";
    if (!v_.derivatives.empty())
      for (std::size_t o = 0; o < nOut_; ++o) {
        for (std::size_t i = 0; i < nIn_; ++i)
          s << "  instance->_modelData._modelGradient[" << o << "][" << i
            << "] = " << initialDerivative(v_.outputs[o].variability, v_.inputs[i].variability, "discrete") << "\n";
        s << "\n";
      }
    s << "  instance->_modelData._modelEvaluated = fmi2False;\n  return fmi2True;\n}\n\n";
  }

  // The start of input i; a tabulated input whose start is none of its levels starts at
  // its first level (code 1).
  double start(std::size_t i) const {
    const ExtendedVariableInfo& in = v_.inputs[i];
    const double value = v_.startValues[i];
    if (in.enumeratorsArrayName.empty() || in.values.size == 0) return value;
    for (int64_t k = 0; k < in.values.size; ++k)
      if (in.values[k] == value) return value;
    return in.values[0];
  }

  // Opening of a function: the instance, the state test and the call trace.
  std::string standard(const std::string& f, const std::string& mask, const std::string& locals = "") const {
    return "  " + ir_ + "* comp = (" + ir_ + "*)c;\n" + locals + "\n  if (invalidState(comp, \"" + f + "\", " + mask +
           ")) {\n    return fmi2Error;\n  }\n" + trace("  ", "\"" + f + " is called.\"");
  }
  std::string arrays(const std::string& f, const std::string& mask, bool loop = true) const {
    return standard(f, mask, loop ? "  size_t i;\n" : "") + "  if (nvr > 0 && (nullPointer(comp, \"" + f +
           "\", \"vr[]\", vr) || nullPointer(comp, \"" + f +
           "\", \"value[]\", value))) {\n    return fmi2Error;\n  }\n" +
           trace("  ", "\"" + f + ": nvr = %u\", (unsigned)nvr");
  }
  std::string typed(const char* type, const std::string& f, const std::string& mask) const {
    return "  " + ir_ + "* comp = (" + ir_ +
           "*)c;\n  if (!comp) {\n    return fmi2Error;\n  }\n  if (comp->_fmuType != " + type +
           " || !(comp->_state & " + mask + ")) {\n" + fail("    ", "\"" + f + ": invalid call sequence.\"") + "  }\n";
  }

  void functions() {
    std::ostringstream& s = s_;
    s << commentBox({"FMI interface functions"}, 73, 73) << "\n";
    s << "const char* fmi2GetTypesPlatform(void) {\n  static const char* const platform = fmi2TypesPlatform;\n"
         "  return platform;\n}\n\n";
    s << "const char* fmi2GetVersion(void) {\n  static const char* const version = fmi2Version;\n"
         "  return version;\n}\n\n";
    instantiate();
    s << "void fmi2FreeInstance(fmi2Component c) {\n  " << ir_ << "* comp = (" << ir_ << "*)c;\n"
      << "  if (!comp) {\n    return;\n  }\n"
      << "  if (comp->_state != FMI_MODEL_TERMINATED && comp->_state != FMI_MODEL_ERROR) {\n"
      << warning("    ", "\"fmiFreeModelInstance: the model is neither in erroneous nor in the terminated state.\"")
      << "  }\n"
      << trace("  ", "\"fmi2FreeInstance is called\"")
      << "  if (comp->_instanceName) {\n    comp->_callbacks->freeMemory((void*)comp->_instanceName);\n  }\n"
      << "  if (comp->_guid) {\n    comp->_callbacks->freeMemory((void*)comp->_guid);\n  }\n"
      << "  comp->_callbacks->freeMemory(comp);\n}\n\n";
    setDebugLogging();
    s << "fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, "
         "fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {\n"
      << standard("fmi2SetupExperiment", "ANY_VALID_STATE") << "  comp->_time = startTime;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2EnterInitializationMode(fmi2Component c) {\n"
      << standard("fmi2EnterInitializationMode", "ANY_VALID_STATE") << "  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2ExitInitializationMode(fmi2Component c) {\n"
      << standard("fmi2ExitInitializationMode", "FMI_MODEL_INSTANTIATED")
      << "  evaluateModel(comp, \"fmi2ExitInitializationMode\", fmi2False);\n"
      << "  comp->_state = FMI_MODEL_INITIALIZED;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2Terminate(fmi2Component c) {\n"
      << standard("fmi2Terminate", "FMI_MODEL_INITIALIZED")
      << "  comp->_state = FMI_MODEL_TERMINATED;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2Reset(fmi2Component c) {\n"
      << standard("fmi2Reset", "ANY_VALID_STATE")
      << "  setupInitialPoint(comp);\n  comp->_state = FMI_MODEL_INSTANTIATED;\n  return fmi2OK;\n}\n\n";
    setReal();
    getReal();
    setInteger();
    getInteger();
    s << commentBox({"The following functions are degenerated because model does not support",
                     "neither boolean nor string variables"},
                    73, 73)
      << "\n";
    noVariables("fmi2SetBoolean", "const fmi2Boolean", kMaskA, "boolean", false);
    noVariables("fmi2GetBoolean", "fmi2Boolean", "ANY_VALID_STATE", "boolean", false);
    noVariables("fmi2SetString", "const fmi2String", kMaskA, "string", false);
    noVariables("fmi2GetString", "fmi2String", "ANY_VALID_STATE", "string", true);
    fmuStates();
    directionalDerivative();
    modelExchange();
    coSimulation();
    s << "#ifdef __cplusplus\n} /* closing brace for extern \"C\" */\n#endif\n";
  }

  void instantiate() {
    const auto early = [](const char* name, const std::string& formatAndArgs) {
      return "    if (loggingOn) {\n      functions->logger(functions->componentEnvironment, " + std::string(name) +
             ", fmi2Error, logCategory(LOG_STATUS_ERROR), " + formatAndArgs + ");\n    }\n    return NULL;\n";
    };
    s_ << "fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID, "
          "fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions, fmi2Boolean visible, "
          "fmi2Boolean loggingOn) {\n"
       << "  " << ir_ << "* comp = NULL;\n  char* copy = NULL;\n\n"
       << "  if (!functions || !functions->logger) {\n"
       << "    /* There is nothing we can do. Even write something to log. */\n    return NULL;\n  }\n"
       << "  if (!instanceName || !*instanceName) {\n"
       << early("\"?\"", "\"fmi2Instantiate: missing instance name.\"") << "  }\n"
       << "  if (!functions->allocateMemory || !functions->freeMemory) {\n"
       << early("instanceName", "\"fmi2Instantiate: missing callback function.\"") << "  }\n"
       << "  if (!fmuGUID || !*fmuGUID) {\n"
       << early("instanceName", "\"fmi2Instantiate: missing GUID.\"") << "  }\n"
       << "  if (strcmp(fmuGUID, MODEL_GUID)) {\n"
       << early("instanceName", "\"fmi2Instantiate: invalid GUID %s (%s expected).\", fmuGUID, MODEL_GUID") << "  }\n"
       << "  comp = (" << ir_ << "*)functions->allocateMemory(1, sizeof(" << ir_ << "));\n"
       << "  if (comp) {\n"
       << "    comp->_fmuType = fmuType;\n"
       << "    comp->_state = FMI_MODEL_ERROR;\n"
       << "    comp->_callbacks = functions;\n"
       << "    comp->_logLevel = (loggingOn && functions->logger) ? (LOG_FMI_CALL | LOG_STATUS_WARN | "
          "LOG_STATUS_DISCARD | LOG_STATUS_ERROR) : LOG_NONE;\n"
       << "    comp->_instanceName = NULL;\n"
       << "    comp->_guid = NULL;\n"
       << "    comp->_modelData._modelEvaluated = fmi2False;\n"
       << "    comp->_cont = 0.;\n"
       << "    comp->_time = 0.;\n"
       << "    copy = (char*)functions->allocateMemory(1 + strlen(instanceName), 1);\n"
       << "    if (copy) {\n"
       << "      strcpy(copy, instanceName);\n"
       << "      comp->_instanceName = copy;\n"
       << "      copy = (char*)functions->allocateMemory(1 + strlen(fmuGUID), 1);\n"
       << "      if (copy) {\n"
       << "        strcpy(copy, fmuGUID);\n"
       << "        comp->_guid = copy;\n"
       << "      } else {\n"
       << "        functions->freeMemory((void*)comp->_instanceName);\n"
       << "        comp->_instanceName = NULL;\n"
       << "      }\n"
       << "    }\n"
       << "  }\n"
       << "  if (!comp || !comp->_instanceName || !comp->_guid) {\n"
       << "    functions->freeMemory(comp);\n"
       << early("instanceName", "\"fmi2Instantiate: out of memory.\"") << "  }\n"
       << "  /* Initial value must be written both in XML and C code */\n"
       << "  setupInitialPoint(comp);\n"
       << "  comp->_state = FMI_MODEL_INSTANTIATED;\n"
       << "  if (loggingOn) {\n"
       << "    functions->logger(functions->componentEnvironment, instanceName, fmi2OK, logCategory(LOG_FMI_CALL), "
          "\"fmi2Instantiate: succeeded, GUID=%s, type=%d.\", fmuGUID, (int)fmuType);\n"
       << "  }\n"
       << "  return comp;\n}\n\n";
  }

  void setDebugLogging() {
    static const char* const kBits[] = {"LOG_ALL",          "LOG_FMI_CALL", "LOG_STATUS_WARN", "LOG_STATUS_DISCARD",
                                        "LOG_STATUS_ERROR", "LOG_TRACE"};
    std::ostringstream& s = s_;
    s << "fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories, "
         "const fmi2String categories[]) {\n"
      << "  " << ir_ << "* comp = (" << ir_ << "*)c;\n  size_t i;\n\n"
      << "  if (!comp || (loggingOn && !comp->_callbacks->logger)) {\n    return fmi2Error;\n  }\n"
      << "  comp->_logLevel = LOG_NONE;\n"
      << "  if (loggingOn) {\n"
      << "    if (0 == nCategories) {\n      comp->_logLevel = LOG_ALL;\n    }\n"
      << "    for (i = 0u; i < nCategories && categories; ++ i) {\n"
      << "      if (!categories[i]) {\n        continue;\n      }\n";
    for (std::size_t k = 0; k < 6; ++k)
      s << (k ? "      } else if" : "      if") << " (!strcmp(categories[i], logCategory(" << kBits[k]
        << "))) {\n        comp->_logLevel |= " << kBits[k] << ";\n";
    s << "      }\n    }\n  }\n"
      << trace("  ",
               "\"fmi2SetDebugLogging: %s %s %s %s %s)\", logCategory(LOG_FMI_CALL), "
               "(comp->_logLevel & LOG_STATUS_WARN) ? logCategory(LOG_STATUS_WARN) : \"\", "
               "(comp->_logLevel & LOG_STATUS_DISCARD) ? logCategory(LOG_STATUS_DISCARD) : \"\", "
               "(comp->_logLevel & LOG_STATUS_ERROR) ? logCategory(LOG_STATUS_ERROR) : \"\", "
               "(comp->_logLevel & LOG_TRACE) ? logCategory(LOG_TRACE) : \"\"")
      << "  return fmi2OK;\n}\n\n";
  }

  void setReal() {
    std::ostringstream& s = s_;
    s << "fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) "
         "{\n"
      << arrays("fmi2SetReal", kMaskA) << "  for (i = 0u; i < nvr; ++ i) {\n    switch (vr[i]) {\n";
    if (any({RealInputs, FixedInputs}))
      s << labels({RealInputs, FixedInputs})
        << "      if (comp->_modelData._modelInput[vr[i]] != value[i]) {\n"
           "        comp->_modelData._modelInput[vr[i]] = value[i];\n"
           "        comp->_modelData._modelEvaluated = fmi2False;\n      }\n      break;\n";
    if (any({Outputs, ComputedDerivatives, ConstantDerivatives}))
      s << labels({Outputs, ComputedDerivatives, ConstantDerivatives})
        << fail("      ", "\"fmiSetReal: cannot modify #r%u# value.\", (unsigned)vr[i]");
    s << labels({EnumeratedInputs}) << "    default:\n"
      << fail("      ", "\"fmiSetReal: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmiSetReal: #r%u# = %.15g\", (unsigned)vr[i], value[i]") << "  }\n  return fmi2OK;\n}\n\n";
  }

  void getReal() {
    std::ostringstream& s = s_;
    const std::string nIn = std::to_string(nIn_), nOut = std::to_string(nOut_);
    s << "fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {\n"
      << arrays("fmi2GetReal", "ANY_VALID_STATE") << "  for (i = 0u; i < nvr; ++ i) {\n    switch (vr[i]) {\n";
    if (any({RealInputs, FixedInputs}))
      s << labels({RealInputs, FixedInputs}) << "      value[i] = comp->_modelData._modelInput[vr[i]];\n      break;\n";
    const char* const evaluate =
        "      if (!evaluateModel(comp, \"fmi2GetReal\", fmi2True)) {\n        return fmi2Error;\n      }\n";
    if (any({Outputs}))
      s << labels({Outputs}) << evaluate << "      value[i] = comp->_modelData._modelOutput[vr[i] - " << nIn
        << "];\n      break;\n";
    if (any({ComputedDerivatives, ConstantDerivatives}))
      s << labels({ComputedDerivatives, ConstantDerivatives}) << evaluate
        << "      value[i] = comp->_modelData._modelGradient[(vr[i] - (" << nIn << " + " << nOut << ")) / " << nIn
        << "][(vr[i] - (" << nIn << " + " << nOut << ")) % " << nIn << "];\n      break;\n";
    s << "    case 1073741822: /* dummy continuous state */\n"
         "    case 1073741823: /* gradient of the dummy continuous state */\n"
         "      value[i] = 0.;\n      break;\n"
      << labels({EnumeratedInputs}) << "    default:\n"
      << fail("      ", "\"fmi2GetReal: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmi2GetReal: #r%u# = %.15g\", (unsigned)vr[i], value[i]") << "  }\n  return fmi2OK;\n}\n\n";
  }

  void setInteger() {
    std::ostringstream& s = s_;
    const auto invalid = [this](const char* indent) {
      return fail(indent, "\"fmi2SetInteger: invalid #i%u# enumerator value %d.\", (unsigned)vr[i], (int)value[i]");
    };
    s << "fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, "
         "const fmi2Integer value[]) {\n"
      << arrays("fmi2SetInteger", kMaskA) << "  for (i = 0u; i < nvr; ++ i) {\n    switch (vr[i]) {\n";
    for (const ExtendedVariableInfo& in : v_.inputs) {
      if (in.variability != kEnumeration && in.variability != kSet) continue;
      const std::string r = std::to_string(in.valueReference);
      s << "    case " << r << ": /*" << commentSafeName(in.name) << "*/\n";
      if (!in.enumeratorsArrayName.empty()) {
        s << "      if (value[i] <= 0 || value[i] > " << in.values.size << ") {\n"
          << invalid("        ") << "      }\n"
          << "      if (comp->_modelData._enumeratorCode[" << r << "] != value[i]) {\n"
          << "        comp->_modelData._modelInput[" << r << "] = " << in.enumeratorsArrayName << "[value[i] - 1];\n"
          << "        comp->_modelData._enumeratorCode[" << r << "] = value[i];\n"
          << "        comp->_modelData._modelEvaluated = fmi2False;\n      }\n";
      } else {
        s << "      switch (value[i]) {\n";
        std::set<int64_t> written;
        for (int64_t k = 0; k < in.values.size; ++k) {
          const int64_t level = static_cast<int64_t>(in.values[k]);
          if (written.insert(level).second) s << "      case " << level << ":\n";
        }
        s << "        if (comp->_modelData._modelInput[" << r << "] != (fmi2Real)value[i]) {\n"
          << "          comp->_modelData._modelInput[" << r << "] = (fmi2Real)value[i];\n"
          << "          comp->_modelData._modelEvaluated = fmi2False;\n        }\n        break;\n"
          << "      default:\n"
          << invalid("        ") << "      }\n";
      }
      s << "      break;\n\n";
    }
    s << "    default:\n"
      << fail("      ", "\"fmi2SetInteger: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmi2SetInteger: #i%u# = %d\", (unsigned)vr[i], (int)value[i]")
      << "  }\n  return fmi2OK;\n}\n\n";
  }

  void getInteger() {
    std::ostringstream& s = s_;
    s << "fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) "
         "{\n"
      << arrays("fmi2GetInteger", "ANY_VALID_STATE") << "  for (i = 0u; i < nvr; ++ i) {\n    switch (vr[i]) {\n";
    if (any({TabulatedInputs}))
      s << labels({TabulatedInputs}) << "      value[i] = comp->_modelData._enumeratorCode[vr[i]];\n"
        << "      if (0 == value[i]) {\n"
        << fail("        ", "\"fmi2GetInteger: failed to evaluate #i%u#\", (unsigned)vr[i]")
        << "      }\n      break;\n";
    if (any({IntegerValuedInputs}))
      s << labels({IntegerValuedInputs})
        << "      value[i] = (fmi2Integer)comp->_modelData._modelInput[vr[i]];\n      break;\n";
    s << "    default:\n"
      << fail("      ", "\"fmi2GetInteger: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmi2GetInteger: #i%u# = %d\", (unsigned)vr[i], (int)value[i]")
      << "  }\n  return fmi2OK;\n}\n\n";
  }

  void noVariables(const std::string& f, const std::string& type, const std::string& mask, const std::string& word,
                   bool traceAgain) {
    s_ << "fmi2Status " << f << "(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, " << type
       << " value[]) {\n"
       << arrays(f, mask, false) << "  if (nvr > 0) {\n    /* There are no " << word << " variables */\n"
       << fail("    ", "\"" + f + ": value reference is out of range\"") << "  }\n"
       << (traceAgain ? trace("  ", "\"" + f + ": nvr = %u\", (unsigned)nvr") : std::string())
       << "  return fmi2OK;\n}\n\n";
  }

  void fmuStates() {
    std::ostringstream& s = s_;
    const std::string size = "sizeof(" + dr_ + ")";
    const auto nullTest = [](const char* f, const char* arg, const char* p) {
      return std::string("  if (nullPointer(comp, \"") + f + "\", \"" + arg + "\", " + p +
             ")) {\n    return fmi2Error;\n  }\n";
    };
    const auto sizeTest = [&](const char* f) {
      return "  if (size < " + size + ") {\n" +
             error("    ",
                   std::string("\"") + f + ": invalid buffer size - %d (%d expected).\", (int)size, (int)" + size) +
             "    return fmi2Error;\n  }\n";
    };
    const auto allocate = [&](const char* f) {
      return "    *FMUstate = comp->_callbacks->allocateMemory(1, " + size + ");\n    if (!*FMUstate) {\n" +
             error("      ", std::string("\"") + f + ": failed to allocate %d bytes.\", (int)" + size) +
             "      return fmi2Error;\n    }\n";
    };
    s << "fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {\n"
      << standard("fmi2GetFMUstate", kMaskB) << nullTest("fmi2GetFMUstate", "FMUstate", "FMUstate")
      << "  if (!*FMUstate) {\n"
      << allocate("fmi2GetFMUstate") << "  } /* else non-null pointer may be reused */\n"
      << "  memcpy(*FMUstate, &comp->_modelData, " << size << ");\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {\n"
      << standard("fmi2SetFMUstate", kMaskB) << nullTest("fmi2SetFMUstate", "FMUstate", "FMUstate")
      << "  memcpy(&comp->_modelData, FMUstate, " << size << ");\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {\n"
      << standard("fmi2FreeFMUstate", "ANY_VALID_STATE") << "  if (FMUstate) {\n"
      << "    if (*FMUstate) {\n      comp->_callbacks->freeMemory(*FMUstate);\n    }\n"
      << "    *FMUstate = NULL;\n  } /* else null pointer is ok, do nothing */\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size) {\n"
      << standard("fmi2SerializedFMUstateSize", kMaskB) << "  (void)FMUstate;\n"
      << nullTest("fmi2SerializedFMUstateSize", "size", "size") << "  *size = " << size << ";\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], "
         "size_t size) {\n"
      << standard("fmi2SerializeFMUstate", kMaskB) << nullTest("fmi2SerializeFMUstate", "FMUstate", "FMUstate")
      << nullTest("fmi2SerializeFMUstate", "serializedState[]", "serializedState") << sizeTest("fmi2SerializeFMUstate")
      << "  memcpy(serializedState, FMUstate, " << size << ");\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size, "
         "fmi2FMUstate* FMUstate) {\n"
      << standard("fmi2DeSerializeFMUstate", kMaskB) << nullTest("fmi2DeSerializeFMUstate", "FMUstate", "FMUstate")
      << nullTest("fmi2DeSerializeFMUstate", "serializedState[]", "serializedState")
      << sizeTest("fmi2DeSerializeFMUstate") << "  if (!*FMUstate) {\n"
      << allocate("fmi2DeSerializeFMUstate") << "  }\n"
      << "  memcpy(*FMUstate, serializedState, " << size << ");\n  return fmi2OK;\n}\n\n";
  }

  void directionalDerivative() {
    std::ostringstream& s = s_;
    const bool computed = any({Outputs}) && any({RealInputs});
    s << "fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], "
         "size_t nUnknown, const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[], "
         "fmi2Real dvUnknown[]) {\n"
      << "  " << ir_ << "* comp = (" << ir_ << "*)c;\n  size_t iUnknown;\n"
      << (computed ? "  size_t iKnown;\n  const fmi2Real* row;\n" : "") << "\n"
      << "  if (invalidState(comp, \"fmi2GetDirectionalDerivative\", " << kMaskB << ")) {\n    return fmi2Error;\n  }\n"
      << trace("  ", "\"fmi2GetDirectionalDerivative: nUnknown=%u, nKnown=%u\", (unsigned)nUnknown, (unsigned)nKnown")
      << "  if (0 == nUnknown || 0 == nKnown) {\n    return fmi2OK; /* there is nothing to do */\n  }\n";
    for (const char* p : {"vUnknown_ref", "vKnown_ref", "dvKnown", "dvUnknown"})
      s << "  if (nullPointer(comp, \"fmi2GetDirectionalDerivative\", \"" << p << "[]\", " << p
        << ")) {\n    return fmi2Error;\n  }\n";
    if (computed) {
      s << "  if (!evaluateModel(comp, \"fmi2GetDirectionalDerivative\", fmi2True)) {\n    return fmi2Error;\n  }\n"
        << "  for (iUnknown = 0u; iUnknown < nUnknown; ++ iUnknown) {\n    row = NULL;\n"
        << "    switch (vUnknown_ref[iUnknown]) {\n"
        << labels({Outputs}) << "      row = comp->_modelData._modelGradient[vUnknown_ref[iUnknown] - " << nIn_
        << "];\n      break;\n    default:\n      break;\n    }\n"
        << "    dvUnknown[iUnknown] = 0.;\n    if (row) {\n"
        << "      for (iKnown = 0u; iKnown < nKnown; ++ iKnown) {\n        switch (vKnown_ref[iKnown]) {\n"
        << indented(labels({RealInputs}), "    ")
        << "          dvUnknown[iUnknown] += dvKnown[iKnown] * row[vKnown_ref[iKnown]];\n          break;\n"
        << "        default:\n          break;\n        }\n      }\n    }\n  }\n";
    } else {
      s << "  for (iUnknown = 0u; iUnknown < nUnknown; ++ iUnknown) {\n    dvUnknown[iUnknown] = 0.;\n  }\n";
    }
    s << "  return fmi2OK;\n}\n\n";
  }

  static std::string indented(const std::string& lines, const std::string& by) {
    std::string r;
    std::size_t begin = 0;
    while (begin < lines.size()) {
      const std::size_t end = lines.find('\n', begin);
      r += by + lines.substr(begin, end - begin + 1);
      begin = end + 1;
    }
    return r;
  }

  void modelExchange() {
    std::ostringstream& s = s_;
    const char* const me = "fmi2ModelExchange";
    const auto count = [&](const char* f) {
      return std::string("  if (nx != 1) {\n") +
             fail("    ",
                  std::string("\"") + f + ": invalid number of continuous states %u (1 expected).\", (unsigned)nx") +
             "  }\n";
    };
    s << "fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {\n"
      << typed(me, "fmi2SetTime", kMaskB)
      << trace("  ", "\"fmi2SetTime: time=%.16g (note the model is time independent)\", time")
      << "  comp->_time = time;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {\n"
      << typed(me, "fmi2SetContinuousStates", "FMI_MODEL_INITIALIZED") << count("fmi2SetContinuousStates")
      << "  comp->_cont = x[0];\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {\n"
      << typed(me, "fmi2GetContinuousStates", "ANY_VALID_STATE") << count("fmi2GetContinuousStates")
      << "  x[0] = comp->_cont;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {\n"
      << "  size_t i;\n"
      << typed(me, "fmi2GetNominalsOfContinuousStates", "ANY_VALID_STATE")
      << "  for (i = 0u; i < nx; ++ i) {\n    x_nominal[i] = 1.; /* 1 indicates absence of nominal value */\n  }\n"
      << "  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint, "
         "fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {\n"
      << typed(me, "fmi2CompletedIntegratorStep", "FMI_MODEL_INITIALIZED")
      << "  if (nullPointer(comp, \"fmi2CompletedIntegratorStep\", \"enterEventMode\", enterEventMode)) {\n"
         "    return fmi2Error;\n  }\n"
      << "  if (nullPointer(comp, \"fmi2CompletedIntegratorStep\", \"terminateSimulation\", terminateSimulation)) {\n"
         "    return fmi2Error;\n  }\n"
      << trace("  ", "\"fmi2CompletedIntegratorStep : %d\", (int)noSetFMUStatePriorToCurrentPoint")
      << "  *enterEventMode = fmi2False;\n  *terminateSimulation = fmi2False;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2EnterEventMode(fmi2Component c) {\n"
      << typed(me, "fmi2EnterEventMode", "FMI_MODEL_INITIALIZED") << trace("  ", "\"fmi2EnterEventMode\"")
      << "  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {\n"
      << typed(me, "fmi2NewDiscreteStates", "FMI_MODEL_INITIALIZED") << trace("  ", "\"fmi2NewDiscreteStates\"")
      << "  if (nullPointer(comp, \"fmi2NewDiscreteStates\", \"eventInfo\", eventInfo)) {\n    return fmi2Error;\n  }\n"
      << "  eventInfo->newDiscreteStatesNeeded = fmi2False;\n"
      << "  eventInfo->terminateSimulation = fmi2False;\n"
      << "  eventInfo->nominalsOfContinuousStatesChanged = fmi2False;\n"
      << "  eventInfo->valuesOfContinuousStatesChanged = fmi2False;\n"
      << "  eventInfo->nextEventTimeDefined = fmi2False;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {\n"
      << typed(me, "fmi2EnterContinuousTimeMode", "FMI_MODEL_INITIALIZED")
      << trace("  ", "\"fmi2EnterContinuousTimeMode\"") << "  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {\n"
      << typed(me, "fmi2GetDerivatives", "ANY_VALID_STATE") << count("fmi2GetDerivatives")
      << "  derivatives[0] = 0.; /* We are time independent */\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {\n"
      << typed(me, "fmi2GetEventIndicators", "ANY_VALID_STATE") << "  (void)eventIndicators;\n  if (ni > 0) {\n"
      << fail("    ", "\"fmi2GetEventIndicators: Invalid argument nx = %u (0 expected)\", (unsigned)ni") << "  }\n"
      << "  return fmi2OK;\n}\n\n";
  }

  void coSimulation() {
    std::ostringstream& s = s_;
    const char* const cs = "fmi2CoSimulation";
    s << "fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize, "
         "fmi2Boolean noSetFMUStatePriorToCurrentPoint) {\n"
      << typed(cs, "fmi2DoStep", "FMI_MODEL_INITIALIZED")
      << trace("  ",
               "\"fmiDoStep: \" \"currentCommunicationPoint = %g, \" \"communicationStepSize = %g, \" "
               "\"newStep = fmi2%s\", currentCommunicationPoint, communicationStepSize, "
               "noSetFMUStatePriorToCurrentPoint ? \"True\" : \"False\"")
      << "  comp->_time = currentCommunicationPoint + communicationStepSize;\n"
      << "  return evaluateModel(comp, \"fmi2DoStep\", fmi2True) ? fmi2OK : fmi2Error;\n}\n\n";
    s << "fmi2Status fmi2CancelStep(fmi2Component c) {\n  " << ir_ << "* comp = (" << ir_ << "*)c;\n"
      << "  if (!comp) {\n    return fmi2Error;\n  }\n"
      << trace("  ", "\"fmiCancelStep\"")
      << error("  ", "\"fmiCancelStep: Can be called when fmiDoStep returned fmiPending.\" \" This is not the case.\"")
      << "  return fmi2Error;\n}\n\n";
    s << "fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, "
         "const fmi2Integer order[], const fmi2Real value[]) {\n"
      << typed(cs, "fmi2SetRealInputDerivatives", kMaskC)
      << trace("  ", "\"fmiSetRealInputDerivatives: nvr= %d\", (int)nvr")
      << warning("  ", "\"fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate inputs.\"")
      << "  return fmi2Warning;\n}\n\n";
    s << "fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, "
         "const fmi2Integer order[], fmi2Real value[]) {\n  size_t i;\n"
      << typed(cs, "fmi2GetRealOutputDerivatives", kMaskC)
      << trace("  ", "\"fmi2GetRealOutputDerivatives: nvr= %d\", (int)nvr")
      << warning("  ",
                 "\"fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute derivatives of "
                 "outputs.\"")
      << "  for (i = 0u; i < nvr; ++ i) {\n    value[i] = 0.;\n  }\n  return fmi2Warning;\n}\n\n";
    const auto status = [&](const char* f, const char* opening, const char* type, const char* kind,
                            const char* answer) {
      s << "fmi2Status " << f << "(fmi2Component c, const fmi2StatusKind s, " << type << "* value) {\n"
        << typed(cs, opening, "ANY_VALID_STATE") << "  reportStatusAsked(\"" << f << "\", comp, s);\n";
      if (kind)
        s << "  if (s == " << kind << ") {\n    if (nullPointer(comp, \"" << f
          << "\", \"value\", value)) {\n      return fmi2Error;\n    }\n    *value = " << answer
          << ";\n    return fmi2OK;\n  }\n";
      else
        s << "  (void)value;\n";
      s << "  return discardStatus(\"" << f << "\", comp, s);\n}\n\n";
    };
    status("fmi2GetStatus", "fmi2GetStatus", "fmi2Status", nullptr, nullptr);
    status("fmi2GetRealStatus", "fmiGetRealStatus", "fmi2Real", "fmi2LastSuccessfulTime", "comp->_time");
    status("fmi2GetIntegerStatus", "fmi2GetIntegerStatus", "fmi2Integer", nullptr, nullptr);
    status("fmi2GetBooleanStatus", "fmi2GetBooleanStatus", "fmi2Boolean", "fmi2Terminated", "fmi2False");
    status("fmi2GetStringStatus", "fmi2GetStringStatus", "fmi2String", nullptr, nullptr);
  }

  const UnitVariables& v_;
  std::size_t nIn_, nOut_;
  std::string ir_, dr_, impl_;
  std::ostringstream s_;
};

}  // namespace

void generateCodeFMU20(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                       uint64_t fileSizeLimit) {
  const UnitVariables variables = unitVariables(model, info, Version::FMI2);
  Unit20 unit(variables);
  const std::string layer = unit.text();
  writeUnit(model, unit.implementation(), layer, project, fileSizeLimit);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
