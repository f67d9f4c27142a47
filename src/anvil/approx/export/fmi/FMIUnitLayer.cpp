#include "anvil/approx/export/fmi/FMIUnitLayer.h"

#include "anvil/approx/export/fmi/FMIUnitText.h"
#include "tarn/codegen/Literals.h"

#include <cmath>
#include <set>

namespace qv {
namespace k4core {
namespace FMI {

UnitLayer::UnitLayer(const UnitVariables& variables, const Dialect& dialect)
    : v_(variables), d_(dialect), nIn_(variables.inputs.size()), nOut_(variables.outputs.size()) {
  ir_ = v_.identity.id + "_Instance";
  dr_ = v_.identity.id + "_Data";
  impl_ = "impl_" + v_.identity.id;
}

bool UnitLayer::any(std::initializer_list<CaseList> lists) const {
  for (CaseList l : lists)
    if (!v_.lists[l].empty()) return true;
  return false;
}

std::string UnitLayer::labels(std::initializer_list<CaseList> lists) const {
  std::string r;
  for (CaseList l : lists) r += v_.lists[l];
  return r;
}

std::string UnitLayer::indentedLines(const std::string& lines, const std::string& by) {
  std::string r;
  std::size_t begin = 0;
  while (begin < lines.size()) {
    const std::size_t end = lines.find('\n', begin);
    r += by + lines.substr(begin, end - begin + 1);
    begin = end + 1;
  }
  return r;
}

std::string UnitLayer::error(const std::string& indent, const std::string& formatAndArgs, const char* var) const {
  return log(indent, var, "LOG_STATUS_ERROR", n("Error"), formatAndArgs);
}
std::string UnitLayer::warning(const std::string& indent, const std::string& formatAndArgs) const {
  return log(indent, "comp", "LOG_STATUS_WARN", n("Warning"), formatAndArgs);
}
std::string UnitLayer::trace(const std::string& indent, const std::string& formatAndArgs, const char* var) const {
  return log(indent, var, "LOG_FMI_CALL", n("OK"), formatAndArgs);
}
std::string UnitLayer::fail(const std::string& indent, const std::string& formatAndArgs) const {
  return indent + "comp->_state = FMI_MODEL_ERROR;\n" + error(indent, formatAndArgs) + indent + "return " + n("Error") +
         ";\n";
}

void UnitLayer::header(const std::string& functionsHeader, const std::string& includes) {
  s_ << "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n#include \"" << functionsHeader << "\"\n"
     << includes << "\n"
     << kNanFallback << "\n";
}

void UnitLayer::enumeratorArrays() {
  for (const ExtendedVariableInfo& in : v_.inputs) {
    if (in.enumeratorsArrayName.empty()) continue;
    s_ << "/* " << commentSafeName(in.name) << " enumerators */\n";
    writeStaticDoubleArray("", in.enumeratorsArrayName, in.values, s_);
    s_ << "\n";
  }
}

void UnitLayer::dataRecord(std::size_t paddingIntegers) {
  const std::string& real = d_.real;
  s_ << "typedef struct {\n"
     << "  " << real << " _modelInput[" << nIn_ << "]; /* Internal model's input vector */\n"
     << "  " << real << " _modelOutput[" << nOut_ << "]; /* Predicted values */\n"
     << "  " << real << " _modelGradient[" << nOut_ << "][" << nIn_
     << "]; /* Per-output derivatives of the internal model w.r.t. model's inputs */\n"
     << "  " << real << " _paddingReal[" << (nIn_ % 2 == 0 && nOut_ % 2 == 0 ? 2 : 1) << "]; /* padding field */\n";
  if (any({EnumeratedInputs}))
    s_ << "  " << d_.integer << " _enumeratorCode[" << nIn_ << "];\n"
       << "  " << d_.integer << " _paddingInteger[" << paddingIntegers << "]; /* padding field */\n";
  s_ << "\n  " << n("Boolean") << " _modelEvaluated; /* Indicates whether predictions were made */\n} " << dr_
     << ";\n\n";
}

void UnitLayer::logCategory() {
  s_ << "static " << n("String") << " logCategory(const LogCategory category) {\n"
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
}

void UnitLayer::stateTests() {
  const std::string b = n("Boolean"), t = n("True"), f = n("False");
  s_ << "static " << b << " invalidState(" << ir_ << "* instance, const char* origin, int statesExpected) {\n"
     << "  if (!instance) {\n    return " << t << ";\n  }\n"
     << "  if (!(instance->_state & statesExpected)) {\n"
     << "    instance->_state = FMI_MODEL_ERROR;\n"
     << error("    ", "\"%s: invalid call sequence.\", origin", "instance") << "    return " << t << ";\n  }\n"
     << "  return " << f << ";\n}\n\n";
  s_ << "static " << b << " nullPointer(" << ir_
     << "* instance, const char* origin, const char* arg, const void* p) {\n"
     << "  if (!p) {\n"
     << error("    ", "\"%s: Invalid argument %s = NULL.\", origin, arg", "instance") << "    return " << t
     << ";\n  }\n"
     << "  return " << f << ";\n}\n\n";
}

void UnitLayer::evaluateModel() {
  const auto traced = [this](const std::string& indent, const char* format) {
    return log(indent, "instance", "LOG_TRACE", n("OK"), format);
  };
  s_ << "static " << n("Boolean") << " evaluateModel(" << ir_ << "* instance, const char* origin, const "
     << n("Boolean") << " required) {\n"
     << "  struct QVCalculationOptions options;\n"
     << "  (void)required;\n"
     << "  if (instance->_modelData._modelEvaluated) {\n"
     << traced("    ", "\"%s: Internal model already been evaluated. Using cached value.\", origin") << "    return "
     << n("True") << ";\n  }\n"
     << traced("  ", "\"%s: Internal model parameters were modified: evaluating...\", origin")
     << "  /* note all input variables are always set */\n"
     << "  options._gradientMatrixFMajor = 1;\n"
     << "  options._estimateError = 0;\n"
     << "  " << impl_
     << "(instance->_modelData._modelInput, 1, instance->_modelData._modelOutput, 1, "
        "instance->_modelData._modelGradient[0], "
        "(int)(sizeof(instance->_modelData._modelGradient[0]) / sizeof(double)), &options);\n"
     << "  instance->_modelData._modelEvaluated = " << n("True") << ";\n"
     << "  return " << n("True") << ";\n}\n\n";
}

void UnitLayer::setupInitialPoint() {
  s_ << "static " << n("Boolean") << " setupInitialPoint(" << ir_ << "* instance)\n{\n";
  for (std::size_t i = 0; i < nIn_; ++i) {
    // A tabulated input whose start is none of its levels starts at its first level, code 1.
    const ExtendedVariableInfo& in = v_.inputs[i];
    double start = v_.startValues[i];
    if (!in.enumeratorsArrayName.empty() && in.values.size > 0) start = in.values[enumeratorCode(in, start) - 1];
    s_ << "  instance->_modelData._modelInput[" << i << "] = " << model::CCodeTemplates::formatDouble(start) << ";\n";
  }
  if (any({EnumeratedInputs}))
    for (std::size_t i = 0; i < nIn_; ++i) {
      const ExtendedVariableInfo& in = v_.inputs[i];
      const int32_t code = in.enumeratorsArrayName.empty() ? 0 : enumeratorCode(in, v_.startValues[i]);
      s_ << "  instance->_modelData._enumeratorCode[" << i << "] = " << code << ";\n";
    }
  s_ << "\n";
  for (std::size_t o = 0; o < nOut_; ++o) {
    const ExtendedVariableInfo& out = v_.outputs[o];
    s_ << "  instance->_modelData._modelOutput[" << o << "] = ";
    if (out.variability == kConstant)
      s_ << model::CCodeTemplates::formatDouble(out.values.size > 0 ? out.values[0] : NAN)
         << "; /* constant output */\n";
    else if (out.variability == kContinuous || out.variability == kNeglected)
      s_ << "NAN;\n";
    else
      unsupportedVariablility();
  }
  s_ << "\n";
  if (!v_.derivatives.empty())
    for (std::size_t o = 0; o < nOut_; ++o) {
      for (std::size_t i = 0; i < nIn_; ++i)
        s_ << "  instance->_modelData._modelGradient[" << o << "][" << i
           << "] = " << initialDerivative(v_.outputs[o].variability, v_.inputs[i].variability, "discrete") << "\n";
      s_ << "\n";
    }
  s_ << "  instance->_modelData._modelEvaluated = " << n("False") << ";\n  return " << n("True") << ";\n}\n\n";
}

std::string UnitLayer::standard(const std::string& f, const std::string& mask, const std::string& locals) const {
  return "  " + ir_ + "* comp = (" + ir_ + "*)" + (d_.version == 2 ? "c" : "instance") + ";\n" + locals +
         "\n  if (invalidState(comp, \"" + f + "\", " + mask + ")) {\n    return " + n("Error") + ";\n  }\n" +
         trace("  ", "\"" + f + " is called.\"");
}

std::string UnitLayer::arrays(const std::string& f, const std::string& mask, bool loop) const {
  const std::string vr = d_.vr, nvr = d_.nvr, values = d_.values;
  std::string r = standard(f, mask, loop ? "  size_t i;\n" : "") + "  if (" + nvr + " > 0 && (nullPointer(comp, \"" +
                  f + "\", \"" + vr + "[]\", " + vr + ") || nullPointer(comp, \"" + f + "\", \"" + values + "[]\", " +
                  values + "))) {\n    return " + n("Error") + ";\n  }\n";
  if (d_.version == 3)
    r += "  /* all variables are scalar, so the number of values must match the number of value references */\n"
         "  if (nValues != nValueReferences) {\n" +
         fail("    ", "\"" + f +
                          ": invalid argument nValues = %u (%u expected).\", (unsigned)nValues, "
                          "(unsigned)nValueReferences") +
         "  }\n";
  return r + trace("  ", "\"" + f + ": " + nvr + " = %u\", (unsigned)" + nvr);
}

std::string UnitLayer::typed(const char* field, const char* type, const std::string& f,
                             const std::string& given) const {
  const std::string mask = given.find('|') != std::string::npos && given[0] != '(' ? "(" + given + ")" : given;
  return "  " + ir_ + "* comp = (" + ir_ + "*)" + (d_.version == 2 ? "c" : "instance") +
         ";\n  if (!comp) {\n    return " + n("Error") + ";\n  }\n  if (comp->" + field + " != " + type +
         " || !(comp->_state & " + mask + ")) {\n" + fail("    ", "\"" + f + ": invalid call sequence.\"") + "  }\n";
}

void UnitLayer::setDebugLogging(const std::string& noLogger, const std::string& traceFormat) {
  static const char* const kBits[] = {"LOG_ALL",          "LOG_FMI_CALL", "LOG_STATUS_WARN", "LOG_STATUS_DISCARD",
                                      "LOG_STATUS_ERROR", "LOG_TRACE"};
  const std::string c = d_.version == 2 ? "c" : "instance";
  s_ << n("Status ") << n("SetDebugLogging(") << n(d_.version == 2 ? "Component c" : "Instance instance") << ", "
     << n("Boolean") << " loggingOn, size_t nCategories, const " << n("String") << " categories[]) {\n"
     << "  " << ir_ << "* comp = (" << ir_ << "*)" << c << ";\n  size_t i;\n\n"
     << "  if (!comp || (loggingOn && " << noLogger << ")) {\n    return " << n("Error") << ";\n  }\n"
     << "  comp->_logLevel = LOG_NONE;\n"
     << "  if (loggingOn) {\n"
     << "    if (0 == nCategories) {\n      comp->_logLevel = LOG_ALL;\n    }\n"
     << "    for (i = 0u; i < nCategories && categories; ++ i) {\n"
     << "      if (!categories[i]) {\n        continue;\n      }\n";
  for (std::size_t k = 0; k < 6; ++k)
    s_ << (k ? "      } else if" : "      if") << " (!strcmp(categories[i], logCategory(" << kBits[k]
       << "))) {\n        comp->_logLevel |= " << kBits[k] << ";\n";
  s_ << "      }\n    }\n  }\n"
     << trace("  ", traceFormat +
                        ", logCategory(LOG_FMI_CALL), "
                        "(comp->_logLevel & LOG_STATUS_WARN) ? logCategory(LOG_STATUS_WARN) : \"\", "
                        "(comp->_logLevel & LOG_STATUS_DISCARD) ? logCategory(LOG_STATUS_DISCARD) : \"\", "
                        "(comp->_logLevel & LOG_STATUS_ERROR) ? logCategory(LOG_STATUS_ERROR) : \"\", "
                        "(comp->_logLevel & LOG_TRACE) ? logCategory(LOG_TRACE) : \"\"")
     << "  return " << n("OK") << ";\n}\n\n";
}

std::string UnitLayer::noVariables(const std::string& f, const std::string& word) const {
  return "  if (" + std::string(d_.nvr) + " > 0) {\n    /* There are no " + word + " variables */\n" +
         fail("    ", "\"" + f + ": value reference is out of range\"") + "  }\n";
}

void UnitLayer::setReal(const std::string& f, const std::string& messageName) {
  const std::string vr = std::string(d_.vr) + "[i]", value = std::string(d_.values) + "[i]";
  s_ << n("Status ") << f << "(" << n(d_.version == 2 ? "Component c" : "Instance instance") << ", const "
     << n("ValueReference ") << d_.vr << "[], size_t " << d_.nvr << ", const " << d_.real << " " << d_.values << "[]"
     << (d_.version == 3 ? ", size_t nValues" : "") << ") {\n"
     << arrays(f, d_.setMask) << "  for (i = 0u; i < " << d_.nvr << "; ++ i) {\n    switch (" << vr << ") {\n";
  if (any({RealInputs, FixedInputs}))
    s_ << labels({RealInputs, FixedInputs}) << "      if (comp->_modelData._modelInput[" << vr << "] != " << value
       << ") {\n        comp->_modelData._modelInput[" << vr << "] = " << value
       << ";\n        comp->_modelData._modelEvaluated = " << n("False") << ";\n      }\n      break;\n";
  if (any({Outputs, ComputedDerivatives, ConstantDerivatives}))
    s_ << labels({Outputs, ComputedDerivatives, ConstantDerivatives})
       << fail("      ", "\"" + messageName + ": cannot modify #r%u# value.\", (unsigned)" + vr);
  s_ << labels({EnumeratedInputs}) << "    default:\n"
     << fail("      ", "\"" + messageName + ": invalid value reference %u.\", (unsigned)" + vr) << "    }\n"
     << trace("    ", "\"" + messageName + ": #r%u# = %.15g\", (unsigned)" + vr + ", " + value) << "  }\n  return "
     << n("OK") << ";\n}\n\n";
}

void UnitLayer::getReal(const std::string& f, const std::string& specialCases) {
  const std::string vr = std::string(d_.vr) + "[i]", value = std::string(d_.values) + "[i]";
  const std::string nIn = std::to_string(nIn_), nOut = std::to_string(nOut_);
  s_ << n("Status ") << f << "(" << n(d_.version == 2 ? "Component c" : "Instance instance") << ", const "
     << n("ValueReference ") << d_.vr << "[], size_t " << d_.nvr << ", " << d_.real << " " << d_.values << "[]"
     << (d_.version == 3 ? ", size_t nValues" : "") << ") {\n"
     << arrays(f, "ANY_VALID_STATE") << "  for (i = 0u; i < " << d_.nvr << "; ++ i) {\n    switch (" << vr << ") {\n";
  if (any({RealInputs, FixedInputs}))
    s_ << labels({RealInputs, FixedInputs}) << "      " << value << " = comp->_modelData._modelInput[" << vr
       << "];\n      break;\n";
  const std::string evaluate = "      if (!evaluateModel(comp, \"" + f + "\", " + n("True") + ")) {\n        return " +
                               n("Error") + ";\n      }\n";
  if (any({Outputs}))
    s_ << labels({Outputs}) << evaluate << "      " << value << " = comp->_modelData._modelOutput[" << vr << " - "
       << nIn << "];\n      break;\n";
  if (any({ComputedDerivatives, ConstantDerivatives}))
    s_ << labels({ComputedDerivatives, ConstantDerivatives}) << evaluate << "      " << value
       << " = comp->_modelData._modelGradient[(" << vr << " - (" << nIn << " + " << nOut << ")) / " << nIn << "][("
       << vr << " - (" << nIn << " + " << nOut << ")) % " << nIn << "];\n      break;\n";
  s_ << specialCases << labels({EnumeratedInputs}) << "    default:\n"
     << fail("      ", "\"" + f + ": invalid value reference %u.\", (unsigned)" + vr) << "    }\n"
     << trace("    ", "\"" + f + ": #r%u# = %.15g\", (unsigned)" + vr + ", " + value) << "  }\n  return " << n("OK")
     << ";\n}\n\n";
}

void UnitLayer::setInteger(const std::string& f) {
  const std::string vr = std::string(d_.vr) + "[i]", value = std::string(d_.values) + "[i]";
  const auto invalid = [&](const char* indent) {
    return fail(indent, "\"" + f + ": invalid #i%u# enumerator value " + d_.integerFormat + ".\", (unsigned)" + vr +
                            ", " + d_.integerCast + value);
  };
  s_ << n("Status ") << f << "(" << n(d_.version == 2 ? "Component c" : "Instance instance") << ", const "
     << n("ValueReference ") << d_.vr << "[], size_t " << d_.nvr << ", const " << d_.integer << " " << d_.values << "[]"
     << (d_.version == 3 ? ", size_t nValues" : "") << ") {\n"
     << arrays(f, d_.setMask) << "  for (i = 0u; i < " << d_.nvr << "; ++ i) {\n    switch (" << vr << ") {\n";
  for (const ExtendedVariableInfo& in : v_.inputs) {
    if (in.variability != kEnumeration && in.variability != kSet) continue;
    const std::string r = std::to_string(in.valueReference);
    s_ << "    case " << r << ": /*" << commentSafeName(in.name) << "*/\n";
    if (!in.enumeratorsArrayName.empty()) {
      s_ << "      if (" << value << " <= 0 || " << value << " > " << in.values.size << ") {\n"
         << invalid("        ") << "      }\n"
         << "      if (comp->_modelData._enumeratorCode[" << r << "] != " << value << ") {\n"
         << "        comp->_modelData._modelInput[" << r << "] = " << in.enumeratorsArrayName << "[" << value
         << " - 1];\n"
         << "        comp->_modelData._enumeratorCode[" << r << "] = " << value << ";\n"
         << "        comp->_modelData._modelEvaluated = " << n("False") << ";\n      }\n";
    } else {
      s_ << "      switch (" << value << ") {\n";
      std::set<int64_t> written;
      for (int64_t k = 0; k < in.values.size; ++k) {
        const int64_t level = static_cast<int64_t>(in.values[k]);
        if (written.insert(level).second) s_ << "      case " << level << ":\n";
      }
      s_ << "        if (comp->_modelData._modelInput[" << r << "] != (" << d_.real << ")" << value << ") {\n"
         << "          comp->_modelData._modelInput[" << r << "] = (" << d_.real << ")" << value << ";\n"
         << "          comp->_modelData._modelEvaluated = " << n("False") << ";\n        }\n        break;\n"
         << "      default:\n"
         << invalid("        ") << "      }\n";
    }
    s_ << "      break;\n\n";
  }
  s_ << "    default:\n"
     << fail("      ", "\"" + f + ": invalid value reference %u.\", (unsigned)" + vr) << "    }\n"
     << trace("    ",
              "\"" + f + ": #i%u# = " + d_.integerFormat + "\", (unsigned)" + vr + ", " + d_.integerCast + value)
     << "  }\n  return " << n("OK") << ";\n}\n\n";
}

void UnitLayer::getInteger(const std::string& f) {
  const std::string vr = std::string(d_.vr) + "[i]", value = std::string(d_.values) + "[i]";
  s_ << n("Status ") << f << "(" << n(d_.version == 2 ? "Component c" : "Instance instance") << ", const "
     << n("ValueReference ") << d_.vr << "[], size_t " << d_.nvr << ", " << d_.integer << " " << d_.values << "[]"
     << (d_.version == 3 ? ", size_t nValues" : "") << ") {\n"
     << arrays(f, "ANY_VALID_STATE") << "  for (i = 0u; i < " << d_.nvr << "; ++ i) {\n    switch (" << vr << ") {\n";
  if (any({TabulatedInputs}))
    s_ << labels({TabulatedInputs}) << "      " << value << " = comp->_modelData._enumeratorCode[" << vr << "];\n"
       << "      if (0 == " << value << ") {\n"
       << fail("        ", "\"" + f + ": failed to evaluate #i%u#\", (unsigned)" + vr) << "      }\n      break;\n";
  if (any({IntegerValuedInputs}))
    s_ << labels({IntegerValuedInputs}) << "      " << value << " = (" << d_.integer << ")comp->_modelData._modelInput["
       << vr << "];\n      break;\n";
  s_ << "    default:\n"
     << fail("      ", "\"" + f + ": invalid value reference %u.\", (unsigned)" + vr) << "    }\n"
     << trace("    ",
              "\"" + f + ": #i%u# = " + d_.integerFormat + "\", (unsigned)" + vr + ", " + d_.integerCast + value)
     << "  }\n  return " << n("OK") << ";\n}\n\n";
}

void UnitLayer::fmuStates(const std::string& allocation, const std::string& release, const std::string& serialize,
                          const std::string& deserialize) {
  const std::string size = "sizeof(" + dr_ + ")", state = d_.stateWord, status = n("Status "), err = n("Error"),
                    ok = n("OK"), c = d_.version == 2 ? n("Component c") : n("Instance instance");
  const std::string get = n("Get" + state), set = n("Set" + state), freeState = n("Free" + state),
                    sizeName = n("Serialized" + state + "Size"), ser = n(serialize + state),
                    deser = n(deserialize + state);
  const auto nullTest = [&](const std::string& f, const std::string& arg, const std::string& p) {
    return "  if (nullPointer(comp, \"" + f + "\", \"" + arg + "\", " + p + ")) {\n    return " + err + ";\n  }\n";
  };
  const auto sizeTest = [&](const std::string& f) {
    return "  if (size < " + size + ") {\n" +
           error("    ", "\"" + f + ": invalid buffer size - %d (%d expected).\", (int)size, (int)" + size) +
           "    return " + err + ";\n  }\n";
  };
  const auto allocate = [&](const std::string& f) {
    return "    *" + state + " = " + allocation + ";\n    if (!*" + state + ") {\n" +
           error("      ", "\"" + f + ": failed to allocate %d bytes.\", (int)" + size) + "      return " + err +
           ";\n    }\n";
  };
  s_ << status << get << "(" << c << ", " << n(state) << "* " << state << ") {\n"
     << standard(get, d_.stateMask) << nullTest(get, state, state) << "  if (!*" << state << ") {\n"
     << allocate(get) << "  } /* else non-null pointer may be reused */\n"
     << "  memcpy(*" << state << ", &comp->_modelData, " << size << ");\n  return " << ok << ";\n}\n\n";
  s_ << status << set << "(" << c << ", " << n(state) << " " << state << ") {\n"
     << standard(set, d_.stateMask) << nullTest(set, state, state) << "  memcpy(&comp->_modelData, " << state << ", "
     << size << ");\n  return " << ok << ";\n}\n\n";
  s_ << status << freeState << "(" << c << ", " << n(state) << "* " << state << ") {\n"
     << standard(freeState, "ANY_VALID_STATE") << "  if (" << state << ") {\n"
     << "    if (*" << state << ") {\n      " << release << ";\n    }\n"
     << "    *" << state << " = NULL;\n  } /* else null pointer is ok, do nothing */\n  return " << ok << ";\n}\n\n";
  s_ << status << sizeName << "(" << c << ", " << n(state) << " " << state << ", size_t* size) {\n"
     << standard(sizeName, d_.stateMask) << "  (void)" << state << ";\n"
     << nullTest(sizeName, "size", "size") << "  *size = " << size << ";\n  return " << ok << ";\n}\n\n";
  s_ << status << ser << "(" << c << ", " << n(state) << " " << state << ", " << n("Byte")
     << " serializedState[], size_t size) {\n"
     << standard(ser, d_.stateMask) << nullTest(ser, state, state)
     << nullTest(ser, "serializedState[]", "serializedState") << sizeTest(ser) << "  memcpy(serializedState, " << state
     << ", " << size << ");\n  return " << ok << ";\n}\n\n";
  s_ << status << deser << "(" << c << ", const " << n("Byte") << " serializedState[], size_t size, " << n(state)
     << "* " << state << ") {\n"
     << standard(deser, d_.stateMask) << nullTest(deser, state, state)
     << nullTest(deser, "serializedState[]", "serializedState") << sizeTest(deser) << "  if (!*" << state << ") {\n"
     << allocate(deser) << "  }\n"
     << "  memcpy(*" << state << ", serializedState, " << size << ");\n  return " << ok << ";\n}\n\n";
}

void UnitLayer::directionalDerivative(const std::string& signature, const char* unknowns, const char* nUnknowns,
                                      const char* knowns, const char* nKnowns, const char* seed,
                                      const char* sensitivity, const std::string& extraTests) {
  const std::string f = n("GetDirectionalDerivative"), err = n("Error"), ok = n("OK");
  const std::string u = unknowns, k = knowns, nu = nUnknowns, nk = nKnowns, sd = seed, sn = sensitivity;
  const bool computed = any({Outputs}) && any({RealInputs});
  s_ << signature << " {\n"
     << "  " << ir_ << "* comp = (" << ir_ << "*)" << (d_.version == 2 ? "c" : "instance") << ";\n  size_t iUnknown;\n"
     << (computed ? "  size_t iKnown;\n  const " + std::string(d_.real) + "* row;\n" : std::string()) << "\n"
     << "  if (invalidState(comp, \"" << f << "\", " << d_.stateMask << ")) {\n    return " << err << ";\n  }\n"
     << trace("  ", "\"" + f + ": " + nu + "=%u, " + nk + "=%u\", (unsigned)" + nu + ", (unsigned)" + nk)
     << "  if (0 == " << nu << " || 0 == " << nk << ") {\n    return " << ok << "; /* there is nothing to do */\n  }\n";
  for (const std::string& p : {u, k, sd, sn})
    s_ << "  if (nullPointer(comp, \"" << f << "\", \"" << p << "[]\", " << p << ")) {\n    return " << err
       << ";\n  }\n";
  s_ << extraTests;
  if (computed) {
    s_ << "  if (!evaluateModel(comp, \"" << f << "\", " << n("True") << ")) {\n    return " << err << ";\n  }\n"
       << "  for (iUnknown = 0u; iUnknown < " << nu << "; ++ iUnknown) {\n    row = NULL;\n"
       << "    switch (" << u << "[iUnknown]) {\n"
       << labels({Outputs}) << "      row = comp->_modelData._modelGradient[" << u << "[iUnknown] - " << nIn_
       << "];\n      break;\n    default:\n      break;\n    }\n"
       << "    " << sn << "[iUnknown] = 0.;\n    if (row) {\n"
       << "      for (iKnown = 0u; iKnown < " << nk << "; ++ iKnown) {\n        switch (" << k << "[iKnown]) {\n"
       << indentedLines(labels({RealInputs}), "    ") << "          " << sn << "[iUnknown] += " << sd
       << "[iKnown] * row[" << k << "[iKnown]];\n          break;\n"
       << "        default:\n          break;\n        }\n      }\n    }\n  }\n";
  } else {
    s_ << "  for (iUnknown = 0u; iUnknown < " << nu << "; ++ iUnknown) {\n    " << sn << "[iUnknown] = 0.;\n  }\n";
  }
  s_ << "  return " << ok << ";\n}\n\n";
}

}  // namespace FMI
}  // namespace k4core
}  // namespace qv
