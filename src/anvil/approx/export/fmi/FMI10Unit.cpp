// The FMI 1.0 units: a co-simulation slave, and a model-exchange unit with a state
// machine and one fake continuous state, around the model's own code. Time independent:
// a communication step only evaluates the model at the current inputs.

#include "anvil/approx/export/fmi/FMIExport.h"
#include "anvil/approx/export/fmi/FMIUnitLayer.h"
#include "anvil/approx/export/fmi/FMIUnitText.h"
#include "tarn/codegen/CodeStream.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"

#include <cmath>
#include <sstream>

namespace qv {
namespace k4core {
namespace FMI {

namespace ex = qv::toolbox::exception;

namespace {

// Start values and constants: scientific notation with 16 digits after the point.
std::string scientific(double value) {
  // NaN and infinity have no numeric literal in C, so they become the math.h macro names. Every
  // other value gets 17 significant digits, enough for a double to read back as the same bits.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INFINITY" : "-INFINITY";
  return qv::toolbox::text::formatE(value, 16);
}

// Builds the C text of one unit, with the flag me_ choosing between model exchange and
// co-simulation. text() appends sections in order to one stream, and C wants the helpers defined
// before the interface functions that call them. In the generated code _predictionsOk ties the
// functions together: the setters clear it, evaluateModel sets it, and the getters and fmiDoStep
// go through evaluateModel.
class Unit10 {
 public:
  // Keeps a reference to v, so the variables must outlive this object. The two counts set the
  // array sizes and the value reference offsets throughout the generated text.
  Unit10(const UnitVariables& v, bool modelExchange)
      : v_(v), me_(modelExchange), nIn_(v.inputs.size()), nOut_(v.outputs.size()), impl_("impl_" + v.identity.id) {}

  // evaluateModel() writes a call to this name, so the model's own code has to define a function
  // with exactly this name and the argument order used there.
  const std::string& implementation() const { return impl_; }

  // Meant for one call per object: the text accumulates in s_, so a second call would return the
  // unit twice.
  std::string text() {
    std::ostringstream& s = s_;
    // MODEL_IDENTIFIER comes before the FMI header because the header's macros build the exported
    // function names from it. MODEL_GUID is what the instantiate function compares with the GUID
    // passed by the simulator.
    s << "#define MODEL_IDENTIFIER " << v_.identity.id << "\n#define MODEL_GUID       \"" << v_.identity.guid
      << "\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n#include \""
      << (me_ ? "fmiModelFunctions.h" : "fmiFunctions.h") << "\"\n\n"
      << kNanFallback << "\n";
    // The state type has to precede the instance struct, whose first field uses it.
    if (me_) s << commentBox({"FMI model states"}, 73, 73) << "\n" << kModelStates;
    s << commentBox({"FMI model data"}, 73, 73) << "\n";
    // A non-empty enumeratorsArrayName marks an enumerated input. Its values become a static
    // array, from which fmiSetInteger looks up the number to give the model. Other inputs need no
    // table.
    for (const ExtendedVariableInfo& in : v_.inputs) {
      if (in.enumeratorsArrayName.empty()) continue;
      s << "/* " << commentSafeName(in.name) << " enumerators */\n";
      writeStaticDoubleArray("", in.enumeratorsArrayName, in.values, s);
      s << "\n";
    }
    s << "typedef struct {\n";
    if (me_) s << "  ModelState _state; /* Current outer model state */\n";
    s << "  fmiReal _inputValue[" << nIn_ << "]; /* Internal model's input vector */\n"
      << "  fmiReal _predictions[" << nOut_ << "]; /* Predicted values */\n";
    if (me_) s << "  fmiReal _cont; /* fake continuous state */\n";
    // The same test on v_.derivatives decides here whether _grad exists, in evaluateModel()
    // whether it is passed to the model, and in instantiate() whether it is initialized. The three
    // must stay in step or the generated code will not compile.
    if (!v_.derivatives.empty())
      s << "  fmiReal _grad[" << nOut_ << "][" << nIn_
        << "]; /* Per-output derivatives of the internal model w.r.t. model's inputs */\n";
    // One array serves two purposes: zero or non-zero tells whether an input is set, and for an
    // enumerated input the number itself is what fmiGetInteger returns.
    s << "  fmiInteger _inputState[" << nIn_
      << "]; /* 0 means 'uninitialized'. For categorical inputs it's 1-based enumerator index to be mapped to "
         "actual input value. For variable inputs - any non-zero means 'initialized'. */\n"
      << "  fmiBoolean _predictionsOk; /* Indicates whether predictions were made */\n"
      << "  fmiString _instanceName;\n  fmiString _guid;\n  fmiCallbackFunctions _callbacks;\n"
      << "  fmiBoolean _loggingOn;\n} FMIModelInstance;\n\n";
    s << commentBox({"FMI model helpers"}, 73, 73) << "\n";
    // The states are tested as bits, so one mask can admit several of them. A call in a state
    // outside the mask logs an error and moves the instance to the error state. A null instance
    // gives fmiTrue without a message, since the logger is reached through the instance.
    if (me_)
      s << "static fmiBoolean invalidState(FMIModelInstance* comp, const char* f, int statesExpected) {\n"
        << "  if (!comp) {\n    return fmiTrue;\n  }\n"
        << "  if (!(comp->_state & statesExpected)) {\n    comp->_state = FMI_MODEL_ERROR;\n"
        << error("    ", "\"%s: invalid call sequence.\", f") << "    return fmiTrue;\n  }\n"
        << "  return fmiFalse;\n}\n\n";
    // Expects a valid comp, because the message goes through its callbacks; callers therefore run
    // the opening test first. Unlike fail(), it leaves the model-exchange state as it was, so a
    // null argument makes the call fail without a change of state.
    s << "static fmiBoolean nullPointer(FMIModelInstance* comp, const char* f, const char* arg, const void* p) {\n"
      << "  if (!p) {\n"
      << error("    ", "\"%s: Invalid argument %s = NULL.\", f, arg") << "    return fmiTrue;\n  }\n"
      << "  return fmiFalse;\n}\n\n";
    // The status queries belong to co-simulation alone, and an unused static function would draw
    // compiler warnings in the other unit.
    if (!me_) getStatus();
    evaluateModel();
    s << commentBox({"FMI interface functions"}, 73, 73) << "\n";
    s << "const char* " << (me_ ? "fmiGetModelTypesPlatform" : "fmiGetTypesPlatform")
      << "(void) {\n  static const char* const platform = " << (me_ ? "fmiModelTypesPlatform" : "fmiPlatform")
      << ";\n  return platform;\n}\n\n"
      << "const char* fmiGetVersion(void) {\n  static const char* const version = fmiVersion;\n  return "
         "version;\n}\n\n";
    instantiate();
    freeInstance();
    setDebugLogging();
    if (me_)
      modelExchangeLifecycle();
    else
      coSimulationLifecycle();
    accessors();
    if (me_)
      modelExchange();
    else
      coSimulation();
    s << "#ifdef __cplusplus\n} /* closing brace for extern \"C\" */\n#endif\n";
    // A failed write leaves the stream in an error state, so one test at the end covers all the
    // sections above and keeps truncated source from being returned.
    if (!s) QV_THROW(ex::IOStreamWriteError());
    return s.str();
  }

