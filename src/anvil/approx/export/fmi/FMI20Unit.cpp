// The FMI 2.0 unit: one source serving model exchange and co-simulation (the importer
// chooses at instantiation), around the model's own code. Time independent: no states of
// its own (one fake continuous state for importers that need one), no events.

#include "anvil/approx/export/fmi/FMIExport.h"
#include "anvil/approx/export/fmi/FMIUnitLayer.h"
#include "anvil/approx/export/fmi/FMIUnitText.h"
#include "toolbox/exception/Exception.h"

#include <sstream>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

namespace {

// Builds the C source of an FMI 2.0 unit as one long text. The class appends piece after piece to
// the shared stream s_: macros and header, model states and data record, static helpers, then the
// interface functions, because C needs a helper declared before its first use. Pieces shared with
// the other FMI version come from the base class, steered by the dialect record and the log hook.
// In the generated code an instance record carries the model data, the interface type and a _state
// that decides which calls are accepted. The function at the end hands the unit type to the common
// generator.
const char* const kMaskA = "(FMI_MODEL_INSTANTIATED | FMI_MODEL_INITIALIZED)";
// The three masks have the same value, since OR depends on neither order nor spacing; only the
// spelling in the generated text differs. The parentheses keep the OR together when the text
// stands beside an operator that binds tighter, such as &.
const char* const kMaskB = "(FMI_MODEL_INSTANTIATED|FMI_MODEL_INITIALIZED)";
const char* const kMaskC = "(FMI_MODEL_INITIALIZED|FMI_MODEL_INSTANTIATED)";

// The entries are positional and must follow the member order of Dialect. Format and cast belong
// together: fmi2Integer is an int, hence %d with (int). The argument names vr, nvr and value must
// agree with the fragments written by hand below, such as value[i] in the extra cases given to
// getReal.
const Dialect kFmi2 = {2,    "fmi2", "fmi2Real", "fmi2Integer", "%d",   "(int)",
                       "vr", "nvr",  "value",    kMaskA,        kMaskB, "FMUstate"};

// Adds no data of its own. In the generated text dr_ is the C type name of the model data and ir_
// that of the instance record which contains it.
class Unit20 : public UnitLayer {
 public:
  explicit Unit20(const UnitVariables& v) : UnitLayer(v, kFmi2) {}

  // Call it once per object: everything is appended to s_, so a second call would return the first
  // text followed by another copy.
  std::string text() {
    std::ostringstream& s = s_;
    // The prefix macro has to stand before the FMI header, which uses it to build the exported
    // names: with the identifier abc, fmi2DoStep becomes abc_fmi2DoStep. Defining
    // DISABLE_FMI2_FUNCTION_PREFIX when compiling keeps the plain names.
    s << "#define MODEL_IDENTIFIER " << v_.identity.id << "\n#define MODEL_GUID       \"" << v_.identity.guid
      << "\"\n\n#ifndef DISABLE_FMI2_FUNCTION_PREFIX\n#define FMI2_FUNCTION_PREFIX " << v_.identity.id
      << "_\n#endif\n\n";
    header("fmi2Functions.h", "");
    s << commentBox({"FMI model states"}, 73, 73) << "\n"
      << kModelStates << kLogCategories << commentBox({"FMI model data"}, 73, 73) << "\n";
    enumeratorArrays();
    // The argument runs from 1 to 4, never 0, and brings nIn_ up to a multiple of 4: 5 inputs give
    // 3, 4 inputs give 4.
    dataRecord(4 - nIn_ % 4);
    // The instance owns its copies of the name and the GUID, which fmi2FreeInstance releases. The
    // callbacks are kept as the importer's pointer, so that structure must outlive the instance.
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
    s << commentBox({"FMI2 model helpers"}, 75, 76) << "\n";
    // This helper goes first because the log statements made by log() call logCategory.
    logCategory();
    stateTests();
    statusHelpers();
    evaluateModel();
    setupInitialPoint();
    functions();
    // Stream errors stick, so one test after the last piece covers all the writes before it.
    if (!s) QV_THROW(ex::IOStreamWriteError());
    return s.str();
  }

