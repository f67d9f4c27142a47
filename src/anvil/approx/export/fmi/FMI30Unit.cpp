// The FMI 3.0 unit: model exchange and co-simulation (scheduled execution refused)
// around the model's own code. Time independent: no continuous states, event
// indicators, clocks or structural parameters; Float64 and Int64 variables only.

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

// Builds the C source of an FMI 3.0 unit by appending to the shared stream s_ in the order C
// needs: macros and header, types, static helpers, interface functions. Small builders join a
// signature, a state or interface check and a body, so most functions are a single call with text
// arguments. Model access, derivatives and saved states come from the base class, steered by the
// dialect record. In the generated code one static function creates instances of both supported
// kinds, and the stored kind and state decide which later calls are accepted. The many functions
// for features the model lacks get fixed answers.
const Dialect kFmi3 = {3,
                       "fmi3",
                       "fmi3Float64",
                       "fmi3Int64",
                       "%lld",
                       "(long long)",
                       "valueReferences",
                       "nValueReferences",
                       "values",
                       kInstantiatedOrInitialized,
                       kInstantiatedOrInitialized,
                       "FMUState"};

// FMI 3.0 has a separate instantiation function for each interface and no type argument, so the
// unit needs its own enumeration to remember which one was used. The names must match those given
// to kind() and instantiate.
const char* const kFmuKinds =
    "typedef enum {\n"
    "  FMU_MODEL_EXCHANGE = 0,\n"
    "  FMU_CO_SIMULATION  = 1,\n"
    "} FmuKind;\n"
    "\n";

// The common start of many signatures. Whatever is appended must begin with a comma, and the names
// must agree with the dialect entries, as the generated bodies refer to them.
const char* const kArrays =
    "fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences";

// Adds no data; the text is gathered in the base class stream. It differs from the FMI 2.0 unit
// mainly in that messages are formatted inside the unit and memory comes from the C library.
class Unit30 : public UnitLayer {
 public:
  explicit Unit30(const UnitVariables& v) : UnitLayer(v, kFmi3) {}

  // Meant for one call per object, as the stream is not emptied and a second call would append the
  // whole unit again.
  std::string text() {
    std::ostringstream& s = s_;
    // The token is compared with the importer's at instantiation. The prefix has to be defined
    // before the FMI header is included, because the header builds the exported names from it.
    s << "#define MODEL_IDENTIFIER " << v_.identity.id << "\n#define MODEL_INSTANTIATION_TOKEN \"" << v_.identity.guid
      << "\"\n\n#ifndef DISABLE_FMI3_FUNCTION_PREFIX\n#define FMI3_FUNCTION_PREFIX " << v_.identity.id
      << "_\n#endif\n\n";
    // The extra headers serve the code below: strcmp, strlen and strcpy for instantiation, va_list
    // and vsnprintf for the message formatting.
    header("fmi3Functions.h", "#include <string.h>\n#include <stdarg.h>\n#include <stdio.h>\n");
    // The number appears here and in the model description and must be the same in both, otherwise
    // a request for the time would not reach its case in fmi3GetFloat64.
    s << "/* value reference of the independent variable (time) declared in modelDescription.xml */\n"
      << "#define INDEPENDENT_TIME_REFERENCE 1073741822U\n\n"
      << commentBox({"FMI model states"}, 73, 73) << "\n"
      << kModelStates << kFmuKinds << kLogCategories << commentBox({"FMI model data"}, 73, 73) << "\n";
    enumeratorArrays();
    // The argument brings nIn_ up to an even number and is never 0: 3 inputs give 1, 4 inputs give
    // 2.
    dataRecord(nIn_ % 2 ? 1 : 2);
    // The name and the token are copies owned by the instance. The environment pointer belongs to
    // the importer and is only handed back in log calls. The log callback may be null, which the
    // helper below tests.
    s << "typedef struct {\n"
      << "  " << dr_ << " _modelData;\n"
      << "  FmuKind _fmuKind;\n"
      << "  ModelState _state; /* Current outer model state */\n"
      << "  int _logLevel; /* OR-combined log levels */\n"
      << "  fmi3Float64 _time; /* current time (note the model is time independent) */\n"
      << "\n"
      << "  fmi3String _instanceName;\n"
      << "  fmi3String _token;\n"
      << "  fmi3InstanceEnvironment _instanceEnvironment;\n"
      << "  fmi3LogMessageCallback _logMessage;\n"
      << "} " << ir_ << ";\n\n";
    s << commentBox({"FMI3 model helpers"}, 75, 75) << "\n";
    // Emitted before logMessage, which calls it, and before the other helpers, whose log
    // statements use both.
    logCategory();
    // The buffer holds at most 2047 characters and the terminating zero; vsnprintf cuts a longer
    // message instead of writing past the end. A null instance or callback makes the call do
    // nothing, before the argument list is opened.
    s << "/* The fmi3LogMessageCallback is not variadic, so all messages are formatted here. */\n"
      << "static void logMessage(" << ir_
      << "* instance, fmi3Status status, LogCategory category, const char* format, ...) {\n"
      << "  char buffer[2048];\n  va_list args;\n"
      << "  if (!instance || !instance->_logMessage) {\n    return;\n  }\n"
      << "  va_start(args, format);\n  vsnprintf(buffer, sizeof(buffer), format, args);\n  va_end(args);\n"
      << "  buffer[sizeof(buffer) - 1] = '\\0';\n"
      << "  instance->_logMessage(instance->_instanceEnvironment, status, logCategory(category), buffer);\n}\n\n";
    stateTests();
    evaluateModel();
    setupInitialPoint();
    functions();
    // Tested once at the end, since a failed stream stays failed and would otherwise yield a
    // truncated unit.
    if (!s) QV_THROW(ex::IOStreamWriteError());
    return s.str();
  }