 private:
  // formatAndArgs is pasted as C source: the quoted format first, then its arguments, separated by
  // commas. The message is logged whatever _loggingOn says, and the surrounding generated code
  // must have a non-null comp.
  std::string error(const std::string& indent, const std::string& formatAndArgs) const {
    return indent + "comp->_callbacks.logger(comp, comp->_instanceName, fmiError, \"error\", " + formatAndArgs + ");\n";
  }
  // Same form of argument as error(), but the generated line tests _loggingOn at run time, so
  // tracing stays silent until logging is switched on.
  std::string trace(const std::string& indent, const std::string& formatAndArgs) const {
    return indent + "if (comp->_loggingOn) comp->_callbacks.logger(comp, comp->_instanceName, fmiOK, \"log\", " +
           formatAndArgs + ");\n";
  }
  // An error that ends the call (and, for model exchange, puts the instance into the
  // error state).
  std::string fail(const std::string& indent, const std::string& formatAndArgs) const {
    // The state changes before the logger runs, so the instance is already in the error state when
    // the callback sees it. For co-simulation the result is just the message and the return.
    return (me_ ? indent + "comp->_state = FMI_MODEL_ERROR;\n" : std::string()) + error(indent, formatAndArgs) +
           indent + "return fmiError;\n";
  }
  // The instance and, for model exchange with a mask, the state test; else the null test.
  std::string opening(const std::string& f, const char* mask, const std::string& locals = "") const {
    // Extra locals go directly after comp, ahead of the first statement, because C90 allows
    // declarations only at the start of a block. The shared accessors pass a mask for both kinds
    // of unit; co-simulation ignores it and tests for null.
    std::string r = "  FMIModelInstance* comp = (FMIModelInstance*)c;\n" + locals + "\n";
    if (me_ && mask) return r + "  if (invalidState(comp, \"" + f + "\", " + mask + ")) {\n    return fmiError;\n  }\n";
    return r + "  if (!comp) {\n    return fmiError;\n  }\n";
  }
  // Guards a case body that follows labels(). Were all the lists empty, the body would be written
  // without a label of its own and would become unreachable code or run on from the case before
  // it.
  bool any(std::initializer_list<CaseList> lists) const {
    for (CaseList l : lists)
      if (!v_.lists[l].empty()) return true;
    return false;
  }
  // Joins the ready-made case labels of several lists, so that they fall through to the one body
  // written after them.
  std::string labels(std::initializer_list<CaseList> lists) const {
    std::string r;
    for (CaseList l : lists) r += v_.lists[l];
    return r;
  }

  void getStatus() {
    // Each kind logs that its precondition does not hold, then breaks out to the common fmiError.
    // This fits fmiDoStep, which returns fmiOK or fmiError and never fmiPending or fmiDiscard. The
    // adjacent string literals in the message are joined by the C compiler.
    const auto kind = [this](const char* k, const char* returned) {
      return std::string("  case ") + k + ":\n" +
             error("    ", std::string("\"%s: Can be called with ") + k + " when fmiDoStep returned " + returned +
                               ".\" \" This is not the case.\", fname") +
             "    break;\n";
    };
    // The range test precedes the trace because the trace uses s as an index into statusKind. The
    // cast to int makes the test against zero meaningful even where the enum is unsigned.
    s_ << "static fmiStatus getStatus(const char* fname, fmiComponent c, const fmiStatusKind s) {\n"
       << "  static const char* const statusKind[3] = {\"fmiDoStepStatus\", \"fmiPendingStatus\", "
          "\"fmiLastSuccessfulTime\"};\n"
       << "  FMIModelInstance* comp = (FMIModelInstance*)c;\n"
       << "  if (!comp) {\n    return fmiError;\n  }\n"
       << "  if ((int)s < 0 || (int)s > 2) {\n"
       << error("    ", "\"%s: invalid status kind %d.\", fname, (int)s") << "    return fmiError;\n  }\n"
       << trace("  ", "\"%s: %s\", fname, statusKind[s]") << "  switch (s) {\n"
       << kind("fmiDoStepStatus", "fmiPending") << kind("fmiPendingStatus", "fmiPending")
       << kind("fmiLastSuccessfulTime", "fmiDiscard") << "  default:\n    break;\n  }\n"
       << "  return fmiError;\n}\n\n";
  }