 private:
  // The same bit serves twice: it selects whether the message is wanted and, through the generated
  // logCategory, gives the category text passed to the importer's logger.
  std::string log(const std::string& indent, const std::string& var, const std::string& bit, const std::string& status,
                  const std::string& formatAndArgs) const override {
    return logStatement(indent, var, bit, status, "logCategory(" + bit + ")", formatAndArgs);
  }

  // Writes two static C functions used by the fmi2Get...Status family: one logs the question, the
  // other gives the refusing answer. The name table follows the numbering of fmi2StatusKind, and
  // the range test guards the index: kind 3 prints fmi2Terminated, kind 4 is printed as a number.
  // The log statements name their variable because it is called instance here, not comp.
  void statusHelpers() {
    std::ostringstream& s = s_;
    s << "static void reportStatusAsked(const char* origin, " << ir_ << "* instance, const fmi2StatusKind s) {\n"
      << "  static const char* const statusKinds[4] = {\"fmi2DoStepStatus\", \"fmi2PendingStatus\", "
         "\"fmi2LastSuccessfulTime\", \"fmi2Terminated\"};\n"
      << "  if ((int)s >= 0 && (int)s < 4) {\n"
      << trace("    ", "\"%s: status %s is asked.\", origin, statusKinds[s]", "instance") << "  } else {\n"
      << trace("    ", "\"%s: status kind %d is asked.\", origin, (int)s", "instance") << "  }\n}\n\n";
    // Makes one case of the switch. The two neighbouring string literals in the result are joined
    // by the C compiler into a single format whose %s is the calling function.
    const auto discard = [](const char* kind, const char* returned) {
      return std::string("  case ") + kind +
             ":\n    instance->_callbacks->logger(instance->_callbacks->componentEnvironment, "
             "instance->_instanceName, fmi2Error, \"error\", \"%s: Can be called with " +
             kind + " when fmi2DoStep returned " + returned + ".\" \" This is not the case.\", origin);\n    break;\n";
    };
    // fmi2Terminated has no case and passes through default without a message. The result is
    // fmi2Discard on every path.
    s << "static fmi2Status discardStatus(const char* origin, " << ir_ << "* instance, const fmi2StatusKind s) {\n"
      << "  switch (s) {\n"
      << discard("fmi2DoStepStatus", "fmi2Pending") << discard("fmi2PendingStatus", "fmi2Pending")
      << discard("fmi2LastSuccessfulTime", "fmi2Discard") << "  default:\n    break;\n  }\n"
      << "  return fmi2Discard;\n}\n\n";
  }