 private:
  // The level is tested before the call, so messages that are switched off cost no formatting. The
  // bit is passed on as the category as well.
  std::string log(const std::string& indent, const std::string& var, const std::string& bit, const std::string& status,
                  const std::string& formatAndArgs) const override {
    return indent + "if (" + var + "->_logLevel & " + bit + ") logMessage(" + var + ", " + status + ", " + bit + ", " +
           formatAndArgs + ");\n";
  }

  // A function with the standard opening and a body.
  void plain(const std::string& head, const std::string& f, const std::string& mask, const std::string& body) {
    // The opening from standard() declares comp and checks the state under the name f, so the body
    // can use comp directly and has to supply the return statement itself.
    s_ << "fmi3Status " << f << "(" << head << ") {\n" << standard(f, mask) << body << "}\n\n";
  }
  // A function with the interface-kind opening and a body.
  void kind(const char* k, const std::string& head, const std::string& f, const std::string& mask,
            const std::string& body, const std::string& locals = "") {
    // Local variables go ahead of the opening because that contains statements, and older C wants
    // declarations first. The argument k is the enumerator that the instance's _fmuKind is checked
    // against.
    s_ << "fmi3Status " << f << "(" << head << ") {\n" << locals << typed("_fmuKind", k, f, mask) << body << "}\n\n";
  }
  // The message is put between quotes unchanged, so it must not contain a bare quote. The text
  // ends with the return, hence nothing may follow it in a body.
  std::string refused(const std::string& message) const {
    return error("  ", "\"" + message + "\"") + "  return fmi3Error;\n";
  }
  // The argument name is used both as a word in the message and as the C expression tested, so it
  // must be spelled as in the signature.
  std::string nullTest(const std::string& f, const std::string& arg) const {
    return "  if (nullPointer(comp, \"" + f + "\", \"" + arg + "\", " + arg + ")) {\n    return fmi3Error;\n  }\n";
  }