  // Returns at once while _predictionsOk holds, so repeated reads and steps with unchanged inputs
  // cost one evaluation. Otherwise it checks that the inputs are set, runs the model and sets the
  // flag last. The switch finds the type letter for the message, r for real and i for enumerated;
  // for model exchange a missing input also puts the instance into the error state.
  void evaluateModel() {
    std::ostringstream& s = s_;
    s << "static fmiBoolean evaluateModel(FMIModelInstance* comp, const char* fname) {\n"
      << "  struct QVCalculationOptions options;\n  size_t i;\n"
      << "  if (comp->_predictionsOk) {\n    return fmiTrue;\n  }\n"
      << "  /* check that all input variables (except neglected ones) are set */\n"
      << "  for (i = 0u; i < " << nIn_ << "; ++ i) {\n    if (!comp->_inputState[i]) {\n"
      << "      char type = 'r';\n      switch (i) {\n"
      << UnitLayer::indentedLines(labels({RealInputs}), "    ")
      << (any({RealInputs}) ? "        type = 'r';\n        break;\n" : "")
      << UnitLayer::indentedLines(labels({EnumeratedInputs}), "    ")
      << (any({EnumeratedInputs}) ? "        type = 'i';\n        break;\n" : "")
      << "      default:\n        return fmiFalse;\n      }\n"
      << (me_ ? "      comp->_state = FMI_MODEL_ERROR;\n" : "")
      << error("      ", "\"%s: Required parameter #%c%u# is not set.\", fname, type, (unsigned)i")
      << "      return fmiFalse;\n    }\n  }\n"
      << "  options._gradientMatrixFMajor = 1;\n  options._estimateError = 0;\n"
      << "  " << impl_ << "(comp->_inputValue, 1, comp->_predictions, 1, "
      << (v_.derivatives.empty() ? std::string("0, 0")
                                 : std::string("comp->_grad[0], (int)(sizeof(comp->_grad[0]) / sizeof(double))"))
      << ", &options);\n"
      << "  comp->_predictionsOk = fmiTrue;\n  return fmiTrue;\n}\n\n";
  }