  void functions() {
    std::ostringstream& s = s_;
    s << commentBox({"FMI interface functions"}, 73, 73) << "\n";
    s << "const char* fmi2GetTypesPlatform(void) {\n  static const char* const platform = fmi2TypesPlatform;\n"
         "  return platform;\n}\n\n";
    s << "const char* fmi2GetVersion(void) {\n  static const char* const version = fmi2Version;\n"
         "  return version;\n}\n\n";
    instantiate();
    // The order matters: the trace comes before anything is released, and the record goes last
    // because the freeMemory pointer is reached through it. Memory obtained from the importer's
    // allocateMemory must return through its freeMemory. A wrong state only produces a warning;
    // the instance is released anyway.
    s << "void fmi2FreeInstance(fmi2Component c) {\n  " << ir_ << "* comp = (" << ir_ << "*)c;\n"
      << "  if (!comp) {\n    return;\n  }\n"
      << "  if (comp->_state != FMI_MODEL_TERMINATED && comp->_state != FMI_MODEL_ERROR) {\n"
      << warning("    ", "\"fmiFreeModelInstance: the model is neither in erroneous nor in the terminated state.\"")
      << "  }\n"
      << trace("  ", "\"fmi2FreeInstance is called\"")
      << "  if (comp->_instanceName) {\n    comp->_callbacks->freeMemory((void*)comp->_instanceName);\n  }\n"
      << "  if (comp->_guid) {\n    comp->_callbacks->freeMemory((void*)comp->_guid);\n  }\n"
      << "  comp->_callbacks->freeMemory(comp);\n}\n\n";
    setDebugLogging("!comp->_callbacks->logger", "\"fmi2SetDebugLogging: %s %s %s %s %s)\"");
    // Only the start time is kept. The body relies on the opening from standard() to declare comp.
    s << "fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, "
         "fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {\n"
      << standard("fmi2SetupExperiment", "ANY_VALID_STATE") << "  comp->_time = startTime;\n  return fmi2OK;\n}\n\n";
    // The state stays as it was, which is why fmi2ExitInitializationMode expects
    // FMI_MODEL_INSTANTIATED and not a separate initialization state.
    s << "fmi2Status fmi2EnterInitializationMode(fmi2Component c) {\n"
      << standard("fmi2EnterInitializationMode", "ANY_VALID_STATE") << "  return fmi2OK;\n}\n\n";
    // The model is evaluated before the state changes. The result of the evaluation is not passed
    // on here, unlike in fmi2DoStep.
    s << "fmi2Status fmi2ExitInitializationMode(fmi2Component c) {\n"
      << standard("fmi2ExitInitializationMode", "FMI_MODEL_INSTANTIATED")
      << "  evaluateModel(comp, \"fmi2ExitInitializationMode\", fmi2False);\n"
      << "  comp->_state = FMI_MODEL_INITIALIZED;\n  return fmi2OK;\n}\n\n";
    // After this the instance can be freed without the warning in fmi2FreeInstance.
    s << "fmi2Status fmi2Terminate(fmi2Component c) {\n"
      << standard("fmi2Terminate", "FMI_MODEL_INITIALIZED")
      << "  comp->_state = FMI_MODEL_TERMINATED;\n  return fmi2OK;\n}\n\n";
    // Going back to FMI_MODEL_INSTANTIATED lets the importer run the initialization calls again on
    // the same instance.
    s << "fmi2Status fmi2Reset(fmi2Component c) {\n"
      << standard("fmi2Reset", "ANY_VALID_STATE")
      << "  setupInitialPoint(comp);\n  comp->_state = FMI_MODEL_INSTANTIATED;\n  return fmi2OK;\n}\n\n";
    setReal("fmi2SetReal", "fmiSetReal");
    // These cases are spliced into the switch over value references, inside the loop over i. The
    // two references are 2^30 - 2 and 2^30 - 1, and both read as 0.
    getReal("fmi2GetReal",
            "    case 1073741822: /* dummy continuous state */\n"
            "    case 1073741823: /* gradient of the dummy continuous state */\n"
            "      value[i] = 0.;\n      break;\n");
    setInteger("fmi2SetInteger");
    getInteger("fmi2GetInteger");
    s << commentBox({"The following functions are degenerated because model does not support",
                     "neither boolean nor string variables"},
                    73, 73)
      << "\n";
    // Setters are limited to the instantiated and initialized states, while getters accept any
    // valid state.
    noVariables("fmi2SetBoolean", "const fmi2Boolean", kMaskA, "boolean", false);
    noVariables("fmi2GetBoolean", "fmi2Boolean", "ANY_VALID_STATE", "boolean", false);
    noVariables("fmi2SetString", "const fmi2String", kMaskA, "string", false);
    noVariables("fmi2GetString", "fmi2String", "ANY_VALID_STATE", "string", true);
    // The saved state has room for the model data record alone; the time, the log level and the
    // outer state live outside that record. The spelling DeSerialize is the one FMI 2.0 uses in
    // its function name.
    fmuStates("comp->_callbacks->allocateMemory(1, sizeof(" + dr_ + "))", "comp->_callbacks->freeMemory(*FMUstate)",
              "Serialize", "DeSerialize");
    // The body is generated from the argument names that follow the signature, so a name changed
    // in the signature has to change there too.
    directionalDerivative(
        "fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], "
        "size_t nUnknown, const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[], "
        "fmi2Real dvUnknown[])",
        "vUnknown_ref", "nUnknown", "vKnown_ref", "nKnown", "dvKnown", "dvUnknown", "");
    modelExchange();
    coSimulation();
    // Has to stay the last output, since it closes the linkage block around all the functions. A C
    // compiler skips it.
    s << "#ifdef __cplusplus\n} /* closing brace for extern \"C\" */\n#endif\n";
  }