  void functions() {
    std::ostringstream& s = s_;
    s << commentBox({"FMI interface functions"}, 73, 73) << "\n";
    s << "const char* fmi3GetVersion(void) {\n  return fmi3Version;\n}\n\n";
    instantiation();
    // The log statement stands before the releases because it reads the instance, and the record
    // is freed last because it holds the other two pointers. Plain free matches the calloc and
    // malloc in instantiate. An instance still in use is only warned about and then freed; a null
    // one is ignored.
    s << "void fmi3FreeInstance(fmi3Instance instance) {\n  " << ir_ << "* comp = (" << ir_ << "*)instance;\n"
      << "  if (!comp) {\n    return;\n  }\n"
      << "  if (comp->_state == FMI_MODEL_INSTANTIATED || comp->_state == FMI_MODEL_INITIALIZED) {\n"
      << warning("    ", "\"fmi3FreeInstance: the model is neither in erroneous nor in the terminated state.\"")
      << "  }\n"
      << trace("  ", "\"fmi3FreeInstance is called\"")
      << "  free((void*)comp->_instanceName);\n  free((void*)comp->_token);\n  free(comp);\n}\n\n";
    setDebugLogging("!comp->_logMessage", "\"fmi3SetDebugLogging: %s %s %s %s %s\"");
    // FMI 3.0 has no separate set-up call, so the start time arrives here. The state does not
    // change, which is what fmi3ExitInitializationMode counts on when it asks for
    // FMI_MODEL_INSTANTIATED.
    plain(
        "fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance, fmi3Float64 startTime, "
        "fmi3Boolean stopTimeDefined, fmi3Float64 stopTime",
        "fmi3EnterInitializationMode", "ANY_VALID_STATE",
        trace("  ",
              "\"fmi3EnterInitializationMode: startTime=%.16g (tolerance and stopTime are ignored: the model is "
              "time independent)\", startTime") +
            "  comp->_time = startTime;\n  return fmi3OK;\n");
    // One evaluation at the initial inputs takes place before the instance counts as initialized.
    // Its result does not affect the status returned.
    plain("fmi3Instance instance", "fmi3ExitInitializationMode", "FMI_MODEL_INSTANTIATED",
          "  evaluateModel(comp, \"fmi3ExitInitializationMode\", fmi3False);\n"
          "  comp->_state = FMI_MODEL_INITIALIZED;\n  return fmi3OK;\n");
    plain("fmi3Instance instance", "fmi3EnterEventMode", "FMI_MODEL_INITIALIZED", "  return fmi3OK;\n");
    // The terminated state is one of those in which fmi3FreeInstance gives no warning.
    plain("fmi3Instance instance", "fmi3Terminate", "FMI_MODEL_INITIALIZED",
          "  comp->_state = FMI_MODEL_TERMINATED;\n  return fmi3OK;\n");
    // The time returns to 0, the value it has after instantiation, and the instance must pass
    // through initialization again.
    plain("fmi3Instance instance", "fmi3Reset", "ANY_VALID_STATE",
          "  setupInitialPoint(comp);\n  comp->_time = 0.;\n  comp->_state = FMI_MODEL_INSTANTIATED;\n"
          "  return fmi3OK;\n");
    setReal("fmi3SetFloat64", "fmi3SetFloat64");
    // The case is spliced into the switch over value references. It lets the importer read the
    // time like a variable, and the value is whatever the last time-setting call or step stored.
    getReal("fmi3GetFloat64",
            "    case INDEPENDENT_TIME_REFERENCE: /* independent variable (time) */\n"
            "      values[i] = comp->_time;\n      break;\n");
    setInteger("fmi3SetInt64");
    getInteger("fmi3GetInt64");
    s << commentBox({"The following functions are degenerated because the model has variables",
                     "of types Float64 and Int64 (enumerations) only"},
                    73, 73)
      << "\n";
    // Float64 and Int64 are absent because they have working functions above. Binary and Clock
    // follow separately since their signatures differ: Binary has an extra array of sizes and
    // Clock has no nValues. As an example, Int8 yields fmi3SetInt8 with const fmi3Int8 values[]
    // and fmi3GetInt8 with fmi3Int8 values[].
    for (const char* w :
         {"Float32", "Int8", "UInt8", "Int16", "UInt16", "Int32", "UInt32", "UInt64", "Boolean", "String"}) {
      // A std::string is needed for the joins below, as two character pointers cannot be added.
      const std::string word = w;
      plain(std::string(kArrays) + ", const fmi3" + word + " values[], size_t nValues", "fmi3Set" + word,
            kInstantiatedOrInitialized, noVariables("fmi3Set" + word, word) + "  return fmi3OK;\n");
      plain(std::string(kArrays) + ", fmi3" + word + " values[], size_t nValues", "fmi3Get" + word, "ANY_VALID_STATE",
            noVariables("fmi3Get" + word, word) + "  return fmi3OK;\n");
    }
    plain(std::string(kArrays) + ", const size_t valueSizes[], const fmi3Binary values[], size_t nValues",
          "fmi3SetBinary", kInstantiatedOrInitialized, noVariables("fmi3SetBinary", "Binary") + "  return fmi3OK;\n");
    plain(std::string(kArrays) + ", size_t valueSizes[], fmi3Binary values[], size_t nValues", "fmi3GetBinary",
          "ANY_VALID_STATE", noVariables("fmi3GetBinary", "Binary") + "  return fmi3OK;\n");
    plain(std::string(kArrays) + ", const fmi3Clock values[]", "fmi3SetClock", kInstantiatedOrInitialized,
          noVariables("fmi3SetClock", "Clock") + "  return fmi3OK;\n");
    plain(std::string(kArrays) + ", fmi3Clock values[]", "fmi3GetClock", "ANY_VALID_STATE",
          noVariables("fmi3GetClock", "Clock") + "  return fmi3OK;\n");
    // Refused with an error, so the importer never takes the untouched nDependencies for an
    // answer.
    plain("fmi3Instance instance, fmi3ValueReference valueReference, size_t* nDependencies",
          "fmi3GetNumberOfVariableDependencies", "ANY_VALID_STATE",
          refused("fmi3GetNumberOfVariableDependencies: per-element dependencies are not provided."));
    plain(
        "fmi3Instance instance, fmi3ValueReference dependent, size_t elementIndicesOfDependent[], "
        "fmi3ValueReference independents[], size_t elementIndicesOfIndependents[], "
        "fmi3DependencyKind dependencyKinds[], size_t nDependencies",
        "fmi3GetVariableDependencies", "ANY_VALID_STATE",
        refused("fmi3GetVariableDependencies: per-element dependencies are not provided."));
    // A saved state is a zero-filled block the size of the model data record, so time and outer
    // state are not part of it. FMUState in the release text is the argument name set in the
    // dialect. FMI 3.0 writes Deserialize with a small s.
    fmuStates("calloc(1, sizeof(" + dr_ + "))", "free(*FMUState)", "Serialize", "Deserialize");
    // The directional and the adjoint function take the same arguments, so the list is shared.
    const char* const derivativeArguments =
        "fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns, "
        "const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed, "
        "fmi3Float64 sensitivity[], size_t nSensitivity";
    // FMI 3.0 passes the lengths of seed and sensitivity separately. As every variable is scalar
    // they must equal the numbers of knowns and unknowns: 3 knowns and 2 unknowns need nSeed = 3
    // and nSensitivity = 2. The check keeps the generated loops within both arrays.
    directionalDerivative(
        std::string("fmi3Status fmi3GetDirectionalDerivative(") + derivativeArguments + ")", "unknowns", "nUnknowns",
        "knowns", "nKnowns", "seed", "sensitivity",
        "  if (nSeed != nKnowns || nSensitivity != nUnknowns) {\n    /* all variables are scalar */\n" +
            fail("    ",
                 "\"fmi3GetDirectionalDerivative: invalid arguments nSeed = %u (%u expected), "
                 "nSensitivity = %u (%u expected).\", (unsigned)nSeed, (unsigned)nKnowns, "
                 "(unsigned)nSensitivity, (unsigned)nUnknowns") +
            "  }\n");
    plain(derivativeArguments, "fmi3GetAdjointDerivative", kInstantiatedOrInitialized,
          refused("fmi3GetAdjointDerivative: adjoint derivatives are not provided."));
    s << commentBox({"The following functions are degenerated because the model has neither",
                     "structural parameters nor clocks"},
                    73, 73)
      << "\n";
    // Both configuration calls are refused, so the instance never enters a configuration state and
    // none has to be handled elsewhere.
    plain("fmi3Instance instance", "fmi3EnterConfigurationMode", "ANY_VALID_STATE",
          refused("fmi3EnterConfigurationMode: the model has no structural parameters."));
    plain("fmi3Instance instance", "fmi3ExitConfigurationMode", "ANY_VALID_STATE",
          refused("fmi3ExitConfigurationMode: the model has no structural parameters."));
    // An empty request is valid and gives fmi3OK. A single reference is already an error, because
    // no reference can name a clock. The other arrays are not touched.
    const std::string noClocks =
        "  /* there are no clock variables */\n  return nValueReferences ? fmi3Error : fmi3OK;\n";
    // Each row holds a function name and the arguments that follow kArrays, with the leading
    // comma. The rows differ only in signature; their bodies are all the same.
    const struct {
      const char* name;
      const char* arguments;
    } clocks[] = {
        {"fmi3GetIntervalDecimal", ", fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]"},
        {"fmi3GetIntervalFraction",
         ", fmi3UInt64 counters[], fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]"},
        {"fmi3GetShiftDecimal", ", fmi3Float64 shifts[]"},
        {"fmi3GetShiftFraction", ", fmi3UInt64 counters[], fmi3UInt64 resolutions[]"},
        {"fmi3SetIntervalDecimal", ", const fmi3Float64 intervals[]"},
        {"fmi3SetIntervalFraction", ", const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]"},
        {"fmi3SetShiftDecimal", ", const fmi3Float64 shifts[]"},
        {"fmi3SetShiftFraction", ", const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]"},
    };
    for (const auto& c : clocks) plain(std::string(kArrays) + c.arguments, c.name, "ANY_VALID_STATE", noClocks);
    plain("fmi3Instance instance", "fmi3EvaluateDiscreteStates", "FMI_MODEL_INITIALIZED",
          "  /* there are no discrete states */\n  return fmi3OK;\n");
    // Each output is written only if its pointer is given, so the importer may pass null for
    // results it does not want.
    std::string update;
    for (const char* flag : {"discreteStatesNeedUpdate", "terminateSimulation", "nominalsOfContinuousStatesChanged",
                             "valuesOfContinuousStatesChanged", "nextEventTimeDefined"})
      update += std::string("  if (") + flag + ") {\n    *" + flag + " = fmi3False;\n  }\n";
    // With all flags false the importer can leave event mode after one call. The next event time
    // is set to 0 merely to have a defined value, as nextEventTimeDefined says it does not count.
    plain(
        "fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate, fmi3Boolean* terminateSimulation, "
        "fmi3Boolean* nominalsOfContinuousStatesChanged, fmi3Boolean* valuesOfContinuousStatesChanged, "
        "fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime",
        "fmi3UpdateDiscreteStates", "FMI_MODEL_INITIALIZED",
        update + "  if (nextEventTime) {\n    *nextEventTime = 0.;\n  }\n  return fmi3OK;\n");
    modelExchange();
    coSimulation();
    s << commentBox({"Scheduled Execution is not supported"}, 73, 73) << "\n";
    // No instance for scheduled execution can exist, so there is no kind to check. The short
    // opening only protects the log statement from a null instance.
    s << "fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference clockReference, "
         "fmi3Float64 activationTime) {\n  "
      << ir_ << "* comp = (" << ir_ << "*)instance;\n  if (!comp) {\n    return fmi3Error;\n  }\n"
      << refused("fmi3ActivateModelPartition: the Scheduled Execution interface is not supported.") << "}\n\n";
    s << "#ifdef __cplusplus\n} /* closing brace for extern \"C\" */\n#endif\n";
  }