  void instantiate() {
    std::ostringstream& s = s_;
    const std::string f = me_ ? "fmiInstantiateModel" : "fmiInstantiateSlave";
    // No instance exists yet, so these failures go through the functions argument with a NULL
    // component, and the instance name is given as C source text.
    const auto early = [&](const char* name, const std::string& formatAndArgs) {
      return std::string("    functions.logger(NULL, ") + name + ", fmiError, \"error\", " + formatAndArgs +
             ");\n    return NULL;\n";
    };
    // The checks are ordered by what they depend on: first the logger, which reports the rest,
    // then the instance name, which the later messages contain, then the memory callbacks and the
    // GUID. The three allocations are tested together, and on failure those that succeeded are
    // released. Both strings are copied, so the instance does not rely on the caller's buffers.
    s << "fmiComponent " << f
      << (me_ ? "(fmiString instanceName, fmiString fmuGUID, fmiCallbackFunctions functions, fmiBoolean loggingOn) {\n"
              : "(fmiString instanceName, fmiString fmuGUID, fmiString fmuLocation, fmiString mimeType, "
                "fmiReal timeout, fmiBoolean visible, fmiBoolean interactive, fmiCallbackFunctions functions, "
                "fmiBoolean loggingOn) {\n")
      << "  FMIModelInstance* comp;\n  char* name;\n  char* guid;\n\n"
      << "  if (!functions.logger) {\n    return NULL;\n  }\n"
      << "  if (!instanceName || !*instanceName) {\n"
      << early("\"?\"", "\"" + f + ": missing instance name.\"") << "  }\n"
      << "  if (!functions.allocateMemory || !functions.freeMemory) {\n"
      << early("instanceName", "\"" + f + ": missing callback function.\"") << "  }\n"
      << "  if (!fmuGUID || !*fmuGUID) {\n"
      << early("instanceName", "\"" + f + ": missing GUID.\"") << "  }\n"
      << "  if (strcmp(fmuGUID, MODEL_GUID)) {\n"
      << early("instanceName", "\"" + f + ": invalid GUID %s (%s expected).\", fmuGUID, MODEL_GUID") << "  }\n"
      << "  comp = (FMIModelInstance*)functions.allocateMemory(1, sizeof(FMIModelInstance));\n"
      << "  name = (char*)functions.allocateMemory(strlen(instanceName) + 1, sizeof(char));\n"
      << "  guid = (char*)functions.allocateMemory(strlen(fmuGUID) + 1, sizeof(char));\n"
      << "  if (!comp || !name || !guid) {\n"
      << "    if (comp) {\n      functions.freeMemory(comp);\n    }\n"
      << "    if (name) {\n      functions.freeMemory(name);\n    }\n"
      << "    if (guid) {\n      functions.freeMemory(guid);\n    }\n"
      << early("instanceName", "\"" + f + ": out of memory.\"") << "  }\n"
      << "  strcpy(name, instanceName);\n  strcpy(guid, fmuGUID);\n"
      << (me_ ? "  comp->_state = FMI_MODEL_ERROR;\n" : "")
      << "  comp->_instanceName = name;\n  comp->_guid = guid;\n  comp->_callbacks = functions;\n"
      << "  comp->_loggingOn = loggingOn;\n  comp->_predictionsOk = fmiFalse;\n\n"
      << (me_ ? "  /* Initial value must be written both in XML and C code */\n" : "");
    // Every input receives a start value and a non-zero state here, so the model can be evaluated
    // before the simulator has set anything.
    for (std::size_t i = 0; i < nIn_; ++i) {
      const ExtendedVariableInfo& in = v_.inputs[i];
      double start = v_.startValues[i];
      int32_t state = 1;
      // The start value of an enumerated input is replaced by the enumerator its code selects,
      // which keeps value and state in agreement. With the values 2, 5, 9 and code 2, the unit
      // starts with _inputValue 5 and _inputState 2.
      if (!in.enumeratorsArrayName.empty() && in.values.size > 0) {
        state = enumeratorCode(in, start);
        start = in.values[state - 1];
      }
      // For model exchange a state of 1 is spelled fmiTrue, which is the same number; this also
      // applies to an enumerated input that starts at its first enumerator.
      s << "  comp->_inputValue[" << i << "] = " << scientific(start) << ";\n"
        << "  comp->_inputState[" << i << "] = " << (me_ && state == 1 ? "fmiTrue" : std::to_string(state)) << ";\n";
    }
    s << "\n";
    for (std::size_t o = 0; o < nOut_; ++o) {
      const ExtendedVariableInfo& out = v_.outputs[o];
      // The variability is checked before any text for the output is written, because the branches
      // below distinguish just constant from not constant.
      if (out.variability < kConstant || out.variability > kSet) unsupportedVariablility();
      // A constant output gets its known value from the start, or NAN if it has none. The others
      // hold NAN until evaluateModel has run.
      if (out.variability == kConstant)
        s << "  comp->_predictions[" << o << "] = " << scientific(out.values.size > 0 ? out.values[0] : NAN)
          << "; /* constant output */\n";
      else
        s << "  comp->_predictions[" << o << "] = NAN;\n";
    }
    s << "\n";
    // initialDerivative supplies the rest of the statement including its semicolon, since none is
    // added here. The rows follow the outputs and the columns the inputs, as in the declaration of
    // _grad.
    if (!v_.derivatives.empty())
      for (std::size_t o = 0; o < nOut_; ++o) {
        for (std::size_t i = 0; i < nIn_; ++i)
          s << "  comp->_grad[" << o << "][" << i << "] = "
            << initialDerivative(v_.outputs[o].variability, v_.inputs[i].variability, me_ ? "enumerated" : "discrete")
            << "\n";
        s << "\n";
      }
    // The state was set to error right after the allocation and becomes instantiated here, once
    // all fields are filled.
    if (me_) s << "  comp->_cont = 0.;\n  comp->_state = FMI_MODEL_INSTANTIATED;\n";
    s << "  if (loggingOn) {\n    functions.logger(NULL, instanceName, fmiOK, \"log\", \"" << f
      << ": succeeded, GUID=%s.\", fmuGUID);\n  }\n  return comp;\n}\n\n";
  }

  // Accepts a null instance and works in any state. For model exchange, freeing a unit that was
  // neither terminated nor in error gives a warning when logging is on, but the memory is still
  // released.
  void freeInstance() {
    const std::string f = me_ ? "fmiFreeModelInstance" : "fmiFreeSlaveInstance";
    s_ << "void " << f << "(fmiComponent c) {\n  FMIModelInstance* comp = (FMIModelInstance*)c;\n"
       << "  if (!comp) {\n    return;\n  }\n";
    if (me_)
      s_ << "  if (comp->_loggingOn && comp->_state != FMI_MODEL_ERROR && comp->_state != FMI_MODEL_TERMINATED) {\n"
         << "    comp->_callbacks.logger(comp, comp->_instanceName, fmiWarning, \"warn\", "
            "\"fmiFreeModelInstance: the model is neither in erroneous nor in the terminated state.\");\n  }\n";
    // The order matters: the message needs the instance name, and both strings are reached through
    // comp, so comp itself is freed last.
    s_ << "  if (comp->_loggingOn && comp->_instanceName) {\n"
       << "    comp->_callbacks.logger(comp, comp->_instanceName, fmiOK, \"log\", \"" << f << " is called.\");\n  }\n"
       << "  comp->_callbacks.freeMemory((void*)comp->_instanceName);\n"
       << "  comp->_callbacks.freeMemory((void*)comp->_guid);\n  comp->_callbacks.freeMemory(comp);\n}\n\n";
  }

  // The message is written if logging was on before or is being switched on, so switching it off
  // is still logged. The new value is stored after that.
  void setDebugLogging() {
    s_ << "fmiStatus fmiSetDebugLogging(fmiComponent c, fmiBoolean loggingOn) {\n"
       << opening("fmiSetDebugLogging", "ANY_VALID_STATE")
       << "  if (loggingOn && !comp->_callbacks.logger) {\n    return fmiError;\n  }\n"
       << "  if (comp->_loggingOn || loggingOn) {\n"
       << "    comp->_callbacks.logger(comp, comp->_instanceName, fmiOK, \"log\", \"fmiSetDebugLogging: logging is "
          "%s\", loggingOn ? \"ON\" : \"OFF\");\n  }\n"
       << "  comp->_loggingOn = loggingOn;\n  return fmiOK;\n}\n\n";
  }