  // Writes fmi2Instantiate, which returns either a complete instance or NULL with nothing left
  // allocated.
  void instantiate() {
    // The failing branches log through the functions argument because no instance exists yet, or
    // it is already freed. The first parameter is C text for the instance name, so that a literal
    // can stand in when the name itself is missing.
    const auto early = [](const char* name, const std::string& formatAndArgs) {
      return "    if (loggingOn) {\n      functions->logger(functions->componentEnvironment, " + std::string(name) +
             ", fmi2Error, logCategory(LOG_STATUS_ERROR), " + formatAndArgs + ");\n    }\n    return NULL;\n";
    };
    // The tests build on each other: the logger first, since later branches call it, then the name
    // they print, the memory callbacks before any allocation, and the GUID for null before strcmp
    // reads it. Each copy needs one byte more than strlen, so abc takes 4. If the second copy
    // fails, the first is freed and its pointer cleared, and the joint test then frees the record.
    // The state is FMI_MODEL_ERROR until the initial point is set.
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

  // Hides the base class function of the same name, hence the qualified call below; without it the
  // shorter argument list would not compile.
  void noVariables(const std::string& f, const std::string& type, const std::string& mask, const std::string& word,
                   bool traceAgain) {
    s_ << "fmi2Status " << f << "(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, " << type
       << " value[]) {\n"
       << arrays(f, mask, false) << UnitLayer::noVariables(f, word)
       << (traceAgain ? trace("  ", "\"" + f + ": nvr = %u\", (unsigned)nvr") : std::string())
       << "  return fmi2OK;\n}\n\n";
  }

  // The functions for model exchange, each opened with a test of _fmuType. They present one fake
  // continuous state that stays apart from the model evaluation.
  void modelExchange() {
    std::ostringstream& s = s_;
    const char* const me = "fmi2ModelExchange";
    // Requires exactly one state: nx = 0 and nx = 2 both end in the error. The accesses to element
    // 0 that follow depend on fail() leaving the function.
    const auto count = [&](const char* f) {
      return std::string("  if (nx != 1) {\n") +
             fail("    ",
                  std::string("\"") + f + ": invalid number of continuous states %u (1 expected).\", (unsigned)nx") +
             "  }\n";
    };
    // The time is stored but does not trigger an evaluation.
    s << "fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {\n"
      << typed("_fmuType", me, "fmi2SetTime", kMaskB)
      << trace("  ", "\"fmi2SetTime: time=%.16g (note the model is time independent)\", time")
      << "  comp->_time = time;\n  return fmi2OK;\n}\n\n";
    // The value is only kept so that fmi2GetContinuousStates can give it back.
    s << "fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {\n"
      << typed("_fmuType", me, "fmi2SetContinuousStates", "FMI_MODEL_INITIALIZED") << count("fmi2SetContinuousStates")
      << "  comp->_cont = x[0];\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {\n"
      << typed("_fmuType", me, "fmi2GetContinuousStates", "ANY_VALID_STATE") << count("fmi2GetContinuousStates")
      << "  x[0] = comp->_cont;\n  return fmi2OK;\n}\n\n";
    // The loop variable is declared ahead of the opening because the opening contains statements,
    // and older C does not allow declarations after those.
    s << "fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {\n"
      << "  size_t i;\n"
      << typed("_fmuType", me, "fmi2GetNominalsOfContinuousStates", "ANY_VALID_STATE")
      << "  for (i = 0u; i < nx; ++ i) {\n    x_nominal[i] = 1.; /* 1 indicates absence of nominal value */\n  }\n"
      << "  return fmi2OK;\n}\n\n";
    // Both output pointers are tested before either is written, so an error leaves the two flags
    // untouched.
    s << "fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint, "
         "fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {\n"
      << typed("_fmuType", me, "fmi2CompletedIntegratorStep", "FMI_MODEL_INITIALIZED")
      << "  if (nullPointer(comp, \"fmi2CompletedIntegratorStep\", \"enterEventMode\", enterEventMode)) {\n"
         "    return fmi2Error;\n  }\n"
      << "  if (nullPointer(comp, \"fmi2CompletedIntegratorStep\", \"terminateSimulation\", terminateSimulation)) {\n"
         "    return fmi2Error;\n  }\n"
      << trace("  ", "\"fmi2CompletedIntegratorStep : %d\", (int)noSetFMUStatePriorToCurrentPoint")
      << "  *enterEventMode = fmi2False;\n  *terminateSimulation = fmi2False;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2EnterEventMode(fmi2Component c) {\n"
      << typed("_fmuType", me, "fmi2EnterEventMode", "FMI_MODEL_INITIALIZED") << trace("  ", "\"fmi2EnterEventMode\"")
      << "  return fmi2OK;\n}\n\n";
    // With every flag false, the importer's event iteration ends after one call. No next event
    // time is written because the flag says that none is defined.
    s << "fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {\n"
      << typed("_fmuType", me, "fmi2NewDiscreteStates", "FMI_MODEL_INITIALIZED")
      << trace("  ", "\"fmi2NewDiscreteStates\"")
      << "  if (nullPointer(comp, \"fmi2NewDiscreteStates\", \"eventInfo\", eventInfo)) {\n    return fmi2Error;\n  }\n"
      << "  eventInfo->newDiscreteStatesNeeded = fmi2False;\n"
      << "  eventInfo->terminateSimulation = fmi2False;\n"
      << "  eventInfo->nominalsOfContinuousStatesChanged = fmi2False;\n"
      << "  eventInfo->valuesOfContinuousStatesChanged = fmi2False;\n"
      << "  eventInfo->nextEventTimeDefined = fmi2False;\n  return fmi2OK;\n}\n\n";
    s << "fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {\n"
      << typed("_fmuType", me, "fmi2EnterContinuousTimeMode", "FMI_MODEL_INITIALIZED")
      << trace("  ", "\"fmi2EnterContinuousTimeMode\"") << "  return fmi2OK;\n}\n\n";
    // A zero derivative makes an integrator hold the fake state at its value.
    s << "fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {\n"
      << typed("_fmuType", me, "fmi2GetDerivatives", "ANY_VALID_STATE") << count("fmi2GetDerivatives")
      << "  derivatives[0] = 0.; /* We are time independent */\n  return fmi2OK;\n}\n\n";
    // The array is never read or written, so it may be null when ni is 0.
    s << "fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {\n"
      << typed("_fmuType", me, "fmi2GetEventIndicators", "ANY_VALID_STATE")
      << "  (void)eventIndicators;\n  if (ni > 0) {\n"
      << fail("    ", "\"fmi2GetEventIndicators: Invalid argument nx = %u (0 expected)\", (unsigned)ni") << "  }\n"
      << "  return fmi2OK;\n}\n\n";
  }

  // The functions for co-simulation. A step is computed within the call, so it is never pending
  // and the status questions have fixed answers.
  void coSimulation() {
    std::ostringstream& s = s_;
    const char* const cs = "fmi2CoSimulation";
    // The time moves to the end of the step, for example 2 + 0.5 = 2.5, before the model is
    // evaluated. A failed evaluation is reported as fmi2Error.
    s << "fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize, "
         "fmi2Boolean noSetFMUStatePriorToCurrentPoint) {\n"
      << typed("_fmuType", cs, "fmi2DoStep", "FMI_MODEL_INITIALIZED")
      << trace("  ",
               "\"fmiDoStep: \" \"currentCommunicationPoint = %g, \" \"communicationStepSize = %g, \" "
               "\"newStep = fmi2%s\", currentCommunicationPoint, communicationStepSize, "
               "noSetFMUStatePriorToCurrentPoint ? \"True\" : \"False\"")
      << "  comp->_time = currentCommunicationPoint + communicationStepSize;\n"
      << "  return evaluateModel(comp, \"fmi2DoStep\", fmi2True) ? fmi2OK : fmi2Error;\n}\n\n";
    // There is never a pending step to cancel, so the answer is fmi2Error in every state and the
    // usual opening is not needed.
    s << "fmi2Status fmi2CancelStep(fmi2Component c) {\n  " << ir_ << "* comp = (" << ir_ << "*)c;\n"
      << "  if (!comp) {\n    return fmi2Error;\n  }\n"
      << trace("  ", "\"fmiCancelStep\"")
      << error("  ", "\"fmiCancelStep: Can be called when fmiDoStep returned fmiPending.\" \" This is not the case.\"")
      << "  return fmi2Error;\n}\n\n";
    // The arrays are not read. fmi2Warning lets the importer continue without input interpolation.
    s << "fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, "
         "const fmi2Integer order[], const fmi2Real value[]) {\n"
      << typed("_fmuType", cs, "fmi2SetRealInputDerivatives", kMaskC)
      << trace("  ", "\"fmiSetRealInputDerivatives: nvr= %d\", (int)nvr")
      << warning("  ", "\"fmi2SetRealInputDerivatives: ignoring function call. This model cannot interpolate inputs.\"")
      << "  return fmi2Warning;\n}\n\n";
    // The result array is filled with zeros so that an importer which goes on after the warning
    // does not read undefined values.
    s << "fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, "
         "const fmi2Integer order[], fmi2Real value[]) {\n  size_t i;\n"
      << typed("_fmuType", cs, "fmi2GetRealOutputDerivatives", kMaskC)
      << trace("  ", "\"fmi2GetRealOutputDerivatives: nvr= %d\", (int)nvr")
      << warning("  ",
                 "\"fmi2GetRealOutputDerivatives: ignoring function call. This model cannot compute derivatives of "
                 "outputs.\"")
      << "  for (i = 0u; i < nvr; ++ i) {\n    value[i] = 0.;\n  }\n  return fmi2Warning;\n}\n\n";
    // Builds one status function. The arguments kind and answer are either both given or both
    // null: with a kind, that question is answered and the others are discarded; without one,
    // every question is discarded.
    const auto status = [&](const char* f, const char* opening, const char* type, const char* kind,
                            const char* answer) {
      s << "fmi2Status " << f << "(fmi2Component c, const fmi2StatusKind s, " << type << "* value) {\n"
        << typed("_fmuType", cs, opening, "ANY_VALID_STATE") << "  reportStatusAsked(\"" << f << "\", comp, s);\n";
      // A null kind must not reach the stream, because inserting a null character pointer is
      // undefined. Otherwise value is tested only in the branch that writes it.
      if (kind)
        s << "  if (s == " << kind << ") {\n    if (nullPointer(comp, \"" << f
          << "\", \"value\", value)) {\n      return fmi2Error;\n    }\n    *value = " << answer
          << ";\n    return fmi2OK;\n  }\n";
      else
        s << "  (void)value;\n";
      s << "  return discardStatus(\"" << f << "\", comp, s);\n}\n\n";
    };
    status("fmi2GetStatus", "fmi2GetStatus", "fmi2Status", nullptr, nullptr);
    // Asked for fmi2LastSuccessfulTime this returns the stored time, 2.5 after the step from 2 by
    // 0.5; another kind gives fmi2Discard.
    status("fmi2GetRealStatus", "fmiGetRealStatus", "fmi2Real", "fmi2LastSuccessfulTime", "comp->_time");
    status("fmi2GetIntegerStatus", "fmi2GetIntegerStatus", "fmi2Integer", nullptr, nullptr);
    status("fmi2GetBooleanStatus", "fmi2GetBooleanStatus", "fmi2Boolean", "fmi2Terminated", "fmi2False");
    status("fmi2GetStringStatus", "fmi2GetStringStatus", "fmi2String", nullptr, nullptr);
  }
};

}  // namespace

// The version passed on must agree with the dialect that Unit20 gives to its base.
void generateCodeFMU20(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                       uint64_t fileSizeLimit) {
  generateUnit<Unit20>(model, info, project, fileSizeLimit, Version::FMI2);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