  // Writes one static C function that does the work and the three exported ones around it. Two of
  // these pass their kind and success message on; the third always refuses.
  void instantiation() {
    // Inside the generated instantiate, logMessage is the callback parameter, which hides the
    // static helper of the same name. It takes finished text and no format arguments, so messages
    // here must be complete strings.
    const auto early = [](const std::string& message) {
      return "    if (logging) {\n      logMessage(instanceEnvironment, fmi3Error, logCategory(LOG_STATUS_ERROR), " +
             message + ");\n    }\n    return NULL;\n";
    };
    // The local variable logging joins the importer's wish with the presence of a callback, and
    // the failing branches rely on it. Null and empty strings are refused before strcmp reads the
    // token. The expected token is built into its message by joining literals, since nothing is
    // formatted here. If the second copy fails, the first is freed and cleared, and the joint test
    // then frees the record; free accepts null, so a failed calloc takes the same path. The state
    // stays FMI_MODEL_ERROR until the initial point is in place.
    s_ << "static fmi3Instance instantiate(FmuKind fmuKind, const char* origin, fmi3String instanceName, "
          "fmi3String instantiationToken, fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment, "
          "fmi3LogMessageCallback logMessage) {\n"
       << "  " << ir_ << "* comp = NULL;\n  char* copy = NULL;\n  const int logging = loggingOn && logMessage;\n\n"
       << "  if (!instanceName || !*instanceName) {\n"
       << early("\"missing instance name.\"") << "  }\n"
       << "  if (!instantiationToken || !*instantiationToken) {\n"
       << early("\"missing instantiation token.\"") << "  }\n"
       << "  if (strcmp(instantiationToken, MODEL_INSTANTIATION_TOKEN)) {\n"
       << early("\"invalid instantiation token (\" MODEL_INSTANTIATION_TOKEN \" expected).\"") << "  }\n"
       << "  comp = (" << ir_ << "*)calloc(1, sizeof(" << ir_ << "));\n"
       << "  if (comp) {\n"
       << "    comp->_fmuKind = fmuKind;\n"
       << "    comp->_state = FMI_MODEL_ERROR;\n"
       << "    comp->_instanceEnvironment = instanceEnvironment;\n"
       << "    comp->_logMessage = logMessage;\n"
       << "    comp->_logLevel = logging ? (LOG_FMI_CALL | LOG_STATUS_WARN | LOG_STATUS_DISCARD | LOG_STATUS_ERROR) "
          ": LOG_NONE;\n"
       << "    comp->_instanceName = NULL;\n"
       << "    comp->_token = NULL;\n"
       << "    comp->_modelData._modelEvaluated = fmi3False;\n"
       << "    comp->_time = 0.;\n"
       << "    copy = (char*)malloc(strlen(instanceName) + 1);\n"
       << "    if (copy) {\n"
       << "      strcpy(copy, instanceName);\n"
       << "      comp->_instanceName = copy;\n"
       << "      copy = (char*)malloc(strlen(instantiationToken) + 1);\n"
       << "      if (copy) {\n"
       << "        strcpy(copy, instantiationToken);\n"
       << "        comp->_token = copy;\n"
       << "      } else {\n"
       << "        free((void*)comp->_instanceName);\n"
       << "        comp->_instanceName = NULL;\n"
       << "      }\n"
       << "    }\n"
       << "  }\n"
       << "  if (!comp || !comp->_instanceName || !comp->_token) {\n"
       << "    free(comp);\n"
       << early("\"out of memory.\"") << "  }\n"
       << "  /* Initial value must be written both in XML and C code */\n"
       << "  setupInitialPoint(comp);\n"
       << "  comp->_state = FMI_MODEL_INSTANTIATED;\n"
       << "  if (comp->_logLevel & LOG_FMI_CALL) {\n"
       << "    logMessage(instanceEnvironment, fmi3OK, logCategory(LOG_FMI_CALL), origin);\n  }\n"
       << "  return comp;\n}\n\n";
    // The success message is passed in whole because instantiate cannot tell from which exported
    // function it was called.
    s_ << "fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken, "
          "fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn, "
          "fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage) {\n"
       << "  (void)resourcePath;\n  (void)visible;\n"
       << "  return instantiate(FMU_MODEL_EXCHANGE, \"fmi3InstantiateModelExchange: succeeded.\", instanceName, "
          "instantiationToken, loggingOn, instanceEnvironment, logMessage);\n}\n\n";
    // Asking for intermediate variables does not make the call fail: it leads to a warning if
    // logging is on, and the instance is created all the same. Event mode and early return are
    // accepted but have no effect.
    s_ << "fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, "
          "fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn, fmi3Boolean eventModeUsed, "
          "fmi3Boolean earlyReturnAllowed, const fmi3ValueReference requiredIntermediateVariables[], "
          "size_t nRequiredIntermediateVariables, fmi3InstanceEnvironment instanceEnvironment, "
          "fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback intermediateUpdate) {\n"
       << "  (void)resourcePath;\n  (void)visible;\n  (void)eventModeUsed;\n  (void)earlyReturnAllowed;\n"
       << "  (void)requiredIntermediateVariables;\n  (void)intermediateUpdate;\n"
       << "  if (nRequiredIntermediateVariables > 0 && loggingOn && logMessage) {\n"
       << "    logMessage(instanceEnvironment, fmi3Warning, logCategory(LOG_STATUS_WARN), "
          "\"fmi3InstantiateCoSimulation: intermediate variable access is not provided, "
          "requiredIntermediateVariables are ignored.\");\n  }\n"
       << "  return instantiate(FMU_CO_SIMULATION, \"fmi3InstantiateCoSimulation: succeeded.\", instanceName, "
          "instantiationToken, loggingOn, instanceEnvironment, logMessage);\n}\n\n";
    // NULL is returned whatever the arguments are, so the name and the token are not checked. The
    // reason is logged only if the importer wants logging and gave a callback.
    s_ << "fmi3Instance fmi3InstantiateScheduledExecution(fmi3String instanceName, fmi3String instantiationToken, "
          "fmi3String resourcePath, fmi3Boolean visible, fmi3Boolean loggingOn, "
          "fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage, "
          "fmi3ClockUpdateCallback clockUpdate, fmi3LockPreemptionCallback lockPreemption, "
          "fmi3UnlockPreemptionCallback unlockPreemption) {\n"
       << "  (void)instanceName;\n  (void)instantiationToken;\n  (void)resourcePath;\n  (void)visible;\n"
       << "  (void)clockUpdate;\n  (void)lockPreemption;\n  (void)unlockPreemption;\n"
       << "  if (loggingOn && logMessage) {\n"
       << "    logMessage(instanceEnvironment, fmi3Error, logCategory(LOG_STATUS_ERROR), "
          "\"fmi3InstantiateScheduledExecution: the Scheduled Execution interface is not supported.\");\n  }\n"
       << "  return NULL;\n}\n\n";
  }