  void coSimulationLifecycle() {
    std::ostringstream& s = s_;
    // Evaluating here makes the outputs available before the first step; as long as no input
    // changes, that step reuses them. The times appear in the trace alone, with HUGE_VAL standing
    // for an undefined stop time.
    s << "fmiStatus fmiInitializeSlave(fmiComponent c, fmiReal tStart, fmiBoolean StopTimeDefined, fmiReal tStop) {\n"
      << opening("fmiInitializeSlave", nullptr)
      << trace("  ", "\"fmiInitializeSlave: start time %g, end time %g\", tStart, StopTimeDefined ? tStop : HUGE_VAL")
      << "  evaluateModel(comp, \"fmiInitializeSlave\");\n  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiTerminateSlave(fmiComponent c) {\n"
      << opening("fmiTerminateSlave", nullptr) << trace("  ", "\"fmiTerminate\"") << "  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiResetSlave(fmiComponent c) {\n"
      << opening("fmiResetSlave", nullptr) << trace("  ", "\"fmiResetSlave\"") << "  return fmiOK;\n}\n\n";
    // Time and step size do not enter the calculation. The step succeeds exactly when
    // evaluateModel does, and does no new work if the inputs are unchanged.
    s << "fmiStatus fmiDoStep(fmiComponent c, fmiReal currentCommunicationPoint, fmiReal communicationStepSize, "
         "fmiBoolean newStep) {\n"
      << opening("fmiDoStep", nullptr)
      << trace("  ",
               "\"fmiDoStep: \" \"currentCommunicationPoint = %g, \" \"communicationStepSize = %g, \" "
               "\"newStep = fmi%s\", currentCommunicationPoint, communicationStepSize, newStep ? \"True\" : "
               "\"False\"")
      << "  return evaluateModel(comp, \"fmiDoStep\") ? fmiOK : fmiError;\n}\n\n";
    // There is never a pending step to cancel, since fmiDoStep finishes its work before it
    // returns; the call therefore ends in an error.
    s << "fmiStatus fmiCancelStep(fmiComponent c) {\n"
      << opening("fmiCancelStep", nullptr) << trace("  ", "\"fmiCancelStep\"")
      << error("  ", "\"fmiCancelStep: Can be called when fmiDoStep returned fmiPending.\" \" This is not the case.\"")
      << "  return fmiError;\n}\n\n";
  }

  // The states advance from instantiated to initialized to terminated. Each function admits just
  // the state before its own, so a second fmiInitialize is an invalid call and moves the instance
  // to the error state.
  void modelExchangeLifecycle() {
    std::ostringstream& s = s_;
    // The state advances after the evaluation has succeeded. If an input is missing, evaluateModel
    // has already set the error state, and the early return keeps it from being overwritten.
    s << "fmiStatus fmiInitialize(fmiComponent c, fmiBoolean toleranceControlled, fmiReal relativeTolerance, "
         "fmiEventInfo* eventInfo) {\n"
      << opening("fmiInitialize", "FMI_MODEL_INSTANTIATED")
      << "  if (nullPointer(comp, \"fmiInitialize\", \"eventInfo\", eventInfo)) {\n    return fmiError;\n  }\n"
      << trace("  ",
               "\"fmiInitialize: toleranceControlled=%d relativeTolerance=%g\", (int)toleranceControlled, "
               "relativeTolerance")
      << eventInfo() << "  if (!evaluateModel(comp, \"fmiInitialize\")) {\n    return fmiError;\n  }\n"
      << "  comp->_state = FMI_MODEL_INITIALIZED;\n  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiTerminate(fmiComponent c) {\n"
      << opening("fmiTerminate", "FMI_MODEL_INITIALIZED") << trace("  ", "\"fmiTerminate\"")
      << "  comp->_state = FMI_MODEL_TERMINATED;\n  return fmiOK;\n}\n\n";
  }

  // Shared by fmiInitialize and fmiEventUpdate. It reports a converged iteration with nothing
  // changed and no time event ahead, so the field for the next event time needs no value.
  static std::string eventInfo() {
    return "  eventInfo->iterationConverged = fmiTrue;\n  eventInfo->stateValueReferencesChanged = fmiFalse;\n"
           "  eventInfo->stateValuesChanged = fmiFalse;\n  eventInfo->terminateSimulation = fmiFalse;\n"
           "  eventInfo->upcomingTimeEvent = fmiFalse;\n";
  }

  // Leaves the for loop open: the caller writes the body and then closes both loop and function.
  // The null tests apply when nvr is positive, so an empty request with null arrays succeeds. A
  // failure inside the loop returns at once, and elements handled before it keep their effect.
  std::string arrays(const std::string& f, const char* mask) const {
    return opening(f, mask, "  size_t i;\n") + "  if (nvr > 0 && (nullPointer(comp, \"" + f +
           "\", \"vr[]\", vr) || nullPointer(comp, \"" + f +
           "\", \"value[]\", value))) {\n    return fmiError;\n  }\n" +
           trace("  ", "\"" + f + ": nvr = %u\", (unsigned)nvr") + "  for (i = 0u; i < nvr; ++ i) {\n";
  }