  // The functions reserved for model exchange. Unlike the FMI 2.0 unit, this one declares no fake
  // state: the counts are 0 and the array functions accept only empty arrays.
  void modelExchange() {
    const char* const me = "FMU_MODEL_EXCHANGE";
    s_ << commentBox({"Model Exchange functions", "The model is time independent and has no continuous states"}, 73, 73)
       << "\n";
    kind(me, "fmi3Instance instance", "fmi3EnterContinuousTimeMode", "FMI_MODEL_INITIALIZED",
         trace("  ", "\"fmi3EnterContinuousTimeMode\"") + "  return fmi3OK;\n");
    // Both pointers must be valid, unlike the optional outputs of fmi3UpdateDiscreteStates, and
    // they are tested before either is written.
    kind(me,
         "fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean* enterEventMode, "
         "fmi3Boolean* terminateSimulation",
         "fmi3CompletedIntegratorStep", "FMI_MODEL_INITIALIZED",
         nullTest("fmi3CompletedIntegratorStep", "enterEventMode") +
             nullTest("fmi3CompletedIntegratorStep", "terminateSimulation") +
             trace("  ", "\"fmi3CompletedIntegratorStep : %d\", (int)noSetFMUStatePriorToCurrentPoint") +
             "  *enterEventMode = fmi3False;\n  *terminateSimulation = fmi3False;\n  return fmi3OK;\n");
    // Only the stored time changes. Outputs do not depend on it, so no evaluation is needed.
    kind(me, "fmi3Instance instance, fmi3Float64 time", "fmi3SetTime", kInstantiatedOrInitialized,
         trace("  ", "\"fmi3SetTime: time=%.16g (note the model is time independent)\", time") +
             "  comp->_time = time;\n  return fmi3OK;\n");
    // The count name serves as C expression and as message text. With nContinuousStates = 2 the
    // message reads "Invalid argument nContinuousStates = 2 (0 expected)"; with 0 the result is
    // fmi3OK and the array is not touched, so it may be null. The branch depends on fail() to
    // return.
    const auto none = [this](const std::string& f, const char* count) {
      return std::string("  if (") + count + " != 0) {\n" +
             fail("    ", "\"" + f + ": Invalid argument " + count + " = %u (0 expected)\", (unsigned)" + count) +
             "  }\n  return fmi3OK;\n";
    };
    kind(me, "fmi3Instance instance, const fmi3Float64 continuousStates[], size_t nContinuousStates",
         "fmi3SetContinuousStates", "FMI_MODEL_INITIALIZED", none("fmi3SetContinuousStates", "nContinuousStates"));
    kind(me, "fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates",
         "fmi3GetContinuousStates", "ANY_VALID_STATE", none("fmi3GetContinuousStates", "nContinuousStates"));
    kind(me, "fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates",
         "fmi3GetContinuousStateDerivatives", "ANY_VALID_STATE",
         none("fmi3GetContinuousStateDerivatives", "nContinuousStates"));
    kind(me, "fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates",
         "fmi3GetNominalsOfContinuousStates", "ANY_VALID_STATE",
         none("fmi3GetNominalsOfContinuousStates", "nContinuousStates"));
    kind(me, "fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators", "fmi3GetEventIndicators",
         "ANY_VALID_STATE", none("fmi3GetEventIndicators", "nEventIndicators"));
    // The 0 given here is the same count that fmi3GetEventIndicators insists on, so the two must
    // change together.
    kind(me, "fmi3Instance instance, size_t* nEventIndicators", "fmi3GetNumberOfEventIndicators", "ANY_VALID_STATE",
         nullTest("fmi3GetNumberOfEventIndicators", "nEventIndicators") +
             "  *nEventIndicators = 0;\n  return fmi3OK;\n");
    // Likewise tied to the state functions above, which refuse a count other than 0.
    kind(me, "fmi3Instance instance, size_t* nContinuousStates", "fmi3GetNumberOfContinuousStates", "ANY_VALID_STATE",
         nullTest("fmi3GetNumberOfContinuousStates", "nContinuousStates") +
             "  *nContinuousStates = 0;\n  return fmi3OK;\n");
  }