  // Value references run through the inputs first, then the outputs, then the derivatives output
  // by output. With 3 inputs and 2 outputs, 0 to 2 are inputs, 3 and 4 outputs, and 5 to 10
  // derivatives. The index arithmetic below depends on this order.
  void accessors() {
    std::ostringstream& s = s_;
    const std::string nIn = std::to_string(nIn_), nOut = std::to_string(nOut_);
    s << "fmiStatus fmiSetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, const fmiReal value[]) {\n"
      << arrays("fmiSetReal", kInstantiatedOrInitialized) << "    switch (vr[i]) {\n";
    // An input's reference is also its index in both arrays. Writing the value already held leaves
    // _predictionsOk alone and so saves an evaluation; a NaN never compares equal and thus always
    // clears the flag.
    if (any({RealInputs, FixedInputs}))
      s << labels({RealInputs, FixedInputs})
        << "      if (!comp->_inputState[vr[i]] || comp->_inputValue[vr[i]] != value[i]) {\n"
           "        comp->_inputValue[vr[i]] = value[i];\n        comp->_inputState[vr[i]] = 1;\n"
           "        comp->_predictionsOk = fmiFalse;\n      }\n      break;\n";
    // Known but read-only references get a message of their own, separate from the one for
    // references that are not real variables.
    if (any({Outputs, ComputedDerivatives, ConstantDerivatives}))
      s << labels({Outputs, ComputedDerivatives, ConstantDerivatives})
        << fail("      ", "\"fmiSetReal: cannot modify #r%u# value.\", (unsigned)vr[i]");
    // The enumerated labels share the default branch: those variables exist but are not reals, so
    // they are refused here like an unknown reference.
    s << labels({EnumeratedInputs, EnumeratedOutputs}) << "    default:\n"
      << fail("      ", "\"fmiSetReal: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmiSetReal: #r%u# = %.15g\", (unsigned)vr[i], value[i]") << "  }\n  return fmiOK;\n}\n\n";

    // Outputs and derivatives are computed on demand, at the first read after an input changed.
    // Further references in the same call find the flag set and return the stored numbers.
    const std::string evaluate =
        "      if (!evaluateModel(comp, \"fmiGetReal\")) {\n        return fmiError;\n      }\n";
    s << "fmiStatus fmiGetReal(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiReal value[]) {\n"
      << arrays("fmiGetReal", "ANY_VALID_STATE") << "    switch (vr[i]) {\n";
    if (any({RealInputs, FixedInputs}))
      s << labels({RealInputs, FixedInputs}) << "      if (!comp->_inputState[vr[i]]) {\n"
        << fail("        ", "\"fmiGetReal: #r%u# has not been initialized yet.\", (unsigned)vr[i]")
        << "      }\n      value[i] = comp->_inputValue[vr[i]];\n      break;\n";
    // Outputs follow the inputs, so the index is the reference less the number of inputs: with 3
    // inputs, reference 4 reads _predictions[1].
    if (any({Outputs}))
      s << labels({Outputs}) << evaluate << "      value[i] = comp->_predictions[vr[i] - " << nIn
        << "];\n      break;\n";
    // After subtracting inputs and outputs, the quotient by the number of inputs is the output and
    // the remainder the input. With 3 inputs and 2 outputs, reference 9 gives 4, hence
    // _grad[1][1].
    if (any({ComputedDerivatives, ConstantDerivatives}))
      s << labels({ComputedDerivatives, ConstantDerivatives}) << evaluate << "      value[i] = comp->_grad[(vr[i] - ("
        << nIn << " + " << nOut << ")) / " << nIn << "][(vr[i] - (" << nIn << " + " << nOut << ")) % " << nIn
        << "];\n      break;\n";
    s << labels({EnumeratedInputs, EnumeratedOutputs}) << "    default:\n"
      << fail("      ", "\"fmiGetReal: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmiGetReal: #r%u# = %.15g\", (unsigned)vr[i], value[i]") << "  }\n  return fmiOK;\n}\n\n";

    s << "fmiStatus fmiSetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, "
         "const fmiInteger value[]) {\n"
      << arrays("fmiSetInteger", kInstantiatedOrInitialized) << "    switch (vr[i]) {\n";
    // Each enumerated input needs its own case because its bound and its array differ. The caller
    // passes a 1-based code: with 3 enumerators 1 to 3 are accepted, and 2 stores array element 1
    // as the model's input. The range test must come first, as it protects that lookup. Comparing
    // codes shows whether the predictions are still valid.
    for (const ExtendedVariableInfo& in : v_.inputs) {
      if (in.enumeratorsArrayName.empty()) continue;
      const std::string r = std::to_string(in.valueReference);
      s << "    case " << r << ":\n      if (value[i] < 1 || value[i] > " << in.values.size << ") {\n"
        << fail("        ", "\"fmiSetInteger: invalid #i%u# enumerator value %d.\", (unsigned)vr[i], (int)value[i]")
        << "      }\n      if (comp->_inputState[" << r << "] != value[i]) {\n"
        << "        comp->_inputValue[" << r << "] = " << in.enumeratorsArrayName << "[value[i] - 1];\n"
        << "        comp->_inputState[" << r << "] = value[i];\n        comp->_predictionsOk = fmiFalse;\n"
        << "      }\n      break;\n";
    }
    s << "    default:\n"
      << fail("      ", "\"fmiSetInteger: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmiSetInteger: #i%u# = %d\", (unsigned)vr[i], (int)value[i]")
      << "  }\n  return fmiOK;\n}\n\n";

    // Gives back the 1-based code kept in _inputState, not the number the model receives. Valid
    // codes start at 1, so the 0 stored beforehand marks a value that was not obtained, and the
    // test after the switch turns it into an error.
    s << "fmiStatus fmiGetInteger(fmiComponent c, const fmiValueReference vr[], size_t nvr, fmiInteger value[]) {\n"
      << arrays("fmiGetInteger", "ANY_VALID_STATE") << "    value[i] = 0;\n    switch (vr[i]) {\n";
    if (any({EnumeratedInputs}))
      s << labels({EnumeratedInputs}) << "      if (!comp->_inputState[vr[i]]) {\n"
        << fail("        ", "\"fmiGetInteger: #i%u# has not been initialized yet.\", (unsigned)vr[i]")
        << "      }\n      value[i] = comp->_inputState[vr[i]];\n      break;\n";
    s << "    default:\n"
      << fail("      ", "\"fmiGetInteger: invalid value reference %u.\", (unsigned)vr[i]") << "    }\n"
      << "    if (0 == value[i]) {\n"
      << fail("      ", "\"fmiGetInteger: failed to evaluate #i%u#\", (unsigned)vr[i]") << "    }\n"
      << trace("    ", "\"fmiGetInteger: #i%u# = %d\", (unsigned)vr[i], (int)value[i]")
      << "  }\n  return fmiOK;\n}\n\n";

    s << commentBox({"The following functions are degenerated because model does not support",
                     "neither boolean nor string variables"},
                    73, 73)
      << "\n";
    // The model has no variables of these types, so one body is written four times with different
    // names, types and state masks. An empty request succeeds, while any reference at all is out
    // of range.
    const struct {
      const char* name;
      const char* type;
      const char* mask;
    } none[] = {{"fmiSetBoolean", "const fmiBoolean", kInstantiatedOrInitialized},
                {"fmiGetBoolean", "fmiBoolean", "ANY_VALID_STATE"},
                {"fmiSetString", "const fmiString", kInstantiatedOrInitialized},
                {"fmiGetString", "fmiString", "ANY_VALID_STATE"}};
    for (const auto& n : none) {
      const std::string f = n.name;
      s << "fmiStatus " << f << "(fmiComponent c, const fmiValueReference vr[], size_t nvr, " << n.type
        << " value[]) {\n"
        << opening(f, n.mask) << "  if (nvr > 0) {\n"
        << "    if (nullPointer(comp, \"" << f << "\", \"vr[]\", vr) || nullPointer(comp, \"" << f
        << "\", \"value[]\", value)) {\n      return fmiError;\n    }\n"
        << fail("    ", "\"" + f + ": value reference is out of range\"") << "  }\n"
        << trace("  ", "\"" + f + ": nvr = %u\", (unsigned)nvr") << "  return fmiOK;\n}\n\n";
    }
    // This heading belongs to the section that text() writes next, the co-simulation or the
    // model-exchange functions.
    s << commentBox({"The following functions are degenerated because model is time independent"}, 73, 73) << "\n";
  }

  void coSimulation() {
    std::ostringstream& s = s_;
    const auto warning = [](const std::string& text) {
      return "  comp->_callbacks.logger(comp, comp->_instanceName, fmiError, \"warning\", " + text + ");\n";
    };
    // The input derivatives are not used, so the stored predictions stay valid; the caller learns
    // of this through fmiWarning and the log.
    s << "fmiStatus fmiSetRealInputDerivatives(fmiComponent c, const fmiValueReference vr[], size_t nvr, "
         "const fmiInteger order[], const fmiReal value[]) {\n"
      << opening("fmiSetRealInputDerivatives", nullptr)
      << trace("  ", "\"fmiSetRealInputDerivatives: nvr= %d\", (int)nvr")
      << warning(
             "\"fmiSetRealInputDerivatives: ignoring function call.\" \" This model cannot interpolate inputs: "
             "canInterpolateInputs=\\\"fmiFalse\\\"\"")
      << "  return fmiWarning;\n}\n\n";
    // The values are set to zero although the request is not supported, so the caller does not
    // read uninitialized memory after the warning.
    s << "fmiStatus fmiGetRealOutputDerivatives(fmiComponent c, const fmiValueReference vr[], size_t nvr, "
         "const fmiInteger order[], fmiReal value[]) {\n"
      << opening("fmiGetRealOutputDerivatives", nullptr, "  size_t i;\n")
      << trace("  ", "\"fmiGetRealOutputDerivatives: nvr= %d\", (int)nvr")
      << warning(
             "\"fmiGetRealOutputDerivatives: ignoring function call.\" \" This model cannot compute derivatives "
             "of outputs: MaxOutputDerivativeOrder=\\\"0\\\"\"")
      << "  for (i = 0u; i < nvr; ++ i) {\n    value[i] = 0.;\n  }\n  return fmiWarning;\n}\n\n";
    // The five queries differ just in the type of value. They leave *value untouched and return
    // the fmiError that getStatus gives for every kind.
    for (const auto& status : {std::pair<const char*, const char*>{"fmiGetStatus", "fmiStatus"},
                               {"fmiGetRealStatus", "fmiReal"},
                               {"fmiGetIntegerStatus", "fmiInteger"},
                               {"fmiGetBooleanStatus", "fmiBoolean"},
                               {"fmiGetStringStatus", "fmiString"}})
      s << "fmiStatus " << status.first << "(fmiComponent c, const fmiStatusKind s, " << status.second
        << "* value) {\n  (void)value;\n  return getStatus(\"" << status.first << "\", c, s);\n}\n\n";
  }