  // The functions reserved for co-simulation. Each step is completed within fmi3DoStep, with no
  // early return and no event to handle.
  void coSimulation() {
    const char* const cs = "FMU_CO_SIMULATION";
    s_ << commentBox({"Co-Simulation functions"}, 73, 73) << "\n";
    kind(cs, "fmi3Instance instance", "fmi3EnterStepMode", "FMI_MODEL_INITIALIZED",
         trace("  ", "\"fmi3EnterStepMode\"") + "  return fmi3OK;\n");
    // The zeros cover nValues elements, the length of values itself, and not the number of
    // references. They leave defined data behind for an importer that continues after fmi3Warning.
    kind(cs,
         "fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, "
         "const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues",
         "fmi3GetOutputDerivatives", kInstantiatedOrInitialized,
         trace("  ", "\"fmi3GetOutputDerivatives: nValueReferences= %u\", (unsigned)nValueReferences") +
             warning("  ",
                     "\"fmi3GetOutputDerivatives: ignoring function call. This model cannot compute derivatives of "
                     "outputs.\"") +
             "  for (i = 0u; i < nValues; ++ i) {\n    values[i] = 0.;\n  }\n  return fmi3Warning;\n",
         "  size_t i;\n");
    // The body is put together in the order it runs: trace, new time, flags, last time,
    // evaluation. The time becomes the end of the step, for example 1 + 0.25 = 1.25.
    std::string step = trace("  ",
                             "\"fmi3DoStep: \" \"currentCommunicationPoint = %g, \" \"communicationStepSize = %g\", "
                             "currentCommunicationPoint, communicationStepSize") +
                       "  comp->_time = currentCommunicationPoint + communicationStepSize;\n";
    // These outputs are optional too, so a null pointer is skipped and not reported.
    for (const char* flag : {"eventHandlingNeeded", "terminateSimulation", "earlyReturn"})
      step += std::string("  if (") + flag + ") {\n    *" + flag + " = fmi3False;\n  }\n";
    // This reads the time stored just before, so it has to stay after that assignment. The
    // evaluation comes last because its result is the function's status: false becomes fmi3Error.
    step +=
        "  if (lastSuccessfulTime) {\n    *lastSuccessfulTime = comp->_time;\n  }\n"
        "  return evaluateModel(comp, \"fmi3DoStep\", fmi3True) ? fmi3OK : fmi3Error;\n";
    kind(cs,
         "fmi3Instance instance, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize, "
         "fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean* eventHandlingNeeded, "
         "fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime",
         "fmi3DoStep", "FMI_MODEL_INITIALIZED", step);
  }
};

}  // namespace

// The version constant must fit the unit type, whose dialect and text are for FMI 3.0.
void generateCodeFMU30(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                       uint64_t fileSizeLimit) {
  generateUnit<Unit30>(model, info, project, fileSizeLimit, Version::FMI3);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