  void modelExchange() {
    std::ostringstream& s = s_;
    // For the functions that read or write the single state or its derivative: any nx but 1 is an
    // error, which also keeps the access to element 0 within the array.
    const auto count = [this](const std::string& f) {
      return "  if (nx != 1) {\n" +
             fail("    ", "\"" + f + ": invalid number of continuous states %u (1 expected).\", (unsigned)nx") +
             "  }\n";
    };
    // The time is traced and otherwise dropped. The predictions do not depend on it, so
    // _predictionsOk is left as it is.
    s << "fmiStatus fmiSetTime(fmiComponent c, fmiReal time) {\n"
      << opening("fmiSetTime", kInstantiatedOrInitialized)
      << trace("  ", "\"fmiSetTime: time=%.16g (note the model is time independent)\", time")
      << "  return fmiOK;\n}\n\n";
    // The state is stored so that it can be read back. It has no influence on the outputs, hence
    // no new evaluation is requested.
    s << "fmiStatus fmiSetContinuousStates(fmiComponent c, const fmiReal x[], size_t nx) {\n"
      << opening("fmiSetContinuousStates", "FMI_MODEL_INITIALIZED") << count("fmiSetContinuousStates")
      << "  comp->_cont = x[0];\n  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiGetContinuousStates(fmiComponent c, fmiReal states[], size_t nx) {\n"
      << opening("fmiGetContinuousStates", "ANY_VALID_STATE") << count("fmiGetContinuousStates")
      << "  states[0] = comp->_cont;\n  return fmiOK;\n}\n\n";
    // This function and the next fill as many elements as the caller asks for, without the test
    // that nx is 1.
    s << "fmiStatus fmiGetNominalContinuousStates(fmiComponent c, fmiReal x_nominal[], size_t nx) {\n"
      << opening("fmiGetNominalContinuousStates", "ANY_VALID_STATE", "  size_t i;\n")
      << "  for (i = 0u; i < nx; ++ i) {\n    x_nominal[i] = 1.; /* 1 indicates absence of nominal value */\n  }\n"
      << "  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiGetStateValueReferences(fmiComponent c, fmiValueReference vrx[], size_t nx) {\n"
      << opening("fmiGetStateValueReferences", "ANY_VALID_STATE", "  size_t i;\n")
      << "  for (i = 0u; i < nx; ++ i) {\n    vrx[i] = fmiUndefinedValueReference; /* indicates the model is hiding "
         "the meaning of the state */\n  }\n"
      << "  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiCompletedIntegratorStep(fmiComponent c, fmiBoolean* callEventUpdate) {\n"
      << opening("fmiCompletedIntegratorStep", "FMI_MODEL_INITIALIZED")
      << "  if (nullPointer(comp, \"fmiCompletedIntegratorStep\", \"callEventUpdate\", callEventUpdate)) {\n"
         "    return fmiError;\n  }\n"
      << trace("  ", "\"fmiCompletedIntegratorStep\"") << "  *callEventUpdate = fmiFalse;\n  return fmiOK;\n}\n\n";
    // A zero derivative keeps the fake state constant under integration, whatever step the solver
    // takes.
    s << "fmiStatus fmiGetDerivatives(fmiComponent c, fmiReal derivatives[], size_t nx) {\n"
      << opening("fmiGetDerivatives", "ANY_VALID_STATE") << count("fmiGetDerivatives")
      << "  derivatives[0] = 0.;\n  return fmiOK;\n}\n\n";
    // The unit has no event indicators, so a request for zero of them succeeds and a larger one is
    // an error.
    s << "fmiStatus fmiGetEventIndicators(fmiComponent c, fmiReal eventIndicators[], size_t ni) {\n"
      << opening("fmiGetEventIndicators", "ANY_VALID_STATE") << "  (void)eventIndicators;\n  if (ni > 0) {\n"
      << fail("    ", "\"fmiGetEventIndicators: Invalid argument nx = %u (0 expected)\", (unsigned)ni")
      << "  }\n  return fmiOK;\n}\n\n";
    s << "fmiStatus fmiEventUpdate(fmiComponent c, fmiBoolean intermediateResults, fmiEventInfo* eventInfo) {\n"
      << opening("fmiEventUpdate", "FMI_MODEL_INITIALIZED")
      << "  if (nullPointer(comp, \"fmiEventUpdate\", \"eventInfo\", eventInfo)) {\n    return fmiError;\n  }\n"
      << trace("  ", "\"fmiEventUpdate: intermediateResults = %d\", (int)intermediateResults") << eventInfo()
      << "  return fmiOK;\n}\n\n";
  }

  // Held by reference, not copied: the lists, names and start values are read while text() runs.
  const UnitVariables& v_;
  const bool me_;
  std::size_t nIn_, nOut_;
  std::string impl_;
  model::codegen::CodeStream s_;
};

// The two derived classes fix the flag and so share a constructor taking just the variables, which
// lets generateUnit use either as its type parameter.
class UnitCS : public Unit10 {
 public:
  explicit UnitCS(const UnitVariables& v) : Unit10(v, false) {}
};
class UnitME : public Unit10 {
 public:
  explicit UnitME(const UnitVariables& v) : Unit10(v, true) {}
};

}  // namespace

// Both entry points run the same generateUnit steps for FMI 1.0 and differ only in the class that
// writes the unit's text.
void generateCodeCS(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                    uint64_t fileSizeLimit) {
  generateUnit<UnitCS>(model, info, project, fileSizeLimit, Version::FMI1);
}

void generateCodeME(const QXApproxModelImpl& model, const rapidjson::Value& info, model::MultifileProject& project,
                    uint64_t fileSizeLimit) {
  generateUnit<UnitME>(model, info, project, fileSizeLimit, Version::FMI1);
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
